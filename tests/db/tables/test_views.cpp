// What a cursor sees: ranges, filters and distinct over physical and index
// order, record counts and numbers in a restricted view (with the record
// bitmap built and not), FindKey, Locate and searches served by another
// index, and the bitmap following changes. Every view is checked against
// a model computed by brute force.
#include <gtest/gtest.h>

#include "db/core/KDXStream.h"

#include "db/btree/BTreeTestTable.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "TestCursor.h"
#include "db/tables/KDXRecordBitmap.h"
#include "db/tables/KDXRecordIndex.h"
#include "db/core/KDXExcept.h"
#include "db/tables/KDXMemEngine.h"

namespace kdx {
namespace {

using test::CodeOf;

using test::TestCursor;
using test::TestExpression;

// ---- Bit array ----

TEST(BitsArray, RanksAndSearchesAgreeWithABruteForceModel) {
  // The fixed seed makes failures repeatable. Sizes 7, 8 and 9 straddle a byte boundary, and fills
  // 0 and 100 give empty and full arrays.
  std::mt19937 rng(7);
  for (std::int64_t size : {1, 7, 8, 9, 64, 203}) {
    for (int fill : {0, 30, 100}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " fill " << fill);
      TKDXBitsArray bits;
      bits.SetSize(size);
      std::vector<bool> model(static_cast<std::size_t>(size));
      for (std::int64_t i = 0; i < size; ++i) {
        // With fill 0 no bit is ever set; with fill 100 every bit is.
        const bool on = static_cast<int>(rng() % 100) < fill;
        model[static_cast<std::size_t>(i)] = on;
        bits.SetBit(i, on);
      }
      std::vector<std::int64_t> set;
      for (std::int64_t i = 0; i < size; ++i)
        if (model[static_cast<std::size_t>(i)]) set.push_back(i);
      ASSERT_EQ(bits.GetNonZeroBitCount(), static_cast<std::int64_t>(set.size()));
      // GetBitNoByBitPosition(n) gives the index of the n-th set bit, counting from 0, and
      // GetBitPositionByBitNo maps back. For example, with bits 2 and 5 set, rank 1 gives 5 and
      // bit 5 gives rank 1.
      for (std::size_t n = 0; n < set.size(); ++n) {
        EXPECT_EQ(bits.GetBitNoByBitPosition(static_cast<std::int64_t>(n)), set[n]);
        EXPECT_EQ(bits.GetBitPositionByBitNo(set[n]), static_cast<std::int64_t>(n));
      }
      // Walking both ways visits exactly the set bits.
      std::vector<std::int64_t> fwd, back;
      // As used here, a first argument of true starts the walk and false steps past b. A negative
      // result ends the walk.
      for (auto b = bits.Find(true, true, 0); b >= 0; b = bits.Find(false, true, b)) fwd.push_back(b);
      // The backward walk is reversed so both walks are compared with the same ascending list.
      for (auto b = bits.Find(true, false, 0); b >= 0; b = bits.Find(false, false, b)) back.push_back(b);
      std::reverse(back.begin(), back.end());
      EXPECT_EQ(fwd, set);
      EXPECT_EQ(back, set);
      // Stored and loaded, the same bits come back.
      TKDXMemoryStream stream;
      bits.SaveToStream(stream);
      // The stream must be rewound, or LoadFromStream would start reading at its end.
      stream.SetPosition(0);
      TKDXBitsArray loaded;
      loaded.LoadFromStream(stream);
      for (std::int64_t i = 0; i < size; ++i) EXPECT_EQ(loaded.GetBit(i), model[static_cast<std::size_t>(i)]);
      EXPECT_EQ(loaded.GetNonZeroBitCount(), bits.GetNonZeroBitCount());
    }
  }
}

TEST(BitsArray, EdgesAndErrors) {
  TKDXBitsArray bits;
  bits.SetSize(10);
  bits.SetAllBits(true);
  EXPECT_EQ(bits.GetNonZeroBitCount(), 10);
  EXPECT_EQ(bits.GetBitNoByBitPosition(9), 9);
  // Shrinking drops the bits past the new end from the count.
  bits.SetSize(3);
  EXPECT_EQ(bits.GetNonZeroBitCount(), 3);
  bits.SetSize(12);
  EXPECT_EQ(bits.GetNonZeroBitCount(), 3) << "bits that come back are clear";
  bits.SetBit(1, false);
  // The bit is cleared twice to check that the count drops only once.
  bits.SetBit(1, false);
  EXPECT_EQ(bits.GetNonZeroBitCount(), 2) << "clearing a clear bit changes no count";
  const struct {
    const char* name;
    std::function<void()> call;
    std::int32_t code;
  } cases[] = {
      {"get past the end", [&] { bits.GetBit(12); }, 10394},
      {"set below zero", [&] { bits.SetBit(-1, true); }, 10395},
      {"rank past the set bits", [&] { bits.GetBitNoByBitPosition(2); }, 10428},
      {"position past the end", [&] { bits.GetBitPositionByBitNo(12); }, 10429},
  };
  // At this point size is 12 and only bits 0 and 2 are set. Index 12 is one past the end, and rank
  // 2 asks for a third set bit that does not exist.
  for (const auto& c : cases) EXPECT_EQ(CodeOf(c.call), c.code) << c.name;
  // A stream holding a single Int64 and nothing else must be rejected, not read past its end.
  TKDXMemoryStream truncated;
  truncated.WriteInt64(1000);
  truncated.SetPosition(0);
  EXPECT_EQ(CodeOf([&] { bits.LoadFromStream(truncated); }), kdxErrStreamCorrupted);
}

// ---- Views over a memory table ----

struct Row {
  // Only id.PageNo is used by the model, as the physical-order key.
  TKDXPageItemID id;
  std::int32_t n, g;
};

// N unique 0..39 inserted shuffled, G = N*7 mod 8 (groups of five spread
// over N); four records deleted to leave holes in the slots.
class TableView : public ::testing::Test {
 protected:
  // The four indexes are BYN, BYND (the same column descending), BYG on the duplicate-heavy G, and
  // UN (unique on N). Fixed shuffle seed 3 keeps physical placement the same on every run.
  void SetUp() override {
    auto fields = std::make_unique<TKDXFieldDefs>();
    for (const char* name : {"N", "G"}) {
      auto f = std::make_unique<TKDXFieldDef>();
      f->FName = name;
      f->SetFieldDefDataType(aftInteger, 0);
      fields->Add(std::move(f));
    }
    TKDXIndexDefs indexes;
    auto add = [&](const char* name, const char* column, bool descending, bool unique) {
      auto def = std::make_unique<TKDXIndexDef>();
      def->FName = name;
      def->FIndexColumns.push_back({column, descending, false, 0});
      def->FUnique = unique;
      indexes.Add(std::move(def));
    };
    add("BYN", "N", false, false);
    add("BYND", "N", true, false);
    add("BYG", "G", false, false);
    add("UN", "N", false, true);
    table = &database.FindOrCreateTableData("V");
    table->CreateTable(0, *fields, {}, indexes);
    std::vector<std::int32_t> order(40);
    for (std::int32_t i = 0; i < 40; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    for (std::int32_t n : order) Insert(n);
    for (std::int32_t n : {3, 17, 18, 33}) Delete(n);
  }
  // Every table change also goes into rows, so the model and the table stay in step.
  TKDXPageItemID Insert(std::int32_t n) {
    auto r = Record(n);
    TKDXPageItemID id;
    table->InsertRecord(nullptr, r.data(), id);
    rows.push_back({id, n, G(n)});
    return id;
  }
  // n must be present; the model and the table drop the same record.
  void Delete(std::int32_t n) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.n == n; });
    table->DeleteRecord(nullptr, it->id);
    rows.erase(it);
  }
  // For example, n = 3 gives 21 % 8 = 5. Over 0..39, each of the 8 groups holds five values.
  static std::int32_t G(std::int32_t n) { return n * 7 % 8; }
  std::vector<std::uint8_t> Record(std::int32_t n) const {
    std::vector<std::uint8_t> r(table->FRecordBufferSize, 0);
    Set(r.data(), 0, n);
    Set(r.data(), 1, G(n));
    return r;
  }
  void Set(std::uint8_t* r, std::int32_t field, std::int32_t v) const {
    std::memcpy(r + table->FFieldManager->FFieldDefs.GetFieldDef(field)->FMemoryOffset, &v, 4);
    SetNullFlag(false, static_cast<std::uint32_t>(field), r);
  }
  std::int32_t N(const std::uint8_t* r) const {
    std::int32_t v = 0;
    std::memcpy(&v, r + table->FFieldManager->FFieldDefs.GetFieldDef(0)->FMemoryOffset, 4);
    return v;
  }
  // An empty name maps to -1, which the tests use for physical order.
  std::int32_t IndexID(const std::string& name) const {
    return name.empty() ? -1 : table->FIndexManager->FIndexDefs.GetIndexDefByName(name)->FObjectID;
  }
  // Rows in the order of an index ("" for physical order).
  std::vector<Row> Ordered(const std::string& index) const {
    std::vector<Row> out = rows;
    // BYG ties are broken by PageNo, so equal groups are expected in physical order. stable_sort
    // keeps model order wherever PageNo ties too.
    std::stable_sort(out.begin(), out.end(), [&](const Row& a, const Row& b) {
      if (index == "BYN" || index == "UN") return a.n < b.n;
      if (index == "BYND") return a.n > b.n;
      if (index == "BYG") return a.g != b.g ? a.g < b.g : a.id.PageNo < b.id.PageNo;
      return a.id.PageNo < b.id.PageNo;
    });
    return out;
  }
  // A backward walk is reversed, so forward and backward walks are checked against the same
  // expected list.
  std::vector<std::int32_t> Walk(TestCursor& c, bool forward) const {
    std::vector<std::int32_t> out;
    if (forward)
      c.First();
    else
      c.Last();
    while (c.GetRecordBuffer(forward ? grmNext : grmPrior) == grrOK) out.push_back(N(c.FCurrentRecordBuffer));
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }

  TKDXMemoryDatabaseData database;
  TKDXTableData* table = nullptr;
  std::vector<Row> rows;
};

