/*
 * Keeps the engine's metadata definitions (fields, indexes and constraints) as lists that save to
 * and load from a TKDXStream, and reads and writes field values in record buffers laid out from
 * those definitions. Each list owns its definitions through unique_ptr and makes the right derived
 * type through InternalAddCreated or, for constraints, a stored type byte. Loading checks counts
 * against the bytes left in the stream and checks enum bytes against their ranges, and throws
 * kdxErrMetadataCorrupted on any impossible value. RecalcFieldOffsets places the fields after the
 * null flags, and the cursor's InitBufferLayout builds its bookmark and key areas on top of that.
 * One mutex guards a process-wide filter parser and a default-value parser, and scan conditions,
 * session objects and cursor projection, range and position state complete the file.
 */
#include "db/core/KDXBase.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"

namespace kdx {

namespace {
// Guards both parser slots below; SetFilterParser, FilterParser, SetDefaultValueParser and
// CreateDefaultValueExprIfNeeded all take it.
std::mutex gParserLock;
// Function-local statics, so each slot is built on first use whatever order the translation units
// initialize in.
TKDXDefaultValueParser& ParserSlot() {
  static TKDXDefaultValueParser parser;
  return parser;
}

TKDXFilterParser& FilterParserSlot() {
  static TKDXFilterParser parser;
  return parser;
}

// Every stream check in this file reports through here: a label naming what was read and the value
// that could not be valid.
[[noreturn]] void Corrupted(std::string_view what, std::int64_t value) {
  throw KDXError(kdxErrMetadataCorrupted, {std::string(what), value});
}

// Folds only ASCII a–z, so bytes from 128 up (accented Windows-1252 letters) must match exactly.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
}  // namespace

// Replaces the filter parser for every caller in the process.
void SetFilterParser(TKDXFilterParser parser) {
  std::lock_guard<std::mutex> g(gParserLock);
  FilterParserSlot() = std::move(parser);
}

const TKDXFilterParser& FilterParser() {
  std::lock_guard<std::mutex> g(gParserLock);
  return FilterParserSlot();
}

// Replaces the default-value parser; definitions that are already loaded keep the expression they
// built with the old one until CreateDefaultValueExprIfNeeded runs again.
void SetDefaultValueParser(TKDXDefaultValueParser parser) {
  std::lock_guard<std::mutex> g(gParserLock);
  ParserSlot() = std::move(parser);
}

// Case-insensitive equality for ASCII only: "Name" and "NAME" match, but "é" and "É" do not.
// Strings of different lengths never match.
bool SameName(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// The stored form is one length byte and then the characters, with no terminator. A name over 255
// bytes throws before anything is written, so the stream is left as it was.
void WriteShortString(TKDXStream& stream, std::string_view s) {
  if (s.size() > 255) {
    throw KDXError(kdxErrNameTooLong, {std::string(s)});
  }
  stream.WriteUInt8(static_cast<std::uint8_t>(s.size()));
  stream.WriteBuffer(s.data(), s.size());
}

// Reads the form WriteShortString writes; a zero length byte gives an empty string.
std::string ReadShortString(TKDXStream& stream) {
  const std::uint8_t n = stream.ReadUInt8();
  std::string s(n, '\0');
  stream.ReadBuffer(s.data(), n);
  return s;
}

// ---- TKDXMetaObjectDef -----------------------------------------------------------------

void TKDXMetaObjectDef::Assign(const TKDXMetaObjectDef& source) {
  // Copies the schema name and ID as well, although SaveToStream and LoadFromStream store only the
  // name and object ID.
  FName = source.FName;
  FObjectID = source.FObjectID;
  FSchemaName = source.FSchemaName;
  FSchemaID = source.FSchemaID;
}

// Reads only what SaveToStream writes, in the same order: name, then the 32-bit object ID.
void TKDXMetaObjectDef::LoadFromStream(TKDXStream& stream) {
  FName = ReadShortString(stream);
  FObjectID = stream.ReadInt32();
}

void TKDXMetaObjectDef::SaveToStream(TKDXStream& stream) const {
  WriteShortString(stream, FName);
  stream.WriteInt32(FObjectID);
}

// ---- TKDXMetaObjectDefs ---------------------------------------------------------------

TKDXMetaObjectDef* TKDXMetaObjectDefs::Add(std::unique_ptr<TKDXMetaObjectDef> def) {
  // Takes ownership and returns the raw pointer, which stays valid until the definition is deleted
  // or the list is cleared.
  FDefsList.push_back(std::move(def));
  return FDefsList.back().get();
}

// The base list cannot make an element; each derived list overrides this to create its own
// definition type, so AddCreated, LoadFromStream and Assign fail here on the base class.
std::unique_ptr<TKDXMetaObjectDef> TKDXMetaObjectDefs::InternalAddCreated() {
  KDXRaise(kdxErrMethodNotOverridedClass, {"InternalAddCreated", ClassName()});
}

TKDXMetaObjectDef* TKDXMetaObjectDefs::AddCreated() { return Add(InternalAddCreated()); }

// Rejects a count that could not fit in the bytes left, so a corrupt count cannot start a long
// loop of allocations. For example, a count of 1000 with a minimum stored size of 10 needs 10000
// bytes, so with 5000 left the count is reported as corrupt.
std::uint32_t TKDXMetaObjectDefs::ReadCount(TKDXStream& stream) const {
  const std::int32_t count = stream.ReadInt32();
  if (count < 0 || static_cast<std::uint64_t>(count) * MinStoredDefSize() > stream.Remaining()) {
    Corrupted(std::string(ClassName()) + " count", count);
  }
  return static_cast<std::uint32_t>(count);
}

// Clears first, so the list holds only what this stream describes; every element is created
// through InternalAddCreated, so a derived list reads its own type.
void TKDXMetaObjectDefs::LoadFromStream(TKDXStream& stream) {
  Clear();
  const std::uint32_t count = ReadCount(stream);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto def = InternalAddCreated();
    def->LoadFromStream(stream);
    Add(std::move(def));
  }
  // Remembers how many definitions came from the stream, apart from the ones added later; Clear
  // resets it to zero.
  FLoadedItemCount = static_cast<std::int32_t>(count);
}

// Counts the stored definitions first, because the count is written before them and the reader
// trusts it; definitions for which IsStored is false are left out of both the count and the data.
void TKDXMetaObjectDefs::SaveToStream(TKDXStream& stream) const {
  std::int32_t count = 0;
  for (const auto& d : FDefsList)
    if (IsStored(*d)) ++count;
  stream.WriteInt32(count);
  for (const auto& d : FDefsList)
    if (IsStored(*d)) d->SaveToStream(stream);
}

// The guard matters because Clear would otherwise empty the source before copying from it. The
// copies are made through InternalAddCreated, so they have this list's element type.
void TKDXMetaObjectDefs::Assign(const TKDXMetaObjectDefs& source) {
  if (&source == this) return;
  Clear();
  for (const auto& d : source.FDefsList) {
    auto copy = InternalAddCreated();
    copy->Assign(*d);
    Add(std::move(copy));
  }
}

void TKDXMetaObjectDefs::RaiseDefNumber(std::int32_t index) const {
  throw KDXError(kdxErrDefNumber, {index, GetCount()});
}

// Copies into the existing element instead of replacing it, so pointers that callers hold to it
// stay valid.
void TKDXMetaObjectDefs::SetDef(std::int32_t index, const TKDXMetaObjectDef& def) { GetDef(index)->Assign(def); }

void TKDXMetaObjectDefs::Delete(std::int32_t index) {
  // The result is thrown away; the call is there for its index check before the erase.
  GetDef(index);
  FDefsList.erase(FDefsList.begin() + index);
}

void TKDXMetaObjectDefs::Insert(std::int32_t index, std::unique_ptr<TKDXMetaObjectDef> def) {
  // index may equal the count, which appends at the end.
  if (index < 0 || index > GetCount()) {
    throw KDXError(kdxErrDefNumber, {index, GetCount()});
  }
  FDefsList.insert(FDefsList.begin() + index, std::move(def));
}

// Both positions must be existing elements. After the erase the element is inserted at `to`, so it
// ends up exactly there: [A,B,C] with Move(0,2) gives [B,C,A].
void TKDXMetaObjectDefs::Move(std::int32_t from, std::int32_t to) {
  GetDef(from);
  GetDef(to);
  auto item = std::move(FDefsList[static_cast<std::size_t>(from)]);
  FDefsList.erase(FDefsList.begin() + from);
  FDefsList.insert(FDefsList.begin() + to, std::move(item));
}

// Also resets the loaded count, so it never refers to definitions that are gone.
void TKDXMetaObjectDefs::Clear() {
  FDefsList.clear();
  FLoadedItemCount = 0;
}

// Returns the first position whose name matches case-insensitively (SameName), or -1.
std::int32_t TKDXMetaObjectDefs::GetDefNumberByName(std::string_view name) const {
  for (std::size_t i = 0; i < FDefsList.size(); ++i)
    if (SameName(FDefsList[i]->FName, name)) return static_cast<std::int32_t>(i);
  return -1;
}

TKDXMetaObjectDef* TKDXMetaObjectDefs::GetDefByName(std::string_view name) const {
  const std::int32_t i = GetDefNumberByName(name);
  return i < 0 ? nullptr : FDefsList[static_cast<std::size_t>(i)].get();
}

// The position of the first definition with this object ID, or -1; it is not the ID itself.
std::int32_t TKDXMetaObjectDefs::GetDefNumberByObjectId(std::int32_t id) const {
  for (std::size_t i = 0; i < FDefsList.size(); ++i)
    if (FDefsList[i]->FObjectID == id) return static_cast<std::int32_t>(i);
  return -1;
}

TKDXMetaObjectDef* TKDXMetaObjectDefs::GetDefByObjectId(std::int32_t id) const {
  const std::int32_t i = GetDefNumberByObjectId(id);
  return i < 0 ? nullptr : FDefsList[static_cast<std::size_t>(i)].get();
}

// ---- Field definitions -----------------------------------------------------------------

void TKDXFieldDef::Assign(const TKDXMetaObjectDef& source) {
  // The meta part is copied from any definition; the field part only when the source is really a
  // field definition, otherwise the rest is left as it was.
  TKDXMetaObjectDef::Assign(source);
  const auto* s = dynamic_cast<const TKDXFieldDef*>(&source);
  if (s == nullptr) return;
  FBaseFieldType = s->FBaseFieldType;
  FAdvancedFieldType = s->FAdvancedFieldType;
  FFieldSize = s->FFieldSize;
  FDiskDataSize = s->FDiskDataSize;
  FMemoryDataSize = s->FMemoryDataSize;
  FDiskOffset = s->FDiskOffset;
  FMemoryOffset = s->FMemoryOffset;
  FFieldNoReference = s->FFieldNoReference;
  FDefaultValue.Assign(s->FDefaultValue);
  FBLOBCompressionAlgorithm = s->FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = s->FBLOBCompressionMode;
  FBLOBBlockSize = s->FBLOBBlockSize;
  FAutoincIncrement = s->FAutoincIncrement;
  FAutoincInitialValue = s->FAutoincInitialValue;
  FAutoincMinValue = s->FAutoincMinValue;
  FAutoincMaxValue = s->FAutoincMaxValue;
  FAutoincCycled = s->FAutoincCycled;
  // The parsed expression is not copied but rebuilt from the copied default value, so each
  // definition owns its own.
  CreateDefaultValueExprIfNeeded();
}

// Derives the base type from the advanced one and throws before changing anything when there is
// none. Offsets are not updated here: the owning list's RecalcFieldOffsets must run after a size
// changes.
void TKDXFieldDef::SetFieldDefDataType(TKDXAdvancedFieldType aft, std::int32_t size) {
  const TKDXBaseFieldType bft = AdvancedFieldTypeToBaseFieldType(aft);
  if (bft == bftUnknown) KDXRaise(kdxErrUnsupportedDataTypeInSetFieldDefDataTypeA, {std::string(AftToStr(aft))});
  FAdvancedFieldType = aft;
  FBaseFieldType = bft;
  FFieldSize = size;
  RecalcInternalSizes();
}

// The mirror of the overload above: derives the advanced type from the base type, throwing before
// any change when none exists.
void TKDXFieldDef::SetFieldDefDataType(TKDXBaseFieldType bft, std::int32_t size) {
  const TKDXAdvancedFieldType aft = BaseFieldTypeToAdvancedFieldType(bft);
  if (aft == aftUnknown) KDXRaise(kdxErrUnsupportedDataTypeInSetFieldDefDataTypeB, {std::string(BftToStr(bft))});
  FAdvancedFieldType = aft;
  FBaseFieldType = bft;
  FFieldSize = size;
  RecalcInternalSizes();
}

// The memory and disk sizes follow from the base type and declared size alone; both offset passes
// and the buffer sizes below depend on them.
void TKDXFieldDef::RecalcInternalSizes() {
  FMemoryDataSize = GetDataSizeInMemory(FBaseFieldType, FFieldSize);
  FDiskDataSize = GetDataSizeOnDisk(FBaseFieldType, FFieldSize);
}

void TKDXFieldDef::CreateDefaultValueExprIfNeeded() {
  // Drops the old expression first, so a null default leaves none.
  FDefaultValueExpr.reset();
  if (FDefaultValue.GetIsNull()) return;
  // The parser is copied under the lock and called after the lock is released, so a parser that
  // itself takes gParserLock does not deadlock, and other threads are not held up while it runs.
  TKDXDefaultValueParser parser;
  {
    std::lock_guard<std::mutex> g(gParserLock);
    parser = ParserSlot();
  }
  if (parser) FDefaultValueExpr = parser(*this);
}

// Stored form: meta part, base type (1), advanced type (1), size (4),
// [BLOB: algorithm (1), mode (1), block size (4)], four autoinc values
// (8 each), cycled (1), default value.
void TKDXFieldDef::SaveToStream(TKDXStream& stream) const {
  TKDXMetaObjectDef::SaveToStream(stream);
  stream.WriteUInt8(FBaseFieldType);
  stream.WriteUInt8(FAdvancedFieldType);
  stream.WriteInt32(FFieldSize);
  // The BLOB settings are written only for BLOB base types; LoadFromStream tests the same
  // condition, so the two must stay in step.
  if (IsBLOBFieldType(FBaseFieldType)) {
    stream.WriteUInt8(FBLOBCompressionAlgorithm);
    stream.WriteUInt8(FBLOBCompressionMode);
    stream.WriteInt32(FBLOBBlockSize);
  }
  stream.WriteInt64(FAutoincIncrement);
  stream.WriteInt64(FAutoincInitialValue);
  stream.WriteInt64(FAutoincMinValue);
  stream.WriteInt64(FAutoincMaxValue);
  stream.WriteBool(FAutoincCycled);
  FDefaultValue.SaveToStream(stream);
}

void TKDXFieldDef::LoadFromStream(TKDXStream& stream) {
  TKDXMetaObjectDef::LoadFromStream(stream);
  // Both type bytes are checked against their enum counts before the casts, so no out-of-range
  // enum value is ever stored.
  const std::uint8_t bft = stream.ReadUInt8();
  const std::uint8_t aft = stream.ReadUInt8();
  if (bft >= kBaseFieldTypeCount) Corrupted("base field type", bft);
  if (aft >= kAdvancedFieldTypeCount) Corrupted("advanced field type", aft);
  FBaseFieldType = static_cast<TKDXBaseFieldType>(bft);
  FAdvancedFieldType = static_cast<TKDXAdvancedFieldType>(aft);
  FFieldSize = stream.ReadInt32();
  if (FFieldSize < 0) Corrupted("field size", FFieldSize);
  // Written only for BLOB base types, as in SaveToStream; other types keep their current BLOB
  // settings.
  if (IsBLOBFieldType(FBaseFieldType)) {
    FBLOBCompressionAlgorithm = stream.ReadUInt8();
    FBLOBCompressionMode = stream.ReadUInt8();
    FBLOBBlockSize = stream.ReadInt32();
  }
  FAutoincIncrement = stream.ReadInt64();
  FAutoincInitialValue = stream.ReadInt64();
  FAutoincMinValue = stream.ReadInt64();
  FAutoincMaxValue = stream.ReadInt64();
  FAutoincCycled = stream.ReadBool();
  FDefaultValue.LoadFromStream(stream);
  // Rebuilt from the value just read, as in Assign.
  CreateDefaultValueExprIfNeeded();
  // The sizes are not stored, so they are derived again from the type and size that were read.
  RecalcInternalSizes();
}

// Makes TKDXFieldDef the element type for loading, Assign and AddCreated.
std::unique_ptr<TKDXMetaObjectDef> TKDXFieldDefs::InternalAddCreated() { return std::make_unique<TKDXFieldDef>(); }

void TKDXFieldDefs::LoadFromStream(TKDXStream& stream) {
  TKDXMetaObjectDefs::LoadFromStream(stream);
  // Offsets are not stored, so they are recomputed once every field is known.
  RecalcFieldOffsets();
}

void TKDXFieldDefs::Assign(const TKDXMetaObjectDefs& source) {
  // Every pair is compared case-insensitively before anything changes, so a duplicate name leaves
  // this list untouched; the cost grows with the square of the field count.
  for (std::int32_t i = 0; i < source.GetCount(); ++i)
    for (std::int32_t j = 0; j < i; ++j)
      if (SameName(source.GetDef(i)->FName, source.GetDef(j)->FName))
        KDXRaise(kdxErrDuplicateFieldName, {source.GetDef(i)->FName});
  TKDXMetaObjectDefs::Assign(source);
  RecalcFieldOffsets();
}

void TKDXFieldDefs::Clear() {
  TKDXMetaObjectDefs::Clear();
  RecalcFieldOffsets();
}

void TKDXFieldDefs::RecalcFieldOffsets() {
  // The null flags come first in both forms of the record, and the fields follow in list order.
  // With three fields of memory sizes 4, 8 and 21 and N flag bytes, the offsets are N, N+4 and
  // N+12, and the record is N+33 bytes.
  std::uint64_t memory = NullFlagBytes(static_cast<std::uint32_t>(FDefsList.size()));
  std::uint64_t disk = memory;
  for (const auto& d : FDefsList) {
    auto* f = static_cast<TKDXFieldDef*>(d.get());
    // The sums are 64-bit, so they cannot wrap before this check; every offset, and the end of the
    // last field, must fit in a signed 32-bit value.
    if (memory > INT32_MAX || disk > INT32_MAX) {
      throw KDXError(kdxErrSizeOverflow, KDXText::RecordFieldTooLarge, {f->FName});
    }
    f->FMemoryOffset = static_cast<std::uint32_t>(memory);
    f->FDiskOffset = static_cast<std::uint32_t>(disk);
    memory += f->FMemoryDataSize;
    disk += f->FDiskDataSize;
  }
  // The end of the last field is checked too; an empty list stops here with only the flag bytes.
  if (memory > INT32_MAX || disk > INT32_MAX) {
    throw KDXError(kdxErrSizeOverflow, KDXText::RecordFieldsTooLarge, {FDefsList.size()});
  }
}

std::uint32_t TKDXFieldDefs::GetMemoryRecordBufferSize() const {
  // The same sum as the final offset in RecalcFieldOffsets, with the same 32-bit limit.
  std::uint64_t size = NullFlagBytes(static_cast<std::uint32_t>(FDefsList.size()));
  for (const auto& d : FDefsList) size += static_cast<const TKDXFieldDef&>(*d).FMemoryDataSize;
  if (size > INT32_MAX) throw KDXError(kdxErrSizeOverflow, KDXText::RecordTooLarge);
  return static_cast<std::uint32_t>(size);
}

std::uint32_t TKDXFieldDefs::GetDiskRecordBufferSize() const {
  std::uint64_t size = NullFlagBytes(static_cast<std::uint32_t>(FDefsList.size()));
  for (const auto& d : FDefsList) size += static_cast<const TKDXFieldDef&>(*d).FDiskDataSize;
  if (size > INT32_MAX) throw KDXError(kdxErrSizeOverflow, KDXText::RecordTooLarge);
  return static_cast<std::uint32_t>(size);
}

// ---- Index definitions -----------------------------------------------------------------

void TKDXIndexColumn::SaveToStream(TKDXStream& stream) const {
  // Stored as name, descending, case-insensitive, maximum indexed size; LoadFromStream reads the
  // same order.
  WriteShortString(stream, FFieldName);
  stream.WriteBool(FDescending);
  stream.WriteBool(FCaseInsensitive);
  stream.WriteInt32(FMaxIndexedSize);
}

void TKDXIndexColumn::LoadFromStream(TKDXStream& stream) {
  FFieldName = ReadShortString(stream);
  FDescending = stream.ReadBool();
  FCaseInsensitive = stream.ReadBool();
  FMaxIndexedSize = stream.ReadInt32();
  if (FMaxIndexedSize < 0) Corrupted("indexed size", FMaxIndexedSize);
}

// The session, table state and rebuild flag are copied here but not stored by SaveToStream.
void TKDXIndexDef::Assign(const TKDXMetaObjectDef& source) {
  TKDXMetaObjectDef::Assign(source);
  const auto* s = dynamic_cast<const TKDXIndexDef*>(&source);
  if (s == nullptr) return;
  FIndexType = s->FIndexType;
  FIndexColumns = s->FIndexColumns;
  FUnique = s->FUnique;
  FPrimary = s->FPrimary;
  FRootPageNo = s->FRootPageNo;
  FTemporary = s->FTemporary;
  FSessionID = s->FSessionID;
  FTableState = s->FTableState;
  FNeedRebuild = s->FNeedRebuild;
}

// The column count is written before the root page and the columns after it, and LoadFromStream
// reads them in that order.
void TKDXIndexDef::SaveToStream(TKDXStream& stream) const {
  TKDXMetaObjectDef::SaveToStream(stream);
  stream.WriteUInt8(FIndexType);
  stream.WriteBool(FUnique);
  stream.WriteBool(FPrimary);
  stream.WriteInt32(GetColumnCount());
  stream.WriteInt32(FRootPageNo);
  for (const auto& c : FIndexColumns) c.SaveToStream(stream);
}

void TKDXIndexDef::LoadFromStream(TKDXStream& stream) {
  TKDXMetaObjectDef::LoadFromStream(stream);
  // Any type byte above itAnotherOne is treated as corruption.
  const std::uint8_t type = stream.ReadUInt8();
  if (type > itAnotherOne) Corrupted("index type", type);
  FIndexType = static_cast<TKDXIndexType>(type);
  FUnique = stream.ReadBool();
  FPrimary = stream.ReadBool();
  const std::int32_t count = stream.ReadInt32();
  FRootPageNo = stream.ReadInt32();
  // A column takes at least 7 bytes.
  if (count < 0 || static_cast<std::uint64_t>(count) * 7 > stream.Remaining()) Corrupted("index column count", count);
  // The 7 bytes of the check above are one length byte for an empty name, two flag bytes and the
  // four-byte indexed size.
  FIndexColumns.assign(static_cast<std::size_t>(count), {});
  for (auto& c : FIndexColumns) c.LoadFromStream(stream);
  // A definition read from a stream is always taken as permanent, because the temporary flag is
  // not stored.
  FTemporary = false;
}

// A negative count throws; growing keeps the existing columns and adds default ones at the end.
void TKDXIndexDef::SetColumnCount(std::int32_t count) {
  if (count < 0) throw KDXError(kdxErrDefNumber, KDXText::InvalidColumnCount, {count});
  FIndexColumns.resize(static_cast<std::size_t>(count));
}

// Shares the range check of the const overload; the const_cast is sound because this object is not
// const.
TKDXIndexColumn& TKDXIndexDef::GetIndexColumn(std::int32_t index) {
  return const_cast<TKDXIndexColumn&>(static_cast<const TKDXIndexDef*>(this)->GetIndexColumn(index));
}

const TKDXIndexColumn& TKDXIndexDef::GetIndexColumn(std::int32_t index) const {
  if (index < 0 || index >= GetColumnCount()) {
    throw KDXError(kdxErrDefNumber, KDXText::InvalidColumnNumberCount, {index, GetColumnCount()});
  }
  return FIndexColumns[static_cast<std::size_t>(index)];
}

// All three lists must have the same length; this is checked before the columns are cleared, so a
// mismatch keeps the old ones.
void TKDXIndexDef::AssignByNames(const TKDXStringList& fieldNames, const TKDXStringList& ascDescList,
                                 const TKDXStringList& caseList) {
  if (fieldNames.size() != ascDescList.size())
    KDXRaise(kdxErrDifferentListLengthsInAssignByNamesA, {fieldNames.size(), ascDescList.size()});
  if (fieldNames.size() != caseList.size())
    KDXRaise(kdxErrDifferentListLengthsInAssignByNamesB, {fieldNames.size(), caseList.size()});
  FIndexColumns.clear();
  for (std::size_t i = 0; i < fieldNames.size(); ++i) {
    TKDXIndexColumn c;
    c.FFieldName = fieldNames[i];
    // Only "DESC" (any case) marks a column descending and only "NO_CASE" marks it
    // case-insensitive; every other entry, including an empty one, gives ascending and
    // case-sensitive.
    c.FDescending = SameName(ascDescList[i], "DESC");
    c.FCaseInsensitive = SameName(caseList[i], "NO_CASE");
    c.FMaxIndexedSize = 20;
    FIndexColumns.push_back(std::move(c));
  }
}

std::unique_ptr<TKDXMetaObjectDef> TKDXIndexDefs::InternalAddCreated() { return std::make_unique<TKDXIndexDef>(); }

// Returns the object ID (not the position) of the first index whose leading columns serve the
// requested fields in order, or -1. An index on (A asc, B desc) serves ["a"] with "ASC", but not
// with "DESC".
std::int32_t TKDXIndexDefs::FindIndex(const TKDXStringList* fieldNames, const TKDXStringList* ascDescList,
                                      const TKDXFieldDefs& fieldDefs, std::int32_t sessionID,
                                      const TKDXStringList* caseList) const {
  if (fieldNames == nullptr) KDXRaise(kdxErrNilPointerOccuredInFindIndexA);
  if (ascDescList == nullptr) KDXRaise(kdxErrNilPointerOccuredInFindIndexB);
  if (caseList == nullptr) KDXRaise(kdxErrNilPointerOccuredInFindIndexC);
  if (fieldNames->size() != ascDescList->size())
    KDXRaise(kdxErrDifferentListLengthsInFindIndexA, {fieldNames->size(), ascDescList->size()});
  if (fieldNames->size() != caseList->size())
    KDXRaise(kdxErrDifferentListLengthsInFindIndexB, {fieldNames->size(), caseList->size()});
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    const TKDXIndexDef& def = *GetIndexDef(i);
    // An index with fewer columns than requested cannot serve, and one with more can, through its
    // leading columns.
    if (def.FIndexColumns.size() < fieldNames->size()) continue;
    // Temporary indexes belong to one session and are offered only to that session.
    if (def.FTemporary && def.FSessionID != sessionID) continue;
    bool serves = true;
    for (std::size_t k = 0; k < fieldNames->size() && serves; ++k) {
      const TKDXIndexColumn& col = def.FIndexColumns[k];
      const std::string& order = (*ascDescList)[k];
      const std::string& kase = (*caseList)[k];
      // "ASC" rejects a descending column and "DESC" an ascending one; any other order text
      // accepts both.
      serves = SameName(col.FFieldName, (*fieldNames)[k]) && !(SameName(order, "ASC") && col.FDescending) &&
               !(SameName(order, "DESC") && !col.FDescending);
      const TKDXFieldDef* field = fieldDefs.GetFieldDefByName(col.FFieldName);
      // Case matters only for string fields: "CASE" rejects a case-insensitive column and
      // "NO_CASE" a case-sensitive one. For fields not found in fieldDefs the case text is
      // ignored.
      if (serves && field != nullptr && IsStringFieldType(field->FBaseFieldType)) {
        serves =
            !(SameName(kase, "CASE") && col.FCaseInsensitive) && !(SameName(kase, "NO_CASE") && !col.FCaseInsensitive);
      }
    }
    if (serves) return def.FObjectID;
  }
  return -1;
}

