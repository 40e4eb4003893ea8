// Encodes standard input with the PPM model and writes the coded stream (no
// header word) to standard output: `ppm_encode carry|plain ORDER MEMORY_MB`;
// or writes the engine's stored form (header word, then the coded stream):
// `ppm_encode stored MODE`. The cross-check scripts compare the carry form
// with another PPMd model and hand the stored form to a PPMd file reader.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

#include "db/storage/KDXCompression.h"
#include "db/storage/KDXPPM.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "stored") == 0) {
    const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> out;
    if (!kdx::KDXCompressToVector(kdx::acaPPM, static_cast<std::uint8_t>(std::atoi(argv[2])), input, out)) {
      std::fprintf(stderr, "ppm_encode: %s\n", kdx::KDXCompressionGetLastError().c_str());
      return 1;
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
  }
  if (argc != 4 || (std::strcmp(argv[1], "carry") != 0 && std::strcmp(argv[1], "plain") != 0)) {
    std::fprintf(stderr,
                 "usage: ppm_encode carry|plain ORDER MEMORY_MB < in > out\n"
                 "       ppm_encode stored MODE < in > out\n");
    return 2;
  }
  const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const kdx::ppmd::PPMParameters params{std::atoi(argv[2]), std::atoi(argv[3])};
  std::vector<std::uint8_t> out;
  kdx::ppmd::PPMStatistics stats;
  try {
    if (std::strcmp(argv[1], "carry") == 0)
      kdx::ppmd::PPMEncodeCarryCoder(input, params, out, &stats);
    else
      kdx::ppmd::PPMEncode(input, params, out, &stats);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ppm_encode: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "restarts %llu\n", static_cast<unsigned long long>(stats.Restarts));
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
