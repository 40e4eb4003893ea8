// Tables over the managers: memory and temporary kinds, autoincrements,
// constraints, all-or-nothing changes, index navigation, ranges and
// record numbers.
#include <gtest/gtest.h>

#include "db/btree/BTreeTestTable.h"
#include "TestCursor.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "db/tables/KDXRecordIndex.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"
#include "db/core/KDXStream.h"
#include "db/tables/KDXMemEngine.h"
#include "db/storage/KDXPage.h"
#include "db/tables/KDXTempEngine.h"
#include "platform/os/FaultEnv.h"

namespace kdx {
namespace {

using test::CodeOf;

// Wraps one table's data by reference, so the table data must outlive it: the fixture resets this
// wrapper before deleting the table. It builds record buffers, reads and writes 4-byte integer
// fields at each field def's memory offset, inserts without a session and walks the table along an
// index.
struct Table {
  explicit Table(TKDXTableData& t) : data(t) {}
  // The buffer is zeroed and every field is flagged null, so a field stays null until SetInt
  // clears its flag. An insert of an untouched buffer therefore lets every autoincrement field
  // take its next counter value.
  std::vector<std::uint8_t> NewRecord() const {
    std::vector<std::uint8_t> r(data.FRecordBufferSize, 0);
    for (std::int32_t i = 0; i < data.FFieldManager->FFieldDefs.GetCount(); ++i)
      SetNullFlag(true, static_cast<std::uint32_t>(i), r.data());
    return r;
  }
  const TKDXFieldDef& F(std::int32_t i) const { return *data.FFieldManager->FFieldDefs.GetFieldDef(i); }
  // Copies exactly 4 bytes in host byte order, so it only fits 4-byte integer fields; the one-byte
  // autoincrement test writes its byte by hand instead.
  void SetInt(std::vector<std::uint8_t>& r, std::int32_t field, std::int32_t v) const {
    std::memcpy(r.data() + F(field).FMemoryOffset, &v, 4);
    SetNullFlag(false, static_cast<std::uint32_t>(field), r.data());
  }
  // Reads the 4 bytes whatever the null flag says; a null field of a fresh buffer reads as 0.
  std::int32_t GetInt(const std::vector<std::uint8_t>& r, std::int32_t field) const {
    std::int32_t v = 0;
    std::memcpy(&v, r.data() + F(field).FMemoryOffset, 4);
    return v;
  }
  // The record is taken by value, so the caller's buffer is never altered by the insert. Errors
  // from InsertRecord propagate, which lets CodeOf and MessageOf catch them.
  TKDXPageItemID Insert(std::vector<std::uint8_t> r) {
    TKDXPageItemID id;
    data.InsertRecord(nullptr, r.data(), id);
    return id;
  }
  TKDXPageItemID InsertInt(std::int32_t field, std::int32_t v) {
    auto r = NewRecord();
    SetInt(r, field, v);
    return Insert(r);
  }
  // Field `field` of every record along index `indexID` (or physical order).
  std::vector<std::int32_t> Scan(std::int32_t indexID, std::int32_t field) {
    std::vector<std::int32_t> out;
    auto r = NewRecord();
    TKDXNavigationInfo info;
    info.IndexID = indexID;
    info.RecordBuffer = r.data();
    info.FirstPosition = true;
    for (;;) {
      info.GetRecordMode = grmNext;
      if (data.GetRecordBuffer(0, info) != grrOK) break;
      out.push_back(GetInt(r, field));
    }
    return out;
  }
  TKDXTableData& data;
};

// String fields get a size of 20 and every other type 0. Callers dereference the returned pointer
// inside one full expression, which keeps the defs alive until CreateTable has returned.
std::unique_ptr<TKDXFieldDefs> Fields(const std::vector<std::pair<std::string, TKDXAdvancedFieldType>>& list) {
  auto defs = std::make_unique<TKDXFieldDefs>();
  for (const auto& [name, type] : list) {
    auto f = std::make_unique<TKDXFieldDef>();
    f->FName = name;
    f->SetFieldDefDataType(type, type == aftString ? 20 : 0);
    defs->Add(std::move(f));
  }
  return defs;
}

// Each column is added with the same two false flags and size 20 that the index def lambda of the
// add-and-delete test uses. The returned pointer belongs to `defs`.
TKDXIndexDef* AddIndex(TKDXIndexDefs& defs, const std::string& name, const std::vector<std::string>& cols,
                       bool unique = false, bool primary = false) {
  auto def = std::make_unique<TKDXIndexDef>();
  def->FName = name;
  for (const auto& c : cols) def->FIndexColumns.push_back({c, false, false, 20});
  def->FUnique = unique;
  def->FPrimary = primary;
  return static_cast<TKDXIndexDef*>(defs.Add(std::move(def)));
}

// Every test builds table "T" in its own memory database through Create. `table` then points into
// that database's table data.
class MemoryTable : public ::testing::Test {
 protected:
  void Create(const TKDXFieldDefs& fields, const TKDXConstraintDefs& constraints, const TKDXIndexDefs& indexes) {
    // Dropping any earlier "T" first lets one test call Create more than once, even after an
    // earlier Create threw partway through building the table.
    database.DeleteTableData("T");
    auto& t = database.FindOrCreateTableData("T");
    t.CreateTable(0, fields, constraints, indexes);
    // Replacing the wrapper keeps it from holding a reference to table data that was just deleted.
    table = std::make_unique<Table>(t);
  }
  // The name must be one of the table's index defs, because the found def is dereferenced without
  // a check.
  std::int32_t IndexID(const std::string& name) {
    return table->data.FIndexManager->FIndexDefs.GetIndexDefByName(name)->FObjectID;
  }
  TKDXMemoryDatabaseData database;
  std::unique_ptr<Table> table;
};

TEST_F(MemoryTable, InsertEditDeleteAndNavigateByIndex) {
  TKDXIndexDefs indexes;
  AddIndex(indexes, "BYN", {"N"});
  Create(*Fields({{"ID", aftAutoInc}, {"N", aftInteger}}), {}, indexes);
  // The records get ids 0 to 3 and ID values 1 to 4 in insert order, while field 1 holds 30, 10,
  // 20 and 40.
  for (std::int32_t v : {30, 10, 20, 40}) table->InsertInt(1, v);
  EXPECT_EQ(table->Scan(IndexID("BYN"), 1), (std::vector<std::int32_t>{10, 20, 30, 40}));
  EXPECT_EQ(table->Scan(-1, 0), (std::vector<std::int32_t>{1, 2, 3, 4}));
  // Edit the key of the record that held 10 and delete the one with 30.
  auto r = table->NewRecord();
  // Id {1, 0} is the second insert, the one holding 10; id {0, 0} holds 30. After the edit and the
  // delete, the index holds 20, 35 and 40.
  ASSERT_TRUE(table->data.ReadRecordByID(0, {1, 0}, r.data()));
  table->SetInt(r, 1, 35);
  table->data.UpdateRecord(nullptr, {1, 0}, r.data());
  table->data.DeleteRecord(nullptr, {0, 0});
  EXPECT_EQ(table->Scan(IndexID("BYN"), 1), (std::vector<std::int32_t>{20, 35, 40}));
  EXPECT_EQ(table->data.GetRecordCount(), 3);
  auto& index = table->data.FIndexManager->OpenIndex(IndexID("BYN"));
  // CheckIntegrity returns the number of entries it walked, 3 here.
  EXPECT_EQ(index.CheckIntegrity(0), 3);
  // Next from the last entry is EOF with the after-last flag; prior then gives the last.
  TKDXNavigationInfo info;
  info.IndexID = IndexID("BYN");
  info.RecordBuffer = r.data();
  info.LastPosition = true;
  info.GetRecordMode = grmNext;
  EXPECT_EQ(table->data.GetRecordBuffer(0, info), grrEOF);
  EXPECT_TRUE(info.LastPosition);
  info.GetRecordMode = grmPrior;
  EXPECT_EQ(table->data.GetRecordBuffer(0, info), grrOK);
  EXPECT_EQ(table->GetInt(r, 1), 40);
  info.GetRecordMode = grmNext;
  EXPECT_EQ(table->data.GetRecordBuffer(0, info), grrEOF);
}

// In the memory record manager an id's PageNo is the record's slot. Deleting slots 0, 5, 6 and 19
// leaves 16 live records, and the insert of 99 makes 17.
TEST_F(MemoryTable, RecordIdsAndNumbersAfterDeletes) {
  Create(*Fields({{"N", aftInteger}}), {}, {});
  auto& rm = static_cast<TKDXMemoryRecordManager&>(*table->data.FRecordManager);
  for (std::int32_t v = 0; v < 20; ++v) table->InsertInt(0, v);
  for (std::int32_t slot : {0, 5, 6, 19}) table->data.DeleteRecord(nullptr, {slot, 0});
  EXPECT_EQ(table->InsertInt(0, 99).PageNo, 19) << "the last id goes back to the last live slot";
  std::int64_t expected = 1;
  // A record's position counts only live slots and starts at 1, while FindRecord takes it from 0.
  // For example slots 1 to 4 are positions 1 to 4, and slot 7 is position 5 because slots 5 and 6
  // are skipped.
  for (std::int32_t slot = 0; slot < 20; ++slot) {
    if (rm.IsDeleted(slot)) continue;
    EXPECT_EQ(rm.GetTablePositionByRecordID(slot), expected);
    EXPECT_EQ(rm.FindRecord(expected - 1), slot);
    const std::int64_t approx = rm.GetApproximateRecNo(0, {slot, 0});
    EXPECT_GE(approx, 1);
    EXPECT_LE(approx, rm.FRecordCount);
    ++expected;
  }
  EXPECT_EQ(expected - 1, rm.FRecordCount);
  // Every live slot is deleted, so the table is empty before the next insert.
  for (std::int32_t slot = 0; slot < 20; ++slot)
    if (!rm.IsDeleted(slot)) table->data.DeleteRecord(nullptr, {slot, 0});
  EXPECT_EQ(table->InsertInt(0, 1).PageNo, 0) << "an emptied table starts again at id 0";
}

TEST_F(MemoryTable, AutoincrementCounters) {
  auto fields = Fields({{"ID", aftAutoInc}, {"SMALL", aftAutoIncShortint}});
  fields->GetFieldDef(1)->FAutoincMaxValue = 0;  // no own limit: the type's range
  Create(*fields, {}, {});
  auto& fm = *table->data.FFieldManager;
  auto r = table->NewRecord();
  // Both fields are null, so ID takes 1 and SMALL takes 1. `r` keeps its null flags because Insert
  // copies the buffer.
  table->Insert(r);
  EXPECT_EQ(fm.FLastAutoIncValues[0], 1);
  // An explicit 100 above the counter moves the counter to 100, and the next null ID insert takes
  // 101. SMALL is null in all four inserts, so its counter reaches 4.
  table->SetInt(r, 0, 100);
  table->Insert(r);
  table->Insert(table->NewRecord());
  EXPECT_EQ(fm.FLastAutoIncValues[0], 101);
  table->SetInt(r, 0, 50);
  table->Insert(r);
  EXPECT_EQ(fm.FLastAutoIncValues[0], 101) << "a lower explicit value leaves the counter";
  // An explicit -1 in a one-byte field is -1, not 255.
  auto neg = table->NewRecord();
  neg[table->F(1).FMemoryOffset] = 0xFF;
  SetNullFlag(false, 1, neg.data());
  table->Insert(neg);
  EXPECT_EQ(fm.FLastAutoIncValues[1], 4);
  // The one-byte counter stops at 127.
  fm.FLastAutoIncValues[1] = 126;
  table->Insert(table->NewRecord());
  const std::int64_t countBefore = table->data.GetRecordCount();
  EXPECT_EQ(CodeOf([&] { table->Insert(table->NewRecord()); }), 20160);
  EXPECT_EQ(fm.FLastAutoIncValues[1], 127);
  EXPECT_EQ(table->data.GetRecordCount(), countBefore);
  // Emptying the table sets the counters back to 0.
  table->data.EmptyTable(0);
  EXPECT_EQ(fm.FLastAutoIncValues[0], 0);
}

// Field A stops at 3. Field B also stops at 3, but it wraps around to its minimum of 1.
TEST_F(MemoryTable, MaximumWithAndWithoutCycling) {
  auto fields = Fields({{"A", aftAutoInc}, {"B", aftAutoInc}});
  fields->GetFieldDef(0)->FAutoincMaxValue = 3;
  fields->GetFieldDef(1)->FAutoincMaxValue = 3;
  fields->GetFieldDef(1)->FAutoincCycled = true;
  fields->GetFieldDef(1)->FAutoincMinValue = 1;
  Create(*fields, {}, {});
  auto& fm = *table->data.FFieldManager;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fm.GetNextAutoincVal(1), i + 1);
  EXPECT_EQ(fm.GetNextAutoincVal(1), 1);
  for (int i = 0; i < 3; ++i) fm.GetNextAutoincVal(0);
  // A fourth value for A is refused with the same code as the full one-byte counter. Field index 2
  // does not exist here, and it gives a code of its own.
  EXPECT_EQ(CodeOf([&] { fm.GetNextAutoincVal(0); }), 20160);
  EXPECT_EQ(CodeOf([&] { fm.GetNextAutoincVal(2); }), 30402);
}

TEST_F(MemoryTable, ConstraintViolationsAndAtomicFailures) {
  TKDXIndexDefs indexes;
  AddIndex(indexes, "PKIDX", {"K"}, true, true);
  AddIndex(indexes, "UQ", {"U"}, true);
  TKDXConstraintDefs constraints;
  constraints.AddPK("PK_T", {"K"})->FIndexName = "PKIDX";
  constraints.AddUnique("UQ_T", {"U"})->FIndexName = "UQ";
  constraints.AddNotNull("", "NN");
  auto* check = constraints.AddCheck("CK", "C");
  check->FMinValue.SetDataAsSignedInt32(0);
  check->FMaxValue.SetDataAsSignedInt32(9);
  Create(*Fields({{"K", aftInteger}, {"U", aftInteger}, {"NN", aftInteger}, {"C", aftInteger}, {"AI", aftAutoInc}}),
         constraints, indexes);
  // Builds a record that passes every constraint: NN and C are 0, and K and U are the values
  // passed in.
  auto good = [&](std::int32_t k, std::int32_t u) {
    auto r = table->NewRecord();
    table->SetInt(r, 0, k);
    table->SetInt(r, 1, u);
    table->SetInt(r, 2, 0);
    table->SetInt(r, 3, 0);
    return r;
  };
  // This first record takes AI value 1 and holds K = 1 and U = 1, which every refused case below
  // collides with or is measured against.
  table->Insert(good(1, 1));
  // The page count taken now shows that a refused insert allocates no index pages.
  const auto pagesBefore = static_cast<TKDXMemoryTableData&>(table->data).PageManager().AllocatedPageCount();
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>()> record;
    std::int32_t code;
  };
  const std::vector<Case> cases = {
      {"duplicate primary key", [&] { return good(1, 2); }, 30319},
      {"all key columns null",
       [&] {
         auto r = good(2, 2);
         SetNullFlag(true, 0, r.data());
         return r;
       },
       30330},
      {"duplicate unique", [&] { return good(2, 1); }, 30320},
      {"not null",
       [&] {
         auto r = good(2, 2);
         SetNullFlag(true, 2, r.data());
         return r;
       },
       30026},
      {"below the check minimum",
       [&] {
         auto r = good(2, 2);
         table->SetInt(r, 3, -1);
         return r;
       },
       30029},
      {"above the check maximum",
       [&] {
         auto r = good(2, 2);
         table->SetInt(r, 3, 10);
         return r;
       },
       30030},
  };
  // After each refused insert, the record count, the AI counter and the allocated page count must
  // all be what they were, so no constraint check may leave a partial insert behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf([&] { table->Insert(c.record()); }), c.code);
    EXPECT_EQ(table->data.GetRecordCount(), 1);
    EXPECT_EQ(table->data.FFieldManager->FLastAutoIncValues[4], 1) << "the counter is what it was";
    EXPECT_EQ(static_cast<TKDXMemoryTableData&>(table->data).PageManager().AllocatedPageCount(), pagesBefore);
  }
  // The not-null constraint got its automatic name.
  EXPECT_EQ(table->data.FConstraintManager->FConstraintDefs.GetDef(2)->FName, "$C_NotNull$T$NN");
  // A null passes the check; 0 and 9 are inside; an update keeping the key passes uniqueness.
  auto r = good(2, 2);
  SetNullFlag(true, 3, r.data());
  const TKDXPageItemID id = table->Insert(r);
  table->SetInt(r, 3, 9);
  EXPECT_NO_THROW(table->data.UpdateRecord(nullptr, id, r.data()));
  // Setting U to 1 collides with the first record, so the update is refused with the
  // duplicate-unique code. The stored record and the UQ index's two entries stay as they were.
  table->SetInt(r, 1, 1);
  EXPECT_EQ(CodeOf([&] { table->data.UpdateRecord(nullptr, id, r.data()); }), 30320);
  auto stored = table->NewRecord();
  table->data.ReadRecordByID(0, id, stored.data());
  EXPECT_EQ(table->GetInt(stored, 1), 2) << "a refused update changes nothing";
  EXPECT_EQ(table->data.FIndexManager->OpenIndex(IndexID("UQ")).CheckIntegrity(0), 2);
}

