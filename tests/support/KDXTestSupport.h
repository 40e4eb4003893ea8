#pragma once
// Small helpers shared by the engine's tests.
#include <cstdint>

#include "db/core/KDXExcept.h"

namespace kdx::testing {

// The native code of the engine error `f` raised; 0 when it raised none.
template <class F>
std::int32_t NativeErrorOf(F&& f) {
  try {
    f();
  } catch (const EKDXException& e) {
    return e.NativeError();
  }
  return 0;
}

}  // namespace kdx::testing
