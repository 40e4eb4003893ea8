// Export of the preview document: PDF through the PDF library, multi-page
// TIFF through libtiff, a single page as an enhanced metafile and a page on
// the clipboard. Every file is written beside its target under a temporary
// name and renamed over it only when complete: a failed or cancelled export
// leaves the user's earlier file as it was, and no temporary file behind.

#include <sys/stat.h>
#include <tiffio.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/gdi/EmfPlayer.h"
#include "platform/gdi/qt/QtPainterDC.h"
#include "platform/os/File.h"
#include "platform/os/OsError.h"
#include "preview/DrawHelpers.h"
#include "preview/Preview.h"

namespace kavel::preview {

namespace {

constexpr int32_t kMaxTiffDpi = 600;
// Pages are rendered in bands of this many rows: memory stays a band's, not a
// page's (10 MB at the widest page and highest resolution), while each band
// replays the whole page, so bands are kept few.
constexpr int32_t kRenderBandRows = 512;
// Rows of one compressed TIFF strip, so readers need not hold a whole frame.
constexpr int32_t kTiffStripRows = 64;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside the target, renamed over it by Commit; removed otherwise.
class SiblingFile {
 public:
  explicit SiblingFile(std::string target) : target_(std::move(target)) {
    try {
      temp_ = os::TemporaryFileName(FolderOf(target_), ".kavel-export-");
    } catch (const os::OsError& e) {
      throw EFCreateError("Cannot create file \"" + target_ + "\". " + e.SystemMessage());
    }
  }
  ~SiblingFile() {
    if (!committed_) ::unlink(temp_.c_str());
  }
  SiblingFile(const SiblingFile&) = delete;
  SiblingFile& operator=(const SiblingFile&) = delete;
  const std::string& Path() const { return temp_; }
  void Commit() {
    // The new file gets what a file created in place would have: the old
    // file's permissions, or the usual ones under the user's umask.
    struct stat old {};
    mode_t mode = 0;
    if (::stat(target_.c_str(), &old) == 0) {
      mode = old.st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (::chmod(temp_.c_str(), mode) != 0)
      throw EFCreateError("Cannot create file \"" + target_ + "\". " + std::strerror(errno));
    try {
      os::ReplaceFile(temp_, target_);
    } catch (const os::OsError& e) {
      throw EFCreateError("Cannot create file \"" + target_ + "\". " + e.SystemMessage());
    }
    committed_ = true;
  }

 private:
  std::string target_, temp_;
  bool committed_ = false;
};

// The page drawn onto `painter`'s device as a width x height picture whose
// top row lands `top` rows above the device (a strip of the page below it).
// The device context owns the painter's transform, so the strip is chosen
// by placing the picture, not by moving the painter.
void PlayPage(QPainter& painter, const gdi::Metafile& page, int32_t width, int32_t height, int32_t dpi,
              int32_t top = 0) {
  gdi::DeviceCaps caps;
  caps.logPixelsX = caps.logPixelsY = dpi;
  caps.physicalWidth = caps.horzRes = width;
  caps.physicalHeight = caps.vertRes = height;
  caps.horzSizeMm = gdi::MulDiv(width, 254, dpi * 10);
  caps.vertSizeMm = gdi::MulDiv(height, 254, dpi * 10);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  gdi::QtPainterDC dc(painter, caps);
  gdi::PlayEnhMetaFile(dc, page.Bytes(), {0, -top, width, height - top});
}

struct TiffCloser {
  void operator()(TIFF* t) const {
    if (t != nullptr) TIFFClose(t);
  }
};

}  // namespace

// ---------------------------------------------------------------- PDF

bool TPrintPreview::ExportPages(const std::function<void(int32_t pageNo)>& accept) {
  const int32_t total = TotalPages();
  if (!DoProgress(0, total)) return false;
  for (int32_t n = 1; n <= total; ++n) {
    const TPageProcessingChoice choice = DoPageProcessing(n);
    if (choice == pcCancellAll) return false;
    if (choice == pcAccept) accept(n);
    if (!DoProgress(n, total)) return false;
  }
  return true;
}

TPagePDF& TPrintPreview::PDFLibrary() { return FPDFLibrary != nullptr ? *FPDFLibrary : TPagePDF::Shared(); }

bool TPrintPreview::CanSaveAsPDF() { return PDFLibrary().Exists(); }

void TPrintPreview::RequireReadyToSave() const {
  if (FState != psReady) throw EPrintPreviewError("The pages cannot be saved while they are being made");
}

bool TPrintPreview::SaveAsPDF(const std::string& fileName) {
  TPagePDF& pdf = PDFLibrary();
  if (!pdf.Exists()) throw EPDFLibraryError("The PagePDF library is not available");
  RequireReadyToSave();
  bool written = false;
  RunInState(psSavingPDF, [&] {
    SiblingFile file(fileName);
    auto check = [&](int32_t result) {
      if (result < 0)
        throw EPDFLibraryError("Cannot save \"" + fileName + "\" as PDF: " + TPagePDF::ResultText(result));
    };
    check(pdf.BeginDoc(file.Path()));
    int32_t rendered = 0;
    bool cancelled = false;
    try {
      check(pdf.SetDocumentInfoEx(FPDFDocumentInfo));
      cancelled = !ExportPages([&](int32_t n) {
        if (rendered > 0) check(pdf.NewPage());
        check(pdf.SetPage(PDFPageSizeOf(FPaperType), FOrientation == poLandscape ? 1 : 0,
                          ConvertX(FPageExt.x, FUnits, mmHiMetric), ConvertY(FPageExt.y, FUnits, mmHiMetric)));
        check(pdf.RenderMetaFile(*Pages(n)));
        ++rendered;
      });
    } catch (...) {
      pdf.EndDoc();
      throw;
    }
    check(pdf.EndDoc());
    // Nothing accepted, or cancelled: no file, and the old one stays.
    if (rendered == 0 || cancelled) return;
    file.Commit();
    written = true;
  });
  return written;
}

// ---------------------------------------------------------------- TIFF

bool TPrintPreview::SaveAsTIF(const std::string& fileName, int32_t dpi) {
  RequireReadyToSave();
  if (TotalPages() == 0) return false;
  if (dpi < 1 || dpi > kMaxTiffDpi)
    throw EPrintPreviewError("The TIFF resolution must be between 1 and " + std::to_string(kMaxTiffDpi) + " dpi");
  bool written = false;
  RunInState(psSavingTIF, [&] {
    SiblingFile file(fileName);
    const std::string failed = "Cannot write \"" + fileName + "\" as TIFF";
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(file.Path().c_str(), "w"));
    if (!tif) throw EFCreateError("Cannot create file \"" + fileName + "\"");
    const int32_t width = std::max(1, ConvertUnits(ConvertX(FPageExt.x, FUnits, mmHiMetric), dpi, mmHiMetric, mmPixel));
    const int32_t height =
        std::max(1, ConvertUnits(ConvertY(FPageExt.y, FUnits, mmHiMetric), dpi, mmHiMetric, mmPixel));
    const uint32_t paper = ArgbOf(FPaperColor);
    uint16_t frames = 0;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    const bool cancelled = !ExportPages([&](int32_t n) {
      if (frames == UINT16_MAX) throw EPrintPreviewError(failed + ": a TIFF file holds at most 65535 pages");
      TIFF* t = tif.get();
      const bool tagged = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
                          TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
                          TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) &&
                          TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                          TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                          TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
                          TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                          TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(kTiffStripRows)) &&
                          TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
                          TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<double>(dpi)) &&
                          TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<double>(dpi)) &&
                          TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
                          // The count is not known yet; it is filled in below.
                          TIFFSetField(t, TIFFTAG_PAGENUMBER, frames, 0);
      if (!tagged) throw EPrintPreviewError(failed);
      const gdi::Metafile& page = *Pages(n);
      for (int32_t top = 0; top < height; top += kRenderBandRows) {
        const int32_t rows = std::min(kRenderBandRows, height - top);
        QImage strip(width, rows, QImage::Format_RGB32);
        strip.fill(QColor::fromRgba(paper));
        {
          QPainter painter(&strip);
          PlayPage(painter, page, width, height, dpi, top);
        }
        for (int32_t y = 0; y < rows; ++y) {
          const auto* line = reinterpret_cast<const QRgb*>(strip.constScanLine(y));
          for (int32_t x = 0; x < width; ++x) {
            const auto i = static_cast<size_t>(x) * 3;
            row[i] = static_cast<uint8_t>(qRed(line[x]));
            row[i + 1] = static_cast<uint8_t>(qGreen(line[x]));
            row[i + 2] = static_cast<uint8_t>(qBlue(line[x]));
          }
          if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(top + y), 0) < 0) throw EPrintPreviewError(failed);
        }
      }
      if (!TIFFWriteDirectory(t)) throw EPrintPreviewError(failed);
      ++frames;
    });
    if (frames == 0 || cancelled) return;
    // Each frame learns the count: page k of N.
    for (uint16_t k = 0; k < frames; ++k) {
      if (!TIFFSetDirectory(tif.get(), k) || !TIFFSetField(tif.get(), TIFFTAG_PAGENUMBER, k, frames) ||
          !TIFFRewriteDirectory(tif.get()))
        throw EPrintPreviewError(failed);
    }
    if (!TIFFFlush(tif.get())) throw EPrintPreviewError(failed);
    tif.reset();
    file.Commit();
    written = true;
  });
  return written;
}

