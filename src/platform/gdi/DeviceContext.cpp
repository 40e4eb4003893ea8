/*
 * Keeps a device context's drawing state: mapping, world transform, selected pen, brush and font,
 * modes, clip region and current position. Each drawing call becomes a Path in logical
 * coordinates, which goes to RenderPath; text goes to RenderText and pictures to RenderImage.
 * Between BeginPath and EndPath, drawing calls add their figures to a pending path instead of
 * rendering. FillPath, StrokePath, StrokeAndFillPath or SelectClipPath then use that path once.
 * SaveDC and RestoreDC copy the whole state onto and off a stack. Curves are built from cubic
 * Béziers, each covering at most a quarter turn.
 */
#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/GdiErrors.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kavel::gdi {
namespace {

// When no clip is set, ClipTo starts from this huge box, so And and Diff combine against an
// effectively unbounded area.
constexpr double kFar = 1e9;  // "no clip" as a rectangle, for exclusions

PointF ToF(Point p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }

// An open figure through the points, in order.
Path LinesThrough(std::span<const Point> pts) {
  Path p;
  p.MoveTo(ToF(pts[0]));
  for (size_t i = 1; i < pts.size(); ++i) p.LineTo(ToF(pts[i]));
  return p;
}

// Angles grow counter-clockwise on a y-down surface: y subtracts ry*sin, so At(pi/2) is the top
// point. Tangent is the derivative of At with respect to the angle.
struct EllipseGeom {
  double cx, cy, rx, ry;
  PointF At(double t) const { return {cx + rx * std::cos(t), cy - ry * std::sin(t)}; }
  PointF Tangent(double t) const { return {-rx * std::sin(t), -ry * std::cos(t)}; }
  double AngleOf(Point p) const {
    // Dividing by the radii gives the angle of the ray through p in the ellipse's own scaled
    // frame, so p need not lie on the ellipse. A zero radius makes that component 0.
    const double ux = rx != 0 ? (p.x - cx) / rx : 0;
    const double uy = ry != 0 ? -(p.y - cy) / ry : 0;
    return std::atan2(uy, ux);
  }
};

EllipseGeom GeomOf(const Rect& r) {
  const double l = r.left, t = r.top, rt = r.right, b = r.bottom;
  // Absolute half-sizes mean reversed corners give the same ellipse.
  return {(l + rt) / 2, (t + b) / 2, std::abs(rt - l) / 2, std::abs(b - t) / 2};
}

// Appends Bézier segments of at most a quarter turn from t0 over `sweep`.
// Callers bound the sweep to a little over a turn, so n stays small.
void AppendArc(Path& path, const EllipseGeom& e, double t0, double sweep) {
  // Uses one Bézier per quarter turn or part of one; a full turn gives 4. The -1e-9 stops an exact
  // multiple of a quarter turn from rounding up to an extra segment.
  const int n = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
  const double step = sweep / n;
  // k = 4/3*tan(step/4) is the control-arm length per radian of tangent; for a quarter turn it is
  // about 0.5523. k takes the sign of the sweep, so clockwise arcs reverse their control arms.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  for (int i = 0; i < n; ++i) {
    const double a = t0 + step * i, b = a + step;
    const PointF p0 = e.At(a), p3 = e.At(b), d0 = e.Tangent(a), d3 = e.Tangent(b);
    path.BezierTo({p0.x + k * d0.x, p0.y + k * d0.y}, {p3.x - k * d3.x, p3.y - k * d3.y}, p3);
  }
}

}  // namespace

DeviceContext::DeviceContext(const DeviceCaps& caps, FontMeasurer* measurer) : caps_(caps), measurer_(measurer) {
  state_.mapping = Mapping(caps);
}

// ---------------------------------------------------------------- state

int32_t DeviceContext::SaveDC() {
  // Returns the new level, so the first save returns 1.
  saved_.push_back(state_);
  return SaveLevel();
}

bool DeviceContext::RestoreDC(int32_t n) {
  const int64_t level = SaveLevel();
  // A positive n restores the state saved by the nth SaveDC; a negative n counts back from the
  // newest. For example, after three saves, n=-1 gives target 2, which restores the newest state
  // and leaves 2 on the stack. n=1 gives target 0, which empties the stack. n=0, n>3 and n<-3 are
  // rejected.
  const int64_t target = n < 0 ? level + n : int64_t{n} - 1;  // states left on the stack; wide, so no n overflows
  if (n == 0 || target < 0 || target >= level) return false;
  state_ = saved_[static_cast<size_t>(target)];
  saved_.resize(static_cast<size_t>(target));
  StateChanged();
  return true;
}

