#pragma once
// Records as a walk of a table's record pages meets them, page by page in
// slot order, with where each page's records lie: a record's place in the
// walk is found by its id with no map entry per record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "db/core/KDXBase.h"

namespace kdx {

struct TKDXRecordOrdinals {
  std::vector<TKDXPageItemID> Ids;
  // By page number (pages of a file, so few beside the records), the range
  // of the page's records in Ids; empty for a page with none.
  std::vector<std::pair<std::size_t, std::size_t>> Pages;
  // By page number: the page's records fill its first slots, so a slot
  // tells its record's place without a look at Ids (a lookup in the order
  // of an index jumps all over them).
  std::vector<bool> Dense;

  // The records of one page (a page of the file: pageNo >= 0) go in
  // between, in slot order.
  std::size_t BeginPage() const { return Ids.size(); }
  void EndPage(std::int32_t pageNo, std::size_t first) {
    const auto at = static_cast<std::size_t>(pageNo);
    if (Pages.size() <= at) {
      Pages.resize(at + 1, {0, 0});
      Dense.resize(at + 1, false);
    }
    Pages[at] = {first, Ids.size()};
    bool dense = true;
    for (std::size_t n = first; dense && n < Ids.size(); ++n) dense = Ids[n].PageItemNo == n - first;
    Dense[at] = dense;
  }

  std::optional<std::size_t> OrdinalOf(const TKDXPageItemID& id) const {
    if (id.PageNo < 0 || static_cast<std::size_t>(id.PageNo) >= Pages.size()) return std::nullopt;
    const std::pair<std::size_t, std::size_t>& page = Pages[static_cast<std::size_t>(id.PageNo)];
    if (Dense[static_cast<std::size_t>(id.PageNo)]) {
      if (id.PageItemNo >= page.second - page.first) return std::nullopt;
      return page.first + id.PageItemNo;
    }
    const auto begin = Ids.begin() + static_cast<std::ptrdiff_t>(page.first);
    const auto end = Ids.begin() + static_cast<std::ptrdiff_t>(page.second);
    const auto at = std::lower_bound(begin, end, id.PageItemNo,
                                     [](const TKDXPageItemID& a, std::uint16_t slot) { return a.PageItemNo < slot; });
    if (at == end || at->PageItemNo != id.PageItemNo) return std::nullopt;
    return static_cast<std::size_t>(at - Ids.begin());
  }
};

}  // namespace kdx
