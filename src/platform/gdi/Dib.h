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
constexpr uint32_t Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6;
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

// Largest picture accepted from outside bytes, so hostile sizes cannot exhaust memory.
constexpr uint64_t kMaxDibPixels = 64ull * 1024 * 1024;

// Decodes header + colour table (`info`) and pixel rows (`bits`). Palette-index
// bitmaps are refused. Throws FormatError on anything malformed.
Image DecodeDib(std::span<const uint8_t> info, std::span<const uint8_t> bits,
                uint32_t usage = DibUsage::RgbColors);
BitmapInfoHeader ReadBitmapInfoHeader(std::span<const uint8_t> info);

// bitsPerPixel 1, 4 or 8 builds a colour table from the picture's colours and
// throws FormatError if they do not fit; 24 drops alpha; 32 keeps it.
EncodedDib EncodeDib(const Image& image, uint16_t bitsPerPixel);

// Whole .bmp files: a 14-byte file header ("BM", size, reserved, bits offset) and a DIB.
Image ReadBmpFile(std::span<const uint8_t> file);
std::vector<uint8_t> WriteBmpFile(const Image& image, uint16_t bitsPerPixel);

}  // namespace kavel::gdi
