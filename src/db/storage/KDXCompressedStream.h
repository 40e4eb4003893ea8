#pragma once
// A BLOB value as a block stream: independently compressed blocks, each
// with its own header and CRC, so that part of a value can be read by
// expanding only the blocks involved and appending recompresses only the
// last block.
//
// Invariants of an open stream:
//  1. Blocks lie one after another from StartPosition; block i starts at
//     StartPosition + sum over j < i of (20 + CompressedSize[j]).
//  2. Every block but the last holds exactly BlockSize uncompressed bytes;
//     the last holds 1 .. BlockSize. Headers read from the underlying stream
//     are checked against this before anything is trusted.
//  3. The data changes only by appending and by SetSize; a write inside the
//     existing data is refused (kdxErrWriteInsideCompressedData) rather than silently dropped.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "db/core/KDXConst.h"
#include "db/storage/KDXCompression.h"
#include "db/core/KDXStream.h"

namespace kdx {

// [0,4) BlockSize [4,12) NumBlocks [12,20) UncompressedSize [20,28) StartPosition
// [28] CompressionAlgorithm [29] CompressionMode [30,32) Reserved; little-endian.
struct TKDXBLOBDescriptor {
  static constexpr std::size_t kSize = 32;
  std::int32_t BlockSize = 0;
  std::int64_t NumBlocks = 0;
  std::int64_t UncompressedSize = 0;
  std::int64_t StartPosition = 0;
  std::uint8_t CompressionAlgorithm = acaNone;
  std::uint8_t CompressionMode = 0;
  std::uint8_t Reserved[2] = {0, 0};

  void EncodeTo(std::span<std::uint8_t, kSize> out) const;
  static TKDXBLOBDescriptor DecodeFrom(std::span<const std::uint8_t, kSize> in);
};

// [0,4) CompressedSize [4,8) UncompressedSize [8,12) Crc32 [12,20) OffsetToNextHeader
struct TKDXCompressedStreamBlockHeader {
  static constexpr std::size_t kSize = 20;
  std::int32_t CompressedSize = 0;
  std::int32_t UncompressedSize = 0;
  std::uint32_t Crc32 = 0;
  std::int64_t OffsetToNextHeader = 0;

  void EncodeTo(std::span<std::uint8_t, kSize> out) const;
  static TKDXCompressedStreamBlockHeader DecodeFrom(std::span<const std::uint8_t, kSize> in);
};

class TKDXCompressedBLOBStream : public TKDXStream {
 public:
  // Opens the block stream of `descriptor` inside `stream` (not owned), or
  // starts a new one when `toCreate`. With `toRepair`, a stream cut short or
  // a damaged header keeps the blocks before it instead of failing.
  TKDXCompressedBLOBStream(TKDXStream& stream, const TKDXBLOBDescriptor& descriptor, bool toCreate,
                           bool toRepair = false);

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TKDXSeekOrigin origin) override;
  std::int64_t GetSize() override { return FUncompressedSize; }
  void SetSize(std::int64_t newSize) override;

  std::int64_t GetCompressedSize() const { return FCompressedSize; }
  double GetCompressionRate() const { return FCompressionRate; }
  TKDXStream& CompressedStream() { return FCompressedStream; }
  TKDXCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
  std::uint8_t CompressionMode() const { return FCompressionMode; }
  // The descriptor to store with the value; kept current by every change.
  const TKDXBLOBDescriptor& BLOBDescriptor() const { return FBLOBDescriptor; }
  // Where block `index`'s header lies in the underlying stream.
  std::int64_t BlockPosition(std::int64_t index) const { return FHeaders.at(static_cast<std::size_t>(index)).Position; }

 private:
  struct Block {
    TKDXCompressedStreamBlockHeader Header;
    std::int64_t Position = 0;
  };

  void ReadHeaders();
  void CalculateRate();
  void UpdateSizes();
  const std::vector<std::uint8_t>& LoadBlock(std::size_t index);
  void WriteBlock(std::size_t index, std::int64_t position, std::vector<std::uint8_t> data);
  std::int64_t EndOfBlocks() const;
  std::int64_t Append(const std::uint8_t* data, std::int64_t count);
  void SeekUnderlying(std::int64_t position, KDXNativeErrorCode errorCode);

  TKDXStream& FCompressedStream;
  TKDXBLOBDescriptor FBLOBDescriptor;
  TKDXCompressionAlgorithm FCompressionAlgorithm;
  std::uint8_t FCompressionMode;
  std::vector<Block> FHeaders;
  std::int64_t FUncompressedSize = 0;
  std::int64_t FCompressedSize = 0;
  std::int64_t FStartPosition;
  std::int64_t FCurrentHeader = -1;  // block held in FCurrentData
  std::vector<std::uint8_t> FCurrentData;
  std::int64_t FPosition = 0;
  double FCompressionRate = 0;
  bool FRepair;
};

}  // namespace kdx
