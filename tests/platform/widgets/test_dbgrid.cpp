// The data grid over a long list: what a move, a jump and a change of the
// records cost the model, counted in resets, rows told and blocks read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "platform/dataset/DataSource.h"
#include "platform/dataset/MemoryDataSet.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/ExceptionReport.h"

namespace kavel::widgets {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "test_dbgrid";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* app = new TApplication(argc, argv);
  return *app;
}

QString Name(int i) { return QStringLiteral("Cliente %1").arg(i, 4, 10, QLatin1Char('0')); }

struct LongList : ::testing::Test {
  static constexpr int kRecords = 3000;
  dataset::TMemoryDataSet table{"tClientes"};
  dataset::TDataSource source{&table};
  std::unique_ptr<TDBGrid> grid;

  void SetUp() override {
    App();
    table.FieldDefs().Add("Nombre", dataset::TFieldType::ftString, 40);
    table.Open();
    for (int i = 0; i < kRecords; ++i) {
      table.Append();
      table.FieldByName("Nombre").SetAsString(Name(i).toStdString());
      table.Post();
    }
    table.First();
    grid = std::make_unique<TDBGrid>();
    grid->SetDataSource(&source);
    grid->SetColumns({{"Nombre", {}}});
    grid->resize(300, 240);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    grid->setFocus();
  }
  void TearDown() override { grid.reset(); }
  // The rows as painted now.
  void Paint() { grid->viewport()->repaint(); }
  QString Shown(int row) const { return grid->model()->index(row, 0).data().toString(); }
};

TEST_F(LongList, AMoveTellsTwoRowsAJumpReadsOnlyWhatItShowsAndOnlyNewRecordsReset) {
  TDataSetModel& model = grid->Model();
  Paint();
  ASSERT_EQ(model.rowCount(), kRecords);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  const int fetchesBefore = model.FetchCount();

  for (int i = 0; i < 10; ++i) QTest::keyClick(grid.get(), Qt::Key_Down);
  Paint();
  EXPECT_EQ(table.RecNo(), 11);
  EXPECT_EQ(grid->currentIndex().row(), 10);
  EXPECT_EQ(resets.count(), 0);
  ASSERT_EQ(changed.count(), 20);  // the row left and the row reached, per key
  for (const auto& args : changed)
    EXPECT_EQ(args[0].toModelIndex().row(), args[1].toModelIndex().row()) << "one row at a time";
  EXPECT_EQ(model.FetchCount(), fetchesBefore);  // those rows were read already

  // Ctrl+End reads the rows at the end, not the ones on the way.
  QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier);
  Paint();
  EXPECT_EQ(table.RecNo(), kRecords);
  EXPECT_EQ(table.FieldByName("Nombre").AsString(), Name(kRecords - 1).toStdString());
  EXPECT_EQ(resets.count(), 0);
  EXPECT_LE(model.FetchCount() - fetchesBefore, 2);
  for (int row = kRecords - 5; row < kRecords; ++row) EXPECT_EQ(Shown(row), Name(row));

  // Another set of records, here one fewer, is a reset; the rows show the new set.
  table.Delete();
  Paint();
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(model.rowCount(), kRecords - 1);
  EXPECT_EQ(Shown(kRecords - 2), Name(kRecords - 2));
  EXPECT_EQ(grid->currentIndex().row(), kRecords - 2);
}

}  // namespace
}  // namespace kavel::widgets
