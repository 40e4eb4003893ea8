/*
 * Implements the canvas's drawing calls. The canvas keeps its pen, brush and font as plain
 * properties and copies each one into the device context just before a call that uses it, so a
 * property changed between calls takes effect on the next draw. Bitmaps, alpha pictures and
 * metafiles each draw themselves into a destination rectangle; the metafile does so by replaying
 * its records through the metafile player. Text arrives as UTF-8 and is converted to UTF-16 by
 * Utf16.
 */
#include "platform/gdi/Canvas.h"

#include "platform/gdi/EmfPlayer.h"

namespace kavel::gdi {

// Decodes one sequence per loop. The lead byte picks the length, and every following byte must
// have the form 10xxxxxx. A lead byte without all its continuation bytes consumes only itself and
// becomes U+FFFD. An overlong form, a surrogate or a value past U+10FFFF is replaced as a whole
// sequence.
std::u16string Utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  auto cont = [&](size_t at) { return at < s.size() && (static_cast<uint8_t>(s[at]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0 && cont(i + 1)) {
      cp = ((b & 0x1Fu) << 6) | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu);
      len = 2;
      if (cp < 0x80) cp = 0xFFFD;
    } else if ((b & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
      cp = ((b & 0x0Fu) << 12) | ((static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<uint8_t>(s[i + 2]) & 0x3Fu);
      len = 3;
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else if ((b & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = ((b & 0x07u) << 18) | ((static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<uint8_t>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<uint8_t>(s[i + 3]) & 0x3Fu);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    // Code points above the 16-bit range become a surrogate pair. For example, U+1F600 minus
    // 0x10000 is 0xF600, which gives 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

LogFont CanvasFont::ToLogFont() const {
  LogFont f;
  f.height = height_;
  f.weight = style.bold ? FontWeight::Bold : FontWeight::Normal;
  f.italic = style.italic;
  f.underline = style.underline;
  f.strikeOut = style.strikeOut;
  // Keeps at most 31 characters of the face name.
  f.faceName = name.substr(0, 31);
  return f;
}

ColorRef BitmapGraphic::TransparentColor() const {
  if (fixedTransparentColor) return *fixedTransparentColor;
  if (image_.Empty()) return 0;
  // The bottom-left pixel is row height-1, column 0. The packed pixel holds red in bits 16-23,
  // green in bits 8-15 and blue in bits 0-7. An empty image with no fixed colour gives 0.
  const uint32_t c = image_.At(0, image_.height - 1);
  return Rgb(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
}

void BitmapGraphic::Draw(DeviceContext& dc, const Rect& dest) const {
  const Rect src{0, 0, image_.width, image_.height};
  if (transparent)
    dc.TransparentBlt(dest, src, image_, TransparentColor());
  else
    dc.StretchDIBits(dest, src, image_, Raster::SrcCopy);
}

void AlphaGraphic::Draw(DeviceContext& dc, const Rect& dest) const {
  const Rect src{0, 0, image_.width, image_.height};
  if (image_.hasAlpha)
    dc.AlphaBlend(dest, src, image_, 255, true);
  else
    dc.StretchDIBits(dest, src, image_, Raster::SrcCopy);
}

int32_t MetafileGraphic::Width() const {
  const auto& h = mf_.Header();
  // The header's millimetre size is multiplied by 100 to match MMWidth. For example, MMWidth 21000
  // on a 210 mm, 2480-pixel reference gives 21000*2480/21000 = 2480. A zero or negative millimetre
  // size gives 0.
  return h.millimeters.cx > 0 ? MulDiv(mf_.MMWidth(), h.device.cx, h.millimeters.cx * 100) : 0;
}
int32_t MetafileGraphic::Height() const {
  const auto& h = mf_.Header();
  return h.millimeters.cy > 0 ? MulDiv(mf_.MMHeight(), h.device.cy, h.millimeters.cy * 100) : 0;
}
void MetafileGraphic::Draw(DeviceContext& dc, const Rect& dest) const { PlayEnhMetaFile(dc, mf_.Bytes(), dest); }

void Canvas::RequirePen() {
  dc_.SelectPen({pen.style, pen.width, pen.color});
  // The pen mode (copy, xor, ...) is applied together with the pen, so lines use the mode set on
  // the canvas at the time of the call.
  dc_.SetROP2(pen.mode);
}
void Canvas::RequireBrush() {
  dc_.SelectBrush({brush.style, brush.color, brush.hatch, {}});
  // A Null brush also makes the background transparent, so gaps in text and hatches keep what lies
  // beneath. Any other brush makes its colour the opaque background.
  if (brush.style == BrushStyle::Null) {
    dc_.SetBkMode(BkMode::Transparent);
  } else {
    dc_.SetBkColor(brush.color);
    dc_.SetBkMode(BkMode::Opaque);
  }
}
void Canvas::RequireFont() {
  dc_.SelectFont(font.ToLogFont());
  dc_.SetTextColor(font.color);
}

// Only moves the current position; nothing is drawn, so no pen is applied.
void Canvas::MoveTo(int32_t x, int32_t y) { dc_.MoveToEx(x, y); }
void Canvas::LineTo(int32_t x, int32_t y) {
  RequirePen();
  dc_.LineTo(x, y);
}
Point Canvas::PenPos() const {
  const PointF p = dc_.State().currentPos;
  return {RoundToInt(p.x), RoundToInt(p.y)};
}
void Canvas::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  RequirePen();
  RequireBrush();
  dc_.Rectangle({x1, y1, x2, y2});
}
void Canvas::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  RequirePen();
  RequireBrush();
  dc_.Ellipse({x1, y1, x2, y2});
}
void Canvas::RoundRect(const Rect& r, int32_t cx, int32_t cy) {
  RequirePen();
  RequireBrush();
  dc_.RoundRect(r, cx, cy);
}
void Canvas::Polygon(std::span<const Point> pts) {
  RequirePen();
  RequireBrush();
  dc_.Polygon(pts);
}
void Canvas::Polyline(std::span<const Point> pts) {
  RequirePen();
  dc_.Polyline(pts);
}
void Canvas::FillRect(const Rect& r) {
  RequireBrush();
  // PatBlt uses the brush alone, so there is no outline whatever the pen. The rectangle is
  // normalized first so reversed corners still fill.
  dc_.PatBlt(r.Normalized(), Raster::PatCopy);
}
// Paints four one-unit strips with the brush. Top and bottom span the full width; the sides fit
// between them, so corners are not painted twice. For example, {0,0,10,5} gives {0,0,10,1},
// {0,4,10,5}, {0,1,1,4} and {9,1,10,4}.
void Canvas::FrameRect(const Rect& rect) {
  RequireBrush();
  const Rect r = rect.Normalized();
  if (r.IsEmpty()) return;
  dc_.PatBlt({r.left, r.top, r.right, r.top + 1}, Raster::PatCopy);
  dc_.PatBlt({r.left, r.bottom - 1, r.right, r.bottom}, Raster::PatCopy);
  dc_.PatBlt({r.left, r.top + 1, r.left + 1, r.bottom - 1}, Raster::PatCopy);
  dc_.PatBlt({r.right - 1, r.top + 1, r.right, r.bottom - 1}, Raster::PatCopy);
}

void Canvas::TextOut(int32_t x, int32_t y, std::u16string_view text) {
  RequireFont();
  RequireBrush();
  dc_.ExtTextOut(x, y, 0, nullptr, text);
  // Measuring the extent needs a font measurer; GetTextExtentPoint throws without one, after the
  // text has been drawn. The current position then moves to the text's right end at the same y, so
  // successive calls run on.
  const Size ext = dc_.GetTextExtentPoint(text);
  dc_.MoveToEx(x + ext.cx, y);
}

void Canvas::TextRect(const Rect& r, int32_t x, int32_t y, std::u16string_view text) {
  RequireFont();
  RequireBrush();
  uint32_t options = ExtTextOption::Clipped;
  // Text is always clipped to r. With any brush but Null, the rectangle is also filled with the
  // background colour that RequireBrush set.
  if (brush.style != BrushStyle::Null) options |= ExtTextOption::Opaque;
  dc_.ExtTextOut(x, y, options, &r, text);
}

Size Canvas::TextExtent(std::u16string_view text) {
  RequireFont();
  return dc_.GetTextExtentPoint(text);
}

void Canvas::Draw(int32_t x, int32_t y, const Graphic& g) {
  // Natural size: device pixels of this canvas, converted to logical units.
  const Point origin = dc_.LPtoDP({x, y});
  // For example, if the mapping doubles logical units into device pixels, a 100-pixel-wide bitmap
  // spans 50 logical units.
  const Point far = dc_.DPtoLP({origin.x + g.Width(), origin.y + g.Height()});
  g.Draw(dc_, {x, y, far.x, far.y});
}

// The picture is scaled to fill r; its own size plays no part.
void Canvas::StretchDraw(const Rect& r, const Graphic& g) { g.Draw(dc_, r); }

}  // namespace kavel::gdi
