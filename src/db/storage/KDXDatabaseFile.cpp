/*
 * Wraps an Env file handle and turns each OsError into an engine error that carries the file name,
 * the OS code and the OS message. Every public operation first checks that a file is open. Reads,
 * writes and size calls go through WithRetry, which runs the call once more: on the same handle
 * when the handle still answers a size query, or on a handle reopened with the stored name and
 * modes when it does not and FLockCount shows no byte locks held. Open and create record the name
 * and modes and zero that count, and SetEnv must come before either. FindSignature finds where the
 * database header lies inside the file.
 */
#include "db/storage/KDXDatabaseFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "db/storage/KDXPage.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXDetailTexts.h"
#include "platform/os/OsError.h"

namespace kdx {

namespace {
using kavel::os::OsError;

// A value outside the enum, such as one cast from a stored byte, falls through the switch and
// raises with its number.
kavel::os::Access ToAccess(TKDXAccessMode mode) {
  switch (mode) {
    case TKDXAccessMode::amReadOnly: return kavel::os::Access::ReadOnly;
    case TKDXAccessMode::amReadWrite: return kavel::os::Access::ReadWrite;
  }
  KDXRaise(kdxErrUnknownAccessMode, {static_cast<int>(mode)});
}

// The three share modes map one to one; any other value raises kdxErrUnknownShareMode.
kavel::os::Share ToShare(TKDXShareMode mode) {
  switch (mode) {
    case TKDXShareMode::smExclusive: return kavel::os::Share::Exclusive;
    case TKDXShareMode::smShareDenyNone: return kavel::os::Share::DenyNone;
    case TKDXShareMode::smShareDenyWrite: return kavel::os::Share::DenyWrite;
  }
  KDXRaise(kdxErrUnknownShareMode, {static_cast<int>(mode)});
}
}  // namespace

TKDXDatabaseFile::~TKDXDatabaseFile() = default;

// `operation` only names the refused call in the message.
void TKDXDatabaseFile::CheckOpen(const char* operation) const {
  if (!FFile) KDXRaise(kdxErrCannotPerformOperationClosedFile, {operation});
}

void TKDXDatabaseFile::SetEnv(kavel::os::Env& env) {
  // ReopenDatabaseFile opens again through FEnv, so the Env stays fixed while a handle is open.
  if (FFile) KDXRaise(kdxErrCannotPerformOperationOpenedFile, {"SetEnv"});
  FEnv = &env;
}

void TKDXDatabaseFile::CreateAndOpenFile(const std::string& fileName) {
  if (FFile) KDXRaise(kdxErrCannotPerformOperationOpenedFile, {"CreateFile"});
  if (fileName.empty()) KDXRaise(kdxErrCannotCreateFileBlankFileName);
  try {
    // Create-new in one step: a file that appears after a caller looked is
    // somebody's data, and checking first then replacing would destroy it.
    FFile = FEnv->Open(fileName, kavel::os::Access::ReadWrite, kavel::os::Share::Exclusive,
                       kavel::os::Disposition::CreateNew);
  } catch (const OsError& e) {
    KDXRaise(kdxErrCannotCreateFile2, {fileName, e.code(), e.SystemMessage()});
  }
  // Recorded only once the handle exists, because a failed open raises above and keeps the earlier
  // values. ReopenDatabaseFile reopens with exactly these.
  FFileName = fileName;
  FAccessMode = TKDXAccessMode::amReadWrite;
  FShareMode = TKDXShareMode::smExclusive;
  // A new handle holds no byte locks yet.
  FLockCount = 0;
}

void TKDXDatabaseFile::OpenFile(const std::string& fileName, TKDXAccessMode accessMode, TKDXShareMode shareMode) {
  if (FFile) KDXRaise(kdxErrCannotPerformOperationOpenedFile, {"OpenFile"});
  const auto access = ToAccess(accessMode);
  const auto share = ToShare(shareMode);
  try {
    FFile = FEnv->Open(fileName, access, share, kavel::os::Disposition::OpenExisting);
  } catch (const OsError& e) {
    // The OsError's detail is appended after ": " only when it has one.
    KDXRaise(kdxErrCannotOpenFileError,
             {fileName, e.code(), e.detail().empty() ? e.SystemMessage() : e.SystemMessage() + ": " + e.detail()});
  }
  FFileName = fileName;
  FAccessMode = accessMode;
  FShareMode = shareMode;
  FLockCount = 0;
}

void TKDXDatabaseFile::CloseFile() {
  CheckOpen("CloseFile");
  // The member is emptied before Close, so the object counts as closed even when Close then
  // raises.
  auto file = std::move(FFile);
  FLockCount = 0;
  try {
    file->Close();
  } catch (const OsError& e) {
    KDXRaise(kdxErrCannotCloseFileError, {FFileName, e.code(), e.SystemMessage()});
  }
}

// The size query is only a probe. True tells WithRetry to run the operation again, and false makes
// it rethrow the first error.
bool TKDXDatabaseFile::ReopenDatabaseFile() {
  try {
    (void)FFile->Size();
    return true;  // the handle still answers: retry on it
  } catch (const OsError&) {
  }
  if (FLockCount > 0) return false;
  try {
    auto fresh =
        FEnv->Open(FFileName, ToAccess(FAccessMode), ToShare(FShareMode), kavel::os::Disposition::OpenExisting);
    // The old handle is replaced only after the new open succeeded; on failure it stays as it was.
    FFile = std::move(fresh);
    return true;
  } catch (const OsError&) {
    return false;
  }
}

// Example: ReadAt fails with an I/O error and Size still answers, so the read runs a second time
// on the same handle. A short read is rethrown at once, without a second run.
template <class Op>
auto TKDXDatabaseFile::WithRetry(Op&& op) -> decltype(op()) {
  try {
    return op();
  } catch (const OsError& e) {
    // A read past the end stays past the end; retrying cannot help.
    if (e.code() == kavel::os::kShortRead || !ReopenDatabaseFile()) throw;
  }
  // The second attempt is outside the try, so whatever it throws reaches the caller's handler
  // unchanged.
  return op();
}

std::int64_t TKDXDatabaseFile::GetSize() {
  CheckOpen("GetSize");
  try {
    return WithRetry([&] { return FFile->Size(); });
  } catch (const OsError& e) {
    KDXRaise(kdxErrCannotGetFileSizeFile, {FFileName, e.code(), e.SystemMessage()});
  }
}

void TKDXDatabaseFile::SetSize(std::int64_t newSize) {
  CheckOpen("SetSize");
  try {
    WithRetry([&] { FFile->Truncate(newSize); });
  } catch (const OsError& e) {
    KDXRaise(kdxErrCannotTruncateFileBytes, {FFileName, newSize, e.code(), e.SystemMessage()});
  }
}

// The file's size for an error message; -1 when even that cannot be read,
// since the read or write error is the one to report.
std::int64_t TKDXDatabaseFile::FileSizeForMessage() const {
  try {
    return FFile->Size();
  } catch (const OsError&) {
    return -1;
  }
}

void TKDXDatabaseFile::RaiseIOError(const char* verb, KDXNativeErrorCode errorCode, std::int64_t position,
                                    std::int64_t count, std::int64_t fileSize, const OsError& e) const {
  KDXRaise(errorCode, KDXText::FileIO,
           {std::string(verb), FFileName, position, count, position, fileSize, e.code(), e.SystemMessage()});
}

void TKDXDatabaseFile::ReadBuffer(void* buffer, std::int64_t count, std::int64_t position,
                                  KDXNativeErrorCode errorCode) {
  CheckOpen("ReadBuffer");
  try {
    // Raised inside the try so it gets the same message as an OS failure, and so the size_t cast
    // below never sees a negative count.
    if (count < 0 || position < 0) throw OsError(EINVAL, "read", FFileName);
    WithRetry([&] { FFile->ReadAt(position, buffer, static_cast<std::size_t>(count)); });
  } catch (const OsError& e) {
    RaiseIOError(KDXDetailText(KDXDetail::ReadFrom).c_str(), errorCode, position, count, FileSizeForMessage(), e);
  }
}

// Reaching the end is no error here: the count comes back short. Only an OS error raises, and then
// always with kdxErrFileRead.
std::int64_t TKDXDatabaseFile::ReadBufferAtMost(void* buffer, std::int64_t count, std::int64_t position) {
  CheckOpen("ReadBuffer");
  try {
    return static_cast<std::int64_t>(
        WithRetry([&] { return FFile->ReadAtMost(position, buffer, static_cast<std::size_t>(count)); }));
  } catch (const OsError& e) {
    RaiseIOError(KDXDetailText(KDXDetail::ReadFrom).c_str(), kdxErrFileRead, position, count, -1, e);
  }
}

void TKDXDatabaseFile::WriteBuffer(const void* buffer, std::int64_t count, std::int64_t position,
                                   KDXNativeErrorCode errorCode) {
  CheckOpen("WriteBuffer");
  try {
    if (count < 0 || position < 0) throw OsError(EINVAL, "write", FFileName);
    // Runs once per call and outside WithRetry, so a retried write is covered only once. An
    // OsError thrown by the hook ends the write with this call's error.
    if (BeforeWrite) BeforeWrite(position, count);
    WithRetry([&] { FFile->WriteAt(position, buffer, static_cast<std::size_t>(count)); });
  } catch (const OsError& e) {
    RaiseIOError("Write to", errorCode, position, count, FileSizeForMessage(), e);
  }
}

void TKDXDatabaseFile::FlushFileBuffers() {
  CheckOpen("FlushFileBuffers");
  try {
    FFile->Flush();
  } catch (const OsError& e) {
    KDXRaise(kdxErrCannotFlushFileBuffersFile, {FFileName, e.code(), e.SystemMessage()});
  }
}

bool TKDXDatabaseFile::LockByte(std::int64_t offset, std::int64_t count) {
  CheckOpen("LockByte");
  try {
    // The count rises only for a granted lock; a refused one returns false without raising.
    const bool granted = FFile->Lock(offset, count);
    if (granted) ++FLockCount;
    return granted;
  } catch (const OsError& e) {
    KDXRaise(kdxErrLockFailure, {FFileName, std::string(e.what())});
  }
}

bool TKDXDatabaseFile::UnlockByte(std::int64_t offset, std::int64_t count) {
  CheckOpen("UnlockByte");
  try {
    const bool released = FFile->Unlock(offset, count);
    // Held at zero, so an unlock that no counted lock matches cannot push the count negative and
    // block every later reopen.
    if (released && FLockCount > 0) --FLockCount;
    return released;
  } catch (const OsError& e) {
    KDXRaise(kdxErrLockFailure, {FFileName, std::string(e.what())});
  }
}

bool TKDXDatabaseFile::IsRegionLocked(std::int64_t offset, std::int64_t count) {
  CheckOpen("IsRegionLocked");
  try {
    return FFile->IsLocked(offset, count);
  } catch (const OsError& e) {
    KDXRaise(kdxErrLockFailure, {FFileName, std::string(e.what())});
  }
}

std::int64_t TKDXDatabaseFile::FindSignature() {
  CheckOpen("FindSignature");
  constexpr std::int64_t kSigLen = static_cast<std::int64_t>(KDXDBSignature.size());
  constexpr std::int64_t kHeader = TKDXDBHeader::kSize;
  auto isCorrectHeader = [](const std::uint8_t* p) {
    // Compared through data() and size(): begin() and end() of a constant
    // view may name two different copies of the literal under some compilers.
    return std::memcmp(p, KDXDBSignature.data(), KDXDBSignature.size()) == 0 &&
           KDXGetI16(p + kSigLen) == KDXDBHeaderSize;
  };
  // Zero-filled, so bytes past a short read compare as zeros.
  std::uint8_t first[kSigLen + kHeader] = {};
  if (ReadBufferAtMost(first, sizeof first, 0) >= kHeader && isCorrectHeader(first)) return 0;

  // A hit counts only when its whole header was read, so blocks overlap by
  // a header's length: with less, a header starting just before a block's
  // end would be missed by both blocks.
  constexpr std::int64_t kBlock = 10000;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlock));
  const std::int64_t size = GetSize();
  // Each block starts kHeader bytes before the previous one ended. With a kHeader of H, blocks
  // start at 0, 10000-H, 20000-2H and so on.
  for (std::int64_t start = 0; start < size; start += kBlock - kHeader) {
    const std::int64_t got = ReadBufferAtMost(block.data(), kBlock, start);
    for (std::int64_t i = 0; i + kHeader <= got; ++i)
      if (block[static_cast<std::size_t>(i)] == 'T' && isCorrectHeader(block.data() + i)) return start + i;
    // A short block means the end of the file was reached.
    if (got < kBlock) break;
  }
  // No header found gives 0, the same as a header at the start. OpenDatabase then reads the header
  // at 0 and raises on its signature.
  return 0;
}

}  // namespace kdx
