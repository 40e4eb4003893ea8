// The local cursor on disk, in-memory and temporary tables: table
// operations, posting with autoincrement keys, renames, BLOB streams,
// field copies, and sessions of one process that keep their changes apart.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/components/CursorHarness.h"
#include "db/components/LocalEngineSupport.h"
#include "db/tables/KDXMemEngine.h"
#include "db/tables/KDXTempEngine.h"
#include "platform/os/Clock.h"

namespace kdx::test {
namespace {

// Short waits for the lock tries of the record operations.
struct QuickLocks {
  QuickLocks() : saved(LocalCursorTimings()) { LocalCursorTimings() = {2, 1, 2, 1, 2, 1, 2, 1, 2, 1}; }
  ~QuickLocks() { LocalCursorTimings() = saved; }
  TKDXLocalCursorTimings saved;
};

class LocalCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    File = Dir.File("Kavel.kdx");
    CreateDatabaseFile(File);
    Session = MakeSession(File);
    Session->SetConnected(true);
    CreateLoans(*Session, "LOANS");
  }
  static void CreateLoans(TKDXLocalSession& session, const std::string& name) {
    TKDXLocalCursor c(session);
    c.FTableName = name;
    TKDXConstraintDefs constraints;
    constraints.AddPK("C_PK$ID", {"ID"});
    c.CreateTable(*LoanFields(), *LoanIndexes(), constraints);
  }
  std::unique_ptr<CursorHarness> Open(TKDXLocalSession& session, const std::string& table = "LOANS") {
    auto h = std::make_unique<CursorHarness>(session, table);
    h->Open();
    return h;
  }

  ScratchDir Dir;
  std::string File;
  std::unique_ptr<TKDXLocalSession> Session;
  QuickLocks Quick;
};

TEST_F(LocalCursorTest, AutoincrementKeysAreAssignedAtPostAndEverythingPersists) {
  {
    // The inner block closes this harness before the session disconnects, so the reads after
    // reconnecting come from the stored file and not from an open cursor.
    auto t = Open(*Session);
    EXPECT_EQ(t->Cursor.FFieldValuesOffset, 1u);
    // Starts an insert in the harness buffer; ID stays null until the post hands out a value.
    t->Cursor.InternalInitRecord(t->Buffer.data(), true);
    t->SetName("Ana");
    t->SetAmount(100);
    EXPECT_TRUE(t->IDIsNull());  // nothing assigned when the insert starts
    // InternalPost reports its outcome in FErrorCode, which the next line reads, instead of
    // throwing; the first post on a new table gets ID 1.
    t->Cursor.InternalPost(true);
    ASSERT_EQ(t->Cursor.FErrorCode, 0);
    EXPECT_EQ(t->ID(), 1);
    EXPECT_EQ(t->BookmarkFlag(), 3);  // the data set's "inserted"
    // Trace: Bruno's post hands out 2, and LastAutoincValue of field 0, the ID, reports that same
    // 2.
    ASSERT_EQ(t->Insert("Bruno", 200), 0);
    EXPECT_EQ(t->ID(), 2);
    EXPECT_EQ(t->Cursor.LastAutoincValue(0), 2);
    // Update(1, 150) changes Ana's amount; Bruno, ID 2, is then deleted, leaving one record.
    EXPECT_EQ(t->Update(1, 150), 0);
    ASSERT_TRUE(t->Goto(2));
    EXPECT_EQ(t->Delete(), 0);
    EXPECT_EQ(t->Cursor.GetRecordCount(), 1);
  }
  // A full disconnect and reconnect, so Goto and the values below are read back from the file.
  Session->SetConnected(false);
  Session->SetConnected(true);
  auto t = Open(*Session);
  ASSERT_TRUE(t->Goto(1));
  EXPECT_EQ(t->Name(), "Ana");
  EXPECT_EQ(t->Amount(), 150);
  // The deleted ID 2 stays gone after reopening.
  EXPECT_FALSE(t->Goto(2));
}

