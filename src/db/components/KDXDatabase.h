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

#include "db/components/KDXSessions.h"
#include "db/core/KDXBase.h"

namespace kdx {

class TKDXDatabase;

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

// The rebuild that repairs a database file (the component is closed when it
// runs); fills `log` with one line per problem met. Installed by the rebuild.
using TKDXDatabaseRepairer = std::function<void(TKDXDatabase& database, std::string& log)>;
// Installs the repairer (empty: none) and returns the previous one.
TKDXDatabaseRepairer KDXSetDatabaseRepairer(TKDXDatabaseRepairer repairer);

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
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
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
  // Why the last Open left a file that asked for repair unchanged, or empty.
  const std::string& OpenNotice() const { return FOpenNotice; }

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
  // The repair of the file by the installed rebuild (not available without one).
  void RepairDatabase(std::string& log);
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
  bool FExclusive = false;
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
  std::string FOpenNotice;
};

}  // namespace kdx
