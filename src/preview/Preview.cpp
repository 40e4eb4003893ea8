/*
 * Builds, edits, draws and stores a print preview. Pages are recorded as metafiles into a
 * TMetafileList or, when printing directly, drawn on a canvas over the printer's device context.
 * The paper's extent is kept in FUnits, and every conversion to pixels goes through the reference
 * device: the printer while it is the reference, otherwise a screen at FScreenPPI. A document is
 * made by BeginDoc, NewPage for each page and EndDoc, and single pages are changed through the
 * Begin/End pairs for editing, replacing and inserting, each started only from psReady and ending
 * back in psReady. Store change events drive the current page, the background and annotation
 * layers, the view and the registered thumbnail views.
 */
#include "preview/Preview.h"

#include <algorithm>
#include <new>

#include "platform/gdi/EmfPlayer.h"
#include "platform/gdi/qt/QtPainterDC.h"
#include "platform/print/PrintErrors.h"
#include "preview/DrawHelpers.h"
#include "preview/Grayscale.h"
#include "preview/RasterDraw.h"

namespace kavel::preview {

namespace {

// Disjoint rectangles give left above right or top above bottom; the caller tests the result with
// IsEmpty.
gdi::Rect Intersect(const gdi::Rect& a, const gdi::Rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

}  // namespace

TPrintPreview::TPrintPreview(gdi::FontMeasurer* measurer)
    : FMeasurer(measurer != nullptr ? measurer : &gdi::QtFontMeasurer::Instance()) {
  FFont.name = u"Arial";
  FFont.SetSize(8);
  // Every change the store reports, including those made by Clear and by loading, reaches
  // PagesChanged or PageChanged, which keep the current page and the views in step.
  FPageList.OnMultipleChange = [this](TMetafileList&, int32_t start, int32_t end) { PagesChanged(start, end); };
  FPageList.OnSingleChange = [this](TMetafileList&, int32_t index) { PageChanged(index); };
  // The extent is taken from the table for the default paper before the pixel extents are derived
  // from it.
  FPageExt = PaperTableSize(FPaperType);
  UpdateExtends();
}

TPrintPreview::~TPrintPreview() {
  FView = nullptr;
  // The handlers are cleared first, so no store event reaches this object once it is being torn
  // down.
  FPageList.OnMultipleChange = nullptr;
  FPageList.OnSingleChange = nullptr;
  // The list is copied and emptied before the views are told, so a view that unregisters from
  // PreviewDestroyed does not change the list being walked.
  const auto views = FThumbnailViews;
  FThumbnailViews.clear();
  for (TThumbnailView* v : views) v->PreviewDestroyed();
}

// ---------------------------------------------------------------- surroundings

void TPrintPreview::SetPrinter(TPreviewPrinter* printer) {
  // While a direct print runs, the page canvas is drawn on the printer's device context, so the
  // printer cannot be swapped.
  if (FDirectPrinting) throw EPrintPreviewError(PreviewMessage(PreviewText::PrinterChangeWhilePrinting));
  FPrinter = printer;
  // The printer becomes the reference only when direct printing is on and a printer is installed;
  // the extents depend on the reference's pixels per inch and are recomputed.
  FReferenceIsPrinter = FDirectPrint && PrinterInstalled();
  UpdateExtends();
}

void TPrintPreview::SetScreenPixelsPerInch(int32_t ppi) {
  // Zero, negative and unchanged values are ignored, which also keeps FScreenPPI usable as a
  // divisor.
  if (ppi <= 0 || ppi == FScreenPPI) return;
  FScreenPPI = ppi;
  UpdateExtends();
}

gdi::DeviceCaps TPrintPreview::ReferenceCaps() const {
  if (FReferenceIsPrinter && PrinterInstalled()) return FPrinter->Caps();
  // Without a printer reference, a 1920 by 1080 screen at FScreenPPI serves as the reference.
  return gdi::DeviceCaps::Screen(1920, 1080, FScreenPPI);
}

// ---------------------------------------------------------------- units

int32_t TPrintPreview::HorzPixelsPerInch() const { return ReferenceCaps().logPixelsX; }
int32_t TPrintPreview::VertPixelsPerInch() const { return ReferenceCaps().logPixelsY; }

int32_t TPrintPreview::ConvertX(int32_t x, TUnits inUnits, TUnits outUnits) const {
  return ConvertUnits(x, HorzPixelsPerInch(), inUnits, outUnits);
}
int32_t TPrintPreview::ConvertY(int32_t y, TUnits inUnits, TUnits outUnits) const {
  return ConvertUnits(y, VertPixelsPerInch(), inUnits, outUnits);
}
gdi::Point TPrintPreview::ConvertXY(int32_t x, int32_t y, TUnits inUnits, TUnits outUnits) const {
  return {ConvertX(x, inUnits, outUnits), ConvertY(y, inUnits, outUnits)};
}
void TPrintPreview::ConvertPoints(std::span<gdi::Point> points, TUnits inUnits, TUnits outUnits) const {
  for (gdi::Point& p : points) p = ConvertXY(p.x, p.y, inUnits, outUnits);
}
gdi::Rect TPrintPreview::RectFrom(TUnits units, const gdi::Rect& r) const {
  return {XFrom(units, r.left), YFrom(units, r.top), XFrom(units, r.right), YFrom(units, r.bottom)};
}
gdi::Rect TPrintPreview::BoundsFrom(TUnits units, int32_t left, int32_t top, int32_t width, int32_t height) const {
  return RectFrom(units, gdi::Rect::FromOriginSize(left, top, width, height));
}

gdi::Point TPrintPreview::ScreenToPreview(int32_t x, int32_t y) const {
  const gdi::DeviceCaps ref = ReferenceCaps();
  // Screen pixels are scaled to reference pixels and then converted to FUnits. For example, with a
  // 96 ppi screen and a 600 ppi printer, x = 96 becomes 600 device pixels, one inch in the current
  // unit.
  return {ConvertUnits(gdi::MulDiv(x, ref.logPixelsX, FScreenPPI), ref.logPixelsX, mmPixel, FUnits),
          ConvertUnits(gdi::MulDiv(y, ref.logPixelsY, FScreenPPI), ref.logPixelsY, mmPixel, FUnits)};
}

gdi::Point TPrintPreview::PreviewToScreen(int32_t x, int32_t y) const {
  const gdi::DeviceCaps ref = ReferenceCaps();
  // The reverse of ScreenToPreview: FUnits to reference pixels, then scaled to screen pixels.
  return {gdi::MulDiv(ConvertUnits(x, ref.logPixelsX, FUnits, mmPixel), FScreenPPI, ref.logPixelsX),
          gdi::MulDiv(ConvertUnits(y, ref.logPixelsY, FUnits, mmPixel), FScreenPPI, ref.logPixelsY)};
}

int32_t TPrintPreview::UnitsPerInchY() const { return UnitsPerInch(FUnits, VertPixelsPerInch()); }

void TPrintPreview::SetUnits(TUnits units) {
  if (units == FUnits) return;
  const TUnits old = FUnits;
  // A custom size has no table row, so it is converted from the old unit.
  if (FPaperType == pCustom) {
    FPageExt = ConvertXY(FPageExt.x, FPageExt.y, old, units);
    FUnits = units;
  } else {
    // Afresh from the table, so switching back and forth does not drift.
    FUnits = units;
    FPageExt = PaperTableSize(FPaperType);
  }
  // The unit is stored before rescaling: the open canvas must map the new unit.
  if (FPageCanvas != nullptr) {
    // The pen width is converted before ScaleCanvas replaces the mapping, so the pen keeps its
    // physical width.
    FPageCanvas->pen.width = ConvertX(FPageCanvas->pen.width, old, units);
    ScaleCanvas(*FPageCanvas);
  }
  UpdateExtends();
}

void TPrintPreview::UpdateExtends() {
  const gdi::DeviceCaps ref = ReferenceCaps();
  // FDeviceExt is the page in reference pixels, and FLogicalExt is the same page at screen
  // resolution. For example, an 8.5 inch width at a 600 ppi reference is 5100 pixels, and
  // MulDiv(5100, 96, 600) gives 816 on a 96 ppi screen.
  FDeviceExt = {ConvertUnits(FPageExt.x, ref.logPixelsX, FUnits, mmPixel),
                ConvertUnits(FPageExt.y, ref.logPixelsY, FUnits, mmPixel)};
  FLogicalExt = {gdi::MulDiv(FDeviceExt.x, FScreenPPI, ref.logPixelsX),
                 gdi::MulDiv(FDeviceExt.y, FScreenPPI, ref.logPixelsY)};
}

// ---------------------------------------------------------------- paper

gdi::Point TPrintPreview::PaperTableSize(TPaperType type) const {
  // The table is indexed directly by type, so `type` must lie within it; rows are portrait, and
  // landscape swaps the sides.
  const TPaperSize& row = PaperSizes()[type];
  gdi::Point size = ConvertXY(row.Width, row.Height, row.Units, FUnits);
  if (FOrientation == poLandscape) std::swap(size.x, size.y);
  return size;
}

void TPrintPreview::SetPaperType(TPaperType type) {
  // Ignored while a document or page change is under way and for values past pCustom. Choosing
  // pCustom keeps the current extent and raises no paper change.
  if (type == FPaperType || FState != psReady || type > pCustom) return;
  FPaperType = type;
  if (type == pCustom) return;
  FPageExt = PaperTableSize(type);
  DoPaperChange();
}

void TPrintPreview::SetPaperSize(int32_t width, int32_t height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  // The extent is stored as given, already in the current orientation.
  if ((width == FPageExt.x && height == FPageExt.y) || FState != psReady) return;
  FPageExt = {width, height};
  // The table lookup is made in portrait: a landscape sheet given as 297 by 210 is looked up as
  // 210 by 297.
  if (FOrientation == poLandscape) std::swap(width, height);
  FPaperType = FindPaperTypeBySize(width, height, FUnits, HorzPixelsPerInch());
  DoPaperChange();
}

void TPrintPreview::SetOrientation(TPaperOrientation orientation) {
  if (orientation == FOrientation || FState != psReady) return;
  FOrientation = orientation;
  std::swap(FPageExt.x, FPageExt.y);
  DoPaperChange();
}

// Unlike the other paper setters this one has no psReady check; GetPrinterOptions calls it from
// BeginDoc after the state has already left psReady.
void TPrintPreview::SetPaperSizeOrientation(int32_t width, int32_t height, TPaperOrientation orientation) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == FPageExt.x && height == FPageExt.y && orientation == FOrientation) return;
  FPageExt = {width, height};
  FOrientation = orientation;
  if (orientation == poLandscape) std::swap(width, height);
  FPaperType = FindPaperTypeBySize(width, height, FUnits, HorzPixelsPerInch());
  DoPaperChange();
}

