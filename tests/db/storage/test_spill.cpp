// A transaction larger than the page cache: its changed pages leave memory
// (added pages into the file's free space where the process is the file's
// sole writer, everything else into a private spill file), so the pages the
// manager holds stay within the cache, and the transaction still reads its
// own changes, hides them from other sessions, and commits or rolls back
// whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/storage/KDXDatabaseCheck.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "db/storage/KDXJournal.h"
#include "platform/os/FaultEnv.h"
#include "test_dbfile_support.h"

namespace kdx {
namespace {

using testing::ScratchDir;

struct Setup {
  bool enciphered;
  bool shared;  // multi-user: nothing of a transaction may reach the file before its commit
};

constexpr std::int32_t kCapacity = 16;
constexpr int kOldPages = 40;
constexpr int kAddedPages = 200;

std::uint8_t Pattern(std::int32_t pageNo, int generation, std::size_t at) {
  return static_cast<std::uint8_t>(static_cast<std::size_t>(pageNo * 7 + generation * 31) + at);
}

class SpillTest : public ::testing::TestWithParam<Setup> {
 protected:
  TKDXPassword Password() const {
    return GetParam().enciphered ? TKDXPassword{"secret", TKDXCryptoAlgorithm::craRijndael_128} : TKDXPassword{};
  }
  void Open() {
    pm_.reset();
    pm_ = std::make_unique<TKDXDiskPageManager>();
    pm_->DatabaseFile().SetEnv(env_);
    bool multiUser = GetParam().shared, repair = false, readOnly = false;
    pm_->OpenDatabase(path_, Password(), multiUser, false, repair, readOnly);
    ASSERT_FALSE(repair);
  }
  void SetUp() override {
    path_ = dir_.File("spill.kdx");
    KDXCreateDiskDatabase(path_, Password(), 8, 4096);
    Open();
    for (int i = 0; i < kOldPages; ++i) {
      TKDXPagePin p = pm_->AddPage(1, ptTableRecord);
      Write(*p, 1);
      old_.push_back(p->PageNo());
    }
    pm_->ApplyChanges(1);
    pm_->SetCacheCapacity(kCapacity);
  }
  static void Write(TKDXPage& page, int generation) {
    std::uint8_t* data = page.GetPageData();
    for (std::size_t i = 0; i < page.GetPageDataSize(); ++i) data[i] = Pattern(page.PageNo(), generation, i);
    page.SetDirty();
  }
  // The generation the whole data area of the page holds as `session`
  // reads it, or -1 for anything else.
  int Generation(std::int32_t session, std::int32_t pageNo) {
    TKDXPagePin p = pm_->GetPage(session, pageNo, ptAnyPage, true);
    Held();
    const std::uint8_t* data = p->GetPageData();
    for (int generation : {1, 2, 3}) {
      std::size_t i = 0;
      while (i < p->GetPageDataSize() && data[i] == Pattern(pageNo, generation, i)) ++i;
      if (i == p->GetPageDataSize()) return generation;
    }
    return -1;
  }
  // Notes the pages held while one is pinned and the fewest once the cache
  // was first full, and checks the cache in the middle of the transaction,
  // where pages spill and come back (a commit checks it again only once
  // they are all written).
  void Held() {
    pm_->CheckInvariants();
    const std::size_t held = pm_->HeldPageCount();
    maxHeld_ = std::max(maxHeld_, held);
    if (held >= static_cast<std::size_t>(kCapacity)) filled_ = true;
    if (filled_) minHeldWhenFull_ = std::min(minHeldWhenFull_, held);
  }
  // Rewrites every old page and adds kAddedPages, in session 1, interleaved
  // so that old and new pages spill side by side.
  void BigTransaction() {
    for (int i = 0; i < kAddedPages; ++i) {
      TKDXPagePin p = pm_->AddPage(1, ptTableRecord);
      Held();
      Write(*p, 3);
      added_.push_back(p->PageNo());
      p.Release();
      if (i < kOldPages) {
        TKDXPagePin q = pm_->GetPage(1, old_[static_cast<std::size_t>(i)], ptAnyPage, true);
        Held();
        Write(*q, 2);
      }
    }
  }

