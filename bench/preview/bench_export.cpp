// Export speed and memory. Pages per second for PDF (through libpagepdf.so)
// and for TIFF at 96 and 300 dpi on 100 sample pages, beside poppler's
// pdftocairo drawing the same pages from our PDF (vector PDF out, and TIFF
// rasters at the same resolutions) and libtiff's tiffcp recompressing our
// TIFF. Peak memory of `ppv pdf` and `ppv tiff` for 100 and 1,000 pages,
// each in its own process: it must not grow with the page count.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/gdi/qt/Fonts.h"
#include "preview/Preview.h"

using namespace kavel;
namespace fs = std::filesystem;

namespace {

struct Setup {
  int argc = 1;
  char name[8] = "bench";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QGuiApplication> app;
  std::string dir;
  Setup() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QGuiApplication>(argc, argv);
    gdi::RegisterSubstituteFonts();
    dir = (fs::temp_directory_path() / ("kavel-bench-export-" + std::to_string(getpid()))).string();
    fs::create_directories(dir);
    for (int pages : {100, 1000}) Run(Ppv() + " sample " + File(pages, "ppv") + " --pages " + std::to_string(pages));
    Run(Ppv() + " pdf " + File(100, "ppv") + " " + File(100, "pdf") + " 2>/dev/null");
    Run(Ppv() + " tiff " + File(100, "ppv") + " " + File(100, "tif") + " 2>/dev/null");
  }
  ~Setup() { fs::remove_all(dir); }
  static std::string Ppv() { return KAVEL_PPV; }
  std::string File(int pages, const char* ext) const { return dir + "/sample" + std::to_string(pages) + "." + ext; }
  static void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
};

Setup& S() {
  static Setup setup;
  return setup;
}

void Document(preview::TPrintPreview& doc) { doc.LoadFromFile(S().File(100, "ppv")); }

void BM_SaveAsPDF(benchmark::State& state) {
  preview::TPrintPreview doc;
  Document(doc);
  const std::string out = S().dir + "/ours.pdf";
  for (auto _ : state) doc.SaveAsPDF(out);
  state.SetItemsProcessed(state.iterations() * doc.TotalPages());
  state.counters["bytes_per_page"] = static_cast<double>(fs::file_size(out)) / doc.TotalPages();
}
BENCHMARK(BM_SaveAsPDF)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Peer_pdftocairo_pdf(benchmark::State& state) {
  const std::string cmd = "pdftocairo -pdf " + S().File(100, "pdf") + " " + S().dir + "/peer.pdf";
  for (auto _ : state) Setup::Run(cmd);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Peer_pdftocairo_pdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveAsTIF(benchmark::State& state) {
  preview::TPrintPreview doc;
  Document(doc);
  const auto dpi = static_cast<int32_t>(state.range(0));
  const std::string out = S().dir + "/ours" + std::to_string(dpi) + ".tif";
  for (auto _ : state) doc.SaveAsTIF(out, dpi);
  state.SetItemsProcessed(state.iterations() * doc.TotalPages());
  state.counters["bytes_per_page"] = static_cast<double>(fs::file_size(out)) / doc.TotalPages();
}
BENCHMARK(BM_SaveAsTIF)->Arg(96)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// poppler rasterizing the same 100 pages into TIFF files (one per page, LZW).
void BM_Peer_pdftocairo_tiff(benchmark::State& state) {
  const std::string cmd = "pdftocairo -tiff -tiffcompression lzw -r " + std::to_string(state.range(0)) + " " +
                          S().File(100, "pdf") + " " + S().dir + "/peer";
  for (auto _ : state) Setup::Run(cmd);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Peer_pdftocairo_tiff)->Arg(96)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// libtiff decoding our 96-dpi TIFF and writing it again with LZW and the predictor.
void BM_Peer_tiffcp(benchmark::State& state) {
  const std::string cmd = "tiffcp -c lzw:2 " + S().File(100, "tif") + " " + S().dir + "/copy.tif";
  for (auto _ : state) Setup::Run(cmd);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Peer_tiffcp)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory of one export in its own process.
void BM_PeakMemory(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const bool tiff = state.range(1) == 1;
  long peakKb = 0;
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) {
      const std::string in = S().File(pages, "ppv"), out = S().dir + "/mem." + (tiff ? "tif" : "pdf");
      const std::string ppv = Setup::Ppv();
      int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 2);
      execl(ppv.c_str(), ppv.c_str(), tiff ? "tiff" : "pdf", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("ppv failed");
    peakKb = usage.ru_maxrss;
  }
  state.counters["peak_MiB"] = static_cast<double>(peakKb) / 1024.0;
  state.SetItemsProcessed(state.iterations() * pages);
}
BENCHMARK(BM_PeakMemory)
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->ArgNames({"pages", "tiff"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
