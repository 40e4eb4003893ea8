// The table dataset on real encrypted database files: ranges, keys,
// master/detail, bookmarks, BLOB fields, native date and time values, the
// read-only refusal, and other processes reading and inserting.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "DataSetSupport.h"
#include "db/components/KDXEngineError.h"
#include "db/tables/ChildProcess.h"
#include "platform/text/DateTime.h"
#include "support/KDXTestSupport.h"

namespace kdx {
namespace {

namespace ds = kavel::dataset;
using kdx::test::AppendLoan;
using kdx::testing::NativeErrorOf;

// Every test starts with a "DsTest" database open on a new file in a temporary folder and with the
// loan table created and open. TearDown closes the table before its database.
class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FileName = Folder.File("prestamos.kdx");
    Db = test::OpenTestDatabase("DsTest", FileName, true);
    test::DefineLoans(Loans, "DsTest");
    Loans.CreateTable();
    Loans.Open();
  }
  void TearDown() override {
    Loans.Close();
    Db->Close();
  }
  // Ids 1..n with Id = key % 3, names "N<key>".
  void Fill(int n) {
    // Example: Fill(9) makes keys 1..9 with Ids 1,2,0,1,2,0,1,2,0, names "N1".."N9" and amounts
    // 10..90.
    for (int i = 1; i <= n; ++i) AppendLoan(Loans, i % 3, "N" + std::to_string(i), i * 10.0);
  }
  std::vector<int> Keys() {
    // Walks the current index or range from First to Eof, so the cursor ends past the last record.
    std::vector<int> keys;
    for (Loans.First(); !Loans.Eof(); Loans.Next()) keys.push_back(Loans.FieldByName("Key").AsInteger());
    return keys;
  }
  void Range(int from, int to) {
    // The field is set after SetRangeStart and after SetRangeEnd because each call switches which
    // bound the field writes go into. ApplyRange then puts both bounds into effect.
    Loans.SetRangeStart();
    Loans.FieldByName("Id").SetAsInteger(from);
    Loans.SetRangeEnd();
    Loans.FieldByName("Id").SetAsInteger(to);
    Loans.ApplyRange();
  }

  test::TempFolder Folder;
  std::string FileName;
  std::unique_ptr<TKDXDatabase> Db;
  TKDXTable Loans{"tPrestamos"};
};

TEST_F(DataSetTest, OpeningJoinsTheDatabaseAndClosingLeavesIt) {
  EXPECT_TRUE(Loans.HasDBFlag(dbfOpened));
  EXPECT_EQ(Loans.Database(), Db.get());
  Loans.Close();
  EXPECT_EQ(Loans.DBFlags(), 0);
  EXPECT_EQ(Loans.Database(), nullptr);
  EXPECT_EQ(Db->DataSetCount(), 0u);

  TKDXTable memory;
  // The in-memory test ignores case but takes only the exact name: "MemoryBank" is an ordinary
  // database name.
  memory.SetDatabaseName("mEmOrY");
  EXPECT_TRUE(memory.InMemory());
  memory.SetDatabaseName("MemoryBank");
  EXPECT_FALSE(memory.InMemory());

  TKDXTable blank;
  blank.SetDatabaseName("DsTest");
  // A table name of only blanks counts as missing, and the failed open must not leave the table
  // joined to the database.
  blank.SetTableName("   ");
  EXPECT_THROW(blank.Open(), ds::EDatabaseError);
  EXPECT_EQ(blank.DBFlags(), 0) << "a failed open leaves the database";
  TKDXTable noDb;
  noDb.SetTableName("Prestamos");
  try {
    noDb.Open();
    FAIL();
  } catch (const ds::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DatabaseName property is blank");
  }
}

