/*
 * Carries a data set's change notifications out to controls and detail data sets. A TDataSource
 * registers with one data set and receives its DataEvent calls. It filters them: state events pass
 * only when the effective state differs, and other events pass only while the source is enabled.
 * It forwards each event to its attached TDataLinks, then fires its own callbacks. Each link turns
 * events into virtual hooks: TFieldDataLink tracks one field's pending edit, and TMasterDataLink
 * tells a detail when the master moves or a key field changes. Source and link point at each other
 * through plain pointers, kept in step by AddLink/RemoveLink and by SourceDetached when a source
 * goes first.
 */
#include "platform/dataset/DataSource.h"

#include <algorithm>

#include "platform/dataset/DataSet.h"

namespace kavel::dataset {

TDataSource::TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }

// Leaving the data set first sends deUpdateState, so links see the inactive state while still
// attached. Each link's back pointer is then cleared, so its destructor won't call RemoveLink on
// this destroyed source.
TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  // Iterates a copy because SourceDetached runs UpdateState, whose virtual hooks may attach or
  // detach links and so change FLinks.
  for (auto* link : std::vector<TDataLink*>(FLinks)) link->SourceDetached();
}

// Does nothing for the same data set. The deUpdateState sent afterwards reaches links only if
// State() differs from FLastState: moving between two data sets that are both browsing notifies
// nobody.
void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  if (FDataSet) FDataSet->UnregisterDataSource(this);
  FDataSet = dataSet;
  if (FDataSet) FDataSet->RegisterDataSource(this);
  DataEvent(TDataEvent::deUpdateState, nullptr);
}

// Called while the data set is going away, so it drops the pointer without unregistering.
void TDataSource::DataSetDestroyed() {
  FDataSet = nullptr;
  DataEvent(TDataEvent::deUpdateState, nullptr);
}

// While disabled, State() reports dsInactive, so links turn inactive and only state events get
// through DataEvent.
void TDataSource::SetEnabled(bool v) {
  FEnabled = v;
  DataEvent(TDataEvent::deUpdateState, nullptr);
}

TDataSetState TDataSource::State() const {
  return FDataSet && FEnabled ? FDataSet->State() : TDataSetState::dsInactive;
}

// Starts editing only from browse on a modifiable data set, but also returns true when the data
// set is already in edit or insert.
bool TDataSource::Edit() {
  if (State() == TDataSetState::dsBrowse && FDataSet->CanModify()) FDataSet->Edit();
  return State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert;
}

// A disabled source whose data set goes from browse to edit still reports dsInactive, so the state
// check stops the event and nothing is sent.
void TDataSource::DataEvent(TDataEvent event, const TField* info) {
  if (event == TDataEvent::deUpdateState) {
    TDataSetState now = State();
    if (now == FLastState) return;
    FLastState = now;
  } else if (!FEnabled) {
    return;
  }
  // Copied for the same reason as in the destructor. Links hear each event before this source's
  // own callbacks.
  for (auto* link : std::vector<TDataLink*>(FLinks)) link->DataEvent(event, info);
  switch (event) {
    case TDataEvent::deUpdateState:
      if (OnStateChange) OnStateChange(*this);
      break;
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      // Only a field change carries its field; record, scroll and layout events pass null.
      if (OnDataChange) OnDataChange(*this, event == TDataEvent::deFieldChange ? info : nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default: break;
  }
}

// Adding an attached link again does nothing, so a link hears each event at most once.
void TDataSource::AddLink(TDataLink* link) {
  if (std::find(FLinks.begin(), FLinks.end(), link) == FLinks.end()) FLinks.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) {
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), link), FLinks.end());
}

TDataLink::~TDataLink() {
  if (FDataSource) FDataSource->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == FDataSource) return;
  if (FDataSource) FDataSource->RemoveLink(this);
  FDataSource = source;
  if (FDataSource) FDataSource->AddLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

// FEditing moves only when UpdateState runs, so this is true only once the data set's new state
// has reached this link.
bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  return FEditing;
}

