#pragma once
// B+-trees of fixed-size entries on index pages of a page manager.
//
// Index page data area, little-endian (after the page manager's header):
//   [0] IsRoot [1] IsLeaf [2,6) LeftPageNo [6,10) RightPageNo [10] HasKeys
//   [11] HasSuffixes [12,14) KeyPrefixSize [14,16) EntryCount [16,18) PagePrefixSize
//   [18 + PagePrefixSize, ...) entries: key (KeyPrefixSize) + reference
// A leaf reference is the tree's reference (record id, page value); a node
// reference is the child's signed 32-bit page number.
//
// Invariants of a tree:
//  1. Entries of a level, read left to right through the neighbour links,
//     are in (key, reference) order; all leaves are at the same depth.
//  2. Entry 0 of a node stands for everything below entry 1's key; entry
//     i >= 1 holds a key not above its child's first key and not below the
//     last key of the child before it (equal keys may straddle children,
//     their references then decide).
//  3. The root page number never changes: the root grows by taking two new
//     children and shrinks by taking over its only child.
//  4. Every page object is released before an operation returns or throws.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/core/KDXBase.h"
#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXTypes.h"
#include "db/btree/KDXSessionHints.h"
#include "db/storage/KDXPageManager.h"

namespace kdx {

inline constexpr std::uint8_t BTreeKeyIsNull = 1;
inline constexpr std::uint8_t BTreeKeyIsNotNull = 0;
inline constexpr std::uint16_t KDXBTreeHeaderSize = 18;
// The header at the start of an index page's data area: [0] root flag,
// [1] leaf flag, [2,6) left page, [6,10) right page, [10] has keys, [11] has
// suffixes, [12,14) key prefix size, [14,16) entry count, [16,18) page
// prefix size. The flags are kept as the bytes they are, so that a check
// can tell a damaged flag (anything but 0 and 1) from a set one.
struct KDXBTreeHeader {
  static constexpr std::size_t kIsRoot = 0, kIsLeaf = 1, kLeftPageNo = 2, kRightPageNo = 6, kHasKeys = 10,
                               kHasSuffixes = 11, kKeyPrefixSize = 12, kEntryCount = 14, kPagePrefixSize = 16,
                               kSize = KDXBTreeHeaderSize;
  std::uint8_t IsRoot = 0, IsLeaf = 0;
  std::int32_t LeftPageNo = -1, RightPageNo = -1;
  std::uint8_t HasKeys = 0, HasSuffixes = 0;
  std::uint16_t KeyPrefixSize = 0, EntryCount = 0, PagePrefixSize = 0;

  void EncodeTo(std::span<std::uint8_t, kSize> out) const;
  // Raises kdxErrCorrupt when `in` is shorter than the header; the values
  // are the caller's to check.
  static KDXBTreeHeader DecodeFrom(std::span<const std::uint8_t> in);
};
inline constexpr std::int32_t KDXMaxKeyPathDepth = 32;
inline constexpr std::uint32_t KDXRecordReferenceSize = 6;
inline constexpr std::uint32_t KDXNodeReferenceSize = 4;
// A tree needs at least this many entries per page to split into two
// non-empty halves that can still take an insertion each.
inline constexpr std::int32_t KDXMinEntriesPerPage = 3;

struct TKDXKeyPart {
  std::uint32_t OffsetInShortKeyBuffer = 0;
  std::uint32_t OffsetInFullKeyBuffer = 0;
  std::uint32_t MemoryOffset = 0;
  std::int32_t FieldNo = 0;
  std::int32_t ShortSize = 0;
  std::int32_t FullSize = 0;
  std::int32_t AddedSize = 0;
  TKDXBaseFieldType DataType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

using TKDXKeyBuffer = std::vector<std::uint8_t>;

// A key that is one signed 32-bit value at `Offset` (after a null flag
// when `NullFlag`; nulls first), in the value's order or its reverse: what
// CompareShortKeys decides for it a search can decide inline.
struct TKDXInt32KeyForm {
  bool Usable = false;
  bool NullFlag = false;
  bool Descending = false;
  std::uint32_t Offset = 0;
};

// Keys and references of one tree.
class TKDXBTreeKeyRef {
 public:
  virtual ~TKDXBTreeKeyRef() = default;
  virtual void SetPartCount(std::int32_t count);
  // The form of the keys compared now (the compare field count counts), or
  // not Usable when they are anything else.
  virtual TKDXInt32KeyForm Int32Form() const { return {}; }
  // Negative, 0 or positive. `ref2` is the reference stored with key 2 and
  // `ref1` the searched one (either may be null); full keys are built from
  // the records only when `useFullKeys` and a truncated part compares equal.
  virtual int CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2, const std::uint8_t* ref2,
                               const std::uint8_t* ref1, std::int32_t sessionID, bool useFullKeys);
  virtual int CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2);

