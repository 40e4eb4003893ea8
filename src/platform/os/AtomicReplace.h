#pragma once

// Whole-file replacement over an Env: the new file is written under a fresh
// name beside its target, made durable, renamed over the target, and the
// rename made durable by flushing the folder.
//
// Invariants:
//  1. At every moment, also after a power cut, the target's name holds the
//     whole old file or the whole new one, never a part of either, and
//     never nothing where a file was.
//  2. The rename comes only after the new file's flush, and the call
//     returns only after the folder's flush: a returned replacement
//     survives a power cut.
//  3. On any failure, and when the writer abandons, the fresh file is
//     removed (best effort: a removal that fails leaves it, never throws
//     over the error that stopped the replacement) and the target is as it
//     was.
//  4. The new file gets the permissions of the file it replaces, or a new
//     file's (kNewFilePermissions less the umask, which the system applies
//     when it creates the file: the umask is never read or set), unless
//     the caller names others.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/os/Env.h"

namespace kavel::os {

struct ReplaceOptions {
  // False: the new file takes the name only while nothing holds it;
  // Commit then throws OsError(EEXIST) and the new file is removed.
  bool replaceExisting = true;
  // The new file's permission bits; unset: as invariant 4 says.
  std::optional<std::uint32_t> permissions;
  // False when the fresh name is a second name (LinkFile) of a file that is
  // durable already and held open in a share mode that admits no flush
  // handle: Commit then skips the file's flush.
  bool flushFile = true;
};

// One replacement, step by step, for callers that must do work between
// writing the new file and its taking the name (the rebuild replaces the
// database while it still holds it exclusively). Not thread-safe.
class Replacement {
 public:
  // Chooses the fresh name "<target>.<16 hex>.tmp", free in `env` when
  // chosen; nothing is created yet. Throws OsError(EEXIST) when 100 random
  // names were all taken.
  Replacement(Env& env, std::string target, ReplaceOptions options = {});
  // Removes the fresh file unless Commit succeeded (invariant 3).
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The fresh name, for writers that create the file by name. Over an Env
  // other than Env::Posix() such a writer must create it through that Env.
  const std::string& Path() const noexcept { return fresh_; }
  const std::string& Target() const noexcept { return target_; }
  // Creates the fresh file (read-write, exclusive, never replacing
  // anything) for a writer that writes through the Env. Throws OsError.
  std::unique_ptr<EnvFile> Create();
  // Sets the permissions, flushes the fresh file (which must exist and not
  // be open for writing elsewhere), renames it over the target and flushes
  // the folder. Throws OsError naming the step that failed; the fresh file
  // is then removed by the destructor.
  void Commit();
  bool Committed() const noexcept { return committed_; }

 private:
  Env& env_;
  std::string target_;
  std::string fresh_;
  ReplaceOptions options_;
  bool committed_ = false;
};

// Writes a new `path` through `writer`, which gets the fresh file open
// read-write at size 0, and commits it; returns true. When `writer` returns
// false (nothing to write, or the user cancelled) the fresh file is removed,
// `path` is untouched and the result is false. Whatever `writer` or a step
// throws passes through after the fresh file is removed.
bool AtomicReplace(Env& env, const std::string& path, const std::function<bool(EnvFile&)>& writer,
                   const ReplaceOptions& options = {});

}  // namespace kavel::os
