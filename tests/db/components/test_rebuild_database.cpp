// The file rebuild (compact, repair, re-key, new settings) and the table
// copy on real database files: what the copy keeps, what replaces the
// original and when, and that every interruption leaves the original as
// it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>

#include "DataSetSupport.h"
#include "db/components/KDXEngineError.h"
#include "db/components/KDXFileReplace.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXCipher.h"
#include "db/storage/KDXDatabaseCheck.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXPage.h"
#include "db/tables/KDXTableCheck.h"
#include "platform/os/FaultEnv.h"
#include "support/KDXTestSupport.h"
#include "tools/DamageTable.h"

namespace kdx {
namespace {

namespace ds = kavel::dataset;
namespace fs = std::filesystem;
using kdx::testing::NativeErrorOf;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string Bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file's inode, or 0 when stat fails; a different inode after a rebuild shows that a new file
// took the name.
ino_t InodeOf(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The permission bits alone, mask 07777, or 0 when stat fails.
mode_t ModeOf(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each test works on ledger.kdx in its own temporary folder; the helpers open it under separate
// component names, so a check never reuses the component under test.
class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override { FileName = Folder.File("ledger.kdx"); }

  // A database with the loans table: `count` records (Id = i, a memo and
  // a photo on every third), then the listed ones deleted.
  void MakeDatabase(int count, const std::set<int>& deleted = {}, const std::string& password = test::kTestPassword) {
    // Creates the file and the table; the component is closed at the end, so each test starts with
    // nothing open.
    auto db = Open(true, password);
    TKDXTable loans;
    test::DefineLoans(loans, "RebuildTest");
    loans.CreateTable();
    loans.Open();
    // Ids run 1 to count; every third record also gets a Nota of 200 + i characters and a Foto, so
    // record sizes vary.
    for (int i = 1; i <= count; ++i) {
      loans.Append();
      loans.FieldByName("Id").SetAsInteger(i);
      loans.FieldByName("Nombre").SetAsString("Cliente " + std::to_string(i));
      loans.FieldByName("Monto").SetAsFloat(i * 1.25);
      if (i % 3 == 0) {
        loans.FieldByName("Nota").SetAsString(std::string(static_cast<std::size_t>(200 + i), 'n'));
        // The explicit length keeps all three bytes of the literal, including the zero in the
        // middle, at which the C-string constructor would stop.
        loans.FieldByName("Foto").SetAsString(std::string("\x01\x00\x02", 3) + std::to_string(i));
      }
      loans.Post();
    }
    // Delete leaves the table on the following record, so the loop calls Next only when it keeps
    // one.
    for (loans.First(); !loans.Eof();) {
      if (deleted.count(loans.FieldByName("Id").AsInteger()) != 0)
        loans.Delete();
      else
        loans.Next();
    }
    loans.Close();
    db->Close();
  }
  std::unique_ptr<TKDXDatabase> Open(bool create = false, const std::string& password = test::kTestPassword,
                                     const std::string& name = "RebuildTest") {
    // Initializes the engine before each component, then opens, creating the file first when
    // asked.
    InitializeKDXEngine();
    auto db = std::make_unique<TKDXDatabase>();
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(FileName);
    db->SetPassword(password);
    db->SetSilentMode(true);
    if (create) db->CreateDatabase();
    db->Open();
    return db;
  }
  // A name for a component that looks at the file beside the one under test.
  std::string CheckName() { return "Check" + std::to_string(++Checks); }
  // Every record of every table, every field as text, in physical order.
  std::vector<std::string> Dump(const std::string& password = test::kTestPassword) {
    // A fresh component on each call, so the dump reads the file as it is stored now.
    const std::string name = CheckName();
    auto db = Open(false, password, name);
    std::vector<std::string> lines;
    std::vector<std::string> tables;
    db->GetTablesList(tables);
    for (const std::string& table : tables) {
      TKDXTable t;
      t.SetDatabaseName(db->DatabaseName());
      t.SetTableName(table);
      t.Open();
      // One header line per table with its record count, then a line per record: a single table of
      // n records gives n + 1 lines.
      lines.push_back("table " + table + " " + std::to_string(t.RecordCount()));
      test::AppendRecordLines(t, lines);
      t.Close();
    }
    db->Close();
    return lines;
  }
  // The Id of every loan record as a set, read through a fresh component.
  std::set<int> Ids(const std::string& password = test::kTestPassword) {
    const std::string name = CheckName();
    auto db = Open(false, password, name);
    TKDXTable t;
    test::DefineLoans(t, name);
    t.Open();
    std::set<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.insert(t.FieldByName("Id").AsInteger());
    t.Close();
    return ids;
  }
  // Only the database (and, after a repair, its backup) in the folder.
  std::vector<std::string> FolderFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(FileName).parent_path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Appends a loan with Id 9999 and returns the Key the engine gave it; that record stays in the
  // file.
  std::int32_t NextKey() {
    const std::string name = CheckName();
    auto db = Open(false, test::kTestPassword, name);
    TKDXTable t;
    test::DefineLoans(t, name);
    t.Open();
    test::AppendLoan(t, 9999, "new");
    return t.FieldByName("Key").AsInteger();
  }

  // Where the file's record pages start (those a delete freed left out),
  // read from its bytes by hand.
  static std::vector<std::size_t> RecordPages(const std::string& bytes, std::uint32_t& pageSize) {
    // The page size is the 16-bit value at kPageSize of the header; pages are walked from byte
    // 380, the same base the tests use to turn an offset into a page number.
    pageSize = LoadU16(reinterpret_cast<const std::uint8_t*>(&bytes[TKDXDBHeader::kPageSize]));
    std::vector<std::size_t> pages;
    // A page is kept when its type is ptTableRecord and its state is below KDXFreedPageState.
    for (std::size_t at = 380; at + pageSize <= bytes.size(); at += pageSize)
      if (LoadU16(reinterpret_cast<const std::uint8_t*>(&bytes[at + TKDXDiskPageHeader::kPageType])) ==
              ptTableRecord &&
          LoadI32(reinterpret_cast<const std::uint8_t*>(&bytes[at + TKDXDiskPageHeader::kStateOffset])) <
              KDXFreedPageState)
        pages.push_back(at);
    return pages;
  }

  test::TempFolder Folder;
  std::string FileName;
  // The counter behind CheckName.
  int Checks = 0;
};

TEST_F(RebuildTest, CompactKeepsEveryRecordShrinksTheFileAndNeverReusesADeletedKey) {
  // Kept: the multiples of 4 from 4 to 380, 95 records, the count the report must give.
  std::set<int> deleted;
  for (int i = 1; i <= 400; ++i)
    if (i % 4 != 0 || i > 380) deleted.insert(i);  // the highest keys go too
  MakeDatabase(400, deleted);
  // The mode set here must survive the rebuild.
  ASSERT_EQ(::chmod(FileName.c_str(), 0640), 0);
  const std::vector<std::string> before = Dump();
  const auto sizeBefore = fs::file_size(FileName);
  const ino_t inodeBefore = InodeOf(FileName);

  // Opened and closed first; every rebuild in these tests runs on a closed component.
  auto db = Open();
  db->Close();
  EXPECT_TRUE(db->CompactDatabase());
  EXPECT_TRUE(db->LastRebuildReport().Replaced);
  EXPECT_EQ(db->LastRebuildReport().RecordsCopied, 95);

  EXPECT_EQ(Dump(), before);
  EXPECT_LT(fs::file_size(FileName), sizeBefore);
  EXPECT_NE(InodeOf(FileName), inodeBefore) << "a new file took the name";
  EXPECT_EQ(ModeOf(FileName), 0640u);
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"ledger.kdx"});
  // Keys 1 to 400 were handed out; 401 rather than 381 shows that the deleted top keys stay used.
  EXPECT_EQ(NextKey(), 401) << "the keys of deleted records are never handed out again";
}

// The copy builds every index from its sorted keys: each must hold the
// records in the order the original's (built by insertions) held them, at
// three levels, with duplicate keys, nulls, descending and case-insensitive
// parts and a unique index; the counters carry over, and the new file
// checks clean, plain and enciphered. A compact that checks the file first
// takes each index's order from what the check verified instead: the same.
TEST_F(RebuildTest, ACompactBuildsEachIndexAsInsertionsDidAndTheFileChecksClean) {
  using ds::TFieldType;
  using ds::TIndexOption;
  // Four runs: without and with a password, each with and without a check of the source first.
  for (const auto& run : {std::pair{std::string(), false}, std::pair{std::string(), true},
                          std::pair{std::string(test::kTestPassword), false},
                          std::pair{std::string(test::kTestPassword), true}}) {
    const std::string& password = run.first;
    const bool checkedFirst = run.second;
    SCOPED_TRACE((password.empty() ? "plain" : "enciphered") + std::string(checkedFirst ? ", checked first" : ""));
    // Each run starts without a file.
    fs::remove(FileName);
    // Gente has an autoincrement key, a unique code, a descending case-insensitive name index and
    // a plain city index.
    auto define = [](TKDXTable& t, const std::string& database) {
      t.SetDatabaseName(database);
      t.SetTableName("Gente");
      t.FieldDefs().Clear();
      t.FieldDefs().Add("Key", TFieldType::ftAutoInc);
      t.FieldDefs().Add("Code", TFieldType::ftInteger);
      t.FieldDefs().Add("Nombre", TFieldType::ftString, 30);
      t.FieldDefs().Add("Ciudad", TFieldType::ftString, 20);
      t.FieldDefs().Add("Foto", TFieldType::ftBlob);
      t.IndexDefs().Clear();
      t.IndexDefs().Add("PK", "Key", {TIndexOption::ixPrimary});
      t.IndexDefs().Add("ByCode", "Code", {TIndexOption::ixUnique});
      t.IndexDefs().Add("ByName", "Nombre", {TIndexOption::ixDescending, TIndexOption::ixCaseInsensitive});
      t.IndexDefs().Add("ByCity", "Ciudad");
    };
    {
      InitializeKDXEngine();
      TKDXDatabase db;
      db.SetDatabaseName("RebuildTest");
      db.SetDatabaseFileName(FileName);
      db.SetPassword(password);
      db.SetPageSize(1024);  // small pages: three levels from a thousand keys
      db.SetSilentMode(true);
      db.CreateDatabase();
      db.Open();
      TKDXTable t;
      define(t, "RebuildTest");
      t.CreateTable();
      t.Open();
      const char* cities[] = {"Zapopan", "zapopan", "Tonala", "Guadalajara"};
      for (int i = 1; i <= 1500; ++i) {
        t.Append();
        // i * 7919 mod 100003 differs for every i from 1 to 1500, as 7919 and 100003 share no
        // factor; the unique ByCode index needs that.
        t.FieldByName("Code").SetAsInteger((i * 7919) % 100003);
        // (i * 31) mod 997 repeats for i and i + 997, which differ in parity and so in the case of
        // the prefix: ByName gets keys equal except for case.
        t.FieldByName("Nombre").SetAsString((i % 2 ? "nombre " : "NOMBRE ") + std::to_string((i * 31) % 997));
        // Every ninth record leaves Ciudad null; the two spellings of Zapopan give ByCity keys
        // that differ only in case.
        if (i % 9 != 0) t.FieldByName("Ciudad").SetAsString(cities[i % 4]);
        // Every fifth record gets a Foto: 3000 bytes on multiples of 15, 40 bytes otherwise.
        if (i % 5 == 0) t.FieldByName("Foto").SetAsString(std::string(i % 3 == 0 ? 3000 : 40, static_cast<char>(i)));
        t.Post();
      }
      for (t.First(); !t.Eof();) {
        // Keys divisible by 7 and keys above 1490 go: 212 of 1 to 1490 are multiples of 7, leaving
        // 1278, the count the compact reports.
        if (t.FieldByName("Key").AsInteger() % 7 == 0 || t.FieldByName("Key").AsInteger() > 1490)
          t.Delete();
        else
          t.Next();
      }
      t.Close();
      db.Close();
    }
    // Every record line under each index in turn, read through a fresh component, so before and
    // after compare order for order.
    auto inOrder = [&] {
      std::vector<std::string> lines;
      const std::string name = CheckName();
      auto db = Open(false, password, name);
      TKDXTable t;
      define(t, name);
      t.Open();
      for (const char* index : {"PK", "ByCode", "ByName", "ByCity"}) {
        t.SetIndexName(index);
        lines.push_back(index);
        test::AppendRecordLines(t, lines);
      }
      t.Close();
      return lines;
    };
    const std::vector<std::string> before = inOrder();
    {
      auto db = Open(false, password);
      db->Close();
      int checks = 0;
      if (checkedFirst)
        db->OnSourceChecked = [&](TKDXDatabase&, const std::vector<TKDXCheckProblem>& problems) {
          ++checks;
          for (const auto& p : problems) ADD_FAILURE() << "page " << p.PageNo << ": " << p.Text;
        };
      ASSERT_TRUE(db->CompactDatabase());
      EXPECT_EQ(db->LastRebuildReport().RecordsCopied, 1278);
      // The check runs once when asked for and not at all otherwise.
      EXPECT_EQ(checks, checkedFirst ? 1 : 0);
    }
    EXPECT_EQ(inOrder(), before);
    TKDXDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = true;
    // Opens the new file read-only at page level and runs the full check over it; any problem it
    // reports fails the run.
    pm.OpenDatabase(FileName, {password, DefaultCryptoAlgorithm}, multiUser, false, repair, readOnly);
    for (const auto& p : KDXCheckDatabase(pm, KDXCheckTable)) ADD_FAILURE() << "page " << p.PageNo << ": " << p.Text;
    pm.CloseDatabase();
    {
      const std::string name = CheckName();
      auto db = Open(false, password, name);
      TKDXTable t;
      define(t, name);
      t.Open();
      t.Append();
      t.FieldByName("Code").SetAsInteger(-1);
      t.Post();
      EXPECT_EQ(t.FieldByName("Key").AsInteger(), 1501) << "the counter carried over";
      t.Append();
      t.FieldByName("Code").SetAsInteger(-1);
      EXPECT_THROW(t.Post(), EKDXEngineError) << "the unique index holds the copied keys";
      // Cancel drops the refused append before the component goes.
      t.Cancel();
    }
  }
}

// Keeps the warnings it is shown.
class WarningDialogs : public TKDXEngineDialogs {
 public:
  bool PasswordDialog(const std::string&, std::string&) override { return false; }
  bool Confirmation(const std::string&) override { return false; }
  void Information(const std::string&) override {}
  void Warning(const std::string& message) override { warnings.push_back(message); }
  std::unique_ptr<TKDXProgressDialog> CreateProgressDialog() override { return nullptr; }
  std::vector<std::string> warnings;
};

// Deleting the last records frees the pages at the end of the file, which a
// commit then cuts off. When the disk refuses the cut, the commit stands and
// the user is told once, not at every commit while the refusal lasts.
TEST_F(RebuildTest, AFileThatCannotShrinkAfterACommitIsToldOnceAndTheCommitStands) {
  MakeDatabase(900);
  WarningDialogs dialogs;
  // The previous dialogs are kept, so the test can put them back.
  TKDXEngineDialogs* previous = KDXSetEngineDialogs(&dialogs);
  // FaultEnv wraps the POSIX environment and can make chosen operations fail.
  kavel::os::FaultEnv fault(kavel::os::Env::Posix());
  {
    TKDXDatabase db;
    db.SetDatabaseName("RebuildTest");
    db.SetDatabaseFileName(FileName);
    db.SetPassword(test::kTestPassword);
    db.SetEnv(&fault);
    db.Open();
    TKDXTable loans;
    test::DefineLoans(loans, "RebuildTest");
    loans.Open();
    // Deletes from the last record backwards while Id is above id, all in one transaction, then
    // commits.
    auto deleteFrom = [&](int id) {
      db.StartTransaction();
      for (loans.Last(); !loans.Bof() && loans.FieldByName("Id").AsInteger() > id; loans.Last()) loans.Delete();
      db.Commit();
    };
    const auto size = fs::file_size(FileName);
    // From the first truncate on, every truncate fails with EIO until Disarm.
    fault.FailFrom(kavel::os::FaultEnv::Op::Truncate, 1, EIO);
    deleteFrom(600);
    // The refused cut gives exactly one warning, carrying the system text for EIO, and the commit
    // is saved.
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_NE(dialogs.warnings[0].find("could not be made smaller after a commit; the commit is saved"),
              std::string::npos)
        << dialogs.warnings[0];
    EXPECT_NE(dialogs.warnings[0].find(std::strerror(EIO)), std::string::npos) << dialogs.warnings[0];
    deleteFrom(300);
    EXPECT_EQ(dialogs.warnings.size(), 1u) << "told again while the refusal lasts";
    // The file has kept its size through both refused cuts.
    EXPECT_EQ(fs::file_size(FileName), size);
    fault.Disarm();
    deleteFrom(200);
    EXPECT_LT(fs::file_size(FileName), size) << "the next commit cuts the file";
    // Ids 1 to 200 remain after the three deletes.
    EXPECT_EQ(loans.RecordCount(), 200);
    loans.Close();
    db.Close();
  }
  // The dialogs in place before the test are restored.
  KDXSetEngineDialogs(previous);
  EXPECT_EQ(dialogs.warnings.size(), 1u);
  // One table of 200 records dumps as 201 lines.
  EXPECT_EQ(Dump().size(), 201u) << "the commits stood";
}

TEST_F(RebuildTest, ADatabaseWithoutTablesIsRebuiltToo) {
  // Creates an empty database and closes it.
  Open(true)->Close();
  auto db = Open();
  db->Close();
  EXPECT_TRUE(db->CompactDatabase());
  EXPECT_EQ(Dump(), std::vector<std::string>{});
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"ledger.kdx"});
}

