// A process that takes locks on a database file and keeps them: the other
// side of the multi-process lock tests.
//
//   kdx_lock_peer FILE LOCKSPAGE COMMAND...
//     multi             connect a multi-user session      -> "session N"
//     single            take the single-user registration -> "single 0|1"
//     table TYPE        table lock (0 = ltIS .. 6 = ltX)   -> "table 0|1"
//     record PAGE ITEM  record lock                       -> "record 0|1"
//     header            the file's header lock, as a commit holds it -> "header 0|1"
// Then "ready", and it holds everything until its standard input ends.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "db/tables/KDXLockFiles.h"
#include "db/tables/KDXLocks.h"
#include "HelperMain.h"

namespace {

int Run(const std::vector<std::string>& args) {
  using namespace kdx;
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: kdx_lock_peer FILE LOCKSPAGE COMMAND...\n");
    return 2;
  }
  bool multiUser = true;
  for (const auto& a : args)
    if (a == "single") multiUser = false;
  TKDXDiskPageManager pm;
  bool repair = false, readOnly = false;
  pm.OpenDatabase(args[0], TKDXPassword{}, multiUser, false, repair, readOnly);
  TKDXSystemDirectory directory(pm);
  directory.LoadDirectory();
  TKDXActiveSessionsFile sessions(pm);
  sessions.OpenFile(directory.GetFileFirstPageNo(TKDXDBFileType::dbftActiveSessionsList));
  TKDXTableLocksFile locks(pm);
  locks.OpenFile(std::stoi(args[1]));
  TKDXDatabaseTableLockManager manager(sessions.GetMaxSessionCount(), pm);

  std::int32_t session = 0;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& command = args[i];
    if (command == "multi") {
      session = sessions.MultiUserConnect();
      std::printf("session %d\n", session);
    } else if (command == "single") {
      std::printf("single %d\n", sessions.SingleUserConnect() ? 1 : 0);
    } else if (command == "table" && i + 1 < args.size()) {
      const auto type = static_cast<TKDXLockType>(std::stoi(args[++i]));
      std::printf("table %d\n", manager.LockTable(session, type, locks, 1, 0, false, true) ? 1 : 0);
    } else if (command == "record" && i + 2 < args.size()) {
      const TKDXPageItemID record{std::stoi(args[i + 1]), static_cast<std::uint16_t>(std::stoi(args[i + 2]))};
      i += 2;
      std::printf("record %d\n", manager.LockRecord(session, locks, record, 1, 0) ? 1 : 0);
    } else if (command == "header") {
      std::printf("header %d\n", pm.LockDBHeader() ? 1 : 0);
    } else {
      std::fprintf(stderr, "kdx_lock_peer: unknown command '%s'\n", command.c_str());
      return 2;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  manager.ReleaseSessionLocks(session);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kdx::test::RunHelper(argc, argv, Run); }
