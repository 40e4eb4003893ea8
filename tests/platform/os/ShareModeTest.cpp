// Share modes at open, as Windows CreateFile: a second open succeeds only
// when each handle's access is allowed by the other's share mode.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OsTestSupport.h"
#include "platform/os/File.h"
#include "platform/os/OsError.h"

namespace kavel::os {
namespace {

using testing::Helper;
using testing::kHelperNo;
using testing::kHelperYes;
using testing::RunHelper;
using testing::ScratchDir;

struct Mode {
  Access access;
  Share share;
};

const Mode kModes[] = {
    {Access::ReadOnly, Share::Exclusive},  {Access::ReadOnly, Share::DenyWrite},  {Access::ReadOnly, Share::DenyNone},
    {Access::ReadWrite, Share::Exclusive}, {Access::ReadWrite, Share::DenyWrite}, {Access::ReadWrite, Share::DenyNone},
};

std::string Describe(const Mode& mode) {
  std::string text = mode.access == Access::ReadOnly ? "read-only" : "read-write";
  switch (mode.share) {
    case Share::Exclusive: return text + "/exclusive";
    case Share::DenyWrite: return text + "/deny-write";
    case Share::DenyNone: return text + "/deny-none";
  }
  return text;
}

// The Windows rule, stated independently of the implementation.
bool Compatible(const Mode& first, const Mode& second) {
  auto allowsReaders = [](Share share) { return share != Share::Exclusive; };
  auto allowsWriters = [](Share share) { return share == Share::DenyNone; };
  auto writes = [](Access access) { return access == Access::ReadWrite; };
  // Every handle reads.
  return allowsReaders(first.share) && allowsReaders(second.share) &&
         (!writes(first.access) || allowsWriters(second.share)) &&
         (!writes(second.access) || allowsWriters(first.share));
}

std::string HelperAccess(Access access) { return access == Access::ReadOnly ? "r" : "rw"; }
std::string HelperShare(Share share) {
  return share == Share::Exclusive ? "x" : share == Share::DenyWrite ? "dw" : "dn";
}

class ShareModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    File::Open(path, Access::ReadWrite, Share::DenyNone, Disposition::CreateAlways)->WriteAt(0, "data", 4);
  }
  // True when the second open succeeded; false on a sharing violation.
  bool SecondOpenSucceeds(const Mode& second) {
    try {
      File::Open(path, second.access, second.share);
      return true;
    } catch (const OsError& error) {
      EXPECT_EQ(error.code(), kSharingViolation) << error.what();
      return false;
    }
  }

  ScratchDir dir;
  std::string path = dir.File("shared.kdx");
};

TEST_F(ShareModeTest, EveryPairInOneProcessFollowsTheWindowsRule) {
  for (const Mode& first : kModes) {
    auto held = File::Open(path, first.access, first.share);
    for (const Mode& second : kModes) {
      EXPECT_EQ(SecondOpenSucceeds(second), Compatible(first, second))
          << Describe(first) << " then " << Describe(second);
    }
  }
}

TEST_F(ShareModeTest, EveryPairAcrossProcessesFollowsTheWindowsRule) {
  for (const Mode& first : kModes) {
    Helper holder({"open-hold", path, HelperAccess(first.access), HelperShare(first.share)});
    ASSERT_EQ(holder.ReadLine(), "open");
    for (const Mode& second : kModes) {
      EXPECT_EQ(SecondOpenSucceeds(second), Compatible(first, second))
          << "other process " << Describe(first) << ", then here " << Describe(second);
    }
    ASSERT_EQ(holder.Finish(), 0);
  }
}

TEST_F(ShareModeTest, ExclusiveOpenIsRefusedToASecondOpen) {
  auto exclusive = File::Open(path, Access::ReadWrite, Share::Exclusive);
  try {
    File::Open(path, Access::ReadOnly, Share::DenyNone);
    FAIL() << "second open granted";
  } catch (const OsError& error) {
    EXPECT_EQ(error.code(), kSharingViolation);
    EXPECT_EQ(error.operation(), "open");
    EXPECT_EQ(error.path(), path);
  }
  EXPECT_EQ(RunHelper({"open", path, "r", "dn"}), kHelperNo);
  exclusive.reset();
  EXPECT_EQ(RunHelper({"open", path, "r", "dn"}), kHelperYes);
  EXPECT_TRUE(SecondOpenSucceeds({Access::ReadWrite, Share::Exclusive}));
}

TEST_F(ShareModeTest, ExclusiveOpenIsRefusedWhileAnyoneHasTheFileOpen) {
  auto reader = File::Open(path, Access::ReadOnly, Share::DenyNone);
  EXPECT_FALSE(SecondOpenSucceeds({Access::ReadWrite, Share::Exclusive}));
  reader->Close();
  EXPECT_TRUE(SecondOpenSucceeds({Access::ReadWrite, Share::Exclusive}));
}

