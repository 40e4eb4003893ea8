#include "db/tables/KDXDiskDatabase.h"

#include <algorithm>

#include "db/core/KDXExcept.h"
#include "db/tables/KDXDiskTable.h"
#include "platform/os/Clock.h"

namespace kdx {

namespace {
constexpr std::int32_t kSystemSession = TKDXPageManager::SystemSessionID;
// The database whose commit the calling thread is running: only that wait
// lets the database lock go between tries. Other waits (a read's ltS) sit
// inside a table operation that another thread must not enter halfway.
thread_local const TKDXDiskDatabaseData* tCommitWaiting = nullptr;

class TCommitWait {
 public:
  explicit TCommitWait(const TKDXDiskDatabaseData& database) : FSaved(tCommitWaiting) { tCommitWaiting = &database; }
  ~TCommitWait() { tCommitWaiting = FSaved; }
  TCommitWait(const TCommitWait&) = delete;
  TCommitWait& operator=(const TCommitWait&) = delete;

 private:
  const TKDXDiskDatabaseData* FSaved;
};
}  // namespace

TKDXDiskDatabaseData::TKDXDiskDatabaseData(std::string fileName, TKDXPassword password, kavel::os::Env& env)
    : TKDXDatabaseData(fileName), FFileName(std::move(fileName)), FPassword(std::move(password)), FEnv(&env) {}

TKDXDiskDatabaseData::~TKDXDiskDatabaseData() {
  FTableDataList.clear();
  CloseDatabase();
}

void TKDXDiskDatabaseData::CreateDatabase(const std::string& fileName, const TKDXPassword& password,
                                          std::uint16_t extentPageCount, std::uint16_t pageSize,
                                          std::int32_t maxSessionCount, kavel::os::Env& env) {
  KDXCreateDiskDatabase(fileName, password, extentPageCount, pageSize, maxSessionCount, env);
}

TKDXDiskPageManager& TKDXDiskDatabaseData::PageManager() {
  CheckOpened();
  return *FPageManager;
}

TKDXDatabaseSharedUse& TKDXDiskDatabaseData::SharedUse() {
  CheckOpened();
  return *FSharedUse;
}

void TKDXDiskDatabaseData::CheckOpened() const {
  if (!FPageManager || !FPageManager->GetIsOpened()) KDXRaise(kdxErrDatabaseFileNotOpened);
}

void TKDXDiskDatabaseData::SetDurableCommits(bool durable) {
  FDurableCommits = durable;
  if (FPageManager) FPageManager->SetDurableCommits(durable);
}

void TKDXDiskDatabaseData::OpenDatabase(bool exclusive, bool multiUser, bool& readOnly, bool& repairNeeded) {
  auto pm = std::make_unique<TKDXDiskPageManager>();
  pm->DatabaseFile().SetEnv(*FEnv);
  pm->SetDurableCommits(FDurableCommits);
  bool mu = multiUser;
  pm->OpenDatabase(FFileName, FPassword, mu, exclusive, repairNeeded, readOnly);
  try {
    auto directory = std::make_unique<TKDXSystemDirectory>(*pm);
    directory->LoadDirectory();
    const std::int32_t tablesPage = directory->GetFileFirstPageNo(TKDXDBFileType::dbftTablesList);
    const std::int32_t sessionsPage = directory->GetFileFirstPageNo(TKDXDBFileType::dbftActiveSessionsList);
    if (tablesPage < 0 || tablesPage >= pm->KnownPageCount() || sessionsPage < 0 ||
        sessionsPage >= pm->KnownPageCount())
      KDXRaise(kdxErrInvalidDatabaseFormat);
    auto tables = std::make_unique<TKDXTableListFile>(*pm);
    tables->OpenFile(tablesPage);
    // Checks the slot count stored in the sessions file.
    FSharedUse = std::make_unique<TKDXDatabaseSharedUse>(*pm, sessionsPage, exclusive);
    FSharedUse->TableLockManager().SetPause([this](std::uint32_t delayMS) {
      if (tCommitWaiting != this) return kavel::os::SleepMs(delayMS);
      TKDXDatabaseLockRelease released(FCSect);
      kavel::os::SleepMs(delayMS);
    });
    FMaxSessionCount = FSharedUse->MaxSessionCount();
    FIdentity = pm->DatabaseFile().Identity();
    FSystemDirectory = std::move(directory);
    FTableList = std::move(tables);
  } catch (...) {
    FSharedUse.reset();
    pm->CloseDatabase();
    throw;
  }
  FPageManager = std::move(pm);
  FMultiUser = mu;
  FReadOnly = readOnly;
}

void TKDXDiskDatabaseData::CloseDatabase() noexcept {
  // Locks still listed are given back here; this never raises.
  FSharedUse.reset();
  FTableList.reset();
  FSystemDirectory.reset();
  if (!FPageManager) return;
  try {
    for (auto& t : FTableDataList) t->CancelChanges(kSystemSession);
    FPageManager->CancelChanges(kSystemSession);
  } catch (...) {  // the file is being closed; nothing of it is kept
  }
  FPageManager->CloseDatabase();
  FPageManager.reset();
}

void TKDXDiskDatabaseData::ConnectSession(TKDXBaseSession& session) {
  std::lock_guard lock(FCSect);
  const bool first = FSessionList.empty();
  if (!first && session.FMultiUser != FMultiUser) KDXRaise(kdxErrCannotOpenDatabaseMultiUser);
  TKDXDatabaseSharedUse::TConnection connection;
  auto openAndConnect = [&] {
    if (first) {
      bool readOnly = session.FReadOnly, repair = false;
      OpenDatabase(session.FExclusive, session.FMultiUser, readOnly, repair);
      session.FRepairNeeded = repair;
    }
    try {
      connection = FSharedUse->Connect(FMultiUser);
    } catch (...) {
      if (first) CloseDatabase();
      throw;
    }
  };
  openAndConnect();
  // A commit of a process that stopped inside it is taken back with its
  // rollback journal, when this process is the file's only user: one that
  // reads along might hold pages of the cut commit. What was read so far
  // came from the cut commit too, so the file is then opened afresh.
  if (first && session.FRepairNeeded && !FReadOnly && !connection.ReadOnly) {
    bool rolledBack = false;
    try {
      rolledBack =
          (!FMultiUser || FSharedUse->GetDBFileConnectionsCount() == 1) && FPageManager->RollBackInterruptedCommit();
    } catch (...) {
      FSharedUse->Disconnect(connection.SessionID, FMultiUser, true);
      CloseDatabase();
      throw;
    }
    if (rolledBack) {
      FSharedUse->Disconnect(connection.SessionID, FMultiUser, true);
      CloseDatabase();
      openAndConnect();
    }
  }
  // Another process holds the single-user registration: this one reads,
  // following the writer's commits.
  if (connection.ReadOnly) {
    FReadOnly = true;
    FFollowsWriter = true;
    FSeenState = FPageManager->GetDbHeader().State;
  }
  // Single-user: the file knows the process as session 0, but each session
  // of the process keeps its own changes and transaction, so it gets an id
  // of its own here (ids key the page changes and transactions only; no
  // lock is taken under them in this mode).
  session.FSessionID = FMultiUser ? connection.SessionID : FreeInProcessSessionID();
  session.FReadOnly = FReadOnly;
  session.FMaxSessionCount = FMaxSessionCount;
  FSessionList.push_back(&session);
}

std::int32_t TKDXDiskDatabaseData::FreeInProcessSessionID() const {
  for (std::int32_t id = 0;; ++id)
    if (std::none_of(FSessionList.begin(), FSessionList.end(),
                     [id](const TKDXBaseSession* s) { return s->FSessionID == id; }))
      return id;
}

void TKDXDiskDatabaseData::DisconnectSession(TKDXBaseSession& session) noexcept {
  std::lock_guard lock(FCSect);
  const auto it = std::find(FSessionList.begin(), FSessionList.end(), &session);
  if (it == FSessionList.end()) return;
  // Every disconnect ends the session's transaction and drops its page
  // changes, not only the last one.
  try {
    Rollback(session.FSessionID);
  } catch (...) {  // a disconnect goes through whatever the rollback met
  }
  FSessionList.erase(it);
  if (FSharedUse) FSharedUse->Disconnect(session.FSessionID, FMultiUser, FSessionList.empty());
  if (!FSessionList.empty()) return;
  FTableDataList.clear();
  CloseDatabase();
}

std::unique_ptr<TKDXTableData> TKDXDiskDatabaseData::CreateTableData(const std::string& tableName) {
  return std::make_unique<TKDXDiskTableData>(*this, tableName);
}

void TKDXDiskDatabaseData::DeleteTable(std::string_view tableName, TKDXCursor* cursor, bool designMode) {
  std::lock_guard lock(FCSect);
  FindOrCreateTableData(std::string(tableName));
  TKDXDatabaseData::DeleteTable(tableName, cursor, designMode);
}

std::int32_t TKDXDiskDatabaseData::GetNewObjectId() {
  std::lock_guard lock(FCSect);
  return PageManager().GetNextObjectID(5, 100);
}

void TKDXDiskDatabaseData::Commit(std::int32_t sessionID, bool flush) {
  std::lock_guard lock(FCSect);
  for (auto& t : FTableDataList) {
    auto* disk = dynamic_cast<TKDXDiskTableData*>(t.get());
    if (!disk || !disk->TransactionLost(sessionID)) continue;
    const std::string name = disk->FTableName;
    Rollback(sessionID);
    KDXRaise(kdxErrTransactionLostTable, {name});
  }
  // Before the shared use hears of the commit: a refusal leaves the
  // transaction open for the caller to roll back.
  FlushDeferredIndexes(sessionID);
  // The first table's commit writes the session's pages of every table:
  // each table's counters must be among them by then.
  for (auto& t : FTableDataList)
    if (auto* disk = dynamic_cast<TKDXDiskTableData*>(t.get())) disk->SaveOwedMostUpdated(sessionID);
  if (FMultiUser) {
    TCommitWait waiting(*this);
    FSharedUse->BeforeCommit(sessionID);
  }
  TKDXDatabaseData::Commit(sessionID, flush);
  if (FMultiUser) {
    TCommitWait waiting(*this);
    FSharedUse->EndTransaction(sessionID);
  }
  if (flush && !FDurableCommits) FlushBuffers();
}

void TKDXDiskDatabaseData::Rollback(std::int32_t sessionID) {
  std::lock_guard lock(FCSect);
  if (FMultiUser && FSharedUse) FSharedUse->EndTransaction(sessionID);
  TKDXDatabaseData::Rollback(sessionID);
  for (auto& t : FTableDataList)
    if (auto* disk = dynamic_cast<TKDXDiskTableData*>(t.get())) disk->ForgetLostTransaction(sessionID);
  if (FPageManager) FPageManager->CancelChanges(sessionID);
}

void TKDXDiskDatabaseData::LockAndLoadHeader() {
  TKDXDiskPageManager& pm = PageManager();
  pm.LockDBHeaderOrRaise(kdxErrDatabaseLockedInGetPageCount);
  try {
    pm.LoadDBHeader();
  } catch (...) {
    pm.UnlockDBHeader();
    throw;
  }
}

bool TKDXDiskDatabaseData::BeginFollowingRead() {
  LockAndLoadHeader();
  TKDXDiskPageManager& pm = *FPageManager;
  if (pm.GetDbHeader().State == FSeenState) return false;
  FSeenState = pm.GetDbHeader().State;
  pm.DropCleanPages();
  return true;
}

void TKDXDiskDatabaseData::ForgetCachedPages() {
  LockAndLoadHeader();
  // A live writer holds the header lock for its whole commit, so a marker
  // found set under it was left by a writer that died between its page
  // writes: the pages it moved the table's counters with may be there
  // without the ones they point to. They are not read as the table (they
  // would read as damage); only the next open alone, or a repair, can take
  // the commit back.
  const bool cut = FPageManager->GetDbHeader().WriteChangesState != WriteChangesFinished;
  FPageManager->UnlockDBHeader();
  if (cut) KDXRaise(kdxErrCommitInterrupted, {FPageManager->DatabaseFile().FileName()});
  FPageManager->DropCleanPages();
}

void TKDXDiskDatabaseData::EndFollowingRead() noexcept {
  try {
    if (FPageManager) FPageManager->UnlockDBHeader();
  } catch (...) {  // the lock ends with the handle at the latest
  }
}

void TKDXDiskDatabaseData::FlushBuffers() {
  std::lock_guard lock(FCSect);
  PageManager().FlushBuffers();
}

// ---- table list ----

void TKDXDiskDatabaseData::LockTables() {
  CheckOpened();
  if (!FPageManager->TryUsingTimeOut(FTablesLockTryCount, FTablesLockDelayMS, &TKDXDiskPageManager::LockTables,
                                     "the table list lock"))
    KDXRaise(kdxErrDatabaseTablesAreLocked);
}

void TKDXDiskDatabaseData::UnlockTables() {
  CheckOpened();
  if (!FPageManager->UnlockTables()) KDXRaise(kdxErrCannotUnlockDatabaseTables);
}

std::vector<std::string> TKDXDiskDatabaseData::GetTablesList() {
  std::lock_guard lock(FCSect);
  CheckOpened();
  return FTableList->GetTablesList();
}

bool TKDXDiskDatabaseData::TableExists(const std::string& tableName) {
  std::lock_guard lock(FCSect);
  CheckOpened();
  FTableList->Load();
  return FTableList->TableExists(tableName);
}

void TKDXDiskDatabaseData::AddTable(std::int32_t tableID, const std::string& tableName, std::int32_t locksFilePageNo,
                                    std::int32_t mostUpdatedFilePageNo, std::int32_t metadataFilePageNo) {
  std::lock_guard lock(FCSect);
  CheckOpened();
  FTableList->Load();
  FTableList->AddTable(tableID, tableName, locksFilePageNo, mostUpdatedFilePageNo, metadataFilePageNo);
  FTableList->Save();
}

TKDXTableListItem TKDXDiskDatabaseData::OpenTable(const std::string& tableName) {
  std::lock_guard lock(FCSect);
  CheckOpened();
  FTableList->Load();
  TKDXTableListItem item;
  FTableList->OpenTable(tableName, item.TableID, item.LocksFilePageNo, item.MostUpdatedFilePageNo,
                        item.MetaDataFilePageNo);
  item.TableName = tableName;
  return item;
}

void TKDXDiskDatabaseData::RemoveTable(const std::string& tableName) {
  std::lock_guard lock(FCSect);
  CheckOpened();
  FTableList->Load();
  FTableList->RemoveTable(tableName);
  FTableList->Save();
}

void TKDXDiskDatabaseData::RenameTable(const std::string& tableName, const std::string& newTableName) {
  std::lock_guard lock(FCSect);
  CheckOpened();
  FTableList->Load();
  FTableList->RenameTable(tableName, newTableName);
  FTableList->Save();
}

}  // namespace kdx
