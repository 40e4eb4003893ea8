// Rebuilding a database file through a copy: compact, repair, re-key and
// new file settings.
//
// Invariants:
//  1. The database file is held open exclusively from before the new file
//     is created until after the new file has replaced it (or was removed),
//     so nobody writes a change the copy would miss.
//  2. The new file is created new, under a name of its own in the same
//     folder; it never is, or links to, the database file.
//  3. The new file replaces the old one only when the copy is complete,
//     and then by one rename after both the file and the rename are
//     flushed: at every moment the name holds the old file or the new one.
//  4. Nothing is written into the database file; a repair reads damaged
//     tables through structures it rebuilds in memory.

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "db/components/KDXDatabase.h"
#include "db/components/KDXEngineSession.h"
#include "db/components/KDXFileReplace.h"
#include "db/components/KDXLocalEngine.h"
#include "db/components/KDXTable.h"
#include "db/components/KDXComponentErrors.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXDatabaseCheck.h"
#include "db/storage/KDXPage.h"
#include "db/tables/KDXDiskDatabase.h"
#include "db/tables/KDXDiskTable.h"
#include "db/tables/KDXTableCheck.h"

namespace kdx {

namespace {

constexpr std::int32_t kMaxMaxConnections = 1'000'000;
constexpr const char* kRepairingText = "Repairing Database...";
constexpr const char* kCompactingText = "Compacting Database...";
constexpr const char* kChangingPasswordText = "Changing Database Password...";
constexpr const char* kChangingSettingsText = "Changing Database Settings...";

}  // namespace

class TKDXDatabase::TRebuildGuard {
 public:
  explicit TRebuildGuard(TKDXDatabase& database) : FDatabase(database) {
    if (FDatabase.FRebuilding) KDXRaise(kdxErrRebuildRunning, {FDatabase.FDatabaseFileName});
    FDatabase.FRebuilding = true;
  }
  ~TRebuildGuard() { FDatabase.FRebuilding = false; }
  TRebuildGuard(const TRebuildGuard&) = delete;
  TRebuildGuard& operator=(const TRebuildGuard&) = delete;

 private:
  TKDXDatabase& FDatabase;
};

void TKDXDatabase::CheckNoRebuildRunning() const {
  if (FRebuilding) KDXRaise(kdxErrRebuildRunning, {FDatabaseFileName});
}

TKDXDatabase::TRebuildSettings TKDXDatabase::OwnSettings() const {
  return {FMaxConnections, FPageCountInExtent, FPageSize, FCryptoAlgorithm, FPassword};
}

void TKDXDatabase::CheckRebuildSettings(const TRebuildSettings& settings, const std::vector<std::string>& tables) {
  if (settings.MaxConnections <= 0) KDXRaise(kdxErrMaxConnectionsPositive);
  if (settings.MaxConnections > kMaxMaxConnections) KDXRaise(kdxErrMaxConnectionsOutOfRange, {settings.MaxConnections});
  if (settings.PageSize == FPageSize) return;  // every table fits the page size it lives in
  for (const std::string& name : tables) {
    TKDXTable table;
    table.SetSessionName(FSessionName);
    table.SetDatabaseName(FDatabaseName);
    table.SetTableName(name);
    table.Open();
    auto* cursor = dynamic_cast<TKDXLocalCursor*>(table.Handle());
    const std::uint32_t recordSize =
        cursor && cursor->TableData() ? cursor->TableData()->FFieldManager->FFieldDefs.GetDiskRecordBufferSize() : 0;
    table.Close();
    bool fits = settings.PageSize > KDXPageHeaderSize && settings.PageSize - KDXPageHeaderSize <= 0xFFFF;
    if (fits) {
      try {
        TKDXRecordPageGeometry::For(static_cast<std::uint16_t>(settings.PageSize - KDXPageHeaderSize), recordSize);
      } catch (const EKDXException&) {
        fits = false;
      }
    }
    if (!fits) KDXRaise(kdxErrPageSizeCannotHoldRecord, {settings.PageSize, name, recordSize});
  }
}

// Two tables of the table list that name one metadata, counter or locks
// page: which of them the page belongs to cannot be told, and the other
// table's records would be read with that one's fields. A repair stops
// rather than keep records it cannot vouch for.
void TKDXDatabase::RefuseTablesSharingPages(const std::vector<std::string>& tables) {
  TKDXDiskDatabaseData* disk = dynamic_cast<TKDXLocalSession&>(*FHandle).DiskDatabaseData();
  if (!disk) return;
  std::map<std::int32_t, std::string> owner;
  for (const std::string& name : tables) {
    const TKDXTableListItem item = disk->OpenTable(name);
    for (const std::int32_t page : {item.MetaDataFilePageNo, item.MostUpdatedFilePageNo, item.LocksFilePageNo}) {
      const auto [at, first] = owner.emplace(page, name);
      if (!first)
        Error(KDXComponentMessage(KDXComponentText::RepairPageOwners,
                                  {FDatabaseFileName, at->second, name, std::to_string(page)}));
    }
  }
}

// One rebuild through a copy, step by step. Each step answers what became
// of it; the job turns the answers into the log, the report and the
// result, and raises only what the caller did not ask to ignore.
class TKDXDatabase::TRebuildJob {
 public:
  TRebuildJob(TKDXDatabase& source, const std::string& newDatabaseFileName, std::string& log,
              const TRebuildEvents& events, const TRebuildSettings& settings, bool ignoreErrors, bool repairing)
      : FSource(source),
        FNewFileName(newDatabaseFileName),
        FLog(log),
        FEvents(events),
        FSettings(settings),
        FIgnoreErrors(ignoreErrors),
        FRepairing(repairing),
        FReport(source.FRebuildReport) {}