void TPrintPreview::SetFormNames(std::u16string formName, std::u16string virtualFormName) {
  FFormName = std::move(formName);
  FVirtualFormName = std::move(virtualFormName);
}

void TPrintPreview::DoPaperChange() {
  // The form names described the previous paper; GetPrinterOptions sets its own form name again
  // after this call.
  FFormName.clear();
  FVirtualFormName.clear();
  UpdateExtends();
  if (FView != nullptr) FView->UpdateZoom();
  if (OnPaperChange) OnPaperChange(*this);
}

// ---------------------------------------------------------------- canvases

void TPrintPreview::ScaleCanvas(gdi::Canvas& canvas) {
  gdi::DeviceContext& dc = canvas.DC();
  const gdi::DeviceCaps& caps = dc.Caps();
  // The viewport is the page in this device's pixels, at least 1 so the mapping never degenerates.
  const int32_t viewX = std::max(1, ConvertUnits(FPageExt.x, caps.logPixelsX, FUnits, mmPixel));
  const int32_t viewY = std::max(1, ConvertUnits(FPageExt.y, caps.logPixelsY, FUnits, mmPixel));
  // With the window at the page's extent in FUnits and the viewport at its pixel size, one logical
  // unit on this canvas is one FUnit.
  dc.SetMapMode(gdi::MapMode::Anisotropic);
  dc.SetWindowExtEx(std::max(1, FPageExt.x), std::max(1, FPageExt.y));
  dc.SetViewportExtEx(viewX, viewY);
  // Logical (0, 0) is the sheet's corner, also on a printer whose drawing starts inside its margin.
  dc.SetViewportOrgEx(-caps.physicalOffsetX, -caps.physicalOffsetY);
  // Point sizes keep their physical size in any unit.
  const int32_t points = canvas.font.Size();
  // The font's pixels per inch becomes logical units per inch, so a point size keeps its physical
  // size. For example, at 600 dpi with a page height of 29700 units over 7016 pixels, MulDiv(600,
  // 29700, 7016) gives 2540, which is one inch in 0.01 mm.
  canvas.font.pixelsPerInch = std::max(1, gdi::MulDiv(caps.logPixelsY, std::max(1, FPageExt.y), viewY));
  // The size is read before the resolution changes and set again afterwards, so it is recomputed
  // for the new resolution.
  canvas.font.SetSize(points);
}

