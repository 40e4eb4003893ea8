#pragma once
// The main function of a helper program of the multi-process tests: its
// arguments to `run`, and an error as one line "error TEXT" on standard
// output (where the test reads) with exit code 1.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace kdx::test {

inline int RunHelper(int argc, char** argv, int (*run)(const std::vector<std::string>&)) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    std::fflush(stdout);
    return 1;
  }
}

}  // namespace kdx::test
