#include "db/core/KDXCrc32.h"

#include <array>

namespace kdx {

namespace {

// Eight tables for taking eight bytes per step (slicing by eight); table 0
// is the classic one. Every page read and write of an encrypted database
// runs its data area through this, so bytewise would cost more than AES.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[0][n] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
  return t;
}
constexpr CrcTables kCrc = MakeCrcTables();

std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::uint32_t KDXCRC32(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (; size >= 8; size -= 8, p += 8) {
    const std::uint32_t one = Load32(p) ^ crc;
    const std::uint32_t two = Load32(p + 4);
    crc = kCrc[7][one & 0xFFu] ^ kCrc[6][(one >> 8) & 0xFFu] ^ kCrc[5][(one >> 16) & 0xFFu] ^ kCrc[4][one >> 24] ^
          kCrc[3][two & 0xFFu] ^ kCrc[2][(two >> 8) & 0xFFu] ^ kCrc[1][(two >> 16) & 0xFFu] ^ kCrc[0][two >> 24];
  }
  for (std::size_t i = 0; i < size; ++i) crc = kCrc[0][(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

}  // namespace kdx
