/*
 * Shared bitmap and metafile drawing for the preview: DrawBitmapAsDIB chooses between an opaque
 * stretch and TransparentStretchDIBits, feeding the latter a mask built by MaskOf, and SmoothDraw
 * plays a metafile with halftone stretching inside a saved device state.
 */
#include "preview/DrawHelpers.h"

#include "platform/gdi/EmfPlayer.h"

namespace kavel::preview {

bool AllowTransparentDIB = true;

namespace {
// Selects the colour bytes of a 0xAARRGGBB pixel; kWhite and kBlack are the opaque mask colours.
constexpr uint32_t kRgbMask = 0x00FFFFFFu;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;
}  // namespace

void TransparentStretchDIBits(gdi::DeviceContext& dc, const gdi::Rect& dest, const gdi::Rect& src,
                              const gdi::Image& image, const gdi::Image& mask) {
  if (image.Empty() || dest.left == dest.right || dest.top == dest.bottom || src.IsEmpty()) return;
  gdi::Image masked = image;
  // A mask of another size is ignored, so every pixel is then drawn opaque.
  const bool useMask = mask.width == image.width && mask.height == image.height;
  for (size_t i = 0; i < masked.pixels.size(); ++i) {
    // Any mask pixel with a non-zero colour counts as transparent and becomes all zero; every
    // other pixel gets full alpha, e.g. 0x00336699 turns into 0xFF336699.
    const bool transparent = useMask && (mask.pixels[i] & kRgbMask) != 0;
    masked.pixels[i] = transparent ? 0u : (masked.pixels[i] | 0xFF000000u);
  }
  masked.hasAlpha = true;
  dc.SetStretchBltMode(gdi::StretchMode::ColorOnColor);
  dc.AlphaBlend(dest, src, masked, 255, true);
}

gdi::Image MaskOf(const gdi::BitmapGraphic& bitmap) {
  const gdi::Image& pic = bitmap.Picture();
  gdi::Image mask(pic.width, pic.height, kBlack);
  const gdi::ColorRef key = bitmap.TransparentColor();
  // Built without alpha so that it compares with the colour bytes of each picture pixel only.
  const uint32_t keyPixel = (uint32_t{gdi::RedOf(key)} << 16) | (uint32_t{gdi::GreenOf(key)} << 8) | gdi::BlueOf(key);
  for (size_t i = 0; i < pic.pixels.size(); ++i)
    if ((pic.pixels[i] & kRgbMask) == keyPixel) mask.pixels[i] = kWhite;
  return mask;
}

void DrawBitmapAsDIB(gdi::DeviceContext& dc, const gdi::BitmapGraphic& bitmap, const gdi::Rect& rect) {
  const gdi::Image& pic = bitmap.Picture();
  if (pic.Empty() || rect.left == rect.right || rect.top == rect.bottom) return;
  const gdi::Rect whole{0, 0, pic.width, pic.height};
  if (AllowTransparentDIB && bitmap.transparent) {
    TransparentStretchDIBits(dc, rect, whole, pic, MaskOf(bitmap));
    return;
  }
  dc.SetStretchBltMode(gdi::StretchMode::ColorOnColor);
  dc.StretchDIBits(rect, whole, pic, gdi::Raster::SrcCopy);
}

void SmoothDraw(gdi::DeviceContext& dc, const gdi::Rect& rect, const gdi::Metafile& metafile) {
  if (rect.left == rect.right || rect.top == rect.bottom || metafile.IsBlank()) return;
  // The halftone mode is set inside a saved state, and the state is restored on both the normal
  // and the throwing path, so the caller's stretch mode survives.
  dc.SaveDC();
  try {
    dc.SetStretchBltMode(gdi::StretchMode::Halftone);
    gdi::PlayEnhMetaFile(dc, metafile.Bytes(), rect);
  } catch (...) {
    dc.RestoreDC(-1);
    throw;
  }
  dc.RestoreDC(-1);
}

}  // namespace kavel::preview
