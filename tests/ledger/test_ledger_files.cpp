// The ledger window on its real encrypted files: what it posts is there the
// next time, the keys tie the three files together, the files open with the
// ledger's password only, a new ledger never replaces a file, and a second
// copy of the program beside a running one opens read-only.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "db/components/KDXDatabase.h"
#include "db/components/KDXDialogs.h"
#include "db/core/KDXExcept.h"
#include "ledger/KDXLedgerTables.h"
#include "ledger/Unit1.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/DBNavigator.h"
#include "platform/widgets/ExceptionReport.h"

namespace kavel::ledger {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "test_ledger_files";
  static char* argv[] = {name, nullptr};
  // The grids keep column widths in the user's settings: the tests keep theirs apart.
  static QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* app = new widgets::TApplication(argc, argv);
  return *app;
}

class LedgerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    std::string pattern = (std::filesystem::temp_directory_path() / "kavel-ledger-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern + "/";
    widgets::SetMessageSink([this](QWidget*, const QString& m) { messages.push_back(m.toStdString()); });
  }
  void TearDown() override {
    widgets::SetMessageSink(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::unique_ptr<TForm1> OpenWindow() {
    auto form = std::make_unique<TForm1>(CreateKDXLedgerTables(), std::string(SOURCE_DIR) + "/src/ledger/resources/");
    form->SetLedgerFolder(folder);
    EXPECT_TRUE(widgets::Guard(form.get(), [&] { form->FormCreate(); }));
    return form;
  }
  static std::string Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The poster on the ledger's files (a line on its output per post).
  bool StartPoster(QProcess& poster) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    poster.setProcessEnvironment(env);
    poster.start(POSTER_BIN, {QString::fromStdString(folder), QString(SOURCE_DIR) + "/src/ledger/resources/"});
    return poster.waitForStarted();
  }
  // Reads the poster's output into `out` until it holds `lines` lines or the poster ended.
  static void ReadLines(QProcess& poster, QByteArray& out, int lines) {
    while (out.count('\n') < lines && poster.state() == QProcess::Running) {
      poster.waitForReadyRead(100);
      out += poster.readAllStandardOutput();
    }
  }

  std::string folder;
  std::vector<std::string> messages;
};

TEST_F(LedgerFiles, WhatTheWindowPostsIsThereWhenItStartsAgain) {
  CreateLedger(folder, true);
  std::int32_t agentKey = 0, clientId = 0;
  {
    auto form = OpenWindow();
    form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbInsert);
    form->tAgente().FieldByName("Nombre").SetAsString("Rosa Prieto");
    form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbPost);
    agentKey = form->tAgente().FieldByName("Key").AsInteger();
    EXPECT_EQ(agentKey, 4);  // after the three demo agents
    form->DBNavigator2()->BtnClick(widgets::TNavigateBtn::nbInsert);
    form->tClientes().FieldByName("Nombre").SetAsString("Luis Vega");
    form->DBNavigator2()->BtnClick(widgets::TNavigateBtn::nbPost);
    clientId = form->tClientes().FieldByName("Id").AsInteger();
    EXPECT_EQ(form->tClientes().FieldByName("Key").AsInteger(), agentKey);
    form->DBNavigator3()->BtnClick(widgets::TNavigateBtn::nbInsert);
    form->tPrestamos().FieldByName("FechaInicial").SetAsString("01/02/2026");
    form->tPrestamos().FieldByName("Capital").SetAsInteger(12000);
    form->tPrestamos().FieldByName("Interes").SetAsFloat(3);
    form->DBNavigator3()->BtnClick(widgets::TNavigateBtn::nbPost);
    EXPECT_EQ(form->tPrestamos().FieldByName("Id").AsInteger(), clientId);
    EXPECT_EQ(form->Label5Cuota()->text().toStdString(), "1206");
  }
  auto form = OpenWindow();
  EXPECT_EQ(form->tAgente().RecordCount(), 4);
  form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbLast);
  EXPECT_EQ(form->tAgente().FieldByName("Nombre").AsString(), "Rosa Prieto");
  EXPECT_EQ(form->tClientes().RecordCount(), 1);
  EXPECT_EQ(form->tClientes().FieldByName("Nombre").AsString(), "Luis Vega");
  EXPECT_EQ(form->tPrestamos().RecordCount(), 1);
  EXPECT_EQ(form->tPrestamos().FieldByName("FechaInicial").AsString(), "01/02/2026");
  EXPECT_EQ(form->Label5Cuota()->text().toStdString(), "1206");
  // Deleting an agent and adding another never hands out the deleted key.
  widgets::SetConfirmSink([](QWidget*, const QString&) { return true; });
  form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbDelete);
  form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbInsert);
  form->tAgente().FieldByName("Nombre").SetAsString("Nuevo");
  form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbPost);
  EXPECT_GT(form->tAgente().FieldByName("Key").AsInteger(), agentKey);
  EXPECT_EQ(form->tClientes().RecordCount(), 0);
  widgets::SetConfirmSink(nullptr);
  EXPECT_TRUE(messages.empty()) << messages.front();
}

