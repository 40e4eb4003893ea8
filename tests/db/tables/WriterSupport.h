#pragma once
// Writer processes (kdx_table_writer) on a loan table in a real file, and
// what a fresh open of the file finds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "db/storage/KDXDatabaseCheck.h"
#include "db/tables/KDXTableCheck.h"
#include "db/storage/test_dbfile_support.h"
#include "db/tables/DiskTableSupport.h"

namespace kdx::test {

// A writer; Finish() (or the kill that ends it) gathers what it reported.
class Writer {
 public:
  // `stopAt` >= 0: after that many inserts the writer holds a transaction
  // of `txSize` inserts open, with its write lock, until killed.
  Writer(const std::string& path, bool multiUser, int count, int txEvery, int txSize, int blobEvery,
         const std::string& tag, int stopAt = -1)
      : process_(KDX_TABLE_WRITER, Args(path, multiUser, count, txEvery, txSize, blobEvery, tag, stopAt)) {}
  // Reads reports until `keys` keys are in or the output ends.
  void ReadUntil(std::size_t keys) {
    while (Keys.size() < keys && !ended_) Take(process_.ReadLine());
  }
  // Everything up to the end of the output; the exit code.
  int Finish() {
    while (!ended_) Take(process_.ReadLine());
    return process_.Wait();
  }
  void Kill() {
    process_.Kill();
    Finish();
  }
  // Reads reports until the writer holds its open transaction.
  void ReadUntilHolding() {
    while (!Holding && !ended_) Take(process_.ReadLine());
  }
  // Reads reports until the writer has found a lock taken and waits for it.
  void ReadUntilWaiting() {
    while (!Waiting && !ended_) Take(process_.ReadLine());
  }
  std::vector<std::int32_t> Keys;
  bool Done = false;
  bool Holding = false;
  bool Waiting = false;
  std::string Error;

 private:
  static std::vector<std::string> Args(const std::string& path, bool multiUser, int count, int txEvery, int txSize,
                                       int blobEvery, const std::string& tag, int stopAt) {
    std::vector<std::string> args{path,
                                  multiUser ? "multi" : "single",
                                  std::to_string(count),
                                  std::to_string(txEvery),
                                  std::to_string(txSize),
                                  std::to_string(blobEvery),
                                  tag};
    if (stopAt >= 0) args.push_back(std::to_string(stopAt));
    return args;
  }
  void Take(const std::string& line) {
    if (line.empty()) {
      ended_ = true;
    } else if (line.rfind("k ", 0) == 0) {
      Keys.push_back(std::stoi(line.substr(2)));
    } else if (line == "done") {
      Done = true;
    } else if (line == "holding") {
      Holding = true;
    } else if (line == "waiting") {
      Waiting = true;
    } else {
      Error += line + "\n";
    }
  }
  ChildProcess process_;
  bool ended_ = false;
};

// A loan table in a new file of the scratch folder.
inline void CreateLoanFile(const std::string& path, bool withBlob) {
  DiskFixture f({}, &kavel::os::Env::Posix());
  f.Path = path;
  f.Create();
  f.Open();
  f.CreateLoans(withBlob);
  f.Close();
}

// What a fresh single-user open finds. Flagged: the file was marked for
// repair, and the table was read through a repair (rebuilt record page
// index, physical order only).
struct TableContents {
  // The file's marker said a commit was cut off when it was opened.
  bool Cut = false;
  bool Flagged = false;
  std::vector<std::string> RepairLog;
  std::int64_t RecordCount = 0;
  std::map<std::int32_t, int> Physical;  // key -> times found in physical order
  std::vector<std::int32_t> PrimaryOrder;
  std::vector<std::string> NameOrder;
  std::int64_t NextAutoInc = 0;
  std::vector<std::string> CheckProblems;
  // Pages an interrupted change took and never wrote: no fault, they waste
  // space until a repair.
  int WastedPages = 0;
};

inline TableContents ReadLoanFile(const std::string& path) {
  TableContents out;
  {
    std::ifstream file(path, std::ios::binary);
    char header[TKDXDBHeader::kWriteChangesState + 1] = {};
    file.read(header, sizeof header);
    out.Cut = static_cast<std::uint8_t>(header[TKDXDBHeader::kWriteChangesState]) != WriteChangesFinished;
  }
  DiskFixture f({}, &kavel::os::Env::Posix());
  f.Path = path;
  f.Open();
  out.Flagged = f.Session.FRepairNeeded;
  auto& t = f.Table();
  t.FIsRepairing = out.Flagged;
  TestCursor& c = f.Cursor();
  out.RepairLog = t.FRepairLog;
  out.RecordCount = c.GetRecordCount();
  c.First();
  while (c.GetRecordBuffer(grmNext) == grrOK) ++out.Physical[LoadI32(c.FCurrentRecordBuffer + 1)];
  if (!out.Flagged) {
    c.FIndexID = t.FIndexManager->FIndexDefs.GetIndexDefByName("PK")->FObjectID;
    c.First();
    while (c.GetRecordBuffer(grmNext) == grrOK) out.PrimaryOrder.push_back(LoadI32(c.FCurrentRecordBuffer + 1));
    c.FIndexID = t.FIndexManager->FIndexDefs.GetIndexDefByName("BYNAME")->FObjectID;
    c.First();
    while (c.GetRecordBuffer(grmNext) == grrOK)
      out.NameOrder.push_back(reinterpret_cast<const char*>(c.FCurrentRecordBuffer + 5));
    c.FIndexID = -1;
    out.NextAutoInc = t.FFieldManager->FLastAutoIncValues.at(0) + 1;
  }
  f.Close();
  if (out.Flagged) return out;
  TKDXDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = true;
  pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  for (const auto& p : KDXCheckDatabase(pm, KDXCheckTable)) {
    if (p.OnlyWastesSpace)
      ++out.WastedPages;
    else
      out.CheckProblems.push_back(std::to_string(p.PageNo) + ": " + p.Text);
  }
  pm.CloseDatabase();
  return out;
}

// A clean file whose table, counters and both indexes agree with each other.
inline void ExpectConsistent(const TableContents& t) {
  ASSERT_FALSE(t.Flagged);
  EXPECT_TRUE(t.CheckProblems.empty()) << ::testing::PrintToString(t.CheckProblems);
  EXPECT_EQ(t.RecordCount, static_cast<std::int64_t>(t.Physical.size()));
  for (const auto& [key, times] : t.Physical) EXPECT_EQ(times, 1) << "key " << key;
  std::vector<std::int32_t> keys;
  for (const auto& [key, times] : t.Physical) keys.push_back(key);
  EXPECT_EQ(t.PrimaryOrder, keys);  // every key once, ascending
  EXPECT_EQ(t.NameOrder.size(), keys.size());
  EXPECT_TRUE(std::is_sorted(t.NameOrder.begin(), t.NameOrder.end()));
  if (!keys.empty()) {
    EXPECT_GT(t.NextAutoInc, keys.back());
  }
}

}  // namespace kdx::test
