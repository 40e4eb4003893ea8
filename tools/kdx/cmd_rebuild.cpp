// kdx compact / repair / rekey / settings / backup: the file rebuilt
// through a copy, and a consistent copy of a live file. Progress goes to
// standard error; Ctrl-C stops the work at its next step and leaves the
// database file as it was.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KDXTool.h"
#include "KDXToolTexts.h"
#include "db/components/KDXDatabase.h"
#include "db/components/KDXFileReplace.h"
#include "db/components/KDXLocalEngine.h"
#include "db/components/KDXTable.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXDatabaseCheck.h"
#include "db/tables/KDXDiskDatabase.h"

namespace kdx::tool {
namespace {

// Tries and pause of the read lock on each table a backup holds: a writer
// finishes its commit first.
constexpr std::int32_t kBackupLockTries = 600;
constexpr std::uint32_t kBackupLockDelayMS = 100;

// The database header lock, held for a scope (a writer's commit under way
// ends first: it holds the lock while it writes).
class THeaderHold {
 public:
  explicit THeaderHold(TKDXDiskPageManager& pm) : FPageManager(pm) {
    FPageManager.LockDBHeaderOrRaise(kdxErrDatabaseLockedInOpenDatabase);
  }
  ~THeaderHold() { FPageManager.UnlockDBHeader(); }
  THeaderHold(const THeaderHold&) = delete;
  THeaderHold& operator=(const THeaderHold&) = delete;

