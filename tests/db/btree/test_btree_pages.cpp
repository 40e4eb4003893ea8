// Tree structure: capacity and split points, ordering under random
// insertions and deletions of several key forms, merges, root collapse and
// the integrity check.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "BTreeTestTable.h"
#include "db/btree/KDXBTree.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXMemPageManager.h"
#include "platform/text/Codepage.h"

namespace kdx {
namespace {

using test::MakeIndexDef;
using test::RecordStore;

constexpr std::int32_t kSession = 0;

std::vector<std::uint8_t> Ref(std::int32_t id) {
  std::vector<std::uint8_t> r(6);
  EncodeRecordID({id, 0}, r.data());
  return r;
}

// Every leaf entry's record id, in tree order.
std::vector<std::int32_t> Walk(TKDXBTree& tree) {
  std::vector<std::int32_t> ids;
  TKDXKeyPath path;
  std::uint8_t ref[6];
  for (bool ok = tree.GetFirstPosition(kSession, path); ok; ok = tree.GetNextPosition(kSession, path)) {
    tree.ReadEntry(kSession, path, nullptr, ref);
    ids.push_back(DecodeRecordID(ref).PageNo);
  }
  return ids;
}

std::vector<std::int32_t> WalkBack(TKDXBTree& tree) {
  std::vector<std::int32_t> ids;
  TKDXKeyPath path;
  std::uint8_t ref[6];
  for (bool ok = tree.GetLastPosition(kSession, path); ok; ok = tree.GetPriorPosition(kSession, path)) {
    tree.ReadEntry(kSession, path, nullptr, ref);
    ids.push_back(DecodeRecordID(ref).PageNo);
  }
  std::reverse(ids.begin(), ids.end());
  return ids;
}

struct Fixture {
  Fixture(const std::vector<RecordStore::Field>& fields, const TKDXIndexDef& def, std::uint16_t pageSize)
      : store(fields), pm(pageSize) {
    keyRef.Assign(def, store.Defs, &store);
    keyRef.CheckFitsPage(pm.PageDataSize(), def.FName);
    tree.CreateTree(kSession);
  }
  void Insert(std::int32_t id, std::vector<std::uint8_t> record) {
    store.Records[id] = record;
    auto key = keyRef.AllocShortKeyBuffer();
    keyRef.MakeShortKeyFromRecordBuffer(store.Records[id].data(), key.data());
    tree.InsertLeafEntry(kSession, key.data(), Ref(id).data());
  }
  // Records 0 .. n-1 whose first field is their number, inserted in order.
  void InsertAscending(std::int32_t n) {
    auto record = store.NewRecord();
    for (std::int32_t i = 0; i < n; ++i) {
      store.SetInt(record, 0, i);
      Insert(i, record);
    }
  }
  bool Delete(std::int32_t id) {
    auto key = keyRef.AllocShortKeyBuffer();
    keyRef.MakeShortKeyFromRecordBuffer(store.Records[id].data(), key.data());
    const bool ok = tree.DeleteLeafEntry(kSession, key.data(), Ref(id).data());
    store.Records.erase(id);
    return ok;
  }
  RecordStore store;
  TKDXMemoryPageManager pm;
  TKDXRecordKeyRef keyRef;
  TKDXBTree tree{pm, keyRef};
};

TEST(BTreePages, LeafOfFourKBytesHolds155EntriesOf26AndSplitsInHalvesUnlessAppended) {
  // Four integer columns: 4 x 5 key bytes + 6 reference bytes = 26. The
  // 156th entry overflows the root leaf: one inside the order splits it in
  // halves; one past the last entry leaves the full leaf and moves alone,
  // so that ascending keys fill their pages.
  struct Case {
    const char* name;
    std::int32_t lastKey;  // keys 0, 2, 4 ... 308 come first
    std::int32_t left, right;
  };
  for (const Case& c : {Case{"inside", 151, 78, 78}, Case{"appended", 400, 155, 1}}) {
    SCOPED_TRACE(c.name);
    Fixture f({{"A", aftInteger, 0}, {"B", aftInteger, 0}, {"C", aftInteger, 0}, {"D", aftInteger, 0}},
              MakeIndexDef({"A", "B", "C", "D"}), 4096);
    ASSERT_EQ(f.pm.PageDataSize(), 4056);
    ASSERT_EQ(f.keyRef.FShortKeySize + f.keyRef.FReferenceSize, 26u);
    auto insert = [&](std::int32_t id, std::int32_t key) {
      auto r = f.store.NewRecord();
      for (std::int32_t col = 0; col < 4; ++col) f.store.SetInt(r, col, key);
      f.Insert(id, r);
    };
    for (std::int32_t i = 0; i < 155; ++i) insert(i, 2 * i);
    EXPECT_EQ(f.tree.Depth(kSession), 1);
    insert(155, c.lastKey);
    ASSERT_EQ(f.tree.Depth(kSession), 2);
    auto root = TKDXBTreePage::GetIndexPage(f.pm, f.keyRef, kSession, f.tree.RootPageNo());
    ASSERT_EQ(root->GetEntryCount(), 2);
    EXPECT_FALSE(root->GetIsLeaf());
    const std::vector<std::uint8_t> zero(f.keyRef.FShortKeySize, 0);
    EXPECT_TRUE(std::equal(zero.begin(), zero.end(), root->GetPKey(0)));
    EXPECT_EQ(f.tree.GetEntryCountOfPage(kSession, root->GetChildPageNo(0)), c.left);
    EXPECT_EQ(f.tree.GetEntryCountOfPage(kSession, root->GetChildPageNo(1)), c.right);
    root.reset();
    EXPECT_EQ(f.tree.CheckIntegrity(kSession), 156);
  }
}

// Keys in random order: a leaf that overflows gives entries to a neighbour
// with room before it splits, so the leaves end up fuller than the two
// thirds that splitting in halves alone leaves them, and the tree still
// holds every entry in order.
TEST(BTreePages, RandomKeysFillLeavesBeyondWhatHalvingLeaves) {
  Fixture f({{"A", aftInteger, 0}, {"B", aftInteger, 0}, {"C", aftInteger, 0}, {"D", aftInteger, 0}},
            MakeIndexDef({"A", "B", "C", "D"}), 4096);
  std::mt19937 rng(7);
  constexpr std::int32_t kEntries = 6000;
  for (std::int32_t i = 0; i < kEntries; ++i) {
    auto r = f.store.NewRecord();
    f.store.SetInt(r, 0, static_cast<std::int32_t>(rng() % 1000000));
    f.Insert(i, r);
  }
  ASSERT_EQ(f.tree.CheckIntegrity(kSession), kEntries);
  std::int32_t leaves = 0;
  for (std::int32_t pageNo : f.tree.CollectPages(kSession))
    leaves += TKDXBTreePage::GetIndexPage(f.pm, f.keyRef, kSession, pageNo)->GetIsLeaf() ? 1 : 0;
  const double fill = static_cast<double>(kEntries) / (leaves * 155.0);
  // Halving alone leaves 58 leaves here (two thirds full), this 51.
  EXPECT_GT(fill, 0.72) << leaves << " leaves";
}

// The header's bytes, as a tree writes them and as the codec reads them.
TEST(BTreePages, TheHeaderLiesByteForByteAtItsOffsets) {
  Fixture f({{"N", aftInteger, 0}}, MakeIndexDef({"N"}), 256);
  f.InsertAscending(3);
  ASSERT_EQ(f.tree.Depth(kSession), 1);
  const std::uint8_t key = static_cast<std::uint8_t>(f.keyRef.FShortKeySize);
  const std::vector<std::uint8_t> rootLeaf = {1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              1, 0, key,  0,    3,    0,    0,    0};
  {
    constexpr std::uint16_t kAnyPageType = 255;
    TKDXPagePin pin = f.pm.GetPage(kSession, f.tree.RootPageNo(), kAnyPageType, false);
    EXPECT_EQ(std::vector<std::uint8_t>(pin->GetPageData(), pin->GetPageData() + KDXBTreeHeaderSize), rootLeaf);
  }
  KDXBTreeHeader h;
  h.IsLeaf = 1;
  h.LeftPageNo = 0x01020304;
  h.RightPageNo = 7;
  h.HasKeys = 1;
  h.KeyPrefixSize = 0x0506;
  h.EntryCount = 0x0708;
  std::vector<std::uint8_t> bytes(KDXBTreeHeader::kSize);
  h.EncodeTo(std::span<std::uint8_t, KDXBTreeHeader::kSize>(bytes.data(), KDXBTreeHeader::kSize));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 1, 4, 3, 2, 1, 7, 0, 0, 0, 1, 0, 6, 5, 8, 7, 0, 0}));
  const KDXBTreeHeader back = KDXBTreeHeader::DecodeFrom(bytes);
  EXPECT_EQ(back.LeftPageNo, h.LeftPageNo);
  EXPECT_EQ(back.RightPageNo, 7);
  EXPECT_EQ(back.KeyPrefixSize, 0x0506);
  EXPECT_EQ(back.EntryCount, 0x0708);
  EXPECT_EQ(test::CodeOf([&] { KDXBTreeHeader::DecodeFrom(std::span(bytes).first(17)); }), kdxErrCorrupt);
}

