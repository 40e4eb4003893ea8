#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <span>

#include "db/core/KDXCrc32.h"
#include "db/storage/KDXDatabaseCheck.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "db/core/KDXExcept.h"
#include "platform/os/FaultEnv.h"
#include "test_dbfile_support.h"

namespace kdx {
namespace {

using testing::NativeErrorOf;
using testing::ReadAll;
using testing::ScratchDir;
using testing::WriteAll;

constexpr std::int32_t kSys = TKDXPageManager::SystemSessionID;

class PagesTest : public ::testing::Test {
 protected:
  void Create(const TKDXPassword& password = {}, std::uint16_t extent = 8, std::uint16_t pageSize = 4096) {
    path_ = dir_.File("pages.kdx");
    // A fixture may start over in one test: the engine never creates over a file.
    pm_.reset();
    std::remove(path_.c_str());
    KDXCreateDiskDatabase(path_, password, extent, pageSize);
    Reopen(password);
  }
  void Reopen(const TKDXPassword& password = {}, bool shared = false) {
    pm_ = std::make_unique<TKDXDiskPageManager>();
    pm_->DatabaseFile().SetEnv(env_);
    bool multiUser = shared, repair = false, readOnly = false;
    pm_->OpenDatabase(path_, password, multiUser, false, repair, readOnly);
    repair_ = repair;
  }
  // Adds `count` record pages filled with their own number and commits them.
  std::vector<std::int32_t> AddPages(int count, std::int32_t session = kSys) {
    std::vector<std::int32_t> pages;
    for (int i = 0; i < count; ++i) {
      TKDXPagePin p = pm_->AddPage(session, ptTableRecord);
      std::memset(p->GetPageData(), static_cast<int>(p->PageNo() & 0xFF), p->GetPageDataSize());
      pages.push_back(p->PageNo());
      p.Release();
    }
    pm_->ApplyChanges(session);
    return pages;
  }
  std::uint8_t FirstDataByte(std::int32_t session, std::int32_t pageNo) {
    TKDXPagePin p = pm_->GetPage(session, pageNo, ptAnyPage, true);
    const std::uint8_t b = p->GetPageData()[0];
    p.Release();
    return b;
  }
  void SetFirstDataByte(std::int32_t session, std::int32_t pageNo, std::uint8_t value) {
    TKDXPagePin p = pm_->GetPage(session, pageNo, ptAnyPage, true);
    p->GetPageData()[0] = value;
    p->SetDirty();
    p.Release();
  }
  bool UsedInMaps(std::int32_t pageNo) { return pm_->FreeSpaceManager().GetPageUsageFromPFS(pageNo); }
  std::vector<std::uint8_t> RawPage(std::int32_t pageNo) {
    auto bytes = ReadAll(path_);
    const auto at = static_cast<std::ptrdiff_t>(pm_->GetPageOffset(pageNo));
    return {bytes.begin() + at, bytes.begin() + at + pm_->PageSize()};
  }

