/*
 * Lays out the document's current page on a child paper view inside a scroll area, and paints,
 * zooms and scrolls it. Zoom setters, resizes, margin and option changes all end in UpdateZoomEx.
 * It asks CalculateViewSize for the box size and zoom, switches each scroll bar on or off itself,
 * then sizes and places the paper view. It reports a new zoom through the document's OnZoomChange.
 * FLayingOut guards that pass against re-entry. Painting runs from the paper view's OnPaint
 * through PaintPage into the document, and the sheet's mouse events arrive through an event
 * filter.
 */
#include "preview/view/PreviewControl.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <cmath>

#include "platform/gdi/Canvas.h"

namespace kavel::preview {

namespace {
// One notch of most wheels in angleDelta units; the accumulator acts once per 120.
constexpr int32_t kWheelNotch = 120;
// The bars' single step, used by the arrow keys and, times kWheelLines, by the wheel: 40 pixels a
// notch.
constexpr int32_t kLineStep = 8;
constexpr int32_t kWheelLines = 5;

// Built from the three channels only, so the colour is always opaque.
QColor ToQColor(gdi::ColorRef c) { return QColor(gdi::RedOf(c), gdi::GreenOf(c), gdi::BlueOf(c)); }

// The value times num / den, halves to even.
int32_t ScaleEven(int32_t value, int32_t num, int32_t den) {
  // nearbyint uses the default rounding mode: ScaleEven(5, 1, 2) is 2.5, giving 2, and
  // ScaleEven(7, 1, 2) is 3.5, giving 4.
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(value) * num / den));
}
}  // namespace

// The paper view is a child of the viewport, so Qt's parent chain deletes it.
TPreviewControl::TPreviewControl(TPrintPreview& document, QWidget* parent)
    : QAbstractScrollArea(parent), FDocument(document), FPaperView(new TPaperPreview(viewport())) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  // Bars start hidden; UpdateZoomEx turns each on only where the box overflows.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  horizontalScrollBar()->setSingleStep(kLineStep);
  verticalScrollBar()->setSingleStep(kLineStep);
  // The sheet stands on the control's own colour, as its shadow's free corners do.
  viewport()->setBackgroundRole(QPalette::Window);
  viewport()->setAutoFillBackground(true);
  FPaperView->setFocusPolicy(Qt::NoFocus);
  // Qt bounds a widget's size only once a limit is set; past it the layout
  // takes the zoom of the size the sheet did get.
  FPaperView->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // Routes the sheet's mouse and context-menu events into PaperMouse.
  FPaperView->installEventFilter(this);
  FPaperView->OnPaint = [this](TPaperPreview&, QPainter& p, const QRect& pageRect) { PaintPage(p, pageRect); };
  FPaperViewOptions.OnChange = [this](TPaperPreviewOptions&, TPaperChangeSeverity s) { OptionsChanged(s); };
  // Copies the options onto the view once; later changes arrive through OptionsChanged.
  FPaperViewOptions.AssignTo(*FPaperView);
  FPaperView->setVisible(FDocument.TotalPages() > 0);
  // Registers as the document's view; the destructor unregisters it so the document never keeps a
  // dangling pointer.
  FDocument.SetView(this);
}

TPreviewControl::~TPreviewControl() { FDocument.SetView(nullptr); }

// ---------------------------------------------------------------- zoom settings

void TPreviewControl::RaiseZoomChange() {
  if (FDocument.OnZoomChange) FDocument.OnZoomChange(FDocument);
}

void TPreviewControl::SetZoom(int32_t zoom) {
  zoom = std::clamp(zoom, FZoomMin, FZoomMax);
  // Only a same value already in zsZoomOther is a no-op; the same value from a fitting state still
  // switches state and lays out.
  if (zoom == FZoom && FZoomState == zsZoomOther) return;
  const int32_t old = FZoom;
  FZoom = zoom;
  FZoomState = zsZoomOther;
  UpdateZoomEx(-1, -1);
  // A new value is reported by the layout; a mere change of state here.
  if (FZoom == old) RaiseZoomChange();
}

void TPreviewControl::SetZoomState(TZoomState state) {
  if (state == FZoomState) return;
  const int32_t old = FZoom;
  FZoomState = state;
  UpdateZoomEx(-1, -1);
  if (FZoom == old) RaiseZoomChange();
}

