/*
 * Builds a row of ten tool buttons, one per TNavigateBtn, and sends each click through Guard to
 * BtnClick, which calls the matching data set operation. As a data link, the navigator runs
 * UpdateButtons whenever the data set's activity, state, contents or position change.
 * UpdateButtons enables each button from the browse or edit state, Bof and Eof, CanModify, whether
 * the list is empty and OnCanInsert. The entries of kLooks must follow the enum's order, because
 * index i is both the button's slot in FButtons and its TNavigateBtn.
 */
#include "platform/widgets/DBNavigator.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "platform/dataset/DataSet.h"
#include "platform/widgets/ExceptionReport.h"

namespace kavel::widgets {

using dataset::TDataSetState;

namespace {
// The name becomes the button's object name, the glyph its text and the hint its tooltip.
struct ButtonLook {
  const char* name;
  const char* glyph;
  const char* hint;
};
// The program's users read Spanish, so the hints are in Spanish too.
constexpr ButtonLook kLooks[] = {
    {"nbFirst", "|\u25C0", "Primer registro"},  {"nbPrior", "\u25C0", "Registro anterior"},
    {"nbNext", "\u25B6", "Registro siguiente"}, {"nbLast", "\u25B6|", "Último registro"},
    {"nbInsert", "+", "Insertar registro"},     {"nbDelete", "\u2212", "Eliminar registro"},
    {"nbEdit", "\u25B2", "Modificar registro"}, {"nbPost", "\u2714", "Guardar cambios"},
    {"nbCancel", "\u2716", "Cancelar cambios"}, {"nbRefresh", "\u21BB", "Actualizar los datos"}};
}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // FButtons has ten slots and kLooks has ten entries, so each index reads a matching look.
  for (std::size_t i = 0; i < FButtons.size(); ++i) {
    auto* b = new QToolButton(this);
    b->setText(QString::fromUtf8(kLooks[i].glyph));
    b->setObjectName(QString::fromUtf8(kLooks[i].name));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A click leaves the focus in the edit box: leaving it would write back
    // what was typed before the button acts, so a refused value would be
    // reported again by Post and stand in the way of Cancel.
    b->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(b);
    FButtons[i] = b;
    // This cast relies on the loop index following the enum's order.
    auto which = static_cast<TNavigateBtn>(i);
    // Guard turns an exception from the data set, such as a refused Post, into a message box
    // instead of letting it leave the slot; which is captured by value for each button.
    connect(b, &QToolButton::clicked, this, [this, which] { Guard(this, [&] { BtnClick(which); }); });
  }
  SetShowHint(true);
  // Before any data source is set, Active is false, so every button starts disabled.
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() { dataset::TDataLink::SetDataSource(nullptr); }

void TDBNavigator::SetDataSource(dataset::TDataSource* source) {
  // The buttons are updated at once for the new source rather than waiting for a notification.
  dataset::TDataLink::SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::SetShowHint(bool show) {
  for (std::size_t i = 0; i < FButtons.size(); ++i)
    FButtons[i]->setToolTip(show ? QString::fromUtf8(kLooks[i].hint) : QString());
}

void TDBNavigator::BtnClick(TNavigateBtn b) {
  dataset::TDataSet* ds = DataSet();
  // With no data source linked, a click does nothing.
  if (!ds) return;
  switch (b) {
    case TNavigateBtn::nbFirst: ds->First(); break;
    case TNavigateBtn::nbPrior: ds->Prior(); break;
    case TNavigateBtn::nbNext: ds->Next(); break;
    case TNavigateBtn::nbLast: ds->Last(); break;
    case TNavigateBtn::nbInsert: ds->Insert(); break;
    case TNavigateBtn::nbDelete:
      // When confirmation is off the record is deleted at once; a No answer leaves it in place.
      if (!FConfirmDelete || Confirm(this, kDeleteQuestion)) ds->Delete();
      break;
    case TNavigateBtn::nbEdit:
      // The same check as the Edit button's, repeated because BtnClick can be called directly even
      // while that button is disabled.
      if (!ds->IsEmpty()) ds->Edit();
      break;
    case TNavigateBtn::nbPost: ds->Post(); break;
    case TNavigateBtn::nbCancel: ds->Cancel(); break;
    case TNavigateBtn::nbRefresh: ds->Refresh(); break;
  }
}

void TDBNavigator::UpdateButtons() {
  // An inactive data set is treated like none, so every button below ends up disabled.
  dataset::TDataSet* ds = Active() ? DataSet() : nullptr;
  bool active = ds != nullptr;
  bool editing = active && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
  bool browse = active && !editing;
  bool canModify = active && ds->CanModify();
  // For example, on the first record Bof is true, so First and Prior are off while Next and Last
  // follow Eof.
  bool upEnable = browse && !ds->Bof();
  bool downEnable = browse && !ds->Eof();
  auto set = [&](TNavigateBtn b, bool on) { Button(b)->setEnabled(on); };
  set(TNavigateBtn::nbFirst, upEnable);
  set(TNavigateBtn::nbPrior, upEnable);
  set(TNavigateBtn::nbNext, downEnable);
  set(TNavigateBtn::nbLast, downEnable);
  set(TNavigateBtn::nbInsert, canModify && !editing && (!OnCanInsert || OnCanInsert()));
  set(TNavigateBtn::nbDelete, canModify && browse && !ds->IsEmpty());
  // Editing needs a record: on an empty list the data set would insert one instead.
  set(TNavigateBtn::nbEdit, canModify && browse && !ds->IsEmpty());
  set(TNavigateBtn::nbPost, canModify && editing);
  set(TNavigateBtn::nbCancel, canModify && editing);
  set(TNavigateBtn::nbRefresh, browse);
}

}  // namespace kavel::widgets