// Every way a compact can stop leaves the original byte for byte, under
// its name, openable without repair, and no file beside it.
TEST_F(RebuildTest, AnInterruptedCompactLeavesTheOriginalAsItWas) {
  // 120 records with 5, 6 and 7 deleted; these bytes and this dump are what every check compares
  // with.
  MakeDatabase(120, {5, 6, 7});
  std::string original = Bytes(FileName);
  const std::vector<std::string> dump = Dump();
  // After each failed rebuild: the same bytes, no file beside it, no repair flag on opening, and
  // the same records.
  auto check = [&](const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(Bytes(FileName) == original);
    EXPECT_EQ(FolderFiles(), std::vector<std::string>{"ledger.kdx"});
    auto db = Open(false, test::kTestPassword, CheckName());
    EXPECT_FALSE(db->Handle()->FRepairNeeded);
    db->Close();
    EXPECT_EQ(Dump(), dump);
  };

  {  // Abort at the third progress call.
    auto db = Open();
    db->Close();
    int calls = 0;
    // go stays true for calls 1 and 2 and becomes false on the third.
    db->OnCompactProgress = [&](TKDXDatabase&, std::int32_t, bool& go) { go = ++calls < 3; };
    try {
      db->CompactDatabase();
      ADD_FAILURE() << "an aborted compact succeeded";
    } catch (const EKDXException& e) {
      EXPECT_EQ(e.NativeError(), kdxErrOperationFailed);
      EXPECT_NE(std::string(e.what()).find("Terminated by User."), std::string::npos) << e.what();
    }
    check("abort");
  }
  {  // Not enough room for a copy.
    kavel::os::FaultEnv full(kavel::os::Env::Posix());
    // With no free space reported, the compact refuses before writing.
    full.SetFreeSpace(0);
    auto db = Open();
    db->Close();
    db->SetEnv(&full);
    EXPECT_EQ(NativeErrorOf([&] { db->CompactDatabase(); }), kdxErrNotEnoughFreeSpace);
    // nullptr puts the component back on its default environment.
    db->SetEnv(nullptr);
    check("free space");
  }
  // A full device at every tenth write of the copy, and a failed flush.
  kavel::os::FaultEnv fault(kavel::os::Env::Posix());
  // failed: the rebuild threw or did not replace the file; fired: the injected failure triggered.
  struct Outcome {
    bool failed, fired;
  };
  // Runs a compact or a repair with the armed failure, then disarms it and resets the environment,
  // whatever the outcome.
  auto rebuildWith = [&](const std::function<void()>& arm, bool repair) {
    auto db = Open();
    db->Close();
    db->SetEnv(&fault);
    arm();
    Outcome outcome{false, false};
    try {
      std::string log;
      if (repair)
        db->RepairDatabase(log);
      else
        db->CompactDatabase();
      outcome.failed = !db->LastRebuildReport().Replaced;
    } catch (const std::exception&) {
      outcome.failed = true;
    }
    outcome.fired = fault.Fired();
    fault.Disarm();
    db->SetEnv(nullptr);
    return outcome;
  };
  int failures = 0;
  // Fails every write from write n on, with n at 1, 11, 21 and so on; the loop ends at the first n
  // past the compact's last write, where it succeeds.
  for (std::int64_t n = 1;; n += 10) {
    const Outcome o = rebuildWith([&] { fault.FailFrom(kavel::os::FaultEnv::Op::Write, n, ENOSPC); }, false);
    if (!o.failed) {
      EXPECT_FALSE(o.fired) << "a write failed and the compact reported success";
      EXPECT_EQ(Dump(), dump);
      // That successful compact rewrote the file, so later checks compare with its bytes.
      original = Bytes(FileName);
      break;  // past the last write: the compact went through
    }
    ++failures;
    check("ENOSPC at write " + std::to_string(n));
  }
  EXPECT_GT(failures, 3) << "the compact writes; the faults must have hit it";
  // A repair skips unreadable records, never a failed write: a full
  // device stops it.
  int repairFailures = 0;
  // The same for a repair in steps of 7; here the loop ends at the first run the failure did not
  // reach, and every run it reached must have failed.
  for (std::int64_t n = 1;; n += 7) {
    const Outcome o = rebuildWith([&] { fault.FailFrom(kavel::os::FaultEnv::Op::Write, n, ENOSPC); }, true);
    if (!o.fired) {
      EXPECT_FALSE(o.failed);
      EXPECT_EQ(Dump(), dump);
      // A successful repair leaves a .bak beside the file; removing it keeps the later one-file
      // checks true.
      fs::remove(FileName + ".bak");
      original = Bytes(FileName);
      break;
    }
    EXPECT_TRUE(o.failed) << "a write failed and the repair replaced the file, write " << n;
    ++repairFailures;
    check("ENOSPC at write " + std::to_string(n) + " of a repair");
  }
  EXPECT_GT(repairFailures, 3);
  // A failed flush either stops the compact (the original stays) or hits
  // a file the compact no longer needs (it completes).
  for (std::int64_t n = 1;; ++n) {
    const Outcome o = rebuildWith([&] { fault.FailNth(kavel::os::FaultEnv::Op::Flush, n, EIO); }, false);
    if (!o.fired) break;
    if (o.failed) {
      check("EIO at flush " + std::to_string(n));
    } else {
      EXPECT_EQ(Dump(), dump);
      // A compact that completed rewrote the file; later checks compare with it.
      original = Bytes(FileName);
    }
  }
}

