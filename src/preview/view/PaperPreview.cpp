/*
 * A widget that shows a sheet of paper with an inside border, a drop shadow and an optional
 * caption beneath, plus an options object holding the same settings that can be copied into views.
 * Sizes obey one rule: widget size equals paper size plus twice the border plus the shadow, plus
 * the caption height vertically; the Actual and Logical methods convert between the two, and
 * FPageRect is the paper inside the border. Painting goes through an off-screen image built in two
 * stages: the frame and caption (IsOffScreenPrepared) and the page contents drawn by OnPaint
 * (IsOffScreenReady). Invalidate clears only the second stage, InvalidateAll both.
 */
#include "preview/view/PaperPreview.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>

namespace kavel::preview {

namespace {
QColor ButtonShadowColor() { return QGuiApplication::palette().color(QPalette::Dark); }
}  // namespace

// ---------------------------------------------------------------- options

TPaperPreviewOptions::TPaperPreviewOptions()
    : FPaperColor(Qt::white), FBorderColor(Qt::black), FShadowColor(ButtonShadowColor()) {}

template <class T>
void TPaperPreviewOptions::Change(T& field, const T& value, TPaperChangeSeverity severity) {
  // An unchanged value neither assigns nor notifies; the severity tells the listener whether to
  // redraw, resize or do nothing.
  if (field == value) return;
  field = value;
  if (OnChange) OnChange(*this, severity);
}

void TPaperPreviewOptions::SetPaperColor(const QColor& c) { Change(FPaperColor, c, pcsRedraw); }
void TPaperPreviewOptions::SetBorderColor(const QColor& c) { Change(FBorderColor, c, pcsRedraw); }
// Negative widths become 0, and width changes report a resize because they change the box size.
void TPaperPreviewOptions::SetBorderWidth(int32_t w) { Change(FBorderWidth, std::max(0, w), pcsResize); }
void TPaperPreviewOptions::SetShadowColor(const QColor& c) { Change(FShadowColor, c, pcsRedraw); }
void TPaperPreviewOptions::SetShadowWidth(int32_t w) { Change(FShadowWidth, std::max(0, w), pcsResize); }
void TPaperPreviewOptions::SetCursor(Qt::CursorShape c) { Change(FCursor, c, pcsNone); }
void TPaperPreviewOptions::SetDragCursor(Qt::CursorShape c) { Change(FDragCursor, c, pcsNone); }
void TPaperPreviewOptions::SetGrabCursor(Qt::CursorShape c) { Change(FGrabCursor, c, pcsNone); }
void TPaperPreviewOptions::SetPopupMenu(QMenu* menu) { Change(FPopupMenu, menu, pcsNone); }
void TPaperPreviewOptions::SetHint(const QString& hint) { Change(FHint, hint, pcsNone); }

void TPaperPreviewOptions::Assign(const TPaperPreviewOptions& s) {
  // Going through the setters means OnChange fires once for each field that differs.
  SetPaperColor(s.FPaperColor);
  SetBorderColor(s.FBorderColor);
  SetBorderWidth(s.FBorderWidth);
  SetShadowColor(s.FShadowColor);
  SetShadowWidth(s.FShadowWidth);
  SetCursor(s.FCursor);
  SetDragCursor(s.FDragCursor);
  SetGrabCursor(s.FGrabCursor);
  SetPopupMenu(s.FPopupMenu);
  SetHint(s.FHint);
}

void TPaperPreviewOptions::AssignTo(TPaperPreview& view) const {
  view.SetPaperColor(FPaperColor);
  view.SetBorderColor(FBorderColor);
  view.SetBorderWidth(FBorderWidth);
  view.SetShadowColor(FShadowColor);
  view.SetShadowWidth(FShadowWidth);
  view.setCursor(FCursor);
  // Only whether a menu is set reaches the view, as its context-menu policy.
  view.setContextMenuPolicy(FPopupMenu != nullptr ? Qt::CustomContextMenu : Qt::DefaultContextMenu);
  view.setToolTip(FHint);
}

void TPaperPreviewOptions::CalcDimensions(int32_t paperWidth, int32_t paperHeight, QRect& pageRect,
                                          QRect& boxRect) const {
  pageRect = QRect(FBorderWidth, FBorderWidth, paperWidth, paperHeight);
  // With paper 200x300, border 1 and shadow 3, the page is 200x300 at (1, 1) and the box 205x305.
  boxRect = QRect(0, 0, paperWidth + 2 * FBorderWidth + FShadowWidth, paperHeight + 2 * FBorderWidth + FShadowWidth);
}

void TPaperPreviewOptions::Draw(QPainter& painter, const QRect& boxRect, const QColor& background) const {
  painter.save();
  painter.translate(boxRect.topLeft());
  DrawPaperFrame(painter, boxRect.size(), FBorderWidth, FBorderColor, FShadowWidth, FShadowColor, 0, background);
  painter.restore();
}

void DrawPaperFrame(QPainter& p, QSize size, int32_t bw, const QColor& borderColor, int32_t sw,
                    const QColor& shadowColor, int32_t captionHeight, const QColor& background) {
  const int32_t w = size.width();
  const int32_t h = size.height() - captionHeight;  // the box above the caption
  if (sw > 0) {
    // The shadow is offset by its width: the corners it leaves are background.
    p.fillRect(QRect(w - sw, 0, sw, sw), background);
    p.fillRect(QRect(0, h - sw, sw, sw), background);
    p.fillRect(QRect(w - sw, sw, sw, h - sw), shadowColor);
    p.fillRect(QRect(sw, h - sw, w - sw, sw), shadowColor);
  }
  if (bw > 0) {
    // An inside frame: all of it within (0, 0) - (w - sw, h - sw).
    const int32_t fw = w - sw, fh = h - sw;
    // Top and bottom rows span the full width, and the sides fill only between them, so no corner
    // is painted twice.
    p.fillRect(QRect(0, 0, fw, bw), borderColor);
    p.fillRect(QRect(0, fh - bw, fw, bw), borderColor);
    p.fillRect(QRect(0, bw, bw, fh - 2 * bw), borderColor);
    p.fillRect(QRect(fw - bw, bw, bw, fh - 2 * bw), borderColor);
  }
}

// ---------------------------------------------------------------- paper view

TPaperPreview::TPaperPreview(QWidget* parent) : QWidget(parent), FShadowColor(ButtonShadowColor()) {
  // Every pixel comes from the off-screen image, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  resize(100, 150);
  // FPageRect is computed now rather than left to a later resize event.
  UpdatePageRect();
}

int32_t TPaperPreview::ActualWidth(int32_t w) const { return w + 2 * FBorderWidth + FShadowWidth; }
int32_t TPaperPreview::ActualHeight(int32_t h) const { return h + 2 * FBorderWidth + FShadowWidth + FCaptionHeight; }
int32_t TPaperPreview::LogicalWidth(int32_t w) const { return w - 2 * FBorderWidth - FShadowWidth; }
int32_t TPaperPreview::LogicalHeight(int32_t h) const { return h - 2 * FBorderWidth - FShadowWidth - FCaptionHeight; }

void TPaperPreview::SetPaperSize(QSize size) { resize(ActualWidth(size.width()), ActualHeight(size.height())); }

void TPaperPreview::SetBoundsEx(int32_t left, int32_t top, int32_t paperWidth, int32_t paperHeight) {
  setGeometry(left, top, ActualWidth(paperWidth), ActualHeight(paperHeight));
  // Updated at once so FPageRect matches the new geometry before any event arrives.
  UpdatePageRect();
}

void TPaperPreview::UpdatePageRect() {
  FPageRect =
      QRect(FBorderWidth, FBorderWidth, std::max(0, LogicalWidth(width())), std::max(0, LogicalHeight(height())));
}

void TPaperPreview::FrameChanged(int32_t oldExtraWidth, int32_t oldExtraHeight) {
  if (FPreservePaperSize) {
    // The extras from before the change are subtracted to recover the paper. Border 1 and shadow 3
    // on width 205 give paper 200; with border 2 the widget becomes 207 wide. Without
    // FPreservePaperSize the widget keeps its size and the page shrinks.
    const QSize paper(width() - oldExtraWidth, height() - oldExtraHeight);
    resize(ActualWidth(paper.width()), ActualHeight(paper.height()));
  }
  UpdatePageRect();
  InvalidateAll();
}

void TPaperPreview::SetPaperColor(const QColor& c) {
  if (c == FPaperColor) return;
  FPaperColor = c;
  InvalidateAll();
}
void TPaperPreview::SetBorderColor(const QColor& c) {
  if (c == FBorderColor) return;
  FBorderColor = c;
  InvalidateAll();
}
void TPaperPreview::SetShadowColor(const QColor& c) {
  if (c == FShadowColor) return;
  FShadowColor = c;
  InvalidateAll();
}

void TPaperPreview::SetBorderWidth(int32_t w) {
  w = std::max(0, w);
  if (w == FBorderWidth) return;
  // The old extras are measured with zero paper before the field changes, for FrameChanged.
  const int32_t ow = ActualWidth(0), oh = ActualHeight(0);
  FBorderWidth = w;
  FrameChanged(ow, oh);
}

void TPaperPreview::SetShadowWidth(int32_t w) {
  w = std::max(0, w);
  if (w == FShadowWidth) return;
  const int32_t ow = ActualWidth(0), oh = ActualHeight(0);
  FShadowWidth = w;
  // The caption's wrap width depends on the shadow width, so its height is measured again.
  UpdateCaptionHeight();
  FrameChanged(ow, oh);
}

void TPaperPreview::SetShowCaption(bool on) {
  if (on == FShowCaption) return;
  FShowCaption = on;
  UpdateCaptionHeight();
  InvalidateAll();
}

void TPaperPreview::SetCaption(const QString& text) {
  if (text == FCaption) return;
  FCaption = text;
  UpdateCaptionHeight();
  InvalidateAll();
}

void TPaperPreview::SetAlignment(Qt::Alignment a) {
  if (a == FAlignment) return;
  FAlignment = a;
  InvalidateAll();
}

void TPaperPreview::SetWordWrap(bool on) {
  if (on == FWordWrap) return;
  FWordWrap = on;
  UpdateCaptionHeight();
  InvalidateAll();
}

void TPaperPreview::UpdateCaptionHeight() {
  int32_t h = 0;
  if (FShowCaption && !FCaption.isEmpty()) {
    const int flags = static_cast<int>(FAlignment) | (FWordWrap ? Qt::TextWordWrap : 0);
    // Measured within the width minus twice the shadow, at least 1, in a box tall enough never to
    // cut the text; the + 2 leaves the one-pixel margins DrawPage keeps above and below.
    const QRect box(0, 0, std::max(1, width() - 2 * FShadowWidth), 1 << 20);
    h = fontMetrics().boundingRect(box, flags, FCaption).height() + 2;
  }
  if (h == FCaptionHeight) return;
  const int32_t ow = ActualWidth(0), oh = ActualHeight(0);
  FCaptionHeight = h;
  // The caption height counts in ActualHeight, so a change goes through FrameChanged like a frame
  // width.
  FrameChanged(ow, oh);
}

void TPaperPreview::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new font or direction can change the caption's measured height.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
    UpdateCaptionHeight();
    InvalidateAll();
  }
}

