// Printing the document: through a real CUPS queue (a private cupsd with
// cups-pdf, whose output PDFs are read back with poppler's tools), and the
// form names and page choices against printers made for the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "DocumentTestSupport.h"
#include "platform/print/PrivateCups.h"
#include "preview/CupsPreviewPrinter.h"
#include "preview/Preview.h"

namespace kavel::preview::test {
namespace {

using print::test::PrivateCups;
using print::test::RunCommand;

struct Printed {
  int pages = 0;
  // pdfinfo's "Page size" line, as pdfinfo prints it, kept for substring checks such as "595 x
  // 842".
  std::string size;  // pdfinfo's "Page size" of page 1
  std::vector<std::string> texts;
};

// Waits for the job and reads its PDF back; the file is removed afterwards.
Printed ReadBack(const PrivateCups& cups, int jobId, const std::string& title) {
  Printed p;
  // The job has to finish before cups-pdf's file is complete enough to read.
  EXPECT_TRUE(cups.WaitForJob(jobId));
  const auto files = PrivateCups::OutputFiles(title);
  EXPECT_EQ(files.size(), 1u) << "one PDF per job";
  // Without exactly one file the result keeps 0 pages, so the callers' page checks fail without
  // indexing an empty texts vector.
  if (files.size() != 1) return p;
  const std::string info = RunCommand("pdfinfo '" + files[0] + "'");
  std::smatch m;
  // pdfinfo prints "Pages:" followed by a count; if it is missing, pages stays 0.
  if (std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) p.pages = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex("Page size:\\s+([^\\n]*)"))) p.size = m[1];
  // Extracts each page's text on its own (-f and -l name the same page; "-" writes it to standard
  // output), so texts[n - 1] belongs to sheet n.
  for (int n = 1; n <= p.pages; ++n)
    p.texts.push_back(
        RunCommand("pdftotext -f " + std::to_string(n) + " -l " + std::to_string(n) + " '" + files[0] + "' -"));
  // Removes the output so that later lookups by title find only their own job's files.
  for (const auto& f : files) std::filesystem::remove(f);
  return p;
}

// The trailing " fin" stops "Pagina 1" from matching page 10, 11 or 12, whose text also begins
// with "Pagina 1".
bool Says(const std::string& text, int page) {
  return text.find("Pagina " + std::to_string(page) + " fin") != std::string::npos;
}

// Each test gets its own private CUPS server for the test's lifetime.
class CupsPrintTest : public ::testing::Test {
 protected:
  PrivateCups cups;
};

TEST_F(CupsPrintTest, EveryPageReachesTheQueueWithItsOwnText) {
  TCupsPreviewPrinter printer("PDF");
  ASSERT_TRUE(printer.Installed());
  TPrintPreview doc;
  doc.SetPrinter(&printer);
  MakeTextPages(doc, 12);
  const std::string title = PrivateCups::UniqueTitle("twelve");
  doc.SetPrintJobTitle(gdi::Utf16(title));
  std::vector<std::pair<int, int>> progress;
  doc.OnProgress = [&](TPrintPreview&, int32_t done, int32_t total) { progress.emplace_back(done, total); };
  int before = 0, after = 0;
  doc.OnBeforePrint = [&](TPrintPreview&) { ++before; };
  doc.OnAfterPrint = [&](TPrintPreview&) { ++after; };

  // 0 and 1000 both lie outside the document's 12 pages; printing covers pages 1 to 12.
  doc.PrintPages(0, 1000);  // clamped to 1..12
  EXPECT_EQ(doc.State(), psReady);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  // 13 reports: one with 0 done before any page is printed, then one after each of the 12 pages.
  ASSERT_EQ(progress.size(), 13u);
  EXPECT_EQ(progress.front(), std::make_pair(0, 12));
  EXPECT_EQ(progress.back(), std::make_pair(12, 12));
  const Printed out = ReadBack(cups, printer.LastJobId(), title);
  EXPECT_EQ(out.pages, 12);
  // A4 is 595 x 842 points.
  EXPECT_NE(out.size.find("595 x 842"), std::string::npos) << out.size;
  for (int n = 1; n <= out.pages; ++n) EXPECT_TRUE(Says(out.texts[static_cast<size_t>(n - 1)], n)) << "sheet " << n;
}