// "Buscar" on the files: the first match by the engine's own search (case
// folded, by the beginning of the name, within the agent's clients), the
// next by reading on from it.
TEST_F(LedgerFiles, BuscarFindsClientsWithTheEnginesSearch) {
  CreateLedger(folder, true);
  auto form = OpenWindow();
  form->show();
  form->TabControl1()->setCurrentIndex(0);
  auto* clients = form->DBGrid2();
  clients->setFocus();
  QTest::keyClick(clients, Qt::Key_F, Qt::ControlModifier);
  QLineEdit* box = clients->FindBox();
  ASSERT_TRUE(box->isVisible());
  QTest::keyClicks(box, "CARLOS");
  EXPECT_EQ(form->tClientes().FieldByName("Nombre").AsString(), "Carlos Ruiz");
  EXPECT_EQ(form->tPrestamos().FieldByName("Capital").AsInteger(), 8000);
  box->clear();
  QTest::keyClicks(box, "ana n");
  EXPECT_EQ(form->tClientes().FieldByName("Nombre").AsString(), "Ana Núñez");
  QTest::keyClick(box, Qt::Key_F3);  // no other Ana under this agent
  EXPECT_EQ(form->tClientes().FieldByName("Nombre").AsString(), "Ana Núñez");
  EXPECT_FALSE(box->property("found").toBool());
  // Another agent's client is not among these.
  box->clear();
  QTest::keyClicks(box, "elena");
  EXPECT_FALSE(box->property("found").toBool());
  EXPECT_EQ(form->tClientes().FieldByName("Nombre").AsString(), "Ana Núñez");
  EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(LedgerFiles, AnEmptyLedgerStartsQuietlyWithNoFigures) {
  CreateLedger(folder, false);
  auto form = OpenWindow();
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(form->tAgente().RecordCount(), 0);
  EXPECT_EQ(form->Label5Cuota()->text().toStdString(), "");
  // The first agent can be added; its clients only once it is posted.
  EXPECT_FALSE(form->DBNavigator2()->Button(widgets::TNavigateBtn::nbInsert)->isEnabled());
  form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbInsert);
  form->tAgente().FieldByName("Nombre").SetAsString("Primera");
  form->DBNavigator1()->BtnClick(widgets::TNavigateBtn::nbPost);
  EXPECT_TRUE(form->DBNavigator2()->Button(widgets::TNavigateBtn::nbInsert)->isEnabled());
}

