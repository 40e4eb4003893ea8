// Program entry. With "--installment CAPITAL RATE" it prints a loan's three
// figures and exits, without a window; "--notes" and "--list-loans" make the
// report without a window (NotesCommand.h); "--create-ledger [DIR] [--demo]"
// makes a new ledger; otherwise it runs the ledger window on the ledger's
// files ("--data DIR" names their folder).
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <exception>
#include <optional>
#include <string>

#include "ledger/Installment.h"
#include "ledger/KDXLedgerTables.h"
#include "ledger/LedgerFolder.h"
#include "ledger/NotesCommand.h"
#include "ledger/ReportWindowAdapter.h"
#include "preview/CupsPreviewPrinter.h"
#include "ledger/Unit1.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/text/Convert.h"
#include "platform/widgets/ExceptionReport.h"
#include "platform/widgets/KDXEngineDialogsQt.h"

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

int RunCreateLedger(int argc, char** argv) {
  std::optional<std::string> folder;
  bool demo = false, ifMissing = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--demo") == 0) {
      demo = true;
    } else if (std::strcmp(argv[i], "--if-missing") == 0) {
      ifMissing = true;
    } else if (argv[i][0] != '-' && !folder) {
      folder = argv[i];
    } else {
      std::fprintf(stderr, "usage: kavel --create-ledger [DIR] [--demo] [--if-missing]\n");
      return 2;
    }
  }
  try {
    // The folder given, else where the program looks for its ledger.
    const std::string target = kavel::ledger::LedgerFolder(folder, ProgramFolder(argv[0]));
    // A whole ledger already there is what --if-missing asks for.
    if (!(ifMissing && kavel::ledger::LedgerExists(target))) kavel::ledger::CreateLedger(target, demo);
    std::printf("%s\n", target.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavel: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--installment") == 0) {
    if (argc != 4) {
      std::fprintf(stderr, "usage: kavel --installment CAPITAL RATE\n");
      return 2;
    }
    return RunInstallment(argv[2], argv[3]);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--create-ledger") == 0) return RunCreateLedger(argc, argv);
  if (kavel::ledger::IsHeadlessCommand(argc, argv)) return kavel::ledger::RunHeadless(argc, argv);
  std::optional<std::string> data;
  if (argc >= 2 && std::strcmp(argv[1], "--data") == 0) {
    if (argc < 3) {
      std::fprintf(stderr, "usage: kavel [--data DIR] [RICH-TEXT-FILE]\n");
      return 2;
    }
    data = argv[2];
    // What follows is read as if --data had not been given.
    for (int i = 3; i <= argc; ++i) argv[i - 2] = argv[i];
    argc -= 2;
  }
  kavel::widgets::TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kavel."));
  kavel::gdi::RegisterSubstituteFonts();
  kavel::widgets::InstallKDXEngineDialogs();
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
                                             argc >= 2 ? argv[1] : "");
  // The server's default queue; without one the print commands stay disabled.
  kavel::preview::TCupsPreviewPrinter printer;
  report.Report().SetPrinter(&printer);
  kavel::widgets::Guard(&report.Report(), [&] { report.Report().FormCreate(); });
  form.showMaximized();
  if (qEnvironmentVariableIsSet("KAVEL_QUIT_AFTER_MS"))
    QTimer::singleShot(qEnvironmentVariableIntValue("KAVEL_QUIT_AFTER_MS"), &app, &QApplication::quit);
  return QApplication::exec();
}
