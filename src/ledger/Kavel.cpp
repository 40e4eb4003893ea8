// Program entry: the command line (CommandLine.h) picks the ledger window or
// one of the commands that run without a window: the figures of a loan,
// a new ledger, the loan list and a loan's notes (NotesCommand.h).
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "ledger/CommandLine.h"
#include "ledger/Installment.h"
#include "ledger/KDXEngineDialogsQt.h"
#include "ledger/KDXLedgerTables.h"
#include "ledger/LedgerFolder.h"
#include "ledger/NotesCommand.h"
#include "ledger/ReportWindowAdapter.h"
#include "preview/CupsPreviewPrinter.h"
#include "ledger/Unit1.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/text/Convert.h"
#include "platform/widgets/ExceptionReport.h"

namespace {

// The folder the program runs from, without Qt (the program's own path).
std::string ProgramFolder(const char* argv0) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return self.parent_path().string() + "/";
}

int RunInstallment(const char* capitalText, const char* rateText) {
  try {
    kavel::text::FormatSettings fs;
    std::int32_t capital = kavel::text::StrToInt(capitalText);
    double rate = kavel::text::StrToFloat(rateText, fs);
    auto f = kavel::ledger::CalculateInstallment(capital, rate);
    std::printf("%s\n%s\n%s\n", kavel::text::FloatToStrGeneral(f.installment, fs).c_str(),
                kavel::text::FloatToStrGeneral(f.total, fs).c_str(),
                kavel::text::FloatToStrGeneral(f.interest, fs).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

int RunCreateLedger(const kavel::ledger::TCommandLine& line, const char* argv0) {
  try {
    std::optional<std::string> folder;
    if (!line.freeArgument.empty()) folder = line.freeArgument;
    // The folder given, else where the program looks for its ledger.
    const std::string target = kavel::ledger::LedgerFolder(folder, ProgramFolder(argv0));
    // A whole ledger already there is what --if-missing asks for.
    if (!(line.ifMissing && kavel::ledger::LedgerExists(target))) kavel::ledger::CreateLedger(target, line.demo);
    std::printf("%s\n", target.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavel: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  kavel::ledger::TCommandLine line;
  try {
    line = kavel::ledger::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), [](const std::string& p) {
      std::error_code ec;
      return std::filesystem::is_regular_file(p, ec);
    });
  } catch (const kavel::ledger::EUsageError& e) {
    std::fprintf(stderr, "kavel: %s\n%s", e.what(), kavel::ledger::kUsage);
    return 2;
  }
  switch (line.command) {
    case kavel::ledger::TCommand::installment: return RunInstallment(line.capital.c_str(), line.rate.c_str());
    case kavel::ledger::TCommand::createLedger: return RunCreateLedger(line, argv[0]);
    case kavel::ledger::TCommand::listLoans:
    case kavel::ledger::TCommand::notes: return kavel::ledger::RunHeadless(line, argc, argv);
    case kavel::ledger::TCommand::window: break;
  }
  const std::optional<std::string>& data = line.data;
  kavel::widgets::TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kavel."));
  kavel::gdi::RegisterSubstituteFonts();
  kavel::ledger::InstallKDXEngineDialogs();
  std::string folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toStdString() + "/";
  kavel::ledger::TForm1 form(kavel::ledger::CreateKDXLedgerTables(), folder);
  std::string ledgerFolder;
  try {
    ledgerFolder = kavel::ledger::LedgerFolder(data, folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavel: %s\n", e.what());
    return 1;
  }
  form.SetLedgerFolder(ledgerFolder);
  // An error in start-up ends the handler at that step; the window opens anyway.
  kavel::widgets::Guard(&form, [&] { form.FormCreate(); });
  // The report window, hidden until a loan is opened; the first argument
  // may name the rich-text file typeset after the notes.
  kavel::ledger::TReportWindowAdapter report(form, kavel::report::CreateQtReportDialogs(), folder,
                                             line.freeArgument);
  // The server's default queue; without one the print commands stay disabled.
  kavel::preview::TCupsPreviewPrinter printer;
  report.Report().SetPrinter(&printer);
  kavel::widgets::Guard(&report.Report(), [&] { report.Report().FormCreate(); });
  form.showMaximized();
  if (qEnvironmentVariableIsSet("KAVEL_QUIT_AFTER_MS"))
    QTimer::singleShot(qEnvironmentVariableIntValue("KAVEL_QUIT_AFTER_MS"), &app, &QApplication::quit);
  return QApplication::exec();
}
