/*
 * Components form an ownership tree: each registers with its owner, is told when a sibling is
 * added or removed, and frees the components it owns before it goes. A process-wide unit, made on
 * first use and torn down at exit, holds the session list and the "Default" session; engine start
 * and stop are ordered by one lock and publish the current session token. The session list guards
 * its vector with FListLock, while FCSect orders starting, stopping and locking sessions. Sessions
 * start and stop tokens, and hand out temporary databases counted by DoOpenDatabase and
 * CloseDatabase, freeing them when idle or when the session stops.
 */
#include "db/components/KDXSessions.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "db/components/KDXDatabase.h"
#include "db/components/KDXLocalEngine.h"
#include "db/components/KDXComponentErrors.h"
#include "db/core/KDXBase.h"
#include "db/core/KDXExcept.h"
#include "platform/dataset/DatabaseError.h"

namespace kdx {

using kavel::dataset::DatabaseError;

// ---- Components ------------------------------------------------------------------------------

TKDXComponent::TKDXComponent(TKDXComponent* owner) : FOwner(owner) {
  if (FOwner) FOwner->FComponents.push_back(this);
}

// BeginDestroy runs first, so every owned component is deleted while this one is still whole and
// still listed with its owner.
TKDXComponent::~TKDXComponent() {
  BeginDestroy();
  if (FOwner) {
    auto& siblings = FOwner->FComponents;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    // While the owner is being destroyed its children are deleted one by one, and telling each
    // survivor about the others would only reach components about to go.
    if (!FOwner->FDestroying) NotifyOwnerComponents(TKDXOperation::opRemove);
  }
}

// A no-op here; TKDXSession overrides it to push its auto session name to newcomers.
void TKDXComponent::Notification(TKDXComponent&, TKDXOperation) {}

void TKDXComponent::AnnounceInsertion() {
  if (FOwner) NotifyOwnerComponents(TKDXOperation::opInsert);
}

// The owner hears of the change first, then every sibling except the component itself.
void TKDXComponent::NotifyOwnerComponents(TKDXOperation operation) {
  FOwner->Notification(*this, operation);
  // A copy: a notified component may free others.
  const std::vector<TKDXComponent*> siblings = FOwner->FComponents;
  for (TKDXComponent* sibling : siblings)
    if (sibling != this) sibling->Notification(*this, operation);
}

// Both a derived destructor and ~TKDXComponent call this; the flag makes the second call return at
// once. Each child's destructor erases it from FComponents, which is what lets the loop below end.
void TKDXComponent::BeginDestroy() {
  if (FDestroying) return;
  FDestroying = true;
  while (!FComponents.empty()) delete FComponents.back();  // removes itself from the list
}

// ---- Unit-level state ------------------------------------------------------------------------

namespace {

// The default session's token is kept apart from the current one: another
// session made current must never be the token that finalization frees.
TKDXSessionComponentManager* DefaultSessionManager = nullptr;
// Read without EngineStateLock by KDXGetCurrentSession and CurrentSession, and written without it
// by KDXSetCurrentSession, hence atomic.
std::atomic<TKDXSessionComponentManager*> CurrentSessionManager{nullptr};
std::atomic<bool> Initialized{false};
// Orders starting and stopping the engine (the default session).
std::mutex EngineStateLock;

// Built once by Unit(); its static members are what SessionsOrNull hands out.
struct TKDXComponentsUnit {
  TKDXComponentsUnit() {
    // The database data list is made first so that it is destroyed after
    // the sessions, whose databases it holds until they close.
    DBDatas();
    sessions = new TKDXSessionList;
    // The default session's constructor reaches the list through Sessions(), which finds the
    // static set just above; as the first session added it is marked FDefault.
    session = new TKDXSession(nullptr);
    session->SetName("Default");
    session->SetSessionName("Default");
  }
  ~TKDXComponentsUnit() {
    // Free the sessions (and with them every database still attached)
    // before the list disappears; later destructors see no registry.
    TKDXSessionList* list = sessions;
    list->CloseAll();
    // Cleared only after CloseAll, so the closing sessions' destructors still find the list and
    // can remove themselves from it.
    sessions = nullptr;
    delete list;
  }
  static TKDXSessionList* sessions;
  static TKDXSession* session;
};
TKDXSessionList* TKDXComponentsUnit::sessions = nullptr;
TKDXSession* TKDXComponentsUnit::session = nullptr;

// A function-local static: made on the first call and destroyed at exit in reverse order of
// construction.
TKDXComponentsUnit& Unit() {
  static TKDXComponentsUnit unit;
  return unit;
}

// Once set at exit it stays set: SessionsOrNull returns null from then on and Sessions() raises.
bool UnitFinalized = false;

struct TKDXUnitFinalizedMark {
  ~TKDXUnitFinalizedMark() { UnitFinalized = true; }
};

}  // namespace

void InitializeKDXEngine() {
  // The default session's token is made once and lives with the process, so
  // no thread can hold a token that another freed.
  static std::once_flag once;
  std::call_once(once, [] {
    static TKDXSessionComponentManager defaultManager;
    DefaultSessionManager = &defaultManager;
  });
  // Threads may start the engine at once: one makes it current, and every
  // caller returns only once it is.
  std::lock_guard lock(EngineStateLock);
  // Checked under the lock: a second caller waits for the first and then returns with the engine
  // already current.
  if (Initialized.load()) return;
  CurrentSessionManager.store(DefaultSessionManager);
  Initialized.store(true);
}

void FinalizeKDXEngine() {
  std::lock_guard lock(EngineStateLock);
  if (!Initialized.load()) return;
  // Only the current pointer is cleared; the default token itself lives with the process.
  CurrentSessionManager.store(nullptr);
  Initialized.store(false);
}

// Raises before the engine is started and after it is finalized.
TKDXSessionComponentManager* KDXGetCurrentSession() {
  if (!Initialized.load()) KDXRaise(kdxErrEngineNotInitialized);
  return CurrentSessionManager.load();
}

void KDXSetCurrentSession(TKDXSessionComponentManager* manager) { CurrentSessionManager.store(manager); }

// Allocates a fresh token that the caller owns until KDXCloseSession.
void KDXStartSession(TKDXSessionComponentManager*& manager) { manager = new TKDXSessionComponentManager; }

void KDXCloseSession(TKDXSessionComponentManager*& manager) {
  if (!manager) return;
  TKDXSessionComponentManager* expected = manager;
  // If the closing token is the current one, the current falls back to the default token;
  // otherwise the current is left as it was. The copy in expected keeps manager untouched.
  CurrentSessionManager.compare_exchange_strong(expected, DefaultSessionManager);
  delete manager;
  manager = nullptr;
}

TKDXSessionList* SessionsOrNull() {
  // Marked before the unit so that it is destroyed after it.
  static TKDXUnitFinalizedMark mark;
  if (UnitFinalized) return nullptr;
  // Set first thing while the unit is being made (its default session
  // registers itself through here).
  if (TKDXComponentsUnit::sessions) return TKDXComponentsUnit::sessions;
  Unit();
  return TKDXComponentsUnit::sessions;
}

// Raises once the unit has been finalized.
TKDXSessionList& Sessions() {
  TKDXSessionList* list = SessionsOrNull();
  if (!list) KDXRaise(kdxErrEngineNotInitialized);
  return *list;
}

TKDXSession& KDXDefaultSession() {
  // Called for its side effects: it makes the unit on first use and raises after finalization.
  Sessions();
  return *TKDXComponentsUnit::session;
}

// ---- Session list ----------------------------------------------------------------------------

TKDXSessionList::~TKDXSessionList() { CloseAll(); }

void TKDXSessionList::AddSession(TKDXSession* session) {
  std::lock_guard lock(FListLock);
  // The first session ever added becomes the default; in practice that is the unit's "Default"
  // session.
  if (FSessions.empty()) session->FDefault = true;
  FSessions.push_back(session);
}

void TKDXSessionList::RemoveSession(TKDXSession* session) {
  std::lock_guard lock(FListLock);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), session), FSessions.end());
}