TEST_F(LedgerFiles, TheFilesOpenWithTheLedgersPasswordOnly) {
  CreateLedger(folder, false);
  for (const char* file : kLedgerFileNames) {
    SCOPED_TRACE(file);
    kdx::TKDXDatabase db;
    db.SetDatabaseName(std::string("check-") + file);
    db.SetDatabaseFileName(folder + file);
    db.SetSilentMode(true);
    db.SetPassword("12345678");
    try {
      db.Open();
      ADD_FAILURE() << "opened with another password";
    } catch (const kdx::EKDXException& e) {
      EXPECT_EQ(e.NativeError(), 30445) << e.what();
    }
    db.SetPassword(kLedgerPassword);
    db.Open();
    EXPECT_TRUE(db.Connected());
  }
}

TEST_F(LedgerFiles, ANewLedgerNeverReplacesAFile) {
  CreateLedger(folder, true);
  const std::string before = Bytes(folder + "VivIv.kdx");
  EXPECT_THROW(CreateLedger(folder, false), ELedgerCreateError);
  EXPECT_EQ(Bytes(folder + "VivIv.kdx"), before);
  // One file already there: none of the others is made either.
  const std::string other = folder + "other/";
  std::filesystem::create_directories(other);
  std::ofstream(other + "SFX4.kdx") << "not a ledger";
  EXPECT_THROW(CreateLedger(other, false), ELedgerCreateError);
  EXPECT_FALSE(std::filesystem::exists(other + "Kavel.kdx"));
  EXPECT_EQ(Bytes(other + "SFX4.kdx"), "not a ledger");
}

TEST_F(LedgerFiles, ASecondCopyBesideARunningOneIsReadOnly) {
  CreateLedger(folder, true);
  QProcess first;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("KAVEL_QUIT_AFTER_MS", "60000");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  first.setProcessEnvironment(env);
  first.start(KAVEL_BIN, {"--data", QString::fromStdString(folder)});
  ASSERT_TRUE(first.waitForStarted());
  // Opening here before the running copy has registered as the files'
  // single user would take the registration from it: wait, probing only.
  const auto holderExists = [&] {
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(KDX_BIN, {"locks", QString::fromStdString(folder + "Kavel.kdx"), "--password", kLedgerPassword});
    probe.waitForFinished();
    return probe.readAllStandardOutput().contains("single-user holder yes");
  };
  QElapsedTimer waited;
  waited.start();
  while (!holderExists() && waited.elapsed() < 60000 && first.state() == QProcess::Running) QTest::qWait(200);
  ASSERT_TRUE(holderExists()) << "the running copy never held the files: "
                              << first.readAllStandardError().toStdString();
  auto second = OpenWindow();
  EXPECT_EQ(second->windowTitle().toStdString(), "Kavel. (solo lectura)");
  EXPECT_FALSE(second->tAgente().CanModify());
  EXPECT_FALSE(second->DBNavigator1()->Button(widgets::TNavigateBtn::nbInsert)->isEnabled());
  second.reset();
  first.kill();
  first.waitForFinished();
}

// A copy that only reads shows the writing copy's posts once activated.
TEST_F(LedgerFiles, AReadOnlyCopyShowsTheWritersPostsWhenActivated) {
  CreateLedger(folder, false);
  QProcess poster;
  ASSERT_TRUE(StartPoster(poster));
  // Once it has posted, it holds the files as their single user.
  QByteArray out;
  ReadLines(poster, out, 3);
  auto reader = OpenWindow();
  ASSERT_EQ(reader->windowTitle().toStdString(), "Kavel. (solo lectura)");
  const int before = reader->tAgente().RecordCount();
  ReadLines(poster, out, before + 20);
  reader->show();
  QApplication::setActiveWindow(reader.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(reader.get()));
  EXPECT_GE(reader->tAgente().RecordCount(), before + 20);
  poster.kill();
  poster.waitForFinished();
  EXPECT_TRUE(messages.empty()) << messages.front();
}

