#pragma once
// A record navigator: first, prior, next, last, insert, delete, edit, post,
// cancel and refresh buttons, each enabled by the data set's state.
#include <QWidget>
#include <array>
#include <functional>

#include "platform/dataset/DataSource.h"

class QToolButton;

namespace kavel::widgets {

// What the navigator and the grid ask before deleting the current record.
inline const QString kDeleteQuestion = QStringLiteral("¿Eliminar el registro?");

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

class TDBNavigator : public QWidget, private dataset::TDataLink {
 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  void SetDataSource(dataset::TDataSource* source);
  void SetShowHint(bool show);
  void SetConfirmDelete(bool confirm) { FConfirmDelete = confirm; }
  QToolButton* Button(TNavigateBtn b) const { return FButtons[static_cast<std::size_t>(b)]; }
  // What a press of the button does; tests call it without a click.
  void BtnClick(TNavigateBtn b);
  // Asked whenever the buttons are updated: false disables Insert (a detail
  // list whose master has no posted record to belong to).
  std::function<bool()> OnCanInsert;

 private:
  void ActiveChanged() override { UpdateButtons(); }
  void EditingChanged() override { UpdateButtons(); }
  void DataSetChanged() override { UpdateButtons(); }
  void DataSetScrolled(int) override { UpdateButtons(); }
  void UpdateButtons();

  std::array<QToolButton*, 10> FButtons{};
  bool FConfirmDelete = true;
};

}  // namespace kavel::widgets
