/*
 * Implements the preview test fixtures. The recording view and thumbnail list log each call as a
 * short string, which tests look up with Saw or compare as a whole. RasterPrinter keeps one QImage
 * sheet open per page, drawn through a QtPainterDC, and moves it into `sheets` on NewPage or
 * EndDoc. Render plays a metafile onto a white image, and InkMismatch compares two such images by
 * their dark pixels within a search radius, so differences of a pixel or two do not count. The
 * remaining helpers build numbered pages and read back the text runs a page records.
 */
#include "DocumentTestSupport.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>

#include "PreviewTestSupport.h"
#include "platform/gdi/Bytes.h"
#include "platform/gdi/EmfFormat.h"
#include "platform/gdi/EmfPlayer.h"
#include "QtTestApp.h"

namespace kavel::preview::test {

// Exact whole-string match against any logged call, ignoring order; compare the calls vector
// itself when order matters.
bool RecordingView::Saw(const std::string& call) const {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Logs the range as, for example, "update 2 5", so a test can check exactly which pages were asked
// for.
void RecordingThumbnails::UpdateThumbnails(int32_t s, int32_t e) {
  calls.push_back("update " + std::to_string(s) + " " + std::to_string(e));
}
void RecordingThumbnails::RepaintThumbnails(int32_t s, int32_t e) {
  calls.push_back("repaint " + std::to_string(s) + " " + std::to_string(e));
}

// The printable area is the sheet less the offset on both sides, and its size in millimetres
// follows from the resolution: 600 dpi, a sheet 5100 wide and offset 100 give horzRes 4900 and
// 4900 x 254 / 6000, about 207 mm.
RasterPrinter::RasterPrinter(int32_t dpi, int32_t sheetWidth, int32_t sheetHeight, int32_t offsetX, int32_t offsetY) {
  caps_.logPixelsX = caps_.logPixelsY = dpi;
  caps_.physicalWidth = sheetWidth;
  caps_.physicalHeight = sheetHeight;
  caps_.physicalOffsetX = offsetX;
  caps_.physicalOffsetY = offsetY;
  caps_.horzRes = sheetWidth - 2 * offsetX;
  caps_.vertRes = sheetHeight - 2 * offsetY;
  caps_.horzSizeMm = gdi::MulDiv(caps_.horzRes, 254, dpi * 10);
  caps_.vertSizeMm = gdi::MulDiv(caps_.vertRes, 254, dpi * 10);
  caps_.technology = 2;
}

// Each sheet starts white at the printable size; the device context refers to the painter, so both
// are made after the image and live until CloseSheet.
void RasterPrinter::OpenSheet() {
  sheet_ = QImage(caps_.horzRes, caps_.vertRes, QImage::Format_RGB32);
  sheet_.fill(Qt::white);
  painter_ = std::make_unique<QPainter>(&sheet_);
  dc_ = std::make_unique<gdi::QtPainterDC>(*painter_, caps_);
}

// The context goes before the painter it refers to, and the painter ends before the sheet is
// stored, so all drawing has reached the stored image.
void RasterPrinter::CloseSheet() {
  dc_.reset();
  painter_.reset();
  sheets.push_back(sheet_);
}

// Sheets from an earlier print are dropped, and the first sheet opens at once, so drawing may
// start without a NewPage.
void RasterPrinter::BeginDoc() {
  printing_ = true;
  sheets.clear();
  OpenSheet();
}
void RasterPrinter::NewPage() {
  CloseSheet();
  OpenSheet();
}
void RasterPrinter::EndDoc() {
  CloseSheet();
  printing_ = false;
}
// The open sheet is discarded, not stored; sheets finished before the abort stay in `sheets`.
void RasterPrinter::Abort() {
  dc_.reset();
  painter_.reset();
  printing_ = false;
}

QImage Render(const gdi::Metafile& page, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  gdi::QtPainterDC dc(painter, gdi::DeviceCapsOf(image));
  gdi::PlayEnhMetaFile(dc, page.Bytes(), {0, 0, width, height});
  return image;
}

namespace {
// A gray level under 160 counts as ink; pale colours such as the paper do not.
bool Dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 160; }

// Dark pixels of `a` with no dark pixel of `b` near them.
int Unmatched(const QImage& a, const QImage& b, int radius, int dx, int dy) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      if (!Dark(a, x, y)) continue;
      bool found = false;
      for (int v = -radius; v <= radius && !found; ++v)
        for (int u = -radius; u <= radius && !found; ++u) {
          // The match is looked for around the shifted place in b: with dx 1 and radius 2, a dark
          // pixel at x 10 of a is matched by any dark pixel of b from x 9 to 13.
          const int bx = x + u + dx, by = y + v + dy;
          found = bx >= 0 && by >= 0 && bx < b.width() && by < b.height() && Dark(b, bx, by);
        }
      n += !found;
    }
  return n;
}
}  // namespace

int DarkPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += Dark(image, x, y);
  return n;
}

// Each picture is checked against the other with the shift reversed, so the score is symmetric,
// and two empty pictures score 0 instead of dividing by zero. With 100 dark pixels in each and 5
// unmatched on each side, the score is 10 / 200 = 0.05.
double InkMismatch(const QImage& a, const QImage& b, int radius, int dx, int dy) {
  const int total = DarkPixels(a) + DarkPixels(b);
  if (total == 0) return 0;
  return double(Unmatched(a, b, radius, dx, dy) + Unmatched(b, a, radius, -dx, -dy)) / total;
}

// The rectangle's right edge is 100 + n, so each marked page differs: n 3 gives {10, 10, 103,
// 200}.
void MarkPage(TPrintPreview& doc, int32_t n) { doc.Canvas()->DC().Rectangle({10, 10, 100 + n, 200}); }

// BeginDoc already opens the first page, so NewPage comes only before page 2 onward; the bar's
// right edge is 9000 + 1000 i, which is 12000 on page 3.
void MakeTextPages(TPrintPreview& doc, int32_t n) {
  doc.BeginDoc();
  for (int32_t i = 1; i <= n; ++i) {
    if (i > 1) doc.NewPage();
    gdi::Canvas& c = *doc.Canvas();
    c.font.SetSize(28);
    c.TextOut(2000, 3000, u"Pagina " + gdi::Utf16(std::to_string(i)) + u" fin");
    c.brush.color = gdi::Rgb(200, 30, 30);
    c.Rectangle(1000, 5000, 9000 + 1000 * i, 12000);
  }
  doc.EndDoc();
}

int32_t PageNumber(TPrintPreview& doc, int32_t pageNo) { return NumberOf(*doc.Pages(pageNo)); }

namespace {
// Created during static initialisation, so a QApplication exists before any test in the program
// draws text or images.
auto& theApp = kavel::test::QtTestApp<QApplication>::Make();
}  // namespace

std::vector<TextRun> TextRuns(const gdi::Metafile& page) {
  std::vector<TextRun> runs;
  gdi::EmfRecordReader reader(page.Bytes());
  gdi::EmfRecord rec;
  // Only ExtTextOutW records are read. For each one, the reference point, the character count and
  // the string offset come from the record's fixed layout, then the offset of the advance array;
  // both arrays are then read through a second reader that seeks from the start of the record
  // data.
  while (reader.Next(rec)) {
    if (rec.type != gdi::Emr::ExtTextOutW) continue;
    gdi::ByteReader in(rec.data);
    in.Seek(36);
    TextRun run;
    run.x = in.I32();
    run.y = in.I32();
    const uint32_t n = in.U32();
    const uint32_t offString = in.U32();
    in.Seek(72);
    const uint32_t offDx = in.U32();
    gdi::ByteReader s(rec.data);
    s.Seek(offString);
    for (uint32_t i = 0; i < n; ++i) run.text += static_cast<char16_t>(s.U16());
    s.Seek(offDx);
    // The advances are only summed, which gives the run's total width in logical units.
    for (uint32_t i = 0; i < n; ++i) run.advance += s.I32();
    runs.push_back(std::move(run));
  }
  return runs;
}

// A newline follows each run, the last one included; a page with no text gives an empty string.
std::u16string AllText(const gdi::Metafile& page) {
  std::u16string all;
  for (const auto& run : TextRuns(page)) all += run.text + u"\n";
  return all;
}

}  // namespace kavel::preview::test
