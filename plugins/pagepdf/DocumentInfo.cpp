#include "DocumentInfo.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>

#include "platform/gdi/Canvas.h"

namespace kavel::pagepdf {

namespace {

constexpr const char* kKeys[DocumentInfo::kFields] = {"Producer", "Author", "Creator", "Subject", "Title"};

}  // namespace

std::string PdfTextString(std::string_view utf8) {
  std::string hex = "<FEFF";
  char unit[8];
  for (char16_t c : gdi::Utf16(utf8)) {
    std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
    hex += unit;
  }
  return hex + ">";
}

bool AppendDocumentInfo(const std::string& path, const DocumentInfo& info) {
  // Only the file's end is read: the trailer Qt writes is its last few
  // hundred bytes, and a long document must not be held in memory.
  constexpr std::streamoff kTail = 65536;
  std::string pdf;
  std::streamoff fileSize = 0;
  {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    fileSize = in.tellg();
    if (fileSize <= 0) return false;
    const std::streamoff start = std::max<std::streamoff>(0, fileSize - kTail);
    pdf.resize(static_cast<size_t>(fileSize - start));
    in.seekg(start);
    if (!in.read(pdf.data(), static_cast<std::streamsize>(pdf.size()))) return false;
  }
  // The last trailer and cross-reference start of the file.
  const size_t trailerAt = pdf.rfind("trailer");
  const size_t startAt = pdf.rfind("startxref");
  if (trailerAt == std::string::npos || startAt == std::string::npos || startAt < trailerAt) return false;
  const std::string trailer = pdf.substr(trailerAt, startAt - trailerAt);
  std::smatch size, root, prev;
  const std::string tail = pdf.substr(startAt);
  if (!std::regex_search(trailer, size, std::regex("/Size\\s+(\\d+)")) ||
      !std::regex_search(trailer, root, std::regex("/Root\\s+(\\d+\\s+\\d+\\s+R)")) ||
      !std::regex_search(tail, prev, std::regex("startxref\\s+(\\d+)")))
    return false;
  const unsigned long objects = std::stoul(size[1]);
  if (objects == 0 || objects > 8'000'000) return false;

  std::string dict = "<<";
  for (size_t i = 0; i < DocumentInfo::kFields; ++i)
    if (!info.fields[i].empty()) dict += "\n/" + std::string(kKeys[i]) + " " + PdfTextString(info.fields[i]);
  dict += "\n>>";

  std::string update = "\n";
  const auto end = static_cast<size_t>(fileSize);
  const size_t objectAt = end + update.size();
  update += std::to_string(objects) + " 0 obj\n" + dict + "\nendobj\n";
  const size_t xrefAt = end + update.size();
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", objectAt);
  update += "xref\n" + std::to_string(objects) + " 1\n" + entry;
  update += "trailer\n<<\n/Size " + std::to_string(objects + 1) + "\n/Root " + root[1].str() + "\n/Info " +
            std::to_string(objects) + " 0 R\n/Prev " + prev[1].str() + "\n>>\nstartxref\n" + std::to_string(xrefAt) +
            "\n%%EOF\n";

  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return false;
  out.write(update.data(), static_cast<std::streamsize>(update.size()));
  out.flush();
  return out.good();
}

}  // namespace kavel::pagepdf
