#include "db/storage/KDXDatabaseCheck.h"

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

#include "db/core/KDXConst.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"

namespace kdx {

namespace {

// The file as the maps describe it, read once.
struct TScan {
  TKDXMapGeometry geometry;
  std::int32_t total = 0;
  std::vector<bool> used;  // PFS bit per page
  std::vector<std::uint8_t> extentValue;
  std::vector<TKDXDiskPageHeader> headers;
  std::vector<bool> readable;
  // All zero on disk: taken by the maps, never written by a commit.
  std::vector<bool> blank;
};

TScan Scan(TKDXDiskPageManager& pm, std::vector<TKDXCheckProblem>* problems) {
  auto report = [&](std::int32_t pageNo, std::string text) {
    if (problems) problems->push_back({pageNo, std::move(text)});
  };
  // A sole writer keeps the maps of the pages it took in memory until its
  // next commit; the file is checked with them.
  pm.WriteDeferredAllocation();
  TScan s;
  s.geometry = {pm.GetDbHeader().PageCountInExtent, pm.PageDataSize()};
  s.total = pm.GetDbHeader().TotalPageCount;
  const auto total = static_cast<std::size_t>(s.total);
  s.used.assign(total, false);
  s.headers.resize(total);
  s.readable.assign(total, false);
  s.blank.assign(total, false);
  const std::int64_t extents = (s.total + s.geometry.PageCountInExtent - 1) / s.geometry.PageCountInExtent;
  s.extentValue.assign(static_cast<std::size_t>(extents), 0);
  std::vector<std::uint8_t> page(pm.PageSize());
  for (std::int32_t n = 0; n < s.total; ++n) {
    try {
      pm.ReadRawPage(n, page.data(), kdxErrErrorReadingDatabaseFilePage);
    } catch (const std::exception& e) {
      report(n, e.what());
      continue;
    }
    s.readable[static_cast<std::size_t>(n)] = true;
    s.blank[static_cast<std::size_t>(n)] = std::all_of(page.begin(), page.end(), [](std::uint8_t b) { return b == 0; });
    s.headers[static_cast<std::size_t>(n)] = TKDXDiskPageHeader::DecodeFrom(page);
    const std::uint8_t* data = page.data() + KDXPageHeaderSize;
    if (n % s.geometry.PFSPagesAddressed() == 0) {
      if (s.headers[static_cast<std::size_t>(n)].PageType != ptPFS) {
        report(n, "map page is not a PFS page");
        continue;
      }
      for (std::int32_t bit = 0; bit < s.geometry.PFSPagesAddressed() && n + bit < s.total; ++bit)
        s.used[static_cast<std::size_t>(n + bit)] = (data[bit / 8] >> (bit % 8) & 1) != 0;
    } else if (s.geometry.IsPagePfsOrEam(n)) {
      if (s.headers[static_cast<std::size_t>(n)].PageType != ptEAM) {
        report(n, "map page is not an EAM page");
        continue;
      }
      const std::int64_t position = n / s.geometry.EAMPagesAddressed();
      for (std::int64_t k = 0; k < s.geometry.EAMExtentsAddressed(); ++k) {
        const std::int64_t e = position * s.geometry.EAMExtentsAddressed() + k;
        if (e >= extents) break;
        s.extentValue[static_cast<std::size_t>(e)] = static_cast<std::uint8_t>(data[k / 4] >> (2 * (k % 4)) & 3);
      }
    }
  }
  return s;
}

// The first page of one of the database's own files; a directory that names
// none is damage, not an empty database.
std::int32_t RequiredFile(const TKDXSystemDirectory& directory, TKDXDBFileType type, const char* name) {
  const std::int32_t pageNo = directory.GetFileFirstPageNo(type);
  if (pageNo == INVALID_PAGE_NO) throw std::runtime_error(std::string("the system directory names no ") + name);
  return pageNo;
}

}  // namespace

TKDXDatabaseSummary KDXSummarizeDatabase(TKDXDiskPageManager& pm) {
  const TScan s = Scan(pm, nullptr);
  TKDXDatabaseSummary sum;
  for (std::int32_t n = 0; n < s.total; ++n) {
    const auto i = static_cast<std::size_t>(n);
    if (s.geometry.IsPagePfsOrEam(n)) {
      (n % s.geometry.PFSPagesAddressed() == 0 ? sum.PfsPageCount : sum.EamPageCount)++;
      continue;
    }
    if (!s.used[i]) {
      ++sum.FreePageCount;
      continue;
    }
    ++sum.UsedPageCount;
    if (s.readable[i] && s.headers[i].PageType <= KDXLastPageType) ++sum.PagesByType[s.headers[i].PageType];
  }
  sum.ExtentCount = static_cast<std::int32_t>(s.extentValue.size());
  for (std::uint8_t v : s.extentValue)
    if (v & 2) ++sum.FullExtentCount;
  try {
    TKDXSystemDirectory directory(pm);
    directory.LoadDirectory();
    TKDXTableListFile tables(pm);
    tables.OpenFile(RequiredFile(directory, TKDXDBFileType::dbftTablesList, "table list"));
    sum.TableCount = static_cast<std::int32_t>(tables.Items().size());
    TKDXInternalDBDirectAccessFile sessions(pm, ptActiveSessionList);
    sessions.OpenFile(RequiredFile(directory, TKDXDBFileType::dbftActiveSessionsList, "sessions list"));
    sum.SessionSlots = sessions.GetSize();
  } catch (const std::exception& e) {
    // The summary shows what could be read, and says why it stopped.
    sum.Problem = e.what();
  }
  return sum;
}

namespace {

// The context a table check works in: claims go into the same map of
// owners as the database's own files.
class TContext : public TKDXCheckContext {
 public:
  TContext(TKDXDiskPageManager& pm, std::function<bool(std::int32_t, const std::string&)> claim,
           const std::map<std::int32_t, std::string>& owners, std::vector<TKDXCheckProblem>& problems)
      : FPM(pm), FClaim(std::move(claim)), FOwners(owners), FProblems(problems) {}
  TKDXDiskPageManager& PageManager() override { return FPM; }
  bool Claim(std::int32_t pageNo, const std::string& owner) override { return FClaim(pageNo, owner); }
  std::string OwnerOf(std::int32_t pageNo) const override {
    const auto it = FOwners.find(pageNo);
    return it == FOwners.end() ? std::string() : it->second;
  }
  void Report(std::int32_t pageNo, std::string text) override { FProblems.push_back({pageNo, std::move(text)}); }
  void Waste(std::int32_t pageNo, std::string text) override {
    FProblems.push_back({pageNo, std::move(text), true});
  }
  void PagesUnknown() override { FPagesUnknown = true; }
  bool FPagesUnknown = false;