TEST_F(LocalCursorTest, AConstraintViolationIsMinusEightWithItsMessageAndWritesNothing) {
  auto t = Open(*Session);
  ASSERT_EQ(t->Insert("Ana", 1), 0);
  // A second insert that sets field 0, the ID, by hand to 1, the key Ana already has.
  t->Cursor.InternalInitRecord(t->Buffer.data(), true);
  TKDXVariant id;
  id.SetDataAsSignedInt32(1);
  t->Cursor.SetFieldValue(id, 0, false);  // the primary key again
  t->SetName("Copy");
  t->Cursor.InternalPost(true);
  // The duplicate key fails the post without an exception: the code is in FErrorCode and the
  // message in FErrorMessage, and the count staying 1 shows nothing was written.
  EXPECT_EQ(t->Cursor.FErrorCode, -8);
  EXPECT_NE(t->Cursor.FErrorMessage.find("Native error"), std::string::npos) << t->Cursor.FErrorMessage;
  EXPECT_EQ(t->Cursor.GetRecordCount(), 1);
}

TEST_F(LocalCursorTest, RenamesRefuseAnotherTablesNameAndTheSameNameButAllowACaseChange) {
  // A second table with the same layout, so LOANS is another table's name for the renames below.
  CreateLoans(*Session, "Clientes");
  TKDXLocalCursor c(*Session);
  c.FTableName = "Clientes";
  // Renaming to another table's name and to its own name are each refused with a distinct native
  // error, and the table keeps its name.
  EXPECT_EQ(NativeErrorOf([&] { c.RenameTable("LOANS"); }), 30451);
  EXPECT_EQ(NativeErrorOf([&] { c.RenameTable("Clientes"); }), 30452);
  // A change of case alone is allowed; FTableName follows the new name and the table list holds it
  // spelled as given.
  c.RenameTable("CLIENTES");
  EXPECT_EQ(c.FTableName, "CLIENTES");
  TKDXStringList names;
  Session->GetTablesList(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "CLIENTES"), names.end());
  // "Nowhere" names no table: rename, delete and empty each throw their own native error instead
  // of doing nothing.
  c.FTableName = "Nowhere";
  EXPECT_EQ(NativeErrorOf([&] { c.RenameTable("X"); }), 20134);
  EXPECT_EQ(NativeErrorOf([&] { c.DeleteTable(); }), 20132);
  EXPECT_EQ(NativeErrorOf([&] { c.EmptyTable(); }), 20133);
  EXPECT_FALSE(Session->TableExists("Nowhere"));
  // TableExists finds the renamed CLIENTES under "clientes", so its lookup ignores case.
  EXPECT_TRUE(Session->TableExists("clientes"));
}

TEST_F(LocalCursorTest, EmptyAndDeleteTable) {
  {
    // The harness is closed at the block's end, before the table is emptied and dropped through
    // another cursor.
    auto t = Open(*Session);
    ASSERT_EQ(t->Insert("Ana", 1), 0);
  }
  TKDXLocalCursor c(*Session);
  c.FTableName = "LOANS";
  c.EmptyTable();
  // A fresh harness sees no rows after EmptyTable, while the table itself remains until
  // DeleteTable.
  EXPECT_TRUE(Open(*Session)->Names().empty());
  c.DeleteTable();
  EXPECT_FALSE(Session->TableExists("LOANS"));
}

// Creating anew never takes a table away, even one another session made
// after the caller looked; the replacing create does, as it says.
TEST_F(LocalCursorTest, CreatingANewTableKeepsOneThatIsThereAndReplacingDoesNot) {
  // A row inserted through a second session on the same file; the CreateNewTable below must leave
  // it in place.
  auto other = MakeSession(File);
  other->SetConnected(true);
  ASSERT_EQ(Open(*other)->Insert("Ana", 1), 0);
  TKDXLocalCursor c(*Session);
  c.FTableName = "LOANS";
  TKDXConstraintDefs constraints;
  try {
    // CreateNewTable refuses an existing name by throwing EKDXException with
    // kdxErrCannotCreateTable.
    c.CreateNewTable(*LoanFields(), *LoanIndexes(), constraints);
    ADD_FAILURE() << "created over an existing table";
  } catch (const EKDXException& e) {
    EXPECT_EQ(e.NativeError(), kdxErrCannotCreateTable);
  }
  EXPECT_EQ(Open(*Session)->Names(), std::vector<std::string>{"Ana"});
  // CreateTable drops the existing LOANS with Ana's row and makes it again, empty.
  c.CreateTable(*LoanFields(), *LoanIndexes(), constraints);
  EXPECT_TRUE(Open(*Session)->Names().empty());
}

