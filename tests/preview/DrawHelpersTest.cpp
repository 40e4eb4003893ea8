/*
 * Checks the preview's drawing helpers against real pixels. It covers the grayscale formula and
 * in-place bitmap conversion, bitmaps and alpha pictures recorded into a metafile and played back
 * over a coloured background, and empty sources that must draw nothing. It also covers SmoothDraw
 * restoring the device context, grayscale drawing that leaves the paper and clipped-out areas
 * untouched, and the metafile snapshot of a widget. Most tests record with a MetafileCanvas, play
 * back through QtPainterDC onto a QImage, and read single pixels placed inside or outside a drawn
 * shape.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include "DocumentTestSupport.h"
#include "platform/gdi/EmfPlayer.h"
#include "platform/gdi/qt/QtPainterDC.h"
#include "preview/DrawHelpers.h"
#include "preview/Grayscale.h"
#include "preview/Preview.h"
#include "preview/RasterDraw.h"

namespace kavel::preview::test {
namespace {

// Colours in the 0xAARRGGBB layout that QImage::pixel returns for RGB32 images, so they compare
// directly with played-back pixels.
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kWhite = 0xFFFFFFFFu;

TEST(Grayscale, FormulaCases) {
  struct Case {
    uint8_t r, g, b;
    int32_t brightness, contrast;
    uint8_t gray;
  };
  const Case cases[] = {
      {255, 0, 0, 0, 0, 76},                                                                // 7650 / 100
      {255, 0, 0, 0, 100, 25},                                                              // 153 - 128
      {255, 0, 0, 100, 0, 255},                                                             // 76 + 255, limited
      {255, 0, 0, 0, 150, 25},                                                              // contrast clamped to 100
      {0, 0, 0, 0, 0, 0},         {255, 255, 255, 0, 0, 255}, {128, 128, 128, -100, 0, 0},  // 128 - 255, limited
      {0, 0, 0, 0, -100, 128},     // no contrast at all: everything mid-gray
      {200, 100, 50, 0, 50, 122},  // 12450 x 150 / 10000 = 186, offset -64
      {10, 20, 30, -30, 20, 0},    // offset (-7650 - 15360) / 100 + 128 = -102
      {10, 20, 30, 30, -20, 117},  // 1810 x 80 / 10000 = 14, offset (7650 - 10240) / 100 + 128 = 103
  };
  // Each failure prints its inputs, so the wrong row can be found in the table.
  for (const Case& c : cases)
    EXPECT_EQ(GrayOf(c.r, c.g, c.b, c.brightness, c.contrast), c.gray)
        << int(c.r) << "," << int(c.g) << "," << int(c.b) << " b" << c.brightness << " c" << c.contrast;
}

// White is the fixed key colour, so the first pixel must keep it at every brightness and contrast,
// while both reds take their gray from GrayOf. Multiplying by 0x010101 copies the gray into red,
// green and blue, so 76 gives 0x4C4C4C, and the half-transparent pixel keeps its 0x80 alpha.
TEST(Grayscale, TransparentColourIsKeptAndAlphaSurvives) {
  gdi::Image pixels(3, 1, kWhite);
  pixels.At(1, 0) = kRed;
  pixels.At(2, 0) = 0x80FF0000u;  // half-transparent red keeps its alpha
  for (const auto& [brightness, contrast] : {std::pair{0, 0}, {100, 100}, {-100, -100}, {-40, 70}}) {
    gdi::BitmapGraphic keyed(pixels);
    keyed.transparent = true;
    keyed.fixedTransparentColor = gdi::Rgb(255, 255, 255);
    ConvertBitmapToGrayscale(keyed, brightness, contrast);
    EXPECT_EQ(keyed.Picture().At(0, 0), kWhite) << brightness << " " << contrast;
    const uint8_t g = GrayOf(255, 0, 0, brightness, contrast);
    EXPECT_EQ(keyed.Picture().At(1, 0), 0xFF000000u | g * 0x010101u);
    EXPECT_EQ(keyed.Picture().At(2, 0), 0x80000000u | g * 0x010101u);
    EXPECT_TRUE(keyed.transparent);
  }
  // Opaque bitmaps convert every pixel, white included.
  gdi::BitmapGraphic opaque(pixels);
  // Without the transparent flag no colour is held back, so the negative brightness darkens white
  // too.
  ConvertBitmapToGrayscale(opaque, -50, 0);
  EXPECT_EQ(opaque.Picture().At(0, 0), 0xFF000000u | GrayOf(255, 255, 255, -50, 0) * 0x010101u);
  EXPECT_NE(opaque.Picture().At(0, 0), kWhite);
}

// Records `draw` into a 100 x 100 pixel metafile and plays it onto a
// 100 x 100 image filled with `background`.
QImage ThroughMetafile(uint32_t background, const std::function<void(gdi::DeviceContext&)>& draw) {
  const gdi::DeviceCaps screen = gdi::DeviceCaps::Screen();
  gdi::Metafile mf;
  {
    gdi::MetafileCanvas canvas(mf, screen, &gdi::QtFontMeasurer::Instance(), gdi::Rect{0, 0, 2646, 2646});
    draw(canvas.DC());
    canvas.Close();
  }
  QImage img(100, 100, QImage::Format_RGB32);
  img.fill(QColor::fromRgba(background));
  QPainter painter(&img);
  gdi::QtPainterDC dc(painter, gdi::DeviceCapsOf(img));
  gdi::PlayEnhMetaFile(dc, mf.Bytes(), {0, 0, 100, 100});
  return img;
}

// The bitmap is scaled tenfold, so image x 20 comes from source column 2, in the magenta half, and
// x 80 comes from column 8, in the green half.
TEST(DrawHelpers, TransparentBitmapsStayTransparentThroughAMetafile) {
  // Green with a magenta key colour (its bottom-left pixel) on the left half.
  gdi::Image pic(10, 10, kGreen);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 5; ++x) pic.At(x, y) = 0xFFFF00FFu;
  gdi::BitmapGraphic bitmap(pic);
  bitmap.transparent = true;
  const QImage shown = ThroughMetafile(0xFF0000FFu, [&](gdi::DeviceContext& dc) {
    DrawBitmapAsDIB(dc, bitmap, {0, 0, 100, 100});
  });
  EXPECT_EQ(shown.pixel(20, 50), 0xFF0000FFu);  // the background shows through
  EXPECT_EQ(shown.pixel(80, 50), kGreen);

  // The switch is global; it is set back to true right after drawing, so a failed expectation
  // below cannot leave later tests without transparency.
  AllowTransparentDIB = false;
  const QImage opaque = ThroughMetafile(0xFF0000FFu, [&](gdi::DeviceContext& dc) {
    DrawBitmapAsDIB(dc, bitmap, {0, 0, 100, 100});
  });
  AllowTransparentDIB = true;
  EXPECT_EQ(opaque.pixel(20, 50), 0xFFFF00FFu);

  // Pictures with their own alpha: fully transparent pixels stay so.
  gdi::Image alpha(10, 10, kRed);
  for (int y = 0; y < 10; ++y)
    for (int x = 5; x < 10; ++x) alpha.At(x, y) = 0x00000000u;
  alpha.hasAlpha = true;
  // The right half has zero alpha, so at x 80 the blue background must still show after the round
  // trip through the metafile.
  const QImage png = ThroughMetafile(0xFF0000FFu, [&](gdi::DeviceContext& dc) {
    StretchDrawGraphic(dc, {0, 0, 100, 100}, gdi::AlphaGraphic(alpha));
  });
  EXPECT_EQ(png.pixel(20, 50), kRed);
  EXPECT_EQ(png.pixel(80, 50), 0xFF0000FFu);
}

// Each call gets either a target with no width or height, or an empty image or metafile. None may
// draw anything, which DarkPixels and the white pixel on the first target's column confirm.
TEST(DrawHelpers, NothingToDrawDrawsNothing) {
  const gdi::BitmapGraphic picture(gdi::Image(4, 4, kRed));
  const gdi::BitmapGraphic none{gdi::Image()};
  const gdi::Metafile blank;
  const QImage shown = ThroughMetafile(kWhite, [&](gdi::DeviceContext& dc) {
    DrawBitmapAsDIB(dc, picture, {10, 10, 10, 90});  // no width
    DrawBitmapAsDIB(dc, none, {0, 0, 100, 100});
    StretchDrawGraphic(dc, {0, 0, 100, 100}, none);
    StretchDrawGraphic(dc, {0, 0, 100, 100}, gdi::AlphaGraphic(gdi::Image()));
    StretchDrawGraphic(dc, {0, 0, 100, 100}, gdi::MetafileGraphic(blank));
    StretchDrawGrayscale(dc, {0, 0, 100, 100}, blank, 0, 0);
    StretchDrawGrayscale(dc, {5, 5, 5, 5}, blank, 0, 0);
  });
  EXPECT_EQ(DarkPixels(shown), 0);
  EXPECT_EQ(shown.pixel(10, 50), kWhite);
}

// The window-to-viewport scale of 10 makes the 5 x 5 logical rectangle cover 50 of the metafile's
// 100 pixels. Drawn into 100..200 it fills 100..150, so pixel 125 is red and pixel 175 is white.
TEST(DrawHelpers, SmoothDrawLeavesTheContextAsItWas) {
  gdi::Metafile page;
  {
    gdi::MetafileCanvas canvas(page, gdi::DeviceCaps::Screen(), &gdi::QtFontMeasurer::Instance(),
                               gdi::Rect{0, 0, 2646, 2646});
    canvas.DC().SetMapMode(gdi::MapMode::Anisotropic);
    canvas.DC().SetWindowExtEx(10, 10);
    canvas.DC().SetViewportExtEx(100, 100);
    canvas.DC().SelectBrush({gdi::BrushStyle::Solid, gdi::Rgb(255, 0, 0), 0, {}});
    canvas.DC().Rectangle({0, 0, 5, 5});
    canvas.Close();
  }
  QImage img(200, 200, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter painter(&img);
  gdi::QtPainterDC dc(painter, gdi::DeviceCapsOf(img));
  dc.SetStretchBltMode(gdi::StretchMode::BlackOnWhite);
  SmoothDraw(dc, {100, 100, 200, 200}, page);
  // A save level of 0, the caller's stretch mode and the default Text map mode show that the
  // context comes back as it was given.
  EXPECT_EQ(dc.SaveLevel(), 0);
  EXPECT_EQ(dc.State().stretchMode, gdi::StretchMode::BlackOnWhite);
  EXPECT_EQ(dc.State().mapping.Mode(), gdi::MapMode::Text);
  EXPECT_EQ(img.pixel(125, 125), kRed);
  EXPECT_EQ(img.pixel(175, 175), kWhite);
}

TEST(DrawHelpers, GrayscaleMetafileKeepsPaperTransparent) {
  const gdi::DeviceCaps screen = gdi::DeviceCaps::Screen();
  gdi::Metafile mf;
  {
    gdi::MetafileCanvas canvas(mf, screen, &gdi::QtFontMeasurer::Instance(), gdi::Rect{0, 0, 2646, 2646});
    canvas.DC().SelectPen(gdi::StockPen(gdi::StockObject::NullPen));
    canvas.DC().SelectBrush({gdi::BrushStyle::Solid, gdi::Rgb(255, 0, 0), 0, {}});
    // With the null pen there is no outline, so the rectangle covers exactly the left half and
    // leaves the right half as paper.
    canvas.DC().Rectangle({0, 0, 50, 101});
    canvas.Close();
  }
  QImage img(100, 100, QImage::Format_RGB32);
  img.fill(QColor(0, 0, 255));
  {
    QPainter painter(&img);
    gdi::QtPainterDC dc(painter, gdi::DeviceCapsOf(img));
    // The expected 25 equals the table's gray for pure red at brightness 0 and contrast 100, so
    // the first of the two numbers passed here acts as the contrast; brightness 100 would give
    // 255.
    StretchDrawGrayscale(dc, {0, 0, 100, 100}, mf, 100, 0);
  }
  EXPECT_EQ(img.pixel(20, 50), 0xFF000000u | 25u * 0x010101u);  // red at contrast 100
  EXPECT_EQ(img.pixel(80, 50), 0xFF0000FFu);                    // paper not drawn
}

TEST(DrawHelpers, GrayscalePageDrawsOnlyTheVisiblePart) {
  TPrintPreview doc;
  doc.BeginDoc();
  doc.Canvas()->pen.style = gdi::PenStyle::Null;
  doc.Canvas()->brush.color = gdi::Rgb(255, 0, 0);
  doc.Canvas()->Rectangle(0, 0, 21000, 14850);  // the upper half red
  doc.EndDoc();
  const gdi::ColorRef paper = gdi::Rgb(255, 255, 200);
  doc.SetPaperColor(paper);

  QImage screen(210, 297, QImage::Format_RGB32);
  screen.fill(QColor(1, 2, 3));  // outside the clip: must stay as it is
  {
    QPainter painter(&screen);
    gdi::QtPainterDC dc(painter, gdi::DeviceCapsOf(screen));
    gdi::Canvas canvas(dc);
    // The clip also limits the paper fill below, so only rows 100 to 199 change. The red half ends
    // near row 148, so row 120 shows red as gray, 76 as in the table at brightness and contrast 0,
    // and row 180 shows the paper.
    dc.IntersectClipRect({0, 100, 210, 200});
    canvas.brush.color = paper;
    canvas.FillRect({0, 0, 210, 297});
    doc.DrawPage(1, canvas, {0, 0, 210, 297}, true);
  }
  EXPECT_EQ(screen.pixel(100, 50), qRgb(1, 2, 3));
  EXPECT_EQ(screen.pixel(100, 120), qRgb(76, 76, 76));
  EXPECT_EQ(screen.pixel(100, 180), qRgb(255, 255, 200));  // paper keeps its colour
  EXPECT_EQ(screen.pixel(100, 250), qRgb(1, 2, 3));

  // Without grayscale the page keeps its colours.
  QImage colour(210, 297, QImage::Format_RGB32);
  colour.fill(Qt::white);
  {
    QPainter painter(&colour);
    gdi::QtPainterDC dc(painter, gdi::DeviceCapsOf(colour));
    gdi::Canvas canvas(dc);
    doc.DrawPage(1, canvas, {0, 0, 210, 297}, false);
    // The document has one page, so page 7 draws nothing, and the red read below comes from page 1
    // drawn in colour.
    doc.DrawPage(7, canvas, {0, 0, 210, 297}, true);  // no such page: nothing
  }
  EXPECT_EQ(colour.pixel(100, 50), qRgb(255, 0, 0));
}

TEST(DrawHelpers, PictureOfAControl) {
  QWidget widget;
  widget.resize(120, 40);
  widget.setAutoFillBackground(true);
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, QColor(0, 128, 0));
  widget.setPalette(palette);

  const gdi::Metafile image = CreateWinControlImage(widget);
  const gdi::MetafileGraphic graphic(image);
  // The snapshot keeps the widget's 120 x 40 pixel size.
  EXPECT_EQ(graphic.Width(), 120);
  EXPECT_EQ(graphic.Height(), 40);

  TPrintPreview doc;
  doc.SetUnits(mmPixel);
  doc.BeginDoc();
  // In pixel units the call returns the bottom-right corner, origin plus size: 10 + 120 and 20 +
  // 40.
  EXPECT_EQ(doc.PaintWinControl(10, 20, widget), (gdi::Point{130, 60}));
  doc.EndDoc();
  const QImage page = Render(*doc.Pages(1), 794, 1123);
  // x 70, y 40 lies inside the painted area, 10..130 by 20..60, while x 140 lies to its right on
  // the white page.
  EXPECT_EQ(page.pixel(70, 40), qRgb(0, 128, 0));
  EXPECT_EQ(page.pixel(140, 40), qRgb(255, 255, 255));
}

}  // namespace
}  // namespace kavel::preview::test
