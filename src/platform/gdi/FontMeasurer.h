#pragma once
// The seam through which the device context learns font metrics. The plain
// core has no font engine; the Qt library supplies one (QtFontMeasurer), and
// tests may supply a fixed one.

#include <string_view>
#include <vector>

#include "platform/gdi/Objects.h"

namespace kavel::gdi {

// Metrics for a font scaled to an em size of 1; callers multiply by the em size.
struct EmMetrics {
  double ascent = 0.8;
  double descent = 0.2;
};

class FontMeasurer {
 public:
  virtual ~FontMeasurer() = default;
  // Ascent and descent of `font` per unit of em size. The font's height field is ignored.
  virtual EmMetrics Metrics(const LogFont& font) = 0;
  // Advance of each UTF-16 code unit of `text` per unit of em size (a
  // surrogate pair gets its advance on the first unit and 0 on the second).
  virtual std::vector<double> Advances(const LogFont& font, std::u16string_view text) = 0;
};

// Em size of a font whose height field is `height` logical units: negative
// heights are the em size itself, positive ones the cell (ascent + descent).
// 0 asks for the device's default size, `defaultEm`.
double EmSizeOf(const LogFont& font, const EmMetrics& m, double defaultEm);

}  // namespace kavel::gdi
