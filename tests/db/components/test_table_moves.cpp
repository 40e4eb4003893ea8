// Batch moves in every mode over overlapping tables (equal records whose
// keys share a long prefix, consecutive records to delete), and the table
// import, export and restructure with their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "DataSetSupport.h"
#include "db/components/KDXDialogs.h"
#include "db/components/KDXEngineError.h"
#include "platform/dataset/MemoryDataSet.h"
#include "support/KDXTestSupport.h"

namespace kdx {
namespace {

namespace ds = kavel::dataset;
using testing::NativeErrorOf;
// Every record as (code, amount), in code order.
using Contents = std::multimap<std::string, int>;

// Two codes the index tells apart only after their 20th character.
const std::string kLong1 = "Cliente con nombre largo 0001";
// Together with kLong1 it puts one long code in each table; a mode that took the two for one
// record would drop or replace one of them.
const std::string kLong2 = "Cliente con nombre largo 0002";

// Each test has its own database file; Source and Dest are defined per test through Define.
class MovesTest : public ::testing::Test {
 protected:
  void SetUp() override { Db = test::OpenTestDatabase("MovesTest", Folder.File("moves.kdx"), true); }
  // The tables are closed before the database that holds them.
  void TearDown() override {
    Source.Close();
    Dest.Close();
    Db->Close();
  }