TEST_F(ShareModeTest, ARefusedOpenLeavesNoTraceBehind) {
  auto writer = File::Open(path, Access::ReadWrite, Share::DenyNone);
  EXPECT_FALSE(SecondOpenSucceeds({Access::ReadOnly, Share::DenyWrite}));
  writer.reset();
  // Had the refused open left its deny-write mark, this would fail.
  EXPECT_TRUE(SecondOpenSucceeds({Access::ReadWrite, Share::DenyNone}));
}

TEST_F(ShareModeTest, CreateAlwaysOnAFileInUseChangesNothing) {
  auto exclusive = File::Open(path, Access::ReadWrite, Share::Exclusive);
  EXPECT_THROW(File::Open(path, Access::ReadWrite, Share::Exclusive, Disposition::CreateAlways), OsError);
  EXPECT_EQ(exclusive->Size(), 4);
}

TEST_F(ShareModeTest, ByteLocksAndShareModesDoNotDisturbEachOther) {
  auto a = File::Open(path, Access::ReadWrite, Share::DenyNone);
  ASSERT_TRUE(a->Lock(0, kReservedLockOffset));  // every byte a lock may cover
  EXPECT_TRUE(SecondOpenSucceeds({Access::ReadWrite, Share::DenyNone}));
  EXPECT_FALSE(SecondOpenSucceeds({Access::ReadWrite, Share::Exclusive}));
  auto b = File::Open(path, Access::ReadWrite, Share::DenyNone);
  EXPECT_FALSE(b->Lock(kReservedLockOffset - 1, 1));
  ASSERT_TRUE(a->Unlock(0, kReservedLockOffset));
  EXPECT_TRUE(b->Lock(kReservedLockOffset - 1, 1));
}

TEST_F(ShareModeTest, OfTwoProcessesRacingForExclusiveUseExactlyOneWins) {
  // Process start-up skew rarely lets these opens overlap; the thread race
  // below is the one that catches interleaving. This one checks the outcome
  // across real processes.
  for (int round = 0; round < 20; ++round) {
    Helper first({"open-hold", path, "rw", "x"});
    Helper second({"open-hold", path, "rw", "x"});
    const std::string a = first.ReadLine();
    const std::string b = second.ReadLine();
    EXPECT_TRUE((a == "open") != (b == "open")) << "round " << round << ": " << a << ", " << b;
    EXPECT_EQ(first.Finish() + second.Finish(), kHelperNo);
  }
}

// Releases its parties together: spinning, for the tightest common start.
class SpinBarrier {
 public:
  explicit SpinBarrier(int parties) : parties_(parties) {}
  void ArriveAndWait() {
    const int generation = generation_.load();
    if (count_.fetch_add(1) + 1 == parties_) {
      count_.store(0);
      generation_.fetch_add(1);
      return;
    }
    while (generation_.load() == generation) std::this_thread::yield();
  }

 private:
  const int parties_;
  std::atomic<int> count_{0};
  std::atomic<int> generation_{0};
};

TEST_F(ShareModeTest, OfTwoThreadsRacingForExclusiveUseExactlyOneWins) {
  // Two Files of one process are two open file descriptions: this races the
  // same kernel locks as two processes would, with a far tighter start. The
  // gate byte keeps the opens from interleaving, so neither is refused
  // because of an open that is itself about to fail.
  constexpr int kRounds = 1000;
  SpinBarrier barrier(2);
  std::vector<char> won[2] = {std::vector<char>(kRounds), std::vector<char>(kRounds)};
  std::atomic<int> errors{0};
  auto contender = [&](std::vector<char>& mine) {
    for (std::size_t round = 0; round < kRounds; ++round) {
      barrier.ArriveAndWait();
      std::unique_ptr<File> file;
      try {
        file = File::Open(path, Access::ReadWrite, Share::Exclusive);
        mine[round] = 1;
      } catch (const OsError& error) {
        if (error.code() != kSharingViolation) ++errors;
      }
      barrier.ArriveAndWait();  // the winner stays open until both have tried
    }
  };
  std::thread other(contender, std::ref(won[1]));
  contender(won[0]);
  other.join();
  EXPECT_EQ(errors.load(), 0);
  int bothWon = 0;
  int neitherWon = 0;
  for (std::size_t round = 0; round < kRounds; ++round) {
    bothWon += won[0][round] && won[1][round];
    neitherWon += !won[0][round] && !won[1][round];
  }
  EXPECT_EQ(bothWon, 0);
  EXPECT_EQ(neitherWon, 0);
}

}  // namespace
}  // namespace kavel::os
