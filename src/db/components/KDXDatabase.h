#pragma once
// The database component: one database file as the application sees it.
//
// Connected means the component holds an engine session (its handle), made
// by Open and destroyed by Close. Several components of one session may
// share one handle (HandleShared): the handle lives while any of them holds
// it, and the last one to let go disconnects it. A handle given through
// SetHandle belongs to whoever gave it and is only forgotten by Close.
//
// Invariants:
//  1. A failed Open leaves the component closed: every handle made for the
//     attempt is disconnected and destroyed on every failure path, so no
//     session stays joined and no slot or registration is held.
//  2. Creating never destroys an existing file, deleting and renaming never
//     touch a file in use, and renaming never replaces another file.
//  3. Files written here (new databases, executable databases) appear whole
//     or not at all: they are written under a temporary name in the target's
//     folder and renamed into place.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/KDXDialogs.h"
#include "db/components/KDXSessions.h"
#include "db/core/KDXBase.h"
#include "platform/os/Env.h"

namespace kdx {

class TKDXDatabase;
struct TKDXCheckProblem;

// A dataset using a database (the table and query datasets): the database
// disconnects it when it closes.
class TKDXDatabaseClient {
 public:
  virtual ~TKDXDatabaseClient() = default;
  // Closes the dataset and removes it from the database's DataSets.
  virtual void Disconnect() = 0;
  // Queries are disconnected before the tables.
  virtual bool IsQuery() const { return false; }
};

// What the last rebuild of a database component did.
struct TKDXRebuildReport {
  std::int32_t Tables = 0;
  std::int64_t RecordsCopied = 0;
  // Repair: record pages that could not be read, and unreadable records.
  std::int64_t PagesSkipped = 0;
  std::int64_t RecordsSkipped = 0;
  // The file replaced (false: the original was left as it was).
  bool Replaced = false;
  // Where a repair kept the original, or empty.
  std::string BackupFileName;
};

class TKDXDatabase : public TKDXComponent, public TKDXSessionNamedComponent {
 public:
  using TNotifyEvent = std::function<void(TKDXDatabase& sender)>;
  using TKDXPasswordEvent = std::function<void(TKDXDatabase& sender, bool& continueOpen)>;
  using TKDXProgressEvent = std::function<void(TKDXDatabase& sender, std::int32_t percentDone, bool& continueWork)>;
  using TKDXOnNeedRepairEvent = std::function<void(TKDXDatabase& sender, bool& doRepair)>;

  static constexpr std::int32_t kMaxPasswordTries = 10;
  // The version of format that no longer opens without a conversion.
  static constexpr double kFirstCurrentFormatVersion = 2.99;

  // The session is `owner` when that is a TKDXSession, else the default one.
  explicit TKDXDatabase(TKDXComponent* owner = nullptr);
  ~TKDXDatabase() override;

  // ---- Connection
  void Open();
  void Close();
  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool value);
  // "7.93 " whatever was stored.
  std::string CurrentVersion() const;
  void SetCurrentVersion(const std::string& value) { FCurrentVersion = value; }
  TKDXBaseSession* Handle() const { return FHandle; }
  // Takes a connected engine session that belongs to this component's
  // session; Close only forgets it.
  void SetHandle(TKDXBaseSession* value);
  TKDXSession* Session() const { return FSession; }

