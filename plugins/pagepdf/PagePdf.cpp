#include "PagePdf.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "DocumentInfo.h"
#include "platform/gdi/Bytes.h"
#include "platform/gdi/EmfPlayer.h"
#include "platform/gdi/qt/QtPainterDC.h"

namespace {

using kavel::pagepdf::DocumentInfo;

// Fine enough that no rounding shows; the pages stay vector anyway.
constexpr int kResolution = 1200;

// Portrait sizes of the paper codes, 0.01 mm.
struct PaperCode {
  int32_t code, width, height;
};
constexpr PaperCode kPaperCodes[] = {
    {1, 21590, 27940},  {2, 21000, 29700},  {3, 29700, 42000},  {4, 21590, 35560},  {5, 18200, 25700},
    {8, 25000, 35400},  {9, 14800, 21000},  {10, 21590, 33020}, {11, 18415, 26670}, {12, 25000, 35300},
    {13, 17600, 25000}, {15, 11000, 22000}, {16, 9843, 19050},
};

// Where the document's bytes go: a file by name or the caller's write
// function. It keeps the count and the last bytes written, where the
// trailer lies that the document information points back to, so nothing is
// ever read back: a caller's writer need not read at all.
class Output final : public QIODevice {
 public:
  // Takes all the bytes or answers false.
  using Sink = std::function<bool(const char* data, qint64 size)>;
  explicit Output(Sink sink) : sink_(std::move(sink)) {}
  bool isSequential() const override { return true; }
  bool Failed() const { return failed_; }
  uint64_t Written() const { return written_; }
  std::string_view Tail() const { return tail_; }
  bool Append(const std::string& bytes) {
    return writeData(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
  }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    if (failed_ || !sink_(data, size)) {
      // A document with a hole is no document: everything after fails too.
      failed_ = true;
      return -1;
    }
    written_ += static_cast<uint64_t>(size);
    tail_.append(data, static_cast<size_t>(size));
    if (tail_.size() > 2 * kavel::pagepdf::kDocumentTailSize)
      tail_.erase(0, tail_.size() - kavel::pagepdf::kDocumentTailSize);
    return size;
  }

 private:
  Sink sink_;
  bool failed_ = false;
  uint64_t written_ = 0;
  std::string tail_;
};

struct Document {
  QFile file;  // BeginDoc's; unused with BeginDocTo
  std::unique_ptr<Output> out;
  std::unique_ptr<QPdfWriter> writer;
  QPainter painter;
  DocumentInfo info;
  double widthHmm = 21000, heightHmm = 29700;  // the page about to be drawn
  bool newPagePending = false;
  bool pageDrawn = false;  // something is on the current page
  int32_t xOffset = 0, yOffset = 0;
  double xFactor = 1, yFactor = 1;
};

std::unique_ptr<Document> g_doc;

QPageLayout LayoutOf(const Document& d) {
  const QPageSize size(QSizeF(d.widthHmm / 100.0, d.heightHmm / 100.0), QPageSize::Millimeter, QString(),
                       QPageSize::ExactMatch);
  return QPageLayout(size, QPageLayout::Portrait, QMarginsF(), QPageLayout::Millimeter, QMarginsF());
}

// The page the next picture goes on: the first page starts the painter, a
// pending NewPage opens the next one in the size set since.
int32_t OpenPage(Document& d) {
  if (!d.painter.isActive()) {
    if (!d.writer->setPageLayout(LayoutOf(d))) return kPdfBadArgument;
    if (!d.painter.begin(d.writer.get())) return kPdfFileError;
  } else if (d.newPagePending) {
    if (!d.writer->setPageLayout(LayoutOf(d))) return kPdfBadArgument;
    if (!d.writer->newPage()) return kPdfFileError;
  }
  d.newPagePending = false;
  return kPdfOk;
}

int32_t Play(const uint8_t* data, size_t size) {
  if (!g_doc) return kPdfOutOfOrder;
  Document& d = *g_doc;
  if (const int32_t r = OpenPage(d); r != kPdfOk) return r;
  kavel::gdi::DeviceCaps caps;
  caps.logPixelsX = caps.logPixelsY = kResolution;
  caps.physicalWidth = caps.horzRes = static_cast<int32_t>(std::lround(d.widthHmm * kResolution / 2540.0));
  caps.physicalHeight = caps.vertRes = static_cast<int32_t>(std::lround(d.heightHmm * kResolution / 2540.0));
  caps.horzSizeMm = static_cast<int32_t>(std::lround(d.widthHmm / 100.0));
  caps.vertSizeMm = static_cast<int32_t>(std::lround(d.heightHmm / 100.0));
  caps.technology = 2;
  auto px = [](double hmm) { return static_cast<int32_t>(std::lround(hmm * kResolution / 2540.0)); };
  const kavel::gdi::Rect dest{px(d.xOffset), px(d.yOffset), px(d.xOffset + d.widthHmm * d.xFactor),
                              px(d.yOffset + d.heightHmm * d.yFactor)};
  d.painter.save();
  try {
    kavel::gdi::QtPainterDC dc(d.painter, caps);
    kavel::gdi::PlayEnhMetaFile(dc, std::span<const uint8_t>(data, size), dest);
  } catch (const kavel::gdi::FormatError&) {
    d.painter.restore();
    return kPdfBadMetafile;
  }
  d.painter.restore();
  d.pageDrawn = true;
  return kPdfOk;
}

// Exceptions never cross the C boundary.
template <class F>
int32_t Guard(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return kPdfInternal;
  } catch (...) {
    return kPdfInternal;
  }
}