void TPreviewControl::SetZoomMin(int32_t value) {
  // Rejects non-positive values and values above the maximum, so ZoomMin always stays at or below
  // ZoomMax.
  if (value == FZoomMin || value <= 0 || value > FZoomMax) return;
  FZoomMin = value;
  // Fitting states are not bound by the limits, so only a fixed zoom is pulled up.
  if (FZoomState == zsZoomOther && FZoom < value) SetZoom(value);
}

void TPreviewControl::SetZoomMax(int32_t value) {
  if (value == FZoomMax || value < FZoomMin) return;
  FZoomMax = value;
  if (FZoomState == zsZoomOther && FZoom > value) SetZoom(value);
}

void TPreviewControl::SetZoomAt(int32_t zoom, QPoint at) {
  // PageRect is in the paper view's coordinates; moving it by the view's position gives viewport
  // coordinates.
  const QRect page = FPaperView->PageRect().translated(FPaperView->pos());
  // The page point under the pointer, in pixels at zoom 100.
  const double px = (at.x() - page.left()) * 100.0 / FZoom;
  const double py = (at.y() - page.top()) * 100.0 / FZoom;
  SetZoom(zoom);
  const QRect now = FPaperView->PageRect().translated(FPaperView->pos());
  // Example: page left 30, pointer 130, zoom 100 gives px 100; at zoom 200 with the page still at
  // 30, dx is 30 + 200 - 130 = 100, so the bar moves 100 right.
  const int32_t dx = gdi::RoundToInt(now.left() + px * FZoom / 100.0) - at.x();
  const int32_t dy = gdi::RoundToInt(now.top() + py * FZoom / 100.0) - at.y();
  // Only directions with a bar can move; a centred direction stays centred.
  if (FCanScrollHorz) horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
  if (FCanScrollVert) verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
}

void TPreviewControl::SetScrollMargin(int32_t horizontal, int32_t vertical) {
  const QPoint m(std::max(0, horizontal), std::max(0, vertical));
  if (m == FMargin) return;
  FMargin = m;
  UpdateZoom();
}

void TPreviewControl::OptionsChanged(TPaperChangeSeverity severity) {
  FPaperViewOptions.AssignTo(*FPaperView);
  // Every change is copied to the view, but only a resize-level change alters the box size and
  // needs a layout.
  if (severity == pcsResize) UpdateZoom();
}

// ---------------------------------------------------------------- layout

QSize TPreviewControl::CalculateViewSize(int32_t availW, int32_t availH, TZoomState state) {
  // Returns the box size and, in the fitting states, sets FZoom as a side effect.
  const TPaperPreview& pv = *FPaperView;
  const int32_t lx = LogicalX(), ly = LogicalY();
  if (state == zsZoomToFit) {
    // Taller window than page: the width limits. NaN compares false: fit the width too.
    const double windowRatio = static_cast<double>(availH) / availW;
    const double pageRatio = static_cast<double>(ly) / lx;
    // Example: a 400 x 600 window has ratio 1.5 and an A4 page about 1.414, so 1.5 > 1.414 picks
    // zsZoomToWidth.
    state = !(windowRatio <= pageRatio) ? zsZoomToWidth : zsZoomToHeight;
  }
  // w and h are box sizes. Both fits then take the zoom from the sheet's height: sheet 745 with ly
  // 1000 is 74.5, rounded to 74.
  int32_t w = 0, h = 0;
  switch (state) {
    case zsZoomOther:
      // Sheet at the zoom, at least one pixel, plus the frame: lx 794 at zoom 50 gives a 397-pixel
      // sheet.
      return {pv.ActualWidth(std::max(1, gdi::MulDiv(lx, FZoom, 100))),
              pv.ActualHeight(std::max(1, gdi::MulDiv(ly, FZoom, 100)))};
    case zsZoomToWidth:
      // Never narrower than the box of a one-pixel sheet, so LogicalWidth stays positive.
      w = std::max(availW, pv.ActualWidth(1));
      h = pv.ActualHeight(std::max(1, gdi::MulDiv(pv.LogicalWidth(w), ly, lx)));
      break;
    default:
      // Reached by zsZoomToHeight; zsZoomToFit was resolved above.
      h = std::max(availH, pv.ActualHeight(1));
      w = pv.ActualWidth(std::max(1, gdi::MulDiv(pv.LogicalHeight(h), lx, ly)));
      break;
  }
  // A window smaller than the frame must not give zoom 0.
  FZoom = std::max(1, ScaleEven(pv.LogicalHeight(h), 100, ly));
  return {w, h};
}

