/*
 * Runs the lender's commands without a window. RunHeadless starts an offscreen Qt application
 * whose messages go to stderr and whose questions are answered no, then runs either the loan
 * listing or the notes. Both open the ledger windowless through OpenLedger and walk its loans with
 * ForEachLoan, which re-applies the client and loan ranges as it moves so that all three tables
 * stay on one agent, client and loan. RunNotes stops that walk on the wanted loan and builds the
 * report from where the tables stand. Any exception ends as one line on stderr and exit status 1.
 */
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
#include "preview/PreviewErrors.h"

namespace kavel::ledger {
namespace {

// Walks every loan in index order: agent, then client, then loan.
// `visit` gets the client id and the loan's number among the client's
// loans; returning false stops the walk.
void ForEachLoan(TForm1& ledger, const std::function<bool(int clientId, int loanNo)>& visit) {
  // Each agent step re-applies the client range and each client step the loan range, so the inner
  // loops see only that master's details; n restarts at zero per client, so a client's first loan
  // is 1.
  auto& agents = ledger.tAgente();
  for (agents.First(); !agents.Eof(); agents.Next()) {
    ledger.RestrictClients();
    auto& clients = ledger.tClientes();
    for (clients.First(); !clients.Eof(); clients.Next()) {
      ledger.RestrictLoans();
      auto& loans = ledger.tPrestamos();
      int n = 0;
      for (loans.First(); !loans.Eof(); loans.Next()) {
        // Returning here leaves all three tables on the visited loan, which the caller relies on.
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
  // Checked before TForm1 is built, so a wrong folder fails with the command that creates a ledger
  // there.
  if (!LedgerExists(folder))
    throw std::runtime_error("no ledger in " + folder + " (make one with: kavel --create-ledger " + folder + ")");
  // TForm1 keeps the program folder for Kavel.bmp while SetLedgerFolder points the databases
  // elsewhere; windowless must be set before FormCreate, so a missing picture is recorded instead
  // of thrown and no scroll handlers are installed.
  auto ledger = std::make_unique<TForm1>(CreateKDXLedgerTables(), program);
  ledger->SetLedgerFolder(folder);
  ledger->SetWindowless(true);
  ledger->FormCreate();
  return ledger;
}

int RunNotes(const TCommandLine& args) {
  // The program folder, not the ledger folder, is what the report window gets.
  const std::string folder = CurrentProgramFolder();
  const auto opened = OpenLedger(args.data);
  TForm1& ledger = *opened;
  bool found = false;
  // found is overwritten on every call, but the walk stops at the first match, so it ends true
  // only when that loan exists.
  ForEachLoan(ledger, [&](int clientId, int loanNo) {
    found = clientId == args.clientId && loanNo == args.loan;
    return !found;
  });
  if (!found)
    throw std::runtime_error("client " + std::to_string(args.clientId) + " has no loan number " +
                             std::to_string(args.loan));
  // The notes carry the program's picture at their head: without it they are not the lender's notes.
  if (!ledger.PictureProblem().empty()) throw std::runtime_error(ledger.PictureProblem());
  // Built after the walk, so the note source reads the loan the tables now stand on.
  TReportWindowAdapter adapter(ledger, report::CreateQtReportDialogs(), folder, args.freeArgument);
  report::TMainForm& window = adapter.Report();
  std::unique_ptr<preview::TCupsPreviewPrinter> printer;
  if (args.output == TNotesOutput::print) {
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
    case TNotesOutput::pdf:
      if (!pages.SaveAsPDF(args.target))
        throw std::runtime_error(preview::PreviewMessage(preview::PreviewText::NoPageWritten, {args.target}));
      break;
    case TNotesOutput::tiff:
      if (!pages.SaveAsTIF(args.target, 300))
        throw std::runtime_error(preview::PreviewMessage(preview::PreviewText::NoPageWritten, {args.target}));
      break;
    case TNotesOutput::ppv: pages.SaveToFile(args.target); break;
    case TNotesOutput::print: {
      preview::TIntegerList all;
      // Every page, numbered from 1 to TotalPages.
      for (int32_t p = 1; p <= pages.TotalPages(); ++p) all.Add(p);
      pages.SetPrinterOptions();
      if (!pages.PrintPagesEx(all)) throw std::runtime_error("the pages did not reach the printer");
      break;
    }
    case TNotesOutput::none: break;
  }
  // The count goes to stdout for every output, including none.
  std::printf("%d pages\n", pages.TotalPages());
  return 0;
}

int RunListLoans(const std::optional<std::string>& data) {
  const auto opened = OpenLedger(data);
  TForm1& ledger = *opened;
  int failed = 0;
  // The callback always returns true, so every loan is listed even after a failure; failed only
  // decides the exit status.
  ForEachLoan(ledger, [&](int clientId, int loanNo) {
    auto& loans = ledger.tPrestamos();
    const auto& fs = loans.FormatSettings();
    const auto& date = loans.FieldByName("FechaInicial");
    std::string installment;
    try {
      // The installment is recomputed from the loan's capital and rate and may throw; the reason
      // then stands in its place.
      installment = text::FloatToStrGeneral(ledger.CurrentFigures().installment, fs);
    } catch (const std::exception& e) {
      installment = std::string("(") + e.what() + ")";
      std::fprintf(stderr, "kavel: client %d, loan %d: %s\n", clientId, loanNo, e.what());
      ++failed;
    }
    std::printf("%d\t%d\t%s\t%s\t%s\t%d\t%s\t%s\n", clientId, loanNo,
                ledger.tClientes().FieldByName("Nombre").AsString().c_str(),
                ledger.tAgente().FieldByName("Nombre").AsString().c_str(),
                date.IsNull() ? "" : text::DateToStr(date.AsDateTime(), fs).c_str(),
                loans.FieldByName("Capital").AsInteger(),
                text::FloatToStrGeneral(loans.FieldByName("Interes").AsFloat(), fs).c_str(), installment.c_str());
    return true;
  });
  return failed == 0 ? 0 : 1;
}

}  // namespace

int RunHeadless(const TCommandLine& line, int argc, char** argv) {
  // Only when unset, so a platform chosen in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  widgets::TApplication app(argc, argv);
  // Nobody is there to answer a dialog: a message goes to stderr, a question is answered no.
  widgets::SetMessageSink([](QWidget*, const QString& message) {
    std::fprintf(stderr, "kavel: %s\n", message.toLocal8Bit().constData());
  });
  widgets::SetConfirmSink([](QWidget*, const QString& question) {
    std::fprintf(stderr, "kavel: %s (answered no)\n", question.toLocal8Bit().constData());
    return false;
  });
  gdi::RegisterSubstituteFonts();
  try {
    // Every command other than listLoans runs the notes.
    return line.command == TCommand::listLoans ? RunListLoans(line.data) : RunNotes(line);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavel: %s\n", e.what());
    return 1;
  }
}

}  // namespace kavel::ledger
