/*
 * Tests TMetafileList and TIntegerList. Edits on the list report the index range they touch
 * through OnMultipleChange, and page changes are reported through OnSingleChange. A cache keeps at
 * most the cache size of pages in memory and moves the rest to a scratch store. The list saves to
 * and loads from a stream, and a load either replaces the whole list or, on a bad block, leaves it
 * exactly as it was.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "PreviewTestSupport.h"
#include "preview/IntegerList.h"
#include "preview/MetafileList.h"

namespace kavel::preview::test {
namespace {

// Collects every notice from a list. Attach replaces the list's handlers with lambdas that capture
// this, so the Recorder must outlive every edit made to the list after Attach.
struct Recorder {
  std::vector<std::pair<int, int>> multiple;
  std::vector<int> single;
  void Attach(TMetafileList& list) {
    list.OnMultipleChange = [this](TMetafileList&, int32_t a, int32_t b) { multiple.emplace_back(a, b); };
    list.OnSingleChange = [this](TMetafileList&, int32_t i) { single.push_back(i); };
  }
};

TEST(MetafileList, EditingOperationsNotifyTheRangeTheyTouch) {
  TMetafileList list;
  Recorder r;
  r.Attach(list);
  // Add returns the new page's index, and each Add reports a one-index range such as (4,4).
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.Add(PageWith(i)), i);
  EXPECT_EQ(r.multiple.back(), std::make_pair(4, 4));
  list.Insert(-7, PageWith(9));  // clamped to 0
  // The insert at -7 lands at index 0 and reports from there to the new last index: six pages, so
  // (0,5).
  EXPECT_EQ(r.multiple.back(), std::make_pair(0, 5));
  EXPECT_EQ(NumberOf(list.Metafiles(0)), 9);
  list.Delete(0);
  list.Delete(2);  // page 3 of 5
  // Deleting index 2 of the five remaining pages reports from the deleted index to the new last
  // index, (2,3).
  EXPECT_EQ(r.multiple.back(), std::make_pair(2, 3));
  list.Exchange(3, 0);
  EXPECT_EQ(r.multiple.back(), std::make_pair(0, 3));
  list.Move(0, 2);
  EXPECT_EQ(r.multiple.back(), std::make_pair(0, 2));
  std::vector<int> order;
  for (int i = 0; i < list.Count(); ++i) order.push_back(NumberOf(list.Metafiles(i)));
  // Traced: [9,0,1,2,3,4], then Delete(0) gives [0,1,2,3,4], Delete(2) gives [0,1,3,4],
  // Exchange(3,0) gives [4,1,3,0] and Move(0,2) gives [1,3,4,0].
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 0}));
  const size_t before = r.multiple.size();
  // An exchange or move of an index with itself changes nothing and sends no notice.
  list.Exchange(1, 1);
  list.Move(2, 2);
  EXPECT_EQ(r.multiple.size(), before);
  while (list.Count() > 1) list.Delete(0);
  list.Delete(0);  // the only page: cleared
  // Emptying the list reports (0,-1), and the scratch store is gone with it.
  EXPECT_EQ(r.multiple.back(), std::make_pair(0, -1));
  EXPECT_FALSE(list.HasStorage());
  EXPECT_THROW(list.Delete(0), std::out_of_range);
}

TEST(MetafileList, CacheBoundsMemoryAndEvictsTheLeastFetchedLastComer) {
  TMetafileList list;
  list.SetCacheSize(0);
  // A cache size below 1 is raised to 1.
  EXPECT_EQ(list.CacheSize(), 1);
  list.SetCacheSize(3);
  for (int i = 0; i < 3; ++i) list.Add(PageWith(i));
  // Three pages fit a cache of three, so nothing has gone to storage yet.
  EXPECT_FALSE(list.HasStorage());
  list.Metafiles(0);
  list.Metafiles(0);
  // Fetch counts are now page 0 twice, page 2 once and page 1 never.
  list.Metafiles(2);
  list.Add(PageWith(3));  // evicts page 1: the least fetched
  EXPECT_TRUE(list.HasStorage());
  EXPECT_EQ(list.CachedCount(), 3);
  EXPECT_EQ(list.InMemoryCount(), 3);
  // Fetching the evicted page brings it back from storage while memory still holds only three
  // pages.
  EXPECT_EQ(NumberOf(list.Metafiles(1)), 1);  // back from storage
  EXPECT_EQ(list.InMemoryCount(), 3);
  // Walk every page several times: memory never holds more than the cache size,
  // including pages that leave the cache unchanged.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(NumberOf(list.Metafiles(i)), i);
      EXPECT_LE(list.InMemoryCount(), 3);
    }
  const int64_t size = list.StorageSize();
  for (int i = 0; i < list.Count(); ++i) list.Metafiles(i);
  EXPECT_EQ(list.StorageSize(), size);  // unchanged pages are not written again
}

TEST(MetafileList, ChangesOfPagesBroughtBackFromStorageAreReported) {
  TMetafileList list;
  Recorder r;
  list.SetCacheSize(1);
  list.Add(PageWith(0));
  list.Add(PageWith(1));  // page 0 goes to storage
  // Attached after the adds, so only the two Assign calls below are recorded.
  r.Attach(list);
  list.Metafiles(1).Assign(PageWith(7));  // fresh and dirty already: reported
  EXPECT_EQ(r.single, (std::vector<int>{1}));
  list.Metafiles(0).Assign(PageWith(8));  // came from storage: reported
  EXPECT_EQ(r.single, (std::vector<int>{1, 0}));
  // With a cache of one, each fetch swaps the other page out, yet both assigned pictures survive
  // the round trip.
  EXPECT_EQ(NumberOf(list.Metafiles(1)), 7);
  EXPECT_EQ(NumberOf(list.Metafiles(0)), 8);
}

TEST(MetafileList, DeletingTheLastStoredPageCutsTheScratchFile) {
  TMetafileList list;
  list.SetCacheSize(1);
  list.Add(PageWith(0));
  list.Add(PageWith(1));
  list.Add(PageWith(2));  // pages 0 and 1 in storage, 1 last
  const int64_t full = list.StorageSize();
  ASSERT_GT(full, 0);
  // Page 1 sits last in storage, so deleting it shrinks the scratch store while page 0 still reads
  // back.
  list.Delete(1);
  EXPECT_LT(list.StorageSize(), full);
  EXPECT_EQ(NumberOf(list.Metafiles(0)), 0);
  // No scratch file at all: deleting must not try to touch one.
  TMetafileList small;
  small.Add(PageWith(0));
  small.Add(PageWith(1));
  small.Delete(0);
  // Two pages fit the default cache, so the delete runs with no scratch store at all.
  EXPECT_FALSE(small.HasStorage());
  EXPECT_EQ(NumberOf(small.Metafiles(0)), 1);
}

TEST(MetafileList, EmptyStoreSavesAsFourteenBytesAndLoadsWithoutNotice) {
  TMetafileList list;
  MemoryStream s;
  list.SaveToStream(s);
  const std::vector<uint8_t> expected = {'Q', 'Z', 'P', 'L', 'P', 5, 0, 0, 0, 0, 0, 0, 0, 0};
  // Fourteen bytes with nothing after the header. Bytes 6 to 9 and 10 to 13, which the bad-block
  // test patches as data size and count, are zero here.
  EXPECT_EQ(s.Bytes(), expected);
  TMetafileList other;
  Recorder r;
  r.Attach(other);
  s.Seek(0);
  // Loading an empty list succeeds with no notice at all, not even a range such as (0,-1).
  EXPECT_TRUE(other.LoadFromStream(s));
  EXPECT_EQ(other.Count(), 0);
  EXPECT_TRUE(r.multiple.empty());
}

TEST(MetafileList, ElevenPagesGoThroughTheScratchFileAndKeepTheirPictures) {
  for (int count : {3, 11}) {
    TMetafileList list;
    for (int i = 0; i < count; ++i) list.Add(PageWith(i));
    list.Metafiles(2).Assign(PageWith(40));
    MemoryStream s;
    list.SaveToStream(s);
    // The version bytes are not checked.
    MemoryStream altered(s.Bytes());
    std::vector<uint8_t> bytes = s.Bytes();
    // Bytes 4 and 5 are changed, yet the load below must still succeed.
    bytes[4] = 'X';
    bytes[5] = 9;
    MemoryStream loose(bytes);

    TMetafileList loaded;
    Recorder r;
    r.Attach(loaded);
    // The page added here must be replaced by the load, not kept, so Count equals count
    // afterwards.
    loaded.Add(PageWith(99));
    ASSERT_TRUE(loaded.LoadFromStream(loose));
    // Only eleven pages exceed the default cache, so only then does loading fill the scratch
    // store.
    EXPECT_EQ(loaded.HasStorage(), count > 10) << count;
    ASSERT_EQ(loaded.Count(), count);
    // One notice covers every loaded page: (0,2) for three pages and (0,10) for eleven.
    EXPECT_EQ(r.multiple.back(), std::make_pair(0, count - 1));
    for (int i = 0; i < count; ++i) EXPECT_EQ(NumberOf(loaded.Metafiles(i)), i == 2 ? 40 : i) << i;
    EXPECT_LE(loaded.InMemoryCount(), 10);
    // Saving again copies stored pages byte for byte.
    MemoryStream again;
    loaded.SaveToStream(again);
    // The resave matches the unaltered original, so the version bytes written come from the writer
    // and not from the loaded stream.
    EXPECT_EQ(again.Bytes(), altered.Bytes());
    EXPECT_EQ(again.Position(), again.Size());
  }
}

TEST(MetafileList, ABadBlockChangesNothing) {
  TMetafileList source;
  for (int i = 0; i < 12; ++i) source.Add(PageWith(i));
  MemoryStream good;
  source.SaveToStream(good);
  const std::vector<uint8_t>& g = good.Bytes();
  // Copies the good bytes and writes v little-endian over the four bytes at offset at.
  auto patched = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = g;
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"data size too small", patched(6, static_cast<uint32_t>(g.size() - 14 - 4))},
      {"data size too large", patched(6, static_cast<uint32_t>(g.size() - 14 + 4))},
      {"count too large", patched(10, 13)},
      {"negative count", patched(10, 0xFFFFFFFFu)},
      {"page signature", patched(14 + 40, 0x12345678)},
      {"page size not a multiple of 4", patched(14 + 48, 130)},
      {"page smaller than a header", patched(14 + 48, 40)},
      {"cut short", std::vector<uint8_t>(g.begin(), g.end() - 10)},
  };
  for (const auto& c : cases) {
    // Twelve pages overflow a cache of 10 but not one of 20, so both the storage and in-memory
    // load paths must reject each case.
    for (int cache : {10, 20}) {
      TMetafileList list;
      list.SetCacheSize(cache);
      list.Add(PageWith(5));
      Recorder r;
      r.Attach(list);
      MemoryStream s(c.bytes);
      EXPECT_ANY_THROW(list.LoadFromStream(s)) << c.what;
      ASSERT_EQ(list.Count(), 1) << c.what;
      EXPECT_EQ(NumberOf(list.Metafiles(0)), 5) << c.what;
      // A rejected load keeps the old page and sends no notice.
      EXPECT_TRUE(r.multiple.empty()) << c.what;
    }
  }
  TMetafileList list;
  MemoryStream wrongTag(std::vector<uint8_t>{'Q', 'Z', 'P', 'I', 'P', 5, 0, 0, 0, 0, 0, 0, 0, 0});
  // A wrong tag is answered with false rather than an exception.
  EXPECT_FALSE(list.LoadFromStream(wrongTag));
}

TEST(IntegerList, KeepsItsItemsThroughAStream) {
  TIntegerList list;
  for (int32_t v : {5, -3, INT32_MAX, INT32_MIN, 0}) list.Add(v);
  list.Insert(1, 42);
  EXPECT_EQ(list.IndexOf(42), 1);
  // Extract removes and returns the value; once it is absent it returns 0, and Remove of an absent
  // value returns -1.
  EXPECT_EQ(list.Extract(42), 42);
  EXPECT_EQ(list.Extract(42), 0);
  EXPECT_EQ(list.Remove(77), -1);
  list.Sort();  // subtraction would overflow between INT32_MIN and INT32_MAX
  EXPECT_EQ(list.First(), INT32_MIN);
  EXPECT_EQ(list.Last(), INT32_MAX);
  MemoryStream s;
  list.SaveToStream(s);
  // A four-byte count plus five four-byte items: 4 + 20 = 24 bytes.
  EXPECT_EQ(s.Size(), 4 + 5 * 4);
  TIntegerList back;
  // This item must be replaced by the load, not kept.
  back.Add(1);
  s.Seek(0);
  back.LoadFromStream(s);
  ASSERT_EQ(back.Count(), 5);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(back.Items(i), list.Items(i));
  EXPECT_THROW(back.Items(5), std::out_of_range);
  // The count says 3 but only one item follows, so the read fails with EReadError.
  MemoryStream truncated(std::vector<uint8_t>{3, 0, 0, 0, 1, 0, 0, 0});
  EXPECT_THROW(back.LoadFromStream(truncated), EReadError);
}

}  // namespace
}  // namespace kavel::preview::test
