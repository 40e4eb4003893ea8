#pragma once
// Fixtures of the component tests: a private folder of real database files
// and engine dialogs that answer from a script and record what was asked.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/components/KDXDatabase.h"
#include "db/components/KDXDialogs.h"
#include "db/components/KDXSessions.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/os/File.h"
#include "support/KDXTestSupport.h"

namespace kdx::test {

inline constexpr const char* kPassword = "51370319";

using kdx::testing::NativeErrorOf;

// The message of the framework error `action` raised; "" when it raised none.
template <class F>
std::string DatabaseErrorOf(F&& action) {
  try {
    action();
  } catch (const kavel::dataset::EDatabaseError& e) {
    return e.what();
  }
  return {};
}

class ScriptedDialogs : public TKDXEngineDialogs {
 public:
  // Answers of the password dialog, in order; none left means Cancel.
  std::deque<std::string> passwords;
  bool confirmAnswer = false;
  std::vector<std::string> asked;  // "password", "confirm: ...", "information: ...", "warning: ..."

  bool PasswordDialog(const std::string&, std::string& password) override {
    asked.push_back("password");
    if (passwords.empty()) return false;
    password = passwords.front();
    passwords.pop_front();
    return true;
  }
  bool Confirmation(const std::string& message) override {
    asked.push_back("confirm: " + message);
    return confirmAnswer;
  }
  void Information(const std::string& message) override { asked.push_back("information: " + message); }
  void Warning(const std::string& message) override { asked.push_back("warning: " + message); }
  std::unique_ptr<TKDXProgressDialog> CreateProgressDialog() override { return nullptr; }
};

class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = kavel::os::TemporaryDirectory() + "/kdxcomp.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    previousDialogs = KDXSetEngineDialogs(&dialogs);
  }
  void TearDown() override {
    KDXSetEngineDialogs(previousDialogs);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string Path(const std::string& name) const { return folder + "/" + name; }

  // A closed component for `file` with the test password, owned by the test.
  std::unique_ptr<TKDXDatabase> Component(const std::string& file, const std::string& name = {}) {
    auto db = std::make_unique<TKDXDatabase>();
    db->SetName("db" + std::to_string(++componentCount));
    db->SetDatabaseName(name.empty() ? db->Name() : name);
    db->SetDatabaseFileName(file);
    db->SetPassword(kPassword);
    return db;
  }

  // A new database file under the test password.
  std::string NewDatabase(const std::string& name) {
    const std::string file = Path(name);
    Component(file)->CreateDatabase();
    return file;
  }

  static std::string Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteBytes(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::string folder;
  ScriptedDialogs dialogs;
  TKDXEngineDialogs* previousDialogs = nullptr;
  int componentCount = 0;
};

}  // namespace kdx::test
