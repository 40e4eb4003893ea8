/*
 * Records drawing calls as enhanced metafile records and also passes each call to the base
 * DeviceContext, which keeps the drawing state and calls back into the Render* overrides to grow
 * the device-space bounds. Begin and EndRecord frame each record in out_ by writing a placeholder
 * size and patching it afterwards. Finish appends the end record and overwrites the placeholder
 * header with the final byte count, record count, handle count, bounds and frame. Created pens,
 * brushes and fonts live in a reference-counted handle table: current_ holds the selected handles,
 * savedSel_ mirrors the SaveDC stack, and a DeleteObject record is written when a handle's count
 * reaches zero. After Finish, any call that writes a record throws.
 */
#include "platform/gdi/EmfRecorder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/gdi/Dib.h"
#include "platform/gdi/GdiErrors.h"

namespace kavel::gdi {
namespace {

// True when every coordinate fits in 16 bits, so the compact record variants can be used; an empty
// span also counts as fitting.
bool Fits16(std::span<const Point> pts) {
  for (const Point& p : pts)
    if (p.x < INT16_MIN || p.x > INT16_MAX || p.y < INT16_MIN || p.y > INT16_MAX) return false;
  return true;
}

// Inclusive logical box of the points; an empty span gives {0, 0, -1, -1}, the empty box used
// throughout this file.
Rect LogicalBounds(std::span<const Point> pts) {
  if (pts.empty()) return {0, 0, -1, -1};
  Rect r{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const Point& p : pts) {
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x);
    r.bottom = std::max(r.bottom, p.y);
  }
  return r;
}

// Writes four 32-bit values in the order left, top, right, bottom.
void PutRect(ByteWriter& w, const Rect& r) {
  w.I32(r.left);
  w.I32(r.top);
  w.I32(r.right);
  w.I32(r.bottom);
}

// Six floats in the order m11, m12, m21, m22, dx, dy, each narrowed from double.
void PutXForm(ByteWriter& w, const XForm& x) {
  for (double v : {x.m11, x.m12, x.m21, x.m22, x.dx, x.dy}) w.F32(static_cast<float>(v));
}

// Converts a fractional device box to inclusive pixel bounds: for 10.2..20.5 the floor and ceiling
// give 10 and 21, and subtracting 1 gives a right edge of 20.
Rect InclusiveDeviceRect(const RectF& b) {
  return {RoundToInt(std::floor(b.left)), RoundToInt(std::floor(b.top)), RoundToInt(std::ceil(b.right)) - 1,
          RoundToInt(std::ceil(b.bottom)) - 1};
}

}  // namespace

EmfRecorder::EmfRecorder(const DeviceCaps& reference, FontMeasurer* measurer, std::optional<Rect> frame,
                         std::u16string description)
    : DeviceContext(reference, measurer), frame_(frame), description_(std::move(description)) {
  // The header is rewritten by Finish(); reserve its final size now.
  if (description_.size() > 0xFFFF) description_.resize(0xFFFF);
  // The placeholder header is encoded with the same description as Finish uses, so Finish can
  // overwrite it in place at the same size.
  EmfHeader h;
  h.description = description_;
  h.EncodeTo(out_);
  // The header counts as the first record.
  records_ = 1;
  // Slot 0 is kept busy with a count of 1, so NewHandle never returns 0, which Retain and Release
  // treat as "no created object".
  refs_.push_back(1);
}

// Only one record can be open at a time, because recordStart_ holds a single offset; the returned
// writer appends to out_.
ByteWriter EmfRecorder::Begin(uint32_t type) {
  if (finished_) throw std::logic_error(GdiMessage(GdiText::MetafileFinished));
  recordStart_ = out_.size();
  ByteWriter w(out_);
  w.U32(type);
  w.U32(0);
  return w;
}

// The patched size covers the type and size fields, the body and the padding, so a record with one
// 32-bit value is 12 bytes.
void EmfRecorder::EndRecord() {
  ByteWriter w(out_);
  w.PadTo4();
  const size_t size = out_.size() - recordStart_;
  if (size > UINT32_MAX || out_.size() > UINT32_MAX) throw std::length_error(GdiMessage(GdiText::MetafileTooLarge));
  w.PatchU32(recordStart_ + 4, static_cast<uint32_t>(size));
  ++records_;
}

// Record with no body, only the type and size fields.
void EmfRecorder::Simple(uint32_t type) {
  Begin(type);
  EndRecord();
}
void EmfRecorder::U32Record(uint32_t type, uint32_t v) {
  Begin(type).U32(v);
  EndRecord();
}
void EmfRecorder::PointRecord(uint32_t type, int32_t x, int32_t y) {
  ByteWriter w = Begin(type);
  w.I32(x);
  w.I32(y);
  EndRecord();
}
void EmfRecorder::RectRecord(uint32_t type, const Rect& r) {
  ByteWriter w = Begin(type);
  PutRect(w, r);
  EndRecord();
}