TEST_F(RebuildTest, ALeftoverTemporaryFileDoesNotStopTheNextCompact) {
  MakeDatabase(10);
  // Two leftover temporary names beside the database, each holding text, before the compact
  // starts.
  std::ofstream(FileName + ".tmp") << "left by a killed compact";
  std::ofstream(FileName + ".0011223344556677.tmp") << "left by a killed compact";
  auto db = Open();
  db->Close();
  EXPECT_TRUE(db->CompactDatabase());
  EXPECT_EQ(Ids().size(), 10u);
}

TEST_F(RebuildTest, ChangePasswordKeysTheFileWithTheNewPasswordAndCipher) {
  // The file starts keyed with the password "viejo".
  MakeDatabase(30, {}, "viejo");
  ASSERT_EQ(::chmod(FileName.c_str(), 0600), 0);
  const std::vector<std::string> before = Dump("viejo");
  auto db = Open(false, "viejo");
  db->Close();
  std::string log;
  constexpr auto craBlowfish = static_cast<std::uint8_t>(TKDXCryptoAlgorithm::craBlowfish);
  // Rekeys with "nuevo" and Blowfish; the empty log shows nothing was reported.
  db->ChangePassword("nuevo", craBlowfish, log);
  EXPECT_EQ(log, "");
  EXPECT_EQ(db->Password(), "nuevo");
  EXPECT_EQ(db->CryptoAlgorithm(), craBlowfish);
  // The permission 0600 carried over to the rewritten file.
  EXPECT_EQ(ModeOf(FileName), 0600u);

  EXPECT_EQ(Dump("nuevo"), before);
  auto reopened = Open(false, "nuevo", CheckName());
  EXPECT_EQ(reopened->CryptoAlgorithm(), craBlowfish);
  reopened->Close();
  // The old password no longer opens the file.
  EXPECT_EQ(NativeErrorOf([&] { Open(false, "viejo", CheckName()); }), kdxErrCannotOpenDatabase);
}