// ---- Constraint definitions -------------------------------------------------------------

namespace {

// A name with its own length byte inside a counted block:
// L (1 or 4 bytes) = length + 1, then the length byte and the characters.
template <bool Wide>
void WriteCountedName(TKDXStream& stream, std::string_view name) {
  if (name.size() > 255) {
    throw KDXError(kdxErrNameTooLong, {std::string(name)});
  }
  // The block length L counts the length byte as well: "ID" is written as L=3, then 2, 'I', 'D'.
  // Wide writes L in four bytes, otherwise one.
  const auto l = static_cast<std::uint32_t>(name.size() + 1);
  if constexpr (Wide)
    stream.WriteUInt32(l);
  else
    stream.WriteUInt8(static_cast<std::uint8_t>(l));
  WriteShortString(stream, name);
}

template <bool Wide>
std::string ReadCountedName(TKDXStream& stream) {
  // Wide must match the writer. The block length must be 1 to 256, the bytes must be present, and
  // the inner length must agree with it, or the stream is reported as corrupt.
  const std::uint32_t l = Wide ? stream.ReadUInt32() : stream.ReadUInt8();
  if (l < 1 || l > 256) Corrupted("name block length", l);
  stream.RequireRemaining(l, "name");
  const std::string s = ReadShortString(stream);
  if (s.size() + 1 != l) Corrupted("name length", static_cast<std::int64_t>(s.size()));
  return s;
}

}  // namespace