TEST(BTreePages, RefusesIndexesWhereFewerThanThreeEntriesFit) {
  RecordStore store({{"S", aftString, 1500}});
  TKDXRecordKeyRef keyRef;
  keyRef.Assign(MakeIndexDef({"S"}, {}, {}, 1500), store.Defs, &store);
  try {
    keyRef.CheckFitsPage(4056, "BIG");
    FAIL() << "expected refusal";
  } catch (const EKDXException& e) {
    EXPECT_EQ(e.NativeError(), kdxErrIndexEntryTooLarge);
    EXPECT_NE(std::string(e.what()).find("only 2 per page"), std::string::npos) << e.what();
  }
  keyRef.Assign(MakeIndexDef({"S"}, {}, {}, 1300), store.Defs, &store);
  EXPECT_NO_THROW(keyRef.CheckFitsPage(4056, "SMALLER"));
}

TEST(BTreePages, KeyPathDeeperThanItsItemsRaises) {
  TKDXKeyPath path;
  for (std::int32_t i = 0; i < KDXMaxKeyPathDepth; ++i) path.AddItem(i, 0, 1);
  try {
    path.AddItem(99, 0, 1);
    FAIL() << "expected an error";
  } catch (const EKDXException& e) {
    EXPECT_EQ(e.NativeError(), kdxErrKeyPathTooDeep);
  }
  EXPECT_EQ(path.Count, KDXMaxKeyPathDepth);
}

