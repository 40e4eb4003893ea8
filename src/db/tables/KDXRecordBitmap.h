#pragma once
// Which records a cursor with a restricted view (range, filter, distinct)
// can see. Counting and numbering visible records needs their ranks, so the
// bit array keeps a running count of set bits and counts ranks byte by byte.
//
// Bit numbering: a bitmap built for a cursor with a current index numbers
// records by their 0-based position in that index, so walking the bits
// follows the cursor's order; any change of the table shifts those
// positions, which is why such a bitmap is dropped on change instead of
// edited. Without an index, bit b is the storage kind's bitmap record number.
#include <cstdint>
#include <vector>

#include "db/core/KDXBase.h"
#include "db/core/KDXBitsArray.h"

namespace kdx {

class TKDXTableData;

class TKDXRecordBitmap : public TKDXCursorRecordBitmap {
 public:
  // kdxErrNilPointerOccuredInTKDXRecordBitmap without a table data.
  explicit TKDXRecordBitmap(TKDXTableData* tableData);

  std::int64_t GetSize() const { return FBitmap.GetSize(); }
  void SetSize(std::int64_t size) { FBitmap.SetSize(size); }
  // Outdated when the table changed since the bitmap was built.
  bool GetOutdated() const;
  std::int64_t GetRecordCount() const { return FBitmap.GetNonZeroBitCount(); }
  // 1-based rank of the bit among set bits; -1 beyond the array or when
  // the bit is clear.
  std::int64_t GetRecNoByBitNo(std::int64_t bitNo) const;
  // Bit of the recNo-th (1-based) set bit, -1 when there is none.
  std::int64_t GetBitNoByRecNo(std::int64_t recNo) const;
  std::int64_t GetRecNoByRecordID(const TKDXPageItemID& id) const;
  bool GetRecordIDByRecNo(std::int64_t recNo, TKDXPageItemID& id) const;
  bool IsBitVisible(std::int64_t bitNo) const { return bitNo >= 0 && bitNo < GetSize() && FBitmap.GetBit(bitNo); }
  bool IsRecordVisible(const TKDXPageItemID& id) const;
  void ShowBit(std::int64_t bitNo);
  void HideBit(std::int64_t bitNo);
  void ShowRecord(const TKDXPageItemID& id);
  void HideRecord(const TKDXPageItemID& id);
  void SetAllBits() { FBitmap.SetAllBits(true); }
  // Drops the content: the bitmap is inactive and outdated until rebuilt.
  void Clear() override;
  // The next / previous visible bit from `currentBit`, or from an end on
  // restart; -1 when there is none.
  std::int64_t FindBit(bool restart, bool forward, std::int64_t currentBit) const {
    return FBitmap.Find(restart, forward, currentBit);
  }

  TKDXBitsArray FBitmap;
  TKDXTableData* FTableData;
  bool FActive = false;
  bool FIndexBased = false;
  // The index whose positions number the bits when FIndexBased.
  std::int32_t FIndexID = -1;
  std::int64_t FTableState = -1;
};

}  // namespace kdx