// The message of the error a call raises, "" when it raises nothing.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKDXException& e) {
    return e.what();
  }
  return {};
}

// Each kind of table refuses a table without fields and a foreign key
// under codes of its own; the texts come from the one table of texts.
TEST(TableKinds, RefuseUnbuildableTablesWithTheirOwnCodesAndTexts) {
  TKDXConstraintDefs foreignKey;
  auto fk = std::make_unique<TKDXConstraintDef>(ctFK);
  fk->FName = "FK";
  foreignKey.Add(std::move(fk));
  TKDXMemoryDatabaseData memory;
  TKDXTemporaryDatabaseData temporary;
  struct Case {
    const char* what;
    TKDXDatabaseData& database;
    bool withFields;
    const TKDXConstraintDefs* constraints;
    std::string message;
  };
  // The expected texts carry the native code of each table kind, so the same refusal from the
  // memory and the temporary kinds is told apart by its code.
  const Case cases[] = {
      {"memory, no fields", memory, false, nullptr,
       "Error creating table - no fields were specified - Native error: 10025"},
      {"memory, foreign key", memory, true, &foreignKey, "Not implemented yet - Native error: 30040"},
      {"temporary, no fields", temporary, false, nullptr,
       "Error creating table - no fields were specified - Native error: 10132"},
  };
  // Each case drops and recreates "T" in its own database. Null constraints fall back to an empty
  // set, and a case without fields passes an empty field list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.database.DeleteTableData("T");
    auto& t = c.database.FindOrCreateTableData("T");
    const auto fields = Fields({{"N", aftInteger}});
    const TKDXFieldDefs none;
    const TKDXConstraintDefs noConstraints;
    EXPECT_EQ(MessageOf([&] {
                t.CreateTable(0, c.withFields ? *fields : none, c.constraints ? *c.constraints : noConstraints, {});
              }),
              c.message);
  }
}

