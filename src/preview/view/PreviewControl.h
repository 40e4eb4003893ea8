#pragma once
// The scrolling preview control: shows the document's current page on a
// paper view, fitted or zoomed, centred when it is smaller than the window
// and scrollable (bars, keys, wheel, dragging the sheet) when larger.
//
// Zoom states: zsZoomOther keeps `Zoom` as set (within ZoomMin..ZoomMax);
// the three fitting states compute it from the window at every layout
// (at least 1 %, not bound by the limits). OnZoomChange of the document is
// raised once for every change of the zoom value or the state.
//
// Layout invariants, after UpdateZoomEx:
//  1. The paper view's box is ActualWidth/Height of the sheet at the zoom.
//  2. In a direction where the box fits the window less twice the margin
//     it is centred and that scroll bar is hidden; otherwise it starts at
//     the margin, scrolled by the bar, and the bar's range is exactly what
//     brings the far margin into view.
//  3. The fitting computation never divides by a zero extent: logical page
//     extents count as at least one pixel.

#include <QAbstractScrollArea>
#include <QPoint>
#include <cstdint>
#include <memory>

#include "preview/Preview.h"
#include "preview/view/PaintProblems.h"
#include "preview/view/PaperPreview.h"

namespace kavel::preview {

enum TZoomState : uint8_t { zsZoomOther, zsZoomToWidth, zsZoomToHeight, zsZoomToFit };

class TPreviewControl : public QAbstractScrollArea, public TPreviewView {
 public:
  // The document is not owned and must outlive the control.
  explicit TPreviewControl(TPrintPreview& document, QWidget* parent = nullptr);
  ~TPreviewControl() override;

  TPrintPreview& Document() { return FDocument; }
  TPaperPreview& PaperViewControl() { return *FPaperView; }
  TPaperPreviewOptions& PaperView() { return FPaperViewOptions; }
  void SetPaperView(const TPaperPreviewOptions& options) { FPaperViewOptions.Assign(options); }
  TPaintProblems& PaintProblems() { return FProblems; }

  int32_t Zoom() const { return FZoom; }
  void SetZoom(int32_t zoom);
  TZoomState ZoomState() const { return FZoomState; }
  void SetZoomState(TZoomState state);
  int32_t ZoomMin() const { return FZoomMin; }
  void SetZoomMin(int32_t value);
  int32_t ZoomMax() const { return FZoomMax; }
  void SetZoomMax(int32_t value);
  int32_t ZoomStep() const { return FZoomStep; }
  void SetZoomStep(int32_t value) { FZoomStep = std::max(1, value); }
  bool ZoomSavePos() const { return FZoomSavePos; }
  void SetZoomSavePos(bool on) { FZoomSavePos = on; }
  void ZoomIn() { SetZoom(FZoom + FZoomStep); }
  void ZoomOut() { SetZoom(FZoom - FZoomStep); }
  // Zooms keeping the point of the page under `viewportPoint` where it is.
  void SetZoomAt(int32_t zoom, QPoint viewportPoint);

  // The blank space kept around the sheet inside the scroll bars.
  QPoint ScrollMargin() const { return FMargin; }
  void SetScrollMargin(int32_t horizontal, int32_t vertical);

  // The visible part of the sheet in screen pixels at zoom 100; setting it
  // zooms and scrolls so that the rectangle fills the window.
  QRect VisiblePageRect() const;
  void SetVisiblePageRect(const QRect& rect);

  // Lays out again; (x, y) is a page point (pixels at zoom 100) to scroll
  // to the top left, -1 to keep the position (or its proportion).
  void UpdateZoomEx(int32_t x, int32_t y);
  bool CanScrollHorz() const { return FCanScrollHorz; }
  bool CanScrollVert() const { return FCanScrollVert; }
  bool Dragging() const { return FDragging; }

  // TPreviewView
  void SetPaperViewVisible(bool visible) override;
  void RepaintPaperView() override;
  void UpdateZoom() override { UpdateZoomEx(-1, -1); }
  void UpdateControl() override;

  std::function<void(TPreviewControl&sender)> OnPaperClick, OnPaperDblClick;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  // Draws the current page into the sheet; the printable-area lines on top.
  virtual void PaintPage(QPainter& painter, const QRect& pageRect);

 private:
  QSize CalculateViewSize(int32_t availableWidth, int32_t availableHeight, TZoomState state);
  void PlacePaperView();
  void OptionsChanged(TPaperChangeSeverity severity);
  void RaiseZoomChange();
  void DrawPrintableArea(QPainter& painter, const QRect& pageRect);
  void Scrolled();
  bool PaperMouse(QEvent* event);
  int32_t LogicalX() const { return std::max(1, FDocument.LogicalExt().x); }
  int32_t LogicalY() const { return std::max(1, FDocument.LogicalExt().y); }

  TPrintPreview& FDocument;
  TPaperPreview* FPaperView;
  TPaperPreviewOptions FPaperViewOptions;
  TPaintProblems FProblems;
  int32_t FZoom = 100, FLastZoom = 100;
  TZoomState FZoomState = zsZoomToFit;
  int32_t FZoomMin = 10, FZoomMax = 1000, FZoomStep = 10;
  bool FZoomSavePos = true;
  QPoint FMargin{10, 10};
  QPoint FPaperOrigin;  // the paper view's place when not scrolled
  bool FCanScrollHorz = false, FCanScrollVert = false;
  bool FDragging = false;
  QPoint FDragPoint;
  int32_t FWheelAccumulator = 0;
  bool FLayingOut = false;
};

}  // namespace kavel::preview
