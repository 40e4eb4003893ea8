#pragma once
// The logical-to-device mapping of a device context: mapping mode, window and
// viewport origins and extents. Shared by the device context and the metafile
// player, which keeps one of these for the metafile being played.

#include "platform/gdi/Geometry.h"
#include "platform/gdi/Objects.h"

namespace kavel::gdi {

class Mapping {
 public:
  explicit Mapping(const DeviceCaps& caps = DeviceCaps::Screen()) : caps_(caps) {}

  MapMode Mode() const { return mode_; }
  Point WindowOrg() const { return windowOrg_; }
  Size WindowExt() const { return windowExt_; }
  Point ViewportOrg() const { return viewportOrg_; }
  Size ViewportExt() const { return viewportExt_; }
  const DeviceCaps& Caps() const { return caps_; }

  // The fixed modes set both extents from the device's size; isotropic and
  // anisotropic keep the current extents (isotropic then evens them out).
  void SetMapMode(MapMode mode);
  // Ignored (returning false) outside the two scalable modes, and for a zero extent.
  bool SetWindowExt(int32_t cx, int32_t cy);
  bool SetViewportExt(int32_t cx, int32_t cy);
  void SetWindowOrg(int32_t x, int32_t y) { windowOrg_ = {x, y}; }
  void SetViewportOrg(int32_t x, int32_t y) { viewportOrg_ = {x, y}; }

  // Page space (after the world transform) to device space.
  XForm ToDevice() const;

  friend bool operator==(const Mapping& a, const Mapping& b) {
    return a.mode_ == b.mode_ && a.windowOrg_ == b.windowOrg_ && a.windowExt_ == b.windowExt_ &&
           a.viewportOrg_ == b.viewportOrg_ && a.viewportExt_ == b.viewportExt_;
  }

 private:
  void MakeIsotropic();

  DeviceCaps caps_;
  MapMode mode_ = MapMode::Text;
  Point windowOrg_;
  Size windowExt_{1, 1};
  Point viewportOrg_;
  Size viewportExt_{1, 1};
};

}  // namespace kavel::gdi
