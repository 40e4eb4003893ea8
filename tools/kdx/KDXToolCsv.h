#pragma once
// CSV as kdx dump writes it and kdx load reads it: RFC 4180 in UTF-8.
//
//  - Fields are separated by ',' and records end with CR LF (a bare LF is
//    read as well); a final record without a line end is still a record.
//  - A field holding ',', '"', CR or LF is quoted, a '"' inside doubled.
//  - An empty unquoted field is null; "" is an empty string. So the writer
//    quotes every empty string and never quotes a null.
//  - The text must be UTF-8: an invalid byte is an error naming its line.
//    A UTF-8 byte-order mark at the very start is skipped.
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kdx::tool {

// A CSV text that cannot be read; the message names the line and column
// (the 1-based field number).
class CsvError : public std::runtime_error {
 public:
  CsvError(std::int64_t line, std::size_t column, const std::string& what);
  std::int64_t Line;
  std::size_t Column;
};

struct CsvCell {
  std::string Text;
  bool Quoted = false;
  bool IsNull() const { return !Quoted && Text.empty(); }
};

class CsvReader {
 public:
  explicit CsvReader(std::istream& in) : FIn(in) {}
  // The next record; false at the end of the input.
  bool Next(std::vector<CsvCell>& record);
  // The line on which the last record read began (1-based).
  std::int64_t RecordLine() const { return FRecordLine; }

 private:
  int Get();
  int Peek();
  // Brings what the stream holds ready into FBuffer (waiting for at least
  // one character, never for more): false at the end of the input.
  bool Fill();
  // Appends the characters up to the next ',', '"', CR or LF (or the end of
  // what is buffered) to `text`; answers whether all of them are ASCII.
  bool TakePlain(std::string& text);
  void CheckUtf8(const std::string& text, std::int64_t line, std::size_t column) const;

  std::istream& FIn;
  std::vector<char> FBuffer;
  std::size_t FPos = 0, FEnd = 0;
  std::int64_t FLine = 1;
  std::int64_t FRecordLine = 0;
  bool FStarted = false;
};

// One CSV record (with its CR LF) appended to `out`; nullopt is null.
void AppendCsvRecord(std::string& out, const std::vector<std::optional<std::string>>& cells);

// Length of the well-formed UTF-8 sequence starting at s[i], or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i);

}  // namespace kdx::tool