TEST_F(DataSetTest, PostedValuesReadBackAfterReopening) {
  Loans.Append();
  EXPECT_TRUE(Loans.FieldByName("Key").IsNull()) << "autoincrement values come with the post";
  Loans.FieldByName("Id").SetAsInteger(7);
  Loans.FieldByName("Nombre").SetAsString("Óscar Muñoz");
  Loans.FieldByName("Fecha").SetAsDateTime(kavel::text::EncodeDate(2026, 1, 15));
  Loans.FieldByName("Hora").SetAsDateTime(0.5);
  Loans.FieldByName("Momento").SetAsDateTime(kavel::text::EncodeDate(2026, 1, 15) + 0.75);
  Loans.FieldByName("Monto").SetAsFloat(1234.5);
  Loans.Post();
  // The autoincrement value 1 is there right after Post, before any reopen.
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 1);
  Loans.Close();
  // Reopening reads the posted values back from the file instead of from the record just posted.
  Loans.Open();
  ASSERT_EQ(Loans.RecordCount(), 1);
  EXPECT_EQ(Loans.FieldByName("Id").AsInteger(), 7);
  EXPECT_EQ(Loans.FieldByName("Nombre").AsString(), "Óscar Muñoz");
  EXPECT_DOUBLE_EQ(Loans.FieldByName("Monto").AsFloat(), 1234.5);
  EXPECT_DOUBLE_EQ(Loans.FieldByName("Momento").AsDateTime(), kavel::text::EncodeDate(2026, 1, 15) + 0.75);
  // The framework's native forms: a time as milliseconds since midnight, a
  // date as its day count plus 693594.
  std::int32_t native = 0;
  ASSERT_TRUE(Loans.FieldByName("Hora").GetData(&native));
  // The time 0.5 of a day is 0.5 × 86,400,000 ms = 43,200,000 ms since midnight.
  EXPECT_EQ(native, 43200000);
  ASSERT_TRUE(Loans.FieldByName("Fecha").GetData(&native));
  EXPECT_EQ(native, static_cast<std::int32_t>(kavel::text::EncodeDate(2026, 1, 15)) + 693594);
}

// Reading a null string as a blank one is a setting of each database: a
// data set takes it from its own database when it opens.
TEST_F(DataSetTest, ANullStringReadsAsBlankOnlyThroughADatabaseThatSaysSo) {
  Loans.Append();
  Loans.FieldByName("Id").SetAsInteger(1);
  Loans.Post();
  // A second database on its own file, with its own table, is used to show that the setting stays
  // with one database.
  auto otherDb = test::OpenTestDatabase("DsOther", Folder.File("otros.kdx"), true);
  TKDXTable others{"tOtros"};
  test::DefineLoans(others, "DsOther");
  others.CreateTable();
  others.Open();
  others.Append();
  others.FieldByName("Id").SetAsInteger(1);
  others.Post();
  EXPECT_TRUE(Loans.FieldByName("Nombre").IsNull());

  Loans.Close();
  // The setting is changed with the data set closed; it is read only when the data set opens, so
  // the reopen below is what makes it take effect.
  Db->SetNullStringAsBlankString(true);
  Loans.Open();
  EXPECT_FALSE(Loans.FieldByName("Nombre").IsNull());
  EXPECT_EQ(Loans.FieldByName("Nombre").AsString(), "");
  others.Close();
  others.Open();
  EXPECT_TRUE(others.FieldByName("Nombre").IsNull()) << "the other database keeps its own setting";
  others.Close();
  otherDb->Close();
}

// A database component that names a session made after it stays in the
// default session until a dataset of that session needs it: then it joins
// that session, where the dataset finds it, rather than the dataset opening
// a temporary database named like it.
TEST_F(DataSetTest, ADatabaseNamingALaterSessionJoinsItWhenADatasetOfThatSessionOpens) {
  // The fixture's table and database are closed so that the new component can open the same file
  // under another database name.
  Loans.Close();
  Db->Close();
  std::optional<TKDXSession> later;
  auto db = std::make_unique<TKDXDatabase>();
  db->SetDatabaseName("Second");
  db->SetDatabaseFileName(FileName);
  db->SetPassword(test::kTestPassword);
  db->SetSilentMode(true);
  db->SetSessionName("Later");
  // The session "Later" does not exist yet, so the component starts in the default session.
  EXPECT_EQ(db->Session(), &KDXDefaultSession());
  later.emplace();
  later->SetSessionName("Later");
  {
    TKDXTable t;
    t.SetSessionName("Later");
    t.SetDatabaseName("Second");
    t.SetTableName("Prestamos");
    // The table names the session "Later" and the database "Second". Opening it moves the existing
    // component into that session instead of making a temporary database with that name.
    t.Open();
    EXPECT_EQ(t.Database(), db.get());
    EXPECT_EQ(db->Session(), &*later);
  }
  // The table in the block above was destroyed first, then the component is destroyed while the
  // session it joined still exists.
  db.reset();
}

