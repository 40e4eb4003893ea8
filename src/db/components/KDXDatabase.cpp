/*
 * Implements the database component: it turns the component's properties into an engine session
 * (its handle), connects it and tracks who owns it, and runs the file operations. Open first
 * checks the name and session, then either borrows the handle of a connected HandleShared
 * component of the same session and database name, or runs OpenConnected in a password retry loop.
 * OpenConnected makes and connects the handle, warns about the journal, may repair, and then reads
 * the file's real settings back. Close tells the session, disconnects the datasets, and then
 * either forgets a handle given through SetHandle or drops this component's share of its own
 * handle. FHandle, FOwnedHandle and FAcquiredHandle are kept in step by CreateHandle,
 * DestroyHandle, SetHandle, Open and Close; the file operations hold an exclusive open of the
 * file, or write through a replacement file, while they work.
 */
#include "db/components/KDXDatabase.h"


#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "db/components/KDXDialogs.h"
#include "db/components/KDXEngineSession.h"
#include "db/components/KDXFileReplace.h"
#include "db/components/KDXLocalEngine.h"
#include "db/components/KDXComponentErrors.h"
#include "db/tables/KDXDiskDatabase.h"
#include "db/core/KDXExcept.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/os/AtomicReplace.h"
#include "platform/os/OsError.h"
#include "platform/os/Random.h"
#include "platform/text/Codepage.h"

namespace kdx {

namespace {

// CurrentVersion formats only this value; the text stored by SetCurrentVersion is not read there.
constexpr double kEngineVersion = 7.93;
// 1 << 20 = 1,048,576 bytes: MakeExecutableDatabase reuses one buffer of this size to copy the
// stub and then the database.
constexpr std::size_t kCopyBlockSize = std::size_t{1} << 20;

// Disconnects the engine session before destroying it. Disconnecting gives
// back the session's slot, registration and locks and never raises.
struct TEngineSessionDeleter {
  // Runs when the last shared_ptr holding the handle lets go; the pointer is never null here,
  // because CreateHandle raises before it wraps a null handle.
  void operator()(TKDXBaseSession* session) const noexcept {
    try {
      if (session->GetConnected()) session->SetConnected(false);
    } catch (...) {
      // Nothing may leave a deleter; the engine's disconnect reports no errors.
    }
    delete session;
  }
};

}  // namespace

// The database file opened exclusively: nobody, in this process or another,
// has it open while this lives.
class TKDXDatabase::TExclusiveProof {
 public:
  explicit TExclusiveProof(std::unique_ptr<kavel::os::EnvFile> file) : FFile(std::move(file)) {}
  std::unique_ptr<kavel::os::EnvFile> FFile;
};

// ---- Life ------------------------------------------------------------------------------------

TKDXDatabase::TKDXDatabase(TKDXComponent* owner) : TKDXComponent(owner) {
  // A null owner, or an owner that is not a TKDXSession, falls back to the default session.
  auto* session = dynamic_cast<TKDXSession*>(owner);
  FSession = session ? session : &KDXDefaultSession();
  FSessionName = FSession->SessionName();
  // Registering puts this component in the session's list, which ValidateName and the handle
  // sharing in Open search.
  FSession->AddDatabase(this);
  AnnounceInsertion();
}

TKDXDatabase::~TKDXDatabase() {
  // Destruction is marked before Close, so Destroying() reports true for everything that runs from
  // here on.
  BeginDestroy();
  try {
    Close();
  } catch (...) {
    // Closing gives everything back without raising; a dataset's own close
    // error cannot be reported from a destructor.
  }
  FDataSets.clear();
  // Unregisters only while the session and the session list still exist; Notification nulls
  // FSession when the session is removed first.
  if (FSession && SessionsOrNull()) FSession->RemoveDatabase(this);
}

void TKDXDatabase::Notification(TKDXComponent& component, TKDXOperation operation) {
  TKDXComponent::Notification(component, operation);
  // After the session is removed, the destructor and Close skip it.
  if (operation == TKDXOperation::opRemove && &component == FSession) FSession = nullptr;
}

// Error never returns, so every check below ends at the failing branch.
void TKDXDatabase::Error(const std::string& message) const { kavel::dataset::DatabaseError(message, Name()); }

std::string TKDXDatabase::CurrentVersion() const {
  char text[16];
  // Two fixed decimals give "7.93"; with the trailing space appended the result is "7.93 ".
  const auto result = std::to_chars(text, text + sizeof text, kEngineVersion, std::chars_format::fixed, 2);
  return std::string(text, result.ptr) + " ";
}

// ---- Checks and names ------------------------------------------------------------------------

void TKDXDatabase::CheckDatabaseName() const {
  // A temporary component may go without a database name.
  if (FDatabaseName.empty() && !FTemporary) Error(KDXComponentMessage(KDXComponentText::DatabaseNameMissing));
}

void TKDXDatabase::CheckSessionName(bool required) {
  TKDXSessionList& sessions = Sessions();
  // With `required`, GetSessionByName is used and the session is activated afterwards; otherwise
  // FindSession is used, and a name it does not find leaves the current session in place.
  TKDXSession* session = required ? sessions.GetSessionByName(FSessionName) : sessions.FindSession(FSessionName);
  if (session && session != FSession) {
    if (FSession) FSession->RemoveDatabase(this);
    FSession = session;
    FSession->AddDatabase(this);
    try {
      // A component that moves to another session must not clash with a name already used there;
      // on a clash the name is cleared and the error still propagates.
      ValidateName(FDatabaseName);
    } catch (...) {
      FDatabaseName.clear();
      throw;
    }
  }
  if (required && FSession) FSession->SetActive(true);
}

void TKDXDatabase::CheckActive() const {
  if (!FHandle) Error(KDXComponentMessage(KDXComponentText::ClosedDatabase));
}

void TKDXDatabase::CheckInactive() {
  if (FHandle) Error(KDXComponentMessage(KDXComponentText::OpenDatabase));
}

void TKDXDatabase::CheckConnected() const {
  if (FHandle) Error(KDXComponentMessage(KDXComponentText::OpenDatabase));
}

void TKDXDatabase::CheckFileOperation() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
}

