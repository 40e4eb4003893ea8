/*
 * Binds a page document to a Qt icon list: a model whose rows only count pages, a delegate that
 * hands painting and sizing back to the view, and the view itself, which draws each sheet on
 * demand through the byte-bounded cache. The document drives the view through the TThumbnailView
 * calls (rebuild, update, repaint, recolor, set current). The view drives the document back by
 * setting its current page and by deleting, moving and printing pages; pages are 1-based there and
 * 0-based as list rows. FSyncing marks selection changes the view makes itself, so currentChanged
 * does not echo them to the document. Mouse input goes first to marker moving or resizing, then to
 * reorder dragging, and only then to the list's own selection.
 */
#include "preview/view/ThumbnailPreview.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <vector>

#include "platform/gdi/Canvas.h"

namespace kavel::preview {

namespace {
// Thickness of the marker's outline strokes; PaintItem caps it at the marker's width and height.
constexpr int32_t kMarkerPen = 2;
// The frame hot tracking draws around the sheet under the pointer.
constexpr int32_t kHotFrame = 3;
// Side of the square handle filled at the marker's bottom-right corner.
constexpr int32_t kMarkerHandle = 5;
constexpr int32_t kMarkerGrip = 4;     // how near the corner a press resizes
constexpr int32_t kMarkerMinimum = 8;  // smallest marker a resize leaves
// Pixels between the bottom of the sheet box and its page-number caption.
constexpr int32_t kCaptionGap = 2;

// Device pixel ratio in hundredths, rounded, so it compares exactly as part of a cache key; a
// ratio of 1.25 gives 125.
int32_t RatioOf(const QPaintDevice& d) { return gdi::RoundToInt(d.devicePixelRatioF() * 100); }
}  // namespace

// ---------------------------------------------------------------- model and delegate

int TThumbnailModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FCount; }

// Rows are 0-based page indexes, while both the display text and the tooltip use the 1-based page
// number, so row 0 shows "1".
QVariant TThumbnailModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= FCount) return {};
  if (role == Qt::DisplayRole) return QString::number(index.row() + 1);
  if (role == Qt::ToolTipRole) return FView.InfoTip(index.row() + 1);
  return {};
}

void TThumbnailModel::SetCount(int32_t count) {
  // Rows come and go at the end (a document being made grows a page at
  // a time); what the others show is redrawn from the document anyway.
  if (count > FCount) {
    // The range starts at the old count: growing from 3 to 5 inserts rows 3..4. Equal counts emit
    // nothing.
    beginInsertRows(QModelIndex(), FCount, count - 1);
    FCount = count;
    endInsertRows();
  } else if (count < FCount) {
    beginRemoveRows(QModelIndex(), count, FCount - 1);
    FCount = count;
    endRemoveRows();
  }
}

// Clamps to existing rows, so a range reaching past the end shrinks, and one lying wholly outside
// becomes empty and emits nothing.
void TThumbnailModel::Changed(int32_t first, int32_t last) {
  first = std::max(first, 0);
  last = std::min(last, FCount - 1);
  if (first <= last) emit dataChanged(index(first), index(last));
}

void TThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  FView.PaintItem(*painter, option, index.row());
}

QSize TThumbnailDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return FView.ItemSize(); }

// ---------------------------------------------------------------- list

TThumbnailPreview::TThumbnailPreview(QWidget* parent) : QListView(parent), FModel(*this), FDelegate(*this) {
  // Static movement and uniform sizes give every item the size from ItemSize; Qt's own dragging is
  // off because reordering is handled in the mouse handlers.
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  // Lets mouseMoveEvent see moves with no button down, for hot tracking and the marker cursor.
  setMouseTracking(true);
  setModel(&FModel);
  setItemDelegate(&FDelegate);
  // Any change to the paper options reaches OptionsChanged with its severity.
  FPaperViewOptions.OnChange = [this](TPaperPreviewOptions&, TPaperChangeSeverity s) { OptionsChanged(s); };
}

// There is nothing to unregister from after PreviewDestroyed or without a document.
TThumbnailPreview::~TThumbnailPreview() {
  if (TPrintPreview* doc = Document()) doc->UnregisterThumbnailViewer(this);
}

// Unregisters from the old document before switching. It then either registers with the new one
// and rebuilds everything from it, or empties the list and the cache. Grayscale is recomputed in
// both branches, because tgsPreview depends on the document's own setting.
void TThumbnailPreview::SetPrintPreview(TPreviewControl* preview) {
  if (preview == FPrintPreview) return;
  if (TPrintPreview* old = Document()) old->UnregisterThumbnailViewer(this);
  FPrintPreview = preview;
  FDocument = preview != nullptr ? &preview->Document() : nullptr;
  if (TPrintPreview* doc = Document()) {
    doc->RegisterThumbnailViewer(this);
    FIsGrayscaled = ComputeGrayscale();
    RebuildThumbnails();
  } else {
    FCurrentIndex = -1;
    FIsGrayscaled = ComputeGrayscale();
    FModel.SetCount(0);
    FCache.Clear();
  }
}