// FUpdating stops a deUpdateRecord raised during UpdateData from re-entering here. It is reset on
// both the normal and the exceptional path.
void TDataLink::UpdateRecord() {
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

// dsOpening counts as inactive, dsSetKey counts as editing, and a read-only link is never editing.
// Hooks fire only on a change, ActiveChanged before EditingChanged.
void TDataLink::UpdateState() {
  TDataSetState s = FDataSource ? FDataSource->State() : TDataSetState::dsInactive;
  bool active = s != TDataSetState::dsInactive && s != TDataSetState::dsOpening;
  bool editing =
      !FReadOnly && (s == TDataSetState::dsEdit || s == TDataSetState::dsInsert || s == TDataSetState::dsSetKey);
  if (active != FActive) {
    FActive = active;
    ActiveChanged();
  }
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

// Apart from state updates, events are dropped while the link is inactive.
void TDataLink::DataEvent(TDataEvent event, const TField* info) {
  switch (event) {
    case TDataEvent::deUpdateState: UpdateState(); break;
    case TDataEvent::deFieldChange:
      if (FActive) RecordChanged(info);
      break;
    case TDataEvent::deRecordChange:
      if (FActive) RecordChanged(nullptr);
      break;
    case TDataEvent::deDataSetChange:
      if (FActive) DataSetChanged();
      break;
    case TDataEvent::deDataSetScroll:
      if (FActive) DataSetScrolled(0);
      break;
    case TDataEvent::deLayoutChange:
      if (FActive) LayoutChanged();
      break;
    case TDataEvent::deUpdateRecord:
      if (FActive && !FUpdating) UpdateRecord();
      break;
    case TDataEvent::deCheckBrowseMode:
      if (FActive) CheckBrowseMode();
      break;
    default: break;
  }
}

void TFieldDataLink::SetFieldName(std::string name) {
  FFieldName = std::move(name);
  if (OnDataChange) OnDataChange();
}

// Looked up by name on each call, and null while inactive or when no field has that name.
TField* TFieldDataLink::Field() const {
  TDataSet* ds = DataSet();
  return ds && Active() ? ds->FindField(FFieldName) : nullptr;
}

void TFieldDataLink::Reset() {
  FModified = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::ActiveChanged() {
  FModified = false;
  if (OnActiveChange) OnActiveChange();
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

// A null field means the whole record changed. Any change that concerns this field discards the
// pending edit before the control reloads.
void TFieldDataLink::RecordChanged(const TField* field) {
  if (field == nullptr || field == Field()) {
    FModified = false;
    if (OnDataChange) OnDataChange();
  }
}

// The flag is cleared only after the callback, so a callback that throws leaves the edit pending.
void TFieldDataLink::UpdateData() {
  if (FModified) {
    if (OnUpdateData) OnUpdateData();
    FModified = false;
  }
}

void TFieldDataLink::LayoutChanged() { RecordChanged(nullptr); }

// Empty while inactive; otherwise one entry per name of the semicolon list, resolved through
// FieldByName.
std::vector<TField*> TMasterDataLink::Fields() const {
  std::vector<TField*> out;
  TDataSet* master = DataSet();
  if (!master || !Active()) return out;
  for (const auto& name : SplitFieldNames(FFieldNames)) out.push_back(&master->FieldByName(name));
  return out;
}

void TMasterDataLink::Notify() {
  if (Active()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::ActiveChanged() { Notify(); }

void TMasterDataLink::RecordChanged(const TField* field) {
  // Only a changed key field moves the detail; other edits of the master
  // leave its details where they are.
  if (field == nullptr) return;
  // Matches by pointer identity against the master's current key fields.
  for (TField* f : Fields())
    if (f == field) {
      Notify();
      return;
    }
}

// Every scroll or whole-data-set change of the master notifies the detail, whatever its cause.
void TMasterDataLink::DataSetScrolled(int) { Notify(); }

void TMasterDataLink::DataSetChanged() { Notify(); }

}  // namespace kavel::dataset