void TKDXDatabase::ValidateName(const std::string& name) {
  // An empty name, or a component without a session, never counts as a duplicate.
  if (name.empty() || !FSession) return;
  TKDXSessionLock lock(*FSession);
  TKDXDatabase* other = FSession->FindDatabase(name);
  // Two HandleShared components may carry the same name, because that match is how Open finds a
  // handle to share.
  if (!other || other == this || (other->FHandleShared && FHandleShared)) return;
  // Only an idle temporary component, one with a RefCount of 0, may hold the name; any other
  // holder raises.
  if (!other->FTemporary || other->FRefCount != 0)
    Error(KDXComponentMessage(KDXComponentText::DuplicateDatabaseName, {name}));
  delete other;  // an idle temporary component gives way to a real one
}

void TKDXDatabase::SetDatabaseName(const std::string& value) {
  if (value == FDatabaseName) return;
  // Being closed is checked before the name is validated, because validating may delete an idle
  // temporary component.
  CheckInactive();
  ValidateName(value);
  FDatabaseName = value;
}

void TKDXDatabase::SetDatabaseFileName(const std::string& value) {
  if (value == FDatabaseFileName) return;
  // The database closes first, so an open handle never refers to a file other than
  // FDatabaseFileName.
  Close();
  FDatabaseFileName = value;
}

void TKDXDatabase::SetSessionName(const std::string& value) {
  // The check comes before the equality test, so setting the unchanged value on an open database
  // still raises.
  CheckInactive();
  if (value == FSessionName) return;
  FSessionName = value;
  if (!Destroying()) CheckSessionName(false);
}

void TKDXDatabase::SetKeepConnection(bool value) {
  if (value == FKeepConnection) return;
  FKeepConnection = value;
  // Turning KeepConnection off closes the database only when no references remain.
  if (!value && FRefCount == 0) Close();
}

bool TKDXDatabase::Exists() const { return EnvOr(FEnv).FileExists(FDatabaseFileName); }

bool TKDXDatabase::InTransaction() const { return FHandle && FHandle->FInTransaction; }

// ---- Handle ----------------------------------------------------------------------------------

