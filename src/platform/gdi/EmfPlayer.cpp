#include "platform/gdi/EmfPlayer.h"

#include <variant>
#include <vector>

#include "platform/gdi/Dib.h"
#include "platform/gdi/EmfFormat.h"

namespace kavel::gdi {
namespace {

constexpr size_t kMaxHandles = 65536;
constexpr size_t kMaxPoints = 16 * 1024 * 1024;
// Pixels all bitmap records and pattern brushes of one page may decode between
// them (128 MB of pictures); everything a page keeps alive was decoded, so this
// also bounds what its objects can hold.
constexpr uint64_t kPagePixelBudget = 32ull * 1024 * 1024;

struct OtherObject {};  // palettes, colour spaces: kept only so their slots exist
using GdiObject = std::variant<std::monostate, LogPen, LogBrush, LogFont, OtherObject>;

struct MfState {
  Mapping mapping;
  XForm world;
};

Rect ReadRect(ByteReader& in) {
  Rect r;
  r.left = in.I32();
  r.top = in.I32();
  r.right = in.I32();
  r.bottom = in.I32();
  return r;
}
XForm ReadXForm(ByteReader& in) {
  XForm x;
  x.m11 = static_cast<double>(in.F32());
  x.m12 = static_cast<double>(in.F32());
  x.m21 = static_cast<double>(in.F32());
  x.m22 = static_cast<double>(in.F32());
  x.dx = static_cast<double>(in.F32());
  x.dy = static_cast<double>(in.F32());
  return x;
}

class Player {
 public:
  Player(DeviceContext& target, const EmfHeader& header, const Rect& dest) : target_(target), header_(header) {
    DeviceCaps caps;
    caps.horzRes = header.device.cx > 0 ? header.device.cx : 1;
    caps.vertRes = header.device.cy > 0 ? header.device.cy : 1;
    caps.horzSizeMm = header.millimeters.cx > 0 ? header.millimeters.cx : 1;
    caps.vertSizeMm = header.millimeters.cy > 0 ? header.millimeters.cy : 1;
    state_.mapping = Mapping(caps);
    objects_.resize(std::min<size_t>(std::max<size_t>(header.handles, 1), kMaxHandles));

    // Frame (0.01 mm) to metafile device pixels, then onto `dest`.
    const double pxPerHmmX = caps.horzRes / (caps.horzSizeMm * 100.0);
    const double pxPerHmmY = caps.vertRes / (caps.vertSizeMm * 100.0);
    double fl = header.frame.left * pxPerHmmX, ft = header.frame.top * pxPerHmmY;
    double fw = (static_cast<double>(header.frame.right) - header.frame.left) * pxPerHmmX;
    double fh = (static_cast<double>(header.frame.bottom) - header.frame.top) * pxPerHmmY;
    if (fw <= 0 || fh <= 0) {
      fl = header.bounds.left;
      ft = header.bounds.top;
      fw = static_cast<double>(header.bounds.right) - header.bounds.left + 1;
      fh = static_cast<double>(header.bounds.bottom) - header.bounds.top + 1;
    }
    if (fw <= 0 || fh <= 0) fw = fh = 1;
    const double sx = dest.Width() / fw, sy = dest.Height() / fh;
    fit_ = {sx, 0, 0, sy, dest.left - fl * sx, dest.top - ft * sy};
    base_ = target.State().world;
    initialClip_ = target.State().clip;
  }

  PlayResult Play(std::span<const uint8_t> emf) {
    PlayResult result;
    target_.SaveDC();
    struct Restore {
      DeviceContext& dc;
      int32_t level;
      ~Restore() { dc.RestoreDC(level); }
    } restore{target_, target_.SaveLevel()};
    // Fresh defaults, as a metafile expects to start from them.
    target_.SelectStockObject(StockObject::BlackPen);
    target_.SelectStockObject(StockObject::WhiteBrush);
    target_.SetBkMode(BkMode::Opaque);
    target_.SetBkColor(Rgb(255, 255, 255));
    target_.SetTextColor(0);
    target_.SetTextAlign(0);
    target_.SetROP2(Rop2::CopyPen);
    target_.SetPolyFillMode(PolyFill::Alternate);
    UpdateTransform();
    baseLevel_ = target_.SaveLevel();

    EmfRecordReader reader(emf);
    EmfRecord rec;
    while (reader.Next(rec)) {
      ++result.records;
      try {
        switch (Dispatch(rec)) {
          case Outcome::Done: break;
          case Outcome::Ignored: ++result.ignored; break;
          case Outcome::Unknown: ++result.unknown; break;
        }
      } catch (const FormatError&) {
        ++result.rejected;
      }
      if (rec.type == Emr::Eof) break;
    }
    // Whatever the metafile left open must not leak into the caller's drawing.
    if (target_.InPath()) target_.AbortPath();
    return result;
  }

