/*
 * Compresses and decompresses whole buffers with zlib, libbz2 or the PPM coder, chosen by the
 * algorithm byte. KDXCompressToVector and KDXDecompressToVector each dispatch to one helper per
 * algorithm. The helpers throw on failure; the vector routines catch the exception, clear the
 * output and store its text as the calling thread's last error. The raw-buffer routines wrap the
 * vector ones and copy the result into memory from the engine memory manager. PPM coding runs
 * under one process-wide mutex, which LockForPPMCompression and UnlockForPPMCompression also take.
 */
#include "db/storage/KDXCompression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

#include "db/core/KDXMemory.h"
#include "db/core/KDXCrc32.h"
#include "db/storage/KDXPPM.h"
#include "db/core/KDXDetailTexts.h"

namespace kdx {
namespace {

// A failure inside one algorithm; its text becomes the last error.
class CompressionFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Per thread: two threads that fail at once must each read their own text.
thread_local std::string tLastError;

// Stores the text as this thread's last error, and copies it to the caller's string too when one
// is given.
void Fail(const std::exception& e, std::string* error) {
  tLastError = e.what();
  if (error) *error = tLastError;
}

// A function-local static, so the mutex exists on first use whatever the order of static
// initialisation; every PPM encode and decode and the public lock pair share it.
std::mutex& PPMMutex() {
  static std::mutex m;
  return m;
}

// Rounds up to a multiple of 256: 1 gives 256, 256 stays 256, 257 gives 512.
std::size_t RoundUp256(std::size_t n) { return (n + 255) / 256 * 256; }

// zlib and libbz2 count in 32-bit lengths; blocks are far below that.
constexpr std::size_t kMaxBufferSize = std::numeric_limits<std::int32_t>::max();

// Runs before any library state is set up, so the later casts to the libraries' 32-bit length
// fields cannot truncate.
void CheckInputSize(std::size_t size) {
  if (size > kMaxBufferSize) throw CompressionFailure("input of " + std::to_string(size) + " bytes is too large");
}

// Prefers the message zlib left in the stream, falling back to the generic text for the return
// code.
std::string ZlibText(const z_stream& zs, int rc) { return zs.msg ? zs.msg : zError(rc); }

// A mode above 9 is clamped to Z_BEST_COMPRESSION, and mode 0 is zlib level 0, which stores
// without compressing. The first buffer allows for modest growth: 1000 input bytes give
// RoundUp256(1000 + 100 + 12) = 1280.
void ZlibCompress(std::uint8_t mode, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  CheckInputSize(in.size());
  z_stream zs{};
  int rc = deflateInit(&zs, std::min<int>(mode, Z_BEST_COMPRESSION));
  if (rc != Z_OK) throw CompressionFailure(ZlibText(zs, rc));
  out.resize(RoundUp256(in.size() + in.size() / 10 + 12));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    // Output resumes at total_out, so bytes already produced are kept when the buffer has grown.
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    // A full buffer before Z_STREAM_END only means deflate needs more space, so the buffer grows
    // by 256 and deflate runs again. Any other outcome is a failure, and the stream is ended
    // before throwing.
    if ((rc == Z_OK || rc == Z_BUF_ERROR) && zs.avail_out == 0) {
      out.resize(out.size() + 256);
      continue;
    }
    std::string text = ZlibText(zs, rc);
    deflateEnd(&zs);
    throw CompressionFailure(text);
  }
  // Trims the buffer to the bytes deflate actually wrote.
  out.resize(zs.total_out);
  deflateEnd(&zs);
}

void ZlibDecompress(std::span<const std::uint8_t> in, std::size_t expected, std::vector<std::uint8_t>& out) {
  CheckInputSize(in.size());
  z_stream zs{};
  int rc = inflateInit(&zs);
  if (rc != Z_OK) throw CompressionFailure(ZlibText(zs, rc));
  // The output starts small and doubles, up to the expected size when it is
  // known, so a damaged header cannot make us reserve what the stream never
  // fills (deflate expands at most about 1032 times anyway).
  const std::size_t limit = expected ? std::min(expected, in.size() * 1040 + 1024) : kMaxBufferSize;
  // Worked example: 1000 input bytes with no expected size give min(INT32_MAX, max(4096, 65536)) =
  // 65536. With an expected size of 10000, the limit is min(10000, 1041024) = 10000, and so is the
  // first buffer.
  out.resize(std::min(limit, std::max<std::size_t>(RoundUp256(in.size() * 4), 65536)));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  std::string failure;
  for (;;) {
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      failure = ZlibText(zs, rc);
      break;
    }
    if (zs.avail_out != 0) {
      // Room was left and the stream has not ended: either progress was made
      // (go on) or the input ran out.
      if (rc == Z_BUF_ERROR || zs.avail_in == 0) {
        failure = "unexpected end of compressed data";
        break;
      }
      continue;
    }
    // A full buffer at the limit means the stream holds more than the expected size, or more than
    // the 32-bit range when no size is known. Otherwise the buffer doubles, capped at the limit:
    // 65536, 131072, and so on.
    if (out.size() >= limit) {
      failure = expected ? KDXDetailText(KDXDetail::DataLongerThanExpected, {std::to_string(expected)})
                         : std::string("uncompressed data too large");
      break;
    }
    // Doubling: an unknown size costs O(n) copying, not O(n^2).
    out.resize(std::min(limit, out.size() * 2));
  }
  // The stream is trimmed and ended before the throw, so the zlib state is released on every path.
  // On failure, KDXDecompressToVector clears out.
  out.resize(zs.total_out);
  inflateEnd(&zs);
  if (!failure.empty()) throw CompressionFailure(failure);
}