void DeviceContext::SetMapMode(MapMode mode) {
  state_.mapping.SetMapMode(mode);
  StateChanged();
}
bool DeviceContext::SetWindowExtEx(int32_t cx, int32_t cy) {
  const bool ok = state_.mapping.SetWindowExt(cx, cy);
  StateChanged();
  return ok;
}
bool DeviceContext::SetViewportExtEx(int32_t cx, int32_t cy) {
  const bool ok = state_.mapping.SetViewportExt(cx, cy);
  StateChanged();
  return ok;
}
void DeviceContext::SetWindowOrgEx(int32_t x, int32_t y) {
  state_.mapping.SetWindowOrg(x, y);
  StateChanged();
}
void DeviceContext::SetViewportOrgEx(int32_t x, int32_t y) {
  state_.mapping.SetViewportOrg(x, y);
  StateChanged();
}
void DeviceContext::SetWorldTransform(const XForm& xf) {
  // A singular transform is ignored, so the world transform stays invertible.
  if (!xf.Invertible()) return;
  state_.world = xf;
  StateChanged();
}
void DeviceContext::ModifyWorldTransform(const XForm& xf, uint32_t mode) {
  // LeftMultiply puts xf before the current transform and RightMultiply puts it after. An unknown
  // mode changes nothing. The result still goes through SetWorldTransform, so a singular product
  // is also rejected.
  XForm next = state_.world;
  if (mode == WorldTransformMode::Identity)
    next = XForm{};
  else if (mode == WorldTransformMode::LeftMultiply)
    next = xf.Then(state_.world);
  else if (mode == WorldTransformMode::RightMultiply)
    next = state_.world.Then(xf);
  else
    return;
  SetWorldTransform(next);
}

void DeviceContext::SelectPen(const LogPen& pen) {
  state_.pen = pen;
  StateChanged();
}
void DeviceContext::SelectBrush(const LogBrush& brush) {
  state_.brush = brush;
  StateChanged();
}
void DeviceContext::SelectFont(const LogFont& font) {
  state_.font = font;
  StateChanged();
}
void DeviceContext::SelectStockObject(StockObject id) {
  // An id that is neither a pen, a brush nor a font changes no state but still notifies.
  if (IsPenStock(id))
    state_.pen = StockPen(id);
  else if (IsBrushStock(id))
    state_.brush = StockBrush(id);
  else if (IsFontStock(id))
    state_.font = StockFont(id);
  StateChanged();
}

void DeviceContext::SetROP2(int32_t rop2) {
  // Values outside Black..White are ignored; StateChanged still runs.
  if (rop2 >= Rop2::Black && rop2 <= Rop2::White) state_.rop2 = rop2;
  StateChanged();
}
void DeviceContext::SetBkMode(int32_t mode) {
  if (mode == BkMode::Transparent || mode == BkMode::Opaque) state_.bkMode = mode;
  StateChanged();
}
void DeviceContext::SetBkColor(ColorRef color) {
  // Only the low 24 colour bits are kept, so any flag in the top byte is dropped.
  state_.bkColor = color & 0x00FFFFFFu;
  StateChanged();
}
void DeviceContext::SetTextColor(ColorRef color) {
  state_.textColor = color & 0x00FFFFFFu;
  StateChanged();
}
void DeviceContext::SetTextAlign(uint32_t align) {
  state_.textAlign = align;
  StateChanged();
}
void DeviceContext::SetStretchBltMode(int32_t mode) {
  state_.stretchMode = mode;
  StateChanged();
}
void DeviceContext::SetPolyFillMode(int32_t mode) {
  if (mode == PolyFill::Alternate || mode == PolyFill::Winding) state_.polyFillMode = mode;
  StateChanged();
}
void DeviceContext::SetArcDirection(int32_t direction) {
  // Only 1 or 2 is accepted. In ArcPath, 1 sweeps towards increasing angle and 2 towards
  // decreasing angle.
  if (direction == 1 || direction == 2) state_.arcDirection = direction;
}
void DeviceContext::SetMiterLimit(double limit) {
  state_.miterLimit = limit;
  StateChanged();
}
void DeviceContext::SetBrushOrgEx(int32_t x, int32_t y) { state_.brushOrg = {x, y}; }

// ---------------------------------------------------------------- clipping

void DeviceContext::ClipTo(const Region& deviceRegion, int32_t mode) {
  // The clip is held in device coordinates. An absent clip counts as unbounded here, so Diff
  // against it leaves everything outside the excluded area.
  const Region current = state_.clip ? *state_.clip : Region(RectF{-kFar, -kFar, kFar, kFar});
  state_.clip = current.Combined(deviceRegion, mode);
  StateChanged();
}

