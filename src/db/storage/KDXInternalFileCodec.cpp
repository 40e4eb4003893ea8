/*
 * Adapts the engine's whole-buffer compression unit to the internal-file codec interface. Each
 * call checks the algorithm (and, for compression, the mode), runs the compression unit's vector
 * routine, and turns any failure into a std::runtime_error carrying that unit's last error text.
 */
#include "db/storage/KDXInternalFileCodec.h"

#include <stdexcept>

#include "db/storage/KDXCompression.h"

namespace kdx {

namespace {

class TKDXEngineCodec final : public TKDXInternalFileCodec {
 public:
  std::vector<std::uint8_t> Compress(std::uint8_t algorithm, std::int32_t mode,
                                     std::span<const std::uint8_t> data) override {
    // Rejected before any work: an algorithm equal to KDXCompressionAlgorithmCount, or mode 10,
    // throws here.
    if (algorithm >= KDXCompressionAlgorithmCount || mode < 0 || mode > 9)
      throw std::runtime_error("unknown compression " + std::to_string(algorithm) + "/" + std::to_string(mode));
    std::vector<std::uint8_t> out;
    if (!KDXCompressToVector(static_cast<TKDXCompressionAlgorithm>(algorithm), static_cast<std::uint8_t>(mode), data, out))
      throw std::runtime_error(KDXCompressionGetLastError());
    return out;
  }
  std::vector<std::uint8_t> Decompress(std::uint8_t algorithm, std::span<const std::uint8_t> stored,
                                       std::size_t decompressedSize) override {
    // Only the algorithm is checked here; decompressedSize is passed on as the expected output
    // length.
    if (algorithm >= KDXCompressionAlgorithmCount) throw std::runtime_error("unknown compression " + std::to_string(algorithm));
    std::vector<std::uint8_t> out;
    if (!KDXDecompressToVector(static_cast<TKDXCompressionAlgorithm>(algorithm), stored,
                               static_cast<std::int64_t>(decompressedSize), out))
      throw std::runtime_error(KDXCompressionGetLastError());
    return out;
  }
};

}  // namespace

// Each call returns a new instance; the codec keeps no state.
std::shared_ptr<TKDXInternalFileCodec> KDXEngineInternalFileCodec() { return std::make_shared<TKDXEngineCodec>(); }

}  // namespace kdx
