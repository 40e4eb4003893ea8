#pragma once
// The drawing helpers that need a raster surface: pictures of any kind
// stretched into a rectangle, grayscale metafiles, and pictures of controls.

#include <functional>

#include "platform/gdi/Canvas.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Metafile.h"

class QWidget;

namespace kavel::preview {

// `draw` paints on a width x height raster (device pixels, text mapping)
// first filled with `fill` (0xAARRGGBB); the result is the raster.
gdi::Image RenderToImage(int32_t width, int32_t height, uint32_t fill,
                         const std::function<void(gdi::DeviceContext&)>& draw);

// A decoded picture with its alpha, drawn from the caller's pixels rather
// than a copy: a page-sized picture is tens of megabytes. Drawn alone it
// draws as an AlphaGraphic; StretchDrawGraphic reads its pixels directly.
class TBorrowedPicture : public gdi::Graphic {
 public:
  explicit TBorrowedPicture(const gdi::Image& image) : image_(image) {}
  const gdi::Image& Picture() const { return image_; }
  int32_t Width() const override { return image_.width; }
  int32_t Height() const override { return image_.height; }
  void Draw(gdi::DeviceContext& dc, const gdi::Rect& dest) const override;

 private:
  const gdi::Image& image_;
};

// Any picture stretched into `rect`: bitmaps as device-independent bitmaps
// (through their mask when transparent), metafiles smoothly, and every other
// kind first drawn at its own size onto a white raster whose transparent
// pixels (alpha 0) become the mask. A borrowed picture needs no raster: its
// own pixels are laid on white the same way. Empty rectangles and pictures
// of zero size draw nothing.
void StretchDrawGraphic(gdi::DeviceContext& dc, const gdi::Rect& rect, const gdi::Graphic& graphic);

// The metafile in grayscale: drawn on a white raster of its own size,
// converted, and drawn into `rect` with white left transparent, so paper
// stays paper on any background. The raster is rasterWidth x rasterHeight
// pixels when given (a printer's resolution), else the metafile's own size.
void StretchDrawGrayscale(gdi::DeviceContext& dc, const gdi::Rect& rect, const gdi::Metafile& metafile,
                          int32_t contrast, int32_t brightness, int32_t rasterWidth = 0, int32_t rasterHeight = 0);

// A metafile of the control's size holding a picture of it as it shows now.
// The caller owns it. The control paints onto a raster (controls draw
// through their toolkit, not through our device context), which the
// metafile keeps as one bitmap.
gdi::Metafile CreateWinControlImage(QWidget& control);

}  // namespace kavel::preview