std::string TKDXDatabase::EnginePassword() const {
  // Every character must have a Windows-1252 byte: a letter silently
  // turned into '?' would key the file with a password nobody typed.
  for (const char32_t c : kavel::text::Utf8ToUtf16(FPassword)) {
    // A question mark the user actually typed is kept; only other characters that turn into '?'
    // are refused.
    if (c == U'?') continue;
    // U+FFFD and surrogate halves are refused as well, since none of them has a Windows-1252 byte.
    if (c == 0xFFFD || (c >= 0xD800 && c <= 0xDFFF) || kavel::text::UnicodeToCp1252(c) == '?')
      Error(KDXComponentMessage(KDXComponentText::PasswordCharacter));
  }
  return kavel::text::Utf8ToCp1252(FPassword);
}

void TKDXDatabase::CreateHandle() {
  TKDXEngineSessionSettings settings;
  settings.Password = EnginePassword();
  settings.CryptoAlgorithm = FCryptoAlgorithm;
  settings.PageSize = FPageSize;
  settings.PageCountInExtent = FPageCountInExtent;
  settings.Env = FEnv;
  std::unique_ptr<TKDXBaseSession> handle = KDXNewEngineSession(settings);
  // Error never returns, so the handle is non-null from here on.
  if (!handle) Error(KDXComponentMessage(KDXComponentText::DatabaseOpenError));
  handle->FDatabaseName = FDatabaseName;
  handle->FDatabaseFileName = FDatabaseFileName;
  handle->FMaxSessionCount = FMaxConnections;
  handle->FReadOnly = FReadOnlyRequested;
  handle->FExclusive = FExclusive;
  handle->FMultiUser = FMultiUser;
  // Single-user sessions of the process share one database data per file.
  if (FMultiUser) handle->FSessionName = FSessionName;
  handle->FSessionHandle = FSession->Handle();
  // False means this component made the handle itself; FHandle is only a raw view of FOwnedHandle.
  FAcquiredHandle = false;
  FOwnedHandle = std::shared_ptr<TKDXBaseSession>(handle.release(), TEngineSessionDeleter{});
  FHandle = FOwnedHandle.get();
}

void TKDXDatabase::DestroyHandle() noexcept {
  // FHandle is cleared first; resetting the pointer then runs the disconnecting deleter only if no
  // other sharing component still holds it.
  FHandle = nullptr;
  FAcquiredHandle = false;
  FOwnedHandle.reset();  // the last holder disconnects it
}

void TKDXDatabase::ConnectHandle() {
  try {
    FHandle->SetConnected(true);
  } catch (...) {
    // A failed connect leaves no handle, so the component stays closed.
    DestroyHandle();
    throw;
  }
}

void TKDXDatabase::TakeFileSettings() {
  // In design mode, ReadOnly keeps the value that was set instead of the engine's answer.
  if (!IsDesignMode) FReadOnly = FHandle->FReadOnly;
  // Once connected, the file's stored settings replace the requested ones, so the properties
  // describe the file actually opened.
  const TKDXEngineSessionSettings settings = KDXEngineSessionSettingsOf(*FHandle);
  FCryptoAlgorithm = settings.CryptoAlgorithm;
  FPageSize = settings.PageSize;
  FPageCountInExtent = settings.PageCountInExtent;
  FMaxConnections = FHandle->FMaxSessionCount;
}

void TKDXDatabase::SetHandle(TKDXBaseSession* value) {
  // Any current connection is closed first; a null value therefore just closes.
  if (Connected()) Close();
  if (!value) return;
  CheckDatabaseName();
  CheckSessionName(true);
  // FHandle is not yet set, so a handle from another session leaves the component closed.
  if (value->FSessionHandle != FSession->Handle()) Error(KDXComponentMessage(KDXComponentText::HandleOfOtherSession));
  FHandle = value;
  // An acquired handle with an empty FOwnedHandle is exactly the case in which Close only forgets
  // the handle.
  FAcquiredHandle = true;
  FSession->DBNotification(TKDXDatabaseEvent::dbOpen, *this);
}

// ---- Open and close --------------------------------------------------------------------------

void TKDXDatabase::SetConnected(bool value) {
  if (value == Connected()) return;
  if (value)
    Open();
  else
    Close();
}

