#pragma once
// Device-independent bitmaps: the BITMAPINFO + bits pair carried by metafile
// bitmap records and by .bmp files. Rows are padded to 4 bytes and stored
// bottom-up unless the height is negative.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/gdi/Image.h"

namespace kavel::gdi {

namespace DibCompression {
constexpr uint32_t Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, Png = 5, AlphaBitFields = 6;
}
namespace DibUsage {
constexpr uint32_t RgbColors = 0, PalColors = 1;
}

// The 40-byte BITMAPINFOHEADER; older and newer header sizes are read into it.
// Layout: size u32, width i32, height i32, planes u16, bitCount u16,
// compression u32, sizeImage u32, xPelsPerMeter i32, yPelsPerMeter i32,
// clrUsed u32, clrImportant u32.
struct BitmapInfoHeader {
  static constexpr uint32_t kSize = 40;
  uint32_t size = kSize;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = DibCompression::Rgb;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 3780;
  int32_t yPelsPerMeter = 3780;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};

struct EncodedDib {
  std::vector<uint8_t> info;  // header and colour table
  std::vector<uint8_t> bits;
};

// Bitmaps come from outside bytes, so the pixels a bitmap may claim are bounded
// by what its data can fill, and never more than kMaxDibPixels. Uncompressed rows
// must all be present; a run-length stream fills at most 255 pixels per 2-byte run,
// and a sparse picture (skips keep the background) gets a small allowance on top.
constexpr uint64_t kMaxDibPixels = 64ull * 1024 * 1024;
constexpr uint64_t kMaxRlePixelsPerByte = 128;
constexpr uint64_t kMaxRlePixelsFree = 1ull << 20;

// Pixels that several decodes may allocate between them (a page's pictures, the
// pattern brushes alive at once). Take() throws FormatError when it runs out.
class PixelBudget {
 public:
  PixelBudget(uint64_t pixels, const char* what) : left_(pixels), what_(what) {}
  void Take(uint64_t pixels);
  void Give(uint64_t pixels) { left_ += pixels; }
  uint64_t Left() const { return left_; }

 private:
  uint64_t left_;
  const char* what_;
};

// Decodes header + colour table (`info`) and pixel rows (`bits`). Palette-index
// bitmaps are refused. Throws FormatError on anything malformed, and when the
// picture does not fit `budget` (if given).
Image DecodeDib(std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage = DibUsage::RgbColors,
                PixelBudget* budget = nullptr);
BitmapInfoHeader ReadBitmapInfoHeader(std::span<const uint8_t> info);

// bitsPerPixel 1, 4 or 8 builds a colour table from the picture's colours and
// throws FormatError if they do not fit; 24 drops alpha; 32 keeps it.
EncodedDib EncodeDib(const Image& image, uint16_t bitsPerPixel);

// The picture as a PNG-compressed DIB (bit count 0, the PNG's length as the
// image size): a large picture in a metafile record takes a small part of
// its raw size. The pixels are stored as they are, so an alpha-blend source
// stays premultiplied as the record requires; decoding gives back exactly
// `image`.
EncodedDib EncodePngDib(const Image& image, bool alpha);

// Whole .bmp files: a 14-byte file header ("BM", size, reserved, bits offset) and a DIB.
Image ReadBmpFile(std::span<const uint8_t> file);
std::vector<uint8_t> WriteBmpFile(const Image& image, uint16_t bitsPerPixel);

}  // namespace kavel::gdi
