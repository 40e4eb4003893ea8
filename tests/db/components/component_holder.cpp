// A process that opens a database file through a database component, in
// single-user mode unless told "multi", and holds it until its standard
// input ends: the other process of the component tests.
//
//   kdx_component_holder FILE PASSWORD [multi]   -> "open readonly=0|1"
#include <cstdio>
#include <string>
#include <vector>

#include "db/components/KDXDatabase.h"
#include "db/tables/HelperMain.h"

namespace {

int Run(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: kdx_component_holder FILE PASSWORD [multi]\n");
    return 2;
  }
  kdx::TKDXDatabase db;
  db.SetName("holder");
  db.SetDatabaseName("holder");
  db.SetDatabaseFileName(args[0]);
  db.SetPassword(args[1]);
  db.SetSilentMode(true);
  db.SetMultiUser(args.size() > 2 && args[2] == "multi");
  db.Open();
  std::printf("open readonly=%d\n", db.ReadOnly() ? 1 : 0);
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  db.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kdx::test::RunHelper(argc, argv, Run); }
