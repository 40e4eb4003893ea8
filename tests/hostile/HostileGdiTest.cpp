// Crafted pictures, regions, arcs and page files: each once crashed, hung or
// exhausted memory; each must now be refused with a clear error or done
// within a bound.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>

#include "hostile/HostilePages.h"
#include "platform/gdi/Bytes.h"
#include "platform/gdi/Dib.h"
#include "platform/gdi/EmfPlayer.h"
#include "platform/gdi/Region.h"
#include "platform/gdi/GdiTestSupport.h"
#include "preview/MetafileList.h"
#include "preview/PageFile.h"
#include "preview/PreviewErrors.h"
#include "preview/Stream.h"

namespace kavel::hostile {
namespace {

using gdi::DecodeDib;
using gdi::FormatError;
using gdi::test::SpyDC;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const FormatError& e) {
    return e.what();
  }
  return "";
}

TEST(HostileBitmap, RunLengthCountersNeverLeaveTheImage) {
  const auto info = BitmapHeader(1, 1, 8, gdi::DibCompression::Rle8, 2);
  // Runs of 255 on a one-pixel picture: once the column counter ran on
  // until it wrapped negative (after 16 MB of runs) and the next run wrote
  // before the pixel buffer (AddressSanitizer stops the test then).
  std::vector<uint8_t> runs;
  runs.reserve(17u << 20);
  while (runs.size() < (17u << 20)) runs.insert(runs.end(), {255, 1});
  runs.insert(runs.end(), {0, 2, 255, 0, 1, 1});  // a skip past the edge, then a run: still nothing outside
  EXPECT_EQ(DecodeDib(info, runs).At(0, 0), 0xFF010101u);

  // Pixels past the end of a row are dropped; the rest of the row is kept.
  // 4 x 2, index 0 black, index 1 grey 1; rows in file order bottom up.
  const uint32_t k0 = 0xFF000000u, k1 = 0xFF010101u;
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    std::vector<uint32_t> bottomRow;
  } cases[] = {
      {"run exactly to the edge", {4, 1, 0, 1}, {k1, k1, k1, k1}},
      {"run past the edge", {6, 1, 0, 1}, {k1, k1, k1, k1}},
      {"literal past the edge", {0, 3, 1, 0, 1, 0, 0, 3, 1, 1, 1, 0, 0, 1}, {k1, k0, k1, k1}},
      {"skip past the edge, then a run", {0, 2, 200, 0, 3, 1, 0, 1}, {k0, k0, k0, k0}},
      {"skip within the row", {0, 2, 2, 0, 2, 1, 0, 1}, {k0, k0, k1, k1}},
  };
  const auto info4x2 = BitmapHeader(4, 2, 8, gdi::DibCompression::Rle8, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const gdi::Image img = DecodeDib(info4x2, c.stream);
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(img.At(x, 1), c.bottomRow[static_cast<size_t>(x)]) << x;
  }
}

TEST(HostileBitmap, PixelsAreBoundedByWhatTheDataCanFill) {
  // 8000 x 8000 with 16 bytes of rows; and run-length pictures that claim
  // more than 255 pixels per 2-byte run plus a small allowance.
  EXPECT_NE(ErrorOf([] {
              DecodeDib(BitmapHeader(8000, 8000, 24, gdi::DibCompression::Rgb), std::vector<uint8_t>(16));
            }).find("pixel data truncated"),
            std::string::npos);
  const auto rle = BitmapHeader(8000, 8000, 8, gdi::DibCompression::Rle8, 2);
  EXPECT_NE(ErrorOf([&] {
              DecodeDib(rle, std::vector<uint8_t>{0, 1});
            }).find("more pixels than its data can fill"),
            std::string::npos);
  // A sparse picture within the allowance still decodes, background filled.
  const auto sparse = BitmapHeader(1024, 1024, 8, gdi::DibCompression::Rle8, 2);
  const gdi::Image img = DecodeDib(sparse, std::vector<uint8_t>{0, 1});
  EXPECT_EQ(img.width, 1024);
  EXPECT_EQ(img.At(1023, 1023), 0xFF000000u);

  // A budget shared by several decodes refuses the one that would overrun it.
  gdi::PixelBudget budget(3u << 20, "page picture budget");
  DecodeDib(sparse, std::vector<uint8_t>{0, 1}, gdi::DibUsage::RgbColors, &budget);
  DecodeDib(sparse, std::vector<uint8_t>{0, 1}, gdi::DibUsage::RgbColors, &budget);
  EXPECT_EQ(budget.Left(), 1u << 20);
  DecodeDib(sparse, std::vector<uint8_t>{0, 1}, gdi::DibUsage::RgbColors, &budget);
  EXPECT_EQ(ErrorOf([&] {
              DecodeDib(sparse, std::vector<uint8_t>{0, 1}, gdi::DibUsage::RgbColors, &budget);
            }),
            "bitmap: page picture budget exhausted");
}

