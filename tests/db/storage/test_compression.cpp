/*
 * Checks the storage compression layer: name and block-size lookups, the CRC32 routine,
 * whole-buffer compression and decompression for zlib, bzip2 and PPM, the PPM coder's header word
 * and model restarts, and the error text each failure leaves behind. The Compress and Decompress
 * helpers call the two buffer routines, copy any buffer the engine hands out into a vector and
 * free it through the memory manager, so each test compares plain byte vectors. After a failed
 * call, KDXCompressionGetLastError holds the calling thread's message, and many tests read it
 * right after the call that failed.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>

#include "db/core/KDXMemory.h"
#include "db/storage/KDXCompression.h"
#include "db/storage/KDXPPM.h"
#include "db/storage/CompressionTestData.h"

namespace kdx {
namespace {

using testdata::Bytes;

// Runs both public routines and frees the engine buffers they hand out.
struct Packed {
  // The buffer routine's own return value; data is filled whenever a buffer was handed out,
  // independent of this flag.
  bool ok = false;
  Bytes data;
};
// The routine sets out to a buffer it allocated and outSize to its length. Bytes are copied and
// the buffer freed only when out is non-null, so a call that hands nothing back leaves data empty.
Packed Compress(TKDXCompressionAlgorithm alg, std::uint8_t mode, const Bytes& in) {
  void* out = nullptr;
  std::int64_t outSize = 0;
  Packed r;
  r.ok = KDXInternalCompressBuffer(alg, mode, in.data(), static_cast<std::int64_t>(in.size()), out, outSize);
  if (out) {
    const auto* p = static_cast<const std::uint8_t*>(out);
    r.data.assign(p, p + outSize);
    MemoryManager().FreeMem(out);
  }
  return r;
}
// outSize goes in as the expected decompressed length and comes back as the real one. The zlib and
// bzip2 tests pass 0 for an unknown length, and PPM refuses 0.
Packed Decompress(TKDXCompressionAlgorithm alg, const Bytes& in, std::int64_t expected) {
  void* out = nullptr;
  std::int64_t outSize = expected;
  Packed r;
  r.ok = KDXInternalDecompressBuffer(alg, in.data(), static_cast<std::int64_t>(in.size()), out, outSize);
  if (out) {
    const auto* p = static_cast<const std::uint8_t*>(out);
    r.data.assign(p, p + outSize);
    MemoryManager().FreeMem(out);
  }
  return r;
}

TEST(CompressionNames, LookupIgnoresCaseAndFallsBackToNone) {
  const std::tuple<std::string_view, TKDXCompressionAlgorithm> cases[] = {
      {"zlib", acaZLIB}, {"ZLIB", acaZLIB}, {"BzIp", acaBZIP},  {"ppm", acaPPM},   {"NONE", acaNone},
      {"", acaNone},     {"LZMA", acaNone}, {"zlib ", acaNone}, {"PPMD", acaNone}, {"ZLI", acaNone}};
  // Matching ignores case but is otherwise exact: a trailing space, a prefix such as "ZLI" or an
  // unknown name all give acaNone instead of failing.
  for (const auto& [name, expected] : cases) EXPECT_EQ(GetCompressionAlgorithm(name), expected) << name;
  EXPECT_EQ(CompressionAlgorithmName(acaPPM), "PPM");
  // A value with no algorithm behind it has no name, so 7 yields an empty string.
  EXPECT_EQ(CompressionAlgorithmName(7), "");
}

TEST(CompressionNames, DefaultBlockSizeFollowsMode) {
  // Modes fall into four bands: 0, then 1 to 3, 4 to 6, and 7 upward. An out-of-range mode such as
  // 200 takes the largest size and is not rejected.
  const std::tuple<std::uint8_t, std::int32_t> cases[] = {{0, 102400},  {1, 524288},  {3, 524288},  {4, 1048576},
                                                          {6, 1048576}, {7, 1572864}, {9, 1572864}, {200, 1572864}};
  for (const auto& [mode, size] : cases) EXPECT_EQ(DefaultBlockSizeForMode(mode), size) << int{mode};
}

TEST(CompressionCRC, MatchesZlibCrcWithoutItsInversions) {
  const Bytes data = testdata::Text(1000);
  // zlib inverts before and after; ours starts at 0 and never inverts.
  const auto zlibStyle = [&](std::uint32_t start, const std::uint8_t* p, std::size_t n) {
    // Undoing zlib's inversions on both sides of its call leaves a CRC that starts from the raw
    // start value, which is what CRC32 is compared with.
    return ~static_cast<std::uint32_t>(crc32(~start, p, static_cast<uInt>(n)));
  };
  EXPECT_EQ(CRC32(0, data.data(), data.size()), zlibStyle(0, data.data(), data.size()));
  const std::uint32_t firstHalf = CRC32(0, data.data(), 400);
  // With no final inversion, the value after the first 400 bytes can be passed straight back as
  // the start for the other 600, giving the whole buffer's CRC.
  EXPECT_EQ(CRC32(firstHalf, data.data() + 400, 600), CRC32(0, data.data(), data.size()));
  const std::uint8_t one = 0x01;
  EXPECT_EQ(CRC32(0, &one, 1), 0x77073096u);  // table entry 1 of the reflected polynomial
}

TEST(CompressionBuffer, NoneOrEmptyInputGivesFalseAndNoBuffer) {
  const Bytes data = testdata::Text(100);
  for (auto alg : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    // A non-null sentinel and a nonzero size make the expectations below show that a refusal
    // resets both outputs.
    void* out = reinterpret_cast<void*>(0x1);
    std::int64_t outSize = 99;
    const bool none = KDXInternalCompressBuffer(acaNone, 5, data.data(), 100, out, outSize);
    EXPECT_FALSE(none);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outSize, 0);
    out = reinterpret_cast<void*>(0x1);
    // Every algorithm refuses a zero-length input, the compressing ones included.
    EXPECT_FALSE(KDXInternalCompressBuffer(alg, 5, data.data(), 0, out, outSize)) << int{alg};
    EXPECT_EQ(out, nullptr);
  }
}

struct DataKind {
  const char* name;
  Bytes (*make)(std::size_t);
  bool compressible;
};
const DataKind kKinds[] = {
    {"text", [](std::size_t n) { return testdata::Text(n); }, true},
    {"zeros", testdata::Zeros, true},
    {"random", [](std::size_t n) { return testdata::Random(n); }, false},
    {"repetitive", testdata::Repetitive, true},
};

TEST(CompressionBuffer, EveryAlgorithmAndModeRoundTrips) {
  constexpr std::size_t kSize = 48 * 1024;
  for (const auto& kind : kKinds) {
    const Bytes in = kind.make(kSize);
    for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
      for (std::uint8_t mode = 0; mode <= 9; mode++) {
        SCOPED_TRACE(std::string(kind.name) + " " + std::string(CompressionAlgorithmName(alg)) + " mode " +
                     std::to_string(mode));
        const Packed packed = Compress(alg, mode, in);
        ASSERT_TRUE(packed.ok) << KDXCompressionGetLastError();
        if (kind.compressible && !(alg == acaZLIB && mode == 0)) {  // zlib level 0 stores
          // For the 48 KiB input, compressible data must come out under 24 KiB.
          EXPECT_LT(packed.data.size(), in.size() / 2);
        }
        // The original length is passed as the expected size, so a decoder that overruns or stops
        // short fails the round trip.
        const Packed unpacked = Decompress(alg, packed.data, static_cast<std::int64_t>(in.size()));
        ASSERT_TRUE(unpacked.ok) << KDXCompressionGetLastError();
        EXPECT_EQ(unpacked.data, in);
      }
    }
  }
}

TEST(CompressionBuffer, SingleByteAndOddSizesRoundTrip) {
  // Very small and odd lengths reach the end-of-input paths, and each size seeds its own random
  // data.
  for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{255}, std::size_t{4097}}) {
    const Bytes in = testdata::Random(size, static_cast<std::uint32_t>(size));
    for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
      const Packed packed = Compress(alg, 5, in);
      ASSERT_TRUE(packed.ok) << KDXCompressionGetLastError();
      const Packed unpacked = Decompress(alg, packed.data, static_cast<std::int64_t>(size));
      ASSERT_TRUE(unpacked.ok) << KDXCompressionGetLastError();
      EXPECT_EQ(unpacked.data, in) << size << " " << CompressionAlgorithmName(alg);
    }
  }
}

TEST(CompressionPPM, HeaderWordCarriesVariantOrderAndMemory) {
  // The word is built from a mode's parameters and stored in front of the coded bytes.
  EXPECT_EQ(ppmd::PPMHeaderWord(ppmd::PPMParametersForMode(5)), 29014u);
  const Bytes in = testdata::Text(1000);
  const Packed packed = Compress(acaPPM, 5, in);
  ASSERT_TRUE(packed.ok);
  ASSERT_GE(packed.data.size(), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(packed.data.begin(), packed.data.begin() + 4),
            (std::vector<std::uint8_t>{0x56, 0x71, 0x00, 0x00}));  // 29014 little-endian
  // Modes outside 1 .. 9 are clamped, not refused.
  EXPECT_EQ(ppmd::PPMParametersForMode(0), ppmd::PPMParametersForMode(1));
  // Modes above 9 take the same parameters as the top of the range, here {16, 100}.
  EXPECT_EQ(ppmd::PPMParametersForMode(12), (ppmd::PPMParameters{16, 100}));
  // Encoding and then decoding a header word gives back the same parameters, even ones no mode
  // produces.
  EXPECT_EQ(ppmd::DecodePPMHeaderWord(ppmd::PPMHeaderWord({13, 100})), (ppmd::PPMParameters{13, 100}));
}

TEST(CompressionPPM, InputBeyondModelMemoryRestartsAndStillRoundTrips) {
  // Mode 1 has 2 MB of model memory; noisy text of this size fills it.
  Bytes in = testdata::Text(900 * 1024, 3);
  const Bytes noise = testdata::Random(300 * 1024, 5);
  // Random bytes spliced in at 300 KiB make the model grow faster than plain text would.
  in.insert(in.begin() + 300 * 1024, noise.begin(), noise.end());
  const auto params = ppmd::PPMParametersForMode(1);
  Bytes coded;
  ppmd::PPMStatistics stats;
  ppmd::PPMEncode(in, params, coded, &stats);
  // A restart count above zero shows that the model memory was used up and reset during encoding.
  EXPECT_GT(stats.Restarts, 0u);
  Bytes decoded;
  // The decoder takes the same parameters and the exact output length. It must restart at the same
  // points as the encoder to rebuild the input.
  ppmd::PPMDecode(coded, params, in.size(), decoded);
  EXPECT_EQ(decoded, in);

  // The same round trip through the public routine, which also writes and checks the header word.
  const Packed packed = Compress(acaPPM, 1, in);
  ASSERT_TRUE(packed.ok);
  const Packed unpacked = Decompress(acaPPM, packed.data, static_cast<std::int64_t>(in.size()));
  ASSERT_TRUE(unpacked.ok) << KDXCompressionGetLastError();
  EXPECT_EQ(unpacked.data, in);
}

TEST(CompressionPPM, IncompressibleInputOutgrowsTheUsualBufferSafely) {
  const Bytes in = testdata::Random(200 * 1024, 99);
  // For noise at mode 9, the output is longer than the input, so the routine must allow a result
  // bigger than the input length.
  const Packed packed = Compress(acaPPM, 9, in);
  ASSERT_TRUE(packed.ok) << KDXCompressionGetLastError();
  EXPECT_GT(packed.data.size(), in.size());  // noise does not compress
  const Packed unpacked = Decompress(acaPPM, packed.data, static_cast<std::int64_t>(in.size()));
  ASSERT_TRUE(unpacked.ok);
  EXPECT_EQ(unpacked.data, in);
}

// A failure's text belongs to the call that failed: handed back when asked
// for, and the "last error" is the calling thread's own, so two threads that
// fail at once each read their own message.
TEST(Compression, EachFailureKeepsItsOwnText) {
  const Bytes in = testdata::Text(3000);
  Bytes ppm;
  ASSERT_TRUE(KDXCompressToVector(acaPPM, 3, in, ppm));
  // Byte 1 is the second-lowest byte of the little-endian header word, and the coded data after it
  // is untouched.
  ppm[1] = 0x61;  // the header word now names variant G
  const Bytes notZlib = testdata::Random(64, 3);
  const std::string ppmText =
      "PPM Decompression error: header word 0x00006163 names PPMd variant G; only variant H can be read";

  Bytes out;
  std::string error;
  // The optional last argument receives the failure text directly.
  EXPECT_FALSE(KDXDecompressToVector(acaPPM, ppm, 3000, out, &error));
  EXPECT_EQ(error, ppmText);

  // The PPM thread fails before the barrier and reads its last error after it, while the zlib
  // thread fails only after the barrier. A slot shared by both threads would therefore show the
  // zlib text to the PPM thread.
  std::barrier bothFailed(2);
  std::string seenByPPM, seenByZlib, zlibText;
  std::thread a([&] {
    Bytes o;
    (void)KDXDecompressToVector(acaPPM, ppm, 3000, o);
    bothFailed.arrive_and_wait();
    seenByPPM = KDXCompressionGetLastError();
  });
  std::thread b([&] {
    Bytes o;
    bothFailed.arrive_and_wait();  // fails second, after the PPM thread
    (void)KDXDecompressToVector(acaZLIB, notZlib, 64, o, &zlibText);
    seenByZlib = KDXCompressionGetLastError();
  });
  a.join();
  b.join();
  EXPECT_EQ(seenByPPM, ppmText);
  // The zlib text comes from the library, so only its presence and its match with the thread's
  // last error are checked.
  EXPECT_FALSE(zlibText.empty());
  EXPECT_EQ(seenByZlib, zlibText);
}

TEST(CompressionPPM, DecoderRefusesBadHeadersAndSizesWithTheirTexts) {
  const Bytes in = testdata::Text(5000);
  const Packed good = Compress(acaPPM, 3, in);
  ASSERT_TRUE(good.ok);

  // Unlike zlib and bzip2, PPM needs the decompressed size: an expected size of 0 is refused
  // before any decoding.
  EXPECT_FALSE(Decompress(acaPPM, good.data, 0).ok);
  EXPECT_EQ(KDXCompressionGetLastError(), "PPM DecpmpressBuf: OutSize must be set");

  const std::tuple<std::uint32_t, const char*> badWords[] = {
      {(6u << 12) | (21u << 4) | 6u, "header word 0x00006156 names PPMd variant G; only variant H can be read"},
      {(8u << 12) | (21u << 4) | 6u, "header word 0x00008156 names PPMd variant I; only variant H can be read"},
      {(1u << 20) | 29014u, "header word 0x00107156 has bits set above the variant field"},
      {(7u << 12) | (21u << 4) | 0u, "model order 1 outside 2 .. 16"},
  };
  for (const auto& [word, text] : badWords) {
    Bytes bad = good.data;
    // Overwrites only the four header bytes, low byte first, so the header check is the one that
    // fails.
    for (int i = 0; i < 4; i++) bad[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(word >> (8 * i));
    EXPECT_FALSE(Decompress(acaPPM, bad, 5000).ok) << text;
    EXPECT_EQ(KDXCompressionGetLastError(), std::string("PPM Decompression error: ") + text);
  }
  // Three bytes cannot hold the four-byte header word.
  EXPECT_FALSE(Decompress(acaPPM, Bytes(good.data.begin(), good.data.begin() + 3), 5000).ok);
}

TEST(CompressionPPM, DecoderStopsOnTruncatedOrShortStreams) {
  const Bytes in = testdata::Text(20000);
  const Packed good = Compress(acaPPM, 5, in);
  ASSERT_TRUE(good.ok);
  // Cut the coded data at several points: each must fail, not hang or crash.
  for (std::size_t keep : {std::size_t{5}, std::size_t{8}, good.data.size() / 2, good.data.size() - 12}) {
    const Packed r = Decompress(acaPPM, Bytes(good.data.begin(), good.data.begin() + static_cast<long>(keep)),
                                static_cast<std::int64_t>(in.size()));
    EXPECT_FALSE(r.ok) << keep;
  }
  // Asking for more bytes than were coded meets the end mark.
  EXPECT_FALSE(Decompress(acaPPM, good.data, static_cast<std::int64_t>(in.size() + 1)).ok);
  EXPECT_NE(KDXCompressionGetLastError().find("end mark"), std::string::npos) << KDXCompressionGetLastError();
}

TEST(CompressionPPM, CorruptedStreamsNeverSucceedSilentlyWithTheWrongLength) {
  const Bytes in = testdata::Text(8000);
  const Packed good = Compress(acaPPM, 4, in);
  ASSERT_TRUE(good.ok);
  int failures = 0;
  // Starts at 4 to spare the header word, then flips every seventh byte, one flip per copy.
  for (std::size_t pos = 4; pos < good.data.size(); pos += 7) {
    Bytes bad = good.data;
    bad[pos] ^= 0x5A;
    const Packed r = Decompress(acaPPM, bad, static_cast<std::int64_t>(in.size()));
    // A flip may still decode, but then the output length must equal the requested size.
    if (r.ok) {
      EXPECT_EQ(r.data.size(), in.size());
    } else {
      failures++;
    }
  }
  // Most flips derail the model into the end mark or past the input.
  EXPECT_GT(failures, 0);
}

TEST(CompressionZlib, UnknownSizeGrowsAndKnownSizeIsEnforced) {
  const Bytes in = testdata::Zeros(1 << 20);  // compresses ~1000:1, so many growth steps
  const Packed packed = Compress(acaZLIB, 9, in);
  ASSERT_TRUE(packed.ok);
  // An expected size of 0 makes the decoder grow its buffer until the stream ends.
  const Packed unknown = Decompress(acaZLIB, packed.data, 0);
  ASSERT_TRUE(unknown.ok) << KDXCompressionGetLastError();
  EXPECT_EQ(unknown.data, in);

  // A known size acts as a limit: a stream that decodes to more than 1000 bytes fails.
  EXPECT_FALSE(Decompress(acaZLIB, packed.data, 1000).ok);
  EXPECT_NE(KDXCompressionGetLastError().find("longer than the expected"), std::string::npos);

  // The stored form is a plain zlib stream that zlib itself reads.
  Bytes viaZlib(in.size());
  uLongf len = static_cast<uLongf>(viaZlib.size());
  // uncompress is given room for exactly the original length.
  ASSERT_EQ(uncompress(viaZlib.data(), &len, packed.data.data(), static_cast<uLong>(packed.data.size())), Z_OK);
  EXPECT_EQ(viaZlib, in);
}

TEST(CompressionZlib, CorruptOrTruncatedStreamReportsTheLibraryText) {
  const Bytes in = testdata::Text(10000);
  Packed packed = Compress(acaZLIB, 6, in);
  ASSERT_TRUE(packed.ok);
  Bytes badHeader = packed.data;
  // A zero first byte fails zlib's header check, and the library's message becomes the error text
  // unchanged.
  badHeader[0] = 0x00;
  EXPECT_FALSE(Decompress(acaZLIB, badHeader, 10000).ok);
  EXPECT_EQ(KDXCompressionGetLastError(), "incorrect header check");
  const Bytes truncated(packed.data.begin(), packed.data.begin() + static_cast<long>(packed.data.size() / 2));
  EXPECT_FALSE(Decompress(acaZLIB, truncated, 10000).ok);
  // The truncated stream fails both with a known size and with an unknown one, so the growth path
  // also notices the missing end.
  EXPECT_FALSE(Decompress(acaZLIB, truncated, 0).ok);
}

TEST(CompressionBzip, UnknownSizeGrowsAndCorruptionFails) {
  const Bytes in = testdata::Repetitive(3 << 20);
  const Packed packed = Compress(acaBZIP, 9, in);
  ASSERT_TRUE(packed.ok);
  const Packed unknown = Decompress(acaBZIP, packed.data, 0);
  ASSERT_TRUE(unknown.ok) << KDXCompressionGetLastError();
  EXPECT_EQ(unknown.data, in);
  // As with zlib, an expected size smaller than the output is refused.
  EXPECT_FALSE(Decompress(acaBZIP, packed.data, 4096).ok);

  Bytes bad = packed.data;
  // Inverting one byte in the middle makes bzip2 report a data error, and that error's name
  // becomes the text.
  bad[bad.size() / 2] ^= 0xFF;
  EXPECT_FALSE(Decompress(acaBZIP, bad, static_cast<std::int64_t>(in.size())).ok);
  EXPECT_EQ(KDXCompressionGetLastError(), "BZ_DATA_ERROR");
}

}  // namespace
}  // namespace kdx
