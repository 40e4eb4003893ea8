// Export of the preview document: PDF through the PDF library, multi-page
// TIFF through libtiff, a single page as an enhanced metafile and a page on
// the clipboard. Every file is written beside its target under a fresh name
// and renamed over it only when complete (os::AtomicReplace): a failed or
// cancelled export leaves the user's earlier file as it was, and no
// temporary file behind.

#include <tiffio.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#include "platform/gdi/EmfPlayer.h"
#include "platform/gdi/qt/QtPainterDC.h"
#include "platform/os/AtomicReplace.h"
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

// A new file beside the target that takes its name on Commit and is removed
// otherwise (os::Replacement), with its failures as the export's own.
class SiblingFile {
 public:
  SiblingFile(os::Env& env, const std::string& target) : target_(target) {
    Guard([&] { replacement_.emplace(env, target); });
  }
  const std::string& Path() const { return replacement_->Path(); }
  std::unique_ptr<os::EnvFile> Create() {
    std::unique_ptr<os::EnvFile> file;
    Guard([&] { file = replacement_->Create(); });
    return file;
  }
  void Commit() {
    Guard([&] { replacement_->Commit(); });
  }

 private:
  void Guard(const std::function<void()>& step) const {
    try {
      step();
    } catch (const os::OsError& e) {
      throw EFCreateError(PreviewMessage(PreviewText::CannotCreateFileBecause, {target_, e.SystemMessage()}));
    }
  }

  std::string target_;
  std::optional<os::Replacement> replacement_;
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

// A file of an Env that a library writes through callbacks (libtiff, the
// PDF library), so an export meets the same file system, and the same
// faults, as every other file. The first failure is kept for the message;
// the library only learns that a call failed.
struct EnvSink {
  std::unique_ptr<os::EnvFile> file;
  int64_t position = 0;
  std::exception_ptr error;

  // `step`'s result, or `failed` when it threw (nothing may cross a C library).
  template <class Step, class Result>
  Result Try(Step&& step, Result failed) {
    try {
      return step();
    } catch (...) {
      if (!error) error = std::current_exception();
      return failed;
    }
  }
  // The system's reason for the first failure ("" without one).
  std::string Reason() const {
    if (!error) return {};
    try {
      std::rethrow_exception(error);
    } catch (const os::OsError& e) {
      return e.SystemMessage();
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "unknown failure";
    }
  }
  void Write(const void* buffer, size_t count) {
    file->WriteAt(position, buffer, count);
    position += static_cast<int64_t>(count);
  }
};

// libtiff reads back what it wrote (to rewrite directories), so reads are
// served too.
struct TiffSink {
  static EnvSink& Of(thandle_t handle) { return *static_cast<EnvSink*>(handle); }
  static tmsize_t Read(thandle_t handle, void* buffer, tmsize_t count) {
    EnvSink& sink = Of(handle);
    return sink.Try(
        [&] {
          const auto got = sink.file->ReadAtMost(sink.position, buffer, static_cast<size_t>(count));
          sink.position += static_cast<int64_t>(got);
          return static_cast<tmsize_t>(got);
        },
        tmsize_t{-1});
  }
  static tmsize_t Write(thandle_t handle, void* buffer, tmsize_t count) {
    EnvSink& sink = Of(handle);
    return sink.Try(
        [&] {
          sink.Write(buffer, static_cast<size_t>(count));
          return count;
        },
        tmsize_t{-1});
  }
  static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    EnvSink& sink = Of(handle);
    return sink.Try(
        [&] {
          const int64_t base = whence == SEEK_CUR ? sink.position : whence == SEEK_END ? sink.file->Size() : 0;
          sink.position = base + static_cast<int64_t>(offset);
          return static_cast<toff_t>(sink.position);
        },
        static_cast<toff_t>(-1));
  }
  static toff_t Size(thandle_t handle) {
    EnvSink& sink = Of(handle);
    return sink.Try([&] { return static_cast<toff_t>(sink.file->Size()); }, toff_t{0});
  }
  static int Close(thandle_t) { return 0; }  // the file is closed by its owner
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
};

// The PDF library's write function: the document's bytes in order.
int32_t WritePdf(void* context, const void* data, int64_t size) {
  EnvSink& sink = *static_cast<EnvSink*>(context);
  return sink.Try(
      [&] {
        sink.Write(data, static_cast<size_t>(size));
        return int32_t{0};
      },
      int32_t{-3});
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
  if (FState != psReady) throw EPrintPreviewError(PreviewMessage(PreviewText::SaveWhileMaking));
}

