// Takes screenshots of the ledger window's two tabs from the X server
// (run under Xvfb), on a demo ledger made in a scratch folder, at the
// screen's size, and one of the ledger page scrolling in a 1024 x 600 window:
// ledger_screenshots OUTDIR
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTabBar>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "ledger/KDXLedgerTables.h"
#include "ledger/Unit1.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/widgets/ExceptionReport.h"
#include "ledger/KDXEngineDialogsQt.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ledger_screenshots OUTDIR\n");
    return 2;
  }
  kavel::widgets::TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kavel."));
  kavel::gdi::RegisterSubstituteFonts();
  std::string folder = QCoreApplication::applicationDirPath().toStdString() + "/";
  QTemporaryDir data;
  const std::string ledgerFolder = data.path().toStdString() + "/";
  try {
    kavel::ledger::CreateLedger(ledgerFolder, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ledger_screenshots: %s\n", e.what());
    return 1;
  }
  kavel::ledger::InstallKDXEngineDialogs();
  kavel::ledger::TForm1 form(kavel::ledger::CreateKDXLedgerTables(), folder);
  form.SetLedgerFolder(ledgerFolder);
  if (!kavel::widgets::Guard(&form, [&] { form.FormCreate(); })) return 1;
  // Xvfb has no window manager to maximise the window: give it the screen.
  form.setGeometry(form.screen()->availableGeometry());
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  QString out = QString::fromLocal8Bit(argv[1]);
  const char* names[] = {"ledger-cuota.png", "ledger-acerca-de.png"};
  for (int tab : {0, 1}) {
    form.TabControl1()->setCurrentIndex(tab);
    QTest::qWait(400);
    QPixmap shot = form.screen()->grabWindow(0);
    if (!shot.save(QDir(out).filePath(QString::fromLatin1(names[tab])))) return 1;
  }
  // Smaller than the page: it scrolls, here to its figures.
  form.TabControl1()->setCurrentIndex(0);
  form.setGeometry(QRect(0, 0, 1024, 600));
  QTest::qWait(400);
  form.PagesScroll()->ensureWidgetVisible(form.Label8Total());
  QTest::qWait(400);
  QPixmap small = form.screen()->grabWindow(0, 0, 0, 1024, 600);
  if (!small.save(QDir(out).filePath(QStringLiteral("ledger-1024x600.png")))) return 1;
  return 0;
}
