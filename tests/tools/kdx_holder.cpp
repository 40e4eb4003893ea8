// Holds a database file the way a single-user program does, until killed:
//
//   kdx_holder FILE PASSWORD
//
// Prints "holding" once it has the file's single-user registration.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "db/tables/DiskTableSupport.h"
#include "db/tables/HelperMain.h"

namespace {

int Run(const std::vector<std::string>& args) {
  if (args.size() != 2) throw std::runtime_error("usage: kdx_holder FILE PASSWORD");
  kdx::test::TestSession session;
  session.FMultiUser = false;
  kdx::TKDXDiskDatabaseData database(args[0], {args[1], kdx::DefaultCryptoAgorithm}, kavel::os::Env::Posix());
  database.ConnectSession(session);
  if (database.ReadOnly()) throw std::runtime_error("another process holds the file");
  std::printf("holding\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) { return kdx::test::RunHelper(argc, argv, Run); }
