// A second process for the platform/os tests: it acts on a file through
// kavel::os so the tests can watch locks and share modes across processes.
//
//   lock  PATH OFFSET LENGTH [ro]   Lock; exit 0 granted, 1 refused
//   probe PATH OFFSET LENGTH [ro]   IsLocked; exit 0 free, 1 locked
//   hold  PATH OFFSET LENGTH        Lock, print "held" or "refused", keep the
//                                   lock until standard input closes, exit 0
//   open  PATH ACCESS SHARE         Open (ACCESS r|rw, SHARE x|dw|dn);
//                                   exit 0 opened, 1 sharing violation
//   open-hold PATH ACCESS SHARE     as open, print "open", keep the file open
//                                   until standard input closes
//   temp-and-die DIR                CreateTemporaryFile, write to it, print
//                                   "created", then die by SIGKILL
// Any other failure prints to standard error and exits 2.

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/os/File.h"
#include "platform/os/OsError.h"

using namespace kavel::os;

namespace {

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void WaitForInputToClose() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

Access ParseAccess(const std::string& text) { return text == "r" ? Access::ReadOnly : Access::ReadWrite; }

Share ParseShare(const std::string& text) {
  if (text == "x") return Share::Exclusive;
  if (text == "dw") return Share::DenyWrite;
  return Share::DenyNone;
}

int Run(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string command = argv[1];
  const std::string path = argv[2];
  if (command == "lock" || command == "probe" || command == "hold") {
    if (argc < 5) return 2;
    const std::int64_t offset = std::stoll(argv[3]);
    const std::int64_t length = std::stoll(argv[4]);
    const Access access = argc > 5 && std::string(argv[5]) == "ro" ? Access::ReadOnly : Access::ReadWrite;
    auto file = File::Open(path, access, Share::DenyNone);
    if (command == "probe") return file->IsLocked(offset, length) ? 1 : 0;
    const bool granted = file->Lock(offset, length);
    if (command == "lock") return granted ? 0 : 1;
    Say(granted ? "held" : "refused");
    WaitForInputToClose();
    return 0;
  }
  if (command == "open" || command == "open-hold") {
    if (argc < 5) return 2;
    try {
      auto file = File::Open(path, ParseAccess(argv[3]), ParseShare(argv[4]));
      if (command == "open-hold") {
        Say("open");
        WaitForInputToClose();
      }
      return 0;
    } catch (const OsError& error) {
      if (error.code() == kSharingViolation) {
        if (command == "open-hold") Say("refused");
        return 1;
      }
      throw;
    }
  }
  if (command == "temp-and-die") {
    auto file = CreateTemporaryFile(path);
    const char data[] = "left behind?";
    file->WriteAt(0, data, sizeof data);
    Say("created");
    ::kill(::getpid(), SIGKILL);
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "os_test_helper: %s\n", error.what());
    return 2;
  }
}
