/*
 * Replays an enhanced metafile onto a DeviceContext. PlayEnhMetaFile decodes the header and walks
 * every record once to check the structure. A Player then derives a transform that fits the
 * metafile's frame into `dest`, resets the target's drawing state inside a SaveDC, and dispatches
 * each record through a static table of member handlers. The handlers keep their own mapping and
 * world transform in state_, saved in step with the target's save levels. They hold created pens,
 * brushes and fonts in a table indexed by handle, and decode bitmaps against one pixel budget. A
 * record whose handler throws FormatError is counted as rejected, and play goes on with the next
 * record.
 */
#include "platform/gdi/EmfPlayer.h"

#include <array>
#include <initializer_list>
#include <variant>
#include <vector>

#include "platform/gdi/Dib.h"
#include "platform/gdi/EmfFormat.h"
#include "platform/gdi/GdiErrors.h"

namespace kavel::gdi {
namespace {

// Slot refuses any handle index at or above this value, and the constructor never sizes the table
// larger.
constexpr size_t kMaxHandles = 65536;
// Caps the points in one record. At 8 bytes per 32-bit point, that allows up to 128 MB of
// coordinates.
constexpr size_t kMaxPoints = 16 * 1024 * 1024;
// Pixels all bitmap records and pattern brushes of one page may decode between
// them (128 MB of pictures); everything a page keeps alive was decoded, so this
// also bounds what its objects can hold.
constexpr uint64_t kPagePixelBudget = 32ull * 1024 * 1024;

struct OtherObject {};  // palettes, colour spaces: kept only so their slots exist
using GdiObject = std::variant<std::monostate, LogPen, LogBrush, LogFont, OtherObject>;

// The part of the playback state the player tracks itself. It is pushed on SaveDC and popped on
// RestoreDC, so it follows the target's own saves.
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
// Six 32-bit floats in the order m11, m12, m21, m22, dx, dy, widened to double.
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

// Each PlayEnhMetaFile call builds a new Player, so the object table, saved states and pixel
// budget start fresh for every play.
class Player {
 public:
  Player(DeviceContext& target, const EmfHeader& header, const Rect& dest) : target_(target), header_(header) {
    DeviceCaps caps;
    // Zero or negative sizes become 1, so the pixel-per-0.01-mm ratios below never divide by zero.
    caps.horzRes = header.device.cx > 0 ? header.device.cx : 1;
    caps.vertRes = header.device.cy > 0 ? header.device.cy : 1;
    caps.horzSizeMm = header.millimeters.cx > 0 ? header.millimeters.cx : 1;
    caps.vertSizeMm = header.millimeters.cy > 0 ? header.millimeters.cy : 1;
    state_.mapping = Mapping(caps);
    // At least one slot and at most kMaxHandles. Slot grows the table later when a record names a
    // higher index.
    objects_.resize(std::min<size_t>(std::max<size_t>(header.handles, 1), kMaxHandles));

    // Frame (0.01 mm) to metafile device pixels, then onto `dest`.
    const double pxPerHmmX = caps.horzRes / (caps.horzSizeMm * 100.0);
    const double pxPerHmmY = caps.vertRes / (caps.vertSizeMm * 100.0);
    // For example, a device 1920 px wide on 508 mm gives 1920 / 50800 px per 0.01 mm. A frame from
    // 0 to 50800 then spans 1920 px.
    double fl = header.frame.left * pxPerHmmX, ft = header.frame.top * pxPerHmmY;
    double fw = (static_cast<double>(header.frame.right) - header.frame.left) * pxPerHmmX;
    double fh = (static_cast<double>(header.frame.bottom) - header.frame.top) * pxPerHmmY;
    // An empty frame falls back to the bounds. These are inclusive device pixels, hence the +1:
    // left 0, right 99 gives 100.
    if (fw <= 0 || fh <= 0) {
      fl = header.bounds.left;
      ft = header.bounds.top;
      fw = static_cast<double>(header.bounds.right) - header.bounds.left + 1;
      fh = static_cast<double>(header.bounds.bottom) - header.bounds.top + 1;
    }
    // When both frame and bounds are degenerate, a 1x1 unit keeps the scales finite.
    if (fw <= 0 || fh <= 0) fw = fh = 1;
    const double sx = dest.Width() / fw, sy = dest.Height() / fh;
    // Maps the frame's top-left onto dest's top-left and stretches the frame to fill dest. With fl
    // = 10, sx = 2 and dest.left = 100, x maps to 2x + 80, so 10 lands on 100.
    fit_ = {sx, 0, 0, sy, dest.left - fl * sx, dest.top - ft * sy};
    // The caller's world transform and clip at construction time. Metafile drawing is composed on
    // top of the first, and Copy clip selections are narrowed by the second.
    base_ = target.State().world;
    initialClip_ = target.State().clip;
  }

  PlayResult Play(std::span<const uint8_t> emf) {
    PlayResult result;
    // The guard restores to the level taken right after this SaveDC, both on return and when an
    // exception escapes play.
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
    // Installs the composed transform before any record draws. Without it, the first records would
    // use only the caller's world transform.
    UpdateTransform();
    baseLevel_ = target_.SaveLevel();

    EmfRecordReader reader(emf);
    EmfRecord rec;
    while (reader.Next(rec)) {
      ++result.records;
      // Only FormatError is absorbed per record. Any other exception leaves Play, and the guard
      // still restores the target.
      try {
        switch (Dispatch(rec)) {
          case Outcome::Done: break;
          case Outcome::Ignored: ++result.ignored; break;
          case Outcome::Unknown: ++result.unknown; break;
        }
      } catch (const FormatError&) {
        ++result.rejected;
      }
      // Records after the end-of-file record are never played.
      if (rec.type == Emr::Eof) break;
    }
    // Whatever the metafile left open must not leak into the caller's drawing.
    if (target_.InPath()) target_.AbortPath();
    return result;
  }