// The constraint type is copied only from another constraint definition.
void TKDXConstraintDef::Assign(const TKDXMetaObjectDef& source) {
  TKDXMetaObjectDef::Assign(source);
  if (const auto* s = dynamic_cast<const TKDXConstraintDef*>(&source)) FConstraintType = s->FConstraintType;
}

void TKDXConstraintDefUnique::Assign(const TKDXMetaObjectDef& source) {
  TKDXConstraintDef::Assign(source);
  const auto* s = dynamic_cast<const TKDXConstraintDefUnique*>(&source);
  if (s == nullptr) return;
  FTableSchemaName = s->FTableSchemaName;
  FTableName = s->FTableName;
  FIndexName = s->FIndexName;
  FTableSchemaObjectID = s->FTableSchemaObjectID;
  FTableObjectID = s->FTableObjectID;
  FIndexObjectID = s->FIndexObjectID;
  // Copies the whole column list, names and object IDs.
  Columns = s->Columns;
}

// The three object IDs are written before the three names, and LoadFromStream reads the same
// order.
void TKDXConstraintDefUnique::SaveToStream(TKDXStream& stream) const {
  TKDXMetaObjectDef::SaveToStream(stream);
  stream.WriteInt32(FTableSchemaObjectID);
  stream.WriteInt32(FTableObjectID);
  stream.WriteInt32(FIndexObjectID);
  // Uses the four-byte block length form; the not-null constraint below uses the one-byte form.
  WriteCountedName<true>(stream, FTableSchemaName);
  WriteCountedName<true>(stream, FTableName);
  WriteCountedName<true>(stream, FIndexName);
  stream.WriteInt32(static_cast<std::int32_t>(Columns.size()));
  for (const auto& c : Columns) {
    stream.WriteInt32(c.ObjectID);
    WriteCountedName<true>(stream, c.Name);
  }
}

