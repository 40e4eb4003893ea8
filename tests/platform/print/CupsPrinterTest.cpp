/*
 * Tests the CUPS printer layer against the private server that the fixture starts for each test,
 * with its "PDF" and "PDFMargins" queues. It also checks the device caps taken from a Qt PDF
 * printer, and what a process pointed at a dead socket sees. Write draws text on the printer's
 * device context through a gdi Canvas. The job test shows that pages reach the server only at
 * EndJob, then reads the resulting PDF with pdfinfo and pdftotext. Every CupsPrinterTest gets a
 * fresh server, so job counts are only compared within one test.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPrinter>
#include <filesystem>
#include <memory>

#include "PrivateCups.h"
#include "platform/gdi/Canvas.h"
#include "platform/print/CupsPrinter.h"
#include "QtTestApp.h"

namespace kavel::print {
namespace {

using test::PrivateCups;
using test::RunCommand;

// Created during static initialisation, so a QGuiApplication exists before any test builds a
// QPrinter or lays out text.
auto& theApp = kavel::test::QtTestApp<QGuiApplication>::Make();

void Write(CupsPrinter& printer, int32_t x, int32_t y, std::u16string_view text) {
  gdi::Canvas canvas(printer.DC());
  // The font's pixels per inch follow the printer's vertical resolution, so the 24-point size
  // converts at the device's resolution rather than the screen's.
  canvas.font.pixelsPerInch = printer.Caps().logPixelsY;
  canvas.font.SetSize(24);
  canvas.TextOut(x, y, text);
}

class CupsPrinterTest : public ::testing::Test {
 protected:
  // As a fixture member, the server starts before each test body and is stopped after it.
  PrivateCups cups;
};

TEST_F(CupsPrinterTest, ListsTheQueuesAndReadsTheirDescriptions) {
  const auto names = QueueNames();
  // The private server's configuration defines exactly these two queues, in this order.
  EXPECT_EQ(names, (std::vector<std::string>{"PDF", "PDFMargins"}));

  CupsPrinter pdf("PDF");
  ASSERT_TRUE(pdf.Installed());
  EXPECT_EQ(pdf.Description().resolutionX, 300);
  EXPECT_EQ(pdf.Paper().mediaKey, "A4");  // the queue's default
  // Letter is the paper's own key, not the first sheet of that size ("ANSI A").
  const auto letter = pdf.FormFor(1, 21590, 27940);
  ASSERT_TRUE(letter);
  EXPECT_EQ(letter->key, "Letter");
  EXPECT_EQ(letter->name, "US Letter");
  // No key of its own: the first of the same size.
  const auto bySize = pdf.FormFor(0, 21590, 27940);
  ASSERT_TRUE(bySize);
  EXPECT_EQ(bySize->key, "AnsiA");
  // A size that no form of the queue has gives an empty result.
  EXPECT_FALSE(pdf.FormFor(0, 12345, 6789));

  CupsPrinter none("NoSuchQueue");
  EXPECT_FALSE(none.Installed());
  // A queue that does not exist cannot start a job, and BeginJob reports this by throwing
  // PrintError.
  EXPECT_THROW(none.BeginJob(), PrintError);
}

TEST_F(CupsPrinterTest, CapsCarryTheQueuesOwnMargins) {
  CupsPrinter printer("PDFMargins");
  ASSERT_TRUE(printer.Installed());
  // The paper is a media key, a width and height in hundredths of a millimetre (used when the key
  // is empty), and a landscape flag.
  printer.SetPaper({"A4", 0, 0, false});
  gdi::DeviceCaps c = printer.Caps();
  EXPECT_EQ(c.logPixelsX, 300);
  EXPECT_EQ(c.physicalWidth, 2479);   // 595 pt
  EXPECT_EQ(c.physicalHeight, 3508);  // 842 pt
  EXPECT_EQ(c.physicalOffsetX, 75);   // 18 pt
  EXPECT_EQ(c.physicalOffsetY, 150);  // 36 pt
  // The printable width is the sheet less both side borders: the A4 area runs from 18 to 577 of
  // 595 pt, which leaves 18 pt (75 px) on each side, so 2479 − 150. Vertically it is 36 pt (150
  // px) on each side, so 3508 − 300.
  EXPECT_EQ(c.horzRes, 2479 - 150);
  EXPECT_EQ(c.vertRes, 3508 - 300);
  // Landscape: the sheet turns and its borders with it.
  printer.SetPaper({"A4", 0, 0, true});
  c = printer.Caps();
  EXPECT_EQ(c.physicalWidth, 3508);
  EXPECT_EQ(c.physicalHeight, 2479);
  EXPECT_EQ(c.physicalOffsetX, 150);
  EXPECT_EQ(c.physicalOffsetY, 75);
  // A user size has no border of the queue's.
  printer.SetPaper({"", 10000, 15000, false});
  c = printer.Caps();
  // 10000 hundredths of a millimetre is 100 mm. At 300 dpi that is 10000 / 2540 × 300 = 1181.1, so
  // 1181 px.
  EXPECT_EQ(c.physicalWidth, 1181);
  EXPECT_EQ(c.physicalOffsetX, 0);
}

TEST_F(CupsPrinterTest, AJobReachesTheQueueOnlyWhenItEnds) {
  CupsPrinter printer("PDF");
  const std::string title = PrivateCups::UniqueTitle("raw");
  printer.SetTitle(title);
  const int before = cups.JobCount();

  printer.BeginJob();
  Write(printer, 100, 100, u"Aborted sheet");
  // An aborted job is discarded, so the server's job count stays at `before`.
  printer.AbortJob();
  EXPECT_FALSE(printer.Printing());
  EXPECT_EQ(cups.JobCount(), before);

  printer.BeginJob();
  Write(printer, 300, 300, u"First sheet");
  printer.NewSheet();
  Write(printer, 300, 300, u"Second sheet");
  EXPECT_EQ(cups.JobCount(), before);  // nothing leaves while the job is open
  // EndJob returns the server's job id. WaitForJob then polls until the job reaches a final state.
  const int id = printer.EndJob();
  EXPECT_GT(id, 0);
  ASSERT_TRUE(cups.WaitForJob(id));
  // cups-pdf names its output after the job title. The unique title keeps this test from matching
  // a file left by another run.
  const auto files = PrivateCups::OutputFiles(title);
  ASSERT_EQ(files.size(), 1u);
  const std::string info = RunCommand("pdfinfo '" + files[0] + "'");
  // pdfinfo pads the "Pages:" field with spaces, so the match includes them. There are two pages
  // because NewSheet split the job.
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  EXPECT_NE(RunCommand("pdftotext -f 2 -l 2 '" + files[0] + "' -").find("Second sheet"), std::string::npos);
  // Removes the PDF so the shared cups-pdf output folder does not keep growing.
  std::filesystem::remove(files[0]);
}

TEST(QtPrinterCaps, TheBorderIsThePrintersNotTheLayoutsMargins) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setPageSize(QPageSize(QPageSize::A4));
  // These layout margins must not turn into physical offsets or shrink the printable area. Only
  // the printer's own border counts.
  printer.setPageMargins(QMarginsF(20, 30, 20, 30), QPageLayout::Millimeter);
  const gdi::DeviceCaps c = gdi::DeviceCapsOf(printer);
  const int res = printer.resolution();
  EXPECT_EQ(c.physicalOffsetX, 0);  // a PDF printer prints to the edge
  EXPECT_EQ(c.physicalOffsetY, 0);
  EXPECT_EQ(c.physicalWidth, printer.pageLayout().fullRectPixels(res).width());
  EXPECT_EQ(c.horzRes, c.physicalWidth);
  EXPECT_EQ(c.vertRes, c.physicalHeight);
}

TEST(CupsWithoutServer, NoQueueMeansNoPrinter) {
  // This test has no PrivateCups fixture. A socket in a folder that does not exist means no server
  // answers at all.
  test::UseCupsServer("/nonexistent-kavel-dir/cups.sock");
  EXPECT_TRUE(QueueNames().empty());
  EXPECT_EQ(DefaultQueueName(), "");
  CupsPrinter printer;
  EXPECT_FALSE(printer.Installed());
  EXPECT_THROW(printer.BeginJob(), PrintError);
}

}  // namespace
}  // namespace kavel::print
