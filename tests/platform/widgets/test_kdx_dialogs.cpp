// The database engine's Qt dialogs: the password dialog driven through the
// engine's interface while it runs modally, and the progress dialog's
// half-second rule and Abort.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "db/components/KDXDialogs.h"
#include "platform/widgets/KDXEngineDialogsQt.h"
#include "platform/widgets/KDXPassDialog.h"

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
    InstallKDXEngineDialogs();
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
  QTest::qWait(TfrmWait::kShowDelayMs + 200);
  EXPECT_FALSE(form.isVisible());

  // Still running after half a second and not past half way: shown.
  form.Show("Compacting Database...");
  EXPECT_EQ(form.lMessage->text(), "Compacting Database...");
  form.SetProgress(20);
  EXPECT_FALSE(form.isVisible());
  QTest::qWait(TfrmWait::kShowDelayMs + 200);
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
  QTest::qWait(TfrmWait::kShowDelayMs + 200);
  EXPECT_FALSE(form.isVisible());
  form.Close();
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