TEST_F(DataSetTest, AProviderTransactionKeepsTheDatabaseAndEndsAsAsked) {
  EXPECT_TRUE(Loans.PSIsSQLSupported());
  EXPECT_EQ(Loans.PSGetQuoteChar(), "`");
  Loans.Close();
  // The first pass ends without commit and its row is undone; the second commits. That leaves
  // exactly one row, "kept".
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    Loans.PSStartTransaction();
    // With the table closed, the provider transaction is the only thing holding the database,
    // shown by the provider flag being the one bit set.
    EXPECT_EQ(Loans.DBFlags(), 1u << dbfProvider) << "the transaction alone holds the database";
    EXPECT_TRUE(Loans.PSInTransaction());
    Loans.Open();
    AppendLoan(Loans, 1, commit ? "kept" : "undone", 1.0);
    Loans.Close();
    Loans.PSEndTransaction(commit);
    EXPECT_EQ(Loans.DBFlags(), 0u);
    EXPECT_FALSE(Db->InTransaction());
  }
  Loans.Open();
  ASSERT_EQ(Loans.RecordCount(), 1);
  EXPECT_EQ(Loans.FieldByName("Nombre").AsString(), "kept");

  // A change is applied only when the handler says so.
  EXPECT_FALSE(Loans.PSUpdateRecord(ds::TUpdateKind::ukInsert, Loans));
  std::vector<ds::TUpdateKind> seen;
  Loans.OnUpdateRecord = [&](ds::TDataSet& delta, ds::TUpdateKind kind, ds::TUpdateAction& action) {
    EXPECT_EQ(&delta, &Loans);
    seen.push_back(kind);
    // Deletes are skipped and everything else is applied, so PSUpdateRecord returns true only for
    // the modify.
    action = kind == ds::TUpdateKind::ukDelete ? ds::TUpdateAction::uaSkip : ds::TUpdateAction::uaApplied;
  };
  EXPECT_TRUE(Loans.PSUpdateRecord(ds::TUpdateKind::ukModify, Loans));
  EXPECT_FALSE(Loans.PSUpdateRecord(ds::TUpdateKind::ukDelete, Loans));
  EXPECT_EQ(seen, (std::vector<ds::TUpdateKind>{ds::TUpdateKind::ukModify, ds::TUpdateKind::ukDelete}));
}

// After a delete the data set stands on the record that followed, and Next
// goes on from there, whichever record was deleted and through which index.
TEST_F(DataSetTest, DeleteLeavesTheFollowingRecordAndNextGoesOn) {
  Fill(9);
  for (const char* index : {"PK", "ById"}) {
    SCOPED_TRACE(index);
    Loans.SetIndexName(index);
    std::vector<int> order = Keys();
    // Positions are counted in the order as it stands after the previous delete. Trace with "PK":
    // deleting at 0 removes key 1, leaving the cursor on 2 and Next on 3. Deleting at 1 then
    // removes key 3, leaving the cursor on 4 and Next on 5.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}}) {
      Loans.First();
      for (std::size_t i = 0; i < at; ++i) Loans.Next();
      Loans.Delete();
      order.erase(order.begin() + static_cast<std::ptrdiff_t>(at));
      EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), order[at]);
      Loans.Next();
      EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), order[at + 1]);
      EXPECT_EQ(Keys(), order);
    }
  }
}

TEST_F(DataSetTest, RangesRestrictAndMoveOnlyWhenTheyChange) {
  Fill(9);
  Loans.SetIndexName("ById");
  // Records with Id 1 are keys 1, 4 and 7; the record count follows the range.
  Range(1, 1);
  EXPECT_EQ(Keys(), (std::vector<int>{1, 4, 7}));
  EXPECT_EQ(Loans.RecordCount(), 3);

  int scrolls = 0;
  Loans.AfterScroll = [&](ds::TDataSet&) { ++scrolls; };
  Loans.First();
  Loans.Next();
  // The counter is reset after positioning on key 4, so only moves caused by the range calls below
  // are counted.
  scrolls = 0;
  Range(1, 1);
  EXPECT_EQ(scrolls, 0) << "the same range again does not move";
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 4);
  // A new range moves the cursor once, to key 2, the first record with Id 2.
  Range(2, 2);
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 2);

  Loans.SetIndexName("ById");
  EXPECT_EQ(Loans.RecordCount(), 3) << "the same index name changes nothing";
  Loans.SetIndexName("PK");
  EXPECT_EQ(Loans.RecordCount(), 9) << "another index drops the range";
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 2) << "and stays on the record";

  Loans.SetIndexName("ById");
  // The bounds are given as value lists here. The range 0..1 lists all Id 0 keys, then all Id 1
  // keys, each group in key order.
  Loans.SetRange({std::int64_t{0}}, {std::int64_t{1}});
  EXPECT_EQ(Keys(), (std::vector<int>{3, 6, 9, 1, 4, 7}));
  // A range that differs in one bound only is another range.
  Loans.SetRange({std::int64_t{1}}, {std::int64_t{1}});
  EXPECT_EQ(Keys(), (std::vector<int>{1, 4, 7}));
  Loans.SetRange({std::int64_t{1}}, {std::int64_t{2}});
  EXPECT_EQ(Keys(), (std::vector<int>{1, 4, 7, 2, 5, 8})) << "only the end changed";
  Loans.SetRange({std::int64_t{2}}, {std::int64_t{2}});
  EXPECT_EQ(Keys(), (std::vector<int>{2, 5, 8})) << "only the start changed";
  Loans.CancelRange();
  EXPECT_EQ(Loans.RecordCount(), 9);
}

