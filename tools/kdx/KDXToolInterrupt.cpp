/*
 * Each InterruptScope clears gInterrupted, then routes SIGINT to a handler that only sets it.
 * SA_RESETHAND makes the next SIGINT take the default action, and the destructor restores the
 * previous one.
 */
#include "KDXTool.h"

namespace kdx::tool {

std::atomic<bool> gInterrupted{false};

namespace {
extern "C" void OnInterrupt(int) { gInterrupted = true; }
}  // namespace

InterruptScope::InterruptScope() {
  gInterrupted = false;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = static_cast<int>(SA_RESETHAND);
  sigaction(SIGINT, &sa, &FPrevious);
}

InterruptScope::~InterruptScope() { sigaction(SIGINT, &FPrevious, nullptr); }

}  // namespace kdx::tool
