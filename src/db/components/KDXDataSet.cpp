/*
 * Adapts an engine cursor (TKDXCursor) to the framework's indexed data set. The dataset owns the
 * cursor handle and opens the named database through its session when the cursor opens. It
 * forwards navigation, record editing, field reads and writes, BLOB streams, filters and locate to
 * the cursor. Each record buffer carries a 6-byte record id and a one-byte bookmark flag at the
 * cursor's bookmark offset, which bookmarks, repositioning and BLOB access read back. Many calls
 * set the cursor's shared FCurrentRecordBuffer just before calling into it and put the old pointer
 * back afterwards, because that pointer decides which buffer the engine reads or writes.
 * TKDXBLOBStream wraps a cursor BLOB stream and hands its value back to the record when it closes.
 */
#include "db/components/KDXDataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/components/KDXEngineError.h"
#include "db/components/KDXSessions.h"
#include "db/components/KDXComponentErrors.h"
#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"
#include "platform/text/Codepage.h"

namespace kdx {

namespace ds = kavel::dataset;
using ds::TDataSetState;
using DsType = ds::TFieldType;

namespace {

// Bytes of a record id inside a buffer or bookmark: a 4-byte page number followed by a 2-byte item
// number, as LoadRecordId and StoreRecordId lay them out. The bookmark flag byte sits directly
// after these bytes.
constexpr std::uint32_t kRecordIdSize = 6;

// Reads the page number from the first four bytes and the item number from the next two.
TKDXPageItemID LoadRecordId(const std::uint8_t* p) { return {LoadI32(p), LoadU16(p + 4)}; }

// Inverse of LoadRecordId: writes exactly kRecordIdSize bytes at p.
void StoreRecordId(std::uint8_t* p, const TKDXPageItemID& id) {
  StoreI32(p, id.PageNo);
  StoreU16(p + 4, id.PageItemNo);
}

// The engine field behind a framework field (visible numbering, 1-based).
const TKDXFieldDef& EngineField(const TKDXCursor& c, std::int32_t fieldNo) {
  // Framework field numbers run from 1 to the visible count. The error reports the zero-based
  // index and that count; for example, fieldNo 0 with 5 visible fields raises with -1 and 5.
  if (fieldNo < 1 || fieldNo > c.FVisibleFieldDefs.GetCount())
    KDXRaise(kdxErrInvalidFieldNumberInGetFieldDataB, {fieldNo - 1, c.FVisibleFieldDefs.GetCount()});
  // The visible list maps into the full definition list through FFieldNoReference. The returned
  // full definition supplies the memory size and base type that the conversions below use.
  return *c.FFieldDefs.GetFieldDef(c.FVisibleFieldDefs.GetFieldDef(fieldNo - 1)->FFieldNoReference);
}

// A scratch value big enough for either form of any non-BLOB field.
std::vector<std::uint8_t> ValueScratch(const TKDXFieldDef& f, std::int32_t nativeSize) {
  // Takes the largest of the memory size, the native size and 8. For example, memory size 4 and
  // native size 2 give 8 zeroed bytes, so a value widened to 8 bytes or a double date-time fits.
  return std::vector<std::uint8_t>(std::max<std::size_t>({f.FMemoryDataSize, static_cast<std::size_t>(nativeSize), 8}),
                                   0);
}

// The engine's value (as GetFieldData widens it) in the framework's native
// form. Dates and times go through the framework's date-time value: a date
// is its day count + 693594, a time its milliseconds, a date-time
// (value + 693594) * 86400000. `engine` is a zero-filled scratch of at
// least `nativeSize` bytes: a widened value is wider than the field's
// memory size (a SINGLE widens to 8 bytes, a SHORTINT to 2), so the copy
// is bounded by the native size, never by the memory size.
void EngineToNative(const TKDXFieldDef& f, DsType ft, const std::uint8_t* engine, std::uint8_t* native,
                    std::size_t nativeSize) {
  // Clearing first leaves at zero any native bytes that a narrower store below does not reach.
  std::memset(native, 0, nativeSize);
  switch (ft) {
    // An unsigned 8-bit base type uses only engine[0]; other word fields read 16 bits.
    case DsType::ftWord: StoreU16(native, f.FBaseFieldType == bftUnsignedInt8 ? engine[0] : LoadU16(engine)); return;
    case DsType::ftAutoInc: {
      std::int32_t v = 0;
      // Autoinc keeps the engine's base integer width: signed types sign-extend and unsigned ones
      // zero-extend to 32 bits. For example, an engine byte 0xFF becomes -1 as signed 8-bit and
      // 255 as unsigned 8-bit.
      switch (f.FBaseFieldType) {
        case bftSignedInt8: v = static_cast<std::int8_t>(engine[0]); break;
        case bftUnsignedInt8: v = engine[0]; break;
        case bftSignedInt16: v = LoadI16(engine); break;
        case bftUnsignedInt16: v = LoadU16(engine); break;
        default: v = LoadI32(engine); break;
      }
      StoreI32(native, v);
      return;
    }
    // Any nonzero engine value becomes the framework's true, stored as -1 (all 16 bits set); zero
    // stays false.
    case DsType::ftBoolean: StoreI16(native, LoadU16(engine) != 0 ? -1 : 0); return;
    case DsType::ftDate:
      // KDXDateToDate gives a day value, and adding kKDXDateDelta moves it to the framework's day
      // numbering before it is narrowed to 32 bits.
      StoreI32(native, static_cast<std::int32_t>(KDXDateToDate(LoadI32(engine)) + kKDXDateDelta));
      return;
    case DsType::ftTime:
      // A time of day is a fraction of a day, so scaling by kMSecsPerDay gives milliseconds. It is
      // rounded, not truncated, so a fraction slightly under an exact millisecond does not lose
      // one; for example, 0.5 gives half of kMSecsPerDay.
      StoreI32(native, static_cast<std::int32_t>(std::nearbyint(KDXTimeToTime(LoadU32(engine)) * kMSecsPerDay)));
      return;
    case DsType::ftDateTime:
    case DsType::ftTimeStamp:
      // Date-times stay a double: the day value plus its fraction, shifted by kKDXDateDelta and
      // scaled to milliseconds.
      StoreDouble(native, (KDXDateTimeToDateTime(LoadKDXDateTime(engine)) + kKDXDateDelta) * kMSecsPerDay);
      return;
    // Other types already share one layout. The copy is bounded by nativeSize, which the scratch
    // is never smaller than.
    default: std::memcpy(native, engine, nativeSize); return;
  }
}

// The framework's native form as the engine's SetFieldData takes it.
void NativeToEngine(const TKDXFieldDef& f, DsType ft, const std::uint8_t* native, std::size_t nativeSize,
                    std::uint8_t* engine) {
  switch (ft) {
    // Reverses the date step of EngineToNative: the delta is subtracted from the native day count
    // before converting to the engine's date.
    case DsType::ftDate: StoreI32(engine, DateToKDXDate(static_cast<double>(LoadI32(native)) - kKDXDateDelta)); return;
    // Milliseconds are divided back into a fraction of a day before the engine's time conversion.
    case DsType::ftTime: StoreU32(engine, TimeToKDXTime(static_cast<double>(LoadI32(native)) / kMSecsPerDay)); return;
    case DsType::ftDateTime:
    case DsType::ftTimeStamp:
      // Milliseconds go back to days, then the delta is removed, before the value is packed into
      // the engine's date-time form.
      StoreKDXDateTime(engine, DateTimeToKDXDateTime(LoadDouble(native) / kMSecsPerDay - kKDXDateDelta));
      return;
    default:
      // Integers narrow by their low bytes (little-endian); strings and
      // bytes are laid out alike.
      std::memcpy(engine, native, std::min<std::size_t>(nativeSize, std::max<std::size_t>(f.FMemoryDataSize, 8)));
      return;
  }
}

// Maps each key value alternative onto the engine variant: 64-bit integers and doubles directly,
// strings converted from UTF-8 to code page 1252, and any other alternative clears the variant to
// null. It returns &v so that callers can collect pointers to variants they keep alive.
TKDXVariant* FillVariant(TKDXVariant& v, const TKDXKeyValue& value) {
  if (std::holds_alternative<std::int64_t>(value))
    v.SetDataAsSignedInt64(std::get<std::int64_t>(value));
  else if (std::holds_alternative<double>(value))
    v.SetDataAsDouble(std::get<double>(value));
  else if (std::holds_alternative<std::string>(value))
    v.SetDataAsAnsiString(kavel::text::Utf8ToCp1252(std::get<std::string>(value)));
  else
    v.Clear();
  return &v;
}

// Linear search; the option lists are short.
bool HasOption(const std::vector<TLocateOption>& options, TLocateOption o) {
  return std::find(options.begin(), options.end(), o) != options.end();
}

}  // namespace

// ---- BLOB stream ---------------------------------------------------------------------------

TKDXBLOBStream::TKDXBLOBStream(ds::TField& field, ds::TBlobStreamMode mode)
    : FField(field), FDataSet(static_cast<TKDXDataSet&>(field.DataSet())) {
  // Write and read-write opens are refused on a read-only dataset before any engine stream exists.
  if (mode != ds::TBlobStreamMode::bmRead && FDataSet.ReadOnly()) KDXRaise(kdxErrDatasetReadOnlyModeInBLOBStreamCreate);
  // A null engine stream is allowed. Every method below then returns 0 or does nothing, as on an
  // empty stream.
  FBLOBStream = FDataSet.InternalCreateBlobStream(field, mode);
  if (!FBLOBStream) return;
  // Back-pointer from the cursor stream to this wrapper; Close clears it before the stream is
  // freed.
  FBLOBStream->FUserBLOBStream = this;
  // A write-mode stream replaces the value, so its size is cut at the current position and
  // anything stored beyond it is dropped.
  if (mode == ds::TBlobStreamMode::bmWrite) FBLOBStream->SetSize(FBLOBStream->GetPosition());
}

TKDXBLOBStream::~TKDXBLOBStream() {
  try {
    Close();
  } catch (...) {
    // Close() is where a failed write surfaces; the framework calls it
    // before letting go of the stream, so only an abandoned stream gets here.
  }
}

void TKDXBLOBStream::Close() {
  // FClosed is set before anything that can throw, so a close that throws is not attempted again
  // by the destructor.
  if (FClosed) return;
  FClosed = true;
  if (!FBLOBStream) return;
  // The cursor writes the value into the record while the stream is still
  // ours to free.
  std::unique_ptr<TKDXCursorBLOBStream> stream = std::move(FBLOBStream);
  // The back-pointer is cleared before CloseBlob runs and before the stream object goes away.
  stream->FUserBLOBStream = nullptr;
  FDataSet.CloseBlob(FField);
  stream.reset();
  // The field-change event fires only after a write or a size change altered data, and only once
  // the value is back in the record.
  if (FModified) FDataSet.DataEvent(ds::TDataEvent::deFieldChange, &FField);
}

std::size_t TKDXBLOBStream::Read(void* buffer, std::size_t count) {
  if (!FBLOBStream) return 0;
  // Counts pass through as 64-bit values in both directions.
  return static_cast<std::size_t>(FBLOBStream->Read(buffer, static_cast<std::int64_t>(count)));
}

std::size_t TKDXBLOBStream::Write(const void* buffer, std::size_t count) {
  if (!FBLOBStream) return 0;
  const std::int64_t written = FBLOBStream->Write(buffer, static_cast<std::int64_t>(count));
  // A write of zero bytes, or one the cursor stream rejects, leaves FModified as it was.
  if (written > 0) FModified = true;
  return static_cast<std::size_t>(written);
}

std::int64_t TKDXBLOBStream::Seek(std::int64_t offset, int origin) {
  if (!FBLOBStream) return 0;
  // Origins follow the 0/1/2 convention; any value other than 0 or 1 seeks from the end.
  const TKDXSeekOrigin o =
      origin == 0 ? TKDXSeekOrigin::soBeginning : (origin == 1 ? TKDXSeekOrigin::soCurrent : TKDXSeekOrigin::soEnd);
  return FBLOBStream->Seek(offset, o);
}

std::int64_t TKDXBLOBStream::Size() { return FBLOBStream ? FBLOBStream->GetSize() : 0; }

void TKDXBLOBStream::SetSize(std::int64_t size) {
  if (!FBLOBStream) return;
  const std::int64_t before = FBLOBStream->GetSize();
  FBLOBStream->SetSize(size);
  // Modified is set only when the size really changed, so setting the current size sends no
  // field-change event.
  if (FBLOBStream->GetSize() != before) FModified = true;
}

// ---- Data set: construction and properties ---------------------------------------------------

TKDXDataSet::TKDXDataSet(std::string name) : TIndexedDataSet(std::move(name)) {}

// Tear-down order: close the dataset, free the key and edit buffers, drop the cursor handle, then
// release the database.
TKDXDataSet::~TKDXDataSet() {
  try {
    Close();
  } catch (...) {
    // Destruction cannot report; the cursor and buffers are freed below.
  }
  FreeKeyBuffers();
  FreeEditRecordBuffer();
  DestroyHandle();
  // Clearing every flag at once bypasses SetDBFlag, so CloseDatabase below releases the database
  // even when several flags were held.
  FDBFlags = 0;
  if (FDatabase) {
    try {
      CloseDatabase();
    } catch (...) {
      // As above: the database component stays with its session.
    }
  }
}

// A real change needs an inactive dataset with no attached database. The in-memory flag is
// recomputed on every call from whether the name matches MEMORY under SameName.
void TKDXDataSet::SetDatabaseName(const std::string& value) {
  if (value != FDatabaseName) {
    CheckInactive();
    if (FDatabase) Error(KDXComponentMessage(KDXComponentText::OpenDatabase));
    FDatabaseName = value;
    DataEvent(ds::TDataEvent::dePropertyChange);
  }
  FInMemory = SameName(FDatabaseName, "MEMORY");
}

void TKDXDataSet::SetSessionName(const std::string& value) {
  CheckInactive();
  FSessionName = value;
  DataEvent(ds::TDataEvent::dePropertyChange);
}

void TKDXDataSet::SetInMemory(bool value) {
  // Turning the flag on renames the database to MEMORY. Turning it off leaves the name, and the
  // next SetDatabaseName recomputes the flag from that name.
  if (value) SetDatabaseName("MEMORY");
  FInMemory = value;
}

// Engine calls go through this accessor; nilCode names the caller in the error raised when no
// cursor exists.
TKDXCursor& TKDXDataSet::Cursor(KDXNativeErrorCode nilCode) const {
  if (!FHandle) KDXRaise(nilCode);
  return *FHandle;
}

// Raises with the cursor's last error code and message. Callers inspect FErrorCode before this
// call to decide which buffers to free.
void TKDXDataSet::CheckResult() { Check(FHandle->FErrorCode, FHandle->FErrorMessage); }

// ---- The database through the session -------------------------------------------------------

void TKDXDataSet::SetDBFlag(TKDXDBFlag flag, bool value) {
  // Each flag is one bit. The database opens when the first flag is set and closes when the last
  // one is cleared; for example, setting dbfOpened and then dbfProvider opens it once, and it
  // stays open until both are cleared.
  const auto bit = static_cast<std::uint16_t>(1u << flag);
  if (value) {
    if (FDBFlags == 0) {
      CheckDBSessionName();
      OpenDatabase();
    }
    FDBFlags = static_cast<std::uint16_t>(FDBFlags | bit);
  } else if ((FDBFlags & bit) != 0) {
    FDBFlags = static_cast<std::uint16_t>(FDBFlags & ~bit);
    if (FDBFlags == 0) CloseDatabase();
  }
}

void TKDXDataSet::CheckDBSessionName() {
  // Nothing to do without both names, when the named session does not exist, or when that session
  // already has the database.
  if (FSessionName.empty() || FDatabaseName.empty()) return;
  TKDXSession* session = Sessions().FindSession(FSessionName);
  if (!session || session->FindDatabase(FDatabaseName)) return;
  // A database component made before its session existed stays in the
  // default session; it joins the session it names now, where this dataset
  // looks for it, instead of the dataset opening a temporary one.
  if (TKDXDatabase* database = KDXDefaultSession().FindDatabase(FDatabaseName)) database->CheckSessionName(true);
}

void TKDXDataSet::OpenDatabase() {
  TKDXSession* session = Sessions().GetSessionByName(FSessionName);
  TKDXSessionLock lock(*session);
  // The database is opened and this dataset registered with it while the session lock is held;
  // FDatabase is set only after both succeed.
  TKDXDatabase* database = session->DoOpenDatabase(FDatabaseName, nullptr);
  database->AddDataSet(this);
  FDatabase = database;
}

void TKDXDataSet::CloseDatabase() {
  TKDXDatabase* database = FDatabase;
  if (!database) return;
  // FDatabase is cleared first, so a second call returns at once and a throw further on does not
  // leave the dataset pointing at the released database.
  FDatabase = nullptr;
  TKDXSession* session = database->Session();
  TKDXSessionLock lock(*session);
  database->RemoveDataSet(this);
  session->CloseDatabase(database);
}

// ---- Opening and closing -----------------------------------------------------------------

void TKDXDataSet::OpenCursor() {
  // A blank database name fails before anything opens. Then the database opens through dbfOpened,
  // a cursor is created if none is attached, and it receives the database's null-string setting
  // before the framework's open runs.
  if (FDatabaseName.empty()) Error(KDXComponentMessage(KDXComponentText::DatabaseNameBlank));
  SetDBFlag(dbfOpened, true);
  // An existing handle is reused. CreateHandle may return null, which the next line turns into an
  // error.
  if (!FHandle) FHandle = CreateHandle();
  if (!FHandle) KDXRaise(kdxErrErrorCreatingTableHandle);
  if (FDatabase) FHandle->FNullStringAsBlankString = FDatabase->NullStringAsBlankString();
  TIndexedDataSet::OpenCursor();
}

void TKDXDataSet::CloseCursor() {
  // The framework's close runs first, while the cursor still exists; the cursor and then the
  // database flag go afterwards.
  TIndexedDataSet::CloseCursor();
  DestroyHandle();
  SetDBFlag(dbfOpened, false);
}

void TKDXDataSet::DestroyHandle() {
  // A handle equal to FExternalHandle is not owned by this dataset, so it is forgotten but not
  // deleted.
  if (FHandle && FHandle != FExternalHandle) delete FHandle;
  FHandle = nullptr;
  FExternalHandle = nullptr;
}

void TKDXDataSet::InternalInitFieldDefs() {
  TKDXCursor& c = Cursor(kdxErrNilPointerInActivateFilters);
  // The cursor builds its definitions and a copy of the visible ones is kept. The advanced and
  // framework field definitions are derived from them, and the restructure definitions start as a
  // copy of the advanced ones.
  c.InternalInitFieldDefs();
  FKDXFieldDefs.Assign(c.FVisibleFieldDefs);
  ReadDefsFromEngine(c.FVisibleFieldDefs, c.FConstraintDefs, FAdvFieldDefs, FieldDefs());
  FRestructureFieldDefs.Assign(FAdvFieldDefs);
}

void TKDXDataSet::InternalOpen() {
  TKDXCursor& c = Cursor(kdxErrNilPointerInAllocRecordBuffer);
  // Order matters: field definitions and index info come first, because key buffer layout and the
  // range reset depend on the cursor's active index.
  InternalInitFieldDefs();
  GetIndexInfo();
  FreeEditRecordBuffer();
  c.Dataset = this;
  if (Filtered()) ActivateFilters();
  try {
    // One key buffer is allocated for each slot. If an allocation fails partway, the buffers
    // already made are freed; the rest are still null and FreeKeyBuffers skips them.
    for (auto& k : FKeyBuffers) {
      k = c.AllocateKeyRecordBuffer();
      InitKeyBuffer(k);
    }
  } catch (...) {
    FreeKeyBuffers();
    throw;
  }
  ResetCursorRange();
  PrepareCursor();
}

void TKDXDataSet::InternalClose() {
  // Releases what InternalOpen built; the cursor itself is destroyed later by CloseCursor.
  FreeEditRecordBuffer();
  FreeKeyBuffers();
  FKeyBuffer = nullptr;
  // The filter buffer is not owned: it only points at a record during a filter call or at
  // TempBuffer after a locate.
  if (FFilterBuffer) FFilterBuffer = nullptr;
  FAdvFieldDefs.Clear();
  FAdvIndexDefs.Clear();
  FKDXFieldDefs.Clear();
  FKDXIndexDefs.Clear();
  FIndexFieldMap.clear();
  FIndexFieldCount = 0;
  FKeySize = 0;
}

void TKDXDataSet::FreeKeyBuffers() {
  for (auto& k : FKeyBuffers) {
    // Empty slots are skipped, so this can run again after a partial allocation or an earlier
    // free.
    if (!k) continue;
    void* p = k;
    MemoryManager().FreeAndNillMem(p);
    k = nullptr;
  }
}

void TKDXDataSet::FreeEditRecordBuffer() {
  if (!FEditRecordBuffer) return;
  // The edit buffer came from the cursor, so it goes back through the cursor when one exists. The
  // cursor's own pointer to it is cleared first so that it keeps no freed address. Without a
  // cursor the memory manager frees it.
  if (FHandle) {
    if (FHandle->FEditRecordBuffer == FEditRecordBuffer) FHandle->FEditRecordBuffer = nullptr;
    FHandle->FreeRecordBuffer(FEditRecordBuffer);
  } else {
    void* p = FEditRecordBuffer;
    MemoryManager().FreeAndNillMem(p);
  }
  FEditRecordBuffer = nullptr;
}

void TKDXDataSet::GetIndexInfo() {
  TKDXCursor& c = Cursor(kdxErrNilPointerInGetIndexInfo);
  // Rebuilds the map from index columns to 1-based framework field numbers, along with the key
  // size; an index id of -1 means no active index and leaves both empty. For example, an index on
  // visible fields 2 and 0 with memory sizes 4 and 10 gives map {3, 1} and key size 14.
  FIndexFieldMap.clear();
  FIndexFieldCount = 0;
  FKeySize = 0;
  if (c.FIndexID == -1) return;
  const TKDXIndexDef* def = c.GetIndexDefs().GetIndexDefByName(c.FIndexName);
  if (!def) KDXRaise(kdxErrCannotFindIndexInGetIndexInfo, {c.FIndexName});
  for (const TKDXIndexColumn& col : def->FIndexColumns) {
    const std::int32_t no = c.FVisibleFieldDefs.GetDefNumberByName(col.FFieldName);
    // An index column missing from the visible fields raises the same error as a missing index.
    if (no < 0) KDXRaise(kdxErrCannotFindIndexInGetIndexInfo, {c.FIndexName});
    FIndexFieldMap.push_back(static_cast<std::uint16_t>(no + 1));
    FKeySize += c.FVisibleFieldDefs.GetFieldDef(no)->FMemoryDataSize;
  }
  FIndexFieldCount = static_cast<std::int32_t>(FIndexFieldMap.size());
}

ds::TField* TKDXDataSet::IndexFieldObject(std::size_t column) const {
  // Returns null past the last column, or when no data field carries the mapped number.
  if (column >= FIndexFieldMap.size()) return nullptr;
  auto& fields = const_cast<TKDXDataSet*>(this)->Fields();
  for (int i = 0; i < fields.Count(); ++i)
    if (fields[i].FieldKind() == ds::TFieldKind::fkData && fields[i].FieldNo() == FIndexFieldMap[column])
      return &fields[i];
  return nullptr;
}

bool TKDXDataSet::IsIndexField(const ds::TField& field) const {
  // Only data fields can match, so a calculated or lookup field whose FieldNo happens to coincide
  // is not treated as an index field.
  return field.FieldKind() == ds::TFieldKind::fkData &&
         std::find(FIndexFieldMap.begin(), FIndexFieldMap.end(), field.FieldNo()) != FIndexFieldMap.end();
}

// ---- Record buffers --------------------------------------------------------------------------

ds::TRecordBuffer TKDXDataSet::AllocRecordBuffer() {
  TKDXCursor& c = Cursor(kdxErrNilPointerInAllocRecordBuffer);
  // The framework lays out its calculated fields once the fields exist,
  // which is after the cursor opened: the size is settled here.
  c.FRecordBufferSize = c.FRecordSize + static_cast<std::uint32_t>(CalcFieldsSize());
  return c.AllocateRecordBuffer();
}

void TKDXDataSet::FreeRecordBuffer(ds::TRecordBuffer& buffer) {
  // Mirrors FreeEditRecordBuffer: the cursor frees buffers when one exists, the memory manager
  // frees them otherwise, and the caller's pointer is nulled.
  if (!buffer) return;
  if (FHandle) {
    FHandle->FreeRecordBuffer(buffer);
  } else {
    void* p = buffer;
    MemoryManager().FreeAndNillMem(p);
  }
  buffer = nullptr;
}

int TKDXDataSet::GetRecordSize() {
  // The cursor's record size includes the bookmark area of kKDXBookmarkSize bytes; the size
  // reported to the framework leaves it out.
  return static_cast<int>(Cursor(kdxErrNilPointerInGetRecordSize).FRecordSize - kKDXBookmarkSize);
}

ds::TRecordBuffer TKDXDataSet::CalcArea(ds::TRecordBuffer buffer) {
  // Calculated fields live at FCalculatedFieldsOffset inside the record buffer; without a cursor
  // there is no such area.
  return FHandle ? buffer + FHandle->FCalculatedFieldsOffset : nullptr;
}

ds::TRecordBuffer TKDXDataSet::GetActiveRecordBuffer() {
  // Key editing, filtering and old-value reads each work on their own buffer instead of the
  // framework's active one.
  switch (State()) {
    case TDataSetState::dsSetKey: return FKeyBuffer;
    case TDataSetState::dsFilter: return FFilterBuffer;
    case TDataSetState::dsOldValue: return FEditRecordBuffer;
    default: return TIndexedDataSet::GetActiveRecordBuffer();
  }
}

ds::TBookmark TKDXDataSet::GetBookmarkData(ds::TRecordBuffer buffer) {
  // A bookmark is the 6-byte record id copied from the buffer; the flag byte after it is not part
  // of the bookmark.
  const std::uint8_t* p = buffer + Cursor(kdxErrNilPointerInGetRecord).FBookmarkOffset;
  return ds::TBookmark(p, p + kRecordIdSize);
}

void TKDXDataSet::SetBookmarkData(ds::TRecordBuffer buffer, const ds::TBookmark& data) {
  // Bookmark data shorter than a record id is ignored.
  if (data.size() < kRecordIdSize) return;
  std::memcpy(buffer + Cursor(kdxErrNilPointerInGetRecord).FBookmarkOffset, data.data(), kRecordIdSize);
}

ds::TBookmarkFlag TKDXDataSet::GetBookmarkFlag(ds::TRecordBuffer buffer) {
  // The flag byte sits directly after the record id in the bookmark area.
  return static_cast<ds::TBookmarkFlag>(buffer[Cursor(kdxErrNilPointerInGetRecord).FBookmarkOffset + kRecordIdSize]);
}

void TKDXDataSet::SetBookmarkFlag(ds::TRecordBuffer buffer, ds::TBookmarkFlag flag) {
  buffer[Cursor(kdxErrNilPointerInGetRecord).FBookmarkOffset + kRecordIdSize] = static_cast<std::uint8_t>(flag);
}

ds::TGetResult TKDXDataSet::GetRecord(ds::TRecordBuffer buffer, ds::TGetMode mode, bool doCheck) {
  // Maps the framework's fetch mode to the cursor's, points the cursor at the caller's buffer and
  // reads. On success it stamps the record id and the current-record flag into the buffer and
  // clears the calculated area for the framework to fill. Results other than OK, BOF or EOF raise
  // only when doCheck is set.
  TKDXCursor& c = Cursor(kdxErrNilPointerInGetRecord);
  const TKDXGetRecordMode m =
      mode == ds::TGetMode::gmNext ? grmNext : (mode == ds::TGetMode::gmPrior ? grmPrior : grmCurrent);
  c.FCurrentRecordBuffer = buffer;
  switch (c.GetRecordBuffer(m)) {
    case grrOK:
      StoreRecordId(buffer + c.FBookmarkOffset, c.CurrentRecordID);
      buffer[c.FBookmarkOffset + kRecordIdSize] = abfCurrent;
      ClearCalcFields(buffer);
      return ds::TGetResult::grOK;
    case grrBOF: return ds::TGetResult::grBOF;
    case grrEOF: return ds::TGetResult::grEOF;
    default:
      if (doCheck) KDXRaise(kdxErrCannotRetrieveRecordInGetRecord);
      return ds::TGetResult::grError;
  }
}

bool TKDXDataSet::GetCurrentRecord(ds::TRecordBuffer buffer) {
  // There is no current record when the dataset is closed, empty or inserting.
  if (!Active() || IsEmpty() || State() == TDataSetState::dsInsert) return false;
  TKDXCursor& c = Cursor(kdxErrNilPointerInGetCurrentRecord);
  // Moves the cursor to the framework's active record before reading it. The cursor's buffer
  // pointer is put back afterwards so that its working buffer stays unchanged.
  UpdateCursorPos();
  std::uint8_t* saved = c.FCurrentRecordBuffer;
  const bool ok = GetRecord(buffer, ds::TGetMode::gmCurrent, false) == ds::TGetResult::grOK;
  c.FCurrentRecordBuffer = saved;
  return ok;
}

void TKDXDataSet::InternalFirst() { Cursor(kdxErrNilPointerInInternalFirst).InternalFirst(); }

void TKDXDataSet::InternalLast() { Cursor(kdxErrNilPointerInInternalLast).InternalLast(); }

void TKDXDataSet::InternalSetToRecord(ds::TRecordBuffer buffer) {
  TKDXCursor& c = Cursor(kdxErrNilPointerInInternalSetToRecord);
  // Positions the cursor by the record id stored in the buffer, and clears the first/last markers
  // so that the id, not an end of the set, is the position.
  c.CurrentRecordID = LoadRecordId(buffer + c.FBookmarkOffset);
  c.FirstPosition = c.LastPosition = false;
}

void TKDXDataSet::InternalGotoBookmark(const ds::TBookmark& bookmark) {
  TKDXCursor& c = Cursor(kdxErrNilPointerInInternalGotoBookmark);
  // Raises before reading when the bookmark is too short to hold a record id.
  if (bookmark.size() < kRecordIdSize) Error(ds::DataSetMessage(ds::DataSetText::InvalidBookmark));
  c.CurrentRecordID = LoadRecordId(bookmark.data());
  c.FirstPosition = c.LastPosition = false;
}

// Runs step with the cursor moved to the record id at recordId, then returns the cursor to its
// saved position and working buffer. Restore's destructor does this, so it happens even when step
// throws. The result of step is returned, which gives reads that leave the framework's view
// undisturbed.
template <class F>
auto TKDXDataSet::AtRecordOf(const std::uint8_t* recordId, F&& step) {
  TKDXCursor& c = *FHandle;
  void* position = c.SavePosition();
  std::uint8_t* savedBuffer = c.FCurrentRecordBuffer;
  struct Restore {
    TKDXCursor& c;
    // Held by reference so that the destructor restores and frees the very position saved above.
    void*& position;
    std::uint8_t* buffer;
    ~Restore() {
      c.RestorePosition(position);
      c.FreePosition(position);
      c.FCurrentRecordBuffer = buffer;
    }
  } restore{c, position, savedBuffer};
  c.CurrentRecordID = LoadRecordId(recordId);
  c.FirstPosition = c.LastPosition = false;
  return step(c);
}

bool TKDXDataSet::BookmarkValid(const ds::TBookmark& bookmark) {
  if (!FHandle || bookmark.size() < kRecordIdSize) return false;
  // Reads the bookmarked record into a throwaway buffer of full buffer size; the bookmark is valid
  // exactly when that read returns OK.
  std::vector<std::uint8_t> scratch(FHandle->FRecordBufferSize, 0);
  return AtRecordOf(bookmark.data(), [&](TKDXCursor& c) {
    c.FCurrentRecordBuffer = scratch.data();
    return c.GetRecordBuffer(grmCurrent) == grrOK;
  });
}

int TKDXDataSet::CompareBookmarks(const ds::TBookmark& a, const ds::TBookmark& b) {
  // Empty bookmarks are compared by the framework's rules. Otherwise the cursor orders the two
  // record ids, after both are checked to be long enough.
  if (a.empty() || b.empty()) return TIndexedDataSet::CompareBookmarks(a, b);
  TKDXCursor& c = Cursor(kdxErrNilPointerInCompareBookmarks);
  if (a.size() < kRecordIdSize || b.size() < kRecordIdSize) Error(ds::DataSetMessage(ds::DataSetText::InvalidBookmark));
  return c.CompareRecordsOrder(LoadRecordId(a.data()), LoadRecordId(b.data()));
}

int TKDXDataSet::RecordCount() {
  if (!Active()) return 0;
  // The cursor's count is narrowed to int.
  return static_cast<int>(Cursor(kdxErrNilPointerInGetRecordCount).GetRecordCount());
}

int TKDXDataSet::RecNo() {
  // Returns -1 when inserting, closed, or without an active buffer. Otherwise the cursor moves to
  // the active record just long enough to ask its number.
  if (State() == TDataSetState::dsInsert || !Active()) return -1;
  ds::TRecordBuffer buffer = TIndexedDataSet::GetActiveRecordBuffer();
  if (!buffer) return -1;
  TKDXCursor& c = Cursor(kdxErrNilPointerInGetRecNo);
  return static_cast<int>(AtRecordOf(buffer + c.FBookmarkOffset, [](TKDXCursor& k) { return k.GetRecNo(); }));
}

void TKDXDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  TKDXCursor& c = Cursor(kdxErrNilPointerInSetRecNo);
  // The scroll events bracket the move, and ResyncAtCursor(false) refills the framework's buffers
  // from the cursor's new position.
  if (BeforeScroll) BeforeScroll(*this);
  c.SetRecNo(value);
  ResyncAtCursor(false);
  if (AfterScroll) AfterScroll(*this);
}