TEST(BTreePages, KeyPathCompareAndApproximatePosition) {
  TKDXKeyPath a, b, c;
  a.AddItem(1, 0, 4);
  a.AddItem(7, 3, 10);
  b.AddItem(1, 1, 4);
  b.AddItem(8, 0, 10);
  EXPECT_LT(a.Compare(b), 0);
  EXPECT_GT(b.Compare(a), 0);
  EXPECT_EQ(a.Compare(a), 0);
  EXPECT_DOUBLE_EQ(a.GetApproxRecNoInPercents(), 3.0 / 40.0);
  EXPECT_DOUBLE_EQ(b.GetApproxRecNoInPercents(), 0.25);
  c.AddItem(1, 0, 4);
  EXPECT_THROW(a.Compare(c), EKDXException);
  c.AddItem(9, 0, 4);
  try {
    a.Compare(c);
    FAIL();
  } catch (const EKDXException& e) {
    EXPECT_EQ(e.NativeError(), 20052);
  }
}

// A model order over whole records, built from the same value comparison.
struct ModelLess {
  const RecordStore* store;
  const TKDXIndexDef* def;
  bool operator()(const std::pair<std::vector<std::uint8_t>, std::int32_t>& a,
                  const std::pair<std::vector<std::uint8_t>, std::int32_t>& b) const {
    for (const auto& col : def->FIndexColumns) {
      const std::int32_t no = store->Defs.GetDefNumberByName(col.FFieldName);
      const TKDXFieldDef& f = *store->Defs.GetFieldDef(no);
      const auto bit = static_cast<std::uint32_t>(no);
      int c = CompareValueBuffersForOrder(a.first.data() + f.FMemoryOffset, b.first.data() + f.FMemoryOffset,
                                          f.FBaseFieldType, f.FBaseFieldType, CheckNullFlag(bit, a.first.data()),
                                          CheckNullFlag(bit, b.first.data()), -1, col.FCaseInsensitive, 1024,
                                          f.FMemoryDataSize, f.FMemoryDataSize);
      if (col.FDescending) c = -c;
      if (c != 0) return c < 0;
    }
    return a.second < b.second;
  }
};

struct RandomCase {
  const char* name;
  std::vector<RecordStore::Field> fields;
  TKDXIndexDef def;
  std::uint16_t pageSize;
  std::function<void(RecordStore&, std::vector<std::uint8_t>&, std::mt19937&)> fill;
  // Searches compare whole keys only where no part is truncated.
  bool probeSearches = true;
};

std::string Word(std::mt19937& rng) {
  static const char* stems[] = {"Núñez",
                                "Nuñez",
                                "nuñez",
                                "Peña",
                                "Pena",
                                "Ávila",
                                "avila",
                                "Zoé",
                                "Zoe",
                                "Muñoz Castañeda Ibáñez",
                                "Muñoz Castañeda Ibañez",
                                "Muñoz Castañeda Iba"};
  std::string s = stems[rng() % 12];
  if (rng() % 2) s += static_cast<char>('a' + rng() % 3);
  return kavel::text::Utf8ToCp1252(s);
}

using Model = std::set<std::pair<std::vector<std::uint8_t>, std::int32_t>, ModelLess>;

// The four bound searches for the key of `record` (in the tree or not)
// against the model.
void CheckSearches(Fixture& f, const Model& model, const std::vector<std::uint8_t>& record) {
  auto idAt = [&](const TKDXKeyPath& path) {
    std::uint8_t ref[6];
    f.tree.ReadEntry(kSession, path, nullptr, ref);
    return DecodeRecordID(ref).PageNo;
  };
  auto key = f.keyRef.AllocShortKeyBuffer();
  f.keyRef.MakeShortKeyFromRecordBuffer(record.data(), key.data());
  const auto low = model.lower_bound({record, std::numeric_limits<std::int32_t>::min()});
  const auto high = model.upper_bound({record, std::numeric_limits<std::int32_t>::max()});
  // The entry each search must land on; the model's end where none.
  const auto before = [&](Model::const_iterator it) { return it == model.begin() ? model.end() : std::prev(it); };
  const struct {
    TKDXSearchCondition condition;
    bool first;
    Model::const_iterator expected;
    const char* what;
  } bounds[] = {{scGreaterEqual, true, low, "first at or above"},
                {scLowerEqual, false, before(high), "last at or below"},
                {scGreater, true, high, "first above"},
                {scLower, false, before(low), "last below"}};
  for (const auto& bound : bounds) {
    TKDXKeyPath path;
    const bool found = f.tree.FindByCondition(kSession, bound.first, path, bound.condition, key.data());
    ASSERT_EQ(found, bound.expected != model.end()) << bound.what;
    if (found) {
      EXPECT_EQ(idAt(path), bound.expected->second) << bound.what;
    }
  }
}