TEST_F(DataSetTest, KeySearchesAndNearest) {
  Fill(6);
  Loans.SetIndexName("PK");
  EXPECT_TRUE(Loans.FindKey({std::int64_t{4}}));
  EXPECT_EQ(Loans.FieldByName("Nombre").AsString(), "N4");
  EXPECT_FALSE(Loans.FindKey({std::int64_t{99}}));
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 4) << "a failed search does not move";

  Loans.FindNearest({std::int64_t{99}});
  // No key is 99 or greater, so the search lands on the last key, 6.
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 6) << "beyond the last record stays on the last";
  Loans.FindNearest({std::int64_t{0}});
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 1);

  // SetKey starts editing the search key. Post here ends that key edit without writing a record,
  // and GotoNearest searches with it.
  Loans.SetKey();
  Loans.FieldByName("Key").SetAsInteger(3);
  Loans.SetKeyExclusive(true);
  Loans.Post();
  Loans.GotoNearest();
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 4) << "an exclusive key finds the next one";
}

TEST_F(DataSetTest, KeyEditingRefusesOtherFieldsAndCancelRestores) {
  Fill(3);
  Loans.SetIndexName("ById");
  Loans.SetKey();
  // The search key Id 2 is stored by Post, so that EditKey and GotoKey below find it again.
  Loans.FieldByName("Id").SetAsInteger(2);
  Loans.Post();
  Loans.EditKey();
  EXPECT_EQ(Loans.FieldByName("Id").AsInteger(), 2);
  Loans.FieldByName("Id").SetAsInteger(5);
  // Only fields of the current index can be set while editing a key. Nombre is not in ById, so it
  // is refused.
  EXPECT_EQ(NativeErrorOf([&] { Loans.FieldByName("Nombre").SetAsString("x"); }), 20019);
  Loans.Cancel();
  EXPECT_EQ(Loans.State(), ds::TDataSetState::dsBrowse);
  Loans.EditKey();
  EXPECT_EQ(Loans.FieldByName("Id").AsInteger(), 2) << "Cancel restores the previous key";
  Loans.Cancel();
  EXPECT_TRUE(Loans.GotoKey());
  // Fill(3) gives keys 1, 2, 3 with Ids 1, 2, 0, so the stored key Id 2 finds key 2.
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 2);
  EXPECT_THROW(Loans.KeyExclusive(), ds::EDatabaseError) << "the key header only while editing a key";
}

TEST_F(DataSetTest, BookmarksCompareAndValidate) {
  Fill(3);
  Loans.SetIndexName("PK");
  Loans.First();
  const ds::TBookmark first = Loans.GetBookmark();
  Loans.Last();
  const ds::TBookmark last = Loans.GetBookmark();
  // A default bookmark points at no record. It compares as greater than any real bookmark and
  // equal to another empty one.
  const ds::TBookmark none;
  EXPECT_EQ(Loans.CompareBookmarks(none, none), 0);
  EXPECT_EQ(Loans.CompareBookmarks(none, first), 1);
  EXPECT_EQ(Loans.CompareBookmarks(first, none), -1);
  EXPECT_EQ(Loans.CompareBookmarks(first, last), -1);
  EXPECT_EQ(Loans.CompareBookmarks(last, first), 1);
  EXPECT_EQ(Loans.CompareBookmarks(last, last), 0);
  EXPECT_TRUE(Loans.BookmarkValid(first));
  Loans.GotoBookmark(first);
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 1);
  Loans.Delete();
  EXPECT_FALSE(Loans.BookmarkValid(first));
  EXPECT_TRUE(Loans.BookmarkValid(last));
  // After the first record is deleted, the next one becomes record number 1.
  EXPECT_EQ(Loans.RecNo(), 1);
  Loans.Insert();
  // A record being inserted has no record number yet, so RecNo gives -1.
  EXPECT_EQ(Loans.RecNo(), -1);
  Loans.Cancel();
}

