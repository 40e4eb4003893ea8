// A reader that holds a table's read lock over many records looks at the
// disk once per hold. Between two holds another process commits to the
// table (a kdx load, run to its end: no timing): the next hold must see
// every record it added, also those written into a page the reader had
// cached during the first hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/components/KDXDatabase.h"
#include "db/components/KDXTable.h"
#include "tools/KdxProcess.h"

namespace {

using kdx::test::kPassword;
using kdx::test::Result;
using kdx::test::WriteFile;

class KdxReadHold : public kdx::test::KdxFolder {
 protected:
  std::string Csv(const std::string& name, const std::string& text) {
    WriteFile(Dir / name, text);
    return (Dir / name).string();
  }
};

// The names of the table's records in key order, read under one hold.
std::vector<std::string> ReadUnderOneHold(kdx::TKDXTable& table) {
  EXPECT_TRUE(table.Handle()->LockTable(kdx::ltS, 10, 10, false));
  std::vector<std::string> names;
  for (table.First(); !table.Eof(); table.Next()) names.push_back(table.FieldByName("NAME").AsString());
  table.Handle()->UnlockTable(kdx::ltS, false);
  return names;
}

TEST_F(KdxReadHold, AHoldSeesWhatAnotherProcessCommittedBeforeIt) {
  ASSERT_EQ(WithPassword({"load", Db, "T", Csv("a.csv", "K:Integer,NAME:String(20)\r\n1,one\r\n2,two\r\n"),
                          "--create", "--primary", "K"})
                .Code,
            0);
  kdx::InitializeKDXEngine();
  kdx::TKDXDatabase db;
  db.SetDatabaseName("hold");
  db.SetDatabaseFileName(Db);
  db.SetPassword(kPassword);
  db.SetSilentMode(true);
  db.SetMultiUser(true);
  db.Open();
  kdx::TKDXTable table;
  table.SetDatabaseName("hold");
  table.SetTableName("T");
  table.SetIndexFieldNames("K");
  table.Open();
  EXPECT_EQ(ReadUnderOneHold(table), (std::vector<std::string>{"one", "two"}));

  // Appended into the record page the first hold read.
  const Result more =
      WithPassword({"load", Db, "T", Csv("b.csv", "K,NAME\r\n3,three\r\n4,four\r\n"), "--commit-every", "1"});
  ASSERT_EQ(more.Code, 0) << more.Err;
  EXPECT_EQ(ReadUnderOneHold(table), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(table.RecordCount(), 4);
  table.Close();
  db.Close();
}

}  // namespace
