#include "platform/widgets/DBGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QSettings>
#include <algorithm>
#include <utility>

#include "platform/dataset/DataSet.h"
#include "platform/widgets/DBEdit.h"
#include "platform/widgets/DBNavigator.h"
#include "platform/widgets/ExceptionReport.h"

namespace kavel::widgets {

using dataset::TDataSetState;

namespace {
// Rows read at a time: a screenful or two of a grid.
constexpr int kFetchBlock = 40;
// Rows kept at most; past it the kept rows are dropped and read again as shown.
constexpr std::size_t kKeptRows = 4000;
// Further than this from the current record, a block is reached by record
// number rather than by stepping record by record.
constexpr int kStepLimit = 64;

}  // namespace

TDataSetModel::TDataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

TDataSetModel::~TDataSetModel() { dataset::TDataLink::SetDataSource(nullptr); }

void TDataSetModel::SetColumns(std::vector<TColumn> columns) {
  FColumns = std::move(columns);
  FColumnsChanged = true;
  Sync();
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

int TDataSetModel::RecordRow(int row) const {
  if (FInsertRow < 0 || row < FInsertRow) return row;
  return row == FInsertRow ? -1 : row - 1;
}

// Records counted by walking them, for a data set that cannot count.
int TDataSetModel::CountRecords() const {
  dataset::TDataSet* ds = DataSet();
  if (ds->IsEmpty()) return 0;
  const int counted = ds->RecordCount();
  if (counted >= 0) return counted;
  int n = 0;
  FFetching = true;
  try {
    dataset::WalkQuietly(*ds, ds->GetBookmark(), [&] {
      for (ds->First(); !ds->Eof(); ds->Next()) ++n;
    });
  } catch (...) {
    FFetching = false;
    throw;
  }
  FFetching = false;
  return n;
}

int TDataSetModel::CurrentRecordRow() const {
  dataset::TDataSet* ds = DataSet();
  if (ds->IsEmpty()) return -1;
  const int recNo = ds->RecNo();
  if (recNo >= 1) return std::min(recNo, FCount) - 1;
  // A data set without record numbers: the current record is found among the kept rows.
  const dataset::TBookmark current = ds->GetBookmark();
  for (const auto& [row, r] : FRows)
    if (r.bookmark == current) return row;
  return -1;
}

void TDataSetModel::SetCurrentRow(int row) {
  const int before = FCurrentRow;
  FCurrentRow = row;
  if (before != row) {
    for (int r : {before, row})
      if (r >= 0 && r < rowCount()) {
        emit dataChanged(index(r, 0), index(r, std::max(0, columnCount() - 1)));
        emit headerDataChanged(Qt::Vertical, r, r);
      }
  }
  if (OnCurrentRowChanged) OnCurrentRowChanged();
}

// Next or prior: the same records, another current one.
void TDataSetModel::Scrolled() {
  if (FFetching) return;
  dataset::TDataSet* ds = DataSet();
  if (!ds || !Active() || ds->State() != dataset::TDataSetState::dsBrowse || FInsertRow >= 0 || FColumnsChanged) {
    Sync();
    return;
  }
  SetCurrentRow(CurrentRecordRow());
}

// A field of the current record changed: its row, read from the record.
void TDataSetModel::CurrentRecordChanged() {
  if (FFetching) return;
  if (FCurrentRow < 0 || FColumnsChanged) {
    Sync();
    return;
  }
  const int recordRow = RecordRow(FCurrentRow);
  if (recordRow >= 0) FRows.erase(recordRow);
  emit dataChanged(index(FCurrentRow, 0), index(FCurrentRow, std::max(0, columnCount() - 1)));
  emit headerDataChanged(Qt::Vertical, FCurrentRow, FCurrentRow);
}

void TDataSetModel::Sync() {
  if (FFetching) return;
  dataset::TDataSet* ds = DataSet();
  const bool active = ds != nullptr && Active();
  const dataset::TDataSetState state = active ? ds->State() : dataset::TDataSetState::dsInactive;
  if (!active) {
    const bool wasShown = FCount > 0 || FInsertRow >= 0 || FColumnsChanged;
    if (wasShown) {
      beginResetModel();
      FCount = 0;
      FInsertRow = -1;
      FCurrentRow = -1;
      FRows.clear();
      FColumnsChanged = false;
      endResetModel();
      if (OnRowsChanged) OnRowsChanged();
    }
    if (OnCurrentRowChanged) OnCurrentRowChanged();
    return;
  }
  if (state == dataset::TDataSetState::dsInsert) {
    // A new record goes in at the row the data set left (Insert puts it
    // before the current record); the other rows keep their texts.
    if (FInsertRow < 0) {
      const int at = FCurrentRow < 0 ? FCount : std::min(FCurrentRow, FCount);
      beginInsertRows({}, at, at);
      FInsertRow = at;
      FCurrentRow = at;
      endInsertRows();
    }
    CurrentRecordChanged();
    if (OnCurrentRowChanged) OnCurrentRowChanged();
    return;
  }
  if (state == dataset::TDataSetState::dsEdit) {
    CurrentRecordChanged();
    if (OnCurrentRowChanged) OnCurrentRowChanged();
    return;
  }
  if (state != dataset::TDataSetState::dsBrowse) return;  // key editing: nothing shown changes
  if (FInsertRow >= 0) {
    const int at = FInsertRow;
    beginRemoveRows({}, at, at);
    FInsertRow = -1;
    FCurrentRow = -1;
    endRemoveRows();
  }
  const int count = CountRecords();
  const bool moved = std::exchange(FMoving, false);
  if (moved && count == FCount && !FColumnsChanged) {
    SetCurrentRow(CurrentRecordRow());
    return;
  }
  FRows.clear();
  if (count != FCount || FColumnsChanged) {
    beginResetModel();
    FCount = count;
    FColumnsChanged = false;
    FCurrentRow = CurrentRecordRow();
    endResetModel();
    if (OnRowsChanged) OnRowsChanged();
    if (OnCurrentRowChanged) OnCurrentRowChanged();
    return;
  }
  if (FCount > 0) {
    emit dataChanged(index(0, 0), index(FCount - 1, std::max(0, columnCount() - 1)));
    emit headerDataChanged(Qt::Vertical, 0, FCount - 1);
  }
  // A data set that has no record numbers finds its row among the rows read.
  if (ds->RecNo() < 1 && !ds->IsEmpty()) Fetch(std::max(FCurrentRow, 0));
  SetCurrentRow(CurrentRecordRow());
}

void TDataSetModel::Fetch(int recordRow) const {
  dataset::TDataSet* ds = DataSet();
  if (FFetching || ds == nullptr || !Active() || ds->State() != dataset::TDataSetState::dsBrowse || ds->IsEmpty())
    return;
  if (FRows.size() > kKeptRows) FRows.clear();
  const int first = std::clamp(recordRow - kFetchBlock / 2, 0, std::max(0, FCount - 1));
  const int last = std::min(FCount - 1, first + kFetchBlock - 1);
  const dataset::TBookmark home = ds->GetBookmark();
  const int here = ds->RecNo() - 1;
  FFetching = true;
  ++FFetches;
  try {
    dataset::WalkQuietly(*ds, home, [&] {
      // To the block's first record: by steps when it is near, else by
      // record number, else from the nearer end.
      if (here >= 0 && std::abs(first - here) <= kStepLimit) {
        ds->MoveBy(first - here);
      } else {
        ds->SetRecNo(first + 1);
        if (ds->RecNo() != first + 1) {
          if (first <= FCount / 2) {
            ds->First();
            ds->MoveBy(first);
          } else {
            ds->Last();
            ds->MoveBy(first - (FCount - 1));
          }
        }
      }
      for (int r = first; r <= last && !ds->Eof(); ++r) {
        FRows[r] = Row{ds->GetBookmark(), CurrentTexts()};
        if (r < last) ds->Next();
      }
    });
  } catch (...) {
    FFetching = false;
    throw;
  }
  FFetching = false;
}

dataset::TBookmark TDataSetModel::BookmarkOf(int row) {
  const int recordRow = RecordRow(row);
  if (recordRow < 0 || recordRow >= FCount) return {};
  if (FRows.find(recordRow) == FRows.end()) Fetch(recordRow);
  const auto it = FRows.find(recordRow);
  return it == FRows.end() ? dataset::TBookmark{} : it->second.bookmark;
}

void TDataSetModel::MoveTo(int row) {
  dataset::TDataSet* ds = DataSet();
  if (ds == nullptr || !Active() || row < 0 || row >= rowCount() || row == FCurrentRow) return;
  const dataset::TBookmark bookmark = BookmarkOf(row);
  if (bookmark.empty()) return;
  FMoving = true;
  struct Done {
    bool& moving;
    ~Done() { moving = false; }
  } done{FMoving};
  ds->GotoBookmark(bookmark);
}

int TDataSetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FCount + (FInsertRow >= 0 ? 1 : 0);
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  const auto column = static_cast<std::size_t>(index.column());
  dataset::TDataSet* ds = DataSet();
  if (ds == nullptr || !Active() || column >= FColumns.size()) return {};
  // The current record is read where it is: it may be being edited.
  if (index.row() == FCurrentRow && !ds->IsEmpty()) return CurrentTexts().at(column);
  const int recordRow = RecordRow(index.row());
  if (recordRow < 0) return {};
  auto it = FRows.find(recordRow);
  if (it == FRows.end()) {
    // Painting is no moment to report an error; the row stays blank and is
    // read again the next time it is shown.
    try {
      Fetch(recordRow);
    } catch (const std::exception&) {
      return {};
    }
    it = FRows.find(recordRow);
    if (it == FRows.end()) return {};
  }
  return it->second.texts.at(column);
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    if (section < 0 || static_cast<std::size_t>(section) >= FColumns.size()) return {};
    const auto& c = FColumns[static_cast<std::size_t>(section)];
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
  // Fitting a column reads a sample of rows, not all of a long list.
  horizontalHeader()->setResizeContentsPrecision(100);
  verticalHeader()->setResizeContentsPrecision(100);
  setShowGrid(true);
  FModel.OnRowsChanged = [this] { FitColumns(); };
  FModel.OnCurrentRowChanged = [this] { FollowCurrentRow(); };
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
    if (FFitting || column < 0) return;
    if (FUserSized.size() <= static_cast<std::size_t>(column)) FUserSized.resize(static_cast<std::size_t>(column) + 1);
    FUserSized[static_cast<std::size_t>(column)] = true;
    SaveWidths();
  });
  FFindBox = new QLineEdit(this);
  FFindBox->setObjectName(QStringLiteral("Buscar"));
  FFindBox->setPlaceholderText(QStringLiteral("Buscar"));
  FFindBox->setToolTip(QStringLiteral("Buscar (Ctrl+F): Intro o F3 busca el siguiente, Esc cierra"));
  FFindBox->setClearButtonEnabled(true);
  FFindBox->hide();
  FFindBox->installEventFilter(this);
  connect(FFindBox, &QLineEdit::textEdited, this, [this](const QString&) { Find(false); });
  connect(FFindBox, &QLineEdit::returnPressed, this, [this] { FindNext(); });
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

