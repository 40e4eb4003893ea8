#pragma once
// The engine's byte codec, the shared one (platform/os/Bytes.h) with the
// engine's error. Stored structures are decoded from spans at named
// offsets through the bounds-checked reader and encoded through SpanWriter;
// bytes that do not fit what they claim are the engine's corruption error
// (kdxErrCorrupt), which callers turn into repair. Record buffers and
// keys, whose bounds the record layout fixes, use the raw loads and stores.
// Every stored integer, float and extended value is little-endian.

#include <cstdint>
#include <span>
#include <string>

#include "platform/os/Bytes.h"

namespace kdx {

using kavel::os::ByteReader;
using kavel::os::SpanWriter;

// The engine's names for the shared codec's raw loads and stores
// (platform/os/Bytes.h), on record buffers and keys.
using kavel::os::LoadI16;
using kavel::os::LoadI32;
using kavel::os::LoadI64;
using kavel::os::LoadU16;
using kavel::os::LoadU32;
using kavel::os::LoadU64;
using kavel::os::StoreI16;
using kavel::os::StoreI32;
using kavel::os::StoreI64;
using kavel::os::StoreU16;
using kavel::os::StoreU32;
using kavel::os::StoreU64;
float LoadSingle(const void* p) noexcept;
double LoadDouble(const void* p) noexcept;
void StoreSingle(void* p, float v) noexcept;
void StoreDouble(void* p, double v) noexcept;
// The 10-byte x87 extended form (64-bit mantissa with explicit integer
// bit, 15-bit exponent, sign), independent of how this compiler holds
// long double.
long double LoadExtended(const void* p) noexcept;
void StoreExtended(void* p, long double v) noexcept;


[[noreturn]] void KDXCorruptBytes(const char* what, const std::string& why);

inline ByteReader KDXReader(std::span<const std::uint8_t> data, const char* what) {
  return ByteReader(data, what, KDXCorruptBytes);
}

// A reader over a fixed-size layout: fewer bytes than the layout is
// corruption even when the missing ones are reserved.
inline ByteReader KDXReader(std::span<const std::uint8_t> data, const char* what, std::size_t layoutSize) {
  ByteReader r(data, what, KDXCorruptBytes);
  r.Need(layoutSize);
  return r;
}

}  // namespace kdx
