// Crash recovery of the commit protocol. One transaction is traced write by
// write; then, for every point at which the process or the machine could have
// stopped, the file it would have left is rebuilt and opened. Each one must
// either say that it needs repair, or hold exactly the committed state before
// or after the transaction — never a mixture that looks clean.
//
// Pages are taken on disk when they are added, before the commit (other
// processes must see them taken), so a stop before the commit may leave the
// transaction's pages taken but unused and the allocation hints (the
// header's last used page, an extent's "full" mark) behind the maps. That
// wastes space until a repair; it never loses or mixes committed data, and
// the allocator copes with stale hints. The test tells those apart from real
// damage: a file that holds the new state must check without any problem.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/core/KDXCrc32.h"
#include "db/core/KDXBytes.h"
#include "db/storage/KDXDatabaseCheck.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "db/storage/KDXJournal.h"
#include "platform/os/FaultEnv.h"
#include "HandJournal.h"
#include "PowerCut.h"
#include "test_dbfile_support.h"

namespace kdx {
namespace {

using testing::Image;
using testing::Loss;
using testing::Op;
using testing::OpRecorder;
using testing::Present;
using testing::ReadAll;
using testing::HandJournal;
using testing::ScratchDir;
using testing::WriteAll;

constexpr std::int32_t kSys = TKDXPageManager::SystemSessionID;

struct Setup {
  bool enciphered;
  bool durable;  // without durable commits only a stopped process is survivable
  // A cache this small makes the transaction spill its changes before the
  // commit (0: the default cache, nothing spills).
  std::int32_t cachePages = 0;
};

class CrashRecovery : public ::testing::TestWithParam<Setup> {
 protected:
  TKDXPassword Password() const {
    return GetParam().enciphered ? TKDXPassword{"secret", TKDXCryptoAlgorithm::craRijndael_128} : TKDXPassword{};
  }
  void Open(const std::string& path, bool& repair) {
    pm_ = std::make_unique<TKDXDiskPageManager>();
    pm_->DatabaseFile().SetEnv(env_);
    bool multiUser = false, readOnly = false;
    repair = false;
    pm_->OpenDatabase(path, Password(), multiUser, false, repair, readOnly);
  }
  void Fill(std::int32_t pageNo, std::uint8_t value) { testing::FillPage(*pm_, pageNo, value); }
  bool InUse(std::int32_t n) { return testing::PageInUse(*pm_, n); }
  std::uint8_t FirstByte(std::int32_t n) { return testing::FirstDataByte(*pm_, n); }