// The end record goes in while finished_ is still false, because Begin refuses to start a record
// once it is set.
std::vector<uint8_t> EmfRecorder::Finish() {
  if (finished_) throw std::logic_error(GdiMessage(GdiText::MetafileFinished));
  {
    ByteWriter w = Begin(Emr::Eof);
    w.U32(0);     // no palette entries
    w.U32(0x10);  // offset of the (empty) palette
    w.U32(kEofRecordSize);
    EndRecord();
  }
  finished_ = true;
  const DeviceCaps& c = Caps();
  EmfHeader h;
  h.description = description_;
  // The header has the same size as the placeholder, so out_.size() is already the final file
  // size.
  h.bytes = static_cast<uint32_t>(out_.size());
  h.records = records_;
  h.handles = maxHandles_;
  h.device = {c.horzRes, c.vertRes};
  h.millimeters = {c.horzSizeMm, c.vertSizeMm};
  // The micrometre size is derived from the whole millimetres of the reference device.
  h.micrometers = {c.horzSizeMm * 1000, c.vertSizeMm * 1000};
  h.bounds = bounds_.Empty() ? Rect{0, 0, -1, -1} : InclusiveDeviceRect(bounds_.Box());
  if (frame_) {
    h.frame = *frame_;
  } else if (!bounds_.Empty()) {
    // 0.01 mm per device pixel of the reference device.
    const double fx = c.horzRes ? 100.0 * c.horzSizeMm / c.horzRes : 1;
    const double fy = c.vertRes ? 100.0 * c.vertSizeMm / c.vertRes : 1;
    // With 1000 pixels across 200 mm, fx is 20 hundredths of a millimetre per pixel; inclusive
    // bounds 10..99 then give a frame of 200..2000, and the +1 turns the inclusive right edge into
    // the far side of the last pixel.
    h.frame = {RoundToInt(h.bounds.left * fx), RoundToInt(h.bounds.top * fy), RoundToInt((h.bounds.right + 1) * fx),
               RoundToInt((h.bounds.bottom + 1) * fy)};
  }
  std::vector<uint8_t> header;
  h.EncodeTo(header);
  // Overwrites the placeholder at the start of out_. Because out_ is moved out on the next line,
  // the recorder has no data left afterwards.
  std::copy(header.begin(), header.end(), out_.begin());
  return std::move(out_);
}

// ---------------------------------------------------------------- handles

uint32_t EmfRecorder::NewHandle() {
  // Reuses the lowest free slot. A reused slot starts at count 0, so the caller must Retain it
  // through Replace or delete it itself.
  for (uint32_t i = 1; i < refs_.size(); ++i)
    if (refs_[i] == 0) return i;
  refs_.push_back(0);
  // The limit is checked after the slot is appended, so a table that already holds 0xFFFF slots
  // throws here.
  if (refs_.size() > 0xFFFF) throw std::length_error(GdiMessage(GdiText::HandleTableFull));
  // The header's handle count is the largest table size ever reached, slot 0 included.
  maxHandles_ = static_cast<uint16_t>(std::max<size_t>(maxHandles_, refs_.size()));
  return static_cast<uint32_t>(refs_.size() - 1);
}
void EmfRecorder::Retain(uint32_t h) {
  // Handle 0 stands for stock or default objects, which are never counted.
  if (h) ++refs_[h];
}
void EmfRecorder::Release(uint32_t h) {
  // The DeleteObject record is written the moment the last holder lets go: the current selection,
  // a saved level, or both.
  if (h && --refs_[h] == 0) U32Record(Emr::DeleteObject, h);
}
void EmfRecorder::Replace(Kind kind, uint32_t handle) {
  const uint32_t old = current_.handle[kind];
  current_.handle[kind] = handle;
  // Retaining before releasing means that re-selecting the handle that is already current never
  // lets its count reach zero.
  Retain(handle);
  Release(old);
}

uint32_t EmfRecorder::CreateBrushHandle(const LogBrush& brush) {
  const uint32_t h = NewHandle();
  // A pattern brush only becomes a DIB pattern record when it actually has a non-empty pattern;
  // without one, the next branch records it as a solid brush in its colour.
  if ((brush.style == BrushStyle::DibPatternPt || brush.style == BrushStyle::Pattern ||
       brush.style == BrushStyle::DibPattern) &&
      brush.pattern && !brush.pattern->Empty()) {
    // The pattern is always stored as a 24-bit DIB.
    const EncodedDib dib = EncodeDib(*brush.pattern, 24);
    ByteWriter w = Begin(Emr::CreateDIBPatternBrushPt);
    w.U32(h);
    w.U32(DibUsage::RgbColors);
    // The bitmap info follows the eight 32-bit fields of this record (32 bytes), and the bits
    // follow the info.
    w.U32(32);
    w.U32(static_cast<uint32_t>(dib.info.size()));
    w.U32(static_cast<uint32_t>(32 + dib.info.size()));
    w.U32(static_cast<uint32_t>(dib.bits.size()));
    w.Bytes(dib.info);
    w.Bytes(dib.bits);
    EndRecord();
  } else {
    ByteWriter w = Begin(Emr::CreateBrushIndirect);
    w.U32(h);
    // Only the null and hatched styles keep their own style; every other style is written as
    // solid.
    w.U32(brush.style == BrushStyle::Null || brush.style == BrushStyle::Hatched ? brush.style : BrushStyle::Solid);
    w.U32(brush.color);
    w.U32(brush.hatch);
    EndRecord();
  }
  return h;
}

