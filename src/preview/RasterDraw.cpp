#include "preview/RasterDraw.h"

#include <QImage>
#include <algorithm>
#include <QPainter>
#include <QWidget>

#include "platform/gdi/qt/QtPainterDC.h"
#include "preview/DrawHelpers.h"
#include "preview/Grayscale.h"

namespace kavel::preview {

gdi::Image RenderToImage(int32_t width, int32_t height, uint32_t fill,
                         const std::function<void(gdi::DeviceContext&)>& draw) {
  if (width <= 0 || height <= 0) return {};
  QImage raster(width, height, QImage::Format_ARGB32);
  raster.fill(QColor::fromRgba(fill));
  {
    QPainter painter(&raster);
    gdi::QtPainterDC dc(painter, gdi::DeviceCapsOf(raster));
    draw(dc);
  }
  gdi::Image image = gdi::FromQImage(raster);
  image.hasAlpha = (fill >> 24) != 0xFF ||
                   std::any_of(image.pixels.begin(), image.pixels.end(), [](uint32_t c) { return (c >> 24) != 0xFF; });
  return image;
}

void StretchDrawGraphic(gdi::DeviceContext& dc, const gdi::Rect& rect, const gdi::Graphic& graphic) {
  if (rect.left == rect.right || rect.top == rect.bottom) return;
  if (const auto* bitmap = dynamic_cast<const gdi::BitmapGraphic*>(&graphic)) {
    DrawBitmapAsDIB(dc, *bitmap, rect);
    return;
  }
  if (const auto* metafile = dynamic_cast<const gdi::MetafileGraphic*>(&graphic)) {
    SmoothDraw(dc, rect, metafile->Picture());
    return;
  }
  const int32_t w = graphic.Width();
  const int32_t h = graphic.Height();
  if (w <= 0 || h <= 0) return;
  const auto* borrowed = dynamic_cast<const TBorrowedPicture*>(&graphic);
  // Drawn on a clear raster first so its own transparency can be read off,
  // then laid on white where it is partly transparent. A picture's pixels
  // are that raster already.
  // One raster, converted in place when it is ours: the colour over white,
  // and alpha 0 where the mask would leave the page (what
  // TransparentStretchDIBits makes of colour and mask).
  gdi::Image pixels = borrowed != nullptr ? gdi::Image(w, h)
                                          : RenderToImage(w, h, 0x00000000u, [&](gdi::DeviceContext& raster) {
                                              graphic.Draw(raster, {0, 0, w, h});
                                            });
  const std::vector<uint32_t>& source = borrowed != nullptr ? borrowed->Picture().pixels : pixels.pixels;
  const bool opaque = borrowed != nullptr && !borrowed->Picture().hasAlpha;
  bool anyTransparent = false;
  for (size_t i = 0; i < source.size(); ++i) {
    const uint32_t c = source[i];
    const uint32_t a = opaque ? 0xFF : c >> 24;
    if (a == 0) {
      pixels.pixels[i] = 0;
      anyTransparent = true;
      continue;
    }
    auto over = [a](uint32_t channel) { return (channel * a + 255 * (255 - a) + 127) / 255; };
    pixels.pixels[i] = 0xFF000000u | (over((c >> 16) & 0xFF) << 16) | (over((c >> 8) & 0xFF) << 8) | over(c & 0xFF);
  }
  const gdi::Rect whole{0, 0, w, h};
  if (anyTransparent && AllowTransparentDIB) {
    pixels.hasAlpha = true;
    dc.SetStretchBltMode(gdi::StretchMode::ColorOnColor);
    dc.AlphaBlend(rect, whole, pixels, 255, true);
  } else {
    // Without the mask the transparent parts are white, as on the raster.
    for (uint32_t& c : pixels.pixels)
      if (c == 0) c = 0xFFFFFFFFu;
    pixels.hasAlpha = false;
    dc.SetStretchBltMode(gdi::StretchMode::ColorOnColor);
    dc.StretchDIBits(rect, whole, pixels, gdi::Raster::SrcCopy);
  }
}

void TBorrowedPicture::Draw(gdi::DeviceContext& dc, const gdi::Rect& dest) const {
  const gdi::Rect src{0, 0, image_.width, image_.height};
  if (image_.hasAlpha)
    dc.AlphaBlend(dest, src, image_, 255, true);
  else
    dc.StretchDIBits(dest, src, image_, gdi::Raster::SrcCopy);
}

void StretchDrawGrayscale(gdi::DeviceContext& dc, const gdi::Rect& rect, const gdi::Metafile& metafile,
                          int32_t contrast, int32_t brightness, int32_t rasterWidth, int32_t rasterHeight) {
  if (rect.left == rect.right || rect.top == rect.bottom) return;
  const gdi::MetafileGraphic picture(metafile);
  const bool sized = rasterWidth > 0 && rasterHeight > 0;
  const int32_t w = sized ? rasterWidth : picture.Width();
  const int32_t h = sized ? rasterHeight : picture.Height();
  if (w <= 0 || h <= 0) return;
  gdi::Image pixels = RenderToImage(w, h, 0xFFFFFFFFu, [&](gdi::DeviceContext& raster) {
    SmoothDraw(raster, {0, 0, w, h}, metafile);
  });
  gdi::BitmapGraphic bitmap(std::move(pixels));
  // White is the paper: it stays white and is not drawn, as a page on paper.
  bitmap.transparent = true;
  bitmap.fixedTransparentColor = gdi::Rgb(255, 255, 255);
  ConvertBitmapToGrayscale(bitmap, brightness, contrast);
  DrawBitmapAsDIB(dc, bitmap, rect);
}

gdi::Metafile CreateWinControlImage(QWidget& control) {
  const int32_t w = control.width();
  const int32_t h = control.height();
  const gdi::DeviceCaps screen = gdi::DeviceCaps::Screen();
  gdi::Metafile result;
  // Frame in 0.01 mm of the screen's pixels, so the picture's natural size is the control's.
  const gdi::Rect frame{0, 0, gdi::MulDiv(w, screen.horzSizeMm * 100, screen.horzRes),
                        gdi::MulDiv(h, screen.vertSizeMm * 100, screen.vertRes)};
  gdi::MetafileCanvas canvas(result, screen, &gdi::QtFontMeasurer::Instance(), frame);
  if (w > 0 && h > 0) {
    QImage shot(w, h, QImage::Format_ARGB32);
    shot.fill(Qt::white);
    control.render(&shot);
    gdi::Image pixels = gdi::FromQImage(shot);
    pixels.hasAlpha = false;
    canvas.DC().StretchDIBits({0, 0, w, h}, {0, 0, w, h}, pixels, gdi::Raster::SrcCopy);
  }
  canvas.Close();
  return result;
}

}  // namespace kavel::preview
