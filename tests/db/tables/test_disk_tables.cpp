// Tables in a database file: the database data (open, close, table list,
// object ids), table files, records with commit and rollback, BLOB values,
// structure changes and repair, each proved again after closing everything
// and opening the file anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "db/btree/KDXBTreeBuild.h"
#include "db/storage/KDXDatabaseCheck.h"
#include "db/tables/KDXRecordIndex.h"
#include "db/tables/KDXTableCheck.h"
#include "db/storage/test_dbfile_support.h"
#include "db/tables/DiskTableSupport.h"

namespace kdx {
namespace {

using test::CodeOf;
using test::DiskFixture;
using test::LoanRecord;
using test::TestCursor;

constexpr std::int32_t kSys = TKDXPageManager::SystemSessionID;

std::vector<std::uint8_t> Text(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> v(size);
  for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>('a' + (i * 7 + seed) % 26);
  return v;
}

// Incompressible bytes: stored as a large BLOB once over a page.
std::vector<std::uint8_t> Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(size);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TKDXPageItemID Insert(TKDXDiskTableData& t, TKDXBaseSession& s, const std::string& name, std::int32_t amount,
                      const std::vector<std::uint8_t>* doc = nullptr, std::int32_t* id = nullptr) {
  LoanRecord r(t);
  r.SetName(name);
  r.SetAmount(amount);
  if (doc) r.SetDoc(t, *doc);
  TKDXPageItemID rid;
  t.InsertRecord(&s, r.Bytes.data(), rid);
  if (id) *id = r.ID();
  return rid;
}

// Names in physical order, forward.
std::vector<std::string> Scan(TestCursor& c, bool forward = true) {
  std::vector<std::string> names;
  forward ? c.First() : c.Last();
  while (c.GetRecordBuffer(forward ? grmNext : grmPrior) == grrOK) {
    LoanRecord r(c.Table);
    std::memcpy(r.Bytes.data(), c.FCurrentRecordBuffer, r.Bytes.size());
    names.push_back(r.Name());
  }
  return names;
}

bool CheckClean(DiskFixture& f) {
  TKDXDiskPageManager pm;
  pm.DatabaseFile().SetEnv(*f.Env);
  bool multiUser = false, repair = false, readOnly = true;
  pm.OpenDatabase(f.Path, f.Password, multiUser, false, repair, readOnly);
  const auto problems = KDXCheckDatabase(pm, KDXCheckTable);
  for (const auto& p : problems) ADD_FAILURE() << "page " << p.PageNo << ": " << p.Text;
  pm.CloseDatabase();
  return problems.empty() && !repair;
}

TEST(DiskDatabase, OpensTheFileForTheFirstSessionAndClosesItWithTheLast) {
  DiskFixture f;
  f.Create();
  TKDXDiskDatabaseData& db = f.Open();
  EXPECT_TRUE(db.IsOpened());
  EXPECT_EQ(db.MaxSessionCount(), 20);
  EXPECT_TRUE(db.GetTablesList().empty());
  test::TestSession second;
  db.ConnectSession(second);
  db.DisconnectSession(f.Session);
  EXPECT_TRUE(db.IsOpened());
  db.DisconnectSession(second);
  EXPECT_FALSE(db.IsOpened());
  // A session asking for the other mode is refused while the file is open.
  db.ConnectSession(f.Session);
  test::TestSession multi;
  multi.FMultiUser = true;
  EXPECT_EQ(CodeOf([&] { db.ConnectSession(multi); }), 20235);
  f.Close();
}

TEST(DiskDatabase, ObjectIdsComeFromTheFileAndKeepRisingAcrossOpens) {
  DiskFixture f;
  f.Create();
  const std::int32_t first = f.Open().GetNewObjectId();
  EXPECT_EQ(f.Database->GetNewObjectId(), first + 1);
  f.Close();
  EXPECT_EQ(f.Open().GetNewObjectId(), first + 2);
  f.Close();
}

TEST(DiskDatabase, TablesOfTwoDatabaseObjectsOnOneFileAreBothKept) {
  // Two openers of one file, as two processes: each reloads the table list
  // under the tables lock before adding to it.
  DiskFixture a;
  a.Create();
  a.Session.FMultiUser = true;
  a.Open();
  test::TestSession other;
  other.FMultiUser = true;
  TKDXDiskDatabaseData second(a.Path, {}, *a.Env);
  second.ConnectSession(other);
  a.CreateLoans(false);
  static_cast<TKDXDiskTableData&>(second.FindOrCreateTableData("AGENTS"))
      .CreateTable(0, *test::LoanFields(false), {}, {});
  auto names = second.GetTablesList();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"AGENTS", "LOANS"}));
  EXPECT_EQ(a.Database->GetTablesList().size(), 2u);
  second.DisconnectSession(other);
  a.Close();
  EXPECT_TRUE(CheckClean(a));
}

TEST(DiskTable, CreateRefusesWhatCannotBeATable) {
  DiskFixture f;
  f.Create();
  f.Open();
  EXPECT_EQ(CodeOf([&] { f.Table("EMPTY").CreateTable(0, TKDXFieldDefs{}, {}, {}); }), 20128);
  TKDXFieldDefs wide;
  auto big = std::make_unique<TKDXFieldDef>();
  big->FName = "B";
  big->SetFieldDefDataType(aftBytes, 4056);
  wide.Add(std::move(big));
  EXPECT_EQ(CodeOf([&] { f.Table("WIDE").CreateTable(0, wide, {}, {}); }), 20174);
  f.CreateLoans();
  f.Database->DeleteTableData("LOANS");
  EXPECT_EQ(CodeOf([&] { f.CreateLoans(); }), 30395);
  // Nothing of the refused tables stays in the list or the file.
  EXPECT_EQ(f.Database->GetTablesList(), (std::vector<std::string>{"LOANS"}));
  f.Close();
  EXPECT_TRUE(CheckClean(f));
}

