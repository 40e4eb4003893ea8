#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QCalendarWidget>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QTabBar>
#include <QTest>

#include "ledger/Unit1.h"
#include "platform/dataset/MemoryDataSet.h"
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
  // The grids keep column widths in the user's settings: the tests keep theirs apart.
  static QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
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
    widgets::SetConfirmSink(nullptr);
  }

  std::vector<std::string> GridColumn(widgets::TDBGrid* grid, int column = 0) const {
    std::vector<std::string> texts;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
      texts.push_back(grid->model()->index(r, column).data().toString().toStdString());
    return texts;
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
  // Typing in the capital box edits the loan; a click on the loan computes
  // from the typed value, and so does the post.
  form->DBEdit2()->setFocus();
  form->DBEdit2()->selectAll();
  QTest::keyClicks(form->DBEdit2(), "20000");
  EXPECT_EQ(form->tPrestamos().State(), dataset::TDataSetState::dsEdit);
  ClickRow(form->DBGrid3(), 0);
  EXPECT_EQ(Figures(), (std::vector<std::string>{"2257", "27084", "7084"}));
  form->DBEdit2()->setFocus();
  form->DBEdit2()->selectAll();
  QTest::keyClicks(form->DBEdit2(), "10000");
  form->tPrestamos().Post();
  EXPECT_EQ(form->tPrestamos().FieldByName("Capital").AsInteger(), 10000);
  EXPECT_EQ(Figures(), (std::vector<std::string>{"1128", "13536", "3536"}));
}

// The figures never describe a loan that is not shown: an agent without
// clients shows no loan and no figures, and says nothing is wrong.
TEST_F(LedgerWindow, AnEmptyLoanListShowsNoFigures) {
  ClickRow(form->DBGrid1(), 2);  // an agent without clients
  EXPECT_EQ(form->tClientes().RecordCount(), 0);
  EXPECT_EQ(form->tPrestamos().RecordCount(), 0);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Figures(), (std::vector<std::string>{"", "", ""}));
  ClickRow(form->DBGrid1(), 0);
  EXPECT_EQ(Figures()[0], "1128");
}