TEST_F(MemoryTable, RefusesForeignKeysAndOversizedIndexes) {
  TKDXConstraintDefs constraints;
  auto fk = std::make_unique<TKDXConstraintDef>(ctFK);
  fk->FName = "FK";
  constraints.Add(std::move(fk));
  // Create drops the table each time, so the second attempt below starts fresh even though this
  // one threw.
  EXPECT_EQ(CodeOf([&] { Create(*Fields({{"N", aftInteger}}), constraints, {}); }), kdxErrMemoryConstraintNotSupported);
  TKDXFieldDefs big;
  auto f = std::make_unique<TKDXFieldDef>();
  f->FName = "S";
  f->SetFieldDefDataType(aftString, 2000);
  big.Add(std::move(f));
  TKDXIndexDefs indexes;
  // The string column is 2000 long, and a maximum indexed size of 1800 is refused when the index
  // is created.
  AddIndex(indexes, "BIG", {"S"})->FIndexColumns[0].FMaxIndexedSize = 1800;
  EXPECT_EQ(CodeOf([&] { Create(big, {}, indexes); }), kdxErrIndexEntryTooLarge);
}

// Index on one integer column holding 1, 2, 2, 2, 3 (record ids 0..4).
class RangeIndex : public MemoryTable {
 protected:
  void SetUp() override {
    TKDXIndexDefs indexes;
    AddIndex(indexes, "BYN", {"N"});
    Create(*Fields({{"N", aftInteger}}), {}, indexes);
    for (std::int32_t v : {2, 1, 2, 3, 2}) table->InsertInt(0, v);
    index = &table->data.FIndexManager->OpenIndex(IndexID("BYN"));
  }
  // FindRecord takes the end condition before the start condition. The first call restarts the
  // search, later calls go on from `info`, and the loop collects ids until FindRecord returns
  // false.
  std::vector<std::int32_t> Range(const TKDXScanSearchCondition* start, const TKDXScanSearchCondition* end,
                                  bool forward) {
    std::vector<std::int32_t> ids;
    TKDXIndexSearchInfo info;
    TKDXPageItemID id;
    for (bool restart = true; index->FindRecord(0, restart, &info, id, end, start, forward); restart = false)
      ids.push_back(id.PageNo);
    return ids;
  }
  TKDXBTreeRecordIndex* index = nullptr;
};

