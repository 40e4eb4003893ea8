// The record copy: every kind of value arrives, progress stays in its
// range with the documented cadence and rounding, unreadable source
// records are skipped and logged, failed posts are logged, an abort ends
// the copy, and the source keeps its position.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "DataSetSupport.h"
#include "db/components/KDXLocalEngine.h"
#include "db/tables/KDXDiskDatabase.h"
#include "platform/dataset/MemoryDataSet.h"
#include "support/KDXTestSupport.h"

namespace kdx {
namespace {

namespace ds = kavel::dataset;

// A memory data set whose listed records (1-based) cannot be read when the
// data set moves onto them, as a damaged record of a table.
class TUnreadableRecords : public ds::TMemoryDataSet {
 public:
  // FBad holds 1-based record numbers that fail. Nothing fails until Fill has finished, because
  // FArmed is only set at its end, so Fill's own Append and Post moves go through.
  explicit TUnreadableRecords(std::set<int> bad) : FBad(std::move(bad)) {
    FieldDefs().Add("Id", ds::TFieldType::ftInteger);
    FieldDefs().Add("Nombre", ds::TFieldType::ftString, 20);
  }
  void Fill(int n) {
    Open();
    for (int i = 1; i <= n; ++i) {
      Append();
      FieldByName("Id").SetAsInteger(i);
      FieldByName("Nombre").SetAsString("N" + std::to_string(i));
      Post();
      FBookmarks.push_back(GetBookmark());
    }
    // FNumberOf maps each bookmark back to its 1-based number so GetRecord can tell which record a
    // buffer holds.
    for (int i = 0; i < n; ++i) FNumberOf[FBookmarks[static_cast<std::size_t>(i)]] = i + 1;
    FArmed = true;
  }
  void SetRecNo(int value) override {
    // A bad number throws before the range check. A number outside 1..size is ignored and leaves
    // the position where it was.
    if (FBad.count(value) != 0) throw std::runtime_error("unreadable record");
    if (value < 1 || value > static_cast<int>(FBookmarks.size())) return;
    GotoBookmark(FBookmarks[static_cast<std::size_t>(value - 1)]);
  }

 protected:
  ds::TGetResult GetRecord(ds::TRecordBuffer buffer, ds::TGetMode mode, bool doCheck) override {
    const ds::TGetResult result = TMemoryDataSet::GetRecord(buffer, mode, doCheck);
    // Only a forward move that lands on a bad record throws, so First or a re-read of the current
    // record still work. A bookmark missing from FNumberOf reads as 0 through operator[].
    if (FArmed && result == ds::TGetResult::grOK && mode == ds::TGetMode::gmNext &&
        FBad.count(FNumberOf[GetBookmarkData(buffer)]) != 0)
      throw std::runtime_error("unreadable record");
    return result;
  }

 private:
  std::set<int> FBad;
  std::vector<ds::TBookmark> FBookmarks;
  std::map<ds::TBookmark, int> FNumberOf;
  bool FArmed = false;
};

// Each test gets a new database file in its own temporary folder, holding two loan tables,
// "Origen" as the source and "Destino" as the destination.
class CopyRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = test::OpenTestDatabase("CopyTest", Folder.File("copy.kdx"), true);
    test::DefineLoans(Source, "CopyTest", "Origen");
    Source.CreateTable();
    Source.Open();
    test::DefineLoans(Dest, "CopyTest", "Destino");
    Dest.CreateTable();
    Dest.Open();
  }
  void TearDown() override {
    Source.Close();
    Dest.Close();
    Db->Close();
  }
  // Clears Dest between the cases of one test; it is closed around EmptyTable and then opened
  // again.
  void EmptyDest() {
    Dest.Close();
    Dest.EmptyTable();
    Dest.Open();
  }
  std::vector<std::int32_t> DestIds() {
    std::vector<std::int32_t> ids;
    for (Dest.First(); !Dest.Eof(); Dest.Next()) ids.push_back(Dest.FieldByName("Id").AsInteger());
    return ids;
  }
  // Copies with a progress handler that records every call and answers
  // false on call number `stopAt` (1-based; 0: never).
  bool Copy(ds::TDataSet& from, std::string& log, bool& go, bool ignoreErrors, std::int32_t minP = 0,
            std::int32_t maxP = 100, int stopAt = 0) {
    // Progress is cleared on each call, so each case sees only the percentages of its own copy.
    Progress.clear();
    return Dest.InternalCopyRecords(
        from, Dest, log, go, ignoreErrors, false,
        [&](TKDXDataSet&, std::int32_t percent, bool& cont) {
          Progress.push_back(percent);
          // Progress has at least one entry here, so a stopAt of 0 never matches and the copy is
          // never stopped.
          if (static_cast<int>(Progress.size()) == stopAt) cont = false;
        },
        minP, maxP);
  }

