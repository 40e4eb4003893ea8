#pragma once
// The database engine's dialogs in Qt: the password dialog, the message
// boxes and the progress dialog of long rebuilds. The application installs
// them once at start-up (InstallKDXEngineDialogs).
#include <QDialog>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>

#include "db/components/KDXDialogs.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kavel::widgets {

// The progress dialog: "Please Wait...", a message, a bar, Abort and
// Background Mode. It appears only when the work still runs half a second
// after Show and is not past half way, but the application is modal from
// Show on: until Close, input meant for other windows is dropped, so the
// events the work processes cannot start other work (or the same again).
// Escape is Abort; the dialog cannot be closed but by Close.
class TfrmWait : public QDialog {
 public:
  static constexpr int kShowDelayMs = 500;

  explicit TfrmWait(QWidget* parent = nullptr);
  ~TfrmWait() override;

  void Show(const QString& text);
  // Visible at once, without the half-second wait.
  void ShowNow();
  void SetProgress(int percentDone);
  void Close();
  bool Terminated() const { return FTerminated; }
  // Whether input to other windows is being dropped (Show to Close).
  bool Blocking() const { return FBlocking; }

  QLabel* lMessage;
  QProgressBar* pb;
  QPushButton* btnCancel;
  QPushButton* btnBgMode;
  QTimer ShowTimer;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowFormOnTimer();
  void SetBlocking(bool value);
  void btnCancelClick();
  void btnBgModeClick();
  void Restore();

  bool FIsShown = false;
  bool FIsClosed = true;
  bool FTerminated = false;
  bool FInBackground = false;
  bool FBlocking = false;
  QMetaObject::Connection FRestoreConnection;
};

class TKDXQtEngineDialogs : public kdx::TKDXEngineDialogs {
 public:
  bool PasswordDialog(const std::string& databaseName, std::string& password) override;
  bool Confirmation(const std::string& message) override;
  void Information(const std::string& message) override;
  void Warning(const std::string& message) override;
  std::unique_ptr<kdx::TKDXProgressDialog> CreateProgressDialog() override;
};

// Makes the Qt dialogs the engine's (for the life of the process).
void InstallKDXEngineDialogs();

}  // namespace kavel::widgets
