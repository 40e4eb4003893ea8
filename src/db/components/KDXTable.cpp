/*
 * Binds a dataset to one stored table through a local cursor and drives that cursor for opening,
 * key searches, ranges, master/detail links and table maintenance. CreateHandle builds the cursor
 * with NewCursor and GetHandle, reads its index definitions and selects the wanted index. SetKey
 * or EditKey put the dataset in dsSetKey with FKeyBuffer pointing at one key buffer, and Post or
 * Cancel end that state. Ranges are edited in the range buffers and copied into the current-range
 * buffers the cursor points at. Maintenance calls hold a database flag for their work, and take
 * either the open handle or a cursor of their own.
 */
#include "db/components/KDXTable.h"

#include <algorithm>
#include <cstring>

#include "db/components/KDXLocalEngine.h"
#include "db/components/KDXComponentErrors.h"
#include "db/core/KDXExcept.h"

namespace kdx {

namespace ds = kavel::dataset;
using ds::TDataSetState;

namespace {
// Tries and pause of the shared lock around key searches and ranges.
constexpr std::int32_t kNavigationLockTries = 900;
// A search or range step makes at most 900 tries with 100 ms pauses (about 90 s) at the shared
// lock, then runs anyway without it.
constexpr std::uint32_t kNavigationLockDelayMS = 100;
// Tries and pause of the exclusive lock that adding an index takes.
constexpr std::int32_t kAddIndexLockTries = 50;
// AddIndex waits through at most 50 tries of 100 ms (about 5 s) for the exclusive lock before
// raising kdxErrCannotAccessTableExclusiveModeInAddIndex.
constexpr std::uint32_t kAddIndexLockDelayMS = 100;

// The cursor's per-column lists: "DESC" / "ASC" and "NO_CASE" / "CASE".
void IndexColumnLists(const std::vector<std::string>& names, const std::string& descFields,
                      const std::string& caseInsFields, TKDXStringList& ascDesc, TKDXStringList& cases) {
  const std::vector<std::string> desc = ds::SplitFieldNames(descFields);
  const std::vector<std::string> caseIns = ds::SplitFieldNames(caseInsFields);
  // Fills two lists that run parallel to names, appending to whatever they already hold. For
  // fields A and B with descFields naming only B, ascDesc gets ASC, DESC and cases gets CASE,
  // CASE; a name listed in neither string takes ASC and CASE.
  auto listed = [](const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return SameName(n, name); });
  };
  for (const auto& n : names) {
    ascDesc.push_back(listed(desc, n) ? "DESC" : "ASC");
    cases.push_back(listed(caseIns, n) ? "NO_CASE" : "CASE");
  }
}
}  // namespace