TEST_F(CupsPrintTest, SkippedPagesLeaveNoSheet) {
  TCupsPreviewPrinter printer("PDF");
  TPrintPreview doc;
  doc.SetPrinter(&printer);
  doc.SetPaperType(pLetter);
  MakeTextPages(doc, 12);
  const std::string title = PrivateCups::UniqueTitle("even");
  doc.SetPrintJobTitle(gdi::Utf16(title));
  doc.OnPageProcessing = [](TPrintPreview&, int32_t pageNo, TPageProcessingChoice& choice) {
    // Odd pages are ignored, so only pages 2, 4, …, 12 reach the queue: 6 sheets.
    if (pageNo % 2 == 1) choice = pcIgnore;
  };
  doc.Print();
  const Printed out = ReadBack(cups, printer.LastJobId(), title);
  ASSERT_EQ(out.pages, 6);
  // Letter is 8.5 x 11 inches, which is 612 x 792 points.
  EXPECT_NE(out.size.find("612 x 792"), std::string::npos) << out.size;
  // Sheet k + 1 carries page 2(k + 1); the skipped pages leave no gaps or empty sheets.
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(Says(out.texts[static_cast<size_t>(k)], 2 * (k + 1))) << "sheet " << k + 1;
}

TEST_F(CupsPrintTest, LandscapeAndUserSizesReachTheQueue) {
  struct Case {
    const char* what;
    std::function<void(TPrintPreview&)> paper;
    const char* size;  // as pdfinfo reports the printed sheet
  } cases[] = {
      // The sheet is fed as it always is; the page is turned onto it.
      {"A4 landscape", [](TPrintPreview& d) { d.SetOrientation(poLandscape); }, "595 x 842"},
      {"100 x 150 mm", [](TPrintPreview& d) { d.SetPaperSizeOrientation(10000, 15000, poPortrait); }, "283 x 425"},
  };
  TCupsPreviewPrinter printer("PDF");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPrintPreview doc;
    doc.SetPrinter(&printer);
    c.paper(doc);
    MakeTextPages(doc, 2);
    const std::string title = PrivateCups::UniqueTitle("paper");
    doc.SetPrintJobTitle(gdi::Utf16(title));
    doc.Print();
    const Printed out = ReadBack(cups, printer.LastJobId(), title);
    EXPECT_EQ(out.pages, 2);
    EXPECT_NE(out.size.find(c.size), std::string::npos) << out.size;
    ASSERT_EQ(out.texts.size(), 2u);
    // The second sheet carries page 2's text, so the page reached the sheet in its paper setup.
    EXPECT_TRUE(Says(out.texts[1], 2));
  }
}