// The lock is dropped before each delete, because the session's destructor calls RemoveSession,
// which takes FListLock again. Every delete shrinks the list, so the loop ends when it is empty.
void TKDXSessionList::CloseAll() {
  for (;;) {
    TKDXSession* last = nullptr;
    {
      std::lock_guard lock(FListLock);
      if (FSessions.empty()) return;
      last = FSessions.back();
    }
    delete last;  // removes itself
  }
}

std::size_t TKDXSessionList::Count() const {
  std::lock_guard lock(FListLock);
  return FSessions.size();
}

TKDXSession* TKDXSessionList::Sessions(std::size_t i) const {
  std::lock_guard lock(FListLock);
  // at() throws std::out_of_range for an index past the end.
  return FSessions.at(i);
}

// Matches sessions by their engine token; null when no token is current or the current token
// belongs to no listed session.
TKDXSession* TKDXSessionList::CurrentSession() const {
  std::lock_guard lock(FListLock);
  TKDXSessionComponentManager* current = CurrentSessionManager.load();
  if (!current) return nullptr;
  for (TKDXSession* session : FSessions)
    if (session->FHandle == current) return session;
  return nullptr;
}

TKDXSession* TKDXSessionList::FindSession(const std::string& name) const {
  std::lock_guard lock(FListLock);
  // An empty name stands for the default session.
  if (name.empty()) {
    for (TKDXSession* session : FSessions)
      if (session->FDefault) return session;
    return nullptr;
  }
  for (TKDXSession* session : FSessions)
    if (SameName(session->FSessionName, name)) return session;
  return nullptr;
}

