#pragma once
// The PDF's document information dictionary, written by us: Qt's PDF writer
// sets only a title and a creator and names itself as the producer. The
// dictionary goes in as an incremental update (a new object, a cross-reference
// section for it and a trailer pointing back at the old one), so the pages
// Qt wrote stay byte for byte as they were.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavel::pagepdf {

struct DocumentInfo {
  static constexpr size_t kFields = 5;
  // 0 producer, 1 author, 2 creator, 3 subject, 4 title (UTF-8); empty ones are left out.
  std::array<std::string, kFields> fields;
};

// A PDF text string: UTF-16BE with its byte-order mark, as hex.
std::string PdfTextString(std::string_view utf8);

// How much of a document's end DocumentInfoUpdate needs: the trailer Qt
// writes is its last few hundred bytes.
inline constexpr size_t kDocumentTailSize = 65536;

// The bytes to append to a document of `documentSize` bytes whose last
// bytes are `tail` (at most kDocumentTailSize of them suffice); nothing
// when no trailer can be found in them.
std::optional<std::string> DocumentInfoUpdate(std::string_view tail, uint64_t documentSize, const DocumentInfo& info);

}  // namespace kavel::pagepdf
