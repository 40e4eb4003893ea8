/*
 * Implements the cursor state machine that every concrete data set inherits. The engine work is
 * left to the Internal* and GetRecord overrides. The data set keeps two record buffers, active and
 * temporary. Reads go into the temporary one, and the two are swapped only when a read succeeds,
 * so a failed read never damages the record on show. Each public operation fires its Before event,
 * does the engine step, moves the state, tells the registered data sources through DataEvent, and
 * then fires its After events. DisableControls and EnableControls hold back record traffic, and
 * WalkQuietly builds on them to walk the records without visible moves.
 */
#include "platform/dataset/DataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/dataset/DataSource.h"
#include "platform/dataset/DataSetErrors.h"

namespace kavel::dataset {

TDataSet::TDataSet(std::string name) : FName(std::move(name)) {}

// The loop runs over a copy of the source list, so a source that unregisters itself during
// DataSetDestroyed does not disturb the iteration.
TDataSet::~TDataSet() {
  // A concrete data set closes itself in its own destructor, while its
  // Internal* operations still exist; here only the links are let go.
  for (auto* source : std::vector<TDataSource*>(FDataSources)) source->DataSetDestroyed();
}

void TDataSet::CheckActive() const {
  if (!Active()) Error(DataSetMessage(DataSetText::ClosedDataSet));
}

void TDataSet::CheckInactive() const {
  if (Active()) Error(DataSetMessage(DataSetText::OpenDataSet));
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) Error(DataSetMessage(DataSetText::FieldNotFound, {name}));
  return *f;
}

// Setting the same state again does nothing. A real change always clears Modified and sends
// deUpdateState to the links.
void TDataSet::SetState(TDataSetState value) {
  if (FState == value) return;
  FState = value;
  FModified = false;
  DataEvent(TDataEvent::deUpdateState);
}

void TDataSet::CreateFields() {
  FFields.Clear();
  for (int i = 0; i < FFieldDefs.Count(); ++i) FFields.Add(std::make_unique<TField>(*this, FFieldDefs[i]));
}

void TDataSet::OpenCursor() { InternalOpen(); }

void TDataSet::CloseCursor() { InternalClose(); }

// While opening, the state is dsOpening, so Active() still answers false. Fields are built from
// the definitions only when none exist, and they are marked as default so that Close drops them
// again.
void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    DoEvent(BeforeOpen);
    FState = TDataSetState::dsOpening;
    try {
      OpenCursor();
      if (FFields.Count() == 0) {
        FDefaultFields = true;
        CreateFields();
      }
      LayoutCalcFields();
      FActiveBuffer = AllocRecordBuffer();
      FTempBuffer = AllocRecordBuffer();
    } catch (...) {
      FState = TDataSetState::dsInactive;
      FreeBuffers();
      try {
        CloseCursor();
      } catch (...) {
        // The open failure is the error to report.
      }
      throw;
    }
    FState = TDataSetState::dsInactive;
    SetState(TDataSetState::dsBrowse);
    // The first record is read, and BOF is then forced to true even when a record was found, so a
    // freshly opened set reports that it stands at its start.
    InternalFirst();
    ReadRecordAt(TGetMode::gmNext);
    FBOF = true;
    DataEvent(TDataEvent::deDataSetChange);
    DoEvent(AfterOpen);
    DoEvent(AfterScroll);
  } else {
    // Pending edits are cancelled, not posted, before BeforeClose fires.
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) Cancel();
    DoEvent(BeforeClose);
    SetState(TDataSetState::dsInactive);
    FreeBuffers();
    FHasRecord = false;
    FBOF = FEOF = true;
    CloseCursor();
    if (FDefaultFields) {
      FFields.Clear();
      FDefaultFields = false;
    }
    DoEvent(AfterClose);
  }
}

void TDataSet::FreeBuffers() {
  // Either buffer may be null, as after an open that failed between the two allocations.
  if (FActiveBuffer) FreeRecordBuffer(FActiveBuffer);
  if (FTempBuffer) FreeRecordBuffer(FTempBuffer);
  FActiveBuffer = FTempBuffer = nullptr;
}