// Whatever moves a master, its details and the figures follow: keys in the
// grid, navigator buttons, posts, deletes and cancels.
TEST_F(LedgerWindow, DetailsAndFiguresFollowEveryMove) {
  form->TabControl1()->setCurrentIndex(0);
  auto clients = [&] { return GridColumn(form->DBGrid2()); };
  form->DBGrid1()->setFocus();
  QTest::keyClick(form->DBGrid1(), Qt::Key_Down);  // Jorge Peña
  EXPECT_EQ(clients(), (std::vector<std::string>{"Elena Díaz", "Óscar Muñoz"}));
  EXPECT_EQ(Figures()[0], "1462");
  form->DBNavigator2()->BtnClick(widgets::TNavigateBtn::nbNext);  // Óscar Muñoz: 5000 at 6 %
  EXPECT_EQ(form->tPrestamos().RecordCount(), 1);
  EXPECT_EQ(form->tPrestamos().FieldByName("Capital").AsInteger(), 5000);
  const std::string oscar = Figures()[0];
  EXPECT_NE(oscar, "1462");
  EXPECT_NE(oscar, "");
  QTest::keyClick(form->DBGrid1(), Qt::Key_Down);  // Lucía Ibáñez, no clients
  EXPECT_EQ(clients(), std::vector<std::string>{});
  EXPECT_EQ(Figures()[0], "");
  form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbFirst);  // María Zarvi
  EXPECT_EQ(clients(), (std::vector<std::string>{"Ana Núñez", "Carlos Ruiz"}));
  EXPECT_EQ(Figures()[0], "1128");
  form->DBNavigator3()->BtnClick(widgets::TNavigateBtn::nbNext);  // 25000 at 3.5 %
  EXPECT_EQ(form->tPrestamos().FieldByName("Capital").AsInteger(), 25000);
  EXPECT_NE(Figures()[0], "1128");

  // Deleting the loan shown moves to another one, and the figures with it.
  widgets::SetConfirmSink([](QWidget*, const QString&) { return true; });
  form->DBNavigator3()->BtnClick(widgets::TNavigateBtn::nbDelete);
  EXPECT_EQ(form->tPrestamos().RecordCount(), 1);
  EXPECT_EQ(Figures()[0], "1128");
  form->DBNavigator3()->BtnClick(widgets::TNavigateBtn::nbDelete);
  EXPECT_EQ(Figures()[0], "");

  // A new loan has no figures until it is posted; cancelling brings back
  // those of the loan shown before.
  form->DBNavigator2()->BtnClick(widgets::TNavigateBtn::nbNext);  // Carlos Ruiz: 8000 at 4 %
  const std::string carlos = Figures()[0];
  EXPECT_NE(carlos, "");
  form->DBNavigator3()->BtnClick(widgets::TNavigateBtn::nbInsert);
  EXPECT_EQ(Figures()[0], "");
  form->DBNavigator3()->BtnClick(widgets::TNavigateBtn::nbCancel);
  EXPECT_EQ(Figures()[0], carlos);
  EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(LedgerWindow, ADetailCanOnlyBeAddedUnderAPostedMaster) {
  form->TabControl1()->setCurrentIndex(0);
  auto* insertClient = form->DBNavigator2()->Button(widgets::TNavigateBtn::nbInsert);
  EXPECT_TRUE(insertClient->isEnabled());
  form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbInsert);
  // The new agent has no key yet: no clients are shown under it, and none can be added.
  EXPECT_EQ(form->tClientes().RecordCount(), 0);
  EXPECT_FALSE(insertClient->isEnabled());
  messages.clear();
  EXPECT_FALSE(widgets::Guard(form.get(), [&] { form->tClientes().Insert(); }));
  EXPECT_EQ(messages.size(), 1u);
  form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbCancel);
  EXPECT_TRUE(insertClient->isEnabled());
  EXPECT_EQ(form->tClientes().RecordCount(), 2);
}

// Under an agent without clients nothing can be added or edited: Edit is
// disabled with Insert, and typing in a box says why in the user's words.
TEST_F(LedgerWindow, WithNothingToEditTheEditButtonIsOffAndTheReasonNamesNoTable) {
  form->TabControl1()->setCurrentIndex(0);
  auto* nav = form->DBNavigator3();
  EXPECT_TRUE(nav->Button(widgets::TNavigateBtn::nbEdit)->isEnabled());
  ClickRow(form->DBGrid1(), 2);
  ASSERT_TRUE(form->tPrestamos().IsEmpty());
  EXPECT_FALSE(nav->Button(widgets::TNavigateBtn::nbInsert)->isEnabled());
  EXPECT_FALSE(nav->Button(widgets::TNavigateBtn::nbEdit)->isEnabled());
  messages.clear();
  form->DBEdit2()->setFocus();
  QTest::keyClicks(form->DBEdit2(), "5");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "No hay un cliente seleccionado: agregue o elija un cliente antes de agregar préstamos.");
  EXPECT_EQ(form->tPrestamos().State(), dataset::TDataSetState::dsBrowse);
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

