// What reaches the file and what comes back: a large table with BLOB values
// checked against a model after everything was closed; I/O failures in the
// middle of a table commit; damaged table structures found and repaired
// without writing into the damaged file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "db/storage/KDXDatabaseCheck.h"
#include "db/tables/KDXTableCheck.h"
#include "db/tables/DiskTableSupport.h"
#include "platform/os/FaultEnv.h"

namespace kdx {
namespace {

using kavel::os::FaultEnv;
using test::CodeOf;
using test::DiskFixture;
using test::LoanRecord;
using test::TestCursor;

struct Row {
  std::string Name;
  std::int32_t Amount = 0;
  std::uint32_t DocSeed = 0;  // 0: no value
};
using Model = std::map<std::int32_t, Row>;  // by ID

// Kinds of value by seed: most records have none, a quarter a small one,
// one in fifty a large incompressible one.
std::vector<std::uint8_t> DocOf(std::uint32_t seed) {
  if (seed == 0) return {};
  std::mt19937 rng(seed);
  if (seed % 50 == 0) {
    std::vector<std::uint8_t> v(4200 + seed % 5000);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  }
  std::vector<std::uint8_t> v(40 + seed % 400);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>('A' + (i + seed) % 23);
  return v;
}

struct Workload {
  std::mt19937 Rng{20240613};
  Model Rows;
  std::map<std::int32_t, TKDXPageItemID> Where;
  std::uint32_t NextSeed = 1;

