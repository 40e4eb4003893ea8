/*
 * Talks to a CUPS server to list queues, fetch a queue's description and spool jobs. CupsPrinter
 * fetches the description (the queue's PPD, or the media the server lists when that cannot be had)
 * once and caches it in ppd_; Forms, FormFor, FormNamed, Geometry and Caps read it. A job runs
 * BeginJob, drawing through DC, NewSheet for each further sheet, then EndJob or AbortJob. The Job
 * holds the temporary PDF with its Qt writer and painter, and its destructor unlinks the file, so
 * the file never outlives the job.
 */
#include "platform/print/CupsPrinter.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/os/File.h"
#include "platform/print/PrintErrors.h"

namespace kavel::print {

namespace {

// One connection for one call; closed on every path out.
class Connection {
 public:
  // Connects to the server and port from the CUPS client settings, blocking, with a 30000 ms
  // timeout; http_ is null when the server cannot be reached, and every caller checks get() for
  // that.
  Connection()
      : http_(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr)) {}
  ~Connection() {
    if (http_ != nullptr) httpClose(http_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  http_t* get() const { return http_; }

 private:
  http_t* http_;
};

struct Dests {
  cups_dest_t* list = nullptr;
  int count = 0;
  // A null connection leaves the list empty and a negative count is taken as none, so the
  // destructor frees only what cupsGetDests2 gave.
  explicit Dests(http_t* http) {
    if (http != nullptr) count = cupsGetDests2(http, &list);
    if (count < 0) count = 0;
  }
  ~Dests() { cupsFreeDests(count, list); }
  Dests(const Dests&) = delete;
  Dests& operator=(const Dests&) = delete;
};

// Appends the CUPS library's last error text, or a fixed text when it has none.
std::string ServerError(const std::string& what) {
  const char* text = cupsLastErrorString();
  return what + ": " + (text != nullptr && *text != 0 ? text : "the print server did not answer");
}

// Windows paper identifiers and the standard PPD keys of the same sheets.
struct PaperKey {
  int32_t id;
  const char* key;
};
// Searched linearly in both directions; ids 48 and 49 have no entry, so PaperKeyOf gives "" for
// them as for any unknown id.
constexpr PaperKey kPaperKeys[] = {
    {1, "Letter"},
    {2, "LetterSmall"},
    {3, "Tabloid"},
    {4, "Ledger"},
    {5, "Legal"},
    {6, "Statement"},
    {7, "Executive"},
    {8, "A3"},
    {9, "A4"},
    {10, "A4Small"},
    {11, "A5"},
    {12, "B4"},
    {13, "B5"},
    {14, "Folio"},
    {15, "Quarto"},
    {16, "10x14"},
    {17, "11x17"},
    {18, "Note"},
    {19, "Env9"},
    {20, "Env10"},
    {21, "Env11"},
    {22, "Env12"},
    {23, "Env14"},
    {24, "AnsiC"},
    {25, "AnsiD"},
    {26, "AnsiE"},
    {27, "EnvDL"},
    {28, "EnvC5"},
    {29, "EnvC3"},
    {30, "EnvC4"},
    {31, "EnvC6"},
    {32, "EnvC65"},
    {33, "EnvISOB4"},
    {34, "EnvISOB5"},
    {35, "EnvISOB6"},
    {36, "EnvItalian"},
    {37, "EnvMonarch"},
    {38, "EnvPersonal"},
    {39, "FanFoldUS"},
    {40, "FanFoldGerman"},
    {41, "FanFoldGermanLegal"},
    {42, "ISOB4"},
    {43, "Postcard"},
    {44, "9x11"},
    {45, "10x11"},
    {46, "15x11"},
    {47, "EnvInvite"},
    {50, "LetterExtra"},
    {51, "LegalExtra"},
    {52, "TabloidExtra"},
    {53, "A4Extra"},
    {54, "LetterTransverse"},
    {55, "A4Transverse"},
    {56, "LetterExtraTransverse"},
    {57, "SuperA"},
    {58, "SuperB"},
    {59, "LetterPlus"},
    {60, "A4Plus"},
    {61, "A5Transverse"},
    {62, "B5Transverse"},
    {63, "A3Extra"},
    {64, "A5Extra"},
    {65, "ISOB5Extra"},
    {66, "A2"},
    {67, "A3Transverse"},
    {68, "A3ExtraTransverse"},
};

// A point is 1/72 inch and an inch is 25400 micrometres: 72 pt gives 25400.
int32_t Micrometres(double points) { return static_cast<int32_t>(std::lround(points * 25400.0 / 72.0)); }
// Rounds to the nearest millimetre under the current rounding mode: 210499 gives 210.
int32_t WholeMm(int32_t micrometres) { return static_cast<int32_t>(std::nearbyint(micrometres / 1000.0)); }

// Printable areas are corners measured from the sheet's bottom-left, so the right and top margins
// are the distances from those corners to the far edges.
QueueForm FormOf(const PpdPageSize& s) {
  QueueForm f;
  f.key = s.key;
  f.name = s.name;
  f.width = Micrometres(s.width);
  f.height = Micrometres(s.height);
  f.left = Micrometres(s.left);
  f.bottom = Micrometres(s.bottom);
  f.right = Micrometres(s.width - s.right);
  f.top = Micrometres(s.height - s.top);
  return f;
}

// Reads the whole file from offset 0; an empty file gives an empty string without a read.
std::string ReadWhole(const os::File& file) {
  std::string text(static_cast<size_t>(file.Size()), '\0');
  if (!text.empty()) file.ReadAt(0, text.data(), text.size());
  return text;
}

// A queue without a description (a driverless queue) still lists its media.
Ppd DescriptionFromMedia(http_t* http, const std::string& queue) {
  Ppd ppd;
  Dests dests(http);
  cups_dest_t* dest = cupsGetDest(queue.c_str(), nullptr, dests.count, dests.list);
  if (dest == nullptr) return ppd;
  cups_dinfo_t* info = cupsCopyDestInfo(http, dest);
  if (info == nullptr) return ppd;
  // CUPS media sizes are in hundredths of a millimetre, 2540 to the inch. Each is converted to
  // points, and its right and top margins turned into printable-area corners as a PPD gives them,
  // so FormOf treats both sources alike. Entries that cannot be read or have no positive size are
  // skipped.
  const int count = cupsGetDestMediaCount(http, dest, info, 0);
  for (int i = 0; i < count; ++i) {
    cups_size_t size;
    if (cupsGetDestMediaByIndex(http, dest, info, i, 0, &size) == 0 || size.width <= 0 || size.length <= 0) continue;
    PpdPageSize s;
    s.key = size.media;
    const char* name = cupsLocalizeDestMedia(http, dest, info, 0, &size);
    s.name = name != nullptr ? name : size.media;
    s.width = size.width * 72.0 / 2540.0;
    s.height = size.length * 72.0 / 2540.0;
    s.left = size.left * 72.0 / 2540.0;
    s.bottom = size.bottom * 72.0 / 2540.0;
    s.right = s.width - size.right * 72.0 / 2540.0;
    s.top = s.height - size.top * 72.0 / 2540.0;
    ppd.pageSizes.push_back(std::move(s));
  }
  cups_size_t def;
  if (cupsGetDestMediaDefault(http, dest, info, 0, &def) != 0) ppd.defaultPageSize = def.media;
  // Only a resolution in dots per inch between 72 and 2400 on both axes is taken; otherwise the
  // resolution fields keep their initial values.
  if (ipp_attribute_t* res = cupsFindDestDefault(http, dest, info, "printer-resolution")) {
    ipp_res_t units;
    int y = 0;
    const int x = ippGetResolution(res, 0, &y, &units);
    if (units == IPP_RES_PER_INCH && x >= 72 && x <= 2400 && y >= 72 && y <= 2400) {
      ppd.resolutionX = x;
      ppd.resolutionY = y;
    }
  }
  // Duplex counts as offered when the printer lists more than one sides value.
  if (ipp_attribute_t* sides = cupsFindDestSupported(http, dest, info, "sides")) ppd.duplex = ippGetCount(sides) > 1;
  cupsFreeDestInfo(info);
  return ppd;
}

}  // namespace

std::vector<std::string> QueueNames() {
  Connection http;
  Dests dests(http.get());
  std::vector<std::string> names;
  // Entries with an instance are named option sets of a queue already listed, left out so each
  // queue appears once.
  for (int i = 0; i < dests.count; ++i)
    if (dests.list[i].instance == nullptr) names.emplace_back(dests.list[i].name);
  return names;
}

std::string DefaultQueueName() {
  Connection http;
  Dests dests(http.get());
  for (int i = 0; i < dests.count; ++i)
    if (dests.list[i].is_default != 0) return dests.list[i].name;
  // With no queue marked default the first listed is taken; no queues gives "".
  return dests.count > 0 ? dests.list[0].name : "";
}

std::string PaperKeyOf(int32_t paperId) {
  for (const auto& p : kPaperKeys)
    if (p.id == paperId) return p.key;
  return {};
}

int32_t PaperIdOf(std::string_view key) {
  for (const auto& p : kPaperKeys)
    if (key == p.key) return p.id;
  return 0;
}

// ---------------------------------------------------------------- the printer

struct CupsPrinter::Job {
  std::string path;
  QFile file;
  std::unique_ptr<QPdfWriter> writer;
  std::unique_ptr<QPainter> painter;
  std::unique_ptr<gdi::QtPainterDC> dc;
  gdi::DeviceCaps caps;