  // Code string (the primary key when `primary`), Amount integer, Note memo.
  static void Define(TKDXTable& t, const std::string& name, bool primary, bool amountRequired = false) {
    // Both the field and index lists are cleared, so the same component can be redefined from case
    // to case within one test.
    t.SetDatabaseName("MovesTest");
    t.SetTableName(name);
    t.FieldDefs().Clear();
    t.FieldDefs().Add("Code", ds::TFieldType::ftString, 40);
    // With amountRequired set, a record without an Amount cannot be inserted, which the
    // refused-insert test relies on.
    t.FieldDefs().Add("Amount", ds::TFieldType::ftInteger, 0, amountRequired);
    t.FieldDefs().Add("Note", ds::TFieldType::ftMemo);
    t.IndexDefs().Clear();
    // Without the primary index the table has no index at all, and moves then identify records by
    // their non-BLOB fields.
    if (primary) t.IndexDefs().Add("PK", "Code", {ds::TIndexOption::ixPrimary});
  }
  static void Put(TKDXTable& t, const std::string& code, std::optional<int> amount, const std::string& note = {}) {
    t.Append();
    t.FieldByName("Code").SetAsString(code);
    // An empty optional leaves Amount null, and an empty note leaves Note unset.
    if (amount) t.FieldByName("Amount").SetAsInteger(*amount);
    if (!note.empty()) t.FieldByName("Note").SetAsString(note);
    t.Post();
  }
  static Contents Read(TKDXTable& t) {
    // The active state it found is restored, so a test can read an open table without closing it;
    // either way the cursor is left past the last record.
    const bool wasActive = t.Active();
    t.Open();
    Contents c;
    for (t.First(); !t.Eof(); t.Next())
      c.emplace(t.FieldByName("Code").AsString(), t.FieldByName("Amount").AsInteger());
    if (!wasActive) t.Close();
    return c;
  }
  std::vector<std::string> Tables() {
    std::vector<std::string> names;
    Db->GetTablesList(names);
    // Sorted so comparisons do not depend on the order in which the database lists its tables.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Source: A changed, B new, the second long code. Destination: A, three
  // consecutive records the source lacks, the first long code.
  void Overlapping(bool primary) {
    // Both tables stay open afterwards; the tests close them where needed.
    Define(Source, "Origen", primary);
    Source.CreateTable();
    Source.Open();
    Put(Source, "A", 2, "nota A nueva");
    Put(Source, "B", 5, "nota B");
    Put(Source, kLong2, 7);
    Define(Dest, "Destino", primary);
    Dest.CreateTable();
    Dest.Open();
    // A with amount 1 against the source's 2: the same key, but a different record when records
    // are identified by fields.
    Put(Dest, "A", 1, "nota A");
    Put(Dest, "C1", 10);
    Put(Dest, "C2", 11);
    Put(Dest, "C3", 12);
    Put(Dest, kLong1, 3);
  }

  test::TempFolder Folder;
  std::unique_ptr<TKDXDatabase> Db;
  TKDXTable Source{"tOrigen"};
  TKDXTable Dest{"tDestino"};
};

// Expected is the whole destination after the move.
struct MoveCase {
  TKDXBatchMoveType Type;
  bool Primary;  // identified by the primary index, else by every non-BLOB field
  Contents Expected;
};

TEST_F(MovesTest, EveryModeOverOverlappingTables) {
  // Destination records the source lacks. Every mode except Synchronize and Copy keeps them, and
  // Delete by key keeps only them.
  const Contents keep{{"C1", 10}, {"C2", 11}, {"C3", 12}, {kLong1, 3}};
  // `base` with the records of `more` in place of those of the same code.
  auto with = [&](Contents base, const Contents& more) {
    for (const auto& [k, v] : more) base.erase(k);
    base.insert(more.begin(), more.end());
    return base;
  };
  const Contents source{{"A", 2}, {"B", 5}, {kLong2, 7}};
  // By primary key: Append adds B and kLong2 but keeps A at 1, Update changes only A, the one code
  // in both, Delete removes A, and Synchronize and Copy leave just the source.
  const MoveCase cases[] = {
      {bmtAppend, true, with(keep, {{"A", 1}, {"B", 5}, {kLong2, 7}})},
      {bmtAppendUpdate, true, with(keep, source)},
      {bmtUpdate, true, with(keep, {{"A", 2}})},
      {bmtDelete, true, keep},
      {bmtSynchronize, true, source},
      {bmtCopy, true, source},
      // Without a primary index Amount identifies too: A with another
      // amount is another record.
      {bmtAppend, false, with(keep, {{"A", 1}, {"A", 2}, {"B", 5}, {kLong2, 7}})},
      {bmtAppendUpdate, false, with(keep, {{"A", 1}, {"A", 2}, {"B", 5}, {kLong2, 7}})},
      {bmtDelete, false, with(keep, {{"A", 1}})},
      {bmtSynchronize, false, source},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.Type) << (c.Primary ? " by primary key" : " by fields"));
    // Both tables are rebuilt from scratch each time, since the previous case deleted them.
    Overlapping(c.Primary);
    std::string log;
    EXPECT_TRUE(Dest.BatchMove(Source, c.Type, {}, log)) << log;
    EXPECT_EQ(Read(Dest), c.Expected);
    // Only these two modes overwrite an existing record by key, and they must carry the memo
    // along.
    if (c.Primary && (c.Type == bmtAppendUpdate || c.Type == bmtSynchronize)) {
      Dest.Open();
      ASSERT_TRUE(Dest.Locate("Code", {std::string("A")}));
      EXPECT_EQ(Dest.FieldByName("Note").AsString(), "nota A nueva") << "updated with the memo";
    }
    EXPECT_EQ(Read(Source), source) << "the source is not changed";
    // Reloads the index definitions from the table, so any index added during the move would be
    // counted.
    Dest.UpdateIndexDefs();
    EXPECT_EQ(Dest.IndexDefs().Count(), c.Primary ? 1 : 0) << "no search index is left behind";
    Source.UpdateIndexDefs();
    EXPECT_EQ(Source.IndexDefs().Count(), c.Primary ? 1 : 0);
    // No temporary table is left by Copy or Synchronize.
    EXPECT_EQ(Tables(), (std::vector<std::string>{"Destino", "Origen"}));
    Source.Close();
    Dest.Close();
    // Deleting both lets the next case create them again under the same names.
    Source.DeleteTable();
    Dest.DeleteTable();
  }
}

TEST_F(MovesTest, MemoFieldsDoNotIdentifyAndPositionsComeBack) {
  Define(Source, "Origen", false);
  Source.CreateTable();
  Source.Open();
  Put(Source, "X", 1, "nueva");
  Put(Source, "Y", 2);
  Define(Dest, "Destino", false);
  Dest.CreateTable();
  Dest.Open();
  Put(Dest, "X", 1, "vieja");
  // The source sits on its second record, and the move must put it back there.
  Source.First();
  Source.Next();
  // Note is a memo, so X is identified by Code and Amount only, and its different note does not
  // make it another record.
  ASSERT_TRUE(Dest.BatchMove(Source, bmtAppendUpdate));
  EXPECT_EQ(Read(Dest), (Contents{{"X", 1}, {"Y", 2}})) << "X was updated, not added again";
  ASSERT_TRUE(Dest.Locate("Code", {std::string("X")}));
  EXPECT_EQ(Dest.FieldByName("Note").AsString(), "nueva");
  EXPECT_EQ(Source.FieldByName("Code").AsString(), "Y") << "the source is back on its record";
}

TEST_F(MovesTest, SynchronizeReportsProgressOverBothTables) {
  Overlapping(true);
  std::vector<int> seen;
  // The bool argument could stop the move; it is left untouched here.
  Dest.OnBatchMoveProgress = [&](TKDXDataSet&, std::int32_t percent, bool&) { seen.push_back(percent); };
  ASSERT_TRUE(Dest.BatchMove(Source, bmtSynchronize));
  // 3 source and 5 destination records: 1 * 100 / 8 = 12.5 rounds to 12.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 12);
  // The second report is 2 * 100 / 8 = 25, which shows that progress counts the records of both
  // tables together.
  EXPECT_EQ(seen[1], 25);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LE(seen.back(), 100);
}

TEST_F(MovesTest, RefusedInsertsAreCountedAndTheRestArrives) {
  Define(Source, "Origen", true);
  Source.CreateTable();
  Source.Open();
  Put(Source, "A", 1);
  // B has no Amount, which the destination requires, so its insert fails.
  Put(Source, "B", std::nullopt);
  Put(Source, "C", 3);
  Define(Dest, "Destino", true, true);
  Dest.CreateTable();
  std::string log;
  // Returns false because one record failed, yet the move goes on to C.
  EXPECT_FALSE(Dest.BatchMove(Source, bmtAppend, {}, log));
  EXPECT_EQ(Read(Dest), (Contents{{"A", 1}, {"C", 3}}));
  // Record numbers count from one in source order.
  EXPECT_NE(log.find("Record #2 of \"tOrigen\" was not inserted"), std::string::npos) << log;
  EXPECT_NE(log.find("1 record(s) were not inserted"), std::string::npos) << log;
  // Dest was never opened in this test, and the move leaves it closed.
  EXPECT_FALSE(Dest.Active()) << "a closed destination is closed again";
}

TEST_F(MovesTest, AnAbortedCopyLeavesTheTableAsItWas) {
  Overlapping(true);
  const Contents before = Read(Dest);
  // Goes on while under 60%, then asks to stop part way through the copy.
  Dest.OnBatchMoveProgress = [](TKDXDataSet&, std::int32_t percent, bool& go) { go = percent < 60; };
  std::string log;
  EXPECT_FALSE(Dest.BatchMove(Source, bmtCopy, {}, log));
  EXPECT_NE(log.find("Terminated by User."), std::string::npos);
  // The copy is built under a temporary name, so stopping it leaves the original contents.
  EXPECT_EQ(Read(Dest), before);
  EXPECT_EQ(Tables(), (std::vector<std::string>{"Destino", "Origen"})) << "the copy under a temporary name is gone";
}

TEST_F(MovesTest, PendingEditsAreRefusedNotLost) {
  Overlapping(true);
  Source.First();
  Source.Edit();
  Source.FieldByName("Amount").SetAsInteger(99);
  // The source has an unposted edit; the move raises instead of posting or cancelling it.
  EXPECT_EQ(NativeErrorOf([&] { (void)Dest.BatchMove(Source, bmtAppend); }), 30942);
  EXPECT_EQ(Source.State(), ds::TDataSetState::dsEdit);
  EXPECT_EQ(Source.FieldByName("Amount").AsInteger(), 99);
  Source.Cancel();
  // The same refusal applies when the destination itself is in edit.
  Dest.Edit();
  EXPECT_EQ(NativeErrorOf([&] { (void)Dest.BatchMove(Source, bmtAppend); }), 30942);
  EXPECT_EQ(Dest.State(), ds::TDataSetState::dsEdit);
  Dest.Cancel();
  // An unknown index name raises a different code, and Dest stays open afterwards.
  EXPECT_EQ(NativeErrorOf([&] { (void)Dest.BatchMove(Source, bmtAppend, "NoSuchIndex"); }), 20018);
  EXPECT_TRUE(Dest.Active());
  EXPECT_FALSE(Dest.ControlsDisabled()) << "controls are enabled again after a failure";
  EXPECT_FALSE(Source.ControlsDisabled());
}

// ---- Import, export, restructure ---------------------------------------------------------

class ImportTest : public MovesTest {
 protected:
  // A data set of another kind: 100 records of Id and Nombre.
  void FillMemory(ds::TMemoryDataSet& m, int n) {
    // Definitions come only from FieldDefs here, since the data set is not a table of this engine.
    m.FieldDefs().Add("Id", ds::TFieldType::ftInteger);
    m.FieldDefs().Add("Nombre", ds::TFieldType::ftString, 20);
    m.Open();
    // Ids run from 1 to n, with names N1 to Nn.
    for (int i = 1; i <= n; ++i) {
      m.Append();
      m.FieldByName("Id").SetAsInteger(i);
      m.FieldByName("Nombre").SetAsString("N" + std::to_string(i));
      m.Post();
    }
  }
};

TEST_F(ImportTest, AnIndexWithoutFieldsIsSkippedAndReported) {
  ds::TMemoryDataSet memory;
  FillMemory(memory, 5);
  ds::TIndexDefs indexes;
  indexes.Add("", "Id", {ds::TIndexOption::ixPrimary});
  // Has no fields, so this index is skipped and logged while the other two are created.
  indexes.Add("ByExpression", "");
  indexes.Add("ByName", "Nombre");
  TKDXTable t;
  t.SetDatabaseName("MovesTest");
  t.SetTableName("Importada");
  std::string log;
  // Returns false because one index was skipped, even though the table and its records arrived.
  EXPECT_FALSE(t.ImportTable(memory, log, indexes));
  EXPECT_EQ(log, "Cannot import index 'ByExpression'. Index type is not supported, index skipped\r\n");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 5);
  ASSERT_NE(t.IndexDefs().Find("idxPrimaryKey"), nullptr) << "the unnamed index got the primary key's name";
  EXPECT_NE(t.IndexDefs().Find("ByName"), nullptr);
  t.Close();
  // Only the imported table remains, with no temporary table beside it.
  EXPECT_EQ(Tables(), std::vector<std::string>{"Importada"});
}