  ScratchDir dir_;
  // The real file system, watched: every completed write, size change and
  // flush is recorded through it.
  kavel::os::FaultEnv env_{kavel::os::Env::Posix()};
  std::unique_ptr<TKDXDiskPageManager> pm_;
};

TEST_P(CrashRecovery, EveryStopPointLeavesTheOldStateTheNewStateOrARepairFlag) {
  const std::string path = dir_.File("crash.kdx");
  KDXCreateDiskDatabase(path, Password(), 8, 4096);
  bool repair = false;
  Open(path, repair);
  std::vector<std::int32_t> kept;
  for (int i = 0; i < 6; ++i) {
    TKDXPagePin p = pm_->AddPage(kSys, ptTableRecord);
    kept.push_back(p->PageNo());
    p.Release();
  }
  for (std::int32_t n : kept) Fill(n, 0x10);
  pm_->ApplyChanges(kSys);
  pm_->CloseDatabase();
  const std::vector<std::uint8_t> base = ReadAll(path);

  // The commit under test: rewrite three pages, free one, add a dozen (the
  // file grows past an extent).
  Open(path, repair);
  ASSERT_FALSE(repair);
  pm_->SetDurableCommits(GetParam().durable);
  if (GetParam().cachePages > 0) pm_->SetCacheCapacity(GetParam().cachePages);
  // Traced from here: adding pages may grow the file before the commit.
  const std::string journal = path + "-journal";
  auto recorder = std::make_unique<OpRecorder>(env_, path, std::vector<std::string>{journal});
  for (int i = 0; i < 3; ++i) Fill(kept[static_cast<std::size_t>(i)], 0x20);
  const std::int32_t removed = kept[4];
  pm_->RemovePage(kSys, removed);
  std::vector<std::int32_t> added;
  for (int i = 0; i < 12; ++i) {
    TKDXPagePin p = pm_->AddPage(kSys, ptTableRecord);
    added.push_back(p->PageNo());
    std::memset(p->GetPageData(), 0x30, p->GetPageDataSize());
    p.Release();
  }
  if (GetParam().cachePages > 0) {
    ASSERT_GT(pm_->SpilledPageCount(kSys), 0u);
  }
  pm_->ApplyChanges(kSys);
  const std::vector<Op> ops = std::move(recorder->Ops);
  recorder.reset();
  pm_->CloseDatabase();
  if (GetParam().durable) {
    ASSERT_GT(std::count_if(ops.begin(), ops.end(), [](const Op& o) { return o.kind == 'F'; }), 2);
  }
  if (std::getenv("KDX_TRACE_OPS"))
    for (const Op& op : ops)
      std::printf("%c %lld %zu\n", op.kind, static_cast<long long>(op.position), op.bytes.size());

  enum class State { Before, After, Mixed };
  // Which committed state the open file holds. Pages the transaction added
  // may be taken in the old state (leaked by the stop), not left out of the
  // new one.
  auto judge = [&]() {
    bool before = true, after = true;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const std::int32_t n = kept[i];
      if (n == removed) {
        before = before && InUse(n) && FirstByte(n) == 0x10;
        after = after && !InUse(n);
        continue;
      }
      const std::uint8_t b = InUse(n) ? FirstByte(n) : 0;
      before = before && b == 0x10;
      after = after && b == (i < 3 ? 0x20 : 0x10);
    }
    for (std::int32_t n : added) after = after && InUse(n) && FirstByte(n) == 0x30;
    return before ? State::Before : after ? State::After : State::Mixed;
  };
  Open(path, repair);
  ASSERT_FALSE(repair);
  ASSERT_EQ(judge(), State::After);
  pm_->CloseDatabase();
  // The stop points are judged in the file itself, written over in place:
  // a rollback journal names the file it belongs to by device and inode.
  const std::string& probe = path;
  WriteAll(probe, base);
  Open(probe, repair);
  ASSERT_EQ(judge(), State::Before);
  pm_->CloseDatabase();

