/*
 * Maps between 1-based visible record numbers, bit numbers and record ids for a table's record
 * bitmap. Bit numbers come from the table data's GetBitmapRecNoByRecordID, and ids come back
 * through GetRecordIDByBitmapRecNo. The bitmap counts as outdated once the record manager's
 * FTableState differs from the state it saved.
 */
#include "db/tables/KDXRecordBitmap.h"

#include <algorithm>

#include "db/tables/KDXBaseEngine.h"
#include "db/core/KDXExcept.h"

namespace kdx {

TKDXRecordBitmap::TKDXRecordBitmap(TKDXTableData* tableData) : FTableData(tableData) {
  if (!tableData) KDXRaise(kdxErrNilPointerOccuredInTKDXRecordBitmap);
}

bool TKDXRecordBitmap::GetOutdated() const {
  // In the memory engine every add, update, delete and Empty advances FTableState, so any of them
  // outdates a bitmap built earlier.
  return FTableState != static_cast<std::int64_t>(FTableData->FRecordManager->FTableState);
}

std::int64_t TKDXRecordBitmap::GetRecNoByBitNo(std::int64_t bitNo) const {
  // A hidden or out-of-range bit gives -1. Otherwise the record number is the bit's position + 1.
  if (!IsBitVisible(bitNo)) return -1;
  return FBitmap.GetBitPositionByBitNo(bitNo) + 1;
}

std::int64_t TKDXRecordBitmap::GetBitNoByRecNo(std::int64_t recNo) const {
  // Record numbers run from 1 to GetRecordCount(). Anything else gives -1.
  if (recNo < 1 || recNo > GetRecordCount()) return -1;
  return FBitmap.GetBitNoByBitPosition(recNo - 1);
}

std::int64_t TKDXRecordBitmap::GetRecNoByRecordID(const TKDXPageItemID& id) const {
  return GetRecNoByBitNo(FTableData->GetBitmapRecNoByRecordID(id));
}

bool TKDXRecordBitmap::GetRecordIDByRecNo(std::int64_t recNo, TKDXPageItemID& id) const {
  const std::int64_t bit = GetBitNoByRecNo(recNo);
  if (bit < 0) return false;
  id = FTableData->GetRecordIDByBitmapRecNo(bit);
  return true;
}

bool TKDXRecordBitmap::IsRecordVisible(const TKDXPageItemID& id) const {
  return IsBitVisible(FTableData->GetBitmapRecNoByRecordID(id));
}

void TKDXRecordBitmap::ShowBit(std::int64_t bitNo) {
  // Showing a bit past the end grows the bitmap to bitNo + 1 bits.
  if (bitNo >= GetSize()) SetSize(bitNo + 1);
  FBitmap.SetBit(bitNo, true);
}

void TKDXRecordBitmap::HideBit(std::int64_t bitNo) {
  // Hiding a bit outside the bitmap does nothing.
  if (bitNo >= 0 && bitNo < GetSize()) FBitmap.SetBit(bitNo, false);
}

void TKDXRecordBitmap::ShowRecord(const TKDXPageItemID& id) { ShowBit(FTableData->GetBitmapRecNoByRecordID(id)); }
void TKDXRecordBitmap::HideRecord(const TKDXPageItemID& id) { HideBit(FTableData->GetBitmapRecNoByRecordID(id)); }

void TKDXRecordBitmap::Clear() {
  FBitmap.SetSize(0);
  FActive = false;
  FIndexBased = false;
  FIndexID = -1;
  FTableState = -1;
}

}  // namespace kdx