// ---- Changing records ------------------------------------------------------------------------

void TKDXDataSet::InternalInitRecord(ds::TRecordBuffer buffer) {
  Cursor(kdxErrNilPointerInInternalInitRecord).InternalInitRecord(buffer, true);
}

void TKDXDataSet::InitRecord(ds::TRecordBuffer buffer) {
  // After the framework's initialisation, the record gets page -1 and item 0xFFFF as its id and
  // the inserted flag.
  TIndexedDataSet::InitRecord(buffer);
  TKDXCursor& c = Cursor(kdxErrNilPointerInInternalInitRecord);
  StoreRecordId(buffer + c.FBookmarkOffset, TKDXPageItemID{-1, 0xFFFF});
  buffer[c.FBookmarkOffset + kRecordIdSize] = abfInserted;
}

void TKDXDataSet::InternalInsert() {
  // On a read-only dataset, insert and edit start without engine calls; the post then raises the
  // read-only error.
  if (!FReadOnly) Cursor(kdxErrNilPointerInInternalInsert).InternalInsert();
}

void TKDXDataSet::InternalEdit() {
  if (FReadOnly) return;
  TKDXCursor& c = Cursor(kdxErrNilPointerInInternalEdit);
  // Keeps a copy of the record as it was before editing. State dsOldValue reads from it, and a
  // post hands it to the cursor. If the cursor's edit fails, the copy is dropped before the error
  // is raised.
  FreeEditRecordBuffer();
  ds::TRecordBuffer active = ActiveBuffer();
  FEditRecordBuffer = c.AllocateRecordBuffer();
  // Copies FRecordSize bytes, the record and its bookmark area, without the calculated fields that
  // follow.
  std::memcpy(FEditRecordBuffer, active, c.FRecordSize);
  c.FCurrentRecordBuffer = active;
  c.InternalEdit();
  if (c.FErrorCode != 0) FreeEditRecordBuffer();
  CheckResult();
}

