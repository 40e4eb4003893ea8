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

// Creates a database with `slots` connection slots and `tables` table
// locks files of `tableSessions` sessions; answers their start pages.
inline std::vector<std::int32_t> CreateLockDatabase(const std::string& path, std::int32_t slots,
                                                    std::int32_t tableSessions, int tables = 1) {
  KDXCreateDiskDatabase(path, TKDXPassword{}, DefaultExtentPageCount, DefaultPageSize, slots);
  TKDXDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, TKDXPassword{}, multiUser, false, repair, readOnly);
  std::vector<std::int32_t> starts;
  TKDXSystemDirectory directory(pm);
  directory.LoadDirectory();
  TKDXTableListFile list(pm);
  list.OpenFile(directory.GetFileFirstPageNo(TKDXDBFileType::dbftTablesList));
  for (int i = 0; i < tables; ++i) {
    TKDXTableLocksFile locks(pm);
    starts.push_back(locks.CreateFile(tableSessions));
    // Listed only so that tools find the locks file; the table has no other files.
    list.AddTable(i + 1, "T" + std::to_string(i), starts.back(), INVALID_PAGE_NO, INVALID_PAGE_NO);
  }
  list.Save();
  pm.ApplyChanges(TKDXPageManager::SystemSessionID);
  pm.CloseDatabase();
  return starts;
}

inline std::int32_t SessionsFileStart(TKDXDiskPageManager& pm) {
  TKDXSystemDirectory directory(pm);
  directory.LoadDirectory();
  return directory.GetFileFirstPageNo(TKDXDBFileType::dbftActiveSessionsList);
}

// One "process": its own page manager (handle), sessions file, table locks
// files and lock manager. Waits are cut short (a few tries, 1 ms apart).
struct Peer {
  Peer(const std::string& path, const std::vector<std::int32_t>& locksFilePages, bool multiUser = true,
       kavel::os::Env* env = nullptr) {
    if (env) pm.DatabaseFile().SetEnv(*env);
    bool repair = false, readOnly = false;
    pm.OpenDatabase(path, TKDXPassword{}, multiUser, false, repair, readOnly);
    sessions.OpenFile(SessionsFileStart(pm));
    sessions.SetLockRetry(3, 1);
    for (const std::int32_t page : locksFilePages) {
      tables.push_back(std::make_unique<TKDXTableLocksFile>(pm));
      tables.back()->OpenFile(page);
    }
    manager = std::make_unique<TKDXDatabaseTableLockManager>(sessions.GetMaxSessionCount(), pm);
    manager->SetReleaseRetry(3, 1);
    manager->SetCommitLockRetry(3, 1);
  }
  ~Peer() {
    manager.reset();
    pm.CloseDatabase();
  }
  TKDXTableLocksFile& Table(std::size_t i = 0) { return *tables.at(i); }

  TKDXDiskPageManager pm;
  TKDXActiveSessionsFile sessions{pm};
  std::vector<std::unique_ptr<TKDXTableLocksFile>> tables;
  std::unique_ptr<TKDXDatabaseTableLockManager> manager;
};

// A database of 20 slots with two tables' locks files of 20 sessions.
class LockDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { tables_ = CreateLockDatabase(path_, 20, 20, 2); }
  ScratchDir dir_;
  std::string path_ = dir_.File("shared.kdx");
  std::vector<std::int32_t> tables_;
};

}  // namespace kdx::locktest
