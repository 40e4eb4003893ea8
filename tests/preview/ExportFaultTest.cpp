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

// The PDF library writes through the Env too: every write of the document
// can fail, and the earlier file stays.
TEST(ExportFaults, PdfKeepsTheEarlierFileThroughEveryFailure) {
  if (!TPagePDF::Shared().Exists()) GTEST_SKIP() << TPagePDF::Shared().LoadError();
  ASSERT_TRUE(TPagePDF::Shared().WritesThrough());
  os::MemEnv memory;
  const Format pdf{"pdf", [](TPrintPreview& d, const std::string& f) { d.SaveAsPDF(f); }};
  const int failures = FailEverywhere(
      memory, "/exports/out.pdf", pdf, [&](os::Env&, const std::string& path) { memory.SetContents(path, "old"); },
      [&](os::Env&, const std::string& path) { return memory.Contents(path); });
  EXPECT_GE(failures, 5);
}

// A full disk half-way through the document, on the real file system: the
// message gives the system's reason, the earlier file is whole and nothing
// else is left in the folder.
TEST(ExportFaults, PdfOnAFullDiskSaysSoAndKeepsTheEarlierFile) {
  if (!TPagePDF::Shared().Exists()) GTEST_SKIP() << TPagePDF::Shared().LoadError();
  QTemporaryDir dir;
  const std::string target = dir.filePath("out.pdf").toStdString();
  std::ofstream(target, std::ios::trunc) << "old";
  os::FaultEnv env(os::Env::Posix());
  std::int64_t writes = 0;
  {
    // How many writes a whole save takes, to fail it half-way.
    TPrintPreview doc;
    MakeTextPages(doc, 3);
    doc.SetEnv(&env);
    ASSERT_TRUE(doc.SaveAsPDF(dir.filePath("count.pdf").toStdString()));
    writes = env.Count(Op::Write);
    ASSERT_GT(writes, 4);
  }
  TPrintPreview doc;
  MakeTextPages(doc, 3);
  doc.SetEnv(&env);
  env.FillDiskFrom(writes / 2);
  try {
    doc.SaveAsPDF(target);
    ADD_FAILURE() << "saved on a full disk";
  } catch (const EPDFLibraryError& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(env.Fired());
  env.Disarm();
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"count.pdf", "out.pdf"})) << "no fresh file is left";
}

}  // namespace
}  // namespace kavel::preview::test