  ScratchDir dir_;
  std::string path_;
  // The real file system, watched by the tests of write order.
  kavel::os::FaultEnv env_{kavel::os::Env::Posix()};
  std::unique_ptr<TKDXDiskPageManager> pm_;
  bool repair_ = false;
};

TEST_F(PagesTest, SessionsSeeOnlyCommittedChanges) {
  Create();
  const auto pages = AddPages(2);
  const std::int32_t page = pages[0];
  const std::uint8_t original = FirstDataByte(1, page);

  SetFirstDataByte(1, page, 0xAB);
  EXPECT_EQ(FirstDataByte(1, page), 0xAB);
  EXPECT_EQ(FirstDataByte(2, page), original);  // session 2 reads the committed bytes
  pm_->ApplyChanges(1);
  EXPECT_EQ(FirstDataByte(2, page), 0xAB);

  SetFirstDataByte(2, page, 0xCD);
  pm_->CancelChanges(2);
  EXPECT_EQ(FirstDataByte(2, page), 0xAB);
  EXPECT_EQ(FirstDataByte(1, page), 0xAB);

  Reopen();
  EXPECT_EQ(FirstDataByte(3, page), 0xAB);
  EXPECT_EQ(pm_->GetDbHeader().WriteChangesState, WriteChangesFinished);
}

TEST_F(PagesTest, AddAndRemoveAreUndoneByRollback) {
  Create();
  const auto kept = AddPages(1);
  // Added then rolled back: free again on disk.
  TKDXPagePin p = pm_->AddPage(5, ptTableRecord);
  const std::int32_t added = p->PageNo();
  p.Release();
  EXPECT_TRUE(UsedInMaps(added));
  pm_->CancelChanges(5);
  EXPECT_FALSE(UsedInMaps(added));

  // Removed then rolled back: still allocated and unchanged.
  const auto before = RawPage(kept[0]);
  pm_->RemovePage(5, kept[0]);
  pm_->CancelChanges(5);
  EXPECT_TRUE(UsedInMaps(kept[0]));
  EXPECT_EQ(RawPage(kept[0]), before);

  // Removed and committed: free, with the freed state on disk.
  pm_->RemovePage(5, kept[0]);
  pm_->ApplyChanges(5);
  EXPECT_FALSE(UsedInMaps(kept[0]));
  if (kept[0] < pm_->GetDbHeader().TotalPageCount) {
    EXPECT_EQ(KDXGetI32(RawPage(kept[0]).data() + 4), KDXFreedPageState);
  }
  EXPECT_TRUE(KDXCheckDatabase(*pm_).empty());
}

TEST_F(PagesTest, PinsBelongToOneSession) {
  Create();
  const std::int32_t page = AddPages(1)[0];
  TKDXPagePin held = pm_->GetPage(1, page, ptTableRecord, true);
  EXPECT_EQ(NativeErrorOf([&] { (void)pm_->GetPage(2, page, ptTableRecord, true); }), 20090);
  // A commit with a pinned page is refused before the marker is touched.
  held->SetDirty();
  EXPECT_EQ(NativeErrorOf([&] { pm_->ApplyChanges(1); }), 20152);
  EXPECT_EQ(TKDXDBHeader::DecodeFrom(ReadAll(path_)).WriteChangesState, WriteChangesFinished);
  held.Release();
  EXPECT_EQ(NativeErrorOf([&] { (void)pm_->GetPage(2, page, ptTableRecord, true); }), 0);
  pm_->CancelChanges(1);

  // Removing a page another session holds, or one beyond the file, is
  // refused without touching the file.
  const auto before = ReadAll(path_);
  TKDXPagePin other = pm_->GetPage(2, page, ptTableRecord, true);
  pm_->RemovePage(1, page);
  EXPECT_EQ(NativeErrorOf([&] { pm_->ApplyChanges(1); }), 20088);
  other.Release();
  pm_->CancelChanges(1);
  EXPECT_EQ(NativeErrorOf([&] { pm_->RemovePage(1, 100000); }), 30430);
  EXPECT_EQ(ReadAll(path_), before);

  // Two pins of a clean page need two releases before a commit.
  TKDXPagePin first = pm_->GetPage(1, page, ptTableRecord, true);
  TKDXPagePin second = pm_->GetPage(1, page, ptTableRecord, true);
  EXPECT_EQ(second.Get(), first.Get());
  first.Release();
  EXPECT_EQ(NativeErrorOf([&] { pm_->ApplyChanges(1); }), 20152);
  second.Release();
  EXPECT_EQ(NativeErrorOf([&] { pm_->ApplyChanges(1); }), 0);
}

// A process stopped in the middle of a transaction leaves the pages it took
// taken on disk and never written: the check names that as unused space, not
// as damage, and the data stays whole.
// A file shared for writing takes pages in its maps on disk at once, so that
// other processes never take them too: a stopped transaction's pages stay
// taken, wasted. The sole writer keeps what it took in memory until a
// commit or its close writes the maps: a process that dies mid-transaction
// leaves the file as the last commit did.
TEST_F(PagesTest, PagesTakenByAStoppedTransactionOnlyWasteSpace) {
  const TKDXPassword password{"pw", TKDXCryptoAlgorithm::craRijndael_128};
  struct Case {
    bool shared;
    bool crash;  // else a rollback and a clean close
    int wasted;
  };
  // The commit of session 2 writes the maps with the 40 pages session 1 had
  // taken by then; the 10 taken after it are only in memory.
  for (const Case c : {Case{true, true, 50}, Case{false, true, 40}, Case{true, false, 0}, Case{false, false, 0}}) {
    SCOPED_TRACE(::testing::Message() << (c.shared ? "shared for writing, " : "sole writer, ")
                                      << (c.crash ? "crash" : "rollback"));
    Create(password);
    Reopen(password, c.shared);
    ASSERT_EQ(pm_->IsSoleWriter(), !c.shared);
    const auto kept = AddPages(2);
    // Enough pages to grow the file, and a commit of another session meanwhile.
    for (int i = 0; i < 40; ++i) (void)pm_->AddPage(1, ptTableRecord);
    AddPages(1, 2);
    const auto afterCommit = ReadAll(path_);
    for (int i = 0; i < 10; ++i) (void)pm_->AddPage(1, ptTableRecord);
    const auto stopped = ReadAll(path_);  // what the disk holds at this moment
    if (!c.shared) {
      // The file may have grown, with nothing written in its new part.
      ASSERT_GE(stopped.size(), afterCommit.size());
      EXPECT_TRUE(std::equal(afterCommit.begin(), afterCommit.end(), stopped.begin()))
          << "the sole writer wrote before a commit";
      EXPECT_TRUE(std::all_of(stopped.begin() + static_cast<std::ptrdiff_t>(afterCommit.size()), stopped.end(),
                              [](std::uint8_t b) { return b == 0; }));
    }
    // The sole writer gives the pages back without a write: on a full disk too.
    if (!c.shared) env_.FailFrom(kavel::os::FaultEnv::Op::Write, 1, ENOSPC);
    pm_->CancelChanges(1);
    env_.Disarm();
    pm_.reset();
    if (c.crash) WriteAll(path_, stopped);
    Reopen(password, c.shared);
    ASSERT_FALSE(repair_);
    int neverWritten = 0;
    for (const auto& p : KDXCheckDatabase(*pm_)) {
      EXPECT_TRUE(p.OnlyWastesSpace) << p.PageNo << ": " << p.Text;
      neverWritten += p.Text.find("never written") != std::string::npos;
    }
    EXPECT_EQ(neverWritten, c.wasted);
    for (std::int32_t n : kept) EXPECT_EQ(FirstDataByte(1, n), static_cast<std::uint8_t>(n & 0xFF));
  }
}

TEST_F(PagesTest, LeastRecentlyUsedUnpinnedPageIsEvicted) {
  Create();
  const auto pages = AddPages(8);
  ASSERT_GE(pages.size(), 8u);
  const std::int32_t a = pages[5], b = pages[1], c = pages[7], d = pages[3];  // fetched as "7, 3, 9, 5"
  Reopen();
  pm_->SetCacheCapacity(3);
  for (std::int32_t n : {a, b, c}) (void)pm_->GetPage(1, n, ptTableRecord, true);
  {
    // Room is made before a page comes in: the bound holds while the new
    // page is still pinned, not only once it is let go.
    TKDXPagePin newest = pm_->GetPage(1, d, ptTableRecord, true);
    EXPECT_EQ(pm_->HeldPageCount(), 3u);
  }
  EXPECT_EQ(pm_->SharedPages().Find(a), nullptr);
  for (std::int32_t n : {b, c, d}) EXPECT_NE(pm_->SharedPages().Find(n), nullptr);

  // A page used again is the newest, whenever it came in: first-in-first-out
  // would evict `a` here.
  Reopen();
  pm_->SetCacheCapacity(3);
  for (std::int32_t n : {a, b, c, a}) (void)pm_->GetPage(1, n, ptTableRecord, true);
  (void)pm_->GetPage(1, d, ptTableRecord, true);
  EXPECT_EQ(pm_->SharedPages().Find(b), nullptr);
  for (std::int32_t n : {a, c, d}) EXPECT_NE(pm_->SharedPages().Find(n), nullptr);

  Reopen();
  pm_->SetCacheCapacity(3);
  TKDXPagePin pinned = pm_->GetPage(1, a, ptTableRecord, true);
  for (std::int32_t n : {b, c, d}) (void)pm_->GetPage(1, n, ptTableRecord, true);
  EXPECT_NE(pm_->SharedPages().Find(a), nullptr);
  EXPECT_EQ(pm_->SharedPages().Find(b), nullptr);
  pinned.Release();
}

// One page alone and three that go out in one write, plain and enciphered:
// the file and the cached pages agree on every State, wrap included.
TEST_F(PagesTest, EveryWriteAdvancesThePageState) {
  for (const TKDXPassword& password : {TKDXPassword{}, TKDXPassword{"secret", TKDXCryptoAlgorithm::craRijndael_128}}) {
    for (const int count : {1, 3}) {
      SCOPED_TRACE(std::to_string(count) + (password.Password.empty() ? " plain" : " enciphered"));
      Create(password);
      const auto pages = AddPages(count);
      ASSERT_EQ(pages.back(), pages.front() + count - 1);
      std::vector<std::int32_t> start;
      for (std::int32_t n : pages) start.push_back(KDXGetI32(RawPage(n).data() + 4));
      for (int i = 0; i < 3; ++i) {
        for (std::int32_t n : pages) SetFirstDataByte(1, n, static_cast<std::uint8_t>(i));
        pm_->ApplyChanges(1);
      }
      for (std::size_t k = 0; k < pages.size(); ++k) {
        EXPECT_EQ(KDXGetI32(RawPage(pages[k]).data() + 4), start[k] + 3);
        TKDXPagePin p = pm_->GetPage(1, pages[k], ptTableRecord, true);
        EXPECT_EQ(p->State(), start[k] + 3);  // the cache took the State it wrote
        p->SetState(KDXMaxPageState);
        p->SetDirty();
      }
      pm_->ApplyChanges(1);
      for (std::int32_t n : pages) EXPECT_EQ(KDXGetI32(RawPage(n).data() + 4), 0);
    }
  }
}

TEST_F(PagesTest, FailedCommitLeavesTheMarkerForRepair) {
  Create();
  const std::int32_t page = AddPages(1)[0];
  TKDXPagePin p = pm_->GetPage(1, page, ptTableRecord, true);
  p->SetState(KDXFreedPageState);  // as if another process had freed it
  p->SetDirty();
  p.Release();
  pm_->SetDurableCommits(true);
  EXPECT_EQ(NativeErrorOf([&] { pm_->ApplyChanges(1); }), kdxErrFreedPageWrite);
  EXPECT_EQ(TKDXDBHeader::DecodeFrom(ReadAll(path_)).WriteChangesState, WriteChangesStarted);
  pm_->CancelChanges(1);
  Reopen();
  EXPECT_TRUE(repair_);
}

// With durable commits the rollback journal of what the commit overwrites
// is flushed before the marker and the pages are written; they are flushed
// before the end marker, which is flushed before the commit returns. A file
// whose marker reads "finished" holds every page of the commit, and a
// journal of its state tells a cut one even when its marker never landed.
TEST_F(PagesTest, DurableCommitOrdersMarkerAndPagesByFlushes) {
  Create();
  const auto pages = AddPages(3);
  ASSERT_EQ(pages[2], pages[0] + 2);
  for (std::int32_t n : pages) SetFirstDataByte(1, n, 0x77);
  std::string trace;
  env_.SetObserver([&](kavel::os::FaultEnv::Op op, const std::string& file, std::int64_t position,
                       std::span<const std::uint8_t> bytes) {
    if (op == kavel::os::FaultEnv::Op::SyncFolder) {
      trace += 'D';
    } else if (op == kavel::os::FaultEnv::Op::Create) {
      trace += 'C';
    } else if (file.ends_with("-journal")) {
      trace += op == kavel::os::FaultEnv::Op::Flush ? 'j' : 'J';
    } else if (op == kavel::os::FaultEnv::Op::Flush) {
      trace += 'F';
    } else if (op == kavel::os::FaultEnv::Op::Truncate) {
      trace += 'S';
    } else if (position == 0 && bytes.size() == 76) {
      // The header: '1' or '2' by the marker just written.
      trace += pm_->GetDbHeader().WriteChangesState == WriteChangesStarted ? '1' : '2';
    } else if (position >= pm_->OffsetToFirstPage()) {
      // Consecutive pages go out in one write: P[number of pages].
      trace += "P[" + std::to_string(bytes.size() / pm_->PageSize()) + "]";
    } else {
      trace += '?';
    }
  });
  pm_->SetDurableCommits(true);
  pm_->ApplyChanges(1);
  // The journal's name is made durable once, when it is created: the sole
  // writer keeps it between commits.
  EXPECT_EQ(trace, "CDJj1P[3]F2F");
  trace.clear();
  for (std::int32_t n : pages) SetFirstDataByte(1, n, 0x78);
  pm_->SetDurableCommits(false);
  pm_->ApplyChanges(1);
  EXPECT_EQ(trace, "1P[3]2");

  // A load that grows the file again and again: the sole writer only sizes
  // the file while it takes pages; the commit writes the maps and flushes
  // the growth once, before the header that counts it.
  trace.clear();
  pm_->SetDurableCommits(true);
  std::vector<std::int32_t> loaded;
  for (int i = 0; i < 200; ++i) {
    TKDXPagePin p = pm_->AddPage(1, ptTableRecord);
    loaded.push_back(p->PageNo());
    p.Release();
  }
  EXPECT_GE(std::count(trace.begin(), trace.end(), 'S'), 5);
  EXPECT_EQ(trace.find_first_not_of('S'), std::string::npos) << trace;
  trace.clear();
  pm_->ApplyChanges(1);
  // The two map pages, the growth's flush, the marker, 200 pages in runs
  // of at most 256 KiB.
  EXPECT_EQ(trace, "JjP[1]P[1]F1P[64]P[64]P[64]P[8]F2F");
  env_.SetObserver(nullptr);
}

TEST_F(PagesTest, EncipheredWritesLeaveTheCachePlain) {
  Create({"pw", TKDXCryptoAlgorithm::craRijndael_128});
  // Two pages with equal data areas give equal enciphered data areas.
  TKDXPagePin x = pm_->AddPage(1, ptTableRecord);
  TKDXPagePin y = pm_->AddPage(1, ptTableRecord);
  for (TKDXPage* p : {x.Get(), y.Get()})
    for (std::uint16_t i = 0; i < p->GetPageDataSize(); ++i) p->GetPageData()[i] = static_cast<std::uint8_t>(i * 3);
  const std::int32_t xn = x->PageNo(), yn = y->PageNo();
  const std::vector<std::uint8_t> plain(x->GetPageData(), x->GetPageData() + x->GetPageDataSize());
  x.Release();
  y.Release();
  pm_->ApplyChanges(1);
  const auto rx = RawPage(xn), ry = RawPage(yn);
  EXPECT_TRUE(std::equal(rx.begin() + 40, rx.end(), ry.begin() + 40));
  EXPECT_FALSE(std::equal(rx.begin() + 40, rx.end(), plain.begin()));
  EXPECT_EQ(KDXGetU32(rx.data() + 14), KDXCRC32(plain.data(), plain.size()));
  TKDXPagePin cached = pm_->GetPage(1, xn, ptTableRecord, false);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), cached->GetPageData()));
  cached.Release();

  // A direct-access page is written plain and stays plain.
  TKDXInternalDBDirectAccessFile locks(*pm_, ptTableLocksFile);
  const std::int32_t start = locks.CreateFile(100);
  pm_->ApplyChanges(kSys);
  locks.OpenFile(start);
  const std::uint8_t marks[] = {1, 2, 3};
  locks.WriteBuffer(marks, 3, 50);
  EXPECT_EQ(0, std::memcmp(RawPage(start).data() + 40 + 10 + 50, marks, 3));
  EXPECT_TRUE(KDXCheckDatabase(*pm_).empty());
}