void EmfRecorder::SelectPen(const LogPen& pen) {
  // An unchanged pen writes nothing. A changed pen always gets a new object, even if an earlier
  // handle described the same pen.
  if (pen == State().pen) return;
  DeviceContext::SelectPen(pen);
  const uint32_t h = NewHandle();
  // Style bits outside the basic mask, such as caps, joins or the geometric type, can only be
  // expressed in the extended pen record.
  if ((pen.style & ~PenStyle::StyleMask) != 0) {
    ByteWriter w = Begin(Emr::ExtCreatePen);
    w.U32(h);
    w.U32(0);  // no pattern bitmap
    w.U32(0);
    w.U32(0);
    w.U32(0);
    w.U32(pen.style);
    w.U32(static_cast<uint32_t>(pen.width));
    w.U32(BrushStyle::Solid);
    w.U32(pen.color);
    w.U32(0);
    w.U32(0);  // no user style entries
  } else {
    ByteWriter w = Begin(Emr::CreatePen);
    w.U32(h);
    w.U32(pen.style);
    w.I32(pen.width);
    // The basic pen record stores its width as a point; only x is used, so y is written as 0.
    w.I32(0);
    w.U32(pen.color);
  }
  EndRecord();
  // The new pen is selected before Replace releases the old one, so the reader deletes the old
  // object only after it is no longer selected.
  U32Record(Emr::SelectObject, h);
  Replace(kPen, h);
}

void EmfRecorder::SelectBrush(const LogBrush& brush) {
  if (brush == State().brush) return;
  DeviceContext::SelectBrush(brush);
  const uint32_t h = CreateBrushHandle(brush);
  U32Record(Emr::SelectObject, h);
  Replace(kBrush, h);
}

void EmfRecorder::SelectFont(const LogFont& font) {
  if (font == State().font) return;
  DeviceContext::SelectFont(font);
  const uint32_t h = NewHandle();
  ByteWriter w = Begin(Emr::ExtCreateFontIndirectW);
  w.U32(h);
  w.I32(font.height);
  w.I32(font.width);
  w.I32(font.escapement);
  w.I32(font.orientation);
  w.I32(font.weight);
  // The eight byte-sized font fields follow the five 32-bit ones, in this fixed order.
  for (uint8_t b : {font.italic, font.underline, font.strikeOut, font.charSet, font.outPrecision, font.clipPrecision,
                    font.quality, font.pitchAndFamily})
    w.U8(b);
  // The face name is padded to 32 UTF-16 units, with at most 31 copied. The last unit is therefore
  // always a terminating zero, and longer names are cut short.
  for (size_t i = 0; i < 32; ++i) w.U16(i < 31 && i < font.faceName.size() ? font.faceName[i] : 0);
  EndRecord();
  U32Record(Emr::SelectObject, h);
  Replace(kFont, h);
}

void EmfRecorder::SelectStockObject(StockObject id) {
  // Stock selections are recorded on every call, with no check for an unchanged selection.
  DeviceContext::SelectStockObject(id);
  // A stock object is referenced by its id with the stock flag set, not by a table slot.
  U32Record(Emr::SelectObject, kStockObjectFlag | static_cast<uint32_t>(id));
  // Replacing with 0 drops the reference to the previously created object of the same kind; stock
  // objects of any other kind leave current_ unchanged.
  if (IsPenStock(id))
    Replace(kPen, 0);
  else if (IsBrushStock(id))
    Replace(kBrush, 0);
  else if (IsFontStock(id))
    Replace(kFont, 0);
}

// ---------------------------------------------------------------- state

int32_t EmfRecorder::SaveDC() {
  // Each saved level holds its own reference to the handles it had selected, so replacing them
  // later does not delete objects that a restore will select again.
  Simple(Emr::SaveDC);
  savedSel_.push_back(current_);
  for (uint32_t h : current_.handle) Retain(h);
  return DeviceContext::SaveDC();
}

bool EmfRecorder::RestoreDC(int32_t n) {
  const int32_t level = SaveLevel();
  // n below zero counts back from the current level, and n above zero names an absolute level. At
  // level 3, n = -1 and n = 3 both give keep = 2, and n = 1 gives keep = 0.
  const int32_t keep = n < 0 ? level + n : n - 1;
  // n == 0 or an out-of-range level is refused without writing a record.
  if (n == 0 || keep < 0 || keep >= level) return false;
  // Readers only understand the relative form reliably.
  U32Record(Emr::RestoreDC, static_cast<uint32_t>(keep - level));
  DeviceContext::RestoreDC(n);
  // The snapshot is copied before savedSel_ is shrunk below.
  const Selected restored = savedSel_[static_cast<size_t>(keep)];
  // The restored state takes over the saved references; everything newer lets go.
  for (uint32_t h : current_.handle) Release(h);
  for (size_t i = savedSel_.size(); i-- > static_cast<size_t>(keep) + 1;)
    for (uint32_t h : savedSel_[i].handle) Release(h);
  savedSel_.resize(static_cast<size_t>(keep));
  current_ = restored;
  return true;
}