void TKDXConstraintDefUnique::LoadFromStream(TKDXStream& stream) {
  TKDXMetaObjectDef::LoadFromStream(stream);
  FTableSchemaObjectID = stream.ReadInt32();
  FTableObjectID = stream.ReadInt32();
  FIndexObjectID = stream.ReadInt32();
  FTableSchemaName = ReadCountedName<true>(stream);
  FTableName = ReadCountedName<true>(stream);
  FIndexName = ReadCountedName<true>(stream);
  const std::int32_t count = stream.ReadInt32();
  // Each column takes at least 9 bytes: its 4-byte object ID, the 4-byte block length and one
  // length byte of an empty name.
  if (count < 0 || static_cast<std::uint64_t>(count) * 9 > stream.Remaining())
    Corrupted("constraint column count", count);
  Columns.assign(static_cast<std::size_t>(count), {});
  for (auto& c : Columns) {
    c.ObjectID = stream.ReadInt32();
    c.Name = ReadCountedName<true>(stream);
  }
}

// Holds the column the constraint applies to, together with its table and schema by name and by
// ID.
void TKDXConstraintDefNotNull::Assign(const TKDXMetaObjectDef& source) {
  TKDXConstraintDef::Assign(source);
  const auto* s = dynamic_cast<const TKDXConstraintDefNotNull*>(&source);
  if (s == nullptr) return;
  FTableSchemaName = s->FTableSchemaName;
  FTableName = s->FTableName;
  FColumnName = s->FColumnName;
  FTableSchemaObjectID = s->FTableSchemaObjectID;
  FTableObjectID = s->FTableObjectID;
  FColumnObjectID = s->FColumnObjectID;
}

// Same layout as the unique constraint but with a single column and one-byte block lengths.
void TKDXConstraintDefNotNull::SaveToStream(TKDXStream& stream) const {
  TKDXMetaObjectDef::SaveToStream(stream);
  stream.WriteInt32(FTableSchemaObjectID);
  stream.WriteInt32(FTableObjectID);
  stream.WriteInt32(FColumnObjectID);
  WriteCountedName<false>(stream, FTableSchemaName);
  WriteCountedName<false>(stream, FTableName);
  WriteCountedName<false>(stream, FColumnName);
}

