/*
 * Keeps painting failures out of the event loop. DrawThroughDC hands a QPainter to the device
 * context with the painter's translation and clip carried over. Guard runs a page's drawing and
 * restores the painter's transform and clip whether or not the drawing threw. On failure it
 * crosses the page out and reports, with a set of page numbers keeping each page to one report
 * until Forget.
 */
#include "preview/view/PaintProblems.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <exception>

#include "platform/gdi/Canvas.h"
#include "platform/gdi/qt/QtPainterDC.h"

namespace kavel::preview {

void DrawThroughDC(QPainter& painter, const std::function<void(gdi::Canvas& canvas)>& draw) {
  const QTransform transform = painter.transform();
  const bool clipping = painter.hasClipping();
  // Only the clip's bounding rectangle is kept, so a non-rectangular clip comes back as its
  // bounding rectangle.
  const QRectF clip = clipping ? painter.clipBoundingRect() : QRectF();
  auto restore = [&] {
    painter.setTransform(transform);
    if (clipping)
      painter.setClipRect(clip);
    else
      painter.setClipping(false);
  };
  try {
    gdi::QtPainterDC dc(painter, gdi::DeviceCapsOf(*painter.device()));
    // Only the translation is passed on, rounded to whole device units, as the viewport origin.
    const gdi::Point origin = {gdi::RoundToInt(transform.dx()), gdi::RoundToInt(transform.dy())};
    dc.SetViewportOrgEx(origin.x, origin.y);
    if (clipping)
      dc.IntersectClipRect({static_cast<int32_t>(std::floor(clip.left())), static_cast<int32_t>(std::floor(clip.top())),
                            static_cast<int32_t>(std::ceil(clip.right())),
                            static_cast<int32_t>(std::ceil(clip.bottom()))});
    gdi::Canvas canvas(dc);
    draw(canvas);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void DrawCrossedSheet(QPainter& painter, const QRect& rect) {
  painter.save();
  painter.fillRect(rect, Qt::white);
  painter.setPen(QPen(Qt::red, 1));
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.drawLine(rect.topLeft(), rect.bottomRight());
  painter.drawLine(rect.topRight(), rect.bottomLeft());
  painter.restore();
}

bool TPaintProblems::Guard(int32_t pageNo, QPainter& painter, const QRect& rect, const std::function<void()>& draw) {
  // The drawing code may leave the painter with its own transform and clip.
  const QTransform transform = painter.transform();
  const bool clipping = painter.hasClipping();
  // Here the full clip path is saved, unlike the bounding rectangle in DrawThroughDC.
  const QPainterPath clip = painter.clipPath();
  auto restore = [&] {
    painter.setTransform(transform);
    if (clipping)
      painter.setClipPath(clip);
    else
      painter.setClipping(false);
  };
  try {
    draw();
    restore();
    return true;
  } catch (const std::exception& e) {
    // Restoring first places the cross in `rect` under the caller's transform rather than the
    // failed drawing's.
    restore();
    DrawCrossedSheet(painter, rect);
    Report(pageNo, e.what());
  } catch (...) {
    restore();
    DrawCrossedSheet(painter, rect);
    Report(pageNo, "unknown error");
  }
  return false;
}

void TPaintProblems::Report(int32_t pageNo, const std::string& message) {
  // insert reports false for a page already in the set, which ends the call without a second
  // report.
  if (!FReported.insert(pageNo).second) return;
  if (OnReport) {
    OnReport(pageNo, message);
    return;
  }
  qWarning("page %d cannot be drawn: %s", pageNo, message.c_str());
}

}  // namespace kavel::preview