 private:
  // Done counts as played. Ignored marks types without effect here, and Unknown marks types with
  // no handler. Play tallies the last two in PlayResult.
  enum class Outcome { Done, Ignored, Unknown };

  void UpdateTransform() {
    // Order of application: world transform, then logical-to-metafile-device mapping, then the fit
    // into dest, then the caller's own world transform. Every change to mapping or world must call
    // this again.
    target_.SetWorldTransform(state_.world.Then(state_.mapping.ToDevice()).Then(fit_).Then(base_));
  }

  // Metafile device pixels to the target's device space (for regions).
  XForm DeviceToTarget() const { return fit_.Then(base_).Then(target_.MappingTransform()); }

  // Region data is a 32-byte header (size, type, rectangle count, buffer size, bounds) followed by
  // 16-byte rectangles.
  Region ReadRegion(ByteReader& in, uint32_t cbRgnData) {
    if (cbRgnData < 32) in.Fail(GdiMessage(GdiText::RegionTooSmall));
    const size_t start = in.Position();
    // The whole block must be present before any field of it is read.
    in.Need(cbRgnData);
    in.U32();  // header size
    in.U32();  // type
    const uint32_t count = in.U32();
    in.U32();
    ReadRect(in);
    // Checked in 64 bits so a huge count cannot wrap. For example, cbRgnData = 64 leaves room for
    // exactly 2 rectangles.
    if (uint64_t{count} * 16 > cbRgnData - 32) in.Fail(GdiMessage(GdiText::RegionRectanglesTruncated));
    const XForm m = DeviceToTarget();
    std::vector<RectF> rects;
    for (uint32_t i = 0; i < count; ++i) {
      const Rect r = ReadRect(in);
      const PointF a = m.Map(r.left, r.top), b = m.Map(r.right, r.bottom);
      // Each rectangle is mapped by two corners and normalized, because the transform may flip an
      // axis.
      rects.push_back(RectF{a.x, a.y, b.x, b.y}.Normalized());
    }
    // Skips any bytes after the rectangles, so fields that follow the region are read from the
    // right offset.
    in.Seek(start + cbRgnData);
    return Region::FromRects(rects);
  }

  std::vector<Point> ReadPoints(ByteReader& in, uint32_t count, bool small) {
    // Both limits are checked before allocating, so a large count in a short record cannot force a
    // large vector. 16-bit points take 4 bytes, 32-bit points take 8: 1000 small points need 4000
    // bytes.
    if (count > kMaxPoints || uint64_t{count} * (small ? 4 : 8) > in.Remaining())
      in.Fail(GdiMessage(GdiText::TooManyPoints));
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
    // Index 0 is never a valid slot. A valid index past the table grows it, up to kMaxHandles
    // entries.
    if (index == 0 || index >= kMaxHandles) in.Fail(GdiMessage(GdiText::BadObjectIndex));
    if (index >= objects_.size()) objects_.resize(index + 1);  // some writers undercount
    return objects_[index];
  }

  Image ReadBitmap(const ByteReader& rec, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits,
                   uint32_t usage) {
    // Offsets count from the record start, so both slices come from the whole record. Every decode
    // on this page draws down the same pixels_ budget, which nothing here replenishes.
    return DecodeDib(rec.Slice(offBmi, cbBmi), rec.Slice(offBits, cbBits), usage, &pixels_);
  }

  // Skips the prefix before the text structure (bounds, graphics mode, x and y scale), then draws
  // the one text structure that follows.
  void DrawText(ByteReader& in, const ByteReader& rec, bool wide) {
    ReadRect(in);  // bounds
    in.U32();      // graphics mode
    in.F32();
    in.F32();
    DrawEmrText(in, rec, wide);
  }

  // Reads the fixed 40-byte text structure from `in`, but fetches the string and advances through
  // offsets into the whole record. This lets PolyTextOut call it once per entry with `in` moving
  // forward.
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
      // With Pdy, each character carries an x and a y advance: 3 characters need 24 bytes and give
      // 6 values.
      ByteReader d(rec.Slice(offDx, uint64_t{nChars} * (pdy ? 8 : 4)), "text advances");
      for (uint32_t i = 0; i < nChars * (pdy ? 2u : 1u); ++i) dx.push_back(d.I32());
    }
    const bool hasRect = (options & (ExtTextOption::Opaque | ExtTextOption::Clipped)) != 0;
    // The rectangle is passed only when Opaque or Clipped gives it a use. GlyphIndex is cleared,
    // so the target receives the string as characters.
    target_.ExtTextOut(x, y, options & ~ExtTextOption::GlyphIndex, hasRect ? &rect : nullptr, text, dx);
  }

  // One record being played: its type, the whole record (offsets inside it
  // count from its start) and a reader past its type and size.
  struct Rec {
    uint32_t type;
    const ByteReader& whole;
    ByteReader& in;
  };
  using Handler = Outcome (Player::*)(Rec&);
  // One entry per type up to the highest known type. Types beyond it are unknown without a lookup.
  static constexpr size_t kRecordTypes = Emr::CreateColorSpaceW + 1;