TEST_F(PagesTest, TransactedFileGrowsShrinksAndUsesTheCodec) {
  Create();
  TKDXInternalDBTransactedAccessFile file(*pm_, ptTableMetaDataFile);
  file.CreateFile(1);
  std::vector<std::uint8_t> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
  file.WriteFile(1, data.data(), 5000);
  EXPECT_EQ(file.GetPageCountForDataSize(5000), 2);
  const std::int32_t second = file.GoToPage(1, 1);
  EXPECT_NE(second, INVALID_PAGE_NO);
  EXPECT_EQ(NativeErrorOf([&] { file.GoToPage(1, 2); }), 20300);
  file.WriteFile(1, data.data(), 10);
  std::vector<std::uint8_t> back(10);
  file.ReadFile(1, back.data(), 10, true);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  EXPECT_EQ(NativeErrorOf([&] { file.ReadFile(1, back.data(), 11, true); }), 30387);
  file.WriteFile(1, data.data(), 5000);  // grows again over the kept second page
  EXPECT_EQ(file.GoToPage(1, 1), second);
  pm_->ApplyChanges(1);
  back.assign(5000, 0);
  file.ReadFile(2, back.data(), 5000, true);
  EXPECT_EQ(back, data);

  // Compressed content: zlib stores fewer bytes and reads back.
  struct Sizes {
    std::int32_t stored = 0, logical = 0;
    std::uint8_t algorithm = 0;
  };
  auto sizes = [&] {
    Sizes z;
    bool changed = false;
    file.GetFileSize(1, z.stored, z.logical, z.algorithm, changed, true);
    return z;
  };
  file.WriteFile(1, data.data(), 5000, 1, 6);
  EXPECT_LT(sizes().stored, 5000);
  EXPECT_EQ(sizes().logical, 5000);
  EXPECT_EQ(sizes().algorithm, 1);
  back.assign(5000, 0);
  file.ReadFile(1, back.data(), 5000, true);
  EXPECT_EQ(back, data);
  // An algorithm byte no codec knows is refused on write, and a stored one
  // on read, without touching the content.
  EXPECT_EQ(NativeErrorOf([&] { file.WriteFile(1, data.data(), 100, 9); }), 20187);
  EXPECT_EQ(sizes().logical, 5000);
  file.SetFileSize(1, sizes().stored, 9, 5000);
  EXPECT_EQ(NativeErrorOf([&] { file.ReadFile(1, back.data(), 100, true); }), 20189);
  pm_->CancelChanges(1);
}

