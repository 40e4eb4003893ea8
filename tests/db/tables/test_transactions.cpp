// Transactions on table data: changes wait for the commit, a rollback takes
// back records, index entries, counters and BLOB values, and a change that
// fails inside a transaction takes back only itself.
#include <gtest/gtest.h>

#include "db/btree/BTreeTestTable.h"
#include "TestCursor.h"

#include <cstring>
#include <functional>

#include "db/tables/KDXRecordIndex.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"
#include "db/tables/KDXMemEngine.h"
#include "db/tables/KDXTempEngine.h"

namespace kdx {
namespace {

using test::CodeOf;

// Builds field definitions in list order, so a field's position in the list is the number later
// passed to GetFieldDef. Only aftBlob fields get compression settings: the acaZLIB algorithm, mode
// 5 and 65536-byte blocks.
std::unique_ptr<TKDXFieldDefs> Fields(const std::vector<std::pair<std::string, TKDXAdvancedFieldType>>& list) {
  auto defs = std::make_unique<TKDXFieldDefs>();
  for (const auto& [name, type] : list) {
    auto f = std::make_unique<TKDXFieldDef>();
    f->FName = name;
    f->SetFieldDefDataType(type, 0);
    if (type == aftBlob) {
      f->FBLOBCompressionAlgorithm = acaZLIB;
      f->FBLOBCompressionMode = 5;
      f->FBLOBBlockSize = 65536;
    }
    defs->Add(std::move(f));
  }
  return defs;
}

// Makes a one-column index from test::MakeIndexDef. The one flag sets both FUnique and FPrimary,
// so every non-primary index made here accepts duplicate keys.
void AddIndex(TKDXIndexDefs& defs, const std::string& name, const std::string& column, bool primary = false) {
  auto def = std::make_unique<TKDXIndexDef>(test::MakeIndexDef({column}));
  def->FName = name;
  def->FUnique = def->FPrimary = primary;
  defs.Add(std::move(def));
}

// ID autoincrement, K primary key, N indexed.
class Ledger {
 public:
  // LOANS gets fields ID, K and N as field numbers 0, 1 and 2, which Set and Get use. The PK
  // constraint names PKIDX as its index, so key refusals come from that tree. BYN orders by N.
  explicit Ledger(TKDXDatabaseData& database) : db(database), t(database.FindOrCreateTableData("LOANS")) {
    TKDXIndexDefs indexes;
    AddIndex(indexes, "PKIDX", "K", true);
    AddIndex(indexes, "BYN", "N");
    TKDXConstraintDefs constraints;
    constraints.AddPK("PK_LOANS", {"K"})->FIndexName = "PKIDX";
    t.CreateTable(0, *Fields({{"ID", aftAutoInc}, {"K", aftInteger}, {"N", aftInteger}}), constraints, indexes);
  }
  // Every one of the three null flags is set first, and Set clears them only for K and N. ID stays
  // null in every record built here, and the tests only check it through the autoincrement
  // counter.
  std::vector<std::uint8_t> Record(std::int32_t k, std::int32_t n) const {
    std::vector<std::uint8_t> r(t.FRecordBufferSize, 0);
    for (std::uint32_t i = 0; i < 3; ++i) SetNullFlag(true, i, r.data());
    Set(r, 1, k);
    Set(r, 2, n);
    return r;
  }
  // Writes 4 bytes in native byte order at the field's FMemoryOffset and clears that field's null
  // flag. Without clearing the flag the table would read the value as null.
  void Set(std::vector<std::uint8_t>& r, std::int32_t field, std::int32_t v) const {
    std::memcpy(r.data() + t.FFieldManager->FFieldDefs.GetFieldDef(field)->FMemoryOffset, &v, 4);
    SetNullFlag(false, static_cast<std::uint32_t>(field), r.data());
  }
  // Reads the 4 bytes whatever the null flag says, so a null field gives whatever bytes the buffer
  // holds there.
  std::int32_t Get(const std::vector<std::uint8_t>& r, std::int32_t field) const {
    std::int32_t v = 0;
    std::memcpy(&v, r.data() + t.FFieldManager->FFieldDefs.GetFieldDef(field)->FMemoryOffset, 4);
    return v;
  }
  // The id comes back from InsertRecord. Refusals are read by wrapping the call in CodeOf, as the
  // key-violation checks below do.
  TKDXPageItemID Insert(std::int32_t k, std::int32_t n) {
    auto r = Record(k, n);
    TKDXPageItemID id;
    t.InsertRecord(nullptr, r.data(), id);
    return id;
  }
  // The record whose K is `k`.
  TKDXPageItemID Find(std::int32_t k) {
    // A linear walk with grmNext from FirstPosition that stops at the first record whose K
    // matches. When nothing matches, it records a gtest failure and returns an empty id, so the
    // caller still runs.
    auto r = Record(0, 0);
    TKDXNavigationInfo info;
    info.RecordBuffer = r.data();
    info.FirstPosition = true;
    for (;;) {
      info.GetRecordMode = grmNext;
      if (t.GetRecordBuffer(0, info) != grrOK) break;
      if (Get(r, 1) == k) return info.RecordID;
    }
    ADD_FAILURE() << "no record with K = " << k;
    return {};
  }
  // The record is read back by id first, so ID and K keep their stored values and only N changes.
  void Update(std::int32_t k, std::int32_t n) {
    const TKDXPageItemID id = Find(k);
    auto r = Record(0, 0);
    // ASSERT in a void helper returns from Update only; the test itself goes on.
    ASSERT_TRUE(t.ReadRecordByID(0, id, r.data()));
    Set(r, 2, n);
    t.UpdateRecord(nullptr, id, r.data());
  }
  void Delete(std::int32_t k) { t.DeleteRecord(nullptr, Find(k)); }
  std::int32_t IndexID(const std::string& name) {
    return t.FIndexManager->FIndexDefs.GetIndexDefByName(name)->FObjectID;
  }
  // Field `field` of every record along an index (-1: physical order).
  std::vector<std::int32_t> Scan(std::int32_t indexID, std::int32_t field) {
    std::vector<std::int32_t> out;
    auto r = Record(0, 0);
    TKDXNavigationInfo info;
    info.IndexID = indexID;
    info.RecordBuffer = r.data();
    info.FirstPosition = true;
    for (;;) {
      info.GetRecordMode = grmNext;
      if (t.GetRecordBuffer(0, info) != grrOK) break;
      out.push_back(Get(r, field));
    }
    return out;
  }
  // Both trees sound and holding one entry per record.
  void ExpectIndexesWhole() {
    for (const char* name : {"PKIDX", "BYN"})
      EXPECT_EQ(t.FIndexManager->OpenIndex(IndexID(name)).CheckIntegrity(0), t.GetRecordCount()) << name;
  }
  TKDXDatabaseData& db;
  TKDXTableData& t;
};

using Ints = std::vector<std::int32_t>;

// Each case names the expected K order, N order, counter and two probe keys. For example, "update,
// committed" moves K 2 from N 10 to 40, so BYN then reads 20, 30, 40.
TEST(Transactions, CommitKeepsAndRollbackUndoesEachKindOfChange) {
  struct Case {
    const char* name;
    std::function<void(Ledger&)> change;
    bool commit;
    Ints byK;   // K along the primary key
    Ints nByN;  // N along BYN
    std::int64_t lastAutoinc;
    std::int32_t freeK;   // a K the table must take now
    std::int32_t takenK;  // a K it must refuse (kdxErrPrimaryKeyConstraintViolated)
  };
  // Committed before each case: K 1, 2, 3 with N 30, 10, 20 (autoincrement 3).
  const std::vector<Case> cases = {
      {"insert, committed", [](Ledger& l) { l.Insert(4, 5); }, true, {1, 2, 3, 4}, {5, 10, 20, 30}, 4, 5, 4},
      {"insert, rolled back", [](Ledger& l) { l.Insert(4, 5); }, false, {1, 2, 3}, {10, 20, 30}, 3, 4, 3},
      {"update, committed", [](Ledger& l) { l.Update(2, 40); }, true, {1, 2, 3}, {20, 30, 40}, 3, 4, 2},
      {"update, rolled back", [](Ledger& l) { l.Update(2, 40); }, false, {1, 2, 3}, {10, 20, 30}, 3, 4, 2},
      {"delete, committed", [](Ledger& l) { l.Delete(3); }, true, {1, 2}, {10, 30}, 3, 3, 2},
      {"delete, rolled back", [](Ledger& l) { l.Delete(3); }, false, {1, 2, 3}, {10, 20, 30}, 3, 4, 3},
      {"all three, rolled back",
       [](Ledger& l) {
         l.Delete(1);
         l.Insert(1, 99);  // the freed key taken again in the same transaction
         // A record inserted and then updated inside the same transaction. After the rollback, K 7
         // is free again and the counter is back at 3 despite the two inserts.
         l.Insert(7, 1);
         l.Update(7, 50);
         l.Delete(2);
       },
       false,
       {1, 2, 3},
       {10, 20, 30},
       3,
       7,
       1},
  };
  // Each case gets a fresh memory database, so no case sees another's records or counter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKDXMemoryDatabaseData database;
    Ledger l(database);
    // These three inserts happen outside any transaction, so they are what every rollback returns
    // to.
    for (auto [k, n] : {std::pair{1, 30}, {2, 10}, {3, 20}}) l.Insert(k, n);
    // This cast holds only because the table came from a TKDXMemoryDatabaseData.
    auto& pages = static_cast<TKDXMemoryTableData&>(l.t).PageManager();
    database.StartTransaction(0);
    // A second StartTransaction on the same id is refused with this code. The first transaction
    // stays open, as the commit or rollback below needs.
    EXPECT_EQ(CodeOf([&] { database.StartTransaction(0); }), 20990);
    c.change(l);
    EXPECT_TRUE(pages.HasChanges(0)) << "nothing reaches the page manager before the commit";
    // The indexes must already agree with the uncommitted changes, before either outcome.
    l.ExpectIndexesWhole();
    if (c.commit)
      database.Commit(0, false);
    else
      database.Rollback(0);
    EXPECT_FALSE(database.InTransaction(0));
    EXPECT_FALSE(pages.HasChanges(0));
    EXPECT_EQ(l.Scan(l.IndexID("PKIDX"), 1), c.byK);
    EXPECT_EQ(l.Scan(l.IndexID("BYN"), 2), c.nByN);
    EXPECT_EQ(l.t.GetRecordCount(), static_cast<std::int64_t>(c.byK.size()));
    // A physical walk with the same count shows that no record survives outside the indexes.
    EXPECT_EQ(l.Scan(-1, 1).size(), c.byK.size());
    EXPECT_EQ(l.t.FFieldManager->FLastAutoIncValues[0], c.lastAutoinc);
    l.ExpectIndexesWhole();
    // The refused insert comes first and the accepted one second. The counter then rises by
    // exactly one, so the refusal consumed no number. For example, "insert, rolled back" ends at
    // 3, and inserting K 4 takes it to 4.
    EXPECT_EQ(CodeOf([&] { l.Insert(c.takenK, 0); }), 30319);
    EXPECT_EQ(CodeOf([&] { l.Insert(c.freeK, 0); }), 0);
    EXPECT_EQ(l.t.FFieldManager->FLastAutoIncValues[0], c.lastAutoinc + 1);
  }
}

TEST(Transactions, AFailedChangeTakesBackOnlyItself) {
  TKDXMemoryDatabaseData database;
  Ledger l(database);
  for (auto [k, n] : {std::pair{1, 30}, {2, 10}}) l.Insert(k, n);
  database.StartTransaction(0);
  // Two successful changes are made before the failing ones, so the test can show they survive.
  l.Insert(3, 20);
  l.Update(1, 5);
  // Refused before anything is touched: the duplicate key.
  EXPECT_EQ(CodeOf([&] { l.Insert(3, 1); }), 30319);
  EXPECT_EQ(l.t.FFieldManager->FLastAutoIncValues[0], 3) << "the refused insert gives its number back";
  // K 1's N is now 5, with K 2 at 10 and the new K 3 at 20.
  EXPECT_EQ(l.Scan(l.IndexID("BYN"), 2), (Ints{5, 10, 20}));
  l.ExpectIndexesWhole();

  // Refused half way: K 2's entry is missing from BYN (damage made and
  // stored before this), so its update has already taken the old entry out
  // of the primary key when BYN fails.
  database.Rollback(0);
  {
    auto r = l.Record(0, 0);
    const TKDXPageItemID id = l.Find(2);
    ASSERT_TRUE(l.t.ReadRecordByID(0, id, r.data()));
    // Removing the entry straight through the index leaves the record in the table but out of BYN.
    l.t.FIndexManager->OpenIndex(l.IndexID("BYN")).DeleteRecord(0, r.data(), id);
    // ApplyChanges runs outside any transaction, so the damaged BYN is stored before the next
    // transaction starts.
    l.t.ApplyChanges(0);
  }
  database.StartTransaction(0);
  l.Insert(3, 20);
  l.Update(1, 5);
  // Taken after the two good changes, so the comparison below shows the failed update left
  // FTableState as it found it.
  const auto tableState = l.t.FRecordManager->FTableState;
  EXPECT_EQ(CodeOf([&] { l.Update(2, 40); }), 20250);
  EXPECT_EQ(l.Scan(l.IndexID("PKIDX"), 1), (Ints{1, 2, 3})) << "the earlier changes stay";
  EXPECT_EQ(l.Scan(l.IndexID("PKIDX"), 2), (Ints{5, 10, 20})) << "the failed update left K 2 as it was";
  EXPECT_EQ(l.t.FRecordManager->FTableState, tableState);
  l.ExpectIndexesWhole();
  database.Commit(0, false);
  EXPECT_EQ(l.Scan(l.IndexID("BYN"), 1), (Ints{1, 2, 3}));
  l.ExpectIndexesWhole();
}

TEST(Transactions, RollbackReachesTemporaryIndexesAndRefusesStructureChanges) {
  TKDXMemoryDatabaseData database;
  Ledger l(database);
  for (auto [k, n] : {std::pair{1, 30}, {2, 10}}) l.Insert(k, n);
  database.StartTransaction(0);
  l.Insert(3, 20);
  // A sort index made for a cursor during the transaction.
  auto cursor = std::make_unique<test::TestCursor>(l.t);
  bool created = false;
  // The arguments give column N with DESC and CASE options. created being true shows a new
  // temporary index was built rather than an existing one reused.
  const std::int32_t temp = l.t.FindOrCreateIndex(*cursor, {"N"}, {"DESC"}, {"CASE"}, created);
  ASSERT_TRUE(created);
  // The uncommitted K 3 (N 20) already appears in descending order.
  EXPECT_EQ(l.Scan(temp, 2), (Ints{30, 20, 10}));
  // K 1's N changes from 30 to 1 in the temporary index too. After the rollback, only 30 and 10
  // remain there, so both the insert and this update are taken back.
  l.Update(1, 1);
  // Emptying the table, adding an index and dropping an index are all refused with the same code
  // while the transaction is open.
  EXPECT_EQ(CodeOf([&] { l.t.EmptyTable(0); }), 20991);
  TKDXIndexDef def = test::MakeIndexDef({"ID"});
  def.FName = "BYID";
  EXPECT_EQ(CodeOf([&] { l.t.AddIndex(def, nullptr); }), 20991);
  EXPECT_EQ(CodeOf([&] { l.t.DeleteIndex(l.IndexID("BYN"), nullptr); }), 20991);
  database.Rollback(0);
  EXPECT_EQ(l.Scan(temp, 2), (Ints{30, 10}));
  EXPECT_EQ(l.t.FIndexManager->OpenIndex(temp).CheckIntegrity(0), 2);
  l.ExpectIndexesWhole();
  l.t.AddIndex(def, nullptr);  // allowed again once the transaction is over
}

// BLOB values of a memory table: a rolled-back delete or update keeps the
// old value readable; values only undone records held are freed.
TEST(Transactions, BlobValuesFollowCommitAndRollback) {
  TKDXMemoryDatabaseData database;
  // This cast holds because the table comes from a TKDXMemoryDatabaseData; BLOBBlockCount is read
  // through it.
  auto& t = static_cast<TKDXMemoryTableData&>(database.FindOrCreateTableData("DOCS"));
  t.CreateTable(0, *Fields({{"N", aftInteger}, {"DOC", aftBlob}}), {}, {});
  // Builds a record with N set and DOC marked null, then writes 3000 bytes of one fill byte
  // through a write stream. WriteBLOBFieldToRecordBuffer puts the stream's value into the buffer.
  auto record = [&](std::int32_t n, std::uint8_t fill) {
    std::vector<std::uint8_t> r(t.FRecordBufferSize, 0);
    std::memcpy(r.data() + t.FFieldManager->FFieldDefs.GetFieldDef(0)->FMemoryOffset, &n, 4);
    SetNullFlag(false, 0, r.data());
    SetNullFlag(true, 1, r.data());
    auto stream = t.InternalCreateBlobStream(r.data(), false, bomWrite, 1);
    std::vector<std::uint8_t> value(3000, fill);
    stream->WriteBuffer(value.data(), value.size());
    t.WriteBLOBFieldToRecordBuffer(r.data(), 1, *stream);
    return r;
  };
  // Reads the value back, checks its length, and returns its first byte. An empty value returns 0,
  // so the comparison fails instead of indexing an empty vector.
  auto fillOf = [&](const TKDXPageItemID& id) {
    std::vector<std::uint8_t> r(t.FRecordBufferSize, 0);
    EXPECT_TRUE(t.ReadRecordByID(0, id, r.data()));
    auto stream = t.InternalCreateBlobStream(r.data(), false, bomRead, 1);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stream->GetSize()));
    stream->ReadBuffer(out.data(), out.size());
    EXPECT_EQ(out.size(), 3000u);
    return out.empty() ? 0 : out[0];
  };
  TKDXPageItemID id;
  auto r = record(1, 'a');
  t.InsertRecord(nullptr, r.data(), id);
  // One stored value accounts for one block here.
  ASSERT_EQ(t.BLOBBlockCount(), 1u);

  database.StartTransaction(0);
  // The delete is undone, so afterwards the same id still reads 'a' and its block was never freed.
  t.DeleteRecord(nullptr, id);
  database.Rollback(0);
  EXPECT_EQ(fillOf(id), 'a');
  EXPECT_EQ(t.BLOBBlockCount(), 1u);

  database.StartTransaction(0);
  auto edit = record(1, 'b');
  t.UpdateRecord(nullptr, id, edit.data());
  auto extra = record(2, 'c');
  TKDXPageItemID extraID;
  t.InsertRecord(nullptr, extra.data(), extraID);
  // The count is 3: the old 'a' value is kept until a commit, plus the new 'b' and 'c' values.
  EXPECT_EQ(t.BLOBBlockCount(), 3u) << "the replaced value waits for the commit";
  database.Rollback(0);
  EXPECT_EQ(fillOf(id), 'a');
  EXPECT_EQ(t.BLOBBlockCount(), 1u) << "the values of the undone update and insert are freed";

  database.StartTransaction(0);
  edit = record(1, 'd');
  t.UpdateRecord(nullptr, id, edit.data());
  // The count is 2: the old 'a' value and the new 'd' value, until the commit frees 'a'.
  EXPECT_EQ(t.BLOBBlockCount(), 2u);
  database.Commit(0, false);
  EXPECT_EQ(fillOf(id), 'd');
  EXPECT_EQ(t.BLOBBlockCount(), 1u) << "the replaced value goes at the commit";
}

