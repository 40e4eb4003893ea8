// kdx compress / decompress / compression-report: the engine's whole-buffer
// compression on files, byte for byte what the engine stores.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "KDXTool.h"
#include "KDXToolTexts.h"
#include "db/storage/KDXCompressedStream.h"
#include "db/storage/KDXCompression.h"
#include "db/core/KDXDetailTexts.h"
#include "platform/os/CommandTexts.h"

namespace kdx::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The four valued options every compression subcommand accepts; each subcommand reads only those
// it uses, and an empty string means the option was not given.
struct Options {
  std::string algorithm;
  std::string mode;
  std::string size;
  std::string sample;
  std::vector<std::string> positional;
};

Options Parse(const Args& args) {
  const ParsedArgs p = ParseArgs(args, {"--algorithm", "--mode", "--size", "--sample"});
  return Options{p.Value("--algorithm"), p.Value("--mode"), p.Value("--size"), p.Value("--sample"), p.positional};
}

// An unknown name comes back as acaNone and becomes a usage error.
TKDXCompressionAlgorithm ParseAlgorithm(const std::string& name) {
  const TKDXCompressionAlgorithm alg = GetCompressionAlgorithm(name);
  if (alg == acaNone) throw UsageError{"--algorithm must be ZLIB, BZIP or PPM"};
  return alg;
}

// Reads the file as raw bytes in 64 KiB chunks. Failing to open it, or a hard stream error,
// becomes a runtime_error naming the path.
Bytes ReadFile(const std::string& path, std::size_t limit = SIZE_MAX) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(kavel::os::CommandMessage(kavel::os::CommandText::CannotOpen, {path}));
  Bytes data;
  char buffer[65536];
  while (data.size() < limit && in.read(buffer, sizeof buffer), in.gcount() > 0) {
    data.insert(data.end(), buffer, buffer + in.gcount());
  }
  if (in.bad()) throw std::runtime_error(kavel::os::CommandMessage(kavel::os::CommandText::CannotRead, {path}));
  if (data.size() > limit) data.resize(limit);
  return data;
}

// Closing before testing the stream makes an error while flushing on close count as a write
// failure too. An existing file is truncated.
void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw std::runtime_error(kavel::os::CommandMessage(kavel::os::CommandText::CannotWrite, {path}));
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int RunCompress(const Args& args) {
  const Options o = Parse(args);
  if (o.positional.size() != 2 || o.algorithm.empty() || o.mode.empty())
    throw UsageError{ToolMessage(ToolText::WrongArguments)};
  const TKDXCompressionAlgorithm alg = ParseAlgorithm(o.algorithm);
  // --mode is required and must be 0 to 9, so the value fits a uint8_t after the range check.
  const auto mode = static_cast<std::uint8_t>(ParseNumber(o.mode, "--mode", 0, 9));
  const Bytes in = ReadFile(o.positional[0]);
  Bytes out;
  // For an empty input the message is chosen here instead of the library's last error.
  if (!KDXCompressToVector(alg, mode, in, out))
    throw std::runtime_error(in.empty() ? "empty input: nothing to compress" : KDXCompressionGetLastError());
  WriteFile(o.positional[1], out);
  return 0;
}

int RunDecompress(const Args& args) {
  const Options o = Parse(args);
  if (o.positional.size() != 2 || o.algorithm.empty() || o.size.empty())
    throw UsageError{ToolMessage(ToolText::WrongArguments)};
  const TKDXCompressionAlgorithm alg = ParseAlgorithm(o.algorithm);
  // Zero means the size is unknown and is accepted for every algorithm but PPM. Any other value is
  // also checked against the output below.
  const std::int64_t size = ParseNumber(o.size, "--size", 0, INT32_MAX);
  if (size == 0 && alg == acaPPM)
    throw UsageError{"ppm needs --size N, the number of bytes the data decompresses to: its stream does not record it"};
  const Bytes in = ReadFile(o.positional[0]);
  Bytes out;
  if (!KDXDecompressToVector(alg, in, size, out))
    throw std::runtime_error(in.empty() ? "empty input" : KDXCompressionGetLastError());
  // With --size 100 and 98 bytes produced, the output file is not written and the error names both
  // numbers.
  if (size != 0 && static_cast<std::int64_t>(out.size()) != size)
    throw std::runtime_error(
        KDXDetailText(KDXDetail::DecompressedSize, {std::to_string(out.size()), std::to_string(size)}));
  WriteFile(o.positional[1], out);
  return 0;
}

