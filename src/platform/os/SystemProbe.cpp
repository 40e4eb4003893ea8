/*
 * Routes memory and disk queries through one process-wide SystemProbe that starts as the real
 * Linux probe and can be swapped. Current copies the shared pointer under the mutex and the query
 * then runs unlocked, so a probe swapped out mid-call stays alive until that call returns.
 */
#include "platform/os/SystemProbe.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/os/OsError.h"

namespace kavel::os {

namespace {

class RealSystemProbe final : public SystemProbe {
 public:
  std::uint64_t AvailablePhysicalMemory() override {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
      // "MemAvailable:   12345678 kB"
      if (line.rfind("MemAvailable:", 0) != 0) continue;
      // 13 is the length of "MemAvailable:"; a line whose number does not parse leads on to the
      // next line and, at the end of the file, to sysinfo.
      std::istringstream fields(line.substr(13));
      std::uint64_t kibibytes = 0;
      // Example: 12345678 kB gives 12641974272 bytes.
      if (fields >> kibibytes) return kibibytes * 1024u;
    }
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) throw OsError(errno, "read available memory", "/proc/meminfo");
    return std::uint64_t{info.freeram} * info.mem_unit;
  }

  std::uint64_t FreeDiskSpace(const std::string& path) override {
    struct statvfs status {};
    if (::statvfs(path.c_str(), &status) != 0) throw OsError(errno, "get free disk space of", path);
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize.
    return std::uint64_t{status.f_bavail} * status.f_frsize;
  }
};

struct ProcessProbe {
  std::mutex mutex;
  std::shared_ptr<SystemProbe> probe = std::make_shared<RealSystemProbe>();
};

ProcessProbe& Process() {
  static auto* state = new ProcessProbe;  // never destroyed: usable from static destructors
  return *state;
}

std::shared_ptr<SystemProbe> Current() {
  auto& process = Process();
  std::lock_guard guard(process.mutex);
  return process.probe;
}

}  // namespace

std::uint64_t AvailablePhysicalMemory() { return Current()->AvailablePhysicalMemory(); }

std::uint64_t FreeDiskSpace(const std::string& path) { return Current()->FreeDiskSpace(path); }

std::shared_ptr<SystemProbe> SetSystemProbe(std::shared_ptr<SystemProbe> probe) {
  if (!probe) probe = std::make_shared<RealSystemProbe>();
  auto& process = Process();
  std::lock_guard guard(process.mutex);
  process.probe.swap(probe);
  return probe;
}

}  // namespace kavel::os