void TPreviewControl::UpdateZoomEx(int32_t x, int32_t y) {
  // Blocks re-entry from resizes and scrolls that this layout itself causes; with no pages there
  // is nothing to place.
  if (FLayingOut || FDocument.TotalPages() == 0) return;
  const QSize full = maximumViewportSize();
  int32_t availW = full.width() - 2 * FMargin.x();
  int32_t availH = full.height() - 2 * FMargin.y();
  // A window not larger than the margins leaves the view as it was.
  if (availW <= 0 || availH <= 0) return;
  QScrollBar* hbar = horizontalScrollBar();
  QScrollBar* vbar = verticalScrollBar();
  const bool hasPage = FDocument.CurrentPage() > 0;
  // Scroll position in percent of the old range: 150 of 300 gives 50, restored as half the new
  // maximum.
  const int32_t relX = hbar->maximum() > 0 ? hbar->value() * 100 / hbar->maximum() : 0;
  const int32_t relY = vbar->maximum() > 0 ? vbar->value() * 100 / vbar->maximum() : 0;

  FLayingOut = true;
  // Painting stays off until every size and position is set, so no half-done layout shows.
  viewport()->setUpdatesEnabled(false);
  // On an exception the flags and painting are restored before rethrowing, so later layouts are
  // not blocked.
  try {
    // Twice at most: when the windowing system refuses the size, once
    // more at the zoom of the size it took.
    for (int pass = 0; pass < 2; ++pass) {
      // The second pass keeps the zoom derived from the size the view actually took.
      const TZoomState state = pass == 0 ? FZoomState : zsZoomOther;
      int32_t aw = availW, ah = availH;
      QSize view = CalculateViewSize(aw, ah, state);
      bool canH = aw < view.width(), canV = ah < view.height();
      const int32_t barH = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, hbar);
      const int32_t barW = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, vbar);
      // A scroll bar takes room that the fit must then do without.
      if (canH) {
        ah -= barH;
        // A horizontal bar lowers the height; if the box then overflows vertically, a vertical bar
        // narrows the width too.
        if (ah < view.height()) aw -= barW;
      } else if (canV) {
        aw -= barW;
        if (aw < view.width()) ah -= barH;
      }
      if (canH || canV) {
        // At least 1 so the fitting ratios never divide by zero.
        view = CalculateViewSize(std::max(1, aw), std::max(1, ah), state);
        canH = aw < view.width();
        canV = ah < view.height();
      }
      FCanScrollHorz = canH;
      FCanScrollVert = canV;
      setHorizontalScrollBarPolicy(canH ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
      setVerticalScrollBarPolicy(canV ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
      // The range is the overflow: box 900 in 600 gives 0..300, and at 300 the box's right edge
      // sits one margin short of the viewport's edge.
      hbar->setRange(0, canH ? view.width() - aw : 0);
      vbar->setRange(0, canV ? view.height() - ah : 0);
      hbar->setPageStep(aw + 2 * FMargin.x());
      vbar->setPageStep(ah + 2 * FMargin.y());
      // Centred: room 600, box 400, margin 10 puts the box at 110.
      FPaperOrigin = {canH ? FMargin.x() : (aw - view.width()) / 2 + FMargin.x(),
                      canV ? FMargin.y() : (ah - view.height()) / 2 + FMargin.y()};
      FPaperView->resize(view);
      if (hasPage) {
        const int32_t bw = FPaperView->BorderWidth();
        if (canH)
          hbar->setValue(x >= 0 ? gdi::MulDiv(x, FZoom, 100) + bw : (FZoomSavePos ? relX * hbar->maximum() / 100 : 0));
        if (canV)
          vbar->setValue(y >= 0 ? gdi::MulDiv(y, FZoom, 100) + bw : (FZoomSavePos ? relY * vbar->maximum() / 100 : 0));
      }
      PlacePaperView();
      // Stops once the view took the requested size, or after the second pass in any case.
      if (FPaperView->size() == view || pass == 1) break;
      const int32_t step = std::max(1, FZoomStep);
      // Zoom from the granted size, rounded down to the step: width 1500 with lx 794 gives 188,
      // and step 10 makes it 180.
      const int32_t zx = FPaperView->PaperWidth() * 100 / LogicalX() / step * step;
      const int32_t zy = FPaperView->PaperHeight() * 100 / LogicalY() / step * step;
      FZoom = std::max(1, std::min(zx, zy));
    }
  } catch (...) {
    FLayingOut = false;
    viewport()->setUpdatesEnabled(true);
    viewport()->update();
    throw;
  }
  FLayingOut = false;
  viewport()->setUpdatesEnabled(true);
  // The box size may have changed, so both frame and page are redrawn.
  FPaperView->InvalidateAll();
  viewport()->update();
  // A layout ends any drag; the cursor then shows whether dragging can scroll.
  FDragging = false;
  FPaperView->setCursor(FCanScrollHorz || FCanScrollVert ? FPaperViewOptions.DragCursor() : FPaperViewOptions.Cursor());
  // FLastZoom holds the last reported value, so the event is raised only on a real change.
  if (FZoom != FLastZoom) {
    FLastZoom = FZoom;
    UpdateControl();
    RaiseZoomChange();
  }
  FDocument.SyncThumbnail();
}