TKDXSession* TKDXSessionList::GetSessionByName(const std::string& name) const {
  TKDXSession* session = FindSession(name);
  if (!session) KDXRaise(kdxErrInvalidSessionName, {name});
  return session;
}

void TKDXSessionList::GetSessionNames(std::vector<std::string>& list) const {
  std::lock_guard lock(FListLock);
  list.clear();
  for (const TKDXSession* session : FSessions) list.push_back(session->FSessionName);
}

// FCSect is held across find, create and activate, so two callers asking for one new name cannot
// both create a session. A new session registers itself in the list from its constructor.
TKDXSession* TKDXSessionList::OpenSession(const std::string& name) {
  // Starting a session takes FCSect, which comes before the list's lock.
  std::lock_guard lock(FCSect);
  TKDXSession* session = FindSession(name);
  if (!session) {
    auto created = std::make_unique<TKDXSession>(nullptr);
    created->SetSessionName(name);
    session = created.release();  // the list frees it (CloseAll)
  }
  session->SetActive(true);
  return session;
}

void TKDXSessionList::SetCurrentSession(TKDXSession* session) {
  std::lock_guard lock(FCSect);
  session->MakeCurrent();
}

// Returns the lowest free slot and marks it taken, e.g. slots [taken, free, taken] give 1; with
// none free it appends and returns the old size.
std::int32_t TKDXSessionList::TakeSessionNumber() {
  std::lock_guard lock(FCSect);
  auto free = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  const auto number = static_cast<std::int32_t>(free - FSessionNumbers.begin());
  if (free == FSessionNumbers.end())
    FSessionNumbers.push_back(true);
  else
    *free = true;
  return number;
}

// Numbers outside the table, -1 among them, are ignored.
void TKDXSessionList::ReleaseSessionNumber(std::int32_t number) {
  std::lock_guard lock(FCSect);
  if (number >= 0 && static_cast<std::size_t>(number) < FSessionNumbers.size())
    FSessionNumbers[static_cast<std::size_t>(number)] = false;
}

// ---- Session ---------------------------------------------------------------------------------

TKDXSession::TKDXSession(TKDXComponent* owner) : TKDXComponent(owner) {
  // Raises if a sibling session under the same owner uses an auto session name.
  ValidateAutoSession(false);
  Sessions().AddSession(this);
  AnnounceInsertion();
}

TKDXSession::~TKDXSession() {
  // Owned components are deleted before the session stops.
  BeginDestroy();
  try {
    SetActive(false);
  } catch (...) {
    // Closing databases does not raise; nothing may escape a destructor.
  }
  // SessionsOrNull, not Sessions: during exit the registry may be gone, and raising here would
  // escape the destructor.
  TKDXSessionList* list = SessionsOrNull();
  if (list && FSessionNumber >= 0) list->ReleaseSessionNumber(FSessionNumber);
  // Components this session did not own outlive it: they find their session
  // again by name when they next need one.
  for (TKDXDatabase* database : FDatabases) database->FSession = nullptr;
  FDatabases.clear();
  if (list) list->RemoveSession(this);
}

void TKDXSession::SetActive(bool value) {
  if (value != Active()) StartSession(value);
}

