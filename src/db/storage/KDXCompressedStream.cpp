/*
 * Reads and writes a BLOB value that lives inside another stream, either as raw bytes from
 * StartPosition when the algorithm is acaNone, or as a run of separately compressed blocks, each
 * with its own header. The Put/Get helpers encode the descriptor and the block headers. Opening
 * checks the descriptor and walks the headers into FHeaders with their offsets. UpdateSizes then
 * keeps FUncompressedSize, the descriptor and the compression rate in step with that list after
 * every change. Reads map a position to a block and offset and expand blocks through a one-block
 * cache shared by LoadBlock and WriteBlock; writes go only at the end through Append, and SetSize
 * grows by appending zeros or shrinks by cutting at a block.
 */
#include "db/storage/KDXCompressedStream.h"

#include <algorithm>
#include <cstring>

#include "db/core/KDXExcept.h"

namespace kdx {
namespace {

// Held as int64 so that comparisons and sums with int64 positions and sizes never mix signedness.
constexpr std::int64_t kHeaderSize = static_cast<std::int64_t>(TKDXCompressedStreamBlockHeader::kSize);

// Stores the value least significant byte first, going through the unsigned type so a negative
// value is written in two's complement; for example, Put<int32_t>(p, 0x01020304) writes 04 03 02
// 01.
template <class T>
void Put(std::uint8_t* p, T v) {
  using U = std::make_unsigned_t<T>;
  auto u = static_cast<U>(v);
  for (std::size_t i = 0; i < sizeof(T); i++) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
// Inverse of Put: byte i is shifted left by 8*i and OR-ed into an unsigned accumulator, then
// converted back to T.
template <class T>
T Get(const std::uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (std::size_t i = 0; i < sizeof(T); i++) u = static_cast<U>(u | (static_cast<U>(p[i]) << (8 * i)));
  return static_cast<T>(u);
}

// Reports the position asked for, the one reached and the stream size, so a failed seek can be
// told apart from a stream that is too short.
[[noreturn]] void RaisePosition(KDXNativeErrorCode code, std::int64_t wanted, std::int64_t position,
                                std::int64_t size) {
  throw KDXError(code, KDXText::CannotSetStreamPosition, {wanted, position, size});
}

}  // namespace

// Fields go to fixed offsets, so the 32 bytes never depend on the struct's in-memory padding or on
// the host's byte order.
void TKDXBLOBDescriptor::EncodeTo(std::span<std::uint8_t, kSize> out) const {
  Put(out.data(), BlockSize);
  Put(out.data() + 4, NumBlocks);
  Put(out.data() + 12, UncompressedSize);
  Put(out.data() + 20, StartPosition);
  out[28] = CompressionAlgorithm;
  out[29] = CompressionMode;
  out[30] = Reserved[0];
  out[31] = Reserved[1];
}

TKDXBLOBDescriptor TKDXBLOBDescriptor::DecodeFrom(std::span<const std::uint8_t, kSize> in) {
  TKDXBLOBDescriptor d;
  d.BlockSize = Get<std::int32_t>(in.data());
  d.NumBlocks = Get<std::int64_t>(in.data() + 4);
  d.UncompressedSize = Get<std::int64_t>(in.data() + 12);
  d.StartPosition = Get<std::int64_t>(in.data() + 20);
  d.CompressionAlgorithm = in[28];
  d.CompressionMode = in[29];
  d.Reserved[0] = in[30];
  d.Reserved[1] = in[31];
  return d;
}

// Headers written by WriteBlock always carry OffsetToNextHeader = 20 + CompressedSize, which is
// the layout ReadHeaders demands when it reads them back.
void TKDXCompressedStreamBlockHeader::EncodeTo(std::span<std::uint8_t, kSize> out) const {
  Put(out.data(), CompressedSize);
  Put(out.data() + 4, UncompressedSize);
  Put(out.data() + 8, Crc32);
  Put(out.data() + 12, OffsetToNextHeader);
}

TKDXCompressedStreamBlockHeader TKDXCompressedStreamBlockHeader::DecodeFrom(std::span<const std::uint8_t, kSize> in) {
  TKDXCompressedStreamBlockHeader h;
  h.CompressedSize = Get<std::int32_t>(in.data());
  h.UncompressedSize = Get<std::int32_t>(in.data() + 4);
  h.Crc32 = Get<std::uint32_t>(in.data() + 8);
  h.OffsetToNextHeader = Get<std::int64_t>(in.data() + 12);
  return h;
}

TKDXCompressedBLOBStream::TKDXCompressedBLOBStream(TKDXStream& stream, const TKDXBLOBDescriptor& descriptor,
                                                   bool toCreate, bool toRepair)
    : FCompressedStream(stream),
      FBLOBDescriptor(descriptor),
      FCompressionAlgorithm(static_cast<TKDXCompressionAlgorithm>(descriptor.CompressionAlgorithm)),
      FCompressionMode(descriptor.CompressionMode),
      FStartPosition(descriptor.StartPosition),
      FRepair(toRepair) {
  // Offsets past 2^62 are no real stream's; refusing them keeps every sum
  // of a position and a size below overflow.
  constexpr std::int64_t kMaxOffset = std::int64_t{1} << 62;
  // The last clause refuses existing blocks with a zero block size, because Read and SetSize
  // locate a block by dividing a position by BlockSize.
  if (descriptor.CompressionAlgorithm >= KDXCompressionAlgorithmCount || descriptor.StartPosition < 0 ||
      descriptor.StartPosition > kMaxOffset || descriptor.UncompressedSize > kMaxOffset || descriptor.BlockSize < 0 ||
      descriptor.NumBlocks < 0 || descriptor.UncompressedSize < 0 ||
      (descriptor.BlockSize == 0 && !toCreate && descriptor.NumBlocks > 0))
    throw KDXError(kdxErrInvalidDescriptor, {descriptor.BlockSize, descriptor.NumBlocks, descriptor.UncompressedSize,
                                             descriptor.StartPosition, int{descriptor.CompressionAlgorithm}});
  // A zero block size is allowed only for a new or empty stream, where the mode's default is put
  // in its place before any block is written.
  if (FBLOBDescriptor.BlockSize == 0) FBLOBDescriptor.BlockSize = DefaultBlockSizeForMode(FCompressionMode);
  FBlockSize = FBLOBDescriptor.BlockSize;
  if (toCreate) {
    FBLOBDescriptor.NumBlocks = 0;
    FBLOBDescriptor.UncompressedSize = 0;
  }

  // SeekUnderlying raises if the underlying stream cannot be placed exactly at StartPosition, so a
  // start beyond what that stream allows fails here.
  SeekUnderlying(FStartPosition, kdxErrCannotSetStreamPositionInTKDXCompressedBLOBStream);
  if (FCompressionAlgorithm == acaNone) {
    if (toCreate) {
      // Starting a raw value truncates the underlying stream at StartPosition, so bytes left there
      // from an earlier value are dropped.
      FCompressedStream.SetSize(FStartPosition);
    } else {
      // Example: underlying size 1000, start 200 and a stored size of 900 give have = 800, so
      // opening fails, or, with repair, the size becomes 800. If the stream ends before the start,
      // have is negative and the size is clamped to 0.
      const std::int64_t have = FCompressedStream.GetSize() - FStartPosition;
      if (have < FBLOBDescriptor.UncompressedSize) {
        if (!FRepair)
          throw KDXError(kdxErrStreamTooSmallInTKDXCompressedBLOBStream,
                         {FCompressedStream.GetSize(), FStartPosition + FBLOBDescriptor.UncompressedSize});
        FBLOBDescriptor.UncompressedSize = std::max<std::int64_t>(have, 0);
      }
    }
    FUncompressedSize = FBLOBDescriptor.UncompressedSize;
  } else if (!toCreate) {
    ReadHeaders();
  }
  // Even for a new compressed stream this sets NumBlocks, the size and the rate from the empty
  // header list, so all three start at zero.
  UpdateSizes();
}

void TKDXCompressedBLOBStream::SeekUnderlying(std::int64_t position, KDXNativeErrorCode errorCode) {
  const std::int64_t got = FCompressedStream.Seek(position, TKDXSeekOrigin::soBeginning);
  if (got != position) RaisePosition(errorCode, position, got, FCompressedStream.GetSize());
}

void TKDXCompressedBLOBStream::ReadHeaders() {
  const std::int64_t streamSize = FCompressedStream.GetSize();
  const std::int64_t blockSize = FBLOBDescriptor.BlockSize;
  std::int64_t position = FStartPosition;
  std::int64_t sum = 0;
  FHeaders.clear();
  for (std::int64_t i = 0; i < FBLOBDescriptor.NumBlocks; i++) {
    // Tested as a difference so that position + kHeaderSize is formed only once the header is
    // known to fit. In repair mode, the headers already read are kept.
    if (streamSize - position < kHeaderSize) {
      if (FRepair) break;
      throw KDXError(kdxErrStreamTooSmallInReadHeaders, {streamSize, position + kHeaderSize});
    }
    SeekUnderlying(position, kdxErrCannotSetStreamPositionInReadHeaders);
    std::array<std::uint8_t, TKDXCompressedStreamBlockHeader::kSize> raw{};
    LoadDataFromStream(raw.data(), kHeaderSize, FCompressedStream, kdxErrStreamTooSmallInReadHeaders);
    const auto h = TKDXCompressedStreamBlockHeader::DecodeFrom(raw);
    const bool last = i == FBLOBDescriptor.NumBlocks - 1;
    // A header is trusted only when its sizes fit the block layout; anything
    // else would make us allocate or seek by numbers from a damaged file.
    const bool sane = h.CompressedSize > 0 && h.UncompressedSize > 0 && h.UncompressedSize <= blockSize &&
                      (last || h.UncompressedSize == blockSize) &&
                      h.OffsetToNextHeader == kHeaderSize + h.CompressedSize;
    // Every block accepted before a break had a later index, so it passed the full-block test; a
    // repaired list therefore still has only full blocks before its last.
    if (!sane) {
      if (FRepair) break;
      throw KDXError(kdxErrInvalidBlockHeader,
                     {i, position, h.CompressedSize, h.UncompressedSize, h.OffsetToNextHeader, blockSize});
    }
    // OffsetToNextHeader is already bounded by the sanity test, so next cannot overflow; a block
    // whose data runs past the end of the stream is refused.
    const std::int64_t next = position + h.OffsetToNextHeader;
    if (next > streamSize) {
      if (FRepair) break;
      RaisePosition(kdxErrCannotSetStreamPositionInReadHeaders, next, position, streamSize);
    }
    FHeaders.push_back({h, position});
    sum += h.UncompressedSize;
    position = next;
  }
  // Example: with BlockSize 4096 and three headers of 4096, 4096 and 100 bytes, sum is 8292 and
  // must equal the stored UncompressedSize. In repair mode the descriptor is changed to match the
  // blocks actually found.
  if (static_cast<std::int64_t>(FHeaders.size()) != FBLOBDescriptor.NumBlocks ||
      sum != FBLOBDescriptor.UncompressedSize) {
    if (!FRepair) throw KDXError(kdxErrBlockSizesMismatch, {sum, FBLOBDescriptor.UncompressedSize});
    FBLOBDescriptor.NumBlocks = static_cast<std::int64_t>(FHeaders.size());
    FBLOBDescriptor.UncompressedSize = sum;
  }
}

void TKDXCompressedBLOBStream::CalculateRate() {
  if (FCompressionAlgorithm == acaNone) {
    FCompressedSize = FUncompressedSize;
    FCompressionRate = 0;
    return;
  }
  FCompressedSize = 0;
  for (const Block& b : FHeaders) FCompressedSize += b.Header.CompressedSize;
  // Percentage of bytes saved, not counting the 20-byte headers: 1000 bytes stored in 250 give
  // 75.0. An empty value gives 0 rather than a division by zero.
  FCompressionRate = FUncompressedSize > 0
                         ? (1.0 - static_cast<double>(FCompressedSize) / static_cast<double>(FUncompressedSize)) * 100.0
                         : 0.0;
}

void TKDXCompressedBLOBStream::UpdateSizes() {
  // For compressed data the header list is the only source of truth. For raw data,
  // FUncompressedSize is kept up to date by Write and SetSize instead.
  if (FCompressionAlgorithm != acaNone) {
    FUncompressedSize = 0;
    for (const Block& b : FHeaders) FUncompressedSize += b.Header.UncompressedSize;
    FBLOBDescriptor.NumBlocks = static_cast<std::int64_t>(FHeaders.size());
  }
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  CalculateRate();
}

// The offset where a new block's header goes, just past the last block, or StartPosition when
// there are none.
std::int64_t TKDXCompressedBLOBStream::EndOfBlocks() const {
  if (FHeaders.empty()) return FStartPosition;
  return FHeaders.back().Position + FHeaders.back().Header.OffsetToNextHeader;
}

const std::vector<std::uint8_t>& TKDXCompressedBLOBStream::LoadBlock(std::size_t index) {
  // A cache hit returns the already expanded block without touching the underlying stream.
  if (FCurrentHeader == static_cast<std::int64_t>(index)) return FCurrentData;
  // Cleared first so that if any step below throws, the old data is not taken for this block or
  // for the old one on the next call.
  FCurrentHeader = -1;
  const Block& b = FHeaders[index];
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(b.Header.CompressedSize));
  SeekUnderlying(b.Position + kHeaderSize, kdxErrBlockSeekFailed);
  const std::int64_t got = FCompressedStream.Read(packed.data(), b.Header.CompressedSize);
  if (got != b.Header.CompressedSize)
    throw KDXError(kdxErrCannotReadStreamInLoadBlock,
                   {b.Position + kHeaderSize, FCompressedStream.GetSize(), b.Header.CompressedSize, got});
  std::vector<std::uint8_t> data;
  if (!KDXDecompressToVector(FCompressionAlgorithm, packed, b.Header.UncompressedSize, data))
    throw KDXError(kdxErrDecompressBufferFailed2,
                   {int{FCompressionAlgorithm}, b.Header.CompressedSize, b.Header.UncompressedSize});
  // The decompressor's success alone is not trusted: the length and the CRC of the expanded bytes
  // must both match the header.
  if (static_cast<std::int64_t>(data.size()) != b.Header.UncompressedSize)
    throw KDXError(kdxErrDecompressBufferFailed3, {data.size(), b.Header.UncompressedSize});
  const std::uint32_t crc = CRC32(0, data.data(), data.size());
  if (crc != b.Header.Crc32) throw KDXError(kdxErrDecompressBufferFailed, {crc, b.Header.Crc32});
  FCurrentData = std::move(data);
  FCurrentHeader = static_cast<std::int64_t>(index);
  return FCurrentData;
}

// Callers pass only the last index with that block's position, or one past the last with
// EndOfBlocks(). Blocks lie end to end, and a rewrite may change the compressed size.
void TKDXCompressedBLOBStream::WriteBlock(std::size_t index, std::int64_t position, std::vector<std::uint8_t> data) {
  TKDXCompressedStreamBlockHeader h;
  h.UncompressedSize = static_cast<std::int32_t>(data.size());
  h.Crc32 = CRC32(0, data.data(), data.size());
  std::vector<std::uint8_t> packed;
  // The cap keeps 20 + CompressedSize inside int32, since CompressedSize is stored as int32.
  if (!KDXCompressToVector(FCompressionAlgorithm, FCompressionMode, data, packed) ||
      packed.size() > static_cast<std::size_t>(INT32_MAX - kHeaderSize))
    throw KDXError(kdxErrCompressBufferFailed,
                   {int{FCompressionAlgorithm}, int{FCompressionMode}, data.size(), packed.size()});
  h.CompressedSize = static_cast<std::int32_t>(packed.size());
  h.OffsetToNextHeader = kHeaderSize + h.CompressedSize;

  // The old copy goes first: a failure below must not leave a cached block
  // that the stream does not hold.
  FCurrentHeader = -1;
  SeekUnderlying(position, kdxErrBlockSeekFailed);
  std::array<std::uint8_t, TKDXCompressedStreamBlockHeader::kSize> raw{};
  h.EncodeTo(raw);
  SaveDataToStream(raw.data(), kHeaderSize, FCompressedStream, kdxErrCannotWriteStreamInWriteBlockA);
  SaveDataToStream(packed.data(), h.CompressedSize, FCompressedStream, kdxErrCannotWriteStreamInWriteBlockB);

  if (index < FHeaders.size())
    FHeaders[index] = {h, position};
  else
    FHeaders.push_back({h, position});
  // The uncompressed bytes just written become the cached block, so a following Append or Read
  // needs no decompression.
  FCurrentData = std::move(data);
  FCurrentHeader = static_cast<std::int64_t>(index);
}

std::int64_t TKDXCompressedBLOBStream::Read(void* buffer, std::int64_t count) {
  // A position at or beyond the end, which Seek allows, reads nothing.
  if (count <= 0 || FPosition >= FUncompressedSize) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  if (FCompressionAlgorithm == acaNone) {
    SeekUnderlying(FStartPosition + FPosition, kdxErrBlockSeekFailed);
    const std::int64_t want = std::min(count, FUncompressedSize - FPosition);
    done = FCompressedStream.Read(out, want);
    FPosition += done;
    return done;
  }
  const std::int64_t blockSize = FBLOBDescriptor.BlockSize;
  while (done < count && FPosition < FUncompressedSize) {
    // Only the last block may be short, so division finds the block: with BlockSize 4096 and
    // FPosition 10000, the index is 2 and the offset is 1808.
    const auto index = static_cast<std::size_t>(FPosition / blockSize);
    const std::int64_t offset = FPosition % blockSize;
    const std::vector<std::uint8_t>& data = LoadBlock(index);
    const std::int64_t n = std::min(count - done, static_cast<std::int64_t>(data.size()) - offset);
    std::memcpy(out + done, data.data() + offset, static_cast<std::size_t>(n));
    done += n;
    FPosition += n;
  }
  return done;
}

std::int64_t TKDXCompressedBLOBStream::Append(const std::uint8_t* data, std::int64_t count) {
  const std::int64_t blockSize = FBLOBDescriptor.BlockSize;
  std::int64_t done = 0;
  // Expects FPosition to be at the end, as Write and SetSize arrange beforehand. The partial last
  // block is filled up first, so no block other than the last is ever left short.
  if (!FHeaders.empty() && FHeaders.back().Header.UncompressedSize < blockSize) {
    const std::size_t last = FHeaders.size() - 1;
    // Copied out of the cache because WriteBlock replaces FCurrentData.
    std::vector<std::uint8_t> block = LoadBlock(last);
    // Example: BlockSize 4096, a last block of 1000 bytes and count 5000 rewrite that block with
    // 3096 more bytes, then the loop below adds one new block of 1904.
    const std::int64_t take = std::min(count, blockSize - static_cast<std::int64_t>(block.size()));
    block.insert(block.end(), data, data + take);
    WriteBlock(last, FHeaders[last].Position, std::move(block));
    done += take;
  }
  while (done < count) {
    const std::int64_t take = std::min(count - done, blockSize);
    WriteBlock(FHeaders.size(), EndOfBlocks(), std::vector<std::uint8_t>(data + done, data + done + take));
    done += take;
  }
  FPosition += count;
  UpdateSizes();
  FModified = true;
  return count;
}

std::int64_t TKDXCompressedBLOBStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const auto* data = static_cast<const std::uint8_t*>(buffer);
  if (FCompressionAlgorithm == acaNone) {
    SeekUnderlying(FStartPosition + FPosition, kdxErrBlockSeekFailed);
    const std::int64_t n = FCompressedStream.Write(data, count);
    // Taken from the underlying stream, because that stream may write fewer than count bytes.
    FPosition = FCompressedStream.GetPosition() - FStartPosition;
    FUncompressedSize = std::max(FUncompressedSize, FPosition);
    UpdateSizes();
    FModified = true;
    return n;
  }
  // Data can only be added at the end: a block rewritten in the middle could change its compressed
  // size and shift every block after it.
  if (FPosition < FUncompressedSize)
    throw KDXError(kdxErrWriteInsideCompressedData, {FPosition, FUncompressedSize, count});
  // A write past the end first fills the gap with zeros through SetSize. SetSize does not move
  // past the end on its own, so the position is set again afterwards.
  if (FPosition > FUncompressedSize) {
    const std::int64_t wanted = FPosition;
    SetSize(wanted);
    FPosition = wanted;
    if (FUncompressedSize != wanted) throw KDXError(kdxErrInvalidStream2InWrite, {FUncompressedSize, wanted});
  }
  return Append(data, count);
}

