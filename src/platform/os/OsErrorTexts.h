#pragma once
#include "platform/os/MessageText.h"

namespace kavel::os {

// The operations and details that more than one raise site names, each
// written once (a fault a test injects names the operation it stands for).
#define KAVEL_OS_TEXTS(T)                              \
  T(CreateTemporaryFileIn, "create temporary file in") \
  T(FsyncFolder, "fsync folder")                       \
  T(LockShareModeOf, "lock share mode of")             \
  T(SetPermissionsOf, "set the permissions of")        \
  T(Truncate, "truncate")                              \
  T(NoFreeName, "no free name after 100 tries")        \
  T(Injected, "injected")                              \
  T(RenameInjected, "to '%1' (injected)")

KAVEL_TEXT_LIST(OsText, OsTextOf, KAVEL_OS_TEXTS)

}  // namespace kavel::os
