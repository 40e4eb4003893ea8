#pragma once
// Typesets a QTextDocument (as the RTF reader fills it) onto a device
// context, one rectangle (page) at a time.
//
// Layout is our own, not Qt's: lines are broken with the advances of the
// device context's font measurer, in logical units, at a font size that
// depends only on `unitsPerInch`. Nothing of the target device (resolution,
// hinting, viewport rounding) enters the layout, so a page typesets into
// the same lines on screen, into a metafile and on a printer; the drawing
// then passes every character position to ExtTextOut, so a metafile holds
// text records with exact advances and plays back to the same picture.
//
// Invariants:
//  1. Pages break only between lines (and between table rows): `next` is
//     always the position of the first character of a line or row.
//  2. Progress: with a non-empty rectangle and text left, at least one line,
//     row or picture is placed, even when it does not fit (it is then clipped
//     to the rectangle); pictures larger than the rectangle are scaled down
//     to fit it. A caller that loops pages therefore ends. With an empty
//     rectangle nothing is placed and `next == start`: the caller must stop.
//  3. Drawing is clipped to the rectangle and leaves the device context's
//     state as it found it.

#include <QTextDocument>
#include <cstdint>

#include "platform/gdi/DeviceContext.h"

namespace kavel::rtf {

struct FormatResult {
  int next = 0;         // position of the first character not placed; DocumentEnd when all was
  int32_t bottom = 0;   // logical y just below the last line placed; the rectangle's top when none
  bool placed = false;  // whether anything was placed
};

// The position after the last character (the final paragraph mark is not text).
int DocumentEnd(const QTextDocument& doc);

// Lays out `doc` from position `start` into `rect` (logical units of the
// context's current mapping; `top` is the upper edge on the page) and, when
// `draw` is set, draws it. `unitsPerInch` is the number of logical units in
// an inch on paper (2540 in 0.01 mm, 1440 in twips, 96 in screen pixels).
// The context must have a font measurer.
FormatResult FormatRange(const QTextDocument& doc, int start, const gdi::Rect& rect, gdi::DeviceContext& dc,
                         double unitsPerInch, bool draw);

}  // namespace kavel::rtf
