// STOPGAP until the engine's local cursor is merged: the cursor here drives
// the table data directly, taking the locks a cursor's post takes. Replace
// it by TKDXLocalCursor.
#include "KDXToolTables.h"

#include <stdexcept>

#include "db/components/KDXLocalEngine.h"
#include "db/tables/KDXDiskDatabase.h"
#include "db/tables/KDXDiskTable.h"
#include "db/tables/KDXLocks.h"

namespace kdx::tool {
namespace {

class Cursor : public TKDXCursor {
 public:
  Cursor(TKDXTableData& table, TKDXBaseSession& session) : Table(table) {
    FSession = &session;
    FTableName = table.FTableName;
    table.OpenTable(*this);
    Current.assign(table.FRecordBufferSize, 0);
    Key.assign(table.FRecordBufferSize, 0);
    FCurrentRecordBuffer = Current.data();
    FKeyBuffer = Key.data();
  }
  ~Cursor() override {
    Table.CloseTable(*this);
    FCurrentRecordBuffer = nullptr;
    FKeyBuffer = nullptr;
  }
  void CreateTable(const TKDXFieldDefs&, const TKDXIndexDefs&, const TKDXConstraintDefs&) override {}
  void DeleteTable() override {}
  void EmptyTable() override {}
  void RenameTable(const std::string&) override {}
  void InternalInitFieldDefs() override {}
  void OpenTableByFieldDefs(const TKDXFieldDefs*, const TKDXIndexDefs*, const TKDXConstraintDefs*) override {}
  void CloseTable() override {}
  void LockTableData() override { Table.Lock(); }
  void UnlockTableData() override { Table.Unlock(); }
  bool LockTable(TKDXLockType, std::int32_t, std::uint32_t, bool) override { return true; }
  bool UnlockTable(TKDXLockType, bool) override { return true; }
  void AddIndex(const TKDXIndexDef&) override {}
  void DeleteIndex(const std::string&) override {}
  void DeleteAllIndexes() override {}
  std::int32_t FindOrCreateIndex(const TKDXStringList&, const TKDXStringList&, const TKDXStringList&, bool&) override {
    return -1;
  }
  bool IndexExists(const std::string&) override { return false; }
  void CopyFieldValue(std::int32_t, bool, TKDXCursor&, std::int32_t) override {}
  void InternalInitRecord(std::uint8_t*, bool) override {}
  std::int64_t GetRecordCount() override { return Table.GetRecordCount(*this); }
  TKDXGetRecordResult GetRecordBuffer(TKDXGetRecordMode mode) override { return Table.GetRecordBuffer(*this, mode); }
  void SetRecNo(std::int64_t recNo) override { Table.SetRecNo(*this, recNo); }
  std::int64_t GetRecNo() override { return Table.GetRecNo(*this); }
  std::int32_t CompareRecordsOrder(const TKDXPageItemID&, const TKDXPageItemID&) override { return 0; }
  void InternalFirst() override {
    FirstPosition = true;
    LastPosition = false;
  }
  void InternalLast() override {}
  void InternalInsert() override {}
  void InternalEdit() override {}
  void InternalCancel(bool) override {}
  void InternalPost(bool) override {}
  void InternalDelete() override {}
  bool IsRecordLocked() override { return false; }
  void ApplyDistinct(const TKDXStringList&, const TKDXStringList&, const TKDXStringList&) override {}
  void ActivateFilters(const std::string&, bool, bool) override {}
  void DeactivateFilters() override {}
  bool Locate(const TKDXStringList&, const std::vector<const TKDXVariant*>&, bool, bool) override { return false; }
  bool FindKey(TKDXSearchCondition) override { return false; }
  bool IsAnyRecordMatchCondition(const std::string&, const std::string&, const TKDXVariant&) override { return false; }
  std::unique_ptr<TKDXCursorBLOBStream> InternalCreateBlobStream(bool, bool, bool, TKDXBLOBOpenMode,
                                                                 std::int32_t) override {
    return nullptr;
  }
  void InternalCloseBLOB(std::int32_t) override {}
  void ClearBLOBStreams(bool) override {}
  std::int64_t LastAutoincValue(std::int32_t) override { return 0; }
  void BeginBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void CancelBatchUpdate() override {}
  bool CheckConstraints(bool) override { return true; }