std::int64_t TKDXCompressedBLOBStream::Seek(std::int64_t offset, TKDXSeekOrigin origin) {
  std::int64_t target = offset;
  // No upper bound is applied: a position past the end is kept, and a later Write fills the gap
  // with zeros.
  if (origin == TKDXSeekOrigin::soCurrent) target += FPosition;
  if (origin == TKDXSeekOrigin::soEnd) target += FUncompressedSize;
  if (target < 0) RaisePosition(kdxErrCannotSetStreamPositionInSeek, target, FPosition, FUncompressedSize);
  return FPosition = target;
}

void TKDXCompressedBLOBStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) RaisePosition(kdxErrCannotSetStreamPositionInSeek, newSize, FPosition, FUncompressedSize);
  if (FCompressionAlgorithm == acaNone) {
    FCompressedStream.SetSize(FStartPosition + newSize);
    FUncompressedSize = newSize;
  } else if (newSize > FUncompressedSize) {
    const std::int64_t keep = FPosition;
    const std::int64_t blockSize = FBLOBDescriptor.BlockSize;
    // The zero buffer is at most one block, so a large growth does not allocate the whole gap at
    // once.
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min(blockSize, newSize - FUncompressedSize)));
    // Append writes at the end and advances FPosition, so the position is moved there first and
    // the caller's position is restored after the loop.
    FPosition = FUncompressedSize;
    while (FUncompressedSize < newSize) {
      const std::int64_t piece = std::min(static_cast<std::int64_t>(zeros.size()), newSize - FUncompressedSize);
      const std::int64_t before = FPosition;
      if (Append(zeros.data(), piece) != piece)
        throw KDXError(kdxErrCannotWriteStreamInSetSize, {before, FCompressedStream.GetSize(), blockSize, piece});
    }
    FPosition = keep;
  } else if (newSize < FUncompressedSize) {
    const std::int64_t blockSize = FBLOBDescriptor.BlockSize;
    // Example: BlockSize 4096 and newSize 10000 give q = 2 and r = 1808. Blocks 0 and 1 stay,
    // block 2 is rewritten with its first 1808 bytes, and later blocks are dropped.
    const auto q = static_cast<std::size_t>(newSize / blockSize);
    const std::int64_t r = newSize % blockSize;
    if (r > 0) {
      std::vector<std::uint8_t> head = LoadBlock(q);
      head.resize(static_cast<std::size_t>(r));
      const std::int64_t at = FHeaders[q].Position;
      FCurrentHeader = -1;
      // Cutting the underlying stream at block q's header removes that block and everything after
      // it, and the shortened head is then written back at the same place.
      FCompressedStream.SetSize(at);
      if (FCompressedStream.GetSize() != at)
        throw KDXError(kdxErrInvalidStream2InSetSize, {FCompressedStream.GetSize(), at});
      SeekUnderlying(at, kdxErrCannotSetStreamPositionInSetSize);
      FHeaders.resize(q);
      try {
        // The two short-write codes of WriteBlock are reported under SetSize's own codes; any
        // other error passes through unchanged.
        WriteBlock(q, at, std::move(head));
      } catch (const EKDXException& e) {
        // The short writes of a cut stream have their own codes here.
        if (e.NativeError() == kdxErrCannotWriteStreamInWriteBlockA) throw KDXError(kdxErrErrorWritingStreamInSetSizeA);
        if (e.NativeError() == kdxErrCannotWriteStreamInWriteBlockB) throw KDXError(kdxErrErrorWritingStreamInSetSizeB);
        throw;
      }
    } else {
      // newSize falls on a block boundary, so whole blocks are dropped and no block is rewritten.
      // The cache stays only if it holds a block that is kept.
      FHeaders.resize(q);
      if (FCurrentHeader >= static_cast<std::int64_t>(q)) FCurrentHeader = -1;
    }
  }
  UpdateSizes();
  // Shrinking may leave the position past the new end, so it is pulled back to the end.
  FPosition = std::min(FPosition, FUncompressedSize);
  FModified = true;
}

}  // namespace kdx