// Each case stops the job at a different point. None of them may leave a job in the queue or a PDF
// behind, and each must still fire OnAfterPrint once.
TEST_F(CupsPrintTest, ACancelledOrEmptyJobPrintsNothing) {
  struct Case {
    const char* what;
    std::function<void(TPrintPreview&)> arrange;
  } cases[] = {
      {"cancelled from the progress report",
       [](TPrintPreview& d) { d.OnProgressCancel = [](TPrintPreview&, int32_t done, int32_t) { return done == 5; }; }},
      {"cancelled by the page choice",
       [](TPrintPreview& d) {
         d.OnPageProcessing = [](TPrintPreview&, int32_t pageNo, TPageProcessingChoice& c) {
           // The choice for page 4 cancels that page and every page after it.
           if (pageNo == 4) c = pcCancellAll;
         };
       }},
      {"every page skipped",
       [](TPrintPreview& d) {
         d.OnPageProcessing = [](TPrintPreview&, int32_t, TPageProcessingChoice& c) { c = pcIgnore; };
       }},
      {"a page that fails to draw",
       [](TPrintPreview& d) {
         d.OnPrintAnnotation = [](TPrintPreview&, int32_t pageNo, gdi::Canvas&) {
           // Page 3 fails to draw; the exception may leave PrintPagesEx, and is caught below.
           if (pageNo == 3) throw std::runtime_error("drawing failed");
         };
       }},
  };
  TCupsPreviewPrinter printer("PDF");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPrintPreview doc;
    doc.SetPrinter(&printer);
    MakeTextPages(doc, 8);
    const std::string title = PrivateCups::UniqueTitle("cancel");
    doc.SetPrintJobTitle(gdi::Utf16(title));
    int after = 0;
    doc.OnAfterPrint = [&](TPrintPreview&) { ++after; };
    c.arrange(doc);
    // Jobs already in the queue before this print; the count must not grow.
    const int jobs = cups.JobCount();
    try {
      // All 8 pages are asked for. The result is false when the job ends without printing.
      EXPECT_FALSE(doc.PrintPagesEx([] {
        TIntegerList l;
        for (int i = 1; i <= 8; ++i) l.Add(i);
        return l;
      }()));
    } catch (const std::runtime_error& e) {
      // An exception that passes out must be the annotation's own, not a wrapped one.
      EXPECT_STREQ(e.what(), "drawing failed");
    }
    // The after-print handler runs once even when the job is cancelled or a page throws.
    EXPECT_EQ(after, 1);
    EXPECT_EQ(doc.State(), psReady);
    EXPECT_FALSE(printer.Printing());
    // The job count is unchanged, so the partly sent job was withdrawn and not left queued.
    EXPECT_EQ(cups.JobCount(), jobs);
    EXPECT_TRUE(PrivateCups::OutputFiles(title).empty());
  }
}

TEST_F(CupsPrintTest, DirectPrintingGoesToTheQueueAndAnAbortCancelsIt) {
  TCupsPreviewPrinter printer("PDF");
  TPrintPreview doc;
  doc.SetPrinter(&printer);
  // With direct printing, BeginDoc opens a print job at once and pages go to the printer as they
  // are finished.
  doc.SetDirectPrint(true);
  const std::string aborted = PrivateCups::UniqueTitle("direct_abort");
  doc.SetPrintJobTitle(gdi::Utf16(aborted));
  const int jobs = cups.JobCount();
  doc.BeginDoc();
  ASSERT_EQ(doc.State(), psPrinting);
  doc.Canvas()->TextOut(2000, 3000, u"never printed");
  doc.NewPage();
  // Aborting throws away the page already sent and the open job; nothing reaches the queue.
  doc.AbortDoc();
  EXPECT_EQ(doc.State(), psReady);
  EXPECT_FALSE(printer.Printing());
  EXPECT_EQ(cups.JobCount(), jobs);

  const std::string title = PrivateCups::UniqueTitle("direct");
  doc.SetPrintJobTitle(gdi::Utf16(title));
  // Still in direct mode, making three pages prints them as one job; the state is ready again once
  // the document ends.
  MakeTextPages(doc, 3);
  EXPECT_EQ(doc.State(), psReady);
  const Printed out = ReadBack(cups, printer.LastJobId(), title);
  ASSERT_EQ(out.pages, 3);
  EXPECT_TRUE(Says(out.texts[2], 3));
  // The aborted job left no PDF under its title.
  EXPECT_TRUE(PrivateCups::OutputFiles(aborted).empty());
}

