/*
 * Implements ppv's print, pdf and tiff commands, plus the two checks `pack` runs before writing a
 * page file. Each output command loads the page file into a fresh TPrintPreview through Load,
 * which refuses a file without pages. It then attaches a progress handler that rewrites one stderr
 * line and hands the document to a printer queue or to the PDF or TIFF writer. A false result from
 * that step becomes a std::runtime_error. CheckPackPaper and CheckPackMetafile only read their
 * input and throw on a mismatch.
 */
#include "PrintCommands.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/gdi/EmfFormat.h"
#include "platform/print/PrintErrors.h"
#include "preview/CupsPreviewPrinter.h"
#include "preview/Preview.h"

namespace kavel::ppv {

namespace {

// Rounds 0.01 mm to the nearest whole millimetre, so 21004 and 20996 both compare as 210 and sizes
// less than half a millimetre apart pass CheckPackPaper.
int32_t WholeMm(int32_t hmm) { return static_cast<int32_t>(std::nearbyint(hmm / 100.0)); }

// Progress on the terminal, one line rewritten in place.
void ShowProgress(preview::TPrintPreview& doc, const char* what) {
  // The lambda copies the `what` pointer, so the text must outlive doc; every caller passes a
  // string literal. The newline after the last page ends the line that \r keeps rewriting.
  doc.OnProgress = [what](preview::TPrintPreview&, int32_t done, int32_t total) {
    std::fprintf(stderr, "\r%s: %d of %d pages", what, done, total);
    if (done == total) std::fputc('\n', stderr);
  };
}

void Load(preview::TPrintPreview& doc, const std::string& pageFile) {
  doc.LoadFromFile(pageFile);
  // Checked after loading, so a file that reads without error but holds zero pages is still
  // refused.
  if (doc.TotalPages() == 0) throw std::runtime_error(pageFile + " has no pages");
}

}  // namespace

void CheckPackPaper(const preview::PageInfo& info) {
  // An orientation of 1 means landscape, as Info in main.cpp prints it; a square landscape page
  // passes the shape test.
  const bool landscape = info.orientation == 1;
  if (landscape && info.widthHmm < info.heightHmm)
    throw std::runtime_error("a landscape page must be wider than high (" + std::to_string(info.widthHmm) + " x " +
                             std::to_string(info.heightHmm) + ")");
  const auto type = static_cast<preview::TPaperType>(info.paperType);
  const auto size = preview::GetPaperTypeSize(type, preview::mmHiMetric);
  // Without a table size, only the shape test above applies.
  if (!size) return;  // a size of its own
  int32_t w = size->cx, h = size->cy;
  // In landscape the table's width and height swap before the comparison, so a 21000 x 29700 table
  // entry matches a landscape page given as 29700 x 21000.
  if (landscape) std::swap(w, h);
  if (WholeMm(w) != WholeMm(info.widthHmm) || WholeMm(h) != WholeMm(info.heightHmm))
    throw std::runtime_error("paper type " + std::to_string(info.paperType) + " is " + std::to_string(w) + " x " +
                             std::to_string(h) + " (0.01 mm) " + (landscape ? "in landscape" : "in portrait") +
                             ", not " + std::to_string(info.widthHmm) + " x " + std::to_string(info.heightHmm));
}

void CheckPackMetafile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const gdi::EmfInfo e = gdi::ReadEmfInfo(bytes);
  // Compares the record count the EMF header claims with the number of records ReadEmfInfo
  // actually walked.
  if (e.header.records != e.recordsFound)
    throw std::runtime_error(name + ": the header counts " + std::to_string(e.header.records) +
                             " records, the file holds " + std::to_string(e.recordsFound));
}

// An empty printer name that finds no installed queue gets the NoPrinterInstalled text; a named
// one gets NoPrinterNamed with that name.
int PrintFile(const std::string& pageFile, const std::string& printer) {
  preview::TPrintPreview doc;
  Load(doc, pageFile);
  preview::TCupsPreviewPrinter queue(printer);
  if (!queue.Installed())
    throw std::runtime_error(printer.empty() ? print::PrintMessage(print::PrintText::NoPrinterInstalled)
                                             : print::PrintMessage(print::PrintText::NoPrinterNamed, {printer}));
  doc.SetPrinter(&queue);
  // The job title is the part after the last '/'; with no '/', rfind gives npos, npos + 1 wraps to
  // 0, and the whole path is used.
  doc.SetPrintJobTitle(gdi::Utf16(pageFile.substr(pageFile.rfind('/') + 1)));
  ShowProgress(doc, "printing");
  // The immediately invoked lambda lists pages 1 through TotalPages, so every page is sent.
  if (!doc.PrintPagesEx([&] {
        preview::TIntegerList all;
        for (int32_t n = 1; n <= doc.TotalPages(); ++n) all.Add(n);
        return all;
      }()))
    throw std::runtime_error("nothing was printed");
  // The job id and queue name go to stdout, apart from the stderr progress line.
  std::printf("job %d on %s\n", queue.LastJobId(), queue.Queue().QueueName().c_str());
  return 0;
}

int SavePdf(const std::string& pageFile, const std::string& out) {
  preview::TPrintPreview doc;
  Load(doc, pageFile);
  doc.PDFDocumentInfo().Producer = "Kavel ppv";
  // Same basename rule as the print job title.
  doc.PDFDocumentInfo().Title = pageFile.substr(pageFile.rfind('/') + 1);
  ShowProgress(doc, "pdf");
  if (!doc.SaveAsPDF(out))
    throw std::runtime_error(preview::PreviewMessage(preview::PreviewText::NoPageWritten, {out}));
  return 0;
}

int SaveTiff(const std::string& pageFile, const std::string& out, int dpi) {
  preview::TPrintPreview doc;
  Load(doc, pageFile);
  ShowProgress(doc, "tiff");
  if (!doc.SaveAsTIF(out, dpi))
    throw std::runtime_error(preview::PreviewMessage(preview::PreviewText::NoPageWritten, {out}));
  return 0;
}

}  // namespace kavel::ppv
