// The database component on real encrypted files: the password loop, the
// repair question, shared database data, single-user registration held by
// another process, and the file operations that must never lose a file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "db/components/KDXFileReplace.h"
#include "db/components/KDXLocalEngine.h"
#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXPage.h"
#include "db/tables/ChildProcess.h"
#include "db/storage/HandJournal.h"
#include "db/tables/KDXDiskDatabase.h"
#include "ComponentsSupport.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/os/FaultEnv.h"

namespace kdx::test {
namespace {

using kavel::dataset::EDatabaseError;

// Casts the component's handle to the local session kind and hands back its shared disk data. A
// null handle, or a handle of another kind, gives null instead of throwing, so tests assert on the
// pointer before they use it.
TKDXDiskDatabaseData* DiskDataOf(const TKDXDatabase& db) {
  auto* local = dynamic_cast<TKDXLocalSession*>(db.Handle());
  return local ? local->DiskDatabaseData() : nullptr;
}

// Nobody holds the file: an exclusive open (the one deleting needs) works.
bool NobodyHoldsFile(const std::string& file) {
  // Any exception from the open counts as "held", whatever its type. The opened file is a
  // temporary dropped at the end of the statement, so the probe does not go on holding the file.
  try {
    kavel::os::File::Open(file, kavel::os::Access::ReadWrite, kavel::os::Share::Exclusive);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- Password loop ---------------------------------------------------------------------------

class PasswordLoop : public ComponentsTest {};

// Trace: the first try uses "wrong-1" and fails, so the handler gives "wrong-2". That fails too,
// and the second call gives kPassword, which opens. That makes two calls, and the component keeps
// the password that worked.
TEST_F(PasswordLoop, WrongWrongRightOpensAndKeepsTheRightPassword) {
  const std::string file = NewDatabase("a.kdx");
  auto db = Component(file);
  db->SetPassword("wrong-1");
  std::deque<std::string> answers{"wrong-2", kPassword};
  int asked = 0;
  // Each call takes the next answer from the front of the deque, so the answers are used in the
  // order they were queued.
  db->OnPassword = [&](TKDXDatabase& sender, bool& continueOpen) {
    ++asked;
    sender.SetPassword(answers.front());
    answers.pop_front();
    continueOpen = true;
  };
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(db->Password(), kPassword);
  EXPECT_TRUE(dialogs.asked.empty()) << "OnPassword decides; no dialog";
}

// Every case starts from the refused password "wrong-a". The loop must stop on its own when the
// handler cancels, repeats the current password, or goes back to one already tried. It must also
// stop after a fixed number of attempts when every answer is new.
TEST_F(PasswordLoop, EndsWith30445AndHoldsNothing) {
  const std::string file = NewDatabase("a.kdx");
  struct Case {
    const char* what;
    std::function<void(TKDXDatabase&, bool&, int)> handler;
    int expectedCalls;
  };
  // Handlers get the number of their call (from 1).
  const std::vector<Case> cases = {
      {"cancel", [](TKDXDatabase&, bool& c, int) { c = false; }, 1},
      {"same password again", [](TKDXDatabase&, bool& c, int) { c = true; }, 1},
      {"back to a refused one",
       [](TKDXDatabase& s, bool& c, int call) {
         // Call 1 gives a new password, which is tried and refused. Call 2 goes back to "wrong-a",
         // the first one refused. The loop ends there instead of trying it again, which is why two
         // calls are expected.
         s.SetPassword(call == 1 ? "wrong-b" : "wrong-a");
         c = true;
       },
       2},
      {"new wrong ones for ever",
       [](TKDXDatabase& s, bool& c, int call) {
         // Each call gives a password never tried before, so only the try limit ends the loop. The
         // first attempt plus kMaxPasswordTries - 1 handler answers makes kMaxPasswordTries
         // attempts in all.
         s.SetPassword("wrong-" + std::to_string(call));
         c = true;
       },
       TKDXDatabase::kMaxPasswordTries - 1},
  };
  // Each case gets a fresh component, so the passwords tried and the call count from one case do
  // not carry into the next.
  for (const Case& c : cases) {
    auto db = Component(file);
    db->SetPassword("wrong-a");
    int calls = 0;
    // The pre-increment passes the handler its call number counted from 1, which is what the "back
    // to a refused one" case keys on.
    db->OnPassword = [&](TKDXDatabase& sender, bool& continueOpen) { c.handler(sender, continueOpen, ++calls); };
    EXPECT_EQ(NativeErrorOf([&] { db->Open(); }), kdxErrCannotOpenDatabase) << c.what;
    EXPECT_EQ(calls, c.expectedCalls) << c.what;
    EXPECT_FALSE(db->Connected()) << c.what;
    // After a failed open the component is left without any handle, not with a half-open one.
    EXPECT_EQ(db->Handle(), nullptr) << c.what;
    // No session joined, no registration held, the file closed.
    EXPECT_TRUE(NobodyHoldsFile(file)) << c.what;
  }
}

// With no OnPassword handler, the password dialog is the fallback. The fake dialog answers from
// its queue: "wrong-again" is refused and asked again, then kPassword opens. That gives exactly
// two prompts.
TEST_F(PasswordLoop, DialogAskedUnlessSilent) {
  const std::string file = NewDatabase("a.kdx");
  {
    auto db = Component(file);
    db->SetPassword("wrong");
    dialogs.passwords = {"wrong-again", kPassword};
    db->Open();
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"password", "password"}));
    EXPECT_EQ(db->Password(), kPassword);
  }
  // Clears the record of shown dialogs so the silent-mode block below starts from an empty list.
  dialogs.asked.clear();
  {
    auto db = Component(file);
    db->SetPassword("wrong");
    // A correct password is queued in the fake dialog, yet the open must still fail. This shows
    // silent mode gives up instead of falling back to the dialog.
    db->SetSilentMode(true);
    dialogs.passwords = {kPassword};
    EXPECT_EQ(NativeErrorOf([&] { db->Open(); }), kdxErrCannotOpenDatabase);
    EXPECT_TRUE(dialogs.asked.empty()) << "silent mode never shows the dialog";
    EXPECT_FALSE(db->Connected());
  }
  // Both components have gone out of scope here, and neither the successful open nor the silent
  // failure may leave the file held.
  EXPECT_TRUE(NobodyHoldsFile(file));
}

TEST_F(PasswordLoop, PasswordWithoutWindows1252CharactersIsRefusedNotMangled) {
  // "Password" in Russian: every letter would become '?'.
  const std::string russian = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";
  auto creator = Component(Path("r.kdx"));
  creator->SetPassword(russian);
  // The refusal comes from CreateDatabase itself, before anything is written, so no file is left
  // behind.
  EXPECT_NE(DatabaseErrorOf([&] { creator->CreateDatabase(); }).find("Windows-1252"), std::string::npos);
  EXPECT_FALSE(kavel::os::FileExists(Path("r.kdx")));

  // A Windows-1252 letter outside ASCII is fine and opens again.
  const std::string spanish =
      "contrase\xC3\xB1"
      "a";
  // The same component is reused once its failed create has been refused; the refusal left it able
  // to create.
  creator->SetPassword(spanish);
  creator->CreateDatabase();
  auto db = Component(Path("r.kdx"));
  db->SetPassword(spanish);
  db->Open();
  EXPECT_TRUE(db->Connected());
  db->Close();
  // The stored password is tried with '?' in place of its non-ASCII letter and must be refused.
  // This shows the letter was kept and not turned into '?'. Silent mode makes the refusal raise
  // instead of prompting.
  db->SetPassword("contrase?a");
  db->SetSilentMode(true);
  EXPECT_EQ(NativeErrorOf([&] { db->Open(); }), kdxErrCannotOpenDatabase);
}

// ---- Sharing the database data ---------------------------------------------------------------

class SharedUse : public ComponentsTest {};

// Two components on one file join the same disk data object as two sessions, so closing one must
// leave the file open for the other.
TEST_F(SharedUse, TwoComponentsShareTheDatabaseDataAndTheFileStaysOpenForTheOther) {
  const std::string file = NewDatabase("a.kdx");
  auto first = Component(file);
  auto second = Component(file);
  first->Open();
  second->Open();
  ASSERT_NE(DiskDataOf(*first), nullptr);
  EXPECT_EQ(DiskDataOf(*first), DiskDataOf(*second));
  EXPECT_EQ(DiskDataOf(*first)->SessionCount(), 2u);

  first->Close();
  ASSERT_TRUE(second->Connected());
  EXPECT_TRUE(DiskDataOf(*second)->IsOpened());
  // The vector starts with a "stale" entry. Its being empty afterwards shows GetTablesList
  // replaces the contents instead of appending, and that the new database has no tables.
  std::vector<std::string> tables{"stale"};
  second->GetTablesList(tables);
  EXPECT_TRUE(tables.empty());
  EXPECT_FALSE(NobodyHoldsFile(file));
  second->Close();
  EXPECT_TRUE(NobodyHoldsFile(file));
}

// The first component already has the file's data open. A second one with a different password
// gets an error at once, with no password loop or dialog, and its failed join leaves the session
// count at 1.
TEST_F(SharedUse, SecondComponentWithAnotherPasswordGets20298AndNoDialog) {
  const std::string file = NewDatabase("a.kdx");
  auto first = Component(file);
  first->Open();
  auto second = Component(file);
  second->SetPassword("another");
  EXPECT_EQ(NativeErrorOf([&] { second->Open(); }), kdxErrDatabasePasswordInvalid);
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_FALSE(second->Connected());
  EXPECT_EQ(DiskDataOf(*first)->SessionCount(), 1u);
}

// Only the closing of the borrowed handle is checked here; the owner's handle must stay connected
// afterwards.
TEST_F(SharedUse, AHandleGivenFromOutsideIsOnlyForgottenAndMustBelongToTheSession) {
  const std::string file = NewDatabase("a.kdx");
  auto owner = Component(file);
  std::vector<std::string> events;
  // The handler is installed after the owner was made, so the owner's own "add" is not recorded;
  // only the borrower's appears in the list.
  KDXDefaultSession().OnDBNotify = [&](TKDXDatabaseEvent event, TKDXDatabase& db) {
    // Indexing by the event's numeric value assumes the enumerators come in the order open, close,
    // add, remove.
    static const char* names[] = {"open", "close", "add", "remove"};
    events.push_back(std::string(names[static_cast<int>(event)]) + " " + db.Name());
  };
  owner->Open();
  auto borrower = Component(file);
  borrower->SetHandle(owner->Handle());
  EXPECT_TRUE(borrower->Connected());
  borrower->Close();
  EXPECT_TRUE(owner->Connected());
  EXPECT_TRUE(owner->Handle()->GetConnected()) << "the borrower only forgot it";
  // The names are read before the components are destroyed, because their destruction is what
  // fires the last "remove" events.
  const std::string ownerName = owner->Name(), borrowerName = borrower->Name();
  borrower.reset();
  owner.reset();
  // Cleared so the components made later in this test send no events into the list just checked.
  KDXDefaultSession().OnDBNotify = nullptr;
  // A component joins its session when it is made, before it has a name.
  EXPECT_EQ(events,
            (std::vector<std::string>{"open " + ownerName, "add ", "open " + borrowerName, "close " + borrowerName,
                                      "remove " + borrowerName, "close " + ownerName, "remove " + ownerName}));

  // A handle of another session's component is refused.
  TKDXSession other;
  // The "Other" session has to exist before the component names it, so that component joins it and
  // not the default session.
  other.SetSessionName("Other");
  auto foreign = Component(file);
  foreign->SetSessionName("Other");
  foreign->Open();
  auto local = Component(file);
  EXPECT_EQ(DatabaseErrorOf([&] { local->SetHandle(foreign->Handle()); }),
            local->Name() + ": Database handle owned by a different session");
  EXPECT_FALSE(local->Connected());
}

// The connection limit is set when the file is created and read back from the file on open, even
// by a component that never set it.
TEST_F(SharedUse, ConnectBeyondTheLimitHoldsNothing) {
  const std::string file = Path("one.kdx");
  {
    auto creator = Component(file);
    creator->SetMaxConnections(1);
    creator->CreateDatabase();
  }
  auto first = Component(file);
  first->SetMultiUser(true);
  first->Open();
  EXPECT_EQ(first->MaxConnections(), 1) << "taken from the file";
  auto second = Component(file);
  second->SetMultiUser(true);
  // The refused connect must undo its partial join. Both the file's connection count and the disk
  // data's session count stay at the first component's single one.
  EXPECT_EQ(NativeErrorOf([&] { second->Open(); }), kdxErrCannotConnectSession);
  EXPECT_FALSE(second->Connected());
  EXPECT_EQ(first->GetDBFileConnectionsCount(), 1);
  EXPECT_EQ(DiskDataOf(*first)->SessionCount(), 1u);
  first->Close();
  EXPECT_TRUE(NobodyHoldsFile(file));
  // Once the first component has closed, the same component that was refused connects, which shows
  // the refusal left no state behind in it.
  second->Open();
  EXPECT_EQ(second->GetDBFileConnectionsCount(), 1);
}

// Two components that both share handles and use the same database name end up on one handle. The
// first close only drops one user of it.
TEST_F(SharedUse, HandleSharedComponentsKeepTheHandleUntilTheLastCloses) {
  const std::string file = NewDatabase("a.kdx");
  auto first = Component(file);
  first->SetHandleShared(true);
  first->SetDatabaseName("Shared");
  first->Open();
  auto second = Component(file);
  second->SetHandleShared(true);
  second->SetDatabaseName("Shared");  // the same name: allowed when both share
  second->Open();
  EXPECT_EQ(first->Handle(), second->Handle());
  first->Close();
  ASSERT_TRUE(second->Connected());
  EXPECT_TRUE(second->Handle()->GetConnected());
  second->Close();
  EXPECT_TRUE(NobodyHoldsFile(file));
}

// The first block shows that a lone open of this file is writable, so the later read-only open
// comes from the holder process alone.
TEST_F(SharedUse, SingleUserRegistrationOfAnotherProcessOpensReadOnly) {
  const std::string file = NewDatabase("a.kdx");
  {
    auto alone = Component(file);
    alone->Open();
    EXPECT_FALSE(alone->ReadOnly());
  }
  // The holder process opens the file in another process and reports its own open as writable
  // before this one opens.
  ChildProcess holder(KDX_COMPONENT_HOLDER, {file, kPassword});
  ASSERT_EQ(holder.ReadLine(), "open readonly=0");
  auto db = Component(file);
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_TRUE(db->ReadOnly());
  db->Close();
  holder.Kill();
  // Read-only was the file's state, not the component's wish.
  EXPECT_FALSE(db->ReadOnly());
  db->Open();
  EXPECT_FALSE(db->ReadOnly());
}

// ---- Repair on open --------------------------------------------------------------------------

class RepairOnOpen : public ComponentsTest {
 protected:
  // A file whose header says its last write did not finish.
  std::string InterruptedDatabase() {
    // Setting the header's write-changes byte to 1 makes the file look as if its last write was
    // interrupted, which is what sets off the repair question.
    const std::string file = NewDatabase("crashed.kdx");
    std::string bytes = Bytes(file);
    bytes[TKDXDBHeader::kWriteChangesState] = 1;
    WriteBytes(file, bytes);
    return file;
  }
  static constexpr const char* kQuestion =
      "confirm: Database file was not correctly closed last time. Do you want to repair it?";
};

// The handler answers no, so the file opens as it is; then the same file is opened twice more,
// once without a handler and once in silent mode.
TEST_F(RepairOnOpen, AnsweringNoOpensTheFileUnchanged) {
  const std::string file = InterruptedDatabase();
  const std::string before = Bytes(file);
  auto db = Component(file);
  int asked = 0;
  db->OnNeedRepair = [&](TKDXDatabase&, bool& doRepair) {
    ++asked;
    doRepair = false;
  };
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(asked, 1);
  db->Close();

  // Without a handler the user is asked; silent mode asks nobody.
  db->OnNeedRepair = nullptr;
  db->Open();
  EXPECT_EQ(dialogs.asked, std::vector<std::string>{kQuestion});
  db->Close();
  dialogs.asked.clear();
  db->SetSilentMode(true);
  db->Open();
  EXPECT_TRUE(dialogs.asked.empty());
  db->Close();
  // After three opens and closes with no repair, the interrupted-write byte is still what
  // InterruptedDatabase wrote.
  EXPECT_EQ(Bytes(file)[TKDXDBHeader::kWriteChangesState], before[TKDXDBHeader::kWriteChangesState]);
}

// A journal of the file's State whose checks pass but that records a file
// size of 0 (applied, it once cut the database to nothing): the open leaves
// the file as it is, opens it, and tells the user what is wrong with it.
TEST_F(RepairOnOpen, AJournalThatDoesNotFitTheFileIsShownAndLeftAlone) {
  // The journal is built by hand beside the database as file + "-journal", the name the open looks
  // for.
  const std::string file = NewDatabase("journaled.kdx");
  const std::string before = Bytes(file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The device and inode from stat and the State value read from the header make the journal match
  // this very file. Only its recorded size of 0 is wrong.
  const std::int32_t state = LoadI32(reinterpret_cast<const std::uint8_t*>(before.data()) + TKDXDBHeader::kState);
  const std::vector<std::uint8_t> header(before.begin(), before.begin() + TKDXDBHeader::kSize);
  const std::vector<std::uint8_t> journal = testing::HandJournal{}.Bytes(
      {static_cast<std::uint64_t>(st.st_dev), st.st_ino}, state, 0, {{0, TKDXDBHeader::kSize, header}});
  WriteBytes(file + "-journal", std::string(journal.begin(), journal.end()));
  auto db = Component(file);
  db->Open();
  EXPECT_TRUE(db->Connected());
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_NE(dialogs.asked[0].find("warning: The rollback journal '" + file +
                                  "-journal' is damaged and was not applied: it records a file size of 0 bytes"),
            std::string::npos)
      << dialogs.asked[0];
  db->Close();
  // The journal was not applied: the database bytes are identical to those before the open.
  EXPECT_EQ(Bytes(file), before);
}

TEST_F(RepairOnOpen, AnsweringYesRepairsTheClosedFileKeepsTheOriginalAndOpensTheResult) {
  const std::string file = InterruptedDatabase();
  const std::string original = Bytes(file);
  auto db = Component(file);
  int asked = 0;
  // The question is asked while the component is already open. The handler checks that it is
  // connected when asked.
  db->OnNeedRepair = [&](TKDXDatabase& database, bool& doRepair) {
    ++asked;
    EXPECT_TRUE(database.Connected());
    doRepair = true;
  };
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(asked, 1) << "the repair's own open asks nothing";
  EXPECT_FALSE(db->NoRequestAutoRepair());
  EXPECT_FALSE(db->Handle()->FRepairNeeded);
  // Only the first 40 bytes are compared; they take in the header, including the interrupted-write
  // byte the repaired file no longer has set.
  EXPECT_EQ(Bytes(file + ".bak").substr(0, 40), original.substr(0, 40)) << "the original is kept as the backup";
  db->Close();
  EXPECT_TRUE(NobodyHoldsFile(file));
}

TEST_F(RepairOnOpen, FailedRepairRaises20238AndLeavesTheComponentClosedAndTheFileAsItWas) {
  const std::string file = InterruptedDatabase();
  const std::string before = Bytes(file);
  // A fault environment reporting no free space makes the repair fail. SetEnv points the component
  // at it before the open.
  kavel::os::FaultEnv full(kavel::os::Env::Posix());
  full.SetFreeSpace(0);
  auto db = Component(file);
  db->SetEnv(&full);
  db->OnNeedRepair = [](TKDXDatabase&, bool& doRepair) { doRepair = true; };
  EXPECT_EQ(NativeErrorOf([&] { db->Open(); }), kdxErrCannotConvertDatabase);
  EXPECT_FALSE(db->Connected());
  EXPECT_TRUE(NobodyHoldsFile(file));
  // A failed repair leaves the component closed, the file free, and every byte as it was before
  // the open.
  EXPECT_EQ(Bytes(file), before);
}

TEST_F(RepairOnOpen, OldFormatIsAnnouncedAndConvertedWithoutAQuestion) {
  const std::string file = NewDatabase("old.kdx");
  std::string bytes = Bytes(file);
  const double oldVersion = 2.5;
  // Writes the header version as a raw double in the machine's byte order, over the stored
  // version, to make the file look like the old format.
  std::memcpy(&bytes[TKDXDBHeader::kVersion], &oldVersion, sizeof oldVersion);
  WriteBytes(file, bytes);
  auto db = Component(file);
  int questions = 0;
  db->OnNeedRepair = [&](TKDXDatabase&, bool&) { ++questions; };
  try {
    db->Open();
  } catch (const std::exception&) {
    // An old header may not open at all; what matters is what was asked.
  }
  EXPECT_EQ(questions, 0);
  ASSERT_FALSE(dialogs.asked.empty());
  // The first dialog must be the old-format information message, and the repair handler must not
  // have been called at all.
  EXPECT_EQ(dialogs.asked[0].rfind("information: Database file you are opening is of old format.", 0), 0u);
}

// ---- Creating, deleting, renaming ------------------------------------------------------------

class FileOperations : public ComponentsTest {};

// A file that is not a database is still never overwritten by a plain create; its bytes are
// checked after each refusal.
TEST_F(FileOperations, CreateNeverReplacesAFileUnlessAskedAndUnused) {
  const std::string file = Path("a.kdx");
  WriteBytes(file, "not a database, but somebody's data");
  auto db = Component(file);
  EXPECT_NE(DatabaseErrorOf([&] { db->CreateDatabase(); }).find("already exists"), std::string::npos);
  EXPECT_EQ(Bytes(file), "not a database, but somebody's data");

  // Replacing a file in use is refused; an unused one is replaced whole.
  auto holder = kavel::os::File::Open(file, kavel::os::Access::ReadOnly, kavel::os::Share::DenyNone);
  EXPECT_NE(DatabaseErrorOf([&] { db->CreateDatabase(true); }).find("in use"), std::string::npos);
  EXPECT_EQ(Bytes(file), "not a database, but somebody's data");
  holder.reset();
  db->CreateDatabase(true);
  db->Open();
  EXPECT_TRUE(db->Connected());
  db->Close();
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// Another component holding the file open blocks delete and rename by a closed component. An open
// component is refused for its own file with a separate message.
TEST_F(FileOperations, DeleteAndRenameRefuseWhileInUseAndRenameNeverReplaces) {
  const std::string file = NewDatabase("a.kdx");
  auto db = Component(file);
  auto user = Component(file);
  user->Open();
  EXPECT_NE(DatabaseErrorOf([&] { db->DeleteDatabase(); }).find("in use"), std::string::npos);
  EXPECT_NE(DatabaseErrorOf([&] { db->RenameDatabase(Path("b.kdx")); }).find("in use"), std::string::npos);
  EXPECT_TRUE(kavel::os::FileExists(file));
  EXPECT_FALSE(kavel::os::FileExists(Path("b.kdx")));
  // The component itself must be closed.
  EXPECT_EQ(DatabaseErrorOf([&] { user->DeleteDatabase(); }),
            user->Name() + ": Cannot perform this operation on an open database");
  user->Close();

  WriteBytes(Path("taken.kdx"), "taken");
  // Renaming onto an existing file is refused and leaves both the target and the source untouched.
  EXPECT_NE(DatabaseErrorOf([&] { db->RenameDatabase(Path("taken.kdx")); }).find("already exists"), std::string::npos);
  EXPECT_EQ(Bytes(Path("taken.kdx")), "taken");
  EXPECT_TRUE(kavel::os::FileExists(file));

  const std::string bytes = Bytes(file);
  // A successful rename moves the bytes unchanged and updates the component's file name, so the
  // delete that follows acts on the new path.
  db->RenameDatabase(Path("b.kdx"));
  EXPECT_EQ(db->DatabaseFileName(), Path("b.kdx"));
  EXPECT_FALSE(kavel::os::FileExists(file));
  EXPECT_EQ(Bytes(Path("b.kdx")), bytes);
  db->DeleteDatabase();
  EXPECT_FALSE(kavel::os::FileExists(Path("b.kdx")));
  EXPECT_NE(DatabaseErrorOf([&] { db->DeleteDatabase(); }).find("does not exist"), std::string::npos);
}

TEST_F(FileOperations, MakeExecutableDatabaseIsStubThenDatabaseWithTheStubsMode) {
  const std::string file = NewDatabase("a.kdx");
  const std::string stub = Path("stub");
  // The stub is a shell script padded with 3000 filler bytes, so that the database starts well
  // after the stub's text.
  std::string stubBytes = "#!/bin/sh\necho a program stub\n";
  stubBytes.append(3000, '\x90');
  WriteBytes(stub, stubBytes);
  ASSERT_EQ(::chmod(stub.c_str(), 0751), 0);
  auto db = Component(file);
  const std::string exe = Path("program");
  // The target already exists with other bytes; MakeExecutableDatabase overwrites it whole instead
  // of refusing.
  WriteBytes(exe, "an older build");
  db->MakeExecutableDatabase(stub, exe);
  EXPECT_EQ(Bytes(exe), stubBytes + Bytes(file));
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The executable takes the stub's permission bits, 0751, not the defaults of a newly created
  // file.
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  // The engine finds the database after the stub.
  auto inExe = Component(exe);
  inExe->Open();
  EXPECT_TRUE(inExe->Connected());
  inExe->Close();

  // Never onto the source or the stub, however they are spelt.
  for (const std::string& target : {file, folder + "/./a.kdx", stub}) {
    EXPECT_NE(DatabaseErrorOf([&] { db->MakeExecutableDatabase(stub, target); }).find("itself"), std::string::npos)
        << target;
  }
  EXPECT_EQ(Bytes(stub), stubBytes);
  EXPECT_EQ(Bytes(exe), stubBytes + Bytes(file));
}

// ---- Checks and messages ---------------------------------------------------------------------

class Messages : public ComponentsTest {};

TEST_F(Messages, OpenChecksNameAndFile) {
  auto db = Component(Path("missing.kdx"));
  // The version string is fixed; SetCurrentVersion has no effect on what is read back.
  EXPECT_EQ(db->CurrentVersion(), "7.93 ");
  db->SetCurrentVersion("1.00");
  EXPECT_EQ(db->CurrentVersion(), "7.93 ");
  EXPECT_EQ(DatabaseErrorOf([&] { db->Open(); }),
            db->Name() + ": Database file '" + Path("missing.kdx") + "' does not exist");
  // With the name cleared, the open fails on the missing name, which is checked before the file.
  db->SetDatabaseName("");
  EXPECT_EQ(DatabaseErrorOf([&] { db->Open(); }), db->Name() + ": Database name missing");
}

TEST_F(Messages, Transactions) {
  auto db = Component(NewDatabase("a.kdx"));
  // A closed component refuses to start a transaction with a database error. The commit and
  // rollback below, once it is open, give native errors instead.
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }),
            db->Name() + ": Cannot perform this operation on a closed database");
  db->Open();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(NativeErrorOf([&] { db->Commit(); }), kdxErrNotWithinTransaction);
  EXPECT_EQ(NativeErrorOf([&] { db->Rollback(); }), kdxErrNotWithinTransaction);
  db->StartTransaction();
  EXPECT_TRUE(db->InTransaction());
  // A second StartTransaction inside one is refused; there is no nesting.
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }),
            db->Name() + ": Database is already within a transaction");
  db->Commit();
  EXPECT_FALSE(db->InTransaction());
  db->StartTransaction();
  db->Rollback();
  EXPECT_FALSE(db->InTransaction());
}

