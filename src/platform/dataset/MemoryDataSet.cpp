/*
 * Keeps a data set's records in memory, each as a byte row of one null flag per field (1 means
 * set) followed by the fields' native values, stored by an integer id. A second list holds the ids
 * that pass the active range and the OnFilterRecord filter, sorted by the current index, and a
 * cursor position into that list drives navigation, bookmarks and RecNo. The list is rebuilt
 * whenever records, filter, index, range or master values change. Range keys are record-shaped
 * buffers that field setters write into while the data set is in dsSetKey state, and master-detail
 * links fill them from the master's field values.
 */
#include "platform/dataset/MemoryDataSet.h"
#include "platform/dataset/DataSetErrors.h"

#include <algorithm>
#include <cstring>

#include "platform/text/Codepage.h"
#include "platform/text/Collator.h"

namespace kavel::dataset {
namespace {

template <class T>
T Load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
int Cmp(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Orders two native values of type t, returning -1, 0 or 1. Integral kinds compare numerically, so
// an ftBoolean true (-1) sorts before false (0).
int CompareNative(TFieldType t, const unsigned char* a, const unsigned char* b, int size, bool caseInsensitive) {
  switch (t) {
    case TFieldType::ftSmallint:
    case TFieldType::ftBoolean: return Cmp(Load<std::int16_t>(a), Load<std::int16_t>(b));
    case TFieldType::ftWord: return Cmp(Load<std::uint16_t>(a), Load<std::uint16_t>(b));
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftDate:
    case TFieldType::ftTime: return Cmp(Load<std::int32_t>(a), Load<std::int32_t>(b));
    case TFieldType::ftLargeint: return Cmp(Load<std::int64_t>(a), Load<std::int64_t>(b));
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: return Cmp(Load<double>(a), Load<double>(b));
    case TFieldType::ftString:
    case TFieldType::ftGuid: {
      // Strings are read up to their zero terminator but never past size bytes.
      auto la = text::BoundedLength(reinterpret_cast<const char*>(a), size);
      auto lb = text::BoundedLength(reinterpret_cast<const char*>(b), size);
      return text::CompareAnsi(reinterpret_cast<const char*>(a), la, reinterpret_cast<const char*>(b), lb,
                               caseInsensitive ? text::CaseSensitivity::Insensitive : text::CaseSensitivity::Sensitive);
    }
    case TFieldType::ftWideString: {
      // size is in bytes, so size / 2 UTF-16 units are copied and then cut at the first zero unit.
      std::u16string wa(static_cast<std::size_t>(size / 2), u'\0'), wb(wa.size(), u'\0');
      std::memcpy(wa.data(), a, wa.size() * 2);
      std::memcpy(wb.data(), b, wb.size() * 2);
      wa.resize(text::BoundedLength(wa.data(), static_cast<std::ptrdiff_t>(wa.size())));
      wb.resize(text::BoundedLength(wb.data(), static_cast<std::ptrdiff_t>(wb.size())));
      return text::Collator::Instance().Compare(
          wa, wb, caseInsensitive ? text::CaseSensitivity::Insensitive : text::CaseSensitivity::Sensitive);
    }
    default: {
      // Any other kind (e.g. ftBytes) is compared byte by byte over the full size.
      int r = std::memcmp(a, b, static_cast<std::size_t>(size));
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
  }
}

}  // namespace

TMemoryDataSet::TMemoryDataSet(std::string name) : TIndexedDataSet(std::move(name)) {}

TMemoryDataSet::~TMemoryDataSet() {
  try {
    Close();
  } catch (...) {
    // Destruction cannot report; the records die with the data set anyway.
  }
}

// Places field i's value at offset n plus the sizes of the fields before it, after the n null
// flags. Example: an ftInteger and an ftString of Size 10 give offsets 2 and 6 and FDataSize 17;
// the id then takes bytes 17–20 and the bookmark flag byte 21, so FRecordSize is 22.
void TMemoryDataSet::Layout() {
  const int n = FieldDefs().Count();
  FOffsets.assign(static_cast<std::size_t>(n), 0);
  int offset = n;
  for (int i = 0; i < n; ++i) {
    FOffsets[static_cast<std::size_t>(i)] = offset;
    // A temporary field is built only to learn the definition's native size and whether it is a
    // BLOB kind.
    TField probe(*this, FieldDefs()[i]);
    if (probe.IsBlob()) Error(DataSetMessage(DataSetText::MemoryBlobUnsupported));
    offset += probe.DataSize();
  }
  FDataSize = offset;
  FRecordSize = offset + 5;
}

void TMemoryDataSet::InternalOpen() {
  if (FieldDefs().Count() == 0) Error(DataSetMessage(DataSetText::NoFieldsDefined));
  Layout();
  // Every key buffer is record-sized and zeroed, so all key fields start null.
  FKeys.assign(kiCount, Record(static_cast<std::size_t>(FRecordSize), 0));
  FOpen = true;
  FPos = -1;
  RebuildVisible();
  if (FMasterLink && FMasterLink->Active()) {
    FOpen = true;
    MasterChanged();
  }
}

void TMemoryDataSet::InternalClose() {
  FOpen = false;
  FVisible.clear();
  FRangeActive = false;
  FKeys.clear();
  if (FFilterBuffer) FreeRecordBuffer(FFilterBuffer);
}

TRecordBuffer TMemoryDataSet::AllocRecordBuffer() {
  // Calculated fields live after FRecordSize; zero-filling leaves every field null.
  const auto size = static_cast<std::size_t>(FRecordSize + CalcFieldsSize());
  auto* b = new unsigned char[size];
  std::memset(b, 0, size);
  return b;
}

void TMemoryDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

std::int32_t TMemoryDataSet::IdOf(TRecordBuffer buffer) const { return Load<std::int32_t>(buffer + FDataSize); }

void TMemoryDataSet::SetId(TRecordBuffer buffer, std::int32_t id) const { std::memcpy(buffer + FDataSize, &id, 4); }

std::vector<const TField*> TMemoryDataSet::IndexFields() const {
  std::vector<const TField*> out;
  // Empty when no index is selected or the named index is no longer defined.
  if (FIndexName.empty()) return out;
  const TIndexDef* def = const_cast<TMemoryDataSet*>(this)->IndexDefs().Find(FIndexName);
  if (!def) return out;
  for (const auto& name : SplitFieldNames(def->Fields)) out.push_back(&FieldByName(name));
  return out;
}

// Compares two record-shaped buffers on the current index fields; keyFields above 0 limits the
// comparison to that many leading fields. Null sorts before any value, and ixDescending reverses
// the whole result.
int TMemoryDataSet::CompareRecords(const unsigned char* a, const unsigned char* b, int keyFields) const {
  const TIndexDef* def = FIndexName.empty() ? nullptr : const_cast<TMemoryDataSet*>(this)->IndexDefs().Find(FIndexName);
  auto fields = IndexFields();
  int used = keyFields <= 0 ? static_cast<int>(fields.size()) : std::min(keyFields, static_cast<int>(fields.size()));
  for (int i = 0; i < used; ++i) {
    const TField* f = fields[static_cast<std::size_t>(i)];
    auto k = static_cast<std::size_t>(f->FieldNo() - 1);
    bool na = a[k] == 0, nb = b[k] == 0;
    int r;
    if (na || nb) {
      r = na == nb ? 0 : (na ? -1 : 1);  // nulls first
    } else {
      bool ci =
          def && (def->HasOption(TIndexOption::ixCaseInsensitive) ||
                  std::any_of(SplitFieldNames(def->CaseInsFields).begin(), SplitFieldNames(def->CaseInsFields).end(),
                              [&](const std::string& n) { return SameText(n, f->FieldName()); }));
      r = CompareNative(f->DataType(), a + FOffsets[k], b + FOffsets[k], f->DataSize(), ci);
    }
    if (r != 0) return def && def->HasOption(TIndexOption::ixDescending) ? -r : r;
  }
  return 0;
}

// A record is in range when it is not below the start key and not above the end key on all index
// fields.
bool TMemoryDataSet::InRange(const unsigned char* record) const {
  if (!FRangeActive) return true;
  return CompareRecords(record, FKeys[kiCurRangeStart].data(), 0) >= 0 &&
         CompareRecords(record, FKeys[kiCurRangeEnd].data(), 0) <= 0;
}

// The candidate is copied into a separate buffer and the state set to dsFilter so that field reads
// inside OnFilterRecord see it; the previous state is put back even when the handler throws.
bool TMemoryDataSet::Accepted(const unsigned char* record) {
  if (!Filtered() || !OnFilterRecord) return true;
  if (!FFilterBuffer) FFilterBuffer = AllocRecordBuffer();
  std::memcpy(FFilterBuffer, record, static_cast<std::size_t>(FDataSize));
  TDataSetState saved = State();
  SetState(TDataSetState::dsFilter);
  bool accept = true;
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    SetState(saved);
    throw;
  }
  SetState(saved);
  return accept;
}

void TMemoryDataSet::RebuildVisible() {
  FVisible.clear();
  for (const auto& [id, rec] : FRecords)
    if (InRange(rec.data()) && Accepted(rec.data())) FVisible.push_back(id);
  if (!FIndexName.empty())
    std::stable_sort(FVisible.begin(), FVisible.end(), [&](std::int32_t x, std::int32_t y) {
      return CompareRecords(FRecords[x].data(), FRecords[y].data(), 0) < 0;
    });
}

// FPos runs from -1 (before the first record) to n (after the last). Example with three visible
// records: gmNext at FPos 2 sets FPos to 3 and returns grEOF; gmPrior at FPos 0 sets it to -1 and
// returns grBOF.
TGetResult TMemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  const int n = static_cast<int>(FVisible.size());
  switch (mode) {
    case TGetMode::gmNext:
      if (FPos >= n - 1) {
        FPos = n;
        return TGetResult::grEOF;
      }
      ++FPos;
      break;
    case TGetMode::gmPrior:
      if (FPos <= 0) {
        FPos = -1;
        return TGetResult::grBOF;
      }
      --FPos;
      break;
    case TGetMode::gmCurrent:
      if (FPos < 0 || FPos >= n) return FPos < 0 ? TGetResult::grBOF : TGetResult::grEOF;
      break;
  }
  std::int32_t id = FVisible[static_cast<std::size_t>(FPos)];
  std::memcpy(buffer, FRecords[id].data(), static_cast<std::size_t>(FDataSize));
  // The id after the data lets post, bookmarks and RecNo find the stored record again.
  SetId(buffer, id);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
  return TGetResult::grOK;
}

// Id -1 marks a buffer that has no stored record yet.
void TMemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<std::size_t>(FRecordSize));
  SetId(buffer, -1);
}

