#pragma once
// A printer on a CUPS queue. A printer exists only when the CUPS server lists
// a queue: never decide it from Qt, whose printer silently turns into a
// PDF-file printer when there is none.
//
// A job is drawn sheet by sheet onto a vector PDF in a temporary file and
// handed to CUPS only when it ends well (EndJob). An aborted job, or one
// that fails before its end, prints nothing: Qt cannot take back a CUPS job
// once pages are out, so nothing goes out until the job is complete.
//
// Every call that talks to the server connects for that call only and
// disconnects again, also on failure. Failures raise PrintError with the
// server's own text.

#include <QPainter>
#include <QPdfWriter>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/qt/QtPainterDC.h"
#include "platform/print/Ppd.h"

namespace kavel::print {

class PrintError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The names of the server's queues, and its default queue ("" when none).
// A server that cannot be reached has no queues.
std::vector<std::string> QueueNames();
std::string DefaultQueueName();

// The PPD key of a Windows paper identifier ("A4" for 9), "" when unknown.
std::string PaperKeyOf(int32_t paperId);
// The Windows paper identifier of a PPD key, 0 when unknown.
int32_t PaperIdOf(std::string_view key);

// A page size of the queue (its "form"), in 0.001 mm, portrait.
struct QueueForm {
  std::string key;
  std::string name;  // UTF-8
  int32_t width = 0, height = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // unprintable margins
};

// What the next job prints on and how.
struct JobPaper {
  std::string mediaKey;                   // a form's key; empty for a user size
  int32_t userWidth = 0, userHeight = 0;  // user size, portrait, 0.01 mm
  bool landscape = false;
};

struct JobOptions {
  int32_t copies = 1;
  bool duplex = false;
};

class CupsPrinter {
 public:
  // The queue `queue`, or the server's default queue (else its first) when empty.
  explicit CupsPrinter(std::string queue = {});
  ~CupsPrinter();
  CupsPrinter(const CupsPrinter&) = delete;
  CupsPrinter& operator=(const CupsPrinter&) = delete;

  bool Installed() const { return !queue_.empty(); }
  const std::string& QueueName() const { return queue_; }
  // The queue's description, fetched from the server on first use.
  const Ppd& Description() const;
  std::vector<QueueForm> Forms() const;
  // The form a paper uses on this queue: the one whose key is the paper's
  // own first, else the first of the same size (to the millimetre).
  std::optional<QueueForm> FormFor(int32_t paperId, int32_t widthHmm, int32_t heightHmm) const;
  std::optional<QueueForm> FormNamed(std::string_view nameOrKey) const;

  const JobPaper& Paper() const { return paper_; }
  void SetPaper(const JobPaper& paper);
  JobOptions& Options() { return options_; }

  // The device for the current paper in printer pixels: resolution, the
  // sheet, and the queue's own unprintable margins.
  gdi::DeviceCaps Caps() const;

  void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& Title() const { return title_; }
  // Opens the spool file with the first sheet.
  void BeginJob();
  void NewSheet();
  // Hands the finished job to CUPS; returns the job's id.
  int32_t EndJob();
  // Forgets the job: nothing reaches the queue.
  void AbortJob();
  bool Printing() const { return job_ != nullptr; }
  gdi::DeviceContext& DC();
  int32_t LastJobId() const { return lastJobId_; }

 private:
  struct Job;
  struct SheetGeometry {
    double widthPt, heightPt;  // as the sheet lies
    double leftPt, topPt, rightPt, bottomPt;
  };
  SheetGeometry Geometry() const;

  std::string queue_;
  mutable std::optional<Ppd> ppd_;
  JobPaper paper_;
  JobOptions options_;
  std::string title_;
  std::unique_ptr<Job> job_;
  int32_t lastJobId_ = 0;
};

}  // namespace kavel::print
