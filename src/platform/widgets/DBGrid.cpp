#include "platform/widgets/DBGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>

#include "platform/dataset/DataSet.h"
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
// walk, then puts the data set back where it was.
void TDataSetModel::Rebuild() {
  if (FRebuilding) return;
  FRebuilding = true;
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
    } else if (!ds->IsEmpty() || state == TDataSetState::dsInsert) {
      // While a record is edited or inserted only its own row can be read
      // without leaving the record; the others keep their last texts.
      Row r{state == TDataSetState::dsInsert ? dataset::TBookmark{} : ds->GetBookmark(), CurrentTexts()};
      FRows.push_back(std::move(r));
      FCurrentRow = 0;
      FInsertRow = state == TDataSetState::dsInsert;
    }
  }
  endResetModel();
  FRebuilding = false;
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
  FModel.OnCurrentRowChanged = [this] {
    FitColumns();
    FollowCurrentRow();
  };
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
  // Columns start as wide as their texts, within reason; the user may
  // resize them afterwards until the records change again.
  constexpr int kMaxColumnWidth = 320;
  resizeColumnsToContents();
  for (int c = 0; c < FModel.columnCount(); ++c)
    if (columnWidth(c) > kMaxColumnWidth) setColumnWidth(c, kMaxColumnWidth);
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
  if (ds && ds->Active() && event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
    Guard(this, [&] {
      if (!ds->IsEmpty() && QMessageBox::question(this, QApplication::applicationName(),
                                                  QStringLiteral("Delete record?")) == QMessageBox::Yes)
        ds->Delete();
    });
    return;
  }
  if (ds && ds->Active() && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
    Guard(this, [&] {
      if (event->key() == Qt::Key_Up)
        ds->Prior();
      else
        ds->Next();
    });
    return;
  }
  QTableView::keyPressEvent(event);
}

}  // namespace kavel::widgets
