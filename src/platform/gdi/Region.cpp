#include "platform/gdi/Region.h"

namespace kavel::gdi {
namespace {

void SubtractRect(const RectF& a, const RectF& b, std::vector<RectF>& out) {
    const RectF i{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
    if (i.IsEmpty()) {
        out.push_back(a);
        return;
    }
    auto add = [&](RectF r) {
        if (!r.IsEmpty()) out.push_back(r);
    };
    add({a.left, a.top, a.right, i.top});
    add({a.left, i.bottom, a.right, a.bottom});
    add({a.left, i.top, i.left, i.bottom});
    add({i.right, i.top, a.right, i.bottom});
}

}  // namespace

Region Region::FromRects(const std::vector<RectF>& rects) {
    Region r;
    for (const auto& rect : rects) r = r.United(Region(rect.Normalized()));
    return r;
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

Region Region::Intersected(const Region& other) const {
    Region out;
    for (const auto& a : rects_)
        for (const auto& b : other.rects_)
            out.Add({std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                     std::min(a.bottom, b.bottom)});
    return out;
}

Region Region::Subtracted(const Region& other) const {
    std::vector<RectF> cur = rects_;
    for (const auto& b : other.rects_) {
        std::vector<RectF> next;
        for (const auto& a : cur) SubtractRect(a, b, next);
        cur.swap(next);
    }
    Region out;
    out.rects_ = std::move(cur);
    return out;
}

Region Region::United(const Region& other) const {
    Region out = *this;
    const Region extra = other.Subtracted(*this);
    out.rects_.insert(out.rects_.end(), extra.rects_.begin(), extra.rects_.end());
    return out;
}

Region Region::Xored(const Region& other) const {
    return Subtracted(other).United(other.Subtracted(*this));
}

Region Region::Combined(const Region& other, int32_t mode) const {
    switch (mode) {
        case RegionMode::And: return Intersected(other);
        case RegionMode::Or: return United(other);
        case RegionMode::Xor: return Xored(other);
        case RegionMode::Diff: return Subtracted(other);
        default: return other;
    }
}

void Region::Offset(double dx, double dy) {
    for (auto& r : rects_) r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

}  // namespace kavel::gdi
