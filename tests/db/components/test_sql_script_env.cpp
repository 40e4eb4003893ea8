// A SQL script file is written through the Env: every write, flush and
// rename failed in turn (and a full disk) raises the script error naming
// the file, keeps the earlier script whole and leaves no fresh file.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "db/components/KDXTableMoves.h"
#include "db/core/KDXExcept.h"
#include "platform/os/FaultEnv.h"

namespace kdx {
namespace {

using Op = kavel::os::FaultEnv::Op;

TEST(SQLScriptFile, EveryFailedStepKeepsTheEarlierScriptAndNamesTheFile) {
  const std::string path = "/scripts/ledger.sql";
  // Large enough to need several writes of the file's buffer.
  std::string script;
  for (int i = 0; i < 6000; ++i) script += "INSERT INTO Prestamos VALUES (" + std::to_string(i) + ");\n";
  const auto write = [&](std::ostream& out) { out << script; };
  struct Step {
    const char* what;
    std::function<void(kavel::os::FaultEnv&, std::int64_t)> arm;
  };
  const Step steps[] = {
      {"create", [](auto& env, std::int64_t n) { env.FailNth(Op::Create, n, EIO); }},
      {"write", [](auto& env, std::int64_t n) { env.FailNth(Op::Write, n, EIO); }},
      {"full disk", [](auto& env, std::int64_t n) { env.FillDiskFrom(n); }},
      {"flush", [](auto& env, std::int64_t n) { env.FailNth(Op::Flush, n, EIO); }},
      {"rename", [](auto& env, std::int64_t n) { env.FailNth(Op::Rename, n, EIO); }},
  };
  int failures = 0;
  for (const Step& step : steps) {
    for (std::int64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(step.what) + " " + std::to_string(n));
      kavel::os::MemEnv memory;
      memory.SetContents(path, "-- the earlier script\n");
      kavel::os::FaultEnv env(memory);
      std::set<std::string> created;
      env.SetObserver([&](Op op, const std::string& p, std::int64_t, auto) {
        if (op == Op::Create) created.insert(p);
      });
      step.arm(env, n);
      std::int32_t code = 0;
      std::string message;
      try {
        WriteScriptFile(path, write, env);
      } catch (const EKDXException& e) {
        code = e.NativeError();
        message = e.what();
      }
      for (const auto& name : created) EXPECT_FALSE(memory.FileExists(name)) << name << " was left";
      if (!env.Fired()) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(memory.Contents(path), script);
        break;
      }
      ++failures;
      EXPECT_EQ(code, kdxErrCannotWriteSQLScript);
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_EQ(memory.Contents(path), "-- the earlier script\n");
    }
  }
  EXPECT_GE(failures, 6) << "the script took several writes, each of which failed once";
}

}  // namespace
}  // namespace kdx
