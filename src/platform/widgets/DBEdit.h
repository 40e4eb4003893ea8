#pragma once
// Edit boxes bound to one field: they show the current record's value,
// put the data set in edit mode when the user types, and write the text
// back when the record is posted or the box loses the focus.
#include <QLineEdit>
#include <QValidator>
#include <memory>
#include <QWidget>
#include <string>

#include "platform/dataset/DataSource.h"

class QToolButton;
class QCalendarWidget;

namespace kavel::widgets {

class TDBEdit : public QLineEdit {
 public:
  explicit TDBEdit(QWidget* parent = nullptr);
  void SetDataSource(dataset::TDataSource* source) { FDataLink.SetDataSource(source); }
  void SetDataField(std::string name) { FDataLink.SetFieldName(std::move(name)); }
  dataset::TFieldDataLink& DataLink() { return FDataLink; }
  // A length of the box's own (a date's ten characters) instead of the field's.
  void SetFixedMaxLength(int length) {
    FFixedMaxLength = length;
    setMaxLength(length);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowFieldText();
  void FitToField(dataset::TField* field);
  dataset::TFieldDataLink FDataLink;
  bool FShowing = false;
  dataset::TField* FFittedField = nullptr;
  dataset::TFieldType FFittedType = dataset::TFieldType::ftUnknown;
  std::unique_ptr<QValidator> FValidator;
  int FFixedMaxLength = 0;
};

// A date edit with a drop-down calendar (week numbers shown); the empty
// text is a valid value and clears the field.
class TDBDateEdit : public QWidget {
 public:
  explicit TDBDateEdit(QWidget* parent = nullptr);
  void SetDataSource(dataset::TDataSource* source) { FEdit->SetDataSource(source); }
  void SetDataField(std::string name) { FEdit->SetDataField(std::move(name)); }
  TDBEdit* Edit() const { return FEdit; }
  QCalendarWidget* Calendar() const { return FCalendar; }
  void DropDown();
  // Where the calendar opens for a box at `boxTopLeft` on `screen`.
  static QPoint PopupPosition(QPoint boxTopLeft, QSize box, QSize popup, QRect screen);

 private:
  QRect ScreenArea() const;
  TDBEdit* FEdit;
  QToolButton* FButton;
  QCalendarWidget* FCalendar;
};

}  // namespace kavel::widgets
