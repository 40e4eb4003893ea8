#pragma once
// The kdx command-line tool: one entry per subcommand. Each subcommand
// lives in its own source file and registers itself in main.cpp's table.
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kdx::tool {

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;  // arguments after the subcommand name
  int (*run)(const Args& args);
};

// Failures a subcommand reports to the user: message on stderr, exit code 1.
struct UsageError {
  std::string message;
};

// The words after a subcommand: "--name value" for the options in `valued`,
// bare "--name" for those in `flags`, everything else positional. Any other
// word starting with '-' is a usage error.
struct ParsedArgs {
  std::map<std::string, std::string, std::less<>> values;      // the last value of each
  std::vector<std::pair<std::string, std::string>> allValues;  // every one, in order
  std::set<std::string, std::less<>> flags;
  std::vector<std::string> positional;
  // The option's value, or "" when it was not given.
  std::string Value(std::string_view name) const;
  // Every value of an option that may be given several times.
  std::vector<std::string> Values(std::string_view name) const;
  bool Flag(std::string_view name) const { return flags.count(name) != 0; }
};
ParsedArgs ParseArgs(const Args& args, std::initializer_list<std::string_view> valued,
                     std::initializer_list<std::string_view> flags = {});

// A whole decimal number within [min, max], or a usage error naming `what`.
std::int64_t ParseNumber(const std::string& text, const char* what, std::int64_t min, std::int64_t max);

// Ctrl-C while a long command runs: set by the handler the scope installs;
// the command stops at its next step, leaving the files in a sound state.
// A second Ctrl-C ends the process at once, as usual.
extern std::atomic<bool> gInterrupted;
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  struct sigaction FPrevious {};
};

int RunCompress(const Args& args);
int RunDecompress(const Args& args);
int RunCompressionReport(const Args& args);
int RunCreate(const Args& args);
int RunInfo(const Args& args);
int RunCheck(const Args& args);
int RunLocks(const Args& args);
int RunTables(const Args& args);
int RunSchema(const Args& args);
int RunDump(const Args& args);
int RunExportSql(const Args& args);
int RunLoad(const Args& args);
int RunCompact(const Args& args);
int RunRepair(const Args& args);
int RunRekey(const Args& args);
int RunSettings(const Args& args);
int RunBackup(const Args& args);

}  // namespace kdx::tool

namespace kdx {
class TKDXDiskPageManager;
}

namespace kdx::tool {

// The cipher of a name as `kdx create --cipher` takes it; a usage error
// listing the names for any other.
std::uint8_t ParseCipherName(const std::string& name);

// Opens an existing database read-only, telling the user on stderr when it
// waits for another process's lock.
void OpenDatabaseReadOnly(TKDXDiskPageManager& pm, const std::string& file, const std::string& password);

// A commit cut off in the file (its rollback journal beside it) is taken
// back when kdx can have the file to itself and write it, and said so on
// stderr; otherwise nothing is written and the journal waits for the next
// program that opens the file alone: then the answer is true (the pages
// still hold part of that commit). A journal that does not fit the file is
// reported. Errors of opening are left to the command's own open.
bool TakeBackCutCommit(const std::string& file, const std::string& password);
// Why a command that reads the tables does not run while such a commit waits.
std::string CutCommitWaitsText(const std::string& file);

// Who uses the file now, by probes alone (no lock taken).
struct SharedUse {
  std::int32_t SessionsFilePageNo = -1;
  std::int32_t SlotCount = 0;
  std::vector<std::int32_t> HeldSlots;
  // Every slot held: one single-user process (or a full multi-user file).
  bool SingleUserHolder = false;
  std::string Problem;  // why the sessions file could not be read
};
SharedUse ProbeSharedUse(TKDXDiskPageManager& pm);

}  // namespace kdx::tool