// Maps libbz2 return codes to their names for the last-error text; any other code gets a generic
// text.
const char* BzipText(int rc) {
  switch (rc) {
    case BZ_CONFIG_ERROR: return "BZ_CONFIG_ERROR";
    case BZ_PARAM_ERROR: return "BZ_PARAM_ERROR";
    case BZ_MEM_ERROR: return "BZ_MEM_ERROR";
    case BZ_DATA_ERROR: return "BZ_DATA_ERROR";
    case BZ_DATA_ERROR_MAGIC: return "BZ_DATA_ERROR_MAGIC";
    case BZ_UNEXPECTED_EOF: return "BZ_UNEXPECTED_EOF";
    case BZ_OUTBUFF_FULL: return "BZ_OUTBUFF_FULL";
    default: return "BZIP error";
  }
}

// Mode 0 becomes block size 1 and modes above 9 become 9. The output buffer is not grown later, so
// a result that does not fit fails with the library's code.
void BzipCompress(std::uint8_t mode, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  CheckInputSize(in.size());
  // libbz2 refuses a block size of 0; mode 0 asks for the fastest, i.e. 1.
  const int blockSize100k = std::clamp<int>(mode, 1, 9);
  // For example, 10000 input bytes give 10100 + 600 = 10700 bytes of room.
  out.resize(static_cast<std::size_t>(static_cast<double>(in.size()) * 1.01) + 600);
  auto destLen = static_cast<unsigned>(out.size());
  // Verbosity 0 and work factor 0, which selects the library default.
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &destLen,
                                    const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                    static_cast<unsigned>(in.size()), blockSize100k, 0, 0);
  if (rc != BZ_OK) throw CompressionFailure(BzipText(rc));
  out.resize(destLen);
}

// One pass through the stream. The output grows by doubling, so an unknown
// size costs O(n) copying, never a restart; a known size is reached by
// doubling too, so a damaged header cannot make us allocate what the stream
// never fills.
void BzipDecompress(std::span<const std::uint8_t> in, std::size_t expected, std::vector<std::uint8_t>& out) {
  CheckInputSize(in.size());
  bz_stream bz{};
  int rc = BZ2_bzDecompressInit(&bz, 0, 0);
  if (rc != BZ_OK) throw CompressionFailure(BzipText(rc));
  // Unlike the zlib path, a known expected size is used as the limit directly, without a bound
  // derived from the input length.
  const std::size_t limit = expected ? expected : kMaxBufferSize;
  out.resize(std::min(limit, std::max<std::size_t>(RoundUp256(in.size() * 4), 65536)));
  // Counts the bytes produced, measured from avail_out before and after each call.
  std::size_t done = 0;
  bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  bz.avail_in = static_cast<unsigned>(in.size());
  std::string failure;
  for (;;) {
    bz.next_out = reinterpret_cast<char*>(out.data() + done);
    // Clamped to the 32-bit count libbz2 takes; when the buffer is larger, later calls continue
    // from done.
    bz.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size() - done, UINT32_MAX));
    const unsigned room = bz.avail_out;
    rc = BZ2_bzDecompress(&bz);
    done += room - bz.avail_out;
    if (rc == BZ_STREAM_END) break;
    if (rc != BZ_OK) {
      failure = BzipText(rc);
      break;
    }
    if (bz.avail_out != 0) {
      // Room is left but the input is used up without BZ_STREAM_END, so the stream is truncated.
      if (bz.avail_in == 0) {
        failure = BzipText(BZ_UNEXPECTED_EOF);
        break;
      }
      continue;
    }
    // The same limit rule as the zlib path: a full buffer at the limit is refused; otherwise it
    // doubles, capped at the limit.
    if (out.size() >= limit) {
      failure = expected ? KDXDetailText(KDXDetail::DataLongerThanExpected, {std::to_string(expected)})
                         : std::string("uncompressed data too large");
      break;
    }
    out.resize(std::min(limit, out.size() * 2));
  }
  // Ended before any throw, so the decompressor state is released on every path; out is trimmed to
  // done only on success.
  BZ2_bzDecompressEnd(&bz);
  if (!failure.empty()) throw CompressionFailure(failure);
  out.resize(done);
}