  test::TempFolder Folder;
  std::unique_ptr<TKDXDatabase> Db;
  TKDXTable Source{"tOrigen"}, Dest{"tDestino"};
  std::vector<std::int32_t> Progress;
};

TEST_F(CopyRecordsTest, EveryValueArrivesAndTheSourceKeepsItsPosition) {
  // The explicit length of 10 keeps the embedded zero bytes that a plain C-string constructor
  // would cut off.
  const std::string photo("\x00\x01\xFF photo \x00", 10);
  for (int i = 1; i <= 5; ++i) {
    Source.Append();
    Source.FieldByName("Id").SetAsInteger(i * 7);
    Source.FieldByName("Nombre").SetAsString("Señora " + std::to_string(i));
    Source.FieldByName("Fecha").SetAsDateTime(45000 + i);
    Source.FieldByName("Hora").SetAsDateTime(0.25);
    Source.FieldByName("Momento").SetAsDateTime(45000.5 + i);
    // Record 2 keeps a null Foto, so both a null float and a null blob have to survive the copy.
    if (i != 3) Source.FieldByName("Monto").SetAsFloat(i * 0.1);  // record 3 keeps a Null
    Source.FieldByName("Nota").SetAsString(std::string(3000, static_cast<char>('a' + i)));
    if (i != 2) Source.FieldByName("Foto").SetAsString(photo);
    Source.Post();
  }
  // This leaves the source on its third record, Id 3*7 = 21, which it must be standing on again
  // after the copy.
  Source.First();
  Source.Next();
  Source.Next();
  std::string log;
  bool go = true;
  EXPECT_TRUE(Copy(Source, log, go, false));
  EXPECT_EQ(log, "");
  EXPECT_TRUE(go);
  EXPECT_EQ(Source.FieldByName("Id").AsInteger(), 21) << "the source returns to the record it stood on";

  ASSERT_EQ(Dest.RecordCount(), 5);
  Source.First();
  // Source and Dest are walked in step, and every field is compared for nullness and for text, Key
  // included.
  for (Dest.First(); !Dest.Eof(); Dest.Next(), Source.Next())
    for (const char* name : {"Key", "Id", "Nombre", "Fecha", "Hora", "Momento", "Monto", "Nota", "Foto"}) {
      SCOPED_TRACE(std::string(name) + " of record " + Source.FieldByName("Id").AsString());
      EXPECT_EQ(Dest.FieldByName(name).IsNull(), Source.FieldByName(name).IsNull());
      EXPECT_EQ(Dest.FieldByName(name).AsString(), Source.FieldByName(name).AsString());
    }
}

