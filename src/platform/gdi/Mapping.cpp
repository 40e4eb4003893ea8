/*
 * Keeps the logical-to-device mapping of a device context. SetMapMode builds extents for the fixed
 * modes from the device's millimetre size and pixel resolution. The two extent setters only take
 * effect in isotropic or anisotropic mode, and in isotropic mode MakeIsotropic trims one viewport
 * extent after every change. ToDevice turns the origins and extents into an affine transform.
 * Every path that sets an extent keeps it non-zero, because MakeIsotropic and ToDevice divide by
 * them.
 */
#include "platform/gdi/Mapping.h"

#include <cstdlib>

namespace kavel::gdi {

void Mapping::SetMapMode(MapMode mode) {
  // Units per millimetre of each fixed mode, as numerator/denominator.
  auto fixed = [&](int32_t num, int32_t den) {
    // The window extent is the device's size in the mode's units. For example, HiMetric on a 508
    // mm wide device gives 50800 units across horzRes pixels.
    windowExt_ = {MulDiv(caps_.horzSizeMm, num, den), MulDiv(caps_.vertSizeMm, num, den)};
    // The negative y viewport extent makes logical y grow upward on the device in every fixed
    // mode.
    viewportExt_ = {caps_.horzRes, -caps_.vertRes};
  };
  switch (mode) {
    case MapMode::Text:
      windowExt_ = {1, 1};
      viewportExt_ = {1, 1};
      break;
    case MapMode::LoMetric: fixed(10, 1); break;
    case MapMode::HiMetric: fixed(100, 1); break;
    // 100 units per inch is 1000/254 per millimetre; HiEnglish and Twips scale the same way.
    case MapMode::LoEnglish: fixed(1000, 254); break;
    case MapMode::HiEnglish: fixed(10000, 254); break;
    case MapMode::Twips: fixed(14400, 254); break;
    // Isotropic keeps the current extents and returns before the zero guards, since the extents it
    // starts from are already non-zero.
    case MapMode::Isotropic:
      mode_ = mode;
      MakeIsotropic();
      return;
    case MapMode::Anisotropic: break;
    // An unknown mode value leaves the whole mapping, mode included, unchanged.
    default: return;
  }
  // A device reporting zero millimetres or pixels would leave a zero extent. These guards keep
  // every extent usable as a divisor, and -1 keeps the y-up sign.
  if (windowExt_.cx == 0) windowExt_.cx = 1;
  if (windowExt_.cy == 0) windowExt_.cy = 1;
  if (viewportExt_.cx == 0) viewportExt_.cx = 1;
  if (viewportExt_.cy == 0) viewportExt_.cy = -1;
  mode_ = mode;
}

bool Mapping::SetWindowExt(int32_t cx, int32_t cy) {
  if (mode_ != MapMode::Isotropic && mode_ != MapMode::Anisotropic) return false;
  if (cx == 0 || cy == 0) return false;
  windowExt_ = {cx, cy};
  // The extents are re-evened after each change, so a logical unit stays square.
  if (mode_ == MapMode::Isotropic) MakeIsotropic();
  return true;
}

bool Mapping::SetViewportExt(int32_t cx, int32_t cy) {
  if (mode_ != MapMode::Isotropic && mode_ != MapMode::Anisotropic) return false;
  if (cx == 0 || cy == 0) return false;
  viewportExt_ = {cx, cy};
  if (mode_ == MapMode::Isotropic) MakeIsotropic();
  return true;
}

// Shrinks one viewport extent so a logical unit has the same physical length
// on both axes, keeping the signs the caller chose.
void Mapping::MakeIsotropic() {
  // Uses millimetres per device pixel on each axis, or 1.0 when the resolution is unknown.
  const double mmPerPxX = caps_.horzRes > 0 ? static_cast<double>(caps_.horzSizeMm) / caps_.horzRes : 1.0;
  const double mmPerPxY = caps_.vertRes > 0 ? static_cast<double>(caps_.vertSizeMm) / caps_.vertRes : 1.0;
  const double sx = std::abs(static_cast<double>(viewportExt_.cx) / windowExt_.cx) * mmPerPxX;
  const double sy = std::abs(static_cast<double>(viewportExt_.cy) / windowExt_.cy) * mmPerPxY;
  // The axis whose logical unit is physically longer is shrunk to match the other. For example,
  // window 100x100 and viewport 200x100 with square pixels gives sx twice sy, so the viewport cx
  // becomes 100.
  if (sx > sy) {
    const int32_t v = RoundToInt(sy * std::abs(static_cast<double>(windowExt_.cx)) / mmPerPxX);
    // A rounded result of 0 is raised to 1 so the extent stays non-zero.
    viewportExt_.cx = (viewportExt_.cx < 0 ? -1 : 1) * (v == 0 ? 1 : v);
  } else if (sy > sx) {
    const int32_t v = RoundToInt(sx * std::abs(static_cast<double>(windowExt_.cy)) / mmPerPxY);
    viewportExt_.cy = (viewportExt_.cy < 0 ? -1 : 1) * (v == 0 ? 1 : v);
  }
}

XForm Mapping::ToDevice() const {
  const double sx = static_cast<double>(viewportExt_.cx) / windowExt_.cx;
  const double sy = static_cast<double>(viewportExt_.cy) / windowExt_.cy;
  // The transform is device = viewportOrg + (logical - windowOrg) * scale, with no shear terms.
  // With windowOrg 10, viewportOrg 0 and scale 2, logical 15 maps to 10.
  return {sx, 0, 0, sy, viewportOrg_.x - windowOrg_.x * sx, viewportOrg_.y - windowOrg_.y * sy};
}

}  // namespace kavel::gdi