TEST_F(DataSetTest, BlobFieldsAsStreams) {
  std::string memo(250000, '\0');
  // 250,000 letters repeating a to z, so that the memo is far larger than a record and its content
  // can be checked exactly.
  for (std::size_t i = 0; i < memo.size(); ++i) memo[i] = static_cast<char>('a' + i % 26);
  Loans.Append();
  Loans.FieldByName("Id").SetAsInteger(1);
  Loans.FieldByName("Nota").SetAsString(memo);
  Loans.Post();
  Loans.Append();
  Loans.FieldByName("Id").SetAsInteger(2);
  Loans.Post();

  Loans.Close();
  Loans.Open();
  Loans.First();
  EXPECT_EQ(Loans.FieldByName("Nota").AsString(), memo);
  EXPECT_TRUE(Loans.FieldByName("Foto").IsNull());
  Loans.Edit();
  {
    auto stream = Loans.CreateBlobStream(Loans.FieldByName("Foto"), ds::TBlobStreamMode::bmWrite);
    // The bytes include 0 and 255, so that a BLOB that stopped at a zero byte or lost the high bit
    // would fail the read-back.
    const unsigned char bytes[] = {0, 1, 2, 255, 0, 7};
    EXPECT_EQ(stream->Write(bytes, sizeof bytes), sizeof bytes);
    stream->Close();
  }
  Loans.Post();
  Loans.Next();
  EXPECT_TRUE(Loans.FieldByName("Nota").IsNull());
  Loans.First();
  auto stream = Loans.CreateBlobStream(Loans.FieldByName("Foto"), ds::TBlobStreamMode::bmRead);
  EXPECT_EQ(stream->Size(), 6);
  unsigned char back[6] = {};
  EXPECT_EQ(stream->Read(back, 6), 6u);
  EXPECT_EQ(back[3], 255);
  // The read stream is dropped before the next attempt, so the browse-state write below is the
  // only stream open.
  stream.reset();
  EXPECT_EQ(NativeErrorOf([&] { Loans.CreateBlobStream(Loans.FieldByName("Foto"), ds::TBlobStreamMode::bmWrite); }),
            10111)
      << "writing a BLOB needs the edit or insert state";
}

TEST_F(DataSetTest, ReadOnlyPostIsRefusedBeforeTheEngine) {
  Fill(1);
  Loans.Append();
  Loans.FieldByName("Id").SetAsInteger(3);
  Loans.SetReadOnly(true);
  Loans.Handle()->FErrorCode = 77;  // an engine call would reset it
  EXPECT_EQ(NativeErrorOf([&] { Loans.Post(); }), 10032);
  // The error code is still 77, which shows the refusal came without any call into the engine.
  EXPECT_EQ(Loans.Handle()->FErrorCode, 77);
  Loans.Handle()->FErrorCode = 0;
  // The marker is cleared before Cancel so that later calls start from a clean code; Cancel drops
  // the unposted append.
  Loans.Cancel();
  EXPECT_THROW(Loans.Edit(), ds::EDatabaseError) << "the framework refuses an edit";
  Loans.SetReadOnly(false);
  // The append was never posted, so only the record from Fill(1) is counted.
  EXPECT_EQ(Loans.RecordCount(), 1);
}

TEST_F(DataSetTest, CalculatedWideStringsLiveInTheRecordBuffer) {
  Fill(4);
  Loans.Close();
  // Fields are made for each stored definition because adding any field by hand means the data set
  // uses only the fields listed.
  for (int i = 0; i < Loans.FieldDefs().Count(); ++i)
    Loans.Fields().Add(std::make_unique<ds::TField>(Loans, Loans.FieldDefs()[i]));
  // A wide string calculated field of size 30. Its value is kept in the record buffer beside the
  // stored fields.
  ds::TFieldDef calc{"Etiqueta", ds::TFieldType::ftWideString, 30, false, 100, 0};
  Loans.Fields().Add(std::make_unique<ds::TField>(Loans, calc, ds::TFieldKind::fkCalculated));
  Loans.OnCalcFields = [](ds::TDataSet& d) {
    d.FieldByName("Etiqueta").SetAsString("«" + d.FieldByName("Nombre").AsString() + "» ñ");
  };
  Loans.Open();
  std::vector<std::string> labels;
  for (Loans.First(); !Loans.Eof(); Loans.Next()) labels.push_back(Loans.FieldByName("Etiqueta").AsString());
  EXPECT_EQ(labels, (std::vector<std::string>{"«N1» ñ", "«N2» ñ", "«N3» ñ", "«N4» ñ"}));
  // Lookup works the calculated fields out for the record it finds.
  Loans.First();
  EXPECT_EQ(Loans.Lookup("Nombre", {std::string("N3")}, "Etiqueta;Key"), (std::vector<std::string>{"«N3» ñ", "3"}));
  // Lookup computed the label for the record it found, yet the current record and its label are
  // still those of N1.
  EXPECT_EQ(Loans.FieldByName("Etiqueta").AsString(), "«N1» ñ");
  // The hand-made fields and the handler are removed so the table gets its default fields again on
  // the next open.
  Loans.Close();
  Loans.Fields().Clear();
  Loans.OnCalcFields = nullptr;
}