 private:
  enum class Outcome { Done, Ignored, Unknown };

  void UpdateTransform() {
    target_.SetWorldTransform(state_.world.Then(state_.mapping.ToDevice()).Then(fit_).Then(base_));
  }

  // Metafile device pixels to the target's device space (for regions).
  XForm DeviceToTarget() const { return fit_.Then(base_).Then(target_.MappingTransform()); }

  Region ReadRegion(ByteReader& in, uint32_t cbRgnData) {
    if (cbRgnData < 32) in.Fail("region too small");
    const size_t start = in.Position();
    in.Need(cbRgnData);
    in.U32();  // header size
    in.U32();  // type
    const uint32_t count = in.U32();
    in.U32();
    ReadRect(in);
    if (uint64_t{count} * 16 > cbRgnData - 32) in.Fail("region rectangles truncated");
    const XForm m = DeviceToTarget();
    std::vector<RectF> rects;
    for (uint32_t i = 0; i < count; ++i) {
      const Rect r = ReadRect(in);
      const PointF a = m.Map(r.left, r.top), b = m.Map(r.right, r.bottom);
      rects.push_back(RectF{a.x, a.y, b.x, b.y}.Normalized());
    }
    in.Seek(start + cbRgnData);
    return Region::FromRects(rects);
  }

  std::vector<Point> ReadPoints(ByteReader& in, uint32_t count, bool small) {
    if (count > kMaxPoints || uint64_t{count} * (small ? 4 : 8) > in.Remaining()) in.Fail("too many points");
    std::vector<Point> pts(count);
    for (auto& p : pts) {
      if (small) {
        p.x = in.I16();
        p.y = in.I16();
      } else {
        p.x = in.I32();
        p.y = in.I32();
      }
    }
    return pts;
  }

  GdiObject& Slot(uint32_t index, ByteReader& in) {
    if (index == 0 || index >= kMaxHandles) in.Fail("bad object index");
    if (index >= objects_.size()) objects_.resize(index + 1);  // some writers undercount
    return objects_[index];
  }

  Image ReadBitmap(const ByteReader& rec, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits,
                   uint32_t usage) {
    return DecodeDib(rec.Slice(offBmi, cbBmi), rec.Slice(offBits, cbBits), usage, &pixels_);
  }

  void DrawText(ByteReader& in, const ByteReader& rec, bool wide) {
    ReadRect(in);  // bounds
    in.U32();      // graphics mode
    in.F32();
    in.F32();
    DrawEmrText(in, rec, wide);
  }

  void DrawEmrText(ByteReader& in, const ByteReader& rec, bool wide) {
    const int32_t x = in.I32(), y = in.I32();
    const uint32_t nChars = in.U32();
    const uint32_t offString = in.U32();
    const uint32_t options = in.U32();
    const Rect rect = ReadRect(in);
    const uint32_t offDx = in.U32();
    std::u16string text;
    if (wide) {
      const auto bytes = rec.Slice(offString, uint64_t{nChars} * 2);
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    } else {
      text = DecodeAnsi(rec.Slice(offString, nChars));
    }
    std::vector<int32_t> dx;
    if (offDx != 0 && nChars > 0) {
      const bool pdy = (options & ExtTextOption::Pdy) != 0;
      ByteReader d(rec.Slice(offDx, uint64_t{nChars} * (pdy ? 8 : 4)), "text advances");
      for (uint32_t i = 0; i < nChars * (pdy ? 2u : 1u); ++i) dx.push_back(d.I32());
    }
    const bool hasRect = (options & (ExtTextOption::Opaque | ExtTextOption::Clipped)) != 0;
    target_.ExtTextOut(x, y, options & ~ExtTextOption::GlyphIndex, hasRect ? &rect : nullptr, text, dx);
  }

