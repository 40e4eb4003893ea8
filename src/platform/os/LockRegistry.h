#pragma once

// Internal to platform/os: the process-wide record of byte ranges locked by
// Files. OFD locks alone cannot give Windows semantics, because one open file
// description merges overlapping ranges and re-grants what it holds; the
// registry refuses those cases before the kernel is asked.
//
// Invariant: the ranges recorded for one file are pairwise disjoint, and each
// is held, by its owner, as an OFD lock in the kernel. Each operation takes
// the kernel step as a callable and runs it under the registry mutex, so the
// record and the kernel change together; a kernel step that throws leaves
// the record as it was.

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/os/File.h"

namespace kavel::os::detail {

class LockRegistry {
 public:
  static LockRegistry& Instance();

  // Records [offset, offset + length) for `owner` when it shares no byte with
  // a recorded range of `file` and kernelLock() (taking the OFD lock) returns
  // true. Returns whether it was recorded. Thread-safe.
  template <typename KernelLock>
  bool Lock(FileIdentity file, const void* owner, std::int64_t offset, std::int64_t length, KernelLock&& kernelLock) {
    std::lock_guard guard(mutex_);
    auto& ranges = files_[file];
    const auto next = ranges.lower_bound(offset + length);
    if (ReachesInto(ranges, next, offset) || !kernelLock()) return false;
    ranges.emplace_hint(next, offset, Range{length, owner});
    return true;
  }

  // When `owner` recorded exactly [offset, offset + length) for `file`, runs
  // kernelUnlock() and forgets the range; returns false otherwise, doing
  // nothing. Thread-safe.
  template <typename KernelUnlock>
  bool Unlock(FileIdentity file, const void* owner, std::int64_t offset, std::int64_t length,
              KernelUnlock&& kernelUnlock) {
    std::lock_guard guard(mutex_);
    const auto found = files_.find(file);
    if (found == files_.end()) return false;
    auto& ranges = found->second;
    const auto it = ranges.find(offset);
    if (it == ranges.end() || it->second.owner != owner || it->second.length != length) return false;
    kernelUnlock();
    // An emptied map stays until a File of the file closes (Release), so a
    // lock-unlock cycle does not allocate and free it every time.
    ranges.erase(it);
    return true;
  }

  // True when a recorded range of `file` shares a byte with the range (held
  // in this process, whoever the owner); otherwise kernelProbe(), which asks
  // the kernel about other processes. Thread-safe.
  template <typename KernelProbe>
  bool IsLocked(FileIdentity file, std::int64_t offset, std::int64_t length, KernelProbe&& kernelProbe) {
    std::lock_guard guard(mutex_);
    const auto found = files_.find(file);
    if (found != files_.end() && ReachesInto(found->second, found->second.lower_bound(offset + length), offset)) {
      return true;
    }
    return kernelProbe();
  }

  // Forgets every range of `owner` and runs closeDescriptor(), which drops
  // them in the kernel, returning its result. Thread-safe.
  template <typename CloseDescriptor>
  auto Release(FileIdentity file, const void* owner, CloseDescriptor&& closeDescriptor) {
    std::lock_guard guard(mutex_);
    const auto found = files_.find(file);
    if (found != files_.end()) {
      auto& ranges = found->second;
      for (auto it = ranges.begin(); it != ranges.end();) {
        it = it->second.owner == owner ? ranges.erase(it) : std::next(it);
      }
      if (ranges.empty()) files_.erase(found);
    }
    return closeDescriptor();
  }

 private:
  struct Range {
    std::int64_t length;
    const void* owner;
  };
  using Ranges = std::map<std::int64_t, Range>;

  // `next` is the first range starting at or after the end of the range in
  // question. Ranges are disjoint, so ends grow with starts: only the range
  // before `next` can reach into [offset, ...).
  static bool ReachesInto(const Ranges& ranges, Ranges::const_iterator next, std::int64_t offset) {
    if (next == ranges.begin()) return false;
    const auto previous = std::prev(next);
    return previous->first + previous->second.length > offset;
  }

  std::mutex mutex_;
  std::unordered_map<FileIdentity, Ranges> files_;
};

}  // namespace kavel::os::detail
