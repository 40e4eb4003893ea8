#pragma once
// Conversions between the engine's value types.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/core/KDXTypes.h"

namespace kdx {

// A newly allocated (memory manager) buffer holding `buffer`'s value
// converted from `from` to `to`; `length` is the source length in
// characters for strings (negative: up to the terminator). A value that
// does not convert raises kdxErrCannotCastInCastToNewBufferA; a pair of types without a conversion
// kdxErrCannotCastInCastToNewBufferB.
void* CastToNewBuffer(const void* buffer, std::int32_t length, TKDXBaseFieldType from, TKDXBaseFieldType to,
                      std::uint32_t& outSize);

// Copies `value` (its stored form; strings need their terminator) into a
// new buffer of the type's size. Raises kdxErrCannotCopyDataIntoNew when the copy fails.
void AllocMemAndSetData(TKDXBaseFieldType type, const void* value, void*& out, std::uint32_t& outSize);

// The ISO forms: YYYYMMDD, hhmmss and their timestamp, each group with
// exactly its digits and at most one separator character after it.
std::optional<TDateTime> ISODateStrToDate(std::string_view text);
std::optional<TDateTime> ISOTimeStrToTime(std::string_view text);
std::optional<TDateTime> ISOTimeStampStrToDateTime(std::string_view text);

// String to date, time or date-time: ISO forms first, then the user's
// formats; nullopt when none fits.
std::optional<TDateTime> StrToKDXDateValue(std::string_view text);
std::optional<TDateTime> StrToKDXTimeValue(std::string_view text);
std::optional<TDateTime> StrToKDXDateTimeValue(std::string_view text);

// Value to the user's text form (dates, times and numbers); the stored
// form in `buffer`. Raises kdxErrCannotCastInCastToNewBufferB for types without a text form.
std::string ValueToAnsiString(const void* buffer, std::int32_t length, TKDXBaseFieldType type);

}  // namespace kdx
