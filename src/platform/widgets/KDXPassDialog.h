#pragma once
// The password dialog of the database components: one line that shows '*'
// for each character typed, OK and Cancel.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kavel::widgets {

class TKDXPassDialog : public QDialog {
 public:
  explicit TKDXPassDialog(QWidget* parent = nullptr);

  QLabel* lbName;
  QLabel* lbPassword;
  QLineEdit* Pass;
  QPushButton* cbOk;
  QPushButton* cbCancel;

  // The text typed when the dialog closed with OK.
  const QString& AcceptedPassword() const { return FAcceptedPassword; }

 private:
  void cbOkClick();

  QString FAcceptedPassword;
};

// Shows the dialog modally with `databaseName` above the line; True on OK
// with the typed text in `password`, which Cancel leaves as it was.
bool PasswordDialog(const QString& databaseName, QString& password);

}  // namespace kavel::widgets