void TKDXDataSet::InternalPost() {
  // Checks in order that the dataset is open, in insert or edit state, and writable. An insert
  // posts the active buffer as a new record; an update also passes the saved old record.
  if (!Active()) KDXRaise(kdxErrDatasetNotOpened);
  const bool inserting = State() == TDataSetState::dsInsert;
  if (!inserting && State() != TDataSetState::dsEdit) KDXRaise(kdxErrDatasetNotInsertEditMode);
  if (FReadOnly) KDXRaise(kdxErrDatasetReadOnlyMode);
  TKDXCursor& c = Cursor(kdxErrNilPointerInInternalPost);
  c.FCurrentRecordBuffer = ActiveBuffer();
  if (!inserting) c.FEditRecordBuffer = FEditRecordBuffer;
  c.InternalPost(inserting);
  // A failed update keeps the old record so that the edit can go on.
  if (!inserting && c.FErrorCode == 0) FreeEditRecordBuffer();
  CheckResult();
}

void TKDXDataSet::InternalCancel() {
  // Cancelling key editing makes no cursor call.
  if (State() == TDataSetState::dsSetKey) return;
  TKDXCursor& c = Cursor(kdxErrNilPointerInInternalCancel);
  FreeEditRecordBuffer();
  c.FCurrentRecordBuffer = ActiveBuffer();
  // The cursor is told whether the cancel undoes an insert or an edit.
  c.InternalCancel(State() == TDataSetState::dsInsert);
  CheckResult();
}

