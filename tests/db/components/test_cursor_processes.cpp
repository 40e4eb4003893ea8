// The local cursor against a second real process on a shared database:
// the optimistic result codes, the locks another process holds, and what
// a transaction over two tables leaves when its process dies.
#include <gtest/gtest.h>

#include "db/components/CursorHarness.h"
#include "db/components/LocalEngineSupport.h"
#include "db/tables/ChildProcess.h"

namespace kdx::test {
namespace {

class CursorProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalCursorTimings() = {2, 1, 2, 1, 2, 1, 2, 1, 2, 1};
    File = Dir.File("shared.kdx");
    CreateDatabaseFile(File);
    Session = MakeSession(File, kPassword, true);
    Session->SetConnected(true);
    for (const char* name : {"LOANS", "AGENTS"}) {
      TKDXLocalCursor c(*Session);
      c.FTableName = name;
      TKDXConstraintDefs constraints;
      constraints.AddPK("C_PK$ID", {"ID"});
      c.CreateTable(*LoanFields(), *LoanIndexes(), constraints);
    }
    Loans = std::make_unique<CursorHarness>(*Session, "LOANS");
    Loans->Open();
    for (auto [name, amount] : {std::pair{"Ana", 100}, {"Bruno", 200}, {"Carla", 300}})
      ASSERT_EQ(Loans->Insert(name, amount), 0);
    Peer = StartPeer();
  }
  void TearDown() override { LocalCursorTimings() = {}; }

  std::unique_ptr<ChildProcess> StartPeer() {
    auto peer =
        std::make_unique<ChildProcess>(KDX_CURSOR_PEER, std::vector<std::string>{File, kPassword, "LOANS", "AGENTS"});
    EXPECT_EQ(peer->ReadLine(), "ready");
    return peer;
  }
  std::string Ask(const std::string& line, ChildProcess* peer = nullptr) {
    ChildProcess& p = peer ? *peer : *Peer;
    p.WriteLine(line);
    return p.ReadLine();
  }
  // Whether our session holds a table lock of the type on LOANS (given
  // back when it does): releasing one not held raises kdxErrCannotRemoveTableLock.
  bool WeHold(TKDXLockType type) {
    return NativeErrorOf([&] { Loans->Cursor.UnlockTable(type, false); }) != kdxErrCannotRemoveTableLock;
  }
  bool WeHoldAny() { return WeHold(ltSIRW) || WeHold(ltXIRW) || WeHold(ltRW); }
  std::vector<std::string> Names(const std::string& table) {
    CursorHarness t(*Session, table);
    t.Open();
    return t.Names();
  }

  ScratchDir Dir;
  std::string File;
  std::unique_ptr<TKDXLocalSession> Session;
  std::unique_ptr<CursorHarness> Loans;
  std::unique_ptr<ChildProcess> Peer;
};

TEST_F(CursorProcessTest, ARecordAnotherProcessChangedIsMinusFourAtEditAndAtPost) {
  ASSERT_TRUE(Loans->Goto(1));
  ASSERT_EQ(Ask("update 1 150"), "code 0");
  EXPECT_EQ(Loans->Edit(), kdxUpdateModifiedByOther);
  EXPECT_EQ(Loans->Amount(), 100);  // the buffer as it was
  // Nothing of the refused edit is held: the other takes the same locks.
  EXPECT_FALSE(WeHoldAny());
  EXPECT_EQ(Ask("edit 1"), "code 0");
  EXPECT_EQ(Ask("cancel"), "code 0");

  // At post: the record changed after the data set took its edit copy.
  ASSERT_TRUE(Loans->Goto(1));
  std::vector<std::uint8_t> editCopy = Loans->Buffer;
  ASSERT_EQ(Ask("update 1 160"), "code 0");
  Loans->Cursor.FEditRecordBuffer = editCopy.data();
  Loans->SetAmount(999);
  EXPECT_EQ(Loans->Post(), kdxUpdateModifiedByOther);
  Loans->Cursor.FEditRecordBuffer = nullptr;
  ASSERT_TRUE(Loans->Goto(1));
  EXPECT_EQ(Loans->Amount(), 160);
  EXPECT_FALSE(WeHoldAny());
  EXPECT_EQ(Ask("lock 4"), "ok 1");
  EXPECT_EQ(Ask("unlock 4"), "ok 1");
  EXPECT_EQ(Ask("edit 1"), "code 0");
  EXPECT_EQ(Ask("cancel"), "code 0");
}