void DeviceContext::IntersectClipRect(const Rect& r) {
  // The logical rectangle is mapped to device space and bounded, so under rotation the clip is the
  // enclosing box of the turned rectangle.
  ClipTo(Region(DeviceBoxOf({double(r.left), double(r.top), double(r.right), double(r.bottom)})), RegionMode::And);
}
void DeviceContext::ExcludeClipRect(const Rect& r) {
  ClipTo(Region(DeviceBoxOf({double(r.left), double(r.top), double(r.right), double(r.bottom)})), RegionMode::Diff);
}
void DeviceContext::SelectClipRegion(const std::optional<Region>& region, int32_t mode) {
  // Without a region, only Copy does anything: it removes the clip. Combining modes with no region
  // leave the clip unchanged. With a region, Copy replaces the clip and does not combine.
  if (!region) {
    if (mode == RegionMode::Copy) {
      state_.clip.reset();
      StateChanged();
    }
    return;
  }
  if (mode == RegionMode::Copy) {
    state_.clip = *region;
    StateChanged();
    return;
  }
  ClipTo(*region, mode);
}
void DeviceContext::OffsetClipRgn(int32_t dx, int32_t dy) {
  if (!state_.clip) return;
  const XForm m = LogicalToDevice();
  // Logical offsets are converted through the linear part of the mapping only, with no
  // translation. For example, a 2x scale with dx=5 moves the clip 10 device units.
  state_.clip->Offset(dx * m.m11 + dy * m.m21, dx * m.m12 + dy * m.m22);
  StateChanged();
}

// ---------------------------------------------------------------- coordinates

Point DeviceContext::LPtoDP(Point p) const {
  const PointF d = LogicalToDevice().Map(p.x, p.y);
  return {RoundToInt(d.x), RoundToInt(d.y)};
}
Point DeviceContext::DPtoLP(Point p) const {
  const XForm m = LogicalToDevice();
  // When the mapping cannot be inverted, the point is returned unchanged.
  if (!m.Invertible()) return p;
  const PointF l = m.Inverted().Map(p.x, p.y);
  return {RoundToInt(l.x), RoundToInt(l.y)};
}
RectF DeviceContext::DeviceBoxOf(const RectF& r) const {
  const XForm m = LogicalToDevice();
  BoundsAccumulator b;
  // All four corners are mapped, so a rotated or flipped mapping still gives the enclosing device
  // box.
  for (PointF p : {m.Map(r.left, r.top), m.Map(r.right, r.top), m.Map(r.left, r.bottom), m.Map(r.right, r.bottom)})
    b.Add(p.x, p.y);
  return b.Box();
}

// ---------------------------------------------------------------- geometry

Path DeviceContext::RectPath(const Rect& r) const {
  Path p;
  p.MoveTo(ToF({r.left, r.top}));
  p.LineTo(ToF({r.right, r.top}));
  p.LineTo(ToF({r.right, r.bottom}));
  p.LineTo(ToF({r.left, r.bottom}));
  p.Close();
  return p;
}

Path DeviceContext::EllipsePath(const Rect& r) const {
  const EllipseGeom e = GeomOf(r);
  Path p;
  // Starts at angle 0, the rightmost point, and closes after four quarter-turn Béziers.
  p.MoveTo(e.At(0));
  AppendArc(p, e, 0, 2 * std::numbers::pi);
  p.Close();
  return p;
}

Path DeviceContext::ArcPath(const Rect& r, Point start, Point end, bool joinStart) const {
  const EllipseGeom e = GeomOf(r);
  const double t0 = e.AngleOf(start);
  double sweep = e.AngleOf(end) - t0;
  // Brings the sweep into (0, 2pi] for direction 1 and [-2pi, 0) otherwise. Equal start and end
  // give a full turn. For example, going from angle 0 to pi/2 in direction 2 gives pi/2-2pi =
  // -3pi/2.
  if (state_.arcDirection == 1) {
    while (sweep <= 1e-12) sweep += 2 * std::numbers::pi;
  } else {
    while (sweep >= -1e-12) sweep -= 2 * std::numbers::pi;
  }
  Path p;
  // With joinStart, a line joins whatever precedes (the current position or the pie centre) to the
  // arc's start; otherwise the arc begins a new figure.
  if (joinStart)
    p.LineTo(e.At(t0));
  else
    p.MoveTo(e.At(t0));
  AppendArc(p, e, t0, sweep);
  return p;
}

void DeviceContext::Draw(const Path& path, bool fill, bool stroke) {
  // An open path collects the geometry whatever the pen and brush are. Otherwise, a Null brush
  // drops the fill and a Null pen style drops the stroke, and nothing renders if both are dropped.
  if (pathOpen_) {
    path_.Append(path);
    return;
  }
  fill = fill && state_.brush.style != BrushStyle::Null;
  stroke = stroke && (state_.pen.style & PenStyle::StyleMask) != PenStyle::Null;
  if (!fill && !stroke) return;
  RenderPath(path, fill, stroke);
}

// ---------------------------------------------------------------- drawing

void DeviceContext::MoveToEx(int32_t x, int32_t y) {
  state_.currentPos = ToF({x, y});
  if (pathOpen_) path_.MoveTo(state_.currentPos);
}

