#include "platform/os/LockRegistry.h"

namespace kavel::os::detail {

LockRegistry& LockRegistry::Instance() {
  // Never destroyed: Files closed from static destructors still find it.
  static auto* registry = new LockRegistry;
  return *registry;
}

}  // namespace kavel::os::detail
