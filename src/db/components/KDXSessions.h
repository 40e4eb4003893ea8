#pragma once
// Sessions: the application-facing entry to the engine.
//
// A session component (TKDXSession) groups database components by name; the
// registry `Sessions()` lists every session of the process, the first of
// which is the default session "Default". A session is active while it
// holds a token (TKDXSessionComponentManager); the engine treats the session
// whose token is current as the current session.
//
// Components are plain C++ objects with an owner, a name and the owner's
// destruction order: an owner frees the components it owns, last first, and
// a component freed on its own leaves its owner's list. There is no form
// streaming and no design time here (IsDesignMode stays False).
//
// Locking: one process-wide re-entrant lock (FCSect of the session list)
// guards starting and stopping sessions, the sessions' database lists and
// session numbering; LockSession takes it and makes the session current.
// The registry's own list has a lock of its own, always taken after FCSect.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kdx {

class TKDXDatabase;
class TKDXSession;

// ---- Components ------------------------------------------------------------------------------

enum class TKDXOperation : std::uint8_t { opInsert, opRemove };

class TKDXComponent {
 public:
  // Owned by `owner` when given: the owner frees it.
  explicit TKDXComponent(TKDXComponent* owner = nullptr);
  virtual ~TKDXComponent();
  TKDXComponent(const TKDXComponent&) = delete;
  TKDXComponent& operator=(const TKDXComponent&) = delete;

  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& name) { FName = name; }
  TKDXComponent* Owner() const { return FOwner; }
  std::size_t ComponentCount() const { return FComponents.size(); }
  TKDXComponent* Components(std::size_t i) const { return FComponents.at(i); }
  bool Destroying() const { return FDestroying; }

 protected:
  // Told about every component inserted into or removed from this
  // component's owner (and about its own children).
  virtual void Notification(TKDXComponent& component, TKDXOperation operation);
  // Derived constructors call this last, once the object is whole, so the
  // owner's other components can look at it.
  void AnnounceInsertion();
  // Derived destructors call this first: the owned components go while
  // this object is still whole.
  void BeginDestroy();

 private:
  void NotifyOwnerComponents(TKDXOperation operation);

  TKDXComponent* FOwner;
  std::string FName;
  std::vector<TKDXComponent*> FComponents;
  bool FDestroying = false;
};

// A component that belongs to a session by name (databases, datasets): the
// session's automatic naming renames them.
class TKDXSessionNamedComponent {
 public:
  virtual ~TKDXSessionNamedComponent() = default;
  virtual const std::string& GetSessionName() const = 0;
  virtual void SetSessionName(const std::string& value) = 0;
};

// ---- Unit-level state ------------------------------------------------------------------------

// The identity token of one active session; no behaviour of its own.
class TKDXSessionComponentManager {};

// False while designing forms, which does not exist here: never set.
inline constexpr bool IsDesignMode = false;

// Makes the default session's token current; safe from several threads at
// once. The token is made on the first call and lives with the process.
void InitializeKDXEngine();
// No session is current afterwards, until InitializeKDXEngine again.
void FinalizeKDXEngine();
// The current token; kdxErrEngineNotInitialized when the engine is not initialized.
TKDXSessionComponentManager* KDXGetCurrentSession();
void KDXSetCurrentSession(TKDXSessionComponentManager* manager);
void KDXStartSession(TKDXSessionComponentManager*& manager);
// Frees the token; when it was current, the default session's becomes current.
void KDXCloseSession(TKDXSessionComponentManager*& manager);

// ---- Session list ----------------------------------------------------------------------------

class TKDXSessionList {
 public:
  TKDXSessionList() = default;
  // Frees every session (CloseAll).
  ~TKDXSessionList();
  TKDXSessionList(const TKDXSessionList&) = delete;
  TKDXSessionList& operator=(const TKDXSessionList&) = delete;