TEST_F(RangeIndex, ScansAndSearchesByCondition) {
  // Builds a one-field key condition from a full record buffer whose field 0 holds `v`. The bytes
  // are copied into memory taken from the memory manager.
  auto key = [&](std::int32_t v, TKDXSearchCondition c) {
    auto cond = std::make_unique<TKDXScanSearchCondition>();
    auto r = table->NewRecord();
    table->SetInt(r, 0, v);
    cond->KeyRecordBufferSize = static_cast<std::uint32_t>(r.size());
    cond->KeyRecordBuffer = static_cast<std::uint8_t*>(MemoryManager().GetMem(r.size()));
    std::memcpy(cond->KeyRecordBuffer, r.data(), r.size());
    cond->KeyFieldCount = 1;
    cond->Condition = c;
    return cond;
  };
  // Ids by value: 1 -> 1; 2 -> 0, 2, 4; 3 -> 3.
  const auto ge2 = key(2, scGreaterEqual), le2 = key(2, scLowerEqual), gt2 = key(2, scGreater);
  // The range is inclusive from >= 2 to <= 2 forward, so it returns the three 2s in id order. With
  // no end, > 2 returns only id 3, and walking backward gives the 2s in reverse.
  EXPECT_EQ(Range(ge2.get(), le2.get(), true), (std::vector<std::int32_t>{0, 2, 4}));
  EXPECT_EQ(Range(gt2.get(), nullptr, true), (std::vector<std::int32_t>{3}));
  EXPECT_EQ(Range(le2.get(), ge2.get(), false), (std::vector<std::int32_t>{4, 2, 0}));
  struct Case {
    TKDXSearchCondition condition;
    std::int32_t value;
    bool first;
    std::int32_t expectedID;  // -1: nothing found
  };
  // `first` picks the first match in index order, and false picks the last. For example, < 2
  // matches only the 1 (id 1) either way, = 2 gives 0 or 4, and scNone gives the lowest id 1 or
  // the highest id 3.
  const Case cases[] = {
      {scLower, 2, true, 1},          {scLower, 2, false, 1},      {scLower, 1, true, -1},
      {scEqual, 2, true, 0},          {scEqual, 2, false, 4},      {scEqual, 5, true, -1},
      {scGreater, 2, true, 3},        {scGreater, 2, false, 3},    {scGreater, 3, false, -1},
      {scLowerEqual, 2, false, 4},    {scLowerEqual, 0, true, -1}, {scGreaterEqual, 2, true, 0},
      {scGreaterEqual, 4, false, -1}, {scNone, 0, true, 1},        {scNone, 0, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "condition " << int(c.condition) << " value " << c.value << " first "
                                    << c.first);
    TKDXKeyPath path;
    const bool found = index->FindByCondition(0, c.first, *key(c.value, c.condition), path);
    EXPECT_EQ(found, c.expectedID >= 0);
    if (found) {
      EXPECT_EQ(index->GetRecordIDByIndexPosition(0, path).PageNo, c.expectedID);
    }
  }
  // The estimate is the distance between the two bounds' positions: 3/5 - 1/5 of 5.
  EXPECT_EQ(index->GetApproxRangeRecordCount(0, *ge2, *le2, 5), 2);
}