  Outcome Dispatch(const EmfRecord& r) {
    const ByteReader rec(r.data, "metafile record");
    ByteReader in(r.data, "metafile record");
    in.Seek(8);
    auto& dc = target_;
    switch (r.type) {
      case Emr::Header:
      case Emr::Eof: return Outcome::Done;

      // --- mapping and transforms
      case Emr::SetMapMode:
        state_.mapping.SetMapMode(static_cast<MapMode>(in.U32()));
        UpdateTransform();
        return Outcome::Done;
      case Emr::SetWindowExtEx: {
        const int32_t cx = in.I32(), cy = in.I32();
        state_.mapping.SetWindowExt(cx, cy);
        UpdateTransform();
        return Outcome::Done;
      }
      case Emr::SetViewportExtEx: {
        const int32_t cx = in.I32(), cy = in.I32();
        state_.mapping.SetViewportExt(cx, cy);
        UpdateTransform();
        return Outcome::Done;
      }
      case Emr::SetWindowOrgEx: {
        const int32_t x = in.I32(), y = in.I32();
        state_.mapping.SetWindowOrg(x, y);
        UpdateTransform();
        return Outcome::Done;
      }
      case Emr::SetViewportOrgEx: {
        const int32_t x = in.I32(), y = in.I32();
        state_.mapping.SetViewportOrg(x, y);
        UpdateTransform();
        return Outcome::Done;
      }
      case Emr::ScaleViewportExtEx:
      case Emr::ScaleWindowExtEx: {
        const int32_t xn = in.I32(), xd = in.I32(), yn = in.I32(), yd = in.I32();
        if (xd == 0 || yd == 0) in.Fail("zero scale divisor");
        const Size e = r.type == Emr::ScaleWindowExtEx ? state_.mapping.WindowExt() : state_.mapping.ViewportExt();
        const int32_t cx = MulDiv(e.cx, xn, xd), cy = MulDiv(e.cy, yn, yd);
        if (r.type == Emr::ScaleWindowExtEx)
          state_.mapping.SetWindowExt(cx, cy);
        else
          state_.mapping.SetViewportExt(cx, cy);
        UpdateTransform();
        return Outcome::Done;
      }
      case Emr::SetWorldTransform: {
        const XForm x = ReadXForm(in);
        if (x.Invertible()) state_.world = x;
        UpdateTransform();
        return Outcome::Done;
      }
      case Emr::ModifyWorldTransform: {
        const XForm x = ReadXForm(in);
        const uint32_t mode = in.U32();
        if (mode == WorldTransformMode::Identity)
          state_.world = XForm{};
        else if (mode == WorldTransformMode::LeftMultiply)
          state_.world = x.Then(state_.world);
        else if (mode == WorldTransformMode::RightMultiply)
          state_.world = state_.world.Then(x);
        else if (mode == 4)
          state_.world = x;  // MWT_SET
        if (!state_.world.Invertible()) state_.world = XForm{};
        UpdateTransform();
        return Outcome::Done;
      }
      case Emr::SaveDC:
        saved_.push_back(state_);
        dc.SaveDC();
        return Outcome::Done;
      case Emr::RestoreDC: {
        const int64_t n = in.I32();  // widened: the negation of INT32_MIN must not overflow
        const auto depth = static_cast<int64_t>(saved_.size());
        const int64_t back = n < 0 ? -n : depth - n + 1;
        if (back <= 0 || back > depth) in.Fail("restore beyond the saved states");
        state_ = saved_[static_cast<size_t>(depth - back)];
        saved_.resize(static_cast<size_t>(depth - back));
        dc.RestoreDC(static_cast<int32_t>(-back));
        return Outcome::Done;
      }

      // --- objects
      case Emr::CreatePen: {
        const uint32_t ih = in.U32();
        LogPen p;
        p.style = in.U32();
        p.width = in.I32();
        in.I32();
        p.color = in.U32() & 0x00FFFFFFu;
        Slot(ih, in) = p;
        return Outcome::Done;
      }
      case Emr::ExtCreatePen: {
        const uint32_t ih = in.U32();
        in.U32();
        in.U32();
        in.U32();
        in.U32();
        LogPen p;
        p.style = in.U32();
        p.width = static_cast<int32_t>(in.U32());
        const uint32_t brushStyle = in.U32();
        p.color = in.U32() & 0x00FFFFFFu;
        if (brushStyle == BrushStyle::Null) p.style = (p.style & ~PenStyle::StyleMask) | PenStyle::Null;
        if ((p.style & PenStyle::Geometric) == 0) p.width = 0;
        Slot(ih, in) = p;
        return Outcome::Done;
      }
      case Emr::CreateBrushIndirect: {
        const uint32_t ih = in.U32();
        LogBrush b;
        b.style = in.U32();
        b.color = in.U32() & 0x00FFFFFFu;
        b.hatch = in.U32();
        if (b.style != BrushStyle::Null && b.style != BrushStyle::Hatched) b.style = BrushStyle::Solid;
        Slot(ih, in) = b;
        return Outcome::Done;
      }
      case Emr::CreateDIBPatternBrushPt:
      case Emr::CreateMonoBrush: {
        const uint32_t ih = in.U32();
        const uint32_t usage = in.U32();
        const uint32_t offBmi = in.U32(), cbBmi = in.U32(), offBits = in.U32(), cbBits = in.U32();
        LogBrush b;
        b.style = BrushStyle::DibPatternPt;
        b.pattern = std::make_shared<Image>(
            ReadBitmap(rec, offBmi, cbBmi, offBits, cbBits, r.type == Emr::CreateMonoBrush ? 0 : usage));
        Slot(ih, in) = b;
        return Outcome::Done;
      }
      case Emr::ExtCreateFontIndirectW: {
        const uint32_t ih = in.U32();
        LogFont f;
        f.height = in.I32();
        f.width = in.I32();
        f.escapement = in.I32();
        f.orientation = in.I32();
        f.weight = in.I32();
        f.italic = in.U8();
        f.underline = in.U8();
        f.strikeOut = in.U8();
        f.charSet = in.U8();
        f.outPrecision = in.U8();
        f.clipPrecision = in.U8();
        f.quality = in.U8();
        f.pitchAndFamily = in.U8();
        for (int i = 0; i < 32; ++i) {
          const char16_t c = in.U16();
          if (c == 0) break;
          f.faceName.push_back(c);
        }
        Slot(ih, in) = f;
        return Outcome::Done;
      }
      case Emr::CreatePalette:
      case Emr::CreateColorSpace:
      case Emr::CreateColorSpaceW: {
        const uint32_t ih = in.U32();
        Slot(ih, in) = OtherObject{};
        return Outcome::Ignored;
      }
      case Emr::SelectObject: {
        const uint32_t ih = in.U32();
        if (ih & kStockObjectFlag) {
          const auto id = static_cast<StockObject>(ih & ~kStockObjectFlag);
          if (IsPenStock(id) || IsBrushStock(id) || IsFontStock(id)) dc.SelectStockObject(id);
          return Outcome::Done;
        }
        GdiObject& o = Slot(ih, in);
        if (auto* p = std::get_if<LogPen>(&o))
          dc.SelectPen(*p);
        else if (auto* b = std::get_if<LogBrush>(&o))
          dc.SelectBrush(*b);
        else if (auto* f = std::get_if<LogFont>(&o))
          dc.SelectFont(*f);
        else
          in.Fail("selecting an empty object slot");
        return Outcome::Done;
      }
      case Emr::DeleteObject: {
        const uint32_t ih = in.U32();
        if (!(ih & kStockObjectFlag)) Slot(ih, in) = std::monostate{};
        return Outcome::Done;
      }

      // --- modes
      case Emr::SetBkMode: dc.SetBkMode(in.I32()); return Outcome::Done;
      case Emr::SetBkColor: dc.SetBkColor(in.U32()); return Outcome::Done;
      case Emr::SetTextColor: dc.SetTextColor(in.U32()); return Outcome::Done;
      case Emr::SetTextAlign: dc.SetTextAlign(in.U32()); return Outcome::Done;
      case Emr::SetRop2: dc.SetROP2(in.I32()); return Outcome::Done;
      case Emr::SetStretchBltMode: dc.SetStretchBltMode(in.I32()); return Outcome::Done;
      case Emr::SetPolyFillMode: dc.SetPolyFillMode(in.I32()); return Outcome::Done;
      case Emr::SetArcDirection: dc.SetArcDirection(in.I32()); return Outcome::Done;
      case Emr::SetMiterLimit: dc.SetMiterLimit(in.U32()); return Outcome::Done;
      case Emr::SetBrushOrgEx: {
        const int32_t x = in.I32(), y = in.I32();
        dc.SetBrushOrgEx(x, y);
        return Outcome::Done;
      }

      // --- clipping
      case Emr::IntersectClipRect: dc.IntersectClipRect(ReadRect(in)); return Outcome::Done;
      case Emr::ExcludeClipRect: dc.ExcludeClipRect(ReadRect(in)); return Outcome::Done;
      case Emr::OffsetClipRgn: {
        const int32_t x = in.I32(), y = in.I32();
        dc.OffsetClipRgn(x, y);
        return Outcome::Done;
      }
      case Emr::ExtSelectClipRgn: {
        const uint32_t cb = in.U32();
        const auto mode = static_cast<int32_t>(in.U32());
        if (cb < 32) {
          if (mode == RegionMode::Copy) dc.SelectClipRegion(initialClip_, RegionMode::Copy);
          return Outcome::Done;
        }
        Region region = ReadRegion(in, cb);
        if (mode == RegionMode::Copy && initialClip_) region = region.Intersected(*initialClip_);
        dc.SelectClipRegion(region, mode);
        return Outcome::Done;
      }
      case Emr::SelectClipPath: dc.SelectClipPath(in.I32()); return Outcome::Done;

      // --- lines and shapes
      case Emr::MoveToEx: {
        const int32_t x = in.I32(), y = in.I32();
        dc.MoveToEx(x, y);
        return Outcome::Done;
      }
      case Emr::LineTo: {
        const int32_t x = in.I32(), y = in.I32();
        dc.LineTo(x, y);
        return Outcome::Done;
      }
      case Emr::Polyline:
      case Emr::Polyline16:
      case Emr::Polygon:
      case Emr::Polygon16:
      case Emr::PolyBezier:
      case Emr::PolyBezier16:
      case Emr::PolylineTo:
      case Emr::PolylineTo16:
      case Emr::PolyBezierTo:
      case Emr::PolyBezierTo16: {
        ReadRect(in);
        const uint32_t count = in.U32();
        const bool small = r.type >= Emr::PolyBezier16;
        const auto pts = ReadPoints(in, count, small);
        switch (small ? r.type - Emr::PolyBezier16 + Emr::PolyBezier : r.type) {
          case Emr::Polyline: dc.Polyline(pts); break;
          case Emr::Polygon: dc.Polygon(pts); break;
          case Emr::PolyBezier: dc.PolyBezier(pts); break;
          case Emr::PolylineTo: dc.PolylineTo(pts); break;
          default: dc.PolyBezierTo(pts); break;
        }
        return Outcome::Done;
      }
      case Emr::PolyPolyline:
      case Emr::PolyPolyline16:
      case Emr::PolyPolygon:
      case Emr::PolyPolygon16: {
        ReadRect(in);
        const uint32_t nPolys = in.U32();
        const uint32_t total = in.U32();
        if (uint64_t{nPolys} * 4 > in.Remaining()) in.Fail("too many polygons");
        std::vector<uint32_t> counts(nPolys);
        uint64_t sum = 0;
        for (auto& c : counts) sum += (c = in.U32());
        if (sum != total) in.Fail("polygon counts do not add up");
        const bool small = r.type == Emr::PolyPolyline16 || r.type == Emr::PolyPolygon16;
        const auto pts = ReadPoints(in, total, small);
        if (r.type == Emr::PolyPolygon || r.type == Emr::PolyPolygon16)
          dc.PolyPolygon(pts, counts);
        else
          dc.PolyPolyline(pts, counts);
        return Outcome::Done;
      }
      case Emr::PolyDraw:
      case Emr::PolyDraw16: {
        ReadRect(in);
        const uint32_t count = in.U32();
        const auto pts = ReadPoints(in, count, r.type == Emr::PolyDraw16);
        const auto types = in.Bytes(count);
        dc.PolyDraw(pts, types);
        return Outcome::Done;
      }
      case Emr::Rectangle: dc.Rectangle(ReadRect(in)); return Outcome::Done;
      case Emr::Ellipse: dc.Ellipse(ReadRect(in)); return Outcome::Done;
      case Emr::RoundRect: {
        const Rect box = ReadRect(in);
        const int32_t cx = in.I32(), cy = in.I32();
        dc.RoundRect(box, cx, cy);
        return Outcome::Done;
      }
      case Emr::Arc:
      case Emr::ArcTo:
      case Emr::Chord:
      case Emr::Pie: {
        const Rect box = ReadRect(in);
        Point s, e;
        s.x = in.I32();
        s.y = in.I32();
        e.x = in.I32();
        e.y = in.I32();
        if (r.type == Emr::Arc)
          dc.Arc(box, s, e);
        else if (r.type == Emr::ArcTo)
          dc.ArcTo(box, s, e);
        else if (r.type == Emr::Chord)
          dc.Chord(box, s, e);
        else
          dc.Pie(box, s, e);
        return Outcome::Done;
      }
      case Emr::AngleArc: {
        Point c;
        c.x = in.I32();
        c.y = in.I32();
        const uint32_t radius = in.U32();
        const float start = in.F32(), sweep = in.F32();
        dc.AngleArc(c, radius, start, sweep);
        return Outcome::Done;
      }
      case Emr::SetPixelV: {
        const int32_t x = in.I32(), y = in.I32();
        dc.SetPixelV(x, y, in.U32());
        return Outcome::Done;
      }
      case Emr::FillRgn: {
        ReadRect(in);
        const uint32_t cb = in.U32();
        const uint32_t ih = in.U32();
        const Region region = ReadRegion(in, cb);
        const LogBrush* brush = nullptr;
        LogBrush stock;
        if (ih & kStockObjectFlag) {
          stock = StockBrush(static_cast<StockObject>(ih & ~kStockObjectFlag));
          brush = &stock;
        } else {
          brush = std::get_if<LogBrush>(&Slot(ih, in));
        }
        if (!brush) in.Fail("fill region without a brush");
        dc.FillRgn(region, *brush);
        return Outcome::Done;
      }
      case Emr::PaintRgn: {
        ReadRect(in);
        const uint32_t cb = in.U32();
        dc.FillRgn(ReadRegion(in, cb), dc.State().brush);
        return Outcome::Done;
      }

      // --- paths
      case Emr::BeginPath: dc.BeginPath(); return Outcome::Done;
      case Emr::EndPath: dc.EndPath(); return Outcome::Done;
      case Emr::CloseFigure: dc.CloseFigure(); return Outcome::Done;
      case Emr::AbortPath: dc.AbortPath(); return Outcome::Done;
      case Emr::FillPath: dc.FillPath(); return Outcome::Done;
      case Emr::StrokePath: dc.StrokePath(); return Outcome::Done;
      case Emr::StrokeAndFillPath: dc.StrokeAndFillPath(); return Outcome::Done;
      case Emr::FlattenPath: dc.FlattenPath(); return Outcome::Done;
      case Emr::WidenPath: dc.WidenPath(); return Outcome::Done;

      // --- text
      case Emr::ExtTextOutW: DrawText(in, rec, true); return Outcome::Done;
      case Emr::ExtTextOutA: DrawText(in, rec, false); return Outcome::Done;
      case Emr::PolyTextOutW:
      case Emr::PolyTextOutA: {
        ReadRect(in);
        in.U32();
        in.F32();
        in.F32();
        const uint32_t n = in.U32();
        if (uint64_t{n} * 40 > in.Remaining()) in.Fail("too many strings");
        for (uint32_t i = 0; i < n; ++i) DrawEmrText(in, rec, r.type == Emr::PolyTextOutW);
        return Outcome::Done;
      }
      case Emr::SmallTextOut: {
        const int32_t x = in.I32(), y = in.I32();
        const uint32_t n = in.U32();
        const uint32_t options = in.U32();
        in.U32();
        in.F32();
        in.F32();
        Rect rect;
        const bool hasRect = (options & ExtTextOption::NoRect) == 0;
        if (hasRect) rect = ReadRect(in);
        std::u16string text;
        if (options & ExtTextOption::SmallChars) {
          text = DecodeAnsi(in.Bytes(n));
        } else {
          if (uint64_t{n} * 2 > in.Remaining()) in.Fail("text truncated");
          for (uint32_t i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(in.U16()));
        }
        const uint32_t opts =
            options & ~(ExtTextOption::NoRect | ExtTextOption::SmallChars | ExtTextOption::GlyphIndex);
        dc.ExtTextOut(x, y, opts,
                      hasRect && (opts & (ExtTextOption::Opaque | ExtTextOption::Clipped)) ? &rect : nullptr, text);
        return Outcome::Done;
      }

      // --- bitmaps
      case Emr::BitBlt:
      case Emr::StretchBlt: {
        ReadRect(in);
        const int32_t x = in.I32(), y = in.I32(), cx = in.I32(), cy = in.I32();
        const Rect dest = Rect::FromOriginSize(x, y, cx, cy);
        const uint32_t rop = in.U32();
        const int32_t xSrc = in.I32(), ySrc = in.I32();
        ReadXForm(in);
        in.U32();
        const uint32_t usage = in.U32();
        const uint32_t offBmi = in.U32(), cbBmi = in.U32(), offBits = in.U32(), cbBits = in.U32();
        if (cbBmi == 0) {
          dc.PatBlt(dest.Normalized(), rop);
          return Outcome::Done;
        }
        int64_t cxSrc = cx, cySrc = cy;
        if (r.type == Emr::StretchBlt) {
          cxSrc = in.I32();
          cySrc = in.I32();
        }
        const Image img = ReadBitmap(rec, offBmi, cbBmi, offBits, cbBits, usage);
        dc.StretchDIBits(dest.Normalized(), Rect::FromOriginSize(xSrc, ySrc, std::abs(cxSrc), std::abs(cySrc)), img,
                         rop);
        return Outcome::Done;
      }
      case Emr::StretchDIBits:
      case Emr::SetDIBitsToDevice: {
        ReadRect(in);
        const int32_t xDest = in.I32(), yDest = in.I32();
        const int32_t xSrc = in.I32(), ySrc = in.I32(), cxSrc = in.I32(), cySrc = in.I32();
        const uint32_t offBmi = in.U32(), cbBmi = in.U32(), offBits = in.U32(), cbBits = in.U32();
        const uint32_t usage = in.U32();
        uint32_t rop = Raster::SrcCopy;
        int32_t cxDest = cxSrc, cyDest = cySrc;
        if (r.type == Emr::StretchDIBits) {
          rop = in.U32();
          cxDest = in.I32();
          cyDest = in.I32();
        }
        if (cbBmi == 0) {
          dc.PatBlt(Rect::FromOriginSize(xDest, yDest, cxDest, cyDest).Normalized(), rop);
          return Outcome::Done;
        }
        const BitmapInfoHeader bih = ReadBitmapInfoHeader(rec.Slice(offBmi, cbBmi));
        const Image img = ReadBitmap(rec, offBmi, cbBmi, offBits, cbBits, usage);
        // Source rows of a bottom-up bitmap count from its last line.
        const int64_t h = std::abs(int64_t{cySrc});
        const int32_t top = bih.height > 0 ? Saturate(img.height - (ySrc + h)) : ySrc;
        dc.StretchDIBits(Rect::FromOriginSize(xDest, yDest, cxDest, cyDest).Normalized(),
                         Rect::FromOriginSize(xSrc, top, std::abs(int64_t{cxSrc}), h), img, rop);
        return Outcome::Done;
      }
      case Emr::AlphaBlend:
      case Emr::TransparentBlt: {
        ReadRect(in);
        const int32_t x = in.I32(), y = in.I32(), cx = in.I32(), cy = in.I32();
        const Rect dest = Rect::FromOriginSize(x, y, cx, cy);
        const uint32_t param = in.U32();
        const int32_t xSrc = in.I32(), ySrc = in.I32();
        ReadXForm(in);
        in.U32();
        const uint32_t usage = in.U32();
        const uint32_t offBmi = in.U32(), cbBmi = in.U32(), offBits = in.U32(), cbBits = in.U32();
        const int32_t cxSrc = in.I32(), cySrc = in.I32();
        Image img = ReadBitmap(rec, offBmi, cbBmi, offBits, cbBits, usage);
        const Rect src = Rect::FromOriginSize(xSrc, ySrc, std::abs(int64_t{cxSrc}), std::abs(int64_t{cySrc}));
        if (r.type == Emr::TransparentBlt) {
          dc.TransparentBlt(dest.Normalized(), src, img, param & 0x00FFFFFFu);
          return Outcome::Done;
        }
        const auto constantAlpha = static_cast<uint8_t>((param >> 16) & 0xFF);
        const bool srcAlpha = ((param >> 24) & 1) != 0;
        if (srcAlpha) {
          // Stored premultiplied; our images are straight.
          for (uint32_t& c : img.pixels) {
            const uint32_t a = c >> 24;
            if (a == 0 || a == 255) continue;
            auto un = [&](uint32_t ch) { return std::min(255u, ((c >> ch) & 0xFF) * 255 / a) << ch; };
            c = (a << 24) | un(16) | un(8) | un(0);
          }
        }
        dc.AlphaBlend(dest.Normalized(), src, img, constantAlpha, srcAlpha);
        return Outcome::Done;
      }

      // --- without effect on our devices
      case Emr::GdiComment:
      case Emr::SetIcmMode:
      case Emr::SetColorSpace:
      case Emr::DeleteColorSpace:
      case Emr::SetIcmProfileA:
      case Emr::SetIcmProfileW:
      case Emr::ColorMatchToTargetW:
      case Emr::ColorCorrectPalette:
      case Emr::SelectPalette:
      case Emr::RealizePalette:
      case Emr::SetPaletteEntries:
      case Emr::ResizePalette:
      case Emr::SetMapperFlags:
      case Emr::SetColorAdjustment:
      case Emr::SetLayout:
      case Emr::SetMetaRgn:
      case Emr::SetTextJustification:
      case Emr::ForceUfiMapping:
      case Emr::SetLinkedUfis:
      case Emr::PixelFormat:
      case Emr::GlsRecord:
      case Emr::GlsBoundedRecord:
      case Emr::DrawEscape:
      case Emr::ExtEscape:
      case Emr::NamedEscape: return Outcome::Ignored;
      default: return Outcome::Unknown;
    }
  }