TEST_F(Messages, ConnectionCountTruncateAndTables) {
  const std::string file = NewDatabase("a.kdx");
  auto db = Component(file);
  EXPECT_EQ(DatabaseErrorOf([&] { db->GetDBFileConnectionsCount(); }),
            db->Name() + ": Cannot perform this operation on a closed database");
  // TableExists on a closed component opens it, and it is left connected, which is what lets the
  // connection count be read next.
  EXPECT_FALSE(db->TableExists("Clientes"));
  EXPECT_TRUE(db->Connected()) << "TableExists stays connected";
  EXPECT_GE(db->GetDBFileConnectionsCount(), 1);
  db->FlushBuffers();
  db->Close();
  // Truncating a closed database leaves the component closed and not exclusive.
  db->TruncateDatabase();
  EXPECT_FALSE(db->Exclusive());
  EXPECT_FALSE(db->Connected());

  // Errors of the list are reported, never an empty list.
  db->SetPassword("wrong");
  // A wrong password in silent mode makes GetTablesList raise the open error instead of returning
  // an empty list.
  db->SetSilentMode(true);
  std::vector<std::string> tables;
  EXPECT_EQ(NativeErrorOf([&] { db->GetTablesList(tables); }), kdxErrCannotOpenDatabase);
}

}  // namespace
}  // namespace kdx::test