// The mapping setters each record the call and then update the base state; unlike the state
// setters below, they record even when nothing changes.
void EmfRecorder::SetMapMode(MapMode mode) {
  U32Record(Emr::SetMapMode, static_cast<uint32_t>(mode));
  DeviceContext::SetMapMode(mode);
}
bool EmfRecorder::SetWindowExtEx(int32_t cx, int32_t cy) {
  PointRecord(Emr::SetWindowExtEx, cx, cy);
  return DeviceContext::SetWindowExtEx(cx, cy);
}
bool EmfRecorder::SetViewportExtEx(int32_t cx, int32_t cy) {
  PointRecord(Emr::SetViewportExtEx, cx, cy);
  return DeviceContext::SetViewportExtEx(cx, cy);
}
void EmfRecorder::SetWindowOrgEx(int32_t x, int32_t y) {
  PointRecord(Emr::SetWindowOrgEx, x, y);
  DeviceContext::SetWindowOrgEx(x, y);
}
void EmfRecorder::SetViewportOrgEx(int32_t x, int32_t y) {
  PointRecord(Emr::SetViewportOrgEx, x, y);
  DeviceContext::SetViewportOrgEx(x, y);
}
void EmfRecorder::SetWorldTransform(const XForm& xf) {
  // A transform that cannot be inverted is dropped: it is neither recorded nor applied.
  if (!xf.Invertible()) return;
  ByteWriter w = Begin(Emr::SetWorldTransform);
  PutXForm(w, xf);
  EndRecord();
  DeviceContext::SetWorldTransform(xf);
}
void EmfRecorder::ModifyWorldTransform(const XForm& xf, uint32_t mode) {
  ByteWriter w = Begin(Emr::ModifyWorldTransform);
  PutXForm(w, xf);
  w.U32(mode);
  EndRecord();
  // The base class would call our SetWorldTransform and record twice.
  XForm next = State().world;
  // The composition mirrors the modes: left-multiply puts xf before the current transform, and
  // right-multiply puts it after.
  if (mode == WorldTransformMode::Identity)
    next = XForm{};
  else if (mode == WorldTransformMode::LeftMultiply)
    next = xf.Then(next);
  else if (mode == WorldTransformMode::RightMultiply)
    next = next.Then(xf);
  DeviceContext::SetWorldTransform(next);
}

// Writes a record only when the value differs from the current state. Signed values are stored as
// their 32-bit pattern.
#define KAVEL_STATE_U32(Method, Record, Field, Type) \
  void EmfRecorder::Method(Type v) {                 \
    if (State().Field == v) return;                  \
    U32Record(Record, static_cast<uint32_t>(v));     \
    DeviceContext::Method(v);                        \
  }
KAVEL_STATE_U32(SetROP2, Emr::SetRop2, rop2, int32_t)
KAVEL_STATE_U32(SetBkMode, Emr::SetBkMode, bkMode, int32_t)
KAVEL_STATE_U32(SetBkColor, Emr::SetBkColor, bkColor, ColorRef)
KAVEL_STATE_U32(SetTextColor, Emr::SetTextColor, textColor, ColorRef)
KAVEL_STATE_U32(SetTextAlign, Emr::SetTextAlign, textAlign, uint32_t)
KAVEL_STATE_U32(SetStretchBltMode, Emr::SetStretchBltMode, stretchMode, int32_t)
KAVEL_STATE_U32(SetPolyFillMode, Emr::SetPolyFillMode, polyFillMode, int32_t)
KAVEL_STATE_U32(SetArcDirection, Emr::SetArcDirection, arcDirection, int32_t)
#undef KAVEL_STATE_U32

void EmfRecorder::SetMiterLimit(double limit) {
  // The record holds an integer limit of at least 1, so 2.7 is written as 2 and 0.5 as 1. The base
  // state keeps the exact value.
  U32Record(Emr::SetMiterLimit, static_cast<uint32_t>(std::max(1.0, limit)));
  DeviceContext::SetMiterLimit(limit);
}
void EmfRecorder::SetBrushOrgEx(int32_t x, int32_t y) {
  PointRecord(Emr::SetBrushOrgEx, x, y);
  DeviceContext::SetBrushOrgEx(x, y);
}

// ---------------------------------------------------------------- clipping

void EmfRecorder::IntersectClipRect(const Rect& r) {
  // Clip rectangles are recorded in logical coordinates as given.
  RectRecord(Emr::IntersectClipRect, r);
  DeviceContext::IntersectClipRect(r);
}
void EmfRecorder::ExcludeClipRect(const Rect& r) {
  RectRecord(Emr::ExcludeClipRect, r);
  DeviceContext::ExcludeClipRect(r);
}

// Writes the region data in device pixels: a 32-byte header (size, rectangle type, count, bytes of
// rectangles) with an exclusive bounding box, then 16 bytes for each rectangle, rounded from
// fractional device coordinates.
void EmfRecorder::WriteRegion(ByteWriter& w, const Region& region) {
  const auto& rects = region.Rects();
  const Rect box = InclusiveDeviceRect(region.BoundingBox());
  w.U32(32);
  w.U32(1);  // RDH_RECTANGLES
  w.U32(static_cast<uint32_t>(rects.size()));
  w.U32(static_cast<uint32_t>(rects.size() * 16));
  PutRect(w, {box.left, box.top, box.right + 1, box.bottom + 1});
  for (const RectF& r : rects)
    PutRect(w, {RoundToInt(r.left), RoundToInt(r.top), RoundToInt(r.right), RoundToInt(r.bottom)});
}

void EmfRecorder::SelectClipRegion(const std::optional<Region>& region, int32_t mode) {
  ByteWriter w = Begin(Emr::ExtSelectClipRgn);
  if (region) {
    // The region byte count is the 32-byte header plus 16 bytes per rectangle, and must match what
    // WriteRegion writes.
    w.U32(static_cast<uint32_t>(32 + region->Rects().size() * 16));
    w.U32(static_cast<uint32_t>(mode));
    WriteRegion(w, *region);
  } else {
    // With no region, the size is 0 and only the mode is written.
    w.U32(0);
    w.U32(static_cast<uint32_t>(mode));
  }
  EndRecord();
  DeviceContext::SelectClipRegion(region, mode);
}
void EmfRecorder::OffsetClipRgn(int32_t dx, int32_t dy) {
  PointRecord(Emr::OffsetClipRgn, dx, dy);
  DeviceContext::OffsetClipRgn(dx, dy);
}