void TPreviewControl::PlacePaperView() {
  FPaperView->move(FPaperOrigin.x() - (FCanScrollHorz ? horizontalScrollBar()->value() : 0),
                   FPaperOrigin.y() - (FCanScrollVert ? verticalScrollBar()->value() : 0));
}

// The deltas are ignored; the place is recomputed from the bar values. During a layout
// UpdateZoomEx syncs the thumbnail itself at its end.
void TPreviewControl::scrollContentsBy(int, int) {
  PlacePaperView();
  if (!FLayingOut) Scrolled();
}

void TPreviewControl::Scrolled() { FDocument.SyncThumbnail(); }

void TPreviewControl::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateZoom();
}

QRect TPreviewControl::VisiblePageRect() const {
  const QRect page = FPaperView->PageRect().translated(FPaperView->pos());
  const QRect visible = page & viewport()->rect();
  if (visible.isEmpty()) return {};
  // A zero zoom would divide by zero.
  const int32_t zoom = std::max(1, FZoom);
  const int32_t left = visible.left() - page.left(), top = visible.top() - page.top();
  const int32_t right = left + visible.width(), bottom = top + visible.height();
  // Edges are converted, not the size, so rounding keeps them consistent: zoom 200, offsets
  // 100..500 give 50..250.
  const int32_t l = gdi::MulDiv(left, 100, zoom), t = gdi::MulDiv(top, 100, zoom);
  return {l, t, gdi::MulDiv(right, 100, zoom) - l, gdi::MulDiv(bottom, 100, zoom) - t};
}

void TPreviewControl::SetVisiblePageRect(const QRect& rect) {
  if (rect.isEmpty()) return;
  const QSize full = maximumViewportSize();
  // ActualWidth(0) is the frame's own extra width, leaving the room for the sheet alone.
  const int32_t availW = full.width() - 2 * FMargin.x() - FPaperView->ActualWidth(0);
  const int32_t availH = full.height() - 2 * FMargin.y() - FPaperView->ActualHeight(0);
  const int32_t zoom = std::clamp(
      std::min(gdi::MulDiv(availW, 100, rect.width()), gdi::MulDiv(availH, 100, rect.height())), FZoomMin, FZoomMax);
  const int32_t reported = FLastZoom;
  // The rectangle governs in any state: the user drew it.
  FZoom = zoom;
  FZoomState = zsZoomOther;
  // Scrolls the rectangle's top left to the window's top left.
  UpdateZoomEx(rect.left(), rect.top());
  if (FLastZoom == reported) RaiseZoomChange();
}

// ---------------------------------------------------------------- the view seam

void TPreviewControl::SetPaperViewVisible(bool visible) { FPaperView->setVisible(visible); }

void TPreviewControl::RepaintPaperView() {
  FProblems.Forget();
  FPaperView->Invalidate();
}

void TPreviewControl::UpdateControl() { viewport()->update(); }

// ---------------------------------------------------------------- painting

void TPreviewControl::PaintPage(QPainter& painter, const QRect& pageRect) {
  const int32_t pageNo = FDocument.CurrentPage();
  // Pages count from 1; anything else draws nothing.
  if (pageNo < 1 || pageNo > FDocument.TotalPages()) return;
  FProblems.Guard(pageNo, painter, pageRect, [&] {
    DrawThroughDC(painter, [&](gdi::Canvas& canvas) {
      FDocument.PreviewPage(
          pageNo, canvas,
          {pageRect.left(), pageRect.top(), pageRect.left() + pageRect.width(), pageRect.top() + pageRect.height()});
    });
    // Lines only when asked for and a printer exists to read them from.
    if (FDocument.ShowPrintableArea() && FDocument.PrinterInstalled()) DrawPrintableArea(painter, pageRect);
  });
}

