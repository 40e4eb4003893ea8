// The ledger window on a ledger with many clients under one agent: the
// process's CPU time for one key in the clients' grid, painted, with the
// loans and figures that follow it. Down moves one record; Ctrl+End jumps
// to the last client and Ctrl+Home back (each timed alone); "Buscar" finds
// the last client by the engine's search and by reading on.
//
//   bench_grid FOLDER [DOWN-KEYS]
//
// FOLDER holds a ledger (scripts/bench grid makes one with kdx load). One
// line per key: <key> clients=<n> cpu_ms median=<ms> min=<ms> max=<ms> runs=<k>
#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ledger/KDXLedgerTables.h"
#include "ledger/Unit1.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/ExceptionReport.h"

namespace {

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void Report(const char* key, int clients, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  std::printf("%s clients=%d cpu_ms median=%.2f min=%.2f max=%.2f runs=%zu\n", key, clients, median, ms.front(),
              ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_grid FOLDER [DOWN-KEYS]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  kavel::widgets::TApplication app(argc, argv);
  kavel::gdi::RegisterSubstituteFonts();
  const int downKeys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  kavel::widgets::SetMessageSink([](QWidget*, const QString& m) {
    std::fprintf(stderr, "bench_grid: %s\n", m.toLocal8Bit().constData());
  });
  kavel::ledger::TForm1 form(kavel::ledger::CreateKDXLedgerTables(), RESOURCES_DIR);
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  form.SetLedgerFolder(folder);
  try {
    form.FormCreate();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_grid: %s\n", e.what());
    return 1;
  }
  form.resize(1280, 800);
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  form.TabControl1()->setCurrentIndex(0);
  auto* grid = form.DBGrid2();
  grid->setFocus();
  QApplication::processEvents();
  const int clients = form.tClientes().RecordCount();
  // What the user sees after a key: the three grids painted.
  const auto key = [&](Qt::Key k, Qt::KeyboardModifiers m) {
    const double start = CpuMs();
    QTest::keyClick(grid, k, m);
    for (auto* g : {form.DBGrid1(), form.DBGrid2(), form.DBGrid3()}) g->viewport()->repaint();
    return CpuMs() - start;
  };
  std::vector<double> down, end, home;
  for (int i = 0; i < downKeys; ++i) down.push_back(key(Qt::Key_Down, Qt::NoModifier));
  if (form.tClientes().RecNo() != std::min(downKeys, clients - 1) + 1) {
    std::fprintf(stderr, "bench_grid: Down left the clients at %d\n", form.tClientes().RecNo());
    return 1;
  }
  for (int i = 0; i < 5; ++i) {
    end.push_back(key(Qt::Key_End, Qt::ControlModifier));
    if (form.tClientes().RecNo() != clients) {
      std::fprintf(stderr, "bench_grid: Ctrl+End left the clients at %d\n", form.tClientes().RecNo());
      return 1;
    }
    home.push_back(key(Qt::Key_Home, Qt::ControlModifier));
  }
  if (form.tClientes().RecNo() != 1) {
    std::fprintf(stderr, "bench_grid: Ctrl+Home left the clients at %d\n", form.tClientes().RecNo());
    return 1;
  }
  // Buscar: the last client by the engine's search from the first record,
  // and the next match read on from the first client (the worst case: the
  // match is the last record).
  const std::string lastName = [&] {
    form.tClientes().Last();
    std::string name = form.tClientes().FieldByName("Nombre").AsString();
    form.tClientes().First();
    return name;
  }();
  std::vector<double> findFirst, findNext;
  for (int i = 0; i < 5; ++i) {
    form.tClientes().First();
    double start = CpuMs();
    const bool first = grid->OnFind(lastName, false);
    findFirst.push_back(CpuMs() - start);
    form.tClientes().First();
    start = CpuMs();
    const bool next = grid->OnFind(lastName, true);
    findNext.push_back(CpuMs() - start);
    if (!first || !next || form.tClientes().RecNo() != clients) {
      std::fprintf(stderr, "bench_grid: Buscar did not find %s\n", lastName.c_str());
      return 1;
    }
  }
  Report("grid-down", clients, down);
  Report("grid-ctrl-end", clients, end);
  Report("grid-ctrl-home", clients, home);
  Report("grid-find-first", clients, findFirst);
  Report("grid-find-next", clients, findNext);
  return 0;
}
