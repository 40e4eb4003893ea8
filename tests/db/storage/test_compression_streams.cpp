/*
 * Exercises the stream classes the storage layer builds on: a growable memory stream, a file
 * stream and its open errors, a temporary stream that moves to a nameless file once it passes a
 * size limit, and the compressed BLOB stream. A compressed BLOB is written as a chain of blocks
 * from the descriptor's StartPosition. Each block is a 20-byte header (uncompressed size,
 * compressed size, offset to the next header, CRC32) followed by its coded bytes. The descriptor
 * the writer ends with is what a later reader is opened with. Helpers read whole streams or
 * slices, turn an EKDXException into its code and count descriptors open in a folder through
 * /proc.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "db/core/KDXExcept.h"
#include "db/storage/CompressionTestData.h"
#include "db/storage/KDXCompressedStream.h"
#include "db/core/KDXStream.h"
#include "platform/os/FaultEnv.h"

namespace kdx {
namespace {

using testdata::Bytes;

// Sizes the result from GetSize and rewinds first, so the stream's position is lost. A short read
// fails the expectation.
Bytes ReadAll(TKDXStream& s) {
  Bytes out(static_cast<std::size_t>(s.GetSize()));
  s.SetPosition(0);
  EXPECT_EQ(s.Read(out.data(), static_cast<std::int64_t>(out.size())), static_cast<std::int64_t>(out.size()));
  return out;
}
// Reads from an absolute position and shrinks the result to what was read, so a slice past the end
// comes back short.
Bytes Slice(TKDXStream& s, std::int64_t from, std::int64_t count) {
  Bytes out(static_cast<std::size_t>(count));
  s.SetPosition(from);
  out.resize(static_cast<std::size_t>(s.Read(out.data(), count)));
  return out;
}
Bytes Range(const Bytes& b, std::size_t from, std::size_t count) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + count));
}
// Returns the native code of an EKDXException raised by f, or 0 when f returns normally. Any other
// exception passes through.
std::int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKDXException& e) {
    return e.NativeError();
  }
  return 0;
}

// A uniquely named directory under /tmp. The destructor unlinks each top-level entry and then
// removes the directory.
class TempDir {
 public:
  TempDir() {
    char templ[] = "/tmp/kdxstreamXXXXXX";
    path_ = mkdtemp(templ);
  }
  ~TempDir() {
    for (const auto& name : Entries()) unlink((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Skips . and .., so an empty result means no named file is in the folder.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
      closedir(d);
    }
    return names;
  }

 private:
  std::string path_;
};

// Descriptors of this process open on a file in `folder`, named or not
// (a nameless temporary file reads as "<folder>/#<inode> (deleted)").
int OpenFilesIn(const std::string& folder) {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[PATH_MAX];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      // readlink does not terminate the string, so only the n bytes it returns are used.
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      // rfind from position 0 is a prefix test, and the trailing slash stops a sibling folder with
      // the same prefix from matching.
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(folder + "/", 0) == 0) ++count;
    }
    closedir(d);
  }
  return count;
}

TEST(KDXMemoryStream, SeekPastEndWritesZerosAndAllocationDoubles) {
  TKDXMemoryStream s;
  const Bytes a = testdata::Text(100);
  s.Write(a.data(), 100);
  // Writing 50 bytes past the 100 already written makes the stream 160 long with a zero-filled
  // gap.
  s.SetPosition(150);
  s.Write(a.data(), 10);
  EXPECT_EQ(s.GetSize(), 160);
  const Bytes all = ReadAll(s);
  EXPECT_EQ(Range(all, 0, 100), a);
  EXPECT_EQ(Range(all, 100, 50), Bytes(50, 0));
  EXPECT_EQ(s.AllocatedSize(), DefaultMemoryBlockSize);
  const Bytes big(static_cast<std::size_t>(DefaultMemoryBlockSize), 7);
  s.SetPosition(s.GetSize());
  s.Write(big.data(), static_cast<std::int64_t>(big.size()));
  // A full block on top of 160 bytes no longer fits, and the allocation doubles rather than
  // growing by the amount written.
  EXPECT_EQ(s.AllocatedSize(), 2 * DefaultMemoryBlockSize);
  // Shrinking below the position pulls the position back to the new end.
  s.SetSize(20);
  EXPECT_EQ(s.GetPosition(), 20);
  s.SetSize(30);
  EXPECT_EQ(Slice(s, 20, 10), Bytes(10, 0));  // grown bytes are zero, not stale
  // A negative absolute position raises an exception and is not clamped.
  EXPECT_EQ(CodeOf([&] { s.Seek(-1, TKDXSeekOrigin::soBeginning); }), 20905);
}

TEST(KDXFileStream, CreateReopenAndTheOpenErrors) {
  TempDir dir;
  const std::string name = dir.path() + "/data.bin";
  const Bytes data = testdata::Random(5000);
  {
    TKDXFileStream f(name, TKDXFileStream::fmCreate);
    f.Write(data.data(), 5000);
  }
  TKDXFileStream r(name, TKDXFileStream::fmOpenRead | TKDXFileStream::fmShareDenyWrite);
  EXPECT_EQ(ReadAll(r), data);
  try {
    TKDXFileStream missing(dir.path() + "/none.bin", TKDXFileStream::fmOpenReadWrite);
    FAIL() << "opened a missing file";
  } catch (const EKDXException& e) {
    EXPECT_EQ(e.NativeError(), 10105);
    // The message carries the file name and the numeric open mode.
    EXPECT_NE(std::string(e.what()).find("Cannot open file. FileName = " + dir.path() + "/none.bin, Mode = 2"),
              std::string::npos)
        << e.what();
  }
  // A missing directory gives a different code from a missing file.
  EXPECT_EQ(CodeOf([&] { TKDXFileStream f(dir.path() + "/no/such/dir.bin", TKDXFileStream::fmCreate); }), 10104);
  // A stream's content survives the trip through a file.
  TKDXMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(ReadAll(m), data);
}

TEST(KDXTemporaryStream, MovesToFileExactlyWhenTheLimitIsCrossedAndLeavesNothing) {
  TempDir dir;
  const Bytes first = testdata::Random(600 * 1024, 1);
  const Bytes second = testdata::Random(500 * 1024, 2);
  {
    // With false as the second argument, the stream may leave memory once it holds more than 1
    // MiB. Its file goes into the given folder.
    TKDXTemporaryStream t(1024 * 1024, false, dir.path());
    t.Write(first.data(), static_cast<std::int64_t>(first.size()));
    EXPECT_TRUE(t.InMemory());
    EXPECT_EQ(OpenFilesIn(dir.path()), 0);
    t.Write(second.data(), static_cast<std::int64_t>(second.size()));
    ASSERT_FALSE(t.InMemory());
    ASSERT_NE(t.FileStream(), nullptr);
    // One descriptor points into the folder although the folder has no entries: the spill file
    // exists only while it is open.
    EXPECT_EQ(OpenFilesIn(dir.path()), 1);
    // The move keeps the position at the end of everything written.
    EXPECT_EQ(t.GetPosition(), 1100 * 1024);
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(ReadAll(t), expected);
    EXPECT_TRUE(dir.Entries().empty());  // the file has no name to leave behind
  }
  EXPECT_EQ(OpenFilesIn(dir.path()), 0);  // closed with the stream: its storage is gone
  EXPECT_TRUE(dir.Entries().empty());

  // Exactly at the limit it stays in memory; one byte more moves it.
  TKDXTemporaryStream edge(1000, false, dir.path());
  const Bytes k = testdata::Text(1000);
  edge.Write(k.data(), 1000);
  EXPECT_TRUE(edge.InMemory());
  edge.Write(k.data(), 1);
  EXPECT_FALSE(edge.InMemory());

  // With true as the second argument, the stream stays in memory past its limit.
  TKDXTemporaryStream pinned(1000, true, dir.path());
  pinned.Write(first.data(), 5000);
  EXPECT_TRUE(pinned.InMemory());
}

// The move to the file and every write after it over a file system that
// fails: the failed write raises with the system's reason, the bytes
// written before it read back unchanged, and once the device is back the
// stream goes on where the failed write would have left it.
TEST(KDXTemporaryStream, AFailedSpillRaisesAndKeepsEverythingWrittenBefore) {
  using Op = kavel::os::FaultEnv::Op;
  // One fault scenario: how the fault is armed, the code and reason expected, and whether the
  // failure happens during the move, which leaves the stream in memory.
  struct Case {
    const char* name;
    std::function<void(kavel::os::FaultEnv&)> arm;
    std::int32_t code;
    const char* reason;  // in the message
    bool moveFails;      // the stream stays in memory and moves again at the next write
  };
  const std::vector<Case> cases = {
      {"no temporary file", [](auto& e) { e.FailNth(Op::Create, 1, EMFILE); }, kdxErrCannotCreateFile, "(temporary)", true},
      {"EIO moving to the file", [](auto& e) { e.FailNth(Op::Write, 1, EIO); }, kdxErrStreamIOError, "(error 5)", true},
      {"EIO after the move", [](auto& e) { e.FailNth(Op::Write, 4, EIO); }, kdxErrStreamIOError, "(error 5)", false},
      {"disk full moving", [](auto& e) { e.FillDiskFrom(1); }, kdxErrStreamIOError, "(error 28)", true},
      {"disk full after the move", [](auto& e) { e.FillDiskFrom(3); }, kdxErrStreamIOError, "(error 28)", false},
      {"torn write", [](auto& e) { e.TearNthWrite(2); }, kdxErrStreamIOError, "(error 5)", false},
  };
  const Bytes data = testdata::Random(6000, 3);
  constexpr std::size_t kChunk = 700;  // the 2nd chunk crosses the 1000-byte limit
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kavel::os::MemEnv memory;
    kavel::os::FaultEnv env(memory);
    // The stream takes its file system from env, here an in-memory one wrapped to inject faults.
    TKDXTemporaryStream t(1000, false, "/scratch", env);
    c.arm(env);
    Bytes written;
    int failures = 0;
    // Eight 700-byte chunks and a last one of 400. The final size check expects the lost chunk to
    // be a full one.
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, data.size() - at);
      try {
        t.WriteBuffer(data.data() + at, n);
        written.insert(written.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
      } catch (const EKDXException& e) {
        ++failures;
        EXPECT_EQ(t.InMemory(), c.moveFails);
        EXPECT_EQ(e.NativeError(), c.code) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        // Everything written before the failure reads back, whether it is still in memory or
        // already in the file.
        EXPECT_EQ(Slice(t, 0, static_cast<std::int64_t>(written.size())), written) << "the bytes before are kept";
        // Later operations succeed, so exactly one chunk is lost.
        env.Disarm();
        // The writer takes the failed chunk as lost and goes on after the last good one.
        t.SetPosition(static_cast<std::int64_t>(written.size()));
      }
    }
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(t.InMemory());
    // Two creates when the move itself failed, one when the failure came after it.
    EXPECT_EQ(env.Count(Op::Create), c.moveFails ? 2 : 1) << "a failed move is tried again at the next write";
    EXPECT_EQ(Slice(t, 0, static_cast<std::int64_t>(written.size())), written);
    EXPECT_EQ(written.size(), data.size() - kChunk);
  }
}

// ---- compressed BLOB streams ----

TKDXBLOBDescriptor Descriptor(TKDXCompressionAlgorithm alg, std::uint8_t mode, std::int32_t blockSize,
                              std::int64_t start = 0) {
  // A block size of 0 leaves the choice to the stream, which takes it from the mode.
  TKDXBLOBDescriptor d;
  d.CompressionAlgorithm = alg;
  d.CompressionMode = mode;
  d.BlockSize = blockSize;
  d.StartPosition = start;
  return d;
}

// Copies the header bytes straight out of the memory stream's buffer at position and decodes them.
TKDXCompressedStreamBlockHeader RawHeader(TKDXMemoryStream& under, std::int64_t position) {
  std::array<std::uint8_t, TKDXCompressedStreamBlockHeader::kSize> raw{};
  std::memcpy(raw.data(), under.Memory() + position, raw.size());
  return TKDXCompressedStreamBlockHeader::DecodeFrom(raw);
}

TEST(KDXCompressedBLOBStream, DefaultBlockSizeSplitsAValueByMode) {
  const Bytes value = testdata::Text(250000);
  // Mode 0 splits 250000 bytes as 102400 + 102400 + 45200, and only the last block is short.
  const std::tuple<std::uint8_t, std::int32_t, std::vector<std::int32_t>> cases[] = {
      {5, BlockSizeForNormal, {250000}},
      {0, DefaultBLOBBlockSize, {102400, 102400, 45200}},
  };
  for (const auto& [mode, blockSize, sizes] : cases) {
    TKDXMemoryStream under;
    TKDXCompressedBLOBStream s(under, Descriptor(acaZLIB, mode, 0), true);
    s.Write(value.data(), static_cast<std::int64_t>(value.size()));
    EXPECT_EQ(s.BLOBDescriptor().BlockSize, blockSize);
    ASSERT_EQ(s.BLOBDescriptor().NumBlocks, static_cast<std::int64_t>(sizes.size()));
    std::int64_t pos = 0;
    for (std::size_t i = 0; i < sizes.size(); i++) {
      const auto h = RawHeader(under, pos);
      EXPECT_EQ(h.UncompressedSize, sizes[i]);
      // Each header is 20 bytes, and its offset points just past its own coded bytes to the next
      // header.
      EXPECT_EQ(h.OffsetToNextHeader, 20 + h.CompressedSize);
      // The CRC covers the block's uncompressed bytes, with 0 as the start value.
      EXPECT_EQ(h.Crc32, CRC32(0, value.data() + i * 102400, static_cast<std::size_t>(sizes[i])));
      pos += h.OffsetToNextHeader;
    }
    // Following the offsets lands exactly on the end of the underlying stream, so nothing trails
    // the last block.
    EXPECT_EQ(pos, under.GetSize());
  }
}

TEST(KDXCompressedBLOBStream, EveryAlgorithmRoundTripsThroughReopen) {
  const Bytes value = testdata::Text(70000);
  for (auto alg : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(std::string(CompressionAlgorithmName(alg)));
    TKDXMemoryStream under;
    const Bytes prefix(37, 0xEE);  // the block stream need not start at 0
    under.Write(prefix.data(), 37);
    TKDXBLOBDescriptor stored;
    {
      TKDXCompressedBLOBStream s(under, Descriptor(alg, 3, 16384, 37), true);
      // 9999-byte writes do not line up with 16384-byte blocks, so blocks fill across several
      // writes. 70000 bytes need five blocks.
      for (std::size_t at = 0; at < value.size(); at += 9999)
        s.Write(value.data() + at, static_cast<std::int64_t>(std::min<std::size_t>(9999, value.size() - at)));
      stored = s.BLOBDescriptor();
      EXPECT_EQ(stored.UncompressedSize, 70000);
      if (alg != acaNone) {
        EXPECT_EQ(stored.NumBlocks, 5);
        EXPECT_GT(s.GetCompressionRate(), 40.0);
      }
    }
    // Opened from the stored descriptor with false as the third argument, the reader must rebuild
    // the same value.
    TKDXCompressedBLOBStream r(under, stored, false);
    EXPECT_EQ(ReadAll(r), value);
    EXPECT_EQ(Slice(r, 16380, 10), Range(value, 16380, 10));  // straddles blocks 0 and 1
    EXPECT_EQ(Slice(r, 69995, 100), Range(value, 69995, 5));  // clipped at the end
    EXPECT_EQ(Range(Bytes(under.Memory(), under.Memory() + 37), 0, 37), prefix);
  }
}

TEST(KDXCompressedBLOBStream, AppendingRecompressesOnlyTheLastBlock) {
  const Bytes value = testdata::Text(40000);
  TKDXMemoryStream under;
  TKDXCompressedBLOBStream s(under, Descriptor(acaPPM, 2, 10000), true);
  // 25000 bytes give two full 10000-byte blocks and a third holding 5000. BlockPosition(2) is
  // where that third block's header starts.
  s.Write(value.data(), 25000);
  const std::int64_t block2 = s.BlockPosition(2);
  const Bytes before(under.Memory(), under.Memory() + block2);
  // Reaching 40000 fills the third block and adds a fourth. Only the partial block is coded again,
  // so every byte before its header stays the same.
  s.Write(value.data() + 25000, 15000);
  EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 4);
  EXPECT_EQ(Bytes(under.Memory(), under.Memory() + block2), before);  // blocks 0 and 1 untouched
  EXPECT_EQ(RawHeader(under, block2).UncompressedSize, 10000);
  EXPECT_EQ(ReadAll(s), value);
}

TEST(KDXCompressedBLOBStream, ShrinkInsideABlockAndOnABoundary) {
  const Bytes value = testdata::Text(30000);
  TKDXMemoryStream under;
  TKDXBLOBDescriptor stored;
  {
    TKDXCompressedBLOBStream s(under, Descriptor(acaZLIB, 6, 10000), true);
    s.Write(value.data(), 30000);
    // Cutting at 15000 keeps block 0, recodes block 1 with its first 5000 bytes and drops block 2.
    s.SetSize(15000);
    EXPECT_EQ(s.GetSize(), 15000);
    EXPECT_EQ(s.GetPosition(), 15000);  // moved back to the new end
    EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 2);
    // The underlying stream now ends right after the shortened block 1.
    EXPECT_EQ(under.GetSize(), s.BlockPosition(1) + 20 + RawHeader(under, s.BlockPosition(1)).CompressedSize);
    stored = s.BLOBDescriptor();
  }
  {
    TKDXCompressedBLOBStream r(under, stored, false);
    EXPECT_EQ(ReadAll(r), Range(value, 0, 15000));
    const std::int64_t length = under.GetSize();
    r.SetSize(10000);  // on a boundary: only the count changes
    EXPECT_EQ(r.BLOBDescriptor().NumBlocks, 1);
    EXPECT_EQ(under.GetSize(), length);
    EXPECT_EQ(ReadAll(r), Range(value, 0, 10000));
    r.SetPosition(10000);
    r.Write(value.data() + 10000, 5);  // appending after a boundary cut reuses the space
    EXPECT_EQ(ReadAll(r), Range(value, 0, 10005));
    stored = r.BLOBDescriptor();
  }
  TKDXCompressedBLOBStream again(under, stored, false);
  EXPECT_EQ(ReadAll(again), Range(value, 0, 10005));
}

TEST(KDXCompressedBLOBStream, GrowingAndWritingPastTheEndFillWithZeros) {
  const Bytes value = testdata::Text(5000);
  TKDXMemoryStream under;
  TKDXCompressedBLOBStream s(under, Descriptor(acaBZIP, 9, 4096), true);
  s.Write(value.data(), 5000);
  // Growing to 9000 needs three 4096-byte blocks, and the new bytes read as zeros.
  s.SetSize(9000);
  EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 3);
  EXPECT_EQ(Slice(s, 5000, 4000), Bytes(4000, 0));
  s.SetPosition(12000);
  // Writing at 12000, past the 9000 end, zero-fills 9000 to 12000 and makes the size 12100.
  s.Write(value.data(), 100);
  EXPECT_EQ(s.GetSize(), 12100);
  EXPECT_EQ(Slice(s, 9000, 3000), Bytes(3000, 0));
  EXPECT_EQ(Slice(s, 12000, 100), Range(value, 0, 100));
}

TEST(KDXCompressedBLOBStream, WriteInsideExistingDataIsRefusedAndChangesNothing) {
  const Bytes value = testdata::Text(8000);
  TKDXMemoryStream under;
  TKDXCompressedBLOBStream s(under, Descriptor(acaZLIB, 1, 4096), true);
  s.Write(value.data(), 8000);
  const Bytes before(under.Memory(), under.Memory() + under.GetSize());
  s.SetPosition(100);
  // Position 100 lies inside data already coded, so the write is refused with an exception.
  EXPECT_EQ(CodeOf([&] { s.Write(value.data(), 10); }), 20901);
  // The refusal comes before any byte reaches the underlying stream.
  EXPECT_EQ(Bytes(under.Memory(), under.Memory() + under.GetSize()), before);
  EXPECT_EQ(ReadAll(s), value);
}

TEST(KDXCompressedBLOBStream, CorruptByteInBlockTwoFailsOnlyBlockTwo) {
  const Bytes value = testdata::Text(30000);
  for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(std::string(CompressionAlgorithmName(alg)));
    TKDXMemoryStream under;
    TKDXBLOBDescriptor stored;
    std::int64_t block2 = 0;
    {
      TKDXCompressedBLOBStream s(under, Descriptor(alg, 5, 10000), true);
      s.Write(value.data(), 30000);
      stored = s.BLOBDescriptor();
      // BlockPosition(1) is the second block, which holds bytes 10000 to 19999.
      block2 = s.BlockPosition(1);
    }
    const auto h = RawHeader(under, block2);
    // Flips one byte halfway through the second block's coded bytes, past its 20-byte header.
    under.SetPosition(block2 + 20 + h.CompressedSize / 2);
    std::uint8_t b = 0;
    under.Read(&b, 1);
    b ^= 0x44;
    under.SetPosition(block2 + 20 + h.CompressedSize / 2);
    under.Write(&b, 1);

    TKDXCompressedBLOBStream r(under, stored, false);
    EXPECT_EQ(Slice(r, 0, 10000), Range(value, 0, 10000));
    const std::int32_t code = CodeOf([&] { Slice(r, 12000, 10); });
    // Either of two codes is accepted, since the three algorithms do not all fail the same way.
    EXPECT_TRUE(code == 10087 || code == 10089) << code;
    // Blocks decode independently, so the third block still reads correctly.
    EXPECT_EQ(Slice(r, 20000, 10000), Range(value, 20000, 10000));
  }
}

TEST(KDXCompressedBLOBStream, DamagedHeadersAreRefusedOrCutInRepairMode) {
  const Bytes value = testdata::Text(30000);
  TKDXMemoryStream pristine;
  TKDXBLOBDescriptor stored;
  std::int64_t block2 = 0;
  {
    TKDXCompressedBLOBStream s(pristine, Descriptor(acaZLIB, 5, 10000), true);
    s.Write(value.data(), 30000);
    stored = s.BLOBDescriptor();
    block2 = s.BlockPosition(1);
  }
  // Each damage is applied to a copy of block 2's header.
  struct Damage {
    const char* what;
    std::int32_t code;
    void (*apply)(TKDXCompressedStreamBlockHeader&);
  };
  // Each damage but the last raises one code. A compressed size reaching past the stream's end
  // raises another.
  const Damage damages[] = {
      {"uncompressed size over the block size", 20900, [](auto& h) { h.UncompressedSize = 10001; }},
      {"short middle block", 20900, [](auto& h) { h.UncompressedSize = 9999; }},
      {"next-header offset off by one", 20900, [](auto& h) { h.OffsetToNextHeader += 1; }},
      {"negative compressed size", 20900,
       [](auto& h) {
         h.CompressedSize = -5;
         // 15 is 20 + (-5), so the offset stays consistent and only the sign is wrong.
         h.OffsetToNextHeader = 15;
       }},
      {"compressed size beyond the stream", 10083,
       [](auto& h) {
         h.CompressedSize = 1 << 30;
         h.OffsetToNextHeader = 20 + (1 << 30);
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    TKDXMemoryStream under;
    under.LoadFromStream(pristine);
    auto h = RawHeader(under, block2);
    d.apply(h);
    std::array<std::uint8_t, 20> raw{};
    h.EncodeTo(raw);
    under.SetPosition(block2);
    under.Write(raw.data(), 20);
    // Opening without repair walks the headers and refuses the damaged one.
    EXPECT_EQ(CodeOf([&] { TKDXCompressedBLOBStream r(under, stored, false); }), d.code);
    // With true as the fourth argument, the chain is cut before the damaged block, leaving only
    // block 0.
    TKDXCompressedBLOBStream repaired(under, stored, false, true);
    EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, 1);
    EXPECT_EQ(ReadAll(repaired), Range(value, 0, 10000));
  }
  // A stream cut inside the third header.
  TKDXMemoryStream cut;
  cut.LoadFromStream(pristine);
  const std::int64_t block3 = block2 + RawHeader(cut, block2).OffsetToNextHeader;
  // Cuts ten bytes into the third header, which is shorter than its 20 bytes.
  cut.SetSize(block3 + 10);
  EXPECT_EQ(CodeOf([&] { TKDXCompressedBLOBStream r(cut, stored, false); }), 10082);
  TKDXCompressedBLOBStream repaired(cut, stored, false, true);
  // Repair keeps the two complete blocks.
  EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, 2);
  EXPECT_EQ(ReadAll(repaired), Range(value, 0, 20000));
}

TEST(KDXCompressedBLOBStream, UncompressedValueIsTheRawBytes) {
  const Bytes value = testdata::Text(3000);
  TKDXMemoryStream under;
  TKDXBLOBDescriptor stored;
  {
    // With no compression, the value is written raw from StartPosition, with no block headers.
    TKDXCompressedBLOBStream s(under, Descriptor(acaNone, 0, 0, 0), true);
    s.Write(value.data(), 3000);
    s.SetPosition(10);
    s.Write("xyz", 3);  // uncompressed data may change in place
    stored = s.BLOBDescriptor();
    EXPECT_EQ(s.GetCompressionRate(), 0.0);
  }
  Bytes expected = value;
  std::memcpy(expected.data() + 10, "xyz", 3);
  EXPECT_EQ(Bytes(under.Memory(), under.Memory() + under.GetSize()), expected);
  // Claiming one byte more than the underlying stream holds is refused when the stream is opened.
  stored.UncompressedSize = 3001;
  EXPECT_EQ(CodeOf([&] { TKDXCompressedBLOBStream r(under, stored, false); }), 10081);
}

}  // namespace
}  // namespace kdx
