// Index pages and the tree algorithms: search, insertion with split,
// deletion with merge and root collapse, and the integrity check.
#include "db/btree/KDXBTree.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "db/core/KDXExcept.h"
#include "db/storage/KDXPageManager.h"
#include "db/core/KDXDetailTexts.h"

namespace kdx {

namespace {
// The page type of index pages in the page manager's header. The page
// header's own definitions cannot be included beside the engine's value
// types yet (both define the record id), so the number is repeated here.
constexpr std::uint16_t kIndexPageType = 12;

// The searched key against entries, in the order CompareShortKeys(key,
// entry key, entry reference, none, ...) gives: a key of one 32-bit integer
// is decided here, as a search compares at every step of every level and a
// virtual call costs more than the comparison.
class SearchKey {
 public:
  SearchKey(TKDXBTreeKeyRef& keyRef, const std::uint8_t* key, std::int32_t sessionID, bool useFullKeys)
      : FRef(keyRef), FKey(key), FSessionID(sessionID), FUseFullKeys(useFullKeys), FForm(keyRef.Int32Form()) {
    if (!FForm.Usable) return;
    FNull = FForm.NullFlag && key[0] == BTreeKeyIsNull;
    if (!FNull) FValue = LoadI32(key + FForm.Offset);
  }
  int operator()(const std::uint8_t* entryKey, const std::uint8_t* entryRef) const {
    if (!FForm.Usable) return FRef.CompareShortKeys(FKey, entryKey, entryRef, nullptr, FSessionID, FUseFullKeys);
    const bool null = FForm.NullFlag && entryKey[0] == BTreeKeyIsNull;
    int r = 0;
    if (FNull || null) {
      r = FNull == null ? 0 : (FNull ? -1 : 1);
    } else {
      const std::int32_t v = LoadI32(entryKey + FForm.Offset);
      r = (FValue > v) - (FValue < v);
    }
    return FForm.Descending ? -r : r;
  }
  // Where in entries [lo, hi] of a page the key should lie, estimated from
  // the values of those two entries, or -1 when the keys have no value to
  // estimate by. Keys counted up (autoincrement, dates) spread evenly over
  // a page, so the estimate mostly lands on the entry itself.
  std::int32_t Guess(const TKDXBTreePage::TEntries& entries, std::int32_t lo, std::int32_t hi) const {
    if (!FForm.Usable || lo >= hi) return -1;
    const std::int64_t own = Rank(FNull, FValue);
    const std::int64_t low = RankOf(entries.Key(lo)), high = RankOf(entries.Key(hi));
    if (own <= low) return lo;
    if (own >= high) return hi;
    return lo + static_cast<std::int32_t>((own - low) * (hi - lo) / (high - low));
  }

 private:
  // A key as one number in the order of the compare above: nulls below
  // every value, all of it reversed when descending.
  std::int64_t Rank(bool null, std::int32_t value) const {
    const std::int64_t rank = null ? std::int64_t{-1} << 40 : value;
    return FForm.Descending ? -rank : rank;
  }
  std::int64_t RankOf(const std::uint8_t* entryKey) const {
    const bool null = FForm.NullFlag && entryKey[0] == BTreeKeyIsNull;
    return Rank(null, null ? 0 : LoadI32(entryKey + FForm.Offset));
  }

