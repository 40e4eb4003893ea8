#pragma once
// The texts of the engine's error codes: native codes (one per raise site,
// in the blocks 10000-10999, 20000-20999 and 30000-30999) and the result
// codes that the cursor leaves for the data set.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kdx {

struct KDXNativeErrorEntry {
  std::int32_t code;
  std::string_view text;
};

// Sorted by code, codes distinct.
std::span<const KDXNativeErrorEntry> KDXNativeErrors();
std::optional<std::string_view> KDXNativeErrorText(std::int32_t code);

// Native codes raised from more than one place, by name.
enum KDXNativeErrorCode : std::int32_t {
  kdxErrMemoryTableWithoutFields = 10025,      // a memory table created without fields
  kdxErrTableWithoutFields = 10131,            // a table created without fields
  kdxErrTemporaryTableWithoutFields = 10132,   // a temporary table created without fields
  kdxErrIndexExists = 20022,                   // an index of that name exists already
  kdxErrMemoryConstraintNotSupported = 30040,  // a memory table's foreign key or unknown constraint
  kdxErrConstraintNotSupported = 30058,        // a table's foreign key or unknown constraint
};

// Result codes of the cursor's record-changing operations.
enum KDXResultCode : std::int32_t {
  kdxOK = 0,
  kdxErrorAddingRecord = -1,
  kdxErrorUpdatingRecord = -2,
  kdxErrorDeletingRecord = -3,
  kdxUpdateModifiedByOther = -4,
  kdxDeleteModifiedByOther = -5,
  kdxUpdateDeletedByOther = -6,
  kdxDeleteDeletedByOther = -7,
  kdxCallerMessage = -8,
  kdxCannotUpdateTemporary = -9,
  kdxCannotDeleteTemporary = -10,
  kdxCannotCancelTemporary = -11,
  kdxRecordLocked = -12,
  kdxTableLocked = -13,
};

// Text of a result code; empty for -8 (the caller's text is used) and for
// codes outside -13 .. -1.
std::string_view KDXResultCodeText(std::int32_t code);

}  // namespace kdx
