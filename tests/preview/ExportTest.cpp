// Export: PDF through the real PDF library (read back with poppler's tools),
// TIFF through libtiff (read back with libtiff and tiffinfo), a page as EMF
// and on the clipboard, and what a failed export leaves behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "DocumentTestSupport.h"
#include "platform/print/PrivateCups.h"
#include "preview/Preview.h"

namespace kavel::preview::test {
namespace {

namespace fs = std::filesystem;
using print::test::RunCommand;

// Reads the whole file as raw bytes. A missing file gives an empty string because the stream just
// fails, so the checks that use it fail on content rather than throwing.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes one "Name:   value" line from pdfinfo-style output: everything after the colon and its
// spaces up to the line end. For example, "Pages:          3" gives "3". An absent field and an
// empty one both give "".
std::string Field(const std::string& info, const std::string& name) {
  std::smatch m;
  return std::regex_search(info, m, std::regex(name + ":\\s+([^\\n]*)")) ? m[1].str() : "";
}

// Each test gets its own temporary folder, removed with the fixture, so Files() sees only what
// that test wrote.
class ExportTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  std::string Path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
  // Nothing but the files the test expects: no temporary file left.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path().toStdString())) names.push_back(e.path().filename());
    // Sorted because directory_iterator gives entries in no defined order.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// ---------------------------------------------------------------- PDF

TEST_F(ExportTest, PdfKeepsTextFontsSizesAndTheDocumentInformation) {
  TPrintPreview doc;
  // Fails when the shared PDF library did not load, and prints its load error to say why.
  ASSERT_TRUE(doc.CanSaveAsPDF()) << TPagePDF::Shared().LoadError();
  MakeTextPages(doc, 3);
  // A reference into the document, so the fields set here are what SaveAsPDF writes.
  auto& info = doc.PDFDocumentInfo();
  info.Producer = "Kavel prestamos";
  info.Creator = "Reporte de pagares";
  info.Subject = "Cuotas del préstamo";
  info.Title = "Pagaré 12";
  info.Author = "Agente Núñez";
  info.Keywords = "not sent";
  const std::string out = Path("notes.pdf");
  std::vector<std::pair<int, int>> progress;
  doc.OnProgress = [&](TPrintPreview&, int32_t d, int32_t t) { progress.emplace_back(d, t); };
  ASSERT_TRUE(doc.SaveAsPDF(out));
  EXPECT_EQ(doc.State(), psReady);
  // Three pages give four progress reports.
  EXPECT_EQ(progress.size(), 4u);

  const std::string pdfinfo = RunCommand("pdfinfo '" + out + "'");
  EXPECT_EQ(Field(pdfinfo, "Pages"), "3");
  EXPECT_EQ(Field(pdfinfo, "Producer"), "Kavel prestamos");
  EXPECT_EQ(Field(pdfinfo, "Creator"), "Reporte de pagares");
  EXPECT_EQ(Field(pdfinfo, "Subject"), "Cuotas del préstamo");
  EXPECT_EQ(Field(pdfinfo, "Title"), "Pagaré 12");
  EXPECT_EQ(Field(pdfinfo, "Author"), "Agente Núñez");
  // The keywords set above are expected not to appear in the written file.
  EXPECT_EQ(Field(pdfinfo, "Keywords"), "");
  // 595 x 842 points is A4, 210 x 297 mm at 72 points per inch.
  EXPECT_NE(Field(pdfinfo, "Page size").find("595 x 842"), std::string::npos) << pdfinfo;
  for (int n = 1; n <= 3; ++n) {
    // Each page is extracted alone with -f and -l, so text from one page cannot satisfy another
    // page's check.
    const std::string text =
        RunCommand("pdftotext -f " + std::to_string(n) + " -l " + std::to_string(n) + " '" + out + "' -");
    EXPECT_NE(text.find("Pagina " + std::to_string(n) + " fin"), std::string::npos) << n << ": " << text;
  }
  const std::string fonts = RunCommand("pdffonts '" + out + "'");
  std::smatch m;
  // Finds the first font row of pdffonts' table, and the next check requires that row to say the
  // font is embedded.
  ASSERT_TRUE(std::regex_search(fonts, m, std::regex("\\n(\\S+)\\s+(TrueType|Type 1|CID)[^\\n]*")));
  EXPECT_NE(m[0].str().find(" yes "), std::string::npos) << "embedded: " << fonts;

  // Page 1 as poppler draws it matches our own drawing of the page.
  const std::string png = Path("page1");
  // Renders page 1 at 48 dpi. pdftoppm adds "-1" to the prefix for page 1, hence the "-1.png" name
  // read next.
  RunCommand("pdftoppm -r 48 -f 1 -l 1 -png '" + out + "' '" + png + "'");
  QImage theirs(QString::fromStdString(png + "-1.png"));
  ASSERT_FALSE(theirs.isNull());
  const QImage ours = Render(*doc.Pages(1), theirs.width(), theirs.height());
  // Our render must have ink, so two blank images cannot pass the comparison.
  EXPECT_GT(DarkPixels(ours), 200);
  EXPECT_LT(InkMismatch(ours, theirs.convertToFormat(QImage::Format_RGB32)), 0.05);
}

TEST_F(ExportTest, PdfPagesTakeTheDocumentsSize) {
  struct Case {
    const char* what;
    std::function<void(TPrintPreview&)> paper;
    const char* size;  // pdfinfo's page size
  } cases[] = {
      {"A4 landscape", [](TPrintPreview& d) { d.SetOrientation(poLandscape); }, "842 x 595"},
      {"Letter", [](TPrintPreview& d) { d.SetPaperType(pLetter); }, "612 x 792"},
      {"a user size of 100 x 150 mm", [](TPrintPreview& d) { d.SetPaperSizeOrientation(10000, 15000, poPortrait); },
       "283 x 425"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPrintPreview doc;
    c.paper(doc);
    MakeTextPages(doc, 2);
    // Page 1 ignored: page 2 is the PDF's first page, with no blank page before it.
    doc.OnPageProcessing = [](TPrintPreview&, int32_t n, TPageProcessingChoice& ch) {
      // Ignoring page 1 checks that a skipped page leaves no blank page in the PDF.
      if (n == 1) ch = pcIgnore;
    };
    const std::string out = Path("size.pdf");
    ASSERT_TRUE(doc.SaveAsPDF(out));
    const std::string pdfinfo = RunCommand("pdfinfo '" + out + "'");
    EXPECT_EQ(Field(pdfinfo, "Pages"), "1");
    EXPECT_NE(Field(pdfinfo, "Page size").find(c.size), std::string::npos) << Field(pdfinfo, "Page size");
    EXPECT_NE(RunCommand("pdftotext '" + out + "' -").find("Pagina 2 fin"), std::string::npos);
  }
}

TEST_F(ExportTest, WithoutTheLibraryPdfIsUnavailable) {
  // Points at a library file that does not exist in the empty temporary folder, so loading fails.
  TPagePDF missing(Path("libpagepdf.so"));
  EXPECT_FALSE(missing.Exists());
  EXPECT_FALSE(missing.LoadError().empty());
  // Calls on a library that is not loaded answer -1 or throw EPDFLibraryError.
  EXPECT_EQ(missing.SetDocumentInfo(0, "x"), -1);
  EXPECT_THROW(missing.NewPage(), EPDFLibraryError);
  TPrintPreview doc;
  doc.SetPDFLibrary(&missing);
  MakeTextPages(doc, 1);
  EXPECT_FALSE(doc.CanSaveAsPDF());
  try {
    doc.SaveAsPDF(Path("none.pdf"));
    FAIL() << "saved without the library";
  } catch (const EPDFLibraryError& e) {
    EXPECT_STREQ(e.what(), "The PagePDF library is not available");
  }
  // The failed save leaves no file behind.
  EXPECT_TRUE(Files().empty());
}

TEST_F(ExportTest, TheLibraryAnswersCallsOutOfOrderWithAnError) {
  TPagePDF& pdf = TPagePDF::Shared();
  ASSERT_TRUE(pdf.Exists());
  // No document is open yet, so these calls answer -1. A start with no write callback answers -2.
  EXPECT_EQ(pdf.NewPage(), -1);
  EXPECT_EQ(pdf.RenderMemory("EMF", 3), -1);
  EXPECT_EQ(pdf.EndDoc(), -1);
  EXPECT_EQ(pdf.BeginDocTo(nullptr, nullptr), -2);
  ASSERT_EQ(pdf.BeginDoc(Path("order.pdf")), 0);
  // Only one document may be open at a time: a second BeginDoc or BeginDocTo answers -1.
  EXPECT_EQ(pdf.BeginDoc(Path("second.pdf")), -1);
  EXPECT_EQ(pdf.BeginDocTo([](void*, const void*, int64_t) { return int32_t{0}; }, nullptr), -1);
  // The test expects -2 for each of these rejected arguments, -4 for bytes that are not a metafile
  // and -3 for a metafile file that does not exist.
  EXPECT_EQ(pdf.SetPage(0, 2, 100, 100), -2);
  EXPECT_EQ(pdf.SetDocumentInfo(5, "x"), -2);
  EXPECT_EQ(pdf.RenderMemory("not a metafile", 14), -4);
  EXPECT_EQ(pdf.SetParameters(0, 0, 0.0, 1.0), -2);
  EXPECT_EQ(pdf.RenderFile(Path("missing.emf")), -3);
  // A page from a metafile file, after the errors: the document still works.
  TPrintPreview doc;
  MakeTextPages(doc, 1);
  doc.SavePageAsEMF(1, Path("page.emf"));
  EXPECT_EQ(pdf.SetPage(2, 0, 0, 0), 0);  // A4 by its paper code
  EXPECT_EQ(pdf.RenderFile(Path("page.emf")), 0);
  EXPECT_EQ(pdf.EndDoc(), 0);
  // The document is already ended, so a second EndDoc is out of order.
  EXPECT_EQ(pdf.EndDoc(), -1);
  EXPECT_NE(RunCommand("pdftotext '" + Path("order.pdf") + "' -").find("Pagina 1 fin"), std::string::npos);
  EXPECT_NE(Field(RunCommand("pdfinfo '" + Path("order.pdf") + "'"), "Page size").find("595 x 842"), std::string::npos);
  // The library shows its eight entry points, the write-through start, and nothing else.
  const std::string symbols = RunCommand("nm -D --defined-only '" + pdf.LibraryPath() + "' | awk '{print $3}' | sort");
  EXPECT_EQ(symbols,
            "BeginDoc\nBeginDocTo\nEndDoc\nNewPage\nPrintPageF\nPrintPageM\nSetDocumentInfo\nSetPage\nSetParameters\n");
}

// ---------------------------------------------------------------- TIFF

TEST_F(ExportTest, TiffHasOneFramePerPageAtTheChosenResolution) {
  TPrintPreview doc;
  MakeTextPages(doc, 3);
  const std::string out = Path("notes.tif");
  ASSERT_TRUE(doc.SaveAsTIF(out, 50));
  const std::string info = RunCommand("tiffinfo '" + out + "' 2>&1");
  const std::regex directory("TIFF Directory at offset");
  // Counts the TIFF directories that tiffinfo reports: one per page.
  EXPECT_EQ(std::distance(std::sregex_iterator(info.begin(), info.end(), directory), std::sregex_iterator()), 3);
  EXPECT_NE(info.find("Resolution: 50, 50 pixels/inch"), std::string::npos) << info;
  EXPECT_NE(info.find("Compression Scheme: LZW"), std::string::npos);
  EXPECT_NE(info.find("Predictor: horizontal differencing"), std::string::npos);
  // Page numbers run from 0, each written as "k-3".
  for (int k = 0; k < 3; ++k) EXPECT_NE(info.find("Page Number: " + std::to_string(k) + "-3"), std::string::npos) << k;

  TIFF* tif = TIFFOpen(out.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  int frame = 0;
  do {
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    EXPECT_EQ(w, 413u);  // 210 mm at 50 dpi
    // 297 mm at 50 dpi is 584.6, which rounds to 585, just as the width's 413.4 rounds to 413.
    EXPECT_EQ(h, 585u);
    // Widened to size_t before multiplying, so w * h cannot overflow 32 bits.
    std::vector<uint32_t> raster(size_t{w} * h);
    // ORIENTATION_TOPLEFT gives rows from the top down, so raster[y * w + x] is pixel (x, y).
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0));
    QImage read(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t p = raster[size_t{y} * w + x];
        read.setPixel(static_cast<int>(x), static_cast<int>(y), qRgb(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)));
      }
    const QImage ours = Render(*doc.Pages(frame + 1), static_cast<int>(w), static_cast<int>(h));
    EXPECT_LT(InkMismatch(ours, read), 0.03) << "frame " << frame;
    // Each frame is its own page: the bar grows with the page number.
    if (frame > 0) {
      // Each frame must differ by more than 1% from the previous page's render, so a frame that
      // repeats the page before it fails.
      EXPECT_GT(InkMismatch(Render(*doc.Pages(frame), int(w), int(h)), read), 0.01);
    }
    ++frame;
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  EXPECT_EQ(frame, 3);
}

// ---------------------------------------------------------------- failures and empty exports

TEST_F(ExportTest, AFailedOrEmptyExportLeavesTheOldFile) {
  struct Case {
    const char* what;
    std::function<bool(TPrintPreview&, const std::string&)> save;
  } formats[] = {
      {"pdf", [](TPrintPreview& d, const std::string& f) { return d.SaveAsPDF(f); }},
      {"tiff", [](TPrintPreview& d, const std::string& f) { return d.SaveAsTIF(f, 30); }},
  };
  struct Outcome {
    const char* what;
    std::function<void(TPrintPreview&)> arrange;
    bool throws;
  } outcomes[] = {
      {"no page accepted",
       [](TPrintPreview& d) {
         d.OnPageProcessing = [](TPrintPreview&, int32_t, TPageProcessingChoice& c) { c = pcIgnore; };
       },
       false},
      {"cancelled",
       [](TPrintPreview& d) { d.OnProgressCancel = [](TPrintPreview&, int32_t done, int32_t) { return done == 2; }; },
       false},
      {"failing half way",
       [](TPrintPreview& d) {
         d.OnPageProcessing = [](TPrintPreview&, int32_t n, TPageProcessingChoice&) {
           if (n == 3) throw std::runtime_error("disk full");
         };
       },
       true},
  };
  for (const auto& f : formats)
    for (const auto& o : outcomes) {
      SCOPED_TRACE(std::string(f.what) + ", " + o.what);
      const std::string out = Path("old." + std::string(f.what));
      { std::ofstream(out) << "the user's earlier file"; }
      TPrintPreview doc;
      MakeTextPages(doc, 4);
      o.arrange(doc);
      if (o.throws) {
        EXPECT_THROW(f.save(doc, out), std::runtime_error);
      } else {
        // An empty or cancelled export returns false rather than throwing.
        EXPECT_FALSE(f.save(doc, out));
      }
      EXPECT_EQ(doc.State(), psReady);
      EXPECT_EQ(Slurp(out), "the user's earlier file");
      // Only the old file remains in the folder: no temporary or partial file.
      EXPECT_EQ(Files(), std::vector<std::string>{"old." + std::string(f.what)});
      // Removed so that the next case again finds just its own file in Files().
      fs::remove(out);
    }
}

TEST_F(ExportTest, AnExportNobodyMayWriteFailsWithTheFilesName) {
  TPrintPreview doc;
  MakeTextPages(doc, 1);
  // A read-only folder; root writes anywhere on a normal file system, so
  // for root it is one that no one can write into.
  std::string out;
  if (geteuid() == 0) {
    // Files cannot be created under /proc, so even root's writes there fail.
    out = "/proc/kavel-export.pdf";
  } else {
    const std::string ro = Path("readonly");
    fs::create_directory(ro);
    { std::ofstream(ro + "/old.pdf") << "old"; }
    // 0555 takes away write permission on the folder, so no file can be created in it or renamed
    // into it.
    chmod(ro.c_str(), 0555);
    out = ro + "/old.pdf";
  }
  // Unary + turns each captureless lambda into a plain function pointer, so the initializer list
  // has a single element type.
  for (auto save : {+[](TPrintPreview&d, const std::string&f) { d.SaveAsPDF(f); },
                    +[](TPrintPreview&d, const std::string&f) { d.SaveAsTIF(f); },
                    +[](TPrintPreview&d, const std::string&f) { d.SavePageAsEMF(1, f); }}) {
    try {
      save(doc, out);
      FAIL() << "wrote " << out;
    } catch (const std::runtime_error& e) {
      // The error message must name the path that could not be written.
      EXPECT_NE(std::string(e.what()).find(out), std::string::npos) << e.what();
    }
    EXPECT_EQ(doc.State(), psReady);
  }
  if (geteuid() != 0) {
    EXPECT_EQ(Slurp(out), "old");
    // The first entry in the read-only folder is still old.pdf.
    EXPECT_EQ(fs::directory_iterator(fs::path(out).parent_path())->path().filename(), "old.pdf");
    // Write permission is given back so that QTemporaryDir can remove the folder afterwards.
    chmod(fs::path(out).parent_path().c_str(), 0755);
  } else {
    EXPECT_FALSE(fs::exists(out));
  }
}

// ---------------------------------------------------------------- single pages

TEST_F(ExportTest, APageGoesOutAsItsOwnMetafile) {
  TPrintPreview doc;
  MakeTextPages(doc, 2);
  const std::string out = Path("page2.emf");
  doc.SavePageAsEMF(2, out);
  const std::vector<uint8_t>& bytes = doc.Pages(2)->Bytes();
  // The file holds exactly the page's stored bytes.
  EXPECT_EQ(Slurp(out), std::string(bytes.begin(), bytes.end()));
  // The document has only two pages, so page 3 throws and no file is created.
  EXPECT_THROW(doc.SavePageAsEMF(3, Path("page3.emf")), EPrintPreviewError);
  EXPECT_EQ(Files(), std::vector<std::string>{"page2.emf"});

  doc.CopyPageToClipboard(2);
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  // Both MIME types carry the same bytes as the page.
  for (const char* type : {"image/emf", "image/x-emf"}) {
    const QByteArray emf = data->data(QString::fromLatin1(type));
    EXPECT_EQ(std::string(emf.constData(), size_t(emf.size())), std::string(bytes.begin(), bytes.end())) << type;
  }
  ASSERT_TRUE(data->hasImage());
  const QImage picture = qvariant_cast<QImage>(data->imageData());
  // 210 mm at 96 dpi is 793.7, so the picture is 794 pixels wide.
  EXPECT_EQ(picture.width(), 794);
  EXPECT_GT(DarkPixels(picture.convertToFormat(QImage::Format_RGB32)), 100);
}

}  // namespace
}  // namespace kavel::preview::test