// Answers every question Yes and counts the questions.
class CountingDialogs : public kdx::TKDXEngineDialogs {
 public:
  bool PasswordDialog(const std::string&, std::string&) override { return false; }
  bool Confirmation(const std::string& message) override {
    questions.push_back(message);
    return true;
  }
  void Information(const std::string&) override {}
  void Warning(const std::string&) override {}
  std::unique_ptr<kdx::TKDXProgressDialog> CreateProgressDialog() override { return nullptr; }
  std::vector<std::string> questions;
};

// A read-only copy reads the lists again at every activation of its window;
// a current loan whose figures fail is reported once, not at every return
// to the window (which closing the message box itself brings).
TEST_F(LedgerFiles, AReadOnlyCopyReportsAFailingLoanOnceHoweverOftenItIsActivated) {
  CreateLedger(folder, true);
  {
    auto writer = OpenWindow();
    writer->tPrestamos().Edit();
    writer->tPrestamos().FieldByName("Interes").SetAsFloat(0);
    writer->tPrestamos().Post();
  }
  messages.clear();
  QProcess poster;
  ASSERT_TRUE(StartPoster(poster));
  QByteArray out;
  ReadLines(poster, out, 1);
  auto reader = OpenWindow();
  ASSERT_EQ(reader->windowTitle().toStdString(), "Kavel. (solo lectura)");
  ASSERT_EQ(messages, std::vector<std::string>{"Invalid floating point operation"});
  reader->show();
  QApplication::setActiveWindow(reader.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(reader.get()));
  // Each return to the window, as the window system tells it.
  for (int activation = 0; activation < 3; ++activation) {
    QEvent change(QEvent::ActivationChange);
    QApplication::sendEvent(reader.get(), &change);
  }
  EXPECT_GT(reader->tAgente().RecordCount(), 3);  // the lists were read again
  EXPECT_EQ(messages.size(), 1u) << messages.back();
  poster.kill();
  poster.waitForFinished();
}

TEST_F(LedgerFiles, AProgramKilledWhilePostingLosesNothingItHadPosted) {
  CreateLedger(folder, false);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  int total = 0;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    // Killed at a different write each run (the test build's stop point,
    // never a kill at a random moment): 7 writes apart, so that the kills
    // land at different places of a post's commit.
    QProcessEnvironment killed = env;
    killed.insert("KAVEL_KILL_AT_WRITE", QString::number(60 + run * 7));
    QProcess poster;
    poster.setProcessEnvironment(killed);
    poster.start(POSTER_BIN, {QString::fromStdString(folder), QString(SOURCE_DIR) + "/src/ledger/resources/"});
    ASSERT_TRUE(poster.waitForStarted());
    // Only a guard against a poster that never writes: it ends by itself.
    ASSERT_TRUE(poster.waitForFinished(300000));
    EXPECT_EQ(poster.exitStatus(), QProcess::CrashExit) << poster.readAllStandardError().toStdString();
    const QByteArray out = poster.readAllStandardOutput();
    const int posted = static_cast<int>(out.count("posted"));
    ASSERT_GE(posted, 1) << "killed before its first post: " << poster.readAllStandardError().toStdString();
    total += posted;

    CountingDialogs dialogs;
    kdx::TKDXEngineDialogs* previous = kdx::KDXSetEngineDialogs(&dialogs);
    {
      // A kill between a commit's page writes is taken back at the next
      // open with the commit's rollback journal: the window asks nothing,
      // every committed post is there, and the next run of the poster
      // writes into the same file.
      auto form = OpenWindow();
      // Every post it reported is there; at most the one it was making besides.
      const int count = form->tAgente().RecordCount();
      EXPECT_GE(count, total);
      EXPECT_LE(count, total + 1);
      total = count;
      EXPECT_TRUE(dialogs.questions.empty()) << dialogs.questions.front();
    }
    kdx::KDXSetEngineDialogs(previous);
  }
  EXPECT_TRUE(messages.empty()) << messages.front();
}

}  // namespace
}  // namespace kavel::ledger