void TPrintPreview::GiveFont(gdi::Canvas& canvas) {
  canvas.font.name = FFont.name;
  canvas.font.color = FFont.color;
  canvas.font.style = FFont.style;
  // Must follow ScaleCanvas, which sets the resolution this size is measured in.
  canvas.font.SetSize(FFont.Size());  // in the canvas's own pixels per inch
}

TPrintPreview::TMetafileCanvas TPrintPreview::CreateMetafileCanvas() {
  try {
    TMetafileCanvas page;
    const gdi::DeviceCaps ref = ReferenceCaps();
    // The frame is given in 0.01 mm, the unit of the metafile header's frame.
    const gdi::Rect frame{0, 0, ConvertX(FPageExt.x, FUnits, mmHiMetric), ConvertY(FPageExt.y, FUnits, mmHiMetric)};
    // The description is two NUL-terminated strings followed by a final NUL, the layout a metafile
    // description uses.
    std::u16string description = FPrintJobTitle;
    description += u'\0';
    description += u"TPrintPreview - ";
    description += kMakerAddress;
    description += u'\0';
    description += u'\0';
    page.metafile = std::make_unique<gdi::Metafile>();
    page.recorder = std::make_unique<gdi::MetafileCanvas>(*page.metafile, ref, FMeasurer, frame, description);
    page.canvas = std::make_unique<gdi::Canvas>(page.recorder->DC());
    ScaleCanvas(*page.canvas);
    GiveFont(*page.canvas);
    // The background colour is set to white, but transparent mode keeps text and hatches from
    // painting it.
    page.recorder->DC().SetBkColor(gdi::Rgb(255, 255, 255));
    page.recorder->DC().SetBkMode(gdi::BkMode::Transparent);
    return page;
  } catch (const std::bad_alloc&) {
    // On failure the partly built TMetafileCanvas is destroyed on the way out, and the allocation
    // failure is raised as EOutOfMemory.
    throw EOutOfMemory();
  }
}

std::unique_ptr<gdi::Metafile> TPrintPreview::CloseMetafileCanvas(TMetafileCanvas& page) {
  if (!page.recorder || !page.metafile) throw EOutOfMemory();
  // The canvas draws on the recorder's device context, so it goes before the recorder is closed.
  page.canvas.reset();
  page.recorder->Close();
  page.recorder.reset();
  // A metafile with no bytes after closing counts as a failed allocation.
  if (page.metafile->Size() == 0) throw EOutOfMemory();
  return std::move(page.metafile);
}

std::unique_ptr<gdi::Canvas> TPrintPreview::CreatePrinterCanvas() {
  auto canvas = std::make_unique<gdi::Canvas>(FPrinter->DC());
  ScaleCanvas(*canvas);
  return canvas;
}

void TPrintPreview::ClosePrinterCanvas() {
  // FPageCanvas is cleared only if it points at the printer canvas, so it never keeps a pointer to
  // a freed canvas.
  if (FPageCanvas == FPrinterCanvas.get()) FPageCanvas = nullptr;
  FPrinterCanvas.reset();
}

void TPrintPreview::StartPageCanvas() {
  FPage = CreateMetafileCanvas();
  // FPage owns the recording objects; FPageCanvas is the borrowed pointer that drawing calls reach
  // through RequireCanvas.
  FPageCanvas = FPage.canvas.get();
}

std::unique_ptr<gdi::Metafile> TPrintPreview::FinishPageCanvas() {
  FPageCanvas = nullptr;
  return CloseMetafileCanvas(FPage);
}

gdi::Canvas& TPrintPreview::RequireCanvas() {
  if (FPageCanvas == nullptr) throw EPrintPreviewError(PreviewMessage(PreviewText::NoPageBeingDrawn));
  return *FPageCanvas;
}

void TPrintPreview::ChangeState(TPreviewState state) {
  // OnStateChange fires only on an actual change.
  if (state == FState) return;
  FState = state;
  if (OnStateChange) OnStateChange(*this);
}

// ---------------------------------------------------------------- making a document

void TPrintPreview::BeginDoc() {
  // Only one document at a time: a call in any other state does nothing.
  if (FState != psReady) return;
  FPageCanvas = nullptr;
  if (FDirectPrint) {
    if (!PrinterInstalled()) throw EPrintPreviewError(print::PrintMessage(print::PrintText::NoPrinterInstalled));
    // The state leaves psReady before the printer options are applied; on failure it returns to
    // psReady and the error is passed on.
    ChangeState(psPrinting);
    FDirectPrinting = true;
    FDirectPrintPageCount = 0;
    try {
      if (FUsePrinterOptions)
        GetPrinterOptions();
      else
        SetPrinterOptions();
      FPrinter->SetTitle(FPrintJobTitle);
      FPrinter->BeginDoc();
    } catch (...) {
      FDirectPrinting = false;
      ChangeState(psReady);
      throw;
    }
    // The printer becomes the reference only once its job has started.
    FReferenceIsPrinter = true;
  } else {
    // Making a preview document discards the pages already held.
    FPageList.Clear();
    ChangeState(psCreating);
    if (FUsePrinterOptions) GetPrinterOptions();
    FDirectPrinting = false;
    FReferenceIsPrinter = false;
  }
  UpdateExtends();
  if (OnBeginDoc) OnBeginDoc(*this);
  // No page canvas is open at this point, so NewPage only opens the first page.
  NewPage();
}

