#pragma once
// The thumbnail list: every page of the document as a small sheet in an
// icon list, its selection kept on the current page, a marker on the
// current page's sheet for the part the paper view shows (drag it to
// scroll, drag its corner to zoom), reordering by drag and drop, and
// deleting or printing the selected pages.
//
// The list holds no pictures of its own: its model only counts pages, each
// visible sheet is drawn on demand and kept in a cache bounded in bytes.
//
// Selected pages are always handled in page order, whatever order they
// were clicked in: deleted from the last page down (so the numbers of the
// pages still to go stay valid) and printed ascending.

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <cstdint>
#include <functional>
#include <memory>

#include "preview/IntegerList.h"
#include "preview/Preview.h"
#include "preview/view/PaintProblems.h"
#include "preview/view/PaperPreview.h"
#include "preview/view/PreviewControl.h"
#include "preview/view/ThumbnailCache.h"

namespace kavel::preview {

enum TThumbnailGrayscale : uint8_t { tgsPreview, tgsNever, tgsAlways };
enum TThumbnailMarkerAction : uint8_t { maNone, maMove, maResize };

class TThumbnailPreview;

// The page being dragged to a new place.
struct TThumbnailDragObject {
  int32_t FPageNo = 0;
  bool FDropAfter = false;  // insert after the target instead of before
  QImage FDragImage;
  QPoint FHotSpot;  // the pointer's offset in the image
};

class TThumbnailModel : public QAbstractListModel {
 public:
  explicit TThumbnailModel(TThumbnailPreview& view) : FView(view) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The list shows `count` pages.
  void SetCount(int32_t count);
  // Pages first..last (indexes) show something new.
  void Changed(int32_t first, int32_t last);

 private:
  TThumbnailPreview& FView;
  int32_t FCount = 0;
};

class TThumbnailDelegate : public QStyledItemDelegate {
 public:
  explicit TThumbnailDelegate(TThumbnailPreview& view) : FView(view) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  TThumbnailPreview& FView;
};

class TThumbnailPreview : public QListView, public TThumbnailView {
 public:
  using TPageDrawEvent = std::function<void(TThumbnailPreview& sender, int32_t pageNo, QPainter& painter,
                                            const QRect& rect, bool& defaultDraw)>;
  using TPageEvent = std::function<void(TThumbnailPreview& sender, int32_t pageNo)>;
  using TPageInfoTipEvent = std::function<void(TThumbnailPreview& sender, int32_t pageNo, QString& infoTip)>;

  explicit TThumbnailPreview(QWidget* parent = nullptr);
  ~TThumbnailPreview() override;

  // The control whose document this list shows; none empties the list.
  TPreviewControl* PrintPreview() const { return FPrintPreview; }
  void SetPrintPreview(TPreviewControl* preview);

  int32_t Zoom() const { return FZoom; }
  // Percent of the page's logical size, 1..100.
  void SetZoom(int32_t zoom);
  QColor MarkerColor() const { return FMarkerColor; }
  void SetMarkerColor(const QColor& c);
  int32_t SpacingHorizontal() const { return FSpacingHorizontal; }
  void SetSpacingHorizontal(int32_t value);
  int32_t SpacingVertical() const { return FSpacingVertical; }
  void SetSpacingVertical(int32_t value);
  TThumbnailGrayscale Grayscale() const { return FGrayscale; }
  void SetGrayscale(TThumbnailGrayscale value);
  TPaperPreviewOptions& PaperView() { return FPaperViewOptions; }
  void SetPaperView(const TPaperPreviewOptions& options) { FPaperViewOptions.Assign(options); }
  // Hot tracking: the sheet under the pointer is framed in the highlight colour.
  bool HotTrack() const { return FHotTrack; }
  void SetHotTrack(bool on);
  // The page framed as under the pointer, 0 for none (or hot tracking off).
  int32_t HotPage() const { return FHotTrack ? CursorPageNo : 0; }
  // One row of sheets scrolling sideways (a strip on top of the preview),
  // or one column scrolling down (a strip at its side). Until set, the
  // sheets fill the list row by row. The window moves the strip itself.
  bool ArrangedInRow() const { return flow() == QListView::LeftToRight && !isWrapping(); }
  void SetArrangedInRow(bool row);
  bool AllowReorder() const { return FAllowReorder; }
  void SetAllowReorder(bool on) { FAllowReorder = on; }