  ScratchDir dir_;
  std::string path_;
  kavel::os::FaultEnv env_{kavel::os::Env::Posix()};
  std::unique_ptr<TKDXDiskPageManager> pm_;
  std::vector<std::int32_t> old_, added_;
  std::size_t maxHeld_ = 0;
  bool filled_ = false;
  std::size_t minHeldWhenFull_ = SIZE_MAX;
};

TEST_P(SpillTest, ATransactionLargerThanTheCacheStaysWithinItAndCommitsWhole) {
  BigTransaction();
  EXPECT_GT(pm_->SpilledPageCount(1), static_cast<std::size_t>(kAddedPages));
  // The transaction reads its own changes; another session the committed bytes.
  for (std::int32_t n : old_) {
    EXPECT_EQ(Generation(1, n), 2) << "page " << n;
    EXPECT_EQ(Generation(2, n), 1) << "page " << n;
  }
  for (std::int32_t n : added_) EXPECT_EQ(Generation(1, n), 3) << "page " << n;
  // The cache plus the one page pinned at a time.
  EXPECT_LE(maxHeld_, static_cast<std::size_t>(kCapacity) + 1);
  EXPECT_GT(maxHeld_, static_cast<std::size_t>(kCapacity) / 2);
  // Every change spills to the spill file, and each spill makes only the
  // room asked for: pages sent off in a batch leave memory at once, and the
  // transaction would read them back sooner than the cache bound demands.
  EXPECT_EQ(minHeldWhenFull_, static_cast<std::size_t>(kCapacity));

  pm_->ApplyChanges(1);
  EXPECT_EQ(pm_->SpilledPageCount(1), 0u);
  EXPECT_LE(pm_->HeldPageCount(), static_cast<std::size_t>(kCapacity));
  Open();
  for (std::int32_t n : old_) EXPECT_EQ(Generation(3, n), 2) << "page " << n;
  for (std::int32_t n : added_) {
    EXPECT_TRUE(testing::PageInUse(*pm_, n)) << "page " << n;
    EXPECT_EQ(Generation(3, n), 3) << "page " << n;
  }
  for (const auto& problem : KDXCheckDatabase(*pm_)) ADD_FAILURE() << problem.PageNo << ": " << problem.Text;
}

// The least recently used page gives way, clean or changed: a page read on
// every change (as a tree's upper levels are) stays cached however many
// changed pages pile up and spill behind it.
TEST_P(SpillTest, APageReadOnEveryChangeStaysCachedWhileChangedPagesSpill) {
  const std::int32_t hot = old_.front();
  for (int i = 0; i < kAddedPages; ++i) {
    {
      TKDXPagePin p = pm_->AddPage(1, ptTableRecord);
      Held();
      Write(*p, 3);
      added_.push_back(p->PageNo());
    }
    if (i > 0) {
      EXPECT_NE(pm_->SharedPages().Find(hot), nullptr) << "after " << i << " added pages";
    }
    EXPECT_EQ(Generation(1, hot), 1);
  }
  EXPECT_GT(pm_->SpilledPageCount(1), static_cast<std::size_t>(kAddedPages - kCapacity));
  EXPECT_LE(maxHeld_, static_cast<std::size_t>(kCapacity) + 1);
  for (std::int32_t n : added_) EXPECT_EQ(Generation(1, n), 3) << "page " << n;
  pm_->ApplyChanges(1);
  Open();
  for (std::int32_t n : added_) EXPECT_EQ(Generation(2, n), 3) << "page " << n;
}

TEST_P(SpillTest, ATransactionLargerThanTheCacheRollsBackWhole) {
  BigTransaction();
  ASSERT_GT(pm_->SpilledPageCount(1), 0u);
  pm_->CancelChanges(1);
  EXPECT_EQ(pm_->SpilledPageCount(1), 0u);
  EXPECT_LE(maxHeld_, static_cast<std::size_t>(kCapacity) + 1);
  for (std::int32_t n : old_) EXPECT_EQ(Generation(1, n), 1) << "page " << n;
  for (std::int32_t n : added_) EXPECT_FALSE(testing::PageInUse(*pm_, n)) << "page " << n;
  // A page given back is taken again, and its new bytes are what is read.
  std::vector<std::int32_t> again;
  for (int i = 0; i < 4; ++i) {
    TKDXPagePin p = pm_->AddPage(1, ptTableRecord);
    Write(*p, 1);
    again.push_back(p->PageNo());
  }
  pm_->ApplyChanges(1);
  Open();
  for (std::int32_t n : old_) EXPECT_EQ(Generation(2, n), 1) << "page " << n;
  for (std::int32_t n : again) EXPECT_EQ(Generation(2, n), 1) << "page " << n;
  for (const auto& problem : KDXCheckDatabase(*pm_)) ADD_FAILURE() << problem.PageNo << ": " << problem.Text;
}

// Another session's commit writes the allocation maps, which count every
// page the open transaction took as used: none of those may then hold the
// open transaction's bytes on disk (a process stopping there would leave
// them for a repair to adopt), and the transaction still reads its own
// pages and commits whole.
TEST_P(SpillTest, AnotherSessionsCommitLeavesNoneOfAnOpenTransactionsBytesOnDisk) {
  BigTransaction();
  {
    TKDXPagePin p = pm_->AddPage(2, ptTableRecord);
    Write(*p, 1);
  }
  pm_->ApplyChanges(2);
  if (!GetParam().enciphered) {
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<std::uint8_t> data(4096 - KDXPageHeaderSize);
    for (std::int32_t n : added_) {
      ASSERT_EQ(std::fseek(f, static_cast<long>(pm_->GetPageOffset(n) + KDXPageHeaderSize), SEEK_SET), 0);
      if (std::fread(data.data(), 1, data.size(), f) != data.size()) continue;  // beyond the end: never written
      std::size_t i = 0;
      while (i < data.size() && data[i] == Pattern(n, 3, i)) ++i;
      EXPECT_LT(i, data.size()) << "page " << n << " holds the open transaction's bytes";
    }
    std::fclose(f);
  }
  for (std::int32_t n : added_) EXPECT_EQ(Generation(1, n), 3) << "page " << n;
  pm_->ApplyChanges(1);
  Open();
  for (std::int32_t n : old_) EXPECT_EQ(Generation(3, n), 2) << "page " << n;
  for (std::int32_t n : added_) EXPECT_EQ(Generation(3, n), 3) << "page " << n;
  for (const auto& problem : KDXCheckDatabase(*pm_)) ADD_FAILURE() << problem.PageNo << ": " << problem.Text;
}

// The commit of a transaction that rewrote many pages journals more than
// it holds in memory at once: the journal is written in parts, its header
// last. Every region still comes back.
TEST(RollbackJournal, AJournalWrittenInPartsPutsEveryRegionBack) {
  ScratchDir dir;
  const std::string path = dir.File("large.bin");
  constexpr std::int64_t kRegion = 4096, kRegions = 600;  // 2.4 MB of old bytes
  std::vector<std::uint8_t> original(static_cast<std::size_t>(kRegion * kRegions));
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 131 + i / 4096);
  testing::WriteAll(path, original);
  TKDXDatabaseFile file;
  file.OpenFile(path, TKDXAccessMode::amReadWrite, TKDXShareMode::smShareDenyNone);
  {
    std::vector<TKDXRollbackJournal::TRegion> regions;
    for (std::int64_t r = 0; r < kRegions; ++r) regions.push_back({r * kRegion, kRegion});
    TKDXRollbackJournal journal(file);
    journal.Begin(9, regions);
    const std::vector<std::uint8_t> junk(original.size(), 0xE7);
    file.WriteBuffer(junk.data(), static_cast<std::int64_t>(junk.size()), 0, kdxErrFileRead);
    journal.Abandon();
  }
  EXPECT_TRUE(TKDXRollbackJournal::RollBack(file, 9, {{0, kRegion}, 0, 0}));
  file.CloseFile();
  EXPECT_EQ(testing::ReadAll(path), original);
}

INSTANTIATE_TEST_SUITE_P(Files, SpillTest,
                         ::testing::Values(Setup{false, false}, Setup{true, false}, Setup{false, true},
                                           Setup{true, true}),
                         [](const ::testing::TestParamInfo<Setup>& param) {
                           return std::string(param.param.enciphered ? "Enciphered" : "Plain") +
                                  (param.param.shared ? "Shared" : "SoleWriter");
                         });

}  // namespace
}  // namespace kdx
