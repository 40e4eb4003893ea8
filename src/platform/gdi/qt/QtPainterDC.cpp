/*
 * Draws device-context output through a QPainter and supplies the Qt pieces it needs: font
 * measuring, device capabilities and image conversion. QtFontMeasurer keeps one QFont and its
 * metrics per face, weight and italic flag at a 1000-pixel em, and divides every result back to em
 * fractions. RenderPath, RenderText and RenderImage each save the painter, rebuild the clip in
 * whole device pixels through ApplyClip (which also resets the transform), set composition and
 * hints, draw, then restore, so no painter state carries from one call to the next. Paths are
 * drawn under the logical-to-device transform, while each text glyph gets its own transform built
 * from its mapped position.
 */
#include "platform/gdi/qt/QtPainterDC.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <QPrinter>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/GdiErrors.h"

namespace kavel::gdi {
namespace {

// Dividing metrics by this gives em fractions: an advance of 556 pixels becomes 0.556 em.
constexpr int kMeasureSize = 1000;  // pixel em used for measuring
// The draw scale is emPx / 256, so a 12-pixel em draws at 0.046875.
constexpr int kDrawSize = 256;      // pixel em glyphs are drawn at, then scaled

// Only the red, green and blue parts are taken, and the colour is opaque.
QColor ToQColor(ColorRef c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

// The XForm fields go to QTransform's m11, m12, m21, m22, dx, dy in the same order.
QTransform ToQTransform(const XForm& m) { return QTransform(m.m11, m.m12, m.m21, m.m22, m.dx, m.dy); }

QString ToQString(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// ---------------------------------------------------------------- fonts

struct QtFontMeasurer::Entry {
  // Declared before metrics so it is built first, as metrics is constructed from it.
  QFont font;
  QFontMetricsF metrics;
  explicit Entry(const QFont& f) : font(f), metrics(f) {}
};

// Whether the family has a face of its own at bold weight; Qt reports a
// synthesised bold as bold, so the font database is asked instead.
static bool HasBoldFace(const QString& family) {
  // Kept for the life of the process, so the font database is queried once per family.
  static std::map<QString, bool> known;
  auto it = known.find(family);
  if (it != known.end()) return it->second;
  bool bold = false;
  // Any style whose weight is at least DemiBold counts as a real bold face.
  for (const QString& style : QFontDatabase::styles(family))
    if (QFontDatabase::weight(family, style) >= QFont::DemiBold) bold = true;
  return known.emplace(family, bold).first->second;
}

// Weight 600 and up maps to Bold, 1 to 349 to Light, and 0 or 350 to 599 to Normal, so 400 gives
// Normal and 300 gives Light. No hinting, no kerning and outlines only keep advances linear in
// size.
QFont ToQFont(const LogFont& font, int pixelSize) {
  // An empty face name falls back to Arial.
  QFont f(font.faceName.empty() ? QStringLiteral("Arial") : ToQString(font.faceName));
  // Keeps a zero or negative size from reaching Qt.
  f.setPixelSize(std::max(1, pixelSize));
  f.setWeight(font.weight >= 600 ? QFont::Bold : (font.weight > 0 && font.weight < 350 ? QFont::Light : QFont::Normal));
  f.setItalic(font.italic != 0);
  f.setUnderline(font.underline != 0);
  f.setStrikeOut(font.strikeOut != 0);
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setKerning(false);
  f.setStyleStrategy(QFont::ForceOutline);
  return f;
}

QtFontMeasurer::Entry& QtFontMeasurer::Lookup(const LogFont& font) {
  // Size is fixed at kMeasureSize and underline or strike-out do not change advances, so face,
  // weight and italic identify the metrics; weights 700 and 800 still get separate entries.
  const auto key = std::make_tuple(font.faceName, font.weight, font.italic);
  auto it = cache_.find(key);
  // Entries are built on first use and never evicted.
  if (it == cache_.end()) it = cache_.emplace(key, std::make_shared<Entry>(ToQFont(font, kMeasureSize))).first;
  return *it->second;
}

EmMetrics QtFontMeasurer::Metrics(const LogFont& font) {
  const Entry& e = Lookup(font);
  return {e.metrics.ascent() / kMeasureSize, e.metrics.descent() / kMeasureSize};
}

std::vector<double> QtFontMeasurer::Advances(const LogFont& font, std::u16string_view text) {
  const Entry& e = Lookup(font);
  // One slot per UTF-16 unit, matching the text's indexing.
  std::vector<double> out(text.size(), 0.0);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A high surrogate with a following unit is measured as one pair; its advance goes in the
    // first slot and the second stays 0, so "a" plus an emoji gives three slots: advance of a,
    // advance of the emoji, 0.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      out[i] = e.metrics.horizontalAdvance(ToQString(text.substr(i, 2))) / kMeasureSize;
      ++i;
    } else {
      // A lone surrogate is measured as a single unit.
      out[i] = e.metrics.horizontalAdvance(QChar(c)) / kMeasureSize;
    }
  }
  return out;
}

QtFontMeasurer& QtFontMeasurer::Instance() {
  // Built on first call, so a QGuiApplication must exist by then.
  static QtFontMeasurer instance;
  return instance;
}

// ---------------------------------------------------------------- devices and images

DeviceCaps DeviceCapsOf(const QPaintDevice& d) {
  DeviceCaps c;
  // For a plain device the physical size is the paintable size.
  c.horzRes = c.physicalWidth = d.width();
  c.vertRes = c.physicalHeight = d.height();
  c.logPixelsX = d.logicalDpiX();
  c.logPixelsY = d.logicalDpiY();
  c.horzSizeMm = d.widthMM();
  c.vertSizeMm = d.heightMM();
  c.bitsPixel = d.depth();
  return c;
}

DeviceCaps DeviceCapsOf(const QPrinter& printer) {
  DeviceCaps c = DeviceCapsOf(static_cast<const QPaintDevice&>(printer));
  const int res = printer.resolution();
  const QPageLayout layout = printer.pageLayout();
  // The whole sheet in device pixels at the printer's resolution.
  const QRect full = layout.fullRectPixels(res);
  // The device's unprintable border is the queue's minimum margins; the
  // layout's own margins are Qt's default 10 points, which no printer has.
  QPageLayout border = layout;
  border.setMargins(layout.minimumMargins());
  // The printable area once the queue's minimum margins are taken off the sheet.
  const QRect paint = border.paintRectPixels(res);
  c.physicalWidth = full.width();
  c.physicalHeight = full.height();
  // The printable area's top-left, measured from the sheet's corner.
  c.physicalOffsetX = paint.left();
  c.physicalOffsetY = paint.top();
  c.horzRes = paint.width();
  c.vertRes = paint.height();
  c.technology = 2;  // DT_RASPRINTER
  return c;
}

QImage ToQImage(const Image& image) {
  // Each pixel value is copied unchanged as a QRgb; the format only decides whether alpha is
  // honoured.
  QImage q(image.width, image.height, image.hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int32_t y = 0; y < image.height; ++y) {
    // Row by row through scanLine, which follows the image's stride.
    auto* line = reinterpret_cast<QRgb*>(q.scanLine(y));
    for (int32_t x = 0; x < image.width; ++x) line[x] = image.At(x, y);
  }
  return q;
}

Image FromQImage(const QImage& source) {
  // Converting first lets every source format be read as 32-bit QRgb; alpha is judged on the
  // source because the converted image always has an alpha channel.
  const QImage q = source.convertToFormat(QImage::Format_ARGB32);
  Image img(q.width(), q.height());
  img.hasAlpha = source.hasAlphaChannel();
  for (int y = 0; y < q.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(q.constScanLine(y));
    for (int x = 0; x < q.width(); ++x) img.At(x, y) = line[x];
  }
  return img;
}

Image LoadImageFile(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  const QImage q = reader.read();
  // The message names the path and Qt's own reason.
  if (q.isNull()) throw FormatError(GdiMessage(GdiText::CannotReadPicture, {path, reader.errorString().toStdString()}));
  return FromQImage(q);
}

// ---------------------------------------------------------------- painter

QtPainterDC::QtPainterDC(QPainter& painter, const DeviceCaps& caps, FontMeasurer* measurer)
    : DeviceContext(caps, measurer),
      painter_(painter),
      raster_(painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Raster) {}

void QtPainterDC::ApplyClip(const std::optional<RectF>& extra) {
  // Clip rectangles are device coordinates; callers set their own transform after this.
  painter_.resetTransform();
  if (!State().clip && !extra) {
    painter_.setClipping(false);
    return;
  }
  // With no region clip, a vast rectangle makes the intersection come out as just the extra
  // rectangle.
  Region clip = State().clip ? *State().clip : Region(RectF{-1e9, -1e9, 1e9, 1e9});
  if (extra) clip = clip.Intersected(Region(*extra));
  // The window system clips to whole device pixels. A region of whole pixels
  // also reaches the painter as a banded QRegion, taken as it is, where a path
  // of thousands of rectangles would take seconds to rasterize.
  constexpr double kFar = 1 << 29;  // beyond any device, and differences still fit int
  // Rounds to the nearest pixel, 10.4 to 10 and 10.6 to 11; the -1e9 placeholder becomes -2^29,
  // and a width of 2^30 still fits an int.
  auto whole = [&](double v) { return std::clamp(std::round(v), -kFar, kFar); };
  std::vector<RectF> pixels;
  pixels.reserve(clip.Rects().size());
  for (const RectF& r : clip.Rects()) pixels.push_back({whole(r.left), whole(r.top), whole(r.right), whole(r.bottom)});
  std::vector<QRect> banded;
  // Rounding can make rectangles overlap or touch, so they are banded again before reaching Qt.
  const Region wholePixels = Region::FromRects(pixels);
  for (const RectF& r : wholePixels.Rects())
    banded.emplace_back(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                        static_cast<int>(r.bottom - r.top));
  QRegion region;
  region.setRects(banded.data(), static_cast<int>(banded.size()));
  painter_.setClipRegion(region);
}

bool QtPainterDC::ApplyRop() {
  using CM = QPainter::CompositionMode;
  CM mode = CM::CompositionMode_SourceOver;
  // Only the raster engine takes bitwise modes; PDF and printer engines always draw SourceOver,
  // and there Nop still draws.
  if (raster_) {
    switch (State().rop2) {
      case Rop2::Nop: return false;
      case Rop2::MaskPen: mode = CM::RasterOp_SourceAndDestination; break;
      case Rop2::MergePen: mode = CM::RasterOp_SourceOrDestination; break;
      case Rop2::XorPen: mode = CM::RasterOp_SourceXorDestination; break;
      case Rop2::NotCopyPen: mode = CM::RasterOp_NotSource; break;
      case Rop2::Not: mode = CM::RasterOp_NotDestination; break;
      case Rop2::NotXorPen: mode = CM::RasterOp_NotSourceXorDestination; break;
      case Rop2::NotMaskPen: mode = CM::RasterOp_NotSourceOrNotDestination; break;
      case Rop2::NotMergePen: mode = CM::RasterOp_NotSourceAndNotDestination; break;
      case Rop2::MaskPenNot: mode = CM::RasterOp_SourceAndNotDestination; break;
      case Rop2::MaskNotPen: mode = CM::RasterOp_NotSourceAndDestination; break;
      case Rop2::MergeNotPen: mode = CM::RasterOp_NotSourceOrDestination; break;
      case Rop2::MergePenNot: mode = CM::RasterOp_SourceOrNotDestination; break;
      // CopyPen, Black, White and other values draw plainly; Black and White are handled by the
      // colour in MakePen and MakeBrush.
      default: break;
    }
  }
  painter_.setCompositionMode(mode);
  // Bitwise operations need exact pixels; blending edges would corrupt them.
  painter_.setRenderHint(QPainter::Antialiasing, mode == CM::CompositionMode_SourceOver);
  return true;
}

QPen QtPainterDC::MakePen() const {
  const LogPen& lp = State().pen;
  const uint32_t style = lp.style & PenStyle::StyleMask;
  if (style == PenStyle::Null) return QPen(Qt::NoPen);
  ColorRef color = lp.color;
  // Black and White raster operations replace the pen colour whatever it was.
  if (State().rop2 == Rop2::Black) color = 0;
  if (State().rop2 == Rop2::White) color = Rgb(255, 255, 255);
  QPen pen(ToQColor(color));
  switch (style) {
    case PenStyle::Dash: pen.setStyle(Qt::DashLine); break;
    case PenStyle::Dot:
    // Alternate is drawn as a dotted line.
    case PenStyle::Alternate: pen.setStyle(Qt::DotLine); break;
    case PenStyle::DashDot: pen.setStyle(Qt::DashDotLine); break;
    case PenStyle::DashDotDot: pen.setStyle(Qt::DashDotDotLine); break;
    default: pen.setStyle(Qt::SolidLine); break;
  }
  // A pen narrower than a device pixel still draws one pixel, as on the window system.
  const double deviceWidth = lp.width * LogicalToDevice().ScaleX();
  if (lp.width <= 0 || deviceWidth < 1.0) {
    pen.setCosmetic(true);
    pen.setWidthF(1.0);
  } else {
    // In logical units, because RenderPath draws under the logical-to-device transform.
    pen.setWidthF(lp.width);
  }
  switch (lp.style & PenStyle::EndcapMask) {
    case PenStyle::EndcapSquare: pen.setCapStyle(Qt::SquareCap); break;
    case PenStyle::EndcapFlat: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(Qt::RoundCap); break;
  }
  switch (lp.style & PenStyle::JoinMask) {
    case PenStyle::JoinBevel: pen.setJoinStyle(Qt::BevelJoin); break;
    case PenStyle::JoinMiter: pen.setJoinStyle(Qt::MiterJoin); break;
    default: pen.setJoinStyle(Qt::RoundJoin); break;
  }
  pen.setMiterLimit(State().miterLimit);
  return pen;
}

QBrush QtPainterDC::MakeBrush() const {
  const LogBrush& b = State().brush;
  ColorRef color = b.color;
  if (State().rop2 == Rop2::Black) color = 0;
  if (State().rop2 == Rop2::White) color = Rgb(255, 255, 255);
  switch (b.style) {
    case BrushStyle::Null: return QBrush(Qt::NoBrush);
    case BrushStyle::Hatched: {
      static const Qt::BrushStyle kHatch[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                              Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
      // Hatch indexes 0 to 5 pick a pattern; any other draws solid.
      return QBrush(ToQColor(color), b.hatch < 6 ? kHatch[b.hatch] : Qt::SolidPattern);
    }
    case BrushStyle::DibPatternPt:
    case BrushStyle::DibPattern:
    case BrushStyle::Pattern:
      // The pattern image ignores the brush colour; a missing or empty pattern falls back to solid
      // colour.
      if (b.pattern && !b.pattern->Empty()) return QBrush(ToQImage(*b.pattern));
      return QBrush(ToQColor(color));
    default: return QBrush(ToQColor(color));
  }
}

void QtPainterDC::RenderPath(const Path& path, bool fill, bool stroke) {
  QPainterPath qp;
  qp.setFillRule(State().polyFillMode == PolyFill::Winding ? Qt::WindingFill : Qt::OddEvenFill);
  for (size_t i = 0; i < path.points.size(); ++i) {
    const PointF& p = path.points[i];
    // The close flag is stripped to get the segment type and checked on its own after the segment
    // is added.
    const uint8_t t = path.types[i] & static_cast<uint8_t>(~PathPointType::CloseFigure);
    if (t == PathPointType::MoveTo) {
      qp.moveTo(p.x, p.y);
    } else if (t == PathPointType::BezierTo && i + 2 < path.points.size()) {
      const PointF& c2 = path.points[i + 1];
      const PointF& e = path.points[i + 2];
      qp.cubicTo(p.x, p.y, c2.x, c2.y, e.x, e.y);
      // Moves to the end point, so the close flag is read from that point's type.
      i += 2;
    } else {
      qp.lineTo(p.x, p.y);
    }
    if (path.types[i] & PathPointType::CloseFigure) qp.closeSubpath();
  }
  painter_.save();
  ApplyClip();
  // A Nop on the raster engine skips drawing but still restores the painter.
  if (ApplyRop()) {
    // Set after ApplyClip, which resets the transform.
    painter_.setTransform(ToQTransform(LogicalToDevice()));
    // Qt uses the background to fill the gaps of dashed pens and hatched brushes.
    if (State().bkMode == BkMode::Opaque) {
      painter_.setBackgroundMode(Qt::OpaqueMode);
      painter_.setBackground(ToQColor(State().bkColor));
    }
    if (fill) painter_.fillPath(qp, MakeBrush());
    if (stroke) painter_.strokePath(qp, MakePen());
  }
  painter_.restore();
}

void QtPainterDC::RenderText(const TextRun& run) {
  const XForm m = LogicalToDevice();
  // An em of 10 under a vertical scale of 2 is 20 device pixels.
  const double emPx = run.emSize * m.ScaleY();
  painter_.save();
  std::optional<RectF> clipRect;
  // The Clipped option narrows the region clip to the run's rectangle.
  if (run.rect && (run.options & ExtTextOption::Clipped)) clipRect = DeviceBoxOf(*run.rect);
  ApplyClip(clipRect);
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_.setRenderHint(QPainter::Antialiasing, true);
  painter_.setRenderHint(QPainter::TextAntialiasing, true);
  if (run.rect && (run.options & ExtTextOption::Opaque)) {
    const RectF r = DeviceBoxOf(*run.rect);
    painter_.fillRect(QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)), ToQColor(State().bkColor));
  } else if (State().bkMode == BkMode::Opaque && !run.positions.empty()) {
    QPolygonF box;
    for (const PointF& corner : run.DeviceBox(m)) box << QPointF(corner.x, corner.y);
    QPainterPath area;
    area.addPolygon(box);
    painter_.fillPath(area, ToQColor(State().bkColor));
  }
  // Below this size no glyphs are drawn, though any background is.
  if (emPx > 0.01) {
    const QFont font = ToQFont(State().font, kDrawSize);
    painter_.setFont(font);
    painter_.setPen(ToQColor(State().textColor));
    const double scale = emPx / kDrawSize;
    // A bold request on a family without a bold face is struck twice,
    // a little apart, as the window system emboldens; the text stays text
    // (searchable in a PDF) rather than becoming outlines.
    const bool emboldened = State().font.weight >= 600 && !HasBoldFace(QFontInfo(font).family());
    // 0.035 em in draw units, 8.96, which scaled is 0.42 pixels at a 12-pixel em.
    const double strike = emboldened ? kDrawSize * 0.035 : 0.0;
    // QTransform turns clockwise on a y-down device.
    const double degrees = -run.angle * 180.0 / std::numbers::pi;
    for (size_t i = 0; i < run.text.size(); ++i) {
      size_t len = 1;
      const char16_t c = run.text[i];
      // A surrogate pair is drawn as one glyph at its first unit's position.
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < run.text.size()) len = 2;
      // Spaces draw nothing; each glyph is placed from its own position, so spacing comes from
      // positions, not Qt's layout.
      if (c != u' ') {
        const PointF d = m.Map(run.positions[i].x, run.positions[i].y);
        QTransform glyphAt;
        glyphAt.translate(d.x, d.y);
        if (degrees != 0) glyphAt.rotate(degrees);
        // The glyph is scaled, then rotated about its origin, then moved to its device position.
        glyphAt.scale(scale, scale);
        painter_.setTransform(glyphAt);
        const QString glyph = ToQString(std::u16string_view(run.text).substr(i, len));
        painter_.drawText(QPointF(0, 0), glyph);
        if (emboldened) painter_.drawText(QPointF(strike, 0), glyph);
      }
      // Skips the second unit of a pair.
      i += len - 1;
    }
  }
  painter_.restore();
}

void QtPainterDC::RenderImage(const RectF& dest, const Image& image, const Rect& src) {
  // Drawn in device space with the transform left reset by ApplyClip, so the picture stays upright
  // when the mapping flips an axis.
  const RectF d = DeviceBoxOf(dest);
  painter_.save();
  ApplyClip();
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Smoothing only for Halftone stretching; otherwise pixels are picked without blending.
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, State().stretchMode == StretchMode::Halftone);
  painter_.drawImage(QRectF(QPointF(d.left, d.top), QPointF(d.right, d.bottom)), ToQImage(image),
                     QRectF(src.left, src.top, src.Width(), src.Height()));
  painter_.restore();
}

}  // namespace kavel::gdi