  std::uint32_t PickSeed() {
    const std::uint32_t s = NextSeed++;
    if (s % 50 == 0) return s;
    return s % 4 == 0 ? s : 0;
  }
  void Insert(TKDXDiskTableData& t, TKDXBaseSession& session, Model* into) {
    Row row{"NAME" + std::to_string(Rng() % 100000), static_cast<std::int32_t>(Rng() % 1000000), PickSeed()};
    LoanRecord r(t);
    r.SetName(row.Name);
    r.SetAmount(row.Amount);
    if (row.DocSeed) r.SetDoc(t, DocOf(row.DocSeed));
    TKDXPageItemID id;
    t.InsertRecord(&session, r.Bytes.data(), id);
    (*into)[r.ID()] = row;
    Where[r.ID()] = id;
  }
  std::int32_t AnyKey(const Model& m) {
    auto it = m.begin();
    std::advance(it, static_cast<long>(Rng() % m.size()));
    return it->first;
  }
  void Update(TKDXDiskTableData& t, TKDXBaseSession& session, Model& m) {
    const std::int32_t key = AnyKey(m);
    LoanRecord r(t);
    ASSERT_TRUE(t.ReadRecordByID(0, Where[key], r.Bytes.data()));
    Row row = m[key];
    row.Amount = static_cast<std::int32_t>(Rng() % 1000000);
    if (Rng() % 3 == 0) {
      row.DocSeed = PickSeed();
      r.SetDoc(t, DocOf(row.DocSeed));
    }
    r.SetAmount(row.Amount);
    t.UpdateRecord(&session, Where[key], r.Bytes.data());
    m[key] = row;
  }
  void Delete(TKDXDiskTableData& t, TKDXBaseSession& session, Model& m) {
    const std::int32_t key = AnyKey(m);
    t.DeleteRecord(&session, Where[key]);
    m.erase(key);
  }
};

struct Seen {
  std::int32_t ID;
  TKDXPageItemID Where;
};

// Everything the table holds against the model: values, BLOBs, count,
// physical order both ways, both indexes, record numbers both ways.
void CheckAgainst(DiskFixture& f, const Model& model, bool everyBlob) {
  TestCursor& c = f.Cursor();
  auto& t = f.Table();
  ASSERT_EQ(c.GetRecordCount(), static_cast<std::int64_t>(model.size()));
  std::vector<Seen> forward;
  c.First();
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    LoanRecord r(t);
    std::memcpy(r.Bytes.data(), c.FCurrentRecordBuffer, r.Bytes.size());
    const auto it = model.find(r.ID());
    ASSERT_NE(it, model.end()) << "record " << r.ID() << " is not in the model";
    ASSERT_EQ(r.Name(), it->second.Name);
    ASSERT_EQ(r.Amount(), it->second.Amount);
    if (everyBlob || it->second.DocSeed % 50 == 0) {
      ASSERT_EQ(r.Doc(t), DocOf(it->second.DocSeed)) << r.ID();
    }
    forward.push_back({r.ID(), c.CurrentRecordID});
  }
  ASSERT_EQ(forward.size(), model.size());
  std::vector<Seen> backward;
  c.Last();
  while (c.GetRecordBuffer(grmPrior) == grrOK) backward.push_back({LoadI32(c.FCurrentRecordBuffer + 1), {}});
  ASSERT_EQ(backward.size(), forward.size());
  for (std::size_t i = 0; i < forward.size(); ++i) ASSERT_EQ(backward[forward.size() - 1 - i].ID, forward[i].ID);
  for (std::size_t i = 0; i < forward.size(); i += 97) {
    ASSERT_EQ(t.InternalGetRecNo(0, forward[i].Where), static_cast<std::int64_t>(i) + 1);
    TKDXPageItemID back;
    ASSERT_TRUE(t.InternalSetRecNo(0, static_cast<std::int64_t>(i) + 1, back));
    ASSERT_EQ(back, forward[i].Where);
  }
  // Along the primary key: the model's keys in order, then back.
  c.FIndexID = t.FIndexManager->FIndexDefs.GetIndexDefByName("PK")->FObjectID;
  std::vector<std::int32_t> keys;
  c.First();
  while (c.GetRecordBuffer(grmNext) == grrOK) keys.push_back(LoadI32(c.FCurrentRecordBuffer + 1));
  std::vector<std::int32_t> expected;
  for (const auto& [k, row] : model) expected.push_back(k);
  ASSERT_EQ(keys, expected);
  c.FIndexID = t.FIndexManager->FIndexDefs.GetIndexDefByName("BYNAME")->FObjectID;
  std::vector<std::string> names;
  c.Last();
  while (c.GetRecordBuffer(grmPrior) == grrOK)
    names.push_back(reinterpret_cast<const char*>(c.FCurrentRecordBuffer + 5));
  ASSERT_EQ(names.size(), model.size());
  ASSERT_TRUE(std::is_sorted(names.rbegin(), names.rend()));
  c.FIndexID = -1;
}

// `kdx check` of the file. With `wasteAllowed`, pages an interrupted change
// took and never wrote are no fault (they waste space until a repair).
bool CheckClean(DiskFixture& f, bool wasteAllowed = false) {
  TKDXDiskPageManager pm;
  pm.DatabaseFile().SetEnv(*f.Env);
  bool multiUser = false, repair = false, readOnly = true;
  pm.OpenDatabase(f.Path, f.Password, multiUser, false, repair, readOnly);
  bool clean = !repair;
  for (const auto& p : KDXCheckDatabase(pm, KDXCheckTable)) {
    if (wasteAllowed && p.OnlyWastesSpace) continue;
    ADD_FAILURE() << "page " << p.PageNo << ": " << p.Text;
    clean = false;
  }
  pm.CloseDatabase();
  return clean;
}

class DiskPersistence : public ::testing::TestWithParam<bool> {
 protected:
  TKDXPassword Password() const {
    return GetParam() ? TKDXPassword{"51370319", TKDXCryptoAlgorithm::craRijndael_128} : TKDXPassword{};
  }
};

TEST_P(DiskPersistence, TwentyThousandRecordsWithBlobsMatchTheModelAfterReopening) {
  DiskFixture f(Password());
  f.Create();
  f.Open();
  f.CreateLoans();
  Workload w;
  {
    f.Cursor();
    auto& t = f.Table();
    for (int batch = 0; batch < 20; ++batch) {
      f.Database->StartTransaction(0);
      for (int i = 0; i < 1000; ++i) w.Insert(t, f.Session, &w.Rows);
      f.Database->Commit(0, true);
    }
    // Changes one by one, changes in transactions, and one rolled back.
    for (int i = 0; i < 600; ++i) (i % 2 ? w.Update(t, f.Session, w.Rows) : w.Delete(t, f.Session, w.Rows));
    for (int batch = 0; batch < 4; ++batch) {
      f.Database->StartTransaction(0);
      for (int i = 0; i < 500; ++i) {
        const auto pick = w.Rng() % 3;
        if (pick == 0) w.Insert(t, f.Session, &w.Rows);
        if (pick == 1) w.Update(t, f.Session, w.Rows);
        if (pick == 2) w.Delete(t, f.Session, w.Rows);
      }
      f.Database->Commit(0, true);
    }
    Model scratch = w.Rows;
    f.Database->StartTransaction(0);
    for (int i = 0; i < 300; ++i) {
      w.Update(t, f.Session, scratch);
      w.Delete(t, f.Session, scratch);
      w.Insert(t, f.Session, &scratch);
    }
    f.Database->Rollback(0);
  }
  f.Close();
  f.Open();
  CheckAgainst(f, w.Rows, true);
  f.Close();
  EXPECT_TRUE(CheckClean(f));
}

INSTANTIATE_TEST_SUITE_P(Files, DiskPersistence, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
  return std::string(param.param ? "Enciphered" : "Plain");
});

