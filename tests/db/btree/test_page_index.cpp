// Page indexes against a std::map model: values per page, record numbers
// across pages, the search for a page with room, and their errors. Small
// index pages make the trees several leaves wide.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "BTreeTestTable.h"
#include "db/btree/KDXPageIndex.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXMemPageManager.h"

namespace kdx {
namespace {

using test::CodeOf;
constexpr std::int32_t S = 0;

struct RecordPages : ::testing::Test {
  TKDXMemoryPageManager pm{256};
  TKDXBTreeRecordPageIndex index{pm, 5};
  std::map<std::int32_t, std::int32_t> model;
  void SetUp() override { index.CreateIndex(S); }
  // `steps` records added where the search finds room, or on a new page,
  // each answer checked against a fresh index on the same root, which
  // remembers nothing; then the counts must be those added, and the
  // session commits.
  void AddAsAFreshIndexFinds(std::int64_t count, int steps) {
    std::int32_t next = 100, page = -1;
    TKDXKeyPath at;
    for (int i = 0; i < steps; ++i) {
      TKDXBTreeRecordPageIndex fresh(pm, 5);
      fresh.OpenIndex(index.FRootPageNo);
      std::int32_t expected = -1;
      const bool found = fresh.FindPageForNewRecord(S, expected);
      ASSERT_EQ(index.FindPageForNewRecord(S, page, &at), found) << i;
      if (found) {
        ASSERT_EQ(page, expected) << i;
      } else {
        page = next++;
      }
      index.AddRecord(S, page, 1, found ? &at : nullptr);
      ++count;
    }
    index.Validate(S, count);
    pm.ApplyChanges(S);
  }
  // Every record number maps to its page and back, and the walk of pages
  // follows the model in both directions.
  void CheckAgainstModel() {
    std::int64_t recNo = 0;
    for (const auto& [page, count] : model) {
      for (std::int32_t k = 0; k < count; ++k, ++recNo) {
        std::int32_t p = -1, n = -1;
        index.GetRecordByRecNo(S, recNo, p, n);
        ASSERT_EQ(p, page);
        ASSERT_EQ(n, k);
        ASSERT_EQ(index.GetRecNoByRecord(S, page, k), recNo);
      }
    }
    index.Validate(S, recNo);
    std::vector<std::int32_t> pages, back;
    for (auto p = index.GetFirstRecordPage(S); p >= 0; p = index.GetNextRecordPage(S, p)) pages.push_back(p);
    for (auto p = index.GetLastRecordPage(S); p >= 0; p = index.GetPriorRecordPage(S, p)) back.insert(back.begin(), p);
    std::vector<std::int32_t> expected;
    for (const auto& kv : model) expected.push_back(kv.first);
    EXPECT_EQ(pages, expected);
    EXPECT_EQ(back, expected);
    EXPECT_EQ(index.CheckIntegrity(S), static_cast<std::int64_t>(model.size()));
  }
};

TEST_F(RecordPages, RandomAddsAndDeletesAgreeWithTheModel) {
  std::mt19937 rng(11);
  for (int step = 0; step < 1500; ++step) {
    const auto page = static_cast<std::int32_t>(rng() % 300);
    auto it = model.find(page);
    if (rng() % 3 != 0) {
      if (it != model.end() && it->second == 5) {
        ASSERT_EQ(CodeOf([&] { index.AddRecord(S, page); }), 20106);
        continue;
      }
      index.AddRecord(S, page);
      ++model[page];
    } else if (it != model.end()) {
      const std::int32_t left = it->second - 1;
      index.DeleteRecord(S, page, left);
      if (left == 0)
        model.erase(it);
      else
        it->second = left;
    } else {
      ASSERT_EQ(CodeOf([&] { index.DeleteRecord(S, page, 0); }), 20111);
    }
    if (step % 100 == 99) {
      SCOPED_TRACE(step);
      CheckAgainstModel();
    }
  }
  CheckAgainstModel();
  ASSERT_GT(model.size(), 100u) << "the tree spans several leaves";
}

TEST_F(RecordPages, Errors) {
  index.AddRecord(S, 7, 3);
  const struct {
    const char* name;
    std::function<void()> call;
    std::int32_t code;
  } cases[] = {
      {"next of a page not in the index", [&] { index.GetNextRecordPage(S, 8); }, 20104},
      {"prior of a page not in the index", [&] { index.GetPriorRecordPage(S, 8); }, 20105},
      {"record number past the last",
       [&] {
         std::int32_t p, n;
         index.GetRecordByRecNo(S, 3, p, n);
       },
       20113},
      {"record of a page not in the index", [&] { index.GetRecNoByRecord(S, 8, 0); }, 20114},
      {"stored count differs", [&] { index.Validate(S, 4); }, 20292},
      {"page full", [&] { index.AddRecord(S, 7, 3); }, 20106},
      {"next on an empty path",
       [&] {
         TKDXKeyPath p;
         index.GetNextPosition(S, p);
       },
       20099},
      {"page number on an empty path",
       [&] {
         TKDXKeyPath p;
         index.GetPageNo(S, p);
       },
       20101},
      {"value on an empty path",
       [&] {
         TKDXKeyPath p;
         index.GetPageValue(S, p);
       },
       20107},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf(c.call), c.code) << c.name;
  TKDXBTreeRecordPageIndex unopened(pm, 5);
  TKDXKeyPath path;
  EXPECT_EQ(CodeOf([&] { unopened.GetFirstPosition(S, path); }), 20117);
  // The last record of a page takes the page out of the index.
  index.DeleteRecord(S, 7, 0);
  EXPECT_EQ(index.GetFirstRecordPage(S), -1);
}

TEST_F(RecordPages, ARoomyPageIsLookedForAtTheEndsOnly) {
  for (std::int32_t page = 0; page < 120; ++page) index.AddRecord(S, page, 5);
  struct Case {
    std::int32_t roomy;  // the one page with room
    bool found;
  };
  for (const Case& c : {Case{118, true}, Case{1, true}, Case{60, false}}) {
    index.DeleteRecord(S, c.roomy, 4);
    std::int32_t page = -1;
    EXPECT_EQ(index.FindPageForNewRecord(S, page), c.found) << c.roomy;
    if (c.found) {
      EXPECT_EQ(page, c.roomy);
    }
    index.AddRecord(S, c.roomy, 1);
  }
}

// A session filling the index's last page, or one that found no room
// anywhere and went on to a page of its own, is answered from memory until
// something else changes what it reads of the index. After each such change
// the search must answer as a fresh index on the same root, which remembers
// nothing, answers; and the counts stay those added.
TEST_F(RecordPages, WhatASessionRemembersIsAnsweredAsTheSearchWouldAfterEveryOtherChange) {
  constexpr std::int32_t T = 1;  // another session of the same process
  // Page 10 with two records, the session filling it.
  const auto filling = [&] {
    std::int32_t page = -1;
    TKDXKeyPath at;
    ASSERT_FALSE(index.FindPageForNewRecord(S, page, &at));
    index.AddRecord(S, 10);
    ASSERT_TRUE(index.FindPageForNewRecord(S, page, &at));
    ASSERT_EQ(page, 10);
    index.AddRecord(S, 10, 1, &at);
  };
  // Pages 10 and 11 full when the session looked for room, then page 12
  // of its own filled.
  const auto noRoom = [&] {
    index.AddRecord(S, 10, 5);
    index.AddRecord(S, 11, 5);
    pm.ApplyChanges(S);
    std::int32_t page = -1;
    TKDXKeyPath at;
    ASSERT_FALSE(index.FindPageForNewRecord(S, page, &at));
    index.AddRecord(S, 12);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(index.FindPageForNewRecord(S, page, &at));
      ASSERT_EQ(page, 12);
      index.AddRecord(S, page, 1, &at);
    }
  };
  const auto otherAddsToTheLastPage = [&] {
    std::int32_t page = -1;
    TKDXKeyPath at;
    ASSERT_TRUE(index.FindPageForNewRecord(T, page, &at));
    index.AddRecord(T, page, 1, &at);
    pm.ApplyChanges(T);
  };
  const auto otherAddsAPageAfter = [&] {
    index.AddRecord(T, 30);
    pm.ApplyChanges(T);
  };
  const struct {
    const char* name;
    std::function<void()> setup;
    std::int64_t records;  // what the setup and the change leave in the index
    std::function<void()> change;
  } cases[] = {
      {"filling: the session deletes the page's records", filling, 0, [&] { index.DeleteRecord(S, 10, 0); }},
      {"filling: the session's new page is rolled back", filling, 2,
       [&] {
         index.AddRecord(S, 20);
         pm.CancelChanges(S);
       }},
      {"filling: another session adds to the page and commits", filling, 3, otherAddsToTheLastPage},
      {"filling: another session commits a page after it", filling, 3, otherAddsAPageAfter},
      {"no room: the session only fills its own pages", noRoom, 15, [] {}},
      {"no room: another session frees room on the first page and commits", noRoom, 11,
       [&] {
         index.DeleteRecord(T, 10, 1);
         pm.ApplyChanges(T);
       }},
      {"no room: the session frees room on the first page, then adds a page of its own", noRoom, 12,
       [&] {
         index.DeleteRecord(S, 10, 1);
         index.AddRecord(S, 40);
       }},
      {"no room: another session commits a page after it", noRoom, 16, otherAddsAPageAfter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    index.EmptyIndex(S);
    pm.ApplyChanges(S);
    c.setup();
    // The session's own commit changes nothing it reads.
    pm.ApplyChanges(S);
    c.change();
    AddAsAFreshIndexFinds(c.records, 16);
  }
}

TEST(BlobPages, SpaceAccounting) {
  TKDXMemoryPageManager pm{256};
  TKDXBTreeBlobPageIndex index(pm, 4056);
  index.CreateIndex(S);
  index.AddBlob(S, 4000, 9);
  std::int32_t page = -1;
  EXPECT_TRUE(index.FindPageForNewBlob(S, 50, page));
  EXPECT_EQ(page, 9);
  EXPECT_FALSE(index.FindPageForNewBlob(S, 54, page));
  // No room for an amount holds for that amount and more: a smaller one may
  // still fit the page found full, behind a new page of the session's own.
  index.AddBlob(S, 4050, 20);
  EXPECT_FALSE(index.FindPageForNewBlob(S, 54, page));
  ASSERT_TRUE(index.FindPageForNewBlob(S, 50, page));
  EXPECT_EQ(page, 9);
  index.DeleteBlob(S, 4050, 20);
  EXPECT_EQ(CodeOf([&] { index.AddBlob(S, 54, 9); }), 20106);
  index.AddBlob(S, 50, 9);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(S, 9), 4050);
  index.DeleteBlob(S, 4000, 9);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(S, 9), 50);
  index.DeleteBlob(S, 50, 9);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(S, 9), -1) << "an empty page leaves the index";
  EXPECT_EQ(CodeOf([&] { index.DeleteBlob(S, 1, 9); }), 20111);
  pm.ApplyChanges(S);
  ASSERT_GT(pm.AllocatedPageCount(), 0);
  index.DropIndex(S);
  pm.ApplyChanges(S);
  EXPECT_EQ(pm.AllocatedPageCount(), 0);
}

}  // namespace
}  // namespace kdx