void TKDXDatabase::Open() {
  // Already connected: nothing happens, even if properties changed in the meantime.
  if (FHandle) return;
  CheckDatabaseName();
  CheckSessionName(true);
  TKDXSessionLock lock(*FSession);
  // The first connected HandleShared component whose database name matches is used; copying
  // FOwnedHandle keeps the handle alive while either component holds it, and copying
  // FAcquiredHandle makes Close only forget a handle given through SetHandle.
  if (FHandleShared)
    for (std::size_t i = 0; i < FSession->DatabaseCount(); ++i) {
      TKDXDatabase* other = FSession->Databases(i);
      if (other == this || !other->Connected() || !other->FHandleShared ||
          !SameName(other->FDatabaseName, FDatabaseName))
        continue;
      FOwnedHandle = other->FOwnedHandle;
      FHandle = other->FHandle;
      FAcquiredHandle = other->FAcquiredHandle;
      return;
    }
  // Temporary databases skip the check that the file exists.
  if (!FTemporary && !EnvOr(FEnv).FileExists(FDatabaseFileName))
    Error(KDXComponentMessage(KDXComponentText::DatabaseFileMissing, {FDatabaseFileName}));
  // A handler that answers with a password already refused (or keeps
  // answering) would loop for ever: each password is tried once, ten at most.
  std::set<std::string> refused;
  for (std::int32_t attempt = 1;; ++attempt) {
    try {
      // Each attempt makes a fresh handle; a failed attempt has already destroyed its own handle.
      OpenConnected();
      return;
    } catch (const EKDXException& e) {
      // Only a refusal to open the database is retried; every other error propagates at once.
      if (e.NativeError() != kdxErrCannotOpenDatabase) throw;
      refused.insert(FPassword);
      // For example, "a" is refused and the handler answers "b", which is refused too; if it then
      // answers "a" again, that password is in the set and the error propagates. After attempt 10
      // the error propagates whatever the handler says.
      if (attempt >= kMaxPasswordTries || !GetPassword() || refused.count(FPassword) != 0) throw;
    }
  }
}

void TKDXDatabase::OpenConnected() {
  CreateHandle();
  ConnectHandle();
  try {
    // A journal beside the file that does not fit it was left alone: the
    // user hears why before any repair question.
    if (auto* local = dynamic_cast<TKDXLocalSession*>(FHandle); local && !FSilentMode)
      if (auto* disk = local->DiskDatabaseData(); disk && !disk->PageManager().JournalProblem().empty())
        KDXEngineDialogs().Warning(disk->PageManager().JournalProblem());
    // Repair is offered only when dialogs are allowed and not in design mode.
    if (FHandle->FRepairNeeded && !FSilentMode && !IsDesignMode) RepairOnOpen();
    // Runs after any repair, so the settings are those of the rebuilt file.
    TakeFileSettings();
    // A file that stays larger than it needs after a commit is no failure
    // of the commit, but the user should know the disk is refusing.
    auto* local = dynamic_cast<TKDXLocalSession*>(FHandle);
    if (auto* disk = local ? local->DiskDatabaseData() : nullptr; disk && !FSilentMode) {
      // The file name is captured by value, so the warning names the file this handle opened.
      disk->PageManager().OnShrinkFailed = [file = FDatabaseFileName](const std::string& error) {
        KDXEngineDialogs().Warning(KDXError(kdxErrShrinkFailed, {file, error}).what());
      };
    }
  } catch (...) {
    DestroyHandle();
    throw;
  }
  // The session hears of the open only after every step has succeeded.
  FSession->DBNotification(TKDXDatabaseEvent::dbOpen, *this);
}

void TKDXDatabase::RepairOnOpen() {
  // A file version below 2.99 takes the conversion path, which always proceeds unless
  // NoRequestAutoRepair is set; any other file asks whether to repair.
  const bool convert = KDXEngineFileVersion(*FHandle) < kFirstCurrentFormatVersion;
  if (!(convert ? DoOnNeedConvert() : DoOnNeedRepair())) return;
  // The handle is destroyed before the rebuild, because a rebuild requires the component to be
  // closed.
  DestroyHandle();
  const bool savedNoRequest = FNoRequestAutoRepair;
  // While the flag is set, DoOnNeedRepair and DoOnNeedConvert answer false, so nothing inside the
  // repair asks again.
  FNoRequestAutoRepair = true;
  std::string log;
  try {
    RepairDatabase(log);
  } catch (...) {
    FNoRequestAutoRepair = savedNoRequest;
    // Every repair failure restores the flag and is reported as kdxErrCannotConvertDatabase; the
    // catch in OpenConnected then destroys the handle.
    KDXRaise(kdxErrCannotConvertDatabase);
  }
  FNoRequestAutoRepair = savedNoRequest;
  if (!log.empty()) KDXEngineDialogs().Warning(log);
  // The rebuilt file is opened with a new handle made from the current properties.
  CreateHandle();
  ConnectHandle();
}