// ---- faults through the OS seam ----

struct Fault {
  const char* name;
  FaultEnv::Op op;
  int error;
};
const Fault kFaults[] = {
    {"WriteNoSpace", FaultEnv::Op::Write, ENOSPC},
    {"WriteIOError", FaultEnv::Op::Write, EIO},
    {"FlushIOError", FaultEnv::Op::Flush, EIO},
};

enum class Outcome { Before, After, Flagged, Mixed };

class TableCommitFaults : public ::testing::TestWithParam<bool> {
 protected:
  TKDXPassword Password() const {
    return GetParam() ? TKDXPassword{"secret", TKDXCryptoAlgorithm::craTwofish_128} : TKDXPassword{};
  }
  void SetUp() override {
    DiskFixture f(Password());
    f.Path = kPath;
    f.Env = &mem_;
    f.Create();
    f.Open();
    f.CreateLoans();
    f.Cursor();
    for (int i = 0; i < 150; ++i) w_.Insert(f.Table(), f.Session, &w_.Rows);
    f.Close();
    base_ = mem_.Contents(kPath);
    before_ = w_.Rows;
  }
  // One transaction: inserts that grow the file, updates, deletes, commit.
  void Change(DiskFixture& f, Model& m) {
    f.Cursor();
    auto& t = f.Table();
    f.Database->StartTransaction(0);
    for (int i = 0; i < 40; ++i) w_.Insert(t, f.Session, &m);
    for (int i = 0; i < 10; ++i) w_.Update(t, f.Session, m);
    for (int i = 0; i < 10; ++i) w_.Delete(t, f.Session, m);
    f.Database->Commit(0, true);
  }
  Outcome Judge(kavel::os::Env& env, const Model& after) {
    DiskFixture f(Password(), &env);
    f.Path = kPath;
    f.Open();
    if (f.Session.FRepairNeeded) {
      f.Close();
      return Outcome::Flagged;
    }
    const std::int64_t count = f.Cursor().GetRecordCount();
    const Model& expected = count == static_cast<std::int64_t>(before_.size()) ? before_ : after;
    CheckAgainst(f, expected, false);
    f.Close();
    if (::testing::Test::HasFatalFailure()) return Outcome::Mixed;
    const bool before = &expected == &before_;
    EXPECT_TRUE(CheckClean(f, before));
    return before ? Outcome::Before : Outcome::After;
  }
  // Writers that share the file, each as another process would.
  void OpenTogether(std::initializer_list<DiskFixture*> writers) {
    for (DiskFixture* f : writers) {
      f->Path = kPath;
      f->Session.FMultiUser = true;
      f->Open();
      f->Cursor();
    }
  }
  // A shared writer's transaction of inserts that grow the file, not yet
  // committed; it holds the table's lock.
  void InsertUncommitted(DiskFixture& f, Model& m) {
    auto& t = f.Table();
    const std::int32_t sid = f.Session.FSessionID;
    f.Database->StartTransaction(sid);
    ASSERT_TRUE(t.LockTable(sid, ltXIRW, 1, 0));
    for (int i = 0; i < 40; ++i) w_.Insert(t, f.Session, &m);
  }
  const std::string kPath = "/db/faults.kdx";
  kavel::os::MemEnv mem_;
  Workload w_;
  std::string base_;
  Model before_;
};

