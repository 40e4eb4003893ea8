// Exports and page files over a file system that fails on purpose: every
// write, flush, rename and folder flush of a save failed in turn (and a
// full disk) leaves the user's earlier file whole and no fresh file behind;
// once nothing fails, the save replaces it.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "DocumentTestSupport.h"
#include "platform/os/FaultEnv.h"
#include "platform/os/OsError.h"
#include "preview/Preview.h"

namespace kavel::preview::test {
namespace {

using Op = os::FaultEnv::Op;

struct Format {
  const char* what;
  std::function<void(TPrintPreview&, const std::string&)> save;
};

struct Fault {
  const char* what;
  std::function<void(os::FaultEnv&, std::int64_t n)> arm;
};

const Fault kFaults[] = {
    {"EIO at write", [](os::FaultEnv& e, std::int64_t n) { e.FailNth(Op::Write, n, EIO); }},
    {"disk full from write", [](os::FaultEnv& e, std::int64_t n) { e.FillDiskFrom(n); }},
    {"EIO at flush", [](os::FaultEnv& e, std::int64_t n) { e.FailNth(Op::Flush, n, EIO); }},
    {"EIO at rename", [](os::FaultEnv& e, std::int64_t n) { e.FailNth(Op::Rename, n, EIO); }},
    {"EIO at create", [](os::FaultEnv& e, std::int64_t n) { e.FailNth(Op::Create, n, EIO); }},
};

// Runs `format` against every fault at every position until a save goes
// through; returns how many saves failed. `target` holds "old" before each.
int FailEverywhere(os::Env& base, const std::string& target, const Format& format,
                   const std::function<void(os::Env&, const std::string&)>& put,
                   const std::function<std::string(os::Env&, const std::string&)>& get) {
  int failures = 0;
  for (const Fault& fault : kFaults) {
    for (std::int64_t n = 1; n < 10000; ++n) {
      SCOPED_TRACE(std::string(format.what) + ", " + fault.what + " " + std::to_string(n));
      put(base, target);
      os::FaultEnv env(base);
      std::set<std::string> created;
      env.SetObserver([&](Op op, const std::string& path, std::int64_t, auto) {
        if (op == Op::Create) created.insert(path);
      });
      TPrintPreview doc;
      MakeTextPages(doc, 3);
      doc.SetEnv(&env);
      fault.arm(env, n);
      bool threw = false;
      try {
        format.save(doc, target);
      } catch (const std::exception&) {
        threw = true;
      }
      const bool fired = env.Fired();
      env.Disarm();
      EXPECT_EQ(doc.State(), psReady);
      for (const auto& name : created) {
        if (name == target) continue;
        EXPECT_FALSE(base.FileExists(name)) << name << " outlived the save";
      }
      if (!fired) {
        EXPECT_FALSE(threw);
        EXPECT_NE(get(base, target), "old") << "the save went through and replaced the file";
        break;
      }
      ++failures;
      EXPECT_TRUE(threw) << "a failed step is reported";
      EXPECT_EQ(get(base, target), "old") << "the earlier file is kept whole";
    }
  }
  return failures;
}

TEST(ExportFaults, PageFileTiffAndEmfKeepTheEarlierFileThroughEveryFailure) {
  const Format formats[] = {
      {"page file", [](TPrintPreview& d, const std::string& f) { d.SaveToFile(f); }},
      {"tiff", [](TPrintPreview& d, const std::string& f) { d.SaveAsTIF(f, 20); }},
      {"emf", [](TPrintPreview& d, const std::string& f) { d.SavePageAsEMF(2, f); }},
  };
  for (const Format& format : formats) {
    os::MemEnv memory;
    const int failures = FailEverywhere(
        memory, "/exports/out", format,
        [&](os::Env&, const std::string& path) { memory.SetContents(path, "old"); },
        [&](os::Env&, const std::string& path) { return memory.Contents(path); });
    // Create, the writes, flush and rename each failed at least once.
    EXPECT_GE(failures, 5) << format.what;
  }
}

// The PDF library writes by name, on disk: its flush and rename still go
// through the Env and fail there.
TEST(ExportFaults, PdfKeepsTheEarlierFileWhenItsFlushOrRenameFails) {
  if (!TPagePDF::Shared().Exists()) GTEST_SKIP() << TPagePDF::Shared().LoadError();
  QTemporaryDir dir;
  const std::string target = dir.filePath("out.pdf").toStdString();
  const Format pdf{"pdf", [](TPrintPreview& d, const std::string& f) { d.SaveAsPDF(f); }};
  const int failures = FailEverywhere(
      os::Env::Posix(), target, pdf,
      [](os::Env&, const std::string& path) { std::ofstream(path, std::ios::trunc) << "old"; },
      [](os::Env&, const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      });
  EXPECT_EQ(failures, 2) << "its flush and its rename";
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.pdf"}) << "no fresh file is left";
}

}  // namespace
}  // namespace kavel::preview::test
