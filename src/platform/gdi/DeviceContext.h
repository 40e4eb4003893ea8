#pragma once
// A device context with the window system's graphics semantics. The base
// class keeps all state (mapping, objects, modes, clip, paths) and turns
// every drawing call into geometry in logical coordinates; back-ends receive
// that geometry through the Render* hooks together with the full
// logical-to-device transform. A recorder overrides the public calls as well,
// to write each one down before the base class handles it.
//
// Invariants:
//  1. Device = Mapping(World(logical)); world is the identity unless set.
//  2. The clip, when present, is held in device coordinates, so later mapping
//     changes do not move it (as on the window system).
//  3. While a path bracket is open, drawing calls add to the path and render nothing.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/gdi/FontMeasurer.h"
#include "platform/gdi/Image.h"
#include "platform/gdi/Mapping.h"
#include "platform/gdi/Objects.h"
#include "platform/gdi/Region.h"

namespace kavel::gdi {

// Point types of a path, as the metafile's poly-draw record stores them.
namespace PathPointType {
constexpr uint8_t CloseFigure = 1, LineTo = 2, BezierTo = 4, MoveTo = 6;
}

// A path in logical coordinates: figures of lines and cubic Bézier segments.
struct Path {
  std::vector<PointF> points;
  std::vector<uint8_t> types;
  void MoveTo(PointF p) { Push(p, PathPointType::MoveTo); }
  void LineTo(PointF p) { Push(p, PathPointType::LineTo); }
  void BezierTo(PointF c1, PointF c2, PointF e) {
    Push(c1, PathPointType::BezierTo);
    Push(c2, PathPointType::BezierTo);
    Push(e, PathPointType::BezierTo);
  }
  void Close() {
    if (!types.empty()) types.back() |= PathPointType::CloseFigure;
  }
  bool Empty() const { return points.empty(); }
  void Append(const Path& p) {
    points.insert(points.end(), p.points.begin(), p.points.end());
    types.insert(types.end(), p.types.begin(), p.types.end());
  }

 private:
  void Push(PointF p, uint8_t t) {
    points.push_back(p);
    types.push_back(t);
  }
};

namespace WorldTransformMode {
constexpr uint32_t Identity = 1, LeftMultiply = 2, RightMultiply = 3;
}

struct DcState {
  Mapping mapping;
  XForm world;
  LogPen pen = StockPen(StockObject::BlackPen);
  LogBrush brush = StockBrush(StockObject::WhiteBrush);
  LogFont font = StockFont(StockObject::SystemFont);
  int32_t rop2 = Rop2::CopyPen;
  int32_t bkMode = BkMode::Opaque;
  ColorRef bkColor = Rgb(255, 255, 255);
  ColorRef textColor = Rgb(0, 0, 0);
  uint32_t textAlign = TextAlign::Left | TextAlign::Top;
  int32_t stretchMode = StretchMode::BlackOnWhite;
  int32_t polyFillMode = PolyFill::Alternate;
  int32_t arcDirection = 1;  // counter-clockwise
  double miterLimit = 10;
  Point brushOrg;
  PointF currentPos;
  std::optional<Region> clip;  // device coordinates; none = the whole device
};

struct TextMetricsL {
  double ascent = 0;
  double descent = 0;
  double Height() const { return ascent + descent; }
};

// A line of text ready to draw: everything in logical units, positions along the baseline.
struct TextRun {
  std::u16string text;
  std::vector<PointF> positions;   // baseline-left point of each character, logical
  PointF end;                      // baseline point after the last advance
  double emSize = 0;               // em size, logical y units
  double ascent = 0, descent = 0;  // logical y units
  uint32_t options = 0;            // ExtTextOption bits
  std::optional<RectF> rect;       // clip/opaque rectangle, logical
  // The font's escapement, counter-clockwise as seen on the device, in
  // radians. Positions already follow the turned baseline; back-ends turn
  // each glyph by it.
  double angle = 0;

  // The run's box from ascent to descent, turned with the baseline, in
  // device coordinates: start-top, end-top, end-bottom, start-bottom.
  std::array<PointF, 4> DeviceBox(const XForm& logicalToDevice) const;
};

class DeviceContext {
 public:
  DeviceContext(const DeviceCaps& caps, FontMeasurer* measurer);
  virtual ~DeviceContext() = default;
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  const DeviceCaps& Caps() const { return caps_; }
  int32_t GetDeviceCaps(int32_t index) const { return caps_.Get(index); }
  const DcState& State() const { return state_; }
  FontMeasurer* Measurer() const { return measurer_; }

  // --- state ---
  // Returns the new save level (1 for the first save).
  virtual int32_t SaveDC();
  // n > 0: back to that level; n < 0: that many levels back. False if out of range.
  virtual bool RestoreDC(int32_t n);
  int32_t SaveLevel() const { return static_cast<int32_t>(saved_.size()); }

  virtual void SetMapMode(MapMode mode);
  virtual bool SetWindowExtEx(int32_t cx, int32_t cy);
  virtual bool SetViewportExtEx(int32_t cx, int32_t cy);
  virtual void SetWindowOrgEx(int32_t x, int32_t y);
  virtual void SetViewportOrgEx(int32_t x, int32_t y);
  virtual void SetWorldTransform(const XForm& xf);
  virtual void ModifyWorldTransform(const XForm& xf, uint32_t mode);

  virtual void SelectPen(const LogPen& pen);
  virtual void SelectBrush(const LogBrush& brush);
  virtual void SelectFont(const LogFont& font);
  virtual void SelectStockObject(StockObject id);