// Little-endian: 0x12345678 is pushed as 78 56 34 12.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Writes the four-byte header word built from the mode's parameters, then appends the coded data
// to out. Out-of-memory and every other exception are rethrown with a PPM prefix, so the last
// error names the algorithm.
void PPMCompress(std::uint8_t mode, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  try {
    CheckInputSize(in.size());
    const ppmd::PPMParameters params = ppmd::PPMParametersForMode(mode);
    out.clear();
    // The usual size; incompressible input grows the vector instead of
    // running over a fixed buffer.
    out.reserve(in.size() + in.size() / 20 + 50);
    PutU32(out, ppmd::PPMHeaderWord(params));
    // Held until the try block ends, for the whole encode.
    std::lock_guard<std::mutex> guard(PPMMutex());
    ppmd::PPMEncode(in, params, out);
  } catch (const std::bad_alloc&) {
    throw CompressionFailure("PPM Compression error: not enough memory for the model");
  } catch (const std::exception& e) {
    throw CompressionFailure(std::string("PPM Compression error: ") + e.what());
  }
}

// PPM needs the exact uncompressed size, so 0 is refused first. The header word is read
// little-endian from the first four bytes, mirroring PutU32, and the bytes after it are decoded.
void PPMDecompress(std::span<const std::uint8_t> in, std::size_t expected, std::vector<std::uint8_t>& out) {
  if (expected == 0) throw CompressionFailure("PPM DecpmpressBuf: OutSize must be set");
  try {
    if (expected > kMaxBufferSize) throw ppmd::PPMError("expected size too large");
    if (in.size() < 4) throw ppmd::PPMError("no header word");
    const std::uint32_t word = static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
                               (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
    // Checked before the model is allocated: a corrupt word must not make us
    // reserve memory it names.
    const ppmd::PPMParameters params = ppmd::DecodePPMHeaderWord(word);
    std::lock_guard<std::mutex> guard(PPMMutex());
    ppmd::PPMDecode(in.subspan(4), params, expected, out);
  } catch (const std::bad_alloc&) {
    throw CompressionFailure("PPM Decompression error: not enough memory for the model");
  } catch (const std::exception& e) {
    throw CompressionFailure(std::string("PPM Decompression error: ") + e.what());
  }
}

// For empty data, returns true with outBuf and outSize left as the callers reset them (null and
// 0). Otherwise copies into a block from the engine memory manager, which the caller then owns.
bool CopyToEngineBuffer(const std::vector<std::uint8_t>& data, void*& outBuf, std::int64_t& outSize) {
  if (data.empty()) return true;  // a stream that holds no bytes: success, no buffer
  void* p = MemoryManager().GetMem(data.size());
  if (!data.empty()) std::memcpy(p, data.data(), data.size());
  outBuf = p;
  outSize = static_cast<std::int64_t>(data.size());
  return true;
}

}  // namespace

// Mode 0 gives 102400; modes 1 to 3 give 524288; 4 to 6 give 1048576; 7 and above give 1572864.
std::int32_t DefaultBlockSizeForMode(std::uint8_t compressionMode) {
  if (compressionMode == 0) return DefaultBLOBBlockSize;
  if (compressionMode <= 3) return BlockSizeForFastest;
  if (compressionMode <= 6) return BlockSizeForNormal;
  return BlockSizeForMax;
}

// Only ASCII letters of the input are upper-cased, and the stored names are upper case, so "zlib"
// matches "ZLIB". Both "none" and an unknown name give acaNone.
TKDXCompressionAlgorithm GetCompressionAlgorithm(std::string_view name) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  for (std::uint8_t i = 0; i < KDXCompressionAlgorithmCount; i++) {
    std::string_view candidate = KDXCompressionAlgorithmNames[i];
    if (candidate.size() == name.size() &&
        std::equal(name.begin(), name.end(), candidate.begin(), [&](char a, char b) { return upper(a) == b; }))
      return static_cast<TKDXCompressionAlgorithm>(i);
  }
  return acaNone;
}

