#pragma once
// Field types, value sizes, record buffer layout, dates and times, and the
// one value comparison of the engine.
//
// The numbers of the type enumerations are stored in table metadata and
// must never change.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include "platform/dataset/FieldType.h"

namespace kavel::text {
struct FormatSettings;
}

namespace kdx {

enum TKDXBaseFieldType : std::uint8_t {
  bftUnknown = 0,
  bftChar = 1,
  bftWideChar = 2,
  bftVarchar = 3,
  bftWideVarchar = 4,
  bftSignedInt8 = 5,
  bftSignedInt16 = 6,
  bftSignedInt32 = 7,
  bftSignedInt64 = 8,
  bftUnsignedInt8 = 9,
  bftUnsignedInt16 = 10,
  bftUnsignedInt32 = 11,
  bftSingle = 12,
  bftDouble = 13,
  bftExtended = 14,
  bftDate = 15,
  bftTime = 16,
  bftDateTime = 17,
  bftBlob = 18,
  bftClob = 19,
  bftWideClob = 20,
  bftLogical = 21,
  bftCurrency = 22,
  bftBytes = 23,
  bftVarBytes = 24,
  bftBFile = 25,
};
constexpr int kBaseFieldTypeCount = 26;

enum TKDXAdvancedFieldType : std::uint8_t {
  aftUnknown = 0,
  aftChar = 1,
  aftString = 2,
  aftWideChar = 3,
  aftWideString = 4,
  aftShortint = 5,
  aftSmallint = 6,
  aftInteger = 7,
  aftLargeint = 8,
  aftByte = 9,
  aftWord = 10,
  aftCardinal = 11,
  aftAutoInc = 12,
  aftAutoIncShortint = 13,
  aftAutoIncSmallint = 14,
  aftAutoIncInteger = 15,
  aftAutoIncLargeint = 16,
  aftAutoIncByte = 17,
  aftAutoIncWord = 18,
  aftAutoIncCardinal = 19,
  aftSingle = 20,
  aftDouble = 21,
  aftExtended = 22,
  aftBoolean = 23,
  aftCurrency = 24,
  aftDate = 25,
  aftTime = 26,
  aftDateTime = 27,
  aftTimeStamp = 28,
  aftBytes = 29,
  aftVarBytes = 30,
  aftBlob = 31,
  aftGraphic = 32,
  aftMemo = 33,
  aftFormattedMemo = 34,
  aftWideMemo = 35,
  aftGuid = 36,
};
constexpr int kAdvancedFieldTypeCount = 37;
// The size every GUID field takes: its braced text, "{" 8-4-4-4-12 "}".
constexpr std::int32_t kGuidFieldSize = 38;

enum TKDXCompareResult : std::uint8_t {
  cmprEqual = 0,
  cmprLower = 1,
  cmprGreater = 2,
  cmprLeftNull = 3,
  cmprRightNull = 4,
  cmprBothNull = 5,
};

// The one enumeration of field types, shared with the data set framework;
// the engine's type table below maps its stored types to these.
using kavel::dataset::TFieldType;
using enum kavel::dataset::TFieldType;

// Record identifier: the page and the slot in it that hold a record.
struct TKDXPageItemID {
  std::int32_t PageNo = -1;
  std::uint16_t PageItemNo = 0;
  bool operator==(const TKDXPageItemID&) const = default;
};

enum TKDXSearchCondition : std::uint8_t {
  scNone = 0,
  scEqual = 1,
  scLower = 2,
  scGreater = 3,
  scLowerEqual = 4,
  scGreaterEqual = 5,
};

// ---- Type table and mapping ---------------------------------------------

struct TKDXSQLFieldType {
  std::string_view SQLName;
  TKDXAdvancedFieldType AdvancedType;
  TKDXBaseFieldType BaseType;
  TFieldType DatasetType;
};
// Scanned from the first row down: earlier rows win.
extern const TKDXSQLFieldType SQLFieldTypes[62];

TKDXBaseFieldType AdvancedFieldTypeToBaseFieldType(TKDXAdvancedFieldType aft) noexcept;
TKDXAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TKDXBaseFieldType bft) noexcept;
// Raises kdxErrUnknownDataTypeInFieldTypeToKDXAdvFieldType for a data set type without a row.
TKDXAdvancedFieldType FieldTypeToKDXAdvFieldType(TFieldType ft);
TFieldType KDXAdvFieldTypeToFieldType(TKDXAdvancedFieldType aft) noexcept;
std::string_view AftToStr(TKDXAdvancedFieldType aft) noexcept;
std::string_view BftToStr(TKDXBaseFieldType bft) noexcept;

