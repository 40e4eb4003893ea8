// One index page of a small file, each of its bytes changed in turn, plain
// and enciphered: opening, reading every record through every index,
// checking and repairing the file end in a result or the engine's error,
// never in a crash or a sanitizer report. And a check that finds nothing
// wrong means every index still reads back exactly what the file held.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DataSetSupport.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXDatabaseCheck.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXPage.h"
#include "db/tables/KDXTableCheck.h"

namespace kdx {
namespace {

constexpr std::uint32_t kPageSize = 512;
constexpr std::size_t kFirstPage = 380;

std::string ReadBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class IndexPageSweep : public ::testing::TestWithParam<bool> {
 protected:
  std::string Password() const { return FEnciphered ? test::kTestPassword : ""; }

  std::unique_ptr<TKDXDatabase> Open(bool create = false) {
    InitializeKDXEngine();
    auto db = std::make_unique<TKDXDatabase>();
    db->SetDatabaseName("Sweep" + std::to_string(++FOpens));
    db->SetDatabaseFileName(FFile);
    db->SetPassword(Password());
    db->SetPageSize(kPageSize);
    db->SetSilentMode(true);
    // A file that asks for repair is opened as it is: the sweep repairs
    // every file on its own.
    db->OnNeedRepair = [](TKDXDatabase&, bool& doRepair) { doRepair = false; };
    if (create) db->CreateDatabase();
    db->Open();
    return db;
  }

  // Eight records, so that each index is one root leaf page.
  void Make() {
    auto db = Open(true);
    TKDXTable t;
    t.SetDatabaseName(db->DatabaseName());
    t.SetTableName("T");
    t.FieldDefs().Add("Key", kavel::dataset::TFieldType::ftAutoInc);
    t.FieldDefs().Add("Nombre", kavel::dataset::TFieldType::ftString, 12);
    t.FieldDefs().Add("Nota", kavel::dataset::TFieldType::ftMemo);
    t.IndexDefs().Add("PK", "Key", {kavel::dataset::TIndexOption::ixPrimary});
    t.IndexDefs().Add("ByName", "Nombre");
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 8; ++i) {
      t.Append();
      t.FieldByName("Nombre").SetAsString("nombre " + std::to_string((i * 5) % 8));
      if (i % 2 == 0) t.FieldByName("Nota").SetAsString(std::string(static_cast<std::size_t>(10 + i), 'n'));
      t.Post();
    }
    t.Close();
    db->Close();
  }

  // Every record through every index, as text; "error: ..." at the first
  // engine error.
  std::vector<std::string> Dump() {
    std::vector<std::string> lines;
    try {
      auto db = Open();
      for (const char* index : {"", "PK", "ByName"}) {
        TKDXTable t;
        t.SetDatabaseName(db->DatabaseName());
        t.SetTableName("T");
        t.SetIndexName(index);
        t.Open();
        lines.push_back(std::string("index ") + index + " " + std::to_string(t.RecordCount()));
        test::AppendRecordLines(t, lines);
        t.Close();
      }
      db->Close();
    } catch (const std::exception& e) {
      lines.push_back(std::string("error: ") + e.what());
    }
    return lines;
  }

  // Damage found by the check, or the reason it could not look.
  std::vector<std::string> Check() {
    std::vector<std::string> damage;
    try {
      TKDXDiskPageManager pm;
      bool multiUser = false, repair = false, readOnly = true;
      pm.OpenDatabase(FFile, {Password(), DefaultCryptoAlgorithm}, multiUser, false, repair, readOnly);
      for (const auto& p : KDXCheckDatabase(pm, KDXCheckTable))
        if (!p.OnlyWastesSpace) damage.push_back(std::to_string(p.PageNo) + ": " + p.Text);
      if (repair) damage.push_back("the file asks for repair");
      pm.CloseDatabase();
    } catch (const std::exception& e) {
      damage.push_back(std::string("cannot check: ") + e.what());
    }
    return damage;
  }

  void Repair() {
    try {
      auto db = Open();
      db->Close();
      std::string log;
      db->SetKeepRepairBackup(false);
      db->RepairDatabase(log);
    } catch (const std::exception&) {
      // The engine's error: what this sweep looks for is the absence of crashes.
    }
  }

