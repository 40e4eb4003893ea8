#include "KDXToolTables.h"

#include <stdexcept>

#include "KDXTool.h"
#include "KDXToolTexts.h"
#include "db/components/KDXLocalEngine.h"
#include "db/components/KDXEngineError.h"
#include "db/tables/KDXDiskDatabase.h"

namespace kdx::tool {

namespace {
// A reader holds the table's read lock over this many records: taken per
// record, the lock and the look at the table's counters that follows it
// cost more than the record. Writers of other processes get their turn
// between holds, as between records before.
constexpr std::int64_t kRecordsPerReadHold = 4096;
// The engine's own patience for a read lock: 2250 tries 40 ms apart.
constexpr std::int32_t kReadLockTries = 2250;
constexpr std::uint32_t kReadLockDelayMS = 40;
}  // namespace

struct ToolDatabase::Impl {
  std::unique_ptr<TKDXLocalSession> FSession;
  TKDXDiskDatabaseData& Data() const { return *FSession->DiskDatabaseData(); }
};

ToolDatabase::ToolDatabase(const std::string& file, const std::string& password, bool forWriting)
    : FImpl(std::make_unique<Impl>()) {
  // The engine takes a cut commit back too when this is the file's only
  // connection; here the user is told. Beside another program, the pages
  // still hold part of that commit: nothing is read until its journal ran.
  if (TakeBackCutCommit(file, password)) throw std::runtime_error(CutCommitWaitsText(file));
  auto connect = [&](bool multiUser) {
    FImpl->FSession = std::make_unique<TKDXLocalSession>();
    TKDXLocalSession& s = *FImpl->FSession;
    s.FDatabaseName = "kdx";
    s.FDatabaseFileName = file;
    s.FSessionName = "kdx";
    s.FMultiUser = multiUser;
    s.FPassword = {password, DefaultCryptoAlgorithm};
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
    // Refused: every slot is taken, by other connections or by a program
    // that holds the file alone; from outside the two look alike. A
    // single-user session reads along with either.
    const std::string refusal = e.what();
    connect(false);
    const bool readAlong = FImpl->Data().FollowsWriter();
    if (readAlong && !forWriting) return;
    FImpl->FSession.reset();
    if (!readAlong) throw;
    throw std::runtime_error(refusal + " (" + file +
                             ": every connection slot is taken, by other programs or by one that holds the file "
                             "alone, single-user; it can only be read until they close it)");
  }
}

ToolDatabase::~ToolDatabase() = default;

std::vector<std::string> ToolDatabase::TableNames() {
  TKDXStringList names;
  FImpl->FSession->GetTablesList(names);
  return names;
}

bool ToolDatabase::TableExists(const std::string& name) { return FImpl->FSession->TableExists(name); }

std::uint32_t ToolDatabase::PageDataSize() const { return FImpl->Data().PageManager().PageDataSize(); }

void ToolDatabase::CreateTable(const std::string& name, const TKDXFieldDefs& fields, const TKDXIndexDefs& indexes,
                               const TKDXConstraintDefs& constraints) {
  TKDXLocalCursor cursor(*FImpl->FSession);
  cursor.FTableName = name;
  // Never over a table of that name, even one another process made after
  // the caller looked.
  cursor.CreateNewTable(fields, indexes, constraints);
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
  Impl(ToolDatabase& database, const std::string& name) : FDatabase(database), FCursor(*database.FImpl->FSession) {
    FCursor.FTableName = name;
    FCursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    FCursor.InternalInitFieldDefs();
    // The cursor works in buffers its owner provides (a data set's, here
    // ours); an insert needs no edit buffer.
    FCurrent.assign(FCursor.FRecordBufferSize, 0);
    FKey.assign(FCursor.FKeyBufferSize, 0);
    FCursor.FCurrentRecordBuffer = FCurrent.data();
    FCursor.FKeyBuffer = FKey.data();
  }
  ~Impl() {
    ReleaseReadHold();
    FCursor.CloseTable();
    FCursor.FCurrentRecordBuffer = FCursor.FKeyBuffer = nullptr;
  }
  void TakeReadHold() {
    if (FReadHeld) return;
    if (!FCursor.LockTable(ltS, kReadLockTries, kReadLockDelayMS, false))
      throw std::runtime_error(ToolMessage(ToolText::TableLocked, {FCursor.FTableName}));
    FReadHeld = true;
    FReadInHold = 0;
  }
  void ReleaseReadHold() noexcept {
    if (!FReadHeld) return;
    FReadHeld = false;
    try {
      FCursor.UnlockTable(ltS, true);
    } catch (...) {  // the lock ends with the session at the latest
    }
  }
  ToolDatabase& FDatabase;
  TKDXLocalCursor FCursor;
  std::vector<std::uint8_t> FCurrent, FKey;
  bool FReadHeld = false;
  std::int64_t FReadInHold = 0;
};

ToolTable::ToolTable(ToolDatabase& database, const std::string& name) : FImpl(std::make_unique<Impl>(database, name)) {}

ToolTable::~ToolTable() = default;

const TKDXFieldDefs& ToolTable::Fields() const { return FImpl->FCursor.FFieldDefs; }
const TKDXIndexDefs& ToolTable::Indexes() const { return FImpl->FCursor.FIndexDefs; }
const TKDXConstraintDefs& ToolTable::Constraints() const { return FImpl->FCursor.FConstraintDefs; }
std::int64_t ToolTable::RecordCount() { return FImpl->FCursor.GetRecordCount(); }
std::int64_t ToolTable::RecordSize() const { return FImpl->FCursor.FRecordBufferSize; }

void ToolTable::First() {
  std::string primary;
  const TKDXIndexDefs& indexes = Indexes();
  for (std::int32_t i = 0; i < indexes.GetCount(); ++i)
    if (indexes.GetIndexDef(i)->FPrimary) primary = indexes.GetIndexDef(i)->FName;
  FImpl->FCursor.SetIndexName(primary);
  FImpl->FCursor.InternalFirst();
}

bool ToolTable::Next() {
  Impl& i = *FImpl;
  // The previous record's BLOB values are read under the hold that read it.
  if (i.FReadHeld && i.FReadInHold >= kRecordsPerReadHold) i.ReleaseReadHold();
  i.TakeReadHold();
  ++i.FReadInHold;
  const TKDXGetRecordResult r = i.FCursor.GetRecordBuffer(grmNext);
  if (r != grrOK) i.ReleaseReadHold();
  if (r == grrError) throw std::runtime_error("a record of " + i.FCursor.FTableName + " could not be read");
  return r == grrOK;
}

const std::uint8_t* ToolTable::Record() const { return FImpl->FCurrent.data(); }

std::vector<std::uint8_t> ToolTable::ReadBlob(std::int32_t fieldNo) {
  auto stream = FImpl->FCursor.InternalCreateBlobStream(false, false, false, bomRead, fieldNo);
  if (!stream) throw std::runtime_error(ToolMessage(ToolText::TableLocked, {FImpl->FCursor.FTableName}));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stream->GetSize()));
  if (!out.empty()) stream->ReadBuffer(out.data(), out.size());
  FImpl->FCursor.InternalCloseBLOB(fieldNo);
  return out;
}