void TPrintPreview::NewPage() {
  // Pages are added only while a document of the matching kind is being made.
  const bool making = (FState == psCreating && !FDirectPrinting) || (FState == psPrinting && FDirectPrinting);
  if (!making) return;
  // The first call has no open page, so it only opens one and does not fire OnEndPage.
  if (FPageCanvas != nullptr && OnEndPage) OnEndPage(*this);
  if (FDirectPrinting) {
    if (FPageCanvas != nullptr) {
      // FDirectPrintPageCount counts pages that have been finished and sent to the printer.
      ++FDirectPrintPageCount;
      ClosePrinterCanvas();
      FPrinter->NewPage();
    }
    FPrinterCanvas = CreatePrinterCanvas();
    FPageCanvas = FPrinterCanvas.get();
    GiveFont(*FPageCanvas);
  } else {
    if (FPageCanvas != nullptr) {
      const auto page = FinishPageCanvas();
      FPageList.Add(*page);
    }
    StartPageCanvas();
  }
  // FCanvasPageNo is the one-based number of the page now being drawn, and EndDoc resets it to 0.
  ++FCanvasPageNo;
  if (OnNewPage) OnNewPage(*this);
}

void TPrintPreview::EndDoc() {
  const bool making = (FState == psCreating && !FDirectPrinting) || (FState == psPrinting && FDirectPrinting);
  if (!making) return;
  if (OnEndPage) OnEndPage(*this);
  FCanvasPageNo = 0;
  if (FDirectPrinting) {
    // The last open page is counted and closed here, since no NewPage follows it.
    ++FDirectPrintPageCount;
    ClosePrinterCanvas();
    FDirectPrinting = false;
    try {
      FPrinter->EndDoc();
    } catch (...) {
      // A job that cannot be finished is cancelled, never left open.
      if (FPrinter->Printing()) FPrinter->Abort();
      ChangeState(psReady);
      throw;
    }
  } else if (FPageCanvas != nullptr) {
    const auto page = FinishPageCanvas();
    FPageList.Add(*page);
  }
  if (OnEndDoc) OnEndDoc(*this);
  ChangeState(psReady);
}

// ---------------------------------------------------------------- changing pages

void TPrintPreview::BeginPageChange(TPreviewState state, int32_t pageNo) {
  // The state changes before the canvas is made; if that fails, the state goes back to psReady.
  ChangeState(state);
  try {
    StartPageCanvas();
  } catch (...) {
    ChangeState(psReady);
    throw;
  }
  // FCanvasPageNo holds the target page number until EndPageChange hands it back.
  FCanvasPageNo = pageNo;
}

std::unique_ptr<gdi::Metafile> TPrintPreview::EndPageChange(int32_t& pageNo) {
  // The page number is read before any reset, so callers get it on both success and failure.
  pageNo = FCanvasPageNo;
  std::unique_ptr<gdi::Metafile> page;
  try {
    page = FinishPageCanvas();
  } catch (...) {
    // FinishPageCanvas cleared FPageCanvas before closing, so after dropping FPage nothing points
    // at the failed canvas.
    FPage = {};
    FCanvasPageNo = 0;
    ChangeState(psReady);
    throw;
  }
  FCanvasPageNo = 0;
  ChangeState(psReady);
  return page;
}

bool TPrintPreview::BeginEdit(int32_t pageNo) {
  // Page numbers are one-based here, while the store's indexes are zero-based.
  if (FState != psReady || !PageInRange(pageNo)) return false;
  BeginPageChange(psEditing, pageNo);
  try {
    // The existing page is played into the new canvas, so later drawing adds to it instead of
    // starting blank.
    gdi::PlayEnhMetaFile(FPageCanvas->DC(), FPageList.Metafiles(pageNo - 1).Bytes(), GetPageBounds());
  } catch (...) {
    // Each step of BeginPageChange is undone, leaving the preview ready as if editing had never
    // begun.
    FPage = {};
    FPageCanvas = nullptr;
    FCanvasPageNo = 0;
    ChangeState(psReady);
    throw;
  }
  return true;
}

void TPrintPreview::ReplacePage(bool cancel) {
  int32_t pageNo = 0;
  const auto page = EndPageChange(pageNo);
  if (cancel) return;
  // Fetched through the store, which brings the page into memory before Metafile() is used.
  TMetafileEntry& entry = FPageList.Items(pageNo - 1);
  // The store stays silent on the first change of a page that was read in
  // fresh; the views must still learn of the edit.
  const bool storeTells = entry.SizeInStorage() != 0 || entry.Has(msDirty);
  // Written into the entry's own picture instead of replacing the entry, so the store sees the
  // change.
  entry.Metafile().Assign(*page);
  if (!storeTells) PageChanged(pageNo - 1);
}

void TPrintPreview::EndEdit(bool cancel) {
  if (FState == psEditing) ReplacePage(cancel);
}

bool TPrintPreview::BeginReplace(int32_t pageNo) {
  if (FState != psReady || !PageInRange(pageNo)) return false;
  BeginPageChange(psReplacing, pageNo);
  if (OnNewPage) OnNewPage(*this);
  return true;
}

void TPrintPreview::EndReplace(bool cancel) {
  if (FState == psReplacing) ReplacePage(cancel);
}

bool TPrintPreview::BeginInsert(int32_t pageNo) {
  if (FState != psReady) return false;
  // Clamped to 1..Count+1, where Count+1 appends: with 5 pages, asking for page 9 inserts as page
  // 6.
  BeginPageChange(psInserting, std::clamp(pageNo, 1, FPageList.Count() + 1));
  if (OnNewPage) OnNewPage(*this);
  return true;
}

void TPrintPreview::EndInsert(bool cancel) {
  if (FState != psInserting) return;
  int32_t pageNo = 0;
  const auto page = EndPageChange(pageNo);
  if (cancel) return;
  // Shifted before Insert, because Insert reports to PagesChanged, which reads FCurrentPage. For
  // example, with page 3 on screen, an insert at page 2 moves it to 4.
  if (FCurrentPage >= pageNo) ++FCurrentPage;
  FPageList.Insert(pageNo - 1, *page);
}

bool TPrintPreview::Delete(int32_t pageNo) {
  if (FState != psReady || !PageInRange(pageNo)) return false;
  // Deleting a page before the current one moves it down by one; deleting the current last page
  // moves back to the new last page. For example, with 5 pages and page 3 on screen, deleting page
  // 1 shows page 2.
  if (pageNo < FCurrentPage || (pageNo == FCurrentPage && pageNo == FPageList.Count())) --FCurrentPage;
  FPageList.Delete(pageNo - 1);
  return true;
}