TEST_F(DataSetTest, LocateLookupAndRecordFilters) {
  Fill(6);
  Loans.SetIndexName("PK");
  Loans.First();
  EXPECT_TRUE(Loans.Locate("Nombre", {std::string("N5")}));
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 5);
  // Both fields must match, the name ignoring case: key 3 has Id 3 % 3 = 0 and name "N3".
  EXPECT_TRUE(Loans.Locate("Id;Nombre", {std::int64_t{0}, std::string("n3")}, {TLocateOption::loCaseInsensitive}));
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 3);
  EXPECT_FALSE(Loans.Locate("Nombre", {std::string("nadie")}));
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 3) << "a failed search does not move";
  auto found = Loans.Lookup("Nombre", {std::string("N2")}, "Key;Monto");
  ASSERT_TRUE(found.has_value());
  // Each value comes back as text: key 2 and the amount 2 × 10.0, which reads as "20".
  EXPECT_EQ(*found, (std::vector<std::string>{"2", "20"}));
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 3) << "Lookup does not move";
  EXPECT_FALSE(Loans.Lookup("Nombre", {std::string("nadie")}, "Key").has_value());

  Loans.SetOnFilterRecord([](ds::TDataSet& d, bool& accept) { accept = d.FieldByName("Id").AsInteger() == 2; });
  Loans.SetFiltered(true);
  // With Fill(6) the records with Id 2 are keys 2 and 5.
  EXPECT_EQ(Keys(), (std::vector<int>{2, 5}));
  Loans.SetFiltered(false);
  EXPECT_EQ(Loans.RecordCount(), 6);
  // FindFirst, FindNext and FindPrior still apply the filter handler with Filtered off, stepping
  // between keys 2 and 5 only.
  EXPECT_TRUE(Loans.FindFirst());
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 2);
  EXPECT_TRUE(Loans.FindNext());
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 5);
  EXPECT_FALSE(Loans.FindNext());
  EXPECT_TRUE(Loans.FindPrior());
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 2);
  Loans.SetOnFilterRecord(nullptr);
}

TEST_F(DataSetTest, ExistsAnswersOnlyForTheTable) {
  EXPECT_TRUE(Loans.Exists());
  TKDXTable other;
  other.SetDatabaseName("DsTest");
  other.SetTableName("Nada");
  // A missing table gives false, and the check must not leave the table joined to the database.
  EXPECT_FALSE(other.Exists());
  EXPECT_EQ(other.DBFlags(), 0);
  // A database that cannot be opened is an error, never "no such table"
  // (a caller would create the table again over live data).
  TKDXTable unreachable;
  unreachable.SetDatabaseName("NoSuchDatabase");
  unreachable.SetTableName("Prestamos");
  // Any exception is accepted here, and the failed check must leave no database flags set.
  EXPECT_ANY_THROW(unreachable.Exists());
  EXPECT_EQ(unreachable.DBFlags(), 0);
}

TEST_F(DataSetTest, CreateTableChecksDefinitionsAndTransactions) {
  TKDXTable bad;
  bad.SetDatabaseName("DsTest");
  bad.SetTableName("Malo");
  // A string field of size 0 makes CreateTable fail, with no database left joined.
  bad.AdvFieldDefs().Add("S", aftString, 0);
  EXPECT_EQ(NativeErrorOf([&] { bad.CreateTable(); }), 30453);
  EXPECT_EQ(bad.DBFlags(), 0);

  TKDXTable fine;
  test::DefineLoans(fine, "DsTest", "Otra");
  Db->StartTransaction();
  // Creating a table inside a transaction is refused; after the rollback the same create goes
  // through.
  EXPECT_EQ(NativeErrorOf([&] { fine.CreateTable(); }), 20182);
  Db->Rollback();
  fine.CreateTable();
  EXPECT_TRUE(fine.Exists());
  fine.AddIndex("ByName", "Nombre");
  EXPECT_TRUE(fine.IndexExists("ByName"));
  // An index with an empty name, or on a field that does not exist, is refused.
  EXPECT_EQ(NativeErrorOf([&] { fine.AddIndex("", "Nombre"); }), 20046);
  EXPECT_EQ(NativeErrorOf([&] { fine.AddIndex("X", "Nope"); }), 20047);
  fine.DeleteIndex("ByName");
  EXPECT_FALSE(fine.IndexExists("ByName"));
  fine.RenameTable("Otra2");
  EXPECT_EQ(fine.TableName(), "Otra2");
  fine.DeleteTable();
  EXPECT_FALSE(fine.Exists());
}

