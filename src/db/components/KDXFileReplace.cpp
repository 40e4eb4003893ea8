#include "db/components/KDXFileReplace.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/os/File.h"
#include "platform/os/Random.h"

namespace kdx {

void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw kavel::os::OsError(errno, "open", path);
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) throw kavel::os::OsError(error, "flush", path);
}

void RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) throw kavel::os::OsError(errno, "rename " + from + " to", to);
    if (::link(from.c_str(), to.c_str()) != 0) throw kavel::os::OsError(errno, "rename " + from + " to", to);
    if (::unlink(from.c_str()) != 0) {
      const int error = errno;
      ::unlink(to.c_str());
      throw kavel::os::OsError(error, "rename " + from + " to", to);
    }
  }
  SyncFolder(FolderOf(to));
  if (FolderOf(from) != FolderOf(to)) SyncFolder(FolderOf(from));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string OsMessage(const kavel::os::OsError& e) {
  return e.detail().empty() ? e.SystemMessage() : e.SystemMessage() + ": " + e.detail();
}

namespace {
std::int64_t (*FreeSpaceProbe)(const std::string&) = nullptr;
}  // namespace

void KDXSetFreeSpaceProbe(std::int64_t (*probe)(const std::string& folder)) { FreeSpaceProbe = probe; }

std::int64_t FreeBytesIn(const std::string& folder) {
  if (FreeSpaceProbe) return FreeSpaceProbe(folder);
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) throw kavel::os::OsError(errno, "measure the free space of", folder);
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

std::string KDXNewGuidText() {
  std::uint8_t b[16];
  kavel::os::SecureRandomBytes(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

TTemporarySibling::TTemporarySibling(const std::string& target) {
  for (int attempt = 0;; ++attempt) {
    std::uint8_t random[8];
    kavel::os::SecureRandomBytes(random, sizeof random);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x%02x%02x.tmp", random[0], random[1], random[2],
                  random[3], random[4], random[5], random[6], random[7]);
    FPath = target + suffix;
    if (!kavel::os::FileExists(FPath)) break;
    if (attempt == 100) throw kavel::os::OsError(EEXIST, "find a free name beside", target);
  }
}

TTemporarySibling::~TTemporarySibling() {
  if (!FKept) ::unlink(FPath.c_str());
}

}  // namespace kdx
