#pragma once
// The texts of the engine's error codes: native codes (one per raise site,
// in the blocks 10000-10999, 20000-20999 and 30000-30999) and the result
// codes that the cursor leaves for the data set.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "db/core/KDXErrorList.h"

namespace kdx {

// Ids of the error texts; a raise site names a text by id only when it
// raises a code under a text other than the code's own (a helper that
// raises its caller's code, a second failure of one operation).
enum class KDXText : std::uint16_t {
#define KDX_TEXT_ID(id, text) id,
  KDX_ERROR_TEXTS(KDX_TEXT_ID)
#undef KDX_TEXT_ID
};
std::string_view KDXTextOf(KDXText id);

// Every native code by name.
enum KDXNativeErrorCode : std::int32_t {
#define KDX_CODE_NAME(name, code, text) name = code,
  KDX_NATIVE_ERRORS(KDX_CODE_NAME)
#undef KDX_CODE_NAME
};

struct KDXNativeErrorEntry {
  std::int32_t code;
  std::string_view name;
  std::string_view text;
};

// Sorted by code, codes distinct.
std::span<const KDXNativeErrorEntry> KDXNativeErrors();
std::optional<std::string_view> KDXNativeErrorText(std::int32_t code);
// The code's name in the source ("kdxErrIndexExists"); empty when unknown.
std::string_view KDXNativeErrorName(std::int32_t code);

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