void DeviceContext::LineTo(int32_t x, int32_t y) {
  Path p;
  // Inside a non-empty open path, the segment continues the pending figure; otherwise it starts
  // from the current position.
  if (pathOpen_ && !path_.Empty())
    p.LineTo(ToF({x, y}));
  else {
    p.MoveTo(state_.currentPos);
    p.LineTo(ToF({x, y}));
  }
  state_.currentPos = ToF({x, y});
  Draw(p, false, true);
}

void DeviceContext::Polyline(std::span<const Point> pts) {
  // Fewer than two points draws nothing and leaves the current position as it is.
  if (pts.size() < 2) return;
  Draw(LinesThrough(pts), false, true);
}

void DeviceContext::PolylineTo(std::span<const Point> pts) {
  if (pts.empty()) return;
  Path p;
  if (!(pathOpen_ && !path_.Empty())) p.MoveTo(state_.currentPos);
  for (const Point& pt : pts) p.LineTo(ToF(pt));
  state_.currentPos = ToF(pts.back());
  Draw(p, false, true);
}

void DeviceContext::Polygon(std::span<const Point> pts) {
  if (pts.size() < 2) return;
  Path p = LinesThrough(pts);
  p.Close();
  Draw(p, true, true);
}

void DeviceContext::PolyPolygon(std::span<const Point> pts, std::span<const uint32_t> counts) {
  Path p;
  size_t at = 0;
  for (uint32_t n : counts) {
    // Counts take consecutive points. A count larger than the points left stops the loop, and a
    // count under 2 skips its points. For example, with 5 points and counts {3,1,4}, the result is
    // a triangle from points 0-2, point 3 is skipped, and 4 > 1 ends the loop. All polygons share
    // one path, so the fill mode applies across them.
    if (n > pts.size() - at) break;
    if (n >= 2) {
      p.MoveTo(ToF(pts[at]));
      for (size_t i = 1; i < n; ++i) p.LineTo(ToF(pts[at + i]));
      p.Close();
    }
    at += n;
  }
  if (!p.Empty()) Draw(p, true, true);
}

void DeviceContext::PolyPolyline(std::span<const Point> pts, std::span<const uint32_t> counts) {
  Path p;
  size_t at = 0;
  for (uint32_t n : counts) {
    if (n > pts.size() - at) break;
    if (n >= 2) {
      p.MoveTo(ToF(pts[at]));
      for (size_t i = 1; i < n; ++i) p.LineTo(ToF(pts[at + i]));
    }
    at += n;
  }
  if (!p.Empty()) Draw(p, false, true);
}

void DeviceContext::PolyBezier(std::span<const Point> pts) {
  // Needs 1+3k points with k at least 1: a start point, then two control points and an end point
  // for each curve.
  if (pts.size() < 4 || (pts.size() - 1) % 3 != 0) return;
  Path p;
  p.MoveTo(ToF(pts[0]));
  for (size_t i = 1; i + 2 < pts.size(); i += 3) p.BezierTo(ToF(pts[i]), ToF(pts[i + 1]), ToF(pts[i + 2]));
  Draw(p, false, true);
}

void DeviceContext::PolyBezierTo(std::span<const Point> pts) {
  // Needs 3k points, with each curve continuing from the current position.
  if (pts.size() < 3 || pts.size() % 3 != 0) return;
  Path p;
  if (!(pathOpen_ && !path_.Empty())) p.MoveTo(state_.currentPos);
  for (size_t i = 0; i + 2 < pts.size(); i += 3) p.BezierTo(ToF(pts[i]), ToF(pts[i + 1]), ToF(pts[i + 2]));
  state_.currentPos = ToF(pts.back());
  Draw(p, false, true);
}

void DeviceContext::PolyDraw(std::span<const Point> pts, std::span<const uint8_t> types) {
  const size_t n = std::min(pts.size(), types.size());
  Path p;
  if (!(pathOpen_ && !path_.Empty())) p.MoveTo(state_.currentPos);
  for (size_t i = 0; i < n; ++i) {
    // The close flag is masked off to pick the segment kind, then tested on the point that ends
    // the segment. For a Bézier this is the third point, because i has already moved past its two
    // extra points. A Bézier lacking two more points is skipped, and unknown kinds still move the
    // current position.
    const uint8_t t = types[i] & static_cast<uint8_t>(~PathPointType::CloseFigure);
    if (t == PathPointType::MoveTo)
      p.MoveTo(ToF(pts[i]));
    else if (t == PathPointType::LineTo)
      p.LineTo(ToF(pts[i]));
    else if (t == PathPointType::BezierTo && i + 2 < n) {
      p.BezierTo(ToF(pts[i]), ToF(pts[i + 1]), ToF(pts[i + 2]));
      i += 2;
    }
    if (types[i] & PathPointType::CloseFigure) p.Close();
    state_.currentPos = ToF(pts[i]);
  }
  Draw(p, false, true);
}