TEST_F(RebuildTest, SettingsAreCheckedBeforeAnythingIsWritten) {
  MakeDatabase(5);
  const std::string original = Bytes(FileName);
  auto db = Open();
  db->Close();
  // Each case holds a setting outside its allowed range and the native error it must raise.
  struct Case {
    std::int32_t connections;
    std::uint32_t pageSize;
    std::int32_t code;
  };
  // Zero and negative connections, more than a million connections, and a 128-byte page too small
  // for a loan record.
  for (const Case& c :
       {Case{0, 4096, kdxErrMaxConnectionsPositive}, Case{-5, 4096, kdxErrMaxConnectionsPositive},
        Case{1'000'001, 4096, kdxErrMaxConnectionsOutOfRange}, Case{10, 128, kdxErrPageSizeCannotHoldRecord}}) {
    SCOPED_TRACE(c.code);
    std::string log;
    EXPECT_EQ(NativeErrorOf([&] { db->ChangeDatabaseSettings(log, false, c.connections, 8, c.pageSize, 0, "x"); }),
              c.code);
    // Every refusal comes before any write: the file is unchanged and nothing is left beside it.
    EXPECT_TRUE(Bytes(FileName) == original);
    EXPECT_EQ(FolderFiles(), std::vector<std::string>{"ledger.kdx"});
  }

  const std::vector<std::string> before = Dump();
  std::string log;
  // 1000 connections, 16 pages per extent and 8192-byte pages, keeping the cipher and the
  // password; the reopened file reports each.
  EXPECT_TRUE(db->ChangeDatabaseSettings(log, false, 1000, 16, 8192, db->CryptoAlgorithm(), db->Password()));
  EXPECT_EQ(Dump(), before);
  auto reopened = Open(false, test::kTestPassword, CheckName());
  EXPECT_EQ(reopened->PageSize(), 8192u);
  EXPECT_EQ(reopened->PageCountInExtent(), 16u);
  EXPECT_EQ(reopened->MaxConnections(), 1000);
}