TEST_F(TableView, RangesFiltersAndDistinctAgreeWithTheModel) {
  struct Case {
    const char* name;
    std::string index;
    std::optional<std::int32_t> start, end;
    bool startExclusive, endExclusive;
    std::function<bool(const Row&)> filter;
    std::int32_t distinct;
  };
  const auto odd = [](const Row& r) { return r.n % 2 == 1; };
  const auto notFifth = [](const Row& r) { return r.n % 5 != 0; };
  const Case cases[] = {
      {"physical, whole table", "", {}, {}, false, false, nullptr, 0},
      {"index, whole table", "BYN", {}, {}, false, false, nullptr, 0},
      {"closed range", "BYN", 5, 12, false, false, nullptr, 0},
      {"open range", "BYN", 5, 12, true, true, nullptr, 0},
      {"range from a deleted key", "BYN", 17, {}, false, false, nullptr, 0},
      {"range on a descending index", "BYND", 20, 10, false, false, nullptr, 0},
      {"filter in physical order", "", {}, {}, false, false, odd, 0},
      {"filter and range", "BYN", 10, 30, false, true, odd, 0},
      {"range on duplicates", "BYG", 2, 4, false, false, nullptr, 0},
      {"distinct", "BYG", {}, {}, false, false, nullptr, 1},
      {"distinct after a filter", "BYG", {}, {}, false, false, notFifth, 1},
      {"distinct in a range", "BYG", 2, 5, true, false, notFifth, 1},
      {"empty view", "BYN", 100, {}, false, false, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestCursor cursor(*table);
    cursor.FIndexID = IndexID(c.index);
    // Range keys carry the value in the index's own column.
    auto keyOf = [&](std::int32_t v) {
      auto r = Record(0);
      // BYG ranges put the value in G (field 1); every other index keys on N (field 0).
      Set(r.data(), c.index == "BYG" ? 1 : 0, v);
      return r;
    };
    // Both buffers are always built, but an open end is passed as nullptr, which leaves that side
    // of the range unbounded.
    auto startBuf = keyOf(c.start.value_or(0)), endBuf = keyOf(c.end.value_or(0));
    if (c.start || c.end)
      cursor.ApplyRange(c.start ? startBuf.data() : nullptr, c.end ? endBuf.data() : nullptr, c.startExclusive,
                        c.endExclusive, 1, 1);
    // The filter rebuilds a Row from N alone, with an empty id; the case filters read only n.
    TestExpression filter([&](const std::uint8_t* r) { return c.filter(Row{{}, N(r), G(N(r))}); });
    if (c.filter) cursor.FFilterExpression = &filter;
    if (c.distinct) cursor.Distinct(c.distinct);

    // The model: order, range on the index key, filter, then the first of
    // every run of equal G.
    std::vector<std::int32_t> expected;
    std::optional<std::int32_t> lastGroup;
    for (const Row& r : Ordered(c.index)) {
      // sign flips the comparisons for BYND. For example, with start 20 and end 10, key 15 gives
      // -1 * (15 - 20) = 5, which is kept, while key 25 gives -5 < 0 and is skipped.
      const std::int32_t key = c.index == "BYG" ? r.g : r.n;
      const int sign = c.index == "BYND" ? -1 : 1;
      if (c.start && (c.startExclusive ? sign * (key - *c.start) <= 0 : sign * (key - *c.start) < 0)) continue;
      if (c.end && (c.endExclusive ? sign * (key - *c.end) >= 0 : sign * (key - *c.end) > 0)) continue;
      if (c.filter && !c.filter(r)) continue;
      if (c.distinct) {
        // An empty lastGroup equals no G, so the first row always passes.
        if (lastGroup == r.g) continue;
        lastGroup = r.g;
      }
      expected.push_back(r.n);
    }

    // First without the bitmap (searches), then with it (after a count).
    for (const char* pass : {"searching", "bitmap"}) {
      SCOPED_TRACE(pass);
      EXPECT_EQ(Walk(cursor, true), expected);
      EXPECT_EQ(Walk(cursor, false), expected);
      // The count is what builds the bitmap used by the second pass.
      EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int64_t>(expected.size()));
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Record numbers start at 1, and SetRecNo leaves the cursor's buffer on that record.
      ASSERT_TRUE(table->SetRecNo(cursor, static_cast<std::int64_t>(i + 1)));
      EXPECT_EQ(N(cursor.FCurrentRecordBuffer), expected[i]);
      EXPECT_EQ(cursor.GetRecNo(), static_cast<std::int64_t>(i + 1));
    }
    EXPECT_FALSE(table->SetRecNo(cursor, static_cast<std::int64_t>(expected.size() + 1)));
    if (expected.size() >= 3) {
      // Moves from the middle agree with record numbers.
      table->SetRecNo(cursor, 2);
      ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
      EXPECT_EQ(N(cursor.FCurrentRecordBuffer), expected[2]);
      cursor.DisableRecordBitmap();
      ASSERT_EQ(cursor.GetRecordBuffer(grmPrior), grrOK);
      EXPECT_EQ(N(cursor.FCurrentRecordBuffer), expected[1]);
    }
    cursor.First();
    // Right after First, the cursor sits before any record and so has no number.
    EXPECT_EQ(cursor.GetRecNo(), -1);
  }
}