TEST_F(LocalCursorTest, BLOBStreamsWriteIntoTheRecordAndRefuseASecondWriter) {
  auto t = Open(*Session);
  t->Cursor.InternalInitRecord(t->Buffer.data(), true);
  t->SetName("Doc");
  // 50000 bytes of one character, read back in one piece after the reopen.
  const std::string text(50000, 'x');
  {
    // Opens a write stream on field 3 of the record being inserted; it stays open across the
    // refusals below.
    auto w = t->Cursor.InternalCreateBlobStream(true, false, false, bomWrite, 3);
    ASSERT_TRUE(w);
    w->WriteBuffer(text.data(), text.size());
    // While the writer is open, a second write stream on field 3 and a read stream on field 9 are
    // each refused with their own native error.
    EXPECT_EQ(NativeErrorOf([&] { t->Cursor.InternalCreateBlobStream(true, false, false, bomWrite, 3); }), 10115);
    EXPECT_EQ(NativeErrorOf([&] { t->Cursor.InternalCreateBlobStream(true, false, false, bomRead, 9); }), 10110);
    // The post closes the open write stream into the record.
    t->Cursor.InternalPost(true);
    ASSERT_EQ(t->Cursor.FErrorCode, 0);
    // After the post the stream is closed, and a further write through the same object throws
    // instead of changing the stored value.
    EXPECT_FALSE(w->IsOpen());
    EXPECT_EQ(NativeErrorOf([&] { w->WriteBuffer("y", 1); }), 20305);
  }
  // Closing and reopening the harness drops the insert buffer, so the read below comes from the
  // posted record.
  const std::int32_t id = t->ID();
  t->Close();
  t->Open();
  ASSERT_TRUE(t->Goto(id));
  auto r = t->Cursor.InternalCreateBlobStream(false, false, true, bomRead, 3);
  ASSERT_TRUE(r);
  // The string is sized from the stream, so a stored value of any other length fails the
  // comparison.
  std::string back(static_cast<std::size_t>(r->GetSize()), '\0');
  r->ReadBuffer(back.data(), back.size());
  EXPECT_TRUE(back == text);
  // A read stream refuses both WriteBuffer and SetSize, each with its own native error.
  EXPECT_EQ(NativeErrorOf([&] { r->WriteBuffer("y", 1); }), 10114);
  EXPECT_EQ(NativeErrorOf([&] { r->SetSize(0); }), 10116);
  // InternalCloseBLOB closes the cursor's stream for field 3 and removes it from BLOBStreams; the
  // pointer held here then reports it closed.
  t->Cursor.InternalCloseBLOB(3);
  EXPECT_FALSE(r->IsOpen());
  EXPECT_TRUE(t->Cursor.BLOBStreams().empty());
}

