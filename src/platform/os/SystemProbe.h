#pragma once

// How much memory and disk the machine has free. The engine sizes its page
// cache from free memory and refuses a rebuild without enough disk space;
// tests replace the real probe to play both cases out.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kavel::os {

// Implementations must be thread-safe: calls are not serialised.
class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  // Bytes of physical memory available to new allocations without swapping.
  virtual std::uint64_t AvailablePhysicalMemory() = 0;
  // Bytes free to this (unprivileged) caller on the file system holding `path`.
  virtual std::uint64_t FreeDiskSpace(const std::string& path) = 0;
};

// A probe answering set values, for tests. Thread-safe.
class FixedSystemProbe final : public SystemProbe {
 public:
  FixedSystemProbe(std::uint64_t availableMemory, std::uint64_t freeDiskSpace)
      : memory_(availableMemory), disk_(freeDiskSpace) {}
  void SetAvailablePhysicalMemory(std::uint64_t bytes) { memory_ = bytes; }
  void SetFreeDiskSpace(std::uint64_t bytes) { disk_ = bytes; }
  std::uint64_t AvailablePhysicalMemory() override { return memory_; }
  std::uint64_t FreeDiskSpace(const std::string&) override { return disk_; }

 private:
  std::atomic<std::uint64_t> memory_;
  std::atomic<std::uint64_t> disk_;
};

// Available physical memory from the installed probe; the real one reads
// MemAvailable from /proc/meminfo (sysinfo's free RAM where that line is
// missing). Thread-safe. Throws OsError when neither can be read.
std::uint64_t AvailablePhysicalMemory();

// Free disk space at `path` from the installed probe; the real one is
// statvfs: f_bavail * f_frsize. Thread-safe. Throws OsError with statvfs's
// errno (ENOENT for a missing path).
std::uint64_t FreeDiskSpace(const std::string& path);

// Installs `probe` and returns the previous one, so a test can put it back;
// nullptr installs the real probe. Thread-safe; calls already running finish
// on the old probe.
std::shared_ptr<SystemProbe> SetSystemProbe(std::shared_ptr<SystemProbe> probe);

}  // namespace kavel::os