// ---------------------------------------------------------------- drawing

void EmfRecorder::PolyRecord(uint32_t type16, uint32_t type32, std::span<const Point> pts) {
  // A single point beyond 16 bits, such as x = 40000, makes the whole record use the 32-bit
  // variant.
  const bool small = Fits16(pts);
  ByteWriter w = Begin(small ? type16 : type32);
  PutRect(w, LogicalBounds(pts));
  w.U32(static_cast<uint32_t>(pts.size()));
  for (const Point& p : pts) {
    if (small) {
      w.I16(static_cast<int16_t>(p.x));
      w.I16(static_cast<int16_t>(p.y));
    } else {
      w.I32(p.x);
      w.I32(p.y);
    }
  }
  EndRecord();
}

// Same as PolyRecord, but the polygon count and point total come first, then each polygon's point
// count, then the points.
void EmfRecorder::PolyPolyRecord(uint32_t type16, uint32_t type32, std::span<const Point> pts,
                                 std::span<const uint32_t> counts) {
  const bool small = Fits16(pts);
  ByteWriter w = Begin(small ? type16 : type32);
  PutRect(w, LogicalBounds(pts));
  w.U32(static_cast<uint32_t>(counts.size()));
  w.U32(static_cast<uint32_t>(pts.size()));
  for (uint32_t c : counts) w.U32(c);
  for (const Point& p : pts) {
    if (small) {
      w.I16(static_cast<int16_t>(p.x));
      w.I16(static_cast<int16_t>(p.y));
    } else {
      w.I32(p.x);
      w.I32(p.y);
    }
  }
  EndRecord();
}

void EmfRecorder::MoveToEx(int32_t x, int32_t y) {
  PointRecord(Emr::MoveToEx, x, y);
  DeviceContext::MoveToEx(x, y);
}
void EmfRecorder::LineTo(int32_t x, int32_t y) {
  PointRecord(Emr::LineTo, x, y);
  DeviceContext::LineTo(x, y);
}
void EmfRecorder::Polyline(std::span<const Point> pts) {
  PolyRecord(Emr::Polyline16, Emr::Polyline, pts);
  DeviceContext::Polyline(pts);
}
void EmfRecorder::PolylineTo(std::span<const Point> pts) {
  PolyRecord(Emr::PolylineTo16, Emr::PolylineTo, pts);
  DeviceContext::PolylineTo(pts);
}
void EmfRecorder::Polygon(std::span<const Point> pts) {
  PolyRecord(Emr::Polygon16, Emr::Polygon, pts);
  DeviceContext::Polygon(pts);
}
void EmfRecorder::PolyBezier(std::span<const Point> pts) {
  PolyRecord(Emr::PolyBezier16, Emr::PolyBezier, pts);
  DeviceContext::PolyBezier(pts);
}
void EmfRecorder::PolyBezierTo(std::span<const Point> pts) {
  PolyRecord(Emr::PolyBezierTo16, Emr::PolyBezierTo, pts);
  DeviceContext::PolyBezierTo(pts);
}
void EmfRecorder::PolyPolygon(std::span<const Point> pts, std::span<const uint32_t> counts) {
  PolyPolyRecord(Emr::PolyPolygon16, Emr::PolyPolygon, pts, counts);
  DeviceContext::PolyPolygon(pts, counts);
}
void EmfRecorder::PolyPolyline(std::span<const Point> pts, std::span<const uint32_t> counts) {
  PolyPolyRecord(Emr::PolyPolyline16, Emr::PolyPolyline, pts, counts);
  DeviceContext::PolyPolyline(pts, counts);
}
void EmfRecorder::PolyDraw(std::span<const Point> pts, std::span<const uint8_t> types) {
  // Only as many points as there are type bytes (and the reverse) are recorded, always with 32-bit
  // coordinates. EndRecord pads the trailing type bytes to 4.
  const size_t n = std::min(pts.size(), types.size());
  ByteWriter w = Begin(Emr::PolyDraw);
  PutRect(w, LogicalBounds(pts.first(n)));
  w.U32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    w.I32(pts[i].x);
    w.I32(pts[i].y);
  }
  w.Bytes(types.first(n));
  EndRecord();
  // The base receives the full spans, not the truncated ones.
  DeviceContext::PolyDraw(pts, types);
}
void EmfRecorder::Rectangle(const Rect& r) {
  RectRecord(Emr::Rectangle, r);
  DeviceContext::Rectangle(r);
}
void EmfRecorder::RoundRect(const Rect& r, int32_t cornerWidth, int32_t cornerHeight) {
  ByteWriter w = Begin(Emr::RoundRect);
  PutRect(w, r);
  w.I32(cornerWidth);
  w.I32(cornerHeight);
  EndRecord();
  DeviceContext::RoundRect(r, cornerWidth, cornerHeight);
}
void EmfRecorder::Ellipse(const Rect& r) {
  RectRecord(Emr::Ellipse, r);
  DeviceContext::Ellipse(r);
}

