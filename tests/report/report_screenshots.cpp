// Takes screenshots of the report window from the X server (run under
// Xvfb): report_screenshots OUTDIR. The first loan of the demo ledger is
// opened as a double click would; then the notes, the picture page with
// larger thumbnails, grayscale with its options panel, and the printer
// setup dialog over the notes (listing the queues of the CUPS server that
// CUPS_SERVER names, if any).
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <cstdio>

#include "ledger/ReportWindowAdapter.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/widgets/PrinterDialogs.h"
#include "preview/CupsPreviewPrinter.h"
#include "platform/widgets/ExceptionReport.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: report_screenshots OUTDIR\n");
    return 2;
  }
  kavel::widgets::TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kavel."));
  kavel::gdi::RegisterSubstituteFonts();
  const std::string folder = QCoreApplication::applicationDirPath().toStdString() + "/";
  kavel::ledger::TForm1 ledger(kavel::ledger::CreateDemoLedgerTables(), folder);
  if (!kavel::widgets::Guard(&ledger, [&] { ledger.FormCreate(); })) return 1;
  kavel::ledger::TReportWindowAdapter adapter(ledger, kavel::report::CreateQtReportDialogs(), folder, "");
  kavel::report::TMainForm& report = adapter.Report();
  // The server's default queue, as the program takes it.
  kavel::preview::TCupsPreviewPrinter printer;
  report.SetPrinter(&printer);
  if (!kavel::widgets::Guard(&report, [&] { report.FormCreate(); })) return 1;
  ledger.DBGrid3DblClick();
  // Xvfb has no window manager to maximise the window: give it the screen.
  report.setGeometry(report.screen()->availableGeometry());
  if (!QTest::qWaitForWindowExposed(&report) || report.PrintPreview().TotalPages() != 14) return 1;
  const QDir out(QString::fromLocal8Bit(argv[1]));
  auto shoot = [&](const char* name) {
    QTest::qWait(600);
    return report.screen()->grabWindow(0).save(out.filePath(QString::fromLatin1(name)));
  };
  report.PreviewControl().SetZoomState(kavel::preview::zsZoomToWidth);
  if (!shoot("report-notes.png")) return 1;
  report.ThumbnailPreview().SetZoom(22);
  report.PrintPreview().SetCurrentPage(13);
  report.PreviewControl().SetZoomState(kavel::preview::zsZoomToFit);
  if (!shoot("report-thumbnails.png")) return 1;
  report.PrintPreview().SetCurrentPage(1);
  report.Button("btnGrayscale")->click();
  if (!shoot("report-grayscale.png")) return 1;
  report.Button("btnGrayscale")->click();
  report.ThumbnailPreview().SetZoom(15);
  kavel::widgets::TPrinterSetupChoice choice;
  choice.printers = kavel::report::TMainForm::ListPrinters();
  choice.printer = QString::fromStdString(report.PrinterName());
  choice.sheet = QStringLiteral("Letter");
  kavel::widgets::TPrinterSetupDialog dialog(choice, &report);
  dialog.show();
  dialog.move(report.geometry().center() - dialog.rect().center());
  if (!shoot("report-printer-setup.png")) return 1;
  return 0;
}