// The master link calls back into this table: a move in the master reapplies the detail range, and
// disabling the master cancels it.
TKDXTable::TKDXTable(std::string name) : TKDXDataSet(std::move(name)), FMasterLink(*this) {
  FMasterLink.OnMasterChange = [this] { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TKDXTable::~TKDXTable() {
  try {
    // Close may throw, and a destructor cannot pass that on.
    Close();
  } catch (...) {
    // Destruction cannot report; the base frees what is left.
  }
  // The link is detached only after closing, so the master no longer calls into this table once it
  // is gone.
  FMasterLink.SetDataSource(nullptr);
}

void TKDXTable::SetTableName(const std::string& value) {
  // Setting the same name does nothing, even while the table is open.
  if (value == FTableName) return;
  CheckInactive();
  FTableName = value;
  DataEvent(ds::TDataEvent::dePropertyChange);
}

void TKDXTable::SetExclusive(bool value) {
  CheckInactive();
  FExclusive = value;
}

void TKDXTable::SetTemporary(bool value) {
  // Turning the flag on also moves the table to the TEMP database; turning it off leaves the
  // database name as it is.
  if (value) SetDatabaseName("TEMP");
  FTemporary = value;
}

// ---- Opening -------------------------------------------------------------------------------

std::unique_ptr<TKDXLocalCursor> TKDXTable::NewCursor(bool forMaintenance) {
  // Only a local session can give a cursor; any other database handle, or none, raises
  // kdxErrErrorCreatingTableHandle.
  auto* session = dynamic_cast<TKDXLocalSession*>(Database() ? Database()->Handle() : nullptr);
  if (!session) KDXRaise(kdxErrErrorCreatingTableHandle);
  auto cursor = std::make_unique<TKDXLocalCursor>(*session);
  cursor->FTableName = FTableName;
  cursor->FInMemory = InMemory();
  cursor->FTemporary = FTemporary;
  // In-memory tables never use temp files; a temporary session takes the table's own flag, any
  // other session the database's.
  cursor->FDisableTempFiles =
      InMemory() ? true : (session->IsTemporary() ? FDisableTempFiles : Database()->DisableTempFiles());
  cursor->FIsDesignMode = IsDesignMode && !FIgnoreDesignMode;
  cursor->FIsRepairing = FIsRepairing;
  // A cursor for maintenance (create, delete, empty, rename) is exclusive and writeable, whatever
  // the table's own settings.
  cursor->FExclusive = forMaintenance ? true : FExclusive;
  cursor->FReadOnly = forMaintenance ? false : (ReadOnly() || Database()->ReadOnly());
  return cursor;
}

std::unique_ptr<TKDXLocalCursor> TKDXTable::GetHandle() {
  std::unique_ptr<TKDXLocalCursor> cursor = NewCursor(false);
  AddPersistentFieldsToFieldDefs();
  // Temporary and in-memory tables open from definitions built here from the component; other
  // tables open with null definitions, so the cursor takes the table's stored structure.
  if (FTemporary || InMemory()) {
    BuildEngineDefsFromComponent(FTemporary, FTableName);
    cursor->OpenTableByFieldDefs(&FKDXFieldDefs, &FKDXIndexDefs, &FKDXConstraintDefs);
  } else {
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  }
  // The dataset reports read-only exactly when the cursor was opened that way.
  SetReadOnly(cursor->FReadOnly);
  return cursor;
}

TKDXCursor* TKDXTable::CreateHandle() {
  // A name that splits into no field names, or holds only blanks, is refused before any cursor is
  // made.
  if (ds::SplitFieldNames(FTableName).empty() || FTableName.find_first_not_of(' ') == std::string::npos)
    Error(KDXComponentMessage(KDXComponentText::MissingTableName));
  std::unique_ptr<TKDXCursor> cursor;
  // An external handle is used as given and returned unchanged; an owned cursor is released to the
  // caller at the end.
  if (FExternalHandle) {
    FHandle = FExternalHandle;
  } else {
    cursor = GetHandle();
    FHandle = cursor.get();
  }
  // FHandle is set only for the index setup below, which reads it, and is cleared on both paths;
  // on failure the owned cursor is freed by its unique_ptr.
  try {
    UpdateIndexDefs();
    // The index definitions a restructure starts from: the table's own
    // indexes, not the search aids of this session.
    AdvIndexDefsFromEngineIndexDefs(FHandle->GetIndexDefs(), FRestructureIndexDefs);
    const std::string indexName = GetIndexParams(FIndexName, FFieldsIndex);
    if (!indexName.empty()) FHandle->SetIndexName(indexName);
  } catch (...) {
    FHandle = nullptr;
    throw;
  }
  FHandle = nullptr;
  return cursor ? cursor.release() : FExternalHandle;
}

void TKDXTable::UpdateIndexDefs() {
  if (FHandle) IndexDefsFromEngineIndexDefs(FHandle->GetIndexDefs(), IndexDefs());
}

std::string TKDXTable::GetIndexParams(const std::string& value, bool fieldsIndex) {
  // Returns the name unchanged unless it lists fields. Then the first index whose leading fields
  // match, ignoring case, is chosen: fields Name then City match an index on Name, City, Zip, but
  // not one on City alone.
  if (!fieldsIndex || value.empty()) return value;
  const std::vector<std::string> wanted = ds::SplitFieldNames(value);
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    const std::vector<std::string> have = ds::SplitFieldNames(IndexDefs()[i].Fields);
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (std::size_t k = 0; k < wanted.size() && match; ++k) match = ds::SameText(have[k], wanted[k]);
    if (match) return IndexDefs()[i].Name;
  }
  Error(KDXComponentMessage(KDXComponentText::NoIndexForFields, {value}));
}

// ---- Index selection -----------------------------------------------------------------------

void TKDXTable::SetIndex(const std::string& value, bool fieldsIndex) {
  // The new index is switched before the names are stored, so a failing lookup leaves the old
  // names in place; the master range is applied again because switching the index resets the
  // range.
  if (Active()) CheckBrowseMode();
  if (value == FIndexName && fieldsIndex == FFieldsIndex) return;
  if (Active()) {
    SwitchToIndex(GetIndexParams(value, fieldsIndex));
    CheckMasterRange();
  }
  FIndexName = value;
  FFieldsIndex = fieldsIndex;
  if (Active()) Resync();
}

void TKDXTable::SwitchToIndex(const std::string& indexName) {
  TKDXCursor& c = Cursor(kdxErrNilPointerInSwitchToIndex);
  // The range is reset and the position saved before the index changes, so the cursor can move to
  // the same record under the new order.
  ResetCursorRange();
  UpdateCursorPos();
  c.SetIndexName(indexName);
  c.DisableRecordBitmap();
  GetIndexInfo();
}

// ---- Keys ----------------------------------------------------------------------------------

void TKDXTable::SetKeyBuffer(TKDXKeyIndex index, bool clear) {
  // FKeyBuffer points into the chosen buffer, and its bytes are saved to kiSave so Cancel can
  // bring them back; SetKey clears the buffer and EditKey keeps it.
  CheckBrowseMode();
  Cursor(kdxErrNilPointerInSetKeyBuffer);
  FKeyBuffer = KeyBuffer(index);
  CopyKeyBuffer(index, kiSave);
  if (clear) InitKeyBuffer(FKeyBuffer);
  SetState(TDataSetState::dsSetKey);
  SetModified(KeyModified(FKeyBuffer));
  DataEvent(ds::TDataEvent::deDataSetChange);
}

void TKDXTable::PostKeyBuffer(bool commit) {
  DataEvent(ds::TDataEvent::deCheckBrowseMode);
  // Commit stores the edit flag in the buffer; cancel copies back the FKeyBufferSize bytes saved
  // when key editing began.
  if (commit)
    SetKeyModified(FKeyBuffer, Modified());
  else
    std::memcpy(FKeyBuffer, KeyBuffer(kiSave), FHandle->FKeyBufferSize);
  SetState(TDataSetState::dsBrowse);
  FKeyBuffer = nullptr;
  DataEvent(ds::TDataEvent::deDataSetChange);
}

void TKDXTable::Post() {
  if (State() != TDataSetState::dsSetKey) {
    TKDXDataSet::Post();
    return;
  }
  // UpdateRecord first writes pending field edits into the key buffer, then the key is committed.
  UpdateRecord();
  PostKeyBuffer(true);
}

void TKDXTable::Cancel() {
  if (State() != TDataSetState::dsSetKey) {
    TKDXDataSet::Cancel();
    return;
  }
  PostKeyBuffer(false);
}

void TKDXTable::SetKey() { SetKeyBuffer(kiLookup, true); }

void TKDXTable::EditKey() { SetKeyBuffer(kiLookup, false); }

void TKDXTable::CheckKeyEditing() const {
  // Each key property below needs dsSetKey and raises outside it.
  if (State() != TDataSetState::dsSetKey) Error(std::string(KDXTextOf(KDXText::DatasetNotEditInsertMode)));
}

bool TKDXTable::KeyExclusive() const {
  CheckKeyEditing();
  return KeyExclusiveOf(FKeyBuffer);
}

void TKDXTable::SetKeyExclusive(bool value) {
  CheckKeyEditing();
  SetKeyExclusiveOf(FKeyBuffer, value);
}

std::int32_t TKDXTable::KeyFieldCount() const {
  CheckKeyEditing();
  return KeyFieldCountOf(FKeyBuffer);
}

void TKDXTable::SetKeyFieldCount(std::int32_t value) {
  CheckKeyEditing();
  SetKeyFieldCountOf(FKeyBuffer, value);
}

ds::TField& TKDXTable::IndexFields(std::int32_t i) const {
  // IndexFieldMap holds 1-based numbers, hence the minus one; a key field with no field object
  // raises, naming its definition.
  if (i < 0 || i >= FIndexFieldCount) Error(ds::DataSetMessage(ds::DataSetText::FieldIndexOutOfRange));
  ds::TField* f = IndexFieldObject(static_cast<std::size_t>(i));
  if (!f)
    Error(KDXComponentMessage(
        KDXComponentText::CannotAccessIndexField,
        {FHandle->FVisibleFieldDefs.GetFieldDef(IndexFieldMap()[static_cast<std::size_t>(i)] - 1)->FName}));
  return *f;
}

void TKDXTable::SetKeyFields(TKDXKeyIndex index, const std::vector<TKDXKeyValue>& values) {
  if (FIndexFieldCount == 0) Error(ds::DataSetMessage(ds::DataSetText::NoIndexActive));
  if (values.size() > static_cast<std::size_t>(FIndexFieldCount))
    Error(ds::DataSetMessage(ds::DataSetText::FieldIndexOutOfRange));
  // Fills the given key buffer under a temporary dsSetKey, and restores FKeyBuffer, the modified
  // flag and the state whether it succeeds or throws. Two values on a three-field index give a key
  // field count of 2, a partial key.
  const TDataSetState old = SetTempState(TDataSetState::dsSetKey);
  std::uint8_t* savedKey = FKeyBuffer;
  const bool savedModified = Modified();
  FKeyBuffer = KeyBuffer(index);
  auto restore = [&] {
    FKeyBuffer = savedKey;
    SetModified(savedModified);
    RestoreState(old);
  };
  try {
    InitKeyBuffer(FKeyBuffer);
    SetModified(false);
    for (std::size_t i = 0; i < values.size(); ++i)
      AssignKeyValue(IndexFields(static_cast<std::int32_t>(i)), values[i]);
    SetKeyFieldCountOf(FKeyBuffer, static_cast<std::int32_t>(values.size()));
    SetKeyModified(FKeyBuffer, Modified());
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

template <class F>
void TKDXTable::WithSharedTableLock(F&& step) {
  TKDXCursor& c = Cursor(kdxErrNilPointerInGotoKey);
  const bool locked = c.LockTable(ltS, kNavigationLockTries, kNavigationLockDelayMS, true);
  try {
    step();
  } catch (...) {
    if (locked) c.UnlockTable(ltS, false);
    throw;
  }
  if (locked) c.UnlockTable(ltS, false);
}

bool TKDXTable::GotoKey() {
  CheckBrowseMode();
  TKDXCursor& c = Cursor(kdxErrNilPointerInGotoKey);
  // BeforeScroll fires even when no record matches; the dataset resyncs and AfterScroll fires only
  // on a match.
  if (BeforeScroll) BeforeScroll(*this);
  std::uint8_t* key = KeyBuffer(kiLookup);
  c.FKeyBuffer = key;
  c.FKeyFieldCount = KeyFieldCountOf(key);
  const bool found = c.FindKey(scEqual);
  if (found) {
    WithSharedTableLock([&] { ResyncAtCursor(true); });
    if (AfterScroll) AfterScroll(*this);
  }
  return found;
}

void TKDXTable::GotoNearest() {
  CheckBrowseMode();
  TKDXCursor& c = Cursor(kdxErrNilPointerInGotoKey);
  if (BeforeScroll) BeforeScroll(*this);
  std::uint8_t* key = KeyBuffer(kiLookup);
  c.FKeyBuffer = key;
  c.FKeyFieldCount = KeyFieldCountOf(key);
  // An exclusive key asks for the first record strictly after it, otherwise the first at or after
  // it.
  const bool found = c.FindKey(KeyExclusiveOf(key) ? scGreater : scGreaterEqual);
  // Nothing at or after the key: the last record is the nearest.
  if (!found) c.InternalLast();
  // Unlike GotoKey, this always resyncs and fires AfterScroll.
  WithSharedTableLock([&] { ResyncAtCursor(false); });
  if (AfterScroll) AfterScroll(*this);
}

bool TKDXTable::FindKey(const std::vector<TKDXKeyValue>& values) {
  CheckBrowseMode();
  // The lookup buffer is filled without the dataset ever showing dsSetKey.
  SetKeyFields(kiLookup, values);
  return GotoKey();
}

void TKDXTable::FindNearest(const std::vector<TKDXKeyValue>& values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, values);
  GotoNearest();
}

// ---- Ranges --------------------------------------------------------------------------------

bool TKDXTable::SetCursorRange() {
  TKDXCursor& c = Cursor(kdxErrNilPointerInSetCursorRange);
  // Bytes left in string fields are cleared so memcmp compares only the key values.
  for (TKDXKeyIndex k : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd})
    c.ClearStringFieldsGarbage(KeyBuffer(k));
  const std::size_t size = c.FKeyBufferSize;
  // An unchanged range returns false, so callers skip moving to the first record.
  if (std::memcmp(KeyBuffer(kiRangeStart), KeyBuffer(kiCurRangeStart), size) == 0 &&
      std::memcmp(KeyBuffer(kiRangeEnd), KeyBuffer(kiCurRangeEnd), size) == 0)
    return false;
  // The cursor keeps pointers to the range buffers: it gets the ones in
  // force, which stay put while the next range is edited.
  CopyKeyBuffer(kiRangeStart, kiCurRangeStart);
  CopyKeyBuffer(kiRangeEnd, kiCurRangeEnd);
  std::uint8_t* start = KeyBuffer(kiCurRangeStart);
  std::uint8_t* end = KeyBuffer(kiCurRangeEnd);
  c.ApplyRange(start, end, KeyExclusiveOf(start), KeyExclusiveOf(end), KeyFieldCountOf(start), KeyFieldCountOf(end));
  return true;
}

void TKDXTable::ApplyRange() {
  CheckBrowseMode();
  // The dataset moves to its first record only when the range actually changed.
  if (SetCursorRange()) WithSharedTableLock([&] { First(); });
}

void TKDXTable::CancelRange() {
  CheckBrowseMode();
  // The position is saved before the range is reset, so the resync keeps the current record.
  UpdateCursorPos();
  if (ResetCursorRange()) WithSharedTableLock([&] { ResyncAtCursor(false); });
}

void TKDXTable::SetRange(const std::vector<TKDXKeyValue>& startValues, const std::vector<TKDXKeyValue>& endValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, startValues);
  SetKeyFields(kiRangeEnd, endValues);
  ApplyRange();
}