  std::int32_t GetPartCount() const { return static_cast<std::int32_t>(Parts.size()); }
  TKDXKeyBuffer AllocShortKeyBuffer() const { return TKDXKeyBuffer(FShortKeySize, 0); }
  TKDXKeyBuffer AllocFullKeyBuffer() const { return TKDXKeyBuffer(FFullKeySize, 0); }
  int CompareReferences(const std::uint8_t* ref1, const std::uint8_t* ref2) const {
    return CompareReferences(ref1, ref2, FReferenceSize);
  }
  static int CompareReferences(const std::uint8_t* ref1, const std::uint8_t* ref2, std::uint32_t size);

  std::uint32_t FShortKeySize = 0;
  std::uint32_t FFullKeySize = 0;
  std::uint32_t FReferenceSize = 0;
  bool FKeyIsReference = false;
  std::int32_t FCompareFieldCount = 0;
  std::vector<TKDXKeyPart> Parts;

 protected:
  // One part of two keys laid out alike, `length` limiting strings.
  static int CompareParts(const TKDXKeyPart& part, const std::uint8_t* p1, const std::uint8_t* p2,
                          std::int32_t valueSize, std::int32_t length);
};

// Where the record index reads records by id when it needs full keys.
class TKDXRecordSource {
 public:
  virtual ~TKDXRecordSource() = default;
  virtual bool ReadRecordByID(std::int32_t sessionID, const TKDXPageItemID& id, std::uint8_t* buffer) = 0;
  virtual std::uint32_t RecordBufferSize() const = 0;
};

TKDXPageItemID DecodeRecordID(const std::uint8_t* p);
void EncodeRecordID(const TKDXPageItemID& id, std::uint8_t* p);

// Where the digests of two keys differ, the keys compare as the digests
// do (High, then Low); equal digests decide nothing.
struct TKDXKeyDigest {
  std::uint64_t High = 0, Low = 0;
  bool operator==(const TKDXKeyDigest&) const = default;
  bool operator<(const TKDXKeyDigest& other) const { return High != other.High ? High < other.High : Low < other.Low; }
};

class TKDXRecordKeyRef : public TKDXBTreeKeyRef {
 public:
  // Raises kdxErrCannotFindIndexField for a column without field and kdxErrCannotIndexBLOB for a BLOB column.
  void Assign(const TKDXIndexDef& indexDef, const TKDXFieldDefs& fieldDefs, TKDXRecordSource* source);
  void SetPartCount(std::int32_t count) override;
  TKDXInt32KeyForm Int32Form() const override;
  int CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2, const std::uint8_t* ref2,
                       const std::uint8_t* ref1, std::int32_t sessionID, bool useFullKeys) override;
  int CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) override;

  // The digest of a short key's first part, for sorting many keys with
  // few comparisons: 32-bit integers, and 8-bit strings whose bytes the
  // collation's digest places (kavel::text::DigestAnsi). False for other
  // types and strings, and while a partial comparison limits the part.
  bool DigestKey(const std::uint8_t* key, TKDXKeyDigest& out) const;
  void MakeShortKeyFromRecordBuffer(const std::uint8_t* recordBuffer, std::uint8_t* key);
  void MakeFullKeyFromRecordBuffer(const std::uint8_t* recordBuffer, std::uint8_t* key) const;
  // Limits every string part to the characters of the search value in
  // `keyRecordBuffer` (a partial-key search); ResetCompareLengths undoes it.
  void ApplyPartialCompare(const std::uint8_t* keyRecordBuffer);
  void ResetCompareLengths();
  // Raises kdxErrIndexEntryTooLarge when fewer than three entries of either kind fit a page.
  void CheckFitsPage(std::uint32_t pageDataSize, std::string_view indexName) const;

  const std::uint8_t* LRecordBuffer = nullptr;
  TKDXRecordSource* LTableData = nullptr;
  std::vector<std::int32_t> FCompareLengths;

 private:
  void RetrieveFullKeyByRecordID(std::int32_t sessionID, const std::uint8_t* ref, std::uint8_t* key);
  TKDXKeyBuffer FScratchRecord;
};