void TMemoryDataSet::DoOnNewRecord() {
  // A detail record starts inside its master's range.
  if (FMasterLink && FMasterLink->Active()) {
    // Master and detail fields are paired by position; extra fields on either side are left alone.
    auto masterFields = FMasterLink->Fields();
    auto detailFields = IndexFields();
    for (std::size_t i = 0; i < masterFields.size() && i < detailFields.size(); ++i) {
      std::vector<unsigned char> v(static_cast<std::size_t>(masterFields[i]->DataSize()));
      bool has = masterFields[i]->GetData(v.data());
      // A null master value makes the detail field null.
      const_cast<TField*>(detailFields[i])->SetData(has ? v.data() : nullptr);
    }
  }
  TDataSet::DoOnNewRecord();
}

void TMemoryDataSet::InternalPost() {
  TRecordBuffer buffer = ActiveBuffer();
  // Only data and null flags are stored; the id and bookmark flag stay in the buffer.
  Record rec(buffer, buffer + FDataSize);
  if (State() == TDataSetState::dsInsert) {
    // Auto-increment values are given when the record is stored.
    for (int i = 0; i < Fields().Count(); ++i) {
      TField& f = Fields()[i];
      if (f.DataType() != TFieldType::ftAutoInc) continue;
      auto k = static_cast<std::size_t>(f.FieldNo() - 1);
      // The last given value is kept per field number. Example: with last at 5 a null field gets
      // 6; an explicit 10 raises last to 10, so the next null field gets 11.
      std::int64_t& last = FAutoIncLast[f.FieldNo()];
      if (rec[k] == 0) {
        // The check comes before the increment so the value still fits in int32.
        if (last >= INT32_MAX) Error(DataSetMessage(DataSetText::AutoincExceeded, {f.FieldName()}));
        auto v = static_cast<std::int32_t>(++last);
        std::memcpy(rec.data() + FOffsets[k], &v, 4);
        rec[k] = 1;
      } else {
        last = std::max<std::int64_t>(last, Load<std::int32_t>(rec.data() + FOffsets[k]));
      }
    }
    std::int32_t id = FNextId++;
    FRecords[id] = std::move(rec);
    RebuildVisible();
    auto it = std::find(FVisible.begin(), FVisible.end(), id);
    // A new record that the filter or range hides has no visible position, so the cursor stays
    // put, capped at the visible count.
    FPos = it == FVisible.end() ? std::min(FPos, static_cast<int>(FVisible.size()))
                                : static_cast<int>(it - FVisible.begin());
    SetId(buffer, id);
  } else {
    // Editing replaces the stored row under the id carried in the buffer.
    std::int32_t id = IdOf(buffer);
    auto it = FRecords.find(id);
    if (it == FRecords.end()) Error(DataSetMessage(DataSetText::RecordNotFound));
    it->second = std::move(rec);
    RebuildVisible();
    auto v = std::find(FVisible.begin(), FVisible.end(), id);
    if (v != FVisible.end()) FPos = static_cast<int>(v - FVisible.begin());
  }
}

void TMemoryDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  // Only the data part is copied; InternalPost then decides between insert and edit from the
  // current state.
  std::memcpy(ActiveBuffer(), buffer, static_cast<std::size_t>(FDataSize));
  InternalPost();
}

void TMemoryDataSet::InternalDelete() {
  std::int32_t id = IdOf(ActiveBuffer());
  FRecords.erase(id);
  RebuildVisible();
  // Stay at the same place: that is now the next record.
}

void TMemoryDataSet::InternalCancel() {
  if (State() == TDataSetState::dsSetKey && FEditingKey >= 0) {
    // Restores the key being edited from the copy BeginKeyEdit saved.
    FKeys[static_cast<std::size_t>(FEditingKey)] = FKeys[kiSave];
    FEditingKey = -1;
  }
}

void TMemoryDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  std::int32_t id = IdOf(buffer);
  auto it = std::find(FVisible.begin(), FVisible.end(), id);
  if (it != FVisible.end()) FPos = static_cast<int>(it - FVisible.begin());
}

void TMemoryDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  // A bookmark is exactly the 4-byte record id.
  if (bookmark.size() != 4) Error(DataSetMessage(DataSetText::InvalidBookmark));
  std::int32_t id = Load<std::int32_t>(bookmark.data());
  auto it = std::find(FVisible.begin(), FVisible.end(), id);
  if (it == FVisible.end()) Error(DataSetMessage(DataSetText::RecordNotFound));
  FPos = static_cast<int>(it - FVisible.begin());
}