TEST_F(LocalCursorTest, CopyingABLOBBetweenDifferentEncodingsDecodesAndEncodesAgain) {
  // DOC2 keeps its values with bzip2 in smaller blocks than DOC's zlib.
  auto fields = LoanFields();
  // A BLOB field appended after the loan fields; the copies below treat field 4 as the other
  // encoding and field 3 as DOC's.
  auto doc2 = std::make_unique<TKDXFieldDef>();
  doc2->FName = "DOC2";
  doc2->SetFieldDefDataType(aftBlob, 0);
  doc2->FBLOBCompressionAlgorithm = acaBZIP;
  doc2->FBLOBCompressionMode = 9;
  doc2->FBLOBBlockSize = 4096;
  fields->Add(std::move(doc2));
  {
    TKDXLocalCursor c(*Session);
    c.FTableName = "COPIES";
    // COPIES gets the loan fields plus DOC2, with no indexes and no constraints.
    c.CreateTable(*fields, {}, {});
  }
  auto from = Open(*Session), to = Open(*Session, "COPIES");
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
  from->Cursor.InternalInitRecord(from->Buffer.data(), true);
  // The value is written into from's insert buffer and the stream closed there; from is never
  // posted, so the copies read the unposted value.
  auto w = from->Cursor.InternalCreateBlobStream(true, false, false, bomWrite, 3);
  w->WriteBuffer(text.data(), text.size());
  from->Cursor.InternalCloseBLOB(3);
  to->Cursor.InternalInitRecord(to->Buffer.data(), true);
  from->Cursor.CopyFieldValue(3, false, to->Cursor, 3);  // same encoding: bytes as they are
  from->Cursor.CopyFieldValue(3, false, to->Cursor, 4);  // another encoding
  from->Cursor.CopyFieldValue(1, false, to->Cursor, 1);  // a null stays null
  // Field 7 is refused as the source and, separately, as the target, each side with its own native
  // error.
  EXPECT_EQ(NativeErrorOf([&] { from->Cursor.CopyFieldValue(7, false, to->Cursor, 1); }), 10501);
  EXPECT_EQ(NativeErrorOf([&] { from->Cursor.CopyFieldValue(1, false, to->Cursor, 7); }), 10502);
  // One post writes both copied BLOBs and the null field 1 into COPIES.
  to->Cursor.InternalPost(true);
  ASSERT_EQ(to->Cursor.FErrorCode, 0);
  EXPECT_TRUE(to->IsNull(1));
  // Each copy is read through a new read stream; the empty check skips the read for size zero, so
  // a lost value fails on its length.
  for (std::int32_t field : {3, 4}) {
    auto r = to->Cursor.InternalCreateBlobStream(false, false, false, bomRead, field);
    std::string back(static_cast<std::size_t>(r->GetSize()), '\0');
    if (!back.empty()) r->ReadBuffer(back.data(), back.size());
    EXPECT_EQ(back.size(), text.size()) << field;
    EXPECT_TRUE(back == text) << field;
  }
}

TEST_F(LocalCursorTest, LocateAndConditionsCompareFieldValues) {
  auto t = Open(*Session);
  // IDs 1, 2 and 3 get amounts 10, 20 and 30.
  for (auto [name, amount] : {std::pair{"Ana", 10}, {"Bruno", 20}, {"anabel", 30}})
    ASSERT_EQ(t->Insert(name, amount), 0);
  TKDXVariant ana;
  ana.SetDataAsAnsiString("ANA");
  // The third argument turns on case-insensitive matching: "ANA" finds nothing with it off and
  // Ana, amount 10, with it on, not anabel, since the whole value has to match.
  EXPECT_FALSE(t->Cursor.Locate({"NAME"}, {&ana}, false, false));
  ASSERT_TRUE(t->Cursor.Locate({"NAME"}, {&ana}, true, false));
  EXPECT_EQ(t->Amount(), 10);
  TKDXVariant prefix;
  prefix.SetDataAsAnsiString("anab");
  // The fourth argument allows a partial match: "anab" finds only anabel, amount 30.
  ASSERT_TRUE(t->Cursor.Locate({"NAME"}, {&prefix}, false, true));
  EXPECT_EQ(t->Amount(), 30);
  TKDXVariant limit;
  limit.SetDataAsSignedInt32(25);
  // Only anabel's 30 is above 25; a null comparison value matches nothing even with >=, and
  // nothing is above 30.
  EXPECT_TRUE(t->Cursor.IsAnyRecordMatchCondition("AMOUNT", ">", limit));
  const TKDXVariant null;
  EXPECT_FALSE(t->Cursor.IsAnyRecordMatchCondition("AMOUNT", ">=", null));
  limit.SetDataAsSignedInt32(30);
  EXPECT_FALSE(t->Cursor.IsAnyRecordMatchCondition("AMOUNT", ">", limit));
  // An unknown operator and a filter expression on this cursor are each refused with a native
  // error.
  EXPECT_EQ(NativeErrorOf([&] { t->Cursor.IsAnyRecordMatchCondition("AMOUNT", "~", limit); }), 20306);
  EXPECT_EQ(NativeErrorOf([&] { t->Cursor.ActivateFilters("AMOUNT > 1", false, false); }), 20302);
}

