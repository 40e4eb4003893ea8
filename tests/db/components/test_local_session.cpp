// The engine session: finding database data by file identity, connecting
// and failing to connect, creating databases, transactions.
#include <gtest/gtest.h>
#include <unistd.h>

#include "db/components/LocalEngineSupport.h"
#include "db/tables/KDXDiskDatabase.h"
#include "db/tables/KDXMemEngine.h"
#include "db/tables/KDXTempEngine.h"

namespace kdx::test {
namespace {

TEST(LocalSession, TwoSessionsOnOneFileShareTheDatabaseDataAndTheLastClosesIt) {
  ScratchDir dir;
  const std::string file = dir.File("Kavel.kdx");
  CreateDatabaseFile(file);
  // The number of registered database data entries before, to show that two sessions add one and
  // the last disconnect removes it.
  const std::size_t before = DBDatas().Count();
  auto a = MakeSession(file), b = MakeSession(file);
  a->SetConnected(true);
  b->SetConnected(true);
  ASSERT_TRUE(a->GetConnected() && b->GetConnected());
  // Both sessions hold the same database data: one entry for two connections.
  EXPECT_EQ(a->FDatabaseData, b->FDatabaseData);
  EXPECT_EQ(DBDatas().Count(), before + 1);
  // Each session its own id, so its own changes and transaction.
  EXPECT_NE(a->FSessionID, b->FSessionID);
  // Taken before a disconnects, to check that the shared data stays open for b.
  auto* disk = a->DiskDatabaseData();
  a->SetConnected(false);
  EXPECT_TRUE(disk->IsOpened());
  TKDXStringList tables;
  // b still works on the data after a has gone; the new file lists no tables.
  b->GetTablesList(tables);
  EXPECT_TRUE(tables.empty());
  b->SetConnected(false);
  // The last session's disconnect removes the entry.
  EXPECT_EQ(DBDatas().Count(), before);
}

TEST(LocalSession, TheSameFileThroughAnotherPathIsOneDatabaseAndAnotherCaseIsAnotherFile) {
  ScratchDir dir;
  const std::string file = dir.File("Kavel.kdx");
  CreateDatabaseFile(file);
  // A second file whose name differs only in case, a separate file on a case-sensitive file
  // system.
  CreateDatabaseFile(dir.File("KAVEL.KDX"));
  // A symbolic link to the first file, a third path to it.
  ASSERT_EQ(::symlink(file.c_str(), dir.File("link.kdx").c_str()), 0);
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  // Changing into the folder makes "Kavel.kdx" below a relative path to the first file.
  ASSERT_EQ(::chdir(dir.File(".").c_str()), 0);
  auto absolute = MakeSession(file), relative = MakeSession("Kavel.kdx"), linked = MakeSession(dir.File("link.kdx")),
       upper = MakeSession(dir.File("KAVEL.KDX"));
  for (auto* s : {absolute.get(), relative.get(), linked.get(), upper.get()}) s->SetConnected(true);
  // The relative path and the link resolve to the first file's data, so sessions are matched by
  // the file rather than by path text; the differently cased name gets its own data.
  EXPECT_EQ(relative->FDatabaseData, absolute->FDatabaseData);
  EXPECT_EQ(linked->FDatabaseData, absolute->FDatabaseData);
  EXPECT_NE(upper->FDatabaseData, absolute->FDatabaseData);
  // The working directory is shared by the whole process, so it is put back.
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(LocalSession, AFailedConnectLeavesNothingBehind) {
  ScratchDir dir;
  const std::string file = dir.File("Kavel.kdx");
  CreateDatabaseFile(file);
  const std::size_t before = DBDatas().Count();

  // First user, wrong password: nothing stays open, nothing is listed.
  auto wrong = MakeSession(file, "wrong");
  // First session on the file: the wrong password throws a native error, the session stays
  // disconnected and no entry is registered.
  EXPECT_EQ(NativeErrorOf([&] { wrong->SetConnected(true); }), 30445);
  EXPECT_FALSE(wrong->GetConnected());
  EXPECT_EQ(DBDatas().Count(), before);

  // Second user, another password: kdxErrDatabasePasswordInvalid, and the first keeps its file.
  auto right = MakeSession(file);
  right->SetConnected(true);
  auto other = MakeSession(file, "other");
  // A second session with another password throws while the first holds the file, and the first
  // keeps its single session.
  EXPECT_EQ(NativeErrorOf([&] { other->SetConnected(true); }), 20298);
  EXPECT_FALSE(other->GetConnected());
  EXPECT_EQ(right->DiskDatabaseData()->SessionCount(), 1u);
  right->SetConnected(false);
  EXPECT_EQ(DBDatas().Count(), before);
  // The registration went with it: another single-user process-like
  // session opens the file writable again.
  auto again = MakeSession(file);
  again->SetConnected(true);
  // After the refused attempts a new session gets the file writable, so nothing registered by them
  // remains.
  EXPECT_FALSE(again->FReadOnly);
}

TEST(LocalSession, AFailedMultiUserConnectGivesItsSlotBack) {
  ScratchDir dir;
  const std::string file = dir.File("shared.kdx");
  {
    auto s = MakeSession(file);
    // The file allows two sessions at once.
    s->FMaxSessionCount = 2;
    s->CreateDatabase();
  }
  // The third argument asks for multi-user mode; each of these sessions counts against the limit
  // of two.
  auto a = MakeSession(file, kPassword, true), b = MakeSession(file, kPassword, true),
       c = MakeSession(file, kPassword, true);
  a->SetConnected(true);
  b->SetConnected(true);
  EXPECT_EQ(a->GetDBFileConnectionsCount(), 2);
  // The third connection is refused and the count stays 2: the refused session kept no slot.
  EXPECT_EQ(NativeErrorOf([&] { c->SetConnected(true); }), 20094);
  EXPECT_EQ(a->GetDBFileConnectionsCount(), 2);
  b->SetConnected(false);
  // With b gone its slot is free, so c connects and the count is 2 again.
  c->SetConnected(true);
  EXPECT_EQ(a->GetDBFileConnectionsCount(), 2);
}

TEST(LocalSession, CreatingNeverReplacesAFile) {
  ScratchDir dir;
  const std::string file = dir.File("Kavel.kdx");
  CreateDatabaseFile(file);
  auto user = MakeSession(file);
  user->SetConnected(true);
  // Creating over the file while a session has it open throws one native error, over the closed
  // file another; neither changes it.
  EXPECT_EQ(NativeErrorOf([&] { CreateDatabaseFile(file); }), 20092);
  user->SetConnected(false);
  EXPECT_EQ(NativeErrorOf([&] { CreateDatabaseFile(file); }), 20311);
  user->SetConnected(true);  // still the database it was
  // Reconnecting needs no repair, so the refused creates left the database as it was.
  EXPECT_FALSE(user->FRepairNeeded);
}

TEST(LocalSession, CommitAndRollbackNeedATransaction) {
  ScratchDir dir;
  const std::string file = dir.File("Kavel.kdx");
  CreateDatabaseFile(file);
  auto s = MakeSession(file);
  s->SetConnected(true);
  // Commit and Rollback with no transaction running throw the same native error.
  EXPECT_EQ(NativeErrorOf([&] { s->Commit(true); }), 20229);
  EXPECT_EQ(NativeErrorOf([&] { s->Rollback(); }), 20229);
  s->StartTransaction();
  // The transaction is recorded in the shared data under this session's id, as well as in the
  // session.
  EXPECT_TRUE(s->FDatabaseData->InTransaction(s->FSessionID));
  s->Commit(true);
  EXPECT_FALSE(s->FInTransaction);
  // Commit ends it in both places.
  EXPECT_FALSE(s->FDatabaseData->InTransaction(s->FSessionID));
}

TEST(LocalSession, TableExistsAnswersNoOnlyForAMissingTable) {
  ScratchDir dir;
  const std::string file = dir.File("Kavel.kdx");
  CreateDatabaseFile(file);
  {
    // The table is made by a session that is gone before the checks run.
    auto s = MakeSession(file);
    s->SetConnected(true);
    TKDXLocalCursor c(*s);
    c.FTableName = "LOANS";
    c.CreateTable(*LoanFields(), {}, {});
  }
  const std::size_t before = DBDatas().Count();
  auto s = MakeSession(file);
  EXPECT_TRUE(s->TableExists("loans"));  // connects for the question alone
  EXPECT_FALSE(s->TableExists("CLIENTS"));
  // The session is disconnected again after both questions, and no entry is left registered.
  EXPECT_FALSE(s->GetConnected());
  EXPECT_EQ(DBDatas().Count(), before);
  // A database that cannot be read is an error, never "no such table".
  auto wrong = MakeSession(file, "wrong");
  // A wrong password or a missing file throws rather than answering false.
  EXPECT_EQ(NativeErrorOf([&] { wrong->TableExists("LOANS"); }), 30445);
  auto missing = MakeSession(dir.File("missing.kdx"));
  EXPECT_NE(NativeErrorOf([&] { missing->TableExists("LOANS"); }), 0);
  // The failed lookups registered nothing either.
  EXPECT_EQ(DBDatas().Count(), before);
}

TEST(LocalSession, MemoryAndTemporaryDatabasesAreTheProcessWideOnes) {
  TKDXLocalSession memory, temporary;
  memory.FDatabaseName = "MEMORY";
  temporary.FDatabaseName = "TEMP";
  memory.SetConnected(true);
  temporary.SetConnected(true);
  // Each special name connects to the one process-wide data object for it.
  EXPECT_EQ(memory.FDatabaseData, &MemDBData());
  EXPECT_EQ(temporary.FDatabaseData, &TempDBData());
  // The memory database counts no file connections.
  EXPECT_EQ(memory.GetDBFileConnectionsCount(), 0);
  memory.SetConnected(false);
  // After the disconnect the memory data is still registered, found by its address.
  EXPECT_EQ(DBDatas().Find([](TKDXDatabaseData& d, const std::string&) { return &d == &MemDBData(); }), &MemDBData());
}

}  // namespace
}  // namespace kdx::test