// Starting and stopping both run under FCSect.
void TKDXSession::StartSession(bool value) {
  TKDXSessionList& list = Sessions();
  std::lock_guard lock(list.FCSect);
  if (value) {
    // The handler runs before the name check, so it can still supply a session name.
    if (OnStartup) OnStartup(*this);
    if (FSessionName.empty()) DatabaseError(KDXComponentMessage(KDXComponentText::SessionNameMissing), Name());
    // A non-default session first starts the default one, which initializes the engine, then takes
    // a token of its own.
    if (!FDefault) {
      KDXDefaultSession().SetActive(true);
      TKDXSessionComponentManager* token = nullptr;
      KDXStartSession(token);
      FHandle = token;
    } else {
      InitializeKDXEngine();
      FHandle = DefaultSessionManager;
    }
    // A session that has just started becomes the current one.
    KDXSetCurrentSession(FHandle);
    return;
  }
  // Stopping the default session ends the engine's current-session state,
  // so the other sessions stop first.
  if (FDefault)
    for (std::size_t i = list.Count(); i-- > 0;) {
      // Count is read once and the list lock is not held between calls; each other session stops
      // its own databases and token.
      TKDXSession* other = list.Sessions(i);
      if (other != this) other->SetActive(false);
    }
  // This session is made current while its databases close, so the closes run against its token.
  KDXSetCurrentSession(FHandle);
  for (std::size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;  // a close freed several
    TKDXDatabase* database = FDatabases[i];
    // Temporary databases made by DoOpenDatabase are freed; the others are only closed and stay
    // attached.
    if (database->Temporary())
      delete database;
    else
      database->Close();
  }
  // The default session ends the engine but does not free its token; any other session frees its
  // token and leaves the default current.
  if (FDefault) {
    FinalizeKDXEngine();
    FHandle = nullptr;
  } else {
    KDXCloseSession(FHandle);
    KDXSetCurrentSession(DefaultSessionManager);
  }
}

void TKDXSession::CheckInactive() const {
  if (Active()) DatabaseError(KDXComponentMessage(KDXComponentText::ActiveSession), Name());
}

// A session name can be set only while inactive, not by hand while the name is automatic, and must
// not be another session's name; an empty name skips the duplicate check.
void TKDXSession::SetSessionName(const std::string& value) {
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    DatabaseError(KDXComponentMessage(KDXComponentText::SessionNameIsAuto), Name());
  CheckInactive();
  if (!value.empty()) {
    TKDXSession* other = Sessions().FindSession(value);
    if (other && other != this)
      DatabaseError(KDXComponentMessage(KDXComponentText::DuplicateSessionName, {value}), Name());
  }
  FSessionName = value;
}

// Turning it on takes a number and names the session; turning it off frees the number but keeps
// the name it had.
void TKDXSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    CheckInactive();
    ValidateAutoSession(true);
    FSessionNumber = Sessions().TakeSessionNumber();
    FAutoSessionName = true;
    UpdateAutoSessionName();
  } else {
    if (FSessionNumber >= 0) Sessions().ReleaseSessionNumber(FSessionNumber);
    FSessionNumber = -1;
    FAutoSessionName = false;
  }
}

void TKDXSession::SetName(const std::string& name) {
  TKDXComponent::SetName(name);
  if (FAutoSessionName) UpdateAutoSessionName();
}