namespace {
// The user's settings of the program, whatever the application's name.
QSettings UserSettings() { return QSettings(QStringLiteral("Kavel"), QStringLiteral("kavel")); }
}  // namespace

void TDBGrid::SetSettingsKey(const QString& key) {
  FSettingsKey = key;
  // "w0,w1,...": a user's width per column, 0 where the column fits its texts.
  const QStringList widths =
      UserSettings().value(QStringLiteral("grids/%1/widths").arg(key)).toString().split(QLatin1Char(','));
  FFitting = true;
  for (int c = 0; c < FModel.columnCount() && c < widths.size(); ++c) {
    bool ok = false;
    const int width = widths[c].toInt(&ok);
    if (!ok || width <= 0 || width > 4000) continue;  // a damaged setting is left out, not trusted
    setColumnWidth(c, width);
    if (FUserSized.size() <= static_cast<std::size_t>(c)) FUserSized.resize(static_cast<std::size_t>(c) + 1);
    FUserSized[static_cast<std::size_t>(c)] = true;
  }
  FFitting = false;
}

void TDBGrid::SaveWidths() const {
  if (FSettingsKey.isEmpty()) return;
  QStringList widths;
  for (int c = 0; c < FModel.columnCount(); ++c) {
    const bool user = static_cast<std::size_t>(c) < FUserSized.size() && FUserSized[static_cast<std::size_t>(c)];
    widths << QString::number(user ? columnWidth(c) : 0);
  }
  UserSettings().setValue(QStringLiteral("grids/%1/widths").arg(FSettingsKey), widths.join(QLatin1Char(',')));
}