  // True when every table was copied (and, without ignoring errors,
  // nothing was logged). The source stays open exclusively until `finish`
  // has heard the answer.
  bool Run(const std::function<void(bool complete)>& finish);

 private:
  void Begin();
  bool Progress(std::int32_t percent);
  void End() noexcept;
  bool CopyAll();
  void OpenSourceAlone();
  void CheckTarget();
  void CheckSource();
  bool CreateCopy();
  bool CopyTable(std::int32_t i, std::int32_t n, const std::string& name);
  void CheckCopyWrites();
  bool Conclude();
  // A problem the log keeps; raised unless errors are ignored.
  void Problem(KDXNativeErrorCode code, std::initializer_list<KDXFormatArg> args);

  TKDXDatabase& FSource;
  const std::string& FNewFileName;
  std::string& FLog;
  const TRebuildEvents& FEvents;
  const TRebuildSettings& FSettings;
  const bool FIgnoreErrors, FRepairing;
  TKDXRebuildReport& FReport;
  bool FSavedExclusive = false, FSavedSilent = false;
  std::unique_ptr<TKDXDatabase> FCopy;
  // What the check of the source verified, each table's until it is copied.
  TKDXCheckedTables FChecked;
};

bool TKDXDatabase::TRebuildJob::Run(const std::function<void(bool complete)>& finish) {
  Begin();
  bool complete = false;
  try {
    complete = CopyAll();
  } catch (...) {
    // The new file is closed before the caller's finish step sees it.
    FCopy.reset();
    try {
      if (finish) finish(false);
    } catch (...) {  // the error that stopped the copy is the one to report
    }
    End();
    throw;
  }
  FCopy.reset();
  const bool result = complete && (FIgnoreErrors || FLog.empty());
  try {
    if (finish) finish(result);
  } catch (...) {
    End();
    throw;
  }
  End();
  return result;
}

void TKDXDatabase::TRebuildJob::Begin() {
  FSource.CheckDatabaseName();
  FSource.CheckSessionName(true);
  FSource.CheckConnected();
  FSavedExclusive = FSource.FExclusive;
  FSavedSilent = FSource.FSilentMode;
  FLog.clear();
  FReport = {};
  // The default handlers: the progress dialog, unless the component is silent.
  if (FEvents.Before) {
    FEvents.Before(FSource);
  } else if (!FSavedSilent) {
    FSource.frmWait = KDXEngineDialogs().CreateProgressDialog();
    if (auto& dialog = FSource.frmWait) {
      dialog->SetProgress(0);
      dialog->Show(FEvents.Text);
      if (FEvents.ShowNow) dialog->ShowNow();
    }
  }
}

bool TKDXDatabase::TRebuildJob::Progress(std::int32_t percent) {
  bool continueWork = true;
  if (FEvents.Progress) {
    FEvents.Progress(FSource, percent, continueWork);
  } else if (auto& dialog = FSource.frmWait) {
    if (FEvents.ShowNow) dialog->ShowNow();
    dialog->SetProgress(percent);
    continueWork = !dialog->Terminated();
  }
  return continueWork;
}

void TKDXDatabase::TRebuildJob::End() noexcept {
  FCopy.reset();
  try {
    FSource.Close();
  } catch (...) {  // closing gives everything back without raising
  }
  FSource.FExclusive = FSavedExclusive;
  FSource.FSilentMode = FSavedSilent;
  try {
    if (FEvents.After) {
      FEvents.After(FSource);
    } else if (FSource.frmWait) {
      FSource.frmWait->Close();
    }
  } catch (...) {  // the rebuild's own outcome is what the caller must hear
  }
  FSource.frmWait.reset();
}

void TKDXDatabase::TRebuildJob::Problem(KDXNativeErrorCode code, std::initializer_list<KDXFormatArg> args) {
  EKDXException problem = KDXError(code, args);
  FLog += std::string(problem.what()) + "\n";
  if (!FIgnoreErrors) throw problem;
}

bool TKDXDatabase::TRebuildJob::CopyAll() {
  OpenSourceAlone();
  CheckTarget();
  std::vector<std::string> tables;
  FSource.FHandle->GetTablesList(tables);
  if (!FRepairing) FSource.CheckRebuildSettings(FSettings, tables);
  if (FRepairing) FSource.RefuseTablesSharingPages(tables);
  CheckSource();
  if (!CreateCopy()) return false;
  const auto n = static_cast<std::int32_t>(tables.size());
  FReport.Tables = n;
  for (std::int32_t i = 0; i < n; ++i) {
    const bool copied = CopyTable(i, n, tables[static_cast<std::size_t>(i)]);
    CheckCopyWrites();
    if (!copied) return false;
  }
  return Conclude();
}

void TKDXDatabase::TRebuildJob::OpenSourceAlone() {
  // The source first, exclusively: nobody may change it once the copy
  // has begun, and nobody can while the copy replaces it.
  FSource.FExclusive = true;
  FSource.FSilentMode = true;
  FSource.Open();
  FSource.FSilentMode = FSavedSilent;
  // Another component of this process shares the open file and could
  // change it under the copy.
  if (TKDXDiskDatabaseData* disk = dynamic_cast<TKDXLocalSession&>(*FSource.FHandle).DiskDatabaseData();
      disk && disk->SessionCount() != 1)
    FSource.Error(KDXComponentMessage(KDXComponentText::DatabaseFileInUse, {"rebuild", FSource.FDatabaseFileName}));
  // Every page is read with its checks: a page that fails them is an
  // error the copy reports (a compact fails, a repair skips the page),
  // never records decoded from bytes that are not what was written.
}

void TKDXDatabase::TRebuildJob::CheckTarget() {
  kavel::os::Env& env = EnvOr(FSource.FEnv);
  if (SameFile(env, FSource.FDatabaseFileName, FNewFileName)) KDXRaise(kdxErrRebuildTargetIsSource, {FNewFileName});
  if (env.FreeSpace(FolderOf(FNewFileName)) < env.Stat(FSource.FDatabaseFileName).size)
    KDXRaise(kdxErrNotEnoughFreeSpace);
}

// The check runs on the file as the copy will read it: held alone from
// here on, nobody can change it in between.
void TKDXDatabase::TRebuildJob::CheckSource() {
  if (FRepairing || !FSource.OnSourceChecked) return;
  TKDXDiskDatabaseData* disk = dynamic_cast<TKDXLocalSession&>(*FSource.FHandle).DiskDatabaseData();
  if (!disk) return;
  const std::vector<TKDXCheckProblem> problems =
      KDXCheckDatabase(disk->PageManager(), [this](const TKDXTableListItem& table, TKDXCheckContext& context) {
        KDXCheckTableForCopy(table, context, FChecked);
      });
  FSource.OnSourceChecked(FSource, problems);
  // A damaged file that the handler lets through is copied as if unchecked.
  for (const TKDXCheckProblem& p : problems)
    if (!p.OnlyWastesSpace) FChecked = {};
}

// False when the new file could not be made (logged; raised unless errors
// are ignored).
bool TKDXDatabase::TRebuildJob::CreateCopy() {
  FCopy = std::make_unique<TKDXDatabase>();
  TKDXDatabase& copy = *FCopy;
  copy.SetSessionName(FSource.FSessionName);
  copy.SetDatabaseName("TempDatabase" + KDXNewGuidText());
  copy.SetDatabaseFileName(FNewFileName);
  copy.SetPassword(FSettings.Password);
  copy.SetCryptoAlgorithm(FSettings.CryptoAlgorithm);
  copy.SetPageSize(FSettings.PageSize);
  copy.SetPageCountInExtent(FSettings.PageCountInExtent);
  copy.SetMaxConnections(FSettings.MaxConnections);
  copy.SetSilentMode(true);
  copy.SetEnv(FSource.FEnv);
  // The new file is flushed whole before it replaces the old one (or, made
  // into a file of the caller's naming, before the rebuild returns).
  copy.FCreateFlushed = false;
  try {
    copy.CreateDatabase();
    copy.SetExclusive(true);
    copy.Open();
    // The new file is flushed whole before it takes the name: a flush
    // per commit would only slow the copy down.
    if (auto* disk = dynamic_cast<TKDXLocalSession&>(*copy.Handle()).DiskDatabaseData())
      disk->SetDurableCommits(false);
  } catch (const std::exception& e) {
    Problem(kdxErrCreateDatabaseError, {e.what()});
    return false;
  }
  return true;
}

// Copies table i of n; false when the rebuild cannot go on (the table is
// missing from the copy, or the user stopped it).
bool TKDXDatabase::TRebuildJob::CopyTable(std::int32_t i, std::int32_t n, const std::string& name) {
  TKDXTable table;
  table.SetSessionName(FSource.FSessionName);
  table.SetDatabaseName(FSource.FDatabaseName);
  table.SetTableName(name);
  table.BeforeCopy = [](kavel::dataset::TDataSet&) {};
  table.AfterCopy = [](kavel::dataset::TDataSet&) {};
  table.OnCopyProgress = [&](TKDXDataSet&, std::int32_t percent, bool& continueWork) {
    continueWork = Progress(percent);
  };
  // A sound file's records go over as they are stored; a repair checks
  // each and skips what it cannot vouch for.
  table.SetCopyStoredRecords(!FRepairing);
  const auto checked = FChecked.Tables.find(name);
  table.SetCopyChecked(checked == FChecked.Tables.end() ? nullptr : &checked->second);
  bool continueWork = true;
  bool copied = true;
  try {
    if (FRepairing) {
      const TKDXTable::TRepairFindings found = table.ValidateAndRepairMostUpdatedAndRecordPageIndex();
      for (const std::string& line : found.Lines) FLog += "Table '" + name + "': " + line + "\n";
      FReport.PagesSkipped += found.LostPages;
      table.SetIsRepairing(true);
    }
    table.Open();
    table.Close();
    table.CopyTableInto(FCopy->DatabaseName(), name, FLog, (i + 1) * 100 / n, i * 100 / n, true, false,
                        FIgnoreErrors, continueWork);
    FReport.RecordsCopied += table.LastCopyRecordCount();
    // Ignoring errors skips unreadable records, never a table: a copy
    // that could not even create it (its error is in the log) is no
    // copy of the database.
    copied = FCopy->TableExists(name);
  } catch (const std::exception& e) {
    Problem(kdxErrProblemCopyingTable, {name, e.what()});
    copied = false;
  }
  FReport.RecordsSkipped += table.LastCopySkippedRecords();
  table.SetCopyChecked(nullptr);
  if (checked != FChecked.Tables.end()) FChecked.Tables.erase(checked);
  return copied && continueWork;
}

// A write to the new file that failed makes it worthless, even when
// single records may be skipped: the copy stops with the error.
void TKDXDatabase::TRebuildJob::CheckCopyWrites() {
  auto* session = dynamic_cast<TKDXLocalSession*>(FCopy->Handle());
  TKDXDiskDatabaseData* disk = session ? session->DiskDatabaseData() : nullptr;
  if (disk && disk->PageManager().WriteFailed())
    KDXRaise(kdxErrCreateDatabaseError, {KDXComponentMessage(KDXComponentText::WriteToFailed, {FNewFileName})});
}

bool TKDXDatabase::TRebuildJob::Conclude() {
  // A stop asked for at the very end is a stop all the same: the user
  // must be able to rely on it leaving the file as it was.
  if (!Progress(100)) {
    FLog += "Terminated by User.\n";
    return false;
  }
  FCopy->Close();
  FCopy->TruncateDatabase();
  return true;
}

bool TKDXDatabase::InternalCopyDatabase(const std::string& newDatabaseFileName, std::string& log,
                                        const TRebuildEvents& events, const TRebuildSettings& settings,
                                        bool ignoreErrors, bool repairing,
                                        const std::function<void(bool complete)>& finish) {
  return TRebuildJob(*this, newDatabaseFileName, log, events, settings, ignoreErrors, repairing).Run(finish);
}

bool TKDXDatabase::RebuildInPlace(std::string& log, const TRebuildEvents& events, const TRebuildSettings& settings,
                                  bool ignoreErrors, bool repairing, bool replaceOnlyWhenClean) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  // A needed repair, conversion or password question comes first.
  Open();
  const std::int64_t headerBase = KDXEngineHeaderBase(*FHandle);
  Close();
  TRebuildGuard guard(*this);
  if (headerBase != 0) KDXRaise(kdxErrRebuildAfterProgramStub, {FDatabaseFileName});
  kavel::os::Env& env = EnvOr(FEnv);
  if (!env.FileExists(FDatabaseFileName))
    Error(KDXComponentMessage(KDXComponentText::DatabaseFileMissing, {FDatabaseFileName}));