// The searches for the keys of a few stored records.
void ProbeSearches(Fixture& f, const Model& model, std::mt19937& rng) {
  for (int probe = 0; probe < 8 && !model.empty(); ++probe) {
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng() % model.size()));
    CheckSearches(f, model, it->first);
  }
}

void RunRandom(const RandomCase& rc, std::uint32_t seed) {
  SCOPED_TRACE(rc.name);
  Fixture f(rc.fields, rc.def, rc.pageSize);
  std::mt19937 rng(seed);
  Model model(ModelLess{&f.store, &rc.def});
  std::int32_t nextId = 0;
  for (int step = 0; step < 1500; ++step) {
    const auto op = rng() % 10;
    if (op < 6 || model.empty()) {
      auto r = f.store.NewRecord();
      rc.fill(f.store, r, rng);
      model.insert({r, nextId});
      f.Insert(nextId++, r);
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      const std::int32_t id = it->second;
      model.erase(it);
      ASSERT_TRUE(f.Delete(id)) << "step " << step;
      if (op >= 8) {  // an update: the record comes back with new values
        auto r = f.store.NewRecord();
        rc.fill(f.store, r, rng);
        model.insert({r, id});
        f.Insert(id, r);
      }
    }
    ASSERT_EQ(f.tree.CheckIntegrity(kSession), static_cast<std::int64_t>(model.size())) << "step " << step;
    if (step % 50 == 0 || step > 1400) {
      std::vector<std::int32_t> expected;
      for (const auto& e : model) expected.push_back(e.second);
      ASSERT_EQ(Walk(f.tree), expected) << "step " << step;
      ASSERT_EQ(WalkBack(f.tree), expected) << "step " << step;
      if (rc.probeSearches) ProbeSearches(f, model, rng);
    }
  }
  // Drain: deletions down to an empty root leaf.
  while (!model.empty()) {
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng() % model.size()));
    ASSERT_TRUE(f.Delete(it->second));
    model.erase(it);
    ASSERT_EQ(f.tree.CheckIntegrity(kSession), static_cast<std::int64_t>(model.size()));
  }
  EXPECT_EQ(f.tree.Depth(kSession), 1);
  f.pm.ApplyChanges(kSession);  // freed pages are given back at commit
  EXPECT_EQ(f.pm.AllocatedPageCount(), 1);
}

TEST(BTreePages, RandomOperationsKeepOrderLinksAndCounts) {
  const std::vector<RandomCase> cases = {
      {"integers with duplicates",
       {{"N", aftInteger, 0}},
       MakeIndexDef({"N"}),
       256,
       [](RecordStore& s, std::vector<std::uint8_t>& r, std::mt19937& g) {
         s.SetInt(r, 0, static_cast<std::int32_t>(g() % 300) - 150);
       }},
      {"descending integers with nulls and extremes",
       {{"N", aftInteger, 0}},
       MakeIndexDef({"N"}, {true}),
       256,
       [](RecordStore& s, std::vector<std::uint8_t>& r, std::mt19937& g) {
         static const std::int32_t edges[] = {std::numeric_limits<std::int32_t>::min(), -1, 0, 1,
                                              std::numeric_limits<std::int32_t>::max()};
         const auto pick = g() % 8;
         if (pick == 0) return;  // null
         s.SetInt(r, 0, pick < 3 ? edges[g() % 5] : static_cast<std::int32_t>(g() % 300) - 150);
       }},
      {"20-character strings with accents, truncated at 10, case-insensitive",
       {{"S", aftString, 20}},
       MakeIndexDef({"S"}, {}, {true}, 10),
       512,
       [](RecordStore& s, std::vector<std::uint8_t>& r, std::mt19937& g) { s.SetStr(r, 0, Word(g)); },
       false},
      {"several fields, descending parts and nulls",
       {{"A", aftInteger, 0}, {"S", aftString, 20}, {"B", aftSmallint, 0}},
       MakeIndexDef({"A", "S", "B"}, {true, false, true}),
       512,
       [](RecordStore& s, std::vector<std::uint8_t>& r, std::mt19937& g) {
         if (g() % 5) s.SetInt(r, 0, static_cast<std::int32_t>(g() % 7));
         if (g() % 4) s.SetStr(r, 1, Word(g));
         if (g() % 3) {
           const auto v = static_cast<std::int16_t>(g() % 5);
           std::memcpy(r.data() + s.Defs.GetFieldDef(2)->FMemoryOffset, &v, 2);
           SetNullFlag(false, 2, r.data());
         }
       }},
  };
  for (const auto& rc : cases) RunRandom(rc, 20240611);
}