  DeviceContext& target_;
  EmfHeader header_;
  MfState state_;
  std::vector<MfState> saved_;
  std::vector<GdiObject> objects_;
  XForm fit_;
  XForm base_;
  std::optional<Region> initialClip_;
  int32_t baseLevel_ = 0;
  PixelBudget pixels_{kPagePixelBudget, "page picture budget"};
};

}  // namespace

std::u16string DecodeAnsi(std::span<const uint8_t> text) {
  // 0x80..0x9F of Windows-1252; the rest matches Latin-1. Undefined bytes map to themselves.
  static constexpr char16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::u16string out;
  out.reserve(text.size());
  for (uint8_t b : text) out.push_back(b >= 0x80 && b < 0xA0 ? k80[b - 0x80] : char16_t{b});
  return out;
}

PlayResult PlayEnhMetaFile(DeviceContext& target, std::span<const uint8_t> emf, const Rect& dest) {
  const EmfHeader header = EmfHeader::DecodeFrom(emf);
  if (header.bytes > emf.size()) throw FormatError("metafile: shorter than its header says");
  const auto body = emf.first(header.bytes);
  {
    // Check the whole structure first, so a broken file draws nothing.
    EmfRecordReader check(body);
    EmfRecord rec;
    while (check.Next(rec)) {
    }
  }
  Player player(target, header, dest);
  return player.Play(body);
}

}  // namespace kavel::gdi
