#include "preview/Grayscale.h"

#include <algorithm>

namespace kavel::preview {
namespace {

int32_t Clamp100(int32_t v) { return std::clamp(v, -100, 100); }

// Computed once per picture; C++ division truncates toward zero as the formula wants.
int32_t GrayOffset(int32_t brightness, int32_t contrast) {
  return (brightness * 255 - (contrast + 100) * 128) / 100 + 128;
}

uint8_t Gray(uint32_t r, uint32_t g, uint32_t b, int32_t contrast, int32_t offset) {
  const int32_t luma = static_cast<int32_t>(30 * r + 59 * g + 11 * b);
  return static_cast<uint8_t>(std::clamp(luma * (contrast + 100) / 10000 + offset, 0, 255));
}

}  // namespace

uint8_t GrayOf(uint8_t red, uint8_t green, uint8_t blue, int32_t brightness, int32_t contrast) {
  brightness = Clamp100(brightness);
  contrast = Clamp100(contrast);
  return Gray(red, green, blue, contrast, GrayOffset(brightness, contrast));
}

void ConvertImageToGrayscale(gdi::Image& image, std::optional<gdi::ColorRef> keepColor, int32_t brightness,
                             int32_t contrast) {
  brightness = Clamp100(brightness);
  contrast = Clamp100(contrast);
  const int32_t offset = GrayOffset(brightness, contrast);
  // Image pixels are 0xAARRGGBB; the key compares the colour bytes only.
  const bool keep = keepColor.has_value();
  const uint32_t key = keep ? (uint32_t{gdi::RedOf(*keepColor)} << 16) | (uint32_t{gdi::GreenOf(*keepColor)} << 8) |
                                  gdi::BlueOf(*keepColor)
                            : 0;
  for (uint32_t& c : image.pixels) {
    if (keep && (c & 0x00FFFFFFu) == key) continue;
    const uint32_t g = Gray((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, contrast, offset);
    c = (c & 0xFF000000u) | (g << 16) | (g << 8) | g;
  }
}

void ConvertBitmapToGrayscale(gdi::BitmapGraphic& bitmap, int32_t brightness, int32_t contrast) {
  gdi::Image pixels = bitmap.Picture();
  std::optional<gdi::ColorRef> key;
  if (bitmap.transparent) key = bitmap.TransparentColor();
  ConvertImageToGrayscale(pixels, key, brightness, contrast);
  gdi::BitmapGraphic gray(std::move(pixels));
  gray.transparent = bitmap.transparent;
  // Fixed, so the key stays the colour that was kept even if the corner pixel was grayed.
  if (bitmap.transparent)
    gray.fixedTransparentColor = key;
  else
    gray.fixedTransparentColor = bitmap.fixedTransparentColor;
  bitmap = std::move(gray);
}

}  // namespace kavel::preview
