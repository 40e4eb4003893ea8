#pragma once
// The ledger window: agents, the clients of the current agent and the
// loans of the current client in three grids, the installment figures of
// the current loan, and an "about" page.
#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>

#include "ledger/Installment.h"
#include "ledger/LedgerTables.h"
#include "platform/dataset/DataSource.h"

class QScrollArea;
class QTabBar;
class QTextEdit;
class QCloseEvent;

namespace kavel::widgets {
class TDBGrid;
class TDBNavigator;
class TDBEdit;
class TDBDateEdit;
}  // namespace kavel::widgets

namespace kavel::ledger {

// What the ledger hands the report window: it is shown on a double click
// on a loan, and brings the ledger back when it closes.
class TReportWindowSeam {
 public:
  virtual ~TReportWindowSeam() = default;
  virtual void ShowReport() = 0;
};

class TForm1 : public QWidget {
 public:
  TForm1(std::unique_ptr<TLedgerTables> tables, std::string programFolder, QWidget* parent = nullptr);
  ~TForm1() override;

  void SetReportWindow(TReportWindowSeam* report) { FReport = report; }
  // Where the three database files are (the program's folder unless set
  // before FormCreate).
  void SetLedgerFolder(std::string folder) { FLedgerFolder = std::move(folder); }
  // Without a window (the headless commands): FormCreate opens the lists
  // but neither requires the picture nor follows moves with the figures,
  // so nothing ever asks for a message box.
  void SetWindowless(bool windowless) { FWindowless = windowless; }
  // Why the about picture could not be loaded; empty when it was.
  const std::string& PictureProblem() const { return FPictureProblem; }
  // Reads the three lists again, keeping the current agent where it can.
  void RefreshLists();
  // The master-detail ranges: the current agent's clients, the current client's loans.
  void RestrictClients();
  void RestrictLoans();
  // The current loan's figures, computed now from its capital and rate.
  InstallmentFigures CurrentFigures();
  // The clients, loans and figures follow every move of the record above
  // them (keys, navigators, posts, deletes, cancels), not only grid clicks.
  void FollowAgent();
  void FollowClient();
  // The figures of the loan shown; empty while no loan is shown or the
  // shown one is new, so they never describe a loan that is not there.
  void ShowFigures();

  dataset::TIndexedDataSet& tAgente() { return FTables->Table(llAgentes); }
  dataset::TIndexedDataSet& tClientes() { return FTables->Table(llClientes); }
  dataset::TIndexedDataSet& tPrestamos() { return FTables->Table(llPrestamos); }

  // Handlers, named after control and event.
  void FormCreate();
  void TabControl1Change();
  void DBGrid1CellClick();
  void DBGrid2CellClick();
  void DBGrid3CellClick();
  void DBGrid3DblClick();
  void tClientesAfterInsert(dataset::TDataSet&);
  void tPrestamosAfterInsert(dataset::TDataSet&);
  // Whether a detail record may be added: its master has a posted current record.
  static bool HasPostedRecord(dataset::TDataSet& master);

  // The controls tests look at.
  QWidget* PanelPrincipal() const { return FPanelPrincipal; }
  QString TitleCaption() const;
  QTabBar* TabControl1() const { return FTabControl1; }
  QWidget* Panel0() const { return FPanel0; }
  QWidget* Panel1() const { return FPanel1; }
  QScrollArea* PagesScroll() const { return FScrollArea; }
  QLabel* Label5Cuota() const { return FLabel5Cuota; }
  QLabel* Label7Interes() const { return FLabel7Interes; }
  QLabel* Label8Total() const { return FLabel8Total; }
  QLabel* Image1() const { return FImage1; }
  widgets::TDBGrid* DBGrid1() const { return FDBGrid1; }
  widgets::TDBGrid* DBGrid2() const { return FDBGrid2; }
  widgets::TDBGrid* DBGrid3() const { return FDBGrid3; }
  widgets::TDBNavigator* DBNavigator1() const { return FDBNavigator1; }
  widgets::TDBNavigator* DBNavigator2() const { return FDBNavigator2; }
  widgets::TDBNavigator* DBNavigator3() const { return FDBNavigator3; }
  widgets::TDBDateEdit* DBEdit1() const { return FDBEdit1; }
  widgets::TDBEdit* DBEdit2() const { return FDBEdit2; }
  widgets::TDBEdit* DBEdit3() const { return FDBEdit3; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A read-only copy shows what the writing copy posted since: the lists
  // are read again whenever the window is activated.
  void changeEvent(QEvent* event) override;

 private:
  void BuildLedgerPage();
  void BuildAboutPage();
  void CalcCuota();
  void FillPanels();

  std::unique_ptr<TLedgerTables> FTables;
  std::string FProgramFolder;
  std::string FLedgerFolder;
  TReportWindowSeam* FReport = nullptr;
  bool FWindowless = false;
  // The loan and message of the last figures' failure shown, until figures are made again.
  std::optional<std::pair<dataset::TBookmark, std::string>> FFailureShown;
  std::string FPictureProblem;
  dataset::TDataSource DataSource1, DataSource2, DataSource3;

  QLabel* FPanelPrincipal = nullptr;
  QTabBar* FTabControl1 = nullptr;
  QWidget* FPages = nullptr;
  QScrollArea* FScrollArea = nullptr;
  int FFollowDepth = 0;
  QWidget* FPanel0 = nullptr;
  QWidget* FPanel1 = nullptr;
  widgets::TDBGrid* FDBGrid1 = nullptr;
  widgets::TDBGrid* FDBGrid2 = nullptr;
  widgets::TDBGrid* FDBGrid3 = nullptr;
  widgets::TDBNavigator* FDBNavigator1 = nullptr;
  widgets::TDBNavigator* FDBNavigator2 = nullptr;
  widgets::TDBNavigator* FDBNavigator3 = nullptr;
  widgets::TDBDateEdit* FDBEdit1 = nullptr;
  widgets::TDBEdit* FDBEdit2 = nullptr;
  widgets::TDBEdit* FDBEdit3 = nullptr;
  QLabel* FLabel5Cuota = nullptr;
  QLabel* FLabel7Interes = nullptr;
  QLabel* FLabel8Total = nullptr;
  QLabel* FImage1 = nullptr;
  QTextEdit* FMemo1 = nullptr;
};

}  // namespace kavel::ledger