TEST_F(PagesTest, DirectAccessFilePositionsAndLocks) {
  Create();
  TKDXInternalDBDirectAccessFile file(*pm_, ptTableLocksFile);
  const std::int32_t start = file.CreateFile(6000);
  pm_->ApplyChanges(kSys);
  TKDXInternalDBDirectAccessFile opened(*pm_, ptTableLocksFile);
  opened.OpenFile(start);
  ASSERT_EQ(opened.FilePages().size(), 2u);
  const std::uint8_t a = 0x5A, b = 0xA5;
  opened.WriteBuffer(&a, 1, 4045);
  opened.WriteBuffer(&b, 1, 4046);
  EXPECT_EQ(RawPage(opened.FilePages()[0])[4095], a);
  EXPECT_EQ(RawPage(opened.FilePages()[1])[40], b);
  std::uint8_t two[2] = {};
  opened.ReadBuffer(two, 2, 4045);
  EXPECT_EQ(two[0], a);
  EXPECT_EQ(two[1], b);
  EXPECT_EQ(NativeErrorOf([&] { opened.WriteBuffer(two, 2, 5999); }), 20158);
  EXPECT_EQ(NativeErrorOf([&] { opened.ReadBuffer(two, 1, 6001); }), 20159);

  EXPECT_TRUE(opened.LockByte(4046));
  EXPECT_TRUE(opened.IsByteLocked(4046));
  EXPECT_TRUE(opened.IsRegionLocked(4000, 100));
  EXPECT_FALSE(opened.IsRegionLocked(4000, 46));
  EXPECT_FALSE(opened.LockByte(4046));  // not re-entrant
  EXPECT_TRUE(opened.UnlockByte(4046));
  EXPECT_FALSE(opened.IsByteLocked(4046));

  TKDXInternalDBTransactedAccessFile closed(*pm_, ptTableMetaDataFile);
  EXPECT_EQ(NativeErrorOf([&] { closed.GetSize(1); }), 30389);
  TKDXInternalDBDirectAccessFile closedDirect(*pm_, ptTableLocksFile);
  EXPECT_EQ(NativeErrorOf([&] { closedDirect.LockByte(0); }), 20156);
}

