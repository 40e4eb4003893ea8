#pragma once
// Grayscale with brightness and contrast, as the preview shows and prints
// pages when asked to. Integer arithmetic throughout, so a page converts to
// the same grays on every machine.

#include <cstdint>
#include <optional>

#include "platform/gdi/Canvas.h"
#include "platform/gdi/Image.h"

namespace kavel::preview {

// Brightness and contrast are -100..100 (values outside are clamped).
// Gray = ((30 R + 59 G + 11 B) x (contrast + 100)) / 10000 + offset, limited
// to 0..255, with offset = (brightness x 255 - (contrast + 100) x 128) / 100
// + 128: contrast stretches the luminance around 128, brightness adds 2.55 a
// step. Pixels of `keepColor` (compared on red, green and blue) are left as
// they are, so a transparent bitmap stays transparent; alpha is kept.
void ConvertImageToGrayscale(gdi::Image& image, std::optional<gdi::ColorRef> keepColor, int32_t brightness,
                             int32_t contrast);

// In place; a transparent bitmap keeps its transparent colour's pixels.
void ConvertBitmapToGrayscale(gdi::BitmapGraphic& bitmap, int32_t brightness, int32_t contrast);

// The gray one pixel becomes, for tables and tests of the formula.
uint8_t GrayOf(uint8_t red, uint8_t green, uint8_t blue, int32_t brightness, int32_t contrast);

}  // namespace kavel::preview
