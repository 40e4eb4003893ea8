#pragma once
// A helper program of the multi-process tests, run as a real process with
// its standard input and output on pipes.
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kdx::test {

class ChildProcess {
 public:
  // With stderrToo the program's standard error goes to the same pipe as its
  // standard output.
  ChildProcess(const std::string& program, std::vector<std::string> args, bool stderrToo = false) {
    int in[2], out[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe");
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (stderrToo) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(in[1]);
      ::close(out[0]);
      throw std::runtime_error("posix_spawn " + program);
    }
    stdin_ = in[1];
    stdout_ = ::fdopen(out[0], "r");
  }
  ~ChildProcess() {
    Kill();
    if (stdout_) std::fclose(stdout_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // One line without its end; empty at the end of the output.
  std::string ReadLine() {
    char buf[512];
    if (!std::fgets(buf, sizeof buf, stdout_)) return {};
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
  // One line to the program's standard input.
  void WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("write to child");
      done += static_cast<std::size_t>(n);
    }
  }
  // Everything the program writes until it closes its output.
  std::string ReadAll() {
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdout_)) > 0) text.append(buf, n);
    return text;
  }
  // Waits until the program has read every byte written to its standard
  // input and sits in a read of it, waiting for more: a point that depends on
  // what it has been given, not on the machine's speed. False when it ended
  // first.
  bool WaitUntilItWaitsForInput() const {
    const std::string syscall = "/proc/" + std::to_string(pid_) + "/syscall";
    for (;;) {
      int unread = 0;
      if (::ioctl(stdin_, FIONREAD, &unread) == 0 && unread == 0) {
        std::ifstream in(syscall);
        std::string number, fd;
        in >> number >> fd;
        if (number == "0" && fd == "0x0") return true;  // read(0, ...)
      }
      siginfo_t ended{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)
        return false;
      std::this_thread::yield();
    }
  }
  void Signal(int signal) const { ::kill(pid_, signal); }
  // The end of the program's standard input.
  void CloseInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // SIGKILL: the process gets no chance to give anything back.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Wait();
  }
  // The exit code, -1 for a process ended by a signal.
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    CloseInput();
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int status_ = -1;
  std::FILE* stdout_ = nullptr;
};

}  // namespace kdx::test