  TKDXBTreeKeyRef& FRef;
  const std::uint8_t* FKey;
  std::int32_t FSessionID;
  bool FUseFullKeys;
  TKDXInt32KeyForm FForm;
  bool FNull = false;
  std::int32_t FValue = 0;
};

// The first entry of [lo, hi] that `wanted` holds for, `wanted` being false
// up to some entry and true from there on; hi + 1 when it holds for none.
// From a guess (>= 0) the steps double away from it until the answer is
// bracketed, then halve: a guess on the answer costs two probes where
// halving a page costs nine, a poor one about twice what halving does.
// Each probe is a likely cache miss in a page's 4 KiB.
template <class Wanted>
std::int32_t FirstWanted(std::int32_t lo, std::int32_t hi, std::int32_t guess, const Wanted& wanted) {
  if (guess >= 0 && lo <= hi) {
    const std::int32_t at = std::clamp(guess, lo, hi);
    std::int32_t step = 1;
    if (wanted(at)) {
      // The answer lies in [lo, top], `wanted` holding at top.
      std::int32_t top = at;
      for (;;) {
        const std::int32_t probe = top - step;
        if (probe < lo) break;
        if (!wanted(probe)) {
          lo = probe + 1;
          break;
        }
        top = probe;
        step *= 2;
      }
      hi = top - 1;
    } else {
      // The answer lies in [bottom + 1, hi + 1], `wanted` failing at bottom.
      std::int32_t bottom = at;
      for (;;) {
        const std::int32_t probe = bottom + step;
        if (probe > hi) break;
        if (wanted(probe)) {
          hi = probe - 1;
          break;
        }
        bottom = probe;
        step *= 2;
      }
      lo = bottom + 1;
    }
  }
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (wanted(mid)) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

}  // namespace

// ---- KDXBTreeHeader ----

void KDXBTreeHeader::EncodeTo(std::span<std::uint8_t, kSize> out) const {
  SpanWriter w(out);
  w.U8At(kIsRoot, IsRoot);
  w.U8At(kIsLeaf, IsLeaf);
  w.I32At(kLeftPageNo, LeftPageNo);
  w.I32At(kRightPageNo, RightPageNo);
  w.U8At(kHasKeys, HasKeys);
  w.U8At(kHasSuffixes, HasSuffixes);
  w.U16At(kKeyPrefixSize, KeyPrefixSize);
  w.U16At(kEntryCount, EntryCount);
  w.U16At(kPagePrefixSize, PagePrefixSize);
}

KDXBTreeHeader KDXBTreeHeader::DecodeFrom(std::span<const std::uint8_t> in) {
  const ByteReader r = KDXReader(in, "index page header", kSize);
  KDXBTreeHeader h;
  h.IsRoot = r.U8At(kIsRoot);
  h.IsLeaf = r.U8At(kIsLeaf);
  h.LeftPageNo = r.I32At(kLeftPageNo);
  h.RightPageNo = r.I32At(kRightPageNo);
  h.HasKeys = r.U8At(kHasKeys);
  h.HasSuffixes = r.U8At(kHasSuffixes);
  h.KeyPrefixSize = r.U16At(kKeyPrefixSize);
  h.EntryCount = r.U16At(kEntryCount);
  h.PagePrefixSize = r.U16At(kPagePrefixSize);
  return h;
}

// ---- TKDXBTreePage ----

TKDXBTreePage::TKDXBTreePage(TKDXBTreeKeyRef& keyRef, TKDXPagePin page)
    : LKeyRef(keyRef), FPin(std::move(page)), FData(FPin->GetPageData()) {}

TKDXBTreePagePtr TKDXBTreePage::AddIndexPage(TKDXPageManager& pm, TKDXBTreeKeyRef& keyRef, std::int32_t sessionID) {
  TKDXBTreePagePtr page(keyRef, pm.AddPage(sessionID, kIndexPageType));
  page->Init();
  return page;
}

TKDXBTreePagePtr TKDXBTreePage::GetIndexPage(TKDXPageManager& pm, TKDXBTreeKeyRef& keyRef, std::int32_t sessionID,
                                             std::int32_t pageNo) {
  TKDXBTreePagePtr page(keyRef, pm.GetPage(sessionID, pageNo, kIndexPageType, false));
  // A page already cached was read for another use without a type check.
  if (page->Page()->PageType() != kIndexPageType)
    KDXRaise(kdxErrCorruptIndexPage,
             {pageNo, "an index page was expected, the page has type " + std::to_string(page->Page()->PageType())});
  // A repair reads pages whose checksum failed; entries deciphered from
  // damaged bytes would be taken for keys and links.
  if (page->Page()->ChecksumFailed())
    KDXRaise(kdxErrCorruptIndexPage, {pageNo, std::string("the index page failed its checksum")});
  // Every pin of every page passes here: the usual answer is read straight
  // from the header, and what is wrong is worded only when something is.
  if (!page->HeaderHoldsTogether()) KDXRaise(kdxErrCorruptIndexPage, {pageNo, page->HeaderFault()});
  return page;
}

bool TKDXBTreePage::HeaderHoldsTogether() const {
  const std::uint8_t* h = Data();
  const std::uint16_t keySize = LoadU16(h + KDXBTreeHeader::kKeyPrefixSize);
  const std::uint16_t entries = std::max<std::uint16_t>(LoadU16(h + KDXBTreeHeader::kEntryCount), 1);
  const std::uint64_t entrySize = keySize + GetReferenceSize();
  return h[KDXBTreeHeader::kIsRoot] <= 1 && h[KDXBTreeHeader::kIsLeaf] <= 1 && h[KDXBTreeHeader::kHasKeys] == 1 &&
         h[KDXBTreeHeader::kHasSuffixes] == 0 && LoadU16(h + KDXBTreeHeader::kPagePrefixSize) == 0 &&
         keySize == LKeyRef.FShortKeySize && KDXBTreeHeaderSize + entries * entrySize <= DataSize() &&
         LoadI32(h + KDXBTreeHeader::kLeftPageNo) >= -1 && LoadI32(h + KDXBTreeHeader::kRightPageNo) >= -1;
}

std::string TKDXBTreePage::HeaderFault() const {
  const KDXBTreeHeader h = KDXBTreeHeader::DecodeFrom({Data(), DataSize()});
  // Every tree page is written with keys and without suffixes or a page
  // prefix; any other flag value is damage, not a layout to honour.
  if (h.IsRoot > 1 || h.IsLeaf > 1 || h.HasKeys != 1 || h.HasSuffixes != 0 || h.PagePrefixSize != 0)
    return "index page header flags " + std::to_string(h.IsRoot) + "/" + std::to_string(h.IsLeaf) + "/" +
           std::to_string(h.HasKeys) + "/" + std::to_string(h.HasSuffixes) + "/" + std::to_string(h.PagePrefixSize);
  if (h.KeyPrefixSize != LKeyRef.FShortKeySize)
    return "index page keys of " + std::to_string(h.KeyPrefixSize) + " bytes, the index has " +
           std::to_string(LKeyRef.FShortKeySize);
  // Entry 0 is read even on an empty node, so room for one is required too
  // (the entries start right after the header: no page prefix).
  const std::uint64_t entries = std::max<std::uint64_t>(h.EntryCount, 1);
  const std::uint32_t entrySize = EntrySizeOf(h.KeyPrefixSize, h.IsLeaf != 0, false);
  if (KDXBTreeHeaderSize + entries * entrySize > DataSize())
    return std::to_string(h.EntryCount) + " index entries of " + std::to_string(entrySize) +
           " bytes do not fit the page's " + std::to_string(DataSize()) + " bytes";
  if (h.LeftPageNo < -1 || h.RightPageNo < -1)
    return "index page neighbours " + std::to_string(h.LeftPageNo) + " and " + std::to_string(h.RightPageNo);
  return {};
}

void TKDXBTreePage::RemoveIndexPage(TKDXPageManager& pm, std::int32_t sessionID, std::int32_t pageNo) {
  pm.RemovePage(sessionID, pageNo);
}

std::int32_t TKDXBTreePage::PageNo() const { return FPin->PageNo(); }
std::uint32_t TKDXBTreePage::DataSize() const { return FPin->GetPageDataSize(); }
void TKDXBTreePage::SetDirty() { FPin->SetDirty(true); }


void TKDXBTreePage::UpdateKey(std::int32_t entry, const std::uint8_t* key) {
  std::memcpy(GetPKey(entry), key, GetKeyPrefixSize());
}
void TKDXBTreePage::UpdateReference(std::int32_t entry, const std::uint8_t* ref) {
  std::memcpy(GetPReference(entry), ref, GetReferenceSize());
}

void TKDXBTreePage::Init() {
  FOverflow.clear();
  KDXBTreeHeader{}.EncodeTo(std::span<std::uint8_t, KDXBTreeHeader::kSize>(FData, KDXBTreeHeader::kSize));
}

void TKDXBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetHasKeys(true);
  SetKeyPrefixSize(static_cast<std::uint16_t>(LKeyRef.FShortKeySize));
}

bool TKDXBTreePage::CanAddEntry() const {
  return GetEntriesOffset() + static_cast<std::uint64_t>(GetEntryCount() + 1) * GetEntrySize() <= DataSize();
}
bool TKDXBTreePage::IsOverflow() const {
  return GetEntriesOffset() + static_cast<std::uint64_t>(GetEntryCount()) * GetEntrySize() > DataSize();
}
bool TKDXBTreePage::CanUnderflow() const {
  const std::uint64_t half = (DataSize() - GetPagePrefixSize() - KDXBTreeHeaderSize) / 2;
  return static_cast<std::uint64_t>(GetEntryCount()) * GetEntrySize() < half;
}
bool TKDXBTreePage::CanMergeWithPage(const TKDXBTreePage& other) const {
  if (GetEntryCount() == 0) return true;
  return static_cast<std::uint64_t>(GetEntryCount() + other.GetEntryCount()) * GetEntrySize() +
             other.GetEntriesOffset() <
         other.DataSize();
}

void TKDXBTreePage::EnlargePageBuffer() {
  if (!FOverflow.empty()) {
    FOverflow.resize(FOverflow.size() + GetEntrySize());
    return;
  }
  FOverflow.assign(FData, FData + DataSize());
  FOverflow.resize(DataSize() + GetEntrySize());
}

void TKDXBTreePage::ShrinkIfFits() {
  if (FOverflow.empty() || IsOverflow()) return;
  std::memcpy(FData, FOverflow.data(), DataSize());
  FOverflow.clear();
}

std::int32_t TKDXBTreePage::GetKeyPosition(bool useFullKeys, std::int32_t sessionID, TKDXKeySearchType searchType,
                                           TKDXKeyPathPosition& positionType, std::int32_t firstPosition,
                                           const std::uint8_t* ref, const std::uint8_t* key) {
  const std::int32_t count = GetEntryCount();
  if (count == 0) {
    positionType = kppEOF;
    return 0;
  }
  const bool leaf = GetIsLeaf();
  std::int32_t lo = firstPosition, hi = count - 1;
  while (lo <= hi) {
    const std::int32_t mid = (lo + hi) / 2;
    const std::uint8_t* entryRef = leaf ? GetPReference(mid) : nullptr;
    int c = LKeyRef.CompareShortKeys(key, GetPKey(mid), entryRef, ref, sessionID, useFullKeys);
    if (c == 0 && ref && leaf) c = LKeyRef.CompareReferences(ref, entryRef);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      positionType = kppOnKey;
      std::int32_t at = mid;
      auto equal = [&](std::int32_t e) {
        return LKeyRef.CompareShortKeys(key, GetPKey(e), leaf ? GetPReference(e) : nullptr, ref, sessionID,
                                        useFullKeys) == 0;
      };
      if (searchType == kstFirstEqual)
        while (at > firstPosition && equal(at - 1)) --at;
      else if (searchType == kstLastEqual)
        while (at + 1 < count && equal(at + 1)) ++at;
      return at;
    }
  }
  positionType = kppBeforeKey;
  return lo;
}

void TKDXBTreePage::InsertEntry(const std::uint8_t* key, const std::uint8_t* ref, std::int32_t position) {
  if (!CanAddEntry()) EnlargePageBuffer();
  const std::int32_t count = GetEntryCount();
  const std::uint32_t size = GetEntrySize();
  std::uint8_t* at = GetPKey(position);
  std::memmove(at + size, at, static_cast<std::size_t>(count - position) * size);
  std::memset(at, 0, size);
  std::memcpy(at, key, GetKeyPrefixSize());
  std::memcpy(at + GetKeyPrefixSize(), ref, GetReferenceSize());
  SetEntryCount(count + 1);
}

