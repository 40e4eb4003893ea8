// The copy of one table with its records, and the table's repair mode.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "db/components/KDXFileReplace.h"
#include "db/components/KDXLocalEngine.h"
#include "db/components/KDXTable.h"
#include "db/components/KDXComponentErrors.h"
#include "db/core/KDXExcept.h"
#include "db/tables/KDXDiskTable.h"

namespace kdx {

namespace ds = kavel::dataset;

namespace {

// The caption of the default progress dialog that CopyRecordsIntoNewTable shows when no BeforeCopy
// handler is assigned.
constexpr const char* kCopyTableText = "Copy Table...";

// Raises the copy's autoincrement counters to the source's, and stores
// them at once: the keys of deleted source records are never handed out
// again, even by a copy that receives no record. The copied records raise
// them further to the largest key they carry.
void CarryAutoincCounters(TKDXCursor& source, TKDXCursor& dest) {
  // Both cursors must be local cursors: the reference casts throw std::bad_cast for any other
  // kind.
  auto& from = dynamic_cast<TKDXLocalCursor&>(source);
  auto& to = dynamic_cast<TKDXLocalCursor&>(dest);
  TKDXTableData* fromData = from.TableData();
  TKDXTableData* toData = to.TableData();
  // When either side has no table data there are no counters to carry, and nothing is locked.
  if (!fromData || !toData) return;
  // The counters are read under the source's lock, which is released before the copy's lock is
  // taken, so the two locks are never held together.
  from.LockTableData();
  std::vector<std::pair<std::string, std::int64_t>> counters;
  try {
    const TKDXBaseFieldManager& fields = *fromData->FFieldManager;
    for (std::int32_t i = 0; i < fields.FFieldDefs.GetCount(); ++i) {
      const TKDXFieldDef& f = *fields.FFieldDefs.GetFieldDef(i);
      // A field whose counter slot lies beyond FLastAutoIncValues is skipped.
      if (IsAutoincFieldType(f.FAdvancedFieldType) && static_cast<std::size_t>(i) < fields.FLastAutoIncValues.size())
        counters.emplace_back(f.FName, fields.FLastAutoIncValues[static_cast<std::size_t>(i)]);
    }
  } catch (...) {
    // Each lock is released by hand on both the normal and the exception path.
    from.UnlockTableData();
    throw;
  }
  from.UnlockTableData();
  // A source without autoincrement fields leaves the copy untouched and unlocked.
  if (counters.empty()) return;
  to.LockTableData();
  try {
    TKDXBaseFieldManager& fields = *toData->FFieldManager;
    for (const auto& [name, value] : counters) {
      // Counters are matched by field name, not position. A name the copy lacks, or that is not an
      // autoincrement field there, is skipped.
      const std::int32_t no = fields.FFieldDefs.GetDefNumberByName(name);
      if (no >= 0 && IsAutoincFieldType(fields.FFieldDefs.GetFieldDef(no)->FAdvancedFieldType))
        fields.UpdateLastAutoinc(nullptr, no, value);
    }
    // Stores the raised counters at once. The session id is 0 when the cursor has no session.
    toData->ApplyChanges(to.FSession ? to.FSession->FSessionID : 0);
  } catch (...) {
    to.UnlockTableData();
    throw;
  }
  to.UnlockTableData();
}

// Two databases in different file systems never share a file.
bool SameDatabaseFile(const TKDXDatabase& a, const TKDXDatabase& b) {
  // The environments are compared first, so SameFile only compares names within one file system.
  return a.Env() == b.Env() && SameFile(EnvOr(a.Env()), a.DatabaseFileName(), b.DatabaseFileName());
}

// Raises `code` with `text`, or with `ignoreErrors` appends the text to the log.
void RaiseOrLog(bool ignoreErrors, std::string& log, KDXNativeErrorCode code,
                std::initializer_list<KDXFormatArg> args) {
  try {
    // The raise is caught here so that, with ignoreErrors, only its message and a newline reach
    // the log.
    KDXRaise(code, args);
  } catch (const EKDXException& e) {
    if (!ignoreErrors) throw;
    log += std::string(e.what()) + "\n";
  }
}

}  // namespace

void TKDXTable::SetIsRepairing(bool value) {
  // Only a closed table can change mode, because a cursor takes the mode when it opens.
  CheckInactive();
  FIsRepairing = value;
}

TKDXTable::TRepairFindings TKDXTable::ValidateAndRepairMostUpdatedAndRecordPageIndex() {
  CheckInactive();
  TRepairFindings found;
  // The earlier repair setting is restored on every exit. dbfRepair is cleared whatever it was
  // before.
  const bool saved = FIsRepairing;
  FIsRepairing = true;
  SetDBFlag(dbfRepair, true);
  try {
    std::unique_ptr<TKDXLocalCursor> cursor = NewCursor(false);
    // The check and in-memory rebuild run while the cursor opens. The findings are read before the
    // cursor goes out of scope at the end of the try block.
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // Only a disk table reports findings; any other kind returns empty findings.
    if (auto* disk = dynamic_cast<TKDXDiskTableData*>(cursor->TableData()))
      found = {disk->FRepairLog, disk->FRepairLostPages};
  } catch (...) {
    FIsRepairing = saved;
    SetDBFlag(dbfRepair, false);
    throw;
  }
  FIsRepairing = saved;
  SetDBFlag(dbfRepair, false);
  return found;
}

bool TKDXTable::CopyTable(const std::string& newTableName, const std::string& destDatabaseFileName,
                          const std::string& destDatabasePassword) {
  std::string log;
  bool continueWork = true;
  // Progress runs from 0 to 100. Indexes are copied, an existing table is not replaced, and errors
  // are raised.
  return CopyTable(newTableName, log, 100, 0, true, false, false, destDatabasePassword, destDatabaseFileName,
                   continueWork);
}

bool TKDXTable::CopyTable(const std::string& newTableName, std::string& log, std::int32_t maxProgress,
                          std::int32_t minProgress, bool copyIndexes, bool overwriteExistingTable, bool ignoreErrors,
                          const std::string& destDatabasePassword, const std::string& destDatabaseFileName,
                          bool& continueWork) {
  auto copyInto = [&](const std::string& databaseName) {
    return CopyTableInto(databaseName, newTableName, log, maxProgress, minProgress, copyIndexes, overwriteExistingTable,
                         ignoreErrors, continueWork);
  };
  // An empty file name targets this table's own database. "MEMORY" targets the in-memory database.
  if (destDatabaseFileName.empty()) return copyInto(FDatabaseName);
  if (SameName(destDatabaseFileName, "MEMORY")) return copyInto("MEMORY");
  // A temporary, silent database component with a unique name opens the named file. It lives until
  // this function returns, so the whole copy runs inside its lifetime.
  TKDXDatabase destination;
  destination.SetSessionName(FSessionName);
  destination.SetDatabaseName("TempDb" + KDXNewGuidText());
  destination.SetDatabaseFileName(destDatabaseFileName);
  destination.SetPassword(destDatabasePassword);
  destination.SetSilentMode(true);
  try {
    destination.Open();
  } catch (const std::exception& e) {
    // With ignoreErrors, a database that fails to open is logged and answers false instead of
    // raising.
    if (!ignoreErrors) throw;
    log += std::string(e.what()) + "\n";
    return false;
  }
  return copyInto(destination.DatabaseName());
}

bool TKDXTable::CopyTableInto(const std::string& destDatabaseName, const std::string& newTableName, std::string& log,
                              std::int32_t maxProgress, std::int32_t minProgress, bool copyIndexes,
                              bool overwriteExistingTable, bool ignoreErrors, bool& continueWork) {
  // Closing to reopen would silently drop a pending edit, posting it would
  // store what nobody confirmed.
  if (State() == ds::TDataSetState::dsEdit || State() == ds::TDataSetState::dsInsert)
    Error(KDXComponentMessage(KDXComponentText::CopyTableWhileEditing, {FTableName}));
  // The open state and position are kept for restoreSource. An empty table has no bookmark to
  // return to.
  const bool wasActive = Active();
  ds::TBookmark bookmark;
  if (wasActive && !IsEmpty()) bookmark = GetBookmark();
  // The table is closed and opened again below, so the copy always reads from a fresh open.
  Close();
  // Leaves the table closed if it was closed. Otherwise it reopens it and returns to the bookmark
  // if that record is still valid. Its own errors are swallowed.
  auto restoreSource = [&] {
    try {
      if (!wasActive) {
        Close();
      } else {
        if (!Active()) Open();
        if (!bookmark.empty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
      }
    } catch (const std::exception&) {
      // The copy's own outcome is what the caller must hear about.
    }
  };
  bool result = false;
  try {
    Open();
    TKDXDatabase* own = Database();
    TKDXSession* session = Sessions().FindSession(FSessionName);
    TKDXDatabase* destination = session ? session->FindDatabase(destDatabaseName) : nullptr;
    // The destination is the same database when the names match or when both components use one
    // file.
    const bool sameDatabase =
        SameName(destDatabaseName, FDatabaseName) ||
        (own && destination && SameDatabaseFile(*own, *destination));
    // Copying a table onto itself is refused before anything is created.
    if (sameDatabase && SameName(newTableName, FTableName)) {
      RaiseOrLog(ignoreErrors, log, kdxErrCannotCopyTableIntoItself, {destDatabaseName, newTableName});
      restoreSource();
      return false;
    }
    // Every field definition needs a field object, because the record copy goes through the
    // fields.
    for (int i = 0; i < FieldDefs().Count(); ++i)
      if (!FindField(FieldDefs()[i].Name))
        KDXRaise(kdxErrFieldObjectNotCreatedInCopyTable, {FTableName, FieldDefs()[i].Name});
    result = CopyRecordsIntoNewTable(destDatabaseName, newTableName, log, maxProgress, minProgress, copyIndexes,
                                     overwriteExistingTable, ignoreErrors, continueWork);
  } catch (...) {
    restoreSource();
    throw;
  }
  restoreSource();
  return result;
}

bool TKDXTable::TransferStoredRecords(TKDXTable& copy, std::string& log, bool& go,
                                      const TKDXCopyProgressEvent& progress, std::int32_t minProgress,
                                      std::int32_t maxProgress) {
  // Either handle may be some other cursor kind; the casts then give null and the data-set copy is
  // used.
  auto* from = dynamic_cast<TKDXLocalCursor*>(Handle());
  auto* to = dynamic_cast<TKDXLocalCursor*>(copy.Handle());
  auto* source = from ? dynamic_cast<TKDXDiskTableData*>(from->TableData()) : nullptr;
  auto* dest = to ? dynamic_cast<TKDXDiskTableData*>(to->TableData()) : nullptr;
  if (!source || !dest) return false;
  const std::int64_t total = source->GetRecordCount();
  auto tell = [&](std::int64_t done) {
    bool continueCopy = true;
    // For example, minProgress 0, maxProgress 100, total 200 and done 50 give 0 + 50*100/200 = 25.
    // done is capped at total, and an empty table reports maxProgress.
    const std::int32_t percent =
        total > 0 ? static_cast<std::int32_t>(minProgress + std::min(done, total) * (maxProgress - minProgress) / total)
                  : maxProgress;
    // Asked at every step, changed or not: the answer is how the user stops it.
    if (progress) progress(*this, percent, continueCopy);
    return continueCopy;
  };
  from->LockTableData();
  to->LockTableData();
  // Stays -1 unless TransferRecordsFrom returns. A negative result counts as stopped.
  std::int64_t copied = -1;
  try {
    copied = dest->TransferRecordsFrom(*source, from->FSession ? from->FSession->FSessionID : 0,
                                       to->FSession ? to->FSession->FSessionID : 0, tell, FCopyChecked);
  } catch (...) {
    to->UnlockTableData();
    from->UnlockTableData();
    throw;
  }
  to->UnlockTableData();
  from->UnlockTableData();
  // The final report at full progress gives one last chance to stop. go is false when the transfer
  // stopped or that answer says so.
  go = copied >= 0 && tell(total);
  if (!go) log += "Terminated by User.\n";
  // True only says the disk path was taken; a stop is reported through go.
  return true;
}

bool TKDXTable::CopyRecordsIntoNewTable(const std::string& destDatabaseName, const std::string& newTableName,
                                        std::string& log, std::int32_t maxProgress, std::int32_t minProgress,
                                        bool copyIndexes, bool overwriteExistingTable, bool ignoreErrors,
                                        bool& continueWork) {
  // An assigned BeforeCopy replaces the dialog. The dialog appears only outside SilentMode and for
  // non-temporary tables.
  if (BeforeCopy) {
    BeforeCopy(*this);
  } else if (!(Database() && Database()->SilentMode()) && !FTemporary) {
    frmWait = KDXEngineDialogs().CreateProgressDialog();
    if (frmWait) frmWait->Show(kCopyTableText);
  }
  auto afterCopy = [&] {
    if (AfterCopy) {
      AfterCopy(*this);
    } else if (frmWait) {
      frmWait->Close();
      frmWait.reset();
    }
  };
  // The default handler drives the dialog and stops when the dialog reports Terminated. Without a
  // dialog it leaves continueCopy true.
  const TKDXCopyProgressEvent progress =
      OnCopyProgress ? OnCopyProgress
                     : TKDXCopyProgressEvent([this](TKDXDataSet&, std::int32_t percent, bool& continueCopy) {
                         if (!frmWait) return;
                         frmWait->SetProgress(percent);
                         continueCopy = !frmWait->Terminated();
                       });
  bool result = false;
  try {
    // The copy takes this table's field definitions, and the engine's index definitions when
    // copyIndexes is set.
    TKDXTable copy;
    copy.SetSessionName(FSessionName);
    copy.SetDatabaseName(destDatabaseName);
    copy.AdvFieldDefs().Assign(FRestructureFieldDefs);
    if (copyIndexes) AdvIndexDefsFromEngineIndexDefs(FHandle->FIndexDefs, copy.AdvIndexDefs());
    copy.SetTableName(newTableName);
    // Whether the asked name is taken is checked before the component switches to the scratch
    // name.
    const bool exists = copy.Exists();
    if (exists && !overwriteExistingTable) {
      RaiseOrLog(
          ignoreErrors, log,
          SameName(destDatabaseName, "MEMORY") ? kdxErrTableAlreadyExistsInMemory : kdxErrTableAlreadyExistsInCopyTable,
          {destDatabaseName, newTableName});
      afterCopy();
      return false;
    }
    // The copy grows under a name of its own and takes the asked name only
    // when it is complete: a failure never leaves a half table, nor costs
    // the table it was to replace.
    std::string scratchName;
    // Draws scratch names from eight characters of a fresh GUID text until one names no table.
    do {
      scratchName = "KDXCopy" + KDXNewGuidText().substr(1, 8);
      copy.SetTableName(scratchName);
    } while (copy.Exists());
    try {
      // A creation failure is reported under the asked name, not the scratch name.
      copy.CreateTable();
    } catch (const std::exception& e) {
      RaiseOrLog(ignoreErrors, log, kdxErrCreateTableError, {destDatabaseName, newTableName, e.what()});
      afterCopy();
      return false;
    }
    try {
      copy.Open();
      // The counters are carried before any record, so copied keys can only raise them.
      CarryAutoincCounters(*FHandle, *copy.Handle());
      bool go = true;
      // Short-circuits: the stored-record transfer runs only when enabled, and falls back to
      // InternalCopyRecords when either side is no disk table. whole is false when any record had
      // a problem.
      const bool whole =
          (FCopyStoredRecords && TransferStoredRecords(copy, log, go, progress, minProgress, maxProgress)) ||
          InternalCopyRecords(*this, copy, log, go, ignoreErrors, false, progress, minProgress, maxProgress);
      // The count is read while the copy is still open.
      FLastCopyRecordCount = copy.RecordCount();
      copy.Close();
      // The scratch table is dropped when stopped, or when records failed without ignoreErrors.
      // Only a stop clears continueWork.
      if (!go || (!whole && !ignoreErrors)) {
        continueWork = continueWork && go;
        copy.DeleteTable();
      } else {
        // The table being replaced is deleted only now, after the copy is complete.
        if (exists) {
          TKDXTable replaced;
          replaced.SetSessionName(FSessionName);
          replaced.SetDatabaseName(destDatabaseName);
          replaced.SetTableName(newTableName);
          replaced.DeleteTable();
        }
        copy.RenameTable(newTableName);
        // With ignoreErrors, a copy with skipped records is kept but answers false.
        result = whole;
      }
    } catch (...) {
      // On any error the scratch table is closed, dropped if possible, and the error passed on.
      copy.Close();
      try {
        copy.DeleteTable();
      } catch (const std::exception&) {
        // The scratch table stays under its own name; the copy's error is the one to report.
      }
      throw;
    }
  } catch (...) {
    // afterCopy runs on every exit, including the early returns above, so the dialog is always
    // closed.
    afterCopy();
    throw;
  }
  afterCopy();
  return result;
}

}  // namespace kdx