// Creating a table refuses a BLOB field without a block size
// (kdxErrBLOBBlockSizeShouldField); a definition that comes back from the
// file with none (damaged metadata) takes no value in a disk table (the
// memory tables' code for it is kdxErrStreamBlockSizeNotAllowed).
TEST(DiskTable, ABLOBFieldWithoutABlockSizeTakesNoValue) {
  DiskFixture f;
  f.Create();
  f.Open();
  auto fields = test::LoanFields();
  fields->GetFieldDef(3)->FBLOBBlockSize = 0;
  EXPECT_EQ(CodeOf([&] { f.Table().CreateTable(0, *fields, {}, *test::LoanIndexes()); }), 10421);
  f.CreateLoans();
  f.Cursor();
  TKDXDiskTableData& t = f.Table();
  t.FFieldManager->FFieldDefs.GetFieldDef(3)->FBLOBBlockSize = 0;
  LoanRecord r(t);
  const std::vector<std::uint8_t> doc(100, 7);
  EXPECT_EQ(CodeOf([&] { r.SetDoc(t, doc); }), 20149);
}

TEST(DiskTable, RecordPageGeometryIsIntegerArithmeticCheckedAgainstThePage) {
  struct Case {
    std::uint32_t size;
    std::int32_t slots, bitmap;
  };
  for (const Case c : {Case{100, 40, 5}, Case{4000, 1, 1}, Case{1, 3604, 451}, Case{4054, 1, 1}}) {
    const auto g = TKDXRecordPageGeometry::For(4056, c.size);
    EXPECT_EQ(g.MaxRecordsOnPage, c.slots) << c.size;
    EXPECT_EQ(g.RecordDataOffset, c.bitmap) << c.size;
    EXPECT_LE(std::int64_t{g.MaxRecordsOnPage} * c.size + g.RecordDataOffset, 4056);
  }
  EXPECT_EQ(CodeOf([] { TKDXRecordPageGeometry::For(4056, 4055); }), 20174);
  EXPECT_EQ(CodeOf([] { TKDXRecordPageGeometry::For(4056, 4056); }), 20174);
}

TEST(DiskTable, RecordsMetadataAndCountersSurviveClosingEverything) {
  DiskFixture f;
  f.Create();
  f.Open();
  f.CreateLoans(false);
  {
    TestCursor& c = f.Cursor();
    auto& t = f.Table();
    for (int i = 0; i < 300; ++i) Insert(t, f.Session, "N" + std::to_string(i), i);
    EXPECT_EQ(c.GetRecordCount(), 300);
  }
  f.Close();
  f.Open();
  TestCursor& c = f.Cursor();
  auto& t = f.Table();
  EXPECT_EQ(t.FFieldManager->FFieldDefs.GetCount(), 3);
  EXPECT_EQ(t.FIndexManager->FIndexDefs.GetCount(), 2);
  EXPECT_EQ(c.GetRecordCount(), 300);
  auto names = Scan(c);
  ASSERT_EQ(names.size(), 300u);
  EXPECT_EQ(names.front(), "N0");
  auto back = Scan(c, false);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, names);
  // The counter goes on from where it stood.
  std::int32_t id = 0;
  Insert(t, f.Session, "LATE", 1, nullptr, &id);
  EXPECT_EQ(id, 301);
  // Along the name index.
  c.FIndexID = t.FIndexManager->FIndexDefs.GetIndexDefByName("BYNAME")->FObjectID;
  auto sorted = Scan(c);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  EXPECT_EQ(sorted.size(), 301u);
  f.Close();
  EXPECT_TRUE(CheckClean(f));
}

TEST(DiskTable, DeletesEmptyPagesAndNavigationGoesOnFromARemovedPage) {
  DiskFixture f;
  f.Create();
  f.Open();
  f.CreateLoans(false);
  TestCursor& c = f.Cursor();
  auto& t = f.Table();
  std::vector<TKDXPageItemID> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(Insert(t, f.Session, "R" + std::to_string(i), i));
  const std::int32_t perPage = t.DiskRecordManager().Geometry().MaxRecordsOnPage;
  ASSERT_LT(perPage, 200);
  // Empty the second page entirely, while the cursor stands on its last record.
  std::vector<TKDXPageItemID> second;
  for (const auto& id : ids)
    if (id.PageNo == ids[static_cast<std::size_t>(perPage)].PageNo) second.push_back(id);
  c.CurrentRecordID = second.back();
  c.FirstPosition = c.LastPosition = false;
  for (const auto& id : second) t.DeleteRecord(&f.Session, id);
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  EXPECT_GT(c.CurrentRecordID.PageNo, second.back().PageNo);
  EXPECT_EQ(c.GetRecordCount(), 200 - static_cast<std::int64_t>(second.size()));
  // Record numbers both ways over every record.
  c.First();
  for (std::int64_t n = 1; c.GetRecordBuffer(grmNext) == grrOK; ++n) {
    const TKDXPageItemID here = c.CurrentRecordID;
    ASSERT_EQ(t.InternalGetRecNo(0, here), n);
    TKDXPageItemID back;
    ASSERT_TRUE(t.InternalSetRecNo(0, n, back));
    ASSERT_EQ(back, here);
  }
  f.Close();
  EXPECT_TRUE(CheckClean(f));
}