// The grid defects users met, each through the keyboard or the mouse.
TEST_F(LedgerWindow, BelowItsSizeThePageScrollsAndTheWindowKeepsItsSize) {
  form->resize(1024, 600);
  QApplication::processEvents();
  form->TabControl1()->setCurrentIndex(0);
  QApplication::processEvents();
  QScrollArea* scroll = form->PagesScroll();
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  // The controls keep their design sizes instead of being squeezed or clipped.
  EXPECT_EQ(form->DBNavigator3()->width(), 750);
  EXPECT_GE(form->Panel0()->height(), 630);
  // The last caption can be scrolled into view.
  scroll->ensureWidgetVisible(form->Label8Total());
  QApplication::processEvents();
  const QPoint inView = form->Label8Total()->mapTo(scroll->viewport(), QPoint(0, 0));
  EXPECT_TRUE(scroll->viewport()->rect().contains(inView));
  // Switching pages back and forth never changes the window's size.
  for (int tab : {1, 0, 1}) {
    form->TabControl1()->setCurrentIndex(tab);
    QApplication::processEvents();
    EXPECT_EQ(form->size(), QSize(1024, 600));
  }
  // At its full size nothing scrolls.
  form->resize(1280, 800);
  form->TabControl1()->setCurrentIndex(0);
  QApplication::processEvents();
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
}

TEST_F(LedgerWindow, EveryKeyThatMovesTheHighlightMovesTheRecord) {
  form->TabControl1()->setCurrentIndex(0);
  auto* grid = form->DBGrid1();
  grid->setFocus();
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* agent;
  };
  const Step steps[] = {{Qt::Key_End, Qt::ControlModifier, "Lucía Ibáñez"},
                        {Qt::Key_Home, Qt::ControlModifier, "María Zarvi"},
                        {Qt::Key_PageDown, Qt::NoModifier, "Lucía Ibáñez"},
                        {Qt::Key_PageUp, Qt::NoModifier, "María Zarvi"},
                        {Qt::Key_Down, Qt::NoModifier, "Jorge Peña"},
                        {Qt::Key_End, Qt::NoModifier, "Jorge Peña"},  // End alone moves along the row
                        {Qt::Key_Home, Qt::NoModifier, "Jorge Peña"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.agent);
    QTest::keyClick(grid, s.key, s.modifiers);
    EXPECT_EQ(form->tAgente().FieldByName("Nombre").AsString(), s.agent);
    ASSERT_TRUE(grid->currentIndex().isValid());
    EXPECT_EQ(GridColumn(grid, 0).at(static_cast<std::size_t>(grid->currentIndex().row())), s.agent);
  }
}

TEST_F(LedgerWindow, CtrlEndThenCtrlDelDeletesTheHighlightedRecord) {
  form->TabControl1()->setCurrentIndex(0);
  auto* grid = form->DBGrid1();
  grid->setFocus();
  std::vector<std::string> questions;
  widgets::SetConfirmSink([&](QWidget*, const QString& q) {
    questions.push_back(q.toStdString());
    return true;
  });
  QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(questions, (std::vector<std::string>{"¿Eliminar el registro?"}));
  EXPECT_EQ(GridColumn(grid), (std::vector<std::string>{"María Zarvi", "Jorge Peña"}));

  // Answering no deletes nothing.
  widgets::SetConfirmSink([](QWidget*, const QString&) { return false; });
  QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(form->tAgente().RecordCount(), 2);
}

TEST_F(LedgerWindow, OtherRowsStayVisibleWhileARecordIsEditedOrInserted) {
  form->TabControl1()->setCurrentIndex(0);
  auto* grid = form->DBGrid1();
  const std::vector<std::string> all = {"María Zarvi", "Jorge Peña", "Lucía Ibáñez"};
  ClickRow(grid, 1);
  form->tAgente().Edit();
  form->tAgente().FieldByName("Nombre").SetAsString("Jorge A. Peña");
  EXPECT_EQ(GridColumn(grid), (std::vector<std::string>{"María Zarvi", "Jorge A. Peña", "Lucía Ibáñez"}));
  EXPECT_EQ(grid->currentIndex().row(), 1);
  form->tAgente().Cancel();
  EXPECT_EQ(GridColumn(grid), all);

  // A new record shows as one more row where it goes in, the others around it.
  form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbInsert);
  ASSERT_EQ(grid->model()->rowCount(), 4);
  EXPECT_EQ(grid->currentIndex().row(), 1);
  EXPECT_EQ(GridColumn(grid)[0], "María Zarvi");
  EXPECT_EQ(GridColumn(grid)[2], "Jorge Peña");
}