TEST_F(CupsPrintTest, BoundsAndFormsComeFromTheQueue) {
  TCupsPreviewPrinter printer("PDFMargins");
  TPrintPreview doc;
  doc.SetPrinter(&printer);
  // Loads the queue's paper and printable area into the document.
  doc.SetPrinterOptions();
  // A4's printable area on this queue: 18 pt (75 px) and 36 pt (150 px) in
  // from the edges, 2329 x 3208 printer pixels, in 0.01 mm.
  EXPECT_EQ(doc.GetPrinterPageBounds(), (gdi::Rect{635, 1270, 635 + 19719, 1270 + 27161}));
  gdi::Rect sheet;
  ASSERT_TRUE(doc.GetPrinterPhysicalPageBounds(sheet));
  // The whole sheet in printer pixels, with the printable area's corner as origin: A4 at 300 dpi
  // is 2480 x 3508, shifted left by 75 and up by 150.
  EXPECT_EQ(sheet, (gdi::Rect{-75, -150, 2480 - 75, 3508 - 150}));

  EXPECT_EQ(doc.FormName(), u"A4");
  EXPECT_FALSE(doc.IsDummyFormName());
  doc.SetPaperType(pLetter);
  EXPECT_EQ(doc.FormName(), u"US Letter");  // not "ANSI A", listed first
  doc.SetOrientation(poLandscape);
  // Turning the page does not change the form; the same US Letter form is used.
  EXPECT_EQ(doc.FormName(), u"US Letter");
  doc.SetPaperSizeOrientation(10000, 15000, poPortrait);
  // No queue form matches 100 x 150 mm, so a name is made up from the size and flagged as a dummy.
  EXPECT_EQ(doc.FormName(), u"100mm x 150mm");
  EXPECT_TRUE(doc.IsDummyFormName());

  std::vector<std::u16string> names;
  ASSERT_TRUE(doc.FetchFormNames(names));
  EXPECT_NE(std::find(names.begin(), names.end(), u"ANSI A"), names.end());
  int32_t w = 0, h = 0;
  ASSERT_TRUE(doc.GetFormSize(u"US Legal", w, h));
  // US Legal is 8.5 x 14 inches, which is 215.9 x 355.6 mm.
  EXPECT_EQ(w, 21590);
  EXPECT_EQ(h, 35560);
  doc.SetFormName(u"US Legal");
  // Choosing a form by name also sets the matching paper type.
  EXPECT_EQ(doc.PaperType(), pLegal);
  EXPECT_EQ(doc.FormName(), u"US Legal");
  // The queue's forms are its page sizes: none can be added or removed.
  EXPECT_FALSE(doc.AddNewForm(u"Pagare", 20000, 10000));
  EXPECT_FALSE(doc.RemoveForm(u"US Legal"));
}

TEST(CupsPrintWithoutServer, NoQueueMeansNothingIsPrinted) {
  // The socket path does not exist, so every CUPS call fails to connect.
  print::test::UseCupsServer("/nonexistent-kavel-dir/cups.sock");
  TCupsPreviewPrinter printer;
  EXPECT_FALSE(printer.Installed());
  TPrintPreview doc;
  doc.SetPrinter(&printer);
  EXPECT_FALSE(doc.PrinterInstalled());
  MakeTextPages(doc, 2);
  const std::string title = PrivateCups::UniqueTitle("noserver");
  doc.SetPrintJobTitle(gdi::Utf16(title));
  int before = 0;
  doc.OnBeforePrint = [&](TPrintPreview&) { ++before; };
  doc.Print();
  // With no installed printer, Print returns before the before-print handler.
  EXPECT_EQ(before, 0);
  std::vector<std::u16string> names;
  EXPECT_FALSE(doc.FetchFormNames(names));
  EXPECT_EQ(doc.FormName(), u"");
  EXPECT_TRUE(PrivateCups::OutputFiles(title).empty());
  doc.SetDirectPrint(true);
  // Direct printing needs a printer at BeginDoc, so it throws instead of starting a document.
  EXPECT_THROW(doc.BeginDoc(), EPrintPreviewError);
}

// ---------------------------------------------------------------- against a printer made for the test

class FormPrinter : public RasterPrinter {
 public:
  // A 100-dpi raster printer whose sheet of 827 x 1169 pixels is 8.27 x 11.69 inches, with no
  // margins.
  FormPrinter() : RasterPrinter(100, 827, 1169, 0, 0) {}
  // Hands back whichever form list the case sets, so each case decides what the printer offers.
  std::vector<TPrinterForm> Forms() const override { return forms; }
  std::vector<TPrinterForm> forms;
};

