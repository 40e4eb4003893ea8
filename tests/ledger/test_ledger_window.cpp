#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QTest>

#include "ledger/Unit1.h"
#include "platform/widgets/DBEdit.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/DBNavigator.h"
#include "platform/widgets/ExceptionReport.h"

namespace kavel::ledger {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "test_ledger_window";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: Qt's own statics may outlive a static application.
  static auto* app = new widgets::TApplication(argc, argv);
  return *app;
}

class LedgerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    widgets::SetMessageSink([this](QWidget*, const QString& m) { messages.push_back(m.toStdString()); });
    form = std::make_unique<TForm1>(CreateDemoLedgerTables(), std::string(SOURCE_DIR) + "/src/ledger/resources/");
    ASSERT_TRUE(widgets::Guard(form.get(), [&] { form->FormCreate(); }));
    form->resize(1280, 800);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override {
    form.reset();
    widgets::SetMessageSink(nullptr);
  }

  void ClickRow(widgets::TDBGrid* grid, int row) {
    form->TabControl1()->setCurrentIndex(0);
    QRect r = grid->visualRect(grid->model()->index(row, 0));
    ASSERT_TRUE(r.isValid()) << "row " << row << " is not shown";
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
  }

  std::vector<std::string> Figures() const {
    return {form->Label5Cuota()->text().toStdString(), form->Label8Total()->text().toStdString(),
            form->Label7Interes()->text().toStdString()};
  }

  std::unique_ptr<TForm1> form;
  std::vector<std::string> messages;
};

TEST_F(LedgerWindow, StartsOnTheAboutPageWithTheFirstLoansFigures) {
  EXPECT_EQ(form->TabControl1()->currentIndex(), 1);
  EXPECT_EQ(form->TabControl1()->tabText(1), "Acerca de");
  EXPECT_EQ(form->TitleCaption(), "Zarvi Zide");
  EXPECT_TRUE(form->Panel1()->isVisible());
  EXPECT_FALSE(form->Image1()->pixmap().isNull());
  EXPECT_EQ(form->Image1()->pixmap().size(), QSize(350, 352));
  // First agent, its first client, that client's first loan: 10000 at 5 %.
  EXPECT_EQ(Figures(), (std::vector<std::string>{"1128", "13536", "3536"}));
  EXPECT_TRUE(messages.empty());
}

TEST_F(LedgerWindow, TabsToggleTheTitleAndShowOnePageAtATime) {
  for (int round = 0; round < 2; ++round) {
    form->TabControl1()->setCurrentIndex(0);
    EXPECT_EQ(form->TitleCaption(), "Prestamo Anual(Cuota Constante)");
    EXPECT_TRUE(form->Panel0()->isVisible());
    EXPECT_FALSE(form->Panel1()->isVisible());
    form->TabControl1()->setCurrentIndex(1);
    EXPECT_EQ(form->TitleCaption(), "Zarvi Zide");
    EXPECT_FALSE(form->Panel0()->isVisible());
    EXPECT_TRUE(form->Panel1()->isVisible());
  }
}

TEST_F(LedgerWindow, AnAgentClickNarrowsClientsAndLoans) {
  ClickRow(form->DBGrid1(), 1);  // Jorge Peña
  EXPECT_EQ(form->tAgente().FieldByName("Nombre").AsString(), "Jorge Peña");
  EXPECT_EQ(form->tClientes().RecordCount(), 2);
  EXPECT_EQ(form->tClientes().FieldByName("Nombre").AsString(), "Elena Díaz");
  EXPECT_EQ(form->tPrestamos().RecordCount(), 1);
  EXPECT_EQ(form->tPrestamos().FieldByName("Capital").AsInteger(), 15000);
  EXPECT_EQ(form->DBGrid2()->model()->rowCount(), 2);
  EXPECT_EQ(Figures()[0], "1462");  // 15000 at 2.5 %: 1462.3...
}

TEST_F(LedgerWindow, ALoanClickRecomputesFromTheEditedValues) {
  form->TabControl1()->setCurrentIndex(0);
  // Typing in the capital box edits the loan; navigating posts it but does
  // not recompute; the click does.
  form->DBEdit2()->setFocus();
  form->DBEdit2()->selectAll();
  QTest::keyClicks(form->DBEdit2(), "20000");
  EXPECT_EQ(form->tPrestamos().State(), dataset::TDataSetState::dsEdit);
  form->tPrestamos().Post();
  EXPECT_EQ(form->tPrestamos().FieldByName("Capital").AsInteger(), 20000);
  EXPECT_EQ(Figures()[0], "1128");
  ClickRow(form->DBGrid3(), 0);
  EXPECT_EQ(Figures(), (std::vector<std::string>{"2257", "27084", "7084"}));
}

TEST_F(LedgerWindow, AnEmptyLoanListReportsTheErrorAndKeepsTheFigures) {
  ClickRow(form->DBGrid1(), 2);  // an agent without clients
  EXPECT_EQ(form->tClientes().RecordCount(), 0);
  EXPECT_EQ(form->tPrestamos().RecordCount(), 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Invalid floating point operation");
  EXPECT_EQ(Figures(), (std::vector<std::string>{"1128", "13536", "3536"}));
  // The program goes on: another agent works again.
  ClickRow(form->DBGrid1(), 0);
  EXPECT_EQ(Figures()[0], "1128");
}

TEST_F(LedgerWindow, InsertedDetailsBelongToTheCurrentMasterAndNeedOne) {
  form->TabControl1()->setCurrentIndex(0);
  form->DBNavigator2()->BtnClick(widgets::TNavigateBtn::nbInsert);
  EXPECT_EQ(form->tClientes().FieldByName("Key").AsInteger(), 1);
  form->tClientes().FieldByName("Nombre").SetAsString("Nuevo");
  form->tClientes().Post();
  EXPECT_EQ(form->tClientes().RecordCount(), 3);

  // With no client in the range, a loan has nothing to belong to.
  ClickRow(form->DBGrid1(), 2);
  messages.clear();
  EXPECT_FALSE(widgets::Guard(form.get(), [&] { form->DBNavigator3()->BtnClick(widgets::TNavigateBtn::nbInsert); }));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("No hay un cliente seleccionado"), std::string::npos);
  EXPECT_EQ(form->tPrestamos().State(), dataset::TDataSetState::dsBrowse);
}

TEST_F(LedgerWindow, ClosingPostsAPendingEdit) {
  form->tAgente().Edit();
  form->tAgente().FieldByName("Slogan").SetAsString("Nuevo lema");
  EXPECT_TRUE(form->close());
  EXPECT_EQ(form->tAgente().State(), dataset::TDataSetState::dsBrowse);
  EXPECT_EQ(form->tAgente().FieldByName("Slogan").AsString(), "Nuevo lema");
}

TEST_F(LedgerWindow, ADoubleClickWithoutAReportWindowSaysSoAndKeepsTheLedger) {
  form->TabControl1()->setCurrentIndex(0);
  form->DBGrid3DblClick();
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(messages.size(), 1u);
}

}  // namespace
}  // namespace kavel::ledger