void DeviceContext::Rectangle(const Rect& r) { Draw(RectPath(r), true, true); }

void DeviceContext::RoundRect(const Rect& rect, int32_t cornerWidth, int32_t cornerHeight) {
  const Rect r = rect.Normalized();
  // In double: the magnitude of INT32_MIN has no int32_t.
  const double rx = std::min(std::abs(double(cornerWidth)) / 2.0, r.Width() / 2.0);
  const double ry = std::min(std::abs(double(cornerHeight)) / 2.0, r.Height() / 2.0);
  if (rx <= 0 || ry <= 0) {
    Rectangle(r);
    return;
  }
  const double pi = std::numbers::pi;
  Path p;
  const EllipseGeom tr{r.right - rx, r.top + ry, rx, ry}, tl{r.left + rx, r.top + ry, rx, ry},
      bl{r.left + rx, r.bottom - ry, rx, ry}, br{r.right - rx, r.bottom - ry, rx, ry};
  // Goes counter-clockwise from the right end of the top-right corner. Each straight edge joins
  // the end of one corner arc to the start of the next.
  p.MoveTo(tr.At(0));
  AppendArc(p, tr, 0, pi / 2);
  p.LineTo(tl.At(pi / 2));
  AppendArc(p, tl, pi / 2, pi / 2);
  p.LineTo(bl.At(pi));
  AppendArc(p, bl, pi, pi / 2);
  p.LineTo(br.At(3 * pi / 2));
  AppendArc(p, br, 3 * pi / 2, pi / 2);
  p.Close();
  Draw(p, true, true);
}

void DeviceContext::Ellipse(const Rect& r) { Draw(EllipsePath(r), true, true); }

void DeviceContext::Arc(const Rect& r, Point start, Point end) { Draw(ArcPath(r, start, end, false), false, true); }

void DeviceContext::ArcTo(const Rect& r, Point start, Point end) {
  // A line joins the current position to the arc's start, and the current position ends at the
  // arc's end.
  Path p;
  if (!(pathOpen_ && !path_.Empty())) p.MoveTo(state_.currentPos);
  p.Append(ArcPath(r, start, end, true));
  state_.currentPos = p.points.back();
  Draw(p, false, true);
}

void DeviceContext::Chord(const Rect& r, Point start, Point end) {
  Path p = ArcPath(r, start, end, false);
  // Closing the figure adds the chord, a straight line from the arc's end back to its start.
  p.Close();
  Draw(p, true, true);
}

void DeviceContext::Pie(const Rect& r, Point start, Point end) {
  Path p;
  const EllipseGeom e = GeomOf(r);
  // The figure starts at the centre, so the arc is joined to it on both sides.
  p.MoveTo({e.cx, e.cy});
  p.Append(ArcPath(r, start, end, true));
  p.Close();
  Draw(p, true, true);
}

void DeviceContext::AngleArc(Point center, uint32_t radius, float startDeg, float sweepDeg) {
  const EllipseGeom e{double(center.x), double(center.y), double(radius), double(radius)};
  // Non-finite angles draw nothing and leave the current position.
  if (!std::isfinite(startDeg) || !std::isfinite(sweepDeg)) return;
  const double turn = 2 * std::numbers::pi;
  const double t0 = std::fmod(static_cast<double>(startDeg) * std::numbers::pi / 180, turn);
  double sweep = static_cast<double>(sweepDeg) * std::numbers::pi / 180;
  // Beyond a turn the pen only retraces the circle: keep one turn plus the remainder,
  // which ends where the full sweep would, and keeps the work bounded.
  if (std::abs(sweep) > turn) sweep = std::copysign(turn + std::fmod(std::abs(sweep), turn), sweep);
  Path p;
  if (!(pathOpen_ && !path_.Empty())) p.MoveTo(state_.currentPos);
  // The line from the current position to the arc's start is always drawn; a zero sweep leaves
  // only that line.
  p.LineTo(e.At(t0));
  if (sweep != 0) AppendArc(p, e, t0, sweep);
  state_.currentPos = p.points.back();
  Draw(p, false, true);
}

