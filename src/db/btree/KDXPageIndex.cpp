/*
 * Keeps, in a B-tree keyed by page number, one two-byte value per page (records held or bytes
 * used), and answers where a new item can go and which page holds a given record number. The base
 * class encodes keys and values, walks and edits leaf entries through FTree, and keeps per-session
 * hints (FHints, FNoRoom) so that a session filling pages can skip searches it has already done.
 * Any change not made through the hint path calls ForgetHints before touching the tree. The record
 * and BLOB subclasses add only their room rule and lookups built on the base walks.
 */
#include "db/btree/KDXPageIndex.h"

#include "db/core/KDXExcept.h"
#include "db/storage/KDXPageManager.h"

namespace kdx {

namespace {
// The largest value the two-byte page reference can hold.
constexpr std::int32_t kMaxPageValue = 0xFFFF;

// Writes the page number low byte first into four bytes; GetPosition and AddPageItem search and
// insert with these bytes.
void EncodeKey(std::int32_t pageNo, std::uint8_t* key) {
  const auto u = static_cast<std::uint32_t>(pageNo);
  for (int i = 0; i < 4; ++i) key[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
std::int32_t DecodeKey(const std::uint8_t* key) { return LoadI32(key); }
// Only the low 16 bits are stored, so callers check values against kMaxPageValue before writing.
void EncodeValue(std::int32_t value, std::uint8_t* ref) { StoreU16(ref, static_cast<std::uint16_t>(value)); }
std::int32_t DecodeValue(const std::uint8_t* ref) { return LoadU16(ref); }
}  // namespace

TKDXBTreePageIndex::TKDXBTreePageIndex(TKDXPageManager& pageManager)
    : FTree(pageManager, FKeyRef), LPageManager(pageManager), FHints(pageManager), FNoRoom(pageManager) {}

// A negative root means no tree was created or opened, or it was dropped.
void TKDXBTreePageIndex::CheckRoot(KDXNativeErrorCode code) const {
  if (FRootPageNo < 0) KDXRaise(code);
}

// CreateTree returns the new root page, which becomes this index's root.
void TKDXBTreePageIndex::CreateIndex(std::int32_t sessionID) {
  ForgetHints();
  FRootPageNo = FTree.CreateTree(sessionID);
}

void TKDXBTreePageIndex::DropIndex(std::int32_t sessionID) {
  CheckRoot(kdxErrIndexError2InDropIndex);
  ForgetHints();
  // The tree's pages are freed first, then both copies of the root number are cleared, so later
  // calls raise through CheckRoot.
  FTree.FreeAllPages(sessionID);
  FRootPageNo = -1;
  FTree.SetRootPageNo(-1);
}

void TKDXBTreePageIndex::EmptyIndex(std::int32_t sessionID) {
  CheckRoot(kdxErrIndexError2InEmptyIndex);
  ForgetHints();
  FTree.Empty(sessionID);
}

// Hints refer to positions in the previous tree, so they are dropped before another root is taken.
void TKDXBTreePageIndex::OpenIndex(std::int32_t rootPageNo) {
  ForgetHints();
  FRootPageNo = rootPageNo;
  FTree.SetRootPageNo(rootPageNo);
}

bool TKDXBTreePageIndex::GetFirstPosition(std::int32_t sessionID, TKDXKeyPath& path) {
  CheckRoot(kdxErrIndexError2InGetFirstPosition);
  return FTree.GetFirstPosition(sessionID, path);
}

bool TKDXBTreePageIndex::GetLastPosition(std::int32_t sessionID, TKDXKeyPath& path) {
  CheckRoot(kdxErrIndexError2InGetFirstPosition);
  return FTree.GetLastPosition(sessionID, path);
}

bool TKDXBTreePageIndex::GetNextPosition(std::int32_t sessionID, TKDXKeyPath& path) {
  if (path.Count == 0) KDXRaise(kdxErrIndexError4InGetNextPositionB);
  return FTree.GetNextPosition(sessionID, path);
}

bool TKDXBTreePageIndex::GetPriorPosition(std::int32_t sessionID, TKDXKeyPath& path) {
  if (path.Count == 0) KDXRaise(kdxErrIndexError4InGetPriorPosition);
  return FTree.GetPriorPosition(sessionID, path);
}

// Finds the entry whose key equals the page number; false when the page is not in the index, and
// `path` then holds no usable entry.
bool TKDXBTreePageIndex::GetPosition(std::int32_t sessionID, std::int32_t pageNo, TKDXKeyPath& path) {
  CheckRoot(kdxErrIndexError2InGetPosition);
  std::uint8_t key[4];
  EncodeKey(pageNo, key);
  return FTree.FindByCondition(sessionID, true, path, scEqual, key);
}

std::int32_t TKDXBTreePageIndex::GetPageNo(std::int32_t sessionID, const TKDXKeyPath& path) {
  if (path.Count == 0) KDXRaise(kdxErrIndexError4InGetPageNo);
  std::uint8_t key[4];
  // A null buffer skips that half of the entry, so only the key is read here and only the value in
  // GetPageValue.
  FTree.ReadEntry(sessionID, path, key, nullptr);
  return DecodeKey(key);
}

std::int32_t TKDXBTreePageIndex::GetPageValue(std::int32_t sessionID, const TKDXKeyPath& path) {
  if (path.Count == 0) KDXRaise(kdxErrIndexError4InGetPageValue);
  std::uint8_t ref[2];
  FTree.ReadEntry(sessionID, path, nullptr, ref);
  return DecodeValue(ref);
}

// Goes through ForgetHints, unlike WriteValue, which the hint path in AddPageItem uses to keep its
// own hint.
void TKDXBTreePageIndex::SetPageValue(std::int32_t sessionID, const TKDXKeyPath& path, std::int32_t value) {
  if (path.Count == 0) KDXRaise(kdxErrIndexError4InSetPageValue);
  ForgetHints();
  WriteValue(sessionID, path, value);
}

void TKDXBTreePageIndex::WriteValue(std::int32_t sessionID, const TKDXKeyPath& path, std::int32_t value) {
  std::uint8_t ref[2];
  EncodeValue(value, ref);
  FTree.WriteReference(sessionID, path, ref);
}

bool TKDXBTreePageIndex::FindPageForNewItem(std::int32_t sessionID, std::int32_t amount, std::int32_t& pageNo,
                                            TKDXKeyPath* at) {
  // Fast path: the session's remembered last-page entry. Example: hint value 40, room rule allows
  // 41 for amount 1, so the hinted page and its path come back with no tree read.
  if (const TFillHint* hint = FHints.For(sessionID)) {
    if (CanAddNewItem(hint->Value, amount)) {
      pageNo = hint->PageNo;
      if (at) *at = hint->Path;
      return true;
    }
    // The others were full for less; room only grows with a smaller amount.
    if (amount >= hint->OthersFullFrom) {
      FNoRoom.Set(sessionID, amount);
      return false;
    }
  }
  TKDXKeyPath path;
  // Pages at the end are the newest and most likely to have room; those
  // at the start get space back from deletions first. Each leaf is read
  // under one pin: a full last leaf is walked whole on every new page.
  // The page number comes with the entry that fits: not read again.
  std::int32_t found = -1, foundValue = 0;
  const auto fits = [&](const std::uint8_t* key, const std::uint8_t* ref) {
    const std::int32_t value = DecodeValue(ref);
    if (!CanAddNewItem(value, amount)) return false;
    found = DecodeKey(key);
    foundValue = value;
    return true;
  };
  // An empty index returns false without recording FNoRoom.
  if (!GetLastPosition(sessionID, path)) return false;
  const TKDXKeyPathItem last = path.Leaf();
  if (!FTree.ScanLeaf(sessionID, path, false, fits)) {
    GetFirstPosition(sessionID, path);
    // With a single leaf, first and last leaf are the same and it was already scanned backwards.
    if (path.Leaf().PageNo == last.PageNo || !FTree.ScanLeaf(sessionID, path, true, fits)) {
      FNoRoom.Set(sessionID, amount);
      return false;
    }
  }
  pageNo = found;
  // A hint is kept only when the page found is the index's last entry, the one the search looks at
  // first.
  if (path.Leaf().PageNo == last.PageNo && path.Leaf().EntryNo == last.EntryNo)
    FHints.Set(sessionID, {found, foundValue, path});
  if (at) *at = path;
  return true;
}

void TKDXBTreePageIndex::HintLastEntry(std::int32_t sessionID, std::int32_t pageNo, std::int32_t othersFullFrom) {
  TKDXKeyPath path;
  if (!FTree.GetLastPosition(sessionID, path)) return;
  std::uint8_t key[4], ref[2];
  FTree.ReadEntry(sessionID, path, key, ref);
  if (DecodeKey(key) == pageNo) FHints.Set(sessionID, {pageNo, DecodeValue(ref), path, othersFullFrom});
}

void TKDXBTreePageIndex::AddPageItem(std::int32_t sessionID, std::int32_t amount, std::int32_t pageNo,
                                     const TKDXKeyPath* at) {
  // Updates the stored value in place and in the hint, so the hint stays valid for the session's
  // next add.
  if (TFillHint* hint = FHints.For(sessionID); hint && hint->PageNo == pageNo) {
    const std::int32_t value = hint->Value;
    if (!CanAddNewItem(value, amount) || value + amount > kMaxPageValue) KDXRaise(kdxErrCannotAddDataItemPage);
    WriteValue(sessionID, hint->Path, value + amount);
    hint->Value = value + amount;
    return;
  }
  // Read before ForgetHints, which would clear it; it is carried into the hint for a newly added
  // last page.
  const std::int32_t* noRoom = FNoRoom.For(sessionID);
  const std::int32_t othersFullFrom = noRoom ? *noRoom : kRoomUnknown;
  ForgetHints();
  TKDXKeyPath path;
  std::uint8_t key[4], ref[2];
  bool handed = false;
  if (at && at->Count > 0) {
    // Checked, not trusted: an entry of another page is searched past.
    FTree.ReadEntry(sessionID, *at, key, ref);
    handed = DecodeKey(key) == pageNo;
  }
  if (handed) {
    path = *at;
  } else if (GetPosition(sessionID, pageNo, path)) {
    FTree.ReadEntry(sessionID, path, nullptr, ref);
  } else {
    // A new entry must start with a positive value that fits in two bytes.
    if (amount <= 0 || amount > kMaxPageValue) KDXRaise(kdxErrCannotAddDataItemPage);
    EncodeKey(pageNo, key);
    EncodeValue(amount, ref);
    FTree.InsertLeafEntry(sessionID, key, ref);
    // A new page past every other is the one the next search stops at;
    // the pages the search found full before stay full behind it.
    HintLastEntry(sessionID, pageNo, othersFullFrom);
    return;
  }
  const std::int32_t value = DecodeValue(ref);
  // The stored value is 16 bits wide whatever the page's own capacity says.
  if (!CanAddNewItem(value, amount) || value + amount > kMaxPageValue) KDXRaise(kdxErrCannotAddDataItemPage);
  WriteValue(sessionID, path, value + amount);
}

// Example: stored 3, amount 5, newValue -1 gives 0 and the entry is removed; stored 3, amount 1
// gives 2 and the value is rewritten.
void TKDXBTreePageIndex::DeletePageItem(std::int32_t sessionID, std::int32_t amount, std::int32_t newValue,
                                        std::int32_t pageNo) {
  ForgetHints();
  TKDXKeyPath path;
  if (!GetPosition(sessionID, pageNo, path)) KDXRaise(kdxErrInvalidPageNumberInDeletePageItem);
  std::int32_t value = GetPageValue(sessionID, path);
  if (newValue == -1) {
    if (value == 0) KDXRaise(kdxErrIndexError5InDeletePageItem);
    // Never below zero: a larger amount than stored empties the page.
    value = value > amount ? value - amount : 0;
  } else {
    value = newValue;
  }
  if (value > 0) {
    SetPageValue(sessionID, path, value);
    return;
  }
  // DeleteLeafEntry takes the entry's key and value, so both are read back from the path first.
  std::uint8_t key[4], ref[2];
  FTree.ReadEntry(sessionID, path, key, ref);
  FTree.DeleteLeafEntry(sessionID, key, ref);
}

// ---- Record page index ----

std::int32_t TKDXBTreeRecordPageIndex::GetFirstRecordPage(std::int32_t sessionID) {
  TKDXKeyPath path;
  return GetFirstPosition(sessionID, path) ? GetPageNo(sessionID, path) : -1;
}

std::int32_t TKDXBTreeRecordPageIndex::GetLastRecordPage(std::int32_t sessionID) {
  TKDXKeyPath path;
  return GetLastPosition(sessionID, path) ? GetPageNo(sessionID, path) : -1;
}

// Raises `code` when the starting page has no entry; -1 when there is no neighbour in the chosen
// direction.
std::int32_t TKDXBTreeRecordPageIndex::Step(std::int32_t sessionID, std::int32_t pageNo, bool forward,
                                            KDXNativeErrorCode code) {
  TKDXKeyPath path;
  if (!GetPosition(sessionID, pageNo, path)) KDXRaise(code);
  const bool moved = forward ? GetNextPosition(sessionID, path) : GetPriorPosition(sessionID, path);
  return moved ? GetPageNo(sessionID, path) : -1;
}

std::int32_t TKDXBTreeRecordPageIndex::GetNextRecordPage(std::int32_t sessionID, std::int32_t pageNo) {
  return Step(sessionID, pageNo, true, kdxErrInvalidPageNumberInGetNextRecordPage);
}

std::int32_t TKDXBTreeRecordPageIndex::GetPriorRecordPage(std::int32_t sessionID, std::int32_t pageNo) {
  return Step(sessionID, pageNo, false, kdxErrInvalidPageNumberInGetPriorRecordPage);
}

// Adds up page counts from the first page. Example: counts 4 and 3, recNo 5: the first page ends
// at 4, the second covers 4 to 6, so it is the second page at numberOnPage 1. A negative recNo
// skips the walk and raises.
void TKDXBTreeRecordPageIndex::GetRecordByRecNo(std::int32_t sessionID, std::int64_t recNo, std::int32_t& pageNo,
                                                std::int32_t& numberOnPage) {
  TKDXKeyPath path;
  std::int64_t before = 0;
  if (recNo >= 0)
    for (bool ok = GetFirstPosition(sessionID, path); ok; ok = GetNextPosition(sessionID, path)) {
      const std::int32_t count = GetPageValue(sessionID, path);
      if (recNo < before + count) {
        pageNo = GetPageNo(sessionID, path);
        numberOnPage = static_cast<std::int32_t>(recNo - before);
        return;
      }
      before += count;
    }
  KDXRaise(kdxErrCannotSetRecNoGreaterRecordCountInGetRecordByRecNo);
}

// Counts the records on every page before `pageNo`; numberOnPage is added without being checked
// against that page's count.
std::int64_t TKDXBTreeRecordPageIndex::GetRecNoByRecord(std::int32_t sessionID, std::int32_t pageNo,
                                                        std::int32_t numberOnPage) {
  TKDXKeyPath path;
  std::int64_t before = 0;
  for (bool ok = GetFirstPosition(sessionID, path); ok; ok = GetNextPosition(sessionID, path)) {
    if (GetPageNo(sessionID, path) == pageNo) return before + numberOnPage;
    before += GetPageValue(sessionID, path);
  }
  KDXRaise(kdxErrInvalidPageNumberInGetRecNoByRecord);
}

// Walks every entry and compares the sum of the counts with the count the table stores.
void TKDXBTreeRecordPageIndex::Validate(std::int32_t sessionID, std::int64_t storedRecordCount) {
  TKDXKeyPath path;
  std::int64_t total = 0;
  for (bool ok = GetFirstPosition(sessionID, path); ok; ok = GetNextPosition(sessionID, path))
    total += GetPageValue(sessionID, path);
  if (total != storedRecordCount) KDXRaise(kdxErrInvalidTableRecordPageIndexMostUpdated, {total, storedRecordCount});
}

// ---- BLOB page index ----

std::int32_t TKDXBTreeBlobPageIndex::GetBlobPageAllocatedSpace(std::int32_t sessionID, std::int32_t pageNo) {
  // Pages whose value dropped to zero leave the index, so -1 also covers a page that was emptied.
  TKDXKeyPath path;
  return GetPosition(sessionID, pageNo, path) ? GetPageValue(sessionID, path) : -1;
}

}  // namespace kdx
