// Holds a database file the way a single-user program does, until killed:
//
//   kdx_holder FILE PASSWORD [TABLE]
//
// Prints "holding" once it has the file's single-user registration. Given a
// table (with ID and NAME fields), it then saves to it for as long as it lives, as
// a user of the ledger would: each transaction deletes the 100 first
// records and appends 100, so every committed state has as many records.
// It prints "saved N" after its N-th commit; a test that stops reading its
// output stops it between two commits once the pipe is full.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "db/components/KDXDatabase.h"
#include "db/components/KDXTable.h"
#include "db/tables/HelperMain.h"

namespace {

int Run(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) throw std::runtime_error("usage: kdx_holder FILE PASSWORD [TABLE]");
  kdx::InitializeKDXEngine();
  kdx::TKDXDatabase db;
  db.SetDatabaseName("held");
  db.SetDatabaseFileName(args[0]);
  db.SetPassword(args[1]);
  db.SetSilentMode(true);
  db.SetMultiUser(false);
  db.SetExclusive(false);
  db.Open();
  if (db.ReadOnly()) throw std::runtime_error("another process holds the file");
  std::printf("holding\n");
  std::fflush(stdout);
  if (args.size() == 2)
    for (;;) ::pause();
  kdx::TKDXTable table;
  table.SetDatabaseName("held");
  table.SetTableName(args[2]);
  table.SetIndexFieldNames("ID");  // the oldest records first
  table.Open();
  for (int n = 0, saves = 0;;) {
    db.StartTransaction();
    table.First();
    for (int i = 0; i < 100 && !table.Eof(); ++i) table.Delete();
    for (int i = 0; i < 100; ++i) {
      table.Append();
      table.FieldByName("NAME").SetAsString("held " + std::to_string(++n));
      table.Post();
    }
    db.Commit();
    std::printf("saved %d\n", ++saves);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) { return kdx::test::RunHelper(argc, argv, Run); }
