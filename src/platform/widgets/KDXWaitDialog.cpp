/*
 * Runs one long operation's progress dialog at a time. Show resets the flags, installs the dialog
 * as an application-wide event filter and arms a single-shot timer. When the timer fires, the
 * dialog appears only if it is still open, not in background mode and the bar is at most 50. Show,
 * SetProgress and the visibility changes call processEvents, so a worker loop that calls them
 * keeps the screen painted and sees Abort through Terminated. Close lifts the filter, stops the
 * timer, leaves background mode and hides the dialog; the same object can then be shown again.
 */
#include "platform/widgets/KDXWaitDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <algorithm>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace kavel::widgets {

TfrmWait::TfrmWait(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setObjectName("frmWait");
  setWindowTitle("Please Wait...");
  // Application modality only takes effect once the dialog is visible; until then the event filter
  // does the blocking.
  setWindowModality(Qt::ApplicationModal);
  setCursor(Qt::WaitCursor);
  setFixedSize(312, 118);

  lMessage = new QLabel("Wait...", this);
  lMessage->setObjectName("lMessage");
  lMessage->setAlignment(Qt::AlignCenter);
  lMessage->setWordWrap(true);
  lMessage->setGeometry(8, 6, 296, 40);

  pb = new QProgressBar(this);
  pb->setObjectName("pb");
  pb->setRange(0, 100);
  pb->setValue(0);
  pb->setTextVisible(false);
  pb->setGeometry(8, 50, 296, 18);

  btnCancel = new QPushButton("Abort", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setDefault(true);
  btnCancel->setGeometry(48, 82, 100, 25);
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

  btnBgMode = new QPushButton("Background Mode", this);
  btnBgMode->setObjectName("btnBgMode");
  btnBgMode->setGeometry(164, 82, 120, 25);
  connect(btnBgMode, &QPushButton::clicked, this, [this] { btnBgModeClick(); });

  ShowTimer.setSingleShot(true);
  ShowTimer.setInterval(kShowDelayMs);
  connect(&ShowTimer, &QTimer::timeout, this, [this] { ShowFormOnTimer(); });

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

TfrmWait::~TfrmWait() {
  // Removes the application-wide filter if the dialog is destroyed between Show and Close.
  SetBlocking(false);
  if (FRestoreConnection) disconnect(FRestoreConnection);
}

void TfrmWait::SetBlocking(bool value) {
  // Makes the call idempotent, so a second Show does not install the filter twice.
  if (value == FBlocking) return;
  FBlocking = value;
  if (value)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

// Only input and close events are judged; paint, timer and other events always pass.
bool TfrmWait::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::Close: {
      // Input for this dialog passes; the windows it reaches through (not
      // widgets) hand it on to their widgets, where it is judged. A window
      // of another widget is not closed while the work runs.
      auto* widget = qobject_cast<QWidget*>(watched);
      // For example, a click on a main window's button while blocking is not inside this dialog,
      // so it is ignored and swallowed.
      if (widget && (widget == this || isAncestorOf(widget))) return false;
      // Input reaching a non-widget window passes on here, but a Close of such a window is
      // swallowed, so no window can be closed mid-work.
      if (!widget && event->type() != QEvent::Close) return false;
      event->ignore();
      return true;
    }
    default: return false;
  }
}

// Escape only sets the flag; the dialog stays until Close.
void TfrmWait::reject() { btnCancelClick(); }

void TfrmWait::closeEvent(QCloseEvent* event) {
  // FIsClosed is true before the first Show and after Close, the only times a real close is
  // allowed.
  if (FIsClosed) {
    QDialog::closeEvent(event);
    return;
  }
  event->ignore();
}

void TfrmWait::Show(const QString& text) {
  lMessage->setText(text);
  // These flags are reset on each Show so the dialog can be reused for the next operation.
  FTerminated = false;
  FIsShown = false;
  FIsClosed = false;
  SetBlocking(true);
  btnCancel->setFocus();
  ShowTimer.start();
  QApplication::processEvents();
}

void TfrmWait::ShowNow() {
  FIsClosed = false;
  SetBlocking(true);
  ShowTimer.stop();
  FIsShown = true;
  show();
  QApplication::processEvents();
}

void TfrmWait::ShowFormOnTimer() {
  // For example, if SetProgress(60) ran before the timer fired, the dialog stays hidden for this
  // run unless ShowNow is called.
  if (FIsClosed || FInBackground || pb->value() > 50) return;
  FIsShown = true;
  show();
  QApplication::processEvents();
}

void TfrmWait::SetProgress(int percentDone) {
  // Out-of-range values are clamped, so -5 shows as 0 and 150 as 100.
  pb->setValue(std::clamp(percentDone, 0, 100));
  QApplication::processEvents();
}

void TfrmWait::Close() {
  // FIsClosed is set before Restore so that leaving background mode does not show the dialog
  // again.
  FIsClosed = true;
  SetBlocking(false);
  ShowTimer.stop();
  if (FInBackground) Restore();
  hide();
}

// Only sets the flag; the work must poll Terminated and stop on its own.
void TfrmWait::btnCancelClick() { FTerminated = true; }

void TfrmWait::btnBgModeClick() {
  FInBackground = true;
  hide();
  // The application comes back when the user activates it again.
  FRestoreConnection = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) Restore();
  });
  // Every other visible top-level window is minimized; Restore shows only this dialog again.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window != this && window->isVisible()) window->showMinimized();
  QApplication::processEvents();
}

void TfrmWait::Restore() {
  if (!FInBackground) return;
  FInBackground = false;
  if (FRestoreConnection) disconnect(FRestoreConnection);
  // Cleared so the destructor's check sees no live connection.
  FRestoreConnection = {};
  if (!FIsClosed) {
    show();
    FIsShown = true;
  }
}

}  // namespace kavel::widgets
