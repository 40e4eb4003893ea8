#pragma once
// Drawing routines the whole preview engine shares. Pictures go through
// device-independent bitmaps so that the same call works on screen, inside a
// page metafile (where it becomes one bitmap record that plays back anywhere)
// and on a printer.

#include "platform/gdi/Canvas.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Metafile.h"

namespace kavel::preview {

// An opaque colour as a raster pixel (0xAARRGGBB).
inline uint32_t ArgbOf(gdi::ColorRef c) {
  return 0xFF000000u | (uint32_t{gdi::RedOf(c)} << 16) | (uint32_t{gdi::GreenOf(c)} << 8) | gdi::BlueOf(c);
}

// When off, transparent bitmaps are drawn opaque (some printer drivers
// mishandle masked bitmaps).
extern bool AllowTransparentDIB;

// Draws the `src` part of `image` stretched into `dest`, leaving the
// destination untouched where `mask` (same size as the image) is white.
// The device context's bitmap calls do not combine raster operations, so
// instead of the classic "and the mask, xor the masked image" pair the mask
// becomes the picture's alpha and one alpha-blended bitmap is drawn: a single
// record in a metafile, which keeps the transparency when played back.
void TransparentStretchDIBits(gdi::DeviceContext& dc, const gdi::Rect& dest, const gdi::Rect& src,
                              const gdi::Image& image, const gdi::Image& mask);

// The mask of a transparent bitmap: white where its pixels have the
// transparent colour, black elsewhere.
gdi::Image MaskOf(const gdi::BitmapGraphic& bitmap);

// The bitmap stretched into `rect`, through its mask when it is transparent
// and AllowTransparentDIB is on; otherwise copied with colour-on-colour
// stretching. Nothing happens for an empty rectangle or picture.
void DrawBitmapAsDIB(gdi::DeviceContext& dc, const gdi::BitmapGraphic& bitmap, const gdi::Rect& rect);

// The metafile played into `rect` with smoothing: shapes are antialiased by
// the painter back-end, and bitmaps inside it are stretched with halftoning.
// The device context's state is as before afterwards.
void SmoothDraw(gdi::DeviceContext& dc, const gdi::Rect& rect, const gdi::Metafile& metafile);

}  // namespace kavel::preview
