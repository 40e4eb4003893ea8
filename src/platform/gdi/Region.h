#pragma once
// A clipping region in device coordinates: a set of non-overlapping
// rectangles in horizontal bands, top to bottom. Rotated clips are held as
// their bounding boxes. Building and combining regions is one sweep over the
// rectangles' edges (O(n log n) for banded input); a combination that would
// need more work than a fixed bound throws FormatError("region: too complex").

#include <vector>

#include "platform/gdi/Geometry.h"

namespace kavel::gdi {

namespace RegionMode {
constexpr int32_t And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5;
}

class Region {
 public:
  Region() = default;
  explicit Region(const RectF& r) { Add(r); }
  static Region FromRects(const std::vector<RectF>& rects);

  const std::vector<RectF>& Rects() const { return rects_; }
  bool Empty() const { return rects_.empty(); }
  bool Contains(double x, double y) const;
  RectF BoundingBox() const;

  Region Intersected(const Region& other) const;
  Region Subtracted(const Region& other) const;
  Region United(const Region& other) const;
  Region Xored(const Region& other) const;
  Region Combined(const Region& other, int32_t mode) const;
  void Offset(double dx, double dy);

 private:
  void Add(const RectF& r) {
    if (!r.IsEmpty()) rects_.push_back(r);
  }
  std::vector<RectF> rects_;
};

}  // namespace kavel::gdi
