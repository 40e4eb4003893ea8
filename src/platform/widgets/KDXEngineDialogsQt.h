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
// Background Mode. Application-modal; it appears only when the work still
// runs half a second after Show and is not past half way.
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

  QLabel* lMessage;
  QProgressBar* pb;
  QPushButton* btnCancel;
  QPushButton* btnBgMode;
  QTimer ShowTimer;

 private:
  void ShowFormOnTimer();
  void btnCancelClick();
  void btnBgModeClick();
  void Restore();

  bool FIsShown = false;
  bool FIsClosed = true;
  bool FTerminated = false;
  bool FInBackground = false;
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