TEST_F(LocalCursorTest, TwoSessionsOfOneProcessKeepTheirTransactionsApart) {
  auto other = MakeSession(File);
  other->SetConnected(true);
  // Both sessions hold the same database data, so only their session ids keep their changes apart.
  ASSERT_EQ(other->FDatabaseData, Session->FDatabaseData);
  CreateLoans(*Session, "AGENTS");
  // mine and theirs both read LOANS through different sessions; theirAgents writes AGENTS for the
  // other session.
  auto mine = Open(*Session), theirs = Open(*other), theirAgents = Open(*other, "AGENTS");
  ASSERT_EQ(mine->Insert("kept", 1), 0);

  // Their rollback takes back their posts only.
  other->StartTransaction();
  // Their open transaction has now changed AGENTS.
  ASSERT_EQ(theirAgents->Insert("undone", 2), 0);
  // A table their open transaction changed is theirs until it ends.
  ASSERT_EQ(mine->Insert("kept too", 3), 0);
  // LOANS is free to us, as their transaction touched only AGENTS, but our insert into AGENTS
  // gives up with kdxTableLocked after the short tries QuickLocks set.
  EXPECT_EQ(Open(*Session, "AGENTS")->Insert("waits", 4), kdxTableLocked);
  other->Rollback();
  // After their rollback both of our LOANS rows stay, and their AGENTS row is gone.
  EXPECT_EQ((std::vector<std::string>{"kept", "kept too"}), theirs->Names());
  EXPECT_TRUE(theirAgents->Names().empty());

  // And ours takes back ours only.
  Session->StartTransaction();
  ASSERT_EQ(mine->Insert("mine undone", 5), 0);
  // AGENTS was not changed by our transaction, so their insert is not locked out, and our rollback
  // keeps it.
  ASSERT_EQ(theirAgents->Insert("theirs kept", 6), 0);
  Session->Rollback();
  EXPECT_EQ((std::vector<std::string>{"theirs kept"}), Open(*Session, "AGENTS")->Names());
  EXPECT_EQ((std::vector<std::string>{"kept", "kept too"}), mine->Names());
}

// A post that waits for another session's transaction lets go of the
// table between its tries: the other session goes on using the table on
// its own thread and ends its transaction, and the waiting post then goes
// through. Holding the table while waiting would stall the reader until the
// post gave up with "Table is locked".
TEST_F(LocalCursorTest, APostWaitingForAnotherTransactionLetsOtherThreadsUseTheTable) {
  auto other = MakeSession(File);
  other->SetConnected(true);
  auto theirs = Open(*other), mine = Open(*Session);
  other->StartTransaction();
  // Their open transaction now holds LOANS, so our post into it has to wait.
  ASSERT_EQ(theirs->Insert("theirs", 1), 0);

  // 5000 tries with a 2 ms delay add up to 10 s of delays alone, so the post cannot give up during
  // the checks below; QuickLocks restores both values afterwards.
  LocalCursorTimings().PostTableTries = 5000;  // ten seconds at least
  LocalCursorTimings().PostTableDelayMS = 2;
  std::atomic<bool> waiting{true};
  // Starts at 1, so the check after join fails unless the thread stored Insert's result of 0.
  std::int32_t result = 1;
  // The post waits on its own thread; waiting is atomic because the main thread reads it while
  // that thread writes it.
  std::thread poster([&] {
    result = mine->Insert("mine", 2);
    waiting = false;
  });
  kavel::os::SleepMs(100);
  EXPECT_TRUE(waiting) << "the post did not wait for the open transaction";
  // This read of LOANS through the other session completes while the post is still waiting, which
  // the next check of waiting confirms.
  EXPECT_EQ(theirs->Names(), std::vector<std::string>{"theirs"});
  EXPECT_TRUE(waiting) << "the read had to wait for the post to give up";
  // Ending their transaction lets one of the post's next tries go through; join then makes result
  // visible here.
  other->Commit(true);
  poster.join();
  EXPECT_EQ(result, 0);
  // Their row was committed first, so the table holds theirs and then ours.
  EXPECT_EQ(mine->Names(), (std::vector<std::string>{"theirs", "mine"}));
}