void TKDXConstraintDefNotNull::LoadFromStream(TKDXStream& stream) {
  TKDXMetaObjectDef::LoadFromStream(stream);
  FTableSchemaObjectID = stream.ReadInt32();
  FTableObjectID = stream.ReadInt32();
  FColumnObjectID = stream.ReadInt32();
  FTableSchemaName = ReadCountedName<false>(stream);
  FTableName = ReadCountedName<false>(stream);
  FColumnName = ReadCountedName<false>(stream);
}

// A check constraint is a not-null constraint plus a minimum and a maximum value.
void TKDXConstraintDefCheck::Assign(const TKDXMetaObjectDef& source) {
  TKDXConstraintDefNotNull::Assign(source);
  const auto* s = dynamic_cast<const TKDXConstraintDefCheck*>(&source);
  if (s == nullptr) return;
  FMinValue.Assign(s->FMinValue);
  FMaxValue.Assign(s->FMaxValue);
}

// The bounds follow the not-null part in the stream, so LoadFromStream reads that part first.
void TKDXConstraintDefCheck::SaveToStream(TKDXStream& stream) const {
  TKDXConstraintDefNotNull::SaveToStream(stream);
  FMinValue.SaveToStream(stream);
  FMaxValue.SaveToStream(stream);
}

void TKDXConstraintDefCheck::LoadFromStream(TKDXStream& stream) {
  TKDXConstraintDefNotNull::LoadFromStream(stream);
  FMinValue.LoadFromStream(stream);
  FMaxValue.LoadFromStream(stream);
}

namespace {
// Maps a stored type byte to its definition class; any other value, including ctFK, throws.
std::unique_ptr<TKDXConstraintDef> CreateConstraint(std::uint8_t type) {
  switch (type) {
    case ctPK: return std::make_unique<TKDXConstraintDefPrimary>();
    case ctUnique: return std::make_unique<TKDXConstraintDefUnique>();
    case ctNotNull: return std::make_unique<TKDXConstraintDefNotNull>();
    case ctCheck: return std::make_unique<TKDXConstraintDefCheck>();
    default: KDXRaise(kdxErrUnknownConstraintType, {static_cast<int>(type)});
  }
}
}  // namespace

// Each constraint is preceded by its type byte, which picks the class before its own data is read.
void TKDXConstraintDefs::LoadFromStream(TKDXStream& stream) {
  Clear();
  const std::uint32_t count = ReadCount(stream);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto def = CreateConstraint(stream.ReadUInt8());
    def->LoadFromStream(stream);
    Add(std::move(def));
  }
  FLoadedItemCount = static_cast<std::int32_t>(count);
}

// Writes every constraint with its type byte; unlike the base list there is no IsStored filter.
void TKDXConstraintDefs::SaveToStream(TKDXStream& stream) const {
  stream.WriteInt32(GetCount());
  for (const auto& d : FDefsList) {
    stream.WriteUInt8(static_cast<const TKDXConstraintDef&>(*d).FConstraintType);
    d->SaveToStream(stream);
  }
}

// Foreign keys cannot be copied and throw; every other constraint is recreated from its type and
// then assigned.
void TKDXConstraintDefs::Assign(const TKDXMetaObjectDefs& source) {
  if (&source == this) return;
  Clear();
  for (std::int32_t i = 0; i < source.GetCount(); ++i) {
    const auto& d = static_cast<const TKDXConstraintDef&>(*source.GetDef(i));
    if (d.FConstraintType == ctFK) KDXRaise(kdxErrNotImplementedYetInAssign);
    auto copy = CreateConstraint(d.FConstraintType);
    copy->Assign(d);
    Add(std::move(copy));
  }
}

// The Add* helpers create, name and append a constraint; the static_cast is exact because the
// object was just created as that type.
TKDXConstraintDefNotNull* TKDXConstraintDefs::AddNotNull(std::string_view name, std::string_view column) {
  auto d = std::make_unique<TKDXConstraintDefNotNull>();
  d->FName = name;
  d->FColumnName = column;
  return static_cast<TKDXConstraintDefNotNull*>(Add(std::move(d)));
}

TKDXConstraintDefCheck* TKDXConstraintDefs::AddCheck(std::string_view name, std::string_view column) {
  auto d = std::make_unique<TKDXConstraintDefCheck>();
  d->FName = name;
  d->FColumnName = column;
  return static_cast<TKDXConstraintDefCheck*>(Add(std::move(d)));
}

// The columns get object ID -1, so only their names are known until they are resolved.
TKDXConstraintDefPrimary* TKDXConstraintDefs::AddPK(std::string_view name, const TKDXStringList& columns) {
  auto d = std::make_unique<TKDXConstraintDefPrimary>();
  d->FName = name;
  for (const auto& c : columns) d->Columns.push_back({c, -1});
  return static_cast<TKDXConstraintDefPrimary*>(Add(std::move(d)));
}

TKDXConstraintDefUnique* TKDXConstraintDefs::AddUnique(std::string_view name, const TKDXStringList& columns) {
  auto d = std::make_unique<TKDXConstraintDefUnique>();
  d->FName = name;
  for (const auto& c : columns) d->Columns.push_back({c, -1});
  return static_cast<TKDXConstraintDefUnique*>(Add(std::move(d)));
}

// ---- Field access -------------------------------------------------------------------------

namespace {
const TKDXFieldDef& CheckedField(std::int32_t fieldNo, const TKDXFieldDefs& defs, KDXNativeErrorCode code) {
  // Field number = count is as wrong as beyond it: there is no such field.
  if (fieldNo < 0 || fieldNo >= defs.GetCount()) KDXRaise(code, {fieldNo, defs.GetCount()});
  return *defs.GetFieldDef(fieldNo);
}

// A test on enum order: aftChar through aftWideString and aftMemo through aftGuid.
bool IsNullableStringType(TKDXAdvancedFieldType aft) {
  return (aft >= aftChar && aft <= aftWideString) || (aft >= aftMemo && aft <= aftGuid);
}
}  // namespace

// Copies field fieldNo of the record into destination and returns false only for a null field that
// is not blanked. A non-null field, or a null nullable string when nullStringAsBlank is set,
// returns true.
bool GetFieldData(std::int32_t fieldNo, const TKDXFieldDefs& fieldDefs, void* destination,
                  const std::uint8_t* recordBuffer, bool nullStringAsBlank) {
  const TKDXFieldDef& f = CheckedField(fieldNo, fieldDefs, kdxErrInvalidFieldNumberInGetFieldDataA);
  if (recordBuffer == nullptr) KDXRaise(kdxErrNilPointerOccuredInGetFieldData);
  // A null nullable string read with nullStringAsBlank is handed back as zeros, so the caller gets
  // an empty string instead of null.
  if (CheckNullFlag(static_cast<std::uint32_t>(fieldNo), recordBuffer)) {
    if (!nullStringAsBlank || !IsNullableStringType(f.FAdvancedFieldType)) return false;
    if (destination != nullptr && !IsBLOBFieldType(f.FAdvancedFieldType))
      std::memset(destination, 0, f.FMemoryDataSize);
    return true;
  }
  // A null destination only asks whether the field is null; BLOB fields have no value in the
  // record buffer to copy.
  if (destination == nullptr || IsBLOBFieldType(f.FAdvancedFieldType)) return true;
  const std::uint8_t* src = recordBuffer + f.FMemoryOffset;
  auto* dst = static_cast<std::uint8_t*>(destination);
  // Some types are widened for the caller, so destination must hold the wider form: a 1-byte
  // shortint becomes 16-bit, a 32-bit cardinal becomes 64-bit, and single and extended become
  // double. Every other type is copied at its memory size.
  switch (f.FAdvancedFieldType) {
    case aftShortint: StoreI16(dst, static_cast<std::int8_t>(src[0])); break;
    case aftCardinal: StoreI64(dst, static_cast<std::int64_t>(LoadU32(src))); break;
    case aftSingle: StoreDouble(dst, static_cast<double>(LoadSingle(src))); break;
    case aftExtended: StoreDouble(dst, static_cast<double>(LoadExtended(src))); break;
    default: std::memcpy(dst, src, f.FMemoryDataSize); break;
  }
  return true;
}

