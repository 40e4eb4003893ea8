// Trees built bottom-up from sorted entries against trees built by
// insertions of the same entries: the same entries in the same order, a
// sound structure at one, two and three or more levels, and a tree that
// insertions and deletions go on working in.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "BTreeTestTable.h"
#include "db/btree/KDXBTree.h"
#include "db/btree/KDXBTreeBuild.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXMemPageManager.h"

namespace kdx {
namespace {

using test::CodeOf;
using test::MakeIndexDef;
using test::RecordStore;

constexpr std::int32_t kSession = 0;

struct Entry {
  TKDXKeyBuffer Key;
  std::uint8_t Ref[KDXRecordReferenceSize];
};

// Every leaf entry of the tree in order, key and reference.
std::vector<std::vector<std::uint8_t>> Entries(TKDXBTree& tree) {
  std::vector<std::vector<std::uint8_t>> out;
  const std::uint32_t keySize = tree.KeyRef().FShortKeySize;
  std::vector<std::uint8_t> entry(keySize + KDXRecordReferenceSize);
  TKDXKeyPath path;
  for (bool ok = tree.GetFirstPosition(kSession, path); ok; ok = tree.GetNextPosition(kSession, path)) {
    tree.ReadEntry(kSession, path, entry.data(), entry.data() + keySize);
    out.push_back(entry);
  }
  return out;
}

struct Pair {
  Pair(const std::vector<RecordStore::Field>& fields, const TKDXIndexDef& def, std::uint16_t pageSize)
      : store(fields), pm(pageSize) {
    keyRef.Assign(def, store.Defs, &store);
    keyRef.CheckFitsPage(pm.PageDataSize(), def.FName);
    inserted.CreateTree(kSession);
    built.CreateTree(kSession);
  }
  Entry EntryOf(std::int32_t id) {
    Entry e{keyRef.AllocShortKeyBuffer(), {}};
    keyRef.MakeShortKeyFromRecordBuffer(store.Records[id].data(), e.Key.data());
    EncodeRecordID({id, static_cast<std::uint16_t>(id % 7)}, e.Ref);
    return e;
  }
  // Both trees take the entry by insertion.
  void InsertBoth(std::int32_t id) {
    Entry e = EntryOf(id);
    inserted.InsertLeafEntry(kSession, e.Key.data(), e.Ref);
    built.InsertLeafEntry(kSession, e.Key.data(), e.Ref);
  }
  void DeleteBoth(std::int32_t id) {
    Entry e = EntryOf(id);
    ASSERT_TRUE(inserted.DeleteLeafEntry(kSession, e.Key.data(), e.Ref));
    ASSERT_TRUE(built.DeleteLeafEntry(kSession, e.Key.data(), e.Ref));
  }
  // The records' entries sorted as the tree orders them.
  std::vector<Entry> Sorted(const std::vector<std::int32_t>& ids) {
    std::vector<Entry> entries;
    for (const std::int32_t id : ids) entries.push_back(EntryOf(id));
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      const int c = keyRef.CompareShortKeys(a.Key.data(), b.Key.data(), b.Ref, a.Ref, kSession, true);
      return c != 0 ? c < 0 : keyRef.CompareReferences(a.Ref, b.Ref) < 0;
    });
    return entries;
  }
  RecordStore store;
  TKDXMemoryPageManager pm;
  TKDXRecordKeyRef keyRef;
  TKDXBTree inserted{pm, keyRef};
  TKDXBTree built{pm, keyRef};
};

struct BuildCase {
  const char* name;
  std::vector<RecordStore::Field> fields;
  TKDXIndexDef def;
  std::uint16_t pageSize;
  std::int32_t records;
  std::int32_t depth;  // of the built tree; 3 means three or more
  std::function<void(RecordStore&, std::vector<std::uint8_t>&, std::int32_t, std::mt19937&)> fill;
};

std::string Name(std::mt19937& rng) {
  static const char* stems[] = {"nunez", "NUNEZ", "Nunez", "pena", "Pena", "avila", "Avila-Castaneda", "zoe"};
  std::string s = stems[rng() % 8];
  for (int i = 0; i < 3; ++i) s += static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 3);
  return s;
}

void RunBuild(const BuildCase& c, std::uint32_t seed) {
  SCOPED_TRACE(c.name);
  Pair p(c.fields, c.def, c.pageSize);
  std::mt19937 rng(seed);
  std::vector<std::int32_t> ids;
  for (std::int32_t id = 1; id <= c.records; ++id) {
    auto r = p.store.NewRecord();
    c.fill(p.store, r, id, rng);
    p.store.Records[id] = r;
    ids.push_back(id);
  }
  std::shuffle(ids.begin(), ids.end(), rng);
  for (const std::int32_t id : ids) {
    Entry e = p.EntryOf(id);
    p.inserted.InsertLeafEntry(kSession, e.Key.data(), e.Ref);
  }
  TKDXBTreeBuilder builder(p.built, kSession);
  for (const Entry& e : p.Sorted(ids)) builder.Add(e.Key.data(), e.Ref);
  ASSERT_EQ(builder.Finish(), c.records);

  ASSERT_EQ(p.built.CheckIntegrity(kSession), c.records);
  if (c.depth < 3) {
    EXPECT_EQ(p.built.Depth(kSession), c.depth);
  } else {
    EXPECT_GE(p.built.Depth(kSession), 3);
  }
  ASSERT_EQ(Entries(p.built), Entries(p.inserted));

  // The built tree takes changes like any other: half the records go, new
  // ones come, in random order, into both trees.
  std::shuffle(ids.begin(), ids.end(), rng);
  for (std::size_t i = 0; i < ids.size() / 2; ++i) p.DeleteBoth(ids[i]);
  for (std::int32_t id = c.records + 1; id <= c.records + c.records / 2; ++id) {
    auto r = p.store.NewRecord();
    c.fill(p.store, r, id, rng);
    p.store.Records[id] = r;
    p.InsertBoth(id);
  }
  const std::int64_t left = c.records - static_cast<std::int64_t>(ids.size() / 2) + c.records / 2;
  ASSERT_EQ(p.built.CheckIntegrity(kSession), left);
  EXPECT_EQ(Entries(p.built), Entries(p.inserted));
}

