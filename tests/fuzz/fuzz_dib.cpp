// Feeds arbitrary bytes to the bitmap decoder: the first byte says where the
// header and colour table end and the pixel rows begin, the rest is the
// bitmap, as a metafile record or a .bmp file carries it. Any failure must be
// a FormatError.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/Dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  const size_t split = std::min<size_t>(bytes.size(), 40 + size_t{data[0]} * 4);
  try {
    kavel::gdi::PixelBudget budget(kavel::gdi::kMaxDibPixels / 2, "page picture budget");
    kavel::gdi::DecodeDib(bytes.first(split), bytes.subspan(split), kavel::gdi::DibUsage::RgbColors, &budget);
  } catch (const kavel::gdi::FormatError&) {
  }
  try {
    kavel::gdi::ReadBmpFile(bytes);
  } catch (const kavel::gdi::FormatError&) {
  }
  return 0;
}