// Reads one record into the temporary buffer and takes it as the active
// one when the read succeeded; the active record stays when it did not.
void TDataSet::ReadRecordAt(TGetMode mode) {
  // The read goes into the temporary buffer, so a failed fetch leaves the active record unchanged.
  TGetResult r = FetchRecord(FTempBuffer, mode, true);
  if (r == TGetResult::grOK) {
    std::swap(FTempBuffer, FActiveBuffer);
    FHasRecord = true;
    FBOF = FEOF = false;
    return;
  }
  if (r == TGetResult::grError) Error(DataSetMessage(DataSetText::CannotRetrieveRecord));
  if (mode == TGetMode::gmNext || mode == TGetMode::gmCurrent) FEOF = true;
  if (mode == TGetMode::gmPrior) FBOF = true;
  // Only a failed gmCurrent read means there is no record at all. A failed gmNext or gmPrior read
  // only marks the end it ran into.
  if (mode == TGetMode::gmCurrent) FHasRecord = false;
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState old = FState;
  FState = value;
  return old;
}

void TDataSet::UpdateCursorPos() {
  if (FHasRecord) InternalSetToRecord(FActiveBuffer);
}

void TDataSet::Resync() {
  UpdateCursorPos();
  ResyncAtCursor(false);
}

// The current record is tried first, then, unless the match must be exact, the next one and then
// the prior one. For example, a cursor left past the last record fails on current and on next, and
// then lands on the last record through prior. The links hear deDataSetChange before a missing
// exact record raises its error.
void TDataSet::ResyncAtCursor(bool exact) {
  FHasRecord = false;
  bool found = FetchRecord(FTempBuffer, TGetMode::gmCurrent, false) == TGetResult::grOK;
  if (!found && !exact)
    found = FetchRecord(FTempBuffer, TGetMode::gmNext, false) == TGetResult::grOK ||
            FetchRecord(FTempBuffer, TGetMode::gmPrior, false) == TGetResult::grOK;
  if (found) std::swap(FTempBuffer, FActiveBuffer);
  FHasRecord = found;
  FBOF = FEOF = !found;
  DataEvent(TDataEvent::deDataSetChange);
  if (exact && !found) Error(DataSetMessage(DataSetText::RecordNotFound));
}

// BOF is always set, and EOF is set as well when the read found nothing, which marks an empty set.
void TDataSet::ReadFirstAfterReposition() {
  FHasRecord = false;
  ReadRecordAt(TGetMode::gmNext);
  FBOF = true;
  if (!FHasRecord) FEOF = true;
  DataEvent(TDataEvent::deDataSetChange);
}

// First and Last: reposition the cursor at one end and read the record
// next to it.
void TDataSet::MoveToEnd(bool last) {
  // Any pending edit is posted or cancelled first. Last reads backwards from the end, so the
  // record it lands on is the final one, and EOF is still set to true.
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  if (last)
    InternalLast();
  else
    InternalFirst();
  FHasRecord = false;
  ReadRecordAt(last ? TGetMode::gmPrior : TGetMode::gmNext);
  (last ? FEOF : FBOF) = true;
  DataEvent(TDataEvent::deDataSetChange);
  DoEvent(AfterScroll);
}

void TDataSet::First() { MoveToEnd(false); }

void TDataSet::Last() { MoveToEnd(true); }

// The method returns how far the cursor actually moved. For example, MoveBy(5) with three records
// after the current one moves 3, sets EOF and returns 3. The engine cursor is put back on the
// active record before each step, in case something else moved it. It returns 0 without any events
// on an empty set or a zero distance.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  if (distance == 0 || !FHasRecord) return 0;
  DoEvent(BeforeScroll);
  int moved = 0;
  TGetMode mode = distance > 0 ? TGetMode::gmNext : TGetMode::gmPrior;
  FBOF = FEOF = false;
  while (moved != distance) {
    InternalSetToRecord(FActiveBuffer);
    TGetResult r = FetchRecord(FTempBuffer, mode, true);
    if (r == TGetResult::grError) Error(DataSetMessage(DataSetText::CannotRetrieveRecord));
    if (r != TGetResult::grOK) {
      if (mode == TGetMode::gmNext)
        FEOF = true;
      else
        FBOF = true;
      break;
    }
    std::swap(FTempBuffer, FActiveBuffer);
    moved += distance > 0 ? 1 : -1;
  }
  if (moved != 0) DataEvent(TDataEvent::deDataSetScroll);
  DoEvent(AfterScroll);
  return moved;
}