void TKDXDataSet::InternalDelete() {
  if (!Active()) KDXRaise(kdxErrDatasetNotOpenedInInternalDelete);
  if (FReadOnly) KDXRaise(kdxErrDatasetReadOnlyModeInInternalDelete);
  TKDXCursor& c = Cursor(kdxErrNilPointerInInternalDelete);
  // The active buffer tells the cursor which record to delete.
  c.FCurrentRecordBuffer = ActiveBuffer();
  c.InternalDelete();
  CheckResult();
}

void TKDXDataSet::InternalAddRecord(ds::TRecordBuffer buffer, bool) {
  if (!Active()) KDXRaise(kdxErrDatasetNotOpenedInInternalAddRecord);
  if (State() != TDataSetState::dsInsert) KDXRaise(kdxErrDatasetNotInsertEditModeInInternalAddRecord);
  if (FReadOnly) KDXRaise(kdxErrDatasetReadOnlyModeInInternalAddRecord);
  TKDXCursor& c = Cursor(kdxErrNilPointerInInternalAddRecord);
  // Posts the caller's buffer as a new record; the framework's append argument is not used.
  c.FCurrentRecordBuffer = buffer;
  c.InternalPost(true);
  CheckResult();
}

void TKDXDataSet::InternalRefresh() {
  TKDXCursor& c = Cursor(kdxErrNilPointerInInternalRefresh);
  // The record bitmap is disabled only while a filter event is in use; otherwise refresh makes no
  // cursor call here.
  if (Filtered() && OnFilterRecord) c.DisableRecordBitmap();
}

