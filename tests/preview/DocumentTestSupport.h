#pragma once
// Fixtures for the preview document tests: a control and thumbnail list
// that write down what the document asks of them, a printer that really
// prints onto raster sheets, and a tolerant comparison of rendered pages.

#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/Metafile.h"
#include "platform/gdi/qt/QtPainterDC.h"
#include "preview/Preview.h"

namespace kavel::preview::test {

struct RecordingView : TPreviewView {
  std::vector<std::string> calls;
  bool visible = false;
  void SetPaperViewVisible(bool v) override {
    visible = v;
    calls.push_back(v ? "show" : "hide");
  }
  void RepaintPaperView() override { calls.push_back("repaint"); }
  void UpdateZoom() override { calls.push_back("zoom"); }
  void UpdateControl() override { calls.push_back("update"); }
  bool Saw(const std::string& call) const;
};

struct RecordingThumbnails : TThumbnailView {
  std::vector<std::string> calls;
  int32_t current = -1;
  bool gray = false;
  bool destroyed = false;
  void RebuildThumbnails() override { calls.push_back("rebuild"); }
  void UpdateThumbnails(int32_t s, int32_t e) override;
  void RepaintThumbnails(int32_t s, int32_t e) override;
  void RecolorThumbnails() override { calls.push_back("recolor"); }
  bool IsGrayscaled() const override { return gray; }
  int32_t CurrentIndex() const override { return current; }
  void SetCurrentIndex(int32_t i) override {
    current = i;
    calls.push_back("select " + std::to_string(i));
  }
  void UpdateView() override {}
  void PreviewDestroyed() override { destroyed = true; }
};

// A printer whose sheets are raster images of its printable area, as a
// laser printer's page buffer: drawing lands on them through the painter
// back-end, offset by the unprintable margin.
class RasterPrinter : public TPreviewPrinter {
 public:
  RasterPrinter(int32_t dpi, int32_t sheetWidth, int32_t sheetHeight, int32_t offsetX, int32_t offsetY);
  bool Installed() const override { return true; }
  gdi::DeviceCaps Caps() const override { return caps_; }
  TPrinterPaper Paper() const override { return paper_; }
  void SetPaper(const TPrinterPaper& paper) override { paper_ = paper; }
  void SetTitle(const std::u16string& title) override { title_ = title; }
  void BeginDoc() override;
  void NewPage() override;
  void EndDoc() override;
  void Abort() override;
  bool Printing() const override { return printing_; }
  gdi::DeviceContext& DC() override { return *dc_; }

  std::vector<QImage> sheets;  // finished sheets
  std::u16string title_;
  TPrinterPaper paper_;
  gdi::DeviceCaps caps_;

 private:
  void OpenSheet();
  void CloseSheet();
  bool printing_ = false;
  QImage sheet_;
  std::unique_ptr<QPainter> painter_;
  std::unique_ptr<gdi::QtPainterDC> dc_;
};

// The page played into a white width x height image.
QImage Render(const gdi::Metafile& page, int width, int height);

// Fraction of dark pixels (gray below 160) of either picture with no dark
// pixel within `radius` in the other, after shifting `b` by (dx, dy):
// pictures that agree up to rounding of a pixel or two score near 0.
double InkMismatch(const QImage& a, const QImage& b, int radius = 2, int dx = 0, int dy = 0);
int DarkPixels(const QImage& image);

// A document of `n` pages whose page i says "Pagina i fin" in large letters
// above a red bar that grows with i.
void MakeTextPages(TPrintPreview& doc, int32_t n);

// The number a page drawn by the document tests carries (see MarkPage).
void MarkPage(TPrintPreview& doc, int32_t n);
int32_t PageNumber(TPrintPreview& doc, int32_t pageNo);

// The text runs a page's metafile draws (its ExtTextOutW records).
struct TextRun {
  int32_t x = 0, y = 0;
  std::u16string text;
  int64_t advance = 0;  // sum of the per-character advances, logical units
};
std::vector<TextRun> TextRuns(const gdi::Metafile& page);
// All of a page's text, a run a line.
std::u16string AllText(const gdi::Metafile& page);

}  // namespace kavel::preview::test