void TPaperPreview::Invalidate() {
  // Only the page contents are redrawn; the prepared frame is kept.
  IsOffScreenReady = false;
  update(FPageRect);
}

void TPaperPreview::InvalidateAll() {
  IsOffScreenPrepared = false;
  IsOffScreenReady = false;
  update();
}

void TPaperPreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdatePageRect();
  InvalidateAll();
  // Called after FPageRect is updated, so the handler sees the new page rectangle.
  if (OnResize) OnResize(*this);
}

void TPaperPreview::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (OnMouseEnter) OnMouseEnter(*this);
}

void TPaperPreview::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (OnMouseLeave) OnMouseLeave(*this);
}

QColor TPaperPreview::Background() const {
  const QWidget* p = parentWidget();
  // The parent's window colour, so the shadow corners and caption strip blend with what lies
  // behind.
  return (p != nullptr ? p : this)->palette().color(QPalette::Window);
}

void TPaperPreview::DrawPage(QPainter& painter) {
  if (FShowCaption && !FCaption.isEmpty() && FCaptionHeight > 0) {
    const QRect strip(0, height() - FCaptionHeight, width() - FShadowWidth + 1, FCaptionHeight);
    painter.fillRect(strip, Background());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const int flags = static_cast<int>(FAlignment) | (FWordWrap ? Qt::TextWordWrap : 0);
    painter.drawText(strip.adjusted(0, 1, 0, -1), flags, FCaption);
  }
  // The caption is drawn first, then the frame above it.
  DrawPaperFrame(painter, size(), FBorderWidth, FBorderColor, FShadowWidth, FShadowColor, FCaptionHeight, Background());
}

