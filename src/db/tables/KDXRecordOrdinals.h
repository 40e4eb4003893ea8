#pragma once
// Records as a walk of a table's record pages meets them, page by page in
// slot order, with where each page's records lie: a record's place in the
// walk is found by its id with no map entry per record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/core/KDXBase.h"

namespace kdx {

struct TKDXRecordOrdinals {
  std::vector<TKDXPageItemID> Ids;
  // Page number to the range of its records in Ids.
  std::unordered_map<std::int32_t, std::pair<std::size_t, std::size_t>> Pages;

  // The records of one page go in between, in slot order.
  std::size_t BeginPage() const { return Ids.size(); }
  void EndPage(std::int32_t pageNo, std::size_t first) { Pages[pageNo] = {first, Ids.size()}; }

  std::optional<std::size_t> OrdinalOf(const TKDXPageItemID& id) const {
    const auto page = Pages.find(id.PageNo);
    if (page == Pages.end()) return std::nullopt;
    const auto begin = Ids.begin() + static_cast<std::ptrdiff_t>(page->second.first);
    const auto end = Ids.begin() + static_cast<std::ptrdiff_t>(page->second.second);
    const auto at = std::lower_bound(begin, end, id.PageItemNo,
                                     [](const TKDXPageItemID& a, std::uint16_t slot) { return a.PageItemNo < slot; });
    if (at == end || at->PageItemNo != id.PageItemNo) return std::nullopt;
    return static_cast<std::size_t>(at - Ids.begin());
  }
};

}  // namespace kdx