// For Name() "Session" and number 0 this yields "Session_1". The flag is cleared even on failure,
// so the auto-name guard in SetSessionName stays in force; the new name is then pushed to the
// owner's session-named components.
void TKDXSession::UpdateAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    SetSessionName(Name() + "_" + std::to_string(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  SetSessionNames();
}

void TKDXSession::SetSessionNames() {
  if (!Owner()) return;
  for (std::size_t i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* named = dynamic_cast<TKDXSessionNamedComponent*>(Owner()->Components(i));
    if (named && !SameName(named->GetSessionName(), FSessionName)) named->SetSessionName(FSessionName);
  }
}

// Enabling raises if any other session shares the owner; otherwise it raises only if another
// sibling session has an auto name.
void TKDXSession::ValidateAutoSession(bool enabling) const {
  if (!Owner()) return;
  for (std::size_t i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TKDXSession*>(Owner()->Components(i));
    if (!other || other == this) continue;
    if (enabling) DatabaseError(KDXComponentMessage(KDXComponentText::AutoSessionNameOfMany), Name());
    if (other->FAutoSessionName)
      DatabaseError(KDXComponentMessage(KDXComponentText::SessionBesideAuto, {other->Name()}), Name());
  }
}

// Keeps components inserted later under the same owner on the auto session name.
void TKDXSession::Notification(TKDXComponent& component, TKDXOperation operation) {
  TKDXComponent::Notification(component, operation);
  if (operation != TKDXOperation::opInsert || !FAutoSessionName || component.Owner() != Owner()) return;
  if (auto* named = dynamic_cast<TKDXSessionNamedComponent*>(&component))
    if (!SameName(named->GetSessionName(), FSessionName)) named->SetSessionName(FSessionName);
}

// FCSect stays locked until UnlockSession; if MakeCurrent raises it is unlocked here, so the
// failed call does not leave it held.
void TKDXSession::LockSession() {
  TKDXSessionList& list = Sessions();
  list.FCSect.lock();
  try {
    MakeCurrent();
  } catch (...) {
    list.FCSect.unlock();
    throw;
  }
}

void TKDXSession::UnlockSession() { Sessions().FCSect.unlock(); }

void TKDXSession::MakeCurrent() {
  if (Active())
    KDXSetCurrentSession(FHandle);
  else
    SetActive(true);
}

// The notification runs after the lock is released.
void TKDXSession::AddDatabase(TKDXDatabase* database) {
  {
    std::lock_guard lock(Sessions().FCSect);
    FDatabases.push_back(database);
  }
  DBNotification(TKDXDatabaseEvent::dbAdd, *database);
}

void TKDXSession::RemoveDatabase(TKDXDatabase* database) {
  {
    std::lock_guard lock(Sessions().FCSect);
    FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
  }
  DBNotification(TKDXDatabaseEvent::dbRemove, *database);
}

void TKDXSession::DBNotification(TKDXDatabaseEvent event, TKDXDatabase& database) {
  if (OnDBNotify) OnDBNotify(event, database);
}

// A database with an empty name matches only when it is temporary.
TKDXDatabase* TKDXSession::FindDatabase(const std::string& databaseName) {
  TKDXSessionLock lock(*this);
  for (TKDXDatabase* database : FDatabases)
    if ((!database->DatabaseName().empty() || database->Temporary()) &&
        SameName(database->DatabaseName(), databaseName))
      return database;
  return nullptr;
}

// A database of the same owner that shares its handle is preferred over a session-wide match.
TKDXDatabase* TKDXSession::DoFindDatabase(const std::string& databaseName, const TKDXComponent* owner) {
  if (owner)
    for (TKDXDatabase* database : FDatabases)
      if (database->Owner() == owner && database->HandleShared() && SameName(database->DatabaseName(), databaseName))
        return database;
  return FindDatabase(databaseName);
}

// If Open raises, the unique_ptr frees the new temporary database; only after it opened and was
// counted does the session's ownership take over.
TKDXDatabase* TKDXSession::DoOpenDatabase(const std::string& databaseName, const TKDXComponent* owner) {
  TKDXSessionLock lock(*this);
  TKDXDatabase* database = DoFindDatabase(databaseName, owner);
  std::unique_ptr<TKDXDatabase> created;
  if (!database) {
    // Owned by this session: freed with it, or earlier when idle.
    created = std::make_unique<TKDXDatabase>(this);
    created->SetDatabaseName(databaseName);
    // A dataset that names no database component names the file itself
    // (or one of the process-wide databases).
    created->SetDatabaseFileName(databaseName);
    created->SetKeepConnection(FKeepConnections);
    created->SetTemporary(true);
    created->SetSilentMode(true);
    database = created.get();
  }
  database->Open();
  ++database->FRefCount;
  created.release();
  return database;
}

// Each DoOpenDatabase call adds one to the count, e.g. two opens give 2, and the first close
// leaves 1 and returns. KeepConnection leaves an idle database open; a database already being
// destroyed is not deleted again.
void TKDXSession::CloseDatabase(TKDXDatabase* database) {
  if (!database) return;
  TKDXSessionLock lock(*this);
  if (database->FRefCount > 0) --database->FRefCount;
  if (database->FRefCount != 0 || database->KeepConnection()) return;
  if (!database->Temporary())
    database->Close();
  else if (!database->Destroying())
    delete database;
}

void TKDXSession::GetDatabaseNames(std::vector<std::string>& list) {
  TKDXSessionLock lock(*this);
  list.clear();
  for (const TKDXDatabase* database : FDatabases) list.push_back(database->DatabaseName());
  std::sort(list.begin(), list.end());
}

// The database opened here is closed again on both the normal and the error path.
void TKDXSession::GetTableNames(const std::string& databaseName, std::vector<std::string>& list) {
  list.clear();
  if (databaseName.empty()) return;
  TKDXDatabase* database = OpenDatabase(databaseName);
  try {
    database->GetTablesList(list);
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

// Only temporary databases nobody holds are freed. The loop walks backwards and rechecks the size,
// because freeing one may free others.
void TKDXSession::DropConnections() {
  TKDXSessionLock lock(*this);
  for (std::size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TKDXDatabase* database = FDatabases[i];
    if (database->Temporary() && database->FRefCount == 0) delete database;
  }
}

}  // namespace kdx
