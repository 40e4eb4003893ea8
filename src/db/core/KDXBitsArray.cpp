/*
 * Keeps bits packed eight to a byte, lowest bit first, with a running count of set bits. SetBit
 * and SetAllBits update that count as they go, and SetSize recounts it from the bytes. The
 * constructor fills a 256-entry popcount table that Recount, the rank lookup
 * (GetBitPositionByBitNo) and the select lookup (GetBitNoByBitPosition) use to step a whole byte
 * at a time. When every bit is set, both lookups return their argument at once. The stream form is
 * the 64-bit bit count followed by the packed bytes, and loading ends in SetSize so stray high
 * bits are masked and the count is rebuilt.
 */
#include "db/core/KDXBitsArray.h"

#include <algorithm>

#include "db/core/KDXExcept.h"
#include "db/core/KDXStream.h"

namespace kdx {

TKDXBitsArray::TKDXBitsArray() {
  // Entry b holds the number of one bits in the byte value b; for example, entry 0x0B (binary
  // 1011) is 3.
  for (unsigned b = 0; b < 256; ++b) FBitsTable[b] = static_cast<std::uint8_t>(__builtin_popcount(b));
}

void TKDXBitsArray::CheckBitNo(std::int64_t bitNo, KDXNativeErrorCode code) const {
  if (bitNo < 0 || bitNo >= FBitCount) KDXRaise(code, {bitNo, FBitCount});
}

std::int64_t TKDXBitsArray::Recount() const {
  std::int64_t n = 0;
  for (std::uint8_t b : FBits) n += FBitsTable[b];
  return n;
}

void TKDXBitsArray::SetSize(std::int64_t bitCount) {
  if (bitCount < 0) bitCount = 0;
  // Growing appends zero bytes and shrinking drops whole bytes, which leaves the unused tail of
  // the last kept byte for the mask below.
  FBits.resize(static_cast<std::size_t>((bitCount + 7) / 8), 0);
  // Bits past the new end of the last byte must not count as set.
  if (bitCount % 8 != 0) FBits.back() &= static_cast<std::uint8_t>((1u << (bitCount % 8)) - 1);
  FBitCount = bitCount;
  // This is a full recount rather than an adjustment, because shrinking may have dropped set bits.
  FNonZeroBitCount = Recount();
}

bool TKDXBitsArray::GetBit(std::int64_t bitNo) const {
  CheckBitNo(bitNo, kdxErrInvalidBitNumberInGetBit);
  return (FBits[static_cast<std::size_t>(bitNo / 8)] >> (bitNo % 8) & 1) != 0;
}

void TKDXBitsArray::SetBit(std::int64_t bitNo, bool value) {
  CheckBitNo(bitNo, kdxErrInvalidBitNumberInSetBit);
  std::uint8_t& byte = FBits[static_cast<std::size_t>(bitNo / 8)];
  const auto mask = static_cast<std::uint8_t>(1u << (bitNo % 8));
  const bool was = (byte & mask) != 0;
  // An unchanged bit returns early, so the set-bit count moves only on a real change.
  if (was == value) return;
  byte = static_cast<std::uint8_t>(value ? byte | mask : byte & ~mask);
  FNonZeroBitCount += value ? 1 : -1;
}

void TKDXBitsArray::SetAllBits(bool value) {
  std::fill(FBits.begin(), FBits.end(), value ? 0xFF : 0);
  // The last byte gets only its used low bits, so 10 bits leave the second byte as 0x03; this
  // keeps Recount and the all-set shortcuts consistent.
  if (value && FBitCount % 8 != 0) FBits.back() = static_cast<std::uint8_t>((1u << (FBitCount % 8)) - 1);
  FNonZeroBitCount = value ? FBitCount : 0;
}

std::int64_t TKDXBitsArray::GetBitNoByBitPosition(std::int64_t n) const {
  if (n < 0 || n >= FNonZeroBitCount) KDXRaise(kdxErrInvalidBitNumberInGetBitNoByBitPosition, {n, FBitCount});
  if (FNonZeroBitCount == FBitCount) return n;
  std::int64_t seen = 0;
  std::size_t byte = 0;
  // Skips whole bytes while all their set bits lie before the n-th. With bytes 0x05 and 0x06 and
  // n=2, the first byte (2 bits) is skipped and the loop stops on the second.
  for (; seen + FBitsTable[FBits[byte]] <= n; ++byte) seen += FBitsTable[FBits[byte]];
  // The n-th set bit is known to lie in this byte, so the scan always returns. In the example, bit
  // 1 of byte 1 gives bit number 9.
  for (int bit = 0;; ++bit)
    if ((FBits[byte] >> bit & 1) != 0 && seen++ == n) return static_cast<std::int64_t>(byte) * 8 + bit;
}

std::int64_t TKDXBitsArray::GetBitPositionByBitNo(std::int64_t bitNo) const {
  CheckBitNo(bitNo, kdxErrInvalidBitNumberInGetBitPositionByBitNo);
  if (FNonZeroBitCount == FBitCount) return bitNo;
  std::int64_t count = 0;
  const auto full = static_cast<std::size_t>(bitNo / 8);
  for (std::size_t b = 0; b < full; ++b) count += FBitsTable[FBits[b]];
  // Masks off bitNo and the bits above it in its own byte, so only bits strictly before bitNo are
  // counted.
  const auto partial = static_cast<unsigned>(FBits[full] & ((1u << (bitNo % 8)) - 1));
  return count + FBitsTable[partial];
}

std::int64_t TKDXBitsArray::Find(bool restart, bool forward, std::int64_t from) const {
  if (FNonZeroBitCount == 0) return -1;
  // Without restart the search starts one step past from, so a found bit can be passed back as
  // from to get the next one.
  std::int64_t i = restart ? (forward ? 0 : FBitCount - 1) : (forward ? from + 1 : from - 1);
  if (forward) {
    if (i < 0) i = 0;
    while (i < FBitCount) {
      const std::uint8_t byte = FBits[static_cast<std::size_t>(i / 8)];
      // At a byte boundary a zero byte is skipped whole; from mid-byte the scan goes bit by bit
      // until it reaches a boundary.
      if (i % 8 == 0 && byte == 0) {
        i += 8;
        continue;
      }
      if ((byte >> (i % 8) & 1) != 0) return i;
      ++i;
    }
  } else {
    if (i >= FBitCount) i = FBitCount - 1;
    while (i >= 0) {
      const std::uint8_t byte = FBits[static_cast<std::size_t>(i / 8)];
      // Going backward, a byte is skipped whole only when the scan stands on its top bit (7) and
      // the byte is zero.
      if (i % 8 == 7 && byte == 0) {
        i -= 8;
        continue;
      }
      if ((byte >> (i % 8) & 1) != 0) return i;
      --i;
    }
  }
  return -1;
}

void TKDXBitsArray::SaveToStream(TKDXStream& stream) const {
  stream.WriteInt64(FBitCount);
  if (!FBits.empty()) stream.WriteBuffer(FBits.data(), FBits.size());
}

void TKDXBitsArray::LoadFromStream(TKDXStream& stream) {
  const std::int64_t count = stream.ReadInt64();
  if (count < 0) throw KDXError(kdxErrStreamCorrupted, KDXText::StreamCorrupted, {count});
  const auto bytes = static_cast<std::uint64_t>((count + 7) / 8);
  stream.RequireRemaining(bytes, "bits");
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(bytes));
  if (!bits.empty()) stream.ReadBuffer(bits.data(), bits.size());
  FBits = std::move(bits);
  FBitCount = count;
  SetSize(count);  // clears stray bits past the end and recounts
}

}  // namespace kdx
