#pragma once
// The progress dialog of long database operations ("Please Wait..."). It
// knows nothing of the engine: ledger/KDXEngineDialogsQt hands it to the
// engine behind the engine's progress interface.
#include <QDialog>
#include <QString>
#include <QTimer>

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

}  // namespace kavel::widgets
