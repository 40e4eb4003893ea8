// Thumbnails of a long document scrolled end to end, page by page of the
// list, every visible sheet drawn: the list's picture cache must keep memory
// flat however many pages there are. Runs 100 and 10,000 pages with the
// default bound, and as the peer 10,000 pages with a cache that never
// evicts (one picture per page, as a list that keeps them all would).
//
// Counters: the cache's peak bytes, and the process's resident memory
// during the scroll (its peak, and how far it rose above the start of the
// scroll) in MiB.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <cstdio>
#include <memory>

#include "platform/gdi/Canvas.h"
#include "preview/Preview.h"
#include "preview/view/PreviewControl.h"
#include "preview/view/ThumbnailPreview.h"

using namespace kavel;

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_thumbnails";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

double ResidentMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

void MakePages(preview::TPrintPreview& doc, int count) {
  doc.SetPaperType(preview::pLetter);
  doc.BeginDoc();
  for (int n = 1; n <= count; ++n) {
    if (n > 1) doc.NewPage();
    gdi::Canvas& c = *doc.Canvas();
    c.pen.width = 50;
    c.brush.style = gdi::BrushStyle::Null;
    c.Rectangle(1000, 1000, 20590, 26940);
    c.brush.style = gdi::BrushStyle::Solid;
    for (int i = 0; i < 12; ++i) {
      c.brush.color = gdi::Rgb(static_cast<uint8_t>(20 * i), 90, static_cast<uint8_t>(255 - 20 * i));
      c.FillRect({1500 + (n % 7) * 300, 2000 + i * 1800, 15000 + i * 300, 3000 + i * 1800});
    }
  }
  doc.EndDoc();
}

void BM_ScrollThumbnails(benchmark::State& state) {
  App();
  const int pages = static_cast<int>(state.range(0));
  const bool bounded = state.range(1) != 0;
  preview::TPrintPreview doc;
  MakePages(doc, pages);
  preview::TPreviewControl paper(doc);
  paper.resize(600, 800);
  paper.show();
  preview::TThumbnailPreview list;
  list.resize(300, 800);
  if (!bounded) list.Cache().SetCapacity(int64_t{1} << 40);
  list.SetPrintPreview(&paper);
  list.show();
  QApplication::processEvents();
  double startMiB = 0, peakMiB = 0;
  int drawn = 0;
  for (auto _ : state) {
    list.Cache().Clear();
    list.Cache().ResetPeak();
    startMiB = peakMiB = ResidentMiB();
    QScrollBar* bar = list.verticalScrollBar();
    for (int value = 0;; value += bar->pageStep()) {
      bar->setValue(value);
      list.viewport()->repaint();
      ++drawn;
      peakMiB = std::max(peakMiB, ResidentMiB());
      if (value >= bar->maximum()) break;
    }
  }
  state.counters["cache_peak_bytes"] = static_cast<double>(list.Cache().PeakBytes());
  state.counters["rss_peak_MiB"] = peakMiB;
  state.counters["rss_rise_MiB"] = peakMiB - startMiB;
  state.counters["screens"] = drawn;
}

}  // namespace

BENCHMARK(BM_ScrollThumbnails)
    ->ArgNames({"pages", "bounded"})
    ->Args({100, 1})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