// The reverse of GetFieldData: source is in the caller's wider form, and the value is narrowed
// into the record.
void SetFieldData(std::int32_t fieldNo, const TKDXFieldDefs& fieldDefs, const void* source,
                  std::uint8_t* recordBuffer) {
  const TKDXFieldDef& f = CheckedField(fieldNo, fieldDefs, kdxErrInvalidFieldNumberInSetFieldDataA);
  if (recordBuffer == nullptr) KDXRaise(kdxErrNilPointerOccuredInSetFieldData);
  const auto no = static_cast<std::uint32_t>(fieldNo);
  const auto* src = static_cast<const std::uint8_t*>(source);
  // An empty string (first character zero, one byte or two) is stored as null, like a null source.
  const bool emptyString =
      src != nullptr &&
      (((f.FBaseFieldType == bftChar || f.FBaseFieldType == bftVarchar) && src[0] == 0) ||
       ((f.FBaseFieldType == bftWideChar || f.FBaseFieldType == bftWideVarchar) && LoadU16(src) == 0));
  if (src == nullptr || emptyString) {
    SetNullFlag(true, no, recordBuffer);
    return;
  }
  SetNullFlag(false, no, recordBuffer);
  std::uint8_t* dst = recordBuffer + f.FMemoryOffset;
  // The value is narrowed back: shortint to 1 byte, cardinal to 32 bits, double to single or
  // extended. Values out of range are truncated by the casts.
  switch (f.FAdvancedFieldType) {
    case aftShortint: dst[0] = static_cast<std::uint8_t>(LoadI16(src)); break;
    case aftCardinal: StoreU32(dst, static_cast<std::uint32_t>(LoadU64(src))); break;
    case aftSingle: StoreSingle(dst, static_cast<float>(LoadDouble(src))); break;
    case aftExtended: StoreExtended(dst, static_cast<long double>(LoadDouble(src))); break;
    default: std::memcpy(dst, src, f.FMemoryDataSize); break;
  }
}

namespace {
constexpr std::int32_t kFirstStoredDay = 1, kLastStoredDay = 3652059;  // 0001-01-01 .. 9999-12-31

// DATE_IS_NULL stands for a blank date where conversions store one.
bool IsStoredDay(std::int64_t day) {
  // Accepts days within the stored range or exactly DATE_IS_NULL.
  return (day >= kFirstStoredDay && day <= kLastStoredDay) || day == DATE_IS_NULL;
}

// Checks for exactly the 38-character braced GUID form of hex digits and dashes, followed by a
// terminating zero byte.
bool IsGuidText(const std::uint8_t* p) {
  static constexpr char kShape[] = "{........-....-....-....-............}";
  for (std::size_t i = 0; i + 1 < sizeof kShape; ++i)
    if (kShape[i] == '.' ? !std::isxdigit(p[i]) : p[i] != static_cast<std::uint8_t>(kShape[i])) return false;
  return p[sizeof kShape - 1] == 0;
}
}  // namespace

// Returns a description of the first field whose stored bytes cannot be valid, or an empty string
// when none is found. Null fields and types not listed are not checked.
std::string StoredRecordProblem(const TKDXFieldDefs& fieldDefs, const std::uint8_t* recordBuffer) {
  for (std::int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TKDXFieldDef& f = *fieldDefs.GetFieldDef(i);
    if (CheckNullFlag(static_cast<std::uint32_t>(i), recordBuffer)) continue;
    const std::uint8_t* p = recordBuffer + f.FMemoryOffset;
    auto problem = [&](const std::string& what) { return "field '" + f.FName + "' " + what; };
    switch (f.FBaseFieldType) {
      case bftChar:
      case bftVarchar:
        // A narrow string must end within the field's memory size.
        if (std::memchr(p, 0, f.FMemoryDataSize) == nullptr) return problem("holds a string without its end");
        // Only GUID fields of the standard size are checked, and an empty one passes.
        if (f.FAdvancedFieldType == aftGuid && f.FFieldSize == kGuidFieldSize && p[0] != 0 && !IsGuidText(p))
          return problem("holds no GUID");
        break;
      case bftWideChar:
      case bftWideVarchar: {
        bool ended = false;
        // Wide strings end at a zero 16-bit unit at an even offset; a trailing odd byte is not
        // looked at.
        for (std::uint32_t at = 0; !ended && at + 1 < f.FMemoryDataSize; at += 2) ended = LoadU16(p + at) == 0;
        if (!ended) return problem("holds a wide string without its end");
        break;
      }
      case bftDate:
        if (!IsStoredDay(LoadI32(p))) return problem("holds day " + std::to_string(LoadI32(p)) + ", no date");
        break;
      case bftTime:
        // A time of day is milliseconds and must be below one day.
        if (LoadU32(p) >= kMSecsPerDay) return problem("holds " + std::to_string(LoadU32(p)) + " ms, no time of day");
        break;
      case bftDateTime: {
        const TKDXDateTime v = LoadKDXDateTime(p);
        // A date-time must pass both the day check and the time check.
        if (!IsStoredDay(static_cast<std::int32_t>(v.Date)) || v.Time >= kMSecsPerDay)
          return problem("holds day " + std::to_string(v.Date) + " and " + std::to_string(v.Time) +
                         " ms, no moment");
        break;
      }
      default: break;
    }
  }
  return {};
}

// Zeroes the whole memory record first, so the bytes of a field beyond its disk size stay zero.
// The null flags are copied as they are, and each field's disk bytes go to its memory offset.
void DiskRecordToMemoryRecord(const TKDXFieldDefs& fieldDefs, const std::uint8_t* disk, std::uint8_t* memory) {
  std::memset(memory, 0, fieldDefs.GetMemoryRecordBufferSize());
  std::memcpy(memory, disk, NullFlagBytes(static_cast<std::uint32_t>(fieldDefs.GetCount())));
  for (std::int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TKDXFieldDef& f = *fieldDefs.GetFieldDef(i);
    std::memcpy(memory + f.FMemoryOffset, disk + f.FDiskOffset, f.FDiskDataSize);
  }
}

// Zeroes the disk record, then copies the null flags and the first FDiskDataSize bytes of each
// field from its memory offset.
void MemoryRecordToDiskRecord(const TKDXFieldDefs& fieldDefs, const std::uint8_t* memory, std::uint8_t* disk) {
  std::memset(disk, 0, fieldDefs.GetDiskRecordBufferSize());
  std::memcpy(disk, memory, NullFlagBytes(static_cast<std::uint32_t>(fieldDefs.GetCount())));
  for (std::int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TKDXFieldDef& f = *fieldDefs.GetFieldDef(i);
    std::memcpy(disk + f.FDiskOffset, memory + f.FMemoryOffset, f.FDiskDataSize);
  }
}

// ---- Scan search conditions ------------------------------------------------------------------

TKDXScanSearchCondition::~TKDXScanSearchCondition() { FreeKeyBuffer(); }

// Frees the key buffer only when this condition owns it; a buffer set through
// SetExternalKeyRecordBuffer is left to its owner. Either way the pointer is cleared and the
// condition goes back to owning.
void TKDXScanSearchCondition::FreeKeyBuffer() {
  if (KeyRecordBuffer != nullptr && !FExternalKeyRecordBuffer) {
    void* p = KeyRecordBuffer;
    MemoryManager().FreeAndNillMem(p);
  }
  KeyRecordBuffer = nullptr;
  FExternalKeyRecordBuffer = false;
}

// The caller keeps ownership and must keep the buffer alive while this condition uses it.
void TKDXScanSearchCondition::SetExternalKeyRecordBuffer(std::uint8_t* buffer, std::uint32_t size) {
  FreeKeyBuffer();
  KeyRecordBuffer = buffer;
  KeyRecordBufferSize = size;
  FExternalKeyRecordBuffer = true;
}

// The key buffer is always copied into one this condition owns, even when the source's buffer was
// external. Expression pointers and parent lists are copied as they are, so both conditions refer
// to the same expressions.
void TKDXScanSearchCondition::Assign(const TKDXScanSearchCondition& source) {
  if (&source == this) return;
  FreeKeyBuffer();
  Expression = source.Expression;
  Condition = source.Condition;
  KeyRecordBufferSize = source.KeyRecordBufferSize;
  if (source.KeyRecordBuffer != nullptr) {
    // At least one byte is allocated, so a zero-size source still gives a non-null buffer.
    KeyRecordBuffer =
        static_cast<std::uint8_t*>(MemoryManager().GetMem(KeyRecordBufferSize == 0 ? 1 : KeyRecordBufferSize));
    std::memcpy(KeyRecordBuffer, source.KeyRecordBuffer, KeyRecordBufferSize);
  }
  KeyFieldCount = source.KeyFieldCount;
  IndexID = source.IndexID;
  CreatedFromExpression = source.CreatedFromExpression;
  ParentExpressions = source.ParentExpressions;
  ParentExpressionNodes = source.ParentExpressionNodes;
  PartialCompare = source.PartialCompare;
}