TEST_F(LocalCursorTest, DisconnectingClosesTheSessionsOpenCursors) {
  auto t = Open(*Session);
  ASSERT_EQ(t->Insert("Ana", 1), 0);
  Session->SetConnected(false);  // the table data goes with the database
  // The disconnect itself closed the harness's cursor and cleared its TableData.
  EXPECT_FALSE(t->Cursor.FIsOpen);
  EXPECT_EQ(t->Cursor.TableData(), nullptr);
  Session->SetConnected(true);
  // After reconnecting the harness has to be opened again; the posted row is still there.
  t->Open();
  EXPECT_EQ(t->Names(), std::vector<std::string>{"Ana"});
}

TEST(LocalCursorTemporary, EditAndDeleteAreRefusedOnTheTemporaryDatabase) {
  TKDXLocalSession session;
  // TEMP selects the temporary database, with no file name set on the session.
  session.FDatabaseName = "TEMP";
  session.SetConnected(true);
  {
    TKDXLocalCursor c(session);
    c.FTableName = "SCRATCH";
    c.CreateTable(*LoanFields(), {}, {});
  }
  CursorHarness t(session, "SCRATCH");
  t.Open();
  ASSERT_EQ(t.Insert("a", 1), 0);
  // Edit and Delete are refused with -9 and -10 on this database and leave the row as posted.
  EXPECT_EQ(t.Edit(), -9);
  EXPECT_EQ(t.Delete(), -10);
  EXPECT_EQ(t.Names(), std::vector<std::string>{"a"});
  // The harness is closed before DeleteTable drops the table through a plain cursor.
  t.Close();
  TKDXLocalCursor c(session);
  c.FTableName = "SCRATCH";
  c.DeleteTable();
  EXPECT_FALSE(session.TableExists("SCRATCH"));
}

TEST(LocalCursorMemory, AMemoryTableOpensOnlyWhenItExistsAndKeepsItsRecords) {
  TKDXLocalSession session;
  session.FDatabaseName = "MEMORY";
  session.SetConnected(true);
  CursorHarness missing(session, "NOTHERE");
  // Opening a table the memory database does not hold throws a native error instead of creating
  // one.
  EXPECT_EQ(NativeErrorOf([&] { missing.Open(); }), 10028);
  {
    TKDXLocalCursor c(session);
    c.FTableName = "RATES";
    c.CreateTable(*LoanFields(), *LoanIndexes(), {});
  }
  CursorHarness t(session, "RATES");
  t.Open();
  // IDs follow insertion order: "b" gets 1 and "a" gets 2, so Update(1, 5) changes b's amount.
  ASSERT_EQ(t.Insert("b", 2), 0);
  ASSERT_EQ(t.Insert("a", 1), 0);
  EXPECT_EQ(t.Update(1, 5), 0);
  // BYNAME orders by name, so a comes before b although it was inserted second.
  t.Cursor.SetIndexName("BYNAME");
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), t.Names());
  // ID 2 is "a", so after the delete only b is left.
  ASSERT_TRUE(t.Goto(2));
  EXPECT_EQ(t.Delete(), 0);
  EXPECT_EQ(t.Names(), std::vector<std::string>{"b"});
  t.Close();
  TKDXLocalCursor c(session);
  c.FTableName = "RATES";
  // The memory database outlives the session, so the table is dropped here rather than left for
  // the rest of the process.
  c.DeleteTable();
}

}  // namespace
}  // namespace kdx::test