TEST_F(TableView, FindKeyByCondition) {
  TestCursor cursor(*table);
  // The whole key buffer is cleared before N is set, so no value from an earlier key remains. One
  // key field means only N is compared.
  auto key = [&](std::int32_t n) {
    std::memset(cursor.FKeyBuffer, 0, table->FRecordBufferSize);
    Set(cursor.FKeyBuffer, 0, n);
    cursor.FKeyFieldCount = 1;
  };
  key(10);
  EXPECT_EQ(CodeOf([&] { table->FindKey(cursor, scEqual); }), 20258) << "no current index";
  cursor.FIndexID = IndexID("BYN");
  struct Case {
    TKDXSearchCondition condition;
    std::int32_t value;
    std::int32_t expected;  // -1: not found
  };
  // Deleted: 3, 17, 18, 33.
  const Case cases[] = {
      {scEqual, 10, 10}, {scEqual, 3, -1},     {scGreater, 16, 19}, {scGreaterEqual, 17, 19},
      {scLower, 5, 0},   {scLowerEqual, 0, 0}, {scLower, 0, -1},    {scGreater, 39, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "condition " << int(c.condition) << " value " << c.value);
    // Starting each search from First lets the test check that a failed search leaves
    // FirstPosition set.
    cursor.First();
    key(c.value);
    const bool found = cursor.FindKey(c.condition);
    EXPECT_EQ(found, c.expected >= 0);
    if (found) {
      EXPECT_EQ(N(cursor.FCurrentRecordBuffer), c.expected);
      EXPECT_FALSE(cursor.FirstPosition);
    } else {
      EXPECT_TRUE(cursor.FirstPosition) << "a failed search leaves the cursor where it was";
    }
  }
  // Inside a range the search sees only the range.
  auto start = Record(12), end = Record(20);
  cursor.ApplyRange(start.data(), end.data(), false, false, 1, 1);
  key(15);
  ASSERT_TRUE(cursor.FindKey(scLower));
  EXPECT_EQ(N(cursor.FCurrentRecordBuffer), 12);
  key(25);
  EXPECT_FALSE(cursor.FindKey(scGreaterEqual));
}