// Ascending keys go into the last leaf without a descent from the root
// while nothing but the session's own appends changed the tree. After each
// change that can move, split or free that leaf, the session's next appends
// must land where a descent puts them: read through a tree object that
// remembers nothing, the tree holds every key in order. "Another tree
// object" stands for changes the session's tree object does not see (as
// another process's are); the session's own tree object is used otherwise.
TEST(BTreePages, AppendsAtTheRightEdgeLandWhereADescentPutsThemAfterEveryOtherChange) {
  constexpr std::int32_t S = kSession, T = 1;
  struct Run {
    Fixture f{{{"A", aftInteger, 0}}, MakeIndexDef({"A"}), 256};
    TKDXBTree other{f.pm, f.keyRef, f.tree.RootPageNo()};
    std::set<std::int32_t> keys;
    void Insert(std::int32_t session, TKDXBTree& tree, std::int32_t key) {
      auto r = f.store.NewRecord();
      f.store.SetInt(r, 0, key);
      f.store.Records[key] = r;
      auto k = f.keyRef.AllocShortKeyBuffer();
      f.keyRef.MakeShortKeyFromRecordBuffer(r.data(), k.data());
      tree.InsertLeafEntry(session, k.data(), Ref(key).data());
      keys.insert(key);
    }
    void Delete(std::int32_t session, TKDXBTree& tree, std::int32_t key) {
      auto k = f.keyRef.AllocShortKeyBuffer();
      f.keyRef.MakeShortKeyFromRecordBuffer(f.store.Records.at(key).data(), k.data());
      ASSERT_TRUE(tree.DeleteLeafEntry(session, k.data(), Ref(key).data())) << key;
      keys.erase(key);
    }
    // Keys 10, 20, ... appended by `session`; gaps left for keys inside.
    void Append(std::int32_t session, TKDXBTree& tree, std::int32_t n) {
      const std::int32_t from = keys.empty() ? 0 : *keys.rbegin();
      for (std::int32_t i = 1; i <= n; ++i) Insert(session, tree, from + 10 * i);
    }
    std::int32_t LastLeaf(std::int32_t session) {
      TKDXKeyPath path;
      EXPECT_TRUE(other.GetLastPosition(session, path));
      return path.Leaf().PageNo;
    }
    // Deletes the last keys until the last leaf merges into its neighbour,
    // which first loses keys of its own so that it takes the leaf's rest:
    // the freed leaf still holds entries and reads as a last leaf.
    void MergeLastLeafAway(std::int32_t session, TKDXBTree& tree) {
      TKDXKeyPath path;
      ASSERT_TRUE(other.GetLastPosition(session, path));
      const std::int32_t leaf = path.Leaf().PageNo;
      path.Leaf().EntryNo = 0;
      std::uint8_t ref[6];
      other.ReadEntry(session, path, nullptr, ref);
      const std::int32_t first = DecodeRecordID(ref).PageNo;
      for (int k = 0; k < 8; ++k) Delete(session, tree, *std::prev(keys.find(first)));
      while (LastLeaf(session) == leaf) Delete(session, tree, *keys.rbegin());
    }
  };
  const struct {
    const char* name;
    std::function<void(Run&)> change;
  } cases[] = {
      {"the session deletes keys until the last leaf merges away",
       [](Run& r) { r.MergeLastLeafAway(S, r.f.tree); }},
      {"the session's new leaves are rolled back",
       [](Run& r) {
         const std::set<std::int32_t> before = r.keys;
         r.Append(S, r.f.tree, 40);
         r.f.pm.CancelChanges(S);
         r.keys = before;
       }},
      {"another session appends past the edge and commits",
       [](Run& r) {
         r.Append(T, r.f.tree, 40);
         r.f.pm.ApplyChanges(T);
       }},
      {"another tree object halves the last leaf and commits",
       [](Run& r) {
         // Keys inside its last gaps, until it splits (a neighbour takes
         // entries first).
         const std::int32_t leaf = r.LastLeaf(T);
         for (std::int32_t key = *r.keys.rbegin() - 1; r.LastLeaf(T) == leaf; --key) {
           ASSERT_GT(key, *r.keys.rbegin() - 300);
           if (key % 10) r.Insert(T, r.other, key);
         }
         r.f.pm.ApplyChanges(T);
       }},
      {"another tree object merges the last leaf away and commits",
       [](Run& r) {
         r.MergeLastLeafAway(T, r.other);
         r.f.pm.ApplyChanges(T);
       }},
  };
  // Each case in its own function: a failed one does not end the others.
  const auto run = [](const std::function<void(Run&)>& change) {
    Run r;
    r.Append(S, r.f.tree, 60);
    r.f.pm.ApplyChanges(S);
    // Past the session's own commit, into a last leaf with room.
    r.Append(S, r.f.tree, 2);
    r.f.pm.ApplyChanges(S);
    change(r);
    for (std::int32_t i = 0; i < 40; ++i) {
      ASSERT_NO_THROW(r.Append(S, r.f.tree, 1)) << "append " << i;
      std::vector<std::int32_t> walked;
      TKDXKeyPath path;
      std::uint8_t ref[6];
      for (bool ok = r.other.GetFirstPosition(S, path); ok; ok = r.other.GetNextPosition(S, path)) {
        r.other.ReadEntry(S, path, nullptr, ref);
        walked.push_back(DecodeRecordID(ref).PageNo);
      }
      ASSERT_EQ(walked, std::vector<std::int32_t>(r.keys.begin(), r.keys.end())) << "append " << i;
      ASSERT_EQ(r.other.CheckIntegrity(S), static_cast<std::int64_t>(r.keys.size())) << "append " << i;
    }
    r.f.pm.ApplyChanges(S);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.change);
  }
}

