#include "db/core/KDXStream.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "db/core/KDXExcept.h"

namespace kdx {

static_assert(std::endian::native == std::endian::little,
              "stored forms are little-endian; this build assumes a little-endian host");

std::uint8_t TKDXStream::ReadUInt8() {
  std::uint8_t b = 0;
  ReadBuffer(&b, 1);
  return b;
}

std::uint16_t TKDXStream::ReadUInt16() {
  std::uint8_t b[2];
  ReadBuffer(b, 2);
  return LoadU16(b);
}

std::uint32_t TKDXStream::ReadUInt32() {
  std::uint8_t b[4];
  ReadBuffer(b, 4);
  return LoadU32(b);
}

std::uint64_t TKDXStream::ReadUInt64() {
  std::uint8_t b[8];
  ReadBuffer(b, 8);
  return LoadU64(b);
}

void TKDXStream::WriteUInt16(std::uint16_t v) {
  std::uint8_t b[2];
  StoreU16(b, v);
  WriteBuffer(b, 2);
}

void TKDXStream::WriteUInt32(std::uint32_t v) {
  std::uint8_t b[4];
  StoreU32(b, v);
  WriteBuffer(b, 4);
}

void TKDXStream::WriteUInt64(std::uint64_t v) {
  std::uint8_t b[8];
  StoreU64(b, v);
  WriteBuffer(b, 8);
}

void TKDXStream::RequireRemaining(std::uint64_t count, std::string_view what) const {
  if (count > Remaining()) {
    throw EKDXException(kdxErrStreamCorrupted,
                        "Stream is corrupted: %s needs %d bytes, %d left",
                        {std::string(what), count, Remaining()});
  }
}

void TKDXMemoryStream::ReadBuffer(void* buffer, std::size_t count) {
  RequireRemaining(count, "read");
  if (count != 0) std::memcpy(buffer, FBytes.data() + FPosition, count);
  FPosition += count;
}

void TKDXMemoryStream::WriteBuffer(const void* buffer, std::size_t count) {
  if (count == 0) return;
  const auto* src = static_cast<const std::uint8_t*>(buffer);
  if (FPosition + count > FBytes.size()) FBytes.resize(FPosition + count);
  std::memcpy(FBytes.data() + FPosition, src, count);
  FPosition += count;
}

void TKDXMemoryStream::SetPosition(std::size_t position) {
  FPosition = position > FBytes.size() ? FBytes.size() : position;
}

std::uint16_t LoadU16(const void* p) noexcept {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
std::uint32_t LoadU32(const void* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint64_t LoadU64(const void* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void StoreU16(void* p, std::uint16_t v) noexcept { std::memcpy(p, &v, 2); }
void StoreU32(void* p, std::uint32_t v) noexcept { std::memcpy(p, &v, 4); }
void StoreU64(void* p, std::uint64_t v) noexcept { std::memcpy(p, &v, 8); }

float LoadSingle(const void* p) noexcept { return std::bit_cast<float>(LoadU32(p)); }
double LoadDouble(const void* p) noexcept { return std::bit_cast<double>(LoadU64(p)); }
void StoreSingle(void* p, float v) noexcept { StoreU32(p, std::bit_cast<std::uint32_t>(v)); }
void StoreDouble(void* p, double v) noexcept { StoreU64(p, std::bit_cast<std::uint64_t>(v)); }

// Built from the fields rather than copied out of a long double, so the
// form is the same on hosts whose long double is not the x87 type.
long double LoadExtended(const void* p) noexcept {
  const auto* b = static_cast<const std::uint8_t*>(p);
  const std::uint64_t mantissa = LoadU64(b);
  const std::uint16_t se = LoadU16(b + 8);
  const bool negative = (se & 0x8000u) != 0;
  const int exponent = se & 0x7FFF;
  long double v;
  if (exponent == 0x7FFF) {
    v = (mantissa << 1) == 0 ? HUGE_VALL : std::nanl("");
  } else if (exponent == 0) {
    v = std::ldexp(static_cast<long double>(mantissa), -16382 - 63);
  } else {
    v = std::ldexp(static_cast<long double>(mantissa), exponent - 16383 - 63);
  }
  return negative ? -v : v;
}

void StoreExtended(void* p, long double v) noexcept {
  auto* b = static_cast<std::uint8_t*>(p);
  std::uint16_t se = std::signbit(v) ? 0x8000u : 0u;
  std::uint64_t mantissa = 0;
  if (std::isnan(v)) {
    se = static_cast<std::uint16_t>(se | 0x7FFF);
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(v)) {
    se = static_cast<std::uint16_t>(se | 0x7FFF);
    mantissa = 0x8000000000000000ull;
  } else if (v != 0.0L) {
    int e = 0;
    const long double frac = std::frexp(std::fabs(v), &e);  // [0.5, 1)
    int biased = e - 1 + 16383;
    if (biased <= 0) {
      // Subnormal in the 80-bit form: no implicit normalisation.
      mantissa = static_cast<std::uint64_t>(std::ldexp(std::fabs(v), 16382 + 63));
      biased = 0;
    } else {
      mantissa = static_cast<std::uint64_t>(std::ldexp(frac, 64));
    }
    se = static_cast<std::uint16_t>(se | static_cast<std::uint16_t>(biased));
  }
  StoreU64(b, mantissa);
  StoreU16(b + 8, se);
}

}  // namespace kdx