bool TKDXDatabase::GetPassword() {
  // A handler wins over SilentMode; its continueOpen stays false unless it sets it, and false ends
  // the retries.
  if (OnPassword) {
    bool continueOpen = false;
    OnPassword(*this, continueOpen);
    return continueOpen;
  }
  if (FSilentMode) return false;
  // The dialog edits FPassword in place, so the next attempt uses what was typed.
  return KDXEngineDialogs().PasswordDialog("", FPassword);
}

bool TKDXDatabase::DoOnNeedRepair() {
  if (FNoRequestAutoRepair) return false;
  if (OnNeedRepair) {
    bool doRepair = false;
    OnNeedRepair(*this, doRepair);
    return doRepair;
  }
  // RepairOnOpen calls this only outside SilentMode, so the dialog is never shown silently from
  // there.
  return KDXEngineDialogs().Confirmation("Database file was not correctly closed last time. Do you want to repair it?");
}

bool TKDXDatabase::DoOnNeedConvert() {
  if (FNoRequestAutoRepair) return false;
  KDXEngineDialogs().Information(
      "Database file you are opening is of old format. It will be converted to the current Tamsel Database format "
      "now. It is recommended to make a backup of the database before continuing.");
  // A conversion always proceeds once the user has been informed.
  return true;
}

void TKDXDatabase::Close() {
  if (!FHandle) return;
  // The session is notified while the database is still connected and its datasets are still open.
  if (FSession) FSession->DBNotification(TKDXDatabaseEvent::dbClose, *this);
  CloseDataSets();
  // A handle given through SetHandle, or shared from a component that was given one, is only
  // forgotten; any other handle loses this component's share.
  if (FAcquiredHandle && !FOwnedHandle) {
    FHandle = nullptr;
    FAcquiredHandle = false;
  } else {
    DestroyHandle();
  }
  FRefCount = 0;
  // ReadOnly goes back to what was asked for, dropping a read-only state the engine imposed on the
  // last open.
  FReadOnly = FReadOnlyRequested;
}

void TKDXDatabase::AddDataSet(TKDXDatabaseClient* dataSet) {
  // Adding a dataset already in the list does nothing.
  if (std::find(FDataSets.begin(), FDataSets.end(), dataSet) == FDataSets.end()) FDataSets.push_back(dataSet);
}

void TKDXDatabase::RemoveDataSet(TKDXDatabaseClient* dataSet) {
  // Removes every occurrence of the dataset; an absent one is a no-op.
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), dataSet), FDataSets.end());
}

void TKDXDatabase::CloseDataSets() {
  // Disconnecting removes a dataset from the list; one that does not is
  // taken off here, so the loops always end.
  auto disconnect = [this](TKDXDatabaseClient* dataSet) {
    dataSet->Disconnect();
    RemoveDataSet(dataSet);
  };
  for (;;) {
    // The search starts again each round, because a disconnect changes the vector and invalidates
    // its iterators.
    auto query = std::find_if(FDataSets.begin(), FDataSets.end(), [](auto* d) { return d->IsQuery(); });
    if (query == FDataSets.end()) break;
    disconnect(*query);
  }
  while (!FDataSets.empty()) disconnect(FDataSets.back());
}

// ---- The file --------------------------------------------------------------------------------

std::unique_ptr<TKDXDatabase::TExclusiveProof> TKDXDatabase::ProveUnused(const std::string& action) const {
  try {
    return std::make_unique<TExclusiveProof>(EnvOr(FEnv).Open(FDatabaseFileName, kavel::os::Access::ReadWrite,
                                                              kavel::os::Share::Exclusive,
                                                              kavel::os::Disposition::OpenExisting));
  } catch (const kavel::os::OsError& e) {
    // Error never returns: a missing file, a sharing violation, or any other OS error each ends in
    // its own message.
    if (e.code() == ENOENT) Error(KDXComponentMessage(KDXComponentText::DatabaseFileMissing, {FDatabaseFileName}));
    if (e.code() == kavel::os::kSharingViolation)
      Error(KDXComponentMessage(KDXComponentText::DatabaseFileInUse, {action, FDatabaseFileName}));
    Error(KDXComponentMessage(KDXComponentText::DatabaseFileFailed, {action, FDatabaseFileName, OsMessage(e)}));
  }
}