TEST_F(PagesTest, TableListKeepsOrderAndIgnoresCase) {
  Create();
  TKDXSystemDirectory directory(*pm_);
  directory.LoadDirectory();
  TKDXTableListFile list(*pm_);
  list.OpenFile(directory.GetFileFirstPageNo(TKDXDBFileType::dbftTablesList));
  list.AddTable(1, "Clients", 10, 11, 12);
  list.AddTable(2, "Loans", 20, 21, 22);
  list.AddTable(3, "Agents", 30, 31, 32);
  EXPECT_EQ(NativeErrorOf([&] { list.AddTable(4, "LOANS", 0, 0, 0); }), 30395);
  list.RemoveTable("clients");
  list.RenameTable("agents", "Staff");
  EXPECT_EQ(NativeErrorOf([&] { list.RemoveTable("nobody"); }), 30405);
  EXPECT_EQ(NativeErrorOf([&] { list.RenameTable("nobody", "x"); }), 30397);
  list.Save();
  pm_->ApplyChanges(kSys);
  EXPECT_EQ(list.GetTablesList(), (std::vector<std::string>{"Loans", "Staff"}));
  std::int32_t id = 0, locks = 0, most = 0, meta = 0;
  list.OpenTable("sTaFf", id, locks, most, meta);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(locks, 30);
  EXPECT_EQ(most, 31);
  EXPECT_EQ(meta, 32);
  EXPECT_EQ(NativeErrorOf([&] { list.OpenTable("Clients", id, locks, most, meta); }), 30396);
  EXPECT_EQ(NativeErrorOf([&] { list.OpenFile(4); }), 30393);
}

// Small pages and one-page extents put several map pages in a few hundred
// pages: data area 88 bytes, a PFS page maps 704 pages, an EAM page 352.
TEST_F(PagesTest, AllocationKeepsTheMapsConsistent) {
  Create({}, 1, 128);
  const auto& g = pm_->FreeSpaceManager().Geometry();
  ASSERT_EQ(g.PFSPagesAddressed(), 704);
  ASSERT_EQ(g.EAMPagesAddressed(), 352);
  // Fill the file exactly: every page below TotalPageCount used, the last
  // EAM page (covering 352..703) without a free page inside the file.
  std::vector<std::int32_t> pages;
  while (pages.size() < 400 || pm_->GetDbHeader().LastUsedPageNo != pm_->GetDbHeader().TotalPageCount - 1) {
    TKDXPagePin p = pm_->AddPage(kSys, ptTableRecord);
    pages.push_back(p->PageNo());
    p.Release();
  }
  pm_->ApplyChanges(kSys);
  ASSERT_LE(pm_->GetDbHeader().TotalPageCount, 704);
  std::set<std::int32_t> distinct(pages.begin(), pages.end());
  EXPECT_EQ(distinct.size(), pages.size());
  for (std::int32_t n : {0, 1, 352}) {
    EXPECT_TRUE(g.IsPagePfsOrEam(n)) << n;
    EXPECT_EQ(distinct.count(n), 0u) << n;
  }
  for (const auto& p : KDXCheckDatabase(*pm_)) ADD_FAILURE() << p.PageNo << ": " << p.Text;

  // A page freed under the first EAM page is found again although the last
  // EAM page is searched first.
  const std::int32_t early = pages[10];
  pm_->RemovePage(kSys, early);
  pm_->ApplyChanges(kSys);
  TKDXPagePin again = pm_->AddPage(kSys, ptTableRecord);
  EXPECT_EQ(again->PageNo(), early);
  again.Release();
  pm_->ApplyChanges(kSys);
  {
    auto more = AddPages(500);
    pages.insert(pages.end(), more.begin(), more.end());
    EXPECT_TRUE(g.IsPagePfsOrEam(704) && g.IsPagePfsOrEam(705));
    EXPECT_EQ(std::count_if(pages.begin(), pages.end(), [&](std::int32_t n) { return g.IsPagePfsOrEam(n); }), 0);
  }

  // Random frees and allocations leave maps and header in agreement.
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(pages.begin(), pages.end(), rng);
    for (int i = 0; i < 150; ++i) pm_->RemovePage(kSys, pages[static_cast<std::size_t>(i)]);
    pm_->ApplyChanges(kSys);
    pages.erase(pages.begin(), pages.begin() + 150);
    auto more = AddPages(100);
    pages.insert(pages.end(), more.begin(), more.end());
    const auto problems = KDXCheckDatabase(*pm_);
    for (const auto& p : problems) ADD_FAILURE() << p.PageNo << ": " << p.Text;
  }
}

TEST_F(PagesTest, FileShrinksOnlyByWholeSteps) {
  Create();
  const auto pages = AddPages(120);
  const std::int32_t total = pm_->GetDbHeader().TotalPageCount;
  // Free the last 100 pages, then the last used one of the rest.
  for (std::size_t i = pages.size() - 100; i < pages.size(); ++i) pm_->RemovePage(kSys, pages[i]);
  pm_->ApplyChanges(kSys);
  const std::int32_t afterFree = pm_->GetDbHeader().TotalPageCount;
  EXPECT_LT(afterFree, total);
  const std::int32_t last = pm_->GetDbHeader().LastUsedPageNo;
  const std::int32_t spare = afterFree - last - 1;
  EXPECT_LT(spare, pm_->FreeSpaceManager().GetDelPagesStep());
  EXPECT_EQ((total - afterFree) % pm_->FreeSpaceManager().GetDelPagesStep(), 0);
  EXPECT_EQ(static_cast<std::int64_t>(ReadAll(path_).size()), pm_->GetPageOffset(afterFree));
  EXPECT_TRUE(KDXCheckDatabase(*pm_).empty());
}

