// Program entry. With "--installment CAPITAL RATE" it prints a loan's three
// figures and exits, without a window; "--notes" and "--list-loans" make the
// report without a window (NotesCommand.h); otherwise it runs the ledger window.
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "ledger/Installment.h"
#include "ledger/NotesCommand.h"
#include "ledger/ReportWindowAdapter.h"
#include "preview/CupsPreviewPrinter.h"
#include "ledger/Unit1.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/text/Convert.h"
#include "platform/widgets/ExceptionReport.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--installment") == 0) {
    if (argc != 4) {
      std::fprintf(stderr, "usage: kavel --installment CAPITAL RATE\n");
      return 2;
    }
    return RunInstallment(argv[2], argv[3]);
  }
  if (kavel::ledger::IsHeadlessCommand(argc, argv)) return kavel::ledger::RunHeadless(argc, argv);
  kavel::widgets::TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kavel."));
  kavel::gdi::RegisterSubstituteFonts();
  std::string folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toStdString() + "/";
  kavel::ledger::TForm1 form(kavel::ledger::CreateDemoLedgerTables(), folder);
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