  std::mt19937 rng(20261212);
  int flagged = 0, old = 0, fresh = 0, namesLost = 0;
  const std::vector<Loss> losses = GetParam().durable
                                       ? std::vector<Loss>{Loss::None, Loss::Unflushed, Loss::SomeUnflushed}
                                       : std::vector<Loss>{Loss::None};
  for (Loss loss : losses) {
    for (std::size_t done = 0; done <= ops.size(); ++done) {
      for (int trial = 0; trial < (loss == Loss::SomeUnflushed ? 4 : 1); ++trial) {
        SCOPED_TRACE(::testing::Message() << "loss " << int(loss) << ", stopped after " << done << " of " << ops.size()
                                          << ", trial " << trial);
        WriteAll(probe, Image(base, ops, done, loss, rng, path));
        const std::vector<std::uint8_t> journalImage = Image({}, ops, done, loss, rng, journal);
        const bool journalNamed = Present(ops, done, loss, rng, journal, false);
        if (journalNamed)
          WriteAll(journal, journalImage);
        else
          std::filesystem::remove(journal);
        // The journal was created by then, but its name did not survive.
        namesLost += !journalNamed && Present(ops, done, Loss::None, rng, journal, false);
        try {
          Open(probe, repair);
        } catch (const EKDXException& e) {
          ADD_FAILURE() << "cannot open: " << e.what();
          continue;
        }
        if (repair) {
          ++flagged;
          pm_->CloseDatabase();
          continue;
        }
        const State state = judge();
        EXPECT_NE(state, State::Mixed);
        for (const auto& problem : KDXCheckDatabase(*pm_)) {
          // Only the old state may carry waste, and a page found taken but
          // never written must be one the transaction added.
          const bool leaked = std::find(added.begin(), added.end(), problem.PageNo) != added.end();
          const bool pageWaste = problem.Text.find("never written") != std::string::npos;
          if (state != State::Before || !problem.OnlyWastesSpace || (pageWaste && !leaked))
            ADD_FAILURE() << "page " << problem.PageNo << ": " << problem.Text;
        }
        old += state == State::Before;
        fresh += state == State::After;
        pm_->CloseDatabase();
      }
    }
  }
  // All three outcomes occur, so the check above had something to judge.
  EXPECT_GT(flagged, 0);
  EXPECT_GT(old, 0);
  EXPECT_GT(fresh, 0);
  // And stops where the journal's name was lost to the power cut were judged.
  if (GetParam().durable) {
    EXPECT_GT(namesLost, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CrashRecovery,
                         ::testing::Values(Setup{false, true}, Setup{true, true}, Setup{false, false},
                                           Setup{false, true, 4}, Setup{true, true, 4}, Setup{false, false, 4}),
                         [](const ::testing::TestParamInfo<Setup>& param) {
                           return std::string(param.param.enciphered ? "Enciphered" : "Plain") +
                                  (param.param.durable ? "Durable" : "ProcessStopOnly") +
                                  (param.param.cachePages > 0 ? "Spilled" : "");
                         });

// Where other processes may write the file, a page taken goes to the maps
// and the header on disk at once, and a transaction that keeps growing the
// file grows it in ever larger steps, each flushed before the header that
// counts it. A stop anywhere, the machine's included, leaves a file that
// opens, holds the state before or after the commit, and at most wastes
// pages the transaction took.
TEST(SharedGrowth, AStopAnywhereInAGrowingTransactionLeavesAFileThatOpensWhole) {
  ScratchDir dir;
  kavel::os::FaultEnv env{kavel::os::Env::Posix()};
  const std::string path = dir.File("shared.kdx");
  const std::string journal = path + "-journal";
  constexpr std::uint16_t kPageSize = 512;
  KDXCreateDiskDatabase(path, {}, 8, kPageSize);
  std::unique_ptr<TKDXDiskPageManager> pm;
  bool repair = false;
  auto open = [&] {
    pm = std::make_unique<TKDXDiskPageManager>();
    pm->DatabaseFile().SetEnv(env);
    bool multiUser = true, readOnly = false;
    repair = false;
    pm->OpenDatabase(path, {}, multiUser, false, repair, readOnly);
    ASSERT_FALSE(pm->IsSoleWriter());
    pm->SetDurableCommits(true);
  };
  auto add = [&](int count, std::uint8_t fill) {
    std::vector<std::int32_t> pages;
    for (int i = 0; i < count; ++i) {
      TKDXPagePin p = pm->AddPage(kSys, ptTableRecord);
      pages.push_back(p->PageNo());
      std::memset(p->GetPageData(), fill, p->GetPageDataSize());
      p.Release();
    }
    return pages;
  };
  open();
  const std::vector<std::int32_t> kept = add(3, 0x10);
  pm->ApplyChanges(kSys);
  pm->CloseDatabase();
  const std::vector<std::uint8_t> base = ReadAll(path);

  open();
  auto recorder = std::make_unique<OpRecorder>(env, path, std::vector<std::string>{journal});
  constexpr int kAdded = 150;
  const std::vector<std::int32_t> added = add(kAdded, 0x30);
  const auto growths =
      std::count_if(recorder->Ops.begin(), recorder->Ops.end(), [](const Op& o) { return o.kind == 'S'; });
  pm->ApplyChanges(kSys);
  const std::vector<Op> ops = std::move(recorder->Ops);
  recorder.reset();
  // A tenth at a time the file would have grown 17 times from its 14
  // pages, with as many flushes; in steps of twice the run's growth, 4.
  EXPECT_LE(growths, 5);
  // The commit cut what the last growth left unused beyond a tenth.
  EXPECT_LT(pm->GetDbHeader().TotalPageCount - 1 - pm->GetDbHeader().LastUsedPageNo,
            pm->FreeSpaceManager().GetDelPagesStep());
  pm->CloseDatabase();

  std::mt19937 rng(20261214);
  int old = 0, fresh = 0;
  for (Loss loss : {Loss::None, Loss::Unflushed, Loss::SomeUnflushed}) {
    for (std::size_t done = 0; done <= ops.size(); ++done) {
      SCOPED_TRACE(::testing::Message() << "loss " << int(loss) << ", stopped after " << done << " of " << ops.size());
      WriteAll(path, Image(base, ops, done, loss, rng, path));
      const std::vector<std::uint8_t> journalImage = Image({}, ops, done, loss, rng, journal);
      if (Present(ops, done, loss, rng, journal, false))
        WriteAll(journal, journalImage);
      else
        std::filesystem::remove(journal);
      try {
        open();
      } catch (const EKDXException& e) {
        ADD_FAILURE() << "cannot open: " << e.what();
        continue;
      }
      if (repair) {  // a cut commit without its journal: said, not hidden
        pm->CloseDatabase();
        continue;
      }
      bool keptWhole = true, addedWhole = true;
      for (std::int32_t n : kept)
        keptWhole = keptWhole && testing::PageInUse(*pm, n) && testing::FirstDataByte(*pm, n) == 0x10;
      for (std::int32_t n : added)
        addedWhole = addedWhole && testing::PageInUse(*pm, n) && testing::FirstDataByte(*pm, n) == 0x30;
      EXPECT_TRUE(keptWhole);
      // As in the test above: only the old state may carry waste (stale
      // hints among it), and a page taken but never written is one the
      // transaction added.
      for (const auto& problem : KDXCheckDatabase(*pm)) {
        const bool leaked = std::find(added.begin(), added.end(), problem.PageNo) != added.end();
        const bool pageWaste = problem.Text.find("never written") != std::string::npos;
        if (addedWhole || !problem.OnlyWastesSpace || (pageWaste && !leaked))
          ADD_FAILURE() << "page " << problem.PageNo << ": " << problem.Text;
      }
      (addedWhole ? fresh : old)++;
      pm->CloseDatabase();
    }
  }
  EXPECT_GT(old, 0);
  EXPECT_GT(fresh, 0);
}

// Regions of zeros are journaled by length only; every other region byte
// for byte, a page of one repeated byte included. A rollback puts each back
// exactly, and cuts what the file grew by after the journal began.
TEST(RollbackJournal, PutsBackZeroUniformAndMixedRegionsExactly) {
  ScratchDir dir;
  const std::string path = dir.File("journaled.bin");
  std::vector<std::uint8_t> original(4 * 512, 0);
  std::fill(original.begin(), original.begin() + 512, 0x11);  // the header region
  std::fill(original.begin() + 1024, original.begin() + 1536, 0xAA);
  for (std::size_t i = 1536; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 7);
  WriteAll(path, original);
  TKDXDatabaseFile file;
  file.OpenFile(path, TKDXAccessMode::amReadWrite, TKDXShareMode::smShareDenyNone);
  {
    TKDXRollbackJournal journal(file);
    journal.Begin(5, {{0, 512}, {512, 512}, {1024, 512}, {1536, 512}});
    const std::vector<std::uint8_t> junk(2048 + 512, 0x5C);
    file.WriteBuffer(junk.data(), static_cast<std::int64_t>(junk.size()), 0, kdxErrFileRead);
    journal.Abandon();
  }
  EXPECT_FALSE(TKDXRollbackJournal::RollBack(file, 6, {0, 512}));
  EXPECT_TRUE(TKDXRollbackJournal::RollBack(file, 5, {0, 512}));
  file.CloseFile();
  EXPECT_EQ(ReadAll(path), original);
}

// Pages taken from a growth that the header on disk does not count yet
// belong to no committed state: the journal saves nothing of them and its
// rollback cuts the file back to where that state ends.
TEST(RollbackJournal, CutsTheGrowthTheSavedStateDoesNotCount) {
  ScratchDir dir;
  const std::string path = dir.File("grown.bin");
  std::vector<std::uint8_t> original(4 * 512);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 13 + 1);
  WriteAll(path, original);
  TKDXDatabaseFile file;
  file.OpenFile(path, TKDXAccessMode::amReadWrite, TKDXShareMode::smShareDenyNone);
  file.SetSize(8 * 512);  // grown before the commit: pages taken by a transaction
  {
    TKDXRollbackJournal journal(file);
    journal.Begin(3, {{0, 512}, {1024, 1024}, {2048, 1024}, {3072, 1024}}, 2048);
    const std::vector<std::uint8_t> junk(8 * 512, 0x5C);
    file.WriteBuffer(junk.data(), static_cast<std::int64_t>(junk.size()), 0, kdxErrFileRead);
    journal.Abandon();
  }
  EXPECT_TRUE(TKDXRollbackJournal::RollBack(file, 3, {0, 512}));
  file.CloseFile();
  // Unsaved and unjournaled, the page at 512 keeps what the commit wrote.
  std::vector<std::uint8_t> expected(original.begin(), original.end());
  std::fill(expected.begin() + 512, expected.begin() + 1024, 0x5C);
  EXPECT_EQ(ReadAll(path), expected);
}

// The pages a transaction grew the file by are holes until written: the
// journal saves them as zeros without reading them. Bytes written there
// and not yet flushed (a page of another commit, a few bytes in another
// page) are data all the same, and saved as they are. The pages start off
// the file system's blocks, as a database's do.
TEST(RollbackJournal, SavesWhatAGrownRunHoldsAndTheHolesAroundItAsZeros) {
  ScratchDir dir;
  const std::string path = dir.File("holes.bin");
  constexpr std::int64_t kPage = 4096, kFirst = 380;
  const auto at = [&](std::int64_t page) { return kFirst + page * kPage; };
  std::vector<std::uint8_t> original(static_cast<std::size_t>(at(4)));
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 7 + 5);
  WriteAll(path, original);
  TKDXDatabaseFile file;
  file.OpenFile(path, TKDXAccessMode::amReadWrite, TKDXShareMode::smShareDenyNone);
  file.SetSize(at(16));
  const std::vector<std::uint8_t> written(kPage, 0x5A), some(100, 0x3C);
  file.WriteBuffer(written.data(), kPage, at(9), kdxErrFileRead);
  file.WriteBuffer(some.data(), 100, at(12) + 1000, kdxErrFileRead);
  std::vector<std::uint8_t> expected = ReadAll(path);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(at(16)));
  {
    TKDXRollbackJournal journal(file);
    std::vector<TKDXRollbackJournal::TRegion> regions{{0, kFirst}};
    for (std::int64_t page = 4; page < 16; ++page) regions.push_back({at(page), kPage});
    journal.Begin(7, regions);
    const std::vector<std::uint8_t> junk(static_cast<std::size_t>(at(16)), 0x77);
    file.WriteBuffer(junk.data(), static_cast<std::int64_t>(junk.size()), 0, kdxErrFileRead);
    journal.Abandon();
  }
  EXPECT_TRUE(TKDXRollbackJournal::RollBack(file, 7, {0, kFirst}));
  file.CloseFile();
  // Pages 0 to 3 were not saved: they keep what the commit wrote.
  std::fill(expected.begin() + kFirst, expected.begin() + at(4), 0x77);
  const std::vector<std::uint8_t> back = ReadAll(path);
  ASSERT_EQ(back.size(), expected.size());
  for (std::int64_t page = -1; page < 16; ++page) {
    const std::int64_t from = page < 0 ? 0 : at(page), to = page < 0 ? kFirst : at(page + 1);
    EXPECT_TRUE(std::equal(back.begin() + from, back.begin() + to, expected.begin() + from))
        << (page < 0 ? std::string("the header") : "page " + std::to_string(page));
  }
}