// A temporary table that spills: rolled-back appends leave the records
// before them intact, in memory, in the spill page and in the spill file.
TEST(Transactions, TemporaryTableRollbackAcrossSpillPages) {
  // The fixed 64 KB probe is active only while the table is made, so MaxCachedRecordCount comes
  // out the same on every machine. Setting it back to nullptr leaves later code unaffected.
  MemoryManager().SetFreeMemoryProbe([] { return std::uint64_t{65536}; });
  TKDXTemporaryDatabaseData database;
  auto& t = database.FindOrCreateTableData("SCRATCH");
  TKDXIndexDefs indexes;
  AddIndex(indexes, "BYN", "N");
  t.CreateTable(0, *Fields({{"N", aftInteger}, {"M", aftInteger}}), {}, indexes);
  MemoryManager().SetFreeMemoryProbe(nullptr);
  auto& rm = static_cast<TKDXTemporaryRecordManager&>(*t.FRecordManager);
  const std::int64_t cached = rm.MaxCachedRecordCount();
  // Keeps the insert loops below small.
  ASSERT_LT(cached, 2000);
  // M stays null, and only N is set; BYN orders by N.
  auto insert = [&](std::int32_t n) {
    std::vector<std::uint8_t> r(t.FRecordBufferSize, 0);
    std::memcpy(r.data() + t.FFieldManager->FFieldDefs.GetFieldDef(0)->FMemoryOffset, &n, 4);
    SetNullFlag(true, 1, r.data());
    TKDXPageItemID id;
    t.InsertRecord(nullptr, r.data(), id);
  };
  auto scan = [&](std::int32_t indexID) {
    Ints out;
    std::vector<std::uint8_t> r(t.FRecordBufferSize, 0);
    TKDXNavigationInfo info;
    info.IndexID = indexID;
    info.RecordBuffer = r.data();
    info.FirstPosition = true;
    for (;;) {
      info.GetRecordMode = grmNext;
      if (t.GetRecordBuffer(0, info) != grrOK) break;
      std::int32_t v = 0;
      std::memcpy(&v, r.data() + t.FFieldManager->FFieldDefs.GetFieldDef(0)->FMemoryOffset, 4);
      out.push_back(v);
    }
    return out;
  };
  // Committed: the cache full and four records into a spill page of ten.
  Ints expected;
  // Values follow (i * 37) % 1000, so they are not in sorted order and the BYN check below means
  // something. For example, i = 0..3 gives 0, 37, 74, 111.
  for (std::int32_t i = 0; i < cached + 4; ++i) {
    insert(static_cast<std::int32_t>((i * 37) % 1000));
    expected.push_back(static_cast<std::int32_t>((i * 37) % 1000));
  }
  database.StartTransaction(0);
  for (std::int32_t i = 0; i < 25; ++i) insert(5000 + i);  // writes that page out and two more
  database.Rollback(0);
  // Physical order must be exactly the committed insert order, with none of the 5000+ values.
  EXPECT_EQ(scan(-1), expected);
  EXPECT_EQ(t.GetRecordCount(), static_cast<std::int64_t>(expected.size()));
  // Appending again writes over the undone records.
  for (std::int32_t i = 0; i < 13; ++i) {
    insert(-i);
    expected.push_back(-i);
  }
  EXPECT_EQ(scan(-1), expected);
  // Sorted, the model is what the BYN walk must return, including the values written over the
  // undone slots.
  std::sort(expected.begin(), expected.end());
  const std::int32_t byN = t.FIndexManager->FIndexDefs.GetIndexDef(0)->FObjectID;
  EXPECT_EQ(scan(byN), expected);
  // The tree must hold exactly one entry per surviving record, with no leftover entry from the
  // undone appends.
  EXPECT_EQ(t.FIndexManager->OpenIndex(byN).CheckIntegrity(0), static_cast<std::int64_t>(expected.size()));
}

}  // namespace
}  // namespace kdx