bool TPrintPreview::Move(int32_t pageNo, int32_t newPageNo) {
  if (FState != psReady || pageNo == newPageNo || !PageInRange(pageNo) || !PageInRange(newPageNo)) return false;
  // The page on screen stays on screen wherever it moves to.
  if (FCurrentPage == pageNo)
    FCurrentPage = newPageNo;
  else if (pageNo < FCurrentPage && newPageNo >= FCurrentPage)
    --FCurrentPage;
  else if (pageNo > FCurrentPage && newPageNo <= FCurrentPage)
    ++FCurrentPage;
  FPageList.Move(pageNo - 1, newPageNo - 1);
  return true;
}

bool TPrintPreview::Exchange(int32_t pageNo1, int32_t pageNo2) {
  if (FState != psReady || pageNo1 == pageNo2 || !PageInRange(pageNo1) || !PageInRange(pageNo2)) return false;
  if (FCurrentPage == pageNo1)
    FCurrentPage = pageNo2;
  else if (FCurrentPage == pageNo2)
    FCurrentPage = pageNo1;
  FPageList.Exchange(pageNo1 - 1, pageNo2 - 1);
  return true;
}

void TPrintPreview::Clear() {
  if (FState == psReady) FPageList.Clear();
}

// While printing directly, this counts the pages sent to the printer, not the stored pages.
int32_t TPrintPreview::TotalPages() const { return FDirectPrinting ? FDirectPrintPageCount : FPageList.Count(); }

gdi::Metafile* TPrintPreview::Pages(int32_t pageNo) {
  if (!PageInRange(pageNo)) return nullptr;
  // Fetched through the store, which may first bring the page back into memory from its scratch
  // file.
  return &FPageList.Metafiles(pageNo - 1);
}

void TPrintPreview::SetCurrentPage(int32_t pageNo) {
  if (FPageList.Count() == 0) return;
  // Out-of-range numbers are clamped to the first or last page.
  pageNo = std::clamp(pageNo, 1, FPageList.Count());
  if (pageNo == FCurrentPage) return;
  FCurrentPage = pageNo;
  // The layers are rebuilt for the new page before the view repaints.
  DoBackground(FCurrentPage);
  DoAnnotation(FCurrentPage);
  if (FView != nullptr) FView->RepaintPaperView();
  SyncThumbnail();
  if (OnChange) OnChange(*this);
}

void TPrintPreview::PagesChanged(int32_t startIndex, int32_t endIndex) {
  bool rebuild = false;
  // A negative end index is taken as the list being empty: there is no current page and the paper
  // view is hidden.
  if (endIndex < 0) {
    FCurrentPage = 0;
    DoBackground(0);
    DoAnnotation(0);
    if (FView != nullptr) {
      FView->SetPaperViewVisible(false);
      FView->UpdateControl();
    }
  } else {
    // The first pages to arrive after an empty list make page 1 current, and the thumbnails are
    // rebuilt instead of updated.
    if (FCurrentPage == 0) {
      FCurrentPage = 1;
      rebuild = true;
      if (FView != nullptr) {
        FView->UpdateZoom();
        FView->SetPaperViewVisible(true);
      }
    }
    // Pages may also leave through the store itself; never point past the end.
    FCurrentPage = std::clamp(FCurrentPage, 1, std::max(1, FPageList.Count()));
    // Indexes are zero-based, so the current page lies in the changed range when it falls between
    // startIndex + 1 and endIndex + 1.
    if (FCurrentPage >= startIndex + 1 && FCurrentPage <= endIndex + 1) {
      DoBackground(FCurrentPage);
      DoAnnotation(FCurrentPage);
      if (FView != nullptr) FView->RepaintPaperView();
    }
    if (FView != nullptr) FView->UpdateControl();
  }
  if (rebuild)
    RebuildThumbnails();
  else
    UpdateThumbnails(startIndex, endIndex);
  if (OnChange) OnChange(*this);
}

void TPrintPreview::PageChanged(int32_t index) {
  // Only the page on screen needs its layers and the view redrawn; every change repaints its
  // thumbnail.
  if (index + 1 == FCurrentPage) {
    DoBackground(FCurrentPage);
    DoAnnotation(FCurrentPage);
    if (FView != nullptr) FView->RepaintPaperView();
  }
  RepaintThumbnails(index, index);
  if (OnChange) OnChange(*this);
}

// ---------------------------------------------------------------- layers and screen drawing

std::unique_ptr<gdi::Metafile> TPrintPreview::MakeLayer(const TPreviewPageDrawEvent& event, int32_t pageNo) {
  // The event draws on a fresh metafile page of the current paper size and mapping.
  TMetafileCanvas layer = CreateMetafileCanvas();
  try {
    event(*this, pageNo, *layer.canvas);
  } catch (...) {
    // On failure the canvas is still closed, which releases the recorder, and the event's error is
    // passed on.
    CloseMetafileCanvas(layer);
    throw;
  }
  return CloseMetafileCanvas(layer);
}

void TPrintPreview::DoAnnotation(int32_t pageNo) {
  // The old layer is dropped first, so a page number of 0, a disabled layer or a missing handler
  // leaves no layer.
  FAnnotationMetafile.reset();
  if (FAnnotation && pageNo > 0 && OnAnnotation) FAnnotationMetafile = MakeLayer(OnAnnotation, pageNo);
}

void TPrintPreview::DoBackground(int32_t pageNo) {
  FBackgroundMetafile.reset();
  if (FBackground && pageNo > 0 && OnBackground) FBackgroundMetafile = MakeLayer(OnBackground, pageNo);
}

void TPrintPreview::SetAnnotation(bool on) {
  if (on == FAnnotation) return;
  FAnnotation = on;
  DoAnnotation(FCurrentPage);
  if (FView != nullptr) FView->RepaintPaperView();
}

void TPrintPreview::SetBackground(bool on) {
  if (on == FBackground) return;
  FBackground = on;
  DoBackground(FCurrentPage);
  if (FView != nullptr) FView->RepaintPaperView();
}

void TPrintPreview::UpdateAnnotation() {
  if (!FAnnotation) return;
  DoAnnotation(FCurrentPage);
  if (FView != nullptr) FView->RepaintPaperView();
}