void TKDXScanSearchConditionArray::AddCondition(const TKDXScanSearchCondition& condition) {
  // A condition needs an expression or an index; one with neither throws.
  if (condition.Expression == nullptr && condition.IndexID == -1)
    KDXRaise(kdxErrInvalidScanCondition, {condition.IndexID, Count()});
  // Stores an owned copy, so the caller's condition can change or go away afterwards.
  auto copy = std::make_unique<TKDXScanSearchCondition>();
  copy->Assign(condition);
  Items.push_back(std::move(copy));
}

// An expression-only condition: no comparison and index -1.
void TKDXScanSearchConditionArray::AddExpression(TKDXExpression* expression) {
  auto c = std::make_unique<TKDXScanSearchCondition>();
  c->Expression = expression;
  c->Condition = scNone;
  c->IndexID = -1;
  Items.push_back(std::move(c));
}

// Only existing positions can be deleted; any other index throws.
void TKDXScanSearchConditionArray::Delete(std::int32_t index) {
  if (index < 0 || index >= Count()) KDXRaise(kdxErrInvalidCondition, {index, Count()});
  Items.erase(Items.begin() + index);
}

// ---- Session ---------------------------------------------------------------------------------

void TKDXBaseSession::SetObject(std::unique_ptr<TKDXSessionNamedObject> object) {
  auto& list = FSessionNamedObjectList;
  // An object with an ID replaces the first one with the same ID; one with ID -1 replaces the
  // first one with the same name, compared case-insensitively. The replaced object is destroyed.
  const auto same = [&](const std::unique_ptr<TKDXSessionNamedObject>& o) {
    return object->FObjectID != -1 ? o->FObjectID == object->FObjectID : SameName(o->FName, object->FName);
  };
  const auto it = std::find_if(list.begin(), list.end(), same);
  if (it != list.end()) list.erase(it);
  // The new object always goes to the end, even when it replaced one further up.
  list.push_back(std::move(object));
}

// The first object with a matching name (SameName), or nullptr.
TKDXSessionNamedObject* TKDXBaseSession::GetObjectByName(std::string_view name) const {
  for (const auto& o : FSessionNamedObjectList)
    if (SameName(o->FName, name)) return o.get();
  return nullptr;
}

TKDXSessionNamedObject* TKDXBaseSession::GetObjectByID(std::int32_t id) const {
  for (const auto& o : FSessionNamedObjectList)
    if (o->FObjectID == id) return o.get();
  return nullptr;
}

// Destroys the object, so the caller's pointer is invalid afterwards; a pointer that is not in the
// list changes nothing.
void TKDXBaseSession::DeleteObject(TKDXSessionNamedObject* object) {
  auto& list = FSessionNamedObjectList;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& o) { return o.get() == object; }), list.end());
}

}  // namespace kdx

namespace kdx {

// ---- Cursor ------------------------------------------------------------------------------------

TKDXCursor::~TKDXCursor() = default;

// Lays out a record buffer as null flags, field values, then the bookmark; calculated fields start
// after the bookmark and none are allotted yet. If the memory record is 40 bytes, the bookmark
// sits at 40 and the record is 40 plus kKDXBookmarkSize.
void TKDXCursor::InitBufferLayout() {
  FFieldDefs.RecalcFieldOffsets();
  FFieldValuesOffset = NullFlagBytes(static_cast<std::uint32_t>(FFieldDefs.GetCount()));
  FBookmarkOffset = FFieldDefs.GetMemoryRecordBufferSize();
  FRecordSize = FBookmarkOffset + kKDXBookmarkSize;
  FCalculatedFieldsOffset = FRecordSize;
  FRecordBufferSize = FRecordSize;
  FKeyOffset = FBookmarkOffset;
  // The key buffer shares the record's layout up to the bookmark offset and puts a key header
  // there instead of the bookmark.
  FKeyBufferSize = FKeyOffset + kKDXKeyHeaderSize;
}

// An unknown name is kept, but the index ID becomes -1.
void TKDXCursor::SetIndexName(const std::string& name) {
  FIndexName = name;
  const TKDXIndexDef* def = FIndexDefs.GetIndexDefByName(name);
  FIndexID = def != nullptr ? def->FObjectID : -1;
}

// Renaming a field to its own name in another case is allowed, because the second lookup then
// finds the same field.
void TKDXCursor::RenameField(const std::string& oldName, const std::string& newName) {
  TKDXFieldDef* f = FFieldDefs.GetFieldDefByName(oldName);
  if (f == nullptr) KDXRaise(kdxErrFieldNotFound2InRenameFieldB, {oldName});
  const TKDXFieldDef* other = FFieldDefs.GetFieldDefByName(newName);
  if (other != nullptr && other != f) KDXRaise(kdxErrCannotRenameFieldInRenameFieldB, {oldName, newName});
  f->FName = newName;
}

// Also clears the caller's pointer, so a second call is harmless.
void TKDXCursor::FreeRecordBuffer(std::uint8_t*& buffer) {
  void* p = buffer;
  MemoryManager().FreeAndNillMem(p);
  buffer = nullptr;
}

// fieldNo counts visible fields; FFieldNoReference maps it to the physical field, whose layout is
// read from FFieldDefs.
bool TKDXCursor::GetFieldData(std::int32_t fieldNo, void* destination, const std::uint8_t* recordBuffer) const {
  if (fieldNo < 0 || fieldNo >= FVisibleFieldDefs.GetCount())
    KDXRaise(kdxErrInvalidFieldNumberInGetFieldDataB, {fieldNo, FVisibleFieldDefs.GetCount()});
  return kdx::GetFieldData(FVisibleFieldDefs.GetFieldDef(fieldNo)->FFieldNoReference, FFieldDefs, destination,
                           recordBuffer, FNullStringAsBlankString);
}

void TKDXCursor::SetFieldData(std::int32_t fieldNo, const void* source, std::uint8_t* recordBuffer) const {
  if (fieldNo < 0 || fieldNo >= FVisibleFieldDefs.GetCount())
    KDXRaise(kdxErrInvalidFieldNumberInSetFieldDataB, {fieldNo, FVisibleFieldDefs.GetCount()});
  kdx::SetFieldData(FVisibleFieldDefs.GetFieldDef(fieldNo)->FFieldNoReference, FFieldDefs, source, recordBuffer);
}

namespace {
// When direct is set, fieldNo is a physical field number checked against FFieldDefs; otherwise it
// is a visible number mapped through FFieldNoReference.
std::int32_t ResolveFieldNo(const TKDXCursor& c, std::int32_t fieldNo, bool direct, KDXNativeErrorCode directCode) {
  if (direct) {
    if (fieldNo < 0 || fieldNo >= c.FFieldDefs.GetCount()) KDXRaise(directCode, {fieldNo, c.FFieldDefs.GetCount()});
    return fieldNo;
  }
  if (fieldNo < 0 || fieldNo >= c.FVisibleFieldDefs.GetCount())
    KDXRaise(kdxErrInvalidFieldNumberInResolveFieldNo, {fieldNo, c.FVisibleFieldDefs.GetCount()});
  return c.FVisibleFieldDefs.GetFieldDef(fieldNo)->FFieldNoReference;
}
}  // namespace

void TKDXCursor::GetFieldValue(TKDXVariant& value, std::int32_t fieldNo, bool direct) const {
  const std::int32_t no = ResolveFieldNo(*this, fieldNo, direct, kdxErrInvalidFieldNumberInGetFieldValue);
  if (FCurrentRecordBuffer == nullptr) KDXRaise(kdxErrNilPointerOccuredInGetFieldData);
  const TKDXFieldDef& f = *FFieldDefs.GetFieldDef(no);
  // A null field gives a null variant of the field's base type.
  if (CheckNullFlag(static_cast<std::uint32_t>(no), FCurrentRecordBuffer)) {
    value.Clear(f.FBaseFieldType);
    return;
  }
  value.SetData(FCurrentRecordBuffer + f.FMemoryOffset, f.FMemoryDataSize, true, f.FBaseFieldType);
}

void TKDXCursor::SetFieldValue(const TKDXVariant& value, std::int32_t fieldNo, bool direct) {
  const std::int32_t no = ResolveFieldNo(*this, fieldNo, direct, kdxErrInvalidFieldNumberInSetFieldValue);
  if (FCurrentRecordBuffer == nullptr) KDXRaise(kdxErrNilPointerOccuredInSetFieldData);
  const TKDXFieldDef& f = *FFieldDefs.GetFieldDef(no);
  const auto bit = static_cast<std::uint32_t>(no);
  if (value.GetIsNull()) {
    SetNullFlag(true, bit, FCurrentRecordBuffer);
    return;
  }
  // The value is cast to the field's base type on a copy, so the caller's variant stays unchanged.
  TKDXVariant converted;
  converted.Assign(value);
  converted.Cast(f.FBaseFieldType);
  // Strings longer than the field are cut; the terminator stays.
  std::uint8_t* dst = FCurrentRecordBuffer + f.FMemoryOffset;
  std::memset(dst, 0, f.FMemoryDataSize);
  const std::uint32_t unit = IsWideStringFieldType(f.FBaseFieldType) ? 2 : 1;
  // The field is zeroed first, so a shorter value leaves zeros after it. If a narrow string field
  // has a memory size of 11 and the value is 15 bytes, n becomes 11 and then 10, and byte 10 stays
  // zero; a wide field of 22 bytes keeps 20.
  std::uint32_t n = std::min(converted.GetDataSize(), f.FMemoryDataSize);
  if (IsStringFieldType(f.FBaseFieldType) && n == f.FMemoryDataSize) n -= unit;
  std::memcpy(dst, converted.GetData(), n);
  SetNullFlag(false, bit, FCurrentRecordBuffer);
}

// Zeroes every byte after each string's terminator, and whole null string fields, so records with
// equal strings hold equal bytes.
void TKDXCursor::ClearStringFieldsGarbage(std::uint8_t* recordBuffer) const {
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TKDXFieldDef& f = *FFieldDefs.GetFieldDef(i);
    if (!IsStringFieldType(f.FBaseFieldType)) continue;
    std::uint8_t* p = recordBuffer + f.FMemoryOffset;
    if (CheckNullFlag(static_cast<std::uint32_t>(i), recordBuffer)) {
      std::memset(p, 0, f.FMemoryDataSize);
      continue;
    }
    const std::uint32_t unit = IsWideStringFieldType(f.FBaseFieldType) ? 2 : 1;
    // Scans for the first zero unit; a string with no terminator is left as it is.
    std::uint32_t at = 0;
    while (at + unit <= f.FMemoryDataSize && (unit == 1 ? p[at] != 0 : LoadU16(p + at) != 0)) at += unit;
    if (at < f.FMemoryDataSize) std::memset(p + at, 0, f.FMemoryDataSize - at);
  }
}