  TKDXTableData& Table;
  std::vector<std::uint8_t> Current, Key;
};

// A cursor's post waits up to 90 s for the write lock (2250 tries 40 ms apart).
constexpr std::int32_t kPostLockTries = 2250;
constexpr std::uint32_t kPostLockDelayMS = 40;

}  // namespace

struct ToolDatabase::Impl {
  std::unique_ptr<TKDXLocalSession> FSession;
  TKDXDiskDatabaseData& Data() const { return *FSession->DiskDatabaseData(); }
};

ToolDatabase::ToolDatabase(const std::string& file, const std::string& password, bool forWriting)
    : FImpl(std::make_unique<Impl>()) {
  auto connect = [&](bool multiUser) {
    FImpl->FSession = std::make_unique<TKDXLocalSession>();
    TKDXLocalSession& s = *FImpl->FSession;
    s.FDatabaseName = "kdx";
    s.FDatabaseFileName = file;
    s.FSessionName = "kdx";
    s.FMultiUser = multiUser;
    s.FPassword = {password, DefaultCryptoAgorithm};
    s.SetConnected(true);
  };
  try {
    connect(true);
    if (forWriting && FImpl->FSession->FReadOnly) {
      FImpl->FSession.reset();
      throw std::runtime_error(file + " can only be opened read-only here");
    }
    return;
  } catch (const EKDXException& e) {
    if (e.NativeError() != kdxErrCannotConnectSession) throw;
    // Refused: every slot is taken, or a program holds the file alone. A
    // single-user session tells which: it reads along with such a program.
    connect(false);
    const bool heldAlone = FImpl->Data().FollowsWriter();
    if (heldAlone && !forWriting) return;
    FImpl->FSession.reset();
    if (!heldAlone) throw;
    throw std::runtime_error(file +
                             " is in use by another program that holds it alone (single-user); it can only be read "
                             "until that program closes it");
  }
}

ToolDatabase::~ToolDatabase() = default;

std::vector<std::string> ToolDatabase::TableNames() {
  TKDXStringList names;
  FImpl->FSession->GetTablesList(names);
  return names;
}

bool ToolDatabase::TableExists(const std::string& name) { return FImpl->FSession->TableExists(name); }

void ToolDatabase::CreateTable(const std::string& name, const TKDXFieldDefs& fields, const TKDXIndexDefs& indexes,
                               const TKDXConstraintDefs& constraints) {
  TKDXTableData& table = FImpl->Data().FindOrCreateTableData(name);
  table.CreateTable(FImpl->FSession->FSessionID, fields, constraints, indexes);
}

void ToolDatabase::StartTransaction() { FImpl->FSession->StartTransaction(); }

void ToolDatabase::Commit() { FImpl->FSession->Commit(true); }

void ToolDatabase::Rollback() noexcept {
  try {
    if (FImpl->FSession->FInTransaction) FImpl->FSession->Rollback();
  } catch (...) {  // the disconnect that follows rolls back as well
  }
}

bool ToolDatabase::InTransaction() const { return FImpl->FSession->FInTransaction; }

struct ToolTable::Impl {
  Impl(ToolDatabase& database, TKDXDiskTableData& table)
      : FDatabase(database), FTable(table), FCursor(table, *database.FImpl->FSession) {}
  ToolDatabase& FDatabase;
  TKDXDiskTableData& FTable;
  Cursor FCursor;
  std::vector<std::uint8_t> FNew;
  const std::uint8_t* FRecord = nullptr;
  std::int32_t Sid() const { return FDatabase.FImpl->FSession->FSessionID; }
};

ToolTable::ToolTable(ToolDatabase& database, const std::string& name) {
  auto& table = static_cast<TKDXDiskTableData&>(database.FImpl->Data().FindOrCreateTableData(name));
  FImpl = std::make_unique<Impl>(database, table);
}

ToolTable::~ToolTable() = default;

const TKDXFieldDefs& ToolTable::Fields() const { return FImpl->FTable.FFieldManager->FFieldDefs; }
const TKDXIndexDefs& ToolTable::Indexes() const { return FImpl->FTable.FIndexManager->FIndexDefs; }
const TKDXConstraintDefs& ToolTable::Constraints() const { return FImpl->FTable.FConstraintManager->FConstraintDefs; }
std::int64_t ToolTable::RecordCount() { return FImpl->FCursor.GetRecordCount(); }

void ToolTable::First() {
  FImpl->FCursor.FIndexID = -1;
  const TKDXIndexDefs& indexes = Indexes();
  for (std::int32_t i = 0; i < indexes.GetCount(); ++i)
    if (indexes.GetIndexDef(i)->FPrimary) FImpl->FCursor.FIndexID = indexes.GetIndexDef(i)->FObjectID;
  FImpl->FCursor.InternalFirst();
}

bool ToolTable::Next() {
  const TKDXGetRecordResult r = FImpl->FCursor.GetRecordBuffer(grmNext);
  if (r == grrError) throw std::runtime_error("a record of " + FImpl->FTable.FTableName + " could not be read");
  FImpl->FRecord = FImpl->FCursor.FCurrentRecordBuffer;
  return r == grrOK;
}

const std::uint8_t* ToolTable::Record() const { return FImpl->FRecord; }

std::vector<std::uint8_t> ToolTable::ReadBlob(std::int32_t fieldNo) {
  auto stream = FImpl->FTable.InternalCreateBlobStream(FImpl->Sid(), FImpl->FRecord, false, bomRead, fieldNo);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stream->GetSize()));
  if (!out.empty()) stream->ReadBuffer(out.data(), out.size());
  return out;
}