TEST(PrintForms, TheFormNameFollowsTheMatchingForm) {
  struct Case {
    const char* what;
    std::vector<TPrinterForm> forms;
    TUnits units;
    TPaperType paper;
    TPaperOrientation orientation;
    std::u16string name;
    bool dummy;
  } cases[] = {
      {"a form of the paper's size",
       {{u"Oficio", 216000, 330000}, {u"Hoja A4", 210000, 297000}},
       mmHiMetric,
       pA4,
       poPortrait,
       u"Hoja A4",
       false},
      {"the paper's own form over the first of its size",
       {{u"ANSI A", 215900, 279400, 0}, {u"US Letter", 215900, 279400, 1}},
       mmHiMetric,
       pLetter,
       poPortrait,
       u"US Letter",
       false},
      {"only a turned form",
       {{u"A4 apaisado", 297000, 210000}},
       mmHiMetric,
       pA4,
       poPortrait,
       u"A4 apaisado Rotated",
       true},
      {"a turned form for a landscape paper",
       {{u"A4 apaisado", 297000, 210000}},
       mmHiMetric,
       pA4,
       poLandscape,
       u"A4 apaisado",
       true},
      {"no form, millimetres, landscape", {}, mmHiMetric, pA5, poLandscape, u"210mm x 148mm Rotated", true},
      {"no form, inches", {}, mmHiEnglish, pLetter, poPortrait, u"8.5\" x 11\"", true},
  };
  // Each case uses a new printer and document, so no form name carries over from a previous case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FormPrinter printer;
    printer.forms = c.forms;
    TPrintPreview doc;
    doc.SetPrinter(&printer);
    doc.SetUnits(c.units);
    doc.SetPaperType(c.paper);
    doc.SetOrientation(c.orientation);
    EXPECT_EQ(doc.FormName(), c.name);
    EXPECT_EQ(doc.IsDummyFormName(), c.dummy);
    // A made-up name never goes to the printer.
    doc.SetPrinterOptions();
    // A made-up name leaves the printer's form name empty; a real form name is passed on.
    EXPECT_EQ(printer.Paper().formName.has_value(), !c.dummy);
  }
}