// A walk along an index meets another process's change of an indexed
// field at its next step: the change advances the table's state, and a
// reader that sees a new state drops the index pages it had cached.
TEST_F(CursorProcessTest, AWalkAlongAnIndexSeesAnotherProcessMoveARecordInIt) {
  Loans->Cursor.SetIndexName("BYNAME");
  ASSERT_EQ((std::vector<std::string>{"Ana", "Bruno", "Carla"}), Loans->Names());
  Loans->Cursor.InternalFirst();
  ASSERT_EQ(Loans->Cursor.GetRecordBuffer(grmNext), grrOK);
  ASSERT_EQ(Loans->Name(), "Ana");
  ASSERT_EQ(Ask("rename 3 Aaron"), "code 0");  // Carla moves before Ana
  std::vector<std::string> rest;
  while (Loans->Cursor.GetRecordBuffer(grmNext) == grrOK) rest.push_back(Loans->Name());
  EXPECT_EQ(std::vector<std::string>{"Bruno"}, rest) << "the walk went on over index pages cached before the change";
  EXPECT_EQ((std::vector<std::string>{"Aaron", "Ana", "Bruno"}), Loans->Names());
}

TEST_F(CursorProcessTest, DeletingARecordAnotherProcessChangedOrDeletedIsMinusFiveOrSeven) {
  ASSERT_TRUE(Loans->Goto(2));
  ASSERT_EQ(Ask("update 2 250"), "code 0");
  EXPECT_EQ(Loans->Delete(), kdxDeleteModifiedByOther);
  ASSERT_TRUE(Loans->Goto(2));
  ASSERT_EQ(Ask("delete 2"), "code 0");
  EXPECT_EQ(Loans->Delete(), kdxDeleteDeletedByOther);
  EXPECT_FALSE(WeHoldAny());
  EXPECT_EQ(Ask("lock 4"), "ok 1");
  EXPECT_EQ(Ask("unlock 4"), "ok 1");
  EXPECT_EQ(Ask("edit 3"), "code 0");
  EXPECT_EQ(Ask("cancel"), "code 0");
  EXPECT_EQ((std::vector<std::string>{"Ana", "Carla"}), Loans->Names());
}

TEST_F(CursorProcessTest, LocksTheOtherProcessHoldsAreMinusTwelveAndThirteenAndOursAreGivenBack) {
  // Its record lock.
  ASSERT_EQ(Ask("edit 1"), "code 0");
  ASSERT_TRUE(Loans->Goto(1));
  EXPECT_EQ(Loans->Edit(), kdxRecordLocked);
  EXPECT_EQ(Ask("cancel"), "code 0");
  EXPECT_FALSE(WeHoldAny());
  // Its transaction's edit lock keeps our edit out.
  ASSERT_EQ(Ask("lock 3"), "ok 1");
  ASSERT_TRUE(Loans->Goto(2));
  EXPECT_EQ(Loans->Edit(), kdxTableLocked);
  EXPECT_EQ(Ask("unlock 3"), "ok 1");
  EXPECT_FALSE(WeHoldAny());

  // Its write lock keeps our posts and deletes out (reads wait for it, so
  // the record is read before).
  ASSERT_TRUE(Loans->Goto(3));
  ASSERT_EQ(Loans->Edit(), 0);
  ASSERT_EQ(Ask("lock 4"), "ok 1");  // an edit's lock lets another write
  Loans->SetAmount(333);
  EXPECT_EQ(Loans->Post(), kdxTableLocked);
  EXPECT_EQ(Loans->Delete(), kdxTableLocked);
  EXPECT_EQ(Loans->Insert("Dora", 400), kdxTableLocked);
  EXPECT_EQ(Ask("unlock 4"), "ok 1");
  EXPECT_FALSE(WeHoldAny());  // the refused post gave the edit's locks back
  EXPECT_EQ(Ask("edit 3"), "code 0");
  EXPECT_EQ(Ask("cancel"), "code 0");

  // Once it lets go, ours go through and end with nothing held.
  EXPECT_EQ(Loans->Insert("Dora", 400), 0);
  EXPECT_EQ(Loans->Update(3, 333), 0);
  EXPECT_FALSE(WeHoldAny());
  EXPECT_EQ(Ask("lock 4"), "ok 1");
  EXPECT_EQ(Ask("unlock 4"), "ok 1");
  EXPECT_EQ(Ask("edit 3"), "code 0");
  EXPECT_EQ(Ask("cancel"), "code 0");
  EXPECT_EQ(Ask("update 4 410"), "code 0");
}

