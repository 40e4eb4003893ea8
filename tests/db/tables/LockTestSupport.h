#pragma once
// One database file seen by several page managers, each standing for a
// process of its own: byte locks of two handles conflict exactly as
// between processes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/core/KDXExcept.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "db/tables/KDXLockFiles.h"
#include "db/tables/KDXLocks.h"
#include "platform/os/Env.h"
#include "platform/os/File.h"
#include "db/storage/test_dbfile_support.h"

namespace kdx::locktest {

using kdx::testing::NativeErrorOf;
using kdx::testing::ScratchDir;

// Creates a database with `slots` connection slots and one table locks
// file; answers the locks file's start page.
inline std::int32_t CreateLockDatabase(const std::string& path, std::int32_t slots, std::int32_t tableSessions) {
  KDXCreateDiskDatabase(path, TKDXPassword{}, DefaultExtentPageCount, DefaultPageSize, slots);
  TKDXDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, TKDXPassword{}, multiUser, false, repair, readOnly);
  TKDXTableLocksFile locks(pm);
  const std::int32_t start = locks.CreateFile(tableSessions);
  pm.ApplyChanges(TKDXPageManager::SystemSessionID);
  pm.CloseDatabase();
  return start;
}

inline std::int32_t SessionsFileStart(TKDXDiskPageManager& pm) {
  TKDXSystemDirectory directory(pm);
  directory.LoadDirectory();
  return directory.GetFileFirstPageNo(TKDXDBFileType::dbftActiveSessionsList);
}

// One "process": its own page manager (handle), sessions file, table locks
// file and lock manager.
struct Peer {
  explicit Peer(const std::string& path, std::int32_t locksFilePageNo, bool multiUser = true,
                kavel::os::Env* env = nullptr) {
    if (env) pm.DatabaseFile().SetEnv(*env);
    bool repair = false, readOnly = false;
    pm.OpenDatabase(path, TKDXPassword{}, multiUser, false, repair, readOnly);
    sessions.OpenFile(SessionsFileStart(pm));
    sessions.SetLockRetry(3, 1);
    if (locksFilePageNo >= 0) locks.OpenFile(locksFilePageNo);
    manager = std::make_unique<TKDXDatabaseTableLockManager>(sessions.GetMaxSessionCount(), pm);
    manager->SetReleaseRetry(3, 1);
    manager->SetCommitLockRetry(3, 1);
  }
  ~Peer() {
    manager.reset();
    pm.CloseDatabase();
  }
  TKDXDiskPageManager pm;
  TKDXActiveSessionsFile sessions{pm};
  TKDXTableLocksFile locks{pm};
  std::unique_ptr<TKDXDatabaseTableLockManager> manager;
};

}  // namespace kdx::locktest
