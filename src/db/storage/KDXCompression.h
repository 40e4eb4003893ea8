#pragma once
// Whole-buffer compression of the engine: one pair of routines dispatching
// to zlib, libbz2 or our PPM coder (KDXPPM.h), the algorithm names and the block
// sizes a BLOB gets by compression mode.
//
// Stored forms (what the routines produce and expect):
//   ZLIB  a zlib stream (RFC 1950) at level = mode
//   BZIP  a bzip2 stream with blockSize100k = mode (1 .. 9)
//   PPM   u32 LE header word ((memory MB - 1) shl 4 | (order - 1) | 7 shl 12,
//         7 naming PPMd variant H),
//         then the PPM coded data
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kdx {

// One byte wherever stored.
enum TKDXCompressionAlgorithm : std::uint8_t { acaNone = 0, acaZLIB = 1, acaBZIP = 2, acaPPM = 3 };
inline constexpr std::uint8_t KDXCompressionAlgorithmCount = 4;
inline constexpr std::array<std::string_view, KDXCompressionAlgorithmCount> KDXCompressionAlgorithmNames = {
    "NONE", "ZLIB", "BZIP", "PPM"};

enum TKDXCompressionLevel : std::uint8_t { aclNone = 0, aclFastest = 1, aclNormal = 2, aclMaximum = 3 };

// 3 bytes on disk: algorithm, mode (the algorithm's level, 0 .. 9), level.
struct TKDXCompression {
  TKDXCompressionAlgorithm CompressionAlgorithm = acaNone;
  std::uint8_t CompressionMode = 0;
  TKDXCompressionLevel CompressionLevel = aclNone;
};

inline constexpr std::int32_t DefaultBLOBBlockSize = 102400;
inline constexpr std::int32_t BlockSizeForFastest = 524288;
inline constexpr std::int32_t BlockSizeForNormal = 1048576;
inline constexpr std::int32_t BlockSizeForMax = 1572864;

// The block size of a BLOB created without one: small blocks for mode 0,
// larger ones as the mode asks for more compression.
std::int32_t DefaultBlockSizeForMode(std::uint8_t compressionMode);

// The algorithm whose name equals `name` ignoring case; acaNone otherwise.
TKDXCompressionAlgorithm GetCompressionAlgorithm(std::string_view name);
// "NONE", "ZLIB", ... ; "" for a value outside the enumeration.
std::string_view CompressionAlgorithmName(std::uint8_t algorithm);

// The page layer's CRC-32 (KDXCRC32) in the argument order block streams
// use: start with 0 and chain calls by passing the previous result.
std::uint32_t CRC32(std::uint32_t crc, const void* data, std::size_t size);

// Compresses `in` into a new OutBuf taken from the engine memory manager
// (the caller frees it with MemoryManager().FreeMem). False, with no buffer,
// for acaNone, an empty input or a failure; a failure leaves its text for
// KDXCompressionGetLastError. Never throws.
bool KDXInternalCompressBuffer(TKDXCompressionAlgorithm algorithm, std::uint8_t compressionMode, const void* inBuf,
                               std::int64_t inSize, void*& outBuf, std::int64_t& outSize);
// OutSize is read as the expected uncompressed size (0 when unknown; PPM
// needs it) and set to the produced size. A stream that expands beyond a
// known expected size is refused rather than followed. Never throws.
bool KDXInternalDecompressBuffer(TKDXCompressionAlgorithm algorithm, const void* inBuf, std::int64_t inSize,
                                 void*& outBuf, std::int64_t& outSize);

// The same routines over vectors, for callers that own their buffers; a
// failure's text also goes to `error` when given.
bool KDXCompressToVector(TKDXCompressionAlgorithm algorithm, std::uint8_t compressionMode,
                         std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                         std::string* error = nullptr);
bool KDXDecompressToVector(TKDXCompressionAlgorithm algorithm, std::span<const std::uint8_t> in,
                           std::int64_t expectedSize, std::vector<std::uint8_t>& out, std::string* error = nullptr);

// The text of the calling thread's last failure of the routines above.
std::string KDXCompressionGetLastError();

// PPM models are large (up to 100 MB); the process runs one at a time.
void LockForPPMCompression();
void UnlockForPPMCompression();

}  // namespace kdx
