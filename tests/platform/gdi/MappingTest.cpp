#include <gtest/gtest.h>

#include <cmath>

#include "GdiTestSupport.h"

namespace kavel::gdi::test {
namespace {

struct MapCase {
  MapMode mode;
  Point logical;
  Point device;  // 4 device pixels per millimetre, y grows downwards on the device
};

TEST(Mapping, FixedModesScaleByTheDeviceSizeAndFlipY) {
  const MapCase cases[] = {
      {MapMode::Text, {123, 45}, {123, 45}},         {MapMode::LoMetric, {100, 100}, {40, -40}},  // 10 mm
      {MapMode::HiMetric, {1000, -2500}, {40, 100}},                                              // 10 mm, 25 mm
      {MapMode::LoEnglish, {100, 100}, {102, -102}},                                              // 1 inch = 101.6 px
      {MapMode::HiEnglish, {1000, 0}, {102, 0}},     {MapMode::Twips, {1440, 720}, {102, -51}},
  };
  FixedMeasurer m;
  for (const auto& c : cases) {
    SpyDC dc(TestCaps(), &m);
    dc.SetMapMode(c.mode);
    EXPECT_EQ(dc.LPtoDP(c.logical), c.device) << "mode " << static_cast<int>(c.mode);
    EXPECT_EQ(dc.DPtoLP(c.device).x, dc.DPtoLP(dc.LPtoDP(c.logical)).x);
  }
}

TEST(Mapping, AnisotropicUsesExtentsAndOriginsAsGiven) {
  FixedMeasurer m;
  SpyDC dc(TestCaps(), &m);
  // Extents are ignored in fixed modes.
  EXPECT_FALSE(dc.SetWindowExtEx(10, 10));
  dc.SetMapMode(MapMode::Anisotropic);
  EXPECT_TRUE(dc.SetWindowExtEx(21000, 29700));  // a page in 0.01 mm
  EXPECT_TRUE(dc.SetViewportExtEx(840, 1188));   // the same page in pixels
  dc.SetViewportOrgEx(-10, -20);                 // printer's unprintable margin
  dc.SetWindowOrgEx(1000, 0);
  EXPECT_EQ(dc.LPtoDP({1000, 0}), (Point{-10, -20}));
  EXPECT_EQ(dc.LPtoDP({22000, 29700}), (Point{830, 1168}));
  EXPECT_FALSE(dc.SetViewportExtEx(0, 5));
}

TEST(Mapping, IsotropicShrinksTheLargerViewportExtentKeepingSigns) {
  FixedMeasurer m;
  SpyDC dc(TestCaps(), &m);
  dc.SetMapMode(MapMode::Isotropic);
  dc.SetWindowExtEx(100, 100);
  dc.SetViewportExtEx(200, -400);
  EXPECT_EQ(dc.State().mapping.ViewportExt(), (Size{200, -200}));
  dc.SetViewportExtEx(-600, 300);
  EXPECT_EQ(dc.State().mapping.ViewportExt(), (Size{-300, 300}));
}

TEST(DeviceContextState, SaveAndRestoreByAbsoluteAndRelativeLevels) {
  FixedMeasurer m;
  SpyDC dc(TestCaps(), &m);
  dc.SetTextColor(Rgb(1, 2, 3));
  EXPECT_EQ(dc.SaveDC(), 1);
  dc.SetTextColor(Rgb(4, 5, 6));
  dc.SetMapMode(MapMode::LoMetric);
  EXPECT_EQ(dc.SaveDC(), 2);
  dc.SelectStockObject(StockObject::NullPen);
  dc.IntersectClipRect({0, 0, 10, -10});
  EXPECT_EQ(dc.SaveDC(), 3);
  EXPECT_TRUE(dc.RestoreDC(-1));
  EXPECT_TRUE(dc.State().clip.has_value());
  EXPECT_TRUE(dc.RestoreDC(2));  // back to the state saved at level 2
  EXPECT_FALSE(dc.State().clip.has_value());
  EXPECT_EQ(dc.State().pen.style, PenStyle::Solid);
  EXPECT_EQ(dc.State().mapping.Mode(), MapMode::LoMetric);
  EXPECT_EQ(dc.SaveLevel(), 1);
  EXPECT_FALSE(dc.RestoreDC(-2));
  EXPECT_FALSE(dc.RestoreDC(0));
  EXPECT_TRUE(dc.RestoreDC(1));
  EXPECT_EQ(dc.State().textColor, Rgb(1, 2, 3));
  EXPECT_EQ(dc.State().mapping.Mode(), MapMode::Text);
}

TEST(DeviceContextState, ClipIsKeptInDeviceSpaceAcrossMappingChanges) {
  FixedMeasurer m;
  SpyDC dc(TestCaps(), &m);
  dc.SetMapMode(MapMode::LoMetric);
  dc.IntersectClipRect({0, 0, 1000, -1000});   // 100 mm square: device 0..400
  dc.ExcludeClipRect({250, -250, 750, -750});  // hole 100..300
  dc.SetMapMode(MapMode::Text);
  ASSERT_TRUE(dc.State().clip);
  const Region& clip = *dc.State().clip;
  EXPECT_TRUE(clip.Contains(50, 50));
  EXPECT_FALSE(clip.Contains(200, 200));
  EXPECT_FALSE(clip.Contains(450, 50));
  EXPECT_TRUE(clip.Contains(350, 399));
  dc.SelectClipRegion(std::nullopt, RegionMode::Copy);
  EXPECT_FALSE(dc.State().clip);
}

TEST(DeviceContextState, DeviceCapsReportResolutionSizeAndOffsets) {
  DeviceCaps caps = TestCaps();
  caps.physicalOffsetX = 25;
  caps.physicalOffsetY = 30;
  caps.physicalWidth = 1050;
  const struct {
    int32_t index, value;
  } table[] = {{DeviceCap::HorzRes, 1000},       {DeviceCap::VertSize, 250},       {DeviceCap::LogPixelsY, 102},
               {DeviceCap::PhysicalWidth, 1050}, {DeviceCap::PhysicalOffsetX, 25}, {DeviceCap::PhysicalOffsetY, 30}};
  FixedMeasurer m;
  SpyDC dc(caps, &m);
  for (const auto& row : table) EXPECT_EQ(dc.GetDeviceCaps(row.index), row.value) << row.index;
}

TEST(DeviceContextText, AlignmentAndAdvancesFollowTheMapping) {
  FixedMeasurer m;
  SpyDC dc(TestCaps(), &m);
  dc.SetMapMode(MapMode::LoMetric);  // y up: text still runs right and down on the device
  LogFont f;
  f.height = -100;  // 10 mm em
  dc.SelectFont(f);
  dc.SetTextAlign(TextAlign::Right | TextAlign::Top);
  dc.ExtTextOut(1000, -1000, 0, nullptr, u"abcd");
  ASSERT_EQ(dc.texts.size(), 1u);
  const auto& t = dc.texts[0];
  // Width 4 x 50 = 200 logical; right-aligned at x=1000; baseline 80 below the top.
  EXPECT_NEAR(t.devicePositions[0].x, 800 * 0.4, 1e-9);
  EXPECT_NEAR(t.devicePositions[3].x, 950 * 0.4, 1e-9);
  EXPECT_NEAR(t.devicePositions[0].y, 1080 * 0.4, 1e-9);
  EXPECT_NEAR(t.emDevice, 40, 1e-9);
  EXPECT_EQ(dc.GetTextExtentPoint(u"abcd"), (Size{200, 100}));
}

// Escaped text turns about its reference point as seen on the device,
// whichever way the mapping points y.
TEST(DeviceContextText, EscapementTurnsTheBaselineCounterClockwiseOnTheDevice) {
  struct Case {
    int32_t escapement;
    MapMode mode;
    double dirX, dirY;  // device direction of the baseline
  };
  const double h = std::sqrt(0.5);
  const Case cases[] = {
      {0, MapMode::Text, 1, 0},           {900, MapMode::Text, 0, -1},     {1800, MapMode::Text, -1, 0},
      {2700, MapMode::Text, 0, 1},        {-900, MapMode::Text, 0, 1},     {450, MapMode::Text, h, -h},
      {3600 + 900, MapMode::Text, 0, -1}, {900, MapMode::LoMetric, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "escapement " << c.escapement << " mode " << int(c.mode));
    FixedMeasurer m;
    SpyDC dc(TestCaps(), &m);
    dc.SetMapMode(c.mode);
    const double unit = c.mode == MapMode::Text ? 1.0 : 0.4;  // device pixels per logical unit
    LogFont f;
    f.height = -100;
    f.escapement = c.escapement;
    dc.SelectFont(f);
    dc.SetTextAlign(TextAlign::Left | TextAlign::Baseline);
    const int32_t y = c.mode == MapMode::Text ? 400 : -1000;
    dc.ExtTextOut(1000, y, 0, nullptr, u"abc");
    ASSERT_EQ(dc.texts.size(), 1u);
    const auto& p = dc.texts[0].devicePositions;
    ASSERT_EQ(p.size(), 3u);
    const PointF ref{1000 * unit, 400};  // both mappings put y on device row 400
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(p[i].x, ref.x + double(i) * 50 * unit * c.dirX, 1e-6);
      EXPECT_NEAR(p[i].y, ref.y + double(i) * 50 * unit * c.dirY, 1e-6);
    }
  }
}

TEST(DeviceContextText, AlignmentTurnsWithTheEscapedLine) {
  FixedMeasurer m;
  SpyDC dc(TestCaps(), &m);
  LogFont f;
  f.height = -100;  // advances 50, ascent 80
  f.escapement = 900;
  dc.SelectFont(f);
  dc.SetTextAlign(TextAlign::Center | TextAlign::Top | TextAlign::UpdateCp);
  dc.MoveToEx(400, 400);
  dc.ExtTextOut(0, 0, 0, nullptr, u"abc");
  ASSERT_EQ(dc.texts.size(), 1u);
  const auto& p = dc.texts[0].devicePositions;
  // Read bottom to top, glyph tops facing left: the top edge passes
  // through the reference point, the baseline one ascent to its right, and
  // the 150-unit line is centred on it.
  EXPECT_NEAR(p[0].x, 480, 1e-6);
  EXPECT_NEAR(p[0].y, 475, 1e-6);
  EXPECT_NEAR(p[2].x, 480, 1e-6);
  EXPECT_NEAR(p[2].y, 375, 1e-6);
  // A centred run leaves the current position where it was.
  EXPECT_NEAR(dc.State().currentPos.x, 400, 1e-6);
  EXPECT_NEAR(dc.State().currentPos.y, 400, 1e-6);
}

}  // namespace
}  // namespace kavel::gdi::test
