// Crash recovery of a table commit. One transaction inserts records with no
// value, a small value and a large one (BLOB pages of both kinds); it is
// traced write by write, and for every point at which the process or the
// machine could have stopped, the file it would have left is opened. The
// table must hold exactly the records committed before or exactly those
// after, with their values, read directly or, when the file asks for it,
// through a repair: never a mixture.
//
// The stops judged are a killed process (every completed write landed), a
// machine that lost everything after the last flush, and one that kept a
// random part of each later write: whole, torn at a sector, or not at all.
// The commit is durable, so it keeps a rollback journal: a commit cut off
// after its marker reached the file is taken back with it when the file is
// opened, and no stop leaves the file to a repair.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "db/storage/KDXDatabaseCheck.h"
#include "db/storage/PowerCut.h"
#include "db/tables/DiskTableSupport.h"
#include "platform/os/FaultEnv.h"

namespace kdx {
namespace {

using testing::Image;
using testing::Loss;
using testing::Op;
using testing::OpRecorder;

const std::string kPath = "/db/cut.kdx";
const std::string kJournal = kPath + "-journal";
using Rows = std::map<std::int32_t, std::tuple<std::string, std::int32_t, std::vector<std::uint8_t>>>;

std::vector<std::uint8_t> Value(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(size);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

void Insert(test::DiskFixture& f, const std::string& name, std::int32_t amount, const std::vector<std::uint8_t>& doc,
            Rows& into) {
  auto& t = f.Table();
  test::LoanRecord r(t);
  r.SetName(name);
  r.SetAmount(amount);
  if (!doc.empty()) r.SetDoc(t, doc);
  TKDXPageItemID id;
  t.InsertRecord(&f.Session, r.Bytes.data(), id);
  into[r.ID()] = {name, amount, doc};
}

enum class State { Before, After, Mixed };

class TablePowerCut : public ::testing::TestWithParam<bool> {
 protected:
  TKDXPassword Password() const {
    return GetParam() ? TKDXPassword{"51370319", TKDXCryptoAlgorithm::craRijndael_128} : TKDXPassword{};
  }
  // The records of the file in `mem`, read through a repair when it asks
  // for one; which committed state they are.
  State Judge(kavel::os::MemEnv& mem, bool& flagged) {
    test::DiskFixture f(Password(), &mem);
    f.Path = kPath;
    f.Open();
    flagged = f.Session.FRepairNeeded;
    auto& t = f.Table();
    t.FIsRepairing = flagged;
    test::TestCursor& c = f.Cursor();
    Rows found;
    c.First();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      test::LoanRecord r(t);
      std::memcpy(r.Bytes.data(), c.FCurrentRecordBuffer, r.Bytes.size());
      const bool hasDoc = !CheckNullFlag(3, r.Bytes.data());
      found[r.ID()] = {r.Name(), r.Amount(), hasDoc ? r.Doc(t) : std::vector<std::uint8_t>{}};
    }
    const std::int64_t count = c.GetRecordCount();
    f.Close();
    EXPECT_EQ(count, static_cast<std::int64_t>(found.size()));
    return found == before_ ? State::Before : found == after_ ? State::After : State::Mixed;
  }

  Rows before_, after_;
};

TEST_P(TablePowerCut, EveryStopPointOfAnInsertWithBlobsLeavesTheOldOrTheNewRecords) {
  kavel::os::MemEnv mem;
  {
    test::DiskFixture f(Password(), &mem);
    f.Path = kPath;
    f.Create();
    f.Open();
    f.CreateLoans(true);
    f.Cursor();
    for (int i = 0; i < 20; ++i)
      Insert(f, "BASE" + std::to_string(i), i,
             i % 4 == 0 ? Value(100 + 10 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i))
                        : std::vector<std::uint8_t>{},
             before_);
    f.Close();
  }
  const std::string baseText = mem.Contents(kPath);
  const std::vector<std::uint8_t> base(baseText.begin(), baseText.end());

  // The transaction under test, traced from its first insert (adding pages
  // writes to the file before the commit).
  after_ = before_;
  std::vector<Op> ops;
  {
    kavel::os::FaultEnv env(mem);
    test::DiskFixture f(Password(), &env);
    f.Path = kPath;
    f.Open();
    f.Cursor();
    OpRecorder recorder(env, kPath, {kJournal});
    f.Database->StartTransaction(f.Session.FSessionID);
    Insert(f, "PLAIN", 1000, {}, after_);
    Insert(f, "SMALL", 1001, Value(300, 7), after_);
    Insert(f, "LARGE", 1002, Value(9000, 8), after_);  // incompressible: pages of its own
    f.Database->Commit(f.Session.FSessionID, true);
    ops = std::move(recorder.Ops);
    f.Close();
  }
  ASSERT_GT(std::count_if(ops.begin(), ops.end(), [](const Op& o) { return o.kind == 'F'; }), 2);
  bool flagged = false;
  ASSERT_EQ(Judge(mem, flagged), State::After);
  ASSERT_FALSE(flagged);

  ASSERT_TRUE(std::any_of(ops.begin(), ops.end(), [](const Op& o) { return o.file == kJournal; }));

  std::mt19937 rng(20261213);
  int clean[2] = {0, 0}, rolledBack = 0;  // clean[after]
  for (Loss loss : {Loss::None, Loss::Unflushed, Loss::SomeUnflushed}) {
    for (std::size_t done = 0; done <= ops.size(); ++done) {
      for (int trial = 0; trial < (loss == Loss::SomeUnflushed ? 4 : 1); ++trial) {
        SCOPED_TRACE(::testing::Message() << "loss " << static_cast<int>(loss) << ", stopped after " << done << " of "
                                          << ops.size() << ", trial " << trial);
        const std::vector<std::uint8_t> image = Image(base, ops, done, loss, rng, kPath);
        const std::vector<std::uint8_t> journal = Image({}, ops, done, loss, rng, kJournal);
        kavel::os::MemEnv probe;
        probe.SetContents(kPath, std::string(image.begin(), image.end()));
        if (testing::Present(ops, done, loss, rng, kJournal, false))
          probe.SetContents(kJournal, std::string(journal.begin(), journal.end()));
        const bool cut = image[TKDXDBHeader::kWriteChangesState] != WriteChangesFinished;
        State state = State::Mixed;
        try {
          state = Judge(probe, flagged);
        } catch (const EKDXException& e) {
          ADD_FAILURE() << "cannot read the table: " << e.what();
          continue;
        }
        EXPECT_FALSE(flagged) << "a cut durable commit is taken back by its journal, not left to a repair";
        EXPECT_EQ(state, cut ? State::Before : state) << "a commit taken back leaves the old records";
        EXPECT_NE(state, State::Mixed);
        if (cut && state == State::Before)
          ++rolledBack;
        else if (state != State::Mixed)
          ++clean[state == State::After ? 1 : 0];
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  std::printf("%zu operations: clean old %d, clean new %d, taken back %d\n", ops.size(), clean[0], clean[1],
              rolledBack);
  // Both committed states and the rollback were met, so each was judged.
  EXPECT_GT(clean[0], 0);
  EXPECT_GT(clean[1], 0);
  EXPECT_GT(rolledBack, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, TablePowerCut, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
  return std::string(param.param ? "Enciphered" : "Plain");
});

}  // namespace
}  // namespace kdx