TEST(DiskTable, RollbackTakesBackRecordsCountersAndAutoincrements) {
  DiskFixture f;
  f.Create();
  f.Open();
  f.CreateLoans(false);
  {
    TestCursor& c = f.Cursor();
    auto& t = f.Table();
    for (int i = 0; i < 10; ++i) Insert(t, f.Session, "KEEP" + std::to_string(i), i);
    f.Database->StartTransaction(0);
    for (int i = 0; i < 100; ++i) Insert(t, f.Session, "GONE" + std::to_string(i), i);
    EXPECT_EQ(c.GetRecordCount(), 110);
    f.Database->Rollback(0);
    EXPECT_EQ(c.GetRecordCount(), 10);
    std::int32_t id = 0;
    Insert(t, f.Session, "NEXT", 0, nullptr, &id);
    EXPECT_EQ(id, 11);
    f.Database->StartTransaction(0);
    Insert(t, f.Session, "COMMITTED", 0);
    f.Database->Commit(0, true);
  }
  f.Close();
  f.Open();
  TestCursor& c = f.Cursor();
  auto names = Scan(c);
  EXPECT_EQ(names.size(), 12u);
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("GONE", 0) == 0; }), 0);
  f.Close();
  EXPECT_TRUE(CheckClean(f));
}

TKDXDatabaseSummary Summary(DiskFixture& f) {
  TKDXDiskPageManager pm;
  pm.DatabaseFile().SetEnv(*f.Env);
  bool multiUser = false, repair = false, readOnly = true;
  pm.OpenDatabase(f.Path, f.Password, multiUser, false, repair, readOnly);
  const TKDXDatabaseSummary s = KDXSummarizeDatabase(pm);
  pm.CloseDatabase();
  return s;
}

std::vector<std::uint8_t> StoredDoc(DiskFixture& f, const TKDXPageItemID& id) {
  auto& t = f.Table();
  LoanRecord r(t);
  EXPECT_TRUE(t.ReadRecordByID(0, id, r.Bytes.data()));
  return r.Doc(t);
}

class DiskBlobs : public ::testing::TestWithParam<bool> {
 protected:
  DiskBlobs() : f(GetParam() ? TKDXPassword{"secret", TKDXCryptoAlgorithm::craRijndael_128} : TKDXPassword{}) {
    f.Create();
    f.Open();
    f.CreateLoans();
  }
  DiskFixture f;
};

TEST_P(DiskBlobs, SmallAndLargeValuesReadBackAfterReopening) {
  const std::vector<std::vector<std::uint8_t>> docs = {
      {}, Text(100, 1), Text(30000, 2), Noise(4000, 3), Noise(4100, 4), Noise(70000, 5), Text(10, 6)};
  std::vector<TKDXPageItemID> ids;
  {
    f.Cursor();
    auto& t = f.Table();
    for (std::size_t i = 0; i < docs.size(); ++i) ids.push_back(Insert(t, f.Session, "D", 0, &docs[i]));
    EXPECT_EQ(t.BLOBCacheCount(), 0u) << "values in edit outlive their insert";
  }
  f.Close();
  f.Open();
  f.Cursor();
  for (std::size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(StoredDoc(f, ids[i]), docs[i]) << "value " << i;
  auto& t = f.Table();
  LoanRecord r(t);
  ASSERT_TRUE(t.ReadRecordByID(0, ids[0], r.Bytes.data()));
  EXPECT_TRUE(CheckNullFlag(3, r.Bytes.data())) << "an empty value is a null field";
  ASSERT_TRUE(t.ReadRecordByID(0, ids[5], r.Bytes.data()));
  EXPECT_EQ(LoadU16(r.At(3) + 4), TKDXDiskBlobManager::kLargeBlobItem);
  f.Close();
  EXPECT_TRUE(CheckClean(f));
}

TEST_P(DiskBlobs, ReplacedAndDeletedValuesGiveTheirPagesBack) {
  {
    f.Cursor();
    auto& t = f.Table();
    std::vector<TKDXPageItemID> ids;
    for (std::uint32_t i = 0; i < 40; ++i) {
      const auto doc = i % 3 == 0 ? Noise(9000, i) : Text(200 + i, i);
      ids.push_back(Insert(t, f.Session, "B", 0, &doc));
    }
    for (std::uint32_t i = 0; i < 40; ++i) {
      LoanRecord r(t);
      ASSERT_TRUE(t.ReadRecordByID(0, ids[i], r.Bytes.data()));
      r.SetDoc(t, i % 2 == 0 ? Noise(5000, 100 + i) : Text(50, i));
      t.UpdateRecord(&f.Session, ids[i], r.Bytes.data());
      EXPECT_EQ(StoredDoc(f, ids[i]), i % 2 == 0 ? Noise(5000, 100 + i) : Text(50, i));
    }
    for (const auto& id : ids) t.DeleteRecord(&f.Session, id);
  }
  f.Close();
  const TKDXDatabaseSummary s = Summary(f);
  EXPECT_EQ(s.PagesByType[ptTableBlob], 0);
  EXPECT_EQ(s.PagesByType[ptTableRecord], 0);
  EXPECT_TRUE(CheckClean(f));
}

TEST_P(DiskBlobs, AValueTakenFromAnotherRecordIsCopiedNotShared) {
  f.Cursor();
  auto& t = f.Table();
  const auto doc = Noise(6000, 9);
  const TKDXPageItemID first = Insert(t, f.Session, "A", 0, &doc);
  LoanRecord copy(t);
  ASSERT_TRUE(t.ReadRecordByID(0, first, copy.Bytes.data()));
  SetNullFlag(true, 0, copy.Bytes.data());  // a new key
  TKDXPageItemID second;
  t.InsertRecord(&f.Session, copy.Bytes.data(), second);
  t.DeleteRecord(&f.Session, first);
  EXPECT_EQ(StoredDoc(f, second), doc);
  f.Close();
  EXPECT_TRUE(CheckClean(f));
}

// A large value's list of data pages follows its last data byte, four
// bytes an entry, never split across pages; with a small page it fills list
// pages of its own. Sizes swept across the page ends put the list's first
// entry at every offset near the end of the last data page (among them the
// last four bytes), and long lists end pages with an entry: each value reads
// back whole after reopening, so writer and reader agree on every layout.
TEST_P(DiskBlobs, LargeValuesReadBackWhereverTheirPageListMeetsAPageEnd) {
  DiskFixture g(f.Password);
  g.Create(512);
  g.Open();
  g.CreateLoans();
  std::vector<std::size_t> sizes;
  for (std::size_t n = 860; n < 1000; ++n) sizes.push_back(n);      // two and three data pages
  for (std::size_t n = 58000; n < 58020; ++n) sizes.push_back(n);  // lists of more than one page
  std::vector<TKDXPageItemID> ids;
  {
    g.Cursor();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const auto doc = Noise(sizes[i], static_cast<std::uint32_t>(i));
      ids.push_back(Insert(g.Table(), g.Session, "L", 0, &doc));
    }
  }
  g.Close();
  g.Open();
  g.Cursor();
  auto& t = g.Table();
  TKDXDiskPageManager& pm = g.Database->PageManager();
  const std::int64_t dataSize = pm.PageDataSize();
  const std::int64_t firstPage = dataSize - 32;  // the first page's data follows the header and the list link
  int entryInTheLastFourBytes = 0, listPagesOfTheirOwn = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE("value of " + std::to_string(sizes[i]) + " bytes");
    ASSERT_EQ(StoredDoc(g, ids[i]), Noise(sizes[i], static_cast<std::uint32_t>(i)));
    LoanRecord r(t);
    ASSERT_TRUE(t.ReadRecordByID(0, ids[i], r.Bytes.data()));
    ASSERT_EQ(LoadU16(r.At(3) + 4), TKDXDiskBlobManager::kLargeBlobItem);
    TKDXPagePin first = pm.GetPage(0, LoadI32(r.At(3)), ptTableBlob, true);
    const std::int64_t stored = TKDXDiskBLOBHeader::DecodeFrom({first->GetPageData(), TKDXDiskBLOBHeader::kSize})
                                    .CompressedSize;
    const std::int64_t rest = stored <= firstPage ? 32 + stored : (stored - firstPage - 1) % dataSize + 1;
    if (dataSize - rest == 4) ++entryInTheLastFourBytes;
    const std::int64_t pages = stored <= firstPage ? 1 : 1 + (stored - firstPage + dataSize - 1) / dataSize;
    if (pages * 4 > dataSize) ++listPagesOfTheirOwn;
  }
  EXPECT_GT(entryInTheLastFourBytes, 0) << "no size put a list entry in a data page's last four bytes";
  EXPECT_GT(listPagesOfTheirOwn, 0) << "no list filled a page";
  g.Close();
  EXPECT_TRUE(CheckClean(g));
}