void TDBGrid::ShowFindBox() {
  if (!OnFind) return;
  PlaceFindBox();
  FFindBox->show();
  FFindBox->raise();
  FFindBox->setFocus(Qt::ShortcutFocusReason);
  FFindBox->selectAll();
}

void TDBGrid::PlaceFindBox() {
  const int height = FFindBox->sizeHint().height();
  const QRect area = viewport()->geometry();
  FFindBox->setGeometry(area.left(), area.bottom() + 1 - height, std::min(area.width(), 220), height);
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  if (FFindBox->isVisible()) PlaceFindBox();
}

bool TDBGrid::FindNext() {
  if (FFindBox->text().isEmpty()) {
    ShowFindBox();
    return false;
  }
  Find(true);
  return FFindBox->property("found").toBool();
}

void TDBGrid::Find(bool next) {
  bool found = false;
  const QString text = FFindBox->text();
  if (OnFind && !text.isEmpty()) Guard(this, [&] { found = OnFind(text.toStdString(), next); });
  FFindBox->setProperty("found", found || text.isEmpty());
  // Nothing found shows in the box itself: no message to dismiss while typing.
  FFindBox->setStyleSheet(found || text.isEmpty() ? QString() : QStringLiteral("background: #FFD7D7;"));
}

bool TDBGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FFindBox && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      FFindBox->hide();
      setFocus(Qt::OtherFocusReason);
      return true;
    }
    if (key->key() == Qt::Key_F3) {
      FindNext();
      return true;
    }
  }
  return QTableView::eventFilter(watched, event);
}

void TDBGrid::MoveToRow(int row) { FModel.MoveTo(row); }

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
    // With the search box over the grid's foot, a record found shows above it.
    scrollTo(FModel.index(row, 0), FFindBox->isVisible() ? PositionAtCenter : EnsureVisible);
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
  if (OnFind && event->matches(QKeySequence::Find)) {
    ShowFindBox();
    return;
  }
  if (OnFind && key == Qt::Key_F3) {
    FindNext();
    return;
  }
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