void TPrintPreview::UpdateBackground() {
  if (!FBackground) return;
  DoBackground(FCurrentPage);
  if (FView != nullptr) FView->RepaintPaperView();
}

void TPrintPreview::PreviewPage(int32_t pageNo, gdi::Canvas& canvas, const gdi::Rect& rect) {
  // Drawn in layers: the background first, the page over it, the annotation on top.
  if (FBackgroundMetafile) SmoothDraw(canvas.DC(), rect, *FBackgroundMetafile);
  DrawPage(pageNo, canvas, rect, (FGrayscale & gsPreview) != 0);
  if (FAnnotationMetafile) SmoothDraw(canvas.DC(), rect, *FAnnotationMetafile);
}

void TPrintPreview::DrawPage(int32_t pageNo, gdi::Canvas& canvas, const gdi::Rect& rect, bool gray) {
  const gdi::Metafile* page = Pages(pageNo);
  if (page == nullptr) return;
  gdi::DeviceContext& dc = canvas.DC();
  if (!gray) {
    SmoothDraw(dc, rect, *page);
    return;
  }
  // Only the visible part is converted: a page at a high zoom is far larger than the window.
  gdi::Rect visible = rect.Normalized();
  // With a clip region, the part to convert shrinks to the clip box, mapped from device to logical
  // units.
  if (dc.State().clip) {
    const gdi::RectF box = dc.State().clip->BoundingBox();
    const gdi::Point a = dc.DPtoLP({gdi::RoundToInt(box.left), gdi::RoundToInt(box.top)});
    const gdi::Point b = dc.DPtoLP({gdi::RoundToInt(box.right), gdi::RoundToInt(box.bottom)});
    visible = Intersect(visible, gdi::Rect{a.x, a.y, b.x, b.y}.Normalized());
  }
  if (visible.IsEmpty()) return;
  // One unit of margin on each side covers rounding where the clip box was mapped. For example,
  // rect (0,0,1000,1400) clipped to (200,300,500,600) becomes (199,299,501,601), with w = 302.
  visible = visible.Inflated(1, 1);
  const int32_t w = visible.Width();
  const int32_t h = visible.Height();
  // The page rectangle is moved so the visible part starts at (0,0) in the bitmap; in the example
  // above it becomes (-199,-299,801,1101).
  const gdi::Rect shifted{rect.left - visible.left, rect.top - visible.top, rect.right - visible.left,
                          rect.bottom - visible.top};
  gdi::Image pixels =
      RenderToImage(w, h, ArgbOf(FPaperColor), [&](gdi::DeviceContext& raster) { SmoothDraw(raster, shifted, *page); });
  gdi::BitmapGraphic bitmap(std::move(pixels));
  // Paper stays paper: its colour is kept by the conversion and not drawn.
  bitmap.transparent = true;
  bitmap.fixedTransparentColor = FPaperColor;
  ConvertBitmapToGrayscale(bitmap, FGrayBrightness, FGrayContrast);
  DrawBitmapAsDIB(dc, bitmap, {visible.left, visible.top, visible.left + w, visible.top + h});
}

// ---------------------------------------------------------------- graphics

gdi::Point TPrintPreview::NaturalSize(const gdi::Graphic& graphic) const {
  // The graphic's pixel size is taken as screen pixels and converted to preview units; negative
  // sizes count as 0.
  return ScreenToPreview(std::max(0, graphic.Width()), std::max(0, graphic.Height()));
}

gdi::Rect TPrintPreview::GraphicRect(const gdi::Rect& rect, const gdi::Graphic& graphic, bool proportional,
                                     bool shrinkOnly, bool center) const {
  const gdi::Point natural = NaturalSize(graphic);
  const int32_t rw = rect.Width();
  const int32_t rh = rect.Height();
  gdi::Point size{rw, rh};
  // A graphic that already fits is kept at its natural size when only shrinking is allowed;
  // otherwise it is fitted proportionally, or stretched to the rectangle.
  if (shrinkOnly && natural.x <= rw && natural.y <= rh) {
    size = natural;
  } else if (proportional) {
    if (natural.x <= 0 || natural.y <= 0) {
      size = {0, 0};  // nothing to scale; an empty picture has no proportions
    } else if (int64_t{rh} * natural.x > int64_t{natural.y} * rw) {
      // The rectangle is relatively taller than the picture: fit to its width.
      size = {rw, gdi::MulDiv(natural.y, rw, natural.x)};
    } else {
      // For example, a 200 by 100 rectangle and a 50 by 50 picture give MulDiv(50, 100, 50) = 100,
      // so the size is 100 by 100.
      size = {gdi::MulDiv(natural.x, rh, natural.y), rh};
    }
  }
  gdi::Point origin{rect.left, rect.top};
  // Centering uses integer halves of the leftover space, so an odd remainder leaves the extra unit
  // on the right or bottom.
  if (center) origin = {rect.left + (rw - size.x) / 2, rect.top + (rh - size.y) / 2};
  return {origin.x, origin.y, origin.x + size.x, origin.y + size.y};
}

gdi::Point TPrintPreview::PaintGraphic(int32_t x, int32_t y, const gdi::Graphic& graphic) {
  const gdi::Point natural = NaturalSize(graphic);
  const gdi::Rect r = PaintGraphicEx({x, y, x + natural.x, y + natural.y}, graphic);
  // The bottom-right corner is returned so the caller can continue drawing beside or below the
  // graphic.
  return {r.right, r.bottom};
}

gdi::Rect TPrintPreview::PaintGraphicEx(const gdi::Rect& rect, const gdi::Graphic& graphic, bool proportional,
                                        bool shrinkOnly, bool center) {
  gdi::Canvas& canvas = RequireCanvas();
  const gdi::Rect r = GraphicRect(rect, graphic, proportional, shrinkOnly, center);
  StretchDrawGraphic(canvas.DC(), r, graphic);
  return r;
}

