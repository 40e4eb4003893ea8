#include "platform/os/AtomicReplace.h"

#include <cerrno>
#include <cstdio>

#include "platform/os/OsError.h"
#include "platform/os/OsErrorTexts.h"
#include "platform/os/Random.h"

namespace kavel::os {

Replacement::Replacement(Env& env, std::string target, ReplaceOptions options)
    : env_(env), target_(std::move(target)), options_(options) {
  // The random part comes from getrandom: a seeded generator would give two
  // processes the same names every time.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t random = 0;
    SecureRandomBytes(&random, sizeof random);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random));
    fresh_ = target_ + suffix;
    if (!env_.FileExists(fresh_)) return;
  }
  throw OsError(EEXIST, "find a free name beside", target_, OsTextOf(OsText::NoFreeName));
}

Replacement::~Replacement() {
  if (committed_) return;
  try {
    if (env_.FileExists(fresh_)) env_.DeleteFile(fresh_);
  } catch (const OsError&) {
    // The error that stopped the replacement is the one to report.
  }
}

std::unique_ptr<EnvFile> Replacement::Create() {
  return env_.Open(fresh_, Access::ReadWrite, Share::Exclusive, Disposition::CreateNew);
}

void Replacement::Commit() {
  std::optional<std::uint32_t> permissions = options_.permissions;
  if (!permissions && options_.replaceExisting && env_.FileExists(target_)) permissions = env_.Stat(target_).permissions;
  if (permissions) env_.SetPermissions(fresh_, *permissions);
  if (options_.flushFile) {
    // fsync, not fdatasync: the name will hold this file the moment the
    // rename is durable, so everything about it must be durable before,
    // the permissions just set included. fdatasync leaves those to a later
    // write-back, and a power cut in between would give the target the
    // fresh file's own mode.
    auto file = env_.Open(fresh_, Access::ReadOnly, Share::DenyWrite, Disposition::OpenExisting);
    file->FlushAll();
    file->Close();
  }
  if (options_.replaceExisting) {
    env_.RenameFile(fresh_, target_);
  } else {
    env_.RenameFileNoReplace(fresh_, target_);
  }
  committed_ = true;
  // The name now holds the new file; only its durability is left to fail.
  env_.SyncFolder(FolderOf(target_));
}

bool AtomicReplace(Env& env, const std::string& path, const std::function<bool(EnvFile&)>& writer,
                   const ReplaceOptions& options) {
  Replacement replacement(env, path, options);
  {
    auto file = replacement.Create();
    if (!writer(*file)) return false;
    file->Close();
  }
  replacement.Commit();
  return true;
}

}  // namespace kavel::os