// Record numbers follow index order 1(1), 2(0), 2(2), 2(4), 3(3). So id 1 is number 1, id 4 is
// number 4 and number 5 is id 3, while the unknown id 9 gives -1.
TEST_F(RangeIndex, RecordNumbers) {
  auto r = table->NewRecord();
  table->data.ReadRecordByID(0, {1, 0}, r.data());
  EXPECT_EQ(index->GetRecNoByRecordID(0, {1, 0}, r.data()), 1);
  table->data.ReadRecordByID(0, {4, 0}, r.data());
  EXPECT_EQ(index->GetRecNoByRecordID(0, {4, 0}, r.data()), 4);
  EXPECT_EQ(index->GetRecNoByRecordID(0, {9, 0}, r.data()), -1);
  EXPECT_EQ(index->GetRecordIDByRecNo(0, 5).PageNo, 3);
  EXPECT_EQ(index->GetRecordIDByRecNo(0, 2).PageNo, 0);
  // Number 6 lies past the 5 records, and after EmptyTable even number 1 is refused, each with its
  // own code.
  EXPECT_EQ(CodeOf([&] { index->GetRecordIDByRecNo(0, 6); }), 20075);
  table->data.EmptyTable(0);
  EXPECT_EQ(CodeOf([&] { index->GetRecordIDByRecNo(0, 1); }), 20074);
}

// Temporary indexes: served columns reuse an index, others get a session's
// own index that follows every change, catches up with changes it missed
// and goes with the session's last cursor.
TEST_F(MemoryTable, TemporaryIndexesFollowTheTableAndGoWithTheirSession) {
  TKDXIndexDefs indexes;
  AddIndex(indexes, "BYN", {"N"});
  Create(*Fields({{"N", aftInteger}, {"M", aftInteger}}), {}, indexes);
  auto insert = [&](std::int32_t n, std::int32_t m) {
    auto r = table->NewRecord();
    table->SetInt(r, 0, n);
    table->SetInt(r, 1, m);
    return table->Insert(r);
  };
  // `model` holds the M values, so the descending temporary index must read back as the model in
  // reverse.
  std::multiset<std::int32_t> model;
  for (std::int32_t i = 0; i < 300; ++i) {
    insert(i, (i * 37) % 101);
    model.insert((i * 37) % 101);
  }
  auto cursor = std::make_unique<test::TestCursor>(table->data);
  bool created = true;
  // An existing index on N serves the request, so nothing is created.
  EXPECT_EQ(table->data.FindOrCreateIndex(*cursor, {"N"}, {"ASC"}, {"CASE"}, created), IndexID("BYN"));
  EXPECT_FALSE(created);
  const std::int32_t temp = table->data.FindOrCreateIndex(*cursor, {"M"}, {"DESC"}, {"CASE"}, created);
  ASSERT_TRUE(created);
  const TKDXIndexDef& def = *static_cast<TKDXIndexDef*>(table->data.FIndexManager->FIndexDefs.GetDefByObjectId(temp));
  EXPECT_TRUE(def.FTemporary);
  EXPECT_EQ(def.FName.rfind("TEMPORARY_INDEX_", 0), 0u);
  EXPECT_EQ(table->data.FindOrCreateIndex(*cursor, {"M"}, {"DESC"}, {"CASE"}, created), temp);
  EXPECT_FALSE(created) << "the session's own temporary index serves it next time";
  auto descending = [&] { return std::vector<std::int32_t>(model.rbegin(), model.rend()); };
  EXPECT_EQ(table->Scan(temp, 1), descending());
  // Inserts, key updates and deletes reach it.
  auto r = table->NewRecord();
  // Every third slot is visited. Even slots have M set to 500 + slot, and odd slots are deleted:
  // slot 0 is updated, slot 3 deleted, slot 6 updated.
  for (std::int32_t slot = 0; slot < 300; slot += 3) {
    ASSERT_TRUE(table->data.ReadRecordByID(0, {slot, 0}, r.data()));
    model.erase(model.find(table->GetInt(r, 1)));
    if (slot % 2 == 0) {
      table->SetInt(r, 1, 500 + slot);
      table->data.UpdateRecord(nullptr, {slot, 0}, r.data());
      model.insert(500 + slot);
    } else {
      table->data.DeleteRecord(nullptr, {slot, 0});
    }
  }
  insert(1000, -5);
  model.insert(-5);
  EXPECT_EQ(table->Scan(temp, 1), descending());
  auto& tempIndex = table->data.FIndexManager->OpenIndex(temp);
  auto& permanent = table->data.FIndexManager->OpenIndex(IndexID("BYN"));
  // Both trees must hold exactly the model's count after the same changes.
  EXPECT_EQ(tempIndex.CheckIntegrity(0), static_cast<std::int64_t>(model.size()));
  EXPECT_EQ(permanent.CheckIntegrity(0), static_cast<std::int64_t>(model.size()))
      << "the temporary tree's pages never overwrote the permanent one's";
  // A record stored behind the indexes' back (as another process would)
  // is in the temporary index after a rollback.
  auto hidden = table->NewRecord();
  table->SetInt(hidden, 0, 2000);
  table->SetInt(hidden, 1, 7777);
  TKDXPageItemID hiddenID;
  // AddRecord on the record manager bypasses the indexes, so neither index has this record until
  // the rollback makes the temporary one catch up.
  ASSERT_TRUE(table->data.FRecordManager->AddRecord(0, hidden.data(), hiddenID));
  model.insert(7777);
  database.Rollback(0);
  EXPECT_EQ(table->Scan(temp, 1), descending());
  // After catching up, the temporary def's table state equals the record manager's.
  EXPECT_EQ(def.FTableState, table->data.FRecordManager->FTableState);
  // The session's last cursor takes its temporary index with it.
  auto second = std::make_unique<test::TestCursor>(table->data);
  // The first cursor goes, but the second cursor of the same session keeps the temporary index.
  cursor.reset();
  EXPECT_TRUE(table->data.FIndexManager->FIndexDefs.GetDefByObjectId(temp) != nullptr)
      << "a cursor of the same session still has the table open";
  second.reset();
  EXPECT_EQ(table->data.FIndexManager->FIndexDefs.GetDefByObjectId(temp), nullptr);
  EXPECT_EQ(table->data.FIndexManager->FIndexDefs.GetCount(), 1);
  // The hidden record never reached the permanent index, so that index is one entry short of the
  // model.
  EXPECT_EQ(permanent.CheckIntegrity(0), static_cast<std::int64_t>(model.size()) - 1)
      << "a permanent index is not rebuilt behind the scenes";
}