void TDataSet::Next() {
  if (!FEOF) MoveBy(1);
}

void TDataSet::Prior() {
  if (!FBOF) MoveBy(-1);
}

// The links first get deCheckBrowseMode, then UpdateRecord pulls in their control values. A
// modified edit or insert is posted. An untouched one is cancelled, so a blank insert disappears
// when the user moves away.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) {
    UpdateRecord();
    if (FModified)
      Post();
    else
      Cancel();
  } else if (FState == TDataSetState::dsSetKey) {
    Post();
  }
}

void TDataSet::UpdateRecord() {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert && FState != TDataSetState::dsSetKey)
    Error(DataSetMessage(DataSetText::NotEditing));
  DataEvent(TDataEvent::deUpdateRecord);
}

// Each non-data field takes one has-value byte plus its data size. For example, calculated fields
// of sizes 8 and 4 get offsets 0 and 9, and FCalcFieldsSize ends at 14.
void TDataSet::LayoutCalcFields() {
  FCalcFieldsSize = 0;
  for (int i = 0; i < FFields.Count(); ++i) {
    TField& f = FFields[i];
    if (f.FieldKind() == TFieldKind::fkData) continue;
    f.FCalcOffset = FCalcFieldsSize;
    FCalcFieldsSize += 1 + f.DataSize();
  }
}

TGetResult TDataSet::FetchRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  TGetResult r = GetRecord(buffer, mode, doCheck);
  if (r == TGetResult::grOK) GetCalcFields(buffer);
  return r;
}

void TDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (TRecordBuffer area = FCalcFieldsSize > 0 ? CalcArea(buffer) : nullptr)
    std::memset(area, 0, static_cast<std::size_t>(FCalcFieldsSize));
}

// Runs OnCalcFields on one record buffer in the calculating state; the
// state change is not told to the links, as nothing they show changes.
void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  // When there is no calculated area the method returns at once. Otherwise the area is zeroed
  // before OnCalcFields runs, so a handler that skips a field leaves it null.
  if (FCalcFieldsSize == 0 || !CalcArea(buffer)) return;
  ClearCalcFields(buffer);
  if (!OnCalcFields) return;
  ReadBuffer(buffer, [&] { OnCalcFields(*this); });
}

// The previous state and calc buffer are saved and restored on both the normal and the throwing
// path, so these calls can nest.
void TDataSet::ReadBuffer(TRecordBuffer buffer, const std::function<void()>& read) {
  const TDataSetState saved = FState;
  TRecordBuffer savedBuffer = FCalcBuffer;
  FState = TDataSetState::dsCalcFields;
  FCalcBuffer = buffer;
  try {
    read();
  } catch (...) {
    FState = saved;
    FCalcBuffer = savedBuffer;
    throw;
  }
  FState = saved;
  FCalcBuffer = savedBuffer;
}

// A zero flag byte means null. A null buffer only asks whether the field has a value.
bool TDataSet::GetCalcFieldData(const TField& field, void* buffer) {
  // Key and filter buffers carry no calculated values.
  if (FState == TDataSetState::dsSetKey || FState == TDataSetState::dsFilter) return false;
  TRecordBuffer record = FState == TDataSetState::dsCalcFields ? FCalcBuffer : GetActiveRecordBuffer();
  TRecordBuffer area = record ? CalcArea(record) : nullptr;
  if (!area || field.FCalcOffset < 0) return false;
  const unsigned char* slot = area + field.FCalcOffset;
  if (slot[0] == 0) return false;
  if (buffer) std::memcpy(buffer, slot + 1, static_cast<std::size_t>(field.DataSize()));
  return true;
}