 private:
  TKDXDiskPageManager& FPageManager;
};

struct FileArgs {
  ParsedArgs Args;
  std::string File;
};

FileArgs ParseFileArgs(const Args& args, std::size_t positional, std::initializer_list<std::string_view> valued,
                       std::initializer_list<std::string_view> flags = {}) {
  FileArgs o{ParseArgs(args, valued, flags), {}};
  if (o.Args.positional.size() != positional) throw UsageError{ToolMessage(ToolText::WrongArguments)};
  o.File = o.Args.positional[0];
  return o;
}

std::unique_ptr<TKDXDatabase> Component(const std::string& file, const std::string& password,
                                        const std::string& name = "kdx") {
  InitializeKDXEngine();
  auto db = std::make_unique<TKDXDatabase>();
  db->SetDatabaseName(name);
  db->SetDatabaseFileName(file);
  db->SetPassword(password);
  db->SetSilentMode(true);
  return db;
}

// Percentages on standard error as they change; Ctrl-C answers "stop".
TKDXDatabase::TKDXProgressEvent ProgressTo(const char* command) {
  auto last = std::make_shared<std::int32_t>(-1);
  return [command, last](TKDXDatabase&, std::int32_t percent, bool& continueWork) {
    if (percent != *last) {
      *last = percent;
      std::fprintf(stderr, "kdx %s: %d%%\n", command, percent);
    }
    continueWork = !gInterrupted;
  };
}

// A copy of a damaged file would carry its damage over or drop records
// without a word: compact, rekey and settings copy only a file that checks
// clean, and leave a damaged one byte for byte to a repair. The rebuild
// checks the file once it holds it alone (others holding it make the
// rebuild refuse with who), and its copy builds on what the check verified.
void RefuseDamaged(TKDXDatabase& db, const char* command, const std::string& file, const std::string& password) {
  TakeBackCutCommit(file, password);
  // Nor is a file converted or repaired on opening: the check says what it needs.
  db.SetNoRequestAutoRepair(true);
  db.OnSourceChecked = [command, file](TKDXDatabase&, const std::vector<TKDXCheckProblem>& problems) {
    std::size_t damage = 0;
    std::string first;
    for (const TKDXCheckProblem& p : problems) {
      if (p.OnlyWastesSpace) continue;
      if (damage++ == 0) first = "page " + std::to_string(p.PageNo) + ": " + p.Text;
    }
    if (damage == 0) return;
    throw std::runtime_error(file + " is damaged (" + std::to_string(damage) +
                             (damage == 1 ? " problem" : " problems") + ", the first " + first +
                             "; kdx check lists them): " + command +
                             " copies only a sound file and left it as it was; kdx repair rebuilds what can be read");
  };
}

// Who else has `file` open, found by probing the connection slots only
// (nothing another program could see is taken); empty when nobody does.
std::string HoldersOf(const std::string& file, const std::string& password) {
  try {
    TKDXDiskPageManager pm;
    OpenDatabaseReadOnly(pm, file, password);
    const SharedUse use = ProbeSharedUse(pm);
    if (use.SingleUserHolder) return "a program that holds it single-user (such as the running ledger)";
    if (use.HeldSlots.empty()) return {};
    return std::to_string(use.HeldSlots.size()) +
           (use.HeldSlots.size() == 1 ? " connection of another program" : " connections of other programs") +
           " (kdx locks " + file + " lists them)";
  } catch (const std::exception&) {
    return {};  // the rebuild's own error says what went wrong
  }
}

// Runs a rebuild, which needs the file to itself; an interruption or a file
// in use is reported as such, with the file as it was.
int Rebuild(const char* command, const std::string& file, const std::string& password,
            const std::function<void()>& work) {
  InterruptScope interrupt;
  try {
    work();
  } catch (const std::exception&) {
    if (gInterrupted) {
      std::fprintf(stderr, "kdx %s: interrupted; %s left as it was\n", command, file.c_str());
      return 130;
    }
    std::string holders = HoldersOf(file, password);
    if (holders.empty()) {
      // Nobody holds a connection slot, yet the exclusive open was refused:
      // a program reads the file along with its single-user writer, or is
      // opening it right now.
      try {
        throw;
      } catch (const EKDXException& e) {
        if (e.NativeError() != kdxErrCannotOpenFileError ||
            std::string(e.what()).find("conflicting share mode") == std::string::npos)
          throw;
      }
      holders = "another program that has it open";
    }
    std::fprintf(stderr, "kdx %s: %s is in use by %s; it needs the file to itself: close them and try again (%s left as it was)\n",
                 command, file.c_str(), holders.c_str(), file.c_str());
    return 1;
  }
  return 0;
}

std::int64_t SizeOf(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace

int RunCompact(const Args& args) {
  const FileArgs o = ParseFileArgs(args, 1, {"--password"});
  auto db = Component(o.File, o.Args.Value("--password"));
  db->OnCompactProgress = ProgressTo("compact");
  const std::int64_t before = SizeOf(o.File);
  const int code = Rebuild("compact", o.File, o.Args.Value("--password"), [&] {
    RefuseDamaged(*db, "compact", o.File, o.Args.Value("--password"));
    db->CompactDatabase();
  });
  if (code != 0) return code;
  const TKDXRebuildReport& r = db->LastRebuildReport();
  std::printf("%s compacted: %d tables, %lld records, %lld -> %lld bytes\n", o.File.c_str(), r.Tables,
              static_cast<long long>(r.RecordsCopied), static_cast<long long>(before),
              static_cast<long long>(SizeOf(o.File)));
  return 0;
}

int RunRepair(const Args& args) {
  const FileArgs o = ParseFileArgs(args, 1, {"--password"}, {"--no-backup"});
  auto db = Component(o.File, o.Args.Value("--password"));
  db->OnRepairProgress = ProgressTo("repair");
  db->SetKeepRepairBackup(!o.Args.Flag("--no-backup"));
  std::string log;
  const int code = Rebuild("repair", o.File, o.Args.Value("--password"), [&] { db->RepairDatabase(log); });
  if (code != 0) return code;
  const TKDXRebuildReport& r = db->LastRebuildReport();
  // A stopped repair answers without raising and leaves the file as it was.
  if (gInterrupted && !r.Replaced) {
    std::fprintf(stderr, "kdx repair: interrupted; %s left as it was\n", o.File.c_str());
    return 130;
  }
  std::printf("tables          %d\nrecords copied  %lld\npages skipped   %lld\nrecords skipped %lld\n", r.Tables,
              static_cast<long long>(r.RecordsCopied), static_cast<long long>(r.PagesSkipped),
              static_cast<long long>(r.RecordsSkipped));
  if (!r.BackupFileName.empty()) std::printf("original kept   %s\n", r.BackupFileName.c_str());
  if (!log.empty()) std::printf("%s%s", log.c_str(), log.back() == '\n' ? "" : "\n");
  if (!r.Replaced) {
    std::fprintf(stderr, "kdx repair: %s was not replaced\n", o.File.c_str());
    return 1;
  }
  return 0;
}

int RunRekey(const Args& args) {
  const FileArgs o = ParseFileArgs(args, 1, {"--password", "--new-password", "--cipher"});
  if (o.Args.values.count("--new-password") == 0) throw UsageError{"--new-password is required"};
  const std::string newPassword = o.Args.Value("--new-password");
  auto db = Component(o.File, o.Args.Value("--password"));
  db->OnChangePasswordProgress = ProgressTo("rekey");
  std::uint8_t cipher = 0;
  const bool newCipher = !o.Args.Value("--cipher").empty();
  if (newCipher) cipher = ParseCipherName(o.Args.Value("--cipher"));
  std::string log;
  const int code = Rebuild("rekey", o.File, o.Args.Value("--password"), [&] {
    RefuseDamaged(*db, "rekey", o.File, o.Args.Value("--password"));
    // The file's own cipher unless another is asked for.
    db->Open();
    db->Close();
    db->ChangePassword(newPassword, newCipher ? cipher : db->CryptoAlgorithm(), log);
  });
  if (code != 0) return code;
  std::printf("%s keyed with the new password\n", o.File.c_str());
  return 0;
}

int RunSettings(const Args& args) {
  const FileArgs o = ParseFileArgs(args, 1, {"--password", "--page-size", "--extent", "--max-connections"});
  auto db = Component(o.File, o.Args.Value("--password"));
  db->OnChangeDatabaseSettingsProgress = ProgressTo("settings");
  db->Open();
  db->Close();
  const std::string pageSize = o.Args.Value("--page-size"), extent = o.Args.Value("--extent"),
                    connections = o.Args.Value("--max-connections");
  if (pageSize.empty() && extent.empty() && connections.empty()) {
    std::printf("page size        %u\nextent           %u\nmax connections  %d\n", db->PageSize(),
                db->PageCountInExtent(), db->MaxConnections());
    return 0;
  }
  const auto newPageSize =
      pageSize.empty() ? db->PageSize() : static_cast<std::uint32_t>(ParseNumber(pageSize, "--page-size", 1, 65535));
  const auto newExtent =
      extent.empty() ? db->PageCountInExtent() : static_cast<std::uint32_t>(ParseNumber(extent, "--extent", 1, 65535));
  const auto newConnections =
      connections.empty()
          ? db->MaxConnections()
          : static_cast<std::int32_t>(ParseNumber(connections, "--max-connections", INT32_MIN, INT32_MAX));
  std::string log;
  bool changed = false;
  const int code = Rebuild("settings", o.File, o.Args.Value("--password"), [&] {
    RefuseDamaged(*db, "settings", o.File, o.Args.Value("--password"));
    changed = db->ChangeDatabaseSettings(log, false, newConnections, newExtent, newPageSize, db->CryptoAlgorithm(),
                                         db->Password());
  });
  if (code != 0) return code;
  if (!changed) {
    std::fprintf(stderr, "kdx settings: %s left as it was: %s\n", o.File.c_str(), log.c_str());
    return 1;
  }
  std::printf("%s: page size %u, extent %u, max connections %d\n", o.File.c_str(), newPageSize, newExtent,
              newConnections);
  return 0;
}

// A consistent copy of a file that others may be changing: every table is
// held with a read lock (a writer in another process waits, and a commit
// under way ends first) while the tables are copied through the engine into
// a new file, which takes DEST's name only when complete. A file that a
// single-user program holds is copied under its header lock instead.
int RunBackup(const Args& args) {
  const FileArgs o = ParseFileArgs(args, 2, {"--password"});
  const std::string dest = o.Args.positional[1];
  if (kavel::os::FileExists(dest)) throw std::runtime_error(dest + " exists: a backup never replaces a file");
  const std::string password = o.Args.Value("--password");
  auto source = Component(o.File, password, "kdxSource");
  source->SetMultiUser(true);
  try {
    source->Open();
  } catch (const EKDXException& e) {
    if (e.NativeError() != kdxErrCannotConnectSession) throw;
    // Every slot is taken, or a program holds the file alone; as a
    // single-user session this process reads along with such a program.
    source->SetMultiUser(false);
    source->Open();
  }
  // A program that holds the file alone (single-user) takes no table locks,
  // so this process only reads along. Every write such a program makes, a
  // commit or a page it takes, waits for the file's header lock: held for
  // the whole copy, it keeps the file at one commit. The holder's next save
  // waits meanwhile (and fails with its lock error if the copy outlasts its
  // patience); nothing of it is lost.
  std::unique_ptr<THeaderHold> frozen;
  if (!source->MultiUser()) {
    auto* disk = dynamic_cast<TKDXLocalSession&>(*source->Handle()).DiskDatabaseData();
    if (!disk) throw std::runtime_error(o.File + " is not a database file");
    frozen = std::make_unique<THeaderHold>(disk->PageManager());
    std::fprintf(stderr, "kdx backup: %s is held by a single-user program; its saves wait until the copy is done\n",
                 o.File.c_str());
  }
  std::vector<std::string> tables;
  source->GetTablesList(tables);

  InterruptScope interrupt;
  std::vector<std::unique_ptr<TKDXTable>> held;
  for (const std::string& name : tables) {
    auto table = std::make_unique<TKDXTable>();
    table->SetDatabaseName(source->DatabaseName());
    table->SetTableName(name);
    table->Open();
    if (!frozen && !table->Handle()->LockTable(ltS, kBackupLockTries, kBackupLockDelayMS, true))
      throw std::runtime_error("table " + name + " stayed locked for writing; no backup taken");
    held.push_back(std::move(table));
  }

  kavel::os::Replacement fresh(kavel::os::Env::Posix(), dest, {false, std::nullopt});
  {
    auto copy = Component(fresh.Path(), password, "kdxBackup");
    copy->SetPageSize(source->PageSize());
    copy->SetPageCountInExtent(source->PageCountInExtent());
    copy->SetMaxConnections(source->MaxConnections());
    copy->SetCryptoAlgorithm(source->CryptoAlgorithm());
    copy->CreateDatabase();
    copy->SetExclusive(true);
    copy->Open();
    if (auto* disk = dynamic_cast<TKDXLocalSession&>(*copy->Handle()).DiskDatabaseData())
      disk->SetDurableCommits(false);
    std::int64_t records = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (gInterrupted) {
        std::fprintf(stderr, "kdx backup: interrupted; no backup written\n");
        return 130;
      }
      TKDXTable table;
      table.SetDatabaseName(source->DatabaseName());
      table.SetTableName(tables[i]);
      table.BeforeCopy = [](kavel::dataset::TDataSet&) {};
      table.AfterCopy = [](kavel::dataset::TDataSet&) {};
      table.OnCopyProgress = [](TKDXDataSet&, std::int32_t, bool& continueWork) { continueWork = !gInterrupted; };
      std::string log;
      bool go = true;
      if (!table.CopyTableInto(copy->DatabaseName(), tables[i], log, 100, 0, true, false, false, go) || !go) {
        std::fprintf(stderr, "kdx backup: %s\n", gInterrupted ? "interrupted; no backup written" : log.c_str());
        return gInterrupted ? 130 : 1;
      }
      records += table.LastCopyRecordCount();
      std::fprintf(stderr, "kdx backup: %s, %lld records\n", tables[i].c_str(),
                   static_cast<long long>(table.LastCopyRecordCount()));
    }
    copy->Close();
    std::printf("%s backed up to %s: %zu tables, %lld records\n", o.File.c_str(), dest.c_str(), tables.size(),
                static_cast<long long>(records));
  }
  fresh.Commit();
  return 0;
}

}  // namespace kdx::tool