 private:
  TKDXDiskPageManager& FPM;
  std::function<bool(std::int32_t, const std::string&)> FClaim;
  const std::map<std::int32_t, std::string>& FOwners;
  std::vector<TKDXCheckProblem>& FProblems;
};

std::string PageTypeName(std::uint16_t type) {
  return type <= KDXLastPageType ? std::string(KDXPageTypeNames[type]) : "page type " + std::to_string(type);
}

// One check of a database file: the page scan, what has been reported, and
// which file or table structure owns each page in use. Each phase is one
// function; they run in the order of KDXCheckDatabase.
class TChecker {
 public:
  TChecker(TKDXDiskPageManager& pm, const TKDXTableCheck& checkTable)
      : FPM(pm), FCheckTable(checkTable), s(Scan(pm, &FProblems)), g(s.geometry) {
    FPlainPage.assign(static_cast<std::size_t>(s.total), false);
  }

  // Maps: every map page is marked used; extent entries agree with the PFS
  // bits; the header's last used page and version are what the maps say.
  void CheckMaps() {
    std::int32_t lastUsed = INVALID_PAGE_NO;
    for (std::int32_t n = 0; n < s.total; ++n) {
      if (g.IsPagePfsOrEam(n)) {
        if (!s.used[static_cast<std::size_t>(n)]) Report(n, "map page is not marked used");
      } else if (s.used[static_cast<std::size_t>(n)]) {
        lastUsed = n;
      }
    }
    const double version = FPM.GetDbHeader().Version;
    if (!(version >= KDXMinSafeVersion))
      Report(-1, "database version " + std::to_string(version) + " is not a supported version (" +
                     std::to_string(KDXMinSafeVersion) + " or later): the file needs a repair");
    if (lastUsed != FPM.GetDbHeader().LastUsedPageNo)
      Waste(-1, "header LastUsedPageNo is " + std::to_string(FPM.GetDbHeader().LastUsedPageNo) + ", maps say " +
                    std::to_string(lastUsed));
    for (std::size_t e = 0; e < s.extentValue.size(); ++e) {
      bool anyFree = false;
      for (std::int64_t p = static_cast<std::int64_t>(e) * g.PageCountInExtent;
           p < static_cast<std::int64_t>(e + 1) * g.PageCountInExtent; ++p)
        anyFree = anyFree || p >= s.total || !s.used[static_cast<std::size_t>(p)];
      const bool markedFull = (s.extentValue[e] & 2) != 0;
      if (markedFull == anyFree)
        Waste(static_cast<std::int32_t>(e * static_cast<std::size_t>(g.PageCountInExtent)),
              "extent " + std::to_string(e) +
                  (markedFull ? " is marked full but has a free page" : " is full but not marked so"));
    }
  }