TBookmark TMemoryDataSet::GetBookmarkData(TRecordBuffer buffer) {
  return TBookmark(buffer + FDataSize, buffer + FDataSize + 4);
}

void TMemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) {
  if (data.size() == 4) std::memcpy(buffer + FDataSize, data.data(), 4);
}

TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[FDataSize + 4]);
}

void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[FDataSize + 4] = static_cast<unsigned char>(flag);
}

bool TMemoryDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() != 4 || !FOpen) return false;
  std::int32_t id = Load<std::int32_t>(bookmark.data());
  return std::find(FVisible.begin(), FVisible.end(), id) != FVisible.end();
}

int TMemoryDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
  // Bookmarks are ordered by visible position; an id no longer visible finds the end and so sorts
  // after every visible one.
  auto pa = std::find(FVisible.begin(), FVisible.end(), Load<std::int32_t>(a.data()));
  auto pb = std::find(FVisible.begin(), FVisible.end(), Load<std::int32_t>(b.data()));
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

int TMemoryDataSet::RecordCount() { return Active() ? static_cast<int>(FVisible.size()) : 0; }

int TMemoryDataSet::RecNo() {
  if (State() == TDataSetState::dsInsert || !Active() || IsEmpty()) return -1;
  auto it = std::find(FVisible.begin(), FVisible.end(), IdOf(ActiveBuffer()));
  // RecNo is 1-based; a record hidden since it was read gives -1.
  return it == FVisible.end() ? -1 : static_cast<int>(it - FVisible.begin()) + 1;
}