gdi::Rect TPrintPreview::PaintGraphicEx2(const gdi::Rect& rect, const gdi::Graphic& graphic, TVertAlign vertAlign,
                                         THorzAlign horzAlign) {
  gdi::Canvas& canvas = RequireCanvas();
  // The graphic is sized proportionally without growing past its natural size and uncentered; the
  // alignment below then places it inside `rect`.
  const gdi::Rect sized = GraphicRect(rect, graphic, true, true, false);
  const int32_t w = sized.Width();
  const int32_t h = sized.Height();
  int32_t left = rect.left;
  if (horzAlign == haRight)
    left = rect.right - w;
  else if (horzAlign == haCenter)
    left = rect.left + (rect.Width() - w) / 2;
  int32_t top = rect.top;
  if (vertAlign == vaBottom)
    top = rect.bottom - h;
  else if (vertAlign == vaCenter)
    top = rect.top + (rect.Height() - h) / 2;
  const gdi::Rect r{left, top, left + w, top + h};
  StretchDrawGraphic(canvas.DC(), r, graphic);
  return r;
}

gdi::Point TPrintPreview::PaintWinControl(int32_t x, int32_t y, QWidget& control) {
  // The control is captured as a metafile and painted at its natural size like any other graphic.
  return PaintGraphic(x, y, gdi::MetafileGraphic(CreateWinControlImage(control)));
}

gdi::Rect TPrintPreview::PaintWinControlEx(const gdi::Rect& rect, QWidget& control, bool proportional, bool shrinkOnly,
                                           bool center) {
  return PaintGraphicEx(rect, gdi::MetafileGraphic(CreateWinControlImage(control)), proportional, shrinkOnly, center);
}

gdi::Rect TPrintPreview::PaintWinControlEx2(const gdi::Rect& rect, QWidget& control, TVertAlign vertAlign,
                                            THorzAlign horzAlign) {
  return PaintGraphicEx2(rect, gdi::MetafileGraphic(CreateWinControlImage(control)), vertAlign, horzAlign);
}

// ---------------------------------------------------------------- settings

void TPrintPreview::SetGrayscale(uint8_t options) {
  // Bits other than gsPreview and gsPrint are dropped before the comparison.
  options &= gsPreview | gsPrint;
  if (options == FGrayscale) return;
  FGrayscale = options;
  if (FView != nullptr) FView->RepaintPaperView();
  // Every view recolours its thumbnails, whatever its own grayscale setting.
  RecolorThumbnails(false);
}

void TPrintPreview::SetGrayAdjustment(int32_t& field, int32_t value) {
  // Values are clamped to -100..100, so an out-of-range value can still land on the current one
  // and change nothing.
  value = std::clamp(value, -100, 100);
  if (value == field) return;
  field = value;
  // Only a preview shown in gray looks different, and only grayscaled thumbnails are repainted.
  if ((FGrayscale & gsPreview) != 0) {
    if (FView != nullptr) FView->RepaintPaperView();
    RecolorThumbnails(true);
  }
}

void TPrintPreview::SetGrayBrightness(int32_t value) { SetGrayAdjustment(FGrayBrightness, value); }
void TPrintPreview::SetGrayContrast(int32_t value) { SetGrayAdjustment(FGrayContrast, value); }

void TPrintPreview::SetShowPrintableArea(bool on) {
  if (on == FShowPrintableArea) return;
  FShowPrintableArea = on;
  if (FCurrentPage > 0 && FView != nullptr) FView->RepaintPaperView();
}

void TPrintPreview::SetPrintableAreaColor(gdi::ColorRef color) {
  if (color == FPrintableAreaColor) return;
  FPrintableAreaColor = color;
  if (FCurrentPage > 0 && FView != nullptr) FView->RepaintPaperView();
}

void TPrintPreview::SetDirectPrint(bool on) {
  if (on == FDirectPrint) return;
  FDirectPrint = on;
  // A document under way keeps the device it was begun on.
  if (FState != psReady) return;
  // Outside a document the reference device follows the setting at once, and the extents follow
  // it.
  FReferenceIsPrinter = on && PrinterInstalled();
  UpdateExtends();
}

// ---------------------------------------------------------------- printer paper

void TPrintPreview::SetPrinterOptions() {
  if (!PrinterInstalled()) return;
  TPrinterPaper paper = FPrinter->Paper();
  // A form name left over from the printer is dropped; one is sent only when the preview has a
  // real one, cut to 32 characters.
  paper.formName.reset();
  const std::u16string form = FormName();
  if (!form.empty() && !IsDummyFormName()) paper.formName = form.substr(0, 32);
  if (FPaperType == pCustom) {
    // Sent in portrait; the orientation says how it lies.
    gdi::Point size = ConvertXY(FPageExt.x, FPageExt.y, FUnits, mmLoMetric);
    if (FOrientation == poLandscape) std::swap(size.x, size.y);
    paper.paperId = 256;
    paper.paperWidth = size.x;
    paper.paperLength = size.y;
  } else {
    // Table papers send their table ID with a zero width and length.
    paper.paperId = PaperSizes()[FPaperType].ID;
    paper.paperWidth = 0;
    paper.paperLength = 0;
  }
  paper.orientation = FOrientation;
  FPrinter->SetPaper(paper);
}

void TPrintPreview::GetPrinterOptions() {
  if (!PrinterInstalled()) return;
  const TPrinterPaper paper = FPrinter->Paper();
  // A printer that reports no orientation keeps the preview's own.
  const TPaperOrientation orientation = paper.orientation.value_or(FOrientation);
  // A printer that reports no paper id is treated as a custom sheet.
  const TPaperType type = paper.paperId ? FindPaperTypeByID(*paper.paperId) : pCustom;
  gdi::Point size;
  if (type == pCustom) {
    // The printer's sheet, already in its orientation.
    const gdi::DeviceCaps caps = FPrinter->Caps();
    // The printer's physical sheet in pixels goes through 0.01 mm to FUnits; it is already in the
    // printer's orientation, so no swap is needed.
    size = ConvertXY(ConvertUnits(caps.physicalWidth, caps.logPixelsX, mmPixel, mmHiMetric),
                     ConvertUnits(caps.physicalHeight, caps.logPixelsY, mmPixel, mmHiMetric), mmHiMetric, FUnits);
  } else {
    const TPaperSize& row = PaperSizes()[type];
    size = ConvertXY(row.Width, row.Height, row.Units, FUnits);
    if (orientation == poLandscape) std::swap(size.x, size.y);
  }
  SetPaperSizeOrientation(size.x, size.y, orientation);
  // Set after SetPaperSizeOrientation, whose paper change clears the form names.
  if (paper.formName) {
    FFormName = *paper.formName;
    FVirtualFormName.clear();
  }
}