  // Every page in use belongs to one owner: a file of the database, or a
  // structure of a table.
  void CheckFiles() {
    Guarded(KDXFirstPageNoSystemDirectory, [&] {
      TKDXSystemDirectory directory(FPM);
      directory.LoadDirectory();
      Walk(KDXFirstPageNoSystemDirectory, ptFileSystemDirectory, "system directory",
           static_cast<std::int64_t>(directory.Items().size()) * 5, false);
      const std::int32_t sessionsPage =
          RequiredFile(directory, TKDXDBFileType::dbftActiveSessionsList, "sessions list");
      Guarded(sessionsPage, [&] {
        TKDXInternalDBDirectAccessFile sessions(FPM, ptActiveSessionList);
        sessions.OpenFile(sessionsPage);
        Walk(sessionsPage, ptActiveSessionList, "sessions list", sessions.GetSize(), true);
      });
      const std::int32_t listPage = RequiredFile(directory, TKDXDBFileType::dbftTablesList, "table list");
      Guarded(listPage, [&] { CheckTables(listPage); });
    });
  }

  // Only when every table told its pages can a page no one claims be lost.
  void ReportUnowned() {
    if (!FTablesChecked || FPagesUnknown) return;
    for (std::int32_t n = 0; n < s.total; ++n) {
      const auto i = static_cast<std::size_t>(n);
      if (g.IsPagePfsOrEam(n) || !s.used[i] || !s.readable[i] || s.blank[i] || FOwner.count(n)) continue;
      Report(n, "a " + PageTypeName(s.headers[i].PageType) + " in use that no table or file of the database owns");
    }
  }

  // Pages are taken on disk when a transaction adds them and written when it
  // commits, so a stopped process can leave pages taken and never written.
  // Such a page holds nothing and no file reaches it; a repair gives it
  // back. A blank page that a file reaches, or that is damaged in any other
  // way, was reported before and is not also called unused.
  void ReportUnwritten() {
    FDamaged.assign(static_cast<std::size_t>(s.total), false);
    for (const auto& p : FProblems)
      if (p.PageNo >= 0 && p.PageNo < s.total && !p.OnlyWastesSpace)
        FDamaged[static_cast<std::size_t>(p.PageNo)] = true;
    for (std::int32_t n = 0; n < s.total; ++n) {
      const auto i = static_cast<std::size_t>(n);
      if (!g.IsPagePfsOrEam(n) && s.used[i] && s.blank[i] && !FOwner.count(n) && !FDamaged[i])
        Waste(n, "page is taken but was never written (left by an interrupted transaction)");
    }
  }

  // Page CRCs of every used enciphered page not already found damaged.
  void CheckCiphers() {
    if (!FPM.GetEncrypted()) return;
    std::vector<std::uint8_t> page(FPM.PageSize());
    for (std::int32_t n = 0; n < s.total; ++n) {
      const auto i = static_cast<std::size_t>(n);
      if (g.IsPagePfsOrEam(n) || !s.used[i] || !s.readable[i] || s.blank[i] || FPlainPage[i] || FDamaged[i]) continue;
      // Lock files of tables are plain too; they are direct-access.
      if (s.headers[i].PageType == ptTableLocksFile || s.headers[i].PageType == ptActiveSessionList) continue;
      Guarded(n, [&] {
        FPM.ReadRawPage(n, page.data(), kdxErrErrorReadingDatabaseFilePage);
        FPM.DecipherRawPage(n, page.data());
      });
    }
  }

  std::vector<TKDXCheckProblem> TakeProblems() { return std::move(FProblems); }

 private:
  void Report(std::int32_t pageNo, std::string text) { FProblems.push_back({pageNo, std::move(text)}); }
  void Waste(std::int32_t pageNo, std::string text) { FProblems.push_back({pageNo, std::move(text), true}); }

  void Guarded(std::int32_t pageNo, const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      Report(pageNo, e.what());
    }
  }

  // Makes `name` the owner of the page; false when the page cannot be read
  // as that owner's (outside the file, owned already, unreadable, wiped).
  bool Claim(std::int32_t pageNo, const std::string& name) {
    if (pageNo < 0 || pageNo >= s.total || g.IsPagePfsOrEam(pageNo)) {
      Report(pageNo, name + ": points outside the file or at a map page");
      return false;
    }
    const auto i = static_cast<std::size_t>(pageNo);
    if (auto [it, fresh] = FOwner.emplace(pageNo, name); !fresh) {
      Report(pageNo, name + ": page already belongs to " + it->second);
      return false;
    }
    if (!s.used[i]) Report(pageNo, name + ": page in use is marked free");
    if (!s.readable[i]) return false;
    if (s.blank[i]) {
      // A page something reaches was written by a commit: all zero, it was wiped.
      Report(pageNo, name + ": page is all zero");
      return false;
    }
    return true;
  }