TEST(BTreePages, IntegerKeySearchesLandRightHoweverTheKeysSpreadOverAPage) {
  // Searches of an integer key start where the values of a page's first
  // and last entries put it: on the entry for keys counted up, far from it
  // for keys bunched or spread unevenly. Full 4 KiB pages (hundreds of
  // entries), keys in the tree and between them, both orders.
  struct Case {
    const char* name;
    std::vector<std::int32_t> keys;
  };
  std::vector<Case> cases = {{"counted up", {}}, {"squares", {}}, {"bunched, duplicated and extreme", {}}};
  for (std::int32_t i = 0; i < 3000; ++i) cases[0].keys.push_back(i + 1);
  for (std::int32_t i = 0; i < 2000; ++i) cases[1].keys.push_back(i * i);
  std::mt19937 rng(7);
  for (std::int32_t i = 0; i < 2500; ++i) {
    const auto pick = rng() % 10;
    cases[2].keys.push_back(pick < 6   ? static_cast<std::int32_t>(rng() % 40)
                            : pick < 8 ? 1'000'000 + static_cast<std::int32_t>(rng() % 5) * 7
                            : pick < 9 ? std::numeric_limits<std::int32_t>::max() - static_cast<std::int32_t>(rng() % 3)
                                       : std::numeric_limits<std::int32_t>::min() + static_cast<std::int32_t>(rng() % 3));
  }
  for (const Case& c : cases) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (descending ? ", descending" : ""));
      const TKDXIndexDef def = MakeIndexDef({"N"}, {descending});
      Fixture f({{"N", aftInteger, 0}}, def, 4096);
      Model model(ModelLess{&f.store, &def});
      std::set<std::int64_t> probes;
      std::int32_t id = 0;
      for (const std::int32_t k : c.keys) {
        auto record = f.store.NewRecord();
        f.store.SetInt(record, 0, k);
        model.insert({record, id});
        f.Insert(id++, record);
        for (const std::int64_t near : {std::int64_t{k} - 1, std::int64_t{k}, std::int64_t{k} + 1})
          if (near >= std::numeric_limits<std::int32_t>::min() && near <= std::numeric_limits<std::int32_t>::max())
            probes.insert(near);
      }
      ASSERT_GE(f.tree.Depth(kSession), 2);
      for (const std::int64_t k : probes) {
        auto record = f.store.NewRecord();
        f.store.SetInt(record, 0, static_cast<std::int32_t>(k));
        CheckSearches(f, model, record);
        if (HasFailure()) return;
      }
      CheckSearches(f, model, f.store.NewRecord());  // null
    }
  }
}

TEST(BTreePages, DescendingPartPutsNullsLast) {
  Fixture f({{"N", aftInteger, 0}}, MakeIndexDef({"N"}, {true}), 4096);
  auto r = f.store.NewRecord();
  f.Insert(0, r);  // null
  f.store.SetInt(r, 0, 5);
  f.Insert(1, r);
  f.store.SetInt(r, 0, 9);
  f.Insert(2, r);
  EXPECT_EQ(Walk(f.tree), (std::vector<std::int32_t>{2, 1, 0}));
}

TEST(BTreePages, TruncatedStringsAreOrderedByFullValue) {
  Fixture f({{"S", aftString, 30}}, MakeIndexDef({"S"}, {}, {}, 10), 4096);
  auto r = f.store.NewRecord();
  f.store.SetStr(r, 0, "ABCDEFGHIJ-zeta");
  f.Insert(0, r);
  f.store.SetStr(r, 0, "ABCDEFGHIJ-alpha");
  f.Insert(1, r);
  f.store.SetStr(r, 0, "ABCDEFGHIJ-mu");
  f.Insert(2, r);
  f.store.SetStr(r, 0, "ABCDEFGHI");
  f.Insert(3, r);
  EXPECT_EQ(f.keyRef.Parts[0].ShortSize, 13);
  EXPECT_EQ(Walk(f.tree), (std::vector<std::int32_t>{3, 1, 2, 0}));
  EXPECT_TRUE(f.Delete(2));
  EXPECT_EQ(Walk(f.tree), (std::vector<std::int32_t>{3, 1, 0}));
}