// Shrinking and growing again across the second PFS page (704) and the
// third EAM page (705) keeps maps, header and file end in agreement.
TEST_F(PagesTest, ShrinkAndRegrowAroundMapPagesStaysConsistent) {
  for (std::int32_t keep : {690, 703, 706, 720}) {
    SCOPED_TRACE(keep);
    Create({}, 1, 128);
    const auto& g = pm_->FreeSpaceManager().Geometry();
    const auto pages = AddPages(950);
    for (std::int32_t n : pages)
      if (n > keep) pm_->RemovePage(kSys, n);
    pm_->ApplyChanges(kSys);
    EXPECT_FALSE(g.IsPagePfsOrEam(pm_->GetDbHeader().TotalPageCount - 1));
    AddPages(300);
    for (const auto& p : KDXCheckDatabase(*pm_)) ADD_FAILURE() << p.PageNo << ": " << p.Text;
  }
}

// Repair path: a start page whose enciphered bytes are damaged is reset to
// an empty file although its CRC does not match.
TEST_F(PagesTest, InitFileHeaderResetsADamagedStartPage) {
  Create({"pw", TKDXCryptoAlgorithm::craDES_Single});
  pm_.reset();
  auto bytes = ReadAll(path_);
  bytes[380 + 4 * 4096 + 60] ^= 0x10;  // the table list page
  WriteAll(path_, bytes);
  Reopen({"pw", TKDXCryptoAlgorithm::craDES_Single});
  TKDXTableListFile list(*pm_);
  EXPECT_EQ(NativeErrorOf([&] { list.OpenFile(4); }), 30446);
  TKDXInternalDBTransactedAccessFile file(*pm_, ptTableList);
  file.OpenFile(4);
  file.InitFileHeader(kSys);
  EXPECT_FALSE(pm_->IgnoreCRCErrors());
  pm_->ApplyChanges(kSys);
  Reopen({"pw", TKDXCryptoAlgorithm::craDES_Single});
  TKDXTableListFile repaired(*pm_);
  repaired.OpenFile(4);
  EXPECT_TRUE(repaired.Items().empty());
  EXPECT_TRUE(KDXCheckDatabase(*pm_).empty());
}

TEST_F(PagesTest, CorruptChainsAreReportedNotFollowed) {
  Create();
  TKDXInternalDBTransactedAccessFile file(*pm_, ptTableMetaDataFile);
  const std::int32_t start = file.CreateFile(kSys);
  std::vector<std::uint8_t> data(9000, 7);
  file.WriteFile(kSys, data.data(), 9000);
  pm_->ApplyChanges(kSys);
  const std::int32_t third = file.GoToPage(kSys, 2);
  pm_.reset();

  // The third page points back at the start: a cycle.
  auto bytes = ReadAll(path_);
  const std::size_t at = 380 + static_cast<std::size_t>(third) * 4096 + 10;
  KDXPutI32(bytes.data() + at, start);
  WriteAll(path_, bytes);
  Reopen();
  TKDXInternalDBTransactedAccessFile cyclic(*pm_, ptTableMetaDataFile);
  EXPECT_EQ(NativeErrorOf([&] { cyclic.DeleteFile(kSys, start); }), kdxErrChainCycle);
  pm_->CancelChanges(kSys);

  // A chain into a map page is refused by the cache.
  KDXPutI32(bytes.data() + at, 1);
  WriteAll(path_, bytes);
  Reopen();
  TKDXInternalDBTransactedAccessFile intoMap(*pm_, ptTableMetaDataFile);
  EXPECT_EQ(NativeErrorOf([&] { intoMap.DeleteFile(kSys, start); }), 30434);
  pm_->CancelChanges(kSys);
}

// Two managers on one file stand for two processes: a cached page is
// checked against its on-disk State and re-read when another wrote it,
// unless the session's table lock and counter prove it fresh.
TEST_F(PagesTest, OtherProcessesWritesAreSeenThroughPageStates) {
  Create({"pw", TKDXCryptoAlgorithm::craTwofish_256});
  const std::int32_t page = AddPages(1)[0];
  pm_.reset();
  auto open = [&] {
    auto pm = std::make_unique<TKDXDiskPageManager>();
    bool multiUser = true, repair = false, readOnly = false;
    pm->OpenDatabase(path_, {"pw", DefaultCryptoAlgorithm}, multiUser, false, repair, readOnly);
    EXPECT_TRUE(pm->MultiUser());
    return pm;
  };
  auto a = open();
  auto b = open();
  auto firstByte = [&](TKDXDiskPageManager& pm) {
    TKDXPagePin p = pm.GetPage(1, page, ptTableRecord, true);
    const std::uint8_t v = p->GetPageData()[0];
    p.Release();
    return v;
  };
  const std::uint8_t original = firstByte(*b);
  auto& cache = b->TablePagesCacheManager();
  cache.TableIsSLocked(1, 77);
  cache.SetIsMostUpdatedLoaded(1, 77, 5);
  cache.BeginWorkWithTable(1, 77);
  EXPECT_EQ(firstByte(*b), original);  // stamps the cached page with table state 5

  TKDXPagePin p = a->GetPage(1, page, ptTableRecord, true);
  p->GetPageData()[0] = static_cast<std::uint8_t>(original + 1);
  p->SetDirty();
  p.Release();
  a->ApplyChanges(1);

  // Still under the same lock and counter: the cached copy is trusted.
  EXPECT_EQ(firstByte(*b), original);
  cache.EndWorkWithTable(1, 77);
  cache.TableIsSUnlocked(1, 77);
  // Without that proof the State differs and the page is read again.
  EXPECT_EQ(firstByte(*b), static_cast<std::uint8_t>(original + 1));
}