  // Marks the first session ever added as the default one.
  void AddSession(TKDXSession* session);
  void RemoveSession(TKDXSession* session);
  // Frees every session, last first.
  void CloseAll();
  std::size_t Count() const;
  TKDXSession* Sessions(std::size_t i) const;
  // The session whose token is current, or null.
  TKDXSession* CurrentSession() const;
  // Empty name: the default session; else the first session with that name
  // ignoring case, or null.
  TKDXSession* FindSession(const std::string& name) const;
  // As FindSession; kdxErrInvalidSessionName for an unknown name.
  TKDXSession* GetSessionByName(const std::string& name) const;
  void GetSessionNames(std::vector<std::string>& list) const;
  // Finds the session or creates one (owned by this list) with that name,
  // then activates it.
  TKDXSession* OpenSession(const std::string& name);
  void SetCurrentSession(TKDXSession* session);

  // The process-wide session lock (re-entrant); see the top of this file.
  std::recursive_mutex FCSect;

 private:
  friend class TKDXSession;
  // Lowest free session number, taken.
  std::int32_t TakeSessionNumber();
  void ReleaseSessionNumber(std::int32_t number);

  mutable std::recursive_mutex FListLock;
  std::vector<TKDXSession*> FSessions;
  std::vector<bool> FSessionNumbers;
};

// The registry, created on first use; null once the process has finalized it.
TKDXSessionList* SessionsOrNull();
TKDXSessionList& Sessions();
// The default session "Default".
TKDXSession& KDXDefaultSession();

// ---- Session ---------------------------------------------------------------------------------

enum class TKDXDatabaseEvent : std::uint8_t { dbOpen, dbClose, dbAdd, dbRemove };

class TKDXSession : public TKDXComponent {
 public:
  using TKDXDatabaseNotifyEvent = std::function<void(TKDXDatabaseEvent, TKDXDatabase&)>;
  using TNotifyEvent = std::function<void(TKDXSession&)>;

  explicit TKDXSession(TKDXComponent* owner = nullptr);
  ~TKDXSession() override;

  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TKDXSessionComponentManager* Handle() const { return FHandle; }
  bool IsDefault() const { return FDefault; }

  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value);
  std::int32_t SessionNumber() const { return FSessionNumber; }
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }
  void SetName(const std::string& name) override;

  TKDXDatabaseNotifyEvent OnDBNotify;
  TNotifyEvent OnStartup;

  // Opens (creating a temporary component when no component has the name)
  // and counts one user; CloseDatabase gives it back.
  TKDXDatabase* OpenDatabase(const std::string& databaseName) { return DoOpenDatabase(databaseName, nullptr); }
  TKDXDatabase* DoOpenDatabase(const std::string& databaseName, const TKDXComponent* owner);
  void CloseDatabase(TKDXDatabase* database);
  TKDXDatabase* FindDatabase(const std::string& databaseName);
  std::size_t DatabaseCount() const { return FDatabases.size(); }
  TKDXDatabase* Databases(std::size_t i) const { return FDatabases.at(i); }
  // Sorted.
  void GetDatabaseNames(std::vector<std::string>& list);
  void GetTableNames(const std::string& databaseName, std::vector<std::string>& list);
  // Frees the idle temporary database components.
  void DropConnections();

  void LockSession();
  void UnlockSession();
  // Makes this session's token current, activating the session first.
  void MakeCurrent();

  // Database components attach and detach themselves.
  void AddDatabase(TKDXDatabase* database);
  void RemoveDatabase(TKDXDatabase* database);
  void DBNotification(TKDXDatabaseEvent event, TKDXDatabase& database);

 protected:
  void Notification(TKDXComponent& component, TKDXOperation operation) override;

 private:
  friend class TKDXSessionList;
  void StartSession(bool value);
  void UpdateAutoSessionName();
  void SetSessionNames();
  void ValidateAutoSession(bool enabling) const;
  TKDXDatabase* DoFindDatabase(const std::string& databaseName, const TKDXComponent* owner);
  void CheckInactive() const;

  TKDXSessionComponentManager* FHandle = nullptr;
  std::vector<TKDXDatabase*> FDatabases;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  std::int32_t FSessionNumber = -1;
};

// LockSession for a scope.
class TKDXSessionLock {
 public:
  explicit TKDXSessionLock(TKDXSession& session) : FSession(session) { FSession.LockSession(); }
  ~TKDXSessionLock() { FSession.UnlockSession(); }
  TKDXSessionLock(const TKDXSessionLock&) = delete;
  TKDXSessionLock& operator=(const TKDXSessionLock&) = delete;

 private:
  TKDXSession& FSession;
};

}  // namespace kdx
