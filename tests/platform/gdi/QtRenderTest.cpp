#include <gtest/gtest.h>

#include <QImage>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <QPainter>

#include "GdiTestSupport.h"
#include "platform/gdi/Canvas.h"
#include "platform/gdi/EmfPlayer.h"
#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/gdi/qt/QtPainterDC.h"

namespace kavel::gdi::test {
namespace {

QImage WhiteImage(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::white);
  return img;
}

ColorRef At(const QImage& img, int x, int y) {
  const QRgb c = img.pixel(x, y);
  return Rgb(static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)), static_cast<uint8_t>(qBlue(c)));
}

int CountDark(const QImage& img, QRect r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += qGray(img.pixel(x, y)) < 100;
  return n;
}

// Records a 100 x 100 mm page in 0.01 mm and plays it into a 400 x 400 image.
QImage RecordAndRender(const std::function<void(Canvas&)>& draw) {
  const DeviceCaps screen = DeviceCaps::Screen();
  EmfRecorder rec(screen, &QtFontMeasurer::Instance(), Rect{0, 0, 10000, 10000});
  rec.SetMapMode(MapMode::Anisotropic);
  rec.SetWindowExtEx(10000, 10000);
  rec.SetViewportExtEx(MulDiv(10000, screen.horzRes, screen.horzSizeMm * 100),
                       MulDiv(10000, screen.vertRes, screen.vertSizeMm * 100));
  Canvas canvas(rec);
  draw(canvas);
  const auto emf = rec.Finish();
  QImage img = WhiteImage(400, 400);
  QPainter painter(&img);
  QtPainterDC dc(painter, DeviceCapsOf(img));
  PlayEnhMetaFile(dc, emf, {0, 0, 400, 400});
  painter.end();
  return img;
}

TEST(QtPainter, RendersShapesTextAndTransparentPictureFromAMetafile) {
  Image pic(4, 4, 0xFF00FF00u);  // green with a magenta bottom-left (the transparent colour)
  pic.At(0, 3) = 0xFFFF00FFu;
  pic.At(1, 1) = 0xFFFF00FFu;
  BitmapGraphic bmp(pic);
  bmp.transparent = true;
  const QImage img = RecordAndRender([&](Canvas& c) {
    c.brush.color = Rgb(255, 0, 0);
    c.pen.style = PenStyle::Null;
    c.Rectangle(500, 500, 2500, 2500);  // device 20..100
    c.pen.style = PenStyle::Solid;
    c.pen.width = 50;
    c.brush.color = Rgb(0, 0, 255);
    c.Ellipse(5000, 500, 9500, 4500);  // centre (290, 100)
    c.brush.style = BrushStyle::Null;
    c.font.name = u"Liberation Sans";
    c.font.SetHeight(-800);                         // 8 mm em: 32 device pixels
    c.TextOut(500, 6000, u"Pagaré");                // device (20, 240) top-left
    c.StretchDraw({5000, 6000, 9000, 10000}, bmp);  // device 200..360, 240..400
  });
  EXPECT_EQ(At(img, 60, 60), Rgb(255, 0, 0));
  EXPECT_EQ(At(img, 10, 10), Rgb(255, 255, 255));
  EXPECT_EQ(At(img, 290, 100), Rgb(0, 0, 255));
  EXPECT_GT(CountDark(img, QRect(20, 240, 120, 40)), 100);
  EXPECT_EQ(CountDark(img, QRect(20, 300, 120, 40)), 0);
  EXPECT_EQ(At(img, 220, 380), Rgb(255, 255, 255));  // transparent corner cell
  EXPECT_EQ(At(img, 260, 300), Rgb(255, 255, 255));  // transparent inner cell
  EXPECT_EQ(At(img, 340, 260), Rgb(0, 255, 0));
}

TEST(QtPainter, MaskPenModeAndsColoursOnImages) {
  const QImage img = RecordAndRender([](Canvas& c) {
    c.pen.style = PenStyle::Null;
    c.brush.color = Rgb(255, 255, 0);
    c.Rectangle(0, 0, 5000, 5000);
    c.pen.mode = Rop2::MaskPen;
    c.brush.color = Rgb(0, 255, 255);
    c.Rectangle(2500, 2500, 7500, 7500);
  });
  EXPECT_EQ(At(img, 150, 150), Rgb(0, 255, 0));    // yellow AND cyan
  EXPECT_EQ(At(img, 250, 250), Rgb(0, 255, 255));  // cyan AND white
  EXPECT_EQ(At(img, 50, 50), Rgb(255, 255, 0));
}

TEST(QtPainter, ClippedTextStaysInsideItsRectangle) {
  const QImage img = RecordAndRender([](Canvas& c) {
    c.brush.style = BrushStyle::Null;
    c.font.name = u"Liberation Sans";
    c.font.SetHeight(-1000);
    c.TextRect({500, 500, 2000, 3000}, 500, 500, u"WWWWWWWWWWWW");  // cut at x = 80 px
  });
  EXPECT_GT(CountDark(img, QRect(20, 20, 60, 40)), 50);
  EXPECT_EQ(CountDark(img, QRect(82, 0, 300, 120)), 0);
}

