// kdx: the engine's command-line tool.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "KDXTool.h"

namespace {

using kdx::tool::Command;

// Add a subcommand by adding a row.
constexpr Command kCommands[] = {
    {"compress", "--algorithm NAME --mode N IN OUT", kdx::tool::RunCompress},
    {"decompress", "--algorithm NAME --size N IN OUT", kdx::tool::RunDecompress},
    {"compression-report", "FILE [--sample BYTES]", kdx::tool::RunCompressionReport},
    {"create", "FILE [--password P] [--cipher NAME] [--page-size N] [--extent N] [--max-connections N] [--force]",
     kdx::tool::RunCreate},
    {"info", "FILE [--password P] [--json]", kdx::tool::RunInfo},
    {"check", "FILE [--password P]", kdx::tool::RunCheck},
    {"locks", "FILE [--password P]", kdx::tool::RunLocks},
    {"tables", "FILE [--password P]", kdx::tool::RunTables},
    {"schema", "FILE TABLE [--password P]", kdx::tool::RunSchema},
    {"dump", "FILE TABLE [--csv [--types]] [--password P]", kdx::tool::RunDump},
    {"export-sql", "FILE [TABLE...] [--dialect kdx|sqlite|postgresql [--inexact]] [--data] [--out F] [--password P]",
     kdx::tool::RunExportSql},
    {"load",
     "FILE TABLE CSV|- [--create [--primary FIELD[,FIELD]] [--index NAME=FIELD[,FIELD]]...] [--commit-every N] "
     "[--password P]",
     kdx::tool::RunLoad},
    {"compact", "FILE [--password P]", kdx::tool::RunCompact},
    {"repair", "FILE [--no-backup] [--password P]", kdx::tool::RunRepair},
    {"rekey", "FILE --password OLD --new-password NEW [--cipher NAME]", kdx::tool::RunRekey},
    {"settings", "FILE [--page-size N] [--extent N] [--max-connections N] [--password P]", kdx::tool::RunSettings},
    {"backup", "FILE DEST [--password P]", kdx::tool::RunBackup},
};

// Writes one "kdx NAME USAGE" line for each row of kCommands, in table order, to the given stream.
void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: kdx COMMAND [ARGS]\n");
  for (const Command& c : kCommands) std::fprintf(to, "  kdx %s %s\n", c.name, c.usage);
}

}  // namespace

// Exit codes are 0 for help, 2 for a usage problem (no command, unknown command or UsageError) and
// 1 for any other std::exception; otherwise main returns the subcommand's own result.
int main(int argc, char** argv) {
  // With no command the usage goes to stderr and main exits 2, while an explicit --help or -h
  // prints it to stdout and exits 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  // Compares argv[1] exactly, case included, against each name in order; the first matching row
  // runs.
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    try {
      // The subcommand receives only the arguments after its name, argv[2] up to argv[argc].
      return c.run(kdx::tool::Args(argv + 2, argv + argc));
    } catch (const kdx::tool::UsageError& e) {
      // A UsageError prints its message followed by the usage line of this one subcommand, not the
      // whole table.
      std::fprintf(stderr, "kdx %s: %s\nusage: kdx %s %s\n", c.name, e.message.c_str(), c.name, c.usage);
      return 2;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kdx %s: %s\n", c.name, e.what());
      return 1;
    }
  }
  // Reached only when no row matched argv[1].
  std::fprintf(stderr, "kdx: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
