#pragma once
// Plain geometry and colour values shared by the device context, the EMF
// layer and the canvas. Integer types mirror the 32-bit fields of the
// metafile format so values round-trip without narrowing.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kavel::gdi {

// Clamps a wide result into the 32-bit range of the metafile's fields.
constexpr int32_t Saturate(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct PointF {
  double x = 0;
  double y = 0;
};

struct Size {
  int32_t cx = 0;
  int32_t cy = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Left/top inclusive, right/bottom exclusive, as the window system's RECT.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return Saturate(int64_t{right} - left); }
  int32_t Height() const { return Saturate(int64_t{bottom} - top); }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  Rect Normalized() const {
    return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  }
  // A rectangle from an origin and a size that may come from outside bytes.
  static Rect FromOriginSize(int32_t x, int32_t y, int64_t cx, int64_t cy) {
    return {x, y, Saturate(x + cx), Saturate(y + cy)};
  }
  Rect Inflated(int32_t dx, int32_t dy) const { return {left - dx, top - dy, right + dx, bottom + dy}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct RectF {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  RectF Normalized() const {
    return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  }
};

// Accumulates the box around everything drawn; starts empty.
class BoundsAccumulator {
 public:
  void Add(double x, double y) {
    if (empty_) {
      box_ = {x, y, x, y};
      empty_ = false;
      return;
    }
    box_.left = std::min(box_.left, x);
    box_.top = std::min(box_.top, y);
    box_.right = std::max(box_.right, x);
    box_.bottom = std::max(box_.bottom, y);
  }
  void Add(const RectF& r) {
    Add(r.left, r.top);
    Add(r.right, r.bottom);
  }
  bool Empty() const { return empty_; }
  const RectF& Box() const { return box_; }

 private:
  RectF box_;
  bool empty_ = true;
};

// Affine transform laid out as the metafile's XFORM: x' = x*m11 + y*m21 + dx.
struct XForm {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

  PointF Map(double x, double y) const { return {x * m11 + y * m21 + dx, x * m12 + y * m22 + dy}; }
  // this applied first, then `then`.
  XForm Then(const XForm& t) const {
    return {m11 * t.m11 + m12 * t.m21, m11 * t.m12 + m12 * t.m22,      m21 * t.m11 + m22 * t.m21,
            m21 * t.m12 + m22 * t.m22, dx * t.m11 + dy * t.m21 + t.dx, dx * t.m12 + dy * t.m22 + t.dy};
  }
  double Determinant() const { return m11 * m22 - m12 * m21; }
  bool Invertible() const { return std::abs(Determinant()) > 1e-12; }
  XForm Inverted() const {
    const double d = Determinant();
    XForm r{m22 / d, -m12 / d, -m21 / d, m11 / d, 0, 0};
    r.dx = -(dx * r.m11 + dy * r.m21);
    r.dy = -(dx * r.m12 + dy * r.m22);
    return r;
  }
  double ScaleX() const { return std::hypot(m11, m12); }
  double ScaleY() const { return std::hypot(m21, m22); }
  bool IsIdentity() const { return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && dx == 0 && dy == 0; }
  friend bool operator==(const XForm&, const XForm&) = default;
};

// 0x00BBGGRR, the window system's COLORREF.
using ColorRef = uint32_t;

constexpr ColorRef Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<ColorRef>(r) | (static_cast<ColorRef>(g) << 8) | (static_cast<ColorRef>(b) << 16);
}
constexpr uint8_t RedOf(ColorRef c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t GreenOf(ColorRef c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t BlueOf(ColorRef c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }

inline int32_t RoundToInt(double v) {
  // Half away from zero, as the window system rounds mapped coordinates.
  const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// a * b / c rounded, the window system's MulDiv; c == 0 gives -1.
inline int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  return RoundToInt(static_cast<double>(a) * static_cast<double>(b) / static_cast<double>(c));
}

}  // namespace kavel::gdi