// Agents has an autoincrement primary Key. Clients links to it through its own Key field, ordered
// by ByKey, with Agents as master through AgentSource.
class MasterDetailTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    using ds::TFieldType;
    Agents.SetDatabaseName("DsTest");
    Agents.SetTableName("Agente");
    // Agents are defined with FieldDefs and IndexDefs here, unlike the loan table, and created
    // before Clients, which links to them.
    Agents.FieldDefs().Add("Key", TFieldType::ftAutoInc);
    Agents.FieldDefs().Add("Nombre", TFieldType::ftString, 40);
    Agents.IndexDefs().Add("PK", "Key", {ds::TIndexOption::ixPrimary});
    Agents.CreateTable();
    Agents.Open();
    Clients.SetDatabaseName("DsTest");
    Clients.SetTableName("Clientes");
    Clients.FieldDefs().Add("Key", TFieldType::ftInteger);
    Clients.FieldDefs().Add("Id", TFieldType::ftAutoInc);
    Clients.FieldDefs().Add("Nombre", TFieldType::ftString, 40);
    Clients.IndexDefs().Add("ByKey", "Key");
    Clients.CreateTable();
    Clients.SetIndexName("ByKey");
    // The detail must use an index on its link field, so ByKey is set before the master fields.
    Clients.SetMasterSource(&AgentSource);
    Clients.SetMasterFields("Key");
    Clients.Open();
  }
  void TearDown() override {
    Clients.Close();
    Agents.Close();
    DataSetTest::TearDown();
  }
  void AddAgent(const std::string& name) {
    Agents.Append();
    Agents.FieldByName("Nombre").SetAsString(name);
    Agents.Post();
  }
  void AddClient(const std::string& name) {
    Clients.Append();
    Clients.FieldByName("Nombre").SetAsString(name);
    Clients.Post();
  }
  std::vector<std::string> ClientNames() {
    std::vector<std::string> names;
    for (Clients.First(); !Clients.Eof(); Clients.Next()) names.push_back(Clients.FieldByName("Nombre").AsString());
    return names;
  }

  TKDXTable Agents{"tAgente"};
  // Members are built in declaration order, so Agents exists before AgentSource takes its address
  // and Clients is destroyed before both.
  ds::TDataSource AgentSource{&Agents};
  TKDXTable Clients{"tClientes"};
};

TEST_F(MasterDetailTest, DetailFollowsTheMasterAndTakesItsKey) {
  // A client added with no master record fails, and the detail is left browsing instead of in
  // insert.
  EXPECT_THROW(AddClient("huérfano"), ds::EDatabaseError) << "no master record yet";
  EXPECT_EQ(Clients.State(), ds::TDataSetState::dsBrowse);
  AddAgent("María");
  int keyAtNewRecord = -1;
  Clients.OnNewRecord = [&](ds::TDataSet& d) { keyAtNewRecord = d.FieldByName("Key").AsInteger(); };
  AddClient("Ana");
  AddClient("Carlos");
  // The first agent got Key 1, and that value was already in the new client when OnNewRecord ran.
  EXPECT_EQ(keyAtNewRecord, 1) << "the master's key is in place before OnNewRecord";
  AddAgent("Jorge");
  // The new agent, Jorge, becomes the current master record, and he has no clients yet.
  EXPECT_TRUE(ClientNames().empty());
  AddClient("Elena");
  EXPECT_EQ(ClientNames(), (std::vector<std::string>{"Elena"}));
  Agents.First();
  EXPECT_EQ(ClientNames(), (std::vector<std::string>{"Ana", "Carlos"}));

  Agents.Append();
  // While the master is in insert state, the detail refuses to append.
  EXPECT_THROW(Clients.Append(), ds::EDatabaseError) << "the master's new record is not posted";
  Agents.Cancel();
  ds::TDataSource own(&Clients);
  // A data source on the detail itself cannot become its master.
  EXPECT_THROW(Clients.SetMasterSource(&own), ds::EDatabaseError);
}

