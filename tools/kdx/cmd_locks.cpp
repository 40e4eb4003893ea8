// kdx locks: who uses a database file right now. Everything here is a
// probe: no slot, lock byte or file lock is ever taken, so looking never
// makes a connecting or locking process wait or fail. The answer can be
// stale the moment it is printed.
#include <cstdio>
#include <string>
#include <vector>

#include "KDXTool.h"
#include "KDXToolTexts.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "db/tables/KDXLockFiles.h"
#include "db/tables/KDXLocks.h"

namespace kdx::tool {

SharedUse ProbeSharedUse(TKDXDiskPageManager& pm) {
  SharedUse use;
  try {
    TKDXSystemDirectory directory(pm);
    directory.LoadDirectory();
    TKDXActiveSessionsFile sessions(pm);
    sessions.OpenFile(directory.GetFileFirstPageNo(TKDXDBFileType::dbftActiveSessionsList));
    use.SessionsFilePageNo = sessions.GetStartPageNo();
    use.SlotCount = sessions.GetMaxSessionCount();
    use.HeldSlots = sessions.ProbeHeldSlots();
    use.SingleUserHolder = static_cast<std::int32_t>(use.HeldSlots.size()) == use.SlotCount;
  } catch (const std::exception& e) {
    use.Problem = e.what();
  }
  return use;
}

namespace {

std::string SlotList(const std::vector<std::int32_t>& slots) {
  std::string out;
  for (const std::int32_t s : slots) out += (out.empty() ? "" : " ") + std::to_string(s);
  return out;
}

// One table's locks file: held bytes per session, the records behind held
// record bytes, and the exclusive (file) lock. False when the file could
// not be read.
bool PrintTableLocks(TKDXDiskPageManager& pm, const TKDXTableListItem& item) {
  std::printf("table %s\n", item.TableName.c_str());
  TKDXTableLocksFile locks(pm);
  try {
    locks.OpenFile(item.LocksFilePageNo);
    std::printf("  locks file page %d, %d sessions\n", item.LocksFilePageNo, locks.GetMaxSessionCount());
    if (locks.ProbeFileLock()) std::printf("  exclusive (ltX) held by some session\n");
    const std::vector<std::uint8_t> held = locks.ProbeHeldBytes();
    bool any = false;
    for (std::size_t s = 0; s < held.size(); ++s) {
      if (held[s] == 0) continue;
      any = true;
      std::string types;
      for (int t = ltIS; t <= ltU; ++t)
        if (held[s] & (1u << t))
          types += std::string(types.empty() ? "" : " ") + KDXLockTypeName(static_cast<TKDXLockType>(t));
      std::printf("  session %zu: %s", s, types.c_str());
      if (held[s] & (1u << ltU)) {
        const TKDXPageItemID r = locks.ReadRecordSlot(static_cast<std::int32_t>(s));
        std::printf(" (record %d:%u)", r.PageNo, r.PageItemNo);
      }
      std::printf("\n");
    }
    if (!any) std::printf("  no lock bytes held\n");
    return true;
  } catch (const std::exception& e) {
    std::printf("  damage: %s\n", e.what());
    return false;
  }
}

}  // namespace

int RunLocks(const Args& args) {
  const ParsedArgs p = ParseArgs(args, {"--password"});
  if (p.positional.size() != 1) throw UsageError{ToolMessage(ToolText::ExactlyOneFile)};
  TKDXDiskPageManager pm;
  pm.SetOpenWithoutHeaderLock(true);
  OpenDatabaseReadOnly(pm, p.positional[0], p.Value("--password"));
  bool clean = true;
  const SharedUse use = ProbeSharedUse(pm);
  if (!use.Problem.empty()) {
    std::printf("sessions file      damage: %s\n", use.Problem.c_str());
    clean = false;
  } else {
    std::printf("sessions file      page %d, %d slots\n", use.SessionsFilePageNo, use.SlotCount);
    std::printf("held slots         %s\n", use.HeldSlots.empty() ? "none" : SlotList(use.HeldSlots).c_str());
    std::printf("single-user holder %s\n", use.SingleUserHolder ? "yes (every slot is held)" : "no");
  }
  try {
    TKDXSystemDirectory directory(pm);
    directory.LoadDirectory();
    TKDXTableListFile tables(pm);
    tables.OpenFile(directory.GetFileFirstPageNo(TKDXDBFileType::dbftTablesList));
    for (const TKDXTableListItem& item : tables.Items()) clean = PrintTableLocks(pm, item) && clean;
  } catch (const std::exception& e) {
    std::printf("table list         damage: %s\n", e.what());
    clean = false;
  }
  return clean ? 0 : 1;
}

}  // namespace kdx::tool