// This is allowed only inside the calculating state. A null buffer marks the slot null and zeroes
// its bytes.
void TDataSet::SetCalcFieldData(TField& field, const void* buffer) {
  if (FState != TDataSetState::dsCalcFields)
    Error(DataSetMessage(DataSetText::FieldCannotBeModified, {field.FieldName()}));
  TRecordBuffer area = CalcArea(FCalcBuffer);
  if (!area || field.FCalcOffset < 0) return;
  unsigned char* slot = area + field.FCalcOffset;
  slot[0] = buffer ? 1 : 0;
  if (buffer)
    std::memcpy(slot + 1, buffer, static_cast<std::size_t>(field.DataSize()));
  else
    std::memset(slot + 1, 0, static_cast<std::size_t>(field.DataSize()));
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::DoOnNewRecord() { DoEvent(OnNewRecord); }

// The bookmark of the current record is kept so that cancelling the insert can return to it, and
// it is empty when the set was empty. After the swap the new record is active and the temporary
// buffer still holds the old one, which is why the swap is undone if OnNewRecord throws.
void TDataSet::BeginInsertAppend(bool append) {
  CheckBrowseMode();
  if (!GetCanModify()) Error(DataSetMessage(DataSetText::ReadOnlyDataSet));
  DoEvent(BeforeInsert);
  DoEvent(BeforeScroll);
  FInsertReturn = FHasRecord ? GetBookmarkData(FActiveBuffer) : TBookmark{};
  if (append) InternalLast();
  InternalInsert();
  InitRecord(FTempBuffer);
  if (append) SetBookmarkFlag(FTempBuffer, TBookmarkFlag::bfEOF);
  std::swap(FTempBuffer, FActiveBuffer);
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failed OnNewRecord leaves no half-made record behind.
    InternalCancel();
    std::swap(FTempBuffer, FActiveBuffer);
    SetState(TDataSetState::dsBrowse);
    throw;
  }
  // Modified is cleared after OnNewRecord, so defaults set there do not count as edits. An insert
  // with only those defaults is cancelled by CheckBrowseMode.
  FModified = false;
  DataEvent(TDataEvent::deDataSetChange);
  DoEvent(AfterInsert);
  DoEvent(AfterScroll);
}

void TDataSet::Insert() { BeginInsertAppend(false); }

void TDataSet::Append() { BeginInsertAppend(true); }

// Runs an engine step under its error event: the handler may let the
// error surface, abort silently or retry the step.
void TDataSet::WithErrorHandler(const TDataSetErrorEvent& handler, const std::function<void()>& step) {
  // EAbort passes through untouched. For any other error the handler chooses the action. The
  // default, daFail, rethrows the error, daAbort turns it into a silent EAbort, and daRetry runs
  // the step again.
  for (;;) {
    try {
      step();
      return;
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& e) {
      TDataAction action = TDataAction::daFail;
      if (handler) handler(*this, e, action);
      if (action == TDataAction::daAbort) throw EAbort();
      if (action != TDataAction::daRetry) throw;
    }
  }
}

// Calling Edit while already editing or inserting does nothing. On an empty set, Edit starts an
// insert instead.
void TDataSet::Edit() {
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
  if (!FHasRecord) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) Error(DataSetMessage(DataSetText::ReadOnlyDataSet));
  DoEvent(BeforeEdit);
  WithErrorHandler(OnEditError, [this] {
    InternalSetToRecord(FActiveBuffer);
    InternalEdit();
  });
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  DoEvent(AfterEdit);
}

// Read-only fields, non-data fields and auto-increment fields are not checked, since the user
// cannot fill them.
void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < FFields.Count(); ++i) {
    TField& f = FFields[i];
    if (f.Required() && !f.ReadOnly() && f.FieldKind() == TFieldKind::fkData && f.DataType() != TFieldType::ftAutoInc &&
        f.IsNull())
      Error(DataSetMessage(DataSetText::FieldMustHaveValue, {f.DisplayLabel()}));
  }
}

