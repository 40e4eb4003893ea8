// A borrowed picture skips the raster an AlphaGraphic is drawn on first;
// what it records must be what the raster path records, byte for byte.
#include <gtest/gtest.h>

#include "platform/gdi/EmfRecorder.h"
#include "preview/DrawHelpers.h"
#include "preview/RasterDraw.h"

namespace kavel::preview::test {
namespace {

class NoFonts : public gdi::FontMeasurer {
 public:
  gdi::EmMetrics Metrics(const gdi::LogFont&) override { return {0.8, 0.2}; }
  std::vector<double> Advances(const gdi::LogFont&, std::u16string_view t) override {
    return std::vector<double>(t.size(), 0.5);
  }
};

std::vector<uint8_t> Recorded(const gdi::Graphic& graphic) {
  NoFonts fonts;
  gdi::EmfRecorder rec(gdi::DeviceCaps::Screen(), &fonts, gdi::Rect{0, 0, 5000, 5000});
  StretchDrawGraphic(rec, {10, 10, 190, 150}, graphic);
  return rec.Finish();
}

TEST(BorrowedPicture, RecordsWhatTheRasterPathRecords) {
  // Opaque red, clear, and white at half alpha (exact through premultiplication).
  gdi::Image withAlpha(40, 30, 0xFFFF0000u);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      if (x >= 20) withAlpha.At(x, y) = 0;
      if (y >= 20 && x < 20) withAlpha.At(x, y) = 0x80FFFFFFu;
    }
  withAlpha.hasAlpha = true;
  gdi::Image opaque(40, 30, 0xFF3060A0u);
  opaque.At(3, 4) = 0xFF000000u;
  for (const bool mask : {true, false}) {
    SCOPED_TRACE(mask);
    AllowTransparentDIB = mask;
    for (const gdi::Image* picture : {&withAlpha, &opaque}) {
      EXPECT_EQ(Recorded(TBorrowedPicture(*picture)), Recorded(gdi::AlphaGraphic(*picture)));
    }
  }
  AllowTransparentDIB = true;
}

}  // namespace
}  // namespace kavel::preview::test