void TKDXBTreePage::DeleteEntry(std::int32_t position) {
  const std::int32_t count = GetEntryCount();
  if (count == 0) KDXRaise(kdxErrIndexError5InDeleteEntry);
  const std::uint32_t size = GetEntrySize();
  std::uint8_t* at = GetPKey(position);
  std::memmove(at, at + size, static_cast<std::size_t>(count - position - 1) * size);
  SetEntryCount(count - 1);
  ShrinkIfFits();
}

void TKDXBTreePage::CopyFrom(const TKDXBTreePage& source, std::int32_t start, std::int32_t count) {
  FOverflow.clear();
  std::memcpy(FData, source.Data(), source.GetEntriesOffset());
  std::memcpy(GetPKey(0), source.GetPKey(start), static_cast<std::size_t>(count) * source.GetEntrySize());
  SetEntryCount(count);
}

void TKDXBTreePage::AppendFrom(const TKDXBTreePage& source, std::int32_t start, std::int32_t count) {
  const std::int32_t have = GetEntryCount();
  std::memcpy(GetPKey(have), source.GetPKey(start), static_cast<std::size_t>(count) * GetEntrySize());
  SetEntryCount(have + count);
}

void TKDXBTreePage::InsertFrom(const TKDXBTreePage& source, std::int32_t start, std::int32_t count) {
  const std::int32_t have = GetEntryCount();
  const std::uint32_t size = GetEntrySize();
  std::memmove(GetPKey(count), GetPKey(0), static_cast<std::size_t>(have) * size);
  std::memcpy(GetPKey(0), source.GetPKey(start), static_cast<std::size_t>(count) * size);
  SetEntryCount(have + count);
}

void TKDXBTreePage::Truncate(std::int32_t count) {
  SetEntryCount(count);
  ShrinkIfFits();
}

void TKDXBTreePage::DropFront(std::int32_t count) {
  const std::int32_t have = GetEntryCount();
  std::memmove(GetPKey(0), GetPKey(count), static_cast<std::size_t>(have - count) * GetEntrySize());
  SetEntryCount(have - count);
  ShrinkIfFits();
}

// ---- TKDXBTree ----

namespace {
void PutPageNo(std::uint8_t* p, std::int32_t pageNo) { StoreI32(p, pageNo); }
}  // namespace

TKDXBTreePagePtr TKDXBTree::Get(std::int32_t sessionID, std::int32_t pageNo) {
  auto page = TKDXBTreePage::GetIndexPage(LPageManager, LKeyRef, sessionID, pageNo);
  if (page->GetIsRoot() != (pageNo == FRootPageNo))
    KDXRaise(kdxErrCorruptIndexPage, {pageNo, std::string(page->GetIsRoot() ? "a second root page in the index"
                                                                           : "the index's root is not marked root")});
  return page;
}

TKDXBTreePagePtr TKDXBTree::GetPathLeaf(std::int32_t sessionID, const TKDXKeyPath& path) {
  if (path.Count == 0) KDXRaise(kdxErrIndexError4InReadEntry);
  auto page = Get(sessionID, path.Leaf().PageNo);
  // A path led astray by a damaged link can end on a node, whose entries
  // are shorter than a leaf's.
  if (!page->GetIsLeaf())
    KDXRaise(kdxErrCorruptIndexPage, {path.Leaf().PageNo, KDXDetailText(KDXDetail::LeafExpected)});
  const std::int32_t entry = path.Leaf().EntryNo;
  if (entry < 0 || entry >= page->GetEntryCount()) KDXRaise(kdxErrIndexError4InReadEntry);
  return page;
}

std::vector<std::int32_t> TKDXBTree::CollectPages(std::int32_t sessionID, bool withRoot) {
  if (FRootPageNo < 0) KDXRaise(kdxErrInvalidPageNumberInFreeAllPages);
  std::vector<std::int32_t> pending{FRootPageNo}, all;
  std::set<std::int32_t> seen;
  while (!pending.empty()) {
    const std::int32_t no = pending.back();
    pending.pop_back();
    // A damaged child link can point back up the tree: walked blindly, it
    // would never end.
    if (!seen.insert(no).second) KDXRaise(kdxErrIndexIntegrityError, {no, 0});
    if (withRoot || no != FRootPageNo) all.push_back(no);
    auto page = Get(sessionID, no);
    if (!page->GetIsLeaf())
      for (std::int32_t i = 0; i < page->GetEntryCount(); ++i) pending.push_back(page->GetChildPageNo(i));
  }
  return all;
}

TKDXBTreePagePtr TKDXBTree::Root(std::int32_t sessionID) {
  if (FRootPageNo < 0) KDXRaise(kdxErrInvalidPageNumberInRoot);
  return Get(sessionID, FRootPageNo);
}

std::int32_t TKDXBTree::CreateTree(std::int32_t sessionID) {
  FEdges.Forget();
  auto root = TKDXBTreePage::AddIndexPage(LPageManager, LKeyRef, sessionID);
  root->InitAsRoot();
  FRootPageNo = root->PageNo();
  return FRootPageNo;
}

void TKDXBTree::FreeAllPages(std::int32_t sessionID) {
  FEdges.Forget();
  for (std::int32_t no : CollectPages(sessionID)) TKDXBTreePage::RemoveIndexPage(LPageManager, sessionID, no);
  FRootPageNo = -1;
}

void TKDXBTree::Empty(std::int32_t sessionID) {
  if (FRootPageNo < 0) KDXRaise(kdxErrInvalidPageNumberInEmpty);
  FEdges.Forget();
  const std::vector<std::int32_t> freed = CollectPages(sessionID, false);
  {
    auto root = Root(sessionID);
    root->InitAsRoot();
    root->SetDirty();
  }
  for (std::int32_t no : freed) TKDXBTreePage::RemoveIndexPage(LPageManager, sessionID, no);
}

bool TKDXBTree::GetFirstEntry(std::int32_t sessionID, std::int32_t pageNo, std::uint8_t* key, std::uint8_t* ref) {
  for (std::int32_t depth = 0;; ++depth) {
    // No tree is deeper than a path can record; a deeper descent loops.
    if (depth >= KDXMaxKeyPathDepth) KDXRaise(kdxErrKeyPathTooDeep, {KDXMaxKeyPathDepth});
    auto page = Get(sessionID, pageNo);
    if (page->GetEntryCount() == 0) return false;
    if (page->GetIsLeaf()) {
      if (key) std::memcpy(key, page->GetPKey(0), LKeyRef.FShortKeySize);
      if (ref) std::memcpy(ref, page->GetPReference(0), LKeyRef.FReferenceSize);
      return true;
    }
    pageNo = page->GetChildPageNo(0);
  }
}