// ---- Field values --------------------------------------------------------------------------

bool TKDXDataSet::GetFieldData(const ds::TField& field, void* buffer) {
  // Reads are also allowed while the dataset is opening.
  if (!Active() && State() != TDataSetState::dsOpening) return false;
  // The buffer comes from the current state (key, filter, old value or active record). The engine
  // value is read into a scratch wide enough for its widened form and then converted. The result
  // is false when there is no record or cursor, or when the engine's read returns false. A null
  // buffer performs the read and reports its result without converting.
  ds::TRecordBuffer record = GetActiveRecordBuffer();
  if (!record || !FHandle) return false;
  const TKDXFieldDef& f = EngineField(*FHandle, field.FieldNo());
  const std::int32_t nativeSize = field.DataSize();
  std::vector<std::uint8_t> engine = ValueScratch(f, nativeSize);
  if (!FHandle->GetFieldData(field.FieldNo() - 1, engine.data(), record)) return false;
  if (buffer)
    EngineToNative(f, field.DataType(), engine.data(), static_cast<std::uint8_t*>(buffer),
                   static_cast<std::size_t>(nativeSize));
  return true;
}

std::string TKDXDataSet::StoredRecordProblem() {
  ds::TRecordBuffer record = GetActiveRecordBuffer();
  // Empty when no record or cursor is at hand; otherwise whatever kdx::StoredRecordProblem reports
  // for the raw record.
  if (!record || !FHandle) return {};
  return kdx::StoredRecordProblem(FHandle->FFieldDefs, record);
}

void TKDXDataSet::SetFieldData(ds::TField& field, const void* buffer) {
  const TDataSetState state = State();
  // Writes are allowed only in states that have a writable buffer.
  switch (state) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc: break;
    default: KDXRaise(kdxErrDatasetNotEditInsertModeInSetFieldData);
  }
  // While a key is edited under an active index, only fields of that index may be set.
  if (state == TDataSetState::dsSetKey && FIndexFieldCount > 0 && !IsIndexField(field))
    KDXRaise(kdxErrFieldNotInCurrentIndex, {field.DisplayLabel()});
  ds::TRecordBuffer record = GetActiveRecordBuffer();
  TKDXCursor& c = Cursor(kdxErrNilPointerInSetFieldData);
  if (!record) KDXRaise(kdxErrDatasetNotEditInsertModeInSetFieldData);
  if (buffer) {
    const TKDXFieldDef& f = EngineField(c, field.FieldNo());
    const auto nativeSize = static_cast<std::size_t>(field.DataSize());
    std::vector<std::uint8_t> native = ValueScratch(f, field.DataSize());
    std::memcpy(native.data(), buffer, nativeSize);
    // The engine side gets a zeroed scratch of at least max(memory size, 8) bytes, so the bytes
    // NativeToEngine does not write stay zero.
    std::vector<std::uint8_t> engine = ValueScratch(f, field.DataSize());
    NativeToEngine(f, field.DataType(), native.data(), nativeSize, engine.data());
    c.SetFieldData(field.FieldNo() - 1, engine.data(), record);
  } else {
    // A null buffer sets the field to null.
    c.SetFieldData(field.FieldNo() - 1, nullptr, record);
  }
  // The framework leaves Modified alone while a key is edited; the key
  // buffer's modified flag is taken from it.
  if (state == TDataSetState::dsSetKey) SetModified(true);
  // No field-change event in states that only compute or test values: calculated fields, filtering
  // and new-value assignment.
  if (state != TDataSetState::dsCalcFields && state != TDataSetState::dsFilter && state != TDataSetState::dsNewValue)
    DataEvent(ds::TDataEvent::deFieldChange, &field);
}

// ---- BLOB fields -----------------------------------------------------------------------------

