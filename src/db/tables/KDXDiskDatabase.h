#pragma once
// A disk database inside the process: the one database-data object per
// database file (found by device and inode), its page manager, system
// directory and table list, and the sessions connected to it.
//
// The file is opened when the first session connects and closed when the
// last one disconnects. Every change of the table list is made under the
// tables byte lock with the list reloaded first, so two processes creating
// tables at once both keep their table.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/storage/KDXCipher.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "db/tables/KDXBaseEngine.h"
#include "db/tables/KDXSharedUse.h"
#include "platform/os/Env.h"
#include "platform/os/File.h"

namespace kdx {

class TKDXDiskDatabaseData : public TKDXDatabaseData {
 public:
  TKDXDiskDatabaseData(std::string fileName, TKDXPassword password, kavel::os::Env& env = kavel::os::Env::Posix());
  // Closes quietly (a database still connected is rolled back).
  ~TKDXDiskDatabaseData() override;

  // A new database file with its system directory, sessions list and empty
  // table list, committed and closed.
  static void CreateDatabase(const std::string& fileName, const TKDXPassword& password,
                             std::uint16_t extentPageCount = DefaultExtentPageCount,
                             std::uint16_t pageSize = DefaultPageSize,
                             std::int32_t maxSessionCount = DefaultMaxSessionCount,
                             kavel::os::Env& env = kavel::os::Env::Posix());

  // The first session opens the file (its FExclusive, FReadOnly and
  // FMultiUser decide how; FRepairNeeded comes back). kdxErrCannotOpenDatabaseMultiUser for a session
  // whose mode differs from the open database's. Multi-user: the session
  // takes a slot (its id); single-user: the lowest id free in this process
  // (each session its own changes and transaction), and the process's
  // first session takes the registration, or finds the file in use by
  // another process and the database becomes read-only here. A connect
  // that raises leaves nothing joined, and the file closed when it was the
  // first.
  void ConnectSession(TKDXBaseSession& session);
  // Rolls back the session's transaction and its page changes and gives
  // back its locks and slot; the last session closes the file. Never raises.
  void DisconnectSession(TKDXBaseSession& session) noexcept;
  std::size_t SessionCount() const { return FSessionList.size(); }
  bool IsOpened() const { return FPageManager && FPageManager->GetIsOpened(); }

  std::unique_ptr<TKDXTableData> CreateTableData(const std::string& tableName) override;
  // A table no cursor has opened yet is deleted from the file all the same
  // (kdxErrTableDoesNotExistInOpenTable for a name the list does not hold).
  void DeleteTable(std::string_view tableName, TKDXCursor* cursor, bool designMode) override;
  // From the file, kdxErrDatabaseFileNotOpened / kdxErrCannotGetNextObjectID as the page manager raises them.
  std::int32_t GetNewObjectId() override;
  // A lost table change refuses the commit (kdxErrTransactionLostTable) after rolling back.
  // Multi-user: ltRW on every table the transaction changed first (kdxErrCannotCommitChanges
  // with nothing written and the transaction still open); the write locks
  // end with the transaction. While the commit waits for table locks it
  // lets the database lock go between tries (every level this thread
  // holds), so other threads of the process go on meanwhile.
  void Commit(std::int32_t sessionID, bool flush) override;
  void Rollback(std::int32_t sessionID) override;
  void FlushBuffers();

  // ---- The table list, reloaded under the tables lock before each change.
  std::vector<std::string> GetTablesList();
  bool TableExists(const std::string& tableName);
  void AddTable(std::int32_t tableID, const std::string& tableName, std::int32_t locksFilePageNo,
                std::int32_t mostUpdatedFilePageNo, std::int32_t metadataFilePageNo);
  // kdxErrTableDoesNotExistInOpenTable for a name not in the list.
  TKDXTableListItem OpenTable(const std::string& tableName);
  void RemoveTable(const std::string& tableName);
  void RenameTable(const std::string& tableName, const std::string& newTableName);
  // The tables byte: 200 tries 20 ms apart, else kdxErrDatabaseTablesAreLocked; a failed release
  // kdxErrCannotUnlockDatabaseTables.
  void LockTables();
  void UnlockTables();

  // A process that found the file in use by a single-user writer reads it
  // as the writer commits: each top-level read holds the header lock (so no
  // commit is half-written under it) and, when the header's State moved
  // since the last read, drops the cached pages. True when it moved.
  bool FollowsWriter() const { return FFollowsWriter; }
  bool BeginFollowingRead();
  void EndFollowingRead() noexcept;
  // After another process committed: the header is read again and every
  // clean cached page is dropped, so the next reads come from the disk.
  void ForgetCachedPages();

  TKDXDiskPageManager& PageManager();
  TKDXDatabaseSharedUse& SharedUse();
  bool ReadOnly() const { return FReadOnly; }
  bool MultiUser() const { return FMultiUser; }
  std::int32_t MaxSessionCount() const { return FMaxSessionCount; }
  // Durable commits (flush barriers) are the default.
  void SetDurableCommits(bool durable);
  kavel::os::FileIdentity Identity() const { return FIdentity; }
  const std::string& FileName() const { return FFileName; }
  kavel::os::Env& GetEnv() const { return *FEnv; }
  kavel::os::Env& FileEnv() const override { return *FEnv; }
  // Table-list lock tries (tests shorten the wait).
  std::int32_t FTablesLockTryCount = 200;
  std::uint32_t FTablesLockDelayMS = 20;

 private:
  void OpenDatabase(bool exclusive, bool multiUser, bool& readOnly, bool& repairNeeded);
  void CloseDatabase() noexcept;
  void CheckOpened() const;
  // The lowest id no connected session of this process uses.
  std::int32_t FreeInProcessSessionID() const;
  // The header from the disk, under its lock (held on return).
  void LockAndLoadHeader();

  std::string FFileName;
  TKDXPassword FPassword;
  kavel::os::Env* FEnv;
  std::unique_ptr<TKDXDiskPageManager> FPageManager;
  std::unique_ptr<TKDXSystemDirectory> FSystemDirectory;
  std::unique_ptr<TKDXTableListFile> FTableList;
  std::unique_ptr<TKDXDatabaseSharedUse> FSharedUse;
  std::vector<TKDXBaseSession*> FSessionList;
  kavel::os::FileIdentity FIdentity;
  std::int32_t FMaxSessionCount = 0;
  bool FReadOnly = false;
  bool FMultiUser = false;
  bool FDurableCommits = true;
  bool FFollowsWriter = false;
  std::int32_t FSeenState = 0;
};

// The tables byte lock held for a scope. Release() reports a failed
// release (kdxErrCannotUnlockDatabaseTables); a scope left by an exception releases quietly, since the
// error already on its way is the one to report.
class TKDXTablesLock {
 public:
  explicit TKDXTablesLock(TKDXDiskDatabaseData& database) : FDatabase(database) { FDatabase.LockTables(); }
  ~TKDXTablesLock() {
    if (FHeld) try {
        FDatabase.UnlockTables();
      } catch (...) {
      }
  }
  void Release() {
    FHeld = false;
    FDatabase.UnlockTables();
  }
  TKDXTablesLock(const TKDXTablesLock&) = delete;
  TKDXTablesLock& operator=(const TKDXTablesLock&) = delete;

 private:
  TKDXDiskDatabaseData& FDatabase;
  bool FHeld = true;
};

}  // namespace kdx