void TKDXDatabase::CreateDatabase(bool replaceExisting) {
  CheckFileOperation();
  TKDXSessionLock lock(*FSession);
  kavel::os::Env& env = EnvOr(FEnv);
  std::unique_ptr<TExclusiveProof> proof;
  // Without an existing file the proof stays null, so the replacement is told not to replace.
  if (env.FileExists(FDatabaseFileName)) {
    if (!replaceExisting) Error(KDXComponentMessage(KDXComponentText::DatabaseExists, {FDatabaseFileName}));
    proof = ProveUnused("replace");
  }
  try {
    // The new file is whole before it takes the name: a failure leaves the
    // old file, or no file, never a half-written database.
    // Without a file to replace, one that appeared meanwhile is not
    // replaced either.
    kavel::os::Replacement fresh(env, FDatabaseFileName, {proof != nullptr, std::nullopt, FCreateFlushed});
    CreateHandle();
    // The engine writes to the replacement's own path, not to the final name.
    FHandle->FDatabaseFileName = fresh.Path();
    FHandle->CreateDatabase();
    // The handle is destroyed before Commit, so the new file is closed when it takes the name.
    DestroyHandle();
    fresh.Commit();
  } catch (const kavel::os::OsError& e) {
    DestroyHandle();
    // EEXIST means a file appeared under the name after the existence check.
    if (e.code() == EEXIST) Error(KDXComponentMessage(KDXComponentText::DatabaseExists, {FDatabaseFileName}));
    Error(KDXComponentMessage(KDXComponentText::CannotCreateDatabase, {FDatabaseFileName, OsMessage(e)}));
  } catch (...) {
    DestroyHandle();
    throw;
  }
}

void TKDXDatabase::DeleteDatabase() {
  CheckFileOperation();
  TKDXSessionLock lock(*FSession);
  // The proof is held through the delete, so nobody opens the file between the check and the
  // deletion.
  const auto proof = ProveUnused("delete");
  try {
    EnvOr(FEnv).DeleteFile(FDatabaseFileName);
  } catch (const kavel::os::OsError& e) {
    Error(KDXComponentMessage(KDXComponentText::DatabaseFileFailed, {"delete", FDatabaseFileName, OsMessage(e)}));
  }
}

void TKDXDatabase::RenameDatabase(const std::string& newDatabaseFileName) {
  CheckFileOperation();
  TKDXSessionLock lock(*FSession);
  const auto proof = ProveUnused("rename");
  try {
    kavel::os::Env& env = EnvOr(FEnv);
    env.RenameFileNoReplace(FDatabaseFileName, newDatabaseFileName);
    // The new folder is always flushed; the old folder is flushed as well only when the rename
    // moved the file to another folder.
    env.SyncFolder(FolderOf(newDatabaseFileName));
    if (FolderOf(FDatabaseFileName) != FolderOf(newDatabaseFileName)) env.SyncFolder(FolderOf(FDatabaseFileName));
  } catch (const kavel::os::OsError& e) {
    if (e.code() == EEXIST)
      Error(KDXComponentMessage(KDXComponentText::RenameTargetExists, {FDatabaseFileName, newDatabaseFileName}));
    Error(KDXComponentMessage(KDXComponentText::DatabaseFileFailed, {"rename", FDatabaseFileName, OsMessage(e)}));
  }
  // The component takes the new name only after the rename has succeeded.
  FDatabaseFileName = newDatabaseFileName;
}

void TKDXDatabase::TruncateDatabase() {
  CheckFileOperation();
  const bool savedExclusive = FExclusive;
  // The truncation opens exclusively; the user's setting is restored on both paths, and the
  // database is closed on both.
  FExclusive = true;
  try {
    Open();
    KDXTruncateEngineDatabase(*FHandle);
  } catch (...) {
    Close();
    FExclusive = savedExclusive;
    throw;
  }
  Close();
  FExclusive = savedExclusive;
}