void DeviceContext::FillDeviceRegion(const Region& region, const LogBrush& brush) {
  // Nothing is drawn when the mapping cannot be inverted or the region is empty.
  const XForm m = LogicalToDevice();
  if (!m.Invertible() || region.Empty()) return;
  const XForm inv = m.Inverted();
  Path p;
  for (const RectF& r : region.Rects()) {
    // Region rectangles are in device units. Mapping them back through the inverse makes
    // RenderPath, which works in logical units, land them on their device rectangles.
    p.MoveTo(inv.Map(r.left, r.top));
    p.LineTo(inv.Map(r.right, r.top));
    p.LineTo(inv.Map(r.right, r.bottom));
    p.LineTo(inv.Map(r.left, r.bottom));
    p.Close();
  }
  const LogBrush oldBrush = state_.brush;
  const LogPen oldPen = state_.pen;
  // Swaps in the given brush and a null pen, then restores both. StateChanged runs on each swap,
  // so the renderer sees the temporary state and then the original one. A Null brush renders
  // nothing but still goes through the swap.
  state_.brush = brush;
  state_.pen = StockPen(StockObject::NullPen);
  StateChanged();
  if (brush.style != BrushStyle::Null) RenderPath(p, true, false);
  state_.brush = oldBrush;
  state_.pen = oldPen;
  StateChanged();
}

void DeviceContext::SetPixelV(int32_t x, int32_t y, ColorRef color) {
  const PointF d = LogicalToDevice().Map(x, y);
  // Flooring picks the device pixel cell, so exactly one device pixel is filled whatever the
  // scale.
  const double px = std::floor(d.x), py = std::floor(d.y);
  FillDeviceRegion(Region(RectF{px, py, px + 1, py + 1}), {BrushStyle::Solid, color, 0, {}});
}

void DeviceContext::PatBlt(const Rect& r, uint32_t rop) {
  LogBrush brush = state_.brush;
  int32_t rop2 = Rop2::CopyPen;
  // Blackness and Whiteness swap in a solid brush. DstInvert uses the Not mode and PatInvert uses
  // XorPen. Every other code, PatCopy included, paints the current brush with CopyPen. The
  // caller's rop2 is restored afterwards.
  switch (rop) {
    case Raster::Blackness: brush = {BrushStyle::Solid, Rgb(0, 0, 0), 0, {}}; break;
    case Raster::Whiteness: brush = {BrushStyle::Solid, Rgb(255, 255, 255), 0, {}}; break;
    case Raster::DstInvert: rop2 = Rop2::Not; break;
    case Raster::PatInvert: rop2 = Rop2::XorPen; break;
    default: break;
  }
  const int32_t oldRop = state_.rop2;
  state_.rop2 = rop2;
  FillDeviceRegion(Region(DeviceBoxOf({double(r.left), double(r.top), double(r.right), double(r.bottom)})), brush);
  state_.rop2 = oldRop;
  StateChanged();
}

void DeviceContext::FillRgn(const Region& deviceRegion, const LogBrush& brush) {
  FillDeviceRegion(deviceRegion, brush);
}

// ---------------------------------------------------------------- text

double DeviceContext::EmSize() const {
  const XForm m = LogicalToDevice();
  const double sy = m.ScaleY() > 0 ? m.ScaleY() : 1;
  // The default em is 12 points in device pixels, divided by the vertical scale to give logical
  // units. For example, 96 pixels per inch with a scale of 1 gives 16. A non-positive vertical
  // scale counts as 1.
  const double defaultEm = 12.0 * caps_.logPixelsY / 72.0 / sy;
  const EmMetrics em = measurer_ ? measurer_->Metrics(state_.font) : EmMetrics{};
  return EmSizeOf(state_.font, em, defaultEm);
}

TextMetricsL DeviceContext::GetTextMetrics() const {
  // Ascent and descent are measured as fractions of the em, then scaled to logical units by
  // EmSize. Without a measurer, default metrics are used.
  const EmMetrics em = measurer_ ? measurer_->Metrics(state_.font) : EmMetrics{};
  const double size = EmSize();
  return {em.ascent * size, em.descent * size};
}

std::vector<double> DeviceContext::CharAdvances(std::u16string_view text) const {
  if (!measurer_) throw std::logic_error(GdiMessage(GdiText::NoFontMeasurer));
  std::vector<double> adv = measurer_->Advances(state_.font, text);
  // Missing advances are padded with 0 up to the text length.
  adv.resize(text.size(), 0.0);
  // The em is measured along y; a non-square mapping stretches it along x.
  const XForm m = LogicalToDevice();
  // For example, if x scales by 2 and y by 1, an em of 16 logical units gives x advances of 8,
  // which still cover 16 device pixels.
  const double ratio = m.ScaleX() > 0 ? m.ScaleY() / m.ScaleX() : 1;
  const double size = EmSize() * ratio;
  for (double& a : adv) a *= size;
  return adv;
}

Size DeviceContext::GetTextExtentPoint(std::u16string_view text) const {
  double w = 0;
  for (double a : CharAdvances(text)) w += a;
  return {RoundToInt(w), RoundToInt(GetTextMetrics().Height())};
}