// Percentages for n records over a range: the step is count / range + 1,
// a call every min(step, 30) records, rounded half to even.
TEST_F(CopyRecordsTest, ProgressKeepsItsCadenceRoundingAndRange) {
  struct Case {
    int records;
    std::int32_t minP, maxP;
    std::vector<std::int32_t> expected;  // empty: only count and bounds are checked
    std::size_t calls;
  };
  // Traced through the rule above: 8 records over 0..100 give 100*k/8, so k=1 is 12.5 and rounds
  // to 12 while k=3 is 37.5 and rounds to 38. Over 40..60, k=3 gives 47.5, which rounds to 48.
  // 1000 records over 0..10 have step 101, capped at 30, giving records 1, 31, ..., 991, which is
  // 34 calls. 250 over 0..100 have step 3, giving 1, 4, ..., 250, which is 84 calls.
  const std::vector<Case> cases = {
      {0, 0, 100, {}, 0},
      {1, 0, 100, {100}, 1},
      {7, 0, 100, {14, 29, 43, 57, 71, 86, 100}, 7},
      {8, 0, 100, {12, 25, 38, 50, 62, 75, 88, 100}, 8},  // 12.5 -> 12, 37.5 -> 38: halves to even
      {8, 40, 60, {42, 45, 48, 50, 52, 55, 58, 60}, 8},
      {6, 30, 30, {30, 30, 30, 30, 30, 30}, 6},  // empty range: step 1, always its one value
      {1000, 0, 10, {}, 34},                     // step 101: a call every 30 records
      {250, 0, 100, {}, 84},                     // step 3: records 1, 4, 7, ...
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records, " + std::to_string(c.minP) + ".." + std::to_string(c.maxP));
    ds::TMemoryDataSet from;
    from.FieldDefs().Add("Id", ds::TFieldType::ftInteger);
    from.Open();
    for (int i = 1; i <= c.records; ++i) {
      from.Append();
      from.FieldByName("Id").SetAsInteger(i);
      from.Post();
    }
    EmptyDest();
    std::string log;
    bool go = true;
    EXPECT_TRUE(Copy(from, log, go, false, c.minP, c.maxP));
    EXPECT_EQ(Dest.RecordCount(), c.records);
    EXPECT_EQ(Progress.size(), c.calls);
    if (!c.expected.empty()) {
      EXPECT_EQ(Progress, c.expected);
    }
    // Apart from the exact lists, every case checks that each value lies within [minP, maxP] and
    // never goes down.
    for (std::size_t i = 0; i < Progress.size(); ++i) {
      EXPECT_GE(Progress[i], c.minP);
      EXPECT_LE(Progress[i], c.maxP);
      if (i > 0) {
        EXPECT_GE(Progress[i], Progress[i - 1]);
      }
    }
  }
}