bool IsBLOBFieldType(TKDXAdvancedFieldType aft) noexcept;
bool IsStringFieldType(TKDXAdvancedFieldType aft) noexcept;
bool IsWideStringFieldType(TKDXAdvancedFieldType aft) noexcept;
bool IsBytesFieldType(TKDXAdvancedFieldType aft) noexcept;
bool IsAutoincFieldType(TKDXAdvancedFieldType aft) noexcept;
bool IsSizebleFieldType(TKDXAdvancedFieldType aft) noexcept;
bool IsConvertableFieldType(TKDXAdvancedFieldType aft) noexcept;
bool IsNumericFieldType(TKDXAdvancedFieldType aft) noexcept;
bool IsDateTimeFieldType(TKDXAdvancedFieldType aft) noexcept;
bool IsBLOBFieldType(TKDXBaseFieldType bft) noexcept;
bool IsStringFieldType(TKDXBaseFieldType bft) noexcept;
bool IsWideStringFieldType(TKDXBaseFieldType bft) noexcept;
bool IsNumericFieldType(TKDXBaseFieldType bft) noexcept;
bool IsDateTimeFieldType(TKDXBaseFieldType bft) noexcept;

// ---- Sizes and record buffers --------------------------------------------

// Bytes of one value in a memory record; raises kdxErrUnknownDataTypeInGetDataSizeInMemory for a type without a
// stored form and kdxErrSizeOverflow when the size overflows.
std::uint32_t GetDataSizeInMemory(TKDXBaseFieldType bft, std::int64_t fieldSize);
// The disk form of a BLOB reference is shorter (6 bytes).
std::uint32_t GetDataSizeOnDisk(TKDXBaseFieldType bft, std::int64_t fieldSize);
constexpr std::uint32_t kBlobMemoryDataSize = 10;
constexpr std::uint32_t kBlobDiskDataSize = 6;

inline std::uint32_t NullFlagBytes(std::uint32_t fieldCount) noexcept { return (fieldCount + 7) / 8; }
bool CheckNullFlag(std::uint32_t fieldNo, const std::uint8_t* buffer) noexcept;
void SetNullFlag(bool isNull, std::uint32_t fieldNo, std::uint8_t* buffer) noexcept;

// ---- Dates and times ---------------------------------------------------

// The platform's date-time value: days since 30 December 1899.
using TDateTime = double;

// Day number for "no date" (0x80000000).
constexpr std::int32_t DATE_IS_NULL = INT32_MIN;
constexpr std::int32_t kKDXDateDelta = 693594;
constexpr std::uint32_t kMSecsPerDay = 86400000;

struct TKDXDateTime {
  std::uint32_t Date = 0;
  std::uint32_t Time = 0;
  bool operator==(const TKDXDateTime&) const = default;
};
TKDXDateTime LoadKDXDateTime(const void* p) noexcept;
void StoreKDXDateTime(void* p, const TKDXDateTime& v) noexcept;

// Raises kdxErrDateOverflow for a value whose day number does not fit 32 bits.
std::int32_t DateToKDXDate(TDateTime value);
TDateTime KDXDateToDate(std::int32_t date) noexcept;
// Milliseconds since midnight; the time of day counts forward from
// midnight also before 1899 (-1.25 is 06:00). A value that rounds to a
// whole day gives 0 here; DateTimeToKDXDateTime carries it into the date.
std::uint32_t TimeToKDXTime(TDateTime value) noexcept;
TDateTime KDXTimeToTime(std::uint32_t time) noexcept;
TKDXDateTime DateTimeToKDXDateTime(TDateTime value);
TDateTime KDXDateTimeToDateTime(const TKDXDateTime& value) noexcept;

// ---- Global settings ------------------------------------------------------

// The user's number, date and time formats used by the engine's text
// conversions. Set once at start-up by the components.
std::shared_ptr<const kavel::text::FormatSettings> KDXFormatSettings();
void SetKDXFormatSettings(const kavel::text::FormatSettings& settings);

// ---- Comparison -----------------------------------------------------------

TKDXBaseFieldType GetCommonDataType(TKDXBaseFieldType t1, TKDXBaseFieldType t2, bool preferDate);

// `length` limits strings (characters; negative: up to the terminator) and
// byte values (bytes). `size1` / `size2`, when not negative, are the byte
// sizes of the two buffers: strings never read past them and byte values
// compare over their whole size when no length is given.
TKDXCompareResult CompareValueBuffers(const void* buffer1, const void* buffer2, TKDXBaseFieldType type1,
                                      TKDXBaseFieldType type2, bool isNull1, bool isNull2, std::int32_t length = -1,
                                      bool caseInsensitive = false, std::uint32_t locale = 1024,
                                      std::int64_t size1 = -1, std::int64_t size2 = -1);
int CompareValueBuffersForOrder(const void* buffer1, const void* buffer2, TKDXBaseFieldType type1,
                                TKDXBaseFieldType type2, bool isNull1, bool isNull2, std::int32_t length = -1,
                                bool caseInsensitive = false, std::uint32_t locale = 1024, std::int64_t size1 = -1,
                                std::int64_t size2 = -1);
// Two values of one type, neither null: the order of
// CompareValueBuffersForOrder without its conversions (B-tree key parts).
int CompareSameTypeForOrder(const std::uint8_t* a, const std::uint8_t* b, TKDXBaseFieldType type, std::int32_t length,
                            bool caseInsensitive, std::int64_t size1, std::int64_t size2);

}  // namespace kdx
