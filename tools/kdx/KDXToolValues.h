#pragma once
// Field values as text, the way kdx dump writes them and kdx load reads
// them back, so that dump -> load -> dump gives the same bytes:
//
//   integers    decimal; a value outside the field's type is an error
//   floats      the shortest text that reads back to the same bits
//   currency    the exact decimal with up to four places ("12.5", "-0.0001")
//   dates       yyyy-mm-dd, years 1 to 9999
//   times       hh:nn:ss.zzz (the milliseconds may be left out on load)
//   date-times  the date, a space and the time
//   logicals    true / false (load also takes 1 / 0, any case)
//   strings     UTF-8 in the CSV; 8-bit fields hold Windows-1252, so a
//               character it has no code for is an error, never a '?';
//               wide fields hold UTF-16
//   BLOBs       base64; memos as their text
//
// A string longer than its field is an error, not a cut.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/core/KDXBase.h"

namespace kdx::tool {

// A text that is not a value of its field; what() says why (the caller
// adds where).
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A field named in a kdx load --create header: "name:type" or
// "name:type(size)", the type by one of the engine's type names, any case.
struct FieldDecl {
  std::string Name;  // Windows-1252
  TKDXAdvancedFieldType Type = aftUnknown;
  std::int32_t Size = 0;
};
FieldDecl ParseFieldDecl(std::string_view text);
// "STRING(40)", "INTEGER": what ParseFieldDecl reads back.
std::string FieldTypeText(const TKDXFieldDef& def);
// Whether kdx can write and read the field's values.
bool IsSupportedType(TKDXAdvancedFieldType type);

// The value of a non-BLOB field in its stored (memory record) form.
std::string FormatStoredValue(const TKDXFieldDef& def, const std::uint8_t* data);
// Writes the stored form of `text`; ValueError when it is not a value of
// the field.
void ParseStoredValue(const TKDXFieldDef& def, std::string_view text, std::uint8_t* data);

// A BLOB field's bytes as text and back.
std::string FormatBlobValue(const TKDXFieldDef& def, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ParseBlobValue(const TKDXFieldDef& def, std::string_view text);

// Conversions of the CSV's UTF-8.
std::string Utf8ToCp1252Strict(std::string_view utf8);
void AppendUtf8AsCp1252Strict(std::string& out, std::string_view utf8);
std::string Utf16ToUtf8Strict(std::u16string_view utf16);
std::string Base64Encode(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> Base64Decode(std::string_view text);

}  // namespace kdx::tool
