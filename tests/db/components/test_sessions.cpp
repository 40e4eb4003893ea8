// Sessions: the registry, the default session, current-session tokens,
// names (duplicates, automatic names) and the temporary databases that
// datasets open through their session.
#include <memory>

#include "db/core/KDXExcept.h"
#include "ComponentsSupport.h"
#include "platform/dataset/DatabaseError.h"

namespace kdx::test {
namespace {

using kavel::dataset::EDatabaseError;

class SessionsTest : public ComponentsTest {};

TEST_F(SessionsTest, DefaultSessionAndLookUpByName) {
  TKDXSession& def = KDXDefaultSession();
  EXPECT_TRUE(def.IsDefault());
  EXPECT_EQ(def.SessionName(), "Default");
  EXPECT_EQ(Sessions().FindSession(""), &def);
  EXPECT_EQ(Sessions().FindSession("DEFAULT"), &def);
  EXPECT_EQ(Sessions().FindSession("Nope"), nullptr);
  EXPECT_EQ(NativeErrorOf([] { Sessions().GetSessionByName("Nope"); }), kdxErrInvalidSessionName);
  try {
    Sessions().GetSessionByName("Nope");
  } catch (const EKDXException& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid session name 'Nope' - Native error: 20002");
  }
}

TEST_F(SessionsTest, TokensFollowTheCurrentSessionAndTheEngineStateEndsWithTheDefault) {
  TKDXSession& def = KDXDefaultSession();
  TKDXSession* second = Sessions().OpenSession("Second");
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(def.Active()) << "a session starts the default one first";
  EXPECT_TRUE(second->Active());
  EXPECT_NE(second->Handle(), def.Handle());
  EXPECT_EQ(Sessions().CurrentSession(), second);
  def.MakeCurrent();
  EXPECT_EQ(KDXGetCurrentSession(), def.Handle());
  second->MakeCurrent();
  EXPECT_EQ(Sessions().CurrentSession(), second);
  std::vector<std::string> names;
  Sessions().GetSessionNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "Second"}));
  EXPECT_EQ(DatabaseErrorOf([&] { second->SetSessionName("Third"); }),
            "Cannot perform this operation on an active session");

  // Stopping another session gives the default its turn; stopping the
  // default ends the engine state, and nothing keeps a freed token.
  second->Close();
  EXPECT_EQ(Sessions().CurrentSession(), &def);
  second->Open();
  def.Close();
  EXPECT_FALSE(second->Active());
  EXPECT_EQ(NativeErrorOf([] { KDXGetCurrentSession(); }), kdxErrEngineNotInitialized);
  def.Open();
  EXPECT_EQ(KDXGetCurrentSession(), def.Handle());
  delete second;
  EXPECT_EQ(Sessions().FindSession("Second"), nullptr);
}

TEST_F(SessionsTest, SessionNamesMustBeGivenAndUnique) {
  TKDXSession session;
  session.SetName("sesExtra");
  EXPECT_EQ(DatabaseErrorOf([&] { session.Open(); }), "sesExtra: Session name missing");
  EXPECT_EQ(DatabaseErrorOf([&] { session.SetSessionName("default"); }), "sesExtra: Duplicate session name 'default'");
  session.SetSessionName("Extra");
  session.Open();
  EXPECT_TRUE(session.Active());
}

TEST_F(SessionsTest, AutomaticSessionNamesFollowTheComponentAndReachItsDatabases) {
  TKDXComponent form;
  auto* session = new TKDXSession(&form);
  session->SetName("Session");
  auto* database = new TKDXDatabase(&form);
  session->SetAutoSessionName(true);
  EXPECT_EQ(session->SessionName(), "Session_1");
  EXPECT_EQ(database->GetSessionName(), "Session_1");
  EXPECT_EQ(DatabaseErrorOf([&] { session->SetSessionName("Other"); }),
            "Session: Cannot modify SessionName while AutoSessionName is enabled");
  // A database put on the form later takes the name too.
  auto* later = new TKDXDatabase(&form);
  EXPECT_EQ(later->GetSessionName(), "Session_1");
  EXPECT_EQ(later->Session(), session);
  // A second session on that form is refused.
  EXPECT_THROW(new TKDXSession(&form), EDatabaseError);
  session->SetName("Ses");
  EXPECT_EQ(session->SessionName(), "Ses_1");
}

TEST_F(SessionsTest, DuplicateDatabaseNamesAndIdleTemporaryComponents) {
  const std::string file = NewDatabase("a.kdx");
  auto first = Component(file, "Ledger");
  EXPECT_EQ(DatabaseErrorOf([&] { Component(file, "LEDGER"); }),
            "db" + std::to_string(componentCount) + ": Duplicate database name 'LEDGER'");

  // A dataset that names a file no component carries opens a temporary
  // component; the session keeps it open after the dataset leaves.
  TKDXSession& def = KDXDefaultSession();
  const std::size_t before = def.DatabaseCount();
  dialogs.passwords = {kPassword};
  EXPECT_EQ(NativeErrorOf([&] { def.OpenDatabase(file); }), kdxErrCannotOpenDatabase)
      << "a temporary component is silent: wrong (empty) password, no dialog";
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_EQ(def.DatabaseCount(), before) << "the failed temporary component is freed";

  TKDXDatabase* temporary = def.OpenDatabase("MEMORY");
  ASSERT_NE(temporary, nullptr);
  EXPECT_TRUE(temporary->Temporary());
  EXPECT_TRUE(temporary->Connected());
  EXPECT_EQ(def.OpenDatabase("memory"), temporary);
  EXPECT_EQ(temporary->RefCount(), 2);
  def.CloseDatabase(temporary);
  def.CloseDatabase(temporary);
  EXPECT_TRUE(temporary->Connected()) << "sessions keep connections";
  // A real component of that name replaces the idle temporary one.
  auto real = std::make_unique<TKDXDatabase>();
  real->SetDatabaseName("MEMORY");
  EXPECT_EQ(def.FindDatabase("MEMORY"), real.get());
  EXPECT_EQ(def.DatabaseCount(), before + 1);

  // With connections not kept, the last user frees the temporary component.
  def.SetKeepConnections(false);
  TKDXDatabase* scratch = def.OpenDatabase("TEMP");
  EXPECT_EQ(def.DatabaseCount(), before + 2);
  def.CloseDatabase(scratch);
  EXPECT_EQ(def.DatabaseCount(), before + 1);
  EXPECT_EQ(def.FindDatabase("TEMP"), nullptr);
  def.SetKeepConnections(true);
}

}  // namespace
}  // namespace kdx::test