TEST(HostilePlayer, PatternBrushesShareThePagesPictureBudget) {
  // Sixteen 1024 x 1024 brushes of two bytes each: 16 M pixels fit the
  // page's budget, 40 of them (40 M pixels, 160 MB) do not.
  const auto info = BitmapHeader(1024, 1024, 8, gdi::DibCompression::Rle8, 2);
  for (const uint32_t brushes : {16u, 40u}) {
    gdi::test::EmfBuilder b;
    for (uint32_t i = 1; i <= brushes; ++i) {
      gdi::ByteWriter w = b.Record(gdi::Emr::CreateDIBPatternBrushPt);
      w.U32(i);
      w.U32(gdi::DibUsage::RgbColors);
      w.U32(32);
      w.U32(static_cast<uint32_t>(info.size()));
      w.U32(32 + static_cast<uint32_t>(info.size()));
      w.U32(2);
      w.Bytes(info);
      w.Bytes(std::vector<uint8_t>{0, 1});
      b.End();
    }
    gdi::test::FixedMeasurer m;
    SpyDC dc(gdi::test::TestCaps(), &m);
    const gdi::PlayResult r = gdi::PlayEnhMetaFile(dc, b.Finish(), {0, 0, 1000, 1000});
    EXPECT_EQ(r.rejected, brushes == 16 ? 0u : brushes - 32u) << brushes;
  }
}

// Every point of a region, sampled on a grid, against the rectangles it came from.
void ExpectSameCover(const gdi::Region& region, const std::vector<gdi::RectF>& rects, int extent) {
  for (size_t i = 0; i < region.Rects().size(); ++i)
    for (size_t j = i + 1; j < region.Rects().size(); ++j) {
      const auto& a = region.Rects()[i];
      const auto& b = region.Rects()[j];
      ASSERT_TRUE(a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top)
          << "rectangles " << i << " and " << j << " overlap";
    }
  for (int y = 0; y < extent; ++y)
    for (int x = 0; x < extent; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      bool inside = false;
      for (const auto& r : rects) inside = inside || (px >= r.left && px < r.right && py >= r.top && py < r.bottom);
      ASSERT_EQ(region.Contains(px, py), inside) << px << "," << py;
    }
}

TEST(HostileRegion, BuildingAndCombiningKeepTheCoverWithoutOverlaps) {
  std::vector<gdi::RectF> a, b;
  uint32_t seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 60; ++i) {
    const double x = next() % 40, y = next() % 40;
    a.push_back({x, y, x + 1 + next() % 12, y + 1 + next() % 12});
    const double u = next() % 40, v = next() % 40;
    b.push_back({u + 1 + next() % 12, v + 1 + next() % 12, u, v});  // not normalized
  }
  const gdi::Region ra = gdi::Region::FromRects(a), rb = gdi::Region::FromRects(b);
  ExpectSameCover(ra, a, 52);
  std::vector<gdi::RectF> bn;
  for (const auto& r : b) bn.push_back(r.Normalized());
  ExpectSameCover(rb, bn, 52);
  for (const int mode : {gdi::RegionMode::And, gdi::RegionMode::Or, gdi::RegionMode::Xor, gdi::RegionMode::Diff}) {
    SCOPED_TRACE(mode);
    const gdi::Region c = ra.Combined(rb, mode);
    for (int y = 0; y < 52; ++y)
      for (int x = 0; x < 52; ++x) {
        const bool inA = ra.Contains(x + 0.5, y + 0.5), inB = rb.Contains(x + 0.5, y + 0.5);
        const bool want = mode == gdi::RegionMode::And   ? inA && inB
                          : mode == gdi::RegionMode::Or  ? inA || inB
                          : mode == gdi::RegionMode::Xor ? inA != inB
                                                         : inA && !inB;
        ASSERT_EQ(c.Contains(x + 0.5, y + 0.5), want) << x << "," << y;
      }
  }
  // Bands equal to the one above merge: a tall rectangle cut in two is one again.
  EXPECT_EQ(gdi::Region::FromRects({{0, 0, 10, 5}, {0, 5, 10, 9}}).Rects().size(), 1u);
  // Infinite or not-a-number coordinates carry nothing.
  EXPECT_TRUE(gdi::Region::FromRects({{0, 0, INFINITY, 5}, {NAN, 0, 4, 4}}).Empty());
}