// Adding and deleting indexes: the constraints of unique and primary ones,
// data that already breaks them, and indexes other cursors move along.
TEST_F(MemoryTable, AddAndDeleteIndexesWithTheirConstraints) {
  Create(*Fields({{"K", aftInteger}, {"D", aftInteger}}), {}, {});
  // K holds 1, 2 and 3 and D holds 1, 0 and 1, so D has a duplicate that a unique or primary index
  // over it refuses.
  for (std::int32_t k : {1, 2, 3}) {
    auto r = table->NewRecord();
    table->SetInt(r, 0, k);
    table->SetInt(r, 1, k % 2);
    table->Insert(r);
  }
  auto& constraints = table->data.FConstraintManager->FConstraintDefs;
  auto& defs = table->data.FIndexManager->FIndexDefs;
  const auto pagesBefore = static_cast<TKDXMemoryTableData&>(table->data).PageManager().AllocatedPageCount();
  auto def = [](const std::string& name, const std::string& column, bool unique, bool primary) {
    TKDXIndexDef d;
    d.FName = name;
    d.FIndexColumns.push_back({column, false, false, 20});
    d.FUnique = unique;
    d.FPrimary = primary;
    return d;
  };
  // Refused additions leave neither index, pages nor constraint.
  struct Refused {
    const char* name;
    TKDXIndexDef index;
    std::int32_t code;
  };
  const std::vector<Refused> refused = {
      {"unique over duplicates", def("UD", "D", true, false), 30320},
      {"primary over duplicates", def("PD", "D", true, true), 30319},
      {"unknown column", def("X", "NOPE", false, false), kdxErrCannotFindIndexField},
  };
  // Each refused addition must leave no index def, no constraint and no extra pages.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf([&] { table->data.AddIndex(c.index, nullptr); }), c.code);
    EXPECT_EQ(defs.GetCount(), 0);
    EXPECT_EQ(constraints.GetCount(), 0);
    EXPECT_EQ(static_cast<TKDXMemoryTableData&>(table->data).PageManager().AllocatedPageCount(), pagesBefore);
  }
  // A primary index brings a primary-key constraint with it; adding another index under the name
  // "PK" is refused with the message checked here.
  const std::int32_t pk = table->data.AddIndex(def("PK", "K", true, true), nullptr);
  EXPECT_EQ(MessageOf([&] { table->data.AddIndex(def("PK", "D", false, false), nullptr); }),
            "Cannot create index 'PK'. Index already exists - Native error: 20022");
  ASSERT_EQ(constraints.GetCount(), 1);
  EXPECT_EQ(constraints.GetDef(0)->FConstraintType, ctPK);
  EXPECT_EQ(table->Scan(pk, 0), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(CodeOf([&] { table->InsertInt(0, 2); }), 30319);
  // A temporary cursor's index brings no constraint.
  test::TestCursor temporary(table->data);
  temporary.FTemporary = true;
  // An index added for a temporary cursor adds no constraint, although it is unique.
  const std::int32_t uniqueK = table->data.AddIndex(def("UK2", "K", true, false), &temporary);
  EXPECT_EQ(constraints.GetCount(), 1);
  // An index another cursor moves along stays.
  test::TestCursor other(table->data);
  other.FIndexID = pk;
  // `other` moves along the primary index, so it cannot be deleted. Once `other` is off it,
  // deleting an unknown id is still refused with its own code.
  EXPECT_EQ(CodeOf([&] { table->data.DeleteIndex(pk, &temporary); }), kdxErrIndexInUse);
  other.FIndexID = -1;
  EXPECT_EQ(CodeOf([&] { table->data.DeleteIndex(12345, nullptr); }), 20018);
  table->data.DeleteIndex(pk, nullptr);
  table->data.DeleteIndex(uniqueK, nullptr);
  // Deleting the primary index removed its constraint too, so a second K of 2 is accepted.
  EXPECT_EQ(constraints.GetCount(), 0) << "the primary key went with its index";
  EXPECT_NO_THROW(table->InsertInt(0, 2));
  EXPECT_EQ(table->data.GetRecordCount(), 4);
}