TEST_F(RebuildTest, ARebuildIsNotReenteredNorWrittenOntoTheFileItself) {
  MakeDatabase(40);
  auto db = Open();
  db->Close();
  std::int32_t nested = 0;
  // Each progress call could start a compact on the same component; nested keeps only the first
  // answer.
  db->OnCompactProgress = [&](TKDXDatabase& sender, std::int32_t, bool&) {
    if (nested == 0) nested = NativeErrorOf([&] { sender.CompactDatabase(); });
  };
  EXPECT_TRUE(db->CompactDatabase());
  // The nested call was refused with kdxErrRebuildRunning, and the outer compact still went
  // through.
  EXPECT_EQ(nested, kdxErrRebuildRunning);
  db->OnCompactProgress = nullptr;

  {  // Another component of the process using the file: refused while it does.
    // A second component with the file open makes the compact throw a dataset error while it
    // exists.
    auto other = Open(false, test::kTestPassword, CheckName());
    EXPECT_THROW(db->CompactDatabase(), ds::EDatabaseError);
  }

  const std::string link = Folder.File("link.kdx");
  // A link to the file and the file's own name as target are both refused, and the 40 records
  // stay.
  ASSERT_EQ(::symlink(FileName.c_str(), link.c_str()), 0);
  EXPECT_EQ(NativeErrorOf([&] { db->CompactDatabase(link); }), kdxErrRebuildTargetIsSource);
  EXPECT_EQ(NativeErrorOf([&] { db->CompactDatabase(FileName); }), kdxErrRebuildTargetIsSource);
  EXPECT_EQ(Ids().size(), 40u);

  const std::string copy = Folder.File("copy.kdx");
  // Compacting into another file works; FileName points at it so that Ids reads the copy, then is
  // set back.
  EXPECT_TRUE(db->CompactDatabase(copy));
  const std::string keep = FileName;
  FileName = copy;
  EXPECT_EQ(Ids().size(), 40u);
  FileName = keep;
}

TEST_F(RebuildTest, ACompactOfAFileThatAsksForRepairRepairsItFirstWhenTheUserAgrees) {
  MakeDatabase(30);
  std::string bytes = Bytes(FileName);
  bytes[TKDXDBHeader::kWriteChangesState] = 1;  // its last write did not finish
  // Writes the changed bytes back over the file.
  std::ofstream(FileName, std::ios::binary | std::ios::trunc) << bytes;
  auto db = std::make_unique<TKDXDatabase>();
  db->SetDatabaseName("RebuildTest");
  db->SetDatabaseFileName(FileName);
  db->SetPassword(test::kTestPassword);
  int asked = 0;
  // The handler counts its calls and agrees to the repair.
  db->OnNeedRepair = [&](TKDXDatabase&, bool& doRepair) {
    ++asked;
    doRepair = true;
  };
  db->BeforeRepair = db->AfterRepair = db->BeforeCompact = db->AfterCompact = [](TKDXDatabase&) {};
  // The compact asks once, repairs first, then compacts.
  EXPECT_TRUE(db->CompactDatabase());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(fs::exists(FileName + ".bak")) << "the repair ran and kept the original";
  db->Open();
  // The repaired and compacted file opens without asking for repair again.
  EXPECT_FALSE(db->Handle()->FRepairNeeded);
  db->Close();
  EXPECT_EQ(Ids().size(), 30u);
}