TEST_F(CopyRecordsTest, UnreadableRecordsAreSkippedAndLoggedOnlyWhenErrorsAreIgnored) {
  struct Case {
    std::set<int> bad;
    std::vector<std::int32_t> copied;
    std::string log;
  };
  const std::vector<Case> cases = {
      {{3}, {1, 2, 4, 5, 6}, "Record #3 corrupted and skipped.\n"},
      {{3, 4}, {1, 2, 5, 6}, "Record #3 corrupted and skipped.\nRecord #4 corrupted and skipped.\n"},
      {{6}, {1, 2, 3, 4, 5}, "Record #6 corrupted and skipped.\n"},
      {{5, 6}, {1, 2, 3, 4}, "Record #5 corrupted and skipped.\nRecord #6 corrupted and skipped.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // With ignoreErrors set, each unreadable record is logged by its 1-based number and left out.
    // The copy goes on and returns false, and go stays true.
    TUnreadableRecords from(c.bad);
    from.Fill(6);
    EmptyDest();
    std::string log;
    bool go = true;
    EXPECT_FALSE(Copy(from, log, go, true)) << "a copy with holes is not a whole copy";
    EXPECT_TRUE(go);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(DestIds(), c.copied);

    // A new data set is needed because the first one has already been read through. Without
    // ignoreErrors, the data set's runtime_error escapes from Copy unchanged.
    TUnreadableRecords strict(c.bad);
    strict.Fill(6);
    EXPECT_THROW(Copy(strict, log, go, false), std::runtime_error);
  }
}

TEST_F(CopyRecordsTest, AFailedPostIsLoggedAndSkippedOnlyWhenErrorsAreIgnored) {
  Dest.Close();
  // With a unique index on Id, the second record with Id 2 (record #3 of the source) cannot be
  // posted.
  Dest.AddIndex("UniqueId", "Id", {ds::TIndexOption::ixUnique});
  Dest.Open();
  for (int id : {1, 2, 2, 3}) test::AppendLoan(Source, id, "N");
  std::string log;
  bool go = true;
  EXPECT_FALSE(Copy(Source, log, go, true));
  EXPECT_EQ(DestIds(), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(log.rfind("Error copying table \"Origen\". Record #3 was not imported due to error: ", 0), 0u) << log;
  EXPECT_EQ(log.back(), '\n');
  EXPECT_EQ(Dest.State(), ds::TDataSetState::dsBrowse) << "the failed record is cancelled";

  EmptyDest();
  log.clear();
  // Without ignoreErrors, the failed post throws after Ids 1 and 2 are in, so Id 3 is never
  // reached. Dest is still back in browse state.
  EXPECT_ANY_THROW(Copy(Source, log, go, false));
  EXPECT_EQ(Dest.State(), ds::TDataSetState::dsBrowse);
  EXPECT_EQ(DestIds(), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(CopyRecordsTest, RecordsShareCommitsAndACallersTransactionIsLeftToTheCaller) {
  TUnreadableRecords source({});
  source.Fill(2500);
  // The test counts commits by the State value of the disk database header, which it reads through
  // the session under the database component.
  auto* disk = dynamic_cast<TKDXLocalSession&>(*Db->Handle()).DiskDatabaseData();
  ASSERT_NE(disk, nullptr);
  auto commits = [&] { return disk->PageManager().GetDbHeader().State; };
  std::string log;
  bool go = true;
  const std::int32_t before = commits();
  EXPECT_TRUE(Copy(source, log, go, false));
  EXPECT_EQ(Dest.RecordCount(), 2500);
  // One commit per record would write every page again for each of them.
  EXPECT_LE(commits() - before, 5);
  EXPECT_FALSE(Db->InTransaction());

  EmptyDest();
  // Inside a caller's transaction the copy leaves the transaction open. Rolling back then removes
  // all 2500 records, which shows that they were written within it.
  Db->StartTransaction();
  EXPECT_TRUE(Copy(source, log, go, false));
  EXPECT_TRUE(Db->InTransaction()) << "the copy committed the caller's transaction";
  Db->Rollback();
  Dest.Refresh();
  EXPECT_EQ(Dest.RecordCount(), 0);
}

// Ten records over 0..100 give a progress call per record. The handler answers false on the fourth
// call, after record 4 has been posted, so four records stay, go turns false and the log records
// the stop.
TEST_F(CopyRecordsTest, AnAbortEndsTheCopyAtTheProgressCall) {
  for (int i = 1; i <= 10; ++i) test::AppendLoan(Source, i, "N");
  std::string log;
  bool go = true;
  EXPECT_FALSE(Copy(Source, log, go, false, 0, 100, 4));
  EXPECT_FALSE(go);
  EXPECT_EQ(log, "Terminated by User.\n");
  EXPECT_EQ(DestIds(), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

// An open edit on the source makes the copy throw EDatabaseError before anything is copied; the
// edit state and its unposted value are both left in place.
TEST_F(CopyRecordsTest, APendingEditOfTheSourceIsRefusedNotPostedOrDropped) {
  test::AppendLoan(Source, 1, "before");
  Source.Edit();
  Source.FieldByName("Nombre").SetAsString("pending");
  std::string log;
  bool go = true;
  EXPECT_THROW(Copy(Source, log, go, false), ds::EDatabaseError);
  EXPECT_EQ(Source.State(), ds::TDataSetState::dsEdit);
  EXPECT_EQ(Source.FieldByName("Nombre").AsString(), "pending");
  EXPECT_EQ(Dest.RecordCount(), 0);
}

}  // namespace
}  // namespace kdx
