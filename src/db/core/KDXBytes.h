#pragma once
// Stored structures are decoded from spans at named offsets through the
// shared bounds-checked reader. Bytes that do not fit what they claim are
// the engine's corruption error (kdxErrCorrupt), which callers turn into repair.

#include <cstdint>
#include <span>
#include <string>

#include "platform/os/Bytes.h"

namespace kdx {

using kavel::os::ByteReader;
using kavel::os::SpanWriter;

[[noreturn]] void KDXCorruptBytes(const char* what, const std::string& why);

inline ByteReader KDXReader(std::span<const std::uint8_t> data, const char* what) {
  return ByteReader(data, what, KDXCorruptBytes);
}

// A reader over a fixed-size layout: fewer bytes than the layout is
// corruption even when the missing ones are reserved.
inline ByteReader KDXReader(std::span<const std::uint8_t> data, const char* what, std::size_t layoutSize) {
  ByteReader r(data, what, KDXCorruptBytes);
  if (data.size() < layoutSize) r.Fail("truncated");
  return r;
}

}  // namespace kdx