// The key of page indexes: a signed 32-bit page number, no descending part.
class TKDXPageKeyRef : public TKDXBTreeKeyRef {
 public:
  TKDXPageKeyRef();
  TKDXInt32KeyForm Int32Form() const override { return {true, false, false, 0}; }
  int CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2, const std::uint8_t* ref2,
                       const std::uint8_t* ref1, std::int32_t sessionID, bool useFullKeys) override;
  int CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) override;
};

enum TKDXKeyPathPosition : std::uint8_t {
  kppUnknown = 0,
  kppOnKey = 1,
  kppBeforeKey = 2,
  kppAfterKey = 3,
  kppBOF = 4,
  kppEOF = 5,
};

struct TKDXKeyPathItem {
  std::int32_t PageNo = -1;
  std::int32_t EntryNo = 0;
  std::int32_t EntryCount = 0;
};

// The path from the root to an entry, one item per level.
class TKDXKeyPath {
 public:
  void Clear();
  void Assign(const TKDXKeyPath& source) { *this = source; }
  // Raises kdxErrKeyPathTooDeep past the deepest level a path can record.
  void AddItem(std::int32_t pageNo, std::int32_t entryNo, std::int32_t entryCount);
  void DeleteLastItem();
  void IncLevel() { ++ItemNo; }
  void DecLevel() { --ItemNo; }
  std::int32_t GetCurrentPageNo() const;
  void SetCurrentPageNo(std::int32_t pageNo);
  bool PageExists(std::int32_t pageNo) const;
  // Order of two paths of one tree; kdxErrInvalidIndexKeyPathInCompareA / kdxErrInvalidIndexKeyPathInCompareB when they
  // cannot be compared.
  int Compare(const TKDXKeyPath& other) const;
  // Position as a fraction in [0, 1) of the whole index.
  double GetApproxRecNoInPercents() const;
  TKDXKeyPathItem& Leaf() { return Items[static_cast<std::size_t>(Count - 1)]; }
  const TKDXKeyPathItem& Leaf() const { return Items[static_cast<std::size_t>(Count - 1)]; }

  std::array<TKDXKeyPathItem, KDXMaxKeyPathDepth> Items{};
  std::int32_t Count = 0;
  std::int32_t ItemNo = 0;
  TKDXKeyPathPosition PositionType = kppUnknown;
  std::int32_t IndexState = 0;
};

enum TKDXKeySearchType : std::uint8_t { kstFirstEqual = 0, kstLastEqual = 1, kstAnyEqual = 2 };

class TKDXBTreePagePtr;

// One pinned index page of a tree; releases the page when destroyed.
class TKDXBTreePage {
 public:
  TKDXBTreePage(TKDXBTreeKeyRef& keyRef, TKDXPagePin page);
  TKDXBTreePage(const TKDXBTreePage&) = delete;
  TKDXBTreePage& operator=(const TKDXBTreePage&) = delete;
  // The data pointer stays valid: it points into the pinned page, not here.
  TKDXBTreePage(TKDXBTreePage&& other) noexcept
      : LKeyRef(other.LKeyRef),
        FPin(std::move(other.FPin)),
        FData(other.FData),
        FOverflow(std::move(other.FOverflow)) {}
  TKDXBTreePage& operator=(TKDXBTreePage&&) = delete;

