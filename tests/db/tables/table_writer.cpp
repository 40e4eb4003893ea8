// A process that inserts into the loan table of a database file: the
// writer of the multi-process and crash tests.
//
//   kdx_table_writer FILE multi|single COUNT TXEVERY TXSIZE BLOBEVERY TAG [STOPAT]
//
// Inserts COUNT records named TAG-i. Every TXEVERY-th group of TXSIZE
// inserts goes into one transaction (TXEVERY 0: none); every BLOBEVERY-th
// record carries a small document (0: none). The key of each insert is
// printed ("k KEY") and flushed only after its commit has returned, so a
// key on standard output is a change the writer saw committed. Then "done".
// With STOPAT, after STOPAT inserts it starts a transaction, inserts
// TXSIZE records in it, says "holding" and waits, holding its write lock,
// until it is killed. The first time it finds a lock taken, it says
// "waiting".
//
// Multi-user, the writer takes the write locks a cursor's post takes: ltRW
// around an insert outside a transaction, ltXIRW from the first insert of
// a transaction to its end (the commit adds ltRW and clears both).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "db/tables/DiskTableSupport.h"
#include "HelperMain.h"

namespace {

using namespace kdx;

// A cursor waits up to 90 s (2250 tries 40 ms apart); shorter pauses keep
// the tests quick with the same patience.
constexpr std::int32_t kPostLockTries = 20000;
constexpr std::uint32_t kPostLockDelayMS = 4;

// The first time a lock is refused the writer says "waiting": a test that
// must know the writers wait for a lock reads that instead of sleeping.
void Lock(TKDXDiskTableData& table, std::int32_t session, TKDXLockType type) {
  static bool told = false;
  if (table.LockTable(session, type, 1, 0)) return;
  if (!told) {
    told = true;
    std::printf("waiting\n");
    std::fflush(stdout);
  }
  if (!table.LockTable(session, type, kPostLockTries, kPostLockDelayMS))
    throw std::runtime_error(std::string("table lock refused: ") + KDXLockTypeName(type));
}

int Run(const std::vector<std::string>& args) {
  if (args.size() != 7 && args.size() != 8) {
    std::fprintf(stderr, "usage: kdx_table_writer FILE multi|single COUNT TXEVERY TXSIZE BLOBEVERY TAG [STOPAT]\n");
    return 2;
  }
  const bool multiUser = args[1] == "multi";
  const int count = std::stoi(args[2]), txEvery = std::stoi(args[3]), txSize = std::max(1, std::stoi(args[4]));
  const int blobEvery = std::stoi(args[5]);
  const std::string& tag = args[6];
  const int stopAt = args.size() == 8 ? std::stoi(args[7]) : -1;

  test::TestSession session;
  session.FMultiUser = multiUser;
  TKDXDiskDatabaseData database(args[0], {}, kavel::os::Env::Posix());
  database.ConnectSession(session);
  if (database.ReadOnly()) throw std::runtime_error("the database is read-only here");
  // A writer died inside a commit: only a repair may touch the file now.
  if (session.FRepairNeeded) throw std::runtime_error("the database needs repair");
  auto& table = static_cast<TKDXDiskTableData&>(database.FindOrCreateTableData("LOANS"));
  const std::int32_t sid = session.FSessionID;
  {
    // The first cursor loads the table; the record buffers come with the second.
    test::TestCursor primer(table, &session);
    test::TestCursor cursor(table, &session);
    std::vector<std::int32_t> pending;
    for (int i = 0; i < count; ++i) {
      if (i == stopAt) {
        database.StartTransaction(sid);
        if (multiUser) Lock(table, sid, ltXIRW);
        for (int j = 0; j < txSize; ++j) {
          test::LoanRecord r(table);
          r.SetName(tag + "-held-" + std::to_string(j));
          TKDXPageItemID id;
          table.InsertRecord(&session, r.Bytes.data(), id);
        }
        std::printf("holding\n");
        std::fflush(stdout);
        for (;;) ::pause();
      }
      const int group = i / txSize;
      const bool inTransaction = txEvery > 0 && group % txEvery == txEvery - 1;
      const bool first = i % txSize == 0, last = i % txSize == txSize - 1 || i == count - 1;
      if (inTransaction && first) database.StartTransaction(sid);
      if (multiUser) Lock(table, sid, inTransaction ? ltXIRW : ltRW);
      test::LoanRecord r(table);
      r.SetName(tag + "-" + std::to_string(i));
      r.SetAmount(i);
      if (blobEvery > 0 && i % blobEvery == 0)
        r.SetDoc(table, std::vector<std::uint8_t>(static_cast<std::size_t>(200 + i % 300), 'a'));
      TKDXPageItemID id;
      table.InsertRecord(&session, r.Bytes.data(), id);
      pending.push_back(r.ID());
      if (multiUser && !inTransaction) table.UnlockTable(sid, ltRW, false);
      if (inTransaction && !last) continue;
      if (inTransaction) database.Commit(sid, true);
      for (const std::int32_t key : pending) std::printf("k %d\n", key);
      std::fflush(stdout);
      pending.clear();
    }
  }
  database.DisconnectSession(session);
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kdx::test::RunHelper(argc, argv, Run); }