  kavel::os::Replacement fresh(env, FDatabaseFileName);
  bool replaced = false;
  std::string backup;
  const bool result =
      InternalCopyDatabase(fresh.Path(), log, events, settings, ignoreErrors, repairing, [&](bool complete) {
        if (!complete || (replaceOnlyWhenClean && !log.empty())) return;
        if (repairing && FKeepRepairBackup) {
          // The original keeps its bytes under the backup name: a second
          // name for the same file, made whole before the swap.
          backup = FDatabaseFileName + ".bak";
          // The database file is durable and held here exclusively: the new
          // name needs no flush of its bytes, only of the folder.
          kavel::os::Replacement link(env, backup, {true, env.Stat(FDatabaseFileName).permissions, false});
          env.LinkFile(FDatabaseFileName, link.Path());
          link.Commit();
        }
        fresh.Commit();
        replaced = true;
      });
  FRebuildReport.Replaced = replaced;
  FRebuildReport.BackupFileName = backup;
  return result && replaced;
}

bool TKDXDatabase::RebuildInto(const std::string& newDatabaseFileName, std::string& log, const TRebuildEvents& events,
                               const TRebuildSettings& settings, bool ignoreErrors, bool repairing) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  Open();
  Close();
  TRebuildGuard guard(*this);
  // Only a file this call created is ever removed.
  kavel::os::Env& env = EnvOr(FEnv);
  const bool existed = env.FileExists(newDatabaseFileName);
  bool kept = false;
  auto removeNew = [&] {
    if (existed || kept) return;
    try {
      if (env.FileExists(newDatabaseFileName)) env.DeleteFile(newDatabaseFileName);
    } catch (const kavel::os::OsError&) {
      // The rebuild's own outcome is what the caller must hear.
    }
  };
  bool result = false;
  try {
    result =
        InternalCopyDatabase(newDatabaseFileName, log, events, settings, ignoreErrors, repairing, [&](bool complete) {
          if (!complete) return;
          auto file = env.Open(newDatabaseFileName, kavel::os::Access::ReadOnly, kavel::os::Share::DenyWrite,
                               kavel::os::Disposition::OpenExisting);
          file->Flush();
          file->Close();
          env.SyncFolder(FolderOf(newDatabaseFileName));
          kept = true;
        });
  } catch (...) {
    removeNew();
    throw;
  }
  removeNew();
  return result;
}

