#pragma once
// A data grid: a read-only table view of a data set's records through a Qt
// model that follows the data set by a data link. Records are changed with
// the navigator and the edit boxes, never inside the grid.
#include <QAbstractTableModel>
#include <QLineEdit>
#include <QTableView>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dataset/DataSource.h"

namespace kavel::widgets {

struct TColumn {
  std::string FieldName;
  QString Title;  // the field's display label when empty
};

// The model never owns records: rows are the data set's records in its
// order, row r being record number r + 1. Their display texts are read when
// a row is shown, a block at a time, and kept until the data set changes.
//
// What a notification costs:
//  - a move to the next or prior record (a key, a navigator button) changes
//    the current row only: two rows' headers are told (dataChanged);
//  - any other move or a change of the records (a post, a jump, a range)
//    drops the kept texts and tells every row; the rows shown are read
//    again when they are painted;
//  - only a change in the number of records, or of the columns, resets
//    the model; a reset drops what the view holds (its pressed row, and with
//    it a double click under way), so it is kept to what needs it;
//  - editing or inserting changes the current row only: the other rows keep
//    their texts, and a record being inserted shows as one more row where it
//    goes in.
class TDataSetModel : public QAbstractTableModel, private dataset::TDataLink {
 public:
  explicit TDataSetModel(QObject* parent = nullptr);
  ~TDataSetModel() override;

  void SetDataSource(dataset::TDataSource* source) { dataset::TDataLink::SetDataSource(source); }
  void SetColumns(std::vector<TColumn> columns);
  int CurrentRow() const { return FCurrentRow; }
  // The record of a row, read when it is not kept; empty for the row being inserted.
  dataset::TBookmark BookmarkOf(int row);
  // Makes the record of `row` current: a move, so the rows read stay kept.
  void MoveTo(int row);
  dataset::TDataSet* LinkedDataSet() const { return DataSet(); }
  dataset::TDataSource* Source() const { return DataSource(); }
  // How many times rows were read from the data set (a block each); tests
  // and the benchmark watch it.
  int FetchCount() const { return FFetches; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  std::function<void()> OnCurrentRowChanged;
  // After a reset: the records or columns shown are others.
  std::function<void()> OnRowsChanged;

 private:
  struct Row {
    dataset::TBookmark bookmark;
    std::vector<QString> texts;
  };
  void ActiveChanged() override { Sync(); }
  void DataSetChanged() override { Sync(); }
  void DataSetScrolled(int) override { Scrolled(); }
  void RecordChanged(const dataset::TField*) override { CurrentRecordChanged(); }
  void EditingChanged() override { Sync(); }
  void Sync();
  void Scrolled();
  void CurrentRecordChanged();
  void SetCurrentRow(int row);
  int CurrentRecordRow() const;
  int CountRecords() const;
  // The row of the data set for a row of the model (they differ past a
  // record being inserted); -1 for the inserted one.
  int RecordRow(int row) const;
  // Reads the rows around `recordRow` into FRows; only while browsing.
  void Fetch(int recordRow) const;
  std::vector<QString> CurrentTexts() const;

  std::vector<TColumn> FColumns;
  bool FColumnsChanged = true;
  int FCount = 0;        // records of the data set shown
  int FCurrentRow = -1;  // row of the model
  int FInsertRow = -1;   // row of the record being inserted, -1 for none
  mutable std::unordered_map<int, Row> FRows;  // kept rows, by record row
  mutable bool FFetching = false;
  bool FMoving = false;  // the next change told is MoveTo's move
  mutable int FFetches = 0;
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

  // "Buscar": with a search set, Ctrl+F opens a box at the grid's foot.
  // Typing moves to the first record that begins with the text, Enter or F3
  // to the next (F3 also with the box closed), Esc closes it. The search
  // moves the data set and answers whether it found a record.
  std::function<bool(const std::string& text, bool next)> OnFind;
  QLineEdit* FindBox() const { return FFindBox; }
  void ShowFindBox();
  // The next record for the text in the box; false when there is none.
  bool FindNext();

  // Column widths the user sets are kept between runs in the user's
  // settings under `key`, and the kept ones are taken now.
  void SetSettingsKey(const QString& key);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A new record the user has not typed into is dropped when the focus
  // leaves the grid, so a stray Insert never leaves an empty row behind.
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void MoveToRow(int row);
  void FollowCurrentRow();
  void FitColumns();
  void Find(bool next);
  void PlaceFindBox();
  void SaveWidths() const;
  // Columns the user has dragged keep their width.
  std::vector<bool> FUserSized;
  bool FFitting = false;
  QLineEdit* FFindBox = nullptr;
  QString FSettingsKey;

  TDataSetModel FModel;
};

}  // namespace kavel::widgets
