#pragma once
// Connects the whole-buffer compression to the transacted internal files
// of the page layer, which reach compression only through their codec seam.
#include <cstdint>
#include <span>
#include <vector>

#include "db/storage/KDXInternalFile.h"

namespace kdx {

// Compress / Decompress with KDXCompressToVector / KDXDecompressToVector;
// a failure raises std::runtime_error carrying KDXCompressionGetLastError(),
// which the internal file reports inside its 20187 / 20189.
class TKDXCompressionCodec final : public TKDXInternalFileCodec {
 public:
  std::vector<std::uint8_t> Compress(std::uint8_t algorithm, std::int32_t mode,
                                     std::span<const std::uint8_t> data) override;
  std::vector<std::uint8_t> Decompress(std::uint8_t algorithm, std::span<const std::uint8_t> stored,
                                       std::size_t decompressedSize) override;
};

// Makes TKDXCompressionCodec the process's internal-file codec. Idempotent;
// the engine calls it before it opens a database.
void KDXInstallCompressionCodec();

}  // namespace kdx
