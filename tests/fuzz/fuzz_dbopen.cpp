// Opening a database file made of arbitrary bytes: the engine must answer
// with its own exceptions (EKDXException), never crash, hang or leak. A file
// that opens is also checked, read through the cache and given one page
// allocation and release, so the maps and chains it claims are exercised.
#include <cstdint>
#include <string>

#include "db/core/KDXExcept.h"
#include "db/storage/KDXDatabaseCheck.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "platform/os/Env.h"

namespace {

// The file lives in memory: no disk, no scratch folder, nothing left behind.
const std::string kPath = "/fuzz/db.kdx";

void Exercise(kavel::os::Env& env, const char* password) {
  kdx::TKDXDiskPageManager pm;
  pm.DatabaseFile().SetEnv(env);
  pm.SetLockRetry(1, 0);
  bool multiUser = false, repairNeeded = false, readOnly = false;
  pm.OpenDatabase(kPath, {password, kdx::DefaultCryptoAlgorithm}, multiUser, false, repairNeeded, readOnly);
  (void)kdx::KDXCheckDatabase(pm);
  (void)kdx::KDXSummarizeDatabase(pm);
  kdx::TKDXSystemDirectory directory(pm);
  directory.LoadDirectory();
  kdx::TKDXTableListFile tables(pm);
  const std::int32_t list = directory.GetFileFirstPageNo(kdx::TKDXDBFileType::dbftTablesList);
  if (list != kdx::INVALID_PAGE_NO) tables.OpenFile(list);
  const std::int32_t total = pm.GetDbHeader().TotalPageCount;
  for (std::int32_t n = 2; n < total && n < 64; ++n) {
    if (pm.FreeSpaceManager().IsPagePfsOrEam(n)) continue;
    try {
      (void)pm.GetPage(1, n, kdx::ptAnyPage, true);
    } catch (const kdx::EKDXException&) {
    }
  }
  kdx::TKDXPagePin page = pm.AddPage(1, kdx::ptTableRecord);
  const std::int32_t added = page->PageNo();
  page.Release();
  pm.ApplyChanges(1);
  pm.RemovePage(1, added);
  pm.ApplyChanges(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavel::os::MemEnv env;
  env.SetContents(kPath, std::string(reinterpret_cast<const char*>(data), size));
  for (const char* password : {"", "pw"}) {
    try {
      Exercise(env, password);
    } catch (const kdx::EKDXException&) {
      // The expected outcome for damaged files.
    }
  }
  return 0;
}
