/*
 * Builds the bytes of a PDF incremental update that adds a document information dictionary. It
 * finds the last trailer and startxref in the document's tail and takes /Size, /Root and the
 * previous cross-reference offset from them. It then appends one new object numbered /Size, a
 * one-entry cross-reference section for it, and a trailer whose /Prev points back. All offsets are
 * counted from documentSize, so the update must be appended right after exactly that many bytes.
 */
#include "DocumentInfo.h"

#include <algorithm>
#include <cstdio>
#include <regex>

#include "platform/gdi/Canvas.h"

namespace kavel::pagepdf {

namespace {

// Indexed like DocumentInfo::fields.
constexpr const char* kKeys[DocumentInfo::kFields] = {"Producer", "Author", "Creator", "Subject", "Title"};

}  // namespace

std::string PdfTextString(std::string_view utf8) {
  std::string hex = "<FEFF";
  char unit[8];
  for (char16_t c : gdi::Utf16(utf8)) {
    // Each UTF-16 unit becomes four hex digits; a surrogate pair gives two units.
    std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
    hex += unit;
  }
  return hex + ">";
}

std::optional<std::string> DocumentInfoUpdate(std::string_view tail, uint64_t documentSize,
                                              const DocumentInfo& info) {
  const std::string pdf(tail.substr(tail.size() > kDocumentTailSize ? tail.size() - kDocumentTailSize : 0));
  // A tail longer than the whole document cannot be its end.
  if (pdf.empty() || documentSize < pdf.size()) return std::nullopt;
  // The last trailer and cross-reference start of the file.
  const size_t trailerAt = pdf.rfind("trailer");
  const size_t startAt = pdf.rfind("startxref");
  if (trailerAt == std::string::npos || startAt == std::string::npos || startAt < trailerAt) return std::nullopt;
  const std::string trailer = pdf.substr(trailerAt, startAt - trailerAt);
  std::smatch size, root, prev;
  const std::string end = pdf.substr(startAt);
  if (!std::regex_search(trailer, size, std::regex("/Size\\s+(\\d+)")) ||
      !std::regex_search(trailer, root, std::regex("/Root\\s+(\\d+\\s+\\d+\\s+R)")) ||
      !std::regex_search(end, prev, std::regex("startxref\\s+(\\d+)")))
    return std::nullopt;
  const unsigned long objects = std::stoul(size[1]);
  // The old /Size is the new object's number: /Size 12 gives object 12 and a new /Size of 13.
  if (objects == 0 || objects > 8'000'000) return std::nullopt;

  std::string dict = "<<";
  for (size_t i = 0; i < DocumentInfo::kFields; ++i)
    if (!info.fields[i].empty()) dict += "\n/" + std::string(kKeys[i]) + " " + PdfTextString(info.fields[i]);
  dict += "\n>>";

  std::string update = "\n";
  const auto at = static_cast<size_t>(documentSize);
  // Offset 1000 for a 1000-byte document puts the object at 1001, after the newline.
  const size_t objectAt = at + update.size();
  update += std::to_string(objects) + " 0 obj\n" + dict + "\nendobj\n";
  const size_t xrefAt = at + update.size();
  char entry[32];
  // Twenty bytes per entry, as cross-reference sections require.
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", objectAt);
  update += "xref\n" + std::to_string(objects) + " 1\n" + entry;
  update += "trailer\n<<\n/Size " + std::to_string(objects + 1) + "\n/Root " + root[1].str() + "\n/Info " +
            std::to_string(objects) + " 0 R\n/Prev " + prev[1].str() + "\n>>\nstartxref\n" + std::to_string(xrefAt) +
            "\n%%EOF\n";

  return update;
}

}  // namespace kavel::pagepdf