// ---- Master/detail -------------------------------------------------------------------------

void TKDXTable::SetMasterSource(ds::TDataSource* source) {
  // A chain of masters that comes back to this table would move forever.
  for (ds::TDataSource* s = source; s && s->DataSet();) {
    // Walks the chain through the masters of tables of this class, and stops at any other dataset.
    // If A is B's master, making B the master of A raises here.
    if (s->DataSet() == this) Error(ds::DataSetMessage(ds::DataSetText::CircularDataLinks));
    auto* table = dynamic_cast<TKDXTable*>(s->DataSet());
    s = table ? table->MasterSource() : nullptr;
  }
  FMasterLink.SetDataSource(source);
}

void TKDXTable::SetMasterFields(const std::string& names) {
  FMasterLink.SetFieldNames(names);
  if (Active() && MasterLinkInUse()) MasterChanged();
}

bool TKDXTable::MasterLinkInUse() const {
  // A link with no field names is not in use, even while its master is active.
  return FMasterLink.Active() && !ds::SplitFieldNames(FMasterLink.FieldNames()).empty();
}

void TKDXTable::SetLinkRanges(const std::vector<ds::TField*>& masterFields) {
  // Start and end get the same key built from the master's values, with a field count equal to
  // their number, so the range holds the records whose leading index fields equal the master's.
  if (masterFields.size() > static_cast<std::size_t>(FIndexFieldCount))
    Error(ds::DataSetMessage(ds::DataSetText::FieldIndexOutOfRange));
  std::uint8_t* start = KeyBuffer(kiRangeStart);
  InitKeyBuffer(start);
  SetKeyModified(start, true);
  for (std::size_t i = 0; i < masterFields.size(); ++i) AssignToIndexField(start, i, *masterFields[i]);
  SetKeyFieldCountOf(start, static_cast<std::int32_t>(masterFields.size()));
  CopyKeyBuffer(kiRangeStart, kiRangeEnd);
}

