/*
 * Builds marked Letter documents and reads page numbers back from pictures of them, together with
 * helpers that send synthetic mouse, key and wheel events. Each page carries one black square
 * whose horizontal position encodes the page number. ReadMark finds that square on the row through
 * its middle, while skipping coloured pixels drawn by the views. Events go through
 * QApplication::sendEvent, so each is handled before the helper returns.
 */
#include "ViewTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "preview/DocumentTestSupport.h"

namespace kavel::preview::test {

namespace {
// Units are hundredths of a millimetre, so the stride is 15 mm and the top 20 mm.
constexpr int32_t kSquare = 1000;  // 10 mm
constexpr int32_t kStride = 1500;
constexpr int32_t kTop = 2000;
}  // namespace

void MakeMarkedPages(TPrintPreview& doc, int32_t n) {
  doc.SetPaperType(pLetter);
  doc.BeginDoc();
  for (int32_t i = 1; i <= n; ++i) {
    // Only the second and later pages need NewPage.
    if (i > 1) doc.NewPage();
    gdi::Canvas& c = *doc.Canvas();
    c.brush.color = gdi::Rgb(0, 0, 0);
    c.brush.style = gdi::BrushStyle::Solid;
    c.FillRect({i * kStride, kTop, i * kStride + kSquare, kTop + kSquare});
  }
  doc.EndDoc();
}

int32_t ReadMark(const QImage& image) {
  // Along the row through the squares' middle: the first dark gray pixel
  // (the views' own marks are coloured).
  const int y = image.height() * (kTop + kSquare / 2) / 27940;
  for (int x = 0; x < image.width(); ++x) {
    const QRgb c = image.pixel(x, y);
    const int spread = std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)});
    // Skips light pixels and coloured ones, such as the blue marker or a red fill.
    if (qGray(c) >= 100 || spread > 40) continue;
    // Converts the column into millimetres across the 215.9 mm Letter width. Page 3's square
    // starts at 45 mm, and 4500 / 1500 rounds to 3.
    const double mm = 215.9 * x / image.width();
    return static_cast<int32_t>(std::lround(mm * 100 / kStride));
  }
  return 0;
}

std::vector<int32_t> PageOrder(TPrintPreview& doc) {
  std::vector<int32_t> order;
  // 216 x 279 gives roughly one pixel per millimetre, enough to place each square.
  for (int32_t p = 1; p <= doc.TotalPages(); ++p) order.push_back(ReadMark(Render(*doc.Pages(p), 216, 279)));
  return order;
}

namespace {
void SendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held,
               Qt::KeyboardModifiers m) {
  // The global position is mapped from the widget so that both coordinates agree.
  QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), b, held, m);
  QApplication::sendEvent(w, &e);
}
}  // namespace

void Press(QWidget* w, QPoint p, Qt::MouseButton b, Qt::KeyboardModifiers m) {
  SendMouse(w, QEvent::MouseButtonPress, p, b, b, m);
}
void MoveTo(QWidget* w, QPoint p, Qt::MouseButtons held) {
  SendMouse(w, QEvent::MouseMove, p, Qt::NoButton, held, Qt::NoModifier);
}
void Release(QWidget* w, QPoint p, Qt::MouseButton b, Qt::KeyboardModifiers m) {
  // Nothing is held once the button is released.
  SendMouse(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton, m);
}
void Click(QWidget* w, QPoint p, Qt::KeyboardModifiers m) {
  Press(w, p, Qt::LeftButton, m);
  Release(w, p, Qt::LeftButton, m);
}

void Key(QWidget* w, int key, Qt::KeyboardModifiers m) {
  QKeyEvent e(QEvent::KeyPress, key, m);
  QApplication::sendEvent(w, &e);
}

void Wheel(QWidget* w, QPoint p, int delta, Qt::KeyboardModifiers m) {
  // The delta is a vertical angle delta, with no pixel delta and no scroll phase.
  QWheelEvent e(QPointF(p), QPointF(w->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton, m, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(w, &e);
}

// RGB32 so pixels compare directly with qRgb values.
QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace kavel::preview::test
