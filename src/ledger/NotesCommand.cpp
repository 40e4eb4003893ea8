#include "ledger/NotesCommand.h"

#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "ledger/KDXLedgerTables.h"
#include "ledger/LedgerFolder.h"
#include "ledger/ReportWindowAdapter.h"
#include "ledger/Unit1.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/text/Convert.h"
#include "platform/text/DateTime.h"
#include "platform/widgets/ExceptionReport.h"
#include "preview/CupsPreviewPrinter.h"

namespace kavel::ledger {
namespace {

constexpr const char* kNotesUsage =
    "usage: kavel --notes CLIENT-ID[:N] (--pdf OUT.pdf | --tiff OUT.tif | --ppv OUT.ppv | --print [PRINTER])\n"
    "             [--data DIR] [RICH-TEXT-FILE]\n"
    "       kavel --list-loans [--data DIR]\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Output { none, pdf, tiff, ppv, print };

struct NotesArgs {
  int clientId = 0;
  int loan = 1;
  Output output = Output::none;
  std::string target;  // file, or printer queue (empty: the default queue)
  std::string richText;
  std::optional<std::string> data;  // the ledger's folder, when given
};

int PositiveNumber(const std::string& text, const std::string& what) {
  const auto n = text::TryStrToInt(text);
  if (!n || *n < 1) throw UsageError(what + " must be a whole number from 1, not '" + text + "'");
  return *n;
}

NotesArgs ParseNotes(int argc, char** argv) {
  NotesArgs a;
  if (argc < 3) throw UsageError("--notes needs a client id");
  const std::string id = argv[2];
  const size_t colon = id.find(':');
  a.clientId = PositiveNumber(id.substr(0, colon), "the client id");
  if (colon != std::string::npos) a.loan = PositiveNumber(id.substr(colon + 1), "the loan number");
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto output = [&](Output kind, bool valueOptional) {
      if (a.output != Output::none) throw UsageError("give one of --pdf, --tiff, --ppv and --print");
      a.output = kind;
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0 &&
          (!valueOptional || !QFileInfo(QString::fromLocal8Bit(argv[i + 1])).isFile()))
        a.target = argv[++i];
      else if (!valueOptional)
        throw UsageError(arg + " needs a file name");
    };
    if (arg == "--pdf")
      output(Output::pdf, false);
    else if (arg == "--tiff")
      output(Output::tiff, false);
    else if (arg == "--ppv")
      output(Output::ppv, false);
    else if (arg == "--print")
      output(Output::print, true);
    else if (arg == "--data") {
      if (i + 1 >= argc) throw UsageError("--data needs a folder");
      a.data = argv[++i];
    } else if (arg.rfind("--", 0) == 0)
      throw UsageError("unknown option " + arg);
    else if (a.richText.empty())
      a.richText = arg;
    else
      throw UsageError("one rich-text file at most");
  }
  if (a.output == Output::none) throw UsageError("say where the pages go: --pdf, --tiff, --ppv or --print");
  return a;
}

// Walks every loan in index order: agent, then client, then loan.
// `visit` gets the client id and the loan's number among the client's
// loans; returning false stops the walk.
void ForEachLoan(TForm1& ledger, const std::function<bool(int clientId, int loanNo)>& visit) {
  auto& agents = ledger.tAgente();
  for (agents.First(); !agents.Eof(); agents.Next()) {
    ledger.RestrictClients();
    auto& clients = ledger.tClientes();
    for (clients.First(); !clients.Eof(); clients.Next()) {
      ledger.RestrictLoans();
      auto& loans = ledger.tPrestamos();
      int n = 0;
      for (loans.First(); !loans.Eof(); loans.Next()) {
        if (!visit(clients.FieldByName("Id").AsInteger(), ++n)) return;
      }
    }
  }
}

std::string CurrentProgramFolder() { return QCoreApplication::applicationDirPath().toStdString() + "/"; }

// The ledger window without a window, on the ledger's files.
std::unique_ptr<TForm1> OpenLedger(const std::optional<std::string>& data) {
  const std::string program = CurrentProgramFolder();
  const std::string folder = LedgerFolder(data, program);
  if (!LedgerExists(folder))
    throw std::runtime_error("no ledger in " + folder + " (make one with: kavel --create-ledger " + folder + ")");
  auto ledger = std::make_unique<TForm1>(CreateKDXLedgerTables(), program);
  ledger->SetLedgerFolder(folder);
  ledger->FormCreate();
  return ledger;
}