void TKDXTable::CheckMasterRange() {
  // Sets the range without moving to the first record; used after switching index.
  if (!MasterLinkInUse() || !FHandle) return;
  SetLinkRanges(FMasterLink.Fields());
  SetCursorRange();
}

void TKDXTable::MasterChanged() {
  if (!Active() || !MasterLinkInUse()) return;
  // A change in the master reapplies the range and moves to the first matching record.
  CheckBrowseMode();
  SetLinkRanges(FMasterLink.Fields());
  ApplyRange();
}

void TKDXTable::MasterDisabled() {
  if (Active()) CancelRange();
}

void TKDXTable::InternalInsert() {
  if (MasterLinkInUse()) {
    ds::TDataSet* master = FMasterLink.DataSet();
    // A detail record needs a posted master record: inserting while the master is being inserted
    // or is empty is refused.
    if (master->State() == TDataSetState::dsInsert || master->IsEmpty())
      Error(KDXComponentMessage(KDXComponentText::DetailWithoutMaster));
  }
  TKDXDataSet::InternalInsert();
}

void TKDXTable::DoOnNewRecord() {
  if (MasterLinkInUse()) {
    const std::vector<ds::TField*> masterFields = FMasterLink.Fields();
    // Master values go into the leading index fields before the user's new-record event runs, so
    // that event sees them.
    for (std::size_t i = 0; i < masterFields.size(); ++i)
      CopyFieldValue(*masterFields[i], IndexFields(static_cast<std::int32_t>(i)));
  }
  TKDXDataSet::DoOnNewRecord();
  SetDefaultBlobFieldsValues();
}