// In dsSetKey, Post ends key entry without writing a record. In browse state it returns silently.
// After InternalPost, Resync re-reads the record so the active buffer shows what was stored.
void TDataSet::Post() {
  UpdateRecord();
  if (FState == TDataSetState::dsSetKey) {
    DataEvent(TDataEvent::deCheckBrowseMode);
    SetState(TDataSetState::dsBrowse);
    return;
  }
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoEvent(BeforePost);
  CheckRequiredFields();
  WithErrorHandler(OnPostError, [this] { InternalPost(); });
  SetState(TDataSetState::dsBrowse);
  FHasRecord = true;
  Resync();
  DoEvent(AfterPost);
}

void TDataSet::Cancel() {
  if (FState == TDataSetState::dsSetKey) {
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoEvent(BeforeCancel);
  bool wasInsert = FState == TDataSetState::dsInsert;
  InternalCancel();
  // The dropped record is gone before the links hear of browse mode: a grid
  // that reads the records on that event must not look for it.
  if (wasInsert) FHasRecord = false;
  SetState(TDataSetState::dsBrowse);
  if (wasInsert) {
    // Back to the record that was current before the insert began.
    FHasRecord = false;
    // The base BookmarkValid always answers false. Unless a concrete set overrides it, cancelling
    // an insert falls back to the first record.
    if (!FInsertReturn.empty() && BookmarkValid(FInsertReturn)) {
      InternalGotoBookmark(FInsertReturn);
      FHasRecord = FetchRecord(FActiveBuffer, TGetMode::gmCurrent, false) == TGetResult::grOK;
    }
    if (FHasRecord) {
      FBOF = FEOF = false;
      DataEvent(TDataEvent::deDataSetChange);
    } else {
      InternalFirst();
      ReadFirstAfterReposition();
    }
  } else {
    Resync();
  }
  DoEvent(AfterCancel);
}

// Deleting during an insert just cancels the insert. Deleting from an empty set raises an error.
void TDataSet::Delete() {
  CheckActive();
  if (FState == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (!FHasRecord) Error(DataSetMessage(DataSetText::EmptyDataSet));
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoEvent(BeforeDelete);
  DoEvent(BeforeScroll);
  WithErrorHandler(OnDeleteError, [this] {
    InternalSetToRecord(FActiveBuffer);
    InternalDelete();
  });
  SetState(TDataSetState::dsBrowse);
  // The cursor now stands on the record after the deleted one.
  FHasRecord = false;
  // The record after the deleted one is tried first, then the one before it. Deleting the last
  // record therefore lands on its predecessor, and deleting the only record leaves the set empty
  // with BOF and EOF set.
  if (FetchRecord(FTempBuffer, TGetMode::gmCurrent, false) == TGetResult::grOK ||
      FetchRecord(FTempBuffer, TGetMode::gmPrior, false) == TGetResult::grOK) {
    std::swap(FTempBuffer, FActiveBuffer);
    FHasRecord = true;
    FBOF = FEOF = false;
  } else {
    FBOF = FEOF = true;
  }
  DataEvent(TDataEvent::deDataSetChange);
  DoEvent(AfterDelete);
  DoEvent(AfterScroll);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoEvent(BeforeRefresh);
  InternalRefresh();
  Resync();
  DoEvent(AfterRefresh);
}

TBookmark TDataSet::GetBookmark() {
  // The result is an empty bookmark when the set is closed or has no record. GotoBookmark ignores
  // an empty one.
  if (!Active() || !FHasRecord) return {};
  return GetBookmarkData(FActiveBuffer);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  InternalGotoBookmark(bookmark);
  FHasRecord = false;
  Resync();
  DoEvent(AfterScroll);
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// An empty bookmark sorts after any non-empty one. Two non-empty bookmarks are ordered by the
// bookmark type's own comparison operators.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  return a == b ? 0 : (a < b ? -1 : 1);
}

// By default the count and the record number are reported as -1, and setting the number is
// ignored.
int TDataSet::RecordCount() { return -1; }
int TDataSet::RecNo() { return -1; }
void TDataSet::SetRecNo(int) {}

void TDataSet::SetFiltered(bool value) { FFiltered = value; }

bool TDataSet::GetFieldData(const TField&, void*) { return false; }
void TDataSet::SetFieldData(TField& field, const void*) {
  Error(DataSetMessage(DataSetText::FieldCannotBeModified, {field.FieldName()}));
}
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) { return nullptr; }

// While inactive or opening, and on an empty browse, there is no buffer. During an insert the new
// record's buffer is returned even though FHasRecord is false.
TRecordBuffer TDataSet::GetActiveRecordBuffer() {
  if (FState == TDataSetState::dsInactive || FState == TDataSetState::dsOpening) return nullptr;
  if (FState == TDataSetState::dsCalcFields) return FCalcBuffer;
  return FHasRecord || FState == TDataSetState::dsInsert ? FActiveBuffer : nullptr;
}

void TDataSet::InternalHandleException() {}

// Disabling is counted, so each DisableControls call needs its own EnableControls.
void TDataSet::DisableControls() { ++FDisableCount; }

// Extra EnableControls calls are ignored. A single deDataSetChange goes out only if something was
// held back while the controls were disabled.
void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0 && FPendingChange) {
    FPendingChange = false;
    SendDataEvent(TDataEvent::deDataSetChange, nullptr);
  }
}

