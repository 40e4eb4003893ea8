// A second process on a shared (multi-user) database: it runs the cursor
// operations the test sends on its standard input, one line each, and
// answers one line each.
//
//   kdx_cursor_peer FILE PASSWORD TABLE...
//   use N               -> "ok"          (the N-th table named, from 0, for what follows)
//   insert NAME AMOUNT  -> "code N ID"
//   update ID AMOUNT    -> "code N"      (edit, new amount, post)
//   rename ID NAME      -> "code N"      (edit, new name, post: NAME is indexed)
//   edit ID             -> "code N"      (the edit's locks stay until post or cancel)
//   amount AMOUNT       -> "ok"          (new amount in the edited record)
//   post | cancel       -> "code N"
//   delete ID           -> "code N"
//   lock TYPE | unlock TYPE  -> "ok 0|1" (a table lock, 0 = ltIS .. 6 = ltX)
//   begin | commit | rollback -> "ok"
// It starts with "ready".
#include <cstdio>
#include <iostream>
#include <sstream>

#include "db/components/CursorHarness.h"
#include "db/tables/HelperMain.h"

namespace {

int Run(const std::vector<std::string>& args) {
  using namespace kdx;
  using kdx::test::CursorHarness;
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: kdx_cursor_peer FILE PASSWORD TABLE...\n");
    return 2;
  }
  LocalCursorTimings() = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  TKDXLocalSession session;
  session.FDatabaseName = session.FDatabaseFileName = args[0];
  session.FPassword.Password = args[1];
  session.FMultiUser = true;
  session.SetConnected(true);
  std::vector<std::unique_ptr<CursorHarness>> tables;
  for (std::size_t i = 2; i < args.size(); ++i) {
    tables.push_back(std::make_unique<CursorHarness>(session, args[i]));
    tables.back()->Open();
  }
  CursorHarness* current = tables.front().get();
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::ostringstream out;
    CursorHarness& t = *current;
    if (command == "use") {
      std::size_t n = 0;
      in >> n;
      current = tables.at(n).get();
      out << "ok";
    } else if (command == "insert") {
      std::string name;
      std::int32_t amount = 0;
      in >> name >> amount;
      const std::int32_t code = t.Insert(name, amount);
      out << "code " << code << ' ' << (code == 0 ? t.ID() : -1);
    } else if (command == "update") {
      std::int32_t id = 0, amount = 0;
      in >> id >> amount;
      out << "code " << t.Update(id, amount);
    } else if (command == "rename") {
      std::int32_t id = 0;
      std::string name;
      in >> id >> name;
      std::int32_t code = t.Goto(id) ? t.Edit() : kdxUpdateDeletedByOther;
      if (code == 0) {
        t.SetName(name);
        code = t.Post();
      }
      out << "code " << code;
    } else if (command == "edit") {
      std::int32_t id = 0;
      in >> id;
      out << "code " << (t.Goto(id) ? t.Edit() : kdxUpdateDeletedByOther);
    } else if (command == "amount") {
      std::int32_t amount = 0;
      in >> amount;
      t.SetAmount(amount);
      out << "ok";
    } else if (command == "post") {
      out << "code " << t.Post();
    } else if (command == "cancel") {
      t.Cursor.InternalCancel(false);
      out << "code " << t.Cursor.FErrorCode;
    } else if (command == "delete") {
      std::int32_t id = 0;
      in >> id;
      out << "code " << (t.Goto(id) ? t.Delete() : kdxDeleteDeletedByOther);
    } else if (command == "lock" || command == "unlock") {
      int type = 0;
      in >> type;
      const auto lockType = static_cast<TKDXLockType>(type);
      const bool ok =
          command == "lock" ? t.Cursor.LockTable(lockType, 1, 0, true) : t.Cursor.UnlockTable(lockType, false);
      out << "ok " << (ok ? 1 : 0);
    } else if (command == "begin") {
      session.StartTransaction();
      out << "ok";
    } else if (command == "commit") {
      session.Commit(true);
      out << "ok";
    } else if (command == "rollback") {
      session.Rollback();
      out << "ok";
    } else {
      out << "error unknown command '" << command << "'";
    }
    std::printf("%s\n", out.str().c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kdx::test::RunHelper(argc, argv, Run); }
