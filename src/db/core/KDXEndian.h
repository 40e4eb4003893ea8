#pragma once
// Little-endian access to unaligned bytes: every stored integer, float and
// extended value of the engine goes through these, whatever the host.
#include <bit>
#include <cstdint>
#include <cstring>

namespace kdx {

// Little-endian loads and stores on raw buffers (record buffers, keys).
// Inline: every key compare and page header field goes through them.
static_assert(std::endian::native == std::endian::little,
              "stored forms are little-endian; this build assumes a little-endian host");
inline std::uint16_t LoadU16(const void* p) noexcept {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline std::uint32_t LoadU32(const void* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint64_t LoadU64(const void* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void StoreU16(void* p, std::uint16_t v) noexcept { std::memcpy(p, &v, 2); }
inline void StoreU32(void* p, std::uint32_t v) noexcept { std::memcpy(p, &v, 4); }
inline void StoreU64(void* p, std::uint64_t v) noexcept { std::memcpy(p, &v, 8); }
inline std::int16_t LoadI16(const void* p) noexcept { return static_cast<std::int16_t>(LoadU16(p)); }
inline std::int32_t LoadI32(const void* p) noexcept { return static_cast<std::int32_t>(LoadU32(p)); }
inline std::int64_t LoadI64(const void* p) noexcept { return static_cast<std::int64_t>(LoadU64(p)); }
inline void StoreI16(void* p, std::int16_t v) noexcept { StoreU16(p, static_cast<std::uint16_t>(v)); }
inline void StoreI32(void* p, std::int32_t v) noexcept { StoreU32(p, static_cast<std::uint32_t>(v)); }
inline void StoreI64(void* p, std::int64_t v) noexcept { StoreU64(p, static_cast<std::uint64_t>(v)); }
float LoadSingle(const void* p) noexcept;
double LoadDouble(const void* p) noexcept;
void StoreSingle(void* p, float v) noexcept;
void StoreDouble(void* p, double v) noexcept;
// The 10-byte x87 extended form (64-bit mantissa with explicit integer
// bit, 15-bit exponent, sign), independent of how this compiler holds
// long double.
long double LoadExtended(const void* p) noexcept;
void StoreExtended(void* p, long double v) noexcept;

}  // namespace kdx