int RunCompressionReport(const Args& args) {
  const Options o = Parse(args);
  if (o.positional.size() != 1) throw UsageError{ToolMessage(ToolText::WrongArguments)};
  // Without --sample, the first 4 << 20 = 4,194,304 bytes are read; --sample allows 1 to 2^30.
  const std::int64_t sampleSize =
      o.sample.empty() ? 4 << 20 : ParseNumber(o.sample, "--sample", 1, std::int64_t{1} << 30);
  const Bytes sample = ReadFile(o.positional[0], static_cast<std::size_t>(sampleSize));
  if (sample.empty()) throw std::runtime_error(o.positional[0] + " is empty");

  std::printf("sample: %zu bytes of %s\n", sample.size(), o.positional[0].c_str());
  std::printf("stored as a BLOB field would store it: blocks of the mode's default size, 20-byte headers\n\n");
  std::printf("%-5s %4s %10s %12s %8s %12s %12s\n", "ALG", "MODE", "BLOCK", "STORED", "SAVED%", "COMP MB/s",
              "DECOMP MB/s");
  // Each of the three algorithms and nine modes gives one row, 27 in all; mode 0 is not measured.
  for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
    for (std::uint8_t mode = 1; mode <= 9; mode++) {
      const auto blockSize = static_cast<std::size_t>(DefaultBlockSizeForMode(mode));
      std::int64_t stored = 0;
      std::chrono::steady_clock::duration packTime{}, unpackTime{};
      // The sample is cut as a BLOB would be, into blocks of the mode's default size, the last one
      // possibly shorter. Each block is compressed, decompressed with its known size and compared,
      // so a row is printed only when every block round-trips.
      for (std::size_t at = 0; at < sample.size(); at += blockSize) {
        const std::span<const std::uint8_t> block(sample.data() + at, std::min(blockSize, sample.size() - at));
        Bytes packed, unpacked;
        auto t0 = std::chrono::steady_clock::now();
        if (!KDXCompressToVector(alg, mode, block, packed)) throw std::runtime_error(KDXCompressionGetLastError());
        auto t1 = std::chrono::steady_clock::now();
        if (!KDXDecompressToVector(alg, packed, static_cast<std::int64_t>(block.size()), unpacked))
          throw std::runtime_error(KDXCompressionGetLastError());
        auto t2 = std::chrono::steady_clock::now();
        if (!std::equal(block.begin(), block.end(), unpacked.begin(), unpacked.end()))
          throw std::runtime_error("round trip mismatch with " + std::string(CompressionAlgorithmName(alg)));
        packTime += t1 - t0;
        unpackTime += t2 - t1;
        // The stored size counts each block's header as well, so an incompressible sample can show
        // a negative SAVED%.
        stored += static_cast<std::int64_t>(packed.size() + TKDXCompressedStreamBlockHeader::kSize);
      }
      // Rates are decimal megabytes of sample per second: 1,000,000 bytes stored as 250,000 print
      // SAVED% 75.00, and packed in 0.5 s they print COMP MB/s 2.00.
      const double mb = static_cast<double>(sample.size()) / 1e6;
      std::printf("%-5s %4d %10zu %12lld %8.2f %12.2f %12.2f\n", CompressionAlgorithmName(alg).data(), mode, blockSize,
                  static_cast<long long>(stored),
                  (1.0 - static_cast<double>(stored) / static_cast<double>(sample.size())) * 100.0,
                  mb / Seconds(packTime), mb / Seconds(unpackTime));
      // Each row is flushed as soon as it is measured, so output sent through a pipe shows every
      // row when it is done.
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace kdx::tool