void TPaperPreview::paintEvent(QPaintEvent* event) {
  const QRect needed = event->rect() & rect();
  if (needed.isEmpty()) return;
  const qreal dpr = devicePixelRatioF();
  // The image is rebuilt when the frame is stale, the requested area falls outside the last
  // prepared one, or the pixel ratio changed.
  if (!IsOffScreenPrepared || !LastVisibleRect.contains(needed) || !qFuzzyCompare(OffScreen.devicePixelRatio(), dpr)) {
    // Prepare the whole visible part, so scrolling by a little reuses it.
    const QRect area = (visibleRegion().boundingRect() | needed) & rect();
    // Sized in device pixels: a 200x300 area at ratio 2 gives a 400x600 image.
    OffScreen = QImage((QSizeF(area.size()) * dpr).toSize(), QImage::Format_RGB32);
    OffScreen.setDevicePixelRatio(dpr);
    OffScreen.fill(Background());
    QPainter p(&OffScreen);
    p.translate(-area.topLeft());
    DrawPage(p);
    LastVisibleRect = area;
    IsOffScreenPrepared = true;
    // A fresh image holds no page contents yet, so they must be drawn again.
    IsOffScreenReady = false;
  }
  const QRect pagePart = needed & FPageRect;
  if (!pagePart.isEmpty() && (!IsOffScreenReady || !LastVisiblePageRect.contains(pagePart))) {
    // The whole page part of the prepared area, for the same reason.
    const QRect part = LastVisibleRect & FPageRect;
    QPainter p(&OffScreen);
    p.translate(-LastVisibleRect.topLeft());
    // OnPaint gets the whole FPageRect to lay out the page, while the clip keeps its drawing
    // within the prepared page part and off the frame.
    p.setClipRect(part);
    p.fillRect(part, FPaperColor);
    if (OnPaint) {
      // save and restore keep any state OnPaint changes on the painter within its call.
      p.save();
      OnPaint(*this, p, FPageRect);
      p.restore();
    }
    LastVisiblePageRect = part;
    IsOffScreenReady = true;
  }
  QPainter screen(this);
  // The whole image is drawn at the prepared area's origin; Qt limits the result to the region
  // being repainted.
  screen.drawImage(LastVisibleRect.topLeft(), OffScreen);
}

}  // namespace kavel::preview
