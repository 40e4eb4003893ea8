// The rebuild reaches files only through its database's Env: compact and
// repair run wholly in memory, and every file step they take (create,
// write, flush, rename, folder flush), failed in turn, leaves the original
// whole; a power cut after each leaves the old file or the new one, both
// with every record.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DataSetSupport.h"
#include "db/core/KDXExcept.h"
#include "platform/os/FaultEnv.h"
#include "support/KDXTestSupport.h"

namespace kdx {
namespace {

using Op = kavel::os::FaultEnv::Op;

class RebuildOverEnv : public ::testing::Test {
 protected:
  const std::string FileName = "/ledger/ledger.kdx";
  kavel::os::MemEnv Memory;
  kavel::os::FaultEnv Fault{Memory};
  int Names = 0;

  std::unique_ptr<TKDXDatabase> Open(bool create = false) {
    InitializeKDXEngine();
    auto db = std::make_unique<TKDXDatabase>();
    db->SetDatabaseName("RebuildEnv" + std::to_string(++Names));
    db->SetDatabaseFileName(FileName);
    db->SetPassword(test::kTestPassword);
    db->SetSilentMode(true);
    db->SetEnv(&Fault);
    if (create) db->CreateDatabase();
    db->Open();
    return db;
  }
  void Make(int count) {
    auto db = Open(true);
    TKDXTable loans;
    test::DefineLoans(loans, db->DatabaseName());
    loans.CreateTable();
    loans.Open();
    for (int i = 1; i <= count; ++i) test::AppendLoan(loans, i, "Cliente " + std::to_string(i));
    // Holes for the compact to close.
    for (loans.First(); !loans.Eof();) {
      if (loans.FieldByName("Id").AsInteger() % 4 == 0)
        loans.Delete();
      else
        loans.Next();
    }
    loans.Close();
    db->Close();
  }
  std::vector<std::string> Dump() {
    auto db = Open();
    std::vector<std::string> lines;
    TKDXTable t;
    t.SetDatabaseName(db->DatabaseName());
    t.SetTableName("Prestamos");
    t.Open();
    lines.push_back("records " + std::to_string(t.RecordCount()));
    test::AppendRecordLines(t, lines);
    t.Close();
    db->Close();
    return lines;
  }
};

TEST_F(RebuildOverEnv, CompactAndRepairRunInMemory) {
  Make(80);
  const std::vector<std::string> before = Dump();
  const std::string original = Memory.Contents(FileName);
  {
    auto db = Open();
    db->Close();
    EXPECT_TRUE(db->CompactDatabase());
  }
  EXPECT_LT(Memory.Contents(FileName).size(), original.size()) << "the compact closed the holes";
  EXPECT_EQ(Dump(), before);
  {
    auto db = Open();
    db->Close();
    std::string log;
    db->RepairDatabase(log);
    EXPECT_TRUE(db->LastRebuildReport().Replaced) << log;
  }
  EXPECT_EQ(Dump(), before);
  EXPECT_TRUE(Memory.FileExists(FileName + ".bak")) << "the repair keeps the original as its backup";
}

TEST_F(RebuildOverEnv, EveryFailedFileStepOfACompactKeepsTheOriginalWholeAndAPowerCutLosesNoRecord) {
  Make(60);
  const std::vector<std::string> records = Dump();
  // Writes fail from a point on (the device is gone, or full): the file
  // layer retries a failed call once on a reopened handle, so a single
  // failed write is absorbed and proves nothing. The other steps fail once;
  // an absorbed one must still leave every record.
  struct Step {
    const char* what;
    std::function<void(std::int64_t)> arm;
    std::int64_t stride;
  };
  const Step steps[] = {
      {"create", [&](std::int64_t n) { Fault.FailNth(Op::Create, n, EIO); }, 1},
      {"write", [&](std::int64_t n) { Fault.FailFrom(Op::Write, n, EIO); }, 9},
      {"full disk", [&](std::int64_t n) { Fault.FillDiskFrom(n); }, 9},
      {"flush", [&](std::int64_t n) { Fault.FailNth(Op::Flush, n, EIO); }, 1},
      {"rename", [&](std::int64_t n) { Fault.FailNth(Op::Rename, n, EIO); }, 1},
      {"folder flush", [&](std::int64_t n) { Fault.FailNth(Op::SyncFolder, n, EIO); }, 1},
  };
  int failures = 0;
  for (const Step& step : steps) {
    for (std::int64_t n = 1;; n += step.stride) {
      SCOPED_TRACE(std::string(step.what) + " " + std::to_string(n));
      const std::string original = Memory.Contents(FileName);
      auto db = Open();
      db->Close();
      bool renamed = false;
      Fault.SetObserver([&](Op op, const std::string&, std::int64_t, std::span<const std::uint8_t> bytes) {
        if (op == Op::Rename && std::string(bytes.begin(), bytes.end()) == FileName) renamed = true;
      });
      step.arm(n);
      bool failed = false;
      try {
        db->CompactDatabase();
      } catch (const std::exception&) {
        failed = true;
      }
      const bool fired = Fault.Fired();
      Fault.Disarm();
      Fault.SetObserver(nullptr);
      db.reset();
      if (!fired) {
        EXPECT_FALSE(failed);
        break;
      }
      if (failed) {
        ++failures;
        if (!renamed) {
          EXPECT_EQ(Memory.Contents(FileName), original) << "the original is whole";
        }
      } else {
        EXPECT_EQ(Dump(), records) << "an absorbed failure lost nothing";
      }
      Fault.DropUnflushed();
      if (failed) {
        EXPECT_EQ(Memory.Contents(FileName), original) << "a compact that failed left its copy after a power cut";
      }
      EXPECT_EQ(Dump(), records) << "after a power cut";
    }
  }
  EXPECT_GT(failures, 10);
}

}  // namespace
}  // namespace kdx