TEST_P(TableCommitFaults, AFailedTableCommitLeavesTheLastCommittedStateOrARepairFlag) {
  for (const Fault& fault : kFaults) {
    std::int64_t total = 0;
    Model after;
    const Workload start = w_;
    {
      kavel::os::MemEnv mem;
      mem.SetContents(kPath, base_);
      FaultEnv env(mem);
      DiskFixture f(Password(), &env);
      f.Path = kPath;
      f.Open();
      const std::int64_t from = env.Count(fault.op);
      after = before_;
      Change(f, after);
      total = env.Count(fault.op) - from;
      f.Close();
    }
    ASSERT_GT(total, 0) << fault.name;
    int outcomes[4] = {0, 0, 0, 0};
    const std::int64_t step = std::max<std::int64_t>(1, total / 12);
    for (std::int64_t n = 1; n <= total; n += step) {
      SCOPED_TRACE(::testing::Message() << fault.name << " at operation " << n << " of " << total);
      w_ = start;
      kavel::os::MemEnv mem;
      mem.SetContents(kPath, base_);
      FaultEnv env(mem);
      {
        DiskFixture f(Password(), &env);
        f.Path = kPath;
        f.Open();
        env.FailFrom(fault.op, env.Count(fault.op) + n, fault.error);
        Model m = before_;
        EXPECT_NE(CodeOf([&] { Change(f, m); }), 0) << "the change went through the fault";
        env.Disarm();
        f.Close();  // never raises, whatever the failure left
      }
      w_ = start;
      Model expectedAfter = before_;
      {
        // The model of a successful change, built the same way.
        kavel::os::MemEnv scratch;
        scratch.SetContents(kPath, base_);
        DiskFixture g(Password(), &scratch);
        g.Path = kPath;
        g.Open();
        Change(g, expectedAfter);
        g.Close();
      }
      const Outcome o = Judge(env, expectedAfter);
      EXPECT_NE(o, Outcome::Mixed);
      ++outcomes[static_cast<int>(o)];
    }
    EXPECT_GT(outcomes[static_cast<int>(Outcome::Before)] + outcomes[static_cast<int>(Outcome::Flagged)], 0)
        << fault.name;
  }
}

TEST_P(TableCommitFaults, AFailureBeforeTheCommitLeavesTheTableWorking) {
  // An insert that needs new pages first writes at its commit: failing
  // there must undo the insert and its BLOB at once.
  FaultEnv env(mem_);
  DiskFixture f(Password(), &env);
  f.Path = kPath;
  f.Open();
  f.Cursor();
  auto& t = f.Table();
  const std::int32_t pagesBefore = f.Database->PageManager().KnownPageCount();
  env.FailFrom(FaultEnv::Op::Write, env.Count(FaultEnv::Op::Write) + 1, ENOSPC);
  LoanRecord r(t);
  r.SetName("BIG");
  r.SetAmount(1);
  const auto doc = DocOf(5000);
  r.SetDoc(t, doc);
  TKDXPageItemID id;
  EXPECT_NE(CodeOf([&] { t.InsertRecord(&f.Session, r.Bytes.data(), id); }), 0);
  env.Disarm();
  EXPECT_EQ(f.Cursor().GetRecordCount(), static_cast<std::int64_t>(before_.size()));
  EXPECT_LE(f.Database->PageManager().KnownPageCount(), pagesBefore + 16);
  // The same buffer goes in once the disk has room: its value was kept.
  t.InsertRecord(&f.Session, r.Bytes.data(), id);
  Model m = before_;
  m[r.ID()] = {"BIG", 1, 5000};
  f.Close();
  DiskFixture g(Password(), &mem_);
  g.Path = kPath;
  g.Open();
  CheckAgainst(g, m, true);
  g.Close();
  EXPECT_TRUE(CheckClean(g));
}

