#pragma once
// The drawing surface the report and preview code use: pen, brush and font
// as plain properties, applied to the device context just before each call.

#include <memory>
#include <string>
#include <string_view>

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Metafile.h"

namespace kavel::gdi {

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string Utf16(std::string_view utf8);

struct CanvasPen {
  ColorRef color = 0;
  int32_t width = 1;
  uint32_t style = PenStyle::Solid;
  int32_t mode = Rop2::CopyPen;  // pen mode: copy, mask, xor, ...
};

struct CanvasBrush {
  ColorRef color = Rgb(255, 255, 255);
  uint32_t style = BrushStyle::Solid;  // Null is the "clear" brush
  uint32_t hatch = 0;
};

struct FontStyle {
  bool bold = false, italic = false, underline = false, strikeOut = false;
};

class CanvasFont {
 public:
  std::u16string name = u"Arial";
  ColorRef color = 0;
  FontStyle style;
  int32_t pixelsPerInch = 96;

  int32_t Height() const { return height_; }
  void SetHeight(int32_t h) { height_ = h; }
  // Points; the height follows from the pixels per inch.
  int32_t Size() const { return -MulDiv(height_, 72, pixelsPerInch); }
  void SetSize(int32_t points) { height_ = -MulDiv(points, pixelsPerInch, 72); }
  LogFont ToLogFont() const;

 private:
  int32_t height_ = -11;  // 8 points at 96 pixels per inch
};

// A picture that can draw itself stretched into a rectangle.
class Graphic {
 public:
  virtual ~Graphic() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual void Draw(DeviceContext& dc, const Rect& dest) const = 0;
};

// A bitmap; when transparent, pixels of the transparent colour are not drawn.
// The transparent colour is the bottom-left pixel unless one is fixed.
class BitmapGraphic : public Graphic {
 public:
  explicit BitmapGraphic(Image image) : image_(std::move(image)) {}
  const Image& Picture() const { return image_; }
  bool transparent = false;
  std::optional<ColorRef> fixedTransparentColor;
  ColorRef TransparentColor() const;
  int32_t Width() const override { return image_.width; }
  int32_t Height() const override { return image_.height; }
  void Draw(DeviceContext& dc, const Rect& dest) const override;

 private:
  Image image_;
};

// A picture with its own alpha channel (as decoded from PNG).
class AlphaGraphic : public Graphic {
 public:
  explicit AlphaGraphic(Image image) : image_(std::move(image)) {}
  int32_t Width() const override { return image_.width; }
  int32_t Height() const override { return image_.height; }
  void Draw(DeviceContext& dc, const Rect& dest) const override;

 private:
  Image image_;
};

class MetafileGraphic : public Graphic {
 public:
  explicit MetafileGraphic(Metafile mf) : mf_(std::move(mf)) {}
  const Metafile& Picture() const { return mf_; }
  // Device pixels of the reference device it was made on.
  int32_t Width() const override;
  int32_t Height() const override;
  void Draw(DeviceContext& dc, const Rect& dest) const override;

 private:
  Metafile mf_;
};

class Canvas {
 public:
  explicit Canvas(DeviceContext& dc) : dc_(dc) {}
  DeviceContext& DC() { return dc_; }

  CanvasPen pen;
  CanvasBrush brush;
  CanvasFont font;

  void MoveTo(int32_t x, int32_t y);
  void LineTo(int32_t x, int32_t y);
  Point PenPos() const;
  void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Rectangle(const Rect& r) { Rectangle(r.left, r.top, r.right, r.bottom); }
  void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Ellipse(const Rect& r) { Ellipse(r.left, r.top, r.right, r.bottom); }
  void RoundRect(const Rect& r, int32_t cx, int32_t cy);
  void Polygon(std::span<const Point> pts);
  void Polyline(std::span<const Point> pts);
  // With the brush, no outline.
  void FillRect(const Rect& r);
  // A one-unit frame in the brush colour.
  void FrameRect(const Rect& r);

  void TextOut(int32_t x, int32_t y, std::u16string_view text);
  // Text at (x, y) clipped to `r`.
  void TextRect(const Rect& r, int32_t x, int32_t y, std::u16string_view text);
  Size TextExtent(std::u16string_view text);
  int32_t TextWidth(std::u16string_view text) { return TextExtent(text).cx; }
  int32_t TextHeight(std::u16string_view text) { return TextExtent(text).cy; }

  void Draw(int32_t x, int32_t y, const Graphic& g);
  void StretchDraw(const Rect& r, const Graphic& g);

 private:
  void RequirePen();
  void RequireBrush();
  void RequireFont();

  DeviceContext& dc_;
};

}  // namespace kavel::gdi