// Called when the document goes: both pointers are dropped without unregistering, and the list and
// cache are emptied so nothing draws from it.
void TThumbnailPreview::PreviewDestroyed() {
  FPrintPreview = nullptr;
  FDocument = nullptr;
  FCurrentIndex = -1;
  FModel.SetCount(0);
  FCache.Clear();
}

void TThumbnailPreview::SetZoom(int32_t zoom) {
  // Above 100 a thumbnail would be larger than the page itself.
  if (zoom <= 0) return;
  zoom = std::min(zoom, 100);
  if (zoom == FZoom) return;
  FZoom = zoom;
  RebuildThumbnails();
}

// Only the current page's sheet carries the marker, so only it repaints.
void TThumbnailPreview::SetMarkerColor(const QColor& c) {
  if (c == FMarkerColor) return;
  FMarkerColor = c;
  if (FCurrentIndex >= 0) RepaintItem(FCurrentIndex);
}

void TThumbnailPreview::SetSpacingHorizontal(int32_t value) {
  if (value == FSpacingHorizontal) return;
  FSpacingHorizontal = value;
  RebuildThumbnails();
}

void TThumbnailPreview::SetSpacingVertical(int32_t value) {
  if (value == FSpacingVertical) return;
  FSpacingVertical = value;
  RebuildThumbnails();
}

void TThumbnailPreview::SetGrayscale(TThumbnailGrayscale value) {
  if (value == FGrayscale) return;
  FGrayscale = value;
  // The cache is cleared only when the effective grayscale changes; RecolorThumbnails compares it
  // with FIsGrayscaled.
  RecolorThumbnails();
}

void TThumbnailPreview::OptionsChanged(TPaperChangeSeverity severity) {
  // Both the box picture and every sheet (their paper colour) are drawn anew.
  if (severity != pcsNone) RebuildThumbnails();
}

// tgsAlways is gray with or without a document, and tgsNever is never gray. tgsPreview follows the
// document's gsPreview flag and is false with no document.
bool TThumbnailPreview::ComputeGrayscale() const {
  if (FGrayscale == tgsAlways) return true;
  const TPrintPreview* doc = Document();
  return FGrayscale == tgsPreview && doc != nullptr && (doc->Grayscale() & gsPreview) != 0;
}

// ---------------------------------------------------------------- the view seam