void TKDXDatabase::MakeExecutableDatabase(const std::string& exeStubFileName, const std::string& exeDbFileName) {
  kavel::os::Env& env = EnvOr(FEnv);
  if (!env.FileExists(FDatabaseFileName))
    Error(KDXComponentMessage(KDXComponentText::DatabaseFileMissing, {FDatabaseFileName}));
  if (!env.FileExists(exeStubFileName))
    Error(KDXComponentMessage(KDXComponentText::ExeStubUnreadable, {exeStubFileName}));
  // The output must be neither the database nor the stub, since writing it would replace a file
  // that is still being read.
  if (SameFile(env, exeDbFileName, FDatabaseFileName))
    Error(KDXComponentMessage(KDXComponentText::ExeIsDatabase, {exeDbFileName}));
  if (SameFile(env, exeDbFileName, exeStubFileName))
    Error(KDXComponentMessage(KDXComponentText::ExeIsStub, {exeDbFileName}));
  try {
    auto stubFile = env.Open(exeStubFileName, kavel::os::Access::ReadOnly, kavel::os::Share::DenyNone,
                             kavel::os::Disposition::OpenExisting);
    // DenyWrite keeps the database from changing while it is copied.
    auto databaseFile = env.Open(FDatabaseFileName, kavel::os::Access::ReadOnly, kavel::os::Share::DenyWrite,
                                 kavel::os::Disposition::OpenExisting);
    // The program keeps the stub's permissions: it must stay executable.
    const std::uint32_t permissions = env.Stat(exeStubFileName).permissions;
    kavel::os::AtomicReplace(
        env, exeDbFileName,
        [&](kavel::os::EnvFile& out) {
          std::vector<std::uint8_t> block(kCopyBlockSize);
          // `written` carries on from one input to the next, so the database bytes follow the
          // stub; a 3 MiB stub puts the database at offset 3,145,728.
          std::int64_t written = 0;
          for (const kavel::os::EnvFile* in : {stubFile.get(), databaseFile.get()}) {
            for (std::int64_t offset = 0;;) {
              const std::size_t got = in->ReadAtMost(offset, block.data(), block.size());
              // A read of 0 bytes marks the end of the current input.
              if (got == 0) break;
              out.WriteAt(written, block.data(), got);
              offset += static_cast<std::int64_t>(got);
              written += static_cast<std::int64_t>(got);
            }
          }
          // Returning true lets AtomicReplace put the finished file in place.
          return true;
        },
        {true, permissions});
  } catch (const kavel::os::OsError& e) {
    Error(KDXComponentMessage(KDXComponentText::CannotMakeExe, {exeDbFileName, OsMessage(e)}));
  }
}

std::int32_t TKDXDatabase::GetDBFileConnectionsCount() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckActive();
  // Requires a connected database; a closed one raises through CheckActive.
  return KDXEngineConnectionsCount(*FHandle);
}

void TKDXDatabase::FlushBuffers() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckActive();
  FHandle->FlushBuffers();
}

void TKDXDatabase::GetTablesList(std::vector<std::string>& list) {
  list.clear();
  const bool wasConnected = Connected();
  // Opens only for the listing and closes again on both the success and the failure path.
  if (!wasConnected) Open();
  try {
    FHandle->GetTablesList(list);
  } catch (...) {
    if (!wasConnected) Close();
    throw;
  }
  if (!wasConnected) Close();
}

bool TKDXDatabase::TableExists(const std::string& tableName) {
  // Unlike GetTablesList, this leaves open a database it had to open.
  if (!Connected()) Open();
  return FHandle->TableExists(tableName);
}

// ---- Transactions ----------------------------------------------------------------------------

void TKDXDatabase::StartTransaction() {
  CheckActive();
  // Starting a transaction while one is running raises.
  if (InTransaction()) Error(KDXComponentMessage(KDXComponentText::AlreadyInTransaction));
  FHandle->StartTransaction();
}

void TKDXDatabase::Commit(bool doFlushBuffers) {
  CheckActive();
  // The component does not check here whether a transaction is running; the handle receives the
  // call as it is.
  FHandle->Commit(doFlushBuffers);
}

void TKDXDatabase::Rollback() {
  CheckActive();
  FHandle->Rollback();
}

}  // namespace kdx
