#include <algorithm>
#include <map>
#include <set>

#include "db/components/KDXLocalEngine.h"
#include "db/core/KDXExcept.h"
#include "db/tables/KDXDiskDatabase.h"
#include "db/tables/KDXMemEngine.h"
#include "db/tables/KDXTempEngine.h"

namespace kdx {

namespace {

const char* const kMemoryName = "MEMORY";
const char* const kTemporaryName = "TEMP";

// The file's identity without opening it for the engine (an open could
// trip a share mode). False when it cannot be known now (no such file);
// lookups then fall back to the exact path.
bool IdentityOf(kavel::os::Env& env, const std::string& path, kavel::os::FileIdentity& identity) {
  try {
    identity = env.Stat(path).identity;
    return true;
  } catch (const kavel::os::OsError&) {
    return false;
  }
}

}  // namespace

// ======================= DBDatas =======================

TKDXDatabaseDataList::TKDXDatabaseDataList() : MemDBData(MemoryDatabase()), TempDBData(TemporaryDatabase()) {
  FItems.push_back({&MemDBData, {}, nullptr});
  FItems.push_back({&TempDBData, {}, nullptr});
}

TKDXDatabaseDataList::~TKDXDatabaseDataList() = default;

TKDXDatabaseData* TKDXDatabaseDataList::Find(
    const std::function<bool(TKDXDatabaseData&, const std::string&)>& fits) const {
  std::lock_guard lock(FLock);
  for (const Entry& e : FItems)
    if (fits(*e.Data, e.SessionName)) return e.Data;
  return nullptr;
}

TKDXDatabaseData& TKDXDatabaseDataList::Add(std::unique_ptr<TKDXDatabaseData> data, std::string sessionName) {
  std::lock_guard lock(FLock);
  TKDXDatabaseData* raw = data.get();
  FItems.push_back({raw, std::move(sessionName), std::move(data)});
  return *raw;
}

void TKDXDatabaseDataList::Remove(TKDXDatabaseData* data) {
  std::unique_ptr<TKDXDatabaseData> owned;
  {
    std::lock_guard lock(FLock);
    auto it = std::find_if(FItems.begin(), FItems.end(), [&](const Entry& e) { return e.Data == data; });
    if (it == FItems.end() || !it->Owned) return;
    owned = std::move(it->Owned);
    FItems.erase(it);
  }
}

std::size_t TKDXDatabaseDataList::Count() const {
  std::lock_guard lock(FLock);
  return FItems.size();
}

TKDXDatabaseDataList& DBDatas() {
  static TKDXDatabaseDataList list;
  return list;
}

TKDXMemoryDatabaseData& MemDBData() { return DBDatas().MemDBData; }
TKDXTemporaryDatabaseData& TempDBData() { return DBDatas().TempDBData; }

// ======================= session =======================

namespace {
// Ids of the sessions on the in-memory and temporary databases, which
// keep transactions and temporary indexes per session as on disk; the
// lowest free one is taken (pages keep a slot per id). Under the DBDatas lock.
std::set<std::int32_t>& ProcessSessionIDs(TKDXDatabaseData& data) {
  static std::map<const TKDXDatabaseData*, std::set<std::int32_t>> ids;
  return ids[&data];
}

std::int32_t TakeProcessSessionID(TKDXDatabaseData& data) {
  std::set<std::int32_t>& used = ProcessSessionIDs(data);
  std::int32_t id = 0;
  while (used.count(id) != 0) ++id;
  used.insert(id);
  return id;
}
}  // namespace

TKDXLocalSession::TKDXLocalSession(kavel::os::Env& env) : FEnv(&env) {}

TKDXLocalSession::~TKDXLocalSession() { Disconnect(); }

bool TKDXLocalSession::IsMemory() const { return SameName(FDatabaseName, kMemoryName); }
bool TKDXLocalSession::IsTemporary() const { return SameName(FDatabaseName, kTemporaryName); }

TKDXDiskDatabaseData* TKDXLocalSession::DiskDatabaseData() const {
  return dynamic_cast<TKDXDiskDatabaseData*>(FDatabaseData);
}

bool TKDXLocalSession::IsAppropriateDatabaseData(TKDXDatabaseData& data, const std::string& sessionName) const {
  if (FDatabaseName == kTemporaryName) return &data == &TempDBData();
  if (FDatabaseName == kMemoryName) return &data == &MemDBData();
  auto* disk = dynamic_cast<TKDXDiskDatabaseData*>(&data);
  if (!disk || sessionName != FSessionName) return false;
  if (FHaveIdentity && disk->IsOpened()) return disk->Identity() == FIdentity;
  return disk->FileName() == FDatabaseFileName;
}

TKDXDatabaseData* TKDXLocalSession::FindDatabaseData() {
  std::lock_guard lock(DBDatas().Lock());
  if (!IsMemory() && !IsTemporary()) FHaveIdentity = IdentityOf(*FEnv, FDatabaseFileName, FIdentity);
  return DBDatas().Find([this](TKDXDatabaseData& data, const std::string& sessionName) {
    return IsAppropriateDatabaseData(data, sessionName);
  });
}

TKDXDatabaseData& TKDXLocalSession::CreateDatabaseData() {
  std::lock_guard lock(DBDatas().Lock());
  return DBDatas().Add(std::make_unique<TKDXDiskDatabaseData>(FDatabaseFileName, FPassword, *FEnv), FSessionName);
}

TKDXDatabaseData& TKDXLocalSession::FindOrCreateDatabaseData() {
  std::lock_guard lock(DBDatas().Lock());
  if (TKDXDatabaseData* found = FindDatabaseData()) return *found;
  if (IsMemory()) return MemDBData();
  if (IsTemporary()) return TempDBData();
  return CreateDatabaseData();
}

void TKDXLocalSession::SetConnected(bool value) {
  if (value == GetConnected()) return;
  if (value)
    Connect();
  else
    Disconnect();
}

void TKDXLocalSession::Connect() {
  std::lock_guard lock(DBDatas().Lock());
  TKDXDatabaseData& data = FindOrCreateDatabaseData();
  auto* disk = dynamic_cast<TKDXDiskDatabaseData*>(&data);
  if (!disk) {
    // The in-memory and temporary databases take no registration.
    FSessionID = TakeProcessSessionID(data);
    FReadOnly = false;
    FDatabaseData = &data;
    return;
  }
  try {
    disk->ConnectSession(*this);
  } catch (...) {
    ReleaseIfUnused(*disk);
    throw;
  }
  try {
    TKDXDiskPageManager& pm = disk->PageManager();
    // A second component on an open file must bring the same password.
    if (pm.GetEncrypted() && !pm.GetPassword().Password.empty() && pm.GetPassword().Password != FPassword.Password)
      KDXRaise(kdxErrDatabasePasswordInvalid);
    FReadOnly = disk->ReadOnly();
    FMultiUser = disk->MultiUser();
    FPassword = pm.GetPassword();
    FPageSize = pm.PageSize();
    FPageCountInExtent = pm.GetDbHeader().PageCountInExtent;
    FMaxSessionCount = disk->MaxSessionCount();
  } catch (...) {
    disk->DisconnectSession(*this);
    FSessionID = -1;
    ReleaseIfUnused(*disk);
    throw;
  }
  FDatabaseData = disk;
}

void TKDXLocalSession::Disconnect() noexcept {
  if (!FDatabaseData) return;
  std::lock_guard lock(DBDatas().Lock());
  // Cursors still open let go of the table data before it can go.
  for (TKDXLocalCursor* cursor : std::vector<TKDXLocalCursor*>(FOpenCursors)) cursor->CloseTableQuietly();
  TKDXDatabaseData* data = FDatabaseData;
  FDatabaseData = nullptr;
  if (auto* disk = dynamic_cast<TKDXDiskDatabaseData*>(data)) {
    disk->DisconnectSession(*this);  // rolls back the session's transaction
    ReleaseIfUnused(*disk);
  } else {
    try {
      data->Rollback(FSessionID);
    } catch (...) {  // a disconnect goes through whatever the rollback met
    }
    ProcessSessionIDs(*data).erase(FSessionID);
  }
  FInTransaction = false;
  FSessionID = -1;
}

void TKDXLocalSession::ReleaseIfUnused(TKDXDatabaseData& data) noexcept {
  auto* disk = dynamic_cast<TKDXDiskDatabaseData*>(&data);
  if (disk && disk->SessionCount() == 0) DBDatas().Remove(disk);
}

bool TKDXLocalSession::GetSuppressDBHeaderErrors() const {
  TKDXDiskDatabaseData* disk = DiskDatabaseData();
  return disk && disk->IsOpened() && disk->PageManager().IgnoreCRCErrors();
}

void TKDXLocalSession::SetSuppressDBHeaderErrors(bool value) {
  if (TKDXDiskDatabaseData* disk = DiskDatabaseData(); disk && disk->IsOpened())
    disk->PageManager().SetIgnoreCRCErrors(value);
}

void TKDXLocalSession::CreateDatabase() {
  std::lock_guard lock(DBDatas().Lock());
  if (FindDatabaseData()) KDXRaise(kdxErrCannotCreateDatabaseOpen);
  // Create-new: an existing file is somebody's data, never replaced here.
  if (FEnv->FileExists(FDatabaseFileName)) KDXRaise(kdxErrCannotCreateDatabaseExists, {FDatabaseFileName});
  const auto maxSessions = FMaxSessionCount > 0 ? FMaxSessionCount : DefaultMaxSessionCount;
  TKDXDiskDatabaseData::CreateDatabase(FDatabaseFileName, FPassword, static_cast<std::uint16_t>(FPageCountInExtent),
                                       static_cast<std::uint16_t>(FPageSize), maxSessions, *FEnv);
  FDatabaseData = nullptr;
}

template <class Fn>
auto TKDXLocalSession::WithDatabaseData(Fn&& fn) {
  if (FDatabaseData) return fn(*FDatabaseData);
  // Disconnected: the database is asked over a connection of its own that
  // ends with the question (a database data that no session joins is
  // never left in the list).
  SetConnected(true);
  struct Disconnect {
    TKDXLocalSession& S;
    ~Disconnect() { S.SetConnected(false); }
  } disconnect{*this};
  return fn(*FDatabaseData);
}

void TKDXLocalSession::GetTablesList(TKDXStringList& list) {
  WithDatabaseData([&](TKDXDatabaseData& data) { ListTables(data, list); });
}

void TKDXLocalSession::ListTables(TKDXDatabaseData& data, TKDXStringList& list) {
  list.clear();
  if (auto* disk = dynamic_cast<TKDXDiskDatabaseData*>(&data)) {
    list = disk->GetTablesList();
    return;
  }
  std::lock_guard lock(data.FCSect);
  for (const auto& t : data.FTableDataList) list.push_back(t->FTableName);
}

bool TKDXLocalSession::TableExists(const std::string& tableName) {
  return WithDatabaseData([&](TKDXDatabaseData& data) {
    // A table list that cannot be read raises: only a name missing from
    // the list answers "no such table".
    if (auto* disk = dynamic_cast<TKDXDiskDatabaseData*>(&data)) return disk->TableExists(tableName);
    return data.FindTableData(tableName) != nullptr;
  });
}

void TKDXLocalSession::StartTransaction() {
  if (FDatabaseData) FDatabaseData->StartTransaction(FSessionID);
  FInTransaction = true;
}

void TKDXLocalSession::Commit(bool doFlushBuffers) {
  if (!FInTransaction) KDXRaise(kdxErrNotWithinTransaction);
  if (FDatabaseData) {
    try {
      FDatabaseData->Commit(FSessionID, doFlushBuffers);
    } catch (...) {
      // A commit refused for locks leaves the transaction open; one that
      // found a lost change has rolled it back.
      FInTransaction = FDatabaseData->InTransaction(FSessionID);
      throw;
    }
  }
  FInTransaction = false;
}

void TKDXLocalSession::Rollback() {
  if (!FInTransaction) KDXRaise(kdxErrNotWithinTransaction);
  FInTransaction = false;
  if (FDatabaseData) FDatabaseData->Rollback(FSessionID);
}

void TKDXLocalSession::FlushBuffers() {
  if (TKDXDiskDatabaseData* disk = DiskDatabaseData()) disk->FlushBuffers();
}

void TKDXLocalSession::TruncateDatabase() {
  TKDXDiskDatabaseData* disk = DiskDatabaseData();
  if (!disk) return;
  std::lock_guard lock(disk->FCSect);
  if (!FExclusive || disk->SessionCount() != 1 || disk->ReadOnly())
    KDXRaise(kdxErrCannotTruncateDatabase, {FDatabaseFileName});
  disk->PageManager().TruncateDatabase();
}

std::int32_t TKDXLocalSession::GetDBFileConnectionsCount() {
  TKDXDiskDatabaseData* disk = DiskDatabaseData();
  if (!disk) return 0;
  std::lock_guard lock(disk->FCSect);
  return disk->SharedUse().GetDBFileConnectionsCount();
}

}  // namespace kdx