  // Record type -> handler; a type without one is unknown and skipped by
  // its size.
  static const std::array<Handler, kRecordTypes>& Handlers() {
    // Built once on first use. Types never passed to `set` stay null, and Dispatch reports them as
    // unknown.
    static const std::array<Handler, kRecordTypes> table = [] {
      std::array<Handler, kRecordTypes> t{};
      auto set = [&t](std::initializer_list<uint32_t> types, Handler h) {
        for (uint32_t type : types) t[type] = h;
      };
      set({Emr::Header, Emr::Eof}, &Player::Nothing);
      set({Emr::SetMapMode}, &Player::MappingMode);
      set({Emr::SetWindowExtEx, Emr::SetViewportExtEx, Emr::SetWindowOrgEx, Emr::SetViewportOrgEx},
          &Player::ExtentOrOrigin);
      set({Emr::ScaleViewportExtEx, Emr::ScaleWindowExtEx}, &Player::ScaleExtent);
      set({Emr::SetWorldTransform}, &Player::SetWorld);
      set({Emr::ModifyWorldTransform}, &Player::ModifyWorld);
      set({Emr::SaveDC}, &Player::SaveState);
      set({Emr::RestoreDC}, &Player::RestoreState);
      set({Emr::CreatePen}, &Player::CreatePen);
      set({Emr::ExtCreatePen}, &Player::ExtCreatePen);
      set({Emr::CreateBrushIndirect}, &Player::CreateBrush);
      set({Emr::CreateDIBPatternBrushPt, Emr::CreateMonoBrush}, &Player::CreatePatternBrush);
      set({Emr::ExtCreateFontIndirectW}, &Player::CreateFont);
      set({Emr::CreatePalette, Emr::CreateColorSpace, Emr::CreateColorSpaceW}, &Player::CreateOther);
      set({Emr::SelectObject}, &Player::Select);
      set({Emr::DeleteObject}, &Player::Delete);
      set({Emr::SetBkMode, Emr::SetBkColor, Emr::SetTextColor, Emr::SetTextAlign, Emr::SetRop2, Emr::SetStretchBltMode,
           Emr::SetPolyFillMode, Emr::SetArcDirection, Emr::SetMiterLimit},
          &Player::Mode);
      set({Emr::SetBrushOrgEx}, &Player::BrushOrigin);
      set({Emr::IntersectClipRect, Emr::ExcludeClipRect}, &Player::ClipRect);
      set({Emr::OffsetClipRgn}, &Player::OffsetClip);
      set({Emr::ExtSelectClipRgn}, &Player::SelectClipRegion);
      set({Emr::SelectClipPath}, &Player::SelectClipPath);
      set({Emr::MoveToEx, Emr::LineTo}, &Player::MoveOrLine);
      set({Emr::Polyline, Emr::Polyline16, Emr::Polygon, Emr::Polygon16, Emr::PolyBezier, Emr::PolyBezier16,
           Emr::PolylineTo, Emr::PolylineTo16, Emr::PolyBezierTo, Emr::PolyBezierTo16},
          &Player::Poly);
      set({Emr::PolyPolyline, Emr::PolyPolyline16, Emr::PolyPolygon, Emr::PolyPolygon16}, &Player::PolyPoly);
      set({Emr::PolyDraw, Emr::PolyDraw16}, &Player::PolyDraw);
      set({Emr::Rectangle, Emr::Ellipse}, &Player::Box);
      set({Emr::RoundRect}, &Player::RoundRect);
      set({Emr::Arc, Emr::ArcTo, Emr::Chord, Emr::Pie}, &Player::ArcFamily);
      set({Emr::AngleArc}, &Player::AngleArc);
      set({Emr::SetPixelV}, &Player::SetPixel);
      set({Emr::FillRgn}, &Player::FillRegion);
      set({Emr::PaintRgn}, &Player::PaintRegion);
      set({Emr::BeginPath, Emr::EndPath, Emr::CloseFigure, Emr::AbortPath, Emr::FillPath, Emr::StrokePath,
           Emr::StrokeAndFillPath, Emr::FlattenPath, Emr::WidenPath},
          &Player::PathOp);
      set({Emr::ExtTextOutW, Emr::ExtTextOutA}, &Player::ExtTextOut);
      set({Emr::PolyTextOutW, Emr::PolyTextOutA}, &Player::PolyTextOut);
      set({Emr::SmallTextOut}, &Player::SmallTextOut);
      set({Emr::BitBlt, Emr::StretchBlt}, &Player::Blt);
      set({Emr::StretchDIBits, Emr::SetDIBitsToDevice}, &Player::DIBits);
      set({Emr::AlphaBlend, Emr::TransparentBlt}, &Player::BlendOrTransparent);
      // Without effect on our devices.
      set({Emr::GdiComment,          Emr::SetIcmMode,           Emr::SetColorSpace,
           Emr::DeleteColorSpace,    Emr::SetIcmProfileA,       Emr::SetIcmProfileW,
           Emr::ColorMatchToTargetW, Emr::ColorCorrectPalette,  Emr::SelectPalette,
           Emr::RealizePalette,      Emr::SetPaletteEntries,    Emr::ResizePalette,
           Emr::SetMapperFlags,      Emr::SetColorAdjustment,   Emr::SetLayout,
           Emr::SetMetaRgn,          Emr::SetTextJustification, Emr::ForceUfiMapping,
           Emr::SetLinkedUfis,       Emr::PixelFormat,          Emr::GlsRecord,
           Emr::GlsBoundedRecord,    Emr::DrawEscape,           Emr::ExtEscape,
           Emr::NamedEscape},
          &Player::Ignore);
      return t;
    }();
    return table;
  }