TEST_P(TableCommitFaults, AFailedChangeInsideATransactionMakesItsCommitRefuse) {
  FaultEnv env(mem_);
  DiskFixture f(Password(), &env);
  f.Path = kPath;
  f.Open();
  f.Cursor();
  auto& t = f.Table();
  f.Database->StartTransaction(0);
  Model m = before_;
  for (int i = 0; i < 5; ++i) w_.Insert(t, f.Session, &m);
  // Inside a transaction the file is touched only when it grows.
  env.FailFrom(FaultEnv::Op::Truncate, env.Count(FaultEnv::Op::Truncate) + 1, ENOSPC);
  std::int32_t failed = 0;
  for (int i = 0; i < 200 && failed == 0; ++i) failed = CodeOf([&] { w_.Insert(t, f.Session, &m); });
  ASSERT_NE(failed, 0) << "no insert met the fault";
  env.Disarm();
  EXPECT_EQ(CodeOf([&] { f.Database->Commit(0, true); }), kdxErrTransactionLostTable);
  EXPECT_FALSE(f.Database->InTransaction(0));
  EXPECT_EQ(f.Cursor().GetRecordCount(), static_cast<std::int64_t>(before_.size()));
  f.Close();
  DiskFixture g(Password(), &mem_);
  g.Path = kPath;
  g.Open();
  CheckAgainst(g, before_, false);
  g.Close();
}

// Two writers share the file; the first dies between the page writes of
// its commit, at each of them in turn (its writes fail from that one on:
// what came before lands). The second, whose table was open all along, must
// not commit over the half-written table, nor read it as damaged: its
// insert stops with the repair error and the marker stays. The next open,
// alone, takes the commit back.
TEST_P(TableCommitFaults, ASecondWriterStopsAtAHalfWrittenCommitInsteadOfCoveringIt) {
  std::int64_t writes = 0;  // of the dying commit when nothing fails
  for (std::int64_t cut = 0; cut <= writes; ++cut) {  // 0: count the writes
    SCOPED_TRACE("writes fail from the commit's write " + std::to_string(cut));
    kavel::os::MemEnv mem;
    mem.SetContents(kPath, base_);
    FaultEnv env(mem);
    DiskFixture dying(Password(), &env), next(Password(), &mem);
    OpenTogether({&dying, &next});
    const std::int32_t sid = dying.Session.FSessionID;
    Model m = before_;
    ASSERT_NO_FATAL_FAILURE(InsertUncommitted(dying, m));
    const std::int64_t first = env.Count(FaultEnv::Op::Write);
    if (cut == 0) {
      dying.Database->Commit(sid, true);
      writes = env.Count(FaultEnv::Op::Write) - first;
      ASSERT_GT(writes, 2);
      continue;
    }
    env.FailFrom(FaultEnv::Op::Write, cut, EIO);
    EXPECT_NE(CodeOf([&] { dying.Database->Commit(sid, true); }), 0);
    const bool fileTouched = dying.Database->PageManager().WriteFailed();
    dying.Close();  // a dead process: its locks go, and it writes nothing more
    // The journal's own writes come first: a commit that fails among them
    // has not touched the file and keeps nothing of the transaction.
    const auto marker = [&] { return static_cast<std::uint8_t>(mem.Contents(kPath)[42]); };
    if (!fileTouched) {
      ASSERT_EQ(marker(), WriteChangesFinished);
      continue;
    }

    // Cut at the marker's own write, the file is as it was but for the
    // journal, which tells the cut commit as well.
    const std::uint8_t left = marker();
    auto& u = next.Table();
    const std::int32_t other = next.Session.FSessionID;
    ASSERT_TRUE(u.LockTable(other, ltRW, 1, 0));
    LoanRecord r(u);
    r.SetName("AFTER THE CRASH");
    TKDXPageItemID id;
    EXPECT_EQ(CodeOf([&] { u.InsertRecord(&next.Session, r.Bytes.data(), id); }), kdxErrCommitInterrupted);
    EXPECT_TRUE(u.UnlockTable(other, ltRW, false));
    EXPECT_EQ(marker(), left);
    {
      // Not alone with the file: the writer still connected may have pages
      // of the cut commit cached, so nothing is taken back yet.
      DiskFixture beside(Password(), &mem);
      beside.Path = kPath;
      beside.Session.FMultiUser = true;
      beside.Open();
      EXPECT_TRUE(beside.Session.FRepairNeeded);
      EXPECT_TRUE(mem.FileExists(kPath + "-journal"));
      beside.Close();
    }
    next.Close();

    // The next open, alone with the file, takes the cut commit back with its
    // rollback journal: exactly the records committed before, no repair.
    DiskFixture g(Password(), &mem);
    g.Path = kPath;
    g.Open();
    EXPECT_FALSE(g.Session.FRepairNeeded);
    EXPECT_FALSE(mem.FileExists(kPath + "-journal"));
    CheckAgainst(g, before_, false);
    g.Close();
    if (HasFailure()) break;
  }
}

