/*
 * Draws the report window's tool and menu pictures with QPainter instead of loading image files.
 * Each picture is drawn in a 16 x 16 grid of units. Draw picks the picture for a TIcon value and
 * builds it from small helpers such as Sheet, Printer, Magnifier, Triangle and Gear. ToolIcon runs
 * Draw once for each of four pixmap sizes and scales the painter each time, so one drawing gives
 * every size.
 */
#include "report/Icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>
#include <numbers>

namespace kavel::report {

namespace {

// The palette all pictures share: kInk outlines shapes, kPaper fills sheets, and the other colours
// mark the action a picture stands for.
const QColor kInk(48, 48, 56);
const QColor kPaper(255, 255, 255);
const QColor kBlue(38, 110, 200);
const QColor kRed(210, 40, 40);
const QColor kGreen(40, 150, 60);
const QColor kYellow(240, 190, 40);

// Round joins and caps keep corners and line ends soft when a picture is scaled. The width is in
// grid units, so a width of 1 is one pixel at 16 and three pixels at 48.
QPen Pen(const QColor& color, double width = 1.0) {
  QPen pen(color, width);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  return pen;
}

// A sheet with a folded corner, in the rectangle (x, y, w, h).
void Sheet(QPainter& p, double x, double y, double w, double h) {
  // The folded corner is 30 % of the shorter side: the 11 x 15 sheet used by several pictures gets
  // a fold of 3.3 units.
  const double fold = std::min(w, h) * 0.3;
  QPainterPath path;
  path.moveTo(x, y);
  path.lineTo(x + w - fold, y);
  path.lineTo(x + w, y + fold);
  path.lineTo(x + w, y + h);
  path.lineTo(x, y + h);
  path.closeSubpath();
  p.setPen(Pen(kInk));
  p.setBrush(kPaper);
  p.drawPath(path);
  p.setBrush(Qt::NoBrush);
  // The fold's crease: down from the top edge to the fold depth, then across to the right edge. It
  // is drawn after the brush is cleared, so the triangle stays an open outline.
  p.drawPolyline(QPolygonF({QPointF(x + w - fold, y), QPointF(x + w - fold, y + fold), QPointF(x + w, y + fold)}));
}

// A sheet with a dashed frame on it (margins, printable area).
void SheetWithFrame(QPainter& p, const QRectF& frame, const QColor& color) {
  // Always the full 11 x 15 sheet; only the frame rectangle (in grid units) and its colour differ
  // between PageSetup and PrintableArea.
  Sheet(p, 2.5, 0.5, 11, 15);
  p.setPen(QPen(color, 0.9, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  p.drawRect(frame);
}

// Draws count grey rules 2 units apart. Pdf asks for two, at y 4 and 6, running from x 4.5 to
// 10.5.
void TextLines(QPainter& p, double x, double y, double w, int count) {
  p.setPen(Pen(QColor(150, 150, 160), 0.8));
  for (int i = 0; i < count; ++i) p.drawLine(QPointF(x, y + i * 2.0), QPointF(x + w, y + i * 2.0));
}

// A few letters, small and bold, centred in the rectangle.
void Label(QPainter& p, const QRectF& rect, const QColor& color, const QString& text) {
  // The pixel size is in grid units and is scaled by the painter with everything else, so the
  // letters are 5 pixels high at 16 and 15 at 48.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(5);
  font.setBold(true);
  p.setFont(font);
  p.setPen(color);
  p.drawText(rect, Qt::AlignCenter, text);
}

// Shared by PrinterSetup, Print and DirectPrint; the first and last of these draw their gear or
// bolt over it, so it must be drawn first.
void Printer(QPainter& p) {
  p.setPen(Pen(kInk));
  p.setBrush(kPaper);
  p.drawRect(QRectF(4.5, 1.5, 7, 5));  // the sheet going in
  p.setBrush(QColor(120, 125, 140));
  p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1.5, 1.5);
  p.setBrush(kPaper);
  p.drawRect(QRectF(4.5, 10.5, 7, 4));  // the sheet coming out
  p.setPen(Pen(kGreen, 1.2));
  p.drawPoint(QPointF(12.5, 8.5));
}

// The lens is centred at (6.5, 6.5) with radius 4.8. The zoom pictures draw their sign or label
// inside it.
void Magnifier(QPainter& p) {
  p.setPen(Pen(kInk, 1.2));
  p.setBrush(QColor(220, 235, 250));
  p.drawEllipse(QPointF(6.5, 6.5), 4.8, 4.8);
  p.setPen(Pen(kInk, 2.4));
  p.drawLine(QPointF(10.2, 10.2), QPointF(14.2, 14.2));
}

// The minus is 4.4 units wide and centred in the lens; plus adds the same stroke upright.
void Sign(QPainter& p, bool plus) {
  p.setPen(Pen(kInk, 1.4));
  p.drawLine(QPointF(4.3, 6.5), QPointF(8.7, 6.5));
  if (plus) p.drawLine(QPointF(6.5, 4.3), QPointF(6.5, 8.7));
}

// A double arrow from a to b.
void DoubleArrow(QPainter& p, QPointF a, QPointF b) {
  p.setPen(Pen(kBlue, 1.3));
  p.drawLine(a, b);
  // d is the unit direction from a to b and n is perpendicular to it. For a = (3.8, 8) and b =
  // (12.2, 8) the length is 8.4, d = (1, 0) and n = (0, 1), so the barbs at a end at (6.3, 10) and
  // (6.3, 6).
  const QPointF d = (b - a) / std::hypot(b.x() - a.x(), b.y() - a.y());
  const QPointF n(-d.y(), d.x());
  for (const auto& [tip, dir] : {std::pair{a, d}, std::pair{b, -d}}) {
    p.drawLine(tip, tip + dir * 2.5 + n * 2.0);
    p.drawLine(tip, tip + dir * 2.5 - n * 2.0);
  }
}

// A filled triangle 5 units wide and 9 tall that starts at x. With left set its point is at x and
// it faces left; otherwise the point is at x + 5.
void Triangle(QPainter& p, double x, bool left) {
  p.setPen(Pen(kBlue));
  p.setBrush(kBlue);
  QPolygonF t;
  if (left)
    t << QPointF(x + 5, 3.5) << QPointF(x, 8) << QPointF(x + 5, 12.5);
  else
    t << QPointF(x, 3.5) << QPointF(x + 5, 8) << QPointF(x, 12.5);
  p.drawPolygon(t);
}

void Bar(QPainter& p, double x) {
  p.setPen(Pen(kBlue, 1.6));
  p.drawLine(QPointF(x, 3.5), QPointF(x, 12.5));
}

// Sixteen vertices, one every pi/8, alternate between radius r and 0.72 r, which gives eight
// teeth. For r = 3.8 the inner radius is 2.736 and the white hub is 1.14.
void Gear(QPainter& p, QPointF c, double r) {
  p.setPen(Pen(kInk, 0.9));
  p.setBrush(kYellow);
  QPainterPath path;
  for (int i = 0; i < 16; ++i) {
    const double a = i * std::numbers::pi / 8.0;
    const double radius = (i % 2 == 0) ? r : r * 0.72;
    const QPointF q = c + QPointF(std::cos(a), std::sin(a)) * radius;
    if (i == 0)
      path.moveTo(q);
    else
      path.lineTo(q);
  }
  path.closeSubpath();
  p.drawPath(path);
  p.setBrush(kPaper);
  p.drawEllipse(c, r * 0.3, r * 0.3);
}

// Every case draws in the 16 x 16 grid. The switch has no default, so a value without a case
// leaves the pixmap transparent.
void Draw(QPainter& p, TIcon icon) {
  switch (icon) {
    case TIcon::AddPages:
      Sheet(p, 1.5, 0.5, 10, 13);
      p.setPen(Qt::NoPen);
      p.setBrush(kRed);
      p.drawEllipse(QPointF(5, 5), 1.8, 1.8);
      p.setBrush(kBlue);
      p.drawEllipse(QPointF(8, 8.5), 1.6, 1.6);
      p.setBrush(kYellow);
      p.drawEllipse(QPointF(4.5, 10), 1.4, 1.4);
      p.setPen(Pen(kGreen, 2.2));
      p.drawLine(QPointF(12.5, 9.5), QPointF(12.5, 15));
      p.drawLine(QPointF(9.8, 12.25), QPointF(15.2, 12.25));
      break;
    case TIcon::Open: {
      p.setPen(Pen(kInk));
      p.setBrush(QColor(220, 170, 50));
      p.drawPolygon(QPolygonF({QPointF(1.5, 3.5), QPointF(6, 3.5), QPointF(7.5, 5), QPointF(13.5, 5),
                               QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
      p.setBrush(kYellow);
      p.drawPolygon(QPolygonF({QPointF(3.5, 7.5), QPointF(15.5, 7.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
      break;
    }
    case TIcon::Save:
      p.setPen(Pen(kInk));
      p.setBrush(kBlue);
      p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.2, 1.2);
      p.setBrush(kPaper);
      p.drawRect(QRectF(4, 1.5, 8, 5));
      p.setBrush(QColor(200, 205, 215));
      p.drawRect(QRectF(4.5, 9.5, 7, 5));
      p.setPen(Pen(kInk, 1.2));
      p.drawLine(QPointF(9.8, 2.8), QPointF(9.8, 5));
      break;
    case TIcon::Pdf: {
      Sheet(p, 2.5, 0.5, 11, 15);
      TextLines(p, 4.5, 4, 6, 2);
      p.setPen(Qt::NoPen);
      p.setBrush(kRed);
      p.drawRoundedRect(QRectF(0.5, 8.5, 12, 6), 1, 1);
      Label(p, QRectF(0.5, 8.5, 12, 6), kPaper, QStringLiteral("PDF"));
      break;
    }
    case TIcon::Tiff:
      p.setPen(Pen(kInk));
      p.setBrush(QColor(150, 200, 240));
      p.drawRect(QRectF(0.5, 2.5, 15, 11));
      p.setPen(Qt::NoPen);
      p.setBrush(kYellow);
      p.drawEllipse(QPointF(11.5, 5.8), 1.7, 1.7);
      p.setBrush(kGreen);
      p.drawPolygon(
          QPolygonF({QPointF(1, 13), QPointF(5.5, 6.5), QPointF(9, 10.5), QPointF(11, 8.5), QPointF(15, 13)}));
      break;
    case TIcon::PageSetup: SheetWithFrame(p, QRectF(4.5, 4, 7, 9.5), kBlue); break;
    case TIcon::PrinterSetup:
      Printer(p);
      Gear(p, QPointF(12, 12), 3.8);
      break;
    case TIcon::PrintableArea: SheetWithFrame(p, QRectF(4, 3, 8, 11), kRed); break;
    case TIcon::Print: Printer(p); break;
    case TIcon::DirectPrint:
      Printer(p);
      p.setPen(Pen(kInk, 0.7));
      p.setBrush(kYellow);
      p.drawPolygon(QPolygonF({QPointF(12.5, 0.5), QPointF(9, 7), QPointF(11.5, 7), QPointF(10, 12), QPointF(15, 5),
                               QPointF(12.5, 5), QPointF(14.5, 0.5)}));
      break;
    case TIcon::ZoomOut:
      Magnifier(p);
      Sign(p, false);
      break;
    case TIcon::ZoomIn:
      Magnifier(p);
      Sign(p, true);
      break;
    case TIcon::ActualSize: {
      Magnifier(p);
      Label(p, QRectF(1.5, 3.5, 10, 6), kInk, QStringLiteral("1:1"));
      break;
    }
    case TIcon::PageWidth:
      Sheet(p, 2.5, 0.5, 11, 15);
      DoubleArrow(p, QPointF(3.8, 8), QPointF(12.2, 8));
      break;
    case TIcon::PageHeight:
      Sheet(p, 2.5, 0.5, 11, 15);
      DoubleArrow(p, QPointF(8, 2.2), QPointF(8, 14));
      break;
    case TIcon::WholePage: {
      Sheet(p, 4.5, 3.5, 7, 9);
      p.setPen(Pen(kBlue, 1.3));
      // Four corner brackets with legs 3.5 units long, inset 0.8 from each edge, frame the small
      // sheet.
      const double e = 0.8, f = 15.2, l = 3.5;
      p.drawPolyline(QPolygonF({QPointF(e, e + l), QPointF(e, e), QPointF(e + l, e)}));
      p.drawPolyline(QPolygonF({QPointF(f - l, e), QPointF(f, e), QPointF(f, e + l)}));
      p.drawPolyline(QPolygonF({QPointF(e, f - l), QPointF(e, f), QPointF(e + l, f)}));
      p.drawPolyline(QPolygonF({QPointF(f - l, f), QPointF(f, f), QPointF(f, f - l)}));
      break;
    }
    case TIcon::GrayscaleOn: {
      QLinearGradient gray(QPointF(1, 0), QPointF(15, 0));
      gray.setColorAt(0, QColor(20, 20, 20));
      gray.setColorAt(1, QColor(235, 235, 235));
      p.setPen(Pen(kInk));
      p.setBrush(gray);
      p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
      break;
    }
    case TIcon::GrayscaleOff:
      p.setPen(Qt::NoPen);
      // Multiply mode darkens the overlaps of the three discs, so each region where they cross
      // shows a mixed colour.
      p.setCompositionMode(QPainter::CompositionMode_Multiply);
      p.setBrush(QColor(255, 90, 90));
      p.drawEllipse(QPointF(5.5, 5.8), 4.3, 4.3);
      p.setBrush(QColor(90, 210, 90));
      p.drawEllipse(QPointF(10.5, 5.8), 4.3, 4.3);
      p.setBrush(QColor(100, 140, 255));
      p.drawEllipse(QPointF(8, 10.3), 4.3, 4.3);
      // The default mode is restored so that the painter leaves this case in the same state as the
      // other cases.
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      break;
    case TIcon::Units:
      p.setPen(Pen(kInk));
      p.setBrush(kYellow);
      p.drawRect(QRectF(0.5, 4.5, 15, 7));
      p.setPen(Pen(kInk, 0.9));
      // Seven ticks 1.875 units apart (15 / 8) along the ruler's top edge. Even-numbered ticks
      // reach y 8.5 and odd ones only 6.5, so long and short ticks alternate.
      for (int i = 1; i < 8; ++i)
        p.drawLine(QPointF(0.5 + i * 1.875, 4.5), QPointF(0.5 + i * 1.875, i % 2 == 0 ? 8.5 : 6.5));
      break;
    case TIcon::FirstPage:
      Bar(p, 3.5);
      Triangle(p, 5.5, true);
      Triangle(p, 9.5, true);
      break;
    case TIcon::PriorPage: Triangle(p, 5.5, true); break;
    case TIcon::NextPage: Triangle(p, 5.5, false); break;
    case TIcon::LastPage:
      Triangle(p, 1.5, false);
      Triangle(p, 5.5, false);
      Bar(p, 12.5);
      break;
    case TIcon::Cancel:
      p.setPen(Qt::NoPen);
      p.setBrush(kRed);
      p.drawEllipse(QPointF(8, 8), 7, 7);
      p.setPen(Pen(kPaper, 2.0));
      p.drawLine(QPointF(5, 5), QPointF(11, 11));
      p.drawLine(QPointF(11, 5), QPointF(5, 11));
      break;
  }
}

}  // namespace

// Builds a new QIcon on every call. Callers that change a picture at run time, such as the
// grayscale and zoom buttons, ask for a fresh icon each time.
QIcon ToolIcon(TIcon icon) {
  QIcon result;
  for (const int size : {16, 24, 32, 48}) {
    QPixmap pixmap(size, size);
    // The fill is needed because a new QPixmap's contents are undefined; the corners around each
    // picture must stay see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Maps the 16-unit grid onto the pixmap: for size 24 the factor is 1.5, so the point (8, 8)
    // lands at (12, 12).
    painter.scale(size / 16.0, size / 16.0);
    Draw(painter, icon);
    // The painter is ended before the pixmap is handed to the icon, so the pixmap is no longer
    // being painted on when it is stored.
    painter.end();
    result.addPixmap(pixmap);
  }
  return result;
}

}  // namespace kavel::report