  Outcome Dispatch(const EmfRecord& r) {
    // A record with no handler is skipped by its size, which the reader already checked.
    const Handler handler = r.type < kRecordTypes ? Handlers()[r.type] : nullptr;
    if (!handler) return Outcome::Unknown;
    // Two readers over the same bytes: `whole` resolves offsets from the record start, and `in`
    // reads fields after the 8-byte type and size.
    const ByteReader whole(r.data, "metafile record");
    ByteReader in(r.data, "metafile record");
    in.Seek(8);
    Rec rec{r.type, whole, in};
    return (this->*handler)(rec);
  }

  // Header and end-of-file records need no action here, because the header was decoded before play
  // began.
  Outcome Nothing(Rec&) { return Outcome::Done; }
  Outcome Ignore(Rec&) { return Outcome::Ignored; }

  // ---- mapping and transforms

  Outcome MappingMode(Rec& r) {
    // Every change to the mapping is followed by UpdateTransform, so the next drawing record
    // already sees it.
    state_.mapping.SetMapMode(static_cast<MapMode>(r.in.U32()));
    UpdateTransform();
    return Outcome::Done;
  }

  Outcome ExtentOrOrigin(Rec& r) {
    const int32_t x = r.in.I32(), y = r.in.I32();
    switch (r.type) {
      case Emr::SetWindowExtEx: state_.mapping.SetWindowExt(x, y); break;
      case Emr::SetViewportExtEx: state_.mapping.SetViewportExt(x, y); break;
      case Emr::SetWindowOrgEx: state_.mapping.SetWindowOrg(x, y); break;
      // Only the four extent and origin types reach this handler, so the default is
      // SetViewportOrgEx.
      default: state_.mapping.SetViewportOrg(x, y); break;
    }
    UpdateTransform();
    return Outcome::Done;
  }

  Outcome ScaleExtent(Rec& r) {
    auto& in = r.in;
    const int32_t xn = in.I32(), xd = in.I32(), yn = in.I32(), yd = in.I32();
    // A zero divisor is refused before MulDiv runs.
    if (xd == 0 || yd == 0) in.Fail(GdiMessage(GdiText::ZeroScaleDivisor));
    const bool window = r.type == Emr::ScaleWindowExtEx;
    const Size e = window ? state_.mapping.WindowExt() : state_.mapping.ViewportExt();
    // For example, a window extent of 1000 with xn = 3 and xd = 2 becomes 1500.
    const int32_t cx = MulDiv(e.cx, xn, xd), cy = MulDiv(e.cy, yn, yd);
    if (window)
      state_.mapping.SetWindowExt(cx, cy);
    else
      state_.mapping.SetViewportExt(cx, cy);
    UpdateTransform();
    return Outcome::Done;
  }

  Outcome SetWorld(Rec& r) {
    const XForm x = ReadXForm(r.in);
    // A non-invertible transform is ignored, and the previous one stays.
    if (x.Invertible()) state_.world = x;
    UpdateTransform();
    return Outcome::Done;
  }

  Outcome ModifyWorld(Rec& r) {
    const XForm x = ReadXForm(r.in);
    const uint32_t mode = r.in.U32();
    // LeftMultiply applies x before the current transform, and RightMultiply applies it after. Any
    // other mode value leaves the world transform as it was.
    if (mode == WorldTransformMode::Identity)
      state_.world = XForm{};
    else if (mode == WorldTransformMode::LeftMultiply)
      state_.world = x.Then(state_.world);
    else if (mode == WorldTransformMode::RightMultiply)
      state_.world = state_.world.Then(x);
    else if (mode == 4)
      state_.world = x;  // MWT_SET
    // A product that cannot be inverted falls back to the identity.
    if (!state_.world.Invertible()) state_.world = XForm{};
    UpdateTransform();
    return Outcome::Done;
  }

  Outcome SaveState(Rec&) {
    // The player's own state and the target's DC are saved together, so both stacks keep the same
    // depth.
    saved_.push_back(state_);
    target_.SaveDC();
    return Outcome::Done;
  }

  Outcome RestoreState(Rec& r) {
    const int64_t n = r.in.I32();  // widened: the negation of INT32_MIN must not overflow
    const auto depth = static_cast<int64_t>(saved_.size());
    // A negative n counts back from the newest save. A positive n names an absolute level counted
    // from 1. With depth 3, n = -1 gives back = 1 and n = 2 gives back = 2. Both pop to
    // saved_[depth - back].
    const int64_t back = n < 0 ? -n : depth - n + 1;
    // Levels deeper than this metafile's own saves are refused, so the saves made by Play and its
    // caller are never popped.
    if (back <= 0 || back > depth) r.in.Fail(GdiMessage(GdiText::RestoreBeyondSaved));
    state_ = saved_[static_cast<size_t>(depth - back)];
    saved_.resize(static_cast<size_t>(depth - back));
    target_.RestoreDC(static_cast<int32_t>(-back));
    return Outcome::Done;
  }

  // ---- objects

  Outcome CreatePen(Rec& r) {
    auto& in = r.in;
    const uint32_t ih = in.U32();
    LogPen p;
    p.style = in.U32();
    p.width = in.I32();
    // The y half of the width point is skipped. The colour's high byte is masked off.
    in.I32();
    p.color = in.U32() & 0x00FFFFFFu;
    Slot(ih, in) = p;
    return Outcome::Done;
  }

  Outcome ExtCreatePen(Rec& r) {
    auto& in = r.in;
    const uint32_t ih = in.U32();
    // Four words after the handle are skipped. Only style, width, brush style and colour are kept,
    // and nothing after the colour is read.
    in.U32();
    in.U32();
    in.U32();
    in.U32();
    LogPen p;
    p.style = in.U32();
    p.width = static_cast<int32_t>(in.U32());
    const uint32_t brushStyle = in.U32();
    p.color = in.U32() & 0x00FFFFFFu;
    // A null brush style turns the pen into a null pen but keeps its other style flags. A pen
    // without the Geometric bit gets width 0.
    if (brushStyle == BrushStyle::Null) p.style = (p.style & ~PenStyle::StyleMask) | PenStyle::Null;
    if ((p.style & PenStyle::Geometric) == 0) p.width = 0;
    Slot(ih, in) = p;
    return Outcome::Done;
  }