std::int32_t TKDXBTree::ChildForEntry(std::int32_t sessionID, TKDXBTreePage& node, const std::uint8_t* key,
                                      const std::uint8_t* ref, bool tryLast) {
  std::int32_t lo = 1, hi = node.GetEntryCount() - 1, found = 0;
  if (tryLast && hi >= lo) {
    // Equal separators fall through: the child's first entry decides them.
    const int c = LKeyRef.CompareShortKeys(key, node.GetPKey(hi), nullptr, ref, sessionID, false);
    if (c > 0) return hi;
    if (c < 0) --hi;
  }
  TKDXKeyBuffer firstKey, firstRef;
  while (lo <= hi) {
    const std::int32_t mid = (lo + hi) / 2;
    int c = LKeyRef.CompareShortKeys(key, node.GetPKey(mid), nullptr, ref, sessionID, false);
    if (c == 0 && ref) {
      // Equal separators: the child's own first entry decides, references included.
      firstKey.assign(LKeyRef.FShortKeySize, 0);
      firstRef.assign(LKeyRef.FReferenceSize, 0);
      if (GetFirstEntry(sessionID, node.GetChildPageNo(mid), firstKey.data(), firstRef.data())) {
        c = LKeyRef.CompareShortKeys(key, firstKey.data(), firstRef.data(), ref, sessionID, true);
        if (c == 0) c = LKeyRef.CompareReferences(ref, firstRef.data());
      }
    }
    if (c >= 0) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

// Walks from the root to the leaf that holds (or would hold) the entry
// (key, ref), recording each node step in `path`.
TKDXBTreePagePtr TKDXBTree::DescendToEntryLeaf(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* ref,
                                               TKDXKeyPath& path) {
  auto page = Root(sessionID);
  while (!page->GetIsLeaf()) {
    const std::int32_t entry = ChildForEntry(sessionID, *page, key, ref, FAppending);
    path.AddItem(page->PageNo(), entry, page->GetEntryCount());
    const std::int32_t child = page->GetChildPageNo(entry);
    page.reset();
    page = Get(sessionID, child);
  }
  return page;
}

bool TKDXBTree::PastLast(std::int32_t sessionID, const TKDXBTreePage& leaf, const std::uint8_t* key,
                         const std::uint8_t* ref) {
  const std::int32_t last = leaf.GetEntryCount() - 1;
  int c = LKeyRef.CompareShortKeys(key, leaf.GetPKey(last), leaf.GetPReference(last), ref, sessionID, true);
  if (c == 0 && ref) c = LKeyRef.CompareReferences(ref, leaf.GetPReference(last));
  return c > 0;
}

bool TKDXBTree::AppendAtEdge(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* ref) {
  const std::int32_t* leafNo = FEdges.For(sessionID);
  if (!leafNo) return false;
  auto page = Get(sessionID, *leafNo);
  // Past the last entry of the last leaf is where a descent would put the
  // entry too. A split needs the path above, which only a descent gives.
  if (!page->GetIsLeaf() || page->GetRightPageNo() >= 0 || page->GetEntryCount() == 0 || !page->CanAddEntry() ||
      !PastLast(sessionID, *page, key, ref))
    return false;
  page->InsertEntry(key, ref, page->GetEntryCount());
  page->SetDirty();
  return true;
}

void TKDXBTree::InsertLeafEntry(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* ref) {
  if (AppendAtEdge(sessionID, key, ref)) return;
  FEdges.Forget();
  TKDXKeyPath path;
  auto page = DescendToEntryLeaf(sessionID, key, ref, path);
  const std::int32_t count = page->GetEntryCount();
  const bool rightEdge = page->GetRightPageNo() < 0;
  const bool past = FAppending && rightEdge && count > 0 && PastLast(sessionID, *page, key, ref);
  TKDXKeyPathPosition positionType = kppUnknown;
  const std::int32_t position =
      past ? count : page->GetKeyPosition(true, sessionID, kstAnyEqual, positionType, 0, ref, key);
  FAppending = rightEdge && position == count;
  page->InsertEntry(key, ref, position);
  page->SetDirty();
  path.AddItem(page->PageNo(), position, page->GetEntryCount());
  if (page->IsOverflow()) {
    Split(sessionID, *page, path, path.Count - 1, position);
    return;
  }
  if (FAppending) FEdges.Set(sessionID, page->PageNo());
}

void TKDXBTree::Split(std::int32_t sessionID, TKDXBTreePage& page, TKDXKeyPath& path, std::int32_t level,
                      std::int32_t insertedAt) {
  const std::int32_t n = page.GetEntryCount();
  // Ascending keys always land at the right edge. Halving there would leave
  // every page half empty for good; the full page stays as it is and only
  // the new last entry moves.
  const bool appending = page.GetRightPageNo() < 0 && insertedAt == n - 1 && n > 1;
  // Keys in random order leave split pages half empty for long; a
  // neighbour with room takes entries first, so leaves stay fuller and
  // fewer of them hold the index.
  if (!appending && level > 0 && page.GetIsLeaf() && ShiftToNeighbour(sessionID, page, path, level)) return;
  const std::int32_t half = appending ? n - 1 : n / 2;
  if (page.GetIsRoot()) {
    auto left = TKDXBTreePage::AddIndexPage(LPageManager, LKeyRef, sessionID);
    auto right = TKDXBTreePage::AddIndexPage(LPageManager, LKeyRef, sessionID);
    left->CopyFrom(page, 0, half);
    right->CopyFrom(page, half, n - half);
    left->SetIsRoot(false);
    right->SetIsRoot(false);
    left->SetLeftPageNo(-1);
    left->SetRightPageNo(right->PageNo());
    right->SetLeftPageNo(left->PageNo());
    right->SetRightPageNo(-1);
    left->SetDirty();
    right->SetDirty();
    TKDXKeyBuffer zero(LKeyRef.FShortKeySize, 0);
    TKDXKeyBuffer rightKey(right->GetPKey(0), right->GetPKey(0) + LKeyRef.FShortKeySize);
    std::uint8_t child[4];
    page.Truncate(0);
    page.SetIsLeaf(false);
    PutPageNo(child, left->PageNo());
    page.InsertEntry(zero.data(), child, 0);
    PutPageNo(child, right->PageNo());
    page.InsertEntry(rightKey.data(), child, 1);
    page.SetDirty();
    return;
  }
  auto fresh = TKDXBTreePage::AddIndexPage(LPageManager, LKeyRef, sessionID);
  fresh->CopyFrom(page, half, n - half);
  fresh->SetIsRoot(false);
  fresh->SetLeftPageNo(page.PageNo());
  fresh->SetRightPageNo(page.GetRightPageNo());
  if (page.GetRightPageNo() >= 0) {
    auto oldRight = Get(sessionID, page.GetRightPageNo());
    oldRight->SetLeftPageNo(fresh->PageNo());
    oldRight->SetDirty();
  }
  page.SetRightPageNo(fresh->PageNo());
  page.Truncate(half);
  page.SetDirty();
  fresh->SetDirty();
  TKDXKeyBuffer separator(fresh->GetPKey(0), fresh->GetPKey(0) + LKeyRef.FShortKeySize);
  const std::int32_t freshNo = fresh->PageNo();
  fresh.reset();
  InsertNodeEntry(sessionID, path, level - 1, separator.data(), freshNo);
}

bool TKDXBTree::ShiftToNeighbour(std::int32_t sessionID, TKDXBTreePage& page, const TKDXKeyPath& path,
                                 std::int32_t level) {
  const TKDXKeyPathItem& above = path.Items[static_cast<std::size_t>(level - 1)];
  auto parent = Get(sessionID, above.PageNo);
  const std::int32_t at = above.EntryNo;
  if (parent->GetIsLeaf() || at < 0 || at >= parent->GetEntryCount() || parent->GetChildPageNo(at) != page.PageNo())
    return false;
  const std::int32_t n = page.GetEntryCount();
  const std::int32_t capacity = page.Capacity();
  // Moving only a few would bring the next overflow of the page soon.
  const std::int32_t least = std::max(1, capacity / 8);
  for (const bool toLeft : {true, false}) {
    // Entry 0 of a node has no key to move: only a neighbour under the
    // same parent, whose separator is in that parent, is taken.
    const std::int32_t entry = toLeft ? at - 1 : at + 1;
    if (entry < 0 || entry >= parent->GetEntryCount()) continue;
    const std::int32_t neighbourNo = parent->GetChildPageNo(entry);
    if (neighbourNo != (toLeft ? page.GetLeftPageNo() : page.GetRightPageNo())) continue;
    auto neighbour = Get(sessionID, neighbourNo);
    if (!neighbour->GetIsLeaf()) continue;
    const std::int32_t have = neighbour->GetEntryCount();
    const std::int32_t move = (n + have) / 2 - have;
    if (move < least || have + move > capacity) continue;
    if (toLeft) {
      neighbour->AppendFrom(page, 0, move);
      page.DropFront(move);
      parent->UpdateKey(at, page.GetPKey(0));
    } else {
      neighbour->InsertFrom(page, n - move, move);
      page.Truncate(n - move);
      parent->UpdateKey(entry, neighbour->GetPKey(0));
    }
    neighbour->SetDirty();
    page.SetDirty();
    parent->SetDirty();
    return true;
  }
  return false;
}

void TKDXBTree::InsertNodeEntry(std::int32_t sessionID, TKDXKeyPath& path, std::int32_t level, const std::uint8_t* key,
                                std::int32_t childPageNo) {
  if (level < 0) KDXRaise(kdxErrInternalIndexErrorInInsertNodeEntry);
  auto node = Get(sessionID, path.Items[static_cast<std::size_t>(level)].PageNo);
  if (node->GetIsLeaf()) KDXRaise(kdxErrInternalIndexErrorInInsertNodeEntry);
  const std::int32_t position =
      std::min(path.Items[static_cast<std::size_t>(level)].EntryNo + 1, node->GetEntryCount());
  std::uint8_t child[4];
  PutPageNo(child, childPageNo);
  node->InsertEntry(key, child, position);
  node->SetDirty();
  if (node->IsOverflow()) Split(sessionID, *node, path, level, position);
}

bool TKDXBTree::DeleteLeafEntry(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* ref) {
  FEdges.Forget();
  TKDXKeyPath path;
  if (!FindEntry(sessionID, key, ref, path)) return false;
  {
    auto leaf = Get(sessionID, path.Leaf().PageNo);
    leaf->DeleteEntry(path.Leaf().EntryNo);
    leaf->SetDirty();
  }
  Rebalance(sessionID, path, path.Count - 1);
  return true;
}

void TKDXBTree::SetSeparator(std::int32_t sessionID, const TKDXKeyPath& path, std::int32_t level,
                             const std::uint8_t* key) {
  const TKDXKeyPathItem& item = path.Items[static_cast<std::size_t>(level)];
  auto node = Get(sessionID, item.PageNo);
  node->UpdateKey(item.EntryNo, key);
  node->SetDirty();
}

void TKDXBTree::Rebalance(std::int32_t sessionID, TKDXKeyPath& path, std::int32_t level) {
  for (; level >= 0; --level) {
    auto page = Get(sessionID, path.Items[static_cast<std::size_t>(level)].PageNo);
    if (page->GetIsRoot()) {
      const bool collapse = !page->GetIsLeaf() && page->GetEntryCount() == 1;
      page.reset();
      if (collapse) CollapseRoot(sessionID);
      return;
    }
    if (page->GetEntryCount() > 0 && !page->CanUnderflow()) return;
    const std::int32_t count = page->GetEntryCount();
    // The moved entries must carry real keys: entry 0 of a node holds none.
    TKDXKeyBuffer realFirst(LKeyRef.FShortKeySize, 0);
    const bool hasFirst = count > 0 && GetFirstEntry(sessionID, page->PageNo(), realFirst.data(), nullptr);
    bool mergedLeft = false, mergedRight = false;
    if (page->GetLeftPageNo() >= 0) {
      auto left = Get(sessionID, page->GetLeftPageNo());
      if (page->CanMergeWithPage(*left)) {
        if (!page->GetIsLeaf() && hasFirst) page->UpdateKey(0, realFirst.data());
        left->AppendFrom(*page, 0, count);
        left->SetRightPageNo(page->GetRightPageNo());
        left->SetDirty();
        if (page->GetRightPageNo() >= 0) {
          auto right = Get(sessionID, page->GetRightPageNo());
          right->SetLeftPageNo(left->PageNo());
          right->SetDirty();
        }
        mergedLeft = true;
      }
    }
    if (!mergedLeft && page->GetRightPageNo() >= 0) {
      auto right = Get(sessionID, page->GetRightPageNo());
      if (page->CanMergeWithPage(*right)) {
        if (!page->GetIsLeaf()) {
          if (hasFirst) page->UpdateKey(0, realFirst.data());
          // The neighbour's own entry 0 becomes a middle entry: give it its key.
          TKDXKeyBuffer rightFirst(LKeyRef.FShortKeySize, 0);
          if (right->GetEntryCount() > 0 && GetFirstEntry(sessionID, right->PageNo(), rightFirst.data(), nullptr))
            right->UpdateKey(0, rightFirst.data());
        }
        right->InsertFrom(*page, 0, count);
        right->SetLeftPageNo(page->GetLeftPageNo());
        right->SetDirty();
        if (page->GetLeftPageNo() >= 0) {
          auto left = Get(sessionID, page->GetLeftPageNo());
          left->SetRightPageNo(right->PageNo());
          left->SetDirty();
        }
        mergedRight = true;
      }
    }
    if (!mergedLeft && !mergedRight) return;
    const std::int32_t freedNo = page->PageNo();
    page.reset();
    TKDXBTreePage::RemoveIndexPage(LPageManager, sessionID, freedNo);

    const std::int32_t parentLevel = level - 1;
    TKDXKeyPathItem& parentItem = path.Items[static_cast<std::size_t>(parentLevel)];
    if (mergedLeft && parentItem.EntryNo == 0) {
      // The parent loses its first child to the subtree on its left: the
      // separator that leads to the parent must rise to its next child.
      TKDXKeyBuffer next;
      {
        auto parent = Get(sessionID, parentItem.PageNo);
        if (parent->GetEntryCount() > 1) next.assign(parent->GetPKey(1), parent->GetPKey(1) + LKeyRef.FShortKeySize);
      }
      if (!next.empty())
        for (std::int32_t a = parentLevel - 1; a >= 0; --a)
          if (path.Items[static_cast<std::size_t>(a)].EntryNo != 0) {
            SetSeparator(sessionID, path, a, next.data());
            break;
          }
    }
    if (mergedRight && hasFirst) {
      // The right neighbour now starts with the freed page's entries: its
      // separator, where the path first turns right, must come down to them.
      for (std::int32_t a = parentLevel; a >= 0; --a) {
        const TKDXKeyPathItem& item = path.Items[static_cast<std::size_t>(a)];
        const std::int32_t live = GetEntryCountOfPage(sessionID, item.PageNo);
        if (item.EntryNo < live - 1) {
          auto node = Get(sessionID, item.PageNo);
          node->UpdateKey(item.EntryNo + 1, realFirst.data());
          node->SetDirty();
          break;
        }
      }
    }
    DeleteNodeEntry(sessionID, path, parentLevel);
  }
}

void TKDXBTree::DeleteNodeEntry(std::int32_t sessionID, TKDXKeyPath& path, std::int32_t level) {
  auto node = Get(sessionID, path.Items[static_cast<std::size_t>(level)].PageNo);
  if (node->GetIsLeaf()) KDXRaise(kdxErrInternalIndexErrorInDeleteNodeEntry);
  node->DeleteEntry(path.Items[static_cast<std::size_t>(level)].EntryNo);
  node->SetDirty();
}

void TKDXBTree::CollapseRoot(std::int32_t sessionID) {
  for (;;) {
    auto root = Root(sessionID);
    if (root->GetIsLeaf() || root->GetEntryCount() != 1) return;
    const std::int32_t childNo = root->GetChildPageNo(0);
    {
      auto child = Get(sessionID, childNo);
      root->CopyFrom(*child, 0, child->GetEntryCount());
    }
    root->SetIsRoot(true);
    root->SetLeftPageNo(-1);
    root->SetRightPageNo(-1);
    root->SetDirty();
    TKDXBTreePage::RemoveIndexPage(LPageManager, sessionID, childNo);
  }
}

bool TKDXBTree::FindEntry(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* ref, TKDXKeyPath& path) {
  path.Clear();
  auto page = DescendToEntryLeaf(sessionID, key, ref, path);
  TKDXKeyPathPosition positionType = kppUnknown;
  const std::int32_t position = page->GetKeyPosition(true, sessionID, kstAnyEqual, positionType, 0, ref, key);
  path.AddItem(page->PageNo(), position, page->GetEntryCount());
  path.PositionType = positionType;
  return positionType == kppOnKey;
}

void TKDXBTree::DescendToEdge(std::int32_t sessionID, TKDXKeyPath& path, std::int32_t pageNo, bool first) {
  for (;;) {
    auto page = Get(sessionID, pageNo);
    const std::int32_t count = page->GetEntryCount();
    // Only the root of an empty tree is empty; below it, an empty page
    // would end the walk as if the whole index were.
    if (count == 0 && !page->GetIsRoot())
      KDXRaise(kdxErrCorruptIndexPage, {pageNo, std::string("an empty page below the root")});
    const std::int32_t entry = first ? 0 : std::max(count - 1, 0);
    path.AddItem(pageNo, entry, count);
    if (page->GetIsLeaf() || count == 0) return;
    pageNo = page->GetChildPageNo(entry);
  }
}

bool TKDXBTree::GetFirstPosition(std::int32_t sessionID, TKDXKeyPath& path) {
  if (FRootPageNo < 0) KDXRaise(kdxErrInvalidPageNumberInGetFirstPosition);
  path.Clear();
  DescendToEdge(sessionID, path, FRootPageNo, true);
  path.PositionType = path.Leaf().EntryCount > 0 ? kppOnKey : kppEOF;
  return path.Leaf().EntryCount > 0;
}

bool TKDXBTree::GetLastPosition(std::int32_t sessionID, TKDXKeyPath& path) {
  if (FRootPageNo < 0) KDXRaise(kdxErrInvalidPageNumberInGetLastPosition);
  path.Clear();
  DescendToEdge(sessionID, path, FRootPageNo, false);
  path.PositionType = path.Leaf().EntryCount > 0 ? kppOnKey : kppBOF;
  return path.Leaf().EntryCount > 0;
}

bool TKDXBTree::GetNextPosition(std::int32_t sessionID, TKDXKeyPath& path) {
  if (path.Count == 0) KDXRaise(kdxErrIndexError4InGetNextPositionA);
  std::int32_t level = path.Count - 1;
  while (level >= 0) {
    const TKDXKeyPathItem& item = path.Items[static_cast<std::size_t>(level)];
    if (item.EntryNo < item.EntryCount - 1) break;
    --level;
  }
  if (level < 0) return false;
  ++path.Items[static_cast<std::size_t>(level)].EntryNo;
  for (std::int32_t k = level + 1; k < path.Count; ++k) {
    TKDXKeyPathItem& item = path.Items[static_cast<std::size_t>(k)];
    const std::int32_t right = Get(sessionID, item.PageNo)->GetRightPageNo();
    if (right < 0) KDXRaise(kdxErrIndexError2InGetNextPosition);
    item = {right, 0, NeighbourEntryCount(sessionID, right, k + 1 == path.Count)};
  }
  path.PositionType = kppOnKey;
  return true;
}

bool TKDXBTree::GetPriorPosition(std::int32_t sessionID, TKDXKeyPath& path) {
  if (path.Count == 0) KDXRaise(kdxErrIndexError4InGetNextPositionA);
  std::int32_t level = path.Count - 1;
  while (level >= 0 && path.Items[static_cast<std::size_t>(level)].EntryNo <= 0) --level;
  if (level < 0) return false;
  --path.Items[static_cast<std::size_t>(level)].EntryNo;
  for (std::int32_t k = level + 1; k < path.Count; ++k) {
    TKDXKeyPathItem& item = path.Items[static_cast<std::size_t>(k)];
    const std::int32_t left = Get(sessionID, item.PageNo)->GetLeftPageNo();
    if (left < 0) KDXRaise(kdxErrIndexError2InGetPriorPosition);
    const std::int32_t count = NeighbourEntryCount(sessionID, left, k + 1 == path.Count);
    item = {left, count - 1, count};
  }
  path.PositionType = kppOnKey;
  return true;
}

std::int32_t TKDXBTree::GetEntryCountOfPage(std::int32_t sessionID, std::int32_t pageNo) {
  return Get(sessionID, pageNo)->GetEntryCount();
}

std::int32_t TKDXBTree::NeighbourEntryCount(std::int32_t sessionID, std::int32_t pageNo, bool leaf) {
  auto page = Get(sessionID, pageNo);
  // Neighbours share their level: a link to a page of another level is damage.
  if (page->GetIsLeaf() != leaf)
    KDXRaise(kdxErrCorruptIndexPage, {pageNo, KDXDetailText(KDXDetail::NeighbourOtherLevel)});
  return page->GetEntryCount();
}

void TKDXBTree::ReadEntry(std::int32_t sessionID, const TKDXKeyPath& path, std::uint8_t* key, std::uint8_t* ref) {
  auto page = GetPathLeaf(sessionID, path);
  const std::int32_t entry = path.Leaf().EntryNo;
  if (key) std::memcpy(key, page->GetPKey(entry), LKeyRef.FShortKeySize);
  if (ref) std::memcpy(ref, page->GetPReference(entry), LKeyRef.FReferenceSize);
}

bool TKDXBTree::ScanLeaf(std::int32_t sessionID, TKDXKeyPath& path, bool forward,
                         const std::function<bool(const std::uint8_t* key, const std::uint8_t* ref)>& accept) {
  if (path.Count == 0) KDXRaise(kdxErrIndexError4InReadEntry);
  auto page = Get(sessionID, path.Leaf().PageNo);
  if (!page->GetIsLeaf())
    KDXRaise(kdxErrCorruptIndexPage, {path.Leaf().PageNo, KDXDetailText(KDXDetail::LeafExpected)});
  const std::int32_t count = page->GetEntryCount();
  const std::int32_t step = forward ? 1 : -1;
  for (std::int32_t entry = path.Leaf().EntryNo; entry >= 0 && entry < count; entry += step)
    if (accept(page->GetPKey(entry), page->GetPReference(entry))) {
      path.Leaf().EntryNo = entry;
      return true;
    }
  return false;
}

void TKDXBTree::WriteReference(std::int32_t sessionID, const TKDXKeyPath& path, const std::uint8_t* ref) {
  auto page = GetPathLeaf(sessionID, path);
  const std::int32_t entry = path.Leaf().EntryNo;
  page->UpdateReference(entry, ref);
  page->SetDirty();
}

int TKDXBTree::CompareAt(std::int32_t sessionID, const TKDXKeyPath& path, const std::uint8_t* key) {
  auto page = GetPathLeaf(sessionID, path);
  const std::int32_t entry = path.Leaf().EntryNo;
  // Sign of entry against key.
  return -LKeyRef.CompareShortKeys(key, page->GetPKey(entry), page->GetPReference(entry), nullptr, sessionID, true);
}

TKDXBTreePagePtr TKDXBTree::DescendToLeaf(std::int32_t sessionID, TKDXKeyPath& path, const std::uint8_t* key,
                                          bool rightOfEqual) {
  path.Clear();
  const SearchKey compare(LKeyRef, key, sessionID, false);
  auto page = Root(sessionID);
  while (!page->GetIsLeaf()) {
    const TKDXBTreePage::TEntries entries = page->Entries();
    const std::int32_t last = entries.Count - 1;
    // The child to take is the last separator the key lies right of (entry
    // 0 has none), the one before the first it does not lie right of.
    const auto leftOf = [&](std::int32_t entry) {
      const int c = compare(entries.Key(entry), nullptr);
      return rightOfEqual ? c < 0 : c <= 0;
    };
    // Keys mostly arrive in ascending order (counters, copies, loads): the
    // last separator first takes them down the right edge at one compare
    // per level.
    std::int32_t found = 0;
    if (last >= 1) {
      found = !leftOf(last) ? last : FirstWanted(1, last - 1, compare.Guess(entries, 1, last), leftOf) - 1;
    }
    path.AddItem(page->PageNo(), found, entries.Count);
    const std::int32_t child = LoadI32(entries.Reference(found));
    page.reset();
    page = Get(sessionID, child);
  }
  return page;
}

bool TKDXBTree::SeekLowerBound(std::int32_t sessionID, TKDXKeyPath& path, const std::uint8_t* key, bool strict,
                               int& landed, std::uint8_t* ref) {
  // Wanted: the first entry e with e >= key (e > key when strict).
  auto wanted = [&](int entryVsKey) { return strict ? entryVsKey > 0 : entryVsKey >= 0; };
  auto page = DescendToLeaf(sessionID, path, key, strict);
  const TKDXBTreePage::TEntries entries = page->Entries();
  const std::int32_t count = entries.Count;
  if (count == 0) return false;
  const SearchKey compare(LKeyRef, key, sessionID, true);
  const auto compareAt = [&](std::int32_t entry) { return -compare(entries.Key(entry), entries.Reference(entry)); };
  const auto wantedAt = [&](std::int32_t entry) { return wanted(compareAt(entry)); };
  // A key beyond the leaf's last entry (an ascending insert) needs no search.
  std::int32_t pos = count;
  if (wantedAt(count - 1)) pos = FirstWanted(0, count - 2, compare.Guess(entries, 0, count - 1), wantedAt);
  const int atPos = pos < count ? compareAt(pos) : 0;
  path.AddItem(page->PageNo(), std::min(pos, count - 1), count);
  if (ref && pos < count) std::memcpy(ref, entries.Reference(pos), LKeyRef.FReferenceSize);
  page.reset();
  landed = atPos;
  // Separators only bound where a run of equal stored keys starts: the
  // exact entry may lie in a later leaf, or (found on a leaf's first entry)
  // in an earlier one. Within the leaf the search has settled both sides.
  bool walked = false;
  if (pos == count) {
    do {
      if (!GetNextPosition(sessionID, path)) return false;
    } while (!wanted(landed = CompareAt(sessionID, path, key)));
    walked = true;
  } else if (pos == 0) {
    int c = 0;
    for (TKDXKeyPath back = path; GetPriorPosition(sessionID, back) && wanted(c = CompareAt(sessionID, back, key));) {
      path = back;
      landed = c;
      walked = true;
    }
  }
  if (ref && walked) ReadEntry(sessionID, path, nullptr, ref);
  path.PositionType = kppOnKey;
  return true;
}

bool TKDXBTree::SeekUpperBound(std::int32_t sessionID, TKDXKeyPath& path, const std::uint8_t* key, bool strict,
                               int& landed, std::uint8_t* ref) {
  // Wanted: the last entry e with e <= key (e < key when strict).
  auto wanted = [&](int entryVsKey) { return strict ? entryVsKey < 0 : entryVsKey <= 0; };
  auto page = DescendToLeaf(sessionID, path, key, !strict);
  const TKDXBTreePage::TEntries entries = page->Entries();
  const std::int32_t count = entries.Count;
  if (count == 0) return false;
  const SearchKey compare(LKeyRef, key, sessionID, true);
  const auto compareAt = [&](std::int32_t entry) { return -compare(entries.Key(entry), entries.Reference(entry)); };
  const auto unwantedAt = [&](std::int32_t entry) { return !wanted(compareAt(entry)); };
  const std::int32_t pos = FirstWanted(0, count - 1, compare.Guess(entries, 0, count - 1), unwantedAt) - 1;
  const int atPos = pos >= 0 ? compareAt(pos) : 0;
  path.AddItem(page->PageNo(), std::max(pos, 0), count);
  if (ref && pos >= 0) std::memcpy(ref, entries.Reference(pos), LKeyRef.FReferenceSize);
  page.reset();
  landed = atPos;
  bool walked = false;
  if (pos < 0) {
    do {
      if (!GetPriorPosition(sessionID, path)) return false;
    } while (!wanted(landed = CompareAt(sessionID, path, key)));
    walked = true;
  } else if (pos == count - 1) {
    int c = 0;
    for (TKDXKeyPath fwd = path; GetNextPosition(sessionID, fwd) && wanted(c = CompareAt(sessionID, fwd, key));) {
      path = fwd;
      landed = c;
      walked = true;
    }
  }
  if (ref && walked) ReadEntry(sessionID, path, nullptr, ref);
  path.PositionType = kppOnKey;
  return true;
}

bool TKDXBTree::FindByCondition(std::int32_t sessionID, bool first, TKDXKeyPath& path, TKDXSearchCondition condition,
                                const std::uint8_t* key, std::uint8_t* ref) {
  int landed = 0;
  // The bound searches read the reference as they land; the walks from an
  // end read it afterwards.
  const auto atEnd = [&](bool found) {
    if (found && ref) ReadEntry(sessionID, path, nullptr, ref);
    return found;
  };
  switch (condition) {
    case scNone: return atEnd(first ? GetFirstPosition(sessionID, path) : GetLastPosition(sessionID, path));
    case scEqual:
      if (first ? !SeekLowerBound(sessionID, path, key, false, landed, ref)
                : !SeekUpperBound(sessionID, path, key, false, landed, ref))
        return false;
      return landed == 0;
    case scLower:
      if (!first) return SeekUpperBound(sessionID, path, key, true, landed, ref);
      return atEnd(GetFirstPosition(sessionID, path) && CompareAt(sessionID, path, key) < 0);
    case scGreater:
      if (first) return SeekLowerBound(sessionID, path, key, true, landed, ref);
      return atEnd(GetLastPosition(sessionID, path) && CompareAt(sessionID, path, key) > 0);
    case scLowerEqual:
      if (!first) return SeekUpperBound(sessionID, path, key, false, landed, ref);
      return atEnd(GetFirstPosition(sessionID, path) && CompareAt(sessionID, path, key) <= 0);
    case scGreaterEqual:
      if (first) return SeekLowerBound(sessionID, path, key, false, landed, ref);
      return atEnd(GetLastPosition(sessionID, path) && CompareAt(sessionID, path, key) >= 0);
  }
  return false;
}

std::int64_t TKDXBTree::CountEntriesBeforeLeaf(std::int32_t sessionID, const TKDXKeyPath& path) {
  std::int64_t total = 0;
  std::int32_t pageNo = Get(sessionID, path.Leaf().PageNo)->GetLeftPageNo();
  std::set<std::int32_t> seen;
  while (pageNo >= 0) {
    if (!seen.insert(pageNo).second) KDXRaise(kdxErrIndexIntegrityError, {pageNo, 0});
    auto page = Get(sessionID, pageNo);
    total += page->GetEntryCount();
    pageNo = page->GetLeftPageNo();
  }
  return total;
}

bool TKDXBTree::PositionByOrdinal(std::int32_t sessionID, std::int64_t n, TKDXKeyPath& path) {
  if (n < 0 || !GetFirstPosition(sessionID, path)) return false;
  // Walk the leaves through their links; the path above the leaf is
  // rebuilt by a search for the found entry.
  std::int32_t pageNo = path.Leaf().PageNo;
  std::int64_t before = 0;
  std::set<std::int32_t> seen;
  for (;;) {
    if (!seen.insert(pageNo).second) KDXRaise(kdxErrIndexIntegrityError, {pageNo, 0});
    auto page = Get(sessionID, pageNo);
    const std::int32_t count = page->GetEntryCount();
    if (n < before + count) {
      const auto entry = static_cast<std::int32_t>(n - before);
      TKDXKeyBuffer key(page->GetPKey(entry), page->GetPKey(entry) + LKeyRef.FShortKeySize);
      TKDXKeyBuffer ref(page->GetPReference(entry), page->GetPReference(entry) + LKeyRef.FReferenceSize);
      page.reset();
      return FindEntry(sessionID, key.data(), ref.data(), path);
    }
    before += count;
    pageNo = page->GetRightPageNo();
    if (pageNo < 0) return false;
  }
}

std::int32_t TKDXBTree::Depth(std::int32_t sessionID) {
  TKDXKeyPath path;
  GetFirstPosition(sessionID, path);
  return path.Count;
}

struct TKDXBTree::TCheckState {
  struct TPage {
    std::int32_t PageNo, Left, Right;
    bool Leaf;
    // Where a leaf's first and last entries (key and reference) lie in LeafEnds.
    std::size_t Ends;
  };
  explicit TCheckState(const TKDXIntegrityWalk& walk) : Walk(walk) {}
  const TKDXIntegrityWalk& Walk;
  // The pages of each level in tree order.
  std::vector<std::vector<TPage>> Levels;
  std::set<std::int32_t> Seen;
  std::vector<std::uint8_t> LeafEnds;
  std::map<std::int32_t, std::vector<std::int32_t>> Children;
};

std::int64_t TKDXBTree::CheckSubtree(std::int32_t sessionID, std::int32_t pageNo, std::int32_t depth, bool isRoot,
                                     const std::uint8_t* lowKey, const std::uint8_t* highKey, TCheckState& state) {
  if (depth >= KDXMaxKeyPathDepth) KDXRaise(kdxErrIndexIntegrityError3InCheckSubtreeC, {pageNo, 0});
  // A child reached twice would be walked twice, and a loop for ever.
  if (!state.Seen.insert(pageNo).second) KDXRaise(kdxErrIndexIntegrityError, {pageNo, 0});
  auto page = Get(sessionID, pageNo);
  if (page->GetIsRoot() != isRoot || page->GetKeyPrefixSize() != LKeyRef.FShortKeySize || !page->GetHasKeys() ||
      page->GetHasSuffixes() || page->GetPagePrefixSize() != 0 || page->IsOverflow())
    KDXRaise(kdxErrIndexIntegrityError3InCheckSubtreeC, {pageNo, -1});
  const std::int32_t count = page->GetEntryCount();
  if (count == 0 && !isRoot) KDXRaise(kdxErrIndexIntegrityError3InCheckSubtreeC, {pageNo, 0});
  if (state.Levels.size() <= static_cast<std::size_t>(depth)) state.Levels.resize(static_cast<std::size_t>(depth) + 1);
  const bool leaf = page->GetIsLeaf();
  const std::int32_t first = leaf ? 0 : 1;
  auto outside = [&](std::int32_t i) {
    const std::uint8_t* key = page->GetPKey(i);
    return (lowKey && LKeyRef.CompareShortKeys(key, lowKey, nullptr, nullptr, sessionID, false) < 0) ||
           (highKey && LKeyRef.CompareShortKeys(key, highKey, nullptr, nullptr, sessionID, false) > 0);
  };
  auto misordered = [&](std::int32_t i) {
    int c = LKeyRef.CompareShortKeys(page->GetPKey(i - 1), page->GetPKey(i), leaf ? page->GetPReference(i) : nullptr,
                                     leaf ? page->GetPReference(i - 1) : nullptr, sessionID, leaf);
    if (leaf && c == 0) c = LKeyRef.CompareReferences(page->GetPReference(i - 1), page->GetPReference(i));
    return leaf ? c >= 0 : c > 0;
  };
  // Keys in order put the page's keys between its first and its last, so
  // those two alone are held against the parent's bounds (the order of
  // keys is a total one, NaNs and nulls included). A page that fails is
  // gone through again entry by entry, to name the first entry at fault.
  bool sound = true;
  for (std::int32_t i = first + 1; sound && i < count; ++i) sound = !misordered(i);
  if (sound && count > first) sound = !outside(first) && !outside(count - 1);
  for (std::int32_t i = first; !sound && i < count; ++i) {
    if (outside(i)) KDXRaise(kdxErrIndexIntegrityError3InCheckSubtreeB, {pageNo, i});
    if (i > first && misordered(i)) KDXRaise(kdxErrIndexIntegrityError3InCheckSubtreeA, {pageNo, i});
  }
  state.Levels[static_cast<std::size_t>(depth)].push_back(
      {pageNo, page->GetLeftPageNo(), page->GetRightPageNo(), leaf, state.LeafEnds.size()});
  if (leaf) {
    if (count > 0)
      for (const std::int32_t i : {0, count - 1}) {
        state.LeafEnds.insert(state.LeafEnds.end(), page->GetPKey(i), page->GetPKey(i) + LKeyRef.FShortKeySize);
        state.LeafEnds.insert(state.LeafEnds.end(), page->GetPReference(i),
                              page->GetPReference(i) + LKeyRef.FReferenceSize);
      }
    if (state.Walk.OnEntry)
      for (std::int32_t i = 0; i < count; ++i) state.Walk.OnEntry(page->GetPKey(i), page->GetPReference(i), pageNo);
    return count;
  }
  std::vector<std::int32_t>& children = state.Children[pageNo];
  std::int64_t total = 0;
  TKDXKeyBuffer low, high;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* lo = lowKey;
    const std::uint8_t* hi = highKey;
    if (i > 0) {
      low.assign(page->GetPKey(i), page->GetPKey(i) + LKeyRef.FShortKeySize);
      lo = low.data();
    }
    if (i + 1 < count) {
      high.assign(page->GetPKey(i + 1), page->GetPKey(i + 1) + LKeyRef.FShortKeySize);
      hi = high.data();
    }
    const std::int32_t child = page->GetChildPageNo(i);
    children.push_back(child);
    TKDXKeyBuffer lowCopy(lo ? TKDXKeyBuffer(lo, lo + LKeyRef.FShortKeySize) : TKDXKeyBuffer());
    TKDXKeyBuffer highCopy(hi ? TKDXKeyBuffer(hi, hi + LKeyRef.FShortKeySize) : TKDXKeyBuffer());
    total += CheckSubtree(sessionID, child, depth + 1, false, lo ? lowCopy.data() : nullptr,
                          hi ? highCopy.data() : nullptr, state);
  }
  return total;
}

std::int64_t TKDXBTree::CheckIntegrity(std::int32_t sessionID, const TKDXIntegrityWalk& walk) {
  TCheckState state(walk);
  const std::int64_t total = CheckSubtree(sessionID, Root(sessionID)->PageNo(), 0, true, nullptr, nullptr, state);
  // The rest works on what the walk kept of each page: none is read again.
  const auto& levels = state.Levels;
  // Leaves all sit on the deepest level.
  for (std::size_t d = 0; d + 1 < levels.size(); ++d)
    for (const TCheckState::TPage& page : levels[d])
      if (page.Leaf) KDXRaise(kdxErrIndexIntegrityError3InCheckIntegrityA, {page.PageNo, 0});
  for (const TCheckState::TPage& page : levels.back())
    if (!page.Leaf) KDXRaise(kdxErrIndexIntegrityError3InCheckIntegrityA, {page.PageNo, 0});
  for (const auto& level : levels) {
    // The neighbour chain from the level's first page must visit the pages
    // in tree order, once each.
    std::set<std::int32_t> seen;
    std::int32_t expectedLeft = -1;
    for (std::size_t k = 0; k < level.size(); ++k) {
      const TCheckState::TPage& page = level[k];
      if (!seen.insert(page.PageNo).second) KDXRaise(kdxErrIndexIntegrityError, {page.PageNo, 0});
      if (page.Left != expectedLeft) KDXRaise(kdxErrIndexIntegrityError2InCheckIntegrityA, {page.PageNo, 0});
      const std::int32_t expectedRight = k + 1 < level.size() ? level[k + 1].PageNo : -1;
      if (page.Right != expectedRight) {
        if (seen.count(page.Right)) KDXRaise(kdxErrIndexIntegrityError, {page.PageNo, 0});
        KDXRaise(kdxErrIndexIntegrityError2InCheckIntegrityB, {page.PageNo, 0});
      }
      expectedLeft = page.PageNo;
    }
  }
  // Order across leaf boundaries.
  const auto& leaves = levels.back();
  const std::size_t entrySize = LKeyRef.FShortKeySize + LKeyRef.FReferenceSize;
  for (std::size_t k = 1; k < leaves.size(); ++k) {
    const std::uint8_t* last = state.LeafEnds.data() + leaves[k - 1].Ends + entrySize;
    const std::uint8_t* first = state.LeafEnds.data() + leaves[k].Ends;
    const std::uint8_t* lastRef = last + LKeyRef.FShortKeySize;
    const std::uint8_t* firstRef = first + LKeyRef.FShortKeySize;
    int c = LKeyRef.CompareShortKeys(last, first, firstRef, lastRef, sessionID, true);
    if (c == 0) c = LKeyRef.CompareReferences(lastRef, firstRef);
    if (c >= 0) KDXRaise(kdxErrIndexIntegrityError3InCheckIntegrityB, {leaves[k].PageNo, 0});
  }
  if (walk.Pages) {
    // As CollectPages lists them: root first, the last child taken next.
    std::vector<std::int32_t> pending{FRootPageNo};
    while (!pending.empty()) {
      const std::int32_t no = pending.back();
      pending.pop_back();
      walk.Pages->push_back(no);
      const auto children = state.Children.find(no);
      if (children != state.Children.end())
        pending.insert(pending.end(), children->second.begin(), children->second.end());
    }
  }
  return total;
}

}  // namespace kdx