TEST_F(LedgerWindow, CancellingANewRecordReturnsToTheRecordBeforeIt) {
  form->TabControl1()->setCurrentIndex(0);
  ClickRow(form->DBGrid1(), 1);
  form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbInsert);
  form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbCancel);
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(form->tAgente().FieldByName("Nombre").AsString(), "Jorge Peña");
  EXPECT_EQ(form->DBGrid1()->currentIndex().row(), 1);
  EXPECT_EQ(form->DBGrid1()->model()->rowCount(), 3);
}

TEST_F(LedgerWindow, AColumnTheUserWidenedKeepsItsWidth) {
  form->TabControl1()->setCurrentIndex(0);
  auto* grid = form->DBGrid1();
  const int fitted = grid->columnWidth(1);
  grid->horizontalHeader()->resizeSection(0, 260);
  ClickRow(grid, 2);
  ClickRow(grid, 0);
  EXPECT_EQ(grid->columnWidth(0), 260);
  EXPECT_EQ(grid->columnWidth(1), fitted);
}

TEST_F(LedgerWindow, ANewRecordLeftUntouchedIsDroppedWhenTheFocusLeavesTheGrid) {
  form->TabControl1()->setCurrentIndex(0);
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // The loans' insert hook fills in the client's key, which counts as typing;
  // without it the new loan is untouched.
  form->tPrestamos().AfterInsert = nullptr;
  auto* loans = form->DBGrid3();
  const int count = form->tPrestamos().RecordCount();
  loans->setFocus();
  form->DBNavigator3()->BtnClick(widgets::TNavigateBtn::nbInsert);
  // To its own edit boxes: the user is about to type the new loan.
  form->DBEdit2()->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(form->tPrestamos().State(), dataset::TDataSetState::dsInsert);
  // Back to the grid, then elsewhere: the untouched record goes.
  loans->setFocus(Qt::MouseFocusReason);
  form->DBGrid1()->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(form->tPrestamos().State(), dataset::TDataSetState::dsBrowse);
  EXPECT_EQ(form->tPrestamos().RecordCount(), count);

  // A record the user typed into stays for the user to post or cancel.
  loans->setFocus();
  form->DBNavigator3()->BtnClick(widgets::TNavigateBtn::nbInsert);
  form->tPrestamos().FieldByName("Capital").SetAsInteger(5000);
  form->DBGrid1()->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(form->tPrestamos().State(), dataset::TDataSetState::dsInsert);
  EXPECT_TRUE(messages.empty());
}

// A read-only copy reads the lists again on every activation of its
// window, and closing a message box activates it: a loan whose figures fail
// is reported once, not after every OK.
// The first click of a double click makes the loan current without
// disturbing the grid, so the second opens the report on that loan.
TEST_F(LedgerWindow, ADoubleClickOnALoanNotHighlightedOpensItsReport) {
  struct Report : TReportWindowSeam {
    TForm1* form = nullptr;
    std::vector<int> capitals;  // the loan current at each opening
    void ShowReport() override { capitals.push_back(form->tPrestamos().FieldByName("Capital").AsInteger()); }
  } report;
  report.form = form.get();
  form->SetReportWindow(&report);
  form->TabControl1()->setCurrentIndex(0);
  auto* grid = form->DBGrid3();
  ASSERT_EQ(grid->model()->rowCount(), 2);  // Ana's two loans, the first highlighted
  ASSERT_EQ(grid->currentIndex().row(), 0);
  const QPoint second = grid->visualRect(grid->model()->index(1, 0)).center();
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, second);
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, second);
  EXPECT_EQ(report.capitals, std::vector<int>{25000});
  EXPECT_TRUE(messages.empty());
  form->SetReportWindow(nullptr);
}