// Two processes writing one file take pages turn about, each growing the
// file and filling map pages the other then reads: neither may take a page
// the other holds, however its earlier takes left the maps in its memory.
TEST_F(PagesTest, WritersSharingTheFileNeverTakeTheSamePage) {
  Create({}, 1, 128);
  pm_.reset();
  auto open = [&] {
    auto pm = std::make_unique<TKDXDiskPageManager>();
    bool multiUser = true, repair = false, readOnly = false;
    pm->OpenDatabase(path_, {}, multiUser, false, repair, readOnly);
    EXPECT_TRUE(pm->MultiUser());
    return pm;
  };
  auto a = open();
  auto b = open();
  std::set<std::int32_t> taken;
  // Enough pages to cross map pages of both kinds.
  const auto& g = a->FreeSpaceManager().Geometry();
  const auto rounds = static_cast<int>(g.PFSPagesAddressed()) + 50;
  std::vector<std::int32_t> freed;
  for (int round = 0; round < rounds; ++round) {
    for (TKDXDiskPageManager* pm : {a.get(), b.get()}) {
      TKDXPagePin p = pm->AddPage(1, ptTableRecord);
      EXPECT_TRUE(taken.insert(p->PageNo()).second) << "page " << p->PageNo() << " taken twice, round " << round;
      std::memset(p->GetPageData(), 0x5A, p->GetPageDataSize());
      if (round % 7 == 3) freed.push_back(p->PageNo());
      p.Release();
      pm->ApplyChanges(1);
    }
    // A page one writer frees is free for both.
    if (round % 7 == 6) {
      a->RemovePage(1, freed.back());
      a->ApplyChanges(1);
      taken.erase(freed.back());
      freed.pop_back();
    }
  }
  EXPECT_GT(*taken.rbegin(), g.PFSPagesAddressed());
  b.reset();
  for (const auto& p : KDXCheckDatabase(*a)) ADD_FAILURE() << p.PageNo << ": " << p.Text;
}

// A page the cache drops leaves its object to the next page read: nothing
// of the old page may come along, neither that it is written plain (a
// direct-access page) nor the table state that lets a shared reader trust
// it without asking the disk.
TEST_F(PagesTest, APageObjectTheCacheDroppedCarriesNothingToTheNextPage) {
  const TKDXPassword password{"pw", TKDXCryptoAlgorithm::craRijndael_128};
  Create(password);
  const auto records = AddPages(3);
  pm_->DropCleanPages();
  TKDXInternalDBDirectAccessFile locks(*pm_, ptTableLocksFile);
  const std::int32_t start = locks.CreateFile(100);
  pm_->ApplyChanges(kSys);
  // The plain page, the one page cached, leaves its object when it goes;
  // the first record page read takes it.
  pm_->SetCacheCapacity(0);
  (void)pm_->GetPage(kSys, start, ptAnyPage, true);
  ASSERT_EQ(pm_->HeldPageCount(), 0u);
  pm_->SetCacheCapacity(8);
  for (std::int32_t n : records) {
    TKDXPagePin p = pm_->GetPage(1, n, ptTableRecord, true);
    std::memset(p->GetPageData(), 0x5A, p->GetPageDataSize());
    p->SetDirty();
    p.Release();
    pm_->ApplyChanges(1);
  }
  for (std::int32_t n : records) {
    const auto raw = RawPage(n);
    EXPECT_FALSE(std::all_of(raw.begin() + 40, raw.end(), [](std::uint8_t b) { return b == 0x5A; }))
        << "page " << n << " reached the disk plain";
  }
  EXPECT_TRUE(KDXCheckDatabase(*pm_).empty());

  // Scratch space a page's buffer grew for goes with the page: a page read
  // into its object and grown reads zeros there.
  {
    TKDXPagePin p = pm_->GetPage(1, records[0], ptTableRecord, true);
    TKDXPageController(p.Get()).EnlargePageBuffer(8192);
    std::memset(p->PageBuffer() + 4096, 0xAB, 4096);
  }
  pm_->SetCacheCapacity(0);
  (void)pm_->GetPage(1, records[1], ptTableRecord, true);
  ASSERT_EQ(pm_->HeldPageCount(), 0u);
  pm_->SetCacheCapacity(8);
  std::vector<TKDXPagePin> pins;
  for (std::int32_t n : records) {
    pins.push_back(pm_->GetPage(1, n, ptTableRecord, true));
    TKDXPageController(pins.back().Get()).EnlargePageBuffer(8192);
    const std::uint8_t* tail = pins.back()->PageBuffer() + 4096;
    EXPECT_TRUE(std::all_of(tail, tail + 4096, [](std::uint8_t b) { return b == 0; })) << "page " << n;
  }
  pins.clear();

  // Two managers stand for two processes, as in the test above.
  pm_.reset();
  auto open = [&] {
    auto pm = std::make_unique<TKDXDiskPageManager>();
    bool multiUser = true, repair = false, readOnly = false;
    pm->OpenDatabase(path_, password, multiUser, false, repair, readOnly);
    pm->SetCacheCapacity(1);
    return pm;
  };
  auto writer = open();
  auto reader = open();
  auto firstByte = [&](std::int32_t pageNo) {
    TKDXPagePin p = reader->GetPage(1, pageNo, ptTableRecord, true);
    const std::uint8_t v = p->GetPageData()[0];
    p.Release();
    return v;
  };
  auto& cache = reader->TablePagesCacheManager();
  cache.TableIsSLocked(1, 77);
  cache.SetIsMostUpdatedLoaded(1, 77, 5);
  cache.BeginWorkWithTable(1, 77);
  (void)firstByte(records[0]);  // stamped with table state 5
  cache.EndWorkWithTable(1, 77);
  cache.TableIsSUnlocked(1, 77);
  (void)firstByte(records[1]);  // drops records[0]
  EXPECT_EQ(firstByte(records[2]), 0x5A);  // read into the object records[0] left
  TKDXPagePin p = writer->GetPage(1, records[2], ptTableRecord, true);
  p->GetPageData()[0] = 0x11;
  p->SetDirty();
  p.Release();
  writer->ApplyChanges(1);
  // The state of the table proves nothing about a page read outside its
  // work: the State on disk decides.
  cache.TableIsSLocked(1, 77);
  cache.SetIsMostUpdatedLoaded(1, 77, 5);
  cache.BeginWorkWithTable(1, 77);
  EXPECT_EQ(firstByte(records[2]), 0x11);
  cache.EndWorkWithTable(1, 77);
  cache.TableIsSUnlocked(1, 77);
}