// Writers that share a file share its rollback journal, kept between
// commits. The second one closes before the first one's commit, while it
// runs, or after it was cut; the commit is cut at each of its writes in
// turn (they fail from that one on). Whenever that is, the journal that
// takes the commit back must be at its name: the next open, alone, finds
// exactly the records committed before (or after, where only the
// housekeeping after a whole commit failed), with no repair.
TEST_P(TableCommitFaults, WritersSharingTheirJournalLeaveItAtItsNameForEveryCutCommit) {
  enum class Close { BeforeTheCommit, WhileItRuns, AfterItWasCut };
  const std::pair<Close, const char*> cases[] = {{Close::BeforeTheCommit, "before the commit"},
                                                 {Close::WhileItRuns, "while the commit runs"},
                                                 {Close::AfterItWasCut, "after the commit was cut"}};
  for (const auto& [when, name] : cases) {
    std::int64_t writes = 0;  // of the cut commit when nothing fails
    for (std::int64_t cut = 0; cut <= writes; ++cut) {  // 0: count the writes
      SCOPED_TRACE(std::string("the other writer closes ") + name + "; writes fail from the commit's write " +
                   std::to_string(cut));
      kavel::os::MemEnv mem;
      mem.SetContents(kPath, base_);
      FaultEnv env(mem);
      DiskFixture dying(Password(), &env), other(Password(), &mem);
      OpenTogether({&dying, &other});
      // One commit each: both hold the journal file.
      Model m = before_;
      w_.Insert(dying.Table(), dying.Session, &m);
      w_.Insert(other.Table(), other.Session, &m);
      ASSERT_TRUE(mem.FileExists(kPath + "-journal"));
      bool otherOpen = true;
      const auto closeOther = [&] {
        if (otherOpen) other.Close();
        otherOpen = false;
      };
      if (when == Close::BeforeTheCommit) closeOther();

      const std::int32_t sid = dying.Session.FSessionID;
      Model after = m;
      ASSERT_NO_FATAL_FAILURE(InsertUncommitted(dying, after));
      const std::int64_t first = env.Count(FaultEnv::Op::Write);
      // At the commit's first write to the file: its journal is written.
      if (when == Close::WhileItRuns)
        env.SetObserver([&](FaultEnv::Op op, const std::string& path, std::int64_t, std::span<const std::uint8_t>) {
          if (op == FaultEnv::Op::Write && path == kPath) closeOther();
        });
      if (cut == 0) {
        dying.Database->Commit(sid, true);
        writes = env.Count(FaultEnv::Op::Write) - first;
        ASSERT_GT(writes, 2);
        env.SetObserver(nullptr);
        continue;
      }
      env.FailFrom(FaultEnv::Op::Write, cut, EIO);
      // The last writes may be the housekeeping after a commit that is
      // whole already (cutting the file), which does not fail it.
      const bool failed = CodeOf([&] { dying.Database->Commit(sid, true); }) != 0;
      env.SetObserver(nullptr);
      closeOther();
      dying.Close();  // a dead process: its locks go, and it writes nothing more

      DiskFixture g(Password(), &mem);
      g.Path = kPath;
      g.Open();
      EXPECT_FALSE(g.Session.FRepairNeeded);
      CheckAgainst(g, failed ? m : after, false);
      g.Close();
      if (HasFailure()) return;
    }
  }
}