TEST(BTreeBuild, EqualsTheTreeInsertionsBuildAtEveryDepth) {
  const auto integer = [](RecordStore& s, std::vector<std::uint8_t>& r, std::int32_t id, std::mt19937&) {
    s.SetInt(r, 0, id * 3);
  };
  const auto fewValues = [](RecordStore& s, std::vector<std::uint8_t>& r, std::int32_t, std::mt19937& g) {
    if (g() % 10 == 0) return;  // null, which sorts first
    s.SetInt(r, 0, static_cast<std::int32_t>(g() % 5));
  };
  const auto names = [](RecordStore& s, std::vector<std::uint8_t>& r, std::int32_t, std::mt19937& g) {
    s.SetStr(r, 0, Name(g));
    s.SetInt(r, 1, static_cast<std::int32_t>(g() % 3));
  };
  const std::vector<BuildCase> cases = {
      {"empty", {{"N", aftInteger, 0}}, MakeIndexDef({"N"}), 4096, 0, 1, integer},
      {"one leaf", {{"N", aftInteger, 0}}, MakeIndexDef({"N"}), 4096, 300, 1, integer},
      {"a full leaf and one more", {{"N", aftInteger, 0}}, MakeIndexDef({"N"}), 512, 45, 2, integer},
      {"two levels", {{"N", aftInteger, 0}}, MakeIndexDef({"N"}), 4096, 5000, 2, integer},
      {"three levels", {{"N", aftInteger, 0}}, MakeIndexDef({"N"}), 512, 4000, 3, integer},
      {"duplicate keys and nulls", {{"N", aftInteger, 0}}, MakeIndexDef({"N"}), 512, 3000, 3, fewValues},
      {"strings, case-insensitive, descending, truncated to 6 of 20",
       {{"S", aftString, 20}, {"N", aftInteger, 0}},
       MakeIndexDef({"S", "N"}, {true, false}, {true, false}, 6),
       512,
       2500,
       3,
       names},
  };
  std::uint32_t seed = 11;
  for (const BuildCase& c : cases) RunBuild(c, seed++);
}

TEST(BTreeBuild, RefusesEntriesOutOfOrderAndATreeThatIsNotEmpty) {
  Pair p({{"N", aftInteger, 0}}, MakeIndexDef({"N"}), 512);
  for (std::int32_t id = 1; id <= 60; ++id) {
    auto r = p.store.NewRecord();
    p.store.SetInt(r, 0, id <= 50 ? id : 50);
    p.store.Records[id] = r;
  }
  // A build left half way gives its pages back and leaves the tree empty.
  p.pm.ApplyChanges(kSession);
  const std::int32_t roots = p.pm.AllocatedPageCount();
  {
    TKDXBTreeBuilder abandoned(p.built, kSession);
    for (std::int32_t id = 1; id <= 50; ++id) {  // beyond one leaf of 41: a leaf is written
      Entry e = p.EntryOf(id);
      abandoned.Add(e.Key.data(), e.Ref);
    }
    Entry lower = p.EntryOf(3);
    EXPECT_EQ(CodeOf([&] { abandoned.Add(lower.Key.data(), lower.Ref); }), kdxErrIndexBuildOutOfOrder);
  }
  p.pm.ApplyChanges(kSession);
  EXPECT_EQ(p.pm.AllocatedPageCount(), roots);
  EXPECT_EQ(p.built.CheckIntegrity(kSession), 0);
  {
    TKDXBTreeBuilder builder(p.built, kSession);
    for (std::int32_t id = 1; id <= 50; ++id) {
      Entry e = p.EntryOf(id);
      EXPECT_FALSE(builder.Add(e.Key.data(), e.Ref));
    }
    // Key 50 again with a higher reference: in order, and a duplicate key.
    Entry same = p.EntryOf(51);
    EXPECT_TRUE(builder.Add(same.Key.data(), same.Ref));
    // The same entry again, and a lower key, are out of order.
    EXPECT_EQ(CodeOf([&] { builder.Add(same.Key.data(), same.Ref); }), kdxErrIndexBuildOutOfOrder);
    Entry lower = p.EntryOf(3);
    EXPECT_EQ(CodeOf([&] { builder.Add(lower.Key.data(), lower.Ref); }), kdxErrIndexBuildOutOfOrder);
    EXPECT_EQ(builder.Finish(), 51);
  }
  EXPECT_EQ(p.built.CheckIntegrity(kSession), 51);
  EXPECT_EQ(CodeOf([&] { TKDXBTreeBuilder again(p.built, kSession); }), kdxErrIndexBuildOutOfOrder);
}

}  // namespace
}  // namespace kdx