TEST_F(ImportTest, AnAbortedImportLeavesTheTableAsItWas) {
  Define(Dest, "Destino", true);
  Dest.CreateTable();
  Dest.Open();
  Put(Dest, "viejo", 1);
  Dest.Close();
  ds::TMemoryDataSet memory;
  FillMemory(memory, 100);
  // Stops at the first report of 50% or more, part way through the 100 records.
  Dest.OnImportProgress = [](TKDXDataSet&, std::int32_t percent, bool& go) { go = percent < 50; };
  std::string log;
  EXPECT_FALSE(Dest.ImportTable(memory, log, {}));
  EXPECT_NE(log.find("Terminated by User."), std::string::npos) << log;
  // Read opens and closes Dest, which is closed at this point.
  EXPECT_EQ(Read(Dest), (Contents{{"viejo", 1}})) << "the old table with its records";
  EXPECT_EQ(Tables(), std::vector<std::string>{"Destino"}) << "the half-filled import is gone";

  // A complete import replaces it.
  Dest.OnImportProgress = nullptr;
  // The complete import replaces the old definition: Nombre now exists and the count is 100, so
  // the old record is gone.
  EXPECT_TRUE(Dest.ImportTable(memory));
  Dest.Open();
  EXPECT_EQ(Dest.RecordCount(), 100);
  EXPECT_NE(Dest.FindField("Nombre"), nullptr);
  Dest.Close();
  EXPECT_EQ(Tables(), std::vector<std::string>{"Destino"});
}

