#pragma once
// PNG pictures through libpng: the compressed form of large bitmaps in
// metafile records, and pictures read from files at the size they are drawn
// without ever holding them at their own resolution.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/gdi/Image.h"

namespace kavel::gdi {

// The pixels as they are, 8 bits a channel: RGBA when `alpha`, else RGB.
// Nothing is premultiplied or un-premultiplied here; the caller says what
// its values mean.
std::vector<uint8_t> EncodePng(const Image& image, bool alpha);

// Width and height from the header, without decoding. Throws FormatError
// when the bytes are not a PNG.
struct PngSize {
  int32_t width = 0;
  int32_t height = 0;
};
PngSize ReadPngSize(std::span<const uint8_t> png);

// The whole picture. Refuses (FormatError) a picture of more than
// `maxPixels` before allocating it, and anything malformed.
Image DecodePng(std::span<const uint8_t> png, uint64_t maxPixels);

// The picture reduced to width x height, each pixel the area-weighted mean
// of the source pixels it covers (colours weighted by their alpha, so a
// transparent neighbour adds no colour). Only a few source rows are held at
// a time, so memory is that of the result. Never enlarges: width and height
// must be 1 .. the picture's own. An interlaced PNG cannot be read row by
// row and is decoded whole first. Throws FormatError.
Image DecodePngReduced(std::span<const uint8_t> png, int32_t width, int32_t height);

}  // namespace kavel::gdi