// Each arc record is the bounding box followed by the start and end points, in logical
// coordinates.
#define KAVEL_ARC_RECORD(Method, Record)                            \
  void EmfRecorder::Method(const Rect& r, Point start, Point end) { \
    ByteWriter w = Begin(Record);                                   \
    PutRect(w, r);                                                  \
    w.I32(start.x);                                                 \
    w.I32(start.y);                                                 \
    w.I32(end.x);                                                   \
    w.I32(end.y);                                                   \
    EndRecord();                                                    \
    DeviceContext::Method(r, start, end);                           \
  }
KAVEL_ARC_RECORD(Arc, Emr::Arc)
KAVEL_ARC_RECORD(ArcTo, Emr::ArcTo)
KAVEL_ARC_RECORD(Chord, Emr::Chord)
KAVEL_ARC_RECORD(Pie, Emr::Pie)
#undef KAVEL_ARC_RECORD

void EmfRecorder::AngleArc(Point center, uint32_t radius, float startDeg, float sweepDeg) {
  // Centre, radius, then the start angle and sweep in degrees as floats.
  ByteWriter w = Begin(Emr::AngleArc);
  w.I32(center.x);
  w.I32(center.y);
  w.U32(radius);
  w.F32(startDeg);
  w.F32(sweepDeg);
  EndRecord();
  DeviceContext::AngleArc(center, radius, startDeg, sweepDeg);
}

void EmfRecorder::SetPixelV(int32_t x, int32_t y, ColorRef color) {
  ByteWriter w = Begin(Emr::SetPixelV);
  w.I32(x);
  w.I32(y);
  w.U32(color);
  EndRecord();
  DeviceContext::SetPixelV(x, y, color);
}

void EmfRecorder::PatBlt(const Rect& r, uint32_t rop) {
  // Recorded as a block transfer with no source: device bounds, the logical destination as origin
  // and size, the raster operation, a zero source origin, an identity transform and zero colour,
  // usage and bitmap fields.
  ByteWriter w = Begin(Emr::BitBlt);
  PutRect(w, InclusiveDeviceRect(DeviceBoxOf({double(r.left), double(r.top), double(r.right), double(r.bottom)})));
  w.I32(r.left);
  w.I32(r.top);
  w.I32(r.Width());
  w.I32(r.Height());
  w.U32(rop);
  w.I32(0);
  w.I32(0);
  PutXForm(w, XForm{});
  w.U32(0);
  w.U32(0);
  for (int i = 0; i < 4; ++i) w.U32(0);  // no source bitmap
  EndRecord();
  DeviceContext::PatBlt(r, rop);
}

void EmfRecorder::FillRgn(const Region& deviceRegion, const LogBrush& brush) {
  // The brush is written for this fill only. It is never selected or retained, and it is deleted
  // right after the fill, so its slot stays at count 0 and can be reused.
  const uint32_t h = CreateBrushHandle(brush);
  ByteWriter w = Begin(Emr::FillRgn);
  PutRect(w, InclusiveDeviceRect(deviceRegion.BoundingBox()));
  // Region byte count, which must match what WriteRegion writes.
  w.U32(static_cast<uint32_t>(32 + deviceRegion.Rects().size() * 16));
  w.U32(h);
  WriteRegion(w, deviceRegion);
  EndRecord();
  U32Record(Emr::DeleteObject, h);
  DeviceContext::FillRgn(deviceRegion, brush);
}

void EmfRecorder::ExtTextOut(int32_t x, int32_t y, uint32_t options, const Rect* rect, std::u16string_view text,
                             std::span<const int32_t> dx) {
  // Readers place each character by the advance array; without one they
  // would measure with their own fonts and the line would not match ours.
  std::vector<int32_t> advances;
  bool pdy = (options & ExtTextOption::Pdy) != 0;
  // A caller's advances are used only when there are enough of them: one per character, or two
  // with the Pdy option. Otherwise the option is cleared and the advances are measured.
  if (!dx.empty() && dx.size() >= text.size() * (pdy ? 2 : 1)) {
    advances.assign(dx.begin(), dx.begin() + static_cast<std::ptrdiff_t>(text.size() * (pdy ? 2 : 1)));
  } else {
    pdy = false;
    options &= ~ExtTextOption::Pdy;
    double acc = 0;
    int32_t placed = 0;
    for (double a : CharAdvances(text)) {
      // Round the running sum so the errors do not add up along the line.
      acc += a;
      // For three advances of 3.4, the running sums 3.4, 6.8 and 10.2 round to 3, 7 and 10, giving
      // 3, 4 and 3. That keeps a line length of 10, where rounding each advance alone would give
      // 9.
      const int32_t next = RoundToInt(acc);
      advances.push_back(next - placed);
      placed = next;
    }
  }
  ByteWriter w = Begin(Emr::ExtTextOutW);
  // The bounds are written empty here and patched after drawing, when the base has reported what
  // the text covered.
  const size_t boundsAt = w.Position();
  PutRect(w, {0, 0, -1, -1});
  w.U32(1);  // GM_COMPATIBLE
  w.F32(0);
  w.F32(0);
  w.I32(x);
  w.I32(y);
  w.U32(static_cast<uint32_t>(text.size()));
  // 76 bytes: the 8-byte record header, 16 bytes of bounds, the 4-byte mode, two 4-byte scales,
  // then the 40-byte text block that ends with the advance offset.
  const uint32_t offString = 76;
  // String bytes rounded up to 4: three characters take 6 bytes, stored as 8.
  const uint32_t stringBytes = static_cast<uint32_t>(((text.size() * 2 + 3) / 4) * 4);
  w.U32(offString);
  w.U32(options);
  PutRect(w, rect ? *rect : Rect{0, 0, -1, -1});
  w.U32(offString + stringBytes);
  for (char16_t c : text) w.U16(c);
  w.PadTo4();
  for (int32_t a : advances) w.I32(a);
  EndRecord();
  // The record's own bounds: the device box of what this call draws.
  BoundsAccumulator before = bounds_;
  // bounds_ is swapped for an empty accumulator so that the RenderText callbacks during the base
  // call capture only this text. Afterwards it is merged back into the earlier bounds.
  bounds_ = BoundsAccumulator{};
  // The base draws with the same advances that were recorded, not the caller's dx, so the bounds
  // match what a reader will draw.
  DeviceContext::ExtTextOut(x, y, options, rect, text, advances);
  if (!bounds_.Empty()) {
    const Rect b = InclusiveDeviceRect(bounds_.Box());
    ByteWriter patch(out_);
    patch.PatchU32(boundsAt, static_cast<uint32_t>(b.left));
    patch.PatchU32(boundsAt + 4, static_cast<uint32_t>(b.top));
    patch.PatchU32(boundsAt + 8, static_cast<uint32_t>(b.right));
    patch.PatchU32(boundsAt + 12, static_cast<uint32_t>(b.bottom));
    before.Add(bounds_.Box());
  }
  bounds_ = before;
}