// Zero-filled, with FRecordBufferSize from InitBufferLayout; release it with FreeRecordBuffer.
std::uint8_t* TKDXCursor::AllocateRecordBuffer() const {
  auto* p = static_cast<std::uint8_t*>(MemoryManager().GetMem(FRecordBufferSize));
  std::memset(p, 0, FRecordBufferSize);
  return p;
}

// Zero-filled, with FKeyBufferSize from InitBufferLayout.
std::uint8_t* TKDXCursor::AllocateKeyRecordBuffer() const {
  auto* p = static_cast<std::uint8_t*>(MemoryManager().GetMem(FKeyBufferSize));
  std::memset(p, 0, FKeyBufferSize);
  return p;
}

void TKDXCursor::InternalInitKeyBuffer(std::uint8_t* buffer) {
  std::memset(buffer, 0, FKeyBufferSize);
  InternalInitRecord(buffer, false);
}

// Saved position: first (1), last (1), page number (4), item number (2).
void* TKDXCursor::SavePosition() const {
  // A heap block of 8 bytes laid out as described above; RestorePosition reads it back and
  // FreePosition releases it.
  auto* p = static_cast<std::uint8_t*>(MemoryManager().GetMem(8));
  p[0] = FirstPosition ? 1 : 0;
  p[1] = LastPosition ? 1 : 0;
  StoreI32(p + 2, CurrentRecordID.PageNo);
  StoreU16(p + 6, CurrentRecordID.PageItemNo);
  return p;
}

// Restores the flags and record ID only; the record's data is not reloaded here.
void TKDXCursor::RestorePosition(const void* position) {
  const auto* p = static_cast<const std::uint8_t*>(position);
  FirstPosition = p[0] != 0;
  LastPosition = p[1] != 0;
  CurrentRecordID = {LoadI32(p + 2), LoadU16(p + 6)};
}

void TKDXCursor::FreePosition(void*& position) const { MemoryManager().FreeAndNillMem(position); }

// Builds the visible field list from physical field names, with optional aliases. Both lists must
// have the same length and not be empty. An unknown name throws before FVisibleFieldDefs changes,
// because the list is first built in a local copy.
void TKDXCursor::ApplyProjection(const TKDXStringList& fieldNames, const TKDXStringList& aliases) {
  if (fieldNames.size() != aliases.size())
    KDXRaise(kdxErrDifferentListLengthsInApplyProjection, {fieldNames.size(), aliases.size()});
  if (fieldNames.empty()) KDXRaise(kdxErrNoFieldsWereSpecifiedWhile);
  // The flag is set while the projection is being built; the local guard clears it on every exit,
  // including an exception.
  FSettingProjection = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{FSettingProjection};
  TKDXFieldDefs visible;
  for (std::size_t i = 0; i < fieldNames.size(); ++i) {
    const std::int32_t no = FFieldDefs.GetDefNumberByName(fieldNames[i]);
    if (no < 0) KDXRaise(kdxErrCannotFindField, {fieldNames[i]});
    auto def = std::make_unique<TKDXFieldDef>();
    def->Assign(*FFieldDefs.GetFieldDef(no));
    def->FFieldNoReference = no;
    // Duplicate aliases get numbered suffixes, so aliases "X" and "X" give "X" and "X_1". Fields
    // without an alias keep their name unchecked.
    if (!aliases[i].empty()) {
      std::string name = aliases[i];
      for (int k = 1; visible.GetDefNumberByName(name) >= 0; ++k) name = aliases[i] + "_" + std::to_string(k);
      def->FName = name;
    }
    visible.Add(std::move(def));
  }
  // The copies are added without Assign's duplicate check or offset pass; FFieldNoReference is
  // copied with each definition.
  FVisibleFieldDefs.Clear();
  for (std::int32_t i = 0; i < visible.GetCount(); ++i) {
    auto def = std::make_unique<TKDXFieldDef>();
    def->Assign(*visible.GetFieldDef(i));
    FVisibleFieldDefs.Add(std::move(def));
  }
}

// Stores the buffer pointers as given, not copies of them, so they must stay valid while the range
// is in use.
void TKDXCursor::ApplyRange(std::uint8_t* startBuffer, std::uint8_t* endBuffer, bool startExclusive, bool endExclusive,
                            std::int32_t startKeyFieldCount, std::int32_t endKeyFieldCount) {
  FRangeStartBuffer = startBuffer;
  FRangeEndBuffer = endBuffer;
  FRangeStartExclusive = startExclusive;
  FRangeEndExclusive = endExclusive;
  FRangeStartKeyFieldCount = startKeyFieldCount;
  FRangeEndKeyFieldCount = endKeyFieldCount;
  // Any change of range clears the record bitmap.
  DisableRecordBitmap();
}

// Only the buffer pointers are cleared; the exclusive flags and key counts keep their last values.
void TKDXCursor::ResetRange() {
  FRangeStartBuffer = nullptr;
  FRangeEndBuffer = nullptr;
  DisableRecordBitmap();
}

// A null expression removes the filter; any other is bound to this cursor and parentQuery.
// parentCursor is not used.
void TKDXCursor::SetSQLFilter(TKDXExpression* expression, void* parentQuery, TKDXCursor* /*parentCursor*/) {
  FSQLFilterExpression = expression;
  if (expression != nullptr) expression->BindToCursor(this, parentQuery);
}

// Does nothing when there is no bitmap.
void TKDXCursor::DisableRecordBitmap() {
  if (FRecordBitmap) FRecordBitmap->Clear();
}

}  // namespace kdx
