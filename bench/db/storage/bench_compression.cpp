// Ratio and speed of every engine algorithm on a corpus of real prose and
// code: the documentation, licences and C headers installed on the machine
// (or the file named by KAVEL_COMPRESSION_CORPUS). zlib and bzip2 are the
// peers in the same run; ppm_vs_peer.py adds a PPMd variant H peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/storage/KDXCompression.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Measures compressed size and speed of each engine algorithm at modes 1, 5 and 9 over one corpus,
// which Corpus builds once per process. The corpus is either the file named by
// KAVEL_COMPRESSION_CORPUS, or up to kCorpusSize (6 << 20 = 6291456 bytes) of files from three
// system folders. Both benchmarks split it into blocks of DefaultBlockSizeForMode and process each
// block on its own. Decompression compresses the blocks up front and times only the unpacking.
constexpr std::size_t kCorpusSize = 6 << 20;

void Append(Bytes& corpus, const std::filesystem::path& file) {
  // Reads the whole file as raw bytes and appends them. A file that cannot be opened adds nothing.
  std::ifstream in(file, std::ios::binary);
  corpus.insert(corpus.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Bytes& Corpus() {
  static const Bytes corpus = [] {
    Bytes c;
    if (const char* path = std::getenv("KAVEL_COMPRESSION_CORPUS")) {
      // The named file is used whole, because this return skips the cap applied at the end.
      Append(c, path);
      return c;
    }
    namespace fs = std::filesystem;
    // A fixed, sorted walk so every run measures the same bytes.
    for (const char* root : {"/usr/share/common-licenses", "/usr/share/doc", "/usr/include"}) {
      std::vector<fs::path> files;
      std::error_code ec;
      // Errors go into ec instead of throwing. A missing root or a failed step ends that root's
      // walk, and the next root is tried.
      for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string ext = p.extension().string();
        // Only regular files are taken, and symlinks are excluded. Already-compressed and image
        // formats are skipped on the next line.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (ext == ".gz" || ext == ".bz2" || ext == ".xz" || ext == ".png" || ext == ".jpg" || ext == ".pdf") continue;
        files.push_back(p);
      }
      // Sorted within each root, so the same machine yields the same bytes in the same order.
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        // Stops before the first file that would start at or past the cap. The file that crosses
        // the cap is appended whole and trimmed below.
        if (c.size() >= kCorpusSize) break;
        Append(c, f);
      }
    }
    c.resize(std::min(c.size(), kCorpusSize));
    return c;
  }();
  return corpus;
}

// Compresses the corpus as a BLOB field would: blocks of the mode's size.
void BM_Compress(benchmark::State& state) {
  const auto alg = static_cast<kdx::TKDXCompressionAlgorithm>(state.range(0));
  const auto mode = static_cast<std::uint8_t>(state.range(1));
  const Bytes& corpus = Corpus();
  const auto block = static_cast<std::size_t>(kdx::DefaultBlockSizeForMode(mode));
  std::size_t stored = 0;
  for (auto _ : state) {
    stored = 0;
    for (std::size_t at = 0; at < corpus.size(); at += block) {
      Bytes out;
      // min keeps the last block to what is left of the corpus, so nothing is read past its end.
      kdx::KDXCompressToVector(alg, mode, {corpus.data() + at, std::min(block, corpus.size() - at)}, out);
      stored += out.size();
    }
    benchmark::DoNotOptimize(stored);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus.size()));
  // ratio% is stored size over input size: 1.5 MB out of 6 MB reads 25.
  state.counters["ratio%"] = 100.0 * static_cast<double>(stored) / static_cast<double>(corpus.size());
  // Decimal megabytes (1e6 bytes), unlike the binary kCorpusSize.
  state.counters["corpusMB"] = static_cast<double>(corpus.size()) / 1e6;
}

void BM_Decompress(benchmark::State& state) {
  const auto alg = static_cast<kdx::TKDXCompressionAlgorithm>(state.range(0));
  const auto mode = static_cast<std::uint8_t>(state.range(1));
  const Bytes& corpus = Corpus();
  const auto block = static_cast<std::size_t>(kdx::DefaultBlockSizeForMode(mode));
  std::vector<std::pair<Bytes, std::size_t>> packed;
  // Compressed outside the timing, keeping each block's original length for the decompress call
  // and the size check.
  for (std::size_t at = 0; at < corpus.size(); at += block) {
    const std::size_t n = std::min(block, corpus.size() - at);
    Bytes out;
    kdx::KDXCompressToVector(alg, mode, {corpus.data() + at, n}, out);
    packed.emplace_back(std::move(out), n);
  }
  for (auto _ : state) {
    for (const auto& [data, n] : packed) {
      Bytes out;
      // A failed call or a size mismatch flags the run, and the loop still runs to the end.
      if (!kdx::KDXDecompressToVector(alg, data, static_cast<std::int64_t>(n), out) || out.size() != n)
        state.SkipWithError("decompression failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus.size()));
}

// Nine argument pairs: three algorithms at modes 1, 5 and 9, each run for a single iteration.
void Modes(benchmark::internal::Benchmark* b) {
  for (int mode : {1, 5, 9}) {
    b->Args({kdx::acaZLIB, mode});
    b->Args({kdx::acaBZIP, mode});
    b->Args({kdx::acaPPM, mode});
  }
  b->ArgNames({"alg", "mode"})->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(BM_Compress)->Apply(Modes);
BENCHMARK(BM_Decompress)->Apply(Modes);

}  // namespace
