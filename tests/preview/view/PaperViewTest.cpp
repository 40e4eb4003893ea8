/*
 * Checks the preview widgets. TPreviewControl scrolls and zooms a TPaperPreview sheet for a
 * TPrintPreview document, and a bare TPaperPreview is checked with its caption. The Shown fixture
 * builds a document of marked Letter pages, fixes the colours, sizes the control and counts
 * OnZoomChange. The tests check fitted geometry pixel by pixel, zoom limits and how often changes
 * are reported, scrolling by wheel, keys and drag, the visible page rectangle, the printable-area
 * line, pages that fail to draw, and sheet options. Most expected numbers come from a 10-pixel
 * margin around a box made of a 1-pixel border on each side and a 3-pixel shadow at the right and
 * bottom.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

#include "preview/DocumentTestSupport.h"
#include "ViewTestSupport.h"
#include "preview/view/PreviewControl.h"

namespace kavel::preview::test {
namespace {

// The control over a document of marked Letter pages, shown at a known size.
struct Shown {
  TPrintPreview doc;
  // Made after the pages exist, so the control's first layout already has a sheet to fit.
  std::unique_ptr<TPreviewControl> view;
  int zoomChanges = 0;

  explicit Shown(int32_t pages = 3, QSize size = {620, 471}) {
    MakeMarkedPages(doc, pages);
    view = std::make_unique<TPreviewControl>(doc);
    // Fixed colours keep the pixel checks independent of the platform's palette.
    view->PaperView().SetShadowColor(QColor(0x80, 0x80, 0x80));
    view->setPalette(QPalette(QColor(0xE0, 0xE0, 0xE0)));
    view->viewport()->setPalette(QPalette(QColor(0xE0, 0xE0, 0xE0)));
    view->resize(size);
    view->show();
    // The counter is attached after the control is built and fitted, so the first fit is not
    // counted.
    doc.OnZoomChange = [this](TPrintPreview&) { ++zoomChanges; };
  }
  TPaperPreview& paper() { return view->PaperViewControl(); }
  QScrollBar* h() { return view->horizontalScrollBar(); }
  QScrollBar* v() { return view->verticalScrollBar(); }
};

TEST(PaperView, LetterFittedIntoKnownWindow) {
  Shown s;
  // Letter at 96 dpi: 8.5 × 96 = 816 and 11 × 96 = 1056.
  ASSERT_EQ(s.doc.LogicalExt(), (gdi::Point{816, 1056}));
  ASSERT_EQ(s.view->ZoomState(), zsZoomToFit);
  // Height limits: the view is the available height, the sheet that less border and shadow.
  EXPECT_EQ(s.view->Zoom(), 42);
  // The box is 350 wide and centred: (620 − 350) / 2 = 135.
  EXPECT_EQ(s.paper().geometry(), QRect(135, 10, 350, 451));
  // The width comes from the height by Letter's proportions: 446 × 816 / 1056 = 344.6, rounded to
  // 345.
  EXPECT_EQ(s.paper().PageRect(), QRect(1, 1, 345, 446));
  EXPECT_FALSE(s.view->CanScrollHorz());
  EXPECT_FALSE(s.view->CanScrollVert());
  EXPECT_EQ(s.paper().cursor().shape(), Qt::ArrowCursor);

  const QImage shot = Grab(s.view.get());
  const QRgb border = qRgb(0, 0, 0), shadow = qRgb(0x80, 0x80, 0x80), ground = qRgb(0xE0, 0xE0, 0xE0);
  const struct {
    const char* where;
    QPoint at;
    QRgb colour;
  } pixels[] = {
      {"left of the box", {134, 200}, ground},
      {"border, top left", {135, 10}, border},
      {"border, bottom right of the sheet", {135 + 346, 10 + 447}, border},
      {"paper inside the border", {137, 12}, qRgb(255, 255, 255)},
      {"shadow, right strip", {135 + 348, 200}, shadow},
      {"shadow, bottom strip", {300, 10 + 449}, shadow},
      {"free corner above the shadow", {135 + 348, 11}, ground},
      {"free corner left of the shadow", {136, 10 + 449}, ground},
      {"right of the box", {135 + 350, 200}, ground},
  };
  for (const auto& p : pixels) EXPECT_EQ(shot.pixel(p.at), p.colour) << p.where << " " << p.at.x() << "," << p.at.y();

  // Page 1's square: 15..25 mm across, 20..30 mm down of 215.9 x 279.4 mm.
  const double sx = 345 / 215.9, sy = 446 / 279.4;
  // 136 is the box's left edge at 135 plus the 1-pixel border.
  const int left = 136 + static_cast<int>(std::lround(15 * sx)), right = 136 + static_cast<int>(std::lround(25 * sx));
  const int top = 11 + static_cast<int>(std::lround(20 * sy)), bottom = 11 + static_cast<int>(std::lround(30 * sy));
  const int midY = (top + bottom) / 2, midX = (left + right) / 2;
  // Just inside each edge of the square is dark and two pixels outside is light, so the square is
  // in place to within a pixel.
  EXPECT_LT(qGray(shot.pixel(left + 1, midY)), 60);
  EXPECT_GT(qGray(shot.pixel(left - 2, midY)), 200);
  EXPECT_LT(qGray(shot.pixel(right - 2, midY)), 60);
  EXPECT_GT(qGray(shot.pixel(right + 1, midY)), 200);
  EXPECT_LT(qGray(shot.pixel(midX, top + 1)), 60);
  EXPECT_GT(qGray(shot.pixel(midX, top - 2)), 200);
  EXPECT_LT(qGray(shot.pixel(midX, bottom - 2)), 60);
  EXPECT_GT(qGray(shot.pixel(midX, bottom + 1)), 200);
}

// Letter fitted to the width of the 620 x 471 window: too tall, so the
// vertical bar takes its room from the width first.
int32_t PageWidthZoom() {
  // The vertical bar's width depends on the style, so it is read instead of assumed.
  const int bar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // 620 less the 20-pixel margins is 600, less the bar and the 5 pixels of border and shadow.
  const int sheetWidth = 600 - bar - 5;
  // Letter's height for that width, then the zoom it implies, rounded to the nearest percent.
  const int sheetHeight = gdi::MulDiv(sheetWidth, 1056, 816);
  return static_cast<int32_t>(std::nearbyint(sheetHeight * 100.0 / 1056));
}

TEST(PaperView, ZoomRules) {
  struct Case {
    const char* what;
    std::function<void(Shown&)> act;
    TZoomState state;
    int32_t zoom;
    int changes;
  };
  // The zoom is kept between 10 and 1000 and moves by 10 per key or wheel notch; changes counts
  // only reports of a new zoom or state.
  const Case cases[] = {
      {"below the minimum", [](Shown& s) { s.view->SetZoom(5); }, zsZoomOther, 10, 1},
      {"above the maximum", [](Shown& s) { s.view->SetZoom(2000); }, zsZoomOther, 1000, 1},
      {"same zoom again",
       [](Shown& s) {
         s.view->SetZoom(150);
         s.view->SetZoom(150);
       },
       zsZoomOther, 150, 1},
      {"two real changes",
       [](Shown& s) {
         s.view->SetZoom(150);
         s.view->SetZoom(160);
       },
       zsZoomOther, 160, 2},
      {"page width", [](Shown& s) { s.view->SetZoomState(zsZoomToWidth); }, zsZoomToWidth, PageWidthZoom(), 1},
      {"page height", [](Shown& s) { s.view->SetZoomState(zsZoomToHeight); }, zsZoomToHeight, 42, 1},
      {"whole page, unchanged", [](Shown& s) { s.view->SetZoomState(zsZoomToFit); }, zsZoomToFit, 42, 0},
      {"keypad plus",
       [](Shown& s) {
         s.view->SetZoom(100);
         Key(s.view.get(), Qt::Key_Plus, Qt::KeypadModifier);
       },
       zsZoomOther, 110, 2},
      {"keypad minus",
       [](Shown& s) {
         s.view->SetZoom(100);
         Key(s.view.get(), Qt::Key_Minus, Qt::KeypadModifier);
       },
       zsZoomOther, 90, 2},
      {"plain minus is not a zoom key",
       [](Shown& s) {
         s.view->SetZoom(100);
         Key(s.view.get(), Qt::Key_Minus);
       },
       zsZoomOther, 100, 1},
      {"Ctrl+plus",
       [](Shown& s) {
         s.view->SetZoom(100);
         Key(s.view.get(), Qt::Key_Plus, Qt::ControlModifier);
       },
       zsZoomOther, 110, 2},
      {"Ctrl+0",
       [](Shown& s) {
         s.view->SetZoom(300);
         Key(s.view.get(), Qt::Key_0, Qt::ControlModifier);
       },
       zsZoomOther, 100, 2},
      {"Ctrl+wheel toward the user zooms out",
       [](Shown& s) {
         s.view->SetZoom(100);
         Wheel(s.view->viewport(), {300, 200}, -120, Qt::ControlModifier);
       },
       zsZoomOther, 90, 2},
      {"Ctrl+wheel away zooms in, two notches",
       [](Shown& s) {
         s.view->SetZoom(100);
         Wheel(s.view->viewport(), {300, 200}, 240, Qt::ControlModifier);
       },
       zsZoomOther, 120, 3},
      {"Ctrl+wheel in partial notches",
       [](Shown& s) {
         s.view->SetZoom(100);
         for (int i = 0; i < 3; ++i) Wheel(s.view->viewport(), {300, 200}, 40, Qt::ControlModifier);
       },
       zsZoomOther, 110, 2},
      {"raising the minimum lifts the zoom",
       [](Shown& s) {
         s.view->SetZoom(50);
         s.view->SetZoomMin(60);
       },
       zsZoomOther, 60, 2},
      {"lowering the maximum lowers the zoom",
       [](Shown& s) {
         s.view->SetZoom(500);
         s.view->SetZoomMax(400);
       },
       zsZoomOther, 400, 2},
      {"a minimum above the maximum is ignored",
       [](Shown& s) {
         s.view->SetZoom(50);
         s.view->SetZoomMin(2000);
       },
       zsZoomOther, 50, 1},
  };
  // A new control for each case, so the counts and zoom start from the fitted state.
  for (const Case& c : cases) {
    Shown s;
    c.act(s);
    EXPECT_EQ(s.view->ZoomState(), c.state) << c.what;
    EXPECT_EQ(s.view->Zoom(), c.zoom) << c.what;
    EXPECT_EQ(s.zoomChanges, c.changes) << c.what;
  }
}

TEST(PaperView, ZoomSameAsFittedStillReportsTheStateChange) {
  // A window whose fitted zoom is exactly 100: the sheet 1056 high in a view of 1061.
  Shown s(1, {1200, 1061 + 20});
  ASSERT_EQ(s.view->Zoom(), 100);
  s.view->SetZoom(100);
  // The number stays the same, but the state moves from fitted to other, and that is still
  // reported once.
  EXPECT_EQ(s.view->ZoomState(), zsZoomOther);
  EXPECT_EQ(s.zoomChanges, 1);
}

TEST(PaperView, WheelKeysAndPagesWhenScrolling) {
  struct Case {
    const char* what;
    std::function<void(Shown&)> act;
    // Expected bar values from the bars' line, page and maximum.
    std::function<int(int line, int page, int max)> h, v;
    int page;
  };
  // at fixes a value; lines adds n line steps to the starting value of 100; end is the bar's
  // maximum.
  auto at = [](int value) { return [value](int, int, int) { return value; }; };
  auto lines = [](int n) { return [n](int line, int, int) { return 100 + n * line; }; };
  auto end = [](int, int, int max) { return max; };
  // A wheel notch is 120 units: smaller turns add up until one completes a notch, and one notch
  // scrolls 5 lines.
  const Case cases[] = {
      {"two small wheel turns do nothing",
       [](Shown& x) {
         for (int i = 0; i < 2; ++i) Wheel(x.view->viewport(), {50, 50}, -40);
       },
       at(100), at(100), 1},
      {"the third completes a notch: 5 lines down",
       [](Shown& x) {
         for (int i = 0; i < 3; ++i) Wheel(x.view->viewport(), {50, 50}, -40);
       },
       at(100), lines(5), 1},
      {"wheel away scrolls up",
       [](Shown& x) {
         Wheel(x.view->viewport(), {50, 50}, 120);
       },
       at(100), lines(-5), 1},
      {"Shift+wheel toward the user: next page",
       [](Shown& x) {
         Wheel(x.view->viewport(), {50, 50}, -120, Qt::ShiftModifier);
       },
       at(100), at(100), 2},
      {"Alt+wheel does nothing",
       [](Shown& x) {
         Wheel(x.view->viewport(), {50, 50}, -120, Qt::AltModifier);
       },
       at(100), at(100), 1},
      {"Right: one line", [](Shown& x) { Key(x.view.get(), Qt::Key_Right); }, lines(1), at(100), 1},
      {"Shift+Right: one pixel", [](Shown& x) { Key(x.view.get(), Qt::Key_Right, Qt::ShiftModifier); }, at(101),
       at(100), 1},
      {"Ctrl+Right: one page", [](Shown& x) { Key(x.view.get(), Qt::Key_Right, Qt::ControlModifier); },
       [](int, int page, int max) { return std::min(100 + page, max); }, at(100), 1},
      {"Shift+Up: one pixel", [](Shown& x) { Key(x.view.get(), Qt::Key_Up, Qt::ShiftModifier); }, at(100), at(99), 1},
      {"Home: left edge", [](Shown& x) { Key(x.view.get(), Qt::Key_Home); }, at(0), at(100), 1},
      {"End: right edge", [](Shown& x) { Key(x.view.get(), Qt::Key_End); }, end, at(100), 1},
      {"Ctrl+Home: top", [](Shown& x) { Key(x.view.get(), Qt::Key_Home, Qt::ControlModifier); }, at(100), at(0), 1},
      {"Ctrl+End: bottom", [](Shown& x) { Key(x.view.get(), Qt::Key_End, Qt::ControlModifier); }, at(100), end, 1},
      {"Page Down: next page", [](Shown& x) { Key(x.view.get(), Qt::Key_PageDown); }, at(100), at(100), 2},
      {"Ctrl+Page Down: last page", [](Shown& x) { Key(x.view.get(), Qt::Key_PageDown, Qt::ControlModifier); }, at(100),
       at(100), 5},
      {"Page Up on the first page stays", [](Shown& x) { Key(x.view.get(), Qt::Key_PageUp); }, at(100), at(100), 1},
  };
  for (const Case& c : cases) {
    // Five pages at zoom 200 make both bars active, and the dragging cursor shows.
    Shown s(5);
    s.view->SetZoom(200);
    ASSERT_TRUE(s.view->CanScrollHorz());
    ASSERT_TRUE(s.view->CanScrollVert());
    EXPECT_EQ(s.paper().cursor().shape(), Qt::OpenHandCursor);
    // Starting at 100 on both bars makes a move in either direction visible.
    s.h()->setValue(100);
    s.v()->setValue(100);
    c.act(s);
    EXPECT_EQ(s.h()->value(), c.h(s.h()->singleStep(), s.h()->pageStep(), s.h()->maximum())) << c.what;
    EXPECT_EQ(s.v()->value(), c.v(s.v()->singleStep(), s.v()->pageStep(), s.v()->maximum())) << c.what;
    EXPECT_EQ(s.doc.CurrentPage(), c.page) << c.what;
    // The sheet follows the bars.
    EXPECT_EQ(s.paper().pos(), QPoint(10 - s.h()->value(), 10 - s.v()->value())) << c.what;
  }
}

TEST(PaperView, DraggingTheSheetMovesTheBarsByTheDrag) {
  Shown s;
  s.view->SetZoom(200);
  s.h()->setValue(200);
  s.v()->setValue(300);
  // Points on the screen; the sheet under them moves as it scrolls.
  auto local = [&](QPoint p) { return s.paper().mapFrom(s.view->viewport(), p); };
  const QPoint start(100, 100);
  Press(&s.paper(), local(start));
  EXPECT_EQ(s.paper().cursor().shape(), Qt::ClosedHandCursor);
  // Five moves of 10 pixels drag the sheet 50 down and right, so both bars go back by 50: 200 to
  // 150 and 300 to 250.
  for (int step = 10; step <= 50; step += 10) MoveTo(&s.paper(), local(start + QPoint(step, step)));
  EXPECT_EQ(s.h()->value(), 150);
  EXPECT_EQ(s.v()->value(), 250);
  Release(&s.paper(), local(start + QPoint(50, 50)));
  EXPECT_EQ(s.paper().cursor().shape(), Qt::OpenHandCursor);
  // A move with no button after the release does not scroll.
  MoveTo(&s.paper(), local(start + QPoint(80, 80)), Qt::NoButton);
  EXPECT_EQ(s.h()->value(), 150);
}

TEST(PaperView, LargestPaperAtLargestZoomKeepsTheFarCorner) {
  // The paper of the largest area in the table.
  TPaperType largest = pLetter;
  for (size_t t = 0; t < pCustom; ++t) {
    const TPaperSize& a = PaperSizes()[t];
    const TPaperSize& b = PaperSizes()[largest];
    // In 0.01 mm the larger sheets' areas pass 2^31, so the products are taken in 64 bits.
    const int64_t areaA =
        int64_t{ConvertUnits(a.Width, 96, a.Units, mmHiMetric)} * ConvertUnits(a.Height, 96, a.Units, mmHiMetric);
    const int64_t areaB =
        int64_t{ConvertUnits(b.Width, 96, b.Units, mmHiMetric)} * ConvertUnits(b.Height, 96, b.Units, mmHiMetric);
    if (areaA > areaB) largest = static_cast<TPaperType>(t);
  }
  TPrintPreview doc;
  doc.SetPaperType(largest);
  const gdi::Point ext = doc.PageExt();
  doc.BeginDoc();
  gdi::Canvas& c = *doc.Canvas();
  c.brush.color = gdi::Rgb(0, 0, 0);
  c.FillRect({ext.x - 500, ext.y - 500, ext.x, ext.y});  // the far corner, 5 mm square
  doc.EndDoc();
  TPreviewControl view(doc);
  view.resize(640, 480);
  view.show();
  // The zoom of 1000 is allowed only because it is the maximum.
  view.SetZoom(1000);
  ASSERT_EQ(view.Zoom(), 1000);
  const QSize sheet = view.PaperViewControl().PageRect().size();
  // At 1000% the sheet is ten times the page's logical extent.
  EXPECT_EQ(sheet, QSize(gdi::MulDiv(doc.LogicalExt().x, 10, 1), gdi::MulDiv(doc.LogicalExt().y, 10, 1)));
  Key(&view, Qt::Key_End);
  // End scrolls fully right and Ctrl+End fully down, so the far corner is in view.
  Key(&view, Qt::Key_End, Qt::ControlModifier);
  // Scrolled to the end the sheet ends the margin, shadow and border short of the window's edge.
  const QRect vp = view.viewport()->rect();
  // From the viewport's edge inwards: the 10-pixel margin, 3 of shadow and 1 of border reach the
  // sheet's last pixel.
  const QPoint corner(vp.right() - 10 - 3 - 1, vp.bottom() - 10 - 3 - 1);
  EXPECT_EQ(view.PaperViewControl().mapTo(view.viewport(), view.PaperViewControl().PageRect().bottomRight()), corner);
  const QImage shot = view.viewport()->grab().toImage();
  EXPECT_LT(qGray(shot.pixel(corner)), 60);
  EXPECT_LT(qGray(shot.pixel(corner - QPoint(40, 40))), 60);
  EXPECT_EQ(shot.pixel(corner + QPoint(1, 1)), qRgb(0, 0, 0)) << "border";
  // The visible rectangle reaches the page's far edge exactly, so the scroll range is not cut
  // short by rounding.
  EXPECT_EQ(view.VisiblePageRect().right() + 1, doc.LogicalExt().x);
  EXPECT_EQ(view.VisiblePageRect().bottom() + 1, doc.LogicalExt().y);
}

TEST(PaperView, VisiblePageRectBothWays) {
  Shown s;
  // Whole page fitted: the whole sheet shows, 345 x 446 pixels at zoom 42.
  EXPECT_EQ(s.view->VisiblePageRect(), QRect(0, 0, gdi::MulDiv(345, 100, 42), gdi::MulDiv(446, 100, 42)));
  s.zoomChanges = 0;
  // Zoom so that the rectangle fills the window, its corner scrolled to the margin.
  s.view->SetVisiblePageRect(QRect(204, 264, 204, 150));
  EXPECT_EQ(s.view->ZoomState(), zsZoomOther);
  // Each axis gives the zoom that fits the rectangle in the window less 5 for border and shadow;
  // the smaller one, 595/204 ≈ 2.92 against 446/150 ≈ 2.97, wins.
  const int32_t zoom = std::min(gdi::MulDiv(600 - 5, 100, 204), gdi::MulDiv(451 - 5, 100, 150));
  EXPECT_EQ(s.view->Zoom(), zoom);
  EXPECT_EQ(s.zoomChanges, 1);
  const QPoint sheet = s.paper().mapTo(s.view->viewport(), s.paper().PageRect().topLeft());
  // After adding the rectangle's scaled offset, its corner sits at the 10-pixel margin.
  EXPECT_NEAR(sheet.x() + gdi::MulDiv(204, zoom, 100), 10, 1);
  EXPECT_NEAR(sheet.y() + gdi::MulDiv(264, zoom, 100), 10, 1);
  // An empty rectangle is ignored; one asking for more than the maximum gets the maximum.
  s.view->SetVisiblePageRect(QRect(10, 10, 0, 50));
  EXPECT_EQ(s.zoomChanges, 1);
  s.view->SetVisiblePageRect(QRect(10, 10, 2, 2));
  EXPECT_EQ(s.view->Zoom(), 1000);
}

TEST(PaperView, TinyWindowNeverGivesZoomZero) {
  // Windows little more than the 20-pixel margins, where fitting leaves almost no room for the
  // sheet.
  for (const QSize size : {QSize(21, 21), QSize(22, 60), QSize(60, 22), QSize(25, 25)}) {
    Shown s(1, size);
    for (TZoomState state : {zsZoomToWidth, zsZoomToHeight, zsZoomToFit}) {
      s.view->SetZoomState(state);
      EXPECT_GE(s.view->Zoom(), 1) << size.width() << "x" << size.height();
      EXPECT_GE(s.paper().PageRect().width(), 1);
      EXPECT_GE(s.paper().PageRect().height(), 1);
      (void)s.view->VisiblePageRect();
      // Painting in such a window must also complete.
      Grab(s.view.get());
    }
  }
}

TEST(PaperView, SheetTooLargeForTheWindowSystemIsLaidOutOnceMoreSmaller) {
  Shown s(1);
  // Raises the maximum so the requested zoom is not clamped first.
  s.view->SetZoomMax(5'000'000);
  s.zoomChanges = 0;
  // 816 pixels at 3,000,000 % is beyond the largest widget the toolkit makes.
  s.view->SetZoom(3'000'000);
  const int32_t zoom = s.view->Zoom();
  EXPECT_GT(zoom, 0);
  EXPECT_LT(zoom, 3'000'000);
  // The size that fits is taken in whole zoom steps.
  EXPECT_EQ(zoom % s.view->ZoomStep(), 0);
  // The second layout took: the sheet is the size of its zoom.
  EXPECT_EQ(s.paper().PageRect().width(), gdi::MulDiv(816, zoom, 100));
  // Even with the second layout, the change is reported only once.
  EXPECT_EQ(s.zoomChanges, 1);
  Grab(s.view.get());
}

TEST(PaperView, ZoomKeepsRelativePositionAndCtrlWheelKeepsThePointer) {
  Shown s;
  s.view->SetZoom(200);
  s.v()->setValue(s.v()->maximum() / 2);
  s.view->SetZoom(300);
  // Tolerance of 1% of the range plus one for rounding.
  EXPECT_NEAR(s.v()->value(), s.v()->maximum() / 2, s.v()->maximum() / 100 + 1);

  // The page point under the pointer stays there.
  const QPoint at(250, 200);
  auto pagePointAt = [&] {
    const QPoint inPaper = s.paper().mapFrom(s.view->viewport(), at) - s.paper().PageRect().topLeft();
    // The pointer's position on the page at zoom 100.
    return QPointF(inPaper) * 100.0 / s.view->Zoom();
  };
  const QPointF before = pagePointAt();
  Wheel(s.view->viewport(), at, 120, Qt::ControlModifier);
  // One notch from 300 is 310.
  ASSERT_EQ(s.view->Zoom(), 310);
  const QPointF after = pagePointAt();
  EXPECT_NEAR(after.x(), before.x(), 1.0);
  EXPECT_NEAR(after.y(), before.y(), 1.0);
}

TEST(PaperView, PrintableAreaLines) {
  Shown s(1);
  // A 300 dpi printer with a margin of 0.25 inch on a Letter sheet.
  RasterPrinter printer(300, 2550, 3300, 75, 75);
  s.doc.SetPrinter(&printer);
  s.doc.SetPrintableAreaColor(gdi::Rgb(0, 0, 0xFF));
  s.doc.SetShowPrintableArea(true);
  const QImage shot = Grab(s.view.get());
  // 0.25 inch of 8.5 across 345 pixels: 10.1, so the line is at 136 + 10.
  const int x = 136 + static_cast<int>(std::nearbyint(345.0 * 75 / 2550));
  int blue = 0;
  // Counts blue pixels down the column where the printable area's left line falls.
  for (int y = 20; y < 440; ++y) blue += shot.pixel(x, y) == qRgb(0, 0, 0xFF);
  EXPECT_GT(blue, 100) << "a dotted line";
  EXPECT_LT(blue, 400) << "dotted, not solid";
  int elsewhere = 0;
  // Three pixels to the right there is no line, so the line is where the margin puts it.
  for (int y = 20; y < 440; ++y) elsewhere += shot.pixel(x + 3, y) == qRgb(0, 0, 0xFF);
  EXPECT_EQ(elsewhere, 0);
}

// A document whose pages cannot be drawn.
struct BrokenPages : TPrintPreview {
  int draws = 0;
  void PreviewPage(int32_t, gdi::Canvas&, const gdi::Rect&) override {
    ++draws;
    // Every drawing attempt fails with the same message.
    throw std::runtime_error("page store unreadable");
  }
};

TEST(PaperView, PageThatCannotBeDrawnShowsCrossedAndIsReportedOnce) {
  BrokenPages doc;
  MakeMarkedPages(doc, 2);
  TPreviewControl view(doc);
  std::vector<std::string> reports;
  view.PaintProblems().OnReport = [&](int32_t page, const std::string& m) {
    reports.push_back(std::to_string(page) + ": " + m);
  };
  view.resize(620, 471);
  view.show();
  QImage shot;
  // Three forced repaints draw the page at least three times but produce only one report.
  for (int i = 0; i < 3; ++i) {
    view.PaperViewControl().Invalidate();
    view.PaperViewControl().InvalidateAll();
    shot = Grab(&view);
  }
  EXPECT_GE(doc.draws, 3);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "1: page store unreadable");
  // The diagonal crosses the middle of the sheet.
  const QPoint mid = view.PaperViewControl().geometry().topLeft() + view.PaperViewControl().PageRect().center();
  int red = 0;
  for (int dx = -2; dx <= 2; ++dx)
    for (int dy = -2; dy <= 2; ++dy)
      red += qRed(shot.pixel(mid + QPoint(dx, dy))) > 200 && qGreen(shot.pixel(mid + QPoint(dx, dy))) < 80;
  EXPECT_GT(red, 0);
}

TEST(PaperView, OptionsChangeTheSheet) {
  Shown s;
  s.view->PaperView().SetBorderWidth(4);
  EXPECT_EQ(s.paper().BorderWidth(), 4);
  // Fitted again: the box is the same height, the sheet smaller.
  EXPECT_EQ(s.paper().height(), 451);
  // The border of 4 on each side plus the 3-pixel shadow takes 11 off the box.
  EXPECT_EQ(s.paper().PageRect(), QRect(4, 4, s.paper().width() - 11, 451 - 11));
  EXPECT_EQ(s.view->Zoom(), static_cast<int32_t>(std::nearbyint((451 - 11) * 100.0 / 1056)));
  int changes = 0;
  TPaperPreviewOptions o;
  // Each report adds 1 plus ten times its severity, so the total shows both how many reports there
  // were and how severe.
  o.OnChange = [&](TPaperPreviewOptions&, TPaperChangeSeverity sev) { changes += 1 + 10 * sev; };
  o.SetPaperColor(Qt::white);  // unchanged: nothing
  o.SetPaperColor(Qt::yellow);
  o.SetShadowWidth(5);
  o.SetHint(QStringLiteral("x"));
  // The paper colour reports severity 1, the shadow width severity 2 and the hint severity 0;
  // setting white again reports nothing.
  EXPECT_EQ(changes, (1 + 10) + (1 + 20) + 1);
  QRect page, box;
  o.CalcDimensions(122, 158, page, box);
  EXPECT_EQ(page, QRect(1, 1, 122, 158));
  // A 1-pixel border on each side plus the 5-pixel shadow just set.
  EXPECT_EQ(box, QRect(0, 0, 122 + 2 + 5, 158 + 2 + 5));
}

TEST(PaperView, CaptionUnderTheSheet) {
  TPaperPreview pv;
  pv.setPalette(QPalette(QColor(0xE0, 0xE0, 0xE0)));
  pv.SetPaperSize({200, 260});
  const QSize paper = pv.PaperSize();
  pv.SetCaption(QStringLiteral("Página 1"));
  pv.SetShowCaption(true);
  ASSERT_GT(pv.CaptionHeight(), 2);
  // The sheet keeps its size; the control grows by the caption.
  EXPECT_EQ(pv.PaperSize(), paper);
  // 260 of paper, 2 of border, 3 of shadow, then the caption.
  EXPECT_EQ(pv.height(), 260 + 2 + 3 + pv.CaptionHeight());
  const QImage shot = Grab(&pv);
  int ink = 0;
  for (int y = pv.height() - pv.CaptionHeight(); y < pv.height(); ++y)
    for (int x = 0; x < pv.width(); ++x) ink += qGray(shot.pixel(x, y)) < 100;
  EXPECT_GT(ink, 10) << "the caption's text";
  // The middle of the sheet shows plain white paper.
  EXPECT_EQ(shot.pixel(100, 100), qRgb(255, 255, 255));
  // Without keeping the paper size, the sheet takes the caption's room back.
  pv.SetPreservePaperSize(false);
  const int height = pv.height();
  pv.SetShowCaption(false);
  EXPECT_EQ(pv.height(), height);
  // The sheet takes all but the 5 pixels of border and shadow.
  EXPECT_EQ(pv.PaperHeight(), height - 5);
}

}  // namespace
}  // namespace kavel::preview::test