TEST(BTreePages, EqualKeysKeepRecordIdOrderAndDeleteExactlyTheGivenId) {
  Fixture f({{"N", aftInteger, 0}}, MakeIndexDef({"N"}), 256);
  auto r = f.store.NewRecord();
  f.store.SetInt(r, 0, 7);
  for (std::int32_t id : {40, 3, 25, 11, 90, 1, 60}) f.Insert(id, r);
  for (std::int32_t id = 100; id < 200; ++id) f.Insert(id, r);
  auto walked = Walk(f.tree);
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
  EXPECT_TRUE(f.Delete(25));
  walked = Walk(f.tree);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), 25), 0);
  EXPECT_EQ(walked.size(), 106u);
  // An id that is not there is not found, whatever its key.
  auto key = f.keyRef.AllocShortKeyBuffer();
  f.keyRef.MakeShortKeyFromRecordBuffer(r.data(), key.data());
  EXPECT_FALSE(f.tree.DeleteLeafEntry(kSession, key.data(), Ref(25).data()));
}

TEST(BTreePages, MergeIntoRightNeighbourKeepsSeparatorsExact) {
  // Deleting from the left end makes the leftmost pages merge into their
  // right neighbours; every separator must still equal or bound its child.
  Fixture f({{"N", aftInteger, 0}}, MakeIndexDef({"N"}), 128);
  f.InsertAscending(400);
  for (std::int32_t i = 0; i < 400; ++i) {
    ASSERT_TRUE(f.Delete(i));
    ASSERT_EQ(f.tree.CheckIntegrity(kSession), 399 - i);
    if (i % 37 == 0) {
      // A search for every remaining key finds it.
      for (std::int32_t k = i + 1; k < 400; k += 13) {
        auto probe = f.store.NewRecord();
        f.store.SetInt(probe, 0, k);
        auto key = f.keyRef.AllocShortKeyBuffer();
        f.keyRef.MakeShortKeyFromRecordBuffer(probe.data(), key.data());
        TKDXKeyPath path;
        ASSERT_TRUE(f.tree.FindEntry(kSession, key.data(), Ref(k).data(), path)) << k;
      }
    }
  }
  f.pm.ApplyChanges(kSession);  // freed pages are given back at commit
  EXPECT_EQ(f.pm.AllocatedPageCount(), 1);
}

TEST(BTreePages, IntegrityCheckFindsBrokenOrderAndLinks) {
  Fixture f({{"N", aftInteger, 0}}, MakeIndexDef({"N"}), 256);
  f.InsertAscending(100);
  TKDXKeyPath path;
  ASSERT_TRUE(f.tree.GetFirstPosition(kSession, path));
  const std::int32_t leafNo = path.Leaf().PageNo;
  auto expectCode = [&](std::int32_t code) {
    try {
      f.tree.CheckIntegrity(kSession);
      ADD_FAILURE() << "expected " << code;
    } catch (const EKDXException& e) {
      EXPECT_EQ(e.NativeError(), code) << e.what();
    }
  };
  {
    auto leaf = TKDXBTreePage::GetIndexPage(f.pm, f.keyRef, kSession, leafNo);
    std::vector<std::uint8_t> k0(leaf->GetPKey(0), leaf->GetPKey(0) + 5), k1(leaf->GetPKey(1), leaf->GetPKey(1) + 5);
    leaf->UpdateKey(0, k1.data());
    leaf->UpdateKey(1, k0.data());
  }
  expectCode(20028);
  {
    auto leaf = TKDXBTreePage::GetIndexPage(f.pm, f.keyRef, kSession, leafNo);
    std::vector<std::uint8_t> k0(leaf->GetPKey(0), leaf->GetPKey(0) + 5), k1(leaf->GetPKey(1), leaf->GetPKey(1) + 5);
    leaf->UpdateKey(0, k1.data());
    leaf->UpdateKey(1, k0.data());
  }
  EXPECT_EQ(f.tree.CheckIntegrity(kSession), 100);
  {
    // The leaf's last key above its parent's bound, still in order within the leaf.
    auto leaf = TKDXBTreePage::GetIndexPage(f.pm, f.keyRef, kSession, leafNo);
    auto next = TKDXBTreePage::GetIndexPage(f.pm, f.keyRef, kSession, leaf->GetRightPageNo());
    const std::int32_t last = leaf->GetEntryCount() - 1;
    std::vector<std::uint8_t> kept(leaf->GetPKey(last), leaf->GetPKey(last) + 5);
    leaf->UpdateKey(last, next->GetPKey(1));
    next.reset();
    leaf.reset();
    expectCode(20029);
    TKDXBTreePage::GetIndexPage(f.pm, f.keyRef, kSession, leafNo)->UpdateKey(last, kept.data());
  }
  EXPECT_EQ(f.tree.CheckIntegrity(kSession), 100);
  std::int32_t right = 0;
  {
    auto leaf = TKDXBTreePage::GetIndexPage(f.pm, f.keyRef, kSession, leafNo);
    right = leaf->GetRightPageNo();
    leaf->SetRightPageNo(leafNo);
  }
  expectCode(20032);
  {
    auto leaf = TKDXBTreePage::GetIndexPage(f.pm, f.keyRef, kSession, leafNo);
    leaf->SetRightPageNo(right);
    leaf->SetLeftPageNo(right);
  }
  expectCode(20033);
}

