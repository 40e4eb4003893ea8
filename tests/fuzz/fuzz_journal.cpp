// A rollback journal of arbitrary bytes beside a database whose last commit
// was cut off: the open, the check of the journal and the rollback must
// answer with the engine's exceptions, never crash, hang, leak or write
// outside the file. The input's header is made to name the file and its
// State (its checksum recomputed), so that its counts, sizes and entries
// are what gets exercised.
#include <cstdint>
#include <string>
#include <vector>

#include "db/core/KDXCrc32.h"
#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "db/storage/KDXJournal.h"
#include "platform/os/Env.h"

namespace {

const std::string kPath = "/fuzz/db.kdx";

// A new database whose header says a commit was cut off.
const std::string& CutDatabase() {
  static const std::string image = [] {
    kavel::os::MemEnv env;
    kdx::KDXCreateDiskDatabase(kPath, {}, 8, 4096, 50, env);
    std::string bytes = env.Contents(kPath);
    bytes[kdx::TKDXDBHeader::kWriteChangesState] = static_cast<char>(kdx::WriteChangesStarted);
    return bytes;
  }();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavel::os::MemEnv env;
  env.SetContents(kPath, CutDatabase());
  const std::string before = env.Contents(kPath);
  std::vector<std::uint8_t> journal(data, data + size);
  constexpr auto kHeader = static_cast<std::size_t>(kdx::TKDXRollbackJournal::kHeaderSize);
  if (journal.size() >= kHeader) {
    kdx::TKDXDatabaseFile probe;
    probe.SetEnv(env);
    probe.OpenFile(kPath, kdx::TKDXAccessMode::amReadOnly, kdx::TKDXShareMode::smShareDenyNone);
    const kavel::os::FileIdentity id = probe.Identity();
    probe.CloseFile();
    kdx::StoreU64(journal.data() + 8, id.device);
    kdx::StoreU64(journal.data() + 16, id.inode);
    kdx::StoreI32(journal.data() + 24,
                  kdx::LoadI32(reinterpret_cast<const std::uint8_t*>(before.data()) + kdx::TKDXDBHeader::kState));
    kdx::StoreU32(journal.data() + 44, kdx::KDXCRC32(journal.data(), 44));
  }
  env.SetContents(kdx::TKDXRollbackJournal::PathFor(kPath), std::string(journal.begin(), journal.end()));
  try {
    kdx::TKDXDiskPageManager pm;
    pm.DatabaseFile().SetEnv(env);
    pm.SetLockRetry(1, 0);
    bool multiUser = false, repairNeeded = false, readOnly = false;
    pm.OpenDatabase(kPath, {"", kdx::DefaultCryptoAlgorithm}, multiUser, false, repairNeeded, readOnly);
    (void)pm.RollBackInterruptedCommit();
    // A journal that was not applied (it stays) wrote nothing.
    if (env.FileExists(kdx::TKDXRollbackJournal::PathFor(kPath)) && env.Contents(kPath) != before) __builtin_trap();
  } catch (const kdx::EKDXException&) {
    // The expected outcome for a journal that cannot be read back.
  }
  return 0;
}
