// One PPM encode and decode of a file, timed inside the process (CPU time) so that the
// figures compare with a peer timed inside its own (ppm_vs_peer.py runs the
// two in turn): prints "<encode s> <decode s> <coded bytes>".
// usage: ppm_timer FILE ORDER MEMORY_MB
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "db/storage/KDXPPM.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ppm_timer FILE ORDER MEMORY_MB\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const kdx::ppmd::PPMParameters params{std::atoi(argv[2]), std::atoi(argv[3])};
  // CPU time of the process (user and system, page faults of the model
  // included): on a machine shared with builds, wall time mostly measures
  // the others.
  struct Clock {
    static double now() {
      timespec t{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
      return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
  };
  std::vector<std::uint8_t> coded, back;
  coded.reserve(data.size());
  back.reserve(data.size());
  const auto t0 = Clock::now();
  kdx::ppmd::PPMEncode(data, params, coded);
  const auto t1 = Clock::now();
  kdx::ppmd::PPMDecode(coded, params, data.size(), back);
  const auto t2 = Clock::now();
  if (back != data) {
    std::fprintf(stderr, "ppm_timer: round trip failed\n");
    return 1;
  }
  std::printf("%.6f %.6f %zu\n", t1 - t0,
              t2 - t1, coded.size());
  return 0;
}