  ~Job() {
    dc.reset();
    if (painter && painter->isActive()) painter->end();
    painter.reset();
    writer.reset();
    file.close();
    if (!path.empty()) ::unlink(path.c_str());
  }
  void OpenSheetDC() { dc = std::make_unique<gdi::QtPainterDC>(*painter, caps); }
};

CupsPrinter::CupsPrinter(std::string queue) {
  const std::vector<std::string> names = QueueNames();
  if (queue.empty()) {
    queue_ = DefaultQueueName();
  } else {
    // A named queue is kept only when the server lists it; otherwise queue_ stays empty and the
    // printer counts as not installed.
    for (const auto& n : names)
      if (n == queue) queue_ = queue;
  }
  if (!queue_.empty()) {
    // This fetches the description at once, so an unreachable server throws PrintError from the
    // constructor. The paper starts on the description's default size, else on its first.
    const Ppd& ppd = Description();
    if (const PpdPageSize* def = ppd.Find(ppd.defaultPageSize))
      paper_.mediaKey = def->key;
    else if (!ppd.pageSizes.empty())
      paper_.mediaKey = ppd.pageSizes.front().key;
  }
}

CupsPrinter::~CupsPrinter() = default;

const Ppd& CupsPrinter::Description() const {
  // ppd_ is mutable so this const method can fill the cache; once filled it is never fetched
  // again.
  if (ppd_) return *ppd_;
  if (queue_.empty()) throw PrintError(PrintMessage(PrintText::NoPrinterInstalled));
  Connection http;
  if (http.get() == nullptr) throw PrintError(ServerError(PrintMessage(PrintText::CannotReachServer, {queue_})));
  // The PPD is downloaded into a temporary file through its native handle. Any status other than
  // OK, as for a queue with no PPD, falls back to the media the server lists.
  const std::unique_ptr<os::File> scratch = os::CreateTemporaryFile(os::TemporaryDirectory());
  const std::string resource = "/printers/" + queue_ + ".ppd";
  const http_status_t status = cupsGetFd(http.get(), resource.c_str(), scratch->NativeHandle());
  if (status == HTTP_STATUS_OK)
    ppd_ = ParsePpd(ReadWhole(*scratch));
  else
    ppd_ = DescriptionFromMedia(http.get(), queue_);
  return *ppd_;
}

std::vector<QueueForm> CupsPrinter::Forms() const {
  std::vector<QueueForm> forms;
  if (!Installed()) return forms;
  for (const auto& s : Description().pageSizes) forms.push_back(FormOf(s));
  return forms;
}

std::optional<QueueForm> CupsPrinter::FormFor(int32_t paperId, int32_t widthHmm, int32_t heightHmm) const {
  if (!Installed()) return std::nullopt;
  const std::string own = PaperKeyOf(paperId);
  if (!own.empty())
    if (const PpdPageSize* s = Description().Find(own)) return FormOf(*s);
  // The paper's size in 0.01 mm and each form's size are both rounded to whole millimetres: 21000
  // x 29700 matches a 210000 x 297000 form. Width is compared with width only, so a turned form
  // does not match.
  const int32_t w = static_cast<int32_t>(std::nearbyint(widthHmm / 100.0));
  const int32_t h = static_cast<int32_t>(std::nearbyint(heightHmm / 100.0));
  for (const auto& s : Description().pageSizes) {
    const QueueForm f = FormOf(s);
    if (WholeMm(f.width) == w && WholeMm(f.height) == h) return f;
  }
  return std::nullopt;
}

std::optional<QueueForm> CupsPrinter::FormNamed(std::string_view nameOrKey) const {
  if (!Installed()) return std::nullopt;
  // The first form in description order whose key or translated name matches wins.
  for (const auto& s : Description().pageSizes)
    if (s.key == nameOrKey || s.name == nameOrKey) return FormOf(s);
  return std::nullopt;
}

void CupsPrinter::SetPaper(const JobPaper& paper) {
  // A running job's caps and PDF page layout were fixed at BeginJob, so the paper cannot change
  // under it.
  if (Printing()) throw PrintError(PrintMessage(PrintText::PaperCannotChangeWhilePrinting));
  paper_ = paper;
}

CupsPrinter::SheetGeometry CupsPrinter::Geometry() const {
  SheetGeometry g{};
  // A missing key or an uninstalled printer falls back to the user size with no margins.
  const PpdPageSize* s = paper_.mediaKey.empty() || !Installed() ? nullptr : Description().Find(paper_.mediaKey);
  if (s != nullptr) {
    // Margins from printable-area corners: the top margin is height minus the top corner, the
    // right margin width minus the right corner.
    g = {s->width, s->height, s->left, s->height - s->top, s->width - s->right, s->bottom};
  } else {
    // A user size of 0 or less counts as 0.01 mm, so the sheet never has zero size.
    const double w = std::max(1, paper_.userWidth) * 72.0 / 2540.0;
    const double h = std::max(1, paper_.userHeight) * 72.0 / 2540.0;
    g = {w, h, 0, 0, 0, 0};
  }
  // Example: portrait 595 x 842 pt with left 18 and bottom 36 becomes 842 x 595 with left 36 and
  // top 18.
  if (paper_.landscape) {
    // Turned a quarter counter-clockwise: the portrait bottom edge becomes the left.
    g = {g.heightPt, g.widthPt, g.bottomPt, g.leftPt, g.topPt, g.rightPt};
  }
  return g;
}

gdi::DeviceCaps CupsPrinter::Caps() const {
  const SheetGeometry g = Geometry();
  // An uninstalled printer is taken to print at 300 dpi.
  const int32_t dpiX = Installed() ? Description().resolutionX : 300;
  const int32_t dpiY = Installed() ? Description().resolutionY : 300;
  // Points to pixels: at 600 dpi a 612 pt (8.5 inch) sheet is 5100 pixels wide.
  auto px = [](double pt, int32_t dpi) { return static_cast<int32_t>(std::lround(pt * dpi / 72.0)); };
  auto mm = [](double pt) { return static_cast<int32_t>(std::lround(pt * 25.4 / 72.0)); };
  gdi::DeviceCaps c;
  c.logPixelsX = dpiX;
  c.logPixelsY = dpiY;
  c.physicalWidth = px(g.widthPt, dpiX);
  c.physicalHeight = px(g.heightPt, dpiY);
  c.physicalOffsetX = px(g.leftPt, dpiX);
  c.physicalOffsetY = px(g.topPt, dpiY);
  // The printable size is what lies between the margins, at least one pixel, so margins wider than
  // the sheet never give a zero or negative size.
  c.horzRes = std::max(1, c.physicalWidth - c.physicalOffsetX - px(g.rightPt, dpiX));
  c.vertRes = std::max(1, c.physicalHeight - c.physicalOffsetY - px(g.bottomPt, dpiY));
  c.horzSizeMm = mm(g.widthPt - g.leftPt - g.rightPt);
  c.vertSizeMm = mm(g.heightPt - g.topPt - g.bottomPt);
  c.bitsPixel = 24;
  c.technology = 2;  // a raster printer
  return c;
}

void CupsPrinter::BeginJob() {
  if (!Installed()) throw PrintError(PrintMessage(PrintText::NoPrinterInstalled));
  if (Printing()) throw PrintError(PrintMessage(PrintText::JobAlreadyOpen, {queue_}));
  auto job = std::make_unique<Job>();
  std::string pattern = os::TemporaryDirectory() + "/kavel-job-XXXXXX";
  // mkstemp replaces the six X's in place and creates the file exclusively, so pattern holds the
  // real path afterwards.
  const int fd = mkstemp(pattern.data());
  if (fd < 0)
    throw PrintError(PrintMessage(PrintText::CannotCreateSpoolFile, {os::TemporaryDirectory(), std::strerror(errno)}));
  // Set before any later step can fail, so the Job destructor unlinks the file whenever BeginJob
  // throws from here on.
  job->path = pattern;
  // On success QFile owns fd and closes it; on failure it is closed here.
  if (!job->file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    throw PrintError(PrintMessage(PrintText::CannotOpenSpoolFile, {pattern}));
  }
  const SheetGeometry g = Geometry();
  job->caps = Caps();
  job->writer = std::make_unique<QPdfWriter>(&job->file);
  // The PDF resolution is the device's, so the painter's units are the printer pixels that Caps
  // reports.
  job->writer->setResolution(job->caps.logPixelsX);
  job->writer->setTitle(QString::fromStdString(title_));
  job->writer->setCreator(QStringLiteral("Kavel"));
  // Geometry has already turned the sheet for landscape, so the layout is declared portrait with
  // the sheet's size as it lies and the queue's margins.
  const QPageSize size(QSizeF(g.widthPt, g.heightPt), QPageSize::Point, QString(), QPageSize::ExactMatch);
  const QPageLayout layout(size, QPageLayout::Portrait, QMarginsF(g.leftPt, g.topPt, g.rightPt, g.bottomPt),
                           QPageLayout::Point, QMarginsF());
  if (!job->writer->setPageLayout(layout)) throw PrintError(PrintMessage(PrintText::SheetDoesNotFitSpoolFile));
  job->painter = std::make_unique<QPainter>();
  if (!job->painter->begin(job->writer.get()))
    throw PrintError(PrintMessage(PrintText::CannotWriteSpoolFile, {pattern}));
  job->OpenSheetDC();
  // job_ is set only after every step succeeded; an earlier throw destroys job, which ends the
  // painter and unlinks the file.
  job_ = std::move(job);
}

void CupsPrinter::NewSheet() {
  if (!job_) throw PrintError(PrintMessage(PrintText::NoPrintJobOpen));
  // The device context of the finished sheet is dropped before newPage, and a fresh one is opened
  // on the same painter for the next.
  job_->dc.reset();
  if (!job_->writer->newPage()) throw PrintError(PrintMessage(PrintText::CannotAddSheet, {job_->path}));
  job_->OpenSheetDC();
}

gdi::DeviceContext& CupsPrinter::DC() {
  if (!job_) throw PrintError(PrintMessage(PrintText::NoPrintJobOpen));
  return *job_->dc;
}

// Destroying the Job closes and unlinks the spool file; nothing has been sent to the server.
void CupsPrinter::AbortJob() { job_.reset(); }

int32_t CupsPrinter::EndJob() {
  if (!job_) throw PrintError(PrintMessage(PrintText::NoPrintJobOpen));
  // The job is gone whatever happens below: a failed hand-over is not retried.
  const std::unique_ptr<Job> job = std::move(job_);
  // The device context goes before the painter ends, and the writer is destroyed before the flush
  // so all of its output reaches the file.
  job->dc.reset();
  if (!job->painter->end()) throw PrintError(PrintMessage(PrintText::CannotFinishSpoolFile, {job->path}));
  job->writer.reset();
  if (!job->file.flush() || job->file.error() != QFileDevice::NoError)
    throw PrintError(
        PrintMessage(PrintText::CannotWriteSpoolFileBecause, {job->path, job->file.errorString().toStdString()}));
  job->file.close();

  // Without a media key the user size goes out as a CUPS custom size in millimetres: 21000 x 29700
  // gives "Custom.210.000000x297.000000mm".
  cups_option_t* options = nullptr;
  int count = 0;
  if (!paper_.mediaKey.empty()) {
    count = cupsAddOption("media", paper_.mediaKey.c_str(), count, &options);
  } else {
    const std::string custom = "Custom." + std::to_string(std::max(1, paper_.userWidth) / 100.0) + "x" +
                               std::to_string(std::max(1, paper_.userHeight) / 100.0) + "mm";
    count = cupsAddOption("media", custom.c_str(), count, &options);
  }
  // Copies below 1 are sent as 1; a landscape sheet is bound on its short edge, a portrait one on
  // its long edge.
  count = cupsAddIntegerOption("copies", std::max(1, options_.copies), count, &options);
  if (options_.duplex)
    count = cupsAddOption("sides", paper_.landscape ? "two-sided-short-edge" : "two-sided-long-edge", count, &options);
  count = cupsAddOption("document-format", "application/pdf", count, &options);
  Connection http;
  int id = 0;
  // An unreachable server leaves id 0 and is reported like a refused job; either way the spool
  // file is unlinked when job goes out of scope.
  if (http.get() != nullptr)
    id = cupsPrintFile2(http.get(), queue_.c_str(), job->path.c_str(), title_.c_str(), count, options);
  cupsFreeOptions(count, options);
  if (id <= 0) throw PrintError(ServerError(PrintMessage(PrintText::CannotHandJobToQueue, {queue_})));
  lastJobId_ = id;
  return id;
}

}  // namespace kavel::print
