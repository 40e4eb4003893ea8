// Posts new agents through the ledger window's tables, one by one, saying
// "posted N" after each, until it is killed: ledger_poster FOLDER
#include <QApplication>
#include <cstdio>
#include <exception>
#include <string>

#include "ledger/KDXLedgerTables.h"
#include "ledger/Unit1.h"
#include "platform/widgets/ExceptionReport.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ledger_poster LEDGER-FOLDER RESOURCES-FOLDER\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  kavel::widgets::TApplication app(argc, argv);
  // Nobody answers a message box here: what the window would show goes to stderr.
  kavel::widgets::SetMessageSink([](QWidget*, const QString& message) {
    std::fprintf(stderr, "ledger_poster: %s\n", message.toLocal8Bit().constData());
  });
  try {
    kavel::ledger::TForm1 form(kavel::ledger::CreateKDXLedgerTables(), argv[2]);
    form.SetLedgerFolder(argv[1]);
    form.FormCreate();
    auto& agents = form.tAgente();
    for (int n = 1;; ++n) {
      agents.Append();
      agents.FieldByName("Nombre").SetAsString("Agente " + std::to_string(n));
      agents.FieldByName("Ciudad").SetAsString(std::string(150, 'c'));
      agents.Post();
      std::printf("posted %d\n", n);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ledger_poster: %s\n", e.what());
    return 1;
  }
}