TEST_F(ImportTest, APendingEditOfTheSourceIsRefusedNotLost) {
  Define(Source, "Origen", true);
  Source.CreateTable();
  Source.Open();
  Put(Source, "A", 1);
  Source.Edit();
  Source.FieldByName("Amount").SetAsInteger(2);
  TKDXTable t;
  t.SetDatabaseName("MovesTest");
  t.SetTableName("Importada");
  // With the source in edit the import raises before any table is created.
  EXPECT_THROW((void)t.ImportTable(Source), ds::EDatabaseError);
  EXPECT_EQ(Source.State(), ds::TDataSetState::dsEdit);
  EXPECT_EQ(Source.FieldByName("Amount").AsInteger(), 2);
  EXPECT_EQ(Tables(), std::vector<std::string>{"Origen"}) << "neither the table nor its temporary copy";
  Source.Cancel();
}

TEST_F(ImportTest, ExportCreatesTheDestinationAndKeepsThePosition) {
  test::DefineLoans(Source, "MovesTest");
  Source.CreateTable();
  Source.Open();
  for (int i = 1; i <= 4; ++i) test::AppendLoan(Source, i, "N" + std::to_string(i));
  Source.First();
  // The source sits on its second record, whose Key is 2, before the export.
  Source.Next();
  TKDXTable copy;
  copy.SetDatabaseName("MovesTest");
  copy.SetTableName("Copia");
  std::string log;
  // The callback creates the destination, and the export then fills it.
  EXPECT_TRUE(Source.ExportTable(
      copy, [&] { copy.CreateTable(); }, log))
      << log;
  EXPECT_EQ(Source.FieldByName("Key").AsInteger(), 2) << "back on its record";
  copy.Open();
  EXPECT_EQ(copy.RecordCount(), 4);
  copy.Close();
  // A creator that throws makes the export return false and log the exception's text.
  EXPECT_FALSE(Source.ExportTable(
      copy, [] { throw std::runtime_error("no room"); }, log));
  EXPECT_NE(log.find("Error exporting table. Cannot create table due to error: no room"), std::string::npos);
}