TEST_F(RebuildTest, ADatabaseAfterAProgramStubIsNotRebuiltInPlace) {
  MakeDatabase(3);
  const std::string stub = Folder.File("stub");
  // A 1000-byte stub that MakeExecutableDatabase puts ahead of the database in ledger.exe.
  std::ofstream(stub) << std::string(1000, 'S');
  auto db = Open();
  db->Close();
  const std::string exe = Folder.File("ledger.exe");
  db->MakeExecutableDatabase(stub, exe);
  const std::string exeBytes = Bytes(exe);
  db->SetDatabaseFileName(exe);
  // With the component pointed at ledger.exe the compact is refused, and the file is left byte for
  // byte.
  EXPECT_EQ(NativeErrorOf([&] { db->CompactDatabase(); }), kdxErrRebuildAfterProgramStub);
  EXPECT_TRUE(Bytes(exe) == exeBytes);
}

// Page headers are plain, so a test can find one record page of the table
// and damage it so that no reader accepts it: its type is no page type.
TEST_F(RebuildTest, RepairSkipsADamagedRecordPageKeepsTheRestAndTheOriginal) {
  std::set<int> deleted;
  for (int i = 1; i <= 120; ++i) deleted.insert(i);  // whole pages freed
  MakeDatabase(900, deleted);
  std::string bytes = Bytes(FileName);
  std::uint32_t pageSize = 0;
  const std::vector<std::size_t> recordPages = RecordPages(bytes, pageSize);
  ASSERT_GT(recordPages.size(), 4u);
  // The middle record page in file order; its type byte becomes 0x77.
  const std::size_t damaged = recordPages[recordPages.size() / 2];
  bytes[damaged + TKDXDiskPageHeader::kPageType] = 0x77;
  std::ofstream(FileName, std::ios::binary | std::ios::trunc) << bytes;
  const std::string original = Bytes(FileName);

  auto db = Open();
  db->Close();
  std::string log;
  db->RepairDatabase(log);
  const TKDXRebuildReport report = db->LastRebuildReport();
  EXPECT_TRUE(report.Replaced);
  // Page numbers count from byte 380, so the damaged offset less 380, over the page size, is the
  // number the log must name.
  const std::string pageNo = std::to_string((damaged - 380) / pageSize);
  EXPECT_NE(log.find("lists page " + pageNo + " "), std::string::npos) << "the log names the damaged page: " << log;
  EXPECT_NE(log.find("record page index rebuilt"), std::string::npos) << log;
  EXPECT_NE(log.find("page " + pageNo + " skipped: listed as a record page"), std::string::npos)
      << "the walk passes the damaged page by; the old index still names it: " << log;
  EXPECT_EQ(report.PagesSkipped, 1) << "freed pages are no loss; the damaged one is";
  EXPECT_TRUE(Bytes(FileName + ".bak") == original) << "the original is kept as it was";

  TKDXTable t;
  test::DefineLoans(t, "RebuildTest");
  db->Open();
  t.Open();
  std::set<int> ids;
  // Every surviving record must read back as written, memo length included.
  for (t.First(); !t.Eof(); t.Next()) {
    const int id = t.FieldByName("Id").AsInteger();
    ids.insert(id);
    EXPECT_EQ(t.FieldByName("Nombre").AsString(), "Cliente " + std::to_string(id));
    EXPECT_EQ(t.FieldByName("Monto").AsFloat(), id * 1.25);
    if (id % 3 == 0) {
      EXPECT_EQ(t.FieldByName("Nota").AsString().size(), static_cast<std::size_t>(200 + id));
    }
  }
  t.Close();
  EXPECT_GT(*ids.begin(), 120) << "records of freed pages never come back";
  // 900 less the 120 deleted leaves 780; the count must fall below that and stay above 700, so
  // only some records are lost.
  EXPECT_LT(ids.size(), 780u) << "the damaged page's records are gone";
  EXPECT_GT(ids.size(), 700u) << "only the damaged page's records are gone";
  // The report's count matches the records read back.
  EXPECT_EQ(static_cast<std::int64_t>(ids.size()), report.RecordsCopied);
}

// A compact copies every record or fails: a record page the index lists
// that is no record page of the table stops it, and the file stays as it
// was, byte for byte, with nothing left beside it.
TEST_F(RebuildTest, ACompactOfAFileWithADamagedRecordPageFailsAndKeepsItByteForByte) {
  MakeDatabase(900);
  std::string bytes = Bytes(FileName);
  std::uint32_t pageSize = 0;
  const std::vector<std::size_t> recordPages = RecordPages(bytes, pageSize);
  ASSERT_GT(recordPages.size(), 4u);
  // The middle record page's type byte becomes 0x77 as in the repair test; this time nothing is
  // deleted.
  bytes[recordPages[recordPages.size() / 2] + TKDXDiskPageHeader::kPageType] = 0x77;
  std::ofstream(FileName, std::ios::binary | std::ios::trunc) << bytes;
  const std::string original = Bytes(FileName);

  auto db = Open();
  db->Close();
  try {
    db->CompactDatabase();
    ADD_FAILURE() << "a compact that lost records succeeded";
  } catch (const EKDXException& e) {
    // The compact throws with a text naming a page that is not a record page of the table.
    EXPECT_NE(std::string(e.what()).find("not a record page of the table"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(Bytes(FileName) == original);
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"ledger.kdx"});
}

// A compact asked to check first checks the file once it holds it alone,
// before it makes the new file; a handler that refuses what it heard
// leaves the file byte for byte. Two neighbouring index entries that trade
// records keep their keys in order: only the check's comparison of each
// entry with its record finds them, and a copy that took the index's order
// from a check that missed them would build a tree out of order.
TEST_F(RebuildTest, ACompactThatChecksFirstRefusesADamagedFileBeforeMakingTheNewOne) {
  MakeDatabase(900, {}, "");
  test::TDamagedFile f(Bytes(FileName));
  const std::int32_t leaf = f.Leaves(5, 3).at(0);  // of the counter's or the Id's index
  const std::size_t a = f.Entry(leaf, 1) + 5, b = f.Entry(leaf, 2) + 5;
  // Swaps six bytes between entries 1 and 2 of that leaf, starting 5 bytes into each entry.
  for (std::size_t i = 0; i < 6; ++i) std::swap(f.Bytes.at(a + i), f.Bytes.at(b + i));
  std::ofstream(FileName, std::ios::binary | std::ios::trunc) << f.Bytes;

  auto db = Open(false, "");
  db->Close();
  std::vector<std::string> heard;
  // Runs after the source check: it records every problem that does more than waste space and
  // throws to refuse the compact.
  db->OnSourceChecked = [&](TKDXDatabase&, const std::vector<TKDXCheckProblem>& problems) {
    EXPECT_EQ(FolderFiles(), std::vector<std::string>{"ledger.kdx"}) << "the check comes before the new file";
    for (const auto& p : problems)
      if (!p.OnlyWastesSpace) heard.push_back(p.Text);
    // The exception leaves CompactDatabase as thrown and is caught below as std::runtime_error.
    if (!heard.empty()) throw std::runtime_error("refused");
  };
  try {
    db->CompactDatabase();
    ADD_FAILURE() << "a compact of a damaged file went through";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "refused");
  }
  ASSERT_EQ(heard.size(), 2u);  // each entry names the other's record
  EXPECT_NE(heard[0].find("holds another key for record"), std::string::npos) << heard[0];
  // Refused before writing: the file still holds exactly the damaged bytes.
  EXPECT_TRUE(Bytes(FileName) == f.Bytes);
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"ledger.kdx"});
}