// The document `d`, its output made, becomes the open one.
int32_t Begin(std::unique_ptr<Document> d, Output::Sink sink) {
  d->out = std::make_unique<Output>(std::move(sink));
  if (!d->out->open(QIODevice::WriteOnly)) return kPdfInternal;
  d->writer = std::make_unique<QPdfWriter>(d->out.get());
  d->writer->setResolution(kResolution);
  g_doc = std::move(d);
  return kPdfOk;
}

// The pages, then the document information after them.
int32_t Finish(Document& d) {
  int32_t result = kPdfOk;
  // A document with no picture still gets its one (blank) page.
  if (!d.painter.isActive() && OpenPage(d) != kPdfOk) result = kPdfFileError;
  if (d.painter.isActive() && !d.painter.end()) result = kPdfFileError;
  d.writer.reset();
  if (result == kPdfOk && !d.out->Failed()) {
    const auto update = kavel::pagepdf::DocumentInfoUpdate(d.out->Tail(), d.out->Written(), d.info);
    if (!update || !d.out->Append(*update)) result = kPdfFileError;
  }
  if (d.out->Failed()) result = kPdfFileError;
  d.out->close();
  if (d.file.isOpen()) {
    if (!d.file.flush() || d.file.error() != QFileDevice::NoError) result = kPdfFileError;
    d.file.close();
  }
  return result;
}

}  // namespace

extern "C" {

int32_t BeginDoc(const char* fileName) {
  return Guard([&]() -> int32_t {
    if (g_doc) return kPdfOutOfOrder;
    if (fileName == nullptr || *fileName == 0) return kPdfBadArgument;
    auto d = std::make_unique<Document>();
    d->file.setFileName(QString::fromUtf8(fileName));
    if (!d->file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return kPdfFileError;
    QFile& file = d->file;
    return Begin(std::move(d), [&file](const char* data, qint64 size) { return file.write(data, size) == size; });
  });
}

int32_t BeginDocTo(PagePdfWrite write, void* context) {
  return Guard([&]() -> int32_t {
    if (g_doc) return kPdfOutOfOrder;
    if (write == nullptr) return kPdfBadArgument;
    return Begin(std::make_unique<Document>(),
                 [write, context](const char* data, qint64 size) { return write(context, data, size) == 0; });
  });
}

int32_t EndDoc(void) {
  return Guard([&]() -> int32_t {
    if (!g_doc) return kPdfOutOfOrder;
    const std::unique_ptr<Document> d = std::move(g_doc);
    return Finish(*d);
  });
}

int32_t NewPage(void) {
  return Guard([&]() -> int32_t {
    if (!g_doc) return kPdfOutOfOrder;
    if (g_doc->painter.isActive()) g_doc->newPagePending = true;
    return kPdfOk;
  });
}

int32_t SetPage(int32_t paperCode, int32_t orientation, int32_t width, int32_t height) {
  return Guard([&]() -> int32_t {
    if (!g_doc) return kPdfOutOfOrder;
    if (orientation != 0 && orientation != 1) return kPdfBadArgument;
    double w = width, h = height;
    if (w <= 0 || h <= 0) {
      const PaperCode* found = nullptr;
      for (const auto& p : kPaperCodes)
        if (p.code == paperCode) found = &p;
      if (found == nullptr) return kPdfBadArgument;
      w = found->width;
      h = found->height;
      if (orientation == 1) std::swap(w, h);
    }
    // Past 5 m a side no viewer shows the page; the numbers are wrong.
    if (w > 500000 || h > 500000) return kPdfBadArgument;
    g_doc->widthHmm = w;
    g_doc->heightHmm = h;
    return kPdfOk;
  });
}

int32_t SetDocumentInfo(int32_t code, const char* text) {
  return Guard([&]() -> int32_t {
    if (!g_doc) return kPdfOutOfOrder;
    if (text == nullptr || code < 0 || code >= static_cast<int32_t>(DocumentInfo::kFields)) return kPdfBadArgument;
    g_doc->info.fields[static_cast<size_t>(code)] = text;
    return kPdfOk;
  });
}

int32_t PrintPageM(const void* data, int32_t size) {
  return Guard([&]() -> int32_t {
    if (!g_doc) return kPdfOutOfOrder;
    if (data == nullptr || size <= 0) return kPdfBadArgument;
    return Play(static_cast<const uint8_t*>(data), static_cast<size_t>(size));
  });
}

int32_t PrintPageF(const char* fileName) {
  return Guard([&]() -> int32_t {
    if (!g_doc) return kPdfOutOfOrder;
    if (fileName == nullptr) return kPdfBadArgument;
    QFile f(QString::fromUtf8(fileName));
    if (!f.open(QIODevice::ReadOnly)) return kPdfFileError;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return kPdfFileError;
    if (bytes.isEmpty()) return kPdfBadMetafile;
    return Play(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
  });
}

int32_t SetParameters(int32_t xOffset, int32_t yOffset, double xFactor, double yFactor) {
  return Guard([&]() -> int32_t {
    if (!g_doc) return kPdfOutOfOrder;
    if (!std::isfinite(xFactor) || !std::isfinite(yFactor) || xFactor <= 0 || yFactor <= 0) return kPdfBadArgument;
    g_doc->xOffset = xOffset;
    g_doc->yOffset = yOffset;
    g_doc->xFactor = xFactor;
    g_doc->yFactor = yFactor;
    return kPdfOk;
  });
}

}  // extern "C"