int RunNotes(const NotesArgs& args) {
  const std::string folder = CurrentProgramFolder();
  const auto opened = OpenLedger(args.data);
  TForm1& ledger = *opened;
  bool found = false;
  ForEachLoan(ledger, [&](int clientId, int loanNo) {
    found = clientId == args.clientId && loanNo == args.loan;
    return !found;
  });
  if (!found)
    throw std::runtime_error("client " + std::to_string(args.clientId) + " has no loan number " +
                             std::to_string(args.loan));
  TReportWindowAdapter adapter(ledger, report::CreateQtReportDialogs(), folder, args.richText);
  report::TMainForm& window = adapter.Report();
  std::unique_ptr<preview::TCupsPreviewPrinter> printer;
  if (args.output == Output::print) {
    printer = std::make_unique<preview::TCupsPreviewPrinter>(args.target);
    if (!printer->Installed())
      throw std::runtime_error(args.target.empty() ? std::string("no printer is installed")
                                                   : "no printer named '" + args.target + "'");
    window.SetPrinter(printer.get());
  }
  window.FormCreate();
  window.GeneratePages();
  preview::TPrintPreview& pages = window.PrintPreview();
  switch (args.output) {
    case Output::pdf:
      if (!pages.SaveAsPDF(args.target)) throw std::runtime_error("no page was written to " + args.target);
      break;
    case Output::tiff:
      if (!pages.SaveAsTIF(args.target, 300)) throw std::runtime_error("no page was written to " + args.target);
      break;
    case Output::ppv: pages.SaveToFile(args.target); break;
    case Output::print: {
      preview::TIntegerList all;
      for (int32_t p = 1; p <= pages.TotalPages(); ++p) all.Add(p);
      pages.SetPrinterOptions();
      if (!pages.PrintPagesEx(all)) throw std::runtime_error("the pages did not reach the printer");
      break;
    }
    case Output::none: break;
  }
  std::printf("%d pages\n", pages.TotalPages());
  return 0;
}

int RunListLoans(const std::optional<std::string>& data) {
  const auto opened = OpenLedger(data);
  TForm1& ledger = *opened;
  ForEachLoan(ledger, [&](int clientId, int loanNo) {
    auto& loans = ledger.tPrestamos();
    const auto& fs = loans.FormatSettings();
    const auto& date = loans.FieldByName("FechaInicial");
    std::string installment;
    try {
      installment = text::FloatToStrGeneral(ledger.CurrentFigures().installment, fs);
    } catch (const std::exception& e) {
      installment = std::string("(") + e.what() + ")";
    }
    std::printf("%d\t%d\t%s\t%s\t%s\t%d\t%s\t%s\n", clientId, loanNo,
                ledger.tClientes().FieldByName("Nombre").AsString().c_str(),
                ledger.tAgente().FieldByName("Nombre").AsString().c_str(),
                date.IsNull() ? "" : text::DateToStr(date.AsDateTime(), fs).c_str(),
                loans.FieldByName("Capital").AsInteger(),
                text::FloatToStrGeneral(loans.FieldByName("Interes").AsFloat(), fs).c_str(), installment.c_str());
    return true;
  });
  return 0;
}

}  // namespace

bool IsHeadlessCommand(int argc, char** argv) {
  return argc >= 2 && (std::strcmp(argv[1], "--notes") == 0 || std::strcmp(argv[1], "--list-loans") == 0);
}

int RunHeadless(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  widgets::TApplication app(argc, argv);
  gdi::RegisterSubstituteFonts();
  try {
    if (std::strcmp(argv[1], "--list-loans") == 0) {
      std::optional<std::string> data;
      if (argc == 4 && std::strcmp(argv[2], "--data") == 0)
        data = argv[3];
      else if (argc > 2)
        throw UsageError(std::string("--list-loans takes only --data DIR: ") + argv[2]);
      return RunListLoans(data);
    }
    return RunNotes(ParseNotes(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kavel: %s\n%s", e.what(), kNotesUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavel: %s\n", e.what());
    return 1;
  }
}

}  // namespace kavel::ledger
