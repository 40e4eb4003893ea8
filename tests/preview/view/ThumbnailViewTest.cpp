/*
 * Drives a thumbnail list bound to a paper view of a marked document and checks it from what it
 * paints, so page identity is read from pixels, not from internal state. The Views fixture builds
 * the document, then the paper view, then the list, and lets pending events run so layout and
 * painting are done before any geometry is read. Tests then feed real mouse and key events and
 * check several things: how the list follows and drives the document's current page, how drags
 * reorder pages, how selections print and delete in page order, and how the marker mirrors and
 * steers the paper view. Further tests cover grayscale rules, the cache staying within its
 * capacity while scrolling, pages that fail to draw, and either widget being destroyed first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <memory>
#include <stdexcept>

#include "preview/DocumentTestSupport.h"
#include "ViewTestSupport.h"
#include "preview/view/ThumbnailPreview.h"

namespace kavel::preview::test {
namespace {

// A document of marked Letter pages with its paper view and thumbnail list.
struct Views {
  TPrintPreview doc;
  std::unique_ptr<TPreviewControl> paper;
  std::unique_ptr<TThumbnailPreview> thumbs;

  // The paper view must exist before SetPrintPreview binds the list to it; processEvents lets both
  // lay out and paint before a test reads geometry.
  explicit Views(int32_t pages, QSize listSize = {300, 600}) {
    MakeMarkedPages(doc, pages);
    paper = std::make_unique<TPreviewControl>(doc);
    paper->resize(620, 471);
    paper->show();
    thumbs = std::make_unique<TThumbnailPreview>();
    thumbs->resize(listSize);
    thumbs->SetPrintPreview(paper.get());
    thumbs->show();
    QApplication::processEvents();
  }
  // Releases the list before the paper view and document it is bound to.
  ~Views() { thumbs.reset(); }
  QWidget* list() { return thumbs->viewport(); }
  // Page numbers are 1-based, while BoxInViewport takes a 0-based index.
  QPoint centre(int32_t pageNo) { return thumbs->BoxInViewport(pageNo - 1).center(); }
  // The page picture of the sheet at `pageNo` as it shows in the list.
  QImage sheet(int32_t pageNo) {
    // Crops the grabbed viewport to the page rectangle inside the sheet's box, clipped to the
    // page's size, so ReadMark sees only the page picture.
    const QRect box = thumbs->BoxInViewport(pageNo - 1);
    return Grab(list()).copy(
        box.translated(thumbs->PageRect().topLeft())
            .intersected(QRect(box.topLeft() + thumbs->PageRect().topLeft(), thumbs->PageRect().size())));
  }
  // Copies the list's selection into a vector so it can be compared with a literal.
  std::vector<int32_t> selected() {
    TIntegerList pages;
    thumbs->GetSelectedPages(pages);
    std::vector<int32_t> v;
    for (int32_t k = 0; k < pages.Count(); ++k) v.push_back(pages.Items(k));
    return v;
  }
  // The page the paper view shows, read from its sheet.
  int32_t paperShows() {
    TPaperPreview& pv = paper->PaperViewControl();
    // Reads the mark from the paper view's own page area.
    return ReadMark(Grab(&pv).copy(pv.PageRect()));
  }
};

// At zoom 15 the page is 122 x 158 inside a 127 x 163 box. A zoom of 0 or below leaves the
// previous value, a zoom above 100 ends at 100, and even zoom 1 keeps a page at least 1 pixel
// wide.
TEST(ThumbnailView, SheetSizesFollowTheZoomWithinLimits) {
  Views v(3);
  v.thumbs->SetZoom(15);
  EXPECT_EQ(v.thumbs->PageRect(), QRect(1, 1, 122, 158));
  EXPECT_EQ(v.thumbs->BoxRect(), QRect(0, 0, 127, 163));
  const struct { int32_t set, expect; } cases[] = {{0, 15}, {-3, 15}, {100, 100}, {250, 100}, {1, 1}};
  for (const auto& c : cases) {
    v.thumbs->SetZoom(c.set);
    EXPECT_EQ(v.thumbs->Zoom(), c.expect) << c.set;
    EXPECT_GE(v.thumbs->PageRect().width(), 1);
  }
}

TEST(ThumbnailView, SheetPixelsAreThePageDrawnAtThatSize) {
  Views v(3);
  v.thumbs->SetZoom(15);
  QApplication::processEvents();
  for (int32_t page : {2, 3}) {
    const QImage shown = v.sheet(page);
    ASSERT_EQ(shown.size(), QSize(122, 158));
    // The shown sheet must match the page rendered at the same 122 x 158 size to within a 0.05
    // mismatch.
    const QImage expected = Render(*v.doc.Pages(page), 122, 158);
    EXPECT_LT(InkMismatch(shown, expected, 1), 0.05) << page;
    EXPECT_EQ(ReadMark(shown), page);
  }
  // Painting the sheets stored pictures in the cache.
  EXPECT_GT(v.thumbs->Cache().Count(), 0);

  // A handler may draw the sheet itself.
  std::vector<int32_t> after;
  // The before-draw handler paints the page red and turns off default drawing. The after-draw
  // handler then sees defaultDraw false and records the page.
  v.thumbs->OnPageBeforeDraw = [](TThumbnailPreview&, int32_t, QPainter& p, const QRect& r, bool& defaultDraw) {
    p.fillRect(r, QColor(200, 0, 0));
    defaultDraw = false;
  };
  v.thumbs->OnPageAfterDraw = [&](TThumbnailPreview&, int32_t page, QPainter&, const QRect&, bool& defaultDraw) {
    if (!defaultDraw) after.push_back(page);
  };
  // Redrawn after the handlers are set, so the sheets show the handlers' drawing.
  v.thumbs->RebuildThumbnails();
  const QImage own = v.sheet(2);
  EXPECT_EQ(own.pixel(60, 80), qRgb(200, 0, 0));
  // The red fill has no dark gray pixel, so no mark is found.
  EXPECT_EQ(ReadMark(own), 0);
  EXPECT_NE(std::find(after.begin(), after.end(), 2), after.end());
}

TEST(ThumbnailView, SelectionFollowsBothWays) {
  Views v(6);
  int selects = 0;
  v.thumbs->OnPageSelect = [&](TThumbnailPreview&, int32_t) { ++selects; };
  // One click moves the document's current page, the list's selection and the paper view together,
  // and fires OnPageSelect once.
  Click(v.list(), v.centre(3));
  EXPECT_EQ(v.doc.CurrentPage(), 3);
  EXPECT_EQ(v.thumbs->Selected(), 3);
  EXPECT_EQ(v.paperShows(), 3);
  EXPECT_EQ(selects, 1);

  v.doc.SetCurrentPage(5);
  // Setting the document's page 5 moves the list to row 4, which is 0-based.
  EXPECT_EQ(v.thumbs->CurrentIndex(), 4);
  EXPECT_EQ(v.selected(), (std::vector<int32_t>{5}));
  // Paging in the paper view moves the list's selection with it.
  Key(v.paper.get(), Qt::Key_PageDown);
  EXPECT_EQ(v.selected(), (std::vector<int32_t>{6}));
  EXPECT_EQ(v.paperShows(), 6);

  // A double click shows the page; the tip names it.
  int dbl = 0;
  v.thumbs->OnPageDblClick = [&](TThumbnailPreview&, int32_t p) { dbl = p; };
  // The support helpers send no double clicks, so the event is built here.
  QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(v.centre(2)), QPointF(v.list()->mapToGlobal(v.centre(2))),
                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(v.list(), &e);
  EXPECT_EQ(dbl, 2);
  EXPECT_EQ(v.doc.CurrentPage(), 2);
  EXPECT_EQ(v.thumbs->model()->index(1, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Página 2"));
  // The tip is asked for again on each data call, so the handler's text shows at once: page 2
  // gives " de 4" after "Página 2".
  v.thumbs->OnPageInfoTip = [](TThumbnailPreview&, int32_t p, QString& tip) { tip += QString(" de %1").arg(p * 2); };
  EXPECT_EQ(v.thumbs->model()->index(1, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Página 2 de 4"));
}

// Moves in four equal steps before the exact target with the left button held, so the list sees a
// run of moves rather than one jump. The final move lands on `to` even when the distance does not
// divide by 4.
void DragPage(Views& v, QPoint from, QPoint to) {
  Press(v.list(), from);
  const QPoint step = (to - from) / 4;
  for (int i = 1; i <= 4; ++i) MoveTo(v.list(), from + step * i);
  MoveTo(v.list(), to);
  Release(v.list(), to);
}

TEST(ThumbnailView, ReorderByDragAndDrop) {
  struct Case {
    const char* what;
    bool allow;
    bool after;  // a handler asks to insert after the target
    int32_t page;
    int32_t onto;  // 0: empty space
    std::vector<int32_t> order;
  };
  // Dropping onto a page inserts the dragged page before it, or after it when the handler sets
  // FDropAfter. Page 1 onto page 4 gives 2, 3, 4, 1, 5. Dropping onto itself, onto empty space or
  // with reordering off leaves 1 to 5 unchanged.
  const Case cases[] = {
      {"page 3 onto page 1", true, false, 3, 1, {3, 1, 2, 4, 5}},
      {"page 1 onto page 4", true, false, 1, 4, {2, 3, 4, 1, 5}},
      {"page 3 after page 1", true, true, 3, 1, {1, 3, 2, 4, 5}},
      {"page 1 after the last page", true, true, 1, 5, {2, 3, 4, 5, 1}},
      {"onto itself", true, false, 2, 2, {1, 2, 3, 4, 5}},
      {"onto empty space", true, false, 3, 0, {1, 2, 3, 4, 5}},
      {"reordering not allowed", false, false, 3, 1, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    Views v(5);
    v.thumbs->SetAllowReorder(c.allow);
    // Sets the after-flag on each drag-over, the only way these cases choose insertion after the
    // target.
    v.thumbs->OnPageDragOver = [&c](TThumbnailPreview&, TThumbnailDragObject& d, int32_t) { d.FDropAfter = c.after; };
    Click(v.list(), v.centre(c.page));
    // The viewport's bottom-right corner, 3 pixels in, lies below the five sheets; the ASSERT
    // confirms PageAt finds no page there.
    const QPoint to = c.onto > 0 ? v.centre(c.onto) : QPoint(v.list()->width() - 3, v.list()->height() - 3);
    ASSERT_EQ(v.thumbs->PageAt(to), c.onto) << c.what;
    DragPage(v, v.centre(c.page), to);
    EXPECT_EQ(PageOrder(v.doc), c.order) << c.what;
    // The drop target is cleared once the drop ends.
    EXPECT_EQ(v.thumbs->DropTarget(), 0) << c.what;
    // The list shows the new order.
    for (int32_t p = 1; p <= 5; ++p) EXPECT_EQ(ReadMark(v.sheet(p)), c.order[static_cast<size_t>(p - 1)]) << c.what;
  }
}

TEST(ThumbnailView, SelectionInScrambledClickOrderIsHandledInPageOrder) {
  Views v(6);
  // Clicked in the order 5, 2, 4 with Ctrl, yet the selection reads back in ascending page order.
  Click(v.list(), v.centre(5));
  Click(v.list(), v.centre(2), Qt::ControlModifier);
  Click(v.list(), v.centre(4), Qt::ControlModifier);
  ASSERT_EQ(v.selected(), (std::vector<int32_t>{2, 4, 5}));

  RasterPrinter printer(50, 425, 550, 0, 0);  // Letter at 50 dpi, no margins
  v.doc.SetPrinter(&printer);
  // Sheets come out in page order 2, 4, 5, not in click order.
  v.thumbs->PrintSelected();
  ASSERT_EQ(printer.sheets.size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(ReadMark(printer.sheets[k]), (std::vector<int32_t>{2, 4, 5})[k]) << k;

  // The Delete key asks first; no means nothing goes.
  int asked = 0;
  bool answer = false;
  // The handler is given the number of selected pages, and its answer decides whether they are
  // deleted.
  v.thumbs->OnConfirmDelete = [&](TThumbnailPreview&, int32_t count) {
    asked = count;
    return answer;
  };
  Key(v.thumbs.get(), Qt::Key_Delete);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(v.doc.TotalPages(), 6);
  answer = true;
  Key(v.thumbs.get(), Qt::Key_Delete);
  // Pages 2, 4 and 5 are gone and the list drops to three rows.
  EXPECT_EQ(PageOrder(v.doc), (std::vector<int32_t>{1, 3, 6}));
  EXPECT_EQ(v.thumbs->model()->rowCount(), 3);

  TIntegerList pages;
  pages.Add(3);
  pages.Add(1);
  pages.Add(9);  // no such page
  // Given in any order; page 9 does not exist after the delete and is left out.
  v.thumbs->SetSelectedPages(pages);
  EXPECT_EQ(v.selected(), (std::vector<int32_t>{1, 3}));
  // Ctrl+A selects every sheet.
  Key(v.thumbs.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(v.selected(), (std::vector<int32_t>{1, 2, 3}));
}

// With the whole page fitted the marker covers the sheet. At paper zoom 200 the test expects it to
// be about a fifth of the visible page rectangle in each direction, drawn in blue with a resize
// handle near its bottom-right corner.
TEST(ThumbnailView, MarkerShowsScrollsAndZoomsThePaperView) {
  Views v(2);
  v.thumbs->SetZoom(20);
  // Whole page fitted: the marker is the whole sheet.
  EXPECT_EQ(v.thumbs->MarkerRect(), v.thumbs->PageRect());
  v.paper->SetZoom(200);
  QApplication::processEvents();
  const QRect marker = v.thumbs->MarkerRect();
  const QRect visible = v.paper->VisiblePageRect();
  EXPECT_NEAR(marker.width(), visible.width() / 5, 1);
  EXPECT_NEAR(marker.height(), visible.height() / 5, 1);
  const QRect box = v.thumbs->CurrentBoxInViewport();
  const QImage shot = Grab(v.list());
  EXPECT_EQ(shot.pixel(box.topLeft() + marker.topLeft() + QPoint(0, marker.height() / 2)), qRgb(0, 0, 255));
  EXPECT_EQ(shot.pixel(box.topLeft() + marker.bottomRight() - QPoint(2, 2)), qRgb(0, 0, 255)) << "handle";

  // Dragging its inside scrolls the paper view by the drag at the paper view's scale.
  const QPoint inside = box.topLeft() + marker.center();
  // Hovering with no button sets the marker action from where the pointer is: inside means move.
  MoveTo(v.list(), inside, Qt::NoButton);
  EXPECT_EQ(v.thumbs->MarkerAction(), maMove);
  const int h0 = v.paper->horizontalScrollBar()->value(), v0 = v.paper->verticalScrollBar()->value();
  Press(v.list(), inside);
  MoveTo(v.list(), inside + QPoint(5, 8));
  Release(v.list(), inside + QPoint(5, 8));
  // A 5 x 8 pixel drag at list zoom 20 scrolls the paper view at zoom 200 by 10 times as much: 50
  // and 80.
  EXPECT_EQ(v.paper->horizontalScrollBar()->value(), h0 + 5 * 200 / 20);
  EXPECT_EQ(v.paper->verticalScrollBar()->value(), v0 + 8 * 200 / 20);

  // Dragging its corner to half the size zooms the paper view in.
  const QRect m = v.thumbs->MarkerRect();
  // The marker's outer bottom-right corner, where hovering selects resize.
  const QPoint corner = box.topLeft() + QPoint(m.left() + m.width(), m.top() + m.height());
  MoveTo(v.list(), corner, Qt::NoButton);
  EXPECT_EQ(v.thumbs->MarkerAction(), maResize);
  Press(v.list(), corner);
  MoveTo(v.list(), corner - QPoint(m.width() / 2, m.height() / 2));
  Release(v.list(), corner - QPoint(m.width() / 2, m.height() / 2));
  // Shrinking the marker to half its size roughly doubles the paper zoom from 200, so the test
  // expects a custom zoom above 300. The marker's top-left stays within 2 pixels.
  EXPECT_EQ(v.paper->ZoomState(), zsZoomOther);
  EXPECT_GT(v.paper->Zoom(), 300);
  const QRect now = v.thumbs->MarkerRect();
  EXPECT_NEAR(now.left(), m.left(), 2);
  EXPECT_NEAR(now.top(), m.top(), 2);
}

TEST(ThumbnailView, GrayscaleModes) {
  Views v(1);
  const struct {
    TThumbnailGrayscale mode;
    uint8_t document;
    bool gray;
  } cases[] = {{tgsPreview, 0, false},
               {tgsPreview, gsPreview, true},
               {tgsPreview, gsPrint, false},
               {tgsNever, gsPreview, false},
               {tgsAlways, 0, true}};
  for (const auto& c : cases) {
    v.doc.SetGrayscale(c.document);
    v.thumbs->SetGrayscale(c.mode);
    EXPECT_EQ(v.thumbs->IsGrayscaled(), c.gray) << int(c.mode) << " " << int(c.document);
  }
}

TEST(ThumbnailView, ScrollingManyPagesKeepsTheCacheWithinBounds) {
  Views v(300, {300, 400});
  // About 60 KiB, far less than 300 cached sheets would need.
  const int64_t capacity = 60 * 1024;
  v.thumbs->Cache().SetCapacity(capacity);
  // Resets the peak so it measures only the scrolling below.
  v.thumbs->Cache().ResetPeak();
  QScrollBar* bar = v.thumbs->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // Grabbing after each page step forces the newly visible sheets to paint into the cache.
  for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
    bar->setValue(value);
    Grab(v.list());
  }
  EXPECT_GT(v.thumbs->Cache().PeakBytes(), 0);
  EXPECT_LE(v.thumbs->Cache().PeakBytes(), capacity);
  // Fewer than 300 entries remain, so sheets scrolled out of view were evicted.
  EXPECT_LT(v.thumbs->Cache().Count(), 300);
}

struct BrokenPages : TPrintPreview {
  void DrawPage(int32_t pageNo, gdi::Canvas& c, const gdi::Rect& r, bool gray) override {
    // Only page 2 fails to draw.
    if (pageNo == 2) throw std::runtime_error("cannot read page");
    TPrintPreview::DrawPage(pageNo, c, r, gray);
  }
};

TEST(ThumbnailView, PageThatCannotBeDrawnIsCrossedAndReportedOnce) {
  BrokenPages doc;
  MakeMarkedPages(doc, 3);
  TPreviewControl paper(doc);
  TThumbnailPreview thumbs;
  thumbs.resize(300, 600);
  thumbs.SetPrintPreview(&paper);
  thumbs.show();
  int reports = 0;
  // Adds up the reported page numbers. A total of 2 after three repaints means page 2 was reported
  // once and no other page was reported.
  thumbs.PaintProblems().OnReport = [&](int32_t page, const std::string&) { reports += page; };
  for (int i = 0; i < 3; ++i) {
    // Clearing the cache forces page 2 to be drawn, and to fail, again on each grab.
    thumbs.Cache().Clear();
    Grab(thumbs.viewport());
  }
  EXPECT_EQ(reports, 2);
  const QImage shot = Grab(thumbs.viewport());
  const QRect page = thumbs.PageRect().translated(thumbs.BoxInViewport(1).topLeft());
  const QRgb mid = shot.pixel(page.center());
  // The centre of page 2's sheet is strongly red, where the failed page is crossed.
  EXPECT_TRUE(qRed(mid) > 200 && qGreen(mid) < 80) << std::hex << mid;
}

}  // namespace
}  // namespace kavel::preview::test

namespace kavel::preview::test {
namespace {

TEST(ThumbnailView, EitherWidgetMayGoFirst) {
  // As siblings in a window: the paper view goes, then the list, then the document.
  TPrintPreview doc;
  MakeMarkedPages(doc, 2);
  auto paper = std::make_unique<TPreviewControl>(doc);
  auto thumbs = std::make_unique<TThumbnailPreview>();
  thumbs->SetPrintPreview(paper.get());
  // The paper view goes first; the list then shows no marker and can still paint.
  paper.reset();
  EXPECT_TRUE(thumbs->MarkerRect().isEmpty());
  Grab(thumbs.get());
  thumbs.reset();
  // And the document going first empties the list.
  TThumbnailPreview list;
  {
    TPrintPreview other;
    MakeMarkedPages(other, 2);
    TPreviewControl view(other);
    list.SetPrintPreview(&view);
    EXPECT_EQ(list.model()->rowCount(), 2);
  }
  EXPECT_EQ(list.model()->rowCount(), 0);
}

}  // namespace
}  // namespace kavel::preview::test