  Outcome CreateBrush(Rec& r) {
    auto& in = r.in;
    const uint32_t ih = in.U32();
    LogBrush b;
    b.style = in.U32();
    b.color = in.U32() & 0x00FFFFFFu;
    b.hatch = in.U32();
    // Any style other than Null or Hatched becomes Solid, so a pattern style without a bitmap
    // never reaches the target.
    if (b.style != BrushStyle::Null && b.style != BrushStyle::Hatched) b.style = BrushStyle::Solid;
    Slot(ih, in) = b;
    return Outcome::Done;
  }

  Outcome CreatePatternBrush(Rec& r) {
    auto& in = r.in;
    const uint32_t ih = in.U32();
    const uint32_t usage = in.U32();
    const uint32_t offBmi = in.U32(), cbBmi = in.U32(), offBits = in.U32(), cbBits = in.U32();
    LogBrush b;
    b.style = BrushStyle::DibPatternPt;
    b.pattern = std::make_shared<Image>(
        ReadBitmap(r.whole, offBmi, cbBmi, offBits, cbBits, r.type == Emr::CreateMonoBrush ? 0 : usage));
    Slot(ih, in) = b;
    return Outcome::Done;
  }

  Outcome CreateFont(Rec& r) {
    auto& in = r.in;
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
    // The face name holds at most 32 UTF-16 units and ends at the first zero. A 32-unit name
    // without a terminator is kept whole.
    for (int i = 0; i < 32; ++i) {
      const char16_t c = in.U16();
      if (c == 0) break;
      f.faceName.push_back(c);
    }
    Slot(ih, in) = f;
    return Outcome::Done;
  }

  Outcome CreateOther(Rec& r) {
    const uint32_t ih = r.in.U32();
    // The slot is marked as occupied, so handles stay numbered as the metafile expects. Selecting
    // such an object fails the record.
    Slot(ih, r.in) = OtherObject{};
    return Outcome::Ignored;
  }

  Outcome Select(Rec& r) {
    const uint32_t ih = r.in.U32();
    if (ih & kStockObjectFlag) {
      const auto id = static_cast<StockObject>(ih & ~kStockObjectFlag);
      // Only pen, brush and font stock objects are selected. Other stock ids are accepted with no
      // effect.
      if (IsPenStock(id) || IsBrushStock(id) || IsFontStock(id)) target_.SelectStockObject(id);
      return Outcome::Done;
    }
    GdiObject& o = Slot(ih, r.in);
    if (auto* p = std::get_if<LogPen>(&o))
      target_.SelectPen(*p);
    else if (auto* b = std::get_if<LogBrush>(&o))
      target_.SelectBrush(*b);
    else if (auto* f = std::get_if<LogFont>(&o))
      target_.SelectFont(*f);
    else
      r.in.Fail(GdiMessage(GdiText::EmptyObjectSlot));
    return Outcome::Done;
  }

  Outcome Delete(Rec& r) {
    const uint32_t ih = r.in.U32();
    // Clears the slot so a later Select of it fails. Stock handles are never cleared.
    if (!(ih & kStockObjectFlag)) Slot(ih, r.in) = std::monostate{};
    return Outcome::Done;
  }

  // ---- modes

  Outcome Mode(Rec& r) {
    auto& dc = target_;
    auto& in = r.in;
    switch (r.type) {
      case Emr::SetBkMode: dc.SetBkMode(in.I32()); break;
      case Emr::SetBkColor: dc.SetBkColor(in.U32()); break;
      case Emr::SetTextColor: dc.SetTextColor(in.U32()); break;
      case Emr::SetTextAlign: dc.SetTextAlign(in.U32()); break;
      case Emr::SetRop2: dc.SetROP2(in.I32()); break;
      case Emr::SetStretchBltMode: dc.SetStretchBltMode(in.I32()); break;
      case Emr::SetPolyFillMode: dc.SetPolyFillMode(in.I32()); break;
      case Emr::SetArcDirection: dc.SetArcDirection(in.I32()); break;
      // SetMiterLimit is the only remaining type routed here.
      default: dc.SetMiterLimit(in.U32()); break;
    }
    return Outcome::Done;
  }

  Outcome BrushOrigin(Rec& r) {
    const int32_t x = r.in.I32(), y = r.in.I32();
    target_.SetBrushOrgEx(x, y);
    return Outcome::Done;
  }

  // ---- clipping

  Outcome ClipRect(Rec& r) {
    if (r.type == Emr::IntersectClipRect)
      target_.IntersectClipRect(ReadRect(r.in));
    else
      target_.ExcludeClipRect(ReadRect(r.in));
    return Outcome::Done;
  }

  Outcome OffsetClip(Rec& r) {
    const int32_t x = r.in.I32(), y = r.in.I32();
    target_.OffsetClipRgn(x, y);
    return Outcome::Done;
  }

