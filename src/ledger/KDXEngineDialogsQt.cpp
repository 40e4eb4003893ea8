/*
 * Answers the database engine's requests for a password, a yes/no question, a notice, a warning
 * and a progress window with Qt dialogs. Text moves between the engine's std::string, read as
 * UTF-8, and QString. Message boxes open over the active window with a caption taken from the
 * display name, or from the application name when the display name is empty.
 * InstallKDXEngineDialogs gives the engine a pointer to one static adapter, which lives until the
 * process ends.
 */
#include "ledger/KDXEngineDialogsQt.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/widgets/KDXPassDialog.h"
#include "platform/widgets/KDXWaitDialog.h"

namespace kavel::ledger {

namespace {

QString FromUtf8(const std::string& text) {
  // The length is passed explicitly, so the whole string converts even past a zero byte.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Caption() {
  const QString name = QApplication::applicationDisplayName();
  return name.isEmpty() ? QApplication::applicationName() : name;
}

// Forwards each progress call to a wait form that it owns.
class TQtProgressDialog : public kdx::TKDXProgressDialog {
 public:
  void Show(const std::string& text) override { FForm.Show(FromUtf8(text)); }
  void ShowNow() override { FForm.ShowNow(); }
  void SetProgress(int percentDone) override { FForm.SetProgress(percentDone); }
  bool Terminated() const override { return FForm.Terminated(); }
  void Close() override { FForm.Close(); }

 private:
  widgets::TfrmWait FForm;
};

}  // namespace

bool TKDXQtEngineDialogs::PasswordDialog(const std::string& databaseName, std::string& password) {
  QString typed;
  // On cancel the caller's password is left as it was.
  if (!widgets::PasswordDialog(FromUtf8(databaseName), typed)) return false;
  password = typed.toStdString();
  return true;
}

bool TKDXQtEngineDialogs::Confirmation(const std::string& message) {
  // Yes is the default button; any other answer, including closing the box, counts as no.
  return QMessageBox::question(QApplication::activeWindow(), Caption(), FromUtf8(message),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

void TKDXQtEngineDialogs::Information(const std::string& message) {
  QMessageBox::information(QApplication::activeWindow(), Caption(), FromUtf8(message));
}

void TKDXQtEngineDialogs::Warning(const std::string& message) {
  QMessageBox::warning(QApplication::activeWindow(), Caption(), FromUtf8(message));
}

std::unique_ptr<kdx::TKDXProgressDialog> TKDXQtEngineDialogs::CreateProgressDialog() {
  return std::make_unique<TQtProgressDialog>();
}

void InstallKDXEngineDialogs() {
  static TKDXQtEngineDialogs dialogs;
  kdx::KDXSetEngineDialogs(&dialogs);
}

}  // namespace kavel::ledger