// ---------------------------------------------------------------- single pages

void TPrintPreview::SavePageAsEMF(int32_t pageNo, const std::string& fileName) {
  RequireReadyToSave();
  if (!PageInRange(pageNo)) throw EPrintPreviewError("Page " + std::to_string(pageNo) + " does not exist");
  const std::vector<uint8_t>& bytes = Pages(pageNo)->Bytes();
  SiblingFile file(fileName);
  {
    auto out = FileStream::Create(file.Path());
    out->WriteBuffer(bytes.data(), bytes.size());
  }
  file.Commit();
}

void TPrintPreview::CopyPageToClipboard(int32_t pageNo) {
  if (!PageInRange(pageNo)) throw EPrintPreviewError("Page " + std::to_string(pageNo) + " does not exist");
  const gdi::Metafile& page = *Pages(pageNo);
  const QByteArray emf(reinterpret_cast<const char*>(page.Bytes().data()), static_cast<qsizetype>(page.Size()));
  // Programs that do not read metafiles paste the picture at screen size.
  const int32_t w = std::max(1, ConvertX(FPageExt.x, FUnits, mmPixel));
  const int32_t h = std::max(1, ConvertY(FPageExt.y, FUnits, mmPixel));
  QImage picture(w, h, QImage::Format_RGB32);
  picture.fill(QColor::fromRgba(ArgbOf(FPaperColor)));
  {
    QPainter painter(&picture);
    PlayPage(painter, page, w, h, FScreenPPI);
  }
  auto* data = new QMimeData;
  data->setData(QStringLiteral("image/emf"), emf);
  data->setData(QStringLiteral("image/x-emf"), emf);
  data->setImageData(picture);
  QGuiApplication::clipboard()->setMimeData(data);
}

}  // namespace kavel::preview