INSTANTIATE_TEST_SUITE_P(Files, DiskBlobs, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
  return std::string(param.param ? "Enciphered" : "Plain");
});

TEST(DiskTable, EmptyRenameAndDeleteLeaveNothingBehind) {
  DiskFixture f;
  f.Create();
  f.Open();
  f.CreateLoans();
  const TKDXDatabaseSummary fresh = [&] {
    f.Close();
    auto s = Summary(f);
    f.Open();
    return s;
  }();
  {
    TestCursor& c = f.Cursor();
    auto& t = f.Table();
    for (std::uint32_t i = 0; i < 120; ++i) {
      const auto doc = i % 10 == 0 ? Noise(7000, i) : Text(300, i);
      Insert(t, f.Session, "E" + std::to_string(i), 0, &doc);
    }
    t.EmptyTable(0);
    EXPECT_EQ(c.GetRecordCount(), 0);
    std::int32_t id = 0;
    Insert(t, f.Session, "AFTER", 0, nullptr, &id);
    EXPECT_EQ(id, 1) << "emptying resets the counters";
  }
  f.Close();
  EXPECT_EQ(Summary(f).PagesByType[ptTableBlob], 0);
  f.Open();
  f.Table().RenameTable("CREDITS", nullptr);
  f.Close();
  f.Open();
  EXPECT_EQ(f.Database->GetTablesList(), (std::vector<std::string>{"CREDITS"}));
  EXPECT_EQ(f.Cursor("CREDITS").GetRecordCount(), 1);
  f.Close();
  f.Open();
  f.Database->DeleteTable("CREDITS", nullptr, false);
  EXPECT_TRUE(f.Database->GetTablesList().empty());
  f.Close();
  const TKDXDatabaseSummary gone = Summary(f);
  EXPECT_LT(gone.UsedPageCount, fresh.UsedPageCount);
  for (std::uint16_t type = ptTableLocksFile; type <= ptTableIndex; ++type)
    EXPECT_EQ(gone.PagesByType[type], 0) << KDXPageTypeNames[type];
  EXPECT_TRUE(CheckClean(f));
}

// ---- shared use as the tables see it ----

struct MultiUserDb {
  MultiUserDb(DiskFixture& f) : Database(f.Path, f.Password, *f.Env) {
    Session.FMultiUser = true;
    Database.ConnectSession(Session);
    Database.SharedUse().TableLockManager().SetCommitLockRetry(3, 1);
    Database.SharedUse().TableLockManager().SetReleaseRetry(3, 1);
  }
  ~MultiUserDb() { Database.DisconnectSession(Session); }
  TKDXDiskTableData& Table() { return static_cast<TKDXDiskTableData&>(Database.FindOrCreateTableData("LOANS")); }
  test::TestSession Session;
  TKDXDiskDatabaseData Database;
};

// One record committed by `db` under the table's write lock, as a writing
// process commits; false when the lock is refused.
bool CommitOne(MultiUserDb& db, const std::string& name) {
  const std::int32_t session = db.Session.FSessionID;
  if (!db.Table().LockTable(session, ltRW, 1, 0)) return false;
  Insert(db.Table(), db.Session, name, 1);
  EXPECT_TRUE(db.Table().UnlockTable(session, ltRW, false));
  return true;
}

// A loan table in a real file: byte locks between two openers as between
// two processes.
struct SharedLoanFile {
  SharedLoanFile() {
    f.Path = dir.File("shared.kdx");
    f.Create();
    f.Open();
    f.CreateLoans(false);
    f.Close();
  }
  testing::ScratchDir dir;
  DiskFixture f{{}, &kavel::os::Env::Posix()};
};