std::array<PointF, 4> TextRun::DeviceBox(const XForm& m) const {
  // The unturned offsets from baseline to ascent and descent, turned with
  // the baseline about each end.
  const double dirY = m.m22 < 0 ? -1 : 1;
  // With no characters, the run starts at its end. The corners are, in order: start-ascent,
  // end-ascent, end-descent, start-descent.
  const PointF start = positions.empty() ? end : positions.front();
  const double c = std::cos(angle), s = std::sin(angle);
  auto offset = [&](PointF at, double logicalDy) {
    const PointF base = m.Map(at.x, at.y), moved = m.Map(at.x, at.y + logicalDy);
    const double ox = moved.x - base.x, oy = moved.y - base.y;
    return PointF{base.x + ox * c + oy * s, base.y - ox * s + oy * c};
  };
  return {offset(start, -dirY * ascent), offset(end, -dirY * ascent), offset(end, dirY * descent),
          offset(start, dirY * descent)};
}

void DeviceContext::ExtTextOut(int32_t x, int32_t y, uint32_t options, const Rect* rect, std::u16string_view text,
                               std::span<const int32_t> dx) {
  TextRun run;
  run.text = std::u16string(text);
  run.options = options;
  if (rect) run.rect = RectF{double(rect->left), double(rect->top), double(rect->right), double(rect->bottom)};
  const TextMetricsL tm = GetTextMetrics();
  run.emSize = EmSize();
  run.ascent = tm.ascent;
  run.descent = tm.descent;

  std::vector<double> adv;
  const bool pdy = (options & ExtTextOption::Pdy) != 0;
  // The caller's spacing is used only if it covers every character. With Pdy it holds x,y pairs
  // and only the x values are taken, so 3 characters need 6 entries and use dx[0], dx[2] and
  // dx[4]. With no dx and no measurer, all advances are 0.
  if (!dx.empty() && dx.size() >= text.size() * (pdy ? 2 : 1)) {
    for (size_t i = 0; i < text.size(); ++i) adv.push_back(dx[pdy ? 2 * i : i]);
  } else {
    adv = measurer_ ? CharAdvances(text) : std::vector<double>(text.size(), 0.0);
  }
  double width = 0;
  for (double a : adv) width += a;

  // Text is never mirrored: it runs towards device right and down even when
  // the mapping flips an axis, so offsets take the sign of the mapping.
  const XForm m = LogicalToDevice();
  const double dirX = m.m11 < 0 ? -1 : 1, dirY = m.m22 < 0 ? -1 : 1;
  const bool updateCp = (state_.textAlign & TextAlign::UpdateCp) != 0;
  PointF ref = updateCp ? state_.currentPos : PointF{double(x), double(y)};
  const uint32_t h = state_.textAlign & TextAlign::HorizMask;
  const uint32_t v = state_.textAlign & TextAlign::VertMask;
  // For example, with width 40 and right alignment at x=100, the text starts at 60 (dirX 1). Top
  // alignment moves the baseline down by the ascent and Bottom moves it up by the descent; any
  // other value puts the baseline at the reference y.
  double startX = ref.x;
  if (h == TextAlign::Center)
    startX -= dirX * width / 2;
  else if (h == TextAlign::Right)
    startX -= dirX * width;
  double baseY = ref.y;
  if (v == TextAlign::Top)
    baseY += dirY * tm.ascent;
  else if (v == TextAlign::Bottom)
    baseY -= dirY * tm.descent;

  // Escaped text: the whole line, alignment offsets included, turns about
  // the reference point as seen on the device.
  run.angle = state_.font.escapement % 3600 * (std::numbers::pi / 1800.0);
  const bool turned = run.angle != 0 && m.Invertible();
  const XForm toLogical = turned ? m.Inverted() : XForm{};
  const double c = std::cos(run.angle), s = std::sin(run.angle);
  const PointF pivot = m.Map(ref.x, ref.y);
  // Turns the point about the reference point in device space, then maps it back. With device y
  // down, a positive angle turns counter-clockwise on screen. Without a turn, or with a mapping
  // that cannot be inverted, points stay where they are.
  auto place = [&](PointF p) -> PointF {
    if (!turned) return p;
    const PointF d = m.Map(p.x, p.y);
    const double ox = d.x - pivot.x, oy = d.y - pivot.y;
    return toLogical.Map(pivot.x + ox * c + oy * s, pivot.y - ox * s + oy * c);
  };

  double pos = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    run.positions.push_back(place({startX + dirX * pos, baseY}));
    pos += adv[i];
  }
  run.end = place({startX + dirX * pos, baseY});
  if (updateCp) {
    // With left alignment, the current position moves past the text; with right alignment, it
    // moves back by the text's width. With centre alignment, the current position does not move.
    if (h == TextAlign::Left)
      state_.currentPos = place({ref.x + dirX * width, ref.y});
    else if (h == TextAlign::Right)
      state_.currentPos = place({ref.x - dirX * width, ref.y});
  }
  if (pathOpen_) {
    // Text outlines need a font engine; a path keeps only the text's box.
    Path p;
    // The box spans from ascent to descent over the measured width, turned like the glyphs.
    p.MoveTo(place({startX, baseY - dirY * tm.ascent}));
    p.LineTo(place({startX + dirX * width, baseY - dirY * tm.ascent}));
    p.LineTo(place({startX + dirX * width, baseY + dirY * tm.descent}));
    p.LineTo(place({startX, baseY + dirY * tm.descent}));
    p.Close();
    path_.Append(p);
    return;
  }
  RenderText(run);
}