// A transaction that frees the pages at the end of the file (the large
// values of the last records) shrinks it at commit. The cut fails: it comes
// only after the commit is whole on disk, so the commit stands, the reason
// is kept, and the next commit cuts the file. (A cut inside the commit
// came after the old values' pages were freed and before the new state was
// written: the file needed repair, and the repair lost those values.)
TEST_P(TableCommitFaults, AFailedShrinkAfterACommitLosesNothingAndIsTriedAgain) {
  FaultEnv env(mem_);
  Model withLarge = before_;
  {
    DiskFixture f(Password(), &env);
    f.Path = kPath;
    f.Open();
    f.Cursor();
    // Seeds of the largest values (over 9000 bytes, three pages each).
    for (std::uint32_t seed = 4950; seed < 4950 + 12 * 5000; seed += 5000) {
      w_.NextSeed = seed;
      w_.Insert(f.Table(), f.Session, &withLarge);
    }
    f.Close();
  }
  DiskFixture f(Password(), &env);
  f.Path = kPath;
  f.Open();
  f.Cursor();
  auto& t = f.Table();
  TKDXDiskPageManager& pm = f.Database->PageManager();
  const std::int32_t pagesBefore = pm.KnownPageCount();
  const std::int64_t bytesBefore = static_cast<std::int64_t>(mem_.Contents(kPath).size());
  f.Database->StartTransaction(0);
  Model m = withLarge;
  for (const auto& [key, row] : withLarge)
    if (!before_.count(key)) {
      t.DeleteRecord(&f.Session, w_.Where[key]);
      m.erase(key);
    }
  env.FailFrom(FaultEnv::Op::Truncate, 1, EIO);
  f.Database->Commit(0, true);
  ASSERT_TRUE(env.Fired()) << "the transaction did not shrink the file (" << pagesBefore << " pages)";
  env.Disarm();
  EXPECT_NE(pm.ShrinkError().find("Cannot Truncate File '" + kPath + "'"), std::string::npos) << pm.ShrinkError();
  EXPECT_NE(pm.ShrinkError().find(std::strerror(EIO)), std::string::npos) << pm.ShrinkError();
  EXPECT_EQ(pm.KnownPageCount(), pagesBefore);
  EXPECT_EQ(static_cast<std::int64_t>(mem_.Contents(kPath).size()), bytesBefore);
  {
    // What the file holds now, seen by another process.
    DiskFixture g(Password(), &mem_);
    g.Path = kPath;
    g.Session.FReadOnly = true;
    g.Open();
    EXPECT_FALSE(g.Session.FRepairNeeded);
    CheckAgainst(g, m, true);
    g.Close();
  }
  w_.Insert(t, f.Session, &m);
  EXPECT_EQ(pm.ShrinkError(), "");
  EXPECT_LT(pm.KnownPageCount(), pagesBefore);
  f.Close();
  EXPECT_LT(static_cast<std::int64_t>(mem_.Contents(kPath).size()), bytesBefore);
  DiskFixture g(Password(), &mem_);
  g.Path = kPath;
  g.Open();
  EXPECT_FALSE(g.Session.FRepairNeeded);
  CheckAgainst(g, m, true);
  g.Close();
  EXPECT_TRUE(CheckClean(g, true));
}

INSTANTIATE_TEST_SUITE_P(Files, TableCommitFaults, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
  return std::string(param.param ? "Enciphered" : "Plain");
});

// ---- damaged structures ----

class DamagedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    f.Create();
    f.Open();
    f.CreateLoans();
    f.Cursor();
    for (int i = 0; i < 300; ++i) w.Insert(f.Table(), f.Session, &w.Rows);
    item = f.Database->OpenTable("LOANS");
    f.Close();
  }
  // Overwrites bytes of a page's data area in the (plain) file.
  void Poke(std::int32_t pageNo, std::size_t offset, std::vector<std::uint8_t> bytes) {
    std::string file = f.Mem.Contents(f.Path);
    const std::size_t at = 380 + static_cast<std::size_t>(pageNo) * DefaultPageSize + KDXPageHeaderSize + offset;
    std::memcpy(file.data() + at, bytes.data(), bytes.size());
    f.Mem.SetContents(f.Path, file);
  }
  // Opens the table through a repair, which first reports `why`; the
  // table then counts and holds `records`.
  void ExpectRepairedTo(std::int64_t records, const std::string& why) {
    f.Open();
    f.Table().FIsRepairing = true;
    TestCursor& c = f.Cursor();
    const auto& log = f.Table().FRepairLog;
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find(why), std::string::npos) << log.front();
    EXPECT_EQ(c.GetRecordCount(), records);
    std::int64_t seen = 0;
    c.First();
    while (c.GetRecordBuffer(grmNext) == grrOK) ++seen;
    EXPECT_EQ(seen, records);
  }
  DiskFixture f;
  Workload w;
  TKDXTableListItem item;
};