TEST(DiskSharedUse, SingleUserAnswersAtOnceAndASecondProcessOnlyReads) {
  DiskFixture f;
  f.Create();
  f.Open();
  f.CreateLoans(false);
  f.Cursor();
  auto& t = f.Table();
  EXPECT_TRUE(t.LockTable(0, ltX, 1, 0));
  EXPECT_TRUE(t.LockRecord(0, {3, 1}, 1, 0));
  EXPECT_FALSE(t.IsRecordLocked(0, {3, 1})) << "no other session exists to hold it";
  test::TestSession other;
  TKDXDiskDatabaseData second(f.Path, {}, *f.Env);
  second.ConnectSession(other);
  EXPECT_TRUE(second.ReadOnly());
  EXPECT_TRUE(other.FReadOnly);
  EXPECT_EQ(CodeOf([&] {
              static_cast<TKDXDiskTableData&>(second.FindOrCreateTableData("MORE"))
                  .CreateTable(0, *test::LoanFields(false), {}, {});
            }),
            kdxErrDatabaseReadOnly);
  second.DisconnectSession(other);
  f.Close();
}

TEST(DiskSharedUse, AnExclusiveTableLockKeepsOtherProcessesCursorsOut) {
  SharedLoanFile shared;
  DiskFixture& f = shared.f;
  MultiUserDb a(f), b(f);
  EXPECT_NE(a.Session.FSessionID, b.Session.FSessionID);
  a.Table().FOpenLockTryCount = 2;
  b.Table().FOpenLockTryCount = 2;
  b.Table().FOpenLockDelayMS = 1;
  TestCursor primer(a.Table(), &a.Session);
  // An exclusive lock in one process: another process's cursor cannot open the table.
  TKDXDiskTableData& other = b.Table();
  ASSERT_TRUE(a.Table().LockTable(a.Session.FSessionID, ltX, 1, 0));
  EXPECT_EQ(CodeOf([&] { TestCursor c(other, &b.Session); }), 20209);
  ASSERT_TRUE(a.Table().UnlockTable(a.Session.FSessionID, ltX, false));
  EXPECT_EQ(CodeOf([&] { TestCursor c(other, &b.Session); }), 0);
}

TEST(DiskSharedUse, TwoProcessesTakingTurnsKeepEveryRecordAndIndexEntry) {
  // Each side caches the table's index pages; the other side's commits
  // change them on disk. A stale cached copy would hide the other side's
  // entries, and a change made on it would write them out of the file.
  SharedLoanFile shared;
  DiskFixture& f = shared.f;
  std::set<std::int32_t> keys;
  {
    MultiUserDb a(f), b(f);
    TestCursor pa(a.Table(), &a.Session), ca(a.Table(), &a.Session);
    TestCursor pb(b.Table(), &b.Session), cb(b.Table(), &b.Session);
    for (int i = 0; i < 400; ++i) {
      MultiUserDb& side = i % 3 == 0 ? b : a;  // uneven turns: each side meets several changes at once
      const std::int32_t sid = side.Session.FSessionID;
      ASSERT_TRUE(side.Table().LockTable(sid, ltRW, 1, 0));
      std::int32_t key = 0;
      Insert(side.Table(), side.Session, "N" + std::to_string(i), i, nullptr, &key);
      ASSERT_TRUE(side.Table().UnlockTable(sid, ltRW, false));
      EXPECT_TRUE(keys.insert(key).second) << "key " << key << " given twice";
    }
    EXPECT_EQ(ca.GetRecordCount(), 400);
    EXPECT_EQ(cb.GetRecordCount(), 400);
  }
  f.Open();
  TestCursor& c = f.Cursor();
  auto& t = f.Table();
  EXPECT_EQ(c.GetRecordCount(), 400);
  c.FIndexID = t.FIndexManager->FIndexDefs.GetIndexDefByName("PK")->FObjectID;
  std::vector<std::int32_t> primary;
  c.First();
  while (c.GetRecordBuffer(grmNext) == grrOK) primary.push_back(LoadI32(c.FCurrentRecordBuffer + 1));
  EXPECT_EQ(primary, std::vector<std::int32_t>(keys.begin(), keys.end()));
  c.FIndexID = -1;
  f.Close();
  EXPECT_TRUE(CheckClean(f));
}

// A process appending to the primary key's last leaf remembers that leaf
// between its inserts. Another process that deletes the last records frees
// it (it merges into its neighbour); after the catch-up the first process's
// next keys must go where a descent puts them, not into the freed page.
TEST(DiskSharedUse, KeysAppendedAfterAnotherProcessFreedTheLastLeafLandInTheTree) {
  SharedLoanFile shared;
  DiskFixture& f = shared.f;
  std::map<std::int32_t, TKDXPageItemID> rows;
  std::int32_t made = 0;
  {
    MultiUserDb a(f), b(f);
    TestCursor ca(a.Table(), &a.Session), cb(b.Table(), &b.Session);
    const auto insert = [&](MultiUserDb& side, std::int32_t n) {
      const std::int32_t sid = side.Session.FSessionID;
      ASSERT_TRUE(side.Table().LockTable(sid, ltRW, 1, 0));
      for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t key = 0;
        const TKDXPageItemID rid = Insert(side.Table(), side.Session, "N" + std::to_string(made++), i, nullptr, &key);
        rows[key] = rid;
      }
      ASSERT_TRUE(side.Table().UnlockTable(sid, ltRW, false));
    };
    // Several leaves of the primary key, the last one taken by `a`'s turn.
    insert(a, 900);
    insert(a, 5);
    {
      const std::int32_t sid = b.Session.FSessionID;
      ASSERT_TRUE(b.Table().LockTable(sid, ltRW, 1, 0));
      for (std::int32_t k = 0; k < 450; ++k) {
        const auto last = std::prev(rows.end());
        b.Table().DeleteRecord(&b.Session, last->second);
        rows.erase(last);
      }
      ASSERT_TRUE(b.Table().UnlockTable(sid, ltRW, false));
    }
    insert(a, 20);
    EXPECT_EQ(ca.GetRecordCount(), static_cast<std::int64_t>(rows.size()));
    EXPECT_EQ(cb.GetRecordCount(), static_cast<std::int64_t>(rows.size()));
  }
  f.Open();
  TestCursor& c = f.Cursor();
  auto& t = f.Table();
  c.FIndexID = t.FIndexManager->FIndexDefs.GetIndexDefByName("PK")->FObjectID;
  std::vector<std::int32_t> primary, expected;
  c.First();
  while (c.GetRecordBuffer(grmNext) == grrOK) primary.push_back(LoadI32(c.FCurrentRecordBuffer + 1));
  for (const auto& row : rows) expected.push_back(row.first);
  EXPECT_EQ(primary, expected);
  c.FIndexID = -1;
  f.Close();
  EXPECT_TRUE(CheckClean(f));
}