// An enciphered record page whose bytes no longer match their check: a
// repair skips the page and counts it; it keeps no record decoded from it.
TEST_F(RebuildTest, RepairKeepsNoRecordOfAPageThatFailsItsCheck) {
  MakeDatabase(900);
  const std::set<int> before = Ids();
  std::string bytes = Bytes(FileName);
  std::uint32_t pageSize = 0;
  const std::vector<std::size_t> recordPages = RecordPages(bytes, pageSize);
  ASSERT_GT(recordPages.size(), 4u);
  const std::size_t damaged = recordPages[recordPages.size() / 2];
  // XOR with 0x5A changes one byte in the middle of a record page, so the page no longer matches
  // its check.
  bytes[damaged + pageSize / 2] = static_cast<char>(bytes[damaged + pageSize / 2] ^ 0x5A);
  std::ofstream(FileName, std::ios::binary | std::ios::trunc) << bytes;

  auto db = Open();
  db->Close();
  db->SetKeepRepairBackup(false);
  std::string log;
  db->RepairDatabase(log);
  const TKDXRebuildReport report = db->LastRebuildReport();
  EXPECT_TRUE(report.Replaced) << log;
  const std::string pageNo = std::to_string((damaged - 380) / pageSize);
  EXPECT_NE(log.find("page " + pageNo + " skipped: "), std::string::npos) << log;
  EXPECT_EQ(report.PagesSkipped, 1) << log;
  const std::set<int> after = Ids();
  // Every Id after the repair was there before.
  EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end())) << "a record was invented";
  EXPECT_LT(after.size(), before.size()) << "the damaged page's records are gone";
  EXPECT_GT(after.size(), before.size() - 100) << "only the damaged page's records are gone";
  EXPECT_EQ(static_cast<std::int64_t>(after.size()), report.RecordsCopied);
  // Each record line holds the Id after its first '|', and the Nombre written for that Id must
  // follow it.
  for (const std::string& line : Dump())
    if (line.rfind("table ", 0) != 0) {
      const int id = std::stoi(line.substr(line.find('|') + 1));
      EXPECT_NE(line.find("|Cliente " + std::to_string(id) + "|"), std::string::npos) << line;
    }
}

// Stopped at a progress call, the first, the last or one between, a
// repair leaves the file as it was: a copy never takes its place once the
// user asked to stop, not even one that got to the end.
TEST_F(RebuildTest, AStoppedRepairNeverReplacesTheOriginal) {
  MakeDatabase(300, {}, test::kTestPassword);
  {
    auto extra = Open();
    TKDXTable second;
    // A second table, Segunda, with 200 records, so the repair walks two tables.
    test::DefineLoans(second, "RebuildTest", "Segunda");
    second.CreateTable();
    second.Open();
    for (int i = 1; i <= 200; ++i) test::AppendLoan(second, i, "S" + std::to_string(i));
    second.Close();
    extra->Close();
  }
  // stopAt picks the progress call that answers stop; stopped records that a stop was given.
  auto repair = [&](int stopAt, bool& stopped) {
    auto db = Open();
    db->Close();
    db->SetKeepRepairBackup(false);
    int calls = 0;
    db->OnRepairProgress = [&](TKDXDatabase&, std::int32_t, bool& go) {
      go = ++calls != stopAt;
      stopped = stopped || !go;
    };
    std::string log;
    db->RepairDatabase(log);
    return std::pair{calls, db->LastRebuildReport().Replaced};
  };
  bool stopped = false;
  // stopAt 0 never matches a call count, which starts at 1, so this run completes and counts the
  // total progress calls.
  const auto [total, replaced] = repair(0, stopped);
  ASSERT_TRUE(replaced);
  ASSERT_GT(total, 6);
  // The original for the stopped runs is the file this full repair wrote.
  const std::string original = Bytes(FileName);
  // Stops at the first, the second, a third of the way, halfway, the next to last and the last
  // call.
  for (const int stopAt : {1, 2, total / 3, total / 2, total - 1, total}) {
    SCOPED_TRACE("stopped at progress call " + std::to_string(stopAt) + " of " + std::to_string(total));
    stopped = false;
    // None of the stopped repairs replaced the file, not even the one stopped at the last call.
    EXPECT_FALSE(repair(stopAt, stopped).second);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(Bytes(FileName) == original);
    EXPECT_EQ(FolderFiles(), std::vector<std::string>{"ledger.kdx"});
  }
}

TEST_F(RebuildTest, RepairCanBeToldNotToKeepABackup) {
  MakeDatabase(10);
  auto db = Open();
  db->Close();
  db->SetKeepRepairBackup(false);
  std::string log;
  db->RepairDatabase(log);
  // A repair of an undamaged file logs nothing, and no .bak is left.
  EXPECT_EQ(log, "");
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"ledger.kdx"});
  EXPECT_EQ(Ids().size(), 10u);
}