std::string_view CompressionAlgorithmName(std::uint8_t algorithm) {
  return algorithm < KDXCompressionAlgorithmCount ? KDXCompressionAlgorithmNames[algorithm] : std::string_view{};
}

// Reorders the arguments for KDXCRC32, which takes the running value last.
std::uint32_t CRC32(std::uint32_t crc, const void* data, std::size_t size) { return KDXCRC32(data, size, crc); }

// acaNone and empty input return false with out empty and the last error untouched; only a thrown
// failure sets it. True requires at least one output byte.
bool KDXCompressToVector(TKDXCompressionAlgorithm algorithm, std::uint8_t compressionMode,
                         std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::string* error) {
  out.clear();
  if (algorithm == acaNone || in.empty()) return false;
  try {
    switch (algorithm) {
      case acaZLIB: ZlibCompress(compressionMode, in, out); break;
      case acaBZIP: BzipCompress(compressionMode, in, out); break;
      case acaPPM: PPMCompress(compressionMode, in, out); break;
      default: throw CompressionFailure(KDXDetailText(KDXDetail::UnknownAlgorithm, {std::to_string(int{algorithm})}));
    }
  } catch (const std::exception& e) {
    out.clear();
    Fail(e, error);
    return false;
  }
  return !out.empty();
}

// A negative size is thrown inside the try, so it reaches the last error like any other failure.
// Success does not require output bytes.
bool KDXDecompressToVector(TKDXCompressionAlgorithm algorithm, std::span<const std::uint8_t> in,
                           std::int64_t expectedSize, std::vector<std::uint8_t>& out, std::string* error) {
  out.clear();
  if (algorithm == acaNone || in.empty()) return false;
  try {
    if (expectedSize < 0) throw CompressionFailure("negative expected size");
    const auto expected = static_cast<std::size_t>(expectedSize);
    switch (algorithm) {
      case acaZLIB: ZlibDecompress(in, expected, out); break;
      case acaBZIP: BzipDecompress(in, expected, out); break;
      case acaPPM: PPMDecompress(in, expected, out); break;
      default: throw CompressionFailure(KDXDetailText(KDXDetail::UnknownAlgorithm, {std::to_string(int{algorithm})}));
    }
  } catch (const std::exception& e) {
    out.clear();
    Fail(e, error);
    return false;
  }
  return true;
}

// The outputs are reset first, so every false return leaves them null and 0. KDXCompressToVector
// has already recorded its own failure; only a failure while copying is recorded here.
bool KDXInternalCompressBuffer(TKDXCompressionAlgorithm algorithm, std::uint8_t compressionMode, const void* inBuf,
                               std::int64_t inSize, void*& outBuf, std::int64_t& outSize) {
  outBuf = nullptr;
  outSize = 0;
  if (!inBuf || inSize <= 0) return false;
  std::vector<std::uint8_t> out;
  if (!KDXCompressToVector(algorithm, compressionMode,
                           {static_cast<const std::uint8_t*>(inBuf), static_cast<std::size_t>(inSize)}, out))
    return false;
  try {
    return CopyToEngineBuffer(out, outBuf, outSize);
  } catch (const std::exception& e) {
    Fail(e, nullptr);
    return false;
  }
}

// outSize carries the expected size in and the produced size out, so it is read before being
// reset.
bool KDXInternalDecompressBuffer(TKDXCompressionAlgorithm algorithm, const void* inBuf, std::int64_t inSize,
                                 void*& outBuf, std::int64_t& outSize) {
  const std::int64_t expected = outSize;
  outBuf = nullptr;
  outSize = 0;
  if (!inBuf || inSize <= 0) return false;
  std::vector<std::uint8_t> out;
  if (!KDXDecompressToVector(algorithm, {static_cast<const std::uint8_t*>(inBuf), static_cast<std::size_t>(inSize)},
                             expected, out))
    return false;
  try {
    return CopyToEngineBuffer(out, outBuf, outSize);
  } catch (const std::exception& e) {
    Fail(e, nullptr);
    return false;
  }
}

// Returns a copy of this thread's text, which stays empty until a failure on this thread.
std::string KDXCompressionGetLastError() { return tLastError; }

// This is the mutex PPMCompress and PPMDecompress lock. Because std::mutex is not recursive, a
// thread holding it must not start PPM coding itself.
void LockForPPMCompression() { PPMMutex().lock(); }
void UnlockForPPMCompression() { PPMMutex().unlock(); }

}  // namespace kdx