// ---- Maintenance ---------------------------------------------------------------------------

void TKDXTable::CheckNotInTransaction(KDXNativeErrorCode code, const char* operation) const {
  // Raises with the operation's name while the database has an open transaction.
  if (Database() && Database()->InTransaction()) KDXRaise(code, {operation});
}

// The flag holds the database for the work and is dropped on every path.
template <class F>
void TKDXTable::HoldingDBFlag(TKDXDBFlag flag, F&& work) {
  SetDBFlag(flag, true);
  try {
    work();
  } catch (...) {
    SetDBFlag(flag, false);
    throw;
  }
  SetDBFlag(flag, false);
}

template <class F>
void TKDXTable::WithTableCursor(TKDXDBFlag flag, F&& step) {
  // With the table open, the open handle is used and needs browse mode; otherwise a cursor opened
  // only for this step is freed when the step ends.
  HoldingDBFlag(flag, [&] {
    if (FHandle) {
      CheckBrowseMode();
      step(*FHandle);
    } else {
      std::unique_ptr<TKDXLocalCursor> cursor = NewCursor(false);
      cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      step(*cursor);
    }
  });
}

bool TKDXTable::Exists() {
  // An open table is taken as existing without asking the database.
  if (Active()) return true;
  bool exists = false;
  HoldingDBFlag(dbfTable,
                [&] { exists = Database()->Handle() != nullptr && Database()->Handle()->TableExists(FTableName); });
  return exists;
}