// Record bitmaps in physical order number records by page: a record page
// another process added must count in this process's numbering from its
// next read on, and a read that finds nothing committed keeps the count.
TEST(DiskSharedUse, ARecordPageAnotherProcessAddedCountsInTheNextReadsRecordNumbering) {
  SharedLoanFile shared;
  DiskFixture& f = shared.f;
  MultiUserDb writer(f), reader(f);
  TestCursor cw(writer.Table(), &writer.Session);
  auto commit = [&](const std::string& name) { ASSERT_TRUE(CommitOne(writer, name)); };
  commit("FIRST");
  TKDXDiskTableData& t = reader.Table();
  TestCursor cursor(t, &reader.Session);
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  const std::int64_t onePage = t.GetBitmapRecordCount();
  const std::int32_t perPage = t.DiskRecordManager().Geometry().MaxRecordsOnPage;
  ASSERT_EQ(onePage % perPage, 0);
  cursor.First();
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(t.GetBitmapRecordCount(), onePage);
  for (std::int32_t i = 0; i < perPage; ++i) commit("N" + std::to_string(i));
  cursor.First();
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  EXPECT_GT(t.GetBitmapRecordCount(), onePage);
}

TEST(DiskSharedUse, AReadRunHoldsTheTableOverAFewMovesAndSeesWhatWasCommittedBetweenHolds) {
  SharedLoanFile shared;
  DiskFixture& f = shared.f;
  MultiUserDb writer(f), reader(f);
  TestCursor cw(writer.Table(), &writer.Session);
  auto commit = [&](const std::string& name) { return CommitOne(writer, name); };
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(commit("N" + std::to_string(i)));

  TKDXDiskTableData& t = reader.Table();
  TestCursor primer(t, &reader.Session);  // opens the table: the next cursor gets its buffer sizes
  TestCursor walk(t, &reader.Session);
  walk.FIndexID = t.FIndexManager->FIndexDefs.GetIndexDefByName("PK")->FObjectID;
  t.FReadRunRecords = 3;
  std::vector<std::string> names;
  auto next = [&] {
    if (walk.GetRecordBuffer(grmNext) != grrOK) return false;
    LoanRecord r(t);
    std::memcpy(r.Bytes.data(), walk.FCurrentRecordBuffer, r.Bytes.size());
    names.push_back(r.Name());
    return true;
  };
  {
    const TKDXReadRun run(t, walk);
    walk.First();
    ASSERT_TRUE(next());
    // The hold keeps a commit out: the reader sees the table as it was.
    EXPECT_TRUE(t.ReadRunHeld(walk));
    EXPECT_FALSE(commit("REFUSED"));
    ASSERT_TRUE(next());
    ASSERT_TRUE(next());
    // Three moves end the hold: the writer gets in, and the next hold sees
    // its record, added into a page the first hold had read.
    EXPECT_FALSE(t.ReadRunHeld(walk));
    EXPECT_TRUE(commit("BETWEEN"));
    while (next()) {
    }
    // The end of the walk ends the hold, though the run goes on.
    EXPECT_FALSE(t.ReadRunHeld(walk));
    EXPECT_TRUE(commit("AFTER"));
    walk.First();
    ASSERT_TRUE(next());
    EXPECT_TRUE(t.ReadRunHeld(walk));
  }
  // So does the end of the run.
  EXPECT_FALSE(t.ReadRunHeld(walk));
  EXPECT_TRUE(commit("LAST"));
  EXPECT_EQ(names, (std::vector<std::string>{"N0", "N1", "N2", "N3", "N4", "BETWEEN", "N0"}));
}

TEST(DiskSharedUse, ACommitRefusedForLocksLeavesTheTransactionOpenAndNothingWritten) {
  SharedLoanFile shared;
  DiskFixture& f = shared.f;
  {
    MultiUserDb a(f), b(f);
    TestCursor ca(a.Table(), &a.Session);
    TestCursor cb(b.Table(), &b.Session);
    const std::int32_t sa = a.Session.FSessionID, sb = b.Session.FSessionID;
    a.Database.StartTransaction(sa);
    ASSERT_TRUE(a.Table().LockTable(sa, ltXIRW, 1, 0));
    Insert(a.Table(), a.Session, "PENDING", 1);
    ASSERT_TRUE(b.Table().LockTable(sb, ltS, 1, 0));  // a reader in the other process
    EXPECT_EQ(CodeOf([&] { a.Database.Commit(sa, true); }), 20233);
    EXPECT_TRUE(a.Database.InTransaction(sa));
    EXPECT_TRUE(a.Database.PageManager().HasChanges(sa));
    ASSERT_TRUE(b.Table().UnlockTable(sb, ltS, false));
    a.Database.Commit(sa, true);
    EXPECT_FALSE(a.Database.InTransaction(sa));
    // The write locks ended with the transaction: the reader gets in again.
    EXPECT_TRUE(b.Table().LockTable(sb, ltS, 1, 0));
    EXPECT_TRUE(b.Table().UnlockTable(sb, ltS, false));
  }
  f.Open();
  EXPECT_EQ(f.Cursor().GetRecordCount(), 1);
  f.Close();
}

