#pragma once
// kdx as a user runs it: a process with its output in files of a scratch
// folder. KDX_TOOL names the executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kdx::test {

namespace fs = std::filesystem;

struct Result {
  int Code = -1;
  std::string Out, Err;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A kdx process with its output in files of the scratch folder.
class Kdx {
 public:
  Kdx(const fs::path& dir, std::vector<std::string> args) : FOut(dir / NextName("out")), FErr(dir / NextName("err")) {
    args.insert(args.begin(), KDX_TOOL);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&FPid, KDX_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start kdx");
  }
  ~Kdx() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      Wait();
    }
  }
  Kdx(const Kdx&) = delete;
  Kdx& operator=(const Kdx&) = delete;
  void Signal(int signal) const { ::kill(FPid, signal); }
  std::string ErrSoFar() const { return ReadFile(FErr); }
  // Waits until the process stops itself (KAVEL_STOP_AT_WRITE); false when
  // it ended first.
  bool WaitUntilStopped() {
    int status = 0;
    if (::waitpid(FPid, &status, WUNTRACED) != FPid) return false;
    if (WIFSTOPPED(status)) return true;
    FEnded = status;
    return false;
  }
  Result Wait() {
    int status = FEnded;
    if (FEnded == -1) ::waitpid(FPid, &status, 0);
    FPid = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(FOut), ReadFile(FErr)};
  }

 private:
  static std::string NextName(const char* kind) {
    static int n = 0;
    return kind + std::to_string(++n);
  }
  fs::path FOut, FErr;
  pid_t FPid = -1;
  int FEnded = -1;  // the status WaitUntilStopped collected
};

// A kdx process that the test build's stop point KAVEL_KILL_AT_WRITE or
// KAVEL_STOP_AT_WRITE (`variable`) halts just before its n-th write.
inline std::unique_ptr<Kdx> KdxHaltedAt(const char* variable, std::int64_t n, const fs::path& dir,
                                        std::vector<std::string> args) {
  ::setenv(variable, std::to_string(n).c_str(), 1);
  auto kdx = std::make_unique<Kdx>(dir, std::move(args));
  ::unsetenv(variable);
  return kdx;
}

inline const std::string kPassword = "secreto";

// A scratch folder with a new database (password kPassword) in it.
class KdxFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kdx_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Dir = pattern;
    Db = (Dir / "data.kdx").string();
    ASSERT_EQ(Run({"create", Db, "--password", kPassword}).Code, 0);
  }
  void TearDown() override { fs::remove_all(Dir); }

  Result Run(std::vector<std::string> args) { return Kdx(Dir, std::move(args)).Wait(); }
  Result WithPassword(std::vector<std::string> args, const std::string& password = kPassword) {
    args.insert(args.end(), {"--password", password});
    return Run(std::move(args));
  }

  fs::path Dir;
  std::string Db;
};

}  // namespace kdx::test