// ---------------------------------------------------------------- page files

PageInfo TPrintPreview::CurrentPageInfo() const {
  PageInfo info;
  info.orientation = FOrientation;
  info.paperType = FPaperType;
  // Sizes are stored in 0.01 mm, the unit of the page-information block.
  info.widthHmm = ConvertX(FPageExt.x, FUnits, mmHiMetric);
  info.heightHmm = ConvertY(FPageExt.y, FUnits, mmHiMetric);
  return info;
}

void TPrintPreview::ApplyPageInfo(const PageInfo& info) {
  // The same checks LoadPageStream makes, so a block read through LoadPageInfo is checked as well;
  // nothing changes before they pass.
  if ((info.orientation != 0 && info.orientation != 1) || info.paperType < 0 || info.paperType > kLastPaperType ||
      info.widthHmm <= 0 || info.heightHmm <= 0)
    throw EPreviewLoadError();
  FOrientation = static_cast<TPaperOrientation>(info.orientation);
  FPaperType = static_cast<TPaperType>(info.paperType);
  // The stored size is converted instead of being reread from the table, so a file keeps its exact
  // paper size.
  FPageExt = ConvertXY(info.widthHmm, info.heightHmm, mmHiMetric, FUnits);
  FFormName.clear();
  FVirtualFormName.clear();
  UpdateExtends();
  // The pages arrived before the paper; lay them out for the paper they belong to.
  if (FView != nullptr && FPageList.Count() > 0) FView->UpdateZoom();
}

void TPrintPreview::SavePageInfo(Stream& stream) { preview::SavePageInfo(stream, CurrentPageInfo()); }

bool TPrintPreview::LoadPageInfo(Stream& stream) {
  PageInfo info;
  if (!preview::LoadPageInfo(stream, info)) return false;
  // A tag mismatch returns false with nothing changed; bad contents raise EPreviewLoadError from
  // ApplyPageInfo.
  ApplyPageInfo(info);
  return true;
}

void TPrintPreview::RunInState(TPreviewState state, const std::function<void()>& work) {
  // Any state other than psReady is refused; the message depends on whether a load or a save was
  // asked for.
  if (FState != psReady)
    throw EPrintPreviewError(
        PreviewMessage(state == psLoading ? PreviewText::LoadWhileMaking : PreviewText::SaveWhileMaking));
  ChangeState(state);
  try {
    work();
  } catch (...) {
    // Any error restores psReady before it is passed on.
    ChangeState(psReady);
    throw;
  }
  ChangeState(psReady);
}

bool TPrintPreview::RunPageFileWork(TPreviewState state,
                                    const std::function<void(const TMetafileList::TPageProgress&)>& work) {
  // Each progress report goes to DoProgress, whose false answer makes the store raise
  // EPreviewAborted.
  const TMetafileList::TPageProgress progress = [this](int32_t done, int32_t total) { return DoProgress(done, total); };
  bool finished = true;
  RunInState(state, [&] {
    try {
      work(progress);
    } catch (const EPreviewAborted&) {
      // A stop is reported as false; any other error is passed on after psReady is restored.
      finished = false;
    }
  });
  return finished;
}

bool TPrintPreview::SaveToStream(Stream& stream) {
  return RunPageFileWork(psSaving,
                         [&](const auto& progress) { SavePageStream(stream, CurrentPageInfo(), FPageList, progress); });
}

bool TPrintPreview::LoadFromStream(Stream& stream) {
  return RunPageFileWork(psLoading,
                         [&](const auto& progress) { ApplyPageInfo(LoadPageStream(stream, FPageList, progress)); });
}

bool TPrintPreview::SaveToFile(const std::string& fileName) {
  return RunPageFileWork(psSaving, [&](const auto& progress) {
    SavePageFile(fileName, CurrentPageInfo(), FPageList, progress, FileEnv());
  });
}

bool TPrintPreview::LoadFromFile(const std::string& fileName) {
  return RunPageFileWork(psLoading, [&](const auto& progress) {
    // While the pages load, store events already reach PagesChanged with the state at psLoading;
    // the paper follows only after every page has loaded.
    ApplyPageInfo(LoadPageFile(fileName, FPageList, progress, FileEnv()));
  });
}

// ---------------------------------------------------------------- thumbnails

void TPrintPreview::RegisterThumbnailViewer(TThumbnailView* view) {
  // Null views and views already registered are ignored.
  if (view != nullptr && std::find(FThumbnailViews.begin(), FThumbnailViews.end(), view) == FThumbnailViews.end())
    FThumbnailViews.push_back(view);
}

void TPrintPreview::UnregisterThumbnailViewer(TThumbnailView* view) { std::erase(FThumbnailViews, view); }

void TPrintPreview::RebuildThumbnails() {
  // Each loop walks a copy of the list, so a view that registers or unregisters during its
  // callback does not disturb the walk.
  for (TThumbnailView* v : std::vector(FThumbnailViews)) v->RebuildThumbnails();
}

void TPrintPreview::UpdateThumbnails(int32_t startIndex, int32_t endIndex) {
  for (TThumbnailView* v : std::vector(FThumbnailViews)) v->UpdateThumbnails(startIndex, endIndex);
}

void TPrintPreview::RepaintThumbnails(int32_t startIndex, int32_t endIndex) {
  for (TThumbnailView* v : std::vector(FThumbnailViews)) v->RepaintThumbnails(startIndex, endIndex);
}

void TPrintPreview::RecolorThumbnails(bool grayscaleOnly) {
  for (TThumbnailView* v : std::vector(FThumbnailViews)) {
    // Passing false recolours every view; passing true repaints all pages only in views that are
    // grayscaled.
    if (!grayscaleOnly)
      v->RecolorThumbnails();
    else if (v->IsGrayscaled())
      v->RepaintThumbnails(0, TotalPages() - 1);
  }
}

void TPrintPreview::SyncThumbnail() {
  const int32_t index = FCurrentPage - 1;
  for (TThumbnailView* v : std::vector(FThumbnailViews)) {
    // A view already on the current index repaints that thumbnail; any other view moves its
    // selection to it.
    if (v->CurrentIndex() == index)
      v->RepaintThumbnails(index, index);
    else
      v->SetCurrentIndex(index);
    v->UpdateView();
  }
}

}  // namespace kavel::preview