void EmfRecorder::BitmapRecord(uint32_t type, const Rect& dest, const Rect& src, const Image& image,
                               uint32_t ropOrColor, bool alpha) {
  std::optional<Image> premultiplied;
  // Alpha-blend sources are premultiplied. A picture whose pixels are each
  // opaque or clear black (a masked picture) is that already, and is not
  // copied.
  const bool asStored = !alpha || std::all_of(image.pixels.begin(), image.pixels.end(), [](uint32_t c) {
    // Pixels that are fully opaque or completely zero are already premultiplied, so the image is
    // used as stored.
    return (c >> 24) == 0xFF || c == 0;
  });
  if (!asStored) {
    premultiplied = image;
    for (uint32_t& c : premultiplied->pixels) {
      const uint32_t a = c >> 24;
      // Rounded premultiply per channel: alpha 0x80 and red 0xFF give (255 * 128 + 127) / 255 =
      // 128.
      auto mul = [&](uint32_t ch) { return (((c >> ch) & 0xFF) * a + 127) / 255 << ch; };
      c = (a << 24) | mul(16) | mul(8) | mul(0);
    }
  }
  const Image& stored = premultiplied ? *premultiplied : image;
  // A page-sized picture raw would make each page megabytes; compressed it
  // costs what its detail costs. Small ones stay raw for readers that know
  // no PNG.
  constexpr uint64_t kRawBitmapLimit = 64 * 1024;
  // The decision uses the raw byte size: 150 by 150 at 3 bytes per pixel is 67500 bytes, over the
  // 64 KiB limit, so it is compressed; 128 by 128 is 49152 bytes and stays raw.
  const bool compress = uint64_t(image.width) * uint64_t(image.height) * (alpha ? 4 : 3) > kRawBitmapLimit;
  const EncodedDib dib = compress ? EncodePngDib(stored, alpha) : EncodeDib(stored, alpha ? 32 : 24);
  const Rect devBounds =
      InclusiveDeviceRect(DeviceBoxOf({double(dest.left), double(dest.top), double(dest.right), double(dest.bottom)}));
  ByteWriter w = Begin(type);
  PutRect(w, devBounds);
  uint32_t headerSize = 0;
  if (type == Emr::StretchDIBits) {
    // 80 bytes: record header, bounds, six coordinates, four bitmap offset and size fields, usage,
    // raster operation, then the destination size.
    headerSize = 80;
    w.I32(dest.left);
    w.I32(dest.top);
    // Source rows of a bottom-up bitmap count from its last line.
    w.I32(src.left);
    // For an image 100 rows high, a source bottom of 30 becomes row 70 counted from the bottom
    // line.
    w.I32(image.height - src.bottom);
    w.I32(src.Width());
    w.I32(src.Height());
    w.U32(headerSize);
    w.U32(static_cast<uint32_t>(dib.info.size()));
    w.U32(static_cast<uint32_t>(headerSize + dib.info.size()));
    w.U32(static_cast<uint32_t>(dib.bits.size()));
    w.U32(DibUsage::RgbColors);
    w.U32(ropOrColor);
    w.I32(dest.Width());
    w.I32(dest.Height());
  } else {  // alpha blend and transparent transfer share one layout
    // 108 bytes: record header, bounds, destination, raster operation or colour, source origin,
    // transform, colour, usage, four bitmap offset and size fields, then the source size.
    headerSize = 108;
    w.I32(dest.left);
    w.I32(dest.top);
    w.I32(dest.Width());
    w.I32(dest.Height());
    w.U32(ropOrColor);
    w.I32(src.left);
    w.I32(src.top);
    PutXForm(w, XForm{});
    w.U32(0);
    w.U32(DibUsage::RgbColors);
    w.U32(headerSize);
    w.U32(static_cast<uint32_t>(dib.info.size()));
    w.U32(static_cast<uint32_t>(headerSize + dib.info.size()));
    w.U32(static_cast<uint32_t>(dib.bits.size()));
    w.I32(src.Width());
    w.I32(src.Height());
  }
  w.Bytes(dib.info);
  w.Bytes(dib.bits);
  EndRecord();
}

