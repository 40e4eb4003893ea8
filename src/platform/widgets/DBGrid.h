#pragma once
// A data grid: a read-only table view of a data set's records through a Qt
// model that follows the data set by a data link. Records are changed with
// the navigator and the edit boxes, never inside the grid.
#include <QAbstractTableModel>
#include <QTableView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/DataSource.h"

namespace kavel::widgets {

struct TColumn {
  std::string FieldName;
  QString Title;  // the field's display label when empty
};

// The model never owns records: it keeps the display texts of the data
// set's records, rebuilt when the data set tells of a change, and the
// bookmark of each row to move the data set on a click.
class TDataSetModel : public QAbstractTableModel, private dataset::TDataLink {
 public:
  explicit TDataSetModel(QObject* parent = nullptr);
  ~TDataSetModel() override;

  void SetDataSource(dataset::TDataSource* source) { dataset::TDataLink::SetDataSource(source); }
  void SetColumns(std::vector<TColumn> columns);
  int CurrentRow() const { return FCurrentRow; }
  const dataset::TBookmark& BookmarkOf(int row) const { return FRows.at(static_cast<std::size_t>(row)).bookmark; }
  dataset::TDataSet* LinkedDataSet() const { return DataSet(); }
  dataset::TDataSource* Source() const { return DataSource(); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  std::function<void()> OnCurrentRowChanged;
  // After a rebuild that changed which records or columns are shown (not
  // after an edit of the current row).
  std::function<void()> OnRowsChanged;

 private:
  struct Row {
    dataset::TBookmark bookmark;
    std::vector<QString> texts;
  };
  void ActiveChanged() override { Rebuild(); }
  void DataSetChanged() override { Rebuild(); }
  void DataSetScrolled(int) override { Rebuild(); }
  void RecordChanged(const dataset::TField*) override { Rebuild(); }
  void EditingChanged() override { Rebuild(); }
  void Rebuild();
  std::vector<QString> CurrentTexts() const;

  std::vector<TColumn> FColumns;
  std::vector<Row> FRows;
  int FCurrentRow = -1;
  bool FInsertRow = false;
  bool FRebuilding = false;
};

class TDBGrid : public QTableView {
 public:
  explicit TDBGrid(QWidget* parent = nullptr);

  void SetDataSource(dataset::TDataSource* source);
  void SetColumns(std::vector<TColumn> columns) { FModel.SetColumns(std::move(columns)); }
  TDataSetModel& Model() { return FModel; }

  // A click on a cell, after the data set moved to its record.
  std::function<void()> OnCellClick;
  std::function<void()> OnDblClick;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // A new record the user has not typed into is dropped when the focus
  // leaves the grid, so a stray Insert never leaves an empty row behind.
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void MoveToRow(int row);
  void FollowCurrentRow();
  void FitColumns();
  // Columns the user has dragged keep their width.
  std::vector<bool> FUserSized;
  bool FFitting = false;

  TDataSetModel FModel;
};

}  // namespace kavel::widgets