TEST_F(DamagedTable, ARepairRebuildsTheRecordPageIndexWithoutWritingTheFile) {
  Poke(item.MostUpdatedFilePageNo, 10, {0x7F, 0, 0, 0});  // a field count the table does not have
  f.Open();
  EXPECT_EQ(CodeOf([&] { f.Cursor(); }), 20164);
  f.Close();
  const std::string damaged = f.Mem.Contents(f.Path);
  ExpectRepairedTo(300, "Invalid table header data");
  // A repaired table is read, not changed, until it is rebuilt elsewhere.
  EXPECT_EQ(CodeOf([&] { w.Insert(f.Table(), f.Session, &w.Rows); }), kdxErrTableBroken);
  f.Close();
  EXPECT_EQ(f.Mem.Contents(f.Path), damaged);
}

TEST_F(DamagedTable, ARepairFindsARecordPageHoldingFewerRecordsThanIndexed) {
  // A commit cut off between its page writes: the counters and the page
  // index count a record whose page was never written.
  const TKDXPageItemID lost = w.Where.begin()->second;
  const std::string file = f.Mem.Contents(f.Path);
  const auto bits = static_cast<std::uint8_t>(
      file[380 + static_cast<std::size_t>(lost.PageNo) * DefaultPageSize + KDXPageHeaderSize + lost.PageItemNo / 8u]);
  Poke(lost.PageNo, lost.PageItemNo / 8u, {static_cast<std::uint8_t>(bits & ~(1u << (lost.PageItemNo % 8u)))});
  ExpectRepairedTo(299, "holds");
  f.Close();
}

TEST_F(DamagedTable, DamagedBlobPagesAreCorruptionErrorsNotWildReads) {
  // Find a small and a large value.
  f.Open();
  f.Cursor();
  auto& t = f.Table();
  TKDXPageItemID small{-1, 0}, large{-1, 0};
  for (const auto& [key, row] : w.Rows) {
    LoanRecord r(t);
    ASSERT_TRUE(t.ReadRecordByID(0, w.Where[key], r.Bytes.data()));
    if (CheckNullFlag(3, r.Bytes.data())) continue;
    const TKDXPageItemID a{LoadI32(r.At(3)), LoadU16(r.At(3) + 4)};
    (a.PageItemNo == TKDXDiskBlobManager::kLargeBlobItem ? large : small) = a;
  }
  f.Close();
  ASSERT_GT(small.PageNo, 0);
  ASSERT_GT(large.PageNo, 0);
  struct Case {
    const char* what;
    std::int32_t page;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"small count past the page", small.PageNo, 0, {0xFF, 0x7F}},
      {"small size past the page", small.PageNo, 2 + 6, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
      {"negative small size", small.PageNo, 2 + 6, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"large list length", large.PageNo, 28, {0xFF, 0xFF, 0, 0}},
      {"large list offset", large.PageNo, 26, {0xFF, 0x0F}},
      {"large list start", large.PageNo, 22, {1, 0, 0, 0}},
      {"large size", large.PageNo, 6, {0, 0, 0, 0, 0, 0, 0, 0x40}},
  };
  const std::string intact = f.Mem.Contents(f.Path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.Mem.SetContents(f.Path, intact);
    Poke(c.page, c.offset, c.bytes);
    f.Open();
    f.Cursor();
    auto& table = f.Table();
    std::int32_t failures = 0;
    for (const auto& [key, row] : w.Rows) {
      LoanRecord r(table);
      ASSERT_TRUE(table.ReadRecordByID(0, w.Where[key], r.Bytes.data()));
      const std::int32_t code = CodeOf([&] { r.Doc(table); });
      if (code != 0) {
        EXPECT_TRUE(code == kdxErrTableCorrupt || code == 20934 || code == 20171) << code;
        ++failures;
      }
    }
    EXPECT_GT(failures, 0);
    f.Close();
  }
}

}  // namespace
}  // namespace kdx