void TThumbnailPreview::RebuildThumbnails() {
  TPrintPreview* doc = Document();
  // Updates stay off while the model and grid change, so the list does not paint half-built.
  setUpdatesEnabled(false);
  // Without a document the page is taken as 1x1 logical units, so the sizes below stay positive.
  const gdi::Point logical = doc != nullptr ? doc->LogicalExt() : gdi::Point{1, 1};
  // The zoom is a percent of the logical size: a 2100-unit page at zoom 10 gives 210 pixels, and
  // anything that comes out as 0 becomes 1.
  const int32_t w = std::max(1, gdi::MulDiv(std::max(1, logical.x), FZoom, 100));
  const int32_t h = std::max(1, gdi::MulDiv(std::max(1, logical.y), FZoom, 100));
  // Fills FPageRect and FBoxRect for a page of w by h. PagePicture draws at FPageRect's size, and
  // PaintItem places that picture at FPageRect's offset inside the box.
  FPaperViewOptions.CalcDimensions(w, h, FPageRect, FBoxRect);
  const qreal dpr = devicePixelRatioF();
  // Made in device pixels and tagged with the ratio, so it draws at FBoxRect's logical size but
  // stays sharp on high-density screens.
  FBox = QImage((QSizeF(FBoxRect.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  FBox.setDevicePixelRatio(dpr);
  FBox.fill(Qt::transparent);
  {
    QPainter p(&FBox);
    FPaperViewOptions.Draw(p, FBoxRect, Qt::transparent);
  }
  // Every cached picture was drawn at the old size, so the cache goes, and FProblems is reset with
  // it.
  FCache.Clear();
  FProblems.Forget();
  ApplySpacing();
  // Reset to -1 so SetCurrentIndex below does not see the current page as unchanged and skip
  // selecting it.
  FCurrentIndex = -1;
  FModel.SetCount(doc != nullptr ? doc->TotalPages() : 0);
  if (doc != nullptr) SetCurrentIndex(doc->CurrentPage() - 1);
  setUpdatesEnabled(true);
  viewport()->update();
}

// Each grid cell is the box plus the spacing, with room under the box for the caption gap and one
// line of text. Item spacing is 0 because the grid already holds the gaps, and doItemsLayout lays
// the items out again.
void TThumbnailPreview::ApplySpacing() {
  const QFontMetrics fm(font());
  setGridSize(
      QSize(FBoxRect.width() + FSpacingHorizontal, FBoxRect.height() + FSpacingVertical + kCaptionGap + fm.height()));
  setSpacing(0);
  doItemsLayout();
}

// The grid cell without the spacing, so each item sits in its cell with the spacing left over.
QSize TThumbnailPreview::ItemSize() const {
  const QFontMetrics fm(font());
  return {FBoxRect.width(), FBoxRect.height() + kCaptionGap + fm.height()};
}

// A font change alters the caption height, so the grid and item sizes are recomputed.
void TThumbnailPreview::changeEvent(QEvent* event) {
  QListView::changeEvent(event);
  if (event->type() == QEvent::FontChange) ApplySpacing();
}

// A change in page count resizes the model first. The range then loses its cached pictures, its
// rows are reported changed, and the selection follows the document's current page.
void TThumbnailPreview::UpdateThumbnails(int32_t startIndex, int32_t endIndex) {
  TPrintPreview* doc = Document();
  const int32_t count = doc != nullptr ? doc->TotalPages() : 0;
  if (count != FModel.rowCount()) {
    FModel.SetCount(count);
    FCurrentIndex = -1;  // select the current page's item anew
  }
  RepaintThumbnails(startIndex, endIndex);
  FModel.Changed(startIndex, endIndex);
  if (doc != nullptr) SetCurrentIndex(doc->CurrentPage() - 1);
}

// An inverted range does nothing.
void TThumbnailPreview::RepaintThumbnails(int32_t startIndex, int32_t endIndex) {
  if (startIndex > endIndex) return;
  FCache.Erase(startIndex, endIndex);
  // Only what is on screen repaints; the rest draws when it scrolls in.
  viewport()->update();
}

void TThumbnailPreview::RecolorThumbnails() {
  const bool gray = ComputeGrayscale();
  if (gray == FIsGrayscaled) return;
  FIsGrayscaled = gray;
  // The cache key would miss anyway because it holds the grayscale flag, but clearing frees the
  // stale pictures' bytes now.
  FCache.Clear();
  viewport()->update();
}

void TThumbnailPreview::UpdateView() { viewport()->update(); }

// Brings the list's current item and selection to the row and tells the document the page. An
// index past the end is clamped to the last row. A negative index, or one equal to FCurrentIndex,
// only puts Qt's current item back on FCurrentIndex without touching the selection. FSyncing is
// held across the selection calls so currentChanged ignores them.
void TThumbnailPreview::SetCurrentIndex(int32_t index) {
  TPrintPreview* doc = Document();
  if (doc == nullptr) {
    FCurrentIndex = -1;
    return;
  }
  const int32_t count = FModel.rowCount();
  // With no rows this gives -1, which the next test treats as nothing to select.
  if (index >= count) index = count - 1;
  FSyncing = true;
  if (index == FCurrentIndex || index < 0) {
    if (FCurrentIndex >= 0 && currentIndex().row() != FCurrentIndex)
      selectionModel()->setCurrentIndex(FModel.index(FCurrentIndex), QItemSelectionModel::NoUpdate);
    FSyncing = false;
    return;
  }
  const int32_t old = FCurrentIndex;
  FCurrentIndex = index;
  selectionModel()->setCurrentIndex(FModel.index(index), QItemSelectionModel::ClearAndSelect);
  scrollTo(FModel.index(index));
  FSyncing = false;
  if (old >= 0) RepaintItem(old);
  RepaintItem(index);
  doc->SetCurrentPage(index + 1);
}

// Repaints the sheet under the pointer so its frame appears or goes. With no page under it,
// CursorPageNo 0 gives index -1, which RepaintItem ignores.
void TThumbnailPreview::SetHotTrack(bool on) {
  if (on == FHotTrack) return;
  FHotTrack = on;
  RepaintItem(CursorPageNo - 1);
}

// Wrapping is off for both arrangements, so a row holds every sheet side by side and a column
// every sheet one below another; ArrangedInRow reads back exactly this flow and wrapping.
void TThumbnailPreview::SetArrangedInRow(bool row) {
  setFlow(row ? QListView::LeftToRight : QListView::TopToBottom);
  setWrapping(false);
  // A row scrolls sideways, a column down.
  setHorizontalScrollBarPolicy(row ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(row ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  // Keeps the current sheet in view after the layout changes.
  if (FCurrentIndex >= 0) scrollTo(FModel.index(FCurrentIndex));
}

// Clears the pointer's page so no sheet stays framed after the pointer leaves.
void TThumbnailPreview::leaveEvent(QEvent* event) {
  QListView::leaveEvent(event);
  const int32_t was = CursorPageNo;
  CursorPageNo = 0;
  if (FHotTrack) RepaintItem(was - 1);
}

// Indexes out of range, such as -1 for no page, do nothing.
void TThumbnailPreview::RepaintItem(int32_t index) {
  if (index >= 0 && index < FModel.rowCount()) viewport()->update(visualRect(FModel.index(index)));
}

// Handles current-item changes the user makes with mouse or keys. Changes made by SetCurrentIndex
// arrive with FSyncing set and are skipped, so the document is not told twice.
void TThumbnailPreview::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QListView::currentChanged(current, previous);
  if (FSyncing || !current.isValid()) return;
  TPrintPreview* doc = Document();
  if (doc == nullptr) return;
  const int32_t old = FCurrentIndex;
  FCurrentIndex = current.row();
  if (old >= 0) RepaintItem(old);
  RepaintItem(FCurrentIndex);
  doc->SetCurrentPage(FCurrentIndex + 1);
}

// One callback per page, 1-based, with every deselected page reported before any selected one.
void TThumbnailPreview::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QListView::selectionChanged(selected, deselected);
  if (OnPageUnselect)
    for (const QModelIndex& i : deselected.indexes()) OnPageUnselect(*this, i.row() + 1);
  if (OnPageSelect)
    for (const QModelIndex& i : selected.indexes()) OnPageSelect(*this, i.row() + 1);
}

// ---------------------------------------------------------------- pages and selection

int32_t TThumbnailPreview::PageAt(QPoint point) const {
  const QModelIndex i = indexAt(point);
  return i.isValid() ? i.row() + 1 : 0;
}

int32_t TThumbnailPreview::PageAtCursor() const { return PageAt(viewport()->mapFromGlobal(QCursor::pos())); }

// A current item that is not also selected counts as none.
int32_t TThumbnailPreview::Selected() const {
  const QModelIndex i = currentIndex();
  return i.isValid() && selectionModel()->isSelected(i) ? i.row() + 1 : 0;
}

// Values outside 1..count, including 0, clear the selection but leave the current item. Otherwise
// the change goes through currentChanged, which moves the document to that page.
void TThumbnailPreview::SetSelected(int32_t value) {
  if (value < 1 || value > FModel.rowCount()) {
    clearSelection();
    return;
  }
  setCurrentIndex(FModel.index(value - 1));
}

// Sorted so callers get ascending pages, whatever order the pages were selected in.
void TThumbnailPreview::GetSelectedPages(TIntegerList& pages) const {
  pages.Clear();
  std::vector<int32_t> rows;
  for (const QModelIndex& i : selectionModel()->selectedIndexes()) rows.push_back(i.row() + 1);
  std::sort(rows.begin(), rows.end());
  for (int32_t p : rows) pages.Add(p);
}

// Pages outside 1..count are skipped. The result replaces the old selection, so an empty or wholly
// invalid list clears it.
void TThumbnailPreview::SetSelectedPages(const TIntegerList& pages) {
  QItemSelection selection;
  for (int32_t k = 0; k < pages.Count(); ++k) {
    const int32_t p = pages.Items(k);
    if (p >= 1 && p <= FModel.rowCount()) selection.select(FModel.index(p - 1), FModel.index(p - 1));
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void TThumbnailPreview::DeleteSelected() {
  TPrintPreview* doc = Document();
  TIntegerList pages;
  GetSelectedPages(pages);
  // With pages 2, 5 and 7 selected, 7 goes first, then 5, then 2; deleting 2 first would have
  // turned the old 5 into 4.
  if (doc == nullptr || pages.Count() == 0) return;
  // From the back, so the pages still to go keep their numbers.
  for (int32_t k = pages.Count() - 1; k >= 0; --k) doc->Delete(pages.Items(k));
}

// OnPrintPages, when set, takes the place of the document's own printing; either way the pages
// arrive ascending.
void TThumbnailPreview::PrintSelected() {
  TPrintPreview* doc = Document();
  TIntegerList pages;
  GetSelectedPages(pages);
  if (doc == nullptr || pages.Count() == 0) return;
  if (OnPrintPages)
    OnPrintPages(*doc, pages);
  else
    doc->PrintPagesEx(pages);
}

// A non-empty hint from the paper options serves every page; otherwise the tip names the page.
// OnPageInfoTip may then rewrite it.
QString TThumbnailPreview::InfoTip(int32_t pageNo) {
  QString tip = FPaperViewOptions.Hint().isEmpty() ? QStringLiteral("Página %1").arg(pageNo) : FPaperViewOptions.Hint();
  if (OnPageInfoTip) OnPageInfoTip(*this, pageNo, tip);
  return tip;
}

// ---------------------------------------------------------------- drawing

QRect TThumbnailPreview::BoxInViewport(int32_t index) const {
  // Centred across the item and set at its top, as PaintItem does, so hit tests line up with what
  // is drawn.
  const QRect item = visualRect(FModel.index(index));
  return {item.left() + (item.width() - FBoxRect.width()) / 2, item.top(), FBoxRect.width(), FBoxRect.height()};
}

QRect TThumbnailPreview::CurrentBoxInViewport() const {
  return FCurrentIndex >= 0 && FCurrentIndex < FModel.rowCount() ? BoxInViewport(FCurrentIndex) : QRect();
}

// Returns a cached picture only when it matches the current sheet size, grayscale mode and the
// viewport's pixel ratio. Otherwise it draws the page at device resolution onto ground in the
// paper colour, inside FProblems.Guard. OnPageBeforeDraw may draw itself and clear defaultDraw to
// skip the document's drawing, and OnPageAfterDraw sees whether that drawing ran.
QImage TThumbnailPreview::PagePicture(int32_t pageNo) {
  const TThumbnailKind kind{FPageRect.size(), FIsGrayscaled, RatioOf(*viewport())};
  if (const QImage* hit = FCache.Find(pageNo - 1, kind)) return *hit;
  const qreal dpr = kind.ratio / 100.0;
  QImage image((QSizeF(FPageRect.size()) * dpr).toSize(), QImage::Format_RGB32);
  image.setDevicePixelRatio(dpr);
  image.fill(FPaperViewOptions.PaperColor());
  const QRect rect(QPoint(0, 0), FPageRect.size());
  {
    QPainter p(&image);
    // Callers get here only with rows in the model, and rows exist only while a document is set.
    TPrintPreview& doc = *Document();
    FProblems.Guard(pageNo, p, rect, [&] {
      bool defaultDraw = true;
      if (OnPageBeforeDraw) OnPageBeforeDraw(*this, pageNo, p, rect, defaultDraw);
      if (defaultDraw)
        DrawThroughDC(p, [&](gdi::Canvas& canvas) {
          doc.DrawPage(pageNo, canvas, {0, 0, rect.width(), rect.height()}, FIsGrayscaled);
        });
      if (OnPageAfterDraw) OnPageAfterDraw(*this, pageNo, p, rect, defaultDraw);
    });
  }
  // The picture is returned whether or not the cache keeps it, for example when it is larger than
  // the cache's whole capacity.
  FCache.Put(pageNo - 1, kind, image);
  return image;
}

// During a corner drag the rectangle being resized is shown instead. Otherwise the paper view's
// visible part of the page is scaled by FZoom percent, shifted by the border width into the sheet
// and clipped to FPageRect. At zoom 10 with border 2, a visible rectangle from (100, 200) to (600,
// 900) becomes (12, 22) sized 50 by 70.
QRect TThumbnailPreview::MarkerRect() const {
  if (MarkerDragging && FMarkerAction == maResize) return UpdatingMarkerRect;
  const TPreviewControl* pv = FPrintPreview.data();
  if (pv == nullptr || FCurrentIndex < 0) return {};
  const QRect v = pv->VisiblePageRect();
  if (v.isEmpty()) return {};
  const int32_t bw = FPaperViewOptions.BorderWidth();
  const int32_t l = gdi::MulDiv(v.left(), FZoom, 100), t = gdi::MulDiv(v.top(), FZoom, 100);
  const int32_t r = gdi::MulDiv(v.left() + v.width(), FZoom, 100);
  const int32_t b = gdi::MulDiv(v.top() + v.height(), FZoom, 100);
  return QRect(l + bw, t + bw, r - l, b - t) & FPageRect;
}

// Layers the box picture, the page picture at FPageRect's offset, the marker on the document's
// current page, the hot frame, the insert mark during a drag, and the caption. They go in that
// order, so each sits above the one before.
void TThumbnailPreview::PaintItem(QPainter& painter, const QStyleOptionViewItem& option, int32_t index) {
  TPrintPreview* doc = Document();
  if (doc == nullptr || index < 0 || index >= FModel.rowCount()) return;
  const int32_t pageNo = index + 1;
  const QRect box(option.rect.left() + (option.rect.width() - FBoxRect.width()) / 2, option.rect.top(),
                  FBoxRect.width(), FBoxRect.height());
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  painter.save();
  painter.drawImage(box.topLeft(), FBox);
  painter.drawImage(box.topLeft() + FPageRect.topLeft(), PagePicture(pageNo));
  if (pageNo == doc->CurrentPage()) {
    const QRect m = MarkerRect().translated(box.topLeft());
    if (!m.isEmpty()) {
      // Four strips of the pen width form the outline inside m, so a marker only 1 pixel high
      // still draws with a 1-pixel stroke.
      const int32_t pw = std::min({kMarkerPen, m.width(), m.height()});
      painter.fillRect(QRect(m.left(), m.top(), m.width(), pw), FMarkerColor);
      painter.fillRect(QRect(m.left(), m.bottom() - pw + 1, m.width(), pw), FMarkerColor);
      painter.fillRect(QRect(m.left(), m.top(), pw, m.height()), FMarkerColor);
      painter.fillRect(QRect(m.right() - pw + 1, m.top(), pw, m.height()), FMarkerColor);
      // The handle's bottom-right pixel is the marker's bottom-right pixel.
      painter.fillRect(
          QRect(m.right() - kMarkerHandle + 1, m.bottom() - kMarkerHandle + 1, kMarkerHandle, kMarkerHandle),
          FMarkerColor);
    }
  }
  if (pageNo == HotPage()) {
    QColor hot = palette().color(QPalette::Highlight);
    painter.setPen(QPen(hot, kHotFrame));
    painter.setBrush(Qt::NoBrush);
    // With kHotFrame 3 the rectangle is inset by 1 at the top-left and 2 at the bottom-right,
    // which keeps the pen's width within the box.
    painter.drawRect(box.adjusted(kHotFrame / 2, kHotFrame / 2, -(kHotFrame + 1) / 2, -(kHotFrame + 1) / 2));
  }
  if (DefaultDragObject && FDropTarget == pageNo) {
    // The insert mark: where the dragged page will go.
    const int32_t x =
        DefaultDragObject->FDropAfter ? box.right() + FSpacingHorizontal / 2 : box.left() - FSpacingHorizontal / 2;
    painter.fillRect(QRect(x - 1, box.top(), 3, box.height()), palette().color(QPalette::Highlight));
  }
  // The caption runs from just below the gap down to the item's bottom.
  const QRect caption(option.rect.left(), box.bottom() + 1 + kCaptionGap, option.rect.width(),
                      option.rect.bottom() - box.bottom() - kCaptionGap);
  const QString text = QString::number(pageNo);
  if (selected) {
    // A selected caption gets a highlight wider than its text by 4 pixels on each side.
    const int32_t tw = painter.fontMetrics().horizontalAdvance(text) + 8;
    const QRect back(caption.center().x() - tw / 2, caption.top(), tw, caption.height());
    painter.fillRect(back, palette().color(QPalette::Highlight));
    painter.setPen(palette().color(QPalette::HighlightedText));
  } else {
    painter.setPen(palette().color(QPalette::Text));
  }
  painter.drawText(caption, Qt::AlignHCenter | Qt::AlignTop, text);
  painter.restore();
}

// The drag picture is painted over the whole viewport after the list, at 60% opacity, with its hot
// spot under the pointer.
void TThumbnailPreview::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  if (!DefaultDragObject || DefaultDragObject->FDragImage.isNull()) return;
  QPainter p(viewport());
  p.setOpacity(0.6);
  p.drawImage(FDragPointer - DefaultDragObject->FHotSpot, DefaultDragObject->FDragImage);
}

// ---------------------------------------------------------------- mouse and keys

void TThumbnailPreview::UpdateMarkerAction(QPoint point) {
  // Only a point inside the current sheet's box can start a marker action. Within kMarkerGrip of
  // the marker's outer corner on both axes it resizes. Elsewhere inside the marker it moves, and
  // only if the paper view can scroll.
  FMarkerAction = maNone;
  const QRect box = CurrentBoxInViewport();
  const TPreviewControl* pv = FPrintPreview.data();
  if (box.isEmpty() || !box.contains(point) || pv == nullptr) return;
  const QRect m = MarkerRect().translated(box.topLeft());
  if (m.isEmpty()) return;
  const QPoint corner(m.left() + m.width(), m.top() + m.height());
  if (std::abs(point.x() - corner.x()) <= kMarkerGrip && std::abs(point.y() - corner.y()) <= kMarkerGrip)
    FMarkerAction = maResize;
  else if (m.contains(point) && (pv->CanScrollHorz() || pv->CanScrollVert()))
    FMarkerAction = maMove;
}

// A reorder drag alone decides the cursor; without one a marker action does, and then whether the
// pointer is over a sheet.
void TThumbnailPreview::UpdateCursor() {
  if (DefaultDragObject) {
    viewport()->setCursor(FDropTarget > 0 ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
    return;
  }
  switch (FMarkerAction) {
    case maMove:
      viewport()->setCursor(MarkerDragging ? FPaperViewOptions.GrabCursor() : FPaperViewOptions.DragCursor());
      return;
    case maResize: viewport()->setCursor(Qt::SizeFDiagCursor); return;
    default: break;
  }
  if (CursorPageNo > 0)
    viewport()->setCursor(FPaperViewOptions.Cursor());
  else
    viewport()->unsetCursor();
}

// A left press on the marker starts moving or resizing it and is kept from the list, so the
// selection does not change. Otherwise the list handles the press first. If exactly one sheet is
// then selected and reordering is allowed, the pressed page becomes the drag candidate.
void TThumbnailPreview::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  UpdateMarkerAction(pos);
  if (event->button() == Qt::LeftButton && FMarkerAction != maNone) {
    // The resize starts from the marker as shown now, in sheet-box coordinates.
    UpdatingMarkerRect = MarkerRect();
    MarkerDragging = true;
    MarkerPivotPt = pos;
    UpdateCursor();
    return;
  }
  QListView::mousePressEvent(event);
  FDragCandidate = 0;
  if (event->button() == Qt::LeftButton && FAllowReorder && selectionModel()->selectedIndexes().size() == 1) {
    // PageAt gives 0 off the sheets, which mouseMoveEvent treats as no candidate.
    FDragCandidate = PageAt(pos);
    FDragStart = pos;
  }
}

void TThumbnailPreview::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (MarkerDragging) {
    TPreviewControl* pv = FPrintPreview.data();
    if (FMarkerAction == maMove && pv != nullptr) {
      // Thumbnail pixels to paper-view pixels.
      const QPoint d = pos - MarkerPivotPt;
      const int32_t zoom = pv->Zoom();
      if (pv->CanScrollHorz()) {
        QScrollBar* h = pv->horizontalScrollBar();
        // Movement is scaled by the paper view's zoom over the thumbnail zoom, so 5 pixels at
        // thumbnail zoom 10 and view zoom 100 scroll 50, clamped to the scroll range.
        h->setValue(std::clamp(h->value() + gdi::MulDiv(d.x(), zoom, FZoom), 0, h->maximum()));
      }
      if (pv->CanScrollVert()) {
        QScrollBar* v = pv->verticalScrollBar();
        v->setValue(std::clamp(v->value() + gdi::MulDiv(d.y(), zoom, FZoom), 0, v->maximum()));
      }
      // Moving the pivot makes each step relative to the previous event rather than to the press.
      MarkerPivotPt = pos;
    } else if (FMarkerAction == maResize) {
      const QRect base = UpdatingMarkerRect;
      const QPoint d = pos - MarkerPivotPt;
      QRect r(base.topLeft(),
              QSize(std::max(kMarkerMinimum, base.width() + d.x()), std::max(kMarkerMinimum, base.height() + d.y())));
      UpdatingMarkerRect = r & FPageRect;
      MarkerPivotPt = pos;
      RepaintItem(FCurrentIndex);
    }
    return;
  }
  if (FDragCandidate > 0 && (event->buttons() & Qt::LeftButton)) {
    // A drag begins only once the pointer has moved the platform's drag distance from the press.
    // The hot spot is the press point relative to the page picture's corner in the viewport.
    if (!DefaultDragObject && (pos - FDragStart).manhattanLength() >= QApplication::startDragDistance()) {
      DefaultDragObject = std::make_unique<TThumbnailDragObject>();
      DefaultDragObject->FPageNo = FDragCandidate;
      DefaultDragObject->FDragImage = PagePicture(FDragCandidate);
      DefaultDragObject->FHotSpot = FDragStart - BoxInViewport(FDragCandidate - 1).topLeft() - FPageRect.topLeft();
      FDropTarget = 0;
    }
    if (DefaultDragObject) {
      FDragPointer = pos;
      FDropTarget = PageAt(pos);
      // The handler may set FDropAfter for this target, and PaintItem and EndReorderDrag both read
      // it.
      if (OnPageDragOver) OnPageDragOver(*this, *DefaultDragObject, FDropTarget);
      UpdateCursor();
      viewport()->update();
      return;
    }
  }
  // Hover work runs only with no button down. A held button that drives neither a drag nor a
  // marker action falls through to the list.
  if (event->buttons() == Qt::NoButton) {
    const int32_t page = PageAt(pos);
    if (FHotTrack && page != CursorPageNo) {
      RepaintItem(CursorPageNo - 1);
      RepaintItem(page - 1);
    }
    CursorPageNo = page;
    UpdateMarkerAction(pos);
    UpdateCursor();
  }
  QListView::mouseMoveEvent(event);
}

// The drag state is cleared first, whatever the outcome, so the cursor and insert mark go away
// even when nothing moves.
void TThumbnailPreview::EndReorderDrag(bool drop) {
  TPrintPreview* doc = Document();
  const int32_t target = FDropTarget;
  const std::unique_ptr<TThumbnailDragObject> dragged = std::move(DefaultDragObject);
  FDropTarget = 0;
  FDragCandidate = 0;
  UpdateCursor();
  viewport()->update();
  // Nothing moves on a cancel, a drop off the sheets, a missing document, or reordering turned off
  // during the drag.
  if (!drop || doc == nullptr || target <= 0 || !FAllowReorder) return;
  int32_t newPageNo = target;
  // Dropping after a page means the next number, except after the last page, where the target
  // itself is used. Dragging page 2 after page 5 of 8 moves it to 6, and a drop at its own number
  // moves nothing.
  if (dragged->FDropAfter && target < doc->TotalPages()) ++newPageNo;
  if (newPageNo != dragged->FPageNo) doc->Move(dragged->FPageNo, newPageNo);
}

void TThumbnailPreview::mouseReleaseEvent(QMouseEvent* event) {
  if (MarkerDragging) {
    MarkerDragging = false;
    const bool resized = FMarkerAction == maResize;
    const QRect r = UpdatingMarkerRect;
    // Recomputed at the release point, so the cursor shows what a new press there would do.
    UpdateMarkerAction(event->position().toPoint());
    UpdateCursor();
    TPreviewControl* pv = FPrintPreview.data();
    // A finished resize is mapped back to page units by undoing the border offset and the zoom: at
    // zoom 10 with border 2, (12, 22) sized 50 by 70 gives (100, 200) sized 500 by 700. A move has
    // already scrolled during the drag.
    if (resized && pv != nullptr && !r.isEmpty()) {
      const int32_t bw = FPaperViewOptions.BorderWidth();
      const int32_t l = gdi::MulDiv(r.left() - bw, 100, FZoom), t = gdi::MulDiv(r.top() - bw, 100, FZoom);
      const int32_t w = gdi::MulDiv(r.width(), 100, FZoom), h = gdi::MulDiv(r.height(), 100, FZoom);
      pv->SetVisiblePageRect(QRect(l, t, w, h));
    }
    RepaintItem(FCurrentIndex);
    return;
  }
  if (DefaultDragObject) {
    EndReorderDrag(event->button() == Qt::LeftButton);
    return;
  }
  // An ordinary release clears the candidate before the list handles it. OnPageClick fires only
  // for a left release over a sheet.
  FDragCandidate = 0;
  QListView::mouseReleaseEvent(event);
  const int32_t page = PageAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && page > 0 && OnPageClick) OnPageClick(*this, page);
}

// A double click on a sheet moves the document to that page before OnPageDblClick runs.
void TThumbnailPreview::mouseDoubleClickEvent(QMouseEvent* event) {
  QListView::mouseDoubleClickEvent(event);
  const int32_t page = PageAt(event->position().toPoint());
  if (page == 0) return;
  if (TPrintPreview* doc = Document()) doc->SetCurrentPage(page);
  if (OnPageDblClick) OnPageDblClick(*this, page);
}

// The event position is in widget coordinates and is mapped into the viewport for the hit test;
// the paper options' menu opens only over a sheet.
void TThumbnailPreview::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = FPaperViewOptions.PopupMenu();
  if (menu != nullptr && PageAt(viewport()->mapFrom(this, event->pos())) > 0) {
    menu->popup(event->globalPos());
    return;
  }
  QListView::contextMenuEvent(event);
}

// Escape cancels a reorder drag without dropping.
void TThumbnailPreview::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && DefaultDragObject) {
    EndReorderDrag(false);
    return;
  }
  if (event->key() == Qt::Key_Delete && Document() != nullptr) {
    // Delete with nothing selected does nothing; otherwise OnConfirmDelete, or else a yes/no box,
    // must agree before anything is deleted.
    const int32_t count = static_cast<int32_t>(selectionModel()->selectedIndexes().size());
    if (count == 0) return;
    const bool confirmed =
        OnConfirmDelete ? OnConfirmDelete(*this, count)
                        : QMessageBox::question(
                              this, QStringLiteral("Eliminar páginas"),
                              count == 1 ? QStringLiteral("¿Eliminar la página seleccionada?")
                                         : QStringLiteral("¿Eliminar las %1 páginas seleccionadas?").arg(count)) ==
                              QMessageBox::Yes;
    if (confirmed) DeleteSelected();
    return;
  }
  QListView::keyPressEvent(event);
}

}  // namespace kavel::preview
