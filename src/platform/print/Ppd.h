#pragma once
// What printing needs from a queue's PostScript printer description: its
// page sizes with their keys and names, their printable areas, and the
// default resolution, page size and duplex setting. Only these few entries
// are read; everything else in the description is ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::print {

// A page size of the queue, in points (1/72 inch) as the description gives them.
struct PpdPageSize {
  std::string key;   // "A4", "Letter", "AnsiA": what the queue takes as media
  std::string name;  // the size's own text ("US Letter", "ANSI A"); the key when it has none
  double width = 0, height = 0;
  // Printable area from the lower left corner; the whole sheet when not given.
  double left = 0, bottom = 0, right = 0, top = 0;
};

struct Ppd {
  std::vector<PpdPageSize> pageSizes;  // in the description's order
  std::string defaultPageSize;
  int32_t resolutionX = 300, resolutionY = 300;
  bool duplex = false;  // the queue offers two-sided printing
  std::string nickName;

  const PpdPageSize* Find(std::string_view key) const;
};

// Reads the entries above; sizes without a usable dimension are left out.
// Malformed lines are skipped: the description comes from outside.
Ppd ParsePpd(std::string_view text);

}  // namespace kavel::print