std::unique_ptr<ds::TStream> TKDXDataSet::CreateBlobStream(ds::TField& field, ds::TBlobStreamMode mode) {
  // The same check runs again in the stream's constructor, each with its own error code.
  if (mode != ds::TBlobStreamMode::bmRead && FReadOnly) KDXRaise(kdxErrDatasetReadOnlyModeInCreateBlobStream);
  auto stream = std::make_unique<TKDXBLOBStream>(field, mode);
  // The engine hands out no stream while another process holds the table;
  // a refresh re-reads the record once. Only in browse state: a refresh
  // would post a record being edited.
  if (!stream->HasEngineStream() && !FIsRefreshing && State() == TDataSetState::dsBrowse) {
    // FIsRefreshing stops a refresh that itself creates BLOB streams from starting another
    // refresh, and it is reset on both paths.
    FIsRefreshing = true;
    try {
      Refresh();
    } catch (...) {
      FIsRefreshing = false;
      throw;
    }
    FIsRefreshing = false;
  }
  return stream;
}

std::unique_ptr<TKDXCursorBLOBStream> TKDXDataSet::InternalCreateBlobStream(ds::TField& field,
                                                                            ds::TBlobStreamMode mode) {
  const TDataSetState state = State();
  const bool inserting = state == TDataSetState::dsInsert;
  const bool editing = state == TDataSetState::dsEdit;
  // Read opens are allowed in any state; write and read-write opens need insert or edit.
  if (mode != ds::TBlobStreamMode::bmRead && !inserting && !editing)
    KDXRaise(kdxErrDatasetNotEditInsertModeInInternalCreateBlobStream);
  // Any mode other than write or read maps to bomReadWrite.
  const TKDXBLOBOpenMode openMode =
      mode == ds::TBlobStreamMode::bmWrite ? bomWrite : (mode == ds::TBlobStreamMode::bmRead ? bomRead : bomReadWrite);
  TKDXCursor& c = Cursor(kdxErrNilPointerInInternalCreateBlobStream);
  ds::TRecordBuffer record = GetActiveRecordBuffer();
  const std::int32_t fieldNo = field.FieldNo() - 1;
  // Without a record buffer, the cursor opens the stream as if inserting.
  if (!record) return c.InternalCreateBlobStream(true, false, false, openMode, fieldNo);
  // With a record buffer, the cursor moves to that record's id and works on the buffer for the
  // open, then returns to its saved position.
  return AtRecordOf(record + c.FBookmarkOffset, [&](TKDXCursor& k) {
    k.FCurrentRecordBuffer = record;
    return k.InternalCreateBlobStream(inserting, editing, state == TDataSetState::dsBrowse, openMode, fieldNo);
  });
}

void TKDXDataSet::CloseBlob(ds::TField& field) {
  // The cursor writes the BLOB into the active record, so it points at that buffer for the call
  // and gets its previous buffer back on both paths.
  TKDXCursor& c = Cursor(kdxErrNilPointerInCloseBlob);
  ds::TRecordBuffer record = GetActiveRecordBuffer();
  std::uint8_t* saved = c.FCurrentRecordBuffer;
  if (record) c.FCurrentRecordBuffer = record;
  try {
    c.InternalCloseBLOB(field.FieldNo() - 1);
  } catch (...) {
    c.FCurrentRecordBuffer = saved;
    throw;
  }
  c.FCurrentRecordBuffer = saved;
}

void TKDXDataSet::SetDefaultBlobFieldsValues() {
  // Each visible BLOB or CLOB field with a default has the default's text written through a write
  // stream, so it reaches the engine the same way a user's write does. A default expression is
  // evaluated against the active record and takes precedence over the stored default. A null
  // result leaves the field alone.
  TKDXCursor& c = Cursor(kdxErrNilPointerInInternalInitRecord);
  for (std::int32_t i = 0; i < c.FVisibleFieldDefs.GetCount(); ++i) {
    const TKDXFieldDef& f = *c.FFieldDefs.GetFieldDef(c.FVisibleFieldDefs.GetFieldDef(i)->FFieldNoReference);
    if ((f.FBaseFieldType != bftBlob && f.FBaseFieldType != bftClob) || f.FDefaultValue.GetIsNull()) continue;
    ds::TField* field = FindField(c.FVisibleFieldDefs.GetFieldDef(i)->FName);
    // Visible fields without a framework field object are skipped.
    if (!field) continue;
    TKDXVariant value;
    value.Assign(f.FDefaultValue);
    if (f.FDefaultValueExpr) {
      try {
        f.FDefaultValueExpr->Evaluate(ActiveBuffer(), value);
      } catch (const EKDXException&) {
        // An expression that does not evaluate gives the stored default.
        value.Assign(f.FDefaultValue);
      }
    }
    if (value.GetIsNull()) continue;
    const std::string text = value.GetDataAsAnsiString();
    auto stream = CreateBlobStream(*field, ds::TBlobStreamMode::bmWrite);
    stream->Write(text.data(), text.size());
    stream->Close();
  }
}

// ---- Key buffers -----------------------------------------------------------------------------

std::int32_t TKDXDataSet::KeyFieldCountOf(const std::uint8_t* key) const {
  // The key field count is a 32-bit value stored 2 bytes into the key area at FKeyOffset.
  return LoadI32(key + FHandle->FKeyOffset + 2);
}

void TKDXDataSet::SetKeyFieldCountOf(std::uint8_t* key, std::int32_t count) const {
  StoreI32(key + FHandle->FKeyOffset + 2, count);
}

void TKDXDataSet::InitKeyBuffer(std::uint8_t* key) const { FHandle->InternalInitKeyBuffer(key); }

void TKDXDataSet::CopyKeyBuffer(TKDXKeyIndex from, TKDXKeyIndex to) const {
  // Copies a whole key buffer of FKeyBufferSize bytes from one slot to another.
  std::memcpy(FKeyBuffers[to], FKeyBuffers[from], FHandle->FKeyBufferSize);
}

void TKDXDataSet::AssignKeyValue(ds::TField& field, const TKDXKeyValue& value) {
  // The alternative and the field's type choose the setter. Integers become floats for float and
  // currency fields, decimal text for string fields (42 becomes "42"), and large ints otherwise.
  // Doubles become date-times for date and time fields and floats otherwise. Strings go through
  // SetAsString, and any other alternative clears the field.
  if (std::holds_alternative<std::int64_t>(value)) {
    const std::int64_t v = std::get<std::int64_t>(value);
    switch (field.DataType()) {
      case DsType::ftFloat:
      case DsType::ftCurrency: field.SetAsFloat(static_cast<double>(v)); break;
      case DsType::ftString:
      case DsType::ftWideString: field.SetAsString(std::to_string(v)); break;
      default: field.SetAsLargeInt(v); break;
    }
  } else if (std::holds_alternative<double>(value)) {
    const double v = std::get<double>(value);
    switch (field.DataType()) {
      case DsType::ftDate:
      case DsType::ftTime:
      case DsType::ftDateTime:
      case DsType::ftTimeStamp: field.SetAsDateTime(v); break;
      default: field.SetAsFloat(v); break;
    }
  } else if (std::holds_alternative<std::string>(value)) {
    field.SetAsString(std::get<std::string>(value));
  } else {
    field.Clear();
  }
}

void TKDXDataSet::CopyFieldValue(const ds::TField& source, ds::TField& target) {
  // Null copies as a clear.
  if (source.IsNull()) {
    target.Clear();
    return;
  }
  // Same type and size: the native bytes are copied through a scratch of at least 8 bytes.
  if (source.DataType() == target.DataType() && source.Size() == target.Size()) {
    std::vector<std::uint8_t> native(static_cast<std::size_t>(std::max(source.DataSize(), 8)), 0);
    source.GetData(native.data());
    target.SetData(native.data());
    return;
  }
  // Otherwise the target's type chooses the conversion, with large-int as the fallback for every
  // type not listed.
  switch (target.DataType()) {
    case DsType::ftString:
    case DsType::ftWideString:
    case DsType::ftGuid: target.SetAsString(source.AsString()); break;
    case DsType::ftFloat:
    case DsType::ftCurrency:
    case DsType::ftBCD: target.SetAsFloat(source.AsFloat()); break;
    case DsType::ftDate:
    case DsType::ftTime:
    case DsType::ftDateTime:
    case DsType::ftTimeStamp: target.SetAsDateTime(source.AsDateTime()); break;
    case DsType::ftBoolean: target.SetAsBoolean(source.AsBoolean()); break;
    default: target.SetAsLargeInt(source.AsLargeInt()); break;
  }
}