TEST_F(TableView, SearchesServedByAnotherIndexKeepTheCursorsOrder) {
  TestCursor cursor(*table);
  cursor.FIndexID = IndexID("BYG");
  const std::vector<Row> order = Ordered("BYG");
  struct Case {
    const char* name;
    const char* index;
    TKDXSearchCondition condition;
    std::int32_t value;
    std::function<bool(const Row&)> holds;
  };
  // On the descending BYND, "lower or equal to 36" in index order means N of 36 or more, which is
  // why that case holds for r.n >= 36.
  const Case cases[] = {
      {"equality on a unique index", "UN", scEqual, 21, [](const Row& r) { return r.n == 21; }},
      {"lower bound on another index", "BYN", scGreaterEqual, 30, [](const Row& r) { return r.n >= 30; }},
      {"upper bound on a descending index", "BYND", scLowerEqual, 36, [](const Row& r) { return r.n >= 36; }},
      {"nothing matches", "BYN", scGreater, 39, [](const Row&) { return false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto keyRecord = Record(c.value);
    TKDXScanSearchCondition condition;
    // The key is a whole record buffer, of which only the first key field is compared.
    condition.SetExternalKeyRecordBuffer(keyRecord.data(), table->FRecordBufferSize);
    condition.KeyFieldCount = 1;
    condition.IndexID = IndexID(c.index);
    condition.Condition = c.condition;
    std::vector<std::int32_t> expected, got;
    for (const Row& r : order)
      if (c.holds(r)) expected.push_back(r.n);
    // Every match in the cursor's order: from the start, then on from each.
    TKDXPageItemID id;
    bool fromEnd = true;
    // fromEnd is true only for the first call. Each later call goes on from the record the cursor
    // was last placed on.
    while (table->FindRecord(cursor, nullptr, false, nullptr, id, true, fromEnd, &condition)) {
      // The test moves the cursor onto each hit itself, so the next FindRecord continues from
      // there.
      ASSERT_TRUE(table->ReadRecordByID(0, id, cursor.FCurrentRecordBuffer));
      cursor.CurrentRecordID = id;
      cursor.FirstPosition = false;
      got.push_back(N(cursor.FCurrentRecordBuffer));
      fromEnd = false;
      // Stops a search that keeps returning records from looping forever.
      ASSERT_LE(got.size(), expected.size());
    }
    EXPECT_EQ(got, expected);
  }
  TKDXScanSearchCondition noIndex;
  TKDXPageItemID id;
  // A condition with no index set fails with the same code as FindKey without a current index.
  EXPECT_EQ(CodeOf([&] { table->FindRecord(cursor, nullptr, false, nullptr, id, true, true, &noIndex); }), 20258);
}

TEST_F(TableView, LocateFindsTheFirstMatchInTheCursorsOrder) {
  TestCursor cursor(*table);
  TestExpression sevens([&](const std::uint8_t* r) { return N(r) % 7 == 0; });
  const struct {
    const char* index;
    std::int32_t expected;
  } cases[] = {{"BYND", 35}, {"BYN", 0}, {"BYG", [&] {
                                            for (const Row& r : Ordered("BYG"))
                                              if (r.n % 7 == 0) return r.n;
                                            return -1;
                                          }()}};
  for (const auto& c : cases) {
    cursor.FIndexID = IndexID(c.index);
    cursor.First();
    ASSERT_TRUE(table->Locate(cursor, &sevens)) << c.index;
    EXPECT_EQ(N(cursor.FCurrentRecordBuffer), c.expected) << c.index;
  }
  TestExpression none([](const std::uint8_t*) { return false; });
  const TKDXPageItemID before = cursor.CurrentRecordID;
  EXPECT_FALSE(table->Locate(cursor, &none));
  // A failed Locate leaves the cursor on the record it held.
  EXPECT_EQ(cursor.CurrentRecordID, before);
}

TEST_F(TableView, TheBitmapFollowsChangesThroughItsCursor) {
  TestExpression even([&](const std::uint8_t* r) { return N(r) % 2 == 0; });
  for (const char* index : {"", "BYN"}) {
    SCOPED_TRACE(*index ? "index order" : "physical order");
    TestCursor cursor(*table), other(*table);
    cursor.FIndexID = IndexID(index);
    cursor.FFilterExpression = &even;
    // Counts the even rows in the model, which is what the filtered cursor should report.
    auto visible = [&] { return std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.n % 2 == 0; }); };
    ASSERT_EQ(cursor.GetRecordCount(), visible());
    auto& bitmap = table->CursorRecordBitmap(cursor);
    ASSERT_TRUE(bitmap.FActive);
    // Inserting an even and an odd record through the cursor.
    for (std::int32_t n : {100, 101}) {
      auto r = Record(n);
      // The new record is placed in the cursor's buffer, and InsertRecord(cursor) leaves the
      // cursor on it, as the next check shows.
      std::memcpy(cursor.FCurrentRecordBuffer, r.data(), r.size());
      table->InsertRecord(cursor);
      rows.push_back({cursor.CurrentRecordID, n, G(n)});
      EXPECT_EQ(N(cursor.FCurrentRecordBuffer), n);
    }
    // A physical bitmap is edited and stays current; one numbered by index
    // positions is dropped and rebuilt.
    EXPECT_EQ(bitmap.FActive && !bitmap.GetOutdated(), !*index);
    EXPECT_EQ(cursor.GetRecordCount(), visible());
    // Deleting a visible record puts the cursor on the next visible one.
    ASSERT_TRUE(table->SetRecNo(cursor, 2));
    // Walk starts from First, so before lists every visible record. SetRecNo is called again
    // because the walk moved the cursor.
    const std::vector<std::int32_t> before = Walk(cursor, true);
    table->SetRecNo(cursor, 2);
    const std::int32_t victim = N(cursor.FCurrentRecordBuffer);
    table->DeleteRecord(cursor);
    rows.erase(std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.n == victim; }));
    // The victim was before[1], so after the delete the cursor must sit on before[2] and still be
    // record number 2.
    EXPECT_EQ(N(cursor.FCurrentRecordBuffer), before[2]);
    EXPECT_EQ(cursor.GetRecNo(), 2);
    EXPECT_EQ(cursor.GetRecordCount(), visible());
    // A change through another cursor outdates the bitmap; the count follows.
    auto r = Record(102);
    std::memcpy(other.FCurrentRecordBuffer, r.data(), r.size());
    table->InsertRecord(other);
    rows.push_back({other.CurrentRecordID, 102, G(102)});
    EXPECT_TRUE(bitmap.GetOutdated() || !bitmap.FActive);
    EXPECT_EQ(cursor.GetRecordCount(), visible());
    // Only the three added records are removed. The deleted victim stays gone, and the model
    // already reflects it for the next pass.
    for (std::int32_t n : {100, 101, 102}) Delete(n);
  }
}

TEST_F(TableView, MovesAroundARecordAnotherCursorRemoved) {
  TestCursor cursor(*table), other(*table);
  cursor.FIndexID = IndexID("BYN");
  cursor.First();
  // After First, eleven grmNext steps visit 0, 1, 2, 4 … 11, since 3 is deleted, so the cursor
  // ends on 11.
  for (int i = 0; i < 11; ++i) ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  ASSERT_EQ(N(cursor.FCurrentRecordBuffer), 11);
  other.CurrentRecordID = cursor.CurrentRecordID;
  other.FirstPosition = false;
  // The other cursor deletes the same record, so the first cursor's current record no longer
  // exists. Its moves in both directions must still land on the neighbours, 12 and 10.
  table->DeleteRecord(other);
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(N(cursor.FCurrentRecordBuffer), 12);
  ASSERT_EQ(cursor.GetRecordBuffer(grmPrior), grrOK);
  EXPECT_EQ(N(cursor.FCurrentRecordBuffer), 10);
}

}  // namespace
}  // namespace kdx
