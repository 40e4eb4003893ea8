#include "KDXToolCsv.h"

#include <algorithm>
#include <array>

namespace kdx::tool {

CsvError::CsvError(std::int64_t line, std::size_t column, const std::string& what)
    : std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what),
      Line(line),
      Column(column) {}

std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, cp = c & 0x1Fu;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, cp = c & 0x0Fu;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, cp = c & 0x07u;
  else
    return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3Fu);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool CsvReader::Fill() {
  // What the stream has buffered is taken at once; only when it has
  // nothing does the read wait, for one character: a load fed through a
  // pipe handles each line as soon as it arrives.
  std::streambuf& in = *FIn.rdbuf();
  const std::streamsize ready = in.in_avail();
  FBuffer.resize(std::max<std::size_t>(FBuffer.size(), 1 << 16));
  FPos = 0;
  if (ready > 0) {
    FEnd = static_cast<std::size_t>(in.sgetn(FBuffer.data(), std::min<std::streamsize>(ready, 1 << 16)));
    return FEnd > 0;
  }
  const int c = in.sbumpc();
  FEnd = c == std::char_traits<char>::eof() ? 0 : 1;
  if (FEnd) FBuffer[0] = static_cast<char>(c);
  return FEnd > 0;
}

int CsvReader::Peek() {
  if (FPos == FEnd && !Fill()) return std::char_traits<char>::eof();
  return static_cast<unsigned char>(FBuffer[FPos]);
}

int CsvReader::Get() {
  const int c = Peek();
  if (c == std::char_traits<char>::eof()) return c;
  ++FPos;
  if (c == '\n') ++FLine;
  return c;
}

namespace {
// The bytes that end a run of plain field bytes: one table look-up per
// byte instead of four comparisons.
constexpr std::array<bool, 256> kEndsPlain = [] {
  std::array<bool, 256> ends{};
  for (const char c : {',', '"', '\r', '\n'}) ends[static_cast<unsigned char>(c)] = true;
  return ends;
}();
}  // namespace

bool CsvReader::TakePlain(std::string& text) {
  const char* begin = FBuffer.data() + FPos;
  const char* end = FBuffer.data() + FEnd;
  const char* p = begin;
  unsigned char any = 0;
  for (; p != end && !kEndsPlain[static_cast<unsigned char>(*p)]; ++p) any |= static_cast<unsigned char>(*p);
  text.append(begin, p);
  FPos += static_cast<std::size_t>(p - begin);
  return any < 0x80;
}

void CsvReader::CheckUtf8(const std::string& text, std::int64_t line, std::size_t column) const {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // A two-byte character (an accented letter): no decoding needed to see it is whole.
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    const std::size_t n = Utf8Length(text, i);
    if (n == 0) {
      // The line of the bad byte, counting the newlines of a quoted field.
      std::int64_t at = line;
      for (std::size_t k = 0; k < i; ++k) at += text[k] == '\n' ? 1 : 0;
      throw CsvError(at, column,
                     "the text is not UTF-8 (byte " + std::to_string(static_cast<unsigned char>(text[i])) + ")");
    }
    i += n;
  }
}

bool CsvReader::Next(std::vector<CsvCell>& record) {
  // The cells of the previous record are reused: their strings keep their
  // room, so a load allocates nothing per field once it is under way.
  std::size_t count = 0;
  if (!FStarted) {
    FStarted = true;
    if (Peek() == 0xEF) {
      const std::string bom = "\xEF\xBB\xBF";
      std::string head;
      for (int i = 0; i < 3 && Peek() == static_cast<unsigned char>(bom[head.size()]); ++i)
        head += static_cast<char>(Get());
      if (head != bom) throw CsvError(1, 1, "the text is not UTF-8");
    }
  }
  if (Peek() == std::char_traits<char>::eof()) {
    record.clear();
    return false;
  }
  FRecordLine = FLine;
  for (;;) {
    if (count == record.size()) record.emplace_back();
    CsvCell& cell = record[count++];
    cell.Text.clear();
    cell.Quoted = false;
    const std::int64_t cellLine = FLine;
    const std::size_t column = count;
    int c = Peek();
    // An unquoted field whose bytes were all seen ASCII needs no UTF-8 check.
    bool ascii = false;
    if (c == '"') {
      Get();
      cell.Quoted = true;
      for (;;) {
        c = Get();
        if (c == std::char_traits<char>::eof())
          throw CsvError(cellLine, column, "a quoted field is not closed before the end of the file");
        if (c == '"') {
          if (Peek() != '"') break;
          Get();
        }
        cell.Text += static_cast<char>(c);
      }
      c = Get();
      if (c != ',' && c != '\n' && c != '\r' && c != std::char_traits<char>::eof())
        throw CsvError(FLine, column, "text after the closing quote of a field");
    } else {
      // Runs of plain bytes up to the field's end, usually one run; a run
      // stops early only where the buffered text ends.
      ascii = true;
      for (;;) {
        ascii = TakePlain(cell.Text) && ascii;
        c = Get();
        if (c == ',' || c == '\n' || c == '\r' || c == std::char_traits<char>::eof()) break;
        if (c == '"') throw CsvError(FLine, column, "a quote inside a field that does not start with one");
        cell.Text += static_cast<char>(c);
        ascii = ascii && c < 0x80;
      }
    }
    if (!ascii) CheckUtf8(cell.Text, cellLine, column);
    if (c == ',') continue;
    record.resize(count);
    if (c == '\r') {
      if (Peek() != '\n') throw CsvError(FLine, column, "a carriage return that does not end the line");
      Get();
    }
    return true;
  }
}

void AppendCsvRecord(std::string& out, const std::vector<std::optional<std::string>>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    if (!cells[i]) continue;
    const std::string& t = *cells[i];
    if (!t.empty() && t.find_first_of(",\"\r\n") == std::string::npos) {
      out += t;
      continue;
    }
    out += '"';
    for (const char ch : t) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  out += "\r\n";
}

}  // namespace kdx::tool