TEST_F(ImportTest, RestructureKeepsTheValuesOfARenamedField) {
  test::DefineLoans(Source, "MovesTest");
  Source.CreateTable();
  Source.Open();
  for (int i = 1; i <= 3; ++i) test::AppendLoan(Source, i, "N" + std::to_string(i), i * 1.5);
  Source.Close();
  // The renamed field keeps its values: Nombre's values are expected under NombreCompleto after
  // the rebuild, and Extra stays null.
  Source.RestructureFieldDefs().Find("Nombre")->FName = "NombreCompleto";
  Source.RestructureFieldDefs().Add("Extra", aftInteger);
  std::string log;
  ASSERT_TRUE(Source.RestructureTable(log)) << log;
  EXPECT_EQ(Source.TableName(), "Prestamos");
  Source.Open();
  ASSERT_EQ(Source.RecordCount(), 3);
  Source.First();
  EXPECT_EQ(Source.FieldByName("NombreCompleto").AsString(), "N1");
  EXPECT_DOUBLE_EQ(Source.FieldByName("Monto").AsFloat(), 1.5);
  EXPECT_TRUE(Source.FieldByName("Extra").IsNull());
  EXPECT_NE(Source.IndexDefs().Find("ById"), nullptr) << "the indexes were carried over";
  Source.Close();
  // Nothing is left from the rebuild besides Prestamos.
  EXPECT_EQ(Tables(), std::vector<std::string>{"Prestamos"}) << "no OLD_ table left";
}

TEST_F(ImportTest, AFailedRestructureLeavesTheTableUnderItsName) {
  test::DefineLoans(Source, "MovesTest");
  Source.CreateTable();
  Source.Open();
  test::AppendLoan(Source, 1, "uno");
  Source.Close();
  // A string field of size 0, which makes the create step of the restructure fail.
  Source.RestructureFieldDefs().Add("Roto", aftString, 0);
  std::string log;
  EXPECT_FALSE(Source.RestructureTable(log));
  EXPECT_NE(log.find("Error restructuring table. Cannot create table due to error:"), std::string::npos) << log;
  // The log carries the native error number of the failed create.
  EXPECT_NE(log.find("30453"), std::string::npos) << log;
  EXPECT_EQ(Source.TableName(), "Prestamos");
  EXPECT_EQ(Tables(), std::vector<std::string>{"Prestamos"});
  Source.Open();
  EXPECT_EQ(Source.RecordCount(), 1);
  EXPECT_EQ(Source.FindField("Roto"), nullptr);
  Source.Close();

  // Inside a transaction nothing starts.
  Db->StartTransaction();
  EXPECT_EQ(NativeErrorOf([&] { (void)Source.RestructureTable(); }), 20181);
  Db->Rollback();
  EXPECT_EQ(Source.TableName(), "Prestamos");
  EXPECT_EQ(Tables(), std::vector<std::string>{"Prestamos"});
  Source.Open();
  EXPECT_EQ(Source.RecordCount(), 1);
}

// ---- The progress dialog of the default handlers ----------------------------------------

