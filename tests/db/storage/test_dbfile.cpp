/*
 * Tests of the on-disk database file: the layout of a new file, how headers decode from short
 * bytes, how an open checks the file, a leading stub, the enciphered layout, what the page cache
 * refuses, object identifiers, refused second opens and read-only sharing. Most tests create a
 * file in a ScratchDir with KDXCreateDiskDatabase, read or patch its raw bytes through ReadAll and
 * WriteAll, and then open it with a fresh TKDXDiskPageManager through Open. Engine failures are
 * checked by native code with NativeErrorOf, which returns 0 when nothing was raised. PageAt turns
 * a page number into its byte offset for these raw checks.
 */
#include <gtest/gtest.h>

#include "db/core/KDXCrc32.h"
#include "platform/os/File.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "db/core/KDXExcept.h"
#include "test_dbfile_support.h"

namespace kdx {
namespace {

using testing::NativeErrorOf;
using testing::ReadAll;
using testing::ScratchDir;
using testing::WriteAll;

// Offset of page 0 when the file has no stub: the database header, the crypto header and the
// locked-bytes area come first; OpenValidatesAndReportsRepair checks OffsetToFirstPage against the
// same 380.
constexpr std::size_t kFirstPage = 380;

// Collects the flags that OpenDatabase takes by reference; readOnly is the caller's request going
// in and what the manager settled on coming out.
struct OpenResult {
  bool multiUser = false;
  bool repairNeeded = false;
  bool readOnly = false;
};

// The fourth argument is always passed as false here. r.readOnly is set before the call so that
// OpenDatabase can see the request and then overwrite it, as
// OpensReadOnlyBesideAHandleThatDeniesWriting shows it doing.
OpenResult Open(TKDXDiskPageManager& pm, const std::string& path, const std::string& password = "",
                TKDXCryptoAlgorithm algorithm = DefaultCryptoAlgorithm, bool readOnly = false) {
  OpenResult r;
  r.readOnly = readOnly;
  pm.OpenDatabase(path, {password, algorithm}, r.multiUser, false, r.repairNeeded, r.readOnly);
  return r;
}

// Example: PageAt(2) = 0 + 380 + 2 * 4096 = 8572; base moves every page by the length of a stub
// placed in front.
std::size_t PageAt(std::int32_t pageNo, std::size_t base = 0, std::size_t pageSize = 4096) {
  return base + kFirstPage + static_cast<std::size_t>(pageNo) * pageSize;
}

TEST(DbFile, FreshFileHasTheDocumentedLayout) {
  ScratchDir dir;
  const auto path = dir.File("fresh.kdx");
  KDXCreateDiskDatabase(path, {});
  const auto bytes = ReadAll(path);
  // 380 bytes before page 0 plus 6 pages of 4096 bytes gives 24956, matching TotalPageCount.
  ASSERT_EQ(bytes.size(), 24956u);

  const auto h = TKDXDBHeader::DecodeFrom(bytes);
  EXPECT_TRUE(h.HasSignature());
  EXPECT_EQ(h.HeaderSize, 76);
  EXPECT_DOUBLE_EQ(h.Version, 7.93);
  EXPECT_EQ(h.PageSize, 4096);
  EXPECT_EQ(h.PageCountInExtent, 8);
  EXPECT_EQ(h.TotalPageCount, 6);
  EXPECT_EQ(h.LastUsedPageNo, 4);
  EXPECT_EQ(h.State, 1);
  EXPECT_EQ(h.WriteChangesState, 2);
  EXPECT_EQ(h.Encrypted, 0);
  // The rest of the 76-byte database header, from byte 44 on, is zero in a new file.
  EXPECT_TRUE(std::all_of(bytes.begin() + 44, bytes.begin() + 76, [](std::uint8_t b) { return b == 0; }));

  // Crypto header: only its size; locked bytes: only theirs; identifier 0.
  EXPECT_EQ(KDXGetI16(bytes.data() + 76), 280);
  // A plain file stores only the crypto header's size (280, at 76); all of its other bytes are
  // zero.
  EXPECT_TRUE(std::all_of(bytes.begin() + 78, bytes.begin() + 356, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(KDXGetI16(bytes.data() + 356), 20);
  EXPECT_TRUE(std::all_of(bytes.begin() + 358, bytes.begin() + 380, [](std::uint8_t b) { return b == 0; }));

  struct PageCase {
    std::int32_t pageNo;
    std::uint16_t type;
  };
  for (PageCase c :
       {PageCase{0, ptPFS}, {1, ptEAM}, {2, ptFileSystemDirectory}, {3, ptActiveSessionList}, {4, ptTableList}}) {
    SCOPED_TRACE(c.pageNo);
    EXPECT_EQ(TKDXDiskPageHeader::DecodeFrom(std::span(bytes).subspan(PageAt(c.pageNo))).PageType, c.type);
  }
  // Pages 0..4 used; extent 0 still has page 5 free.
  EXPECT_EQ(bytes[PageAt(0) + 40], 0x1F);
  // Byte 40 is the first byte after a page header; these page checks read page data from that
  // offset.
  EXPECT_EQ(bytes[PageAt(1) + 40], 0x01);

  const std::uint8_t directory[] = {10, 10, 0, 0, 0, 10, 0, 0, 0, 0, 2, 3, 0, 0, 0, 1, 4, 0, 0, 0};
  // The directory page of a new file must match this table byte for byte, starting at its first
  // data byte.
  EXPECT_EQ(0, std::memcmp(bytes.data() + PageAt(2) + 40, directory, sizeof directory));
  // The sessions list holds 500 slots.
  EXPECT_EQ(KDXGetI32(bytes.data() + PageAt(3) + 41), 500);
}

// A header cut short is the engine's corruption error, never a read past
// the bytes; a whole one still decodes (the reader bounds, not the layout).
TEST(DbFile, HeadersDecodedFromShortBytesAreCorruption) {
  // Sized to hold both headers, so each short case below is a real encoded prefix that is one byte
  // too short.
  std::vector<std::uint8_t> bytes(TKDXDBHeader::kSize + TKDXCryptoHeader::kSize);
  TKDXDBHeader::Fresh().EncodeTo(bytes);
  EXPECT_EQ(TKDXDBHeader::DecodeFrom(bytes).HeaderSize, 76);
  struct Case {
    const char* what;
    std::function<void()> decode;
  };
  const std::span<const std::uint8_t> all(bytes);
  const Case cases[] = {
      {"database header", [&] { TKDXDBHeader::DecodeFrom(all.first(TKDXDBHeader::kSize - 1)); }},
      {"crypto header", [&] { TKDXCryptoHeader::DecodeFrom(all.first(TKDXCryptoHeader::kSize - 1)); }},
      {"page header", [&] { TKDXDiskPageHeader::DecodeFrom(all.first(TKDXDiskPageHeader::kSize - 1)); }},
      {"internal file header",
       [&] { TKDXInternalFileHeader::DecodeFrom(all.first(TKDXInternalFileHeader::kSize - 1)); }},
  };
  for (const auto& c : cases) {
    try {
      c.decode();
      ADD_FAILURE() << c.what << " decoded from short bytes";
    } catch (const EKDXException& e) {
      // Every decoder raises 20934, and the text names the header that was cut short.
      EXPECT_EQ(e.NativeError(), 20934) << c.what;
      EXPECT_NE(std::string(e.what()).find(std::string("Corrupt ") + c.what), std::string::npos) << e.what();
    }
  }
}

TEST(DbFile, OpenValidatesAndReportsRepair) {
  ScratchDir dir;
  const auto good = dir.File("good.kdx");
  KDXCreateDiskDatabase(good, {});
  const auto pristine = ReadAll(good);

  {
    TKDXDiskPageManager pm;
    // A plain file ignores the password, so any string opens it.
    auto r = Open(pm, good, "any password opens a plain file");
    EXPECT_FALSE(r.repairNeeded);
    EXPECT_EQ(pm.GetDbHeader().TotalPageCount, 6);
    EXPECT_EQ(pm.OffsetToFirstPage(), 380);
  }

  struct Damage {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    std::int32_t code;  // 0: opens, with RepairNeeded
  };
  // Each case damages a copy of the same pristine file at one header offset. Byte 42 is the commit
  // marker (2 in a new file). Offset 30 is the total page count (6 here, so 7 reaches past the
  // end). Offset 34 is the last used page, and 6 is no valid page number.
  const std::vector<Damage> cases = {
      {"interrupted commit", [](auto& b) { b[42] = 1; }, 0},
      {"old version",
       [](auto& b) {
         TKDXDBHeader h = TKDXDBHeader::DecodeFrom(b);
         h.Version = 2.5;
         h.EncodeTo(b);
       },
       0},
      {"signature", [](auto& b) { b[0] = 'X'; }, 10470},
      {"header size", [](auto& b) { KDXPutI16(b.data() + 16, 77); }, 20237},
      {"page size", [](auto& b) { KDXPutU16(b.data() + 26, 0); }, kdxErrCorruptHeader},
      {"extent", [](auto& b) { KDXPutU16(b.data() + 28, 0); }, kdxErrCorruptHeader},
      {"page count beyond file", [](auto& b) { KDXPutI32(b.data() + 30, 7); }, kdxErrCorruptHeader},
      {"negative page count", [](auto& b) { KDXPutI32(b.data() + 30, -3); }, kdxErrCorruptHeader},
      {"last used page", [](auto& b) { KDXPutI32(b.data() + 34, 6); }, kdxErrCorruptHeader},
      {"crypto header size", [](auto& b) { KDXPutI16(b.data() + 76, 281); }, 20237},
      {"locked bytes size", [](auto& b) { KDXPutI16(b.data() + 356, 19); }, 20237},
      {"unknown cipher",
       [](auto& b) {
         // Marks the file as enciphered and puts 8 in the crypto header just after its size, so
         // the file's header names a cipher the engine does not know.
         b[43] = 0xFF;
         b[78] = 8;
       },
       kdxErrCorruptHeader},
      {"short file", [](auto& b) { b.resize(50); }, kdxErrCorruptHeader},
      {"empty file", [](auto& b) { b.clear(); }, 10470},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = pristine;
    c.apply(bytes);
    // Every case overwrites the same path and opens it with a new manager, so no case sees state
    // left by the one before.
    const auto path = dir.File("damaged.kdx");
    WriteAll(path, bytes);
    TKDXDiskPageManager pm;
    OpenResult r;
    EXPECT_EQ(NativeErrorOf([&] { r = Open(pm, path); }), c.code);
    if (c.code == 0) {
      EXPECT_TRUE(r.repairNeeded);
    } else {
      // A refused open must leave the manager closed.
      EXPECT_FALSE(pm.GetIsOpened());
    }
  }
}

TEST(DbFile, DatabaseAfterAStubOfAnyLengthOpens) {
  ScratchDir dir;
  const auto db = dir.File("plain.kdx");
  KDXCreateDiskDatabase(db, {"pw", TKDXCryptoAlgorithm::craTwofish_128});
  const auto bytes = ReadAll(db);
  // 9950: a header that starts before one scan block's end and ends in the
  // next; 123457, a stub of odd length well past the first blocks.
  for (std::size_t stub :
       {std::size_t{1}, std::size_t{9950}, std::size_t{9984}, std::size_t{10000}, std::size_t{123457}}) {
    SCOPED_TRACE(stub);
    // The stub is filled with 0x90 bytes; in stubs longer than 20 bytes a signature is written at
    // offset 3 with no valid header after it, and the open must skip past it to the real header.
    std::vector<std::uint8_t> file(stub, 0x90);
    if (stub > 20) std::memcpy(file.data() + 3, "TAMSELPAGESTORE1", 16);  // a signature without a header
    file.insert(file.end(), bytes.begin(), bytes.end());
    const auto path = dir.File("stubbed.exe");
    WriteAll(path, file);
    TKDXDiskPageManager pm;
    Open(pm, path, "pw");
    // The header is found at the stub's length, and every later offset moves with it, for example
    // stub + 356 for the locked bytes.
    EXPECT_EQ(pm.HeaderBase(), static_cast<std::int64_t>(stub));
    EXPECT_EQ(pm.OffsetToLockedBytes(), static_cast<std::int64_t>(stub) + 356);
    TKDXSystemDirectory directory(pm);
    directory.LoadDirectory();
    EXPECT_EQ(directory.GetFileFirstPageNo(TKDXDBFileType::dbftTablesList), 4);
    // Reading the directory and issuing an identifier both work through the shifted offsets.
    EXPECT_EQ(pm.GetNextObjectID(), 1);
  }
}

TEST(DbFile, EncryptedFileKeepsHeadersPlainAndChecksThePassword) {
  ScratchDir dir;
  const auto path = dir.File("secret.kdx");
  KDXCreateDiskDatabase(path, {"right", TKDXCryptoAlgorithm::craBlowfish});
  auto bytes = ReadAll(path);
  const auto h = TKDXDBHeader::DecodeFrom(bytes);
  EXPECT_EQ(h.Encrypted, 0xFF);
  auto crypto = TKDXCryptoHeader::DecodeFrom(std::span(bytes).subspan(76));
  EXPECT_EQ(crypto.CryptoAlgorithm, static_cast<std::uint8_t>(TKDXCryptoAlgorithm::craBlowfish));
  EXPECT_EQ(crypto.CryptoMode, 0);
  // Deciphering the stored control block with the right password must reproduce the CRC saved
  // beside it, and the result holds no 255 byte.
  auto block = crypto.ControlBlock;
  KDXInternalDecryptBuffer(TKDXCryptoAlgorithm::craBlowfish, block.data(), block.size(), "right");
  EXPECT_EQ(KDXCRC32(block.data(), block.size()), crypto.ControlBlockCRC);
  EXPECT_EQ(std::count(block.begin(), block.end(), 255), 0);

  // The directory page is enciphered; its header and the sessions list are plain.
  const auto dirHeader = TKDXDiskPageHeader::DecodeFrom(std::span(bytes).subspan(PageAt(2)));
  EXPECT_EQ(dirHeader.PageType, ptFileSystemDirectory);
  EXPECT_EQ(dirHeader.Cipherype, static_cast<std::uint8_t>(TKDXCryptoAlgorithm::craBlowfish));
  // The directory page's first data byte, 10 in plain form, changes once enciphered, while the
  // sessions list page keeps its plain 10 and its count of 500.
  EXPECT_NE(bytes[PageAt(2) + 40], 10);
  EXPECT_EQ(bytes[PageAt(3) + 40], 10);
  EXPECT_EQ(KDXGetI32(bytes.data() + PageAt(3) + 41), 500);

  {
    // The stored algorithm wins over the caller's choice.
    TKDXDiskPageManager pm;
    Open(pm, path, "right", TKDXCryptoAlgorithm::craSquare);
    EXPECT_EQ(pm.GetPassword().CryptoAlgorithm, TKDXCryptoAlgorithm::craBlowfish);
    TKDXSystemDirectory directory(pm);
    directory.LoadDirectory();
    // Reading the directory back needs the stored cipher, not craSquare, which was requested.
    EXPECT_EQ(directory.Items().size(), 2u);
  }

  // With every page destroyed, a wrong password still fails on the control
  // block (so no page was read), and the right one opens.
  for (std::size_t i = PageAt(0); i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  WriteAll(path, bytes);
  {
    TKDXDiskPageManager pm;
    // A wrong or empty password gives 30445 and leaves the manager closed.
    EXPECT_EQ(NativeErrorOf([&] { Open(pm, path, "wrong"); }), 30445);
    EXPECT_FALSE(pm.GetIsOpened());
    EXPECT_EQ(NativeErrorOf([&] { Open(pm, path, ""); }), 30445);
  }
  TKDXDiskPageManager pm;
  EXPECT_EQ(NativeErrorOf([&] { Open(pm, path, "right"); }), 0);
}

TEST(DbFile, DamagedEncipheredPageFailsAlone) {
  ScratchDir dir;
  const auto path = dir.File("flip.kdx");
  KDXCreateDiskDatabase(path, {"k", TKDXCryptoAlgorithm::craRijndael_256});
  struct Flip {
    std::size_t offsetInPage;
    const char* what;
  };
  for (Flip flip : {Flip{40, "first data byte"}, {4095, "last byte of the stolen tail"}, {20, "cipher byte"}}) {
    SCOPED_TRACE(flip.what);
    auto bytes = ReadAll(path);
    // Bit 6 is flipped in the cipher byte and bit 0 in the data bytes; each run starts again from
    // the undamaged file.
    bytes[PageAt(4) + flip.offsetInPage] ^= (flip.offsetInPage == 20 ? 0x40 : 0x01);
    const auto damaged = dir.File("damaged.kdx");
    WriteAll(damaged, bytes);
    TKDXDiskPageManager pm;
    Open(pm, damaged, "k");
    // Reading the damaged page gives 30446, and the page must not stay in the shared cache.
    EXPECT_EQ(NativeErrorOf([&] { (void)pm.GetPage(-2, 4, ptTableList, true); }), 30446);
    EXPECT_EQ(pm.SharedPages().Find(4), nullptr);
    TKDXSystemDirectory directory(pm);
    // The damage stays in page 4: the directory on page 2 still loads and still points at page 4.
    EXPECT_EQ(NativeErrorOf([&] { directory.LoadDirectory(); }), 0);
    EXPECT_EQ(directory.GetFileFirstPageNo(TKDXDBFileType::dbftTablesList), 4);
  }
}

TEST(DbFile, CacheRefusesMapPagesAndBadSessions) {
  ScratchDir dir;
  const auto path = dir.File("maps.kdx");
  KDXCreateDiskDatabase(path, {});
  TKDXDiskPageManager pm;
  Open(pm, path);
  // Pages 0 and 1 hold the space maps and cannot be taken through the cache (30434), not even to
  // be removed.
  EXPECT_EQ(NativeErrorOf([&] { (void)pm.GetPage(-2, 0, ptAnyPage, true); }), 30434);
  EXPECT_EQ(NativeErrorOf([&] { (void)pm.GetPage(-2, 1, ptAnyPage, true); }), 30434);
  EXPECT_EQ(NativeErrorOf([&] { pm.RemovePage(-2, 1); }), 30434);
  // Session -1 (20186), a page type that does not match (20153) and a page beyond the file (20299)
  // are each refused; session 7 with the right type is accepted.
  EXPECT_EQ(NativeErrorOf([&] { (void)pm.GetPage(-1, 2, ptAnyPage, true); }), 20186);
  EXPECT_EQ(NativeErrorOf([&] { (void)pm.GetPage(-2, 2, ptTableIndex, true); }), 20153);
  EXPECT_EQ(NativeErrorOf([&] { (void)pm.GetPage(-2, 5000, ptAnyPage, true); }), 20299);
  EXPECT_EQ(NativeErrorOf([&] { (void)pm.GetPage(-2, 2, ptAnyPage, true); }), 0);
  EXPECT_EQ(NativeErrorOf([&] { (void)pm.GetPage(7, 2, ptFileSystemDirectory, true); }), 0);
}

TEST(DbFile, ObjectIdentifiers) {
  ScratchDir dir;
  const auto path = dir.File("ids.kdx");
  KDXCreateDiskDatabase(path, {});
  {
    TKDXDiskPageManager pm;
    Open(pm, path);
    EXPECT_EQ(pm.GetNextObjectID(), 1);
    EXPECT_EQ(pm.GetNextObjectID(), 2);
  }
  const auto before = ReadAll(path);
  // After close, the identifier counter at offset 376 holds the last issued value, 2.
  EXPECT_EQ(KDXGetI32(before.data() + 376), 2);
  TKDXDiskPageManager pm;
  Open(pm, path, "", DefaultCryptoAlgorithm, /*readOnly=*/true);
  const std::int32_t id = pm.GetNextObjectID();
  // A read-only open still issues an identifier above those stored, within 10000 of them, and the
  // file stays byte-identical.
  EXPECT_GE(id, 3);
  EXPECT_LT(id, 3 + 10000);
  EXPECT_EQ(ReadAll(path), before);
}

TEST(DbFile, SecondOpenAndCreateAreRefused) {
  ScratchDir dir;
  const auto path = dir.File("busy.kdx");
  KDXCreateDiskDatabase(path, {});
  TKDXDiskPageManager pm;
  Open(pm, path);
  // 10462 for a second open on an open manager, and 10461 for creating through it while it is
  // open; a page size of 64 is refused as a bad argument.
  EXPECT_EQ(NativeErrorOf([&] { Open(pm, path); }), 10462);
  EXPECT_EQ(NativeErrorOf([&] { pm.CreateAndOpenDatabase(dir.File("x.kdx"), {}, 8, 4096); }), 10461);
  EXPECT_EQ(NativeErrorOf([&] { KDXCreateDiskDatabase(dir.File("tiny.kdx"), {}, 8, 64); }), kdxErrBadArgument);
  // Creating never replaces a file that is there, whoever put it there.
  const auto other = dir.File("someone.kdx");
  WriteAll(other, {1, 2, 3});
  // An existing file gives 30361 and keeps its three bytes.
  EXPECT_EQ(NativeErrorOf([&] { KDXCreateDiskDatabase(other, {}); }), 30361);
  EXPECT_EQ(ReadAll(other), (std::vector<std::uint8_t>{1, 2, 3}));
}

// A file another handle shares for reading only opens read-only instead of
// failing; a file someone holds exclusively cannot be opened at all.
TEST(DbFile, OpensReadOnlyBesideAHandleThatDeniesWriting) {
  ScratchDir dir;
  const auto path = dir.File("shared.kdx");
  KDXCreateDiskDatabase(path, {});
  {
    // Another handle open for writing but denying writes to others makes the open fall back to
    // read-only.
    auto other = kavel::os::File::Open(path, kavel::os::Access::ReadWrite, kavel::os::Share::DenyWrite);
    TKDXDiskPageManager pm;
    OpenResult r = Open(pm, path);
    EXPECT_TRUE(r.readOnly);
    EXPECT_TRUE(pm.IsReadOnly());
  }
  {
    auto other = kavel::os::File::Open(path, kavel::os::Access::ReadWrite, kavel::os::Share::Exclusive);
    TKDXDiskPageManager pm;
    // An exclusive handle makes the open fail outright, with any nonzero code.
    EXPECT_NE(NativeErrorOf([&] { Open(pm, path); }), 0);
  }
  TKDXDiskPageManager pm;
  // Once both handles have gone out of scope, the file opens for writing again.
  EXPECT_FALSE(Open(pm, path).readOnly);
}

}  // namespace
}  // namespace kdx
