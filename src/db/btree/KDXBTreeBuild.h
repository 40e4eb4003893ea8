#pragma once
// A tree built bottom-up from entries that arrive in the tree's order: full
// leaves left to right, then each level above from the first keys of the
// level below, and the top level in the root page, whose number never
// changes. Where every key is known first (a file's copy, a load into an
// empty table) this writes each page once, where one insertion per entry
// would descend, search and split.
//
// The result is the tree that insertions of the same entries give, entry
// for entry; only the pages differ (these are full, and numbered in order).
#include <cstdint>
#include <functional>
#include <vector>

#include "db/btree/KDXBTree.h"

namespace kdx {

// Every leaf entry of the tree in order, read leaf by leaf along the
// leaves' right links (one pin per leaf, where a step per entry takes two):
// `visit` gets the entry's key, reference and leaf page. A leaf reached
// twice raises kdxErrIndexIntegrityError, a link to a page that is no leaf
// kdxErrCorruptIndexPage.
void KDXWalkLeafEntries(
    TKDXBTree& tree, std::int32_t sessionID,
    const std::function<void(const std::uint8_t* key, const std::uint8_t* ref, std::int32_t leafPageNo)>& visit);

class TKDXBTreeBuilder {
 public:
  // The tree's root must be an empty root leaf (kdxErrIndexBuildOutOfOrder otherwise).
  TKDXBTreeBuilder(TKDXBTree& tree, std::int32_t sessionID);
  // A builder left before Finish (an error on the way) gives back the
  // pages it wrote: the tree stays an empty root leaf.
  ~TKDXBTreeBuilder();
  TKDXBTreeBuilder(const TKDXBTreeBuilder&) = delete;
  TKDXBTreeBuilder& operator=(const TKDXBTreeBuilder&) = delete;

  // Appends a leaf entry. Entries must come in strictly ascending order of
  // key and reference as the tree compares them (full keys included);
  // kdxErrIndexBuildOutOfOrder otherwise. Answers whether the key equals
  // the previous entry's key, which a unique index refuses.
  // `afterPrevious`: the caller has shown that the key comes after the
  // previous entry's (their digests differ, TKDXKeyDigest), so no
  // comparison is made.
  bool Add(const std::uint8_t* key, const std::uint8_t* ref, bool afterPrevious = false);
  // Appends a leaf entry whose place after the previous one the caller
  // has proven (the entries come in the order of a tree that passed its
  // check, with the same keys): nothing is compared.
  void AddInOrder(const std::uint8_t* key, const std::uint8_t* ref);
  // Writes the levels above the leaves and the root; the tree holds every
  // entry from then on. Returns how many there are.
  std::int64_t Finish();

  std::int64_t Count() const { return FCount; }

 private:
  // Finished pages of the level being written: their first keys and numbers.
  struct TLevel {
    std::vector<std::uint8_t> Keys;
    std::vector<std::int32_t> Pages;
  };
  void FlushLeaf();
  // A new page of the level with `count` entries of `entrySize` from `entries`,
  // linked after `previous` (released once linked); it becomes `previous`.
  void WritePage(bool leaf, const std::uint8_t* entries, std::int32_t count, TKDXBTreePagePtr& previous, TLevel& into);
  void WriteRoot(bool leaf, const std::uint8_t* entries, std::int32_t count);
  // The node entries of a level: each page's first key and its number.
  std::vector<std::uint8_t> NodeEntries(const TLevel& level) const;

  TKDXBTree& FTree;
  TKDXBTreeKeyRef& FKeyRef;
  std::int32_t FSessionID;
  std::uint32_t FKeySize, FLeafEntrySize, FNodeEntrySize;
  std::int32_t FLeafCapacity, FNodeCapacity;
  std::vector<std::uint8_t> FPending;
  std::int32_t FPendingCount = 0;
  std::int64_t FCount = 0;
  TKDXBTreePagePtr FPreviousLeaf;
  TLevel FLeaves;
  bool FFinished = false;
};

}  // namespace kdx