void TKDXDataSet::CopyRecordFieldValue(const ds::TField& source, ds::TField& target) {
  auto* from = dynamic_cast<TKDXDataSet*>(&source.DataSet());
  auto* to = dynamic_cast<TKDXDataSet*>(&target.DataSet());
  // The raw copy needs two KDX datasets with cursors, a target in insert or edit state, and data
  // fields on both sides; anything else goes through CopyFieldValue.
  const bool editing = to && (to->State() == TDataSetState::dsInsert || to->State() == TDataSetState::dsEdit);
  if (!from || !to || !editing || !from->FHandle || !to->FHandle || source.FieldKind() != ds::TFieldKind::fkData ||
      target.FieldKind() != ds::TFieldKind::fkData || source.FieldNo() < 1 || target.FieldNo() < 1) {
    CopyFieldValue(source, target);
    return;
  }
  const TKDXCursor& sc = *from->FHandle;
  const TKDXCursor& tc = *to->FHandle;
  const std::int32_t sn = sc.FVisibleFieldDefs.GetFieldDef(source.FieldNo() - 1)->FFieldNoReference;
  const std::int32_t tn = tc.FVisibleFieldDefs.GetFieldDef(target.FieldNo() - 1)->FFieldNoReference;
  const TKDXFieldDef& sf = *sc.FFieldDefs.GetFieldDef(sn);
  const TKDXFieldDef& tf = *tc.FFieldDefs.GetFieldDef(tn);
  const std::uint8_t* sr = from->GetActiveRecordBuffer();
  std::uint8_t* tr = to->GetActiveRecordBuffer();
  // The raw copy also needs the same base type, field size and memory size, a non-BLOB field, and
  // both active buffers.
  if (sf.FBaseFieldType != tf.FBaseFieldType || sf.FFieldSize != tf.FFieldSize ||
      sf.FMemoryDataSize != tf.FMemoryDataSize || IsBLOBFieldType(sf.FAdvancedFieldType) || !sr || !tr) {
    CopyFieldValue(source, target);
    return;
  }
  // Null flags are indexed by the full definition number, not the visible number.
  const bool null = CheckNullFlag(static_cast<std::uint32_t>(sn), sr);
  SetNullFlag(null, static_cast<std::uint32_t>(tn), tr);
  // A null target's bytes are zeroed so that no earlier value stays under the null flag.
  if (null)
    std::memset(tr + tf.FMemoryOffset, 0, tf.FMemoryDataSize);
  else
    std::memcpy(tr + tf.FMemoryOffset, sr + sf.FMemoryOffset, tf.FMemoryDataSize);
  // The event is sent by the target dataset, which owns the changed field.
  to->DataEvent(ds::TDataEvent::deFieldChange, &target);
}