std::uint8_t* ToolTable::NewRecord() {
  FImpl->FNew.assign(FImpl->FTable.FRecordBufferSize, 0);
  for (std::int32_t i = 0; i < Fields().GetCount(); ++i)
    SetNullFlag(true, static_cast<std::uint32_t>(i), FImpl->FNew.data());
  FImpl->FTable.FFieldManager->ApplyDefaultValuesToRecordBuffer(FImpl->FNew.data());
  FImpl->FRecord = FImpl->FNew.data();
  return FImpl->FNew.data();
}

void ToolTable::SetBlob(std::int32_t fieldNo, const std::vector<std::uint8_t>& bytes) {
  auto stream = FImpl->FTable.InternalCreateBlobStream(FImpl->Sid(), FImpl->FNew.data(), true, bomWrite, fieldNo);
  stream->SetSize(0);
  stream->SetModified(true);
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), bytes.size());
  FImpl->FTable.WriteBLOBFieldToRecordBuffer(FImpl->FNew.data(), fieldNo, *stream);
}

void ToolTable::Post() {
  const bool tx = FImpl->FDatabase.InTransaction();
  const TKDXLockType lock = tx ? ltXIRW : ltRW;
  if (!FImpl->FTable.LockTable(FImpl->Sid(), lock, kPostLockTries, kPostLockDelayMS))
    throw std::runtime_error("the table " + FImpl->FTable.FTableName + " stayed locked by another process");
  try {
    TKDXPageItemID id;
    FImpl->FTable.InsertRecord(FImpl->FDatabase.FImpl->FSession.get(), FImpl->FNew.data(), id);
  } catch (...) {
    if (!tx) FImpl->FTable.UnlockTable(FImpl->Sid(), ltRW, true);
    throw;
  }
  if (!tx) FImpl->FTable.UnlockTable(FImpl->Sid(), ltRW, false);
}

}  // namespace kdx::tool
