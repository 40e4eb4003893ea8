/*
 * Adapts the vector compression routines to the internal-file codec interface, turning their false
 * returns into std::runtime_error. Compress and Decompress check the algorithm byte first, and
 * Compress also checks the mode range, so these cases get their own message.
 * KDXInstallCompressionCodec registers one shared instance.
 */
#include "db/storage/KDXCompressionCodec.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "db/storage/KDXCompression.h"

namespace kdx {

std::vector<std::uint8_t> TKDXCompressionCodec::Compress(std::uint8_t algorithm, std::int32_t mode,
                                                         std::span<const std::uint8_t> data) {
  if (algorithm == acaNone || algorithm >= KDXCompressionAlgorithmCount)
    throw std::runtime_error("Unknown compression algorithm " + std::to_string(int{algorithm}));
  // The mode must fit the byte the routines take; zlib and bzip2 then clamp it further.
  if (mode < 0 || mode > 255) throw std::runtime_error("Invalid compression mode " + std::to_string(mode));
  std::vector<std::uint8_t> out;
  if (!KDXCompressToVector(static_cast<TKDXCompressionAlgorithm>(algorithm), static_cast<std::uint8_t>(mode), data,
                           out))
    throw std::runtime_error(data.empty() ? std::string("nothing to compress") : KDXCompressionGetLastError());
  return out;
}

std::vector<std::uint8_t> TKDXCompressionCodec::Decompress(std::uint8_t algorithm, std::span<const std::uint8_t> stored,
                                                           std::size_t decompressedSize) {
  if (algorithm == acaNone || algorithm >= KDXCompressionAlgorithmCount)
    throw std::runtime_error("Unknown compression algorithm " + std::to_string(int{algorithm}));
  std::vector<std::uint8_t> out;
  if (!KDXDecompressToVector(static_cast<TKDXCompressionAlgorithm>(algorithm), stored,
                             static_cast<std::int64_t>(decompressedSize), out))
    throw std::runtime_error(stored.empty() ? std::string("no stored data") : KDXCompressionGetLastError());
  // Also refuses a stream that decodes to fewer bytes than stated.
  if (out.size() != decompressedSize)
    throw std::runtime_error("decompressed " + std::to_string(out.size()) + " bytes, expected " +
                             std::to_string(decompressedSize));
  return out;
}

void KDXInstallCompressionCodec() {
  // The static makes every call install the same instance.
  static const auto codec = std::make_shared<TKDXCompressionCodec>();
  KDXSetInternalFileCodec(codec);
}

}  // namespace kdx
