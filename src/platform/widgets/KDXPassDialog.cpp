/*
 * Builds the fixed-size password dialog with absolute geometry and centres it on the primary
 * screen. OK copies the typed text into FAcceptedPassword before accepting; Cancel rejects.
 * PasswordDialog creates a dialog on the stack, clears the line, shows the database name and runs
 * it modally. It writes the password back only when the dialog was accepted.
 */
#include "platform/widgets/KDXPassDialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace kavel::widgets {

TKDXPassDialog::TKDXPassDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("TKDXPassDialog");
  setWindowTitle("Database authentication");
  setFixedSize(216, 118);

  lbName = new QLabel(this);
  lbName->setObjectName("lbName");
  lbName->setAlignment(Qt::AlignCenter);
  lbName->setGeometry(8, 6, 200, 16);

  lbPassword = new QLabel("Password:", this);
  lbPassword->setObjectName("Label1");
  lbPassword->setGeometry(8, 26, 200, 16);

  Pass = new QLineEdit(this);
  Pass->setObjectName("Pass");
  Pass->setEchoMode(QLineEdit::Password);
  // The platform's bullet would differ from the '*' users are told about.
  Pass->setStyleSheet("lineedit-password-character: 42");
  Pass->setGeometry(8, 44, 200, 22);

  cbOk = new QPushButton("OK", this);
  cbOk->setObjectName("cbOk");
  cbOk->setDefault(true);
  cbOk->setGeometry(28, 82, 75, 25);
  connect(cbOk, &QPushButton::clicked, this, [this] { cbOkClick(); });

  cbCancel = new QPushButton("Cancel", this);
  cbCancel->setObjectName("cbCancel");
  cbCancel->setGeometry(113, 82, 75, 25);
  connect(cbCancel, &QPushButton::clicked, this, &QDialog::reject);

  // Without a primary screen, the dialog stays wherever Qt places it.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TKDXPassDialog::cbOkClick() {
  // Taken before the dialog closes, as the caller reads it afterwards.
  FAcceptedPassword = Pass->text();
  accept();
}

bool PasswordDialog(const QString& databaseName, QString& password) {
  TKDXPassDialog dialog;
  dialog.Pass->clear();
  dialog.lbName->setText(databaseName);
  // Cancel, Escape and the title-bar close button all reject, so the caller's password is left
  // unchanged.
  if (dialog.exec() != QDialog::Accepted) return false;
  password = dialog.AcceptedPassword();
  return true;
}

}  // namespace kavel::widgets