TEST_F(LedgerWindow, AFailingLoanIsReportedOncePerFailureNotPerRefresh) {
  auto& loans = form->tPrestamos();
  loans.Edit();
  loans.FieldByName("Interes").SetAsFloat(0);
  loans.Post();
  ASSERT_EQ(messages, std::vector<std::string>{"Invalid floating point operation"});
  for (int activation = 0; activation < 3; ++activation) form->RefreshLists();
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(Figures(), (std::vector<std::string>{"", "", ""}));
  // Another loan that works, then the failing one again: a new failure.
  loans.Next();
  EXPECT_EQ(Figures()[0], "2587");  // 25000 at 3.5 %
  loans.Prior();
  EXPECT_EQ(messages.size(), 2u);
  // A click on the loan asks for its figures: the user is told again.
  ClickRow(form->DBGrid3(), 0);
  EXPECT_EQ(messages.size(), 3u);
}

TEST_F(LedgerWindow, AValueThePostRefusesIsReportedOnce) {
  form->TabControl1()->setCurrentIndex(0);
  // A real message box takes the focus from the box while it is shown.
  widgets::SetMessageSink([this](QWidget*, const QString& m) {
    messages.push_back(m.toStdString());
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(form->DBEdit2(), &out);
  });
  widgets::TDBEdit* date = form->DBEdit1()->Edit();
  date->setFocus();
  date->selectAll();
  QTest::keyClicks(date, "31/02/2026");  // no such day
  form->DBNavigator3()->Button(widgets::TNavigateBtn::nbPost)->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "«31/02/2026» no es un valor válido para FechaInicial");
  EXPECT_EQ(form->tPrestamos().State(), dataset::TDataSetState::dsEdit);
}

// With the real message box, which takes the focus and gives it back: after
// a refused value one Cancel drops it.
TEST_F(LedgerWindow, OneCancelDropsARefusedValue) {
  form->TabControl1()->setCurrentIndex(0);
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  widgets::SetMessageSink(nullptr);
  int boxes = 0;
  // Answers each message box as the user does, once it is up.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ++boxes;
      messages.push_back(box->text().toStdString());
      box->accept();
    }
  });
  answer.start(20);
  widgets::TDBEdit* date = form->DBEdit1()->Edit();
  date->setFocus();
  date->selectAll();
  QTest::keyClicks(date, "31/02/2026");
  QTest::mouseClick(form->DBNavigator3()->Button(widgets::TNavigateBtn::nbPost), Qt::LeftButton);
  ASSERT_EQ(boxes, 1) << messages.front() << " / " << messages.back();
  QApplication::processEvents();
  QTest::mouseClick(form->DBNavigator3()->Button(widgets::TNavigateBtn::nbCancel), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(form->tPrestamos().State(), dataset::TDataSetState::dsBrowse);
  EXPECT_EQ(date->text(), "15/01/2026");
  EXPECT_EQ(boxes, 1) << messages.back();
}

TEST_F(LedgerWindow, NumberBoxesTakeNoLetters) {
  form->TabControl1()->setCurrentIndex(0);
  form->DBEdit2()->setFocus();
  form->DBEdit2()->selectAll();
  QTest::keyClicks(form->DBEdit2(), "12ab3");
  EXPECT_EQ(form->DBEdit2()->text(), "123");
  form->DBEdit3()->setFocus();
  form->DBEdit3()->selectAll();
  QTest::keyClicks(form->DBEdit3(), "7x.5%");
  EXPECT_EQ(form->DBEdit3()->text(), "7.5");
}