void EmfRecorder::StretchDIBits(const Rect& dest, const Rect& src, const Image& image, uint32_t rop) {
  // Empty images are neither recorded nor drawn.
  if (image.Empty()) return;
  BitmapRecord(Emr::StretchDIBits, dest, src, image, rop, false);
  DeviceContext::StretchDIBits(dest, src, image, rop);
}
void EmfRecorder::TransparentBlt(const Rect& dest, const Rect& src, const Image& image, ColorRef transparent) {
  if (image.Empty()) return;
  BitmapRecord(Emr::TransparentBlt, dest, src, image, transparent, false);
  DeviceContext::TransparentBlt(dest, src, image, transparent);
}
void EmfRecorder::AlphaBlend(const Rect& dest, const Rect& src, const Image& image, uint8_t constantAlpha,
                             bool srcAlpha) {
  if (image.Empty()) return;
  // BLENDFUNCTION: op AC_SRC_OVER, flags 0, constant alpha, format AC_SRC_ALPHA.
  const uint32_t blend = (uint32_t{constantAlpha} << 16) | (srcAlpha ? (1u << 24) : 0u);
  BitmapRecord(Emr::AlphaBlend, dest, src, image, blend, true);
  DeviceContext::AlphaBlend(dest, src, image, constantAlpha, srcAlpha);
}

// ---------------------------------------------------------------- paths

void EmfRecorder::BeginPath() {
  // Path calls write a record with no body, then update the base path state.
  Simple(Emr::BeginPath);
  DeviceContext::BeginPath();
}
void EmfRecorder::EndPath() {
  Simple(Emr::EndPath);
  DeviceContext::EndPath();
}
void EmfRecorder::CloseFigure() {
  Simple(Emr::CloseFigure);
  DeviceContext::CloseFigure();
}
void EmfRecorder::AbortPath() {
  Simple(Emr::AbortPath);
  DeviceContext::AbortPath();
}
void EmfRecorder::FlattenPath() {
  Simple(Emr::FlattenPath);
  DeviceContext::FlattenPath();
}
void EmfRecorder::WidenPath() {
  Simple(Emr::WidenPath);
  DeviceContext::WidenPath();
}
void EmfRecorder::FillPath() {
  // Path fill and stroke records carry an empty bounds box.
  RectRecord(Emr::FillPath, {0, 0, -1, -1});
  DeviceContext::FillPath();
}
void EmfRecorder::StrokePath() {
  RectRecord(Emr::StrokePath, {0, 0, -1, -1});
  DeviceContext::StrokePath();
}
void EmfRecorder::StrokeAndFillPath() {
  RectRecord(Emr::StrokeAndFillPath, {0, 0, -1, -1});
  DeviceContext::StrokeAndFillPath();
}
void EmfRecorder::SelectClipPath(int32_t mode) {
  U32Record(Emr::SelectClipPath, static_cast<uint32_t>(mode));
  DeviceContext::SelectClipPath(mode);
}

// ---------------------------------------------------------------- bounds

void EmfRecorder::AddBounds(const RectF& deviceBox) {
  // The box is clipped to the bounding box of the current clip region; a box that falls completely
  // outside it is not counted.
  RectF box = deviceBox;
  if (State().clip) {
    const RectF c = State().clip->BoundingBox();
    box = {std::max(box.left, c.left), std::max(box.top, c.top), std::min(box.right, c.right),
           std::min(box.bottom, c.bottom)};
    if (box.right < box.left || box.bottom < box.top) return;
  }
  bounds_.Add(box);
}

void EmfRecorder::RenderPath(const Path& path, bool, bool stroke) {
  // Called by the base while drawing. The path points are mapped to device space, and the box is
  // widened by half the pen width, scaled along x and never less than half a pixel when stroking.
  // A 10-unit pen at scale 1 widens the box by 5.
  const XForm m = LogicalToDevice();
  BoundsAccumulator b;
  for (const PointF& p : path.points) {
    const PointF d = m.Map(p.x, p.y);
    b.Add(d.x, d.y);
  }
  if (b.Empty()) return;
  const double half = stroke ? std::max(0.5, State().pen.width * m.ScaleX() / 2) : 0;
  const RectF box = b.Box();
  AddBounds({box.left - half, box.top - half, box.right + half, box.bottom + half});
}

void EmfRecorder::RenderText(const TextRun& run) {
  const XForm m = LogicalToDevice();
  BoundsAccumulator b;
  for (const PointF& corner : run.DeviceBox(m)) b.Add(corner.x, corner.y);
  // An opaque rectangle is added to the text box; a clipping rectangle then cuts the combined box
  // down, and a box left empty adds nothing.
  if (run.rect && (run.options & ExtTextOption::Opaque)) b.Add(DeviceBoxOf(*run.rect));
  if (b.Empty()) return;
  RectF box = b.Box();
  if (run.rect && (run.options & ExtTextOption::Clipped)) {
    const RectF c = DeviceBoxOf(*run.rect);
    box = {std::max(box.left, c.left), std::max(box.top, c.top), std::min(box.right, c.right),
           std::min(box.bottom, c.bottom)};
    if (box.right < box.left || box.bottom < box.top) return;
  }
  AddBounds(box);
}

// Images count their whole destination box in device space.
void EmfRecorder::RenderImage(const RectF& dest, const Image&, const Rect&) { AddBounds(DeviceBoxOf(dest)); }

}  // namespace kavel::gdi
