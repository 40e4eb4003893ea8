// Opening and reading a BLOB block stream from damaged bytes: every failure
// must be an engine error, in normal and in repair mode.
// Input: 32-byte descriptor, then the underlying stream's bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "db/core/KDXExcept.h"
#include "db/storage/KDXCompressedStream.h"
#include "db/core/KDXStream.h"

namespace {

void ReadThrough(kdx::TKDXMemoryStream& under, const kdx::TKDXBLOBDescriptor& d, bool repair) {
  try {
    kdx::TKDXCompressedBLOBStream s(under, d, false, repair);
    std::vector<std::uint8_t> buffer(4096);
    std::int64_t total = 0;
    while (const std::int64_t n = s.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()))) {
      total += n;
      if (n < 0 || total > s.GetSize()) std::abort();
    }
    if (s.GetSize() > 0) s.SetSize(s.GetSize() / 2);
  } catch (const kdx::EKDXException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kdx::TKDXBLOBDescriptor::kSize) return 0;
  const auto d = kdx::TKDXBLOBDescriptor::DecodeFrom(
      std::span<const std::uint8_t, kdx::TKDXBLOBDescriptor::kSize>(data, kdx::TKDXBLOBDescriptor::kSize));
  for (bool repair : {false, true}) {
    kdx::TKDXMemoryStream under;
    under.Write(data + kdx::TKDXBLOBDescriptor::kSize,
                static_cast<std::int64_t>(size - kdx::TKDXBLOBDescriptor::kSize));
    ReadThrough(under, d, repair);
  }
  return 0;
}
