// Key forms and comparison of B-tree keys, and the key path.
#include <algorithm>
#include <cstring>

#include "db/btree/KDXBTree.h"
#include "db/core/KDXExcept.h"
#include "platform/text/Collator.h"

namespace kdx {

// A record id in a key: [0,4) page, [4,6) item.
TKDXPageItemID DecodeRecordID(const std::uint8_t* p) { return {LoadI32(p), LoadU16(p + 4)}; }

// Writes the layout that DecodeRecordID reads: the page number in bytes 0 to 3, then the item
// number in bytes 4 and 5.
void EncodeRecordID(const TKDXPageItemID& id, std::uint8_t* p) {
  StoreI32(p, id.PageNo);
  StoreU16(p + 4, id.PageItemNo);
}

// ---- TKDXBTreeKeyRef ----

void TKDXBTreeKeyRef::SetPartCount(std::int32_t count) {
  // A negative count gives no parts, but it is still stored as the compare count; the compare
  // loops take the smaller of the two.
  Parts.resize(static_cast<std::size_t>(std::max(count, 0)));
  FCompareFieldCount = count;
}

int TKDXBTreeKeyRef::CompareReferences(const std::uint8_t* ref1, const std::uint8_t* ref2, std::uint32_t size) {
  // Record references are compared as numbers, page first and then item, rather than byte by byte.
  if (size == KDXRecordReferenceSize) {
    const TKDXPageItemID a = DecodeRecordID(ref1), b = DecodeRecordID(ref2);
    if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
    if (a.PageItemNo != b.PageItemNo) return a.PageItemNo < b.PageItemNo ? -1 : 1;
    return 0;
  }
  // Any other reference size is compared byte by byte, unsigned.
  for (std::uint32_t i = 0; i < size; ++i)
    if (ref1[i] != ref2[i]) return ref1[i] < ref2[i] ? -1 : 1;
  return 0;
}

namespace {
template <class T>
int Ordered(T a, T b) {
  // Gives -1, 0 or 1; for example, Ordered(3, 7) gives 0 - 1 = -1.
  return (a > b) - (a < b);
}

bool ComparesAsInt32(TKDXBaseFieldType type) { return type == bftSignedInt32 || type == bftDate || type == bftTime; }
}  // namespace

int TKDXBTreeKeyRef::CompareParts(const TKDXKeyPart& part, const std::uint8_t* p1, const std::uint8_t* p2,
                                  std::int32_t valueSize, std::int32_t length) {
  // Byte 0 of each key part is its null flag, and the value starts at byte 1; a null sorts before
  // every value, and two nulls are equal.
  const bool null1 = p1[0] == BTreeKeyIsNull, null2 = p2[0] == BTreeKeyIsNull;
  if (null1 || null2) return null1 == null2 ? 0 : (null1 ? -1 : 1);
  // Integer keys (every automatic key) decide here: a search compares a
  // key at every step of every level, and the general comparison of values
  // costs more than the comparison itself.
  if (ComparesAsInt32(part.DataType)) return Ordered(LoadI32(p1 + 1), LoadI32(p2 + 1));
  switch (part.DataType) {
    case bftUnsignedInt32: return Ordered(LoadU32(p1 + 1), LoadU32(p2 + 1));
    case bftSignedInt64: return Ordered(LoadI64(p1 + 1), LoadI64(p2 + 1));
    default: break;
  }
  // valueSize excludes the flag byte, and a negative length compares the whole value.
  return CompareSameTypeForOrder(p1 + 1, p2 + 1, part.DataType, length, part.CaseInsensitive, valueSize, valueSize);
}

int TKDXBTreeKeyRef::CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2, const std::uint8_t*,
                                      const std::uint8_t*, std::int32_t, bool) {
  // A compare count lower than the part count compares only the leading parts, which allows
  // searches on a prefix of the key.
  const auto n = static_cast<std::size_t>(std::min(FCompareFieldCount, GetPartCount()));
  for (std::size_t i = 0; i < n; ++i) {
    const TKDXKeyPart& part = Parts[i];
    // This base comparison ignores the references and never reads full keys.
    int r = CompareParts(part, key1 + part.OffsetInShortKeyBuffer, key2 + part.OffsetInShortKeyBuffer,
                         part.ShortSize - 1, -1);
    // The sign is flipped per part, so a descending part reverses only its own order.
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int TKDXBTreeKeyRef::CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) {
  const auto n = static_cast<std::size_t>(std::min(FCompareFieldCount, GetPartCount()));
  for (std::size_t i = 0; i < n; ++i) {
    const TKDXKeyPart& part = Parts[i];
    int r =
        CompareParts(part, key1 + part.OffsetInFullKeyBuffer, key2 + part.OffsetInFullKeyBuffer, part.FullSize - 1, -1);
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

// ---- TKDXRecordKeyRef ----

void TKDXRecordKeyRef::Assign(const TKDXIndexDef& indexDef, const TKDXFieldDefs& fieldDefs, TKDXRecordSource* source) {
  LTableData = source;
  FReferenceSize = KDXRecordReferenceSize;
  FKeyIsReference = false;
  // Parts are sized here before they are filled in the loop below.
  SetPartCount(indexDef.GetColumnCount());
  std::uint32_t shortOffset = 0, fullOffset = 0;
  for (std::int32_t i = 0; i < indexDef.GetColumnCount(); ++i) {
    const TKDXIndexColumn& column = indexDef.GetIndexColumn(i);
    const std::int32_t fieldNo = fieldDefs.GetDefNumberByName(column.FFieldName);
    if (fieldNo < 0) KDXRaise(kdxErrCannotFindIndexField, {column.FFieldName});
    const TKDXFieldDef& field = *fieldDefs.GetFieldDef(fieldNo);
    if (IsBLOBFieldType(field.FBaseFieldType)) KDXRaise(kdxErrCannotIndexBLOB, {column.FFieldName});
    TKDXKeyPart& part = Parts[static_cast<std::size_t>(i)];
    const auto memorySize = static_cast<std::int32_t>(field.FMemoryDataSize);
    part.FieldNo = fieldNo;
    part.MemoryOffset = field.FMemoryOffset;
    // Each part takes one byte for the null flag plus its value.
    part.FullSize = memorySize + 1;
    // A limit of 0 or less would keep nothing of the value: it means no limit.
    if (column.FMaxIndexedSize > 0 && column.FMaxIndexedSize < memorySize) {
      part.AddedSize = 2;
      // For a limited part, MaxIndexedSize value bytes are stored after the flag, plus two added
      // bytes that MakeShortKeyFromRecordBuffer leaves zero; a 40-byte field limited to 10 gives
      // ShortSize 13 and FullSize 41.
      part.ShortSize = column.FMaxIndexedSize + 3;
    } else {
      part.AddedSize = 0;
      part.ShortSize = memorySize + 1;
    }
    part.DataType = field.FBaseFieldType;
    part.Descending = column.FDescending;
    part.CaseInsensitive = column.FCaseInsensitive;
    part.OffsetInShortKeyBuffer = shortOffset;
    part.OffsetInFullKeyBuffer = fullOffset;
    // Parts lie back to back in both buffers; after that 40/10 part, the next part starts at 13 in
    // the short key and at 41 in the full key.
    shortOffset += static_cast<std::uint32_t>(part.ShortSize);
    fullOffset += static_cast<std::uint32_t>(part.FullSize);
  }
  FShortKeySize = shortOffset;
  FFullKeySize = fullOffset;
}

void TKDXRecordKeyRef::SetPartCount(std::int32_t count) {
  TKDXBTreeKeyRef::SetPartCount(count);
  ResetCompareLengths();
}

TKDXInt32KeyForm TKDXRecordKeyRef::Int32Form() const {
  // One whole part in the key (compare lengths limit strings only).
  if (Parts.size() != 1 || FCompareFieldCount < 1) return {};
  const TKDXKeyPart& part = Parts[0];
  if (part.AddedSize != 0 || part.OffsetInShortKeyBuffer != 0 || part.ShortSize != 5) return {};
  if (!ComparesAsInt32(part.DataType)) return {};
  return {true, true, part.Descending, 1};
}

void TKDXRecordKeyRef::ResetCompareLengths() { FCompareLengths.assign(Parts.size(), -1); }

void TKDXRecordKeyRef::ApplyPartialCompare(const std::uint8_t* keyRecordBuffer) {
  ResetCompareLengths();
  // Each non-null string part of the search buffer gets a compare length equal to its characters
  // before the first zero; for example, "abc" gives 3, so later comparisons look only that far.
  for (std::size_t i = 0; i < Parts.size(); ++i) {
    const TKDXKeyPart& part = Parts[i];
    if (!IsStringFieldType(part.DataType) || CheckNullFlag(static_cast<std::uint32_t>(part.FieldNo), keyRecordBuffer))
      continue;
    const std::uint8_t* p = keyRecordBuffer + part.MemoryOffset;
    const auto bytes = static_cast<std::size_t>(part.FullSize - 1);
    std::int32_t chars = 0;
    if (IsWideStringFieldType(part.DataType)) {
      while (static_cast<std::size_t>(chars) * 2 + 1 < bytes && (p[chars * 2] | p[chars * 2 + 1]) != 0) ++chars;
    } else {
      while (static_cast<std::size_t>(chars) < bytes && p[chars] != 0) ++chars;
    }
    FCompareLengths[i] = chars;
  }
}

bool TKDXRecordKeyRef::DigestKey(const std::uint8_t* key, TKDXKeyDigest& out) const {
  // No digest is made while a partial compare length is set on the first part, because the digest
  // covers the whole value.
  if (Parts.empty() || FCompareFieldCount < 1 || (!FCompareLengths.empty() && FCompareLengths[0] >= 0)) return false;
  const TKDXKeyPart& part = Parts[0];
  const std::uint8_t* p = key + part.OffsetInShortKeyBuffer;
  // Nulls come first: the least digest, which ties with the least value.
  TKDXKeyDigest d;
  if (p[0] == BTreeKeyIsNull) {
  } else if (ComparesAsInt32(part.DataType)) {
    // Flipping the sign bit makes unsigned order match signed order; -1 becomes 0x7FFFFFFF, and 0
    // becomes 0x80000000.
    d.High = static_cast<std::uint32_t>(LoadI32(p + 1)) ^ 0x8000'0000u;
  } else if (part.DataType == bftChar || part.DataType == bftVarchar) {
    kavel::text::AnsiDigest a;
    if (!kavel::text::DigestAnsi(reinterpret_cast<const char*>(p + 1), static_cast<std::size_t>(part.ShortSize - 1), a))
      return false;
    d = {a.High, a.Low};
  } else {
    return false;
  }
  // A descending part inverts the digest, so digest order follows the key's order.
  if (part.Descending) d = {~d.High, ~d.Low};
  out = d;
  return true;
}

void TKDXRecordKeyRef::MakeShortKeyFromRecordBuffer(const std::uint8_t* recordBuffer, std::uint8_t* key) {
  // The buffer is kept so that CompareShortKeys can build this key's full form when it has no
  // reference for it.
  LRecordBuffer = recordBuffer;
  // Zeroing first leaves the unused bytes of null parts and the added bytes of truncated parts at
  // zero, so equal values give equal keys.
  std::memset(key, 0, FShortKeySize);
  for (const TKDXKeyPart& part : Parts) {
    std::uint8_t* p = key + part.OffsetInShortKeyBuffer;
    if (CheckNullFlag(static_cast<std::uint32_t>(part.FieldNo), recordBuffer)) {
      p[0] = BTreeKeyIsNull;
      continue;
    }
    p[0] = BTreeKeyIsNotNull;
    // Only the stored prefix is copied; the added bytes stay zero.
    std::memcpy(p + 1, recordBuffer + part.MemoryOffset, static_cast<std::size_t>(part.ShortSize - part.AddedSize - 1));
  }
}

void TKDXRecordKeyRef::MakeFullKeyFromRecordBuffer(const std::uint8_t* recordBuffer, std::uint8_t* key) const {
  std::memset(key, 0, FFullKeySize);
  for (const TKDXKeyPart& part : Parts) {
    std::uint8_t* p = key + part.OffsetInFullKeyBuffer;
    if (CheckNullFlag(static_cast<std::uint32_t>(part.FieldNo), recordBuffer)) {
      p[0] = BTreeKeyIsNull;
      continue;
    }
    p[0] = BTreeKeyIsNotNull;
    std::memcpy(p + 1, recordBuffer + part.MemoryOffset, static_cast<std::size_t>(part.FullSize - 1));
  }
}

void TKDXRecordKeyRef::RetrieveFullKeyByRecordID(std::int32_t sessionID, const std::uint8_t* ref, std::uint8_t* key) {
  if (!LTableData) KDXRaise(kdxErrCannotRetrieveRecordIndex);
  // The scratch record is zeroed to the record size before each read.
  FScratchRecord.assign(LTableData->RecordBufferSize(), 0);
  if (!LTableData->ReadRecordByID(sessionID, DecodeRecordID(ref), FScratchRecord.data()))
    KDXRaise(kdxErrCannotRetrieveRecordIndex);
  MakeFullKeyFromRecordBuffer(FScratchRecord.data(), key);
}

namespace {
// Whether a stored truncated value fills its whole area, so that the full
// value may go on beyond what the key holds.
bool MayBeTruncated(const TKDXKeyPart& part, const std::uint8_t* p) {
  const auto stored = static_cast<std::size_t>(part.ShortSize - part.AddedSize - 1);
  if (p[0] == BTreeKeyIsNull || stored == 0) return false;
  const std::size_t unit = IsWideStringFieldType(part.DataType) ? 2 : 1;
  // The last character unit of the stored prefix is checked: if it is nonzero, the string may go
  // on past it.
  const std::size_t tail = std::min(unit, stored);
  for (std::size_t i = stored - tail; i < stored; ++i)
    if (p[1 + i] != 0) return true;
  // A non-string part cannot be judged by a trailing zero, so it always counts as possibly
  // truncated.
  return !IsStringFieldType(part.DataType);
}
}  // namespace

int TKDXRecordKeyRef::CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2, const std::uint8_t* ref2,
                                       const std::uint8_t* ref1, std::int32_t sessionID, bool useFullKeys) {
  const auto n = static_cast<std::size_t>(std::min(FCompareFieldCount, GetPartCount()));
  for (std::size_t i = 0; i < n; ++i) {
    const TKDXKeyPart& part = Parts[i];
    const std::uint8_t* p1 = key1 + part.OffsetInShortKeyBuffer;
    const std::uint8_t* p2 = key2 + part.OffsetInShortKeyBuffer;
    std::int32_t length = -1;
    if (i < FCompareLengths.size() && FCompareLengths[i] >= 0) {
      const std::int32_t unit = IsWideStringFieldType(part.DataType) ? 2 : 1;
      // The partial length is clamped to the characters that the stored prefix can hold.
      length = std::min(FCompareLengths[i], (part.ShortSize - part.AddedSize - 1) / unit);
    }
    int r = CompareParts(part, p1, p2, part.ShortSize - 1, length);
    if (r == 0 && part.AddedSize != 0 && (MayBeTruncated(part, p1) || MayBeTruncated(part, p2))) {
      // For example, a part limited to 10 bytes searched with a 4-character partial key: 4 < 10,
      // so the stored prefix already decides.
      if (length >= 0 &&
          length * (IsWideStringFieldType(part.DataType) ? 2 : 1) < part.ShortSize - part.AddedSize - 1) {
        // A partial search shorter than the stored prefix is decided by the prefix.
      } else {
        // Without full keys or key2's reference, a tie on truncated prefixes is reported as equal.
        if (!useFullKeys || !ref2) return 0;
        TKDXKeyBuffer full1 = AllocFullKeyBuffer(), full2 = AllocFullKeyBuffer();
        if (ref1) {
          RetrieveFullKeyByRecordID(sessionID, ref1, full1.data());
        } else {
          if (!LRecordBuffer) KDXRaise(kdxErrCannotRetrieveRecordIndex);
          MakeFullKeyFromRecordBuffer(LRecordBuffer, full1.data());
        }
        RetrieveFullKeyByRecordID(sessionID, ref2, full2.data());
        // The full keys decide the whole comparison, from the first part on, and not just this
        // part.
        return CompareFullKeys(full1.data(), full2.data());
      }
    }
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int TKDXRecordKeyRef::CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) {
  const auto n = static_cast<std::size_t>(std::min(FCompareFieldCount, GetPartCount()));
  for (std::size_t i = 0; i < n; ++i) {
    const TKDXKeyPart& part = Parts[i];
    // Partial compare lengths apply to full keys as well.
    const std::int32_t length = i < FCompareLengths.size() ? FCompareLengths[i] : -1;
    int r = CompareParts(part, key1 + part.OffsetInFullKeyBuffer, key2 + part.OffsetInFullKeyBuffer, part.FullSize - 1,
                         length);
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

void TKDXRecordKeyRef::CheckFitsPage(std::uint32_t pageDataSize, std::string_view indexName) const {
  // The larger of the leaf and node reference sizes is used, so the key fits both kinds of page.
  const std::uint32_t entrySize = FShortKeySize + std::max(FReferenceSize, KDXNodeReferenceSize);
  // A header larger than the page leaves no room, so the check below fails instead of wrapping
  // around.
  const std::uint32_t room = pageDataSize > KDXBTreeHeaderSize ? pageDataSize - KDXBTreeHeaderSize : 0;
  const std::uint32_t fit = room / entrySize;
  if (fit < static_cast<std::uint32_t>(KDXMinEntriesPerPage))
    KDXRaise(kdxErrIndexEntryTooLarge, {indexName, entrySize, fit});
}

// ---- TKDXPageKeyRef ----

TKDXPageKeyRef::TKDXPageKeyRef() {
  SetPartCount(1);
  Parts[0].DataType = bftSignedInt32;
  // This key has no null flag byte: all 4 bytes are the value.
  Parts[0].ShortSize = Parts[0].FullSize = 4;
  FShortKeySize = FFullKeySize = 4;
  FKeyIsReference = false;
  FReferenceSize = 2;
}

int TKDXPageKeyRef::CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2, const std::uint8_t*,
                                     const std::uint8_t*, std::int32_t, bool) {
  // Short and full forms are the same 4 bytes, so both comparisons take the full path.
  return CompareFullKeys(key1, key2);
}

int TKDXPageKeyRef::CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) {
  std::int32_t a = 0, b = 0;
  std::uint32_t ua = 0, ub = 0;
  for (int i = 0; i < 4; ++i) {
    // The 4 bytes are read little-endian and then compared as a signed value.
    ua |= static_cast<std::uint32_t>(key1[i]) << (8 * i);
    ub |= static_cast<std::uint32_t>(key2[i]) << (8 * i);
  }
  a = static_cast<std::int32_t>(ua);
  b = static_cast<std::int32_t>(ub);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- TKDXKeyPath ----

void TKDXKeyPath::Clear() {
  Count = 0;
  ItemNo = 0;
  PositionType = kppUnknown;
  IndexState = 0;
}

void TKDXKeyPath::AddItem(std::int32_t pageNo, std::int32_t entryNo, std::int32_t entryCount) {
  // Items go in at ItemNo, so adding after moving ItemNo back overwrites that level and drops
  // every deeper item.
  if (ItemNo < 0 || ItemNo >= KDXMaxKeyPathDepth) KDXRaise(kdxErrKeyPathTooDeep, {KDXMaxKeyPathDepth});
  Items[static_cast<std::size_t>(ItemNo)] = {pageNo, entryNo, entryCount};
  ++ItemNo;
  Count = ItemNo;
}

void TKDXKeyPath::DeleteLastItem() {
  if (Count > 0) --Count;
  ItemNo = Count;
}

std::int32_t TKDXKeyPath::GetCurrentPageNo() const {
  // -1 means there is no current item.
  if (ItemNo <= 0 || ItemNo > Count) return -1;
  return Items[static_cast<std::size_t>(ItemNo - 1)].PageNo;
}

void TKDXKeyPath::SetCurrentPageNo(std::int32_t pageNo) {
  if (ItemNo > 0 && ItemNo <= Count) Items[static_cast<std::size_t>(ItemNo - 1)].PageNo = pageNo;
}

bool TKDXKeyPath::PageExists(std::int32_t pageNo) const {
  for (std::int32_t i = 0; i < Count; ++i)
    if (Items[static_cast<std::size_t>(i)].PageNo == pageNo) return true;
  return false;
}

int TKDXKeyPath::Compare(const TKDXKeyPath& other) const {
  // Only paths of the same depth through the same pages can be compared; the first entry number
  // that differs decides.
  if (Count != other.Count) KDXRaise(kdxErrInvalidIndexKeyPathInCompareA);
  for (std::size_t i = 0; i < static_cast<std::size_t>(Count); ++i) {
    if (Items[i].PageNo != other.Items[i].PageNo) KDXRaise(kdxErrInvalidIndexKeyPathInCompareB);
    if (Items[i].EntryNo != other.Items[i].EntryNo) return Items[i].EntryNo < other.Items[i].EntryNo ? -1 : 1;
  }
  return 0;
}

double TKDXKeyPath::GetApproxRecNoInPercents() const {
  double p = 0, w = 1;
  // Works up from the leaf, weighting each level's entry number by the entries below it; leaf
  // entry 5 of 10 under root entry 1 of 4 gives (5 + 1·10) / 40 = 0.375 of the way through.
  for (std::int32_t i = Count - 1; i >= 0; --i) {
    const TKDXKeyPathItem& item = Items[static_cast<std::size_t>(i)];
    p += item.EntryNo * w;
    w *= std::max(item.EntryCount, 1);
  }
  return p / w;
}

}  // namespace kdx