TEST(PrintPages, NumbersOutsideTheDocumentAreSkipped) {
  // A 50-dpi printer of 414 x 585 pixels.
  RasterPrinter printer(50, 414, 585, 0, 0);
  TPrintPreview doc;
  doc.SetPrinter(&printer);
  doc.BeginDoc();
  for (int32_t i = 1; i <= 3; ++i) {
    if (i > 1) doc.NewPage();
    MarkPage(doc, i * 40);
  }
  doc.EndDoc();
  std::vector<int32_t> asked;
  doc.OnPageProcessing = [&](TPrintPreview&, int32_t pageNo, TPageProcessingChoice&) { asked.push_back(pageNo); };
  TIntegerList pages;
  // 0, -7, 4 and 2147483647 are outside pages 1..3 and are skipped without a question to the
  // handler; 3 and 1 are printed.
  for (int32_t n : {0, 3, -7, 4, 1, 2147483647}) pages.Add(n);
  EXPECT_TRUE(doc.PrintPagesEx(pages));
  // The pages are asked for in the list's order, not sorted: 3 before 1.
  EXPECT_EQ(asked, (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(printer.sheets.size(), 2u);
}

// The paper shows the same page whatever unit it was made in: a frame one
// inch inside a Letter page lands one inch inside the sheet, also in Pixels,
// whose pixels are the screen's and not the printer's.
TEST(PrintPages, EveryUnitPutsThePageOnTheSameSpotOfThePaper) {
  constexpr int32_t kDpi = 150;
  // Covers every unit from mmPixel through mmPoints, in enum order.
  for (int u = mmPixel; u <= mmPoints; ++u) {
    const auto units = static_cast<TUnits>(u);
    SCOPED_TRACE(u);
    // Letter at 150 dpi is 1275 x 1650 pixels, with no margins.
    RasterPrinter printer(kDpi, 1275, 1650, 0, 0);
    TPrintPreview doc;
    doc.SetPrinter(&printer);
    doc.SetUnits(units);
    doc.SetPaperType(pLetter);
    doc.BeginDoc();
    gdi::Canvas& c = *doc.Canvas();
    // The pen and the frame are given in inch-based units and converted to the document's unit, so
    // each pass draws the same physical frame.
    c.pen.width = doc.XFrom(mmHiEnglish, 10);
    c.brush.style = gdi::BrushStyle::Null;
    // 100..750 and 100..1000 in 0.01 inch: the frame runs from 1 to 7.5 inches across and from 1
    // to 10 inches down.
    c.Rectangle(doc.RectFrom(mmLoEnglish, {100, 100, 750, 1000}));
    doc.EndDoc();
    ASSERT_TRUE(doc.PrintPagesEx([] {
      TIntegerList one;
      one.Add(1);
      return one;
    }()));
    ASSERT_EQ(printer.sheets.size(), 1u);
    const QImage& sheet = printer.sheets[0];
    int left = sheet.width(), top = sheet.height(), right = -1, bottom = -1;
    // The bounding box of every pixel darker than mid grey is the frame as it landed on the sheet.
    for (int y = 0; y < sheet.height(); ++y)
      for (int x = 0; x < sheet.width(); ++x)
        if (qGray(sheet.pixel(x, y)) < 128) {
          left = std::min(left, x);
          top = std::min(top, y);
          right = std::max(right, x);
          bottom = std::max(bottom, y);
        }
    // One inch in, 7.5 x 10 inches across, to within the pen and a pixel or two.
    EXPECT_NEAR(left, kDpi, 4);
    EXPECT_NEAR(top, kDpi, 4);
    // 7.5 inches at 150 dpi is 1125 pixels; 10 inches is 1500.
    EXPECT_NEAR(right, kDpi * 15 / 2, 4);
    EXPECT_NEAR(bottom, kDpi * 10, 4);
  }
}

TEST(PrintPages, GrayscaleIsRenderedAtThePrintersResolution) {
  // A 50 x 30 mm card on a 600-dpi printer: the grayscale picture is drawn
  // at 300 dpi (the cap) and must keep the text's shape, not a 96-dpi
  // picture blown up six times.
  auto print = [](bool gray) {
    // 600 dpi with a sheet of 1181 x 709 pixels, which is 50 x 30 mm.
    RasterPrinter printer(600, 1181, 709, 0, 0);
    TPrintPreview doc;
    doc.SetPrinter(&printer);
    doc.SetPaperSizeOrientation(5000, 3000, poPortrait);
    doc.BeginDoc();
    gdi::Canvas& c = *doc.Canvas();
    c.font.SetSize(14);
    // Blue text and line, so a grayscale print that still held colour would show it.
    c.font.color = gdi::Rgb(0, 0, 160);
    c.TextOut(300, 300, u"Gris fino, letra chica 1234567890");
    c.pen.width = 10;
    c.MoveTo(300, 2000);
    c.LineTo(4700, 2600);
    doc.EndDoc();
    // Only the second call prints in grayscale; the first gives the colour reference.
    if (gray) doc.SetGrayscale(gsPrint);
    doc.Print();
    EXPECT_EQ(printer.sheets.size(), 1u);
    return printer.sheets.empty() ? QImage() : printer.sheets[0];
  };
  const QImage color = print(false), gray = print(true);
  ASSERT_FALSE(gray.isNull());
  int colored = 0;
  for (int y = 0; y < gray.height(); ++y)
    for (int x = 0; x < gray.width(); ++x) {
      const QRgb p = gray.pixel(x, y);
      // A pixel counts as coloured when its three channels differ.
      colored += qRed(p) != qGreen(p) || qGreen(p) != qBlue(p);
    }
  EXPECT_EQ(colored, 0);
  // Edges stay sharp: few half-tone pixels beside the ink.
  auto softness = [](const QImage& img) {
    int soft = 0, dark = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const int g = qGray(img.pixel(x, y));
        dark += g < 100;
        // 100..229 is the half-tone band; below 100 counts as ink.
        soft += g >= 100 && g < 230;
      }
    // Soft pixels per ink pixel. The std::max keeps a sheet with no ink from dividing by zero.
    return double(soft) / std::max(1, dark);
  };
  // (A 96-dpi picture blown up scores about 0.12 and 0.8 here.)
  EXPECT_LT(InkMismatch(color, gray, 1), 0.03);
  EXPECT_LT(softness(gray), 0.5);
}

}  // namespace
}  // namespace kavel::preview::test
