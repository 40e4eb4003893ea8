#pragma once
// Plays an enhanced metafile onto any device context, fitted to a destination
// rectangle the way the window system's "play metafile into rectangle" does:
// the picture frame maps onto the rectangle. The metafile's own mapping and
// world transform are composed into the target's world transform, so the
// target sees the records' logical coordinates unchanged.

#include <cstdint>
#include <span>

#include "platform/gdi/DeviceContext.h"

namespace kavel::gdi {

struct PlayResult {
  uint32_t records = 0;   // records walked, header and EOF included
  uint32_t ignored = 0;   // understood but without effect here (comments, colour management, palettes)
  uint32_t unknown = 0;   // record types we do not know: skipped by their size
  uint32_t rejected = 0;  // known records whose contents failed their checks: skipped
};

// Throws FormatError when the metafile's structure is broken (header, record
// sizes); nothing is drawn then. The target's state is restored afterwards.
// A metafile is outside bytes: the work and memory of playing it are bounded
// by its size and fixed budgets (points, handles, a page's pictures, region
// work, arc sweeps), and every count read is checked before it sizes anything.
PlayResult PlayEnhMetaFile(DeviceContext& target, std::span<const uint8_t> emf, const Rect& dest);

// Windows-1252 to UTF-16, for the 8-bit text records.
std::u16string DecodeAnsi(std::span<const uint8_t> text);

}  // namespace kavel::gdi