void TPreviewControl::DrawPrintableArea(QPainter& painter, const QRect& pageRect) {
  const gdi::DeviceCaps caps = FDocument.Printer()->Caps();
  const TUnits units = FDocument.Units();
  // At least 1 so the scaling never divides by zero.
  const int32_t pw = std::max(1, FDocument.PaperWidth()), ph = std::max(1, FDocument.PaperHeight());
  auto toX = [&](int32_t px) {
    // A printer pixel count goes into document units with the printer's pixels per inch, then is
    // scaled from paper width to sheet width.
    return pageRect.left() + ScaleEven(ConvertUnits(px, caps.logPixelsX, mmPixel, units), pageRect.width(), pw);
  };
  auto toY = [&](int32_t px) {
    return pageRect.top() + ScaleEven(ConvertUnits(px, caps.logPixelsY, mmPixel, units), pageRect.height(), ph);
  };
  const int32_t left = toX(caps.physicalOffsetX), right = toX(caps.physicalOffsetX + caps.horzRes);
  const int32_t top = toY(caps.physicalOffsetY), bottom = toY(caps.physicalOffsetY + caps.vertRes);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Antialiasing is off so the raster op works on whole pixels; the AND combines the pen with the
  // page beneath.
  painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
  painter.setPen(QPen(ToQColor(FDocument.PrintableAreaColor()), 1, Qt::DotLine));
  // Each line spans the whole sheet, its last pixel included.
  const int32_t x0 = pageRect.left(), x1 = pageRect.left() + pageRect.width() - 1;
  const int32_t y0 = pageRect.top(), y1 = pageRect.top() + pageRect.height() - 1;
  painter.drawLine(left, y0, left, y1);
  painter.drawLine(right, y0, right, y1);
  painter.drawLine(x0, top, x1, top);
  painter.drawLine(x0, bottom, x1, bottom);
  painter.restore();
}

// ---------------------------------------------------------------- mouse, keys, wheel

bool TPreviewControl::eventFilter(QObject* watched, QEvent* event) {
  // A true result consumes the event before the paper view sees it.
  if (watched == FPaperView && PaperMouse(event)) return true;
  return QAbstractScrollArea::eventFilter(watched, event);
}

bool TPreviewControl::PaperMouse(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      // The paper view takes no focus, so a click gives it to the control for the keys.
      if (isEnabled() && !hasFocus()) setFocus(Qt::MouseFocusReason);
      // Dragging starts only when some bar can scroll.
      if (me->button() == Qt::LeftButton && (FCanScrollHorz || FCanScrollVert)) {
        FDragging = true;
        FPaperView->setCursor(FPaperViewOptions.GrabCursor());
      }
      FDragPoint = me->position().toPoint();
      return false;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (!FDragging || !(me->buttons() & Qt::LeftButton)) return false;
      // The sheet moves with the scroll, so the grabbed point stays under the pointer.
      const QPoint offset = me->position().toPoint() - FDragPoint;
      bool moved = false;
      // Positions are in the paper view's coordinates and it moves with the scroll, so FDragPoint
      // needs no update until a bar hits its end.
      if (FCanScrollHorz && offset.x() != 0) {
        const int32_t before = horizontalScrollBar()->value();
        horizontalScrollBar()->setValue(before - offset.x());
        // setValue clamps to the range, so comparing values tells whether anything moved.
        moved = moved || horizontalScrollBar()->value() != before;
      }
      if (FCanScrollVert && offset.y() != 0) {
        const int32_t before = verticalScrollBar()->value();
        verticalScrollBar()->setValue(before - offset.y());
        moved = moved || verticalScrollBar()->value() != before;
      }
      if (moved) UpdateControl();
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (FDragging) {
        FDragging = false;
        FPaperView->setCursor(FPaperViewOptions.DragCursor());
      }
      // Fires on every left release, at the end of a drag too.
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && OnPaperClick) OnPaperClick(*this);
      return false;
    case QEvent::MouseButtonDblClick:
      if (OnPaperDblClick) OnPaperDblClick(*this);
      return false;
    case QEvent::ContextMenu:
      if (QMenu* menu = FPaperViewOptions.PopupMenu()) {
        // A shown menu consumes the event; without one it passes on.
        menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
      }
      return false;
    default: return false;
  }
}