TEST_F(MemoryTable, RenamingFieldsAndTablesAndDeletingTables) {
  TKDXIndexDefs indexes;
  AddIndex(indexes, "BYN", {"N"}, true);
  TKDXConstraintDefs constraints;
  constraints.AddUnique("UQ", {"N"})->FIndexName = "BYN";
  constraints.AddNotNull("NN", "M");
  Create(*Fields({{"N", aftInteger}, {"M", aftInteger}}), constraints, indexes);
  // Renaming a field that does not exist is refused. "m" differs from the existing M only by case,
  // and that rename is refused as well.
  EXPECT_EQ(CodeOf([&] { table->data.RenameField("NOPE", "X"); }), 30343);
  EXPECT_EQ(CodeOf([&] { table->data.RenameField("N", "m"); }), 30344);
  table->data.RenameField("N", "NUM");
  table->data.RenameField("M", "MORE");
  // The rename reaches the index column, and the index lookup below finds it under "NUM", so field
  // names are matched without regard to case.
  table->data.RenameField("NUM", "num");  // a change of case only is no clash with itself
  EXPECT_EQ(table->data.FIndexManager->FIndexDefs.GetIndexDef(0)->FIndexColumns[0].FFieldName, "num");
  bool created = true;
  auto cursor = std::make_unique<test::TestCursor>(table->data);
  EXPECT_EQ(table->data.FindOrCreateIndex(*cursor, {"NUM"}, {"ASC"}, {"CASE"}, created), IndexID("BYN"));
  EXPECT_FALSE(created);
  auto r = table->NewRecord();
  table->SetInt(r, 0, 1);
  table->SetInt(r, 1, 1);
  table->Insert(r);
  EXPECT_EQ(CodeOf([&] { table->Insert(r); }), 30320) << "the unique constraint follows the renamed column";
  SetNullFlag(true, 1, r.data());
  table->SetInt(r, 0, 2);
  // The not-null constraint on M still holds after M was renamed to MORE.
  EXPECT_EQ(CodeOf([&] { table->Insert(r); }), 30026);

  // While another cursor has the table open it can be neither renamed nor deleted.
  database.FindOrCreateTableData("OTHER");
  // With the cursor open, neither renaming nor deleting the table is allowed without naming that
  // cursor.
  EXPECT_EQ(CodeOf([&] { table->data.RenameTable("U", nullptr); }), 10150);
  EXPECT_EQ(CodeOf([&] { database.DeleteTable("T", nullptr, false); }), 20017);
  EXPECT_NO_THROW(table->data.RenameTable("T2", cursor.get())) << "the renaming cursor itself does not count";
  EXPECT_EQ(cursor->FTableName, "T2");
  // "other" clashes with the existing OTHER, so table names are compared without regard to case as
  // well.
  EXPECT_EQ(CodeOf([&] { table->data.RenameTable("other", cursor.get()); }), kdxErrTableNameTaken);
  EXPECT_EQ(database.FindTableData("T2"), &table->data);
  // The cursor and the wrapper are released first, because both hold the table data that
  // DeleteTable removes.
  cursor.reset();
  table.reset();
  database.DeleteTable("T2", nullptr, false);
  EXPECT_EQ(database.FindTableData("T2"), nullptr);
  EXPECT_NE(database.FindTableData("OTHER"), nullptr);
}

// The pages of a memory table's indexes written to a stream and read into
// another manager, and streams damaged at each stored item.
TEST_F(MemoryTable, IndexPagesSaveAndLoadThroughAStream) {
  TKDXIndexDefs indexes;
  AddIndex(indexes, "BYN", {"N"});
  Create(*Fields({{"N", aftInteger}, {"S", aftString}}), {}, indexes);
  // The values (i * 7919) % 3001 spread the keys over the index; deleting every even slot then
  // frees index pages.
  for (std::int32_t i = 0; i < 3000; ++i) table->InsertInt(0, (i * 7919) % 3001);
  // Freed pages leave holes in the allocation map.
  for (std::int32_t slot = 0; slot < 3000; slot += 2) table->data.DeleteRecord(nullptr, {slot, 0});
  auto& source = static_cast<TKDXMemoryTableData&>(table->data).PageManager();
  ASSERT_GT(source.AllocatedPageCount(), 3);
  TKDXMemoryStream saved;
  source.SaveToStream(saved);
  const std::vector<std::uint8_t> bytes = saved.Bytes();

  TKDXMemoryPageManager loaded;
  TKDXMemoryStream in(bytes);
  loaded.LoadFromStream(in);
  EXPECT_EQ(loaded.AllocatedPageCount(), source.AllocatedPageCount());
  EXPECT_EQ(loaded.GetPageCount(), source.GetPageCount());
  // Only allocated pages are compared, byte for byte over the full memory page size; unallocated
  // ones only have to match in the allocation map.
  for (std::int32_t pageNo = 0; pageNo < source.GetPageCount(); ++pageNo) {
    ASSERT_EQ(loaded.IsAllocated(pageNo), source.IsAllocated(pageNo)) << pageNo;
    if (!source.IsAllocated(pageNo)) continue;
    TKDXPagePin a = source.GetPage(0, pageNo, ptAnyPage, false);
    TKDXPagePin b = loaded.GetPage(0, pageNo, ptAnyPage, false);
    EXPECT_EQ(std::memcmp(a->PageBuffer(), b->PageBuffer(), KDXMemoryPageSize), 0) << pageNo;
    a.Release();
    b.Release();
  }
  TKDXMemoryStream again;
  loaded.SaveToStream(again);
  // Saving the loaded manager again must reproduce the original stream exactly.
  EXPECT_EQ(again.Bytes(), bytes);

  auto put32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); };
  struct Damage {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    std::int32_t code;
  };
  const std::vector<Damage> damages = {
      {"cut inside the allocated count", [](auto& b) { b.resize(2); }, 10369},
      {"cut inside the last page number", [](auto& b) { b.resize(6); }, 10370},
      {"allocation step of 0", [&](auto& b) { put32(b, 8, 0); }, 10371},
      {"another page size",
       [](auto& b) {
         b[12] = 0;
         b[13] = 2;
       },
       10372},
      {"a page header", [](auto& b) { b[14] = 16; }, 10373},
      {"page count below the last page", [&](auto& b) { put32(b, 16, 1); }, 10374},
      {"allocated count not the map's",
       [&](auto& b) {
         put32(b, 0, 1);
         put32(b, 4, 0);
       },
       10375},
      {"cut inside the pages", [](auto& b) { b.resize(b.size() - 100); }, 10375},
  };
  // Each damage is applied to a fresh copy of the saved bytes, and the load goes into a fresh
  // manager. Two of the damages share one code.
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    auto damaged = bytes;
    d.apply(damaged);
    TKDXMemoryPageManager target;
    TKDXMemoryStream stream(damaged);
    EXPECT_EQ(CodeOf([&] { target.LoadFromStream(stream); }), d.code);
    EXPECT_EQ(target.AllocatedPageCount(), 0) << "a failed load changes nothing";
  }
}