bool TPrintPreview::SaveAsPDF(const std::string& fileName) {
  TPagePDF& pdf = PDFLibrary();
  if (!pdf.Exists()) throw EPDFLibraryError(PreviewMessage(PreviewText::PdfLibraryMissing));
  RequireReadyToSave();
  bool written = false;
  RunInState(psSavingPDF, [&] {
    SiblingFile file(FileEnv(), fileName);
    // A library with the write function writes through the Env; an older
    // one writes the fresh name itself, then only its flush and rename can
    // meet the Env's faults.
    EnvSink sink;
    if (pdf.WritesThrough()) sink.file = file.Create();
    auto check = [&](int32_t result) {
      if (result < 0)
        throw EPDFLibraryError(PreviewMessage(PreviewText::CannotSaveAsPdf,
                                              {fileName, sink.error ? sink.Reason() : TPagePDF::ResultText(result)}));
    };
    check(sink.file ? pdf.BeginDocTo(WritePdf, &sink) : pdf.BeginDoc(file.Path()));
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
    if (sink.file) sink.file->Close();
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
    throw EPrintPreviewError(PreviewMessage(PreviewText::TiffResolution, {std::to_string(kMaxTiffDpi)}));
  bool written = false;
  RunInState(psSavingTIF, [&] {
    SiblingFile file(FileEnv(), fileName);
    EnvSink sink{file.Create(), 0, nullptr};
    // What libtiff reports as a failure, with the system's reason when the
    // file refused a read or a write.
    auto fail = [&] {
      return EPrintPreviewError(sink.error ? PreviewMessage(PreviewText::CannotWriteTiffBecause, {fileName, sink.Reason()})
                                           : PreviewMessage(PreviewText::CannotWriteTiff, {fileName}));
    };
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpen(file.Path().c_str(), "w", &sink, TiffSink::Read,
                                                         TiffSink::Write, TiffSink::Seek, TiffSink::Close,
                                                         TiffSink::Size, TiffSink::Map, TiffSink::Unmap));
    if (!tif) throw EFCreateError(PreviewMessage(PreviewText::CannotCreateFile, {fileName}));
    const int32_t width = std::max(1, ConvertUnits(ConvertX(FPageExt.x, FUnits, mmHiMetric), dpi, mmHiMetric, mmPixel));
    const int32_t height =
        std::max(1, ConvertUnits(ConvertY(FPageExt.y, FUnits, mmHiMetric), dpi, mmHiMetric, mmPixel));
    const uint32_t paper = ArgbOf(FPaperColor);
    uint16_t frames = 0;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    const bool cancelled = !ExportPages([&](int32_t n) {
      if (frames == UINT16_MAX) throw EPrintPreviewError(PreviewMessage(PreviewText::TiffTooManyPages, {fileName}));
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
      if (!tagged) throw fail();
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
          if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(top + y), 0) < 0) throw fail();
        }
      }
      if (!TIFFWriteDirectory(t)) throw fail();
      ++frames;
    });
    if (frames == 0 || cancelled) return;
    // Each frame learns the count: page k of N.
    for (uint16_t k = 0; k < frames; ++k) {
      if (!TIFFSetDirectory(tif.get(), k) || !TIFFSetField(tif.get(), TIFFTAG_PAGENUMBER, k, frames) ||
          !TIFFRewriteDirectory(tif.get()))
        throw fail();
    }
    if (!TIFFFlush(tif.get())) throw fail();
    tif.reset();
    if (sink.error) throw fail();
    sink.file->Close();
    file.Commit();
    written = true;
  });
  return written;
}

// ---------------------------------------------------------------- single pages

void TPrintPreview::SavePageAsEMF(int32_t pageNo, const std::string& fileName) {
  RequireReadyToSave();
  if (!PageInRange(pageNo))
    throw EPrintPreviewError(PreviewMessage(PreviewText::PageDoesNotExist, {std::to_string(pageNo)}));
  const std::vector<uint8_t>& bytes = Pages(pageNo)->Bytes();
  SiblingFile file(FileEnv(), fileName);
  {
    FileStream out(file.Create());
    out.WriteBuffer(bytes.data(), bytes.size());
  }
  file.Commit();
}

void TPrintPreview::CopyPageToClipboard(int32_t pageNo) {
  if (!PageInRange(pageNo))
    throw EPrintPreviewError(PreviewMessage(PreviewText::PageDoesNotExist, {std::to_string(pageNo)}));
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