TEST(QtPainter, OutsideMetafileRendersLikeTheProgramThatMadeIt) {
  // shapes.gs.png is Ghostscript's rendering at 40 dpi of the PostScript that
  // pstoedit turned into shapes.emf; compare coarse 20-pixel cells.
  const QImage ref(QString(KAVEL_EMF_FIXTURES) + "/shapes.gs.png");
  ASSERT_FALSE(ref.isNull());
  const auto emf = ReadFile(std::string(KAVEL_EMF_FIXTURES) + "/shapes.emf");
  const EmfHeader h = EmfHeader::DecodeFrom(emf);
  // Its logical unit is the point, y negated from the top of Ghostscript's
  // A4 sheet (842 pt); the frame maps to where it lies on that sheet at 40 dpi.
  const double px = static_cast<double>(h.device.cx) / (h.millimeters.cx * 100.0), k = 40.0 / 72.0;
  const Rect dest{RoundToInt(h.frame.left * px * k), RoundToInt((842 + h.frame.top * px) * k),
                  RoundToInt(h.frame.right * px * k), RoundToInt((842 + h.frame.bottom * px) * k)};
  QImage img = WhiteImage(ref.width(), ref.height());
  {
    QPainter painter(&img);
    QtPainterDC dc(painter, DeviceCapsOf(img));
    PlayEnhMetaFile(dc, emf, dest);
  }
  int cells = 0, differing = 0;
  for (int y = 0; y + 20 <= ref.height(); y += 20)
    for (int x = 0; x + 20 <= ref.width(); x += 20) {
      double a = 0, b = 0;
      for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i) {
          a += qGray(ref.pixel(x + i, y + j));
          b += qGray(img.pixel(x + i, y + j));
        }
      ++cells;
      differing += std::abs(a - b) / 400 > 40;
    }
  EXPECT_LE(differing, cells / 20) << differing << " of " << cells << " cells differ";
}

// Bold text must look bold: a face whose bold file carries regular
// outlines (wine's Tahoma) once drew thin letters spread to bold widths.
// Text turned a quarter turn reads bottom to top: its ink stands in a narrow
// column rising from the reference point, in the metafile's bounds and on
// the image alike, and an opaque background turns with it.
TEST(QtPainter, EscapedTextIsDrawnTurned) {
  RegisterSubstituteFonts();
  const QImage img = RecordAndRender([&](Canvas& canvas) {
    DeviceContext& dc = canvas.DC();
    LogFont f;
    f.faceName = u"Tahoma";
    f.height = -500;  // 5 mm
    f.escapement = 900;
    dc.SelectFont(f);
    dc.SetTextColor(Rgb(0, 0, 0));
    dc.SetBkMode(BkMode::Opaque);
    dc.SetBkColor(Rgb(255, 0, 0));
    dc.SetTextAlign(TextAlign::Left | TextAlign::Baseline);
    dc.ExtTextOut(5000, 9000, 0, nullptr, u"Pagar\u00e9 1 de 12");
  });
  // 100 mm onto 400 pixels: the reference point is at (200, 360).
  QRect ink;
  QRect red;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      if (qGray(c) < 60) ink |= QRect(x, y, 1, 1);
      if (qRed(c) > 200 && qGreen(c) < 60) red |= QRect(x, y, 1, 1);
    }
  ASSERT_FALSE(ink.isEmpty());
  EXPECT_GT(ink.height(), 4 * ink.width()) << ink.width() << "x" << ink.height();
  EXPECT_LE(ink.bottom(), 362);
  EXPECT_LT(ink.top(), 300);
  EXPECT_GE(ink.left(), 180);
  EXPECT_LE(ink.right(), 206);  // only the descent lies right of the baseline
  ASSERT_FALSE(red.isEmpty());
  EXPECT_GT(red.height(), 4 * red.width());
}

TEST(QtPainter, BoldTahomaCarriesMoreInkThanRegular) {
  RegisterSubstituteFonts();
  auto ink = [](bool bold) {
    const QImage img = RecordAndRender([&](Canvas& c) {
      c.font.name = u"Tahoma";
      c.font.style.bold = bold;
      c.font.SetHeight(-800);
      c.brush.style = BrushStyle::Null;
      c.TextOut(500, 1000, u"Pagaré Número");
    });
    return CountDark(img, QRect(0, 0, 400, 120));
  };
  const int regular = ink(false), bold = ink(true);
  EXPECT_GT(regular, 200);
  EXPECT_GT(bold, regular * 5 / 4);
}

// A page played onto Qt's PDF writer is a real PDF whose text an outside
// reader extracts, accents and all, in the font the page asked for.
TEST(QtPainter, MetafileOntoPdfWriterKeepsSearchableText) {
  if (std::system("command -v pdftotext >/dev/null 2>&1 && command -v pdffonts >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "poppler-utils not installed";
  RegisterSubstituteFonts();
  const DeviceCaps screen = DeviceCaps::Screen();
  EmfRecorder rec(screen, &QtFontMeasurer::Instance(), Rect{0, 0, 21000, 29700});
  rec.SetMapMode(MapMode::Anisotropic);
  rec.SetWindowExtEx(21000, 29700);
  rec.SetViewportExtEx(MulDiv(21000, screen.horzRes, screen.horzSizeMm * 100),
                       MulDiv(29700, screen.vertRes, screen.vertSizeMm * 100));
  {
    Canvas c(rec);
    c.font.name = u"Tahoma";
    c.font.SetHeight(-600);
    c.brush.style = BrushStyle::Null;
    c.TextOut(2000, 2000, u"Pagaré número 1 de 12");
    c.Rectangle(1000, 1000, 20000, 28700);
  }
  const auto emf = rec.Finish();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
  {
    QPdfWriter writer(pdf);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(300);
    QPainter painter(&writer);
    QtPainterDC dc(painter, DeviceCapsOf(writer));
    PlayEnhMetaFile(dc, emf, {0, 0, writer.width(), writer.height()});
  }
  auto run = [](const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
  };
  const std::string file = pdf.toStdString();
  EXPECT_NE(run("pdftotext -enc UTF-8 '" + file + "' -").find("Pagaré número 1 de 12"), std::string::npos);
  EXPECT_NE(run("pdffonts '" + file + "'").find("Tahoma"), std::string::npos);
}

}  // namespace
}  // namespace kavel::gdi::test