void TKDXDataSet::AssignToIndexField(std::uint8_t* key, std::size_t column, const ds::TField& source) {
  // Raises when the column is past the last index column.
  if (column >= FIndexFieldMap.size()) Error(ds::DataSetMessage(ds::DataSetText::FieldIndexOutOfRange));
  // A field object of its own: the data set's fields may not exist yet
  // (a master range is set while the cursor opens).
  ds::TField target(*this, FieldDefs()[FIndexFieldMap[column] - 1]);
  // Key state with FKeyBuffer pointed at the caller's key makes the target field write into that
  // key. State, key pointer and Modified are restored on both paths.
  const TDataSetState old = SetTempState(TDataSetState::dsSetKey);
  std::uint8_t* savedKey = FKeyBuffer;
  const bool savedModified = Modified();
  FKeyBuffer = key;
  auto restore = [&] {
    FKeyBuffer = savedKey;
    SetModified(savedModified);
    RestoreState(old);
  };
  try {
    CopyFieldValue(source, target);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ---- Index selection, ranges (the table's; any cursor supports them) ----------------------------

void TKDXDataSet::SetIndexName(const std::string& name) {
  // Without a cursor the call does nothing. Otherwise the cursor switches index and the index map
  // and key size are rebuilt for it.
  if (!FHandle) return;
  Cursor(kdxErrNilPointerInSwitchToIndex).SetIndexName(name);
  GetIndexInfo();
}

// Ranges are not offered: each range call raises no-index-active, and CancelRange has nothing to
// undo.
void TKDXDataSet::SetRangeStart() { Error(ds::DataSetMessage(ds::DataSetText::NoIndexActive)); }
void TKDXDataSet::SetRangeEnd() { Error(ds::DataSetMessage(ds::DataSetText::NoIndexActive)); }
void TKDXDataSet::EditRangeStart() { Error(ds::DataSetMessage(ds::DataSetText::NoIndexActive)); }
void TKDXDataSet::EditRangeEnd() { Error(ds::DataSetMessage(ds::DataSetText::NoIndexActive)); }
void TKDXDataSet::ApplyRange() { Error(ds::DataSetMessage(ds::DataSetText::NoIndexActive)); }
void TKDXDataSet::CancelRange() {}

bool TKDXDataSet::ResetCursorRange() {
  TKDXCursor& c = Cursor(kdxErrNilPointerInResetCursorRange);
  // Returns whether a range had been set. If either range key was modified, both are
  // reinitialised; either way the cursor's range is reset.
  if (!KeyModified(FKeyBuffers[kiCurRangeStart]) && !KeyModified(FKeyBuffers[kiCurRangeEnd])) {
    c.ResetRange();
    return false;
  }
  InitKeyBuffer(FKeyBuffers[kiCurRangeStart]);
  InitKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
  c.ResetRange();
  return true;
}

// ---- Filters --------------------------------------------------------------------------------

void TKDXDataSet::ActivateFilters() {
  TKDXCursor& c = Cursor(kdxErrNilPointerInActivateFilters);
  // The text filter and the event filter are set independently. Empty text deactivates the
  // expression filter, yet an OnFilterRecord handler still installs. Case-insensitivity follows
  // foCaseInsensitive, and partial compare is on unless foNoPartialCompare is given.
  if (!FFilterText.empty()) {
    const bool ci = std::find(FFilterOptions.begin(), FFilterOptions.end(), TFilterOption::foCaseInsensitive) !=
                    FFilterOptions.end();
    const bool partial = std::find(FFilterOptions.begin(), FFilterOptions.end(), TFilterOption::foNoPartialCompare) ==
                         FFilterOptions.end();
    c.ActivateFilters(FFilterText, ci, partial);
  } else {
    c.DeactivateFilters();
  }
  if (OnFilterRecord) {
    // The callback puts the dataset in filter state with FFilterBuffer on the engine's record, so
    // field reads in the handler see that record. State and buffer are restored even when the
    // handler throws. accept starts true, so a handler that never sets it accepts the record.
    c.FilterRecord = [this](const std::uint8_t* record) {
      bool accept = true;
      const TDataSetState old = SetTempState(TDataSetState::dsFilter);
      ds::TRecordBuffer saved = FFilterBuffer;
      FFilterBuffer = const_cast<std::uint8_t*>(record);
      try {
        OnFilterRecord(*this, accept);
      } catch (...) {
        FFilterBuffer = saved;
        RestoreState(old);
        throw;
      }
      FFilterBuffer = saved;
      RestoreState(old);
      return accept;
    };
  } else {
    c.FilterRecord = nullptr;
  }
  // The record bitmap is disabled after every change of filter setup.
  c.DisableRecordBitmap();
}

void TKDXDataSet::DeactivateFilters() {
  TKDXCursor& c = Cursor(kdxErrNilPointerInActivateFilters);
  c.DeactivateFilters();
  c.FilterRecord = nullptr;
  c.DisableRecordBitmap();
}

void TKDXDataSet::SetFiltered(bool value) {
  // When closed, only the flag changes.
  if (!Active()) {
    SetFilteredFlag(value);
    return;
  }
  CheckBrowseMode();
  // Filters are switched only on a real change, but an open dataset moves in every case: to the
  // first record when filtering, and it is refreshed otherwise.
  if (value != Filtered()) {
    if (value)
      ActivateFilters();
    else
      DeactivateFilters();
    SetFilteredFlag(value);
  }
  if (value)
    First();
  else
    Refresh();
}

void TKDXDataSet::SetFilterText(const std::string& value) {
  if (Active()) CheckBrowseMode();
  // Stored even while closed or unfiltered; it takes effect at the next ActivateFilters.
  FFilterText = value;
  if (Active() && Filtered()) {
    ActivateFilters();
    First();
  }
}

void TKDXDataSet::SetFilterOptions(std::vector<TFilterOption> value) {
  if (Active()) CheckBrowseMode();
  // Stored the same way as the filter text and applied at the next ActivateFilters.
  FFilterOptions = std::move(value);
  if (Active() && Filtered()) {
    ActivateFilters();
    First();
  }
}

void TKDXDataSet::SetOnFilterRecord(std::function<void(ds::TDataSet&, bool&)> handler) {
  if (!Active()) {
    OnFilterRecord = std::move(handler);
    return;
  }
  CheckBrowseMode();
  // When open and filtered, the filters are rebuilt so that the cursor's callback matches whether
  // a handler now exists.
  OnFilterRecord = std::move(handler);
  if (Filtered()) {
    ActivateFilters();
    First();
  }
}

// ---- Searching ------------------------------------------------------------------------------

bool TKDXDataSet::LocateRecord(const std::string& keyFields, const std::vector<TKDXKeyValue>& keyValues,
                               const std::vector<TLocateOption>& options) {
  // Needs a cursor. Key values become engine variants, and the locate runs in filter state with
  // TempBuffer as both the filter buffer and the cursor's working buffer, so the active record is
  // not overwritten. The cursor's buffer and the state come back on both paths.
  if (!FHandle) KDXRaise(kdxErrCannotPerformLocateClosed);
  CheckBrowseMode();
  TKDXCursor& c = *FHandle;
  const std::vector<std::string> names = ds::SplitFieldNames(keyFields);
  // Sized once before any pointer is taken, so the pointers collected below stay valid.
  std::vector<TKDXVariant> values(keyValues.size());
  std::vector<const TKDXVariant*> pointers;
  for (std::size_t i = 0; i < keyValues.size(); ++i) pointers.push_back(FillVariant(values[i], keyValues[i]));
  const TDataSetState old = SetTempState(TDataSetState::dsFilter);
  FFilterBuffer = TempBuffer();
  std::uint8_t* saved = c.FCurrentRecordBuffer;
  c.FCurrentRecordBuffer = TempBuffer();
  bool found = false;
  try {
    found = c.Locate(names, pointers, HasOption(options, TLocateOption::loCaseInsensitive),
                     HasOption(options, TLocateOption::loPartialKey));
  } catch (...) {
    c.FCurrentRecordBuffer = saved;
    RestoreState(old);
    throw;
  }
  c.FCurrentRecordBuffer = saved;
  RestoreState(old);
  return found;
}

bool TKDXDataSet::Locate(const std::string& keyFields, const std::vector<TKDXKeyValue>& keyValues,
                         const std::vector<TLocateOption>& options) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  // BeforeScroll fires even when nothing is found; resync and AfterScroll follow only a find.
  const bool found = LocateRecord(keyFields, keyValues, options);
  if (found) {
    ResyncAtCursor(true);
    if (AfterScroll) AfterScroll(*this);
  }
  return found;
}

std::optional<std::vector<std::string>> TKDXDataSet::Lookup(const std::string& keyFields,
                                                            const std::vector<TKDXKeyValue>& keyValues,
                                                            const std::string& resultFields) {
  // Returns null when the key is not found or the record cannot be read; otherwise one string per
  // result field.
  if (!LocateRecord(keyFields, keyValues, {})) return std::nullopt;
  // The record found is read into the scratch buffer; the active record
  // and the cursor's place in the framework stay.
  TKDXCursor& c = *FHandle;
  c.FCurrentRecordBuffer = TempBuffer();
  // The read targets TempBuffer, which ReadBuffer then exposes while the result fields are read by
  // name.
  if (c.GetRecordBuffer(grmCurrent) != grrOK) return std::nullopt;
  std::vector<std::string> out;
  // A result field may be a calculated one: it is worked out for the record
  // found, not left from whatever the scratch buffer held.
  GetCalcFields(TempBuffer());
  ReadBuffer(TempBuffer(), [&] {
    for (const auto& name : ds::SplitFieldNames(resultFields)) out.push_back(FieldByName(name).AsString());
  });
  return out;
}

// ---- Provider operations --------------------------------------------------------------------

bool TKDXDataSet::PSInTransaction() const { return FDatabase && FDatabase->InTransaction(); }

void TKDXDataSet::PSStartTransaction() {
  // The provider flag keeps the database open for the transaction and is cleared again if the
  // start fails.
  SetDBFlag(dbfProvider, true);
  try {
    FDatabase->StartTransaction();
  } catch (...) {
    SetDBFlag(dbfProvider, false);
    throw;
  }
}

void TKDXDataSet::PSEndTransaction(bool commit) {
  // No database means there is no transaction to end.
  if (!FDatabase) return;
  // The flag goes whatever the end does: it only kept the database open for
  // the transaction.
  try {
    if (commit)
      FDatabase->Commit(true);
    else
      FDatabase->Rollback();
  } catch (...) {
    SetDBFlag(dbfProvider, false);
    throw;
  }
  SetDBFlag(dbfProvider, false);
}

bool TKDXDataSet::PSUpdateRecord(ds::TUpdateKind kind, ds::TDataSet& delta) {
  // Applied only when an OnUpdateRecord handler sets uaApplied; without a handler the update
  // counts as failed.
  ds::TUpdateAction action = ds::TUpdateAction::uaFail;
  if (OnUpdateRecord) OnUpdateRecord(delta, kind, action);
  return action == ds::TUpdateAction::uaApplied;
}

bool TKDXDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  // An unfiltered dataset gets its filters turned on for the search only and off again on both
  // paths, so the filter text and event decide the match.
  const bool wasFiltered = Filtered();
  if (!wasFiltered) ActivateFilters();
  bool found = false;
  try {
    // The search starts from the first or last record, or from the framework's current one. One
    // step forward or back is then read into TempBuffer; for example, restart with goForward runs
    // InternalFirst and then gmNext.
    if (restart) {
      if (goForward)
        InternalFirst();
      else
        InternalLast();
    } else {
      UpdateCursorPos();
    }
    found =
        GetRecord(TempBuffer(), goForward ? ds::TGetMode::gmNext : ds::TGetMode::gmPrior, true) == ds::TGetResult::grOK;
  } catch (...) {
    if (!wasFiltered) DeactivateFilters();
    throw;
  }
  if (!wasFiltered) DeactivateFilters();
  // Scroll events and resync happen only on a find.
  if (found) {
    if (BeforeScroll) BeforeScroll(*this);
    ResyncAtCursor(true);
    if (AfterScroll) AfterScroll(*this);
  }
  return found;
}

// ---- Definitions of tables created from the component ----------------------------------------

void TKDXDataSet::AddPersistentFieldsToFieldDefs() {
  for (int i = 0; i < Fields().Count(); ++i) {
    const ds::TField& f = Fields()[i];
    // Adds a definition for each persistent data field not already in FieldDefs; existing entries
    // stay as they are.
    if (f.FieldKind() != ds::TFieldKind::fkData || FieldDefs().IndexOf(f.FieldName()) >= 0) continue;
    FieldDefs().Add(f.FieldName(), f.DataType(), f.Size(), f.Required());
  }
}

void TKDXDataSet::BuildEngineDefsFromComponent(bool temporary, const std::string& tableName) {
  // Definitions derived from FieldDefs / IndexDefs are used for this table
  // only; the component's own advanced definitions are kept and corrected.
  TKDXAdvFieldDefs derivedFields;
  TKDXAdvFieldDefs* fields = &FAdvFieldDefs;
  // With no advanced field definitions of its own, the component derives them from FieldDefs.
  // Otherwise its advanced definitions are corrected and FieldDefs is rewritten from them.
  if (FAdvFieldDefs.Count() == 0) {
    AdvFieldDefsFromFieldDefs(FieldDefs(), derivedFields);
    fields = &derivedFields;
  } else {
    AutoCorrectAdvFieldDefs(FAdvFieldDefs);
    FieldDefsFromAdvFieldDefs(FAdvFieldDefs, FieldDefs());
  }
  CheckAdvFieldDefs(*fields, tableName);
  TKDXAdvIndexDefs derivedIndexes(this);
  TKDXAdvIndexDefs* indexes = &FAdvIndexDefs;
  // Index definitions follow the same choice, but they are corrected against whichever field
  // definitions were chosen above.
  if (FAdvIndexDefs.Count() == 0) {
    AdvIndexDefsFromIndexDefs(IndexDefs(), derivedIndexes);
    indexes = &derivedIndexes;
  }
  AutoCorrectAdvIndexDefs(*indexes, *fields);
  // The engine definitions are rebuilt into the component's own field, index and constraint lists.
  BuildEngineDefs(*fields, *indexes, temporary, FKDXFieldDefs, FKDXIndexDefs, FKDXConstraintDefs);
}

// ---- Query -----------------------------------------------------------------------------------

TKDXCursor* TKDXQuery::CreateHandle() { KDXRaise(kdxErrSQLProcessorNotAvailable, {Name()}); }

// Executing SQL raises with the query's name, as creating its cursor does.
void TKDXQuery::ExecSQL() { KDXRaise(kdxErrSQLProcessorNotAvailable, {Name()}); }

}  // namespace kdx
