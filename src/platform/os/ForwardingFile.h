/*
 * Wraps an owned target behind the EnvFile interface. Each override calls the target's method of
 * the same signature and returns its result unchanged, so OsError and other exceptions reach the
 * caller exactly as the target throws them. Target needs only these members, not a shared base
 * class, so a File or another EnvFile can sit underneath.
 */
#pragma once

// An EnvFile that passes every call to a file it owns (a File, or another
// EnvFile); Env implementations derive from it and override only the calls
// they change.

#include <memory>

#include "platform/os/Env.h"

namespace kavel::os {

template <class Target>
class ForwardingFile : public EnvFile {
 public:
  // Takes sole ownership: destroying the wrapper destroys the target.
  explicit ForwardingFile(std::unique_ptr<Target> target) : target_(std::move(target)) {}

  const std::string& Path() const noexcept override { return target_->Path(); }
  FileIdentity Identity() const noexcept override { return target_->Identity(); }
  void ReadAt(std::int64_t offset, void* buffer, std::size_t count) const override {
    target_->ReadAt(offset, buffer, count);
  }
  std::size_t ReadAtMost(std::int64_t offset, void* buffer, std::size_t count) const override {
    return target_->ReadAtMost(offset, buffer, count);
  }
  void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
    target_->WriteAt(offset, buffer, count);
  }
  void Flush() override { target_->Flush(); }
  void FlushAll() override { target_->FlushAll(); }
  std::int64_t Size() const override { return target_->Size(); }
  std::int64_t DataFrom(std::int64_t offset) const noexcept override { return target_->DataFrom(offset); }
  std::int64_t HoleFrom(std::int64_t offset) const noexcept override { return target_->HoleFrom(offset); }
  void Truncate(std::int64_t size) override { target_->Truncate(size); }
  bool Lock(std::int64_t offset, std::int64_t length) override { return target_->Lock(offset, length); }
  bool Unlock(std::int64_t offset, std::int64_t length) override { return target_->Unlock(offset, length); }
  bool IsLocked(std::int64_t offset, std::int64_t length) const override { return target_->IsLocked(offset, length); }
  void Close() override { target_->Close(); }

 protected:
  // Lets a derived class reach the target from an override, to run the call it changes before or
  // after the forwarded one.
  Target& target() const { return *target_; }

 private:
  std::unique_ptr<Target> target_;
};

}  // namespace kavel::os