TEST_F(CursorProcessTest, InsideATransactionTheEditLockStaysUntilTheCommit) {
  Session->StartTransaction();
  ASSERT_TRUE(Loans->Goto(2));
  ASSERT_EQ(Loans->Edit(), 0);
  Loans->Cursor.InternalCancel(false);
  EXPECT_EQ(Ask("update 2 7"), "code -13");  // the cancelled edit's ltXIRW
  Session->Rollback();
  EXPECT_FALSE(WeHoldAny());
  EXPECT_EQ(Ask("update 2 7"), "code 0");

  Session->StartTransaction();
  ASSERT_EQ(Loans->Update(1, 5), 0);
  EXPECT_EQ(Ask("update 1 7"), "code -13");  // our transaction's ltXIRW
  Session->Commit(true);
  EXPECT_FALSE(WeHoldAny());
  EXPECT_EQ(Ask("update 1 7"), "code 0");
  ASSERT_TRUE(Loans->Goto(1));
  EXPECT_EQ(Loans->Amount(), 7);
}

TEST_F(CursorProcessTest, ABatchUpdateHoldsTheWriteLockUntilItEnds) {
  Loans->Cursor.BeginBatchUpdate();
  ASSERT_EQ(Loans->Insert("Batch1", 1), 0);
  ASSERT_EQ(Loans->Insert("Batch2", 2), 0);
  EXPECT_EQ(Ask("lock 4"), "ok 0");
  Loans->Cursor.EndBatchUpdate();
  EXPECT_FALSE(WeHoldAny());
  EXPECT_EQ(Ask("lock 4"), "ok 1");
  EXPECT_EQ(Ask("unlock 4"), "ok 1");
  EXPECT_EQ((std::vector<std::string>{"Ana", "Bruno", "Carla", "Batch1", "Batch2"}), Names("LOANS"));

  Loans->Cursor.BeginBatchUpdate();
  ASSERT_EQ(Loans->Insert("Dropped", 3), 0);
  Loans->Cursor.CancelBatchUpdate();
  EXPECT_FALSE(WeHoldAny());
  EXPECT_EQ((std::vector<std::string>{"Ana", "Bruno", "Carla", "Batch1", "Batch2"}), Names("LOANS"));
  EXPECT_EQ(Ask("insert After 4").rfind("code 0", 0), 0u);
}

TEST_F(CursorProcessTest, ATransactionOverTwoTablesKilledBeforeCommitLeavesNoneOfIt) {
  ASSERT_EQ(Ask("begin"), "ok");
  ASSERT_EQ(Ask("use 0"), "ok");
  ASSERT_EQ(Ask("insert Lost 1"), "code 0 4");
  ASSERT_EQ(Ask("use 1"), "ok");
  ASSERT_EQ(Ask("insert LostAgent 1").rfind("code 0", 0), 0u);
  Peer->Kill();
  EXPECT_EQ((std::vector<std::string>{"Ana", "Bruno", "Carla"}), Names("LOANS"));
  EXPECT_TRUE(Names("AGENTS").empty());

  auto second = StartPeer();
  ASSERT_EQ(Ask("begin", second.get()), "ok");
  ASSERT_EQ(Ask("insert Kept 1", second.get()).rfind("code 0", 0), 0u);
  ASSERT_EQ(Ask("use 1", second.get()), "ok");
  ASSERT_EQ(Ask("insert KeptAgent 1", second.get()).rfind("code 0", 0), 0u);
  ASSERT_EQ(Ask("commit", second.get()), "ok");
  second->Kill();
  EXPECT_EQ((std::vector<std::string>{"Ana", "Bruno", "Carla", "Kept"}), Names("LOANS"));
  EXPECT_EQ(std::vector<std::string>{"KeptAgent"}, Names("AGENTS"));
}

}  // namespace
}  // namespace kdx::test