TEST(DiskSharedUse, EveryDisconnectGivesBackThatSessionsLocksAndRollsItBack) {
  SharedLoanFile shared;
  DiskFixture& f = shared.f;
  MultiUserDb a(f), b(f);
  test::TestSession second;
  second.FMultiUser = true;
  a.Database.ConnectSession(second);
  TestCursor ca(a.Table(), &a.Session);
  a.Database.StartTransaction(second.FSessionID);
  ASSERT_TRUE(a.Table().LockTable(second.FSessionID, ltXIRW, 1, 0));
  Insert(a.Table(), second, "NEVER", 1);
  ASSERT_TRUE(a.Table().LockRecord(second.FSessionID, {3, 0}, 1, 0));
  EXPECT_TRUE(b.Table().IsRecordLocked(b.Session.FSessionID, {3, 0}));
  // Not the last session of its process, all the same.
  a.Database.DisconnectSession(second);
  EXPECT_FALSE(a.Database.InTransaction(second.FSessionID));
  EXPECT_FALSE(a.Database.PageManager().HasChanges(second.FSessionID));
  EXPECT_FALSE(b.Table().IsRecordLocked(b.Session.FSessionID, {3, 0}));
  EXPECT_TRUE(b.Table().LockTable(b.Session.FSessionID, ltRW, 1, 0));
  EXPECT_TRUE(b.Table().UnlockTable(b.Session.FSessionID, ltRW, false));
  EXPECT_EQ(ca.GetRecordCount(), 0);
}

TEST(DiskSharedUse, AReaderLeftReadOnlyByASingleUserWriterSeesEachCommit) {
  testing::ScratchDir dir;
  DiskFixture f({}, &kavel::os::Env::Posix());
  f.Path = dir.File("shared.kdx");
  f.Create();
  f.Open();
  f.CreateLoans();
  TestCursor& writer = f.Cursor();
  auto& t = f.Table();
  for (int i = 0; i < 5; ++i) Insert(t, f.Session, "OLD" + std::to_string(i), i);
  test::TestSession other;
  TKDXDiskDatabaseData reader(f.Path, {}, *f.Env);
  reader.ConnectSession(other);
  ASSERT_TRUE(reader.FollowsWriter());
  auto& rt = static_cast<TKDXDiskTableData&>(reader.FindOrCreateTableData("LOANS"));
  {
    TestCursor primer(rt, &other);
    TestCursor c(rt, &other);
    EXPECT_EQ(c.GetRecordCount(), 5);
    EXPECT_EQ(Scan(c).size(), 5u);
    // Enough new records for new pages, an update of a page the reader has cached, a BLOB.
    const auto doc = Noise(6000, 1);
    for (int i = 0; i < 200; ++i) Insert(t, f.Session, "NEW" + std::to_string(i), i, i == 0 ? &doc : nullptr);
    writer.First();
    ASSERT_EQ(writer.GetRecordBuffer(grmNext), grrOK);
    LoanRecord first(t);
    std::memcpy(first.Bytes.data(), writer.FCurrentRecordBuffer, first.Bytes.size());
    first.SetName("CHANGED");
    t.UpdateRecord(&f.Session, writer.CurrentRecordID, first.Bytes.data());
    EXPECT_EQ(c.GetRecordCount(), 205);
    const auto names = Scan(c);
    ASSERT_EQ(names.size(), 205u);
    EXPECT_EQ(names.front(), "CHANGED");
    EXPECT_EQ(std::count(names.begin(), names.end(), "NEW199"), 1);
  }
  reader.DisconnectSession(other);
  f.Close();
}

// Inside a transaction a table's counters wait in memory, and go to the
// file before the commit writes anything: a transaction over two tables is
// one commit, a read of the counters inside it finds its own records, a
// table closed inside it hands its counters over first, and a rollback
// takes them back.
TEST(TableCounters, ATransactionWritesEachTablesCountersOnceAndBeforeItsOneCommit) {
  DiskFixture f;
  f.Create();
  f.Open();
  f.CreateLoans(false);
  f.Table("OTHER").CreateTable(0, *test::LoanFields(false), {}, *test::LoanIndexes());
  auto loans = std::make_unique<TestCursor>(f.Table("LOANS"), &f.Session);
  auto other = std::make_unique<TestCursor>(f.Table("OTHER"), &f.Session);
  auto insert = [&](const std::string& table, int count) {
    for (int i = 0; i < count; ++i) {
      LoanRecord r(f.Table(table));
      r.SetName(table + std::to_string(i));
      r.SetAmount(i);
      TKDXPageItemID id;
      f.Table(table).InsertRecord(&f.Session, r.Bytes.data(), id);
    }
  };
  const std::int32_t session = f.Session.FSessionID;
  TKDXDiskPageManager& pm = f.Database->PageManager();

  f.Database->StartTransaction(session);
  insert("LOANS", 30);
  insert("OTHER", 20);
  const std::int32_t commits = pm.GetDbHeader().State;
  f.Database->Commit(session, true);
  EXPECT_EQ(pm.GetDbHeader().State, commits + 1);

  f.Database->StartTransaction(session);
  insert("OTHER", 3);
  // As a catch-up with other writers reads them.
  f.Table("OTHER").LoadMostUpdated(session);
  EXPECT_EQ(f.Table("OTHER").GetRecordCount(), 23);
  f.Database->Commit(session, true);

  f.Database->StartTransaction(session);
  insert("LOANS", 5);
  f.Database->Rollback(session);
  EXPECT_EQ(f.Table("LOANS").GetRecordCount(), 30);

  f.Database->StartTransaction(session);
  insert("OTHER", 7);
  other.reset();  // its last cursor: the table data lets go of the table
  f.Database->Commit(session, true);
  loans.reset();
  f.Close();
  f.Open();
  EXPECT_EQ(f.Cursor("LOANS").GetRecordCount(), 30);
  EXPECT_EQ(f.Cursor("OTHER").GetRecordCount(), 30);
  f.Close();
}

