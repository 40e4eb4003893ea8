/*
 * Drives TPrintPreview through its public API: paper type, size, orientation and unit conversions,
 * the current page under insert, delete, move and exchange, the events raised while a document is
 * built, editing and replacing pages, view and thumbnail notifications, saving and loading with
 * cancellation, drawing in every unit, direct printing to a raster printer, graphic placement and
 * the annotation and background layers. Pages are tagged with MarkPage and read back with
 * PageNumber, so Order can check page order after each operation. Most tests are tables whose
 * cases each build a fresh document, so no state carries over between cases.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "DocumentTestSupport.h"
#include "PreviewTestSupport.h"
#include "preview/Preview.h"

namespace kavel::preview::test {
namespace {

// A document of `n` pages, page i marked with number i, showing `current`.
void MakePages(TPrintPreview& doc, int32_t n, int32_t current = 1) {
  // Only pages after the first need NewPage, because BeginDoc opens page 1; the current page is
  // set after EndDoc, once all n pages exist.
  doc.BeginDoc();
  for (int32_t i = 1; i <= n; ++i) {
    if (i > 1) doc.NewPage();
    MarkPage(doc, i);
  }
  doc.EndDoc();
  doc.SetCurrentPage(current);
}

QByteArray ReadAll(const std::string& path) {
  QFile file(QString::fromStdString(path));
  // A file that cannot be opened reads as an empty array, so a comparison with saved bytes fails
  // instead of throwing.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<int32_t> Order(TPrintPreview& doc) {
  std::vector<int32_t> order;
  // Pages are numbered from 1; an empty document gives an empty vector.
  for (int32_t p = 1; p <= doc.TotalPages(); ++p) order.push_back(PageNumber(doc, p));
  return order;
}

TEST(PreviewDocument, PaperSizesOrientationAndUnits) {
  struct Case {
    const char* what;
    std::function<void(TPrintPreview&)> act;
    TPaperType type;
    int32_t width, height;
    TPaperOrientation orientation;
  };
  // The default is A4 portrait in 0.01 mm. Known sizes are matched to a paper type, anything else
  // is pCustom, and sizes below 1 become 1. Unit values round to nearest: A4 at 96 dpi is
  // 210/25.4*96 = 793.7 → 794 by 297/25.4*96 = 1122.5 → 1123; in points 595.3 → 595 by 841.9 →
  // 842; in twips 11905.5 → 11906 by 16837.8 → 16838.
  const Case cases[] = {
      {"default", [](TPrintPreview&) {}, pA4, 21000, 29700, poPortrait},
      {"landscape", [](TPrintPreview& d) { d.SetOrientation(poLandscape); }, pA4, 29700, 21000, poLandscape},
      {"letter by size",
       [](TPrintPreview& d) {
         d.SetPaperWidth(21590);
         d.SetPaperHeight(27940);
       },
       pLetter, 21590, 27940, poPortrait},
      {"letter by size, landscape",
       [](TPrintPreview& d) {
         d.SetOrientation(poLandscape);
         d.SetPaperWidth(27940);
         d.SetPaperHeight(21590);
       },
       pLetter, 27940, 21590, poLandscape},
      {"no paper of that size", [](TPrintPreview& d) { d.SetPaperWidth(12345); }, pCustom, 12345, 29700, poPortrait},
      {"sizes below 1", [](TPrintPreview& d) { d.SetPaperSizeOrientation(0, -5, poPortrait); }, pCustom, 1, 1,
       poPortrait},
      {"type in thousandths of an inch",
       [](TPrintPreview& d) {
         d.SetUnits(mmHiEnglish);
         d.SetPaperType(pLetter);
       },
       pLetter, 8500, 11000, poPortrait},
      {"A4 in pixels", [](TPrintPreview& d) { d.SetUnits(mmPixel); }, pA4, 794, 1123, poPortrait},
      {"A4 in 0.1 mm", [](TPrintPreview& d) { d.SetUnits(mmLoMetric); }, pA4, 2100, 2970, poPortrait},
      {"A4 in 0.01 in", [](TPrintPreview& d) { d.SetUnits(mmLoEnglish); }, pA4, 827, 1169, poPortrait},
      {"A4 in 0.001 in", [](TPrintPreview& d) { d.SetUnits(mmHiEnglish); }, pA4, 8268, 11693, poPortrait},
      {"A4 in twips", [](TPrintPreview& d) { d.SetUnits(mmTWIPS); }, pA4, 11906, 16838, poPortrait},
      {"A4 in points", [](TPrintPreview& d) { d.SetUnits(mmPoints); }, pA4, 595, 842, poPortrait},
      {"A4 landscape to points and back without drift",
       [](TPrintPreview& d) {
         // Converting the rounded points back would give 842 pt → 29704 and 595 pt → 20990, so
         // getting exactly 29700 by 21000 requires the known A4 size to be restored rather than
         // recomputed.
         d.SetOrientation(poLandscape);
         d.SetUnits(mmPoints);
         d.SetUnits(mmHiMetric);
       },
       pA4, 29700, 21000, poLandscape},
      {"custom size converts with the unit",
       [](TPrintPreview& d) {
         d.SetPaperSizeOrientation(10000, 15000, poPortrait);
         d.SetUnits(mmLoMetric);
       },
       pCustom, 1000, 1500, poPortrait},
      {"custom type keeps the size", [](TPrintPreview& d) { d.SetPaperType(pCustom); }, pCustom, 21000, 29700,
       poPortrait},
      {"paper stays while a document is made",
       [](TPrintPreview& d) {
         // Between BeginDoc and EndDoc the paper setters are ignored and the document keeps A4
         // portrait; only SetPaperSizeOrientation, in the next case, still applies.
         d.BeginDoc();
         d.SetPaperType(pLetter);
         d.SetOrientation(poLandscape);
         d.SetPaperWidth(5000);
         d.EndDoc();
       },
       pA4, 21000, 29700, poPortrait},
      {"except through the printer's setter",
       [](TPrintPreview& d) {
         d.BeginDoc();
         d.SetPaperSizeOrientation(27940, 21590, poLandscape);
         d.EndDoc();
       },
       pLetter, 27940, 21590, poLandscape},
  };
  for (const Case& c : cases) {
    TPrintPreview doc;
    c.act(doc);
    EXPECT_EQ(doc.PaperType(), c.type) << c.what;
    EXPECT_EQ(doc.PaperWidth(), c.width) << c.what;
    EXPECT_EQ(doc.PaperHeight(), c.height) << c.what;
    EXPECT_EQ(doc.Orientation(), c.orientation) << c.what;
  }
}

TEST(PreviewDocument, PaperChangesNotifyAndExtentsFollowTheReferenceDevice) {
  TPrintPreview doc;
  RecordingView view;
  doc.SetView(&view);
  int changes = 0;
  doc.OnPaperChange = [&](TPrintPreview&) { ++changes; };
  // With no printer the reference is the 96 dpi screen, so the device and logical extents are both
  // A4 in screen pixels.
  EXPECT_EQ(doc.DeviceExt(), (gdi::Point{794, 1123}));
  EXPECT_EQ(doc.LogicalExt(), (gdi::Point{794, 1123}));

  doc.SetOrientation(poLandscape);
  doc.SetOrientation(poLandscape);  // unchanged: nothing
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(view.Saw("zoom"));
  EXPECT_EQ(doc.DeviceExt(), (gdi::Point{1123, 794}));

  // While printing directly the printer is the reference: its pixels are
  // the device extent, the screen's the logical one.
  RasterPrinter printer(300, 2480, 3508, 0, 0);
  doc.SetPrinter(&printer);
  doc.SetOrientation(poPortrait);
  // Setting a printer alone changes nothing; its 300 dpi sheet of 2480 by 3508 becomes the device
  // extent only once direct printing is on.
  EXPECT_EQ(doc.DeviceExt(), (gdi::Point{794, 1123}));
  doc.SetDirectPrint(true);
  EXPECT_EQ(doc.DeviceExt(), (gdi::Point{2480, 3508}));
  EXPECT_EQ(doc.LogicalExt(), (gdi::Point{794, 1123}));
  // Page units in printer pixels: a screen pixel is 300/96 of them.
  doc.SetUnits(mmPixel);
  EXPECT_EQ(doc.PaperWidth(), 2480);
  EXPECT_EQ(doc.ScreenToPreview(96, 96), (gdi::Point{300, 300}));
  EXPECT_EQ(doc.PreviewToScreen(300, 600), (gdi::Point{96, 192}));
  // The pixel paper is found by size at the printer's resolution.
  doc.SetPaperSizeOrientation(2550, 3300, poPortrait);
  EXPECT_EQ(doc.PaperType(), pLetter);
}

TEST(PreviewDocument, CurrentPageFollowsThePageOnScreen) {
  struct Case {
    const char* what;
    int32_t pages, current;
    std::function<bool(TPrintPreview&)> op;
    bool done;
    int32_t expectedCurrent;
    std::vector<int32_t> expectedOrder;
  };
  // The inserted page is marked 9; the op reports false when BeginInsert refuses the position.
  auto insertAt = [](int32_t at) {
    return [at](TPrintPreview& d) {
      if (!d.BeginInsert(at)) return false;
      MarkPage(d, 9);
      d.EndInsert();
      return true;
    };
  };
  // Inserting at or before the current position moves the current page up by one, so the same page
  // stays on screen. Deleting the current page keeps its position unless it was last. Move and
  // Exchange carry the current page along, e.g. Move(1, 4) with current 3 shifts that page back to
  // 2. Moving a page onto itself, deleting past the end and exchanging with 0 return false and
  // change nothing.
  const Case cases[] = {
      {"insert before the current page", 3, 2, insertAt(1), true, 3, {9, 1, 2, 3}},
      {"insert at the current page", 3, 2, insertAt(2), true, 3, {1, 9, 2, 3}},
      {"insert after the current page", 3, 2, insertAt(3), true, 2, {1, 2, 9, 3}},
      {"insert beyond the end appends", 3, 3, insertAt(99), true, 3, {1, 2, 3, 9}},
      {"insert at 0 goes first", 2, 1, insertAt(0), true, 2, {9, 1, 2}},
      {"append",
       2,
       2,
       [](TPrintPreview& d) {
         d.BeginAppend();
         MarkPage(d, 9);
         d.EndAppend();
         return true;
       },
       true,
       2,
       {1, 2, 9}},
      {"cancelled insert",
       2,
       1,
       [](TPrintPreview& d) {
         d.BeginInsert(1);
         MarkPage(d, 9);
         d.EndInsert(true);
         return true;
       },
       true,
       1,
       {1, 2}},
      {"delete before the current page", 3, 3, [](TPrintPreview& d) { return d.Delete(1); }, true, 2, {2, 3}},
      {"delete the current last page", 3, 3, [](TPrintPreview& d) { return d.Delete(3); }, true, 2, {1, 2}},
      {"delete the current middle page", 3, 2, [](TPrintPreview& d) { return d.Delete(2); }, true, 2, {1, 3}},
      {"delete after the current page", 3, 1, [](TPrintPreview& d) { return d.Delete(3); }, true, 1, {1, 2}},
      {"delete the only page", 1, 1, [](TPrintPreview& d) { return d.Delete(1); }, true, 0, {}},
      {"delete out of range", 2, 1, [](TPrintPreview& d) { return d.Delete(3); }, false, 1, {1, 2}},
      {"move the current page on", 4, 2, [](TPrintPreview& d) { return d.Move(2, 4); }, true, 4, {1, 3, 4, 2}},
      {"move the current page back", 4, 3, [](TPrintPreview& d) { return d.Move(3, 1); }, true, 1, {3, 1, 2, 4}},
      {"move a page from before to after", 4, 3, [](TPrintPreview& d) { return d.Move(1, 4); }, true, 2, {2, 3, 4, 1}},
      {"move a page from after to before", 4, 2, [](TPrintPreview& d) { return d.Move(4, 1); }, true, 3, {4, 1, 2, 3}},
      {"move a page onto the current place",
       4,
       2,
       [](TPrintPreview& d) { return d.Move(3, 2); },
       true,
       3,
       {1, 3, 2, 4}},
      {"move elsewhere", 4, 1, [](TPrintPreview& d) { return d.Move(3, 4); }, true, 1, {1, 2, 4, 3}},
      {"move onto itself", 3, 1, [](TPrintPreview& d) { return d.Move(2, 2); }, false, 1, {1, 2, 3}},
      {"exchange the current page", 3, 1, [](TPrintPreview& d) { return d.Exchange(1, 3); }, true, 3, {3, 2, 1}},
      {"exchange into the current place", 3, 3, [](TPrintPreview& d) { return d.Exchange(1, 3); }, true, 1, {3, 2, 1}},
      {"exchange others", 3, 2, [](TPrintPreview& d) { return d.Exchange(1, 3); }, true, 2, {3, 2, 1}},
      {"exchange out of range", 3, 2, [](TPrintPreview& d) { return d.Exchange(0, 3); }, false, 2, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    TPrintPreview doc;
    MakePages(doc, c.pages, c.current);
    ASSERT_EQ(doc.CurrentPage(), c.current) << c.what;
    const int32_t shown = PageNumber(doc, c.current);
    EXPECT_EQ(c.op(doc), c.done) << c.what;
    EXPECT_EQ(doc.CurrentPage(), c.expectedCurrent) << c.what;
    EXPECT_EQ(Order(doc), c.expectedOrder) << c.what;
    // Cases that delete the current page are picked out by their name prefix, since the shown page
    // is gone; renaming such a case would apply the on-screen check to it.
    const bool deletedShown = std::string(c.what).starts_with("delete the current");
    // A current page of 0 means the document is empty, so there is no page left to compare.
    if (doc.CurrentPage() > 0 && !deletedShown) {
      EXPECT_EQ(PageNumber(doc, doc.CurrentPage()), shown) << c.what << ": the page on screen changed";
    }
  }
}

TEST(PreviewDocument, SettingTheCurrentPageClampsAndNotifies) {
  TPrintPreview doc;
  RecordingThumbnails thumbs;
  doc.RegisterThumbnailViewer(&thumbs);
  doc.SetCurrentPage(3);
  // With no pages, any request leaves the current page at 0.
  EXPECT_EQ(doc.CurrentPage(), 0);  // no pages: nothing
  MakePages(doc, 3);
  int changes = 0;
  doc.OnChange = [&](TPrintPreview&) { ++changes; };
  // Each pair is requested and expected page: out-of-range values clamp into 1..3, so 9 gives 3
  // and both -4 and 0 give 1.
  const std::pair<int32_t, int32_t> steps[] = {{2, 2}, {9, 3}, {-4, 1}, {1, 1}, {0, 1}};
  for (auto [set, expected] : steps) {
    doc.SetCurrentPage(set);
    EXPECT_EQ(doc.CurrentPage(), expected) << set;
  }
  EXPECT_EQ(changes, 3);  // 2, 3, 1; the rest left it unchanged
  EXPECT_EQ(thumbs.current, 0);
  doc.UnregisterThumbnailViewer(&thumbs);
}

TEST(PreviewDocument, MakingADocumentRaisesItsEventsInOrder) {
  TPrintPreview doc;
  std::vector<std::string> events;
  doc.OnBeginDoc = [&](TPrintPreview&) { events.push_back("begin"); };
  doc.OnNewPage = [&](TPrintPreview& d) { events.push_back("new " + std::to_string(d.CanvasPageNo())); };
  doc.OnEndPage = [&](TPrintPreview&) { events.push_back("end page"); };
  doc.OnEndDoc = [&](TPrintPreview&) { events.push_back("end"); };
  doc.OnStateChange = [&](TPrintPreview& d) { events.push_back("state " + std::to_string(d.State())); };

  doc.NewPage();  // outside a document: nothing
  doc.EndDoc();
  EXPECT_TRUE(events.empty());
  MakePages(doc, 2);
  // The state change comes before OnBeginDoc and after OnEndDoc; each page raises "new" with its
  // own canvas page number, then "end page".
  const std::vector<std::string> expected = {"state 1", "begin",    "new 1", "end page",
                                             "new 2",   "end page", "end",   "state 0"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(doc.TotalPages(), 2);
  EXPECT_EQ(doc.CanvasPageNo(), 0);
  // After EndDoc there is no open page and no canvas.
  EXPECT_EQ(doc.Canvas(), nullptr);

  // A new document replaces the old pages; BeginDoc inside one is ignored.
  doc.BeginDoc();
  doc.BeginDoc();
  EXPECT_EQ(doc.CanvasPageNo(), 1);
  EXPECT_EQ(doc.TotalPages(), 0);
  EXPECT_FALSE(doc.BeginEdit(1));
  EXPECT_FALSE(doc.Delete(1));
  MarkPage(doc, 5);
  doc.EndDoc();
  EXPECT_EQ(Order(doc), std::vector<int32_t>{5});
  // Outside a document there is no canvas to paint on, so PaintGraphic throws.
  EXPECT_THROW(doc.PaintGraphic(0, 0, gdi::BitmapGraphic(gdi::Image(2, 2))), EPrintPreviewError);
}

TEST(PreviewDocument, EditReplaceAndTheirCancellation) {
  // Counts Rectangle records in a page's EMF; a page made by MarkPage holds one, as the cancelled
  // edit below shows.
  auto rectangles = [](const gdi::Metafile& mf) {
    int n = 0;
    gdi::EmfRecordReader reader(mf.Bytes());
    gdi::EmfRecord rec;
    while (reader.Next(rec)) n += rec.type == gdi::Emr::Rectangle;
    return n;
  };
  TPrintPreview doc;
  MakePages(doc, 2);
  int changes = 0;
  doc.OnChange = [&](TPrintPreview&) { ++changes; };

  // Valid page numbers run from 1 to TotalPages, so 0 and 3 are refused for two pages.
  EXPECT_FALSE(doc.BeginEdit(0));
  EXPECT_FALSE(doc.BeginEdit(3));
  ASSERT_TRUE(doc.BeginEdit(2));
  EXPECT_EQ(doc.State(), psEditing);
  EXPECT_EQ(doc.CanvasPageNo(), 2);
  doc.Canvas()->DC().Rectangle({500, 500, 900, 900});
  doc.EndEdit();
  EXPECT_EQ(doc.State(), psReady);
  // An edit draws over the existing page, so its mark survives and it now holds two rectangles.
  EXPECT_EQ(PageNumber(doc, 2), 2);  // the old picture is kept under the new drawing
  EXPECT_EQ(rectangles(*doc.Pages(2)), 2);
  EXPECT_EQ(changes, 1);

  ASSERT_TRUE(doc.BeginEdit(1));
  doc.Canvas()->DC().Rectangle({500, 500, 900, 900});
  // EndEdit(true) discards the drawing, leaving page 1 with its single rectangle.
  doc.EndEdit(true);
  EXPECT_EQ(rectangles(*doc.Pages(1)), 1);

  // A replacement throws away the old picture: page 1 ends up marked 7 with one rectangle.
  ASSERT_TRUE(doc.BeginReplace(1));
  EXPECT_EQ(doc.State(), psReplacing);
  MarkPage(doc, 7);
  doc.EndReplace();
  EXPECT_EQ(Order(doc), (std::vector<int32_t>{7, 2}));
  EXPECT_EQ(rectangles(*doc.Pages(1)), 1);
  doc.EndReplace();  // not replacing: nothing
}

TEST(PreviewDocument, ViewsFollowThePages) {
  TPrintPreview doc;
  RecordingView view;
  RecordingThumbnails thumbs;
  doc.SetView(&view);
  doc.RegisterThumbnailViewer(&thumbs);
  doc.RegisterThumbnailViewer(&thumbs);  // once only

  MakePages(doc, 2);
  EXPECT_TRUE(view.visible);
  EXPECT_TRUE(view.Saw("zoom"));
  ASSERT_FALSE(thumbs.calls.empty());
  EXPECT_EQ(thumbs.calls.front(), "rebuild");    // the first page arrives: rebuild
  EXPECT_EQ(thumbs.calls.back(), "update 1 1");  // then the second
  EXPECT_EQ(doc.CurrentPage(), 1);

  thumbs.calls.clear();
  // Switching to grayscale makes the thumbnails recolor exactly once.
  doc.SetGrayscale(gsPreview);
  EXPECT_EQ(thumbs.calls, std::vector<std::string>{"recolor"});
  thumbs.gray = true;
  thumbs.calls.clear();
  doc.SetGrayBrightness(150);
  // The brightness is clamped, so 150 is stored as 100.
  EXPECT_EQ(doc.GrayBrightness(), 100);
  EXPECT_EQ(thumbs.calls, std::vector<std::string>{"repaint 0 1"});

  ASSERT_TRUE(doc.Delete(2));
  ASSERT_TRUE(doc.Delete(1));
  // Once the last page is deleted the view is hidden and the current page drops to 0.
  EXPECT_FALSE(view.visible);
  EXPECT_EQ(doc.CurrentPage(), 0);
  {
    // Destroying a document that still has the viewer registered marks the viewer as destroyed.
    TPrintPreview other;
    other.RegisterThumbnailViewer(&thumbs);
  }
  EXPECT_TRUE(thumbs.destroyed);
  // thumbs was declared after doc and is destroyed first, so it is unregistered here to keep doc
  // from holding a pointer to it.
  doc.UnregisterThumbnailViewer(&thumbs);
}

TEST(PreviewDocument, EditingALoadedPageTellsTheViews) {
  TPrintPreview source;
  MakePages(source, 2);
  MemoryStream stream;
  source.SaveToStream(stream);
  // Saving leaves the stream at its end, so it is rewound before the load reads it.
  stream.Seek(0);

  TPrintPreview doc;
  RecordingView view;
  doc.SetView(&view);
  doc.LoadFromStream(stream);
  view.calls.clear();
  int changes = 0;
  doc.OnChange = [&](TPrintPreview&) { ++changes; };
  // A page that came from a stream can be edited like a built one, and the edit repaints the view
  // and raises OnChange once.
  ASSERT_TRUE(doc.BeginEdit(1));
  doc.Canvas()->DC().Rectangle({500, 500, 900, 900});
  doc.EndEdit();
  EXPECT_TRUE(view.Saw("repaint"));
  EXPECT_EQ(changes, 1);
}

TEST(PreviewDocument, SavesAndLoadsPagesWithTheirPaper) {
  TPrintPreview doc;
  doc.SetUnits(mmLoMetric);
  doc.SetPaperType(pLetter);
  doc.SetOrientation(poLandscape);
  MakePages(doc, 3);
  std::vector<TPreviewState> states;
  doc.OnStateChange = [&](TPrintPreview& d) { states.push_back(d.State()); };
  QTemporaryDir dir;
  const std::string path = QDir(dir.path()).filePath("pages.ppv").toStdString();
  doc.SaveToFile(path);
  // The save moves to psSaving and back to psReady; nothing else reaches OnStateChange.
  EXPECT_EQ(states, (std::vector<TPreviewState>{psSaving, psReady}));

  TPrintPreview loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.PaperType(), pLetter);
  EXPECT_EQ(loaded.Orientation(), poLandscape);
  EXPECT_EQ(loaded.PaperWidth(), 27940);  // its own unit, 0.01 mm
  EXPECT_EQ(loaded.PaperHeight(), 21590);
  // Landscape Letter is 11 by 8.5 inches, which at 96 dpi is 1056 by 816.
  EXPECT_EQ(loaded.DeviceExt(), (gdi::Point{1056, 816}));
  EXPECT_EQ(Order(loaded), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(loaded.CurrentPage(), 1);

  // A file that is not a page file changes nothing and says so.
  MemoryStream junk(std::vector<uint8_t>(64, 'x'));
  states.clear();
  loaded.OnStateChange = [&](TPrintPreview& d) { states.push_back(d.State()); };
  try {
    loaded.LoadFromStream(junk);
    ADD_FAILURE() << "junk loaded";
  } catch (const EPreviewLoadError& e) {
    EXPECT_STREQ(e.what(), "The content cannot be loaded");
  }
  // A failed load still passes through psLoading and returns to psReady.
  EXPECT_EQ(states, (std::vector<TPreviewState>{psLoading, psReady}));
  EXPECT_EQ(loaded.PaperType(), pLetter);
  EXPECT_EQ(Order(loaded), (std::vector<int32_t>{1, 2, 3}));
}

// A user who cancels loading or saving pages part way loses nothing: the
// pages shown, their paper and the file on disk stay as they were, and no
// half-written file is left beside it. Both ways of keeping pages are run:
// in memory and spilled to the scratch file (a cache smaller than the file).
TEST(PreviewDocument, CancelledLoadOrSaveChangesNothing) {
  for (const int32_t cacheSize : {100, 1}) {
    SCOPED_TRACE(cacheSize);
    QTemporaryDir dir;
    const std::string path = QDir(dir.path()).filePath("pages.ppv").toStdString();
    TPrintPreview saved;
    saved.SetPaperType(pLetter);
    MakePages(saved, 3);
    ASSERT_TRUE(saved.SaveToFile(path));
    const QByteArray before = ReadAll(path);

    TPrintPreview doc;
    doc.SetCacheSize(cacheSize);
    doc.SetPaperType(pA4);
    MakePages(doc, 5);
    std::vector<std::pair<int32_t, int32_t>> seen;
    doc.OnProgress = [&](TPrintPreview&, int32_t done, int32_t total) { seen.emplace_back(done, total); };
    // Cancelling at the second of three pages stops the load after progress 0, 1 and 2, so the
    // five A4 pages and their paper stay.
    doc.OnProgressCancel = [&](TPrintPreview&, int32_t done, int32_t) { return done == 2; };
    EXPECT_FALSE(doc.LoadFromFile(path));
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {1, 3}, {2, 3}}));
    EXPECT_EQ(doc.State(), psReady);
    EXPECT_EQ(doc.PaperType(), pA4);
    EXPECT_EQ(Order(doc), (std::vector<int32_t>{1, 2, 3, 4, 5}));

    seen.clear();
    // Saving five pages is cancelled at 2 of 5; the file keeps its old bytes and the directory
    // holds no other file, so no side file is left behind.
    EXPECT_FALSE(doc.SaveToFile(path));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (std::pair<int32_t, int32_t>{2, 5}));
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"pages.ppv"});

    // Not cancelled, the same document loads the file whole.
    doc.OnProgressCancel = nullptr;
    EXPECT_TRUE(doc.LoadFromFile(path));
    EXPECT_EQ(doc.PaperType(), pLetter);
    EXPECT_EQ(Order(doc), (std::vector<int32_t>{1, 2, 3}));
  }
}

// The same drawing in any unit: a frame 15 mm in, a filled ellipse, a
// diagonal and a line of text, all given in 0.01 mm and converted.
void DrawSample(TPrintPreview& doc) {
  gdi::Canvas& c = *doc.Canvas();
  // XFrom turns 50 hundredths of a millimetre, 0.5 mm, into the document's current unit; every
  // coordinate here is converted the same way.
  c.pen.width = doc.XFrom(mmHiMetric, 50);
  c.brush.style = gdi::BrushStyle::Null;
  c.Rectangle(doc.RectFrom(mmHiMetric, {1500, 1500, 19500, 28200}));
  c.brush.style = gdi::BrushStyle::Solid;
  c.brush.color = gdi::Rgb(0, 0, 160);
  c.Ellipse(doc.RectFrom(mmHiMetric, {3000, 3000, 9000, 7000}));
  const gdi::Point a = doc.PointFrom(mmHiMetric, {3000, 10000});
  const gdi::Point b = doc.PointFrom(mmHiMetric, {18000, 20000});
  c.MoveTo(a.x, a.y);
  c.LineTo(b.x, b.y);
  c.brush.style = gdi::BrushStyle::Null;
  c.font.SetSize(14);
  const gdi::Point t = doc.PointFrom(mmHiMetric, {3000, 22000});
  c.TextOut(t.x, t.y, u"Pagaré número 1: ñandú");
}

TEST(PreviewDocument, EveryUnitGivesTheSamePage) {
  QTemporaryDir dir;
  const TUnits units[] = {mmHiMetric, mmPixel, mmLoMetric, mmLoEnglish, mmHiEnglish, mmTWIPS, mmPoints};
  QImage reference;
  for (TUnits u : units) {
    TPrintPreview doc;
    doc.SetUnits(u);
    doc.BeginDoc();
    DrawSample(doc);
    doc.EndDoc();
    const QString png = QDir(dir.path()).filePath(QString("unit%1.png").arg(int(u)));
    // A4 at 96 dpi; in some units the page is a fraction of a pixel smaller.
    EXPECT_LE(std::abs(doc.LogicalExt().y - 1123), 1) << int(u);
    // The page is written as PNG and read back, so every unit is compared on the decoded image.
    ASSERT_TRUE(Render(*doc.Pages(1), 794, 1123).save(png));
    const QImage page(png);
    ASSERT_EQ(page.size(), QSize(794, 1123)) << int(u);
    if (u == mmHiMetric) {
      reference = page;
      // The reference must hold real ink, so a blank page cannot pass by matching another blank
      // page.
      ASSERT_GT(DarkPixels(reference), 5000);
      continue;
    }
    // Under 0.5 % of ink may differ from the 0.01 mm reference, which leaves room for rounding in
    // coarser units.
    EXPECT_LT(InkMismatch(reference, page), 0.005) << "unit " << int(u);
  }
}

TEST(PreviewDocument, ChangingTheUnitOnAnOpenPageKeepsDrawingInPlace) {
  TPrintPreview doc;
  doc.BeginDoc();
  gdi::Canvas& c = *doc.Canvas();
  c.pen.style = gdi::PenStyle::Null;
  c.brush.color = 0;
  c.Rectangle(2000, 2000, 4000, 4000);  // 20..40 mm
  c.pen.width = 100;                    // 1 mm, kept through the change
  doc.SetUnits(mmLoMetric);
  // Changing the unit rescales the open canvas: a 100 pen in 0.01 mm becomes 10 in 0.1 mm.
  EXPECT_EQ(doc.Canvas()->pen.width, 10);
  c.Rectangle(600, 600, 800, 800);  // 60..80 mm
  doc.EndDoc();
  const QImage page = Render(*doc.Pages(1), 794, 1123);
  // Millimetres become 96 dpi pixels by x*96*10/254 with integer division, e.g. 30 mm → 28800/254
  // = 113.
  auto darkAtMm = [&](int x, int y) { return qGray(page.pixel(x * 96 * 10 / 254, y * 96 * 10 / 254)) < 100; };
  EXPECT_TRUE(darkAtMm(30, 30));
  EXPECT_TRUE(darkAtMm(70, 70));
  // 50 mm lies between the two squares and 90 mm beyond both, so those points must stay light.
  EXPECT_FALSE(darkAtMm(50, 50));
  EXPECT_FALSE(darkAtMm(90, 90));
}

TEST(PreviewDocument, DirectPrintingPutsTheSamePagesOnTheSheets) {
  // The same pages are built into a kept preview to give the reference picture for the printed
  // sheets.
  TPrintPreview preview;
  preview.BeginDoc();
  DrawSample(preview);
  preview.NewPage();
  MarkPage(preview, 3);
  preview.EndDoc();

  // 150 dpi A4 with a margin the printer cannot reach.
  RasterPrinter printer(150, 1240, 1754, 25, 30);
  TPrintPreview doc;
  doc.SetPrintJobTitle(u"Pagarés");
  doc.SetPrinter(&printer);
  doc.SetDirectPrint(true);
  std::vector<int32_t> totals;
  doc.OnNewPage = [&](TPrintPreview& d) { totals.push_back(d.TotalPages()); };
  doc.BeginDoc();
  EXPECT_EQ(doc.State(), psPrinting);
  DrawSample(doc);
  doc.NewPage();
  MarkPage(doc, 3);
  doc.EndDoc();
  EXPECT_EQ(doc.State(), psReady);
  // OnNewPage sees 0 and then 1, since direct printing keeps no pages and its count never grows.
  EXPECT_EQ(totals, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(doc.TotalPages(), 0);  // nothing was kept
  EXPECT_EQ(printer.title_, u"Pagarés");
  // The printer is given the paper id 9 for this A4 document.
  EXPECT_EQ(printer.paper_.paperId, 9);
  EXPECT_EQ(printer.paper_.orientation, poPortrait);
  ASSERT_EQ(printer.sheets.size(), 2u);

  // A sheet is the page seen through the printable area.
  const QImage page = Render(*preview.Pages(1), 1240, 1754);
  EXPECT_GT(DarkPixels(printer.sheets[0]), 5000);
  // Shifting the reference by the unreachable margin of 25 by 30 pixels makes it match; compared
  // without the shift, the sheet differs by more than 10 %.
  EXPECT_LT(InkMismatch(printer.sheets[0], page, 2, 25, 30), 0.01);
  EXPECT_GT(InkMismatch(printer.sheets[0], page, 2, 0, 0), 0.1);  // the margin shows
}

TEST(PreviewDocument, PaperComesFromThePrinterWhenAsked) {
  RasterPrinter printer(300, 2550, 3300, 0, 0);
  TPrintPreview doc;
  doc.SetPrinter(&printer);
  doc.SetUsePrinterOptions(true);
  printer.paper_.orientation = poLandscape;
  printer.paper_.paperId = 1;
  printer.paper_.formName = u"Carta";
  doc.BeginDoc();
  doc.EndDoc();
  // With printer options in use, EndDoc takes the printer's id 1, its landscape orientation and
  // its form name, so the page is Letter at 27940 wide.
  EXPECT_EQ(doc.PaperType(), pLetter);
  EXPECT_EQ(doc.Orientation(), poLandscape);
  EXPECT_EQ(doc.PaperWidth(), 27940);
  EXPECT_EQ(doc.FormName(), u"Carta");

  // Without a paper identifier the sheet's own size counts, and without
  // an orientation the document's.
  printer.paper_ = {};
  doc.SetOrientation(poPortrait);
  doc.GetPrinterOptions();
  EXPECT_EQ(doc.PaperType(), pLetter);
  EXPECT_EQ(doc.Orientation(), poPortrait);
  // The 2550 by 3300 sheet at 300 dpi gives 21590 by 27940 in 0.01 mm, which is found to be
  // Letter.
  EXPECT_EQ(doc.PaperWidth(), 21590);
  EXPECT_EQ(doc.PaperHeight(), 27940);

  // A custom page goes out in portrait tenths of a millimetre.
  doc.SetUsePrinterOptions(false);
  doc.SetPaperSizeOrientation(15000, 10000, poLandscape);
  doc.SetPrinterOptions();
  // 15000 by 10000 in landscape is 100 by 150 mm in portrait; in 0.1 mm that is 1000 and 1500,
  // sent with paper id 256.
  EXPECT_EQ(printer.paper_.paperId, 256);
  EXPECT_EQ(printer.paper_.paperWidth, 1000);
  EXPECT_EQ(printer.paper_.paperLength, 1500);
  EXPECT_EQ(printer.paper_.orientation, poLandscape);
}

TEST(PreviewDocument, GraphicsArePlacedInTheirRectangle) {
  // 100 x 50 screen pixels are 2646 x 1323 hundredths of a millimetre.
  const gdi::BitmapGraphic picture(gdi::Image(100, 50, 0xFF204080u));
  const gdi::BitmapGraphic empty{gdi::Image()};
  struct Case {
    const char* what;
    std::function<gdi::Rect(TPrintPreview&)> paint;
    gdi::Rect expected;
  };
  // Stretching fills the rectangle. Proportional fitting keeps the 2646:1323 ratio, so a 10000
  // wide box gives 5000 high and a 2000 high box gives 4000 wide. Shrink-only keeps the natural
  // 2646 by 1323 when it fits, e.g. at 100,100 it ends at 2746,1423.
  const Case cases[] = {
      {"stretched",
       [&](TPrintPreview& d) {
         return d.PaintGraphicEx({0, 0, 10000, 10000}, picture);
       },
       {0, 0, 10000, 10000}},
      {"proportional, fit to width",
       [&](TPrintPreview& d) {
         return d.PaintGraphicEx({0, 0, 10000, 10000}, picture, true);
       },
       {0, 0, 10000, 5000}},
      {"proportional, fit to height",
       [&](TPrintPreview& d) {
         return d.PaintGraphicEx({0, 0, 10000, 2000}, picture, true);
       },
       {0, 0, 4000, 2000}},
      {"proportional and centred",
       [&](TPrintPreview& d) {
         // Centring the 10000 by 5000 fit leaves (10000-5000)/2 = 2500 above and below.
         return d.PaintGraphicEx({0, 0, 10000, 10000}, picture, true, false, true);
       },
       {0, 2500, 10000, 7500}},
      {"shrink only, fits",
       [&](TPrintPreview& d) {
         return d.PaintGraphicEx({100, 100, 10000, 10000}, picture, false, true);
       },
       {100, 100, 2746, 1423}},
      {"shrink only, fits, centred",
       [&](TPrintPreview& d) {
         // The natural size centred in 3646 by 2323 leaves 500 on every side.
         return d.PaintGraphicEx({0, 0, 3646, 2323}, picture, false, true, true);
       },
       {500, 500, 3146, 1823}},
      {"shrink only, too large, proportional",
       [&](TPrintPreview& d) {
         return d.PaintGraphicEx({0, 0, 1000, 1000}, picture, true, true);
       },
       {0, 0, 1000, 500}},
      {"empty rectangle, proportional",
       [&](TPrintPreview& d) {
         return d.PaintGraphicEx({50, 50, 50, 50}, picture, true, false, true);
       },
       {50, 50, 50, 50}},
      {"picture of no size, proportional",
       [&](TPrintPreview& d) {
         // A picture with no size collapses to the centre point of the box, 500,500.
         return d.PaintGraphicEx({0, 0, 1000, 1000}, empty, true, false, true);
       },
       {500, 500, 500, 500}},
      {"aligned right and bottom",
       [&](TPrintPreview& d) {
         return d.PaintGraphicEx2({0, 0, 10000, 10000}, picture, vaBottom, haRight);
       },
       {7354, 8677, 10000, 10000}},
      {"aligned centre",
       [&](TPrintPreview& d) {
         // Centring 2646 by 1323 in 10000 gives 3677 on the left and 4338 on top, the half 4338.5
         // dropped, ending at 6323 and 5661.
         return d.PaintGraphicEx2({0, 0, 10000, 10000}, picture, vaCenter, haCenter);
       },
       {3677, 4338, 6323, 5661}},
      {"aligned, shrunk to fit",
       [&](TPrintPreview& d) {
         // Too wide for 1000, the picture is shrunk to 1000 by 500 and set at the bottom, from
         // 3500 to 4000.
         return d.PaintGraphicEx2({0, 0, 1000, 4000}, picture, vaBottom, haLeft);
       },
       {0, 3500, 1000, 4000}},
  };
  for (const Case& c : cases) {
    TPrintPreview doc;
    doc.BeginDoc();
    EXPECT_EQ(c.paint(doc), c.expected) << c.what;
    doc.EndDoc();
  }
  TPrintPreview doc;
  doc.BeginDoc();
  // PaintGraphic draws at natural size and returns the bottom-right corner, 1000+2646 by
  // 2000+1323.
  EXPECT_EQ(doc.PaintGraphic(1000, 2000, picture), (gdi::Point{3646, 3323}));
  doc.EndDoc();
  const QImage page = Render(*doc.Pages(1), 794, 1123);
  // At 96 dpi 1000 and 2000 hundredths of a millimetre are about 38 and 76 pixels; adding 50 and
  // 25 lands in the middle of the 100 by 50 picture.
  EXPECT_EQ(page.pixel(38 + 50, 76 + 25) & 0xFFFFFF, 0x204080u);
}

TEST(PreviewDocument, LayersAreDrawnForTheCurrentPage) {
  TPrintPreview doc;
  MakePages(doc, 2);
  std::vector<int32_t> asked;
  doc.OnAnnotation = [&](TPrintPreview& d, int32_t pageNo, gdi::Canvas& c) {
    asked.push_back(pageNo);
    c.pen.color = gdi::Rgb(255, 0, 0);
    c.pen.width = d.XFrom(mmHiMetric, 200);
    c.MoveTo(0, 15000);
    c.LineTo(21000, 15000);
  };
  doc.OnBackground = [&](TPrintPreview&, int32_t, gdi::Canvas& c) {
    c.brush.color = gdi::Rgb(0, 200, 0);
    c.FillRect({0, 25000, 21000, 29700});
  };
  EXPECT_EQ(doc.AnnotationMetafile(), nullptr);
  doc.SetAnnotation(true);
  doc.SetBackground(true);
  doc.SetCurrentPage(2);
  // Turning annotations on asks for the current page 1, and switching to page 2 asks again; the
  // background callback is not counted here.
  EXPECT_EQ(asked, (std::vector<int32_t>{1, 2}));
  ASSERT_NE(doc.AnnotationMetafile(), nullptr);
  ASSERT_NE(doc.BackgroundMetafile(), nullptr);

  // At half size the 15000 line falls at 15000/29700*562 ≈ 284 and the background band from 25000
  // down covers 540.
  QImage screen(397, 562, QImage::Format_RGB32);
  screen.fill(Qt::white);
  {
    QPainter painter(&screen);
    gdi::QtPainterDC dc(painter, gdi::DeviceCapsOf(screen));
    gdi::Canvas canvas(dc);
    doc.PreviewPage(2, canvas, {0, 0, 397, 562});
  }
  EXPECT_EQ(screen.pixel(200, 284) & 0xFFFFFF, 0xFF0000u);  // annotation across the middle
  EXPECT_EQ(screen.pixel(200, 540) & 0xFFFFFF, 0x00C800u);  // background at the bottom

  doc.SetAnnotation(false);
  // Turning annotations off drops their metafile again.
  EXPECT_EQ(doc.AnnotationMetafile(), nullptr);
}

}  // namespace
}  // namespace kavel::preview::test