  static TKDXBTreePagePtr AddIndexPage(TKDXPageManager& pm, TKDXBTreeKeyRef& keyRef, std::int32_t sessionID);
  // The page, pinned, once its header holds together for `keyRef` (entries
  // within the page, this tree's key size, known flags): a damaged page
  // raises kdxErrCorruptIndexPage, never a read beyond the page.
  static TKDXBTreePagePtr GetIndexPage(TKDXPageManager& pm, TKDXBTreeKeyRef& keyRef, std::int32_t sessionID,
                                       std::int32_t pageNo);
  // Empty when the header holds together for the tree's key reference,
  // else what is wrong with it.
  std::string HeaderFault() const;
  // HeaderFault() is empty, answered without wording anything.
  bool HeaderHoldsTogether() const;
  static void RemoveIndexPage(TKDXPageManager& pm, std::int32_t sessionID, std::int32_t pageNo);

  std::int32_t PageNo() const;
  std::uint32_t DataSize() const;
  void SetDirty();

  // The header's fields, each read and written at its named offset through
  // the codec over the header's bytes alone.
  bool GetIsRoot() const { return Header().U8At(KDXBTreeHeader::kIsRoot) != 0; }
  void SetIsRoot(bool v) { HeaderWriter().U8At(KDXBTreeHeader::kIsRoot, v ? 1 : 0); }
  bool GetIsLeaf() const { return Header().U8At(KDXBTreeHeader::kIsLeaf) != 0; }
  void SetIsLeaf(bool v) { HeaderWriter().U8At(KDXBTreeHeader::kIsLeaf, v ? 1 : 0); }
  std::int32_t GetLeftPageNo() const { return Header().I32At(KDXBTreeHeader::kLeftPageNo); }
  void SetLeftPageNo(std::int32_t v) { HeaderWriter().I32At(KDXBTreeHeader::kLeftPageNo, v); }
  std::int32_t GetRightPageNo() const { return Header().I32At(KDXBTreeHeader::kRightPageNo); }
  void SetRightPageNo(std::int32_t v) { HeaderWriter().I32At(KDXBTreeHeader::kRightPageNo, v); }
  bool GetHasKeys() const { return Header().U8At(KDXBTreeHeader::kHasKeys) != 0; }
  void SetHasKeys(bool v) { HeaderWriter().U8At(KDXBTreeHeader::kHasKeys, v ? 1 : 0); }
  bool GetHasSuffixes() const { return Header().U8At(KDXBTreeHeader::kHasSuffixes) != 0; }
  void SetHasSuffixes(bool v) { HeaderWriter().U8At(KDXBTreeHeader::kHasSuffixes, v ? 1 : 0); }
  std::uint16_t GetKeyPrefixSize() const { return Header().U16At(KDXBTreeHeader::kKeyPrefixSize); }
  void SetKeyPrefixSize(std::uint16_t v) { HeaderWriter().U16At(KDXBTreeHeader::kKeyPrefixSize, v); }
  std::int32_t GetEntryCount() const { return Header().U16At(KDXBTreeHeader::kEntryCount); }
  void SetEntryCount(std::int32_t v) {
    HeaderWriter().U16At(KDXBTreeHeader::kEntryCount, static_cast<std::uint16_t>(v));
  }
  std::uint16_t GetPagePrefixSize() const { return Header().U16At(KDXBTreeHeader::kPagePrefixSize); }
  void SetPagePrefixSize(std::uint16_t v) { HeaderWriter().U16At(KDXBTreeHeader::kPagePrefixSize, v); }
  std::uint32_t GetReferenceSize() const { return GetIsLeaf() ? LKeyRef.FReferenceSize : KDXNodeReferenceSize; }
  std::uint32_t GetEntrySize() const { return EntrySizeOf(GetKeyPrefixSize(), GetIsLeaf(), GetHasSuffixes()); }
  std::uint32_t EntrySizeOf(std::uint32_t keySize, bool leaf, bool suffixes) const {
    return keySize + (leaf ? LKeyRef.FReferenceSize : KDXNodeReferenceSize) + (suffixes ? 6u : 0u);
  }
  std::uint32_t GetEntriesOffset() const { return KDXBTreeHeaderSize + GetPagePrefixSize(); }
  std::uint8_t* GetPKey(std::int32_t entry) {
    return Data() + GetEntriesOffset() + static_cast<std::uint32_t>(entry) * GetEntrySize();
  }
  const std::uint8_t* GetPKey(std::int32_t entry) const {
    return Data() + GetEntriesOffset() + static_cast<std::uint32_t>(entry) * GetEntrySize();
  }
  std::uint8_t* GetPReference(std::int32_t entry) { return GetPKey(entry) + GetKeyPrefixSize(); }
  const std::uint8_t* GetPReference(std::int32_t entry) const { return GetPKey(entry) + GetKeyPrefixSize(); }
  std::int32_t GetChildPageNo(std::int32_t entry) const { return LoadI32(GetPReference(entry)); }
  // The entries laid out, read from the header once for a search rather
  // than at every entry it compares.
  struct TEntries {
    const std::uint8_t* First;
    std::uint32_t Size;
    std::uint32_t KeySize;
    std::int32_t Count;
    const std::uint8_t* Key(std::int32_t entry) const { return First + static_cast<std::uint32_t>(entry) * Size; }
    const std::uint8_t* Reference(std::int32_t entry) const { return Key(entry) + KeySize; }
  };
  TEntries Entries() const { return {GetPKey(0), GetEntrySize(), GetKeyPrefixSize(), GetEntryCount()}; }
  void UpdateKey(std::int32_t entry, const std::uint8_t* key);
  void UpdateReference(std::int32_t entry, const std::uint8_t* ref);