// A table of N and S indexed by N, made while the free memory is 64 KB: a
// tenth keeps 6553 / record size records and one index page in memory.
TKDXTableData& SmallShareTable(TKDXTemporaryDatabaseData& database) {
  // The probe is forced only while CreateTable runs, so the table's memory share comes from 64 KB.
  // The probe is cleared afterwards so later tables measure the real free memory.
  MemoryManager().SetFreeMemoryProbe([] { return std::uint64_t{65536}; });
  auto& t = database.FindOrCreateTableData("SCRATCH");
  TKDXIndexDefs indexes;
  AddIndex(indexes, "BYN", {"N"});
  t.CreateTable(0, *Fields({{"N", aftInteger}, {"S", aftString}}), {}, indexes);
  MemoryManager().SetFreeMemoryProbe(nullptr);
  return t;
}

TEST(TemporaryTable, SpillsPastItsMemoryShareAndReadsBack) {
  TKDXTemporaryDatabaseData database;
  auto& t = SmallShareTable(database);
  Table table(t);
  auto& rm = static_cast<TKDXTemporaryRecordManager&>(*t.FRecordManager);
  // The share must hold fewer than 400 records, so 2000 inserts have to spill.
  ASSERT_LT(rm.MaxCachedRecordCount(), 400);
  std::vector<std::int32_t> expected;
  for (std::int32_t i = 0; i < 2000; ++i) {
    table.InsertInt(0, (i * 7919) % 2000);
    expected.push_back((i * 7919) % 2000);
  }
  EXPECT_TRUE(rm.HasSpillFile());
  EXPECT_EQ(rm.CachedRecordCount(), rm.MaxCachedRecordCount());
  // Physical order is insert order, including the spilled records, and the index gives the sorted
  // values.
  EXPECT_EQ(table.Scan(-1, 0), expected);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(table.Scan(t.FIndexManager->FIndexDefs.GetIndexDef(0)->FObjectID, 0), expected);
  // A delete on this table is refused with the code checked here.
  EXPECT_EQ(CodeOf([&] { t.DeleteRecord(nullptr, {0, 0}); }), -10);
  // Emptying the table also drops its spill file.
  t.EmptyTable(0);
  EXPECT_FALSE(rm.HasSpillFile());
  EXPECT_EQ(table.Scan(-1, 0).size(), 0u);
}

// The same over a file system that fails, for the record spill and the
// index pages' file alike: the insert whose write fails is refused (a
// page write raises with the system's reason), every record inserted
// before reads back in both orders, and once the device is back the
// inserts go on.
TEST(TemporaryTable, AFailedSpillRefusesOnlyTheInsertItHits) {
  using Op = kavel::os::FaultEnv::Op;
  struct Case {
    const char* name;
    std::function<void(kavel::os::FaultEnv&)> arm;
    const char* says;
  };
  // The record spill answers only that the record was not added; the index
  // pages' file gives the system's reason.
  const std::vector<Case> cases = {
      {"EIO at an index page", [](auto& e) { e.FailNth(Op::Write, 1, EIO); }, "Input/output error (error 5)"},
      {"EIO at the 60th write", [](auto& e) { e.FailNth(Op::Write, 60, EIO); }, "Input/output error (error 5)"},
      {"disk full", [](auto& e) { e.FillDiskFrom(1); }, "Error adding record"},
      {"index page torn half-way through a commit", [](auto& e) { e.TearNthWrite(30); }, "torn at a sector edge"},
      {"the index file cannot grow", [](auto& e) { e.FailNth(Op::Truncate, 1, ENOSPC); },
       "No space left on device (error 28)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh in-memory file system wrapped in the fault layer. FEnv is set before
    // the table is made, so both spill files are created through it.
    kavel::os::MemEnv memory;
    kavel::os::FaultEnv env(memory);
    TKDXTemporaryDatabaseData database;
    database.FEnv = &env;
    auto& t = SmallShareTable(database);
    Table table(t);
    const std::int32_t index = t.FIndexManager->FIndexDefs.GetIndexDef(0)->FObjectID;
    std::vector<std::int32_t> expected;
    std::vector<std::string> errors;
    for (std::int32_t i = 0; i < 2000; ++i) {
      // The fault is armed only at the 1000th insert, so half the records are stored before
      // anything fails.
      if (i == 1000) c.arm(env);
      const std::int32_t n = (i * 7919) % 2000;
      try {
        table.InsertInt(0, n);
        expected.push_back(n);
      } catch (const EKDXException& e) {
        errors.emplace_back(e.what());
        // Disarming right after the first failure means the device works again, and the later
        // inserts must succeed.
        env.Disarm();
      }
    }
    ASSERT_EQ(errors.size(), 1u) << "only the insert the fault hit is refused";
    EXPECT_NE(errors[0].find(c.says), std::string::npos) << errors[0];
    // `expected` holds only the accepted values, so the count and both scans must match it
    // exactly.
    EXPECT_EQ(t.GetRecordCount(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(table.Scan(-1, 0), expected);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(table.Scan(index, 0), expected);
    EXPECT_EQ(env.Count(Op::Create), 2) << "both spill files are made through the Env";
  }
}

}  // namespace
}  // namespace kdx