// The maintenance operations that reshape a table, each seen from a fresh
// open: record numbers, a distinct view, a renamed field, indexes gone, and
// an emptied table, whose autoincrement counter starts again.
TEST_F(DataSetTest, RecordNumbersDistinctAndTableMaintenance) {
  Fill(9);
  // Without an index set, record number 5 is key 5 in the order Fill wrote them.
  Loans.SetRecNo(5);
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 5);
  EXPECT_EQ(Loans.RecNo(), 5);

  Loans.ApplyDistinct("Id");
  std::vector<int> ids;
  for (Loans.First(); !Loans.Eof(); Loans.Next()) ids.push_back(Loans.FieldByName("Id").AsInteger());
  // Fill(9) gives Ids 1, 2, 0 repeating, so the distinct view has one record for each of 0, 1 and
  // 2.
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));

  Loans.Close();
  Loans.FieldDefs().Clear();  // read from the table again on the next open
  // The field is renamed with the table closed, and the old name is gone after the reopen.
  Loans.RenameField("Nombre", "Cliente");
  Loans.Open();
  EXPECT_EQ(Loans.FindField("Nombre"), nullptr);
  ASSERT_NE(Loans.FindField("Cliente"), nullptr);
  Loans.First();
  EXPECT_EQ(Loans.FieldByName("Cliente").AsString(), "N1");

  Loans.Close();
  EXPECT_TRUE(Loans.IndexExists("ById"));
  // All indexes are deleted while the table is closed; ById, which existed, is gone afterwards.
  Loans.DeleteAllIndexes();
  EXPECT_FALSE(Loans.IndexExists("ById"));

  Loans.EmptyTable();
  Loans.Open();
  EXPECT_EQ(Loans.RecordCount(), 0);
  Loans.Append();
  Loans.FieldByName("Cliente").SetAsString("after");
  Loans.Post();
  // After EmptyTable the autoincrement counter starts again, so the first new record gets Key 1.
  EXPECT_EQ(Loans.FieldByName("Key").AsInteger(), 1);
}

TEST_F(DataSetTest, AnotherProcessReadsWhatWasPosted) {
  Loans.Append();
  Loans.FieldByName("Id").SetAsInteger(5);
  Loans.FieldByName("Nombre").SetAsString("Peña");
  Loans.FieldByName("Monto").SetAsFloat(250.75);
  Loans.FieldByName("Fecha").SetAsDateTime(kavel::text::EncodeDate(2026, 3, 10));
  Loans.FieldByName("Hora").SetAsDateTime(0.5);
  Loans.FieldByName("Nota").SetAsString(std::string(5000, 'z'));
  Loans.Post();
  Loans.Close();
  // The table and the database are closed before the peer starts and opened again at the end, so
  // TearDown finds them open.
  Db->Close();
  test::ChildProcess peer(KDX_DATASET_PEER, {"read", FileName});
  const std::int32_t day = static_cast<std::int32_t>(kavel::text::EncodeDate(2026, 3, 10)) + 693594;
  // One line for the single record: key, Id, name, amount, the date and the time in their native
  // forms, and the note's 5000-character length. The peer then sends "end" and exits with code 0.
  EXPECT_EQ(peer.ReadLine(), "1|5|Peña|250.75|" + std::to_string(day) + "|43200000|5000");
  EXPECT_EQ(peer.ReadLine(), "end");
  EXPECT_EQ(peer.Wait(), 0);
  Db->Open();
  Loans.Open();
}

TEST(DataSetProcesses, RefreshShowsAnotherProcesssInsertInsideTheRange) {
  test::TempFolder folder;
  const std::string file = folder.File("shared.kdx");
  {
    // The setup database writes two loans with Ids 1 and 2 and closes before the database below
    // opens the file.
    auto setup = test::OpenTestDatabase("Setup", file, true, true);
    TKDXTable t;
    test::DefineLoans(t, "Setup");
    t.CreateTable();
    t.Open();
    AppendLoan(t, 1, "a");
    AppendLoan(t, 2, "b");
    t.Close();
    setup->Close();
  }
  auto db = test::OpenTestDatabase("Shared", file, false, true);
  TKDXTable t("tShared");
  test::DefineLoans(t, "Shared");
  t.Open();
  t.SetIndexName("ById");
  // The range Id 1..1 covers only "a", the one record with Id 1.
  t.SetRange({std::int64_t{1}}, {std::int64_t{1}});
  EXPECT_EQ(t.RecordCount(), 1);
  test::ChildProcess peer(KDX_DATASET_PEER, {"insert", file, "1", "desde otro"});
  EXPECT_EQ(peer.ReadLine(), "ok");
  EXPECT_EQ(peer.Wait(), 0);
  // The second peer inserts a record with Id 2, outside the range, which must not show after the
  // refresh.
  test::ChildProcess outside(KDX_DATASET_PEER, {"insert", file, "2", "fuera"});
  EXPECT_EQ(outside.ReadLine(), "ok");
  EXPECT_EQ(outside.Wait(), 0);
  t.Refresh();
  std::vector<std::string> names;
  for (t.First(); !t.Eof(); t.Next()) names.push_back(t.FieldByName("Nombre").AsString());
  // Refresh keeps the range: the other process's Id 1 insert appears after "a", and its Id 2
  // insert does not.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "desde otro"}));
  t.Close();
  db->Close();
}

}  // namespace
}  // namespace kdx
