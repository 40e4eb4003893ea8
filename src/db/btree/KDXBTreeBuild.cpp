/*
 * Builds a B-tree bottom-up from entries that arrive already sorted, and walks a finished tree's
 * leaves in order. Add checks each entry against the one before it, and AddInOrder trusts the
 * caller. Both append to FPending, a buffer sized for one leaf. WritePage turns a full buffer into
 * a page, links it after the previous page and records its first key and number in a TLevel.
 * Finish builds each level above from the TLevel below, until one level fits the root. If the
 * builder is destroyed before Finish, it removes every leaf it wrote.
 */
#include "db/btree/KDXBTreeBuild.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "db/core/KDXDetailTexts.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXPageManager.h"

namespace kdx {

void KDXWalkLeafEntries(
    TKDXBTree& tree, std::int32_t sessionID,
    const std::function<void(const std::uint8_t* key, const std::uint8_t* ref, std::int32_t leafPageNo)>& visit) {
  TKDXKeyPath path;
  if (!tree.GetFirstPosition(sessionID, path)) return;
  // Page numbers already visited; a right link that loops back is reported instead of walking
  // forever.
  std::unordered_set<std::int32_t> seen;
  // A negative right page number ends the chain after the last leaf.
  for (std::int32_t pageNo = path.Leaf().PageNo; pageNo >= 0;) {
    if (!seen.insert(pageNo).second) KDXRaise(kdxErrIndexIntegrityError, {pageNo, 0});
    auto page = TKDXBTreePage::GetIndexPage(tree.PageManager(), tree.KeyRef(), sessionID, pageNo);
    if (!page->GetIsLeaf())
      KDXRaise(kdxErrCorruptIndexPage, {pageNo, KDXDetailText(KDXDetail::NeighbourOtherLevel)});
    for (std::int32_t i = 0; i < page->GetEntryCount(); ++i) visit(page->GetPKey(i), page->GetPReference(i), pageNo);
    pageNo = page->GetRightPageNo();
  }
}

TKDXBTreeBuilder::TKDXBTreeBuilder(TKDXBTree& tree, std::int32_t sessionID)
    : FTree(tree), FKeyRef(tree.KeyRef()), FSessionID(sessionID) {
  FKeySize = FKeyRef.FShortKeySize;
  FLeafEntrySize = FKeySize + FKeyRef.FReferenceSize;
  FNodeEntrySize = FKeySize + KDXNodeReferenceSize;
  // Each capacity is how many whole entries fit after the page header; for example, 4000 bytes of
  // room and 12-byte entries give 333.
  const std::uint32_t room = tree.PageManager().PageDataSize() - KDXBTreeHeaderSize;
  FLeafCapacity = static_cast<std::int32_t>(room / FLeafEntrySize);
  FNodeCapacity = static_cast<std::int32_t>(room / FNodeEntrySize);
  {
    auto root = TKDXBTreePage::GetIndexPage(tree.PageManager(), FKeyRef, sessionID, tree.RootPageNo());
    // Building over existing entries would mix two orders, so only an empty root leaf is accepted.
    if (!root->GetIsRoot() || !root->GetIsLeaf() || root->GetEntryCount() != 0)
      KDXRaise(kdxErrIndexBuildOutOfOrder, {tree.RootPageNo(), root->GetEntryCount()});
  }
  FPending.resize(static_cast<std::size_t>(FLeafCapacity) * FLeafEntrySize);
}

TKDXBTreeBuilder::~TKDXBTreeBuilder() {
  if (FFinished) return;
  try {
    // The last leaf's handle is let go before the pages are removed, so none of them is still
    // held.
    FPreviousLeaf.reset();
    for (const std::int32_t pageNo : FLeaves.Pages)
      TKDXBTreePage::RemoveIndexPage(FTree.PageManager(), FSessionID, pageNo);
  } catch (...) {  // the error that left the build is the one to report
  }
}

bool TKDXBTreeBuilder::Add(const std::uint8_t* key, const std::uint8_t* ref, bool afterPrevious) {
  bool sameKey = false;
  // The previous entry is always still pending: a full leaf is written
  // only when the next entry comes.
  if (FPendingCount > 0 && !afterPrevious) {
    const std::uint8_t* last = FPending.data() + static_cast<std::size_t>(FPendingCount - 1) * FLeafEntrySize;
    const std::uint8_t* lastRef = last + FKeySize;
    // Passing true lets truncated short keys that tie be settled by their full keys.
    const int c = FKeyRef.CompareShortKeys(key, last, lastRef, ref, FSessionID, true);
    sameKey = c == 0;
    // A smaller key, or an equal key whose reference is not larger, breaks the strict order; a
    // duplicate entry is refused the same way.
    if (c < 0 || (sameKey && FKeyRef.CompareReferences(ref, lastRef) <= 0))
      KDXRaise(kdxErrIndexBuildOutOfOrder, {FTree.RootPageNo(), static_cast<std::int32_t>(FCount)});
  }
  AddInOrder(key, ref);
  return sameKey;
}

void TKDXBTreeBuilder::AddInOrder(const std::uint8_t* key, const std::uint8_t* ref) {
  // A full leaf is written only when one more entry arrives, so the last leaf always stays pending
  // until Finish.
  if (FPendingCount == FLeafCapacity) FlushLeaf();
  std::uint8_t* at = FPending.data() + static_cast<std::size_t>(FPendingCount) * FLeafEntrySize;
  std::memcpy(at, key, FKeySize);
  std::memcpy(at + FKeySize, ref, FKeyRef.FReferenceSize);
  ++FPendingCount;
  ++FCount;
}

void TKDXBTreeBuilder::FlushLeaf() {
  WritePage(true, FPending.data(), FPendingCount, FPreviousLeaf, FLeaves);
  FPendingCount = 0;
}

void TKDXBTreeBuilder::WritePage(bool leaf, const std::uint8_t* entries, std::int32_t count, TKDXBTreePagePtr& previous,
                                 TLevel& into) {
  auto page = TKDXBTreePage::AddIndexPage(FTree.PageManager(), FKeyRef, FSessionID);
  page->SetIsLeaf(leaf);
  page->SetHasKeys(true);
  page->SetKeyPrefixSize(static_cast<std::uint16_t>(FKeySize));
  // The entries are copied in one block, so the page's entry size must match the layout of
  // `entries`.
  std::memcpy(page->GetPKey(0), entries, static_cast<std::size_t>(count) * page->GetEntrySize());
  page->SetEntryCount(count);
  if (previous) {
    page->SetLeftPageNo(previous->PageNo());
    previous->SetRightPageNo(page->PageNo());
    previous->SetDirty();
  }
  page->SetDirty();
  // Only the page's first key is kept, and it becomes this page's separator in the level above.
  into.Keys.insert(into.Keys.end(), entries, entries + FKeySize);
  into.Pages.push_back(page->PageNo());
  // Moving the new page into `previous` lets go of the page it replaces.
  previous = std::move(page);
}

void TKDXBTreeBuilder::WriteRoot(bool leaf, const std::uint8_t* entries, std::int32_t count) {
  // The tree changes here, past its own operations.
  FTree.ForgetHints();
  auto root = TKDXBTreePage::GetIndexPage(FTree.PageManager(), FKeyRef, FSessionID, FTree.RootPageNo());
  root->InitAsRoot();
  root->SetIsLeaf(leaf);
  std::memcpy(root->GetPKey(0), entries, static_cast<std::size_t>(count) * root->GetEntrySize());
  root->SetEntryCount(count);
  root->SetDirty();
}

std::vector<std::uint8_t> TKDXBTreeBuilder::NodeEntries(const TLevel& level) const {
  std::vector<std::uint8_t> entries(level.Pages.size() * FNodeEntrySize);
  for (std::size_t i = 0; i < level.Pages.size(); ++i) {
    std::uint8_t* at = entries.data() + i * FNodeEntrySize;
    std::memcpy(at, level.Keys.data() + i * FKeySize, FKeySize);
    // Each node entry is the child's first key followed by its 4-byte page number.
    StoreI32(at + FKeySize, level.Pages[i]);
  }
  return entries;
}

std::int64_t TKDXBTreeBuilder::Finish() {
  if (FFinished) return FCount;
  FFinished = true;
  // No leaf was written yet: the pending entries, possibly none, become the root leaf itself.
  if (FLeaves.Pages.empty()) {
    WriteRoot(true, FPending.data(), FPendingCount);
    return FCount;
  }
  FlushLeaf();
  FPreviousLeaf.reset();
  TLevel below = std::move(FLeaves);
  for (;;) {
    const std::vector<std::uint8_t> entries = NodeEntries(below);
    const auto count = static_cast<std::int32_t>(below.Pages.size());
    if (count <= FNodeCapacity) {
      WriteRoot(false, entries.data(), count);
      return FCount;
    }
    TLevel level;
    TKDXBTreePagePtr previous;
    // Splits the level into pages of FNodeCapacity; for example, 1000 children with a capacity of
    // 300 give 4 pages (300, 300, 300, 100), and the next pass puts those 4 into the root.
    for (std::int32_t first = 0; first < count; first += FNodeCapacity)
      WritePage(false, entries.data() + static_cast<std::size_t>(first) * FNodeEntrySize,
                std::min(FNodeCapacity, count - first), previous, level);
    previous.reset();
    below = std::move(level);
  }
}

}  // namespace kdx