  void Init();
  void InitAsRoot();
  bool CanAddEntry() const;
  bool IsOverflow() const;
  bool CanUnderflow() const;
  bool CanMergeWithPage(const TKDXBTreePage& other) const;

  // Binary search of `key` (and `ref` when given) from `firstPosition`.
  std::int32_t GetKeyPosition(bool useFullKeys, std::int32_t sessionID, TKDXKeySearchType searchType,
                              TKDXKeyPathPosition& positionType, std::int32_t firstPosition, const std::uint8_t* ref,
                              const std::uint8_t* key);
  // Inserts at `position`, enlarging the buffer in memory when the page is
  // full so that the insertion always succeeds (a split follows).
  void InsertEntry(const std::uint8_t* key, const std::uint8_t* ref, std::int32_t position);
  void DeleteEntry(std::int32_t position);
  // Takes the source's header and `count` of its entries from `start`.
  void CopyFrom(const TKDXBTreePage& source, std::int32_t start, std::int32_t count);
  void AppendFrom(const TKDXBTreePage& source, std::int32_t start, std::int32_t count);
  void InsertFrom(const TKDXBTreePage& source, std::int32_t start, std::int32_t count);
  // Drops entries from `count` on and writes an enlarged buffer back.
  void Truncate(std::int32_t count);
  // Drops the first `count` entries and writes an enlarged buffer back.
  void DropFront(std::int32_t count);
  // Entries that fit the page.
  std::int32_t Capacity() const {
    return static_cast<std::int32_t>((DataSize() - GetEntriesOffset()) / GetEntrySize());
  }

  TKDXPage* Page() const { return FPin.Get(); }
  TKDXBTreeKeyRef& KeyRef() const { return LKeyRef; }