void TPreviewControl::keyPressEvent(QKeyEvent* event) {
  // Only Shift, Ctrl and Alt count; the keypad flag is read apart.
  const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  const bool plain = mods == Qt::NoModifier, shift = mods == Qt::ShiftModifier, ctrl = mods == Qt::ControlModifier;
  const bool keypad = (event->modifiers() & Qt::KeypadModifier) != 0;
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  // One key: the bar, and the amount for plain (line), Shift (pixel) and Ctrl (page).
  auto step = [&](QScrollBar* bar, int32_t sign) {
    if (plain)
      bar->setValue(bar->value() + sign * bar->singleStep());
    else if (shift)
      bar->setValue(bar->value() + sign);
    else if (ctrl)
      bar->setValue(bar->value() + sign * bar->pageStep());
    else
      return false;
    return true;
  };
  bool done = true;
  switch (event->key()) {
    case Qt::Key_Home:
      // Home and End: plain moves horizontally, Ctrl vertically.
      if (plain)
        h->setValue(0);
      else if (ctrl)
        v->setValue(0);
      else
        done = false;
      break;
    case Qt::Key_End:
      if (plain)
        h->setValue(h->maximum());
      else if (ctrl)
        v->setValue(v->maximum());
      else
        done = false;
      break;
    case Qt::Key_Left: done = step(h, -1); break;
    case Qt::Key_Right: done = step(h, 1); break;
    case Qt::Key_Up: done = step(v, -1); break;
    case Qt::Key_Down: done = step(v, 1); break;
    case Qt::Key_PageDown:
      if (plain)
        FDocument.SetCurrentPage(FDocument.CurrentPage() + 1);
      else if (ctrl)
        FDocument.SetCurrentPage(FDocument.TotalPages());
      else
        done = false;
      break;
    case Qt::Key_PageUp:
      if (plain)
        FDocument.SetCurrentPage(FDocument.CurrentPage() - 1);
      else if (ctrl)
        FDocument.SetCurrentPage(1);
      else
        done = false;
      break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      // The keypad's plus, and Ctrl with the plus of the main keys.
      if ((plain && keypad && event->key() == Qt::Key_Plus) || ctrl ||
          mods == (Qt::ControlModifier | Qt::ShiftModifier))
        ZoomIn();
      else
        done = false;
      break;
    case Qt::Key_Minus:
      if ((plain && keypad) || ctrl)
        ZoomOut();
      else
        done = false;
      break;
    case Qt::Key_0:
      // Ctrl+0 sets 100 and switches to zsZoomOther.
      if (ctrl)
        SetZoom(100);
      else
        done = false;
      break;
    default: done = false; break;
  }
  if (done)
    event->accept();
  else
    QAbstractScrollArea::keyPressEvent(event);
}

void TPreviewControl::wheelEvent(QWheelEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  const bool middle = (event->buttons() & Qt::MiddleButton) != 0;
  const bool shift = mods == Qt::ShiftModifier, ctrl = mods == Qt::ControlModifier;
  // Alt or several modifiers pass the wheel on, unless the middle button is held.
  if (!(mods == Qt::NoModifier || shift || ctrl || middle)) {
    event->ignore();
    return;
  }
  // Some systems turn Shift+wheel into a horizontal turn.
  const int32_t delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
  // Fine-grained wheels add up: deltas 40, 40, 40 make one notch.
  FWheelAccumulator += delta;
  const QPoint at = event->position().toPoint();
  while (std::abs(FWheelAccumulator) >= kWheelNotch) {
    // Negative: the wheel turned toward the user.
    const int32_t sign = FWheelAccumulator < 0 ? -1 : 1;
    // The sign keeps the remainder: -130 acts once backward and leaves -10.
    FWheelAccumulator -= sign * kWheelNotch;
    if (shift || middle) {
      // Turning away from the user goes back a page.
      FDocument.SetCurrentPage(FDocument.CurrentPage() - sign);
    } else if (ctrl) {
      // Positive deltas zoom in by one step about the pointer.
      SetZoomAt(FZoom + sign * FZoomStep, at);
    } else {
      QScrollBar* v = verticalScrollBar();
      // Positive deltas scroll up by five lines.
      v->setValue(v->value() - sign * kWheelLines * v->singleStep());
    }
  }
  // Accepted even below a notch, so the parent never scrolls with it.
  event->accept();
}

}  // namespace kavel::preview
