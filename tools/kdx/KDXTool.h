#pragma once
// The kdx command-line tool: one entry per subcommand. Each subcommand
// lives in its own source file and registers itself in main.cpp's table.
#include <string>
#include <vector>

namespace kdx::tool {

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;  // arguments after the subcommand name
  int (*run)(const Args& args);
};

// Failures a subcommand reports to the user: message on stderr, exit code 1.
struct UsageError {
  std::string message;
};

int RunCompress(const Args& args);
int RunDecompress(const Args& args);
int RunCompressionReport(const Args& args);
int RunCreate(const Args& args);
int RunInfo(const Args& args);
int RunCheck(const Args& args);

}  // namespace kdx::tool