// A journal kept between commits is overwritten in place. A commit cut while
// its journal was being written may leave the entries of the commit before
// behind its new header: they fail the new commit's checks, and the journal
// does not apply. Whole, it does; and it goes with its journal object.
TEST(RollbackJournal, AKeptJournalNeverReplaysTheEntriesOfTheCommitBefore) {
  ScratchDir dir;
  const std::string path = dir.File("kept.bin");
  const std::string journalPath = TKDXRollbackJournal::PathFor(path);
  std::vector<std::uint8_t> original(4 * 512);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 29 + 3);
  WriteAll(path, original);
  TKDXDatabaseFile file;
  file.OpenFile(path, TKDXAccessMode::amReadWrite, TKDXShareMode::smShareDenyNone);
  std::vector<std::uint8_t> first, second;
  {
    TKDXRollbackJournal journal(file);
    journal.KeepBetweenCommits(true);
    journal.Begin(5, {{0, 512}, {512, 512}, {1024, 512}});
    journal.End();
    ASSERT_TRUE(std::filesystem::exists(journalPath)) << "the journal was not kept";
    first = ReadAll(journalPath);
    journal.Begin(6, {{0, 512}, {1536, 512}});
    second = ReadAll(journalPath);
    journal.End();
  }
  EXPECT_FALSE(std::filesystem::exists(journalPath)) << "a kept journal outlived its object";
  ASSERT_GE(second.size(), TKDXRollbackJournal::kHeaderSize);

  // The second commit's header landed; its entries did not.
  std::vector<std::uint8_t> torn = first;
  std::copy_n(second.begin(), TKDXRollbackJournal::kHeaderSize, torn.begin());
  WriteAll(journalPath, torn);
  EXPECT_FALSE(TKDXRollbackJournal::Applies(file, 6));
  EXPECT_FALSE(TKDXRollbackJournal::RollBack(file, 6, {0, 512}));

  WriteAll(journalPath, second);
  const std::vector<std::uint8_t> junk(4 * 512, 0x77);
  file.WriteBuffer(junk.data(), static_cast<std::int64_t>(junk.size()), 0, kdxErrFileRead);
  EXPECT_TRUE(TKDXRollbackJournal::RollBack(file, 6, {0, 512}));
  file.CloseFile();
  std::vector<std::uint8_t> expected(junk);
  std::copy_n(original.begin(), 512, expected.begin());
  std::copy_n(original.begin() + 1536, 512, expected.begin() + 1536);
  EXPECT_EQ(ReadAll(path), expected);
}

