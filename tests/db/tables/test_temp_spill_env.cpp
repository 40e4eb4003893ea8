// The temporary tables' spill file lives in the Env it is given: a write to
// it that fails (an I/O error, a full disk, a torn write) loses only the
// record being added, never one added before, and the next add goes on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/core/KDXMemory.h"
#include "db/tables/KDXTempEngine.h"
#include "platform/os/FaultEnv.h"

namespace kdx {
namespace {

constexpr std::uint32_t kRecordSize = 64;

std::vector<std::uint8_t> RecordOf(std::int32_t n) {
  std::vector<std::uint8_t> record(kRecordSize);
  for (std::uint32_t i = 0; i < kRecordSize; ++i) record[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(n) * 31 + i);
  return record;
}

std::vector<std::uint8_t> Read(TKDXTemporaryRecordManager& rm, std::int64_t n) {
  std::vector<std::uint8_t> record(kRecordSize);
  TKDXNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = TKDXTemporaryRecordManager::RecordIDOf(n);
  info.RecordBuffer = record.data();
  rm.GetRecordBuffer(0, info);
  if (info.GetRecordResult != grrOK) record.clear();
  return record;
}

TEST(TemporaryTableSpill, AFailedSpillWriteLosesOnlyTheRecordBeingAdded) {
  using Op = kavel::os::FaultEnv::Op;
  struct Case {
    const char* name;
    std::function<void(kavel::os::FaultEnv&)> arm;
  };
  const std::vector<Case> cases = {
      {"EIO at the first spill write", [](auto& env) { env.FailNth(Op::Write, 1, EIO); }},
      {"EIO at the fifth spill write", [](auto& env) { env.FailNth(Op::Write, 5, EIO); }},
      {"disk full from the third write", [](auto& env) { env.FillDiskFrom(3); }},
      {"torn fourth write", [](auto& env) { env.TearNthWrite(4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kavel::os::MemEnv memory;
    kavel::os::FaultEnv env(memory);
    // 64 KB of free memory: a tenth keeps 102 records of 64 bytes in memory.
    MemoryManager().SetFreeMemoryProbe([] { return std::uint64_t{65536}; });
    TKDXTemporaryRecordManager rm(kRecordSize, false, 10, 4, env);
    MemoryManager().SetFreeMemoryProbe(nullptr);
    ASSERT_EQ(rm.MaxCachedRecordCount(), 102);

    std::vector<std::int32_t> kept;
    int refused = 0;
    bool armed = false;
    for (std::int32_t n = 0; n < 300; ++n) {
      if (n == 140) {
        c.arm(env);
        armed = true;
      }
      TKDXPageItemID id;
      if (rm.AddRecord(0, RecordOf(n).data(), id)) {
        EXPECT_EQ(TKDXTemporaryRecordManager::RecordNumber(id), static_cast<std::int64_t>(kept.size()));
        kept.push_back(n);
      } else {
        ++refused;
        // The device comes back; the next add must find everything intact.
        if (armed) env.Disarm();
        armed = false;
      }
    }
    EXPECT_TRUE(env.Fired());
    EXPECT_EQ(refused, 1) << "only the add whose page write failed is refused";
    EXPECT_EQ(env.Count(Op::Create), 1) << "the spill file is made through the Env";
    ASSERT_EQ(rm.FRecordCount, static_cast<std::int64_t>(kept.size()));
    for (std::size_t i = 0; i < kept.size(); ++i)
      ASSERT_EQ(Read(rm, static_cast<std::int64_t>(i)), RecordOf(kept[i])) << "record " << i;
  }
}

}  // namespace
}  // namespace kdx