class RecordingDialog : public TKDXProgressDialog {
 public:
  // Records its calls in a vector owned by the caller, which must outlive the dialog.
  explicit RecordingDialog(std::vector<std::string>& calls, int abortAt) : FCalls(calls), FAbortAt(abortAt) {}
  void Show(const std::string& text) override { FCalls.push_back("show " + text); }
  void ShowNow() override { FCalls.push_back("show now"); }
  // Consecutive progress updates collapse into one "progress" entry, so the call list does not
  // depend on how many updates were sent.
  void SetProgress(int percentDone) override {
    FPercent = percentDone;
    if (FCalls.empty() || FCalls.back().rfind("progress", 0) != 0) FCalls.push_back("progress");
  }
  // An abortAt of -1 never terminates; otherwise the dialog reports terminated once progress
  // reaches abortAt.
  bool Terminated() const override { return FAbortAt >= 0 && FPercent >= FAbortAt; }
  void Close() override { FCalls.push_back("close"); }

 private:
  std::vector<std::string>& FCalls;
  int FAbortAt;
  int FPercent = 0;
};

// Answers no to every question and shows nothing. Each progress dialog it creates writes into
// calls and takes abortAt as it stands at creation time.
class RecordingDialogs : public TKDXEngineDialogs {
 public:
  bool PasswordDialog(const std::string&, std::string&) override { return false; }
  bool Confirmation(const std::string&) override { return false; }
  void Information(const std::string&) override {}
  void Warning(const std::string&) override {}
  std::vector<std::string> calls;
  int abortAt = -1;
  std::unique_ptr<TKDXProgressDialog> CreateProgressDialog() override {
    return std::make_unique<RecordingDialog>(calls, abortAt);
  }
};

TEST_F(ImportTest, TheDialogStandsInForUnassignedEventsUnlessSilent) {
  RecordingDialogs dialogs;
  // Installed globally, so the previous dialogs are put back at the end.
  TKDXEngineDialogs* previous = KDXSetEngineDialogs(&dialogs);
  Overlapping(true);
  // With silent mode off and no OnBatchMoveProgress assigned, the engine shows the progress
  // dialog.
  Db->SetSilentMode(false);
  ASSERT_TRUE(Dest.BatchMove(Source, bmtAppend));
  // Show, progress and close, in that order.
  EXPECT_EQ(dialogs.calls, (std::vector<std::string>{"show Batch Moving...", "progress", "close"}));

  // Abort pressed: the copy stops and the table stays as it was.
  dialogs.calls.clear();
  // Set before the move, so the dialog created for it reports terminated from 30% on.
  dialogs.abortAt = 30;
  const Contents before = Read(Dest);
  EXPECT_FALSE(Dest.BatchMove(Source, bmtCopy));
  EXPECT_EQ(Read(Dest), before);
  EXPECT_EQ(dialogs.calls.back(), "close");

  // In SilentMode nobody is shown anything, an import included.
  dialogs.calls.clear();
  dialogs.abortAt = -1;
  // Silent mode suppresses the dialog even though no handler is assigned.
  Db->SetSilentMode(true);
  ds::TMemoryDataSet memory;
  FillMemory(memory, 3);
  TKDXTable t;
  t.SetDatabaseName("MovesTest");
  t.SetTableName("Importada");
  EXPECT_TRUE(t.ImportTable(memory));
  EXPECT_TRUE(dialogs.calls.empty());
  KDXSetEngineDialogs(previous);
}

TEST_F(ImportTest, ATableOfThisEngineBringsItsOwnDefinitions) {
  test::DefineLoans(Source, "MovesTest");
  Source.CreateTable();
  Source.Open();
  for (int i = 1; i <= 3; ++i) test::AppendLoan(Source, i, "N" + std::to_string(i), i * 2.5);
  Source.Close();
  TKDXTable t;
  t.SetDatabaseName("MovesTest");
  t.SetTableName("Copia");
  std::string log;
  // The source is a table of this engine, so its own indexes ById and PK arrive even though the
  // index list passed is empty.
  ASSERT_TRUE(t.ImportTable(Source, log, {})) << log;
  EXPECT_FALSE(Source.Active()) << "a closed source is closed again";
  t.Open();
  EXPECT_EQ(t.RecordCount(), 3);
  ASSERT_NE(t.IndexDefs().Find("ById"), nullptr);
  EXPECT_NE(t.IndexDefs().Find("PK"), nullptr);
  // The last record has Key 3 and Monto 3 * 2.5 = 7.5.
  t.Last();
  EXPECT_DOUBLE_EQ(t.FieldByName("Monto").AsFloat(), 7.5);
  EXPECT_EQ(t.FieldByName("Key").AsInteger(), 3);
}

}  // namespace
}  // namespace kdx