  Outcome SelectClipRegion(Rec& r) {
    const uint32_t cb = r.in.U32();
    const auto mode = static_cast<int32_t>(r.in.U32());
    // A size under 32 means no region data. Then only Copy acts, putting back the clip the target
    // had when play began, and other modes do nothing.
    if (cb < 32) {
      if (mode == RegionMode::Copy) target_.SelectClipRegion(initialClip_, RegionMode::Copy);
      return Outcome::Done;
    }
    Region region = ReadRegion(r.in, cb);
    // A Copy selection is narrowed to the starting clip, so the metafile cannot draw outside the
    // area the caller clipped to.
    if (mode == RegionMode::Copy && initialClip_) region = region.Intersected(*initialClip_);
    target_.SelectClipRegion(region, mode);
    return Outcome::Done;
  }

  Outcome SelectClipPath(Rec& r) {
    target_.SelectClipPath(r.in.I32());
    return Outcome::Done;
  }

  // ---- lines and shapes

  Outcome MoveOrLine(Rec& r) {
    const int32_t x = r.in.I32(), y = r.in.I32();
    if (r.type == Emr::MoveToEx)
      target_.MoveToEx(x, y);
    else
      target_.LineTo(x, y);
    return Outcome::Done;
  }

  Outcome Poly(Rec& r) {
    ReadRect(r.in);
    const uint32_t count = r.in.U32();
    const bool small = r.type >= Emr::PolyBezier16;
    const auto pts = ReadPoints(r.in, count, small);
    // The five 16-bit types (85..89) follow the same order as the 32-bit types 2..6, so Polyline16
    // (87) maps to 87 - 85 + 2 = 4, Polyline. The default case is PolyBezierTo.
    switch (small ? r.type - Emr::PolyBezier16 + Emr::PolyBezier : r.type) {
      case Emr::Polyline: target_.Polyline(pts); break;
      case Emr::Polygon: target_.Polygon(pts); break;
      case Emr::PolyBezier: target_.PolyBezier(pts); break;
      case Emr::PolylineTo: target_.PolylineTo(pts); break;
      default: target_.PolyBezierTo(pts); break;
    }
    return Outcome::Done;
  }

  Outcome PolyPoly(Rec& r) {
    auto& in = r.in;
    ReadRect(in);
    const uint32_t nPolys = in.U32();
    const uint32_t total = in.U32();
    // The count array is refused before allocation if it cannot fit in the bytes left, at 4 bytes
    // per count.
    if (uint64_t{nPolys} * 4 > in.Remaining()) in.Fail(GdiMessage(GdiText::TooManyPolygons));
    std::vector<uint32_t> counts(nPolys);
    uint64_t sum = 0;
    for (auto& c : counts) sum += (c = in.U32());
    // The per-polygon counts must add up to the stated total, for example counts 3 and 4 with a
    // total of 7. The sum is taken in 64 bits, so many counts cannot wrap it.
    if (sum != total) in.Fail(GdiMessage(GdiText::PolygonCounts));
    const bool small = r.type == Emr::PolyPolyline16 || r.type == Emr::PolyPolygon16;
    const auto pts = ReadPoints(in, total, small);
    if (r.type == Emr::PolyPolygon || r.type == Emr::PolyPolygon16)
      target_.PolyPolygon(pts, counts);
    else
      target_.PolyPolyline(pts, counts);
    return Outcome::Done;
  }

  Outcome PolyDraw(Rec& r) {
    ReadRect(r.in);
    const uint32_t count = r.in.U32();
    const auto pts = ReadPoints(r.in, count, r.type == Emr::PolyDraw16);
    // One type byte per point follows the points.
    const auto types = r.in.Bytes(count);
    target_.PolyDraw(pts, types);
    return Outcome::Done;
  }

  Outcome Box(Rec& r) {
    if (r.type == Emr::Rectangle)
      target_.Rectangle(ReadRect(r.in));
    else
      target_.Ellipse(ReadRect(r.in));
    return Outcome::Done;
  }

  Outcome RoundRect(Rec& r) {
    const Rect box = ReadRect(r.in);
    const int32_t cx = r.in.I32(), cy = r.in.I32();
    target_.RoundRect(box, cx, cy);
    return Outcome::Done;
  }

  Outcome ArcFamily(Rec& r) {
    auto& in = r.in;
    const Rect box = ReadRect(in);
    Point s, e;
    s.x = in.I32();
    s.y = in.I32();
    e.x = in.I32();
    e.y = in.I32();
    if (r.type == Emr::Arc)
      target_.Arc(box, s, e);
    else if (r.type == Emr::ArcTo)
      target_.ArcTo(box, s, e);
    else if (r.type == Emr::Chord)
      target_.Chord(box, s, e);
    else
      target_.Pie(box, s, e);
    return Outcome::Done;
  }

  Outcome AngleArc(Rec& r) {
    auto& in = r.in;
    Point c;
    c.x = in.I32();
    c.y = in.I32();
    const uint32_t radius = in.U32();
    const float start = in.F32(), sweep = in.F32();
    target_.AngleArc(c, radius, start, sweep);
    return Outcome::Done;
  }

  Outcome SetPixel(Rec& r) {
    const int32_t x = r.in.I32(), y = r.in.I32();
    target_.SetPixelV(x, y, r.in.U32());
    return Outcome::Done;
  }

  Outcome FillRegion(Rec& r) {
    auto& in = r.in;
    ReadRect(in);
    const uint32_t cb = in.U32();
    const uint32_t ih = in.U32();
    const Region region = ReadRegion(in, cb);
    const LogBrush* brush = nullptr;
    LogBrush stock;
    // A stock brush index is resolved into a local copy. Otherwise the slot must hold a brush: a
    // pen, font or empty slot fails the record.
    if (ih & kStockObjectFlag) {
      stock = StockBrush(static_cast<StockObject>(ih & ~kStockObjectFlag));
      brush = &stock;
    } else {
      brush = std::get_if<LogBrush>(&Slot(ih, in));
    }
    if (!brush) in.Fail(GdiMessage(GdiText::FillRegionWithoutBrush));
    target_.FillRgn(region, *brush);
    return Outcome::Done;
  }