// ---- The table copy ---------------------------------------------------------------------------

class TableCopyTest : public RebuildTest {
 protected:
  // Loans has 48 records, 49 and 50 deleted; Db stays open for each test, and Loans is defined but
  // left closed.
  void SetUp() override {
    RebuildTest::SetUp();
    MakeDatabase(50, {49, 50});
    Db = Open();
    test::DefineLoans(Loans, "RebuildTest");
  }
  // Loans closes before the database that holds it.
  void TearDown() override {
    Loans.Close();
    Db->Close();
    RebuildTest::TearDown();
  }
  // Sorted, so comparisons do not depend on list order.
  std::vector<std::string> Tables() {
    std::vector<std::string> list;
    Db->Handle()->GetTablesList(list);
    std::sort(list.begin(), list.end());
    return list;
  }
  std::unique_ptr<TKDXDatabase> Db;
  TKDXTable Loans;
};

TEST_F(TableCopyTest, ACopyHasEveryRecordIndexAndCounterOfTheSource) {
  Loans.Open();
  Loans.First();
  // The source sits on its second record, Id 2, while it copies.
  Loans.Next();
  EXPECT_TRUE(Loans.CopyTable("Copia"));
  EXPECT_EQ(Loans.FieldByName("Id").AsInteger(), 2) << "the source returns to its record";
  EXPECT_EQ(Tables(), (std::vector<std::string>{"Copia", "Prestamos"}));

  TKDXTable copy;
  test::DefineLoans(copy, "RebuildTest", "Copia");
  copy.Open();
  // 50 less the two deleted gives 48.
  EXPECT_EQ(copy.RecordCount(), 48);
  EXPECT_TRUE(copy.IndexExists("ById"));
  copy.SetIndexName("ById");
  EXPECT_TRUE(copy.FindKey({std::int64_t{17}}));
  EXPECT_EQ(copy.FieldByName("Nombre").AsString(), "Cliente 17");
  test::AppendLoan(copy, 100, "next");
  EXPECT_EQ(copy.FieldByName("Key").AsInteger(), 51) << "the deleted keys 49 and 50 stay used";
}

TEST_F(TableCopyTest, RefusalsLeaveEverythingAsItWas) {
  Loans.Open();
  // The target name in another case is still the source and is refused.
  EXPECT_EQ(NativeErrorOf([&] { Loans.CopyTable("PRESTAMOS"); }), kdxErrCannotCopyTableIntoItself);
  ASSERT_TRUE(Loans.CopyTable("Copia"));
  EXPECT_EQ(NativeErrorOf([&] { Loans.CopyTable("Copia"); }), kdxErrTableAlreadyExistsInCopyTable);
  std::string log;
  bool go = true;
  // The long-form call with a taken name returns false and explains in the log instead of
  // throwing.
  EXPECT_FALSE(Loans.CopyTable("Copia", log, 100, 0, true, false, true, "", "", go));
  EXPECT_NE(log.find("Table 'RebuildTest.Copia' already exists"), std::string::npos) << log;

  Loans.Edit();
  Loans.FieldByName("Nombre").SetAsString("pending");
  // A copy during a pending edit throws without posting or cancelling the edit.
  EXPECT_THROW(Loans.CopyTable("Otra"), ds::EDatabaseError);
  EXPECT_EQ(Loans.State(), ds::TDataSetState::dsEdit) << "the pending edit is neither posted nor dropped";
  Loans.Cancel();
  // Only the first copy was made.
  EXPECT_EQ(Tables(), (std::vector<std::string>{"Copia", "Prestamos"}));
}

TEST_F(TableCopyTest, AnAbortedCopyLeavesNoTableAndKeepsTheOneItWasToReplace) {
  ASSERT_TRUE(Loans.CopyTable("Copia"));
  Loans.Open();
  Loans.Append();
  Loans.FieldByName("Id").SetAsInteger(777);
  // The source now has 49 records, the copy still 48.
  Loans.Post();
  int calls = 0;
  // The fifth progress call answers stop.
  Loans.OnCopyProgress = [&](TKDXDataSet&, std::int32_t, bool& go) { go = ++calls < 5; };
  std::string log;
  bool go = true;
  EXPECT_FALSE(Loans.CopyTable("Copia", log, 100, 0, true, true, false, "", "", go));
  EXPECT_FALSE(go);
  // The abort shows in the return value, in go and in a single log line.
  EXPECT_EQ(log, "Terminated by User.\n");
  EXPECT_EQ(Tables(), (std::vector<std::string>{"Copia", "Prestamos"}));
  TKDXTable copy;
  test::DefineLoans(copy, "RebuildTest", "Copia");
  copy.Open();
  EXPECT_EQ(copy.RecordCount(), 48) << "the table the copy was to replace is whole";
  copy.Close();

  Loans.OnCopyProgress = nullptr;
  go = true;
  // Without the handler the same call replaces Copia with the 49-record source.
  EXPECT_TRUE(Loans.CopyTable("Copia", log, 100, 0, true, true, false, "", "", go));
  copy.Open();
  EXPECT_EQ(copy.RecordCount(), 49) << "overwriting replaces it once the copy is whole";
}

TEST_F(TableCopyTest, CopiesIntoAnotherDatabaseFile) {
  const std::string other = Folder.File("other.kdx");
  {
    TKDXDatabase target;
    target.SetDatabaseName("Other");
    target.SetDatabaseFileName(other);
    target.SetPassword("otra");
    // A second, empty database file with its own password.
    target.CreateDatabase();
  }
  Loans.Open();
  // Copies the table under the same name into the other file, opened with its password.
  EXPECT_TRUE(Loans.CopyTable("Prestamos", other, "otra"));
  const std::string keep = FileName;
  FileName = other;
  // One table of 49 records dumps as 50 lines; 49 means Dump here counts only records.
  EXPECT_EQ(Dump("otra").size(), 49u);
  FileName = keep;
}

}  // namespace
}  // namespace kdx
