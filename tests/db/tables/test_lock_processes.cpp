// Locks between real processes: a peer process takes locks and keeps them;
// this process checks what it may still take, and what is free the moment
// the peer is killed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LockTestSupport.h"

namespace kdx::locktest {
namespace {

// kdx_lock_peer: everything it says before "ready", then it holds its
// locks until killed.
class PeerProcess {
 public:
  // Reads the peer's lines until "ready" and keeps each one in order, leaving out "ready" itself;
  // an empty line or one starting with "error" throws, so a test never goes on with a peer that
  // did not finish taking its locks.
  explicit PeerProcess(std::vector<std::string> args) : process_(KDX_LOCK_PEER, std::move(args)) {
    for (std::string line = process_.ReadLine(); line != "ready"; line = process_.ReadLine()) {
      if (line.empty() || line.rfind("error", 0) == 0) throw std::runtime_error("peer: " + line);
      said_.push_back(line);
    }
  }
  const std::vector<std::string>& Said() const { return said_; }
  // Ends the peer without a disconnect; the tests then expect its slot and its locks to be free at
  // once.
  void Kill() { process_.Kill(); }

 private:
  test::ChildProcess process_;
  std::vector<std::string> said_;
};

class LockProcessTest : public LockDatabaseTest {
 protected:
  void SetUp() override {
    LockDatabaseTest::SetUp();
    table_ = tables_.front();
  }
  // Puts the database path and table_ in front of the peer's commands, so {"single"} becomes
  // {path_, table_ as text, "single"}.
  std::vector<std::string> Args(std::vector<std::string> commands) const {
    commands.insert(commands.begin(), {path_, std::to_string(table_)});
    return commands;
  }
  std::int32_t table_ = -1;
};

TEST_F(LockProcessTest, AKilledHolderLeavesNoSlotTableLockOrRecordLock) {
  // The peer connects before this process does, so it gets session 0 and this process gets session
  // 1.
  PeerProcess peer(Args({"multi", "table", "1", "record", "7", "1"}));
  ASSERT_EQ(peer.Said(), (std::vector<std::string>{"session 0", "table 1", "record 1"}));
  Peer self(path_, {table_});
  const std::int32_t me = self.sessions.MultiUserConnect();
  EXPECT_EQ(me, 1);
  // Two connections: the peer's session and this process's own.
  EXPECT_EQ(self.sessions.GetDBFileConnectionsCount(), 2);
  // The peer's ltS keeps ltRW out but lets ltSIRW in.
  EXPECT_FALSE(self.manager->LockTable(me, ltRW, self.Table(), 2, 1, false, true));
  EXPECT_TRUE(self.manager->LockTable(me, ltSIRW, self.Table(), 1, 0, false, true));
  EXPECT_FALSE(self.manager->LockRecord(me, self.Table(), {7, 1}, 2, 1));
  EXPECT_TRUE(self.manager->IsRecordLocked(me, self.Table(), {7, 1}));

  // Once the peer is killed, the count drops to 1 and its record lock is gone, although the peer
  // never disconnected.
  peer.Kill();
  EXPECT_EQ(self.sessions.GetDBFileConnectionsCount(), 1);
  EXPECT_FALSE(self.manager->IsRecordLocked(me, self.Table(), {7, 1}));
  EXPECT_TRUE(self.manager->LockRecord(me, self.Table(), {7, 1}, 1, 0));
  EXPECT_TRUE(self.manager->LockTable(me, ltRW, self.Table(), 1, 0, false, true));
  // The slot the killed peer held, 0, is handed out again.
  EXPECT_EQ(self.sessions.MultiUserConnect(), 0);
  self.manager->ReleaseSessionLocks(me);
}

TEST_F(LockProcessTest, ASingleUserProcessKeepsEveryoneElseOutUntilKilled) {
  PeerProcess peer(Args({"single"}));
  ASSERT_EQ(peer.Said(), (std::vector<std::string>{"single 1"}));
  Peer multi(path_, {table_}), single(path_, {table_}, false);
  // While another process holds single-user use, the count reads 20, the same figure kdx info
  // reports in JSON below.
  EXPECT_EQ(multi.sessions.GetDBFileConnectionsCount(), 20);
  // A multi-user connect raises with native error 20094, while the single-user connect below is
  // only refused with false.
  EXPECT_EQ(NativeErrorOf([&] { multi.sessions.MultiUserConnect(); }), 20094);
  EXPECT_FALSE(single.sessions.SingleUserConnect());
  peer.Kill();
  EXPECT_EQ(multi.sessions.GetDBFileConnectionsCount(), 0);
  EXPECT_TRUE(single.sessions.SingleUserConnect());
}

// kdx's report, standard output and exit code.
std::pair<std::string, int> RunKdx(const std::string& arguments) {
  // Runs kdx through the shell with its standard error merged into standard output, so the
  // returned text holds both.
  std::FILE* pipe = ::popen((std::string(KDX_TOOL) + " " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) throw std::runtime_error("popen");
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  const int status = ::pclose(pipe);
  // The code is -1 when kdx did not exit normally, for example when a signal ended it.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(LockProcessTest, KdxListsWhatOtherProcessesHoldWithoutTakingAnything) {
  PeerProcess holder(Args({"multi", "table", "1", "record", "7", "1"}));
  Peer self(path_, {table_});
  ASSERT_EQ(self.sessions.MultiUserConnect(), 1);
  // ltX is refused beside the peer's ltS, but ltIS is granted, so the listing shows session 1
  // holding ltIS.
  EXPECT_FALSE(self.manager->LockTable(1, ltX, self.Table(), 1, 0, false, true));
  ASSERT_TRUE(self.manager->LockTable(1, ltIS, self.Table(), 1, 0, false, true));
  // A third process uses the second table alone.
  PeerProcess exclusive({path_, std::to_string(tables_[1]), "multi", "table", "6"});
  ASSERT_EQ(exclusive.Said(), (std::vector<std::string>{"session 2", "table 1"}));

  const auto [locks, locksCode] = RunKdx("locks " + path_);
  EXPECT_EQ(locksCode, 0) << locks;
  // Slots 0, 1 and 2 are held by the first peer, this process and the exclusive peer.
  EXPECT_NE(locks.find("held slots         0 1 2\n"), std::string::npos) << locks;
  EXPECT_NE(locks.find("single-user holder no\n"), std::string::npos) << locks;
  EXPECT_NE(locks.find("table T0\n  locks file page " + std::to_string(table_) + ", 20 sessions\n"), std::string::npos)
      << locks;
  EXPECT_NE(locks.find("  session 0: ltS ltU (record 7:1)\n  session 1: ltIS\n"), std::string::npos) << locks;
  EXPECT_NE(locks.find("table T1\n  locks file page " + std::to_string(tables_[1]) +
                       ", 20 sessions\n  exclusive (ltX) held by some session\n  no lock bytes held\n"),
            std::string::npos)
      << locks;
  // The word appears only once, so T0's entry must not report an exclusive holder.
  EXPECT_EQ(locks.find("exclusive"), locks.rfind("exclusive")) << locks;  // only T1
  const auto [info, infoCode] = RunKdx("info " + path_);
  EXPECT_EQ(infoCode, 0) << info;
  // Three connections, one for each of the three sessions.
  EXPECT_NE(info.find("connections        3\nsingle-user holder no\n"), std::string::npos) << info;
  // Looking took nothing: both processes keep what they had, and the
  // sessions file's lock is free.
  EXPECT_TRUE(self.manager->IsRecordLocked(1, self.Table(), {7, 1}));
  EXPECT_EQ(self.sessions.GetDBFileConnectionsCount(), 3);
  // This process gives back its lock and its slot, so only the killed peers held anything before
  // the header check.
  self.manager->ReleaseSessionLocks(1);
  self.sessions.MultiUserDisconnect(1);

  holder.Kill();
  exclusive.Kill();
  // Not even the header lock, which a writer holds for a whole commit: the
  // listing goes on beside it instead of waiting (up to 90 s) for it.
  {
    PeerProcess committing(Args({"header"}));
    ASSERT_EQ(committing.Said(), (std::vector<std::string>{"header 1"}));
    const auto [during, duringCode] = RunKdx("locks " + path_);
    EXPECT_EQ(duringCode, 0) << during;
    EXPECT_EQ(during.find("waiting"), std::string::npos) << during;
    // The header peer holds no session slot, so the listing finds none held.
    EXPECT_NE(during.find("held slots         none\n"), std::string::npos) << during;
  }
  PeerProcess single(Args({"single"}));
  ASSERT_EQ(single.Said(), (std::vector<std::string>{"single 1"}));
  const auto [alone, aloneCode] = RunKdx("info --json " + path_);
  EXPECT_EQ(aloneCode, 0) << alone;
  // With a single-user peer, the JSON report shows 20 connections and a single-user holder.
  EXPECT_NE(alone.find("\"connections\": 20,\n  \"singleUserHolder\": true,"), std::string::npos) << alone;
}

// Key pairs of the compatibility matrix, the holder in another process.
struct ProcessPair {
  // The lock type the peer takes and holds.
  TKDXLockType held;
  // The lock type this process asks for beside it.
  TKDXLockType requested;
  // Whether the request is expected to be granted while the peer lives.
  bool granted;
};

class LockProcessPairTest : public LockProcessTest, public ::testing::WithParamInterface<ProcessPair> {};

TEST_P(LockProcessPairTest, HolderInAnotherProcess) {
  const ProcessPair& c = GetParam();
  // The held type is passed to the peer as its integer value.
  PeerProcess peer(Args({"multi", "table", std::to_string(static_cast<int>(c.held))}));
  // Element 0 is the peer's session line; element 1 confirms that the table lock was taken.
  ASSERT_EQ(peer.Said().at(1), "table 1");
  Peer self(path_, {table_});
  const std::int32_t me = self.sessions.MultiUserConnect();
  EXPECT_EQ(self.manager->LockTable(me, c.requested, self.Table(), 2, 1, false, true), c.granted);
  self.manager->ReleaseSessionLocks(me);
  peer.Kill();
  // After the holder is killed, every requested type is granted.
  EXPECT_TRUE(self.manager->LockTable(me, c.requested, self.Table(), 1, 0, false, true));
  self.manager->ReleaseSessionLocks(me);
}

// Names each case in test output by its two lock type names.
void PrintTo(const ProcessPair& c, std::ostream* os) {
  *os << KDXLockTypeName(c.held) << " held, " << KDXLockTypeName(c.requested) << " asked";
}

// Order matters: ltSIRW held lets ltXIRW in, but ltXIRW held keeps ltSIRW out; ltS with ltRW and
// ltIS with ltX are refused in both orders.
INSTANTIATE_TEST_SUITE_P(Matrix, LockProcessPairTest,
                         ::testing::Values(ProcessPair{ltS, ltRW, false}, ProcessPair{ltRW, ltS, false},
                                           ProcessPair{ltSIRW, ltXIRW, true}, ProcessPair{ltXIRW, ltXIRW, false},
                                           ProcessPair{ltXIRW, ltSIRW, false}, ProcessPair{ltU, ltRW, true},
                                           ProcessPair{ltIS, ltX, false}, ProcessPair{ltX, ltIS, false}));

}  // namespace
}  // namespace kdx::locktest
