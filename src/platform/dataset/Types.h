#pragma once
// Shared enumerations of the dataset framework.
#include <cstdint>
#include <vector>
#include "platform/dataset/FieldType.h"

namespace kavel::dataset {

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening
};


enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : std::uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum class TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl
};

// What a post, edit or delete error handler asks the data set to do.
enum class TDataAction { daFail, daAbort, daRetry };

// A change a provider applies to a data set, and what became of it.
enum class TUpdateKind { ukModify, ukInsert, ukDelete };
enum class TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

using TRecordBuffer = unsigned char*;
using TBookmark = std::vector<std::uint8_t>;

// Day number of 1899-12-30 counted from 0001-01-01 (day 1): the offset
// between TDateTime values and the native date form of date fields.
inline constexpr std::int32_t DateDelta = 693594;
inline constexpr std::int32_t MSecsPerDay = 86400000;

}  // namespace kavel::dataset
