// Whatever the input, the PPM coder must give it back unchanged: the model
// code paths (rescaling, binary contexts, memory restarts) are reached by
// the data, so this checks them far beyond the fixed test inputs.
// Input: [0] mode, then the bytes to compress.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "db/storage/KDXCompression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto mode = static_cast<std::uint8_t>(data[0] % 10);
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  std::vector<std::uint8_t> packed, unpacked;
  if (!kdx::KDXCompressToVector(kdx::acaPPM, mode, in, packed)) std::abort();
  if (!kdx::KDXDecompressToVector(kdx::acaPPM, packed, static_cast<std::int64_t>(in.size()), unpacked)) std::abort();
  if (unpacked.size() != in.size() || !std::equal(in.begin(), in.end(), unpacked.begin())) std::abort();
  return 0;
}
