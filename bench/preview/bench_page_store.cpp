// Page store under load: 10,000 recorded pages appended with cache sizes 10
// and 100, against a store that keeps every page in memory (the peer).
// Reports heap in use after appending (the cache must bound it) and the time
// per page to record, to save and to load.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>

#include "platform/gdi/Canvas.h"
#include "platform/gdi/EmfRecorder.h"
#include "preview/MetafileList.h"

using namespace kavel;

namespace {

// Font metrics without a font engine, so the benchmark needs no display.
class FixedMeasurer : public gdi::FontMeasurer {
 public:
  gdi::EmMetrics Metrics(const gdi::LogFont&) override { return {0.9, 0.2}; }
  std::vector<double> Advances(const gdi::LogFont&, std::u16string_view t) override {
    return std::vector<double>(t.size(), 0.55);
  }
};

gdi::Metafile DrawPage(int n) {
  static FixedMeasurer measurer;
  gdi::EmfRecorder rec(gdi::DeviceCaps::Screen(), &measurer, gdi::Rect{0, 0, 21000, 29700});
  rec.SetMapMode(gdi::MapMode::Anisotropic);
  rec.SetWindowExtEx(21000, 29700);
  rec.SetViewportExtEx(794, 1123);
  gdi::Canvas c(rec);
  c.pen.width = 50;
  c.brush.style = gdi::BrushStyle::Null;
  c.Rectangle(1000, 1000, 20000, 28700);
  c.font.pixelsPerInch = 2540;
  for (int line = 0; line < 40; ++line) {
    c.font.SetSize(9 + line % 3);
    c.TextOut(1500, 1500 + line * 600,
              u"Pagaré número " + std::u16string(1, static_cast<char16_t>(u'0' + n % 10)) +
                  u": la suma cierta de pesos, a la orden del acreedor");
  }
  c.brush.style = gdi::BrushStyle::Solid;
  for (int i = 0; i < 20; ++i) {
    c.brush.color = gdi::Rgb(static_cast<uint8_t>(i * 12), static_cast<uint8_t>(n % 255), 200);
    c.Ellipse(1000 + i * 900, 26000, 2000 + i * 900, 27000);
  }
  gdi::Metafile mf;
  mf.SetBytes(rec.Finish());
  return mf;
}

double HeapMiB() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

void BM_AppendSaveLoad(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const int cache = static_cast<int>(state.range(1));
  double heapAfterAppend = 0, recordSeconds = 0, saveSeconds = 0, loadSeconds = 0;
  for (auto _ : state) {
    const double base = HeapMiB();
    preview::TMetafileList list;
    list.SetCacheSize(cache);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pages; ++i) list.Add(DrawPage(i));
    auto t1 = std::chrono::steady_clock::now();
    heapAfterAppend = HeapMiB() - base;
    preview::MemoryStream out;
    list.SaveToStream(out);
    auto t2 = std::chrono::steady_clock::now();
    out.Seek(0);
    preview::TMetafileList loaded;
    loaded.SetCacheSize(cache);
    loaded.LoadFromStream(out);
    for (int i = 0; i < loaded.Count(); ++i) benchmark::DoNotOptimize(loaded.Metafiles(i).Size());
    auto t3 = std::chrono::steady_clock::now();
    recordSeconds = std::chrono::duration<double>(t1 - t0).count();
    saveSeconds = std::chrono::duration<double>(t2 - t1).count();
    loadSeconds = std::chrono::duration<double>(t3 - t2).count();
  }
  state.counters["heap_MiB_after_append"] = heapAfterAppend;
  state.counters["record_us_per_page"] = recordSeconds * 1e6 / pages;
  state.counters["save_us_per_page"] = saveSeconds * 1e6 / pages;
  state.counters["load_fetch_us_per_page"] = loadSeconds * 1e6 / pages;
}

}  // namespace

// Cache 10 and 100, and the peer: a cache as large as the document (all in memory).
BENCHMARK(BM_AppendSaveLoad)
    ->Args({10000, 10})
    ->Args({10000, 100})
    ->Args({10000, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