TRecordBuffer TMemoryDataSet::GetActiveRecordBuffer() {
  // While a key is edited, field setters and getters work on that key buffer instead of a record.
  if (State() == TDataSetState::dsSetKey && FEditingKey >= 0)
    return FKeys[static_cast<std::size_t>(FEditingKey)].data();
  if (State() == TDataSetState::dsFilter) return FFilterBuffer;
  return TDataSet::GetActiveRecordBuffer();
}

bool TMemoryDataSet::GetFieldData(const TField& field, void* buffer) {
  TRecordBuffer rec = GetActiveRecordBuffer();
  if (!rec) return false;
  auto k = static_cast<std::size_t>(field.FieldNo() - 1);
  // A zero flag means null, and then nothing is copied.
  if (rec[k] == 0) return false;
  if (buffer) std::memcpy(buffer, rec + FOffsets[k], static_cast<std::size_t>(field.DataSize()));
  return true;
}

void TMemoryDataSet::SetFieldData(TField& field, const void* buffer) {
  // Only fields of the current index can be set in a range key.
  if (State() == TDataSetState::dsSetKey) {
    auto fields = IndexFields();
    if (std::find(fields.begin(), fields.end(), &field) == fields.end())
      Error(DataSetMessage(DataSetText::FieldNotInIndex, {field.FieldName()}));
  }
  TRecordBuffer rec = GetActiveRecordBuffer();
  if (!rec) Error(DataSetMessage(DataSetText::NotEditing));
  auto k = static_cast<std::size_t>(field.FieldNo() - 1);
  if (buffer) {
    std::memcpy(rec + FOffsets[k], buffer, static_cast<std::size_t>(field.DataSize()));
    rec[k] = 1;
  } else {
    // The value bytes are zeroed along with the flag so that two null keys are equal byte for
    // byte, which ApplyRange's comparison depends on.
    std::memset(rec + FOffsets[k], 0, static_cast<std::size_t>(field.DataSize()));
    rec[k] = 0;
  }
  DataEvent(TDataEvent::deFieldChange, &field);
}

void TMemoryDataSet::SetIndexName(const std::string& name) {
  // Names are compared case-insensitively, so switching only the case of the name is a no-op.
  if (SameText(name, FIndexName)) return;
  if (!name.empty() && !IndexDefs().Find(name)) Error(DataSetMessage(DataSetText::IndexNotFound, {name}));
  if (Active()) CheckBrowseMode();
  FIndexName = name;
  // The range keys were laid out for the old index fields, so the range is dropped.
  FRangeActive = false;
  if (Active()) {
    RebuildVisible();
    InternalFirst();
    ReadFirstAfterReposition();
  }
}

// clear starts the key from all nulls (SetRange*) or keeps the previous key (EditRange*); the key
// is snapshotted in kiSave first so InternalCancel can restore it.
void TMemoryDataSet::BeginKeyEdit(KeyIndex which, bool clear) {
  CheckBrowseMode();
  if (IndexFields().empty()) Error(DataSetMessage(DataSetText::NoIndexActive));
  if (clear) {
    std::fill(FKeys[which].begin(), FKeys[which].end(), 0);
  }
  FKeys[kiSave] = FKeys[which];
  FEditingKey = which;
  SetState(TDataSetState::dsSetKey);
  DataEvent(TDataEvent::deDataSetChange);
}

void TMemoryDataSet::SetRangeStart() { BeginKeyEdit(kiRangeStart, true); }
void TMemoryDataSet::SetRangeEnd() { BeginKeyEdit(kiRangeEnd, true); }
void TMemoryDataSet::EditRangeStart() { BeginKeyEdit(kiRangeStart, false); }
void TMemoryDataSet::EditRangeEnd() { BeginKeyEdit(kiRangeEnd, false); }