// ---------------------------------------------------------------- bitmaps

void DeviceContext::StretchDIBits(const Rect& dest, const Rect& src, const Image& image, uint32_t rop) {
  if (image.Empty()) return;
  // These three codes ignore the source image, so they become pattern fills. Any other code
  // renders the image as a plain copy.
  if (rop == Raster::Blackness || rop == Raster::Whiteness || rop == Raster::DstInvert) {
    PatBlt(dest, rop);
    return;
  }
  RenderImage({double(dest.left), double(dest.top), double(dest.right), double(dest.bottom)}, image, src);
}

void DeviceContext::TransparentBlt(const Rect& dest, const Rect& src, const Image& image, ColorRef transparent) {
  if (image.Empty()) return;
  Image masked = image;
  const uint32_t key =
      (uint32_t{RedOf(transparent)} << 16) | (uint32_t{GreenOf(transparent)} << 8) | BlueOf(transparent);
  // Pixels matching the key in their colour bits, whatever their alpha byte, become fully
  // transparent; every other pixel is forced opaque. The copy leaves the caller's image unchanged.
  for (uint32_t& c : masked.pixels) c = (c & 0x00FFFFFFu) == key ? 0u : (c | 0xFF000000u);
  masked.hasAlpha = true;
  RenderImage({double(dest.left), double(dest.top), double(dest.right), double(dest.bottom)}, masked, src);
}

void DeviceContext::AlphaBlend(const Rect& dest, const Rect& src, const Image& image, uint8_t constantAlpha,
                               bool srcAlpha) {
  if (image.Empty()) return;
  const RectF to{double(dest.left), double(dest.top), double(dest.right), double(dest.bottom)};
  // Blending by the picture's own alpha alone changes no pixel: a page-sized
  // picture is not copied for that.
  if (srcAlpha && constantAlpha == 255 && image.hasAlpha) {
    RenderImage(to, image, src);
    return;
  }
  Image blended = image;
  for (uint32_t& c : blended.pixels) {
    const uint32_t a = srcAlpha ? (c >> 24) : 255u;
    // Each pixel's alpha becomes source alpha (or 255) times constantAlpha divided by 255. For
    // example, 128 and 128 give 64.
    c = (c & 0x00FFFFFFu) | ((a * constantAlpha / 255u) << 24);
  }
  blended.hasAlpha = true;
  RenderImage(to, blended, src);
}

// ---------------------------------------------------------------- paths

void DeviceContext::BeginPath() {
  pathOpen_ = true;
  // Any pending path, open or finished, is discarded.
  pathValid_ = false;
  path_ = Path{};
}
void DeviceContext::EndPath() {
  // Without a preceding BeginPath, nothing changes, so no path becomes usable.
  if (!pathOpen_) return;
  pathOpen_ = false;
  pathValid_ = true;
}
void DeviceContext::CloseFigure() {
  if (pathOpen_) path_.Close();
}
void DeviceContext::AbortPath() {
  pathOpen_ = false;
  pathValid_ = false;
  path_ = Path{};
}
void DeviceContext::FillPath() {
  if (!pathValid_) return;
  // A finished path is used once: clearing the flag makes a second Fill, Stroke or clip call do
  // nothing. Since the path is closed, Draw renders it instead of appending.
  pathValid_ = false;
  Draw(path_, true, false);
}
void DeviceContext::StrokePath() {
  if (!pathValid_) return;
  pathValid_ = false;
  Draw(path_, false, true);
}
void DeviceContext::StrokeAndFillPath() {
  if (!pathValid_) return;
  pathValid_ = false;
  Draw(path_, true, true);
}
void DeviceContext::SelectClipPath(int32_t mode) {
  if (!pathValid_) return;
  pathValid_ = false;
  // Regions are rectangle sets here, so a path clips to its device bounding box.
  const XForm m = LogicalToDevice();
  BoundsAccumulator b;
  // Bézier control points count towards the bounding box, so a curve's clip box can exceed the
  // curve itself. An empty path is still used up but leaves the clip unchanged.
  for (const PointF& p : path_.points) {
    const PointF d = m.Map(p.x, p.y);
    b.Add(d.x, d.y);
  }
  if (!b.Empty()) ClipTo(Region(b.Box()), mode);
}

}  // namespace kavel::gdi
