#pragma once

// An Env that passes every call to another: the base of Envs that change a
// few calls (tests that fail locks, count opens, ...) and must keep working
// when Env grows.

#include "platform/os/Env.h"

namespace kavel::os {

class ForwardingEnv : public Env {
 public:
  explicit ForwardingEnv(Env& target) : target_(target) {}

  std::unique_ptr<EnvFile> Open(const std::string& path, Access access, Share share, Disposition disposition) override {
    return target_.Open(path, access, share, disposition);
  }
  bool FileExists(const std::string& path) override { return target_.FileExists(path); }
  bool MayWrite(const std::string& path) override { return target_.MayWrite(path); }
  void DeleteFile(const std::string& path) override { target_.DeleteFile(path); }
  void RenameFile(const std::string& from, const std::string& to) override { target_.RenameFile(from, to); }
  void SyncFolder(const std::string& folder) override { target_.SyncFolder(folder); }
  void RenameFileNoReplace(const std::string& from, const std::string& to) override {
    target_.RenameFileNoReplace(from, to);
  }
  void LinkFile(const std::string& existing, const std::string& link) override { target_.LinkFile(existing, link); }
  FileStatus Stat(const std::string& path) override { return target_.Stat(path); }
  void SetPermissions(const std::string& path, std::uint32_t permissions) override {
    target_.SetPermissions(path, permissions);
  }
  std::int64_t FreeSpace(const std::string& folder) override { return target_.FreeSpace(folder); }
  std::unique_ptr<EnvFile> CreateTemporaryFile(const std::string& folder) override {
    return target_.CreateTemporaryFile(folder);
  }

 protected:
  Env& target() { return target_; }

 private:
  Env& target_;
};

}  // namespace kavel::os
