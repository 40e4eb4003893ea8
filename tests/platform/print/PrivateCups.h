#pragma once
// A private CUPS server for one test process: its own configuration folder
// and socket (the system's cupsd, if any, is never touched), with a cups-pdf
// queue "PDF" and the same printer with an A4 border, "PDFMargins". Jobs
// land as PDF files in cups-pdf's output folder, found by the job's title.

#include <string>
#include <vector>

namespace kavel::print::test {

class PrivateCups {
 public:
  // Starts the server and points this process's CUPS calls at it.
  PrivateCups();
  // Stops the server and removes its folder.
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  const std::string& Socket() const { return socket_; }
  // Waits until the job has left the queue; true when it completed.
  bool WaitForJob(int jobId) const;
  // Jobs the server has ever been given (completed or not).
  int JobCount() const;
  // cups-pdf's output files whose name starts with the title.
  static std::vector<std::string> OutputFiles(const std::string& title);
  // A title no other test run uses.
  static std::string UniqueTitle(const std::string& stem);

 private:
  std::string dir_;
  std::string socket_;
};

// Points this process's CUPS calls at `socket` (a dead one: no printers).
void UseCupsServer(const std::string& socket);

// The standard output of a command, and whether it exited with 0.
std::string RunCommand(const std::string& command, bool* ok = nullptr);

}  // namespace kavel::print::test
