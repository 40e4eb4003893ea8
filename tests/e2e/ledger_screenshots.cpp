// Takes screenshots of the ledger window's two tabs from the X server
// (run under Xvfb): ledger_screenshots OUTDIR
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <cstdio>

#include "ledger/Unit1.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/widgets/ExceptionReport.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ledger_screenshots OUTDIR\n");
    return 2;
  }
  kavel::widgets::TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kavel."));
  kavel::gdi::RegisterSubstituteFonts();
  std::string folder = QCoreApplication::applicationDirPath().toStdString() + "/";
  kavel::ledger::TForm1 form(kavel::ledger::CreateDemoLedgerTables(), folder);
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
  return 0;
}