// Posting in dsSetKey only ends the key edit: the key stays in its buffer and nothing is stored as
// a record.
void TMemoryDataSet::Post() {
  if (State() == TDataSetState::dsSetKey) {
    FEditingKey = -1;
    SetState(TDataSetState::dsBrowse);
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  TDataSet::Post();
}

void TMemoryDataSet::Cancel() {
  TDataSet::Cancel();
  FEditingKey = -1;
}

void TMemoryDataSet::ApplyRange() {
  CheckBrowseMode();
  // Reapplying identical start and end keys keeps the cursor where it is.
  bool unchanged =
      FRangeActive && FKeys[kiCurRangeStart] == FKeys[kiRangeStart] && FKeys[kiCurRangeEnd] == FKeys[kiRangeEnd];
  if (unchanged) return;
  FKeys[kiCurRangeStart] = FKeys[kiRangeStart];
  FKeys[kiCurRangeEnd] = FKeys[kiRangeEnd];
  FRangeActive = true;
  RebuildVisible();
  InternalFirst();
  ReadFirstAfterReposition();
}

void TMemoryDataSet::CancelRange() {
  CheckBrowseMode();
  if (!FRangeActive) return;
  FRangeActive = false;
  RebuildVisible();
  InternalFirst();
  ReadFirstAfterReposition();
}

void TMemoryDataSet::SetFiltered(bool value) {
  if (value == Filtered()) return;
  if (Active()) CheckBrowseMode();
  SetFilteredFlag(value);
  if (Active()) {
    RebuildVisible();
    InternalFirst();
    ReadFirstAfterReposition();
  }
}

void TMemoryDataSet::SetMasterSource(TDataSource* source) {
  // Linking a data set as its own master is refused.
  if (source && source->DataSet() == this) Error(DataSetMessage(DataSetText::CircularDataLinks));
  if (!FMasterLink) {
    FMasterLink = std::make_unique<TMasterDataLink>(*this);
    FMasterLink->OnMasterChange = [this] { MasterChanged(); };
    FMasterLink->OnMasterDisable = [this] {
      // Without a master the detail shows all records again.
      if (Active() && FRangeActive) CancelRange();
    };
  }
  FMasterLink->SetDataSource(source);
}

void TMemoryDataSet::SetMasterFields(std::string names) {
  // A link with no source is created so the field names can be held before a master is set.
  if (!FMasterLink) SetMasterSource(nullptr);
  FMasterLink->SetFieldNames(std::move(names));
  if (Active()) MasterChanged();
}

// Both range keys get the master's current values in the leading index fields, so the range
// selects detail records whose keys equal the master's. Master fields that are null leave the key
// field null.
void TMemoryDataSet::MasterChanged() {
  if (!Active() || !FMasterLink || FMasterLink->FieldNames().empty()) return;
  auto masterFields = FMasterLink->Fields();
  auto detailFields = IndexFields();
  // Every master field needs an index field of the detail to pair with.
  if (detailFields.size() < masterFields.size()) Error(DataSetMessage(DataSetText::NoIndexActive));
  for (KeyIndex k : {kiRangeStart, kiRangeEnd}) {
    std::fill(FKeys[k].begin(), FKeys[k].end(), 0);
    for (std::size_t i = 0; i < masterFields.size(); ++i) {
      std::vector<unsigned char> v(static_cast<std::size_t>(masterFields[i]->DataSize()));
      if (!masterFields[i]->GetData(v.data())) continue;
      auto slot = static_cast<std::size_t>(detailFields[i]->FieldNo() - 1);
      FKeys[k][slot] = 1;
      // At most the detail field's size is copied, so a larger master value is cut to fit.
      std::memcpy(FKeys[k].data() + FOffsets[slot], v.data(),
                  std::min(v.size(), static_cast<std::size_t>(detailFields[i]->DataSize())));
    }
  }
  FRangeActive = false;  // always reposition on a master move
  ApplyRange();
}

}  // namespace kavel::dataset
