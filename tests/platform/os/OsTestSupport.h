#pragma once

// Test helpers of platform/os: a scratch folder per test and a second process
// (the os_test_helper executable) that acts on a file through kavel::os.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/File.h"
#include "platform/os/OsError.h"

extern char** environ;

namespace kavel::os::testing {

// The error number an OsError from `fn` carries, or 0 when it raises none.
inline int ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const OsError& e) {
    return e.code();
  }
  return 0;
}

// A fresh folder under the temporary directory, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = TemporaryDirectory() + "/kavel-os-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::string path_;
};

// Exit codes of the helper.
inline constexpr int kHelperYes = 0;    // granted / opened / free
inline constexpr int kHelperNo = 1;     // refused / sharing violation / locked
inline constexpr int kHelperError = 2;  // anything else

// A running helper process with its standard input and output on pipes.
// Commands and their answers are documented in os_test_helper.cpp.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& arguments) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> all{KAVEL_OS_TEST_HELPER};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
    if (error != 0) throw std::runtime_error("posix_spawn failed: " + std::to_string(error));
  }
  ~Helper() {
    if (pid_ > 0) Finish();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // The next line the helper printed, without its newline ("" at its end).
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // Closes the helper's input (which tells a holding helper to let go) and
  // returns its exit code.
  int Finish() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    ::close(output_);
    output_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// Runs a one-shot helper command to its end and returns its exit code.
inline int RunHelper(const std::vector<std::string>& arguments) { return Helper(arguments).Finish(); }

}  // namespace kavel::os::testing
