// The database engine's Qt dialogs: the password dialog driven through the
// engine's interface while it runs modally, and the progress dialog's
// half-second rule and Abort.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "db/components/KDXDialogs.h"
#include "ledger/KDXEngineDialogsQt.h"
#include "platform/widgets/KDXPassDialog.h"
#include "platform/widgets/KDXWaitDialog.h"

namespace kavel::widgets {
namespace {

void EnsureApp() {
  static int argc = 1;
  static char name[] = "test_kdx_dialogs";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
  }
}

// Runs `act` on the password dialog once it is the active modal window.
void WhenPassDialogShows(std::function<void(TKDXPassDialog&)> act) {
  QTimer::singleShot(0, [act] {
    auto* dialog = dynamic_cast<TKDXPassDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "no password dialog is showing";
    act(*dialog);
  });
}

class KDXEngineDialogsQt : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    ledger::InstallKDXEngineDialogs();
  }
  void TearDown() override { kdx::KDXSetEngineDialogs(nullptr); }
};

TEST_F(KDXEngineDialogsQt, PasswordDialogLooksAsDescribed) {
  TKDXPassDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Database authentication");
  EXPECT_EQ(dialog.size(), QSize(216, 118));
  EXPECT_EQ(dialog.lbPassword->text(), "Password:");
  EXPECT_EQ(dialog.lbName->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  EXPECT_EQ(dialog.Pass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.cbOk->text(), "OK");
  EXPECT_TRUE(dialog.cbOk->isDefault());
  EXPECT_EQ(dialog.cbCancel->text(), "Cancel");
}

TEST_F(KDXEngineDialogsQt, PasswordTypedAndAcceptedReachesTheEngineAsUtf8) {
  WhenPassDialogShows([](TKDXPassDialog& dialog) {
    EXPECT_EQ(dialog.lbName->text(), "Kavel");
    EXPECT_TRUE(dialog.Pass->text().isEmpty());
    QTest::keyClicks(dialog.Pass, "se");
    QTest::sendKeyEvent(QTest::Click, dialog.Pass, Qt::Key_Ntilde, QString(QChar(0xF1)), Qt::NoModifier);
    QTest::keyClicks(dialog.Pass, "or 5137");
    QTest::keyClick(dialog.Pass, Qt::Key_Return);  // OK is the default button
  });
  std::string password = "before";
  EXPECT_TRUE(kdx::KDXEngineDialogs().PasswordDialog("Kavel", password));
  EXPECT_EQ(password, "se\xC3\xB1or 5137");
}

TEST_F(KDXEngineDialogsQt, CancelLeavesThePasswordAsItWas) {
  for (const bool byButton : {true, false}) {
    WhenPassDialogShows([byButton](TKDXPassDialog& dialog) {
      QTest::keyClicks(dialog.Pass, "typed");
      if (byButton)
        QTest::mouseClick(dialog.cbCancel, Qt::LeftButton);
      else
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    std::string password = "before";
    EXPECT_FALSE(kdx::KDXEngineDialogs().PasswordDialog("", password)) << byButton;
    EXPECT_EQ(password, "before");
  }
}

TEST_F(KDXEngineDialogsQt, MessageBoxesShowTheEnginesTextAndAnswerWithTheButtonPressed) {
  // Presses `button` on the message box once it shows; records its text.
  auto press = [](QMessageBox::StandardButton button, QString* text) {
    QTimer::singleShot(0, [button, text] {
      auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr) << "no message box is showing";
      *text = box->text();
      ASSERT_NE(box->button(button), nullptr);
      QTest::mouseClick(box->button(button), Qt::LeftButton);
    });
  };
  const std::string question = "Database file was not correctly closed last time. Do you want to repair it?";
  QString shown;
  press(QMessageBox::Yes, &shown);
  EXPECT_TRUE(kdx::KDXEngineDialogs().Confirmation(question));
  EXPECT_EQ(shown.toStdString(), question);
  press(QMessageBox::No, &shown);
  EXPECT_FALSE(kdx::KDXEngineDialogs().Confirmation(question));
  press(QMessageBox::Ok, &shown);
  kdx::KDXEngineDialogs().Warning("2 problems in table 'Pr\xC3\xA9stamos'");
  EXPECT_EQ(shown, QString::fromUtf8("2 problems in table 'Pr\xC3\xA9stamos'"));
  press(QMessageBox::Ok, &shown);
  kdx::KDXEngineDialogs().Information("converted");
  EXPECT_EQ(shown, "converted");
}

// The half second after Show passing, without waiting for it: the dialog's
// show timer fires, if it still runs. The tests never measure real time, so
// a busy machine cannot make them late.
void HalfASecondPasses(TfrmWait& form) {
  if (!form.ShowTimer.isActive()) return;
  ASSERT_EQ(form.ShowTimer.interval(), TfrmWait::kShowDelayMs);
  form.ShowTimer.stop();
  ASSERT_TRUE(QMetaObject::invokeMethod(&form.ShowTimer, "timeout", Qt::DirectConnection));
  QCoreApplication::processEvents();
}

TEST_F(KDXEngineDialogsQt, ProgressDialogStaysHiddenForShortWorkAndAppearsForLongWork) {
  TfrmWait form;
  EXPECT_EQ(form.windowTitle(), "Please Wait...");
  EXPECT_EQ(form.windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(form.btnCancel->text(), "Abort");
  EXPECT_EQ(form.btnBgMode->text(), "Background Mode");

  // Closed before half a second: never shown.
  form.Show("Compacting Database...");
  form.SetProgress(10);
  form.Close();
  HalfASecondPasses(form);
  EXPECT_FALSE(form.isVisible());

  // Still running after half a second and not past half way: shown.
  form.Show("Compacting Database...");
  EXPECT_EQ(form.lMessage->text(), "Compacting Database...");
  form.SetProgress(20);
  QCoreApplication::processEvents();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.ShowTimer.isActive());
  HalfASecondPasses(form);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.pb->value(), 20);

  // Abort is seen at the next progress call; Close hides it.
  EXPECT_FALSE(form.Terminated());
  QTest::mouseClick(form.btnCancel, Qt::LeftButton);
  EXPECT_TRUE(form.Terminated());
  form.Close();
  EXPECT_FALSE(form.isVisible());

  // Past half way when the time comes: the rest is short, no window.
  form.Show("Repairing Database...");
  EXPECT_FALSE(form.Terminated());
  form.SetProgress(80);
  HalfASecondPasses(form);
  EXPECT_FALSE(form.isVisible());
  form.Close();
}

// A fake operation as the rebuild runs one: a progress call every `stepMs`
// of the operation's own clock for `steps` steps, 0 to 100 %; the show
// timer fires when that clock reaches half a second. Returns the time the
// dialog first showed (-1: never) and the percentage it showed at.
struct FakeRun {
  int shownAtMs = -1;
  int shownAtPercent = -1;
};
FakeRun RunFakeOperation(TfrmWait& form, int steps, int stepMs, const std::function<void(int step)>& during = {}) {
  FakeRun run;
  form.Show("Compacting Database...");
  for (int i = 1; i <= steps; ++i) {
    const int now = i * stepMs;
    if (now >= TfrmWait::kShowDelayMs && now - stepMs < TfrmWait::kShowDelayMs) HalfASecondPasses(form);
    QCoreApplication::processEvents();
    if (during) during(i);
    if (run.shownAtMs < 0 && form.isVisible()) {
      run.shownAtMs = now;
      run.shownAtPercent = form.pb->value();
    }
    form.SetProgress(i * 100 / steps);
  }
  form.Close();
  return run;
}

TEST_F(KDXEngineDialogsQt, ProgressDialogOverAShortAndALongFakeOperation) {
  QWidget main;
  auto* compact = new QPushButton("Compact", &main);
  int clicks = 0;
  QObject::connect(compact, &QPushButton::clicked, [&] { ++clicks; });
  main.show();
  TfrmWait form;

  // 200 ms: the dialog never shows, yet the application is modal from the
  // start: a click meant to start the work again is dropped.
  const FakeRun shortRun = RunFakeOperation(form, 8, 25, [&](int step) {
    if (step == 4) QTest::mouseClick(compact, Qt::LeftButton);
  });
  EXPECT_EQ(shortRun.shownAtMs, -1);
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(form.Blocking());
  QTest::mouseClick(compact, Qt::LeftButton);
  EXPECT_EQ(clicks, 1) << "after Close the application takes input again";

  // 1.5 s, a third done at half a second: it shows then, not before.
  const FakeRun longRun = RunFakeOperation(form, 30, 50);
  EXPECT_GE(longRun.shownAtMs, TfrmWait::kShowDelayMs);
  EXPECT_LE(longRun.shownAtPercent, 50);
  EXPECT_FALSE(form.isVisible());

  // Escape is Abort: the work hears it at its next progress call, and the
  // dialog stays until the work closes it.
  const FakeRun aborted = RunFakeOperation(form, 20, 50, [&](int step) {
    if (step == 15) {
      ASSERT_TRUE(form.isVisible());
      QTest::keyClick(&form, Qt::Key_Escape);
      EXPECT_TRUE(form.Terminated());
      EXPECT_TRUE(form.isVisible());
    }
  });
  EXPECT_GE(aborted.shownAtMs, TfrmWait::kShowDelayMs);
}

TEST_F(KDXEngineDialogsQt, EngineProgressDialogIsTheQtOne) {
  auto progress = kdx::KDXEngineDialogs().CreateProgressDialog();
  progress->Show("Changing Database Password...");
  progress->ShowNow();
  auto* shown = dynamic_cast<TfrmWait*>(QApplication::activeModalWidget());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->lMessage->text(), "Changing Database Password...");
  QTest::mouseClick(shown->btnCancel, Qt::LeftButton);
  EXPECT_TRUE(progress->Terminated());
  progress->Close();
  EXPECT_FALSE(shown->isVisible());
}

}  // namespace
}  // namespace kavel::widgets
