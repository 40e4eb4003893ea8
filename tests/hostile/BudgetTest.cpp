// The tools on crafted inputs, each in a child process of its own: every run
// must end by itself (refused or done) within 256 MB of resident memory, in
// the sanitizer build too, far above what a well-formed page or database
// costs and far below what the crafted inputs once cost (gigabytes). The
// minutes of processor time they once cost are caught by a limit of a
// minute, which only stops a run that never ends: how fast a run is belongs
// to the benchmarks, not to a test on a machine of unknown speed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hostile/HostilePages.h"

namespace kavel::hostile {
namespace {

constexpr long kMaxResidentKb = 256 * 1024;
// A run that has used this much processor time never ends: the kernel stops
// it with SIGXCPU.
constexpr rlim_t kRunawayCpuSeconds = 60;

struct ToolRun {
  int exitCode = -1;  // -1: killed by a signal
  int signal = 0;
  double cpuSeconds = 0;
  long maxResidentKb = 0;
};

ToolRun RunTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit cpu{kRunawayCpuSeconds, kRunawayCpuSeconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (WIFEXITED(status))
    run.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    run.signal = WTERMSIG(status);
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.maxResidentKb = usage.ru_maxrss;
  return run;
}

void ExpectWithinBudget(const std::string& what, const ToolRun& r) {
  SCOPED_TRACE(what);
  EXPECT_NE(r.signal, SIGXCPU) << "still running after " << kRunawayCpuSeconds << " s of processor time";
  EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
  EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << "exit code " << r.exitCode;
  EXPECT_LE(r.maxResidentKb, kMaxResidentKb);
  std::printf("%-28s exit %d  cpu %.2f s  resident %ld MB\n", what.c_str(), r.exitCode, r.cpuSeconds,
              r.maxResidentKb / 1024);
}

// KAVEL_HOSTILE_OUT names a folder that keeps the crafted files (to seed
// the fuzz corpora); otherwise they go to a temporary folder and away.
const char* KeepIn() { return std::getenv("KAVEL_HOSTILE_OUT"); }

std::filesystem::path WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  const auto dir = KeepIn() ? std::filesystem::path(KeepIn())
                            : std::filesystem::temp_directory_path() / ("kavel-hostile-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(Budget, EveryCraftedPageRendersOrIsRefusedWithinTheBudget) {
  for (const CraftedPage& page : CraftedPages()) {
    const auto file = WriteTemp(page.name + ".ppv", PageFileOf(page.emf));
    const auto png = file.string() + ".png";
    ExpectWithinBudget(page.name, RunTool({KAVEL_PPV, "render", file.string(), "--page", "1", "--dpi", "96", png}));
  }
  const auto claim = WriteTemp("claims-2GB.ppv", PageFileClaimingTwoGigabytes());
  const ToolRun info = RunTool({KAVEL_PPV, "info", claim.string()});
  EXPECT_EQ(info.exitCode, 1);
  ExpectWithinBudget("page-file-claims-2GB", info);
  if (!KeepIn()) std::filesystem::remove_all(claim.parent_path());
}

TEST(Budget, TheLargestSettingsCostNothingWhileTheFileIsSmall) {
  // 128-byte pages, an extent of 65,535 pages and a million session slots:
  // once a quadratic scan of the extent per page taken made this minutes.
  const auto dir = std::filesystem::temp_directory_path() / ("kavel-hostile-db-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "largest.kdx").string();
  const ToolRun create =
      RunTool({KAVEL_KDX, "create", file, "--page-size", "128", "--extent", "65535", "--max-connections", "1000000"});
  EXPECT_EQ(create.exitCode, 0);
  ExpectWithinBudget("create-largest-settings", create);
  const ToolRun info = RunTool({KAVEL_KDX, "info", file});
  EXPECT_EQ(info.exitCode, 0);
  ExpectWithinBudget("info-largest-settings", info);
  const ToolRun check = RunTool({KAVEL_KDX, "check", file});
  EXPECT_EQ(check.exitCode, 0);
  ExpectWithinBudget("check-largest-settings", check);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kavel::hostile