  // ---- Properties
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(const std::string& value);
  const std::string& GetSessionName() const override { return FSessionName; }
  void SetSessionName(const std::string& value) override;
  // UTF-8; given to the engine in Windows-1252.
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  // Whether the data sets opened through this database read a null string
  // field as an empty string; taken when a data set opens.
  bool NullStringAsBlankString() const { return FNullStringAsBlankString; }
  void SetNullStringAsBlankString(bool value) { FNullStringAsBlankString = value; }
  // While open: whether the database is read-only (asked for, or because
  // another process holds the file); closed: what the next open asks for.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = FReadOnlyRequested = value; }
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool value) { FHandleShared = value; }
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value);
  std::int32_t MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(std::int32_t value) { FMaxConnections = value; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool value) { FMultiUser = value; }
  bool SilentMode() const { return FSilentMode; }
  void SetSilentMode(bool value) { FSilentMode = value; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool value) { FDisableTempFiles = value; }
  bool NoRequestAutoRepair() const { return FNoRequestAutoRepair; }
  void SetNoRequestAutoRepair(bool value) { FNoRequestAutoRepair = value; }
  std::uint8_t CryptoAlgorithm() const { return FCryptoAlgorithm; }
  void SetCryptoAlgorithm(std::uint8_t value) { FCryptoAlgorithm = value; }
  std::uint32_t PageSize() const { return FPageSize; }
  void SetPageSize(std::uint32_t value) { FPageSize = value; }
  std::uint32_t PageCountInExtent() const { return FPageCountInExtent; }
  void SetPageCountInExtent(std::uint32_t value) { FPageCountInExtent = value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool InTransaction() const;
  // Whether DatabaseFileName names an existing file.
  bool Exists() const;
  std::int32_t RefCount() const { return FRefCount; }

  // ---- Datasets
  std::size_t DataSetCount() const { return FDataSets.size(); }
  TKDXDatabaseClient* DataSets(std::size_t i) const { return FDataSets.at(i); }
  void AddDataSet(TKDXDatabaseClient* dataSet);
  void RemoveDataSet(TKDXDatabaseClient* dataSet);
  void CloseDataSets();

  // ---- The file
  // A new file; an existing one is refused unless `replaceExisting`, and is
  // then replaced only when nobody has it open.
  void CreateDatabase(bool replaceExisting = false);
  // Refused while the file is in use, here or in another process.
  void DeleteDatabase();
  // Refused while the file is in use and when the new name exists.
  void RenameDatabase(const std::string& newDatabaseFileName);
  void TruncateDatabase();

  // ---- Rebuilding the file through a copy (the component must be closed).
  // Each writes a new file under a name of its own beside the old one, with
  // the old file held open exclusively, and renames it over the old file
  // (then flushes the folder) only when the copy is complete: a failure or
  // an abort removes the new file and leaves the old one as it was. The new
  // file takes the old one's permission bits. A database that follows a
  // program stub is not rebuilt in place (kdxErrRebuildAfterProgramStub).
  // Raises kdxErrOperationFailed when the copy does not complete.
  bool CompactDatabase();
  // Into a new file of that name, which must not exist; the database file
  // stays as it is.
  bool CompactDatabase(const std::string& newDatabaseFileName);
  // Reads what it can of every table (unreadable pages and records are
  // skipped, each with a line of `log`) into a new file that replaces the
  // old one, which is kept as DatabaseFileName + ".bak" unless
  // SetKeepRepairBackup(false). Raises what stops it; a copy that could
  // not complete leaves `log` ("Unknown error" when there is nothing else
  // to say) and the file as it was.
  void RepairDatabase(std::string& log);
  bool RepairDatabase(const std::string& newDatabaseFileName, std::string& log);
  // A copy keyed with the new password (and cipher); the component takes
  // them when the copy replaced the file.
  void ChangePassword(const std::string& newPassword, std::string& log);
  void ChangePassword(const std::string& newPassword, std::uint8_t newCryptoAlgorithm, std::string& log);
  // A copy with new file settings, checked before anything is written (the
  // page size must hold every table's record, 1 <= connections <=
  // 1,000,000). With `ignoreErrors` unreadable records are skipped and
  // logged, but the file is replaced only when nothing was skipped.
  bool ChangeDatabaseSettings(std::string& log, bool ignoreErrors, std::int32_t newMaxConnections,
                              std::uint32_t newPageCountInExtent, std::uint32_t newPageSize,
                              std::uint8_t newCryptoAlgorithm, const std::string& newPassword);
  bool KeepRepairBackup() const { return FKeepRepairBackup; }
  void SetKeepRepairBackup(bool value) { FKeepRepairBackup = value; }
  const TKDXRebuildReport& LastRebuildReport() const { return FRebuildReport; }
  // The operating system the files are reached through (null: the real
  // one); tests inject faults with it, and a rebuild's new file uses it too.
  kavel::os::Env* Env() const { return FEnv; }
  void SetEnv(kavel::os::Env* env) { FEnv = env; }
  // The stub file followed by this database file, as a new `exeDbFileName`
  // with the stub's permission bits.
  void MakeExecutableDatabase(const std::string& exeStubFileName, const std::string& exeDbFileName);
  std::int32_t GetDBFileConnectionsCount();
  void FlushBuffers();
  void GetTablesList(std::vector<std::string>& list);
  bool TableExists(const std::string& tableName);

  // ---- Transactions
  void StartTransaction();
  void Commit(bool doFlushBuffers = true);
  void Rollback();

  // ---- Events
  TKDXPasswordEvent OnPassword;
  TKDXOnNeedRepairEvent OnNeedRepair;
  TNotifyEvent BeforeRepair, AfterRepair, BeforeCompact, AfterCompact, BeforeChangePassword, AfterChangePassword,
      BeforeChangeDatabaseSettings, AfterChangeDatabaseSettings;
  TKDXProgressEvent OnRepairProgress, OnCompactProgress, OnChangePasswordProgress, OnChangeDatabaseSettingsProgress;
  // Set, a compact, password or settings change of a disk file first
  // checks the file once it holds it alone, before the new file is made,
  // and hands this what the check found (empty: the file is sound; some
  // findings only waste space). Raising refuses the file, which stays as it
  // was. The copy of a sound file then takes each index's order from what
  // the check verified, instead of reading the index again. A repair
  // never checks first.
  std::function<void(TKDXDatabase& sender, const std::vector<TKDXCheckProblem>& problems)> OnSourceChecked;

  // ---- Used by the session and the datasets
  void CheckDatabaseName() const;
  void CheckSessionName(bool required);
  void CheckActive() const;
  void CheckInactive();
  void CheckConnected() const;
  void ValidateName(const std::string& name);
  // Asks for a password (OnPassword, else the dialog unless SilentMode).
  bool GetPassword();
  bool DoOnNeedRepair();
  bool DoOnNeedConvert();

 protected:
  void Notification(TKDXComponent& component, TKDXOperation operation) override;

 private:
  friend class TKDXSession;
  // Raises the framework's database error with this component's name.
  [[noreturn]] void Error(const std::string& message) const;
  void CreateHandle();
  void DestroyHandle() noexcept;
  void ConnectHandle();
  void OpenConnected();
  void RepairOnOpen();
  // The settings a rebuild copies with.
  struct TRebuildSettings {
    std::int32_t MaxConnections;
    std::uint32_t PageCountInExtent, PageSize;
    std::uint8_t CryptoAlgorithm;
    std::string Password;
  };
  TRebuildSettings OwnSettings() const;
  struct TRebuildEvents {
    const TNotifyEvent& Before;
    const TKDXProgressEvent& Progress;
    const TNotifyEvent& After;
    const char* Text;
    // The repair shows its dialog at once.
    bool ShowNow;
  };
  // The copy of every table into `newDatabaseFileName` (a new file): true
  // when it completed (with `ignoreErrors` problems of single records and
  // tables are logged and do not stop it). The source stays open
  // exclusively until `finish` has run; `finish` hears whether the copy
  // completed.
  bool InternalCopyDatabase(const std::string& newDatabaseFileName, std::string& log, const TRebuildEvents& events,
                            const TRebuildSettings& settings, bool ignoreErrors, bool repairing,
                            const std::function<void(bool complete)>& finish);
  // Compact, repair, password and settings changes in place: copies beside
  // the file and swaps on success. True when the file was replaced.
  bool RebuildInPlace(std::string& log, const TRebuildEvents& events, const TRebuildSettings& settings,
                      bool ignoreErrors, bool repairing, bool replaceOnlyWhenClean);
  // Into a new file of the caller's naming; removed again unless complete.
  bool RebuildInto(const std::string& newDatabaseFileName, std::string& log, const TRebuildEvents& events,
                   const TRebuildSettings& settings, bool ignoreErrors, bool repairing);
  void CheckRebuildSettings(const TRebuildSettings& settings, const std::vector<std::string>& tables);
  void RefuseTablesSharingPages(const std::vector<std::string>& tables);
  // Marks a rebuild as running while it copies (kdxErrRebuildRunning when one is).
  class TRebuildGuard;
  // The steps of InternalCopyDatabase.
  class TRebuildJob;
  // kdxErrRebuildRunning while a rebuild of this component runs (a handler of its events
  // asking for another).
  void CheckNoRebuildRunning() const;
  void TakeFileSettings();
  std::string EnginePassword() const;
  // The file must exist and nobody may have it open; an exclusive handle
  // that proves it (held while the caller works on the file).
  class TExclusiveProof;
  std::unique_ptr<TExclusiveProof> ProveUnused(const std::string& action) const;
  void CheckFileOperation();

  std::string FCurrentVersion;
  std::vector<TKDXDatabaseClient*> FDataSets;
  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FAcquiredHandle = false;
  bool FHandleShared = false;
  bool FReadOnly = false;
  // What the user asked for: a file found in use opens read-only once,
  // not for ever after.
  bool FReadOnlyRequested = false;
  bool FExclusive = false;
  bool FNullStringAsBlankString = false;
  std::int32_t FRefCount = 0;
  TKDXBaseSession* FHandle = nullptr;
  // The handle when this component holds it (alone or shared).
  std::shared_ptr<TKDXBaseSession> FOwnedHandle;
  TKDXSession* FSession = nullptr;
  std::string FSessionName, FDatabaseName, FDatabaseFileName, FPassword;
  std::uint8_t FCryptoAlgorithm = 0;
  std::uint32_t FPageSize = 4096;
  std::uint32_t FPageCountInExtent = 8;
  bool FNoRequestAutoRepair = false;
  bool FSilentMode = false;
  bool FMultiUser = false;
  std::int32_t FMaxConnections = 500;
  bool FDisableTempFiles = false;
  // The progress dialog the default rebuild handlers show, between Before and After.
  std::unique_ptr<TKDXProgressDialog> frmWait;
  kavel::os::Env* FEnv = nullptr;
  bool FKeepRepairBackup = true;
  bool FRebuilding = false;
  // False for a rebuild's new file, flushed whole before it takes any name
  // that matters: its creation then skips a flush of its own.
  bool FCreateFlushed = true;
  TKDXRebuildReport FRebuildReport;
};

}  // namespace kdx
