// The PPM decoder on arbitrary bytes: it must fail cleanly or produce
// exactly the size asked for, never crash, hang or over-allocate.
// Input: [0] mode (high bit: take the header word from the data as is),
// [1,3) expected size, then the stored form.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "db/storage/KDXCompression.h"
#include "db/storage/KDXPPM.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool rawHeader = (data[0] & 0x80) != 0;
  const int mode = (data[0] & 0x0F) % 9 + 1;
  const std::int64_t expected = data[1] | (data[2] << 8);
  std::vector<std::uint8_t> stored;
  if (!rawHeader) {
    const std::uint32_t word = kdx::ppmd::PPMHeaderWord(kdx::ppmd::PPMParametersForMode(mode));
    for (int i = 0; i < 4; i++) stored.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
  stored.insert(stored.end(), data + 3, data + size);
  std::vector<std::uint8_t> out;
  if (kdx::KDXDecompressToVector(kdx::acaPPM, stored, expected, out) &&
      static_cast<std::int64_t>(out.size()) != expected)
    std::abort();
  return 0;
}