  Outcome PaintRegion(Rec& r) {
    ReadRect(r.in);
    const uint32_t cb = r.in.U32();
    // Uses whichever brush the target currently has selected.
    target_.FillRgn(ReadRegion(r.in, cb), target_.State().brush);
    return Outcome::Done;
  }

  Outcome PathOp(Rec& r) {
    auto& dc = target_;
    switch (r.type) {
      case Emr::BeginPath: dc.BeginPath(); break;
      case Emr::EndPath: dc.EndPath(); break;
      case Emr::CloseFigure: dc.CloseFigure(); break;
      case Emr::AbortPath: dc.AbortPath(); break;
      case Emr::FillPath: dc.FillPath(); break;
      case Emr::StrokePath: dc.StrokePath(); break;
      case Emr::StrokeAndFillPath: dc.StrokeAndFillPath(); break;
      case Emr::FlattenPath: dc.FlattenPath(); break;
      // WidenPath is the only remaining type routed here.
      default: dc.WidenPath(); break;
    }
    return Outcome::Done;
  }

  // ---- text

  Outcome ExtTextOut(Rec& r) {
    DrawText(r.in, r.whole, r.type == Emr::ExtTextOutW);
    return Outcome::Done;
  }

  Outcome PolyTextOut(Rec& r) {
    auto& in = r.in;
    ReadRect(in);
    in.U32();
    in.F32();
    in.F32();
    const uint32_t n = in.U32();
    // Each entry has a fixed 40-byte part, so the count is checked against the bytes left before
    // any entry is drawn.
    if (uint64_t{n} * 40 > in.Remaining()) in.Fail(GdiMessage(GdiText::TooManyStrings));
    for (uint32_t i = 0; i < n; ++i) DrawEmrText(in, r.whole, r.type == Emr::PolyTextOutW);
    return Outcome::Done;
  }

  Outcome SmallTextOut(Rec& r) {
    auto& in = r.in;
    const int32_t x = in.I32(), y = in.I32();
    const uint32_t n = in.U32();
    const uint32_t options = in.U32();
    in.U32();
    in.F32();
    in.F32();
    Rect rect;
    // The rectangle is present in the record only when NoRect is clear. The text follows inline:
    // one byte per character with SmallChars, otherwise UTF-16 units.
    const bool hasRect = (options & ExtTextOption::NoRect) == 0;
    if (hasRect) rect = ReadRect(in);
    std::u16string text;
    if (options & ExtTextOption::SmallChars) {
      text = DecodeAnsi(in.Bytes(n));
    } else {
      if (uint64_t{n} * 2 > in.Remaining()) in.Fail(GdiMessage(GdiText::TextTruncated));
      for (uint32_t i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(in.U16()));
    }
    // Strips this record's own flags and GlyphIndex. The rectangle is passed only when it exists
    // and Opaque or Clipped uses it.
    const uint32_t opts = options & ~(ExtTextOption::NoRect | ExtTextOption::SmallChars | ExtTextOption::GlyphIndex);
    target_.ExtTextOut(x, y, opts,
                       hasRect && (opts & (ExtTextOption::Opaque | ExtTextOption::Clipped)) ? &rect : nullptr, text);
    return Outcome::Done;
  }

  // ---- bitmaps

  // The part that the block-transfer records (bit, stretch, alpha and
  // transparent) share: destination, operation, source origin and bitmap.
  struct BltHead {
    int32_t cx = 0, cy = 0;
    Rect dest;
    uint32_t operation = 0;  // raster operation, blend function or transparent colour
    int32_t xSrc = 0, ySrc = 0;
    uint32_t usage = 0, offBmi = 0, cbBmi = 0, offBits = 0, cbBits = 0;
  };

  // Reads the fields all four block-transfer records share, skipping bounds, source transform and
  // background colour. The caller reads any type-specific fields after them, such as the source
  // size.
  static BltHead ReadBltHead(ByteReader& in) {
    BltHead h;
    ReadRect(in);
    const int32_t x = in.I32(), y = in.I32();
    h.cx = in.I32();
    h.cy = in.I32();
    h.dest = Rect::FromOriginSize(x, y, h.cx, h.cy);
    h.operation = in.U32();
    h.xSrc = in.I32();
    h.ySrc = in.I32();
    ReadXForm(in);
    in.U32();  // background colour
    h.usage = in.U32();
    h.offBmi = in.U32();
    h.cbBmi = in.U32();
    h.offBits = in.U32();
    h.cbBits = in.U32();
    return h;
  }

  Image ReadBitmap(const ByteReader& rec, const BltHead& h) {
    return ReadBitmap(rec, h.offBmi, h.cbBmi, h.offBits, h.cbBits, h.usage);
  }

  Outcome Blt(Rec& r) {
    const BltHead h = ReadBltHead(r.in);
    // No bitmap means a pattern fill of the destination with the given raster operation.
    if (h.cbBmi == 0) {
      target_.PatBlt(h.dest.Normalized(), h.operation);
      return Outcome::Done;
    }
    // BitBlt uses the destination size as the source size. StretchBlt reads its own source size.
    // Negative sizes are made positive below.
    int64_t cxSrc = h.cx, cySrc = h.cy;
    if (r.type == Emr::StretchBlt) {
      cxSrc = r.in.I32();
      cySrc = r.in.I32();
    }
    const Image img = ReadBitmap(r.whole, h);
    target_.StretchDIBits(h.dest.Normalized(), Rect::FromOriginSize(h.xSrc, h.ySrc, std::abs(cxSrc), std::abs(cySrc)),
                          img, h.operation);
    return Outcome::Done;
  }

