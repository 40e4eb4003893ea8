#include "platform/widgets/DBGrid.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "platform/dataset/DataSet.h"
#include "platform/widgets/DBEdit.h"
#include "platform/widgets/DBNavigator.h"
#include "platform/widgets/ExceptionReport.h"

namespace kavel::widgets {

using dataset::TDataSetState;

TDataSetModel::TDataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

TDataSetModel::~TDataSetModel() { dataset::TDataLink::SetDataSource(nullptr); }

void TDataSetModel::SetColumns(std::vector<TColumn> columns) {
  FColumns = std::move(columns);
  Rebuild();
}

std::vector<QString> TDataSetModel::CurrentTexts() const {
  std::vector<QString> texts;
  dataset::TDataSet* ds = DataSet();
  for (const auto& c : FColumns) {
    dataset::TField* f = ds->FindField(c.FieldName);
    texts.push_back(f ? QString::fromStdString(f->DisplayText()) : QString());
  }
  return texts;
}

// Reads every record of the data set without letting its controls see the
// walk, then puts the data set back where it was. While a record is edited
// or inserted the data set cannot leave it, so the other rows keep the texts
// of the last walk and only the current row is read again.
void TDataSetModel::Rebuild() {
  if (FRebuilding) return;
  FRebuilding = true;
  const std::size_t columnsBefore = FColumns.size();
  std::vector<dataset::TBookmark> shownBefore;
  for (const auto& r : FRows) shownBefore.push_back(r.bookmark);
  std::vector<Row> previous = std::move(FRows);
  // A new record goes in at the row the data set left (Insert puts it before
  // the current record); a second rebuild during the insert keeps its row.
  const int insertAt = FCurrentRow < 0 ? static_cast<int>(previous.size()) : FCurrentRow;
  if (FInsertRow && FCurrentRow >= 0) previous.erase(previous.begin() + FCurrentRow);
  beginResetModel();
  FRows.clear();
  FCurrentRow = -1;
  FInsertRow = false;
  dataset::TDataSet* ds = DataSet();
  if (ds && Active()) {
    TDataSetState state = ds->State();
    if (state == TDataSetState::dsBrowse) {
      dataset::TBookmark current = ds->GetBookmark();
      auto saveBefore = std::move(ds->BeforeScroll);
      auto saveAfter = std::move(ds->AfterScroll);
      ds->DisableControls();
      try {
        ds->First();
        while (!ds->Eof()) {
          Row r{ds->GetBookmark(), CurrentTexts()};
          if (r.bookmark == current) FCurrentRow = static_cast<int>(FRows.size());
          FRows.push_back(std::move(r));
          ds->Next();
        }
        if (!current.empty()) ds->GotoBookmark(current);
      } catch (...) {
        ds->BeforeScroll = std::move(saveBefore);
        ds->AfterScroll = std::move(saveAfter);
        ds->EnableControls();
        endResetModel();
        FRebuilding = false;
        throw;
      }
      ds->BeforeScroll = std::move(saveBefore);
      ds->AfterScroll = std::move(saveAfter);
      ds->EnableControls();
    } else if (state == TDataSetState::dsInsert) {
      FRows = std::move(previous);
      FCurrentRow = std::clamp(insertAt, 0, static_cast<int>(FRows.size()));
      FRows.insert(FRows.begin() + FCurrentRow, Row{dataset::TBookmark{}, CurrentTexts()});
      FInsertRow = true;
    } else if (!ds->IsEmpty()) {
      FRows = std::move(previous);
      const dataset::TBookmark current = ds->GetBookmark();
      for (std::size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].bookmark == current) FCurrentRow = static_cast<int>(i);
      if (FCurrentRow < 0) {
        FRows.push_back(Row{current, {}});
        FCurrentRow = static_cast<int>(FRows.size()) - 1;
      }
      FRows[static_cast<std::size_t>(FCurrentRow)].texts = CurrentTexts();
    }
  }
  endResetModel();
  FRebuilding = false;
  std::vector<dataset::TBookmark> shownNow;
  for (const auto& r : FRows) shownNow.push_back(r.bookmark);
  if ((shownNow != shownBefore || columnsBefore != FColumns.size() || FRows.size() == 1) && OnRowsChanged)
    OnRowsChanged();
  if (OnCurrentRowChanged) OnCurrentRowChanged();
}

int TDataSetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  const auto& row = FRows.at(static_cast<std::size_t>(index.row()));
  return row.texts.at(static_cast<std::size_t>(index.column()));
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    const auto& c = FColumns.at(static_cast<std::size_t>(section));
    if (!c.Title.isEmpty()) return c.Title;
    dataset::TDataSet* ds = DataSet();
    dataset::TField* f = ds ? ds->FindField(c.FieldName) : nullptr;
    return f ? QString::fromStdString(f->DisplayLabel()) : QString::fromStdString(c.FieldName);
  }
  // The row indicator: the current record, marked by state.
  if (section != FCurrentRow) return QString();
  dataset::TDataSet* ds = DataSet();
  if (ds && ds->State() == TDataSetState::dsInsert) return QStringLiteral("*");
  if (ds && ds->State() == TDataSetState::dsEdit) return QStringLiteral("I");
  return QStringLiteral("\u25B6");
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
  setModel(&FModel);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setHighlightSections(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  verticalHeader()->setDefaultSectionSize(18);
  verticalHeader()->setMinimumWidth(14);
  setShowGrid(true);
  FModel.OnRowsChanged = [this] { FitColumns(); };
  FModel.OnCurrentRowChanged = [this] { FollowCurrentRow(); };
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
    if (FFitting || column < 0) return;
    if (FUserSized.size() <= static_cast<std::size_t>(column)) FUserSized.resize(static_cast<std::size_t>(column) + 1);
    FUserSized[static_cast<std::size_t>(column)] = true;
  });
  connect(this, &QTableView::clicked, this, [this](const QModelIndex& index) {
    Guard(this, [&] {
      MoveToRow(index.row());
      if (OnCellClick) OnCellClick();
    });
  });
  connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    Guard(this, [&] {
      MoveToRow(index.row());
      if (OnDblClick) OnDblClick();
    });
  });
}

void TDBGrid::SetDataSource(dataset::TDataSource* source) { FModel.SetDataSource(source); }

void TDBGrid::MoveToRow(int row) {
  dataset::TDataSet* ds = FModel.LinkedDataSet();
  if (!ds || !ds->Active() || row < 0 || row >= FModel.rowCount()) return;
  if (row == FModel.CurrentRow()) return;
  const dataset::TBookmark bookmark = FModel.BookmarkOf(row);
  if (!bookmark.empty()) ds->GotoBookmark(bookmark);
}

void TDBGrid::FitColumns() {
  // Columns are as wide as their texts, within reason, until the user drags
  // one: from then on that column keeps the user's width.
  constexpr int kMaxColumnWidth = 320;
  FFitting = true;
  for (int c = 0; c < FModel.columnCount(); ++c) {
    if (static_cast<std::size_t>(c) < FUserSized.size() && FUserSized[static_cast<std::size_t>(c)]) continue;
    resizeColumnToContents(c);
    if (columnWidth(c) > kMaxColumnWidth) setColumnWidth(c, kMaxColumnWidth);
  }
  FFitting = false;
}

void TDBGrid::FollowCurrentRow() {
  int row = FModel.CurrentRow();
  if (row >= 0) {
    selectRow(row);
    scrollTo(FModel.index(row, 0));
  } else {
    clearSelection();
  }
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  dataset::TDataSet* ds = FModel.LinkedDataSet();
  if (!ds || !ds->Active()) {
    QTableView::keyPressEvent(event);
    return;
  }
  const int key = event->key();
  if (key == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
    Guard(this, [&] {
      // The record deleted is the one the user sees highlighted.
      if (currentIndex().isValid()) MoveToRow(currentIndex().row());
      if (!ds->IsEmpty() && Confirm(this, kDeleteQuestion)) ds->Delete();
    });
    return;
  }
  if (key == Qt::Key_Up || key == Qt::Key_Down) {
    Guard(this, [&] {
      if (key == Qt::Key_Up)
        ds->Prior();
      else
        ds->Next();
    });
    return;
  }
  if (key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
    // Qt moves the highlight; the record follows it, so that what is
    // highlighted is always the current record.
    QTableView::keyPressEvent(event);
    Guard(this, [&] {
      if (currentIndex().isValid()) MoveToRow(currentIndex().row());
    });
    FollowCurrentRow();
    return;
  }
  QTableView::keyPressEvent(event);
}

void TDBGrid::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  // A message box or a menu taking the focus is not the user leaving.
  if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
  dataset::TDataSet* ds = FModel.LinkedDataSet();
  if (!ds || !ds->Active() || ds->State() != TDataSetState::dsInsert || ds->Modified()) return;
  // Going to an edit box of the same records is going to type the new one.
  for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
    if (auto* edit = dynamic_cast<TDBEdit*>(w); edit && edit->DataLink().DataSource() == FModel.Source()) return;
  Guard(this, [&] { ds->Cancel(); });
}

}  // namespace kavel::widgets
