#pragma once
// A device context that writes down everything drawn on it as enhanced
// metafile records, in logical units as the caller gave them. The device it
// measures against (bounds, fixed mapping modes) is the reference device.
//
// Object handles: each distinct pen, brush or font selected gets a handle
// slot; a slot is deleted (and reused) only when neither the current state
// nor any saved state refers to it, so RestoreDC in a reader always reselects
// a live object.

#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/EmfFormat.h"

namespace kavel::gdi {

class EmfRecorder : public DeviceContext {
 public:
  // `frame`: the picture frame in 0.01 mm; none computes it from the drawing's bounds.
  EmfRecorder(const DeviceCaps& reference, FontMeasurer* measurer, std::optional<Rect> frame = std::nullopt,
              std::u16string description = {});

  // Ends the metafile (EOF record, header completed) and returns its bytes.
  // The recorder must not be drawn on afterwards.
  std::vector<uint8_t> Finish();
  bool Finished() const { return finished_; }

  int32_t SaveDC() override;
  bool RestoreDC(int32_t n) override;
  void SetMapMode(MapMode mode) override;
  bool SetWindowExtEx(int32_t cx, int32_t cy) override;
  bool SetViewportExtEx(int32_t cx, int32_t cy) override;
  void SetWindowOrgEx(int32_t x, int32_t y) override;
  void SetViewportOrgEx(int32_t x, int32_t y) override;
  void SetWorldTransform(const XForm& xf) override;
  void ModifyWorldTransform(const XForm& xf, uint32_t mode) override;
  void SelectPen(const LogPen& pen) override;
  void SelectBrush(const LogBrush& brush) override;
  void SelectFont(const LogFont& font) override;
  void SelectStockObject(StockObject id) override;
  void SetROP2(int32_t rop2) override;
  void SetBkMode(int32_t mode) override;
  void SetBkColor(ColorRef color) override;
  void SetTextColor(ColorRef color) override;
  void SetTextAlign(uint32_t align) override;
  void SetStretchBltMode(int32_t mode) override;
  void SetPolyFillMode(int32_t mode) override;
  void SetArcDirection(int32_t direction) override;
  void SetMiterLimit(double limit) override;
  void SetBrushOrgEx(int32_t x, int32_t y) override;
  void IntersectClipRect(const Rect& r) override;
  void ExcludeClipRect(const Rect& r) override;
  void SelectClipRegion(const std::optional<Region>& region, int32_t mode) override;
  void OffsetClipRgn(int32_t dx, int32_t dy) override;
  void MoveToEx(int32_t x, int32_t y) override;
  void LineTo(int32_t x, int32_t y) override;
  void Polyline(std::span<const Point> pts) override;
  void PolylineTo(std::span<const Point> pts) override;
  void Polygon(std::span<const Point> pts) override;
  void PolyPolygon(std::span<const Point> pts, std::span<const uint32_t> counts) override;
  void PolyPolyline(std::span<const Point> pts, std::span<const uint32_t> counts) override;
  void PolyBezier(std::span<const Point> pts) override;
  void PolyBezierTo(std::span<const Point> pts) override;
  void PolyDraw(std::span<const Point> pts, std::span<const uint8_t> types) override;
  void Rectangle(const Rect& r) override;
  void RoundRect(const Rect& r, int32_t cornerWidth, int32_t cornerHeight) override;
  void Ellipse(const Rect& r) override;
  void Arc(const Rect& r, Point start, Point end) override;
  void ArcTo(const Rect& r, Point start, Point end) override;
  void Chord(const Rect& r, Point start, Point end) override;
  void Pie(const Rect& r, Point start, Point end) override;
  void AngleArc(Point center, uint32_t radius, float startDeg, float sweepDeg) override;
  void SetPixelV(int32_t x, int32_t y, ColorRef color) override;
  void PatBlt(const Rect& r, uint32_t rop) override;
  void FillRgn(const Region& deviceRegion, const LogBrush& brush) override;
  void ExtTextOut(int32_t x, int32_t y, uint32_t options, const Rect* rect, std::u16string_view text,
                  std::span<const int32_t> dx = {}) override;
  void StretchDIBits(const Rect& dest, const Rect& src, const Image& image, uint32_t rop) override;
  void TransparentBlt(const Rect& dest, const Rect& src, const Image& image, ColorRef transparent) override;
  void AlphaBlend(const Rect& dest, const Rect& src, const Image& image, uint8_t constantAlpha, bool srcAlpha) override;
  void BeginPath() override;
  void EndPath() override;
  void CloseFigure() override;
  void AbortPath() override;
  void FillPath() override;
  void StrokePath() override;
  void StrokeAndFillPath() override;
  void FlattenPath() override;
  void WidenPath() override;
  void SelectClipPath(int32_t mode) override;

 protected:
  void RenderPath(const Path& path, bool fill, bool stroke) override;
  void RenderText(const TextRun& run) override;
  void RenderImage(const RectF& dest, const Image& image, const Rect& src) override;

 private:
  enum Kind { kPen = 0, kBrush = 1, kFont = 2 };
  struct Selected {
    uint32_t handle[3] = {0, 0, 0};  // 0: a stock object
  };

  // Starts a record; the returned writer appends its fields. End with EndRecord.
  ByteWriter Begin(uint32_t type);
  void EndRecord();
  void Simple(uint32_t type);
  void U32Record(uint32_t type, uint32_t v);
  void PointRecord(uint32_t type, int32_t x, int32_t y);
  void RectRecord(uint32_t type, const Rect& r);
  void PolyRecord(uint32_t type16, uint32_t type32, std::span<const Point> pts);
  void PolyPolyRecord(uint32_t type16, uint32_t type32, std::span<const Point> pts, std::span<const uint32_t> counts);
  void BitmapRecord(uint32_t type, const Rect& dest, const Rect& src, const Image& image, uint32_t ropOrColor,
                    bool alpha);
  void WriteRegion(ByteWriter& w, const Region& region);
  void AddBounds(const RectF& deviceBox);

  uint32_t NewHandle();
  void Retain(uint32_t h);
  void Release(uint32_t h);
  void Replace(Kind kind, uint32_t handle);
  uint32_t CreateBrushHandle(const LogBrush& brush);

  std::vector<uint8_t> out_;
  size_t recordStart_ = 0;
  uint32_t records_ = 0;
  std::vector<uint32_t> refs_;  // per handle slot; slot 0 is the metafile itself
  uint16_t maxHandles_ = 1;
  Selected current_;
  std::vector<Selected> savedSel_;
  BoundsAccumulator bounds_;
  std::optional<Rect> frame_;
  std::u16string description_;
  bool finished_ = false;
};

}  // namespace kavel::gdi