// A change to a data field marks the record modified, except during key entry. While editing or
// inserting, it also recalculates the calculated fields.
void TDataSet::DataEvent(TDataEvent event, const TField* info) {
  if (event == TDataEvent::deFieldChange && info && info->FieldKind() == TFieldKind::fkData &&
      FState != TDataSetState::dsSetKey) {
    FModified = true;
    // The calculated fields follow the record being edited.
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) GetCalcFields(FActiveBuffer);
  }
  if (FDisableCount != 0) {
    // State changes still reach the links; record traffic waits.
    if (event == TDataEvent::deUpdateState || event == TDataEvent::deCheckBrowseMode ||
        event == TDataEvent::deUpdateRecord) {
      SendDataEvent(event, info);
    } else {
      FPendingChange = true;
    }
    return;
  }
  SendDataEvent(event, info);
}

void TDataSet::SendDataEvent(TDataEvent event, const TField* info) {
  for (auto* source : std::vector<TDataSource*>(FDataSources)) source->DataEvent(event, info);
}

// Registering the same source twice keeps only one entry.
void TDataSet::RegisterDataSource(TDataSource* source) {
  if (std::find(FDataSources.begin(), FDataSources.end(), source) == FDataSources.end()) FDataSources.push_back(source);
}

void TDataSet::UnregisterDataSource(TDataSource* source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), source), FDataSources.end());
}

// The scroll handlers are moved out for the walk and put back by Restore's destructor, which also
// re-enables controls, even when the walk throws. The return to home happens while the controls
// are still disabled and without scroll events. The links therefore see one deDataSetChange and no
// scroll at all.
void WalkQuietly(TDataSet& ds, const TBookmark& home, const std::function<void()>& walk) {
  auto before = std::move(ds.BeforeScroll);
  auto after = std::move(ds.AfterScroll);
  ds.DisableControls();
  struct Restore {
    TDataSet& ds;
    TDataSet::TDataSetNotifyEvent& before;
    TDataSet::TDataSetNotifyEvent& after;
    ~Restore() {
      ds.BeforeScroll = std::move(before);
      ds.AfterScroll = std::move(after);
      ds.EnableControls();
    }
  } restore{ds, before, after};
  try {
    walk();
  } catch (...) {
    try {
      if (!home.empty()) ds.GotoBookmark(home);
    } catch (...) {
      // The walk's own error is the one to report.
    }
    throw;
  }
  if (!home.empty()) ds.GotoBookmark(home);
}

}  // namespace kavel::dataset