  // The page of the ByName index: its keys are the longest of the file's
  // index pages (a page index key takes 4 bytes, Key's 5).
  std::int32_t NamePage(const std::string& plain) const {
    std::int32_t found = -1;
    std::uint16_t longest = 0;
    for (std::int32_t p = 2; kFirstPage + static_cast<std::size_t>(p + 1) * kPageSize <= plain.size(); ++p) {
      const std::size_t at = kFirstPage + static_cast<std::size_t>(p) * kPageSize;
      if ((static_cast<std::uint8_t>(plain[at + 8]) | static_cast<std::uint8_t>(plain[at + 9]) << 8) != 12) continue;
      const auto key = static_cast<std::uint16_t>(static_cast<std::uint8_t>(plain[at + 40 + 12]) |
                                                  static_cast<std::uint8_t>(plain[at + 40 + 13]) << 8);
      if (key > longest) {
        longest = key;
        found = p;
      }
    }
    return found;
  }

  // The ByName page's number, found in a plain twin: an enciphered file's
  // data areas do not tell which index a page serves. Both are made alike.
  std::int32_t NamePageOfTwin() {
    const std::string file = FFile;
    const bool enciphered = FEnciphered;
    FFile = FFolder.File("twin.kdx");
    FEnciphered = false;
    Make();
    const std::int32_t page = NamePage(ReadBytes(FFile));
    FEnciphered = enciphered;
    FFile = file;
    return page;
  }

  test::TempFolder FFolder;
  std::string FFile = FFolder.File("sweep.kdx");
  int FOpens = 0;
  bool FEnciphered = GetParam();
};

TEST_P(IndexPageSweep, EveryByteOfAnIndexPageChangedInTurn) {
  const std::int32_t page = NamePageOfTwin();
  ASSERT_GT(page, 1);
  Make();
  const std::string original = ReadBytes(FFile);
  const std::size_t at = kFirstPage + static_cast<std::size_t>(page) * kPageSize;
  ASSERT_EQ(static_cast<std::uint8_t>(original[at + 8]), 12) << "page " << page << " is no index page";
  const std::vector<std::string> expected = Dump();
  ASSERT_EQ(expected.size(), 3u * 9u) << ::testing::PrintToString(expected);
  ASSERT_TRUE(Check().empty()) << ::testing::PrintToString(Check());

  int found = 0;
  for (std::size_t i = 0; i < kPageSize; ++i) {
    std::string bytes = original;
    // 0x00 becomes 0x7F, as a count's high byte that turns a few entries
    // into tens of thousands; every other value changes too.
    bytes[at + i] = static_cast<char>(static_cast<std::uint8_t>(bytes[at + i]) ^ 0x7F);
    WriteBytes(FFile, bytes);
    const std::vector<std::string> damage = Check();
    const std::vector<std::string> dumped = Dump();
    // A file the check calls sound must read back whole and unchanged.
    if (damage.empty())
      EXPECT_EQ(dumped, expected) << "byte " << i << " of page " << page << " changed, the check found nothing";
    else
      ++found;
    Repair();
  }
  // The header's signature and reserved bytes and an entry's unused tail
  // may change unnoticed; most bytes of the page matter.
  EXPECT_GT(found, static_cast<int>(kPageSize) / 4);
}

// A repair reads on past pages whose checksum failed. An index page damaged
// inside its entries still has a sound header once deciphered; its entries
// must not be taken for keys and record ids all the same.
// Only enciphered pages carry a checksum.
class IndexPageChecksum : public IndexPageSweep {};

TEST_P(IndexPageChecksum, AnIndexPageThatFailedItsChecksumIsNeverReadAsEntries) {
  const std::int32_t page = NamePageOfTwin();
  Make();
  std::string bytes = ReadBytes(FFile);
  // A byte of the first entries, well past the 18-byte header.
  const std::size_t at = kFirstPage + static_cast<std::size_t>(page) * kPageSize + 40 + 40;
  bytes[at] = static_cast<char>(static_cast<std::uint8_t>(bytes[at]) ^ 0x7F);
  WriteBytes(FFile, bytes);
  auto db = Open();
  db->Handle()->SetSuppressDBHeaderErrors(true);
  std::string error;
  try {
    TKDXTable t;
    t.SetDatabaseName(db->DatabaseName());
    t.SetTableName("T");
    t.SetIndexName("ByName");
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("failed its checksum"), std::string::npos) << error;
  db->Handle()->SetSuppressDBHeaderErrors(false);
  db->Close();
}

INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, IndexPageSweep, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Enciphered" : "Plain");
                         });

INSTANTIATE_TEST_SUITE_P(Enciphered, IndexPageChecksum, ::testing::Values(true));

}  // namespace
}  // namespace kdx