// A journal written before entries were salted (a salt of 0, each entry
// checked by the CRC-32 of its bytes alone) still takes its file back.
TEST(RollbackJournal, AJournalWithoutASaltStillApplies) {
  ScratchDir dir;
  const std::string path = dir.File("earlier.bin");
  const std::vector<std::uint8_t> original(2 * 512, 0x42);
  WriteAll(path, original);
  TKDXDatabaseFile file;
  file.OpenFile(path, TKDXAccessMode::amReadWrite, TKDXShareMode::smShareDenyNone);
  std::vector<std::uint8_t> journal(static_cast<std::size_t>(TKDXRollbackJournal::kHeaderSize), 0);
  std::memcpy(journal.data(), "KDXJRNL1", 8);
  StoreU64(journal.data() + 8, file.Identity().device);
  StoreU64(journal.data() + 16, file.Identity().inode);
  StoreI32(journal.data() + 24, 9);  // State
  StoreU32(journal.data() + 28, 1);  // entries
  StoreI64(journal.data() + 32, 1024);
  StoreU32(journal.data() + 44, KDXCRC32(journal.data(), 44));
  std::uint8_t entry[16];
  StoreI64(entry, 512);
  StoreU32(entry + 8, 512);
  StoreU32(entry + 12, KDXCRC32(original.data() + 512, 512));
  journal.insert(journal.end(), entry, entry + 16);
  journal.insert(journal.end(), original.begin() + 512, original.end());
  WriteAll(TKDXRollbackJournal::PathFor(path), journal);
  const std::vector<std::uint8_t> junk(512, 0x99);
  file.WriteBuffer(junk.data(), 512, 512, kdxErrFileRead);
  EXPECT_TRUE(TKDXRollbackJournal::RollBack(file, 9, {0, 512}));
  file.CloseFile();
  EXPECT_EQ(ReadAll(path), original);
}