void TKDXTable::CreateTable() {
  CheckInactive();
  if (FTableName.find_first_not_of(' ') == std::string::npos)
    Error(KDXComponentMessage(KDXComponentText::MissingTableName));
  HoldingDBFlag(dbfTable, [&] {
    std::unique_ptr<TKDXLocalCursor> cursor = NewCursor(true);
    AddPersistentFieldsToFieldDefs();
    BuildEngineDefsFromComponent(FTemporary, FTableName);
    CheckNotInTransaction(kdxErrTransactionInCreateTable, "CreateTable");
    // Field, index and constraint definitions are built from the component before the cursor
    // creates the table.
    cursor->CreateTable(FKDXFieldDefs, FKDXIndexDefs, FKDXConstraintDefs);
  });
}

void TKDXTable::DeleteTable() {
  // The table is closed first, so a delete on an open table is not refused.
  Close();
  HoldingDBFlag(dbfTable, [&] {
    std::unique_ptr<TKDXLocalCursor> cursor = NewCursor(true);
    CheckNotInTransaction(kdxErrTransactionInDeleteTable, "DeleteTable");
    cursor->DeleteTable();
  });
}

void TKDXTable::EmptyTable() {
  CheckInactive();
  HoldingDBFlag(dbfTable, [&] { NewCursor(true)->EmptyTable(); });
}