// ---- The operations ---------------------------------------------------------------------------

bool TKDXDatabase::CompactDatabase() {
  CheckNoRebuildRunning();
  CheckInactive();
  std::string log;
  const TRebuildEvents events{BeforeCompact, OnCompactProgress, AfterCompact, kCompactingText, false};
  if (!RebuildInPlace(log, events, OwnSettings(), false, false, true))
    KDXRaise(kdxErrOperationFailed, {KDXComponentMessage(KDXComponentText::CompactDatabase), log});
  return true;
}

bool TKDXDatabase::CompactDatabase(const std::string& newDatabaseFileName) {
  CheckNoRebuildRunning();
  CheckInactive();
  std::string log;
  const TRebuildEvents events{BeforeCompact, OnCompactProgress, AfterCompact, kCompactingText, false};
  if (!RebuildInto(newDatabaseFileName, log, events, OwnSettings(), false, false))
    KDXRaise(kdxErrOperationFailed, {KDXComponentMessage(KDXComponentText::CompactDatabase), log});
  return true;
}

void TKDXDatabase::RepairDatabase(std::string& log) {
  CheckNoRebuildRunning();
  const TRebuildEvents events{BeforeRepair, OnRepairProgress, AfterRepair, kRepairingText, true};
  if (!RebuildInPlace(log, events, OwnSettings(), true, true, false) && log.empty()) log = "Unknown error";
}

