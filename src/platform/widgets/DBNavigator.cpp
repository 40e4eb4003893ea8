#include "platform/widgets/DBNavigator.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QToolButton>

#include "platform/dataset/DataSet.h"
#include "platform/widgets/ExceptionReport.h"

namespace kavel::widgets {

using dataset::TDataSetState;

namespace {
struct ButtonLook {
  const char* glyph;
  const char* hint;
};
// The hints are the framework's own texts.
constexpr ButtonLook kLooks[] = {{"|\u25C0", "First record"}, {"\u25C0", "Prior record"}, {"\u25B6", "Next record"},
                                 {"\u25B6|", "Last record"},  {"+", "Insert record"},     {"\u2212", "Delete record"},
                                 {"\u25B2", "Edit record"},   {"\u2714", "Post edit"},    {"\u2716", "Cancel edit"},
                                 {"\u21BB", "Refresh data"}};
}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (std::size_t i = 0; i < FButtons.size(); ++i) {
    auto* b = new QToolButton(this);
    b->setText(QString::fromUtf8(kLooks[i].glyph));
    b->setObjectName(QString::fromUtf8(kLooks[i].hint));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(b);
    FButtons[i] = b;
    auto which = static_cast<TNavigateBtn>(i);
    connect(b, &QToolButton::clicked, this, [this, which] { Guard(this, [&] { BtnClick(which); }); });
  }
  SetShowHint(true);
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() { dataset::TDataLink::SetDataSource(nullptr); }

void TDBNavigator::SetDataSource(dataset::TDataSource* source) {
  dataset::TDataLink::SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::SetShowHint(bool show) {
  for (std::size_t i = 0; i < FButtons.size(); ++i)
    FButtons[i]->setToolTip(show ? QString::fromUtf8(kLooks[i].hint) : QString());
}

void TDBNavigator::BtnClick(TNavigateBtn b) {
  dataset::TDataSet* ds = DataSet();
  if (!ds) return;
  switch (b) {
    case TNavigateBtn::nbFirst: ds->First(); break;
    case TNavigateBtn::nbPrior: ds->Prior(); break;
    case TNavigateBtn::nbNext: ds->Next(); break;
    case TNavigateBtn::nbLast: ds->Last(); break;
    case TNavigateBtn::nbInsert: ds->Insert(); break;
    case TNavigateBtn::nbDelete:
      if (!FConfirmDelete || QMessageBox::question(this, QApplication::applicationName(),
                                                   QStringLiteral("Delete record?")) == QMessageBox::Yes)
        ds->Delete();
      break;
    case TNavigateBtn::nbEdit: ds->Edit(); break;
    case TNavigateBtn::nbPost: ds->Post(); break;
    case TNavigateBtn::nbCancel: ds->Cancel(); break;
    case TNavigateBtn::nbRefresh: ds->Refresh(); break;
  }
}

void TDBNavigator::UpdateButtons() {
  dataset::TDataSet* ds = Active() ? DataSet() : nullptr;
  bool active = ds != nullptr;
  bool editing = active && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
  bool browse = active && !editing;
  bool canModify = active && ds->CanModify();
  bool upEnable = browse && !ds->Bof();
  bool downEnable = browse && !ds->Eof();
  auto set = [&](TNavigateBtn b, bool on) { Button(b)->setEnabled(on); };
  set(TNavigateBtn::nbFirst, upEnable);
  set(TNavigateBtn::nbPrior, upEnable);
  set(TNavigateBtn::nbNext, downEnable);
  set(TNavigateBtn::nbLast, downEnable);
  set(TNavigateBtn::nbInsert, canModify && !editing);
  set(TNavigateBtn::nbDelete, canModify && browse && !ds->IsEmpty());
  set(TNavigateBtn::nbEdit, canModify && browse);
  set(TNavigateBtn::nbPost, canModify && editing);
  set(TNavigateBtn::nbCancel, canModify && editing);
  set(TNavigateBtn::nbRefresh, browse);
}

}  // namespace kavel::widgets