  // Claims the chain of pages from `start`, each of `type`, enough for
  // `bytes` when that is known (not negative).
  void Walk(std::int32_t start, std::uint16_t type, const std::string& name, std::int64_t bytes, bool plain) {
    std::int32_t pageNo = start;
    std::int64_t count = 0;
    while (pageNo != INVALID_PAGE_NO) {
      // A page reached twice is a cycle or a page shared with another file.
      if (!Claim(pageNo, name)) return;
      const auto i = static_cast<std::size_t>(pageNo);
      if (s.headers[i].PageType != type)
        Report(pageNo,
               name + ": a " + PageTypeName(s.headers[i].PageType) + " where a " + PageTypeName(type) + " belongs");
      FPlainPage[i] = plain;
      ++count;
      pageNo = s.headers[i].NextPageNo;
    }
    const std::int64_t needed = (bytes + 10 + g.PageDataSize - 1) / g.PageDataSize;
    if (bytes >= 0 && count < needed)
      Report(start,
             name + ": " + std::to_string(count) + " pages hold fewer than its " + std::to_string(bytes) + " bytes");
  }

  // Each transacted file is read whole: its stored bytes (compressed ones
  // inflated) must come back. A table check reads them itself.
  void ReadWhole(std::int32_t start, std::uint16_t type, const std::string& what) {
    if (FCheckTable) return;
    Guarded(start, [&] {
      try {
        TKDXInternalDBTransactedAccessFile file(FPM, type);
        file.OpenFile(start);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.GetSize(TKDXPageManager::SystemSessionID)));
        file.ReadFile(TKDXPageManager::SystemSessionID, bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
      } catch (const std::exception& e) {
        throw std::runtime_error(what + " cannot be read: " + e.what());
      }
    });
  }

  // The table list and each table's files; then, with a table check, the
  // structures each table says are its own.
  void CheckTables(std::int32_t listPage) {
    TKDXTableListFile tables(FPM);
    tables.OpenFile(listPage);
    Walk(listPage, ptTableList, "table list",
         static_cast<std::int64_t>(tables.Items().size() * TKDXTableListItem::kSize), false);
    for (const auto& t : tables.Items()) {
      const std::string name = "table '" + t.TableName + "'";
      if (t.MetaDataFilePageNo != INVALID_PAGE_NO) {
        Walk(t.MetaDataFilePageNo, ptTableMetaDataFile, name + " metadata", -1, false);
        ReadWhole(t.MetaDataFilePageNo, ptTableMetaDataFile, name + " metadata");
      }
      if (t.MostUpdatedFilePageNo != INVALID_PAGE_NO) {
        Walk(t.MostUpdatedFilePageNo, ptTableMostUpdatedFile, name + " change counter", -1, false);
        ReadWhole(t.MostUpdatedFilePageNo, ptTableMostUpdatedFile, name + " change counter");
      }
      if (t.LocksFilePageNo != INVALID_PAGE_NO) Walk(t.LocksFilePageNo, ptTableLocksFile, name + " locks", -1, true);
    }
    if (!FCheckTable) return;
    for (const auto& t : tables.Items()) {
      TContext context(
          FPM, [this](std::int32_t pageNo, const std::string& owner) { return Claim(pageNo, owner); }, FOwner,
          FProblems);
      try {
        FCheckTable(t, context);
      } catch (const std::exception& e) {
        // A check cut short could not claim the rest of its pages.
        Report(t.MetaDataFilePageNo, "table '" + t.TableName + "': " + e.what());
        context.PagesUnknown();
      }
      FPagesUnknown = FPagesUnknown || context.FPagesUnknown;
    }
    FTablesChecked = true;
  }

  TKDXDiskPageManager& FPM;
  const TKDXTableCheck& FCheckTable;
  std::vector<TKDXCheckProblem> FProblems;
  const TScan s;
  const TKDXMapGeometry& g;
  std::map<std::int32_t, std::string> FOwner;
  std::vector<bool> FPlainPage;  // pages of files stored unenciphered
  std::vector<bool> FDamaged;    // pages with a problem that is more than wasted space
  bool FTablesChecked = false;
  bool FPagesUnknown = false;
};

}  // namespace

std::vector<TKDXCheckProblem> KDXCheckDatabase(TKDXDiskPageManager& pm, const TKDXTableCheck& checkTable) {
  TChecker checker(pm, checkTable);
  checker.CheckMaps();
  checker.CheckFiles();
  checker.ReportUnowned();
  checker.ReportUnwritten();
  checker.CheckCiphers();
  return checker.TakeProblems();
}

}  // namespace kdx