// Bytes of index pages as a damaged file holds them: every walk over the
// tree ends in the engine's error, never in a read past a page or a loop.
TEST(BTreePages, DamagedPagesRaiseTheEnginesErrorOnEveryWalk) {
  Fixture f({{"N", aftInteger, 0}}, MakeIndexDef({"N"}), 256);
  f.InsertAscending(1000);
  ASSERT_GE(f.tree.Depth(kSession), 3);
  TKDXKeyPath first;
  ASSERT_TRUE(f.tree.GetFirstPosition(kSession, first));
  const std::int32_t root = first.Items[0].PageNo, node = first.Items[1].PageNo, leaf = first.Leaf().PageNo;
  std::int32_t rightLeaf = 0;
  {
    auto page = TKDXBTreePage::GetIndexPage(f.pm, f.keyRef, kSession, leaf);
    rightLeaf = page->GetRightPageNo();
  }
  // Data-area offsets: [0] IsRoot [1] IsLeaf [2,6) left [6,10) right [10]
  // HasKeys [11] HasSuffixes [12,14) key size [14,16) entries [16,18) prefix;
  // entries from 18, a node's child number after its 5-byte key.
  struct Damage {
    const char* Name;
    std::int32_t Page;
    std::size_t Offset;
    std::vector<std::uint8_t> Bytes;
    std::int32_t Code;
  };
  const auto i32 = [](std::int32_t v) {
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                     static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  };
  const std::vector<Damage> damages{
      {"entry count's high byte", leaf, 15, {0x7F}, 20944},
      {"entry count of a node", node, 14, {0xFF, 0x00}, 20944},
      {"key size", leaf, 12, {6}, 20944},
      {"suffix flag", leaf, 11, {1}, 20944},
      {"page prefix", node, 16, {4}, 20944},
      {"keys flag", leaf, 10, {0}, 20944},
      {"a second root", leaf, 0, {1}, 20944},
      {"the root unmarked", root, 0, {0}, 20944},
      {"a leaf flag on a node", node, 1, {1}, 20944},
      {"a right link to another level", leaf, 6, i32(node), 20944},
      {"a right link below -1", leaf, 6, i32(-5), 20944},
      {"a child that is its own parent", node, 18 + 5, i32(node), 20032},
      {"a child that is the root", root, 18 + 5, i32(root), 20032},
      {"a left link in a circle", rightLeaf, 2, i32(rightLeaf), 20032},
  };
  // The page manager's wildcard type: the page header's own definitions do
  // not sit beside the value types.
  constexpr std::uint16_t kAnyPageType = 255;
  auto key = f.keyRef.AllocShortKeyBuffer();
  auto r = f.store.NewRecord();
  f.store.SetInt(r, 0, 500);
  f.keyRef.MakeShortKeyFromRecordBuffer(r.data(), key.data());
  for (const Damage& d : damages) {
    std::vector<std::uint8_t> saved;
    {
      TKDXPagePin pin = f.pm.GetPage(kSession, d.Page, kAnyPageType, false);
      std::uint8_t* data = pin->GetPageData() + d.Offset;
      saved.assign(data, data + d.Bytes.size());
      std::copy(d.Bytes.begin(), d.Bytes.end(), data);
    }
    std::set<std::int32_t> codes;
    const auto attempt = [&](const std::function<void()>& walk) {
      try {
        walk();
      } catch (const EKDXException& e) {
        codes.insert(e.NativeError());
      }
    };
    attempt([&] {
      TKDXKeyPath path;
      for (bool ok = f.tree.GetFirstPosition(kSession, path); ok; ok = f.tree.GetNextPosition(kSession, path))
        f.tree.ReadEntry(kSession, path, nullptr, nullptr);
    });
    attempt([&] {
      TKDXKeyPath path;
      for (bool ok = f.tree.GetLastPosition(kSession, path); ok; ok = f.tree.GetPriorPosition(kSession, path))
        f.tree.ReadEntry(kSession, path, nullptr, nullptr);
    });
    attempt([&] {
      TKDXKeyPath path;
      if (f.tree.FindByCondition(kSession, true, path, scGreaterEqual, key.data()))
        (void)f.tree.CountEntriesBeforeLeaf(kSession, path);
    });
    attempt([&] {
      TKDXKeyPath path;
      (void)f.tree.PositionByOrdinal(kSession, 800, path);
    });
    attempt([&] { (void)f.tree.CollectPages(kSession); });
    attempt([&] { (void)f.tree.CheckIntegrity(kSession); });
    EXPECT_EQ(codes.count(d.Code), 1u) << d.Name << ": " << ::testing::PrintToString(codes);
    {
      TKDXPagePin pin = f.pm.GetPage(kSession, d.Page, kAnyPageType, false);
      std::copy(saved.begin(), saved.end(), pin->GetPageData() + d.Offset);
    }
    ASSERT_EQ(f.tree.CheckIntegrity(kSession), 1000) << "after " << d.Name;
  }
}

}  // namespace
}  // namespace kdx