std::uint8_t* ToolTable::NewRecord() {
  FImpl->FCursor.InternalInitRecord(FImpl->FCurrent.data(), true);
  FImpl->FCursor.InternalInsert();
  return FImpl->FCurrent.data();
}

void ToolTable::SetBlob(std::int32_t fieldNo, const std::vector<std::uint8_t>& bytes) {
  auto stream = FImpl->FCursor.InternalCreateBlobStream(true, false, false, bomWrite, fieldNo);
  if (!stream) throw std::runtime_error(ToolMessage(ToolText::TableLocked, {FImpl->FCursor.FTableName}));
  stream->SetSize(0);
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), bytes.size());
  // Into the record now: the stream goes when this function returns.
  FImpl->FCursor.InternalCloseBLOB(fieldNo);
}

void ToolTable::Post() {
  FImpl->FCursor.InternalPost(true);
  if (FImpl->FCursor.FErrorCode != 0) {
    // The cancel starts with a clean result: the post's is kept for the report.
    const std::int32_t code = FImpl->FCursor.FErrorCode;
    const std::string message = FImpl->FCursor.FErrorMessage;
    FImpl->FCursor.InternalCancel(true);
    Check(code, message);
  }
}

void ToolTable::DeferIndexEntries(std::int64_t recordsPerBatch) {
  TKDXLocalCursor& cursor = FImpl->FCursor;
  TKDXTableData& table = *cursor.TableData();
  std::lock_guard lock(table.FDatabaseData.FCSect);
  table.FIndexManager->BeginDeferring(cursor.FSession->FSessionID, recordsPerBatch);
}

void ToolTable::PlaceIndexEntries(std::int64_t& refused) {
  TKDXLocalCursor& cursor = FImpl->FCursor;
  TKDXTableData& table = *cursor.TableData();
  std::lock_guard lock(table.FDatabaseData.FCSect);
  refused = -1;
  try {
    table.FIndexManager->FlushDeferred(cursor.FSession->FSessionID);
  } catch (const EKDXException& e) {
    refused = table.FIndexManager->FDeferredRefused;
    // Worded as the refused record's own post would have been.
    Check(kdxCallerMessage, e.what());
  }
}

}  // namespace kdx::tool
