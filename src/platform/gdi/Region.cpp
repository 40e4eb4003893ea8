#include "platform/gdi/Region.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/GdiErrors.h"

namespace kavel::gdi {
namespace {

// Work one combination may do: the rectangles crossing each band, summed over
// the bands, and the spans moved to keep the active list sorted. Regions come from outside bytes; a banded region of any size stays
// far below this, and a crafted one is refused instead of taking minutes.
constexpr uint64_t kMaxRegionWork = uint64_t{1} << 22;

using Span = std::pair<double, double>;  // [left, right)
using Spans = std::vector<Span>;

bool Finite(const RectF& r) {
  return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

// Disjoint covered spans of the rectangles crossing a band (sorted by left).
Spans Merge(const Spans& active) {
  Spans out;
  for (const Span& s : active) {
    if (!out.empty() && s.first <= out.back().second)
      out.back().second = std::max(out.back().second, s.second);
    else
      out.push_back(s);
  }
  return out;
}

bool Keeps(int32_t mode, bool inA, bool inB) {
  switch (mode) {
    case RegionMode::And: return inA && inB;
    case RegionMode::Or: return inA || inB;
    case RegionMode::Xor: return inA != inB;
    case RegionMode::Diff: return inA && !inB;
    default: return inB;
  }
}

// The parts of one band's x axis that `mode` keeps, from both sides' spans.
Spans CombineSpans(const Spans& a, const Spans& b, int32_t mode) {
  // Each side's edges are already in order: merging them costs no sort.
  std::vector<double> ea, eb, xs;
  ea.reserve(2 * a.size());
  eb.reserve(2 * b.size());
  for (const Span& s : a) ea.insert(ea.end(), {s.first, s.second});
  for (const Span& s : b) eb.insert(eb.end(), {s.first, s.second});
  xs.reserve(ea.size() + eb.size());
  std::merge(ea.begin(), ea.end(), eb.begin(), eb.end(), std::back_inserter(xs));
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  Spans out;
  size_t ia = 0, ib = 0;
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    const double x0 = xs[i], x1 = xs[i + 1];
    while (ia < a.size() && a[ia].second <= x0) ++ia;
    while (ib < b.size() && b[ib].second <= x0) ++ib;
    const bool inA = ia < a.size() && a[ia].first <= x0;
    const bool inB = ib < b.size() && b[ib].first <= x0;
    if (!Keeps(mode, inA, inB)) continue;
    if (!out.empty() && out.back().second == x0)
      out.back().second = x1;
    else
      out.push_back({x0, x1});
  }
  return out;
}

// One sweep from top to bottom serves every combination: between two
// consecutive horizontal edges the covered spans of each side are fixed, so
// the result is built band by band, and a band equal to the one above it
// extends that band's rectangles instead of adding new ones. Sorting the
// edges costs O(n log n); each band costs the rectangles that cross it.
std::vector<RectF> Sweep(const std::vector<RectF>& a, const std::vector<RectF>& b, int32_t mode) {
  struct Edge {
    double y;
    bool opens;
    bool sideB;
    Span span;
  };
  std::vector<Edge> edges;
  edges.reserve(2 * (a.size() + b.size()));
  auto addAll = [&](const std::vector<RectF>& rects, bool sideB) {
    for (const RectF& r : rects) {
      if (r.IsEmpty() || !Finite(r)) continue;
      edges.push_back({r.top, true, sideB, {r.left, r.right}});
      edges.push_back({r.bottom, false, sideB, {r.left, r.right}});
    }
  };
  addAll(a, false);
  addAll(b, true);
  std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.y < r.y; });

  // The spans crossing the current band, kept sorted: a sorted vector costs
  // O(active) per change, the same as the band it serves, with no allocation.
  Spans active[2];
  std::vector<RectF> out;
  Spans above;            // the previous band's result
  size_t aboveFirst = 0;  // where its rectangles start in `out`
  double aboveBottom = 0;
  uint64_t work = 0;
  for (size_t i = 0; i < edges.size();) {
    const double y = edges[i].y;
    for (; i < edges.size() && edges[i].y == y; ++i) {
      Spans& set = active[edges[i].sideB ? 1 : 0];
      work += set.size() + 1;
      if (work > kMaxRegionWork) throw FormatError(GdiMessage(GdiText::RegionTooComplex));
      const auto at = std::lower_bound(set.begin(), set.end(), edges[i].span);
      if (edges[i].opens)
        set.insert(at, edges[i].span);
      else
        set.erase(at);  // every closing edge has its opening one before it
    }
    if (i == edges.size()) break;
    const double next = edges[i].y;
    work += active[0].size() + active[1].size() + 1;
    if (work > kMaxRegionWork) throw FormatError(GdiMessage(GdiText::RegionTooComplex));
    Spans band = CombineSpans(Merge(active[0]), Merge(active[1]), mode);
    if (band.empty()) {
      above.clear();
      continue;
    }
    if (!above.empty() && aboveBottom == y && band == above) {
      for (size_t k = aboveFirst; k < out.size(); ++k) out[k].bottom = next;
    } else {
      aboveFirst = out.size();
      for (const Span& s : band) out.push_back({s.first, y, s.second, next});
      above = std::move(band);
    }
    aboveBottom = next;
  }
  return out;
}

}  // namespace

Region Region::FromRects(const std::vector<RectF>& rects) {
  std::vector<RectF> normalized;
  normalized.reserve(rects.size());
  for (const RectF& r : rects) normalized.push_back(r.Normalized());
  Region out;
  out.rects_ = Sweep(normalized, {}, RegionMode::Or);
  return out;
}

bool Region::Contains(double x, double y) const {
  for (const auto& r : rects_)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

RectF Region::BoundingBox() const {
  BoundsAccumulator b;
  for (const auto& r : rects_) b.Add(r);
  return b.Box();
}

Region Region::Intersected(const Region& other) const { return Combined(other, RegionMode::And); }
Region Region::Subtracted(const Region& other) const { return Combined(other, RegionMode::Diff); }
Region Region::United(const Region& other) const { return Combined(other, RegionMode::Or); }
Region Region::Xored(const Region& other) const { return Combined(other, RegionMode::Xor); }

Region Region::Combined(const Region& other, int32_t mode) const {
  if (mode != RegionMode::And && mode != RegionMode::Or && mode != RegionMode::Xor && mode != RegionMode::Diff)
    return other;
  Region out;
  out.rects_ = Sweep(rects_, other.rects_, mode);
  return out;
}

void Region::Offset(double dx, double dy) {
  for (auto& r : rects_) r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

}  // namespace kavel::gdi