TEST(HostileRegion, RefusesACombinationBeyondItsWorkBound) {
  // Tall slivers with staggered tops: every band is crossed by thousands of them.
  std::vector<gdi::RectF> rects;
  for (int i = 0; i < 20000; ++i) rects.push_back({i * 2.0, static_cast<double>(i), i * 2.0 + 1, 40000.0 - i});
  EXPECT_EQ(ErrorOf([&] { gdi::Region::FromRects(rects); }), "region: too complex");
}

TEST(HostileArc, AnUnboundedSweepDrawsAtMostATurnAndEndsWhereItWould) {
  gdi::test::FixedMeasurer m;
  struct Case {
    float sweep;
    double expectEndDeg;  // where the pen ends, as the full sweep would leave it
  } cases[] = {{1e9f, std::fmod(1e9, 360.0)}, {-1e9f, -std::fmod(1e9, 360.0)}, {720.0f, 0.0}, {450.0f, 90.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sweep);
    SpyDC dc(gdi::test::TestCaps(), &m);
    dc.AngleArc({500, 500}, 100, 0, c.sweep);
    ASSERT_EQ(dc.shapes.size(), 1u);
    EXPECT_LE(dc.shapes[0].devicePoints.size(), 2u + 3u * 9u);  // line, then at most 8 + 1 quarter Béziers
    const gdi::PointF end = dc.shapes[0].devicePoints.back();
    const double t = c.expectEndDeg * std::numbers::pi / 180;
    EXPECT_NEAR(end.x, 500 + 100 * std::cos(t), 0.5);
    EXPECT_NEAR(end.y, 500 - 100 * std::sin(t), 0.5);
  }
  SpyDC dc(gdi::test::TestCaps(), &m);
  dc.AngleArc({500, 500}, 100, 0, NAN);
  EXPECT_TRUE(dc.shapes.empty());
}

TEST(HostileIntegers, ExtremeValuesFromAMetafileStayDefined) {
  // UndefinedBehaviorSanitizer stops this test if any of these negates or
  // subtracts past the range of int32_t.
  gdi::test::FixedMeasurer m;
  SpyDC dc(gdi::test::TestCaps(), &m);
  EXPECT_FALSE(dc.RestoreDC(INT32_MIN));
  EXPECT_FALSE(dc.RestoreDC(INT32_MAX));
  dc.RoundRect({10, 10, 100, 100}, INT32_MIN, INT32_MIN);
  EXPECT_EQ(dc.shapes.size(), 1u);
  for (const CraftedPage& page : CraftedPages()) {
    if (page.name != "extreme-integers") continue;
    SpyDC player(gdi::test::TestCaps(), &m);
    const gdi::PlayResult r = gdi::PlayEnhMetaFile(player, page.emf, {0, 0, 1000, 1000});
    EXPECT_EQ(r.rejected, 1u);  // the restore beyond the saved states
    EXPECT_EQ(player.shapes.size(), 1u);
  }
}

TEST(HostilePageFile, ASizeIsNeverTrustedBeyondTheBytesThatFollow) {
  const std::vector<uint8_t> file = PageFileClaimingTwoGigabytes();
  ASSERT_EQ(file.size(), 236u);
  preview::MemoryStream s(file);
  preview::TMetafileList pages;
  EXPECT_THROW(preview::LoadPageStream(s, pages), preview::EPreviewLoadError);
  EXPECT_EQ(pages.Count(), 0);
  // The crafted pages themselves load: they are hostile in content, not in form.
  for (const CraftedPage& page : CraftedPages()) {
    preview::MemoryStream ok(PageFileOf(page.emf));
    preview::TMetafileList loaded;
    EXPECT_NO_THROW(preview::LoadPageStream(ok, loaded)) << page.name;
    EXPECT_EQ(loaded.Count(), 1) << page.name;
  }
}

}  // namespace
}  // namespace kavel::hostile