// A journal whose checks all pass but whose sizes do not fit the file it
// names is damaged: it is reported with what is wrong, and nothing of it is
// written, not even the entries before the one that does not fit (a file
// size of 0 once cut the database to nothing; an entry at 2^62 left it half
// taken back and unopenable). The same journal with sound sizes applies.
TEST(RollbackJournal, AJournalThatDoesNotFitItsFileIsReportedAndNeverApplied) {
  constexpr std::int64_t kFirstPage = 380, kPage = 512;
  const TKDXRollbackJournal::TLayout layout{{0, 76}, kFirstPage, kPage};
  ScratchDir dir;
  const std::string path = dir.File("fits.kdx");
  const std::string journalPath = TKDXRollbackJournal::PathFor(path);
  std::vector<std::uint8_t> original(static_cast<std::size_t>(kFirstPage + 4 * kPage));
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 11 + 5);
  WriteAll(path, original);
  TKDXDatabaseFile file;
  file.OpenFile(path, TKDXAccessMode::amReadWrite, TKDXShareMode::smShareDenyNone);
  const std::vector<std::uint8_t> current(original.size(), 0x6B);
  // The header of the saved state counts the file's 4 pages of 512 bytes.
  std::vector<std::uint8_t> oldHeader(original.begin(), original.begin() + 76);
  StoreU16(oldHeader.data() + TKDXDBHeader::kPageSize, kPage);
  StoreI32(oldHeader.data() + TKDXDBHeader::kTotalPageCount, 4);
  const std::vector<std::uint8_t> oldPage(original.begin() + kFirstPage, original.begin() + kFirstPage + kPage);
  const std::int64_t sound = kFirstPage + 4 * kPage;
  const HandJournal::Entry header{0, 76, oldHeader}, page{kFirstPage, kPage, oldPage},
      zeros{kFirstPage + 3 * kPage, kPage, {}};
  struct Case {
    const char* name;
    std::int64_t fileSize;
    std::vector<HandJournal::Entry> entries;
    const char* problem;  // empty: the journal is sound
    std::int64_t fileNow = 0;  // the file cut to this size first (0: not cut)
  };
  const Case cases[] = {
      {"sound", sound, {page, zeros, header}, ""},
      {"sound, the file cut since", sound, {page, header}, "", kFirstPage + 2 * kPage},
      {"file size 0", 0, {page, header}, "records a file size of 0 bytes, which ends before the database header"},
      {"size inside a page", sound - 100, {page, header}, "is not a whole number of 512-byte pages after byte 380"},
      {"more pages than its header counts", sound + kPage, {page, header},
       "records a file size of 2940 bytes, but the database header it saves counts 4 pages of 512 bytes"},
      {"larger than the file, no header saved", sound + kPage, {page}, "but the file holds only 2428"},
      {"entry at 2^62", sound, {page, {std::int64_t{1} << 62, kPage, oldPage}, header},
       "entry 2 of 3 (512 bytes at 4611686018427387904) lies past the file size of 2428 bytes"},
      {"entry across the end", sound, {page, {sound - 256, kPage, oldPage}}, "entry 2 of 2 (512 bytes at 2172)"},
      {"zeros past the end", sound, {header, {sound, kPage, {}}}, "entry 2 of 2 (512 bytes at 2428)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file.WriteBuffer(current.data(), static_cast<std::int64_t>(current.size()), 0, kdxErrFileRead);
    if (c.fileNow > 0) file.SetSize(c.fileNow);
    const std::vector<std::uint8_t> now = ReadAll(path);
    WriteAll(journalPath, HandJournal{}.Bytes(file.Identity(), 7, c.fileSize, c.entries));
    std::string problem = "stale";
    const bool isSound = std::string(c.problem).empty();
    EXPECT_EQ(TKDXRollbackJournal::Applies(file, 7, layout, &problem), isSound);
    if (isSound) {
      EXPECT_EQ(problem, "");
      EXPECT_TRUE(TKDXRollbackJournal::RollBack(file, 7, layout, &problem));
      // A file cut since is grown back: what no entry saved reads as zeros.
      std::vector<std::uint8_t> expected = now;
      expected.resize(static_cast<std::size_t>(sound), 0);
      std::copy(oldHeader.begin(), oldHeader.end(), expected.begin());
      std::copy(oldPage.begin(), oldPage.end(), expected.begin() + kFirstPage);
      std::fill_n(expected.begin() + kFirstPage + 3 * kPage, kPage, 0);
      EXPECT_EQ(ReadAll(path), expected);
      EXPECT_FALSE(std::filesystem::exists(journalPath));
      continue;
    }
    EXPECT_THAT(problem, ::testing::HasSubstr("The rollback journal '" + journalPath +
                                              "' is damaged and was not applied: "));
    EXPECT_THAT(problem, ::testing::HasSubstr(c.problem));
    EXPECT_THAT(problem, ::testing::HasSubstr("20938"));
    problem.clear();
    EXPECT_FALSE(TKDXRollbackJournal::RollBack(file, 7, layout, &problem));
    EXPECT_THAT(problem, ::testing::HasSubstr(c.problem));
    EXPECT_EQ(ReadAll(path), now) << "nothing of a damaged journal is written";
    EXPECT_TRUE(std::filesystem::exists(journalPath)) << "a damaged journal is left for a person to look at";
  }
  file.CloseFile();
}

}  // namespace
}  // namespace kdx