 private:
  std::uint8_t* Data() { return FOverflow.empty() ? FData : FOverflow.data(); }
  const std::uint8_t* Data() const { return FOverflow.empty() ? FData : FOverflow.data(); }
  // The header's bytes: a page's data area always holds them (the tree
  // refuses pages too small for three entries).
  ByteReader Header() const { return KDXReader({Data(), KDXBTreeHeaderSize}, "index page header"); }
  SpanWriter HeaderWriter() { return SpanWriter({Data(), KDXBTreeHeaderSize}); }
  void EnlargePageBuffer();
  void ShrinkIfFits();

  TKDXBTreeKeyRef& LKeyRef;
  TKDXPagePin FPin;
  std::uint8_t* FData;
  std::vector<std::uint8_t> FOverflow;
};

// Owns one TKDXBTreePage in place, with the pointer-like use of a
// unique_ptr: a tree operation takes several pages in turn, and a heap
// allocation per page access cost more than the page lookup itself.
class TKDXBTreePagePtr {
 public:
  TKDXBTreePagePtr() = default;
  TKDXBTreePagePtr(TKDXBTreeKeyRef& keyRef, TKDXPagePin page) { FPage.emplace(keyRef, std::move(page)); }
  TKDXBTreePagePtr(TKDXBTreePagePtr&& other) noexcept { Take(other); }
  TKDXBTreePagePtr& operator=(TKDXBTreePagePtr&& other) noexcept {
    if (this != &other) {
      FPage.reset();
      Take(other);
    }
    return *this;
  }
  TKDXBTreePagePtr(const TKDXBTreePagePtr&) = delete;
  TKDXBTreePagePtr& operator=(const TKDXBTreePagePtr&) = delete;

  TKDXBTreePage* operator->() { return &*FPage; }
  const TKDXBTreePage* operator->() const { return &*FPage; }
  TKDXBTreePage& operator*() { return *FPage; }
  const TKDXBTreePage& operator*() const { return *FPage; }
  TKDXBTreePage* get() { return FPage ? &*FPage : nullptr; }
  explicit operator bool() const { return FPage.has_value(); }
  void reset() { FPage.reset(); }

 private:
  void Take(TKDXBTreePagePtr& other) noexcept {
    if (other.FPage) FPage.emplace(std::move(*other.FPage));
    other.FPage.reset();
  }
  std::optional<TKDXBTreePage> FPage;
};

// The tree algorithms over the pages of one root.
// What a tree's check hands on as it reads the tree, so that a caller that
// needs the entries or the pages too reads no page twice: every leaf entry
// in order (met before the check knows the whole tree is sound), and, once
// it is, every page in the order CollectPages lists them.
struct TKDXIntegrityWalk {
  std::function<void(const std::uint8_t* key, const std::uint8_t* ref, std::int32_t leafPageNo)> OnEntry;
  std::vector<std::int32_t>* Pages = nullptr;
};

class TKDXBTree {
 public:
  TKDXBTree(TKDXPageManager& pageManager, TKDXBTreeKeyRef& keyRef, std::int32_t rootPageNo = -1)
      : LPageManager(pageManager), LKeyRef(keyRef), FRootPageNo(rootPageNo), FEdges(pageManager) {}

  // A new root page, initialised as an empty root leaf.
  std::int32_t CreateTree(std::int32_t sessionID);
  void FreeAllPages(std::int32_t sessionID);
  // Frees all pages but the root, which becomes an empty root leaf again.
  void Empty(std::int32_t sessionID);