TEST_F(PagesTest, EnlargedBufferKeepsThePageAndStaysOffDisk) {
  Create();
  const std::int32_t page = AddPages(1)[0];
  TKDXPagePin p = pm_->GetPage(1, page, ptTableRecord, true);
  TKDXPageController controller(p.Get());
  EXPECT_EQ(NativeErrorOf([&] { controller.EnlargePageBuffer(100); }), 20039);
  const std::vector<std::uint8_t> before(p->PageBuffer(), p->PageBuffer() + p->GetPageSize());
  controller.EnlargePageBuffer(8192);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), controller.PageBuffer()));
  std::memset(controller.PageBuffer() + 4096, 0xAB, 4096);
  controller.PageData()[0] = 0x11;
  controller.SetDirty();
  p.Release();
  pm_->ApplyChanges(1);
  EXPECT_EQ(static_cast<std::int64_t>(ReadAll(path_).size()), pm_->GetPageOffset(pm_->GetDbHeader().TotalPageCount));
  EXPECT_EQ(RawPage(page)[40], 0x11);
}

// The page list is an open-addressed table: taking a page out must keep
// every other page of its probe run findable, whichever order they leave in,
// and the table's growth must lose none.
TEST_F(PagesTest, PageListFindsEveryPageThroughGrowthAndRemovals) {
  Create();
  TKDXSortedPageList list;
  std::vector<std::int32_t> numbers;
  // Close numbers and numbers far apart, so that probe runs form and wrap.
  for (std::int32_t i = 0; i < 300; ++i) numbers.push_back(i);
  for (std::int32_t i = 0; i < 300; ++i) numbers.push_back(1'000'000 + i * 4096);
  std::mt19937 rng(20261213);
  std::shuffle(numbers.begin(), numbers.end(), rng);
  for (std::int32_t n : numbers) list.Insert(std::make_unique<TKDXPage>(*pm_, n));
  ASSERT_EQ(list.ItemCount(), numbers.size());
  EXPECT_EQ(NativeErrorOf([&] { list.Insert(std::make_unique<TKDXPage>(*pm_, numbers[7])); }), 20928);

  std::shuffle(numbers.begin(), numbers.end(), rng);
  for (std::size_t gone = 0; gone < numbers.size(); ++gone) {
    auto page = list.Extract(numbers[gone]);
    ASSERT_EQ(page->PageNo(), numbers[gone]);
    EXPECT_EQ(list.Find(numbers[gone]), nullptr);
    for (std::size_t k = gone + 1; k < numbers.size(); ++k) {
      const TKDXPage* left = list.Find(numbers[k]);
      ASSERT_TRUE(left && left->PageNo() == numbers[k]) << numbers[k] << " lost after taking " << numbers[gone];
    }
    if (gone % 50 == 0) {
      ASSERT_EQ(list.CheckLinks(), "");
    }
  }
  EXPECT_EQ(list.ItemCount(), 0u);
  EXPECT_EQ(NativeErrorOf([&] { (void)list.Extract(1); }), 20165);
}

// Page objects made in turn with their 4 KiB buffers still lie side by
// side, and objects made where others went never overlap the live ones.
TEST_F(PagesTest, PageObjectsLieTogetherAndNeverOverlap) {
  Create();
  std::vector<std::unique_ptr<TKDXPage>> pages;
  auto make = [&](std::int32_t pageNo) {
    pages.push_back(std::make_unique<TKDXPage>(*pm_, pageNo));
    pages.back()->AllocPageBuffer();
  };
  auto memoryPages = [&] {
    std::set<std::uintptr_t> spanned;
    for (const auto& page : pages) {
      const auto at = reinterpret_cast<std::uintptr_t>(page.get());
      spanned.insert(at / 4096);
      spanned.insert((at + sizeof(TKDXPage) - 1) / 4096);
    }
    return spanned.size();
  };
  constexpr std::int32_t kObjects = 600;
  for (std::int32_t n = 0; n < kObjects; ++n) make(n);
  // 600 objects of at most 192 bytes fill 29 memory pages; one per object
  // is what allocating them among the buffers gives.
  EXPECT_LE(memoryPages(), 40u);
  // Every other one goes, and as many come back in their place.
  for (std::size_t i = 0; i < pages.size(); i += 2) pages[i].reset();
  std::erase(pages, nullptr);
  for (std::int32_t n = kObjects; n < kObjects + kObjects / 2; ++n) make(n);
  EXPECT_LE(memoryPages(), 40u);
  std::set<const TKDXPage*> distinct;
  for (const auto& page : pages) distinct.insert(page.get());
  EXPECT_EQ(distinct.size(), pages.size());
  // Each keeps what it was made with: no object was placed over another.
  std::set<std::int32_t> numbers;
  for (const auto& page : pages) numbers.insert(page->PageNo());
  EXPECT_EQ(numbers.size(), pages.size());
  for (std::int32_t n = 1; n < kObjects; n += 2) EXPECT_EQ(numbers.count(n), 1u) << n;
}

TEST(TablePagesCache, TrustRequiresALockAndALoadedCounter) {
  TKDXDiskTablePagesCacheManager cache;
  std::int32_t state = 0;
  cache.BeginWorkWithTable(1, 9);
  EXPECT_FALSE(cache.GetWorkTableState(1, state));
  cache.TableIsSLocked(1, 9);
  EXPECT_FALSE(cache.GetWorkTableState(1, state));
  cache.SetIsMostUpdatedLoaded(1, 9, 42);
  cache.SetIsMostUpdatedLoaded(1, 9, 43);  // only the first after a reset counts
  ASSERT_TRUE(cache.GetWorkTableState(1, state));
  EXPECT_EQ(state, 42);
  EXPECT_FALSE(cache.GetWorkTableState(2, state));
  cache.TableIsRWLocked(1, 9);
  cache.TableIsSUnlocked(1, 9);
  EXPECT_TRUE(cache.GetWorkTableState(1, state));
  cache.TableIsRWUnlocked(1, 9);
  EXPECT_FALSE(cache.GetWorkTableState(1, state));
  EXPECT_FALSE(cache.GetIsMostUpdatedLoaded(1, 9));
  cache.EndWorkWithTable(1, 9);
}

}  // namespace
}  // namespace kdx
