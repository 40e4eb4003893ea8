#include "db/core/KDXCrc32.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

std::uint32_t TableCRC32(const std::uint8_t* p, std::size_t size, std::uint32_t crc) {
  for (; size >= 8; size -= 8, p += 8) {
    const std::uint32_t one = Load32(p) ^ crc;
    const std::uint32_t two = Load32(p + 4);
    crc = kCrc[7][one & 0xFFu] ^ kCrc[6][(one >> 8) & 0xFFu] ^ kCrc[5][(one >> 16) & 0xFFu] ^ kCrc[4][one >> 24] ^
          kCrc[3][two & 0xFFu] ^ kCrc[2][(two >> 8) & 0xFFu] ^ kCrc[1][(two >> 16) & 0xFFu] ^ kCrc[0][two >> 24];
  }
  for (std::size_t i = 0; i < size; ++i) crc = kCrc[0][(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// Folding by carry-less multiplication (the processor's PCLMULQDQ), as
// Intel describes it for this reflected polynomial: four 16-byte lanes are
// folded forward 64 bytes at a time, then into one lane, which a Barrett
// reduction takes to 32 bits. The constants are powers of x modulo the
// polynomial, bit-reflected, for the 512-bit and 128-bit folds and the
// last 64 bits, then the polynomial with its Barrett quotient. About ten
// times faster than the tables on a 4 KiB page; what is left after the
// last whole 16 bytes goes through the tables.
constexpr std::size_t kFoldMin = 64;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load128(const std::uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x's low half times k's low, its high half times k's high, onto `next`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) std::uint32_t FoldedCRC32(const std::uint8_t* p, std::size_t size,
                                                                    std::uint32_t crc) {
  __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load128(p + 16), x3 = Load128(p + 32), x4 = Load128(p + 48);
  p += 64;
  size -= 64;
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  for (; size >= 64; size -= 64, p += 64) {
    x1 = Fold(x1, k1k2, Load128(p));
    x2 = Fold(x2, k1k2, Load128(p + 16));
    x3 = Fold(x3, k1k2, Load128(p + 32));
    x4 = Fold(x4, k1k2, Load128(p + 48));
  }
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  for (; size >= 16; size -= 16, p += 16) x1 = Fold(x1, k3k4, Load128(p));
  // 128 bits to 64: the low half times x^64 onto the high half.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
  // 64 to 32 bits, then the Barrett reduction.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  crc = static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
  return TableCRC32(p, size, crc);
}

bool HasFolding() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return has;
}
#endif

}  // namespace

std::uint32_t KDXCRC32(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* p = static_cast<const std::uint8_t*>(data);
#if defined(__x86_64__)
  if (size >= kFoldMin && HasFolding()) return FoldedCRC32(p, size, crc);
#endif
  return TableCRC32(p, size, crc);
}

std::uint32_t KDXTableCRC32(const void* data, std::size_t size, std::uint32_t crc) {
  return TableCRC32(static_cast<const std::uint8_t*>(data), size, crc);
}

}  // namespace kdx
