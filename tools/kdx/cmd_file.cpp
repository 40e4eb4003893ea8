// kdx create / info / check: database files as a whole, for the people who
// look after them. info and check read the file read-only; the one thing
// they write is taking back a commit cut off in it, and only when they can
// have the file to themselves (as every program opening a file alone does).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "KDXTool.h"
#include "KDXToolCsv.h"
#include "KDXToolTexts.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXDatabaseCheck.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "db/storage/KDXJournal.h"
#include "db/tables/KDXTableCheck.h"
#include "platform/os/Env.h"

namespace kdx::tool {
namespace {

struct FileOptions {
  std::string password;
  std::string cipher;
  std::string pageSize;
  std::string extent;
  std::string maxConnections;
  bool json = false;
  bool force = false;
  std::vector<std::string> positional;
};

FileOptions ParseFileOptions(const Args& args, bool creating) {
  const ParsedArgs p =
      creating
          ? ParseArgs(args, {"--password", "--cipher", "--page-size", "--extent", "--max-connections"}, {"--force"})
          : ParseArgs(args, {"--password"}, {"--json"});
  FileOptions o;
  o.password = p.Value("--password");
  o.cipher = p.Value("--cipher");
  o.pageSize = p.Value("--page-size");
  o.extent = p.Value("--extent");
  o.maxConnections = p.Value("--max-connections");
  o.json = p.Flag("--json");
  o.force = p.Flag("--force");
  o.positional = p.positional;
  if (o.positional.size() != 1) throw UsageError{ToolMessage(ToolText::ExactlyOneFile)};
  return o;
}

std::int64_t Number(const std::string& text, std::int64_t fallback, const char* what, std::int64_t min,
                    std::int64_t max) {
  return text.empty() ? fallback : ParseNumber(text, what, min, max);
}

// Another process can hold a lock for a long time; say what we wait for.
void TellLockWaits(TKDXDiskPageManager& pm) {
  pm.OnLockWait = [](const std::string& what, std::uint32_t maxSeconds) {
    std::fprintf(stderr, "kdx: waiting for another process to release %s (up to %u s)...\n", what.c_str(), maxSeconds);
  };
}

// A commit cut off in the file is taken back first when kdx may (see
// TakeBackCutCommit); the file is then read without writing anything.
void OpenReadOnly(TKDXDiskPageManager& pm, const FileOptions& o) {
  TakeBackCutCommit(o.positional[0], o.password);
  OpenDatabaseReadOnly(pm, o.positional[0], o.password);
}

// What is said of a commit cut off in the file that kdx could not take back
// (others hold the file, or it may not be written): its journal will.
void TellJournalWill(const std::string& file) {
  std::printf("file: the last commit was cut off; its rollback journal '%s' puts the file back as it was when a "
              "program next opens it alone (%s)\n",
              TKDXRollbackJournal::PathFor(file).c_str(),
              kavel::os::Env::Posix().MayWrite(file) ? "another program holds it now" : "kdx may not write the file");
}

// A JSON string: UTF-8 passes through as its characters; control characters
// are escaped; a byte that is not UTF-8 (a file name in another encoding)
// becomes U+FFFD, so the output is always valid JSON.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = Utf8Length(s, i); n != 0) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

// JSON has no NaN or infinity: such a number is written as null.
std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

void OpenDatabaseReadOnly(TKDXDiskPageManager& pm, const std::string& file, const std::string& password) {
  TellLockWaits(pm);
  bool multiUser = false, repairNeeded = false, readOnly = true;
  pm.OpenDatabase(file, {password, DefaultCryptoAlgorithm}, multiUser, false, repairNeeded, readOnly);
}

bool TakeBackCutCommit(const std::string& file, const std::string& password) {
  {
    TKDXDiskPageManager peek;
    try {
      OpenDatabaseReadOnly(peek, file, password);
    } catch (const EKDXException&) {
      return false;  // the command's own open says what is wrong
    }
    if (!peek.JournalProblem().empty()) std::fprintf(stderr, "kdx: %s\n", peek.JournalProblem().c_str());
    if (!peek.CutCommitJournaled()) return false;
  }
  // Taken back only by a handle that has the file to itself: a process
  // reading along would keep pages of the cut commit in its cache.
  TKDXDiskPageManager pm;
  TellLockWaits(pm);
  bool multiUser = false, repairNeeded = false, readOnly = false;
  try {
    pm.OpenDatabase(file, {password, DefaultCryptoAlgorithm}, multiUser, true, repairNeeded, readOnly);
  } catch (const EKDXException&) {
    return true;  // others hold it: its journal waits for them to go
  }
  if (pm.IsReadOnly() || !pm.CutCommitJournaled()) return pm.CutCommitJournaled();
  if (!pm.RollBackInterruptedCommit()) {
    if (!pm.JournalProblem().empty()) std::fprintf(stderr, "kdx: %s\n", pm.JournalProblem().c_str());
    return false;  // the marker stays: the file needs a repair, and says so
  }
  std::fprintf(stderr, "kdx: %s: the last commit was cut off; its rollback journal put the file back as it was\n",
               file.c_str());
  return false;
}

std::string CutCommitWaitsText(const std::string& file) {
  return file +
         ": the last commit was cut off and another program holds the file; its rollback journal puts the file back "
         "when a program next opens it alone: run this again then";
}

std::uint8_t ParseCipherName(const std::string& name) {
  auto algorithm = KDXCryptoAlgorithmFromName(name);
  if (!algorithm) {
    std::string names;
    for (auto n : CryptoAlgorithmNames) names += (names.empty() ? "" : ", ") + std::string(n);
    throw UsageError{"unknown cipher '" + name + "' (one of " + names + ")"};
  }
  return static_cast<std::uint8_t>(*algorithm);
}

int RunCreate(const Args& args) {
  const FileOptions o = ParseFileOptions(args, true);
  TKDXPassword password{o.password, DefaultCryptoAlgorithm};
  if (!o.cipher.empty()) {
    if (o.password.empty()) throw UsageError{"--cipher needs --password"};
    password.CryptoAlgorithm = static_cast<TKDXCryptoAlgorithm>(ParseCipherName(o.cipher));
  }
  const auto pageSize =
      static_cast<std::uint16_t>(Number(o.pageSize, DefaultPageSize, "--page-size", KDXMinPageSize, 65535));
  const auto extent = static_cast<std::uint16_t>(Number(o.extent, DefaultExtentPageCount, "--extent", 1, 65535));
  const auto connections =
      static_cast<std::int32_t>(Number(o.maxConnections, DefaultMaxSessionCount, "--max-connections", 1, 1000000));
  // Creating over an existing file would throw its contents away.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(o.positional[0], ec))) {
    if (!o.force)
      throw UsageError{o.positional[0] + " already exists; kdx create never replaces a file unless --force is given"};
    // The engine only ever creates new files; --force is the user's word
    // that the old one may go.
    if (!std::filesystem::remove(o.positional[0], ec) || ec)
      throw UsageError{"cannot remove " + o.positional[0] + ": " + ec.message()};
  }
  KDXCreateDiskDatabase(o.positional[0], password, extent, pageSize, connections);
  std::printf("created %s\n", o.positional[0].c_str());
  return 0;
}

int RunInfo(const Args& args) {
  const FileOptions o = ParseFileOptions(args, false);
  TKDXDiskPageManager pm;
  OpenReadOnly(pm, o);
  const TKDXDBHeader& h = pm.GetDbHeader();
  const TKDXCryptoHeader& c = pm.GetCryptoHeader();
  const TKDXDatabaseSummary s = KDXSummarizeDatabase(pm);
  const SharedUse use = ProbeSharedUse(pm);
  const std::string cipher =
      h.IsEncrypted() ? std::string(KDXCryptoAlgorithmName(pm.GetPassword().CryptoAlgorithm)) : "";
  if (o.json) {
    std::printf("{\n  \"file\": %s,\n  \"headerBase\": %lld,\n", JsonString(o.positional[0]).c_str(),
                static_cast<long long>(pm.HeaderBase()));
    std::printf(
        "  \"header\": {\"version\": %s, \"pageSize\": %u, \"pageCountInExtent\": %u, \"totalPageCount\": %d, "
        "\"lastUsedPageNo\": %d, \"state\": %d, \"writeChangesState\": %u, \"encrypted\": %s},\n",
        JsonNumber(h.Version).c_str(), h.PageSize, h.PageCountInExtent, h.TotalPageCount, h.LastUsedPageNo, h.State,
        h.WriteChangesState, h.IsEncrypted() ? "true" : "false");
    std::printf("  \"crypto\": {\"algorithm\": %s, \"algorithmByte\": %u, \"mode\": %u, \"controlBlockCRC\": %u},\n",
                h.IsEncrypted() ? JsonString(cipher).c_str() : "null", c.CryptoAlgorithm, c.CryptoMode,
                c.ControlBlockCRC);
    std::printf("  \"pages\": {\"pfs\": %d, \"eam\": %d, \"used\": %d, \"free\": %d, \"byType\": {", s.PfsPageCount,
                s.EamPageCount, s.UsedPageCount, s.FreePageCount);
    bool first = true;
    for (std::size_t t = 0; t < s.PagesByType.size(); ++t) {
      if (s.PagesByType[t] == 0) continue;
      std::printf("%s%s: %d", first ? "" : ", ", JsonString(std::string(KDXPageTypeNames[t])).c_str(),
                  s.PagesByType[t]);
      first = false;
    }
    std::printf("}},\n  \"extents\": {\"total\": %d, \"full\": %d},\n", s.ExtentCount, s.FullExtentCount);
    std::printf("  \"tables\": %d,\n  \"sessionSlots\": %d,\n", s.TableCount, s.SessionSlots);
    if (use.Problem.empty())
      std::printf("  \"connections\": %zu,\n  \"singleUserHolder\": %s,\n", use.HeldSlots.size(),
                  use.SingleUserHolder ? "true" : "false");
    else
      std::printf("  \"connections\": null,\n  \"singleUserHolder\": null,\n");
    std::printf("  \"problem\": %s\n}\n", s.Problem.empty() ? "null" : JsonString(s.Problem).c_str());
    return s.Problem.empty() ? 0 : 1;
  }
  std::printf("file               %s\n", o.positional[0].c_str());
  if (pm.HeaderBase() != 0) std::printf("header base        %lld\n", static_cast<long long>(pm.HeaderBase()));
  std::printf("version            %.2f\n", h.Version);
  std::printf("page size          %u\n", h.PageSize);
  std::printf("pages per extent   %u\n", h.PageCountInExtent);
  std::printf("total pages        %d\n", h.TotalPageCount);
  std::printf("last used page     %d\n", h.LastUsedPageNo);
  std::printf("state              %d\n", h.State);
  std::printf("write marker       %u (%s)\n", h.WriteChangesState,
              pm.CutCommitJournaled()                     ? "a commit cut off; its rollback journal takes it back"
              : h.WriteChangesState == WriteChangesFinished ? "quiet"
                                                            : "interrupted write, needs repair");
  std::printf("encrypted          %s\n", h.IsEncrypted() ? ("yes, " + cipher).c_str() : "no");
  std::printf("map pages          %d PFS, %d EAM\n", s.PfsPageCount, s.EamPageCount);
  std::printf("pages in use       %d (free %d)\n", s.UsedPageCount, s.FreePageCount);
  for (std::size_t t = 0; t < s.PagesByType.size(); ++t)
    if (s.PagesByType[t] != 0) std::printf("  %-24s %d\n", std::string(KDXPageTypeNames[t]).c_str(), s.PagesByType[t]);
  std::printf("extents            %d (%d full)\n", s.ExtentCount, s.FullExtentCount);
  std::printf("tables             %d\n", s.TableCount);
  std::printf("session slots      %d\n", s.SessionSlots);
  if (use.Problem.empty()) {
    std::printf("connections        %zu\n", use.HeldSlots.size());
    std::printf("single-user holder %s\n", use.SingleUserHolder ? "yes" : "no");
  }
  if (pm.CutCommitJournaled()) {
    // What the pages hold now is part of that commit, not damage.
    TellJournalWill(o.positional[0]);
    return 0;
  }
  if (!s.Problem.empty()) {
    std::printf("damage             %s (kdx check tells more)\n", s.Problem.c_str());
    return 1;
  }
  return 0;
}

int RunCheck(const Args& args) {
  const FileOptions o = ParseFileOptions(args, false);
  TKDXDiskPageManager pm;
  OpenReadOnly(pm, o);
  if (pm.CutCommitJournaled()) {
    // The pages hold part of that commit until the journal takes it back:
    // what they say now is no damage of the file.
    TellJournalWill(o.positional[0]);
    std::printf("%s: not checked until then\n", o.positional[0].c_str());
    return 0;
  }
  const auto problems = KDXCheckDatabase(pm, KDXCheckTable);
  std::size_t damage = 0;
  for (const auto& p : problems) {
    damage += p.OnlyWastesSpace ? 0 : 1;
    const char* kind = p.OnlyWastesSpace ? "unused space" : "damage";
    if (p.PageNo >= 0)
      std::printf("page %d: %s: %s\n", p.PageNo, kind, p.Text.c_str());
    else
      std::printf("file: %s: %s\n", kind, p.Text.c_str());
  }
  if (pm.GetDbHeader().WriteChangesState != WriteChangesFinished) {
    std::printf("file: the last write of pages was interrupted (write marker %u)\n",
                pm.GetDbHeader().WriteChangesState);
    return 1;
  }
  if (problems.empty()) {
    std::printf("%s: no problems in %d pages\n", o.positional[0].c_str(), pm.GetDbHeader().TotalPageCount);
    return 0;
  }
  if (damage == 0) {
    // A stopped process leaves this; the data is whole, and a repair gives
    // the space back.
    std::printf("%s: no damage; %zu finding(s) of unused space left by an interrupted transaction\n",
                o.positional[0].c_str(), problems.size());
    return 0;
  }
  std::printf("%zu problem(s), %zu of them damage\n", problems.size(), damage);
  return 1;
}

}  // namespace kdx::tool