// A load's index entries, kept through each batch and placed at its end
// (built into the empty tree, merged twice into a tree the batch is large
// beside, inserted into a large one), sit in every tree in its order, one
// per record and with the record's key: for names that truncation, case,
// accents, blanks, signs, bytes the collation cannot digest and nulls make
// hard to order, with ascending, descending, case-blind and two-part keys.
TEST(DeferredIndexes, EachBatchPlacesOneEntryPerRecordInTheTreesOrder) {
  DiskFixture f;
  f.Create(1024);  // small pages: trees of several levels
  f.Open();
  auto indexes = test::LoanIndexes();
  auto add = [&](const char* name, std::vector<std::string> fields, std::vector<bool> descending,
                 std::vector<bool> noCase, std::int32_t maxIndexed) {
    auto d = std::make_unique<TKDXIndexDef>(test::MakeIndexDef(fields, descending, noCase, maxIndexed));
    d->FName = name;
    indexes->Add(std::move(d));
  };
  add("SHORT", {"NAME"}, {}, {}, 3);  // ties of the stored prefix read whole names from the records
  add("NOCASEDOWN", {"NAME"}, {true}, {true}, 40);
  add("PAIR", {"NAME", "AMOUNT"}, {false, true}, {}, 6);
  add("BYAMOUNT", {"AMOUNT"}, {true}, {}, 20);
  f.Table().CreateTable(0, *test::LoanFields(false), {}, *indexes);
  f.Cursor();  // opens the table
  TKDXDiskTableData& t = f.Table();

  std::mt19937 rng(31);
  const std::string alphabet = "aAbBnN\xF1\xD1\xE1\xC1 -.0\x01\xE6";
  std::vector<std::string> starts;
  for (int i = 0; i < 12; ++i) {
    std::string s;
    for (auto n = rng() % 5; n > 0; --n) s.push_back(alphabet[rng() % alphabet.size()]);
    starts.push_back(s);
  }
  std::int64_t records = 0;
  t.FIndexManager->BeginDeferring(0);
  // The third batch holds only names every byte of which has a digest: the
  // batch is ordered by digests alone, and their ties by the keys.
  const std::string undigested = "\x01\xE6";
  for (const auto& [batch, digestedOnly] : {std::pair{300, false}, {300, false}, {200, true}, {60, false}}) {
    f.Database->StartTransaction(0);
    for (int i = 0; i < batch; ++i) {
      LoanRecord r(t);
      if (rng() % 13 != 0) {
        std::string name = starts[rng() % starts.size()];
        for (auto n = rng() % 4; n > 0; --n) name.push_back(alphabet[rng() % alphabet.size()]);
        if (digestedOnly) std::erase_if(name, [&](char c) { return undigested.find(c) != std::string::npos; });
        r.SetName(name);
      }
      const std::int32_t amounts[] = {INT32_MIN, -1, 0, 1, 7, INT32_MAX};
      if (rng() % 11 != 0) r.SetAmount(amounts[rng() % std::size(amounts)]);
      TKDXPageItemID id;
      t.InsertRecord(&f.Session, r.Bytes.data(), id);
    }
    EXPECT_EQ(t.FIndexManager->DeferredCount(), batch);
    t.FIndexManager->FlushDeferred(0);
    f.Database->Commit(0, true);
    records += batch;

    for (std::int32_t x = 0; x < t.FIndexManager->FIndexDefs.GetCount(); ++x) {
      TKDXBTreeRecordIndex& index = t.FIndexManager->OpenIndex(t.FIndexManager->FIndexDefs.GetIndexDef(x)->FObjectID);
      TKDXRecordKeyRef& keys = index.FKeyRef;
      SCOPED_TRACE(t.FIndexManager->FIndexDefs.GetIndexDef(x)->FName);
      std::vector<std::uint8_t> previous, record(t.FRecordBufferSize), own(keys.FShortKeySize);
      std::set<std::pair<std::int32_t, std::int32_t>> seen;
      KDXWalkLeafEntries(index.FTree, 0, [&](const std::uint8_t* key, const std::uint8_t* ref, std::int32_t) {
        const TKDXPageItemID id = DecodeRecordID(ref);
        EXPECT_TRUE(seen.insert({id.PageNo, id.PageItemNo}).second) << "a record twice";
        ASSERT_TRUE(t.ReadRecordByID(0, id, record.data()));
        keys.MakeShortKeyFromRecordBuffer(record.data(), own.data());
        EXPECT_TRUE(std::equal(own.begin(), own.end(), key)) << "an entry without its record's key";
        if (!previous.empty()) {
          const std::uint8_t* before = previous.data();
          const int c = keys.CompareShortKeys(before, key, ref, before + keys.FShortKeySize, 0, true);
          EXPECT_TRUE(c < 0 || (c == 0 && keys.CompareReferences(before + keys.FShortKeySize, ref) < 0))
              << "out of order after entry " << seen.size() - 1;
        }
        previous.assign(key, key + keys.FShortKeySize);
        previous.insert(previous.end(), ref, ref + KDXRecordReferenceSize);
      });
      EXPECT_EQ(static_cast<std::int64_t>(seen.size()), records);
    }
    if (::testing::Test::HasFailure()) break;
  }
  t.FIndexManager->EndDeferring();
  f.Close();
  EXPECT_TRUE(CheckClean(f));
}

}  // namespace
}  // namespace kdx