  void InsertLeafEntry(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* ref);
  bool DeleteLeafEntry(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* ref);
  // The entry with this key and reference.
  bool FindEntry(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* ref, TKDXKeyPath& path);
  bool GetFirstPosition(std::int32_t sessionID, TKDXKeyPath& path);
  bool GetLastPosition(std::int32_t sessionID, TKDXKeyPath& path);
  // Steps along the leaves; false (path unchanged) at the end. kdxErrIndexError4InGetNextPositionA for an
  // empty path, kdxErrIndexError2InGetNextPosition / kdxErrIndexError2InGetPriorPosition for a broken neighbour link.
  bool GetNextPosition(std::int32_t sessionID, TKDXKeyPath& path);
  bool GetPriorPosition(std::int32_t sessionID, TKDXKeyPath& path);
  // The first or last entry matching `condition` against `key`, compared
  // over the key reference's compare field count. `ref`, when given, takes
  // the found entry's reference (read while the search holds its leaf).
  bool FindByCondition(std::int32_t sessionID, bool first, TKDXKeyPath& path, TKDXSearchCondition condition,
                       const std::uint8_t* key, std::uint8_t* ref = nullptr);
  void ReadEntry(std::int32_t sessionID, const TKDXKeyPath& path, std::uint8_t* key, std::uint8_t* ref);
  // Walks the entries of the path's leaf from its entry towards the leaf's
  // end (or start) under one pin, and leaves the path on the first entry
  // whose key and reference `accept`s; false, path unchanged, when none does.
  bool ScanLeaf(std::int32_t sessionID, TKDXKeyPath& path, bool forward,
                const std::function<bool(const std::uint8_t* key, const std::uint8_t* ref)>& accept);
  // Replaces the reference of the leaf entry at `path` (a page index's value).
  void WriteReference(std::int32_t sessionID, const TKDXKeyPath& path, const std::uint8_t* ref);
  std::int32_t GetEntryCountOfPage(std::int32_t sessionID, std::int32_t pageNo);
  // Entries in leaves to the left of the path's leaf.
  std::int64_t CountEntriesBeforeLeaf(std::int32_t sessionID, const TKDXKeyPath& path);
  // Path of the n-th entry (0-based) in order; false beyond the last.
  bool PositionByOrdinal(std::int32_t sessionID, std::int64_t n, TKDXKeyPath& path);
  // Walks the whole tree, reading each page once: order, placement, links
  // and counts. Returns the number of leaf entries; raises
  // kdxErrIndexIntegrityError3InCheckSubtreeA-kdxErrIndexIntegrityError2InCheckIntegrityB /
  // kdxErrIndexIntegrityError3InCheckIntegrityB on a fault.
  std::int64_t CheckIntegrity(std::int32_t sessionID, const TKDXIntegrityWalk& walk = {});
  std::int32_t Depth(std::int32_t sessionID);
  // Every page of the tree, root first; a page reached twice raises kdxErrIndexIntegrityError.
  std::vector<std::int32_t> CollectPages(std::int32_t sessionID, bool withRoot = true);

  std::int32_t RootPageNo() const { return FRootPageNo; }
  void SetRootPageNo(std::int32_t pageNo) {
    FEdges.Forget();
    FRootPageNo = pageNo;
  }
  // The tree's pages were written other than through its own operations
  // (a build from the bottom up): what it remembers of them goes.
  void ForgetHints() { FEdges.Forget(); }
  TKDXBTreeKeyRef& KeyRef() const { return LKeyRef; }
  TKDXPageManager& PageManager() const { return LPageManager; }

