#pragma once
// The components' file helpers. Whole files are written through
// kavel::os::AtomicReplace (platform/os/AtomicReplace.h): a reader finds
// the old file or the new one under the name, never a part of either and
// never nothing.
#include <string>

#include "platform/os/AtomicReplace.h"
#include "platform/os/Env.h"
#include "platform/os/OsError.h"

namespace kdx {

using kavel::os::FolderOf;

// The Env a component was given, else the real file system.
inline kavel::os::Env& EnvOr(kavel::os::Env* env) { return env ? *env : kavel::os::Env::Posix(); }
// True when both names exist in `env` and name one file (whatever the
// spelling: links, "..", another case on a case-sensitive system).
bool SameFile(kavel::os::Env& env, const std::string& a, const std::string& b);
// A fresh GUID in its text form, "{8-4-4-4-12}" upper-case hex: the name
// of a component or table that lives only while an operation runs.
std::string KDXNewGuidText();
std::string OsMessage(const kavel::os::OsError& e);

}  // namespace kdx