void TKDXTable::RenameTable(const std::string& newTableName) {
  CheckInactive();
  HoldingDBFlag(dbfTable, [&] {
    std::unique_ptr<TKDXLocalCursor> cursor = NewCursor(true);
    CheckNotInTransaction(kdxErrTransactionInRenameTable, "RenameTable");
    cursor->RenameTable(newTableName);
  });
  // The component takes the new name only after the rename succeeded.
  FTableName = newTableName;
}

void TKDXTable::AddIndex(const std::string& name, const std::string& fields,
                         const std::vector<ds::TIndexOption>& options, const std::string& descFields,
                         const std::string& caseInsFields) {
  if (name.empty()) KDXRaise(kdxErrInvalidIndexNameInAddIndex, {name});
  if (ds::SplitFieldNames(fields).empty()) KDXRaise(kdxErrCannotFindIndexFieldInAddIndex, {fields});
  WithTableCursor(dbfIndexList, [&](TKDXCursor& c) {
    CheckNotInTransaction(kdxErrTransactionInAddIndex, "AddIndex");
    c.InternalInitFieldDefs();
    TKDXAdvFieldDefs advFields;
    ds::TFieldDefs scratch;
    // The table's field definitions are read so the index definition can be built against the
    // fields' types and names.
    ReadDefsFromEngine(c.FVisibleFieldDefs, TKDXConstraintDefs(), advFields, scratch);
    TKDXAdvIndexDef adv;
    adv.FName = name;
    adv.FFields = fields;
    adv.FOptions = options;
    adv.FDescFields = descFields;
    adv.FCaseInsFields = caseInsFields;
    TKDXIndexDef def;
    BuildEngineIndexDef(adv, advFields, def);
    if (!c.LockTable(ltX, kAddIndexLockTries, kAddIndexLockDelayMS, false))
      KDXRaise(kdxErrCannotAccessTableExclusiveModeInAddIndex, {FTableName});
    try {
      // The exclusive lock is released whether AddIndex succeeds or throws.
      c.AddIndex(def);
    } catch (...) {
      c.UnlockTable(ltX, true);
      throw;
    }
    c.UnlockTable(ltX, true);
  });
  // Index definitions are read again so IndexDefs lists the new index.
  UpdateIndexDefs();
}

