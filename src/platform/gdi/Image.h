#pragma once
// A decoded picture: 32-bit pixels 0xAARRGGBB, top row first, not
// premultiplied. Every codec and back-end meets here.

#include <cstdint>
#include <vector>

namespace kavel::gdi {

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;  // width * height, row-major, top row first
  bool hasAlpha = false;         // whether the alpha channel carries information

  Image() = default;
  Image(int32_t w, int32_t h, uint32_t fill = 0xFF000000u)
      : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}

  bool Empty() const { return width <= 0 || height <= 0; }
  uint32_t At(int32_t x, int32_t y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  uint32_t& At(int32_t x, int32_t y) {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  friend bool operator==(const Image&, const Image&) = default;
};

}  // namespace kavel::gdi