  virtual void SetROP2(int32_t rop2);
  virtual void SetBkMode(int32_t mode);
  virtual void SetBkColor(ColorRef color);
  virtual void SetTextColor(ColorRef color);
  virtual void SetTextAlign(uint32_t align);
  virtual void SetStretchBltMode(int32_t mode);
  virtual void SetPolyFillMode(int32_t mode);
  virtual void SetArcDirection(int32_t direction);
  virtual void SetMiterLimit(double limit);
  virtual void SetBrushOrgEx(int32_t x, int32_t y);

  // --- clipping (rectangles in logical units; regions in device units) ---
  virtual void IntersectClipRect(const Rect& r);
  virtual void ExcludeClipRect(const Rect& r);
  // `region` none with RegionMode::Copy removes the clip.
  virtual void SelectClipRegion(const std::optional<Region>& region, int32_t mode);
  virtual void OffsetClipRgn(int32_t dx, int32_t dy);

  // --- coordinates ---
  XForm LogicalToDevice() const { return state_.world.Then(state_.mapping.ToDevice()); }
  XForm MappingTransform() const { return state_.mapping.ToDevice(); }
  Point LPtoDP(Point p) const;
  Point DPtoLP(Point p) const;
  RectF DeviceBoxOf(const RectF& logical) const;

  // --- drawing ---
  virtual void MoveToEx(int32_t x, int32_t y);
  virtual void LineTo(int32_t x, int32_t y);
  virtual void Polyline(std::span<const Point> pts);
  virtual void PolylineTo(std::span<const Point> pts);
  virtual void Polygon(std::span<const Point> pts);
  virtual void PolyPolygon(std::span<const Point> pts, std::span<const uint32_t> counts);
  virtual void PolyPolyline(std::span<const Point> pts, std::span<const uint32_t> counts);
  virtual void PolyBezier(std::span<const Point> pts);
  virtual void PolyBezierTo(std::span<const Point> pts);
  virtual void PolyDraw(std::span<const Point> pts, std::span<const uint8_t> types);
  virtual void Rectangle(const Rect& r);
  virtual void RoundRect(const Rect& r, int32_t cornerWidth, int32_t cornerHeight);
  virtual void Ellipse(const Rect& r);
  virtual void Arc(const Rect& r, Point start, Point end);
  virtual void ArcTo(const Rect& r, Point start, Point end);
  virtual void Chord(const Rect& r, Point start, Point end);
  virtual void Pie(const Rect& r, Point start, Point end);
  virtual void AngleArc(Point center, uint32_t radius, float startDeg, float sweepDeg);
  virtual void SetPixelV(int32_t x, int32_t y, ColorRef color);
  // Fills with the current brush (PATCOPY) or black/white/inversion per `rop`.
  virtual void PatBlt(const Rect& r, uint32_t rop);
  virtual void FillRgn(const Region& deviceRegion, const LogBrush& brush);

  virtual void ExtTextOut(int32_t x, int32_t y, uint32_t options, const Rect* rect, std::u16string_view text,
                          std::span<const int32_t> dx = {});
  TextMetricsL GetTextMetrics() const;
  // Advances per character in logical x units, from the font engine.
  std::vector<double> CharAdvances(std::u16string_view text) const;
  Size GetTextExtentPoint(std::u16string_view text) const;

  // Bitmaps: `src` is a rectangle of `image` in its own pixels.
  virtual void StretchDIBits(const Rect& dest, const Rect& src, const Image& image, uint32_t rop);
  virtual void TransparentBlt(const Rect& dest, const Rect& src, const Image& image, ColorRef transparent);
  // srcAlpha: use the picture's own alpha (AC_SRC_ALPHA) besides the constant alpha.
  virtual void AlphaBlend(const Rect& dest, const Rect& src, const Image& image, uint8_t constantAlpha, bool srcAlpha);

  // --- paths ---
  virtual void BeginPath();
  virtual void EndPath();
  virtual void CloseFigure();
  virtual void AbortPath();
  virtual void FillPath();
  virtual void StrokePath();
  virtual void StrokeAndFillPath();
  virtual void FlattenPath() {}
  virtual void WidenPath() {}
  virtual void SelectClipPath(int32_t mode);
  bool InPath() const { return pathOpen_; }

 protected:
  // Back-end hooks. Geometry is logical; use LogicalToDevice() for device space.
  virtual void RenderPath(const Path& path, bool fill, bool stroke) = 0;
  virtual void RenderText(const TextRun& run) = 0;
  virtual void RenderImage(const RectF& dest, const Image& image, const Rect& src) = 0;
  // Called after any state or clip change a back-end may mirror eagerly.
  virtual void StateChanged() {}

  // Fills a region (device coordinates) with a brush, bypassing the current one.
  void FillDeviceRegion(const Region& region, const LogBrush& brush);
  Path RectPath(const Rect& r) const;
  Path EllipsePath(const Rect& r) const;
  Path ArcPath(const Rect& r, Point start, Point end, bool joinStart) const;
  double EmSize() const;

  DcState state_;

 private:
  void Draw(const Path& path, bool fill, bool stroke);
  void ClipTo(const Region& deviceRegion, int32_t mode);

  DeviceCaps caps_;
  FontMeasurer* measurer_;
  std::vector<DcState> saved_;
  bool pathOpen_ = false;
  Path path_;  // the open or last closed path
  bool pathValid_ = false;
};

}  // namespace kavel::gdi