 private:
  // The page pinned; kdxErrCorruptIndexPage also when its root flag
  // disagrees with the tree's root.
  TKDXBTreePagePtr Get(std::int32_t sessionID, std::int32_t pageNo);
  // The leaf of the path pinned, with its entry in range (kdxErrIndexError4InReadEntry otherwise).
  TKDXBTreePagePtr GetPathLeaf(std::int32_t sessionID, const TKDXKeyPath& path);
  // Entry count of a neighbour page met on a walk; kdxErrCorruptIndexPage
  // when it is not on the level (`leaf` or not) the walk is on.
  std::int32_t NeighbourEntryCount(std::int32_t sessionID, std::int32_t pageNo, bool leaf);
  TKDXBTreePagePtr Root(std::int32_t sessionID);
  TKDXBTreePagePtr DescendToEntryLeaf(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* ref,
                                      TKDXKeyPath& path);
  // Child entry of a node to descend into for an insertion or deletion;
  // `tryLast` tries the last entry before searching.
  std::int32_t ChildForEntry(std::int32_t sessionID, TKDXBTreePage& node, const std::uint8_t* key,
                             const std::uint8_t* ref, bool tryLast);
  // Key and reference of the first leaf entry under `pageNo`; false when empty.
  bool GetFirstEntry(std::int32_t sessionID, std::int32_t pageNo, std::uint8_t* key, std::uint8_t* ref);
  void DescendToEdge(std::int32_t sessionID, TKDXKeyPath& path, std::int32_t pageNo, bool first);
  // Appends the entry to the leaf the session's last insertion appended to,
  // when that leaf is still the tree's last and the entry goes past its
  // last entry without filling it over; false (nothing changed) otherwise.
  bool AppendAtEdge(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* ref);
  // Whether (key, ref) goes after the last entry of a non-empty leaf.
  bool PastLast(std::int32_t sessionID, const TKDXBTreePage& leaf, const std::uint8_t* key, const std::uint8_t* ref);
  // `insertedAt` is the position of the entry whose insertion overflowed the page.
  void Split(std::int32_t sessionID, TKDXBTreePage& page, TKDXKeyPath& path, std::int32_t level,
             std::int32_t insertedAt);
  void InsertNodeEntry(std::int32_t sessionID, TKDXKeyPath& path, std::int32_t level, const std::uint8_t* key,
                       std::int32_t childPageNo);
  // An overflowing leaf gives entries to a neighbour of the same parent
  // with room, instead of splitting; false when none has enough.
  bool ShiftToNeighbour(std::int32_t sessionID, TKDXBTreePage& page, const TKDXKeyPath& path, std::int32_t level);
  // After a removal at `level` of the path: merges and shrinks upwards.
  void Rebalance(std::int32_t sessionID, TKDXKeyPath& path, std::int32_t level);
  void DeleteNodeEntry(std::int32_t sessionID, TKDXKeyPath& path, std::int32_t level);
  void SetSeparator(std::int32_t sessionID, const TKDXKeyPath& path, std::int32_t level, const std::uint8_t* key);
  void CollapseRoot(std::int32_t sessionID);
  // Condition search helpers: the first entry at or after / the last at
  // or before a bound (`strict` excludes equal keys); `landed` takes the
  // sign of the found entry against the key, `ref` (when given) its reference.
  bool SeekLowerBound(std::int32_t sessionID, TKDXKeyPath& path, const std::uint8_t* key, bool strict, int& landed,
                      std::uint8_t* ref);
  bool SeekUpperBound(std::int32_t sessionID, TKDXKeyPath& path, const std::uint8_t* key, bool strict, int& landed,
                      std::uint8_t* ref);
  // Descends by separators alone; `rightOfEqual` takes the last child whose
  // separator equals the key, otherwise the one before.
  TKDXBTreePagePtr DescendToLeaf(std::int32_t sessionID, TKDXKeyPath& path, const std::uint8_t* key, bool rightOfEqual);
  int CompareAt(std::int32_t sessionID, const TKDXKeyPath& path, const std::uint8_t* key);
  // What CheckIntegrity keeps of each page it read, for the checks across pages.
  struct TCheckState;
  std::int64_t CheckSubtree(std::int32_t sessionID, std::int32_t pageNo, std::int32_t depth, bool isRoot,
                            const std::uint8_t* lowKey, const std::uint8_t* highKey, TCheckState& state);

  TKDXPageManager& LPageManager;
  TKDXBTreeKeyRef& LKeyRef;
  std::int32_t FRootPageNo;
  // The last insertion went past the last entry of the tree. Ascending keys
  // (counters, copies) then take the right edge at one compare per level;
  // random keys pay nothing. Only a hint: either value finds the same place.
  bool FAppending = false;
  // Per session, the last leaf its last insertion appended to: autoincrement
  // keys go there every time, and a descent from the root is then work
  // whose answer is known. Held while only the session's own appends
  // changed the tree (every other change through the tree forgets them all)
  // and the page manager's view clock stands (other sessions' commits,
  // rollbacks, other processes' writes). The leaf's own right link and last
  // entry are checked at every use all the same.
  TKDXSessionHints<std::int32_t> FEdges;
};

}  // namespace kdx