  Outcome DIBits(Rec& r) {
    auto& in = r.in;
    ReadRect(in);
    const int32_t xDest = in.I32(), yDest = in.I32();
    const int32_t xSrc = in.I32(), ySrc = in.I32(), cxSrc = in.I32(), cySrc = in.I32();
    const uint32_t offBmi = in.U32(), cbBmi = in.U32(), offBits = in.U32(), cbBits = in.U32();
    // Here usage comes after the bitmap offsets, unlike the shared head. SetDIBitsToDevice copies
    // with SrcCopy at the source size.
    const uint32_t usage = in.U32();
    uint32_t rop = Raster::SrcCopy;
    int32_t cxDest = cxSrc, cyDest = cySrc;
    if (r.type == Emr::StretchDIBits) {
      rop = in.U32();
      cxDest = in.I32();
      cyDest = in.I32();
    }
    if (cbBmi == 0) {
      target_.PatBlt(Rect::FromOriginSize(xDest, yDest, cxDest, cyDest).Normalized(), rop);
      return Outcome::Done;
    }
    // The header is read only for the sign of its height.
    const BitmapInfoHeader bih = ReadBitmapInfoHeader(r.whole.Slice(offBmi, cbBmi));
    const Image img = ReadBitmap(r.whole, offBmi, cbBmi, offBits, cbBits, usage);
    // Source rows of a bottom-up bitmap count from its last line.
    const int64_t h = std::abs(int64_t{cySrc});
    // A positive height means bottom-up rows, so ySrc counts from the bottom line. With height
    // 100, ySrc 10 and 20 rows, the top is 100 - 30 = 70, covering rows 70..89.
    const int32_t top = bih.height > 0 ? Saturate(img.height - (ySrc + h)) : ySrc;
    target_.StretchDIBits(Rect::FromOriginSize(xDest, yDest, cxDest, cyDest).Normalized(),
                          Rect::FromOriginSize(xSrc, top, std::abs(int64_t{cxSrc}), h), img, rop);
    return Outcome::Done;
  }

  Outcome BlendOrTransparent(Rec& r) {
    const BltHead h = ReadBltHead(r.in);
    const uint32_t param = h.operation;
    const Rect dest = h.dest;
    const int32_t cxSrc = r.in.I32(), cySrc = r.in.I32();
    Image img = ReadBitmap(r.whole, h);
    const Rect src = Rect::FromOriginSize(h.xSrc, h.ySrc, std::abs(int64_t{cxSrc}), std::abs(int64_t{cySrc}));
    if (r.type == Emr::TransparentBlt) {
      // The parameter is the transparent colour, with its high byte dropped.
      target_.TransparentBlt(dest.Normalized(), src, img, param & 0x00FFFFFFu);
      return Outcome::Done;
    }
    // The blend parameter keeps the constant alpha in bits 16..23 and the source-alpha flag in bit
    // 24. For example, 0x01FF0000 gives 255 and the flag set.
    const auto constantAlpha = static_cast<uint8_t>((param >> 16) & 0xFF);
    const bool srcAlpha = ((param >> 24) & 1) != 0;
    if (srcAlpha) {
      // Stored premultiplied; our images are straight.
      for (uint32_t& c : img.pixels) {
        const uint32_t a = c >> 24;
        // Alpha 0 would divide by zero and alpha 255 needs no change. Otherwise each channel
        // becomes channel * 255 / a, clamped to 255: alpha 128 and channel 64 give 127.
        if (a == 0 || a == 255) continue;
        auto un = [&](uint32_t ch) { return std::min(255u, ((c >> ch) & 0xFF) * 255 / a) << ch; };
        c = (a << 24) | un(16) | un(8) | un(0);
      }
    }
    target_.AlphaBlend(dest.Normalized(), src, img, constantAlpha, srcAlpha);
    return Outcome::Done;
  }

  DeviceContext& target_;
  EmfHeader header_;
  MfState state_;
  // Grows on each SaveDC record and shrinks on each RestoreDC, in step with the target's saves.
  std::vector<MfState> saved_;
  // Indexed by the metafile's object handles. A slot holds std::monostate until created and again
  // after deletion.
  std::vector<GdiObject> objects_;
  XForm fit_;
  XForm base_;
  // When empty, Copy clip selections are not narrowed.
  std::optional<Region> initialClip_;
  int32_t baseLevel_ = 0;
  // Starts full for each Player. Every bitmap record and pattern brush decode draws from it.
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
  // One UTF-16 unit per input byte, so the output is as long as the input.
  for (uint8_t b : text) out.push_back(b >= 0x80 && b < 0xA0 ? k80[b - 0x80] : char16_t{b});
  return out;
}

PlayResult PlayEnhMetaFile(DeviceContext& target, std::span<const uint8_t> emf, const Rect& dest) {
  const EmfHeader header = EmfHeader::DecodeFrom(emf);
  if (header.bytes > emf.size()) throw FormatError(GdiMessage(GdiText::MetafileShorterThanHeader));
  // Bytes past the header's declared total are ignored by both the check and the play.
  const auto body = emf.first(header.bytes);
  {
    // Check the whole structure first, so a broken file draws nothing.
    EmfRecordReader check(body);
    EmfRecord rec;
    while (check.Next(rec)) {
    }
  }
  // From here on, a malformed record only counts as rejected, while structural errors found above
  // throw before the target is touched.
  Player player(target, header, dest);
  return player.Play(body);
}

}  // namespace kavel::gdi
