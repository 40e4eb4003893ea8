#pragma once
// A growable bit array that keeps its count of set bits, so that the rank
// of a bit and the n-th set bit are found by counting bytes, not bits.
#include <cstdint>
#include <vector>

#include "db/core/KDXConst.h"

namespace kdx {

class TKDXStream;

class TKDXBitsArray {
 public:
  TKDXBitsArray();
  // New bits are clear; bits below the new size keep their values.
  void SetSize(std::int64_t bitCount);
  std::int64_t GetSize() const { return FBitCount; }
  // kdxErrInvalidBitNumberInGetBit for a bit outside the array.
  bool GetBit(std::int64_t bitNo) const;
  // kdxErrInvalidBitNumberInSetBit for a bit outside the array.
  void SetBit(std::int64_t bitNo, bool value);
  void SetAllBits(bool value);
  std::int64_t GetNonZeroBitCount() const { return FNonZeroBitCount; }
  // Bit number of the n-th set bit (0-based); kdxErrInvalidBitNumberInGetBitNoByBitPosition when n is not below
  // the number of set bits.
  std::int64_t GetBitNoByBitPosition(std::int64_t n) const;
  // Number of set bits before `bitNo`; kdxErrInvalidBitNumberInGetBitPositionByBitNo for a bit outside the array.
  std::int64_t GetBitPositionByBitNo(std::int64_t bitNo) const;
  // Next (forward) or previous set bit after / before `from`, or the first /
  // last one on restart; -1 when there is none.
  std::int64_t Find(bool restart, bool forward, std::int64_t from) const;
  // Stored form: the bit count (64-bit) then ceil(count / 8) bytes.
  void LoadFromStream(TKDXStream& stream);
  void SaveToStream(TKDXStream& stream) const;

 private:
  void CheckBitNo(std::int64_t bitNo, KDXNativeErrorCode code) const;
  std::int64_t Recount() const;

  std::vector<std::uint8_t> FBits;
  std::int64_t FBitCount = 0;
  std::int64_t FNonZeroBitCount = 0;
  std::uint8_t FBitsTable[256];
};

}  // namespace kdx