  // Page at a point of the list's viewport, 0 for none.
  int32_t PageAt(QPoint point) const;
  int32_t PageAtCursor() const;
  // Item index + 1 of the current item, 0 for none.
  int32_t Selected() const;
  void SetSelected(int32_t value);
  // Ascending page numbers of the selected sheets.
  void GetSelectedPages(TIntegerList& pages) const;
  void SetSelectedPages(const TIntegerList& pages);
  void DeleteSelected();
  void PrintSelected();

  const QRect& PageRect() const { return FPageRect; }
  const QRect& BoxRect() const { return FBoxRect; }
  // The marker on the current page's sheet, in sheet-box coordinates; empty without one.
  QRect MarkerRect() const;
  // The box of the sheet at `index`, and of the current page's, in the viewport.
  QRect BoxInViewport(int32_t index) const;
  QRect CurrentBoxInViewport() const;
  int32_t DropTarget() const { return FDropTarget; }
  TThumbnailMarkerAction MarkerAction() const { return FMarkerAction; }
  TThumbnailCache& Cache() { return FCache; }
  TPaintProblems& PaintProblems() { return FProblems; }

  // TThumbnailView
  void RebuildThumbnails() override;
  void UpdateThumbnails(int32_t startIndex, int32_t endIndex) override;
  void RepaintThumbnails(int32_t startIndex, int32_t endIndex) override;
  void RecolorThumbnails() override;
  bool IsGrayscaled() const override { return FIsGrayscaled; }
  int32_t CurrentIndex() const override { return FCurrentIndex; }
  void SetCurrentIndex(int32_t index) override;
  void UpdateView() override;
  void PreviewDestroyed() override;

  TPageDrawEvent OnPageBeforeDraw, OnPageAfterDraw;
  TPageInfoTipEvent OnPageInfoTip;
  TPageEvent OnPageClick, OnPageDblClick, OnPageSelect, OnPageUnselect;
  // While a page is dragged over `target` (0: none); may set the object's FDropAfter.
  std::function<void(TThumbnailPreview& sender, TThumbnailDragObject& dragged, int32_t target)> OnPageDragOver;
  // Asked before the Delete key removes `count` pages; a message box when not set.
  std::function<bool(TThumbnailPreview& sender, int32_t count)> OnConfirmDelete;
  // Prints for PrintSelected; through the document's printer when not set.
  std::function<void(TPrintPreview& document, const TIntegerList& pages)> OnPrintPages;

  // For the model and the delegate.
  QString InfoTip(int32_t pageNo);
  void PaintItem(QPainter& painter, const QStyleOptionViewItem& option, int32_t index);
  QSize ItemSize() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  TPrintPreview* Document() const { return FDocument; }
  // The sheet's picture at the list's size and colours, from the cache or drawn now.
  QImage PagePicture(int32_t pageNo);
  void ApplySpacing();
  void UpdateMarkerAction(QPoint point);
  void UpdateCursor();
  void RepaintItem(int32_t index);
  void EndReorderDrag(bool drop);
  bool ComputeGrayscale() const;
  void OptionsChanged(TPaperChangeSeverity severity);

  TThumbnailModel FModel;
  TThumbnailDelegate FDelegate;
  TThumbnailCache FCache;
  TPaintProblems FProblems;
  // The control may go first (a sibling widget); the document tells when it goes.
  QPointer<TPreviewControl> FPrintPreview;
  TPrintPreview* FDocument = nullptr;
  int32_t FZoom = 10;
  QColor FMarkerColor{Qt::blue};
  int32_t FSpacingHorizontal = 8, FSpacingVertical = 8;
  TThumbnailGrayscale FGrayscale = tgsPreview;
  bool FIsGrayscaled = false;
  TPaperPreviewOptions FPaperViewOptions;
  int32_t FCurrentIndex = -1;
  bool FAllowReorder = false;
  int32_t FDropTarget = 0;
  QRect FPageRect, FBoxRect;
  QImage FBox;  // the empty box (border and shadow) every sheet starts from
  int32_t CursorPageNo = 0;
  bool FHotTrack = false;
  std::unique_ptr<TThumbnailDragObject> DefaultDragObject;
  QPoint FDragStart;
  int32_t FDragCandidate = 0;  // page that a press may start dragging
  QPoint FDragPointer;
  QRect UpdatingMarkerRect;
  QPoint MarkerPivotPt;
  TThumbnailMarkerAction FMarkerAction = maNone;
  bool MarkerDragging = false;
  bool FSyncing = false;
};

}  // namespace kavel::preview
