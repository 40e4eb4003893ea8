/*
 * Runs the private CUPS server for the print tests. It calls the build-configured
 * KAVEL_PRIVATE_CUPSD script with "start" or "stop" and a fresh temporary folder, then points both
 * the environment and libcups at the socket in that folder. Job queries go to that server through
 * libcups. Output PDFs are found by scanning cups-pdf's configured output folder for the job
 * title. RunCommand shells out with popen and serves both the script calls and the tests.
 */
#include "PrivateCups.h"

#include <cups/cups.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace kavel::print::test {

namespace fs = std::filesystem;

// Collects the command's whole standard output. Standard error is captured only when the command
// redirects it, as the start and stop calls do with 2>&1.
std::string RunCommand(const std::string& command, bool* ok) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int status = pclose(pipe);
  // pclose returns the wait status, so a non-zero exit or a death by signal counts as failure.
  if (ok != nullptr) *ok = status == 0;
  return out;
}

void UseCupsServer(const std::string& socket) {
  // Sets both the environment, which commands run through popen inherit, and libcups' own
  // in-process server setting.
  setenv("CUPS_SERVER", socket.c_str(), 1);
  cupsSetServer(socket.c_str());
}

PrivateCups::PrivateCups() {
  std::string pattern = fs::temp_directory_path().string() + "/kavel-cupsd-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the name of the folder it
  // created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the cupsd folder");
  dir_ = pattern;
  socket_ = dir_ + "/cups.sock";
  bool ok = false;
  const std::string log = RunCommand(std::string(KAVEL_PRIVATE_CUPSD) + " start " + dir_ + " 2>&1", &ok);
  if (!ok) {
    // A failed start leaves nothing behind, and the script's combined output goes into the
    // exception message.
    fs::remove_all(dir_);
    throw std::runtime_error("the private cupsd did not start: " + log);
  }
  UseCupsServer(socket_);
}

PrivateCups::~PrivateCups() {
  RunCommand(std::string(KAVEL_PRIVATE_CUPSD) + " stop " + dir_ + " 2>&1");
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

bool PrivateCups::WaitForJob(int jobId) const {
  // Polls every 200 ms for at most 60 s.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    bool found = false;
    for (int i = 0; i < n; ++i)
      if (jobs[i].id == jobId) {
        state = jobs[i].state;
        found = true;
      }
    cupsFreeJobs(n, jobs);
    // States from CANCELED upward are final, and only COMPLETED counts as success. A job not yet
    // listed, or still pending or processing, keeps the loop polling.
    if (found && state >= IPP_JSTATE_CANCELED) return state == IPP_JSTATE_COMPLETED;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // A job that does not finish within the time limit counts as failed.
  return false;
}

int PrivateCups::JobCount() const {
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  cupsFreeJobs(n, jobs);
  // CUPS_WHICHJOBS_ALL includes finished jobs, so the count never drops while one server is
  // running.
  return n;
}

std::vector<std::string> PrivateCups::OutputFiles(const std::string& title) {
  // cups-pdf writes to its configured folder, ${HOME} and ${USER} being the job owner's.
  std::string out = "/var/spool/cups-pdf/${USER}";
  std::ifstream conf("/etc/cups/cups-pdf.conf");
  for (std::string line; std::getline(conf, line);)
    if (line.rfind("Out ", 0) == 0) out = line.substr(4);
  const passwd* pw = getpwuid(getuid());
  // Without a password entry for this user, root's home folder and name are used.
  const std::string home = pw != nullptr ? pw->pw_dir : "/root", user = pw != nullptr ? pw->pw_name : "root";
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"${HOME}", home}, {"${USER}", user}}) {
    // Replaces every occurrence of each placeholder. For example, "/var/spool/cups-pdf/${USER}"
    // for user build becomes "/var/spool/cups-pdf/build".
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key)) out.replace(at, key.size(), value);
  }
  std::vector<std::string> files;
  std::error_code ec;
  // With the error_code form, a missing output folder yields an empty list instead of throwing.
  for (const auto& entry : fs::directory_iterator(out, ec))
    if (entry.path().filename().string().rfind(title, 0) == 0) files.push_back(entry.path().string());
  return files;
}

std::string PrivateCups::UniqueTitle(const std::string& stem) {
  // The counter separates calls within one process, the pid separates concurrent processes, and
  // the clock fraction separates runs that reuse a pid.
  static int counter = 0;
  return "kavel_" + stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

}  // namespace kavel::print::test