// A number box takes no more than its field holds: a digit that would carry
// the value past the field's range is not taken, so nothing typed is
// refused only when it is posted.
TEST_F(LedgerWindow, NumberBoxesStopAtTheirFieldsRange) {
  form->TabControl1()->setCurrentIndex(0);
  struct Case {
    widgets::TDBEdit* box;
    const char* typed;
    const char* kept;
  };
  const Case cases[] = {
      {form->DBEdit2(), "999999999999999999999999", "999999999"},  // a 32-bit capital
      {form->DBEdit2(), "2147483647", "2147483647"},
      {form->DBEdit2(), "-2147483649", "-214748364"},
      {form->DBEdit3(), "1e999", "1e99"},  // past what a double holds
      {form->DBEdit3(), "-2.5e-3", "-2.5e-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    c.box->setFocus();
    c.box->selectAll();
    QTest::keyClicks(c.box, c.typed);
    EXPECT_EQ(c.box->text().toStdString(), c.kept);
  }
  form->tPrestamos().Post();
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(form->tPrestamos().FieldByName("Capital").AsInteger(), -214748364);
}

// A string box stops at the field's size and shows a long text from its start.
// "Buscar" in the agents' and clients' grids: Ctrl+F, the beginning of a
// name in any case, F3 for the next (round to the first); the lists below
// follow the record found.
TEST_F(LedgerWindow, BuscarFindsByTheBeginningOfTheNameAndF3FindsTheNext) {
  form->TabControl1()->setCurrentIndex(0);
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  auto& agents = form->tAgente();
  agents.Last();
  agents.Append();
  agents.FieldByName("Nombre").SetAsString("Mario Ruiz");
  agents.Post();
  agents.First();
  auto* grid = form->DBGrid1();
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
  QLineEdit* box = grid->FindBox();
  ASSERT_TRUE(box->isVisible());
  ASSERT_TRUE(box->hasFocus());
  struct Step {
    const char* typed;  // added to the box; nullptr: F3
    const char* agent;
  };
  const Step steps[] = {{"LU", "Lucía Ibáñez"}, {nullptr, "Lucía Ibáñez"}};
  for (const Step& s : steps) {
    if (s.typed) QTest::keyClicks(box, s.typed);
    else QTest::keyClick(box, Qt::Key_F3);
    EXPECT_EQ(agents.FieldByName("Nombre").AsString(), s.agent) << (s.typed ? s.typed : "F3");
  }
  box->clear();
  QTest::keyClicks(box, "ma");
  EXPECT_EQ(agents.FieldByName("Nombre").AsString(), "María Zarvi");
  EXPECT_EQ(form->tClientes().FieldByName("Nombre").AsString(), "Ana Núñez");  // the clients followed
  QTest::keyClick(box, Qt::Key_F3);
  EXPECT_EQ(agents.FieldByName("Nombre").AsString(), "Mario Ruiz");
  EXPECT_EQ(form->tClientes().RecordCount(), 0);
  QTest::keyClick(box, Qt::Key_Return);  // round to the first
  EXPECT_EQ(agents.FieldByName("Nombre").AsString(), "María Zarvi");
  EXPECT_EQ(GridColumn(grid).at(static_cast<std::size_t>(grid->currentIndex().row())), "María Zarvi");
  // Nothing found: the list stays, the box says so by its colour.
  QTest::keyClicks(box, "x");
  EXPECT_EQ(agents.FieldByName("Nombre").AsString(), "María Zarvi");
  EXPECT_FALSE(box->property("found").toBool());
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_FALSE(box->isVisible());
  EXPECT_TRUE(grid->hasFocus());

  // The clients' grid, with F3 from the grid itself.
  auto* clients = form->DBGrid2();
  clients->setFocus();
  QTest::keyClick(clients, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(clients->FindBox(), "carlos r");
  EXPECT_EQ(form->tClientes().FieldByName("Nombre").AsString(), "Carlos Ruiz");
  EXPECT_EQ(form->tPrestamos().FieldByName("Capital").AsInteger(), 8000);
  EXPECT_TRUE(messages.empty()) << messages.front();
}

// A column the user widens keeps its width in the next run of the program.
TEST_F(LedgerWindow, ColumnWidthsTheUserSetsAreKeptForTheNextRun) {
  const int fitted = form->DBGrid1()->columnWidth(1);
  form->DBGrid1()->horizontalHeader()->resizeSection(0, 261);
  form->DBGrid2()->horizontalHeader()->resizeSection(2, 133);
  form.reset();
  form = std::make_unique<TForm1>(CreateDemoLedgerTables(), std::string(SOURCE_DIR) + "/src/ledger/resources/");
  ASSERT_TRUE(widgets::Guard(form.get(), [&] { form->FormCreate(); }));
  form->show();
  EXPECT_EQ(form->DBGrid1()->columnWidth(0), 261);
  EXPECT_EQ(form->DBGrid1()->columnWidth(1), fitted);
  EXPECT_EQ(form->DBGrid2()->columnWidth(2), 133);
  EXPECT_NE(form->DBGrid3()->columnWidth(0), 261);
  // Each grid its own: widening the loans' first column leaves the others.
  form->DBGrid1()->horizontalHeader()->resizeSection(0, 150);
  form.reset();
  form = std::make_unique<TForm1>(CreateDemoLedgerTables(), std::string(SOURCE_DIR) + "/src/ledger/resources/");
  ASSERT_TRUE(widgets::Guard(form.get(), [&] { form->FormCreate(); }));
  EXPECT_EQ(form->DBGrid1()->columnWidth(0), 150);
  EXPECT_EQ(form->DBGrid2()->columnWidth(2), 133);
}

TEST(DBEdit, StopsAtTheFieldSizeAndShowsTheBeginning) {
  App();
  dataset::TMemoryDataSet table;
  table.FieldDefs().Add("Nombre", dataset::TFieldType::ftString, 12);
  table.Open();
  table.Append();
  table.FieldByName("Nombre").SetAsString("Guadalupe Ro");
  table.Post();
  dataset::TDataSource source(&table);
  widgets::TDBEdit edit;
  edit.resize(40, 21);
  edit.SetDataSource(&source);
  edit.SetDataField("Nombre");
  edit.show();
  EXPECT_EQ(edit.maxLength(), 12);
  EXPECT_EQ(edit.text(), "Guadalupe Ro");
  EXPECT_EQ(edit.cursorPosition(), 0);
  edit.setFocus();
  edit.end(false);
  QTest::keyClicks(&edit, "driguez");
  EXPECT_EQ(edit.text(), "Guadalupe Ro");
}

TEST(DBDateEdit, TheCalendarIsSpanishAndOpensOnTheScreen) {
  App();
  widgets::TDBDateEdit edit;
  EXPECT_EQ(edit.Calendar()->locale().language(), QLocale::Spanish);
  EXPECT_EQ(edit.Calendar()->firstDayOfWeek(), Qt::Monday);
  const QRect screen(0, 0, 1280, 800);
  const QSize box(100, 21), popup(280, 190);
  struct Case {
    const char* what;
    QPoint box;
    QPoint expected;
  };
  const Case cases[] = {{"room below", {200, 300}, {200, 321}},
                        {"near the bottom: above the box", {200, 700}, {200, 510}},
                        {"near the right edge: moved left", {1250, 300}, {1000, 321}},
                        {"no room either way: the screen's top", {200, 100}, {200, 121}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QPoint at = widgets::TDBDateEdit::PopupPosition(c.box, box, popup, screen);
    EXPECT_EQ(at, c.expected);
    EXPECT_TRUE(screen.contains(QRect(at, popup))) << at.x() << "," << at.y();
  }
  const QPoint squeezed = widgets::TDBDateEdit::PopupPosition({200, 100}, box, popup, QRect(0, 0, 1280, 250));
  EXPECT_TRUE(QRect(0, 0, 1280, 250).contains(QRect(squeezed, QSize(280, 190))));
}

}  // namespace
}  // namespace kavel::ledger