bool TKDXDatabase::RepairDatabase(const std::string& newDatabaseFileName, std::string& log) {
  CheckNoRebuildRunning();
  const TRebuildEvents events{BeforeRepair, OnRepairProgress, AfterRepair, kRepairingText, true};
  return RebuildInto(newDatabaseFileName, log, events, OwnSettings(), true, true);
}

void TKDXDatabase::ChangePassword(const std::string& newPassword, std::string& log) {
  ChangePassword(newPassword, FCryptoAlgorithm, log);
}

void TKDXDatabase::ChangePassword(const std::string& newPassword, std::uint8_t newCryptoAlgorithm, std::string& log) {
  CheckNoRebuildRunning();
  TRebuildSettings settings = OwnSettings();
  settings.Password = newPassword;
  settings.CryptoAlgorithm = newCryptoAlgorithm;
  const TRebuildEvents events{BeforeChangePassword, OnChangePasswordProgress, AfterChangePassword,
                              kChangingPasswordText, false};
  if (!RebuildInPlace(log, events, settings, false, false, true))
    KDXRaise(kdxErrOperationFailed, {KDXComponentMessage(KDXComponentText::ChangePassword), log});
  FPassword = newPassword;
  FCryptoAlgorithm = newCryptoAlgorithm;
}

bool TKDXDatabase::ChangeDatabaseSettings(std::string& log, bool ignoreErrors, std::int32_t newMaxConnections,
                                          std::uint32_t newPageCountInExtent, std::uint32_t newPageSize,
                                          std::uint8_t newCryptoAlgorithm, const std::string& newPassword) {
  CheckNoRebuildRunning();
  CheckConnected();
  if (newMaxConnections <= 0) KDXRaise(kdxErrMaxConnectionsPositive);
  if (newMaxConnections > kMaxMaxConnections) KDXRaise(kdxErrMaxConnectionsOutOfRange, {newMaxConnections});
  const TRebuildSettings settings{newMaxConnections, newPageCountInExtent, newPageSize, newCryptoAlgorithm,
                                  newPassword};
  const TRebuildEvents events{BeforeChangeDatabaseSettings, OnChangeDatabaseSettingsProgress,
                              AfterChangeDatabaseSettings, kChangingSettingsText, false};
  if (!RebuildInPlace(log, events, settings, ignoreErrors, false, true)) return false;
  FPassword = newPassword;
  FCryptoAlgorithm = newCryptoAlgorithm;
  FPageSize = newPageSize;
  FPageCountInExtent = newPageCountInExtent;
  FMaxConnections = newMaxConnections;
  return true;
}

}  // namespace kdx