void TKDXTable::DeleteIndex(const std::string& name) {
  WithTableCursor(dbfIndexList, [&](TKDXCursor& c) {
    CheckNotInTransaction(kdxErrTransactionInDeleteIndex, "DeleteIndex");
    c.InternalInitFieldDefs();
    c.DeleteIndex(name);
  });
  UpdateIndexDefs();
}

void TKDXTable::DeleteAllIndexes() {
  WithTableCursor(dbfIndexList, [&](TKDXCursor& c) {
    CheckNotInTransaction(kdxErrTransactionInDeleteAllIndexes, "DeleteAllIndexes");
    c.InternalInitFieldDefs();
    c.DeleteAllIndexes();
  });
  UpdateIndexDefs();
}

void TKDXTable::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  CheckInactive();
  const bool exclusive = FExclusive;
  // The table is opened exclusively for the rename; the old exclusive setting comes back on both
  // paths, and a failure closes the table.
  FExclusive = true;
  try {
    Open();
    CheckNotInTransaction(kdxErrTransactionInRenameField, "RenameField");
    FHandle->RenameField(fieldName, newFieldName);
    Close();
  } catch (...) {
    FExclusive = exclusive;
    Close();
    throw;
  }
  FExclusive = exclusive;
}

bool TKDXTable::IndexExists(const std::string& name) {
  bool exists = false;
  WithTableCursor(dbfIndexList, [&](TKDXCursor& c) { exists = c.IndexExists(name); });
  return exists;
}

std::int32_t TKDXTable::FindOrCreateIndex(const std::string& fields, const std::string& descFields,
                                          const std::string& caseInsFields, bool* createdIndex) {
  const std::vector<std::string> names = ds::SplitFieldNames(fields);
  TKDXStringList ascDesc, cases;
  IndexColumnLists(names, descFields, caseInsFields, ascDesc, cases);
  std::int32_t id = -1;
  bool created = false;
  WithTableCursor(dbfIndexList, [&](TKDXCursor& c) { id = c.FindOrCreateIndex(names, ascDesc, cases, created); });
  // Index definitions are read again only when an index was actually created.
  if (created) UpdateIndexDefs();
  if (createdIndex) *createdIndex = created;
  return id;
}

std::int64_t TKDXTable::LastAutoincValue(std::int32_t fieldIndex) {
  return Cursor(kdxErrNilPointerInLastAutoincValue).LastAutoincValue(fieldIndex);
}

std::int64_t TKDXTable::LastAutoincValue(const std::string& fieldName) {
  TKDXCursor& c = Cursor(kdxErrNilPointerInLastAutoincValue);
  const std::int32_t no = c.FVisibleFieldDefs.GetDefNumberByName(fieldName);
  if (no < 0) Error(ds::DataSetMessage(ds::DataSetText::FieldNotFound, {fieldName}));
  return c.LastAutoincValue(no);
}

bool TKDXTable::IsRecordLocked() {
  TKDXCursor& c = Cursor(kdxErrNilPointerInIsRecordLocked);
  // An empty dataset has no record to test, so the answer is false.
  if (IsEmpty()) return false;
  c.FCurrentRecordBuffer = ActiveBuffer();
  return c.IsRecordLocked();
}

void TKDXTable::ApplyDistinct(const std::string& fields, const std::string& descFields,
                              const std::string& caseInsFields) {
  TKDXCursor& c = Cursor(kdxErrNilPointerInApplyDistinct);
  CheckBrowseMode();
  const std::vector<std::string> names = ds::SplitFieldNames(fields);
  TKDXStringList ascDesc, cases;
  IndexColumnLists(names, descFields, caseInsFields, ascDesc, cases);
  // Distinct rows take the per-column orders and case lists, then the dataset moves to the first
  // one.
  c.ApplyDistinct(names, ascDesc, cases);
  First();
}

}  // namespace kdx
