#pragma once
// The preview document: pages drawn with ordinary canvas calls in a unit of
// the program's choice, recorded one enhanced metafile per page in the page
// store, or sent straight to the printer. The control that shows the pages
// (paper view, zoom, thumbnails) sits on top of it through TPreviewView and
// TThumbnailView; without them the document works the same.
//
// States (ChangeState raises OnStateChange on every change):
//
//   psReady --BeginDoc--> psCreating --NewPage*--> --EndDoc--> psReady
//   psReady --BeginDoc (DirectPrint)--> psPrinting --NewPage*--> --EndDoc--> psReady
//   psReady --BeginEdit/BeginReplace/BeginInsert--> psEditing/psReplacing/psInserting
//           --EndEdit/EndReplace/EndInsert--> psReady
//   psReady --Load/Save--> psLoading/psSaving --> psReady (also when they fail)
//
// Invariants:
//  1. A page canvas exists exactly in psCreating, psPrinting (once the first
//     sheet is open), psEditing, psReplacing and psInserting.
//  2. CurrentPage is 0 exactly when there are no pages, else in 1..TotalPages.
//  3. Page operations keep the page the user was looking at on screen: the
//     current page number follows that page through inserts, deletes
//     (except of itself), moves and exchanges.
//  4. The logical extent is the page at zoom 100 in screen pixels; the
//     device extent the page in pixels of the reference device (the printer
//     while printing directly, else the screen).

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/gdi/Canvas.h"
#include "platform/gdi/Metafile.h"
#include "preview/IntegerList.h"
#include "preview/MetafileList.h"
#include "preview/PagePdf.h"
#include "preview/PageFile.h"
#include "preview/PreviewErrors.h"
#include "preview/PreviewPrinter.h"
#include "preview/PreviewUnits.h"
#include "preview/Stream.h"

class QTextDocument;
class QWidget;

namespace kavel::preview {

enum TPreviewState : uint8_t {
  psReady,
  psCreating,
  psPrinting,
  psEditing,
  psReplacing,
  psInserting,
  psLoading,
  psSaving,
  psSavingPDF,
  psSavingTIF
};
enum TGrayscaleOption : uint8_t { gsPreview = 1, gsPrint = 2 };  // bits of a set
enum TVertAlign : uint8_t { vaTop, vaCenter, vaBottom };
enum THorzAlign : uint8_t { haLeft, haCenter, haRight };
enum TPageProcessingChoice : uint8_t { pcAccept, pcIgnore, pcCancellAll };

// What a page setup dialog shows and returns: the page size and margins in
// the dialog's unit.
struct TPageSetupParameters {
  enum TMeasure : uint8_t { pmDefault, pmMillimeters, pmInches };
  TMeasure measure = pmDefault;
  int32_t pageWidth = 0, pageHeight = 0;
  gdi::Rect margins;  // left, top, right, bottom widths
};

// The control around the document. Every call is a request to redraw or lay
// out; the document never waits on it.
class TPreviewView {
 public:
  virtual ~TPreviewView() = default;
  // Show or hide the sheet (hidden when there are no pages).
  virtual void SetPaperViewVisible(bool visible) = 0;
  // The current page's picture or its layers changed.
  virtual void RepaintPaperView() = 0;
  // The page size or the presence of pages changed: zoom and lay out again.
  virtual void UpdateZoom() = 0;
  // Repaint the control itself.
  virtual void UpdateControl() = 0;
};

// A view of every page as a small sheet (registered with the document).
class TThumbnailView {
 public:
  virtual ~TThumbnailView() = default;
  virtual void RebuildThumbnails() = 0;
  // The page count may have changed; pages Start..End (0-based) changed.
  virtual void UpdateThumbnails(int32_t startIndex, int32_t endIndex) = 0;
  virtual void RepaintThumbnails(int32_t startIndex, int32_t endIndex) = 0;
  // Work out again whether to show grayscale; repaint everything if that changed.
  virtual void RecolorThumbnails() = 0;
  virtual bool IsGrayscaled() const = 0;
  // The item that shows the current page, -1 for none.
  virtual int32_t CurrentIndex() const = 0;
  virtual void SetCurrentIndex(int32_t index) = 0;
  virtual void UpdateView() = 0;
  // The document is going away; forget it.
  virtual void PreviewDestroyed() = 0;
};

class TPrintPreview {
 public:
  using TNotifyEvent = std::function<void(TPrintPreview& sender)>;
  using TPreviewPageDrawEvent = std::function<void(TPrintPreview& sender, int32_t pageNo, gdi::Canvas& canvas)>;
  using TPreviewProgressEvent = std::function<void(TPrintPreview& sender, int32_t done, int32_t total)>;
  using TPreviewPageProcessingEvent =
      std::function<void(TPrintPreview& sender, int32_t pageNo, TPageProcessingChoice& choice)>;

  // `measurer` gives font metrics to the page canvases (Qt's font engine when none).
  explicit TPrintPreview(gdi::FontMeasurer* measurer = nullptr);
  virtual ~TPrintPreview();
  TPrintPreview(const TPrintPreview&) = delete;
  TPrintPreview& operator=(const TPrintPreview&) = delete;

  // ---- surroundings
  void SetView(TPreviewView* view) { FView = view; }
  // Not owned; none means no printer is installed.
  void SetPrinter(TPreviewPrinter* printer);
  TPreviewPrinter* Printer() const { return FPrinter; }
  bool PrinterInstalled() const { return FPrinter != nullptr && FPrinter->Installed(); }
  int32_t ScreenPixelsPerInch() const { return FScreenPPI; }
  // The screen's resolution (96 unless the display says otherwise).
  void SetScreenPixelsPerInch(int32_t ppi);

  // ---- units and conversions
  TUnits Units() const { return FUnits; }
  void SetUnits(TUnits units);
  virtual int32_t HorzPixelsPerInch() const;
  virtual int32_t VertPixelsPerInch() const;
  int32_t ConvertX(int32_t x, TUnits inUnits, TUnits outUnits) const;
  int32_t ConvertY(int32_t y, TUnits inUnits, TUnits outUnits) const;
  gdi::Point ConvertXY(int32_t x, int32_t y, TUnits inUnits, TUnits outUnits) const;
  void ConvertPoints(std::span<gdi::Point> points, TUnits inUnits, TUnits outUnits) const;
  int32_t XFrom(TUnits units, int32_t x) const { return ConvertX(x, units, FUnits); }
  int32_t YFrom(TUnits units, int32_t y) const { return ConvertY(y, units, FUnits); }
  gdi::Point PointFrom(TUnits units, gdi::Point p) const { return ConvertXY(p.x, p.y, units, FUnits); }
  gdi::Rect RectFrom(TUnits units, const gdi::Rect& r) const;
  gdi::Rect BoundsFrom(TUnits units, int32_t left, int32_t top, int32_t width, int32_t height) const;
  gdi::Point ScreenToPreview(int32_t x, int32_t y) const;
  gdi::Point PreviewToScreen(int32_t x, int32_t y) const;
  gdi::Rect GetPageBounds() const { return {0, 0, FPageExt.x, FPageExt.y}; }

  // ---- paper
  TPaperType PaperType() const { return FPaperType; }
  void SetPaperType(TPaperType type);
  int32_t PaperWidth() const { return FPageExt.x; }
  int32_t PaperHeight() const { return FPageExt.y; }
  void SetPaperWidth(int32_t width) { SetPaperSize(width, FPageExt.y); }
  void SetPaperHeight(int32_t height) { SetPaperSize(FPageExt.x, height); }
  TPaperOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TPaperOrientation orientation);
  // Width, height and orientation at once, whatever the state (the printer
  // and page-setup code use it).
  void SetPaperSizeOrientation(int32_t width, int32_t height, TPaperOrientation orientation);
  gdi::Point PageExt() const { return FPageExt; }
  gdi::Point DeviceExt() const { return FDeviceExt; }
  gdi::Point LogicalExt() const { return FLogicalExt; }
  // The printer form cache (filled by the printing code; cleared by any paper change).
  void SetFormNames(std::u16string formName, std::u16string virtualFormName);
  const std::u16string& VirtualFormName() const { return FVirtualFormName; }

  // ---- making pages
  TPreviewState State() const { return FState; }
  void BeginDoc();
  void NewPage();
  void EndDoc();
  bool BeginEdit(int32_t pageNo);
  void EndEdit(bool cancel = false);
  bool BeginReplace(int32_t pageNo);
  void EndReplace(bool cancel = false);
  bool BeginInsert(int32_t pageNo);
  void EndInsert(bool cancel = false);
  bool BeginAppend() { return BeginInsert(2147483647); }
  void EndAppend(bool cancel = false) { EndInsert(cancel); }
  bool Delete(int32_t pageNo);
  bool Move(int32_t pageNo, int32_t newPageNo);
  bool Exchange(int32_t pageNo1, int32_t pageNo2);
  void Clear();

  // The canvas being drawn on, in document units; none outside a page.
  gdi::Canvas* Canvas() { return FPageCanvas; }
  int32_t CanvasPageNo() const { return FCanvasPageNo; }
  int32_t TotalPages() const;
  // The page's metafile through the cache; none outside 1..TotalPages.
  gdi::Metafile* Pages(int32_t pageNo);
  int32_t CurrentPage() const { return FCurrentPage; }
  void SetCurrentPage(int32_t pageNo);
  int32_t CacheSize() const { return FPageList.CacheSize(); }
  void SetCacheSize(int32_t size) { FPageList.SetCacheSize(size); }
  TMetafileList& PageList() { return FPageList; }

  // ---- pictures and rich text on the page being drawn
  // Throw EPrintPreviewError when no page is being drawn.
  gdi::Point PaintGraphic(int32_t x, int32_t y, const gdi::Graphic& graphic);
  gdi::Rect PaintGraphicEx(const gdi::Rect& rect, const gdi::Graphic& graphic, bool proportional = false,
                           bool shrinkOnly = false, bool center = false);
  gdi::Rect PaintGraphicEx2(const gdi::Rect& rect, const gdi::Graphic& graphic, TVertAlign vertAlign,
                            THorzAlign horzAlign);
  gdi::Point PaintWinControl(int32_t x, int32_t y, QWidget& control);
  gdi::Rect PaintWinControlEx(const gdi::Rect& rect, QWidget& control, bool proportional = false,
                              bool shrinkOnly = false, bool center = false);
  gdi::Rect PaintWinControlEx2(const gdi::Rect& rect, QWidget& control, TVertAlign vertAlign, THorzAlign horzAlign);
  // Typesets `richText` into `rect` on this page and as many new pages as
  // it needs (at most maxPages when above 0); returns the pages drawn on.
  // `offset`, when given, is where to start and receives where the next
  // page would start, or -1 when everything was drawn.
  int32_t PaintRichText(const gdi::Rect& rect, const QTextDocument& richText, int32_t maxPages = 0,
                        int32_t* offset = nullptr);
  // The bottom of what fits in `rect` (its top when nothing does), without drawing.
  int32_t GetRichTextRect(gdi::Rect& rect, const QTextDocument& richText, int32_t* offset = nullptr);

  // ---- on-screen drawing and layers
  virtual void PreviewPage(int32_t pageNo, gdi::Canvas& canvas, const gdi::Rect& rect);
  virtual void DrawPage(int32_t pageNo, gdi::Canvas& canvas, const gdi::Rect& rect, bool gray);
  bool Annotation() const { return FAnnotation; }
  void SetAnnotation(bool on);
  bool Background() const { return FBackground; }
  void SetBackground(bool on);
  void UpdateAnnotation();
  void UpdateBackground();
  const gdi::Metafile* AnnotationMetafile() const { return FAnnotationMetafile.get(); }
  const gdi::Metafile* BackgroundMetafile() const { return FBackgroundMetafile.get(); }

  // ---- settings
  uint8_t Grayscale() const { return FGrayscale; }
  void SetGrayscale(uint8_t options);
  int32_t GrayBrightness() const { return FGrayBrightness; }
  void SetGrayBrightness(int32_t value);
  int32_t GrayContrast() const { return FGrayContrast; }
  void SetGrayContrast(int32_t value);
  bool ShowPrintableArea() const { return FShowPrintableArea; }
  void SetShowPrintableArea(bool on);
  gdi::ColorRef PrintableAreaColor() const { return FPrintableAreaColor; }
  void SetPrintableAreaColor(gdi::ColorRef color);
  // The paper view's paper colour; grayscale drawing keeps it.
  gdi::ColorRef PaperColor() const { return FPaperColor; }
  void SetPaperColor(gdi::ColorRef color) { FPaperColor = color; }
  bool DirectPrint() const { return FDirectPrint; }
  void SetDirectPrint(bool on);
  bool DirectPrinting() const { return FDirectPrinting; }
  bool UsePrinterOptions() const { return FUsePrinterOptions; }
  void SetUsePrinterOptions(bool on) { FUsePrinterOptions = on; }
  const std::u16string& PrintJobTitle() const { return FPrintJobTitle; }
  void SetPrintJobTitle(std::u16string title) { FPrintJobTitle = std::move(title); }
  // The control's font, given to every page canvas (Arial 8).
  gdi::CanvasFont& Font() { return FFont; }

  // ---- printer paper
  // Push the document's paper and orientation to the printer.
  void SetPrinterOptions();
  // Take paper and orientation from the printer.
  void GetPrinterOptions();

  // ---- printing
  void Print();
  void PrintPages(int32_t fromPage, int32_t toPage);
  // The pages in list order; true when a job reached the printer. Numbers
  // outside 1..TotalPages are skipped.
  bool PrintPagesEx(const TIntegerList& pages);
  // The printable area in document units; the page bounds without a printer.
  gdi::Rect GetPrinterPageBounds();
  // The sheet in printer pixels, relative to the printable origin.
  bool GetPrinterPhysicalPageBounds(gdi::Rect& rect);
  static TUnits GetSystemDefaultUnits();
  static TUnits GetUserDefaultUnits();
  void SetPageSetupParameters(TPageSetupParameters& dialog);
  gdi::Rect GetPageSetupParameters(const TPageSetupParameters& dialog);
  bool FetchFormNames(std::vector<std::u16string>& formNames);
  bool GetFormSize(const std::u16string& formName, int32_t& formWidth, int32_t& formHeight);
  // The printer's forms are its queue's page sizes: adding and removing
  // answer false when the printer does not take new forms.
  bool AddNewForm(const std::u16string& formName, int32_t formWidth, int32_t formHeight);
  bool RemoveForm(const std::u16string& formName);
  // The printer form of the paper, or a made-up name when none matches.
  std::u16string FormName();
  void SetFormName(const std::u16string& formName);
  bool IsDummyFormName();
  // Ends the document being made without finishing it: a direct-print job
  // is cancelled (nothing reaches the printer), a page being recorded is
  // dropped. Does nothing outside a document.
  void AbortDoc();
  // Copies and duplex of the next print job.
  TPrintJobOptions& PrintJobOptions() { return FJobOptions; }

  // ---- export
  // Each runs only when the document is ready and returns false, writing
  // nothing and leaving an earlier file as it was, when no page was
  // accepted or the user cancelled. Failures raise an error naming the file.
  TPDFDocumentInfo& PDFDocumentInfo() { return FPDFDocumentInfo; }
  // The PDF library to use (not owned); the program's shared one when none.
  void SetPDFLibrary(TPagePDF* library) { FPDFLibrary = library; }
  // The file system that page files and exports are written to and read
  // from (not owned); the real one when none. The PDF library and libtiff
  // write by name, so PDF and TIFF exports need an Env over real files.
  void SetEnv(os::Env* env) { FEnv = env; }
  os::Env& FileEnv() const { return FEnv != nullptr ? *FEnv : os::Env::Posix(); }
  bool CanSaveAsPDF();
  bool SaveAsPDF(const std::string& fileName);
  // One RGB frame per page at `dpi` (1..600), LZW-compressed.
  bool SaveAsTIF(const std::string& fileName, int32_t dpi = 96);
  void SavePageAsEMF(int32_t pageNo, const std::string& fileName);
  // The page as an enhanced metafile and, for programs that cannot read
  // one, as a picture at screen resolution.
  void CopyPageToClipboard(int32_t pageNo);

  // ---- page files
  // Progress goes through OnProgress / OnProgressCancel; each answers false
  // when the user cancelled, leaving the pages, the paper and an earlier
  // file as they were.
  bool SaveToStream(Stream& stream);
  // Raises EPreviewLoadError ("The content cannot be loaded"); a file that
  // does not load leaves pages and paper as they were.
  bool LoadFromStream(Stream& stream);
  bool SaveToFile(const std::string& fileName);
  bool LoadFromFile(const std::string& fileName);
  virtual void SavePageInfo(Stream& stream);
  virtual bool LoadPageInfo(Stream& stream);

  // ---- thumbnail views
  virtual void RegisterThumbnailViewer(TThumbnailView* view);
  virtual void UnregisterThumbnailViewer(TThumbnailView* view);
  virtual void RebuildThumbnails();
  virtual void UpdateThumbnails(int32_t startIndex, int32_t endIndex);
  virtual void RepaintThumbnails(int32_t startIndex, int32_t endIndex);
  virtual void RecolorThumbnails(bool grayscaleOnly);
  virtual void SyncThumbnail();

  // ---- events
  TNotifyEvent OnBeginDoc, OnEndDoc, OnNewPage, OnEndPage, OnChange, OnStateChange, OnZoomChange, OnPaperChange;
  TPreviewProgressEvent OnProgress;
  // Asked with every progress report of printing and export; true cancels
  // the rest of the work as pcCancellAll would.
  std::function<bool(TPrintPreview& sender, int32_t done, int32_t total)> OnProgressCancel;
  TPreviewPageProcessingEvent OnPageProcessing;
  TNotifyEvent OnBeforePrint, OnAfterPrint;
  TPreviewPageDrawEvent OnAnnotation, OnBackground, OnPrintAnnotation, OnPrintBackground;

  // The web address in every page's description.
  static constexpr const char16_t* kMakerAddress = u"https://kavel.mx/preview";

 protected:
  virtual void DoPaperChange();
  virtual void DoAnnotation(int32_t pageNo);
  virtual void DoBackground(int32_t pageNo);
  virtual void UpdateExtends();
  // A canvas recording into `metafile`, scaled to the page.
  struct TMetafileCanvas {
    std::unique_ptr<gdi::Metafile> metafile;
    std::unique_ptr<gdi::MetafileCanvas> recorder;
    std::unique_ptr<gdi::Canvas> canvas;
  };
  virtual TMetafileCanvas CreateMetafileCanvas();
  // Finishes the recording and hands over the page.
  virtual std::unique_ptr<gdi::Metafile> CloseMetafileCanvas(TMetafileCanvas& page);
  virtual std::unique_ptr<gdi::Canvas> CreatePrinterCanvas();
  virtual void ClosePrinterCanvas();
  virtual void ScaleCanvas(gdi::Canvas& canvas);
  void ChangeState(TPreviewState state);
  virtual void InitializePrinting();
  virtual void FinalizePrinting(bool succeeded);
  // Draws the page on the printer's canvas, in printer pixels.
  virtual void PrintPage(int32_t pageNo, gdi::Canvas& canvas, const gdi::Rect& rect);
  // False when the user cancelled through OnProgressCancel.
  virtual bool DoProgress(int32_t done, int32_t total);
  virtual TPageProcessingChoice DoPageProcessing(int32_t pageNo);

 private:
  gdi::DeviceCaps ReferenceCaps() const;
  void SetPaperSize(int32_t width, int32_t height);
  gdi::Point PaperTableSize(TPaperType type) const;
  void GiveFont(gdi::Canvas& canvas);
  void StartPageCanvas();
  std::unique_ptr<gdi::Metafile> FinishPageCanvas();
  // Opens a page canvas for `pageNo` in `state`; ready again if that fails.
  void BeginPageChange(TPreviewState state, int32_t pageNo);
  // Closes it and returns to ready; gives the page and its number.
  std::unique_ptr<gdi::Metafile> EndPageChange(int32_t& pageNo);
  void ReplacePage(bool cancel);
  bool PageInRange(int32_t pageNo) const { return pageNo >= 1 && pageNo <= FPageList.Count(); }
  int32_t UnitsPerInchY() const;
  gdi::Canvas& RequireCanvas();
  void PagesChanged(int32_t startIndex, int32_t endIndex);
  void PageChanged(int32_t index);
  gdi::Rect GraphicRect(const gdi::Rect& rect, const gdi::Graphic& graphic, bool proportional, bool shrinkOnly,
                        bool center) const;
  gdi::Point NaturalSize(const gdi::Graphic& graphic) const;
  void ApplyPageInfo(const PageInfo& info);
  // Loading and saving: only when ready, in `state` for the duration, ready again also on failure.
  void RunInState(TPreviewState state, const std::function<void()>& work);
  // RunInState for loading and saving pages with progress; false when the
  // user stopped it.
  bool RunPageFileWork(TPreviewState state, const std::function<void(const TMetafileList::TPageProgress&)>& work);
  void SetGrayAdjustment(int32_t& field, int32_t value);
  TPagePDF& PDFLibrary();
  // Asks for each page in turn, with progress, and hands over the accepted
  // ones; false when the user cancelled.
  bool ExportPages(const std::function<void(int32_t pageNo)>& accept);
  void RequireReadyToSave() const;
  PageInfo CurrentPageInfo() const;
  std::unique_ptr<gdi::Metafile> MakeLayer(const TPreviewPageDrawEvent& event, int32_t pageNo);

  gdi::FontMeasurer* FMeasurer;
  TPreviewView* FView = nullptr;
  TPreviewPrinter* FPrinter = nullptr;
  std::vector<TThumbnailView*> FThumbnailViews;
  std::u16string FPrintJobTitle;
  TMetafileList FPageList;
  TMetafileCanvas FPage;                        // the page being recorded
  std::unique_ptr<gdi::Canvas> FPrinterCanvas;  // the sheet being printed directly
  gdi::Canvas* FPageCanvas = nullptr;           // one of the two, or none
  TUnits FUnits = mmHiMetric;
  gdi::Point FDeviceExt;
  gdi::Point FLogicalExt;
  gdi::Point FPageExt;
  TPaperOrientation FOrientation = poPortrait;
  int32_t FCurrentPage = 0;
  TPaperType FPaperType = pA4;
  TPreviewState FState = psReady;
  bool FUsePrinterOptions = false;
  bool FDirectPrint = false;
  bool FDirectPrinting = false;
  int32_t FDirectPrintPageCount = 0;
  bool FReferenceIsPrinter = false;
  int32_t FCanvasPageNo = 0;
  std::u16string FFormName, FVirtualFormName;
  TPrintJobOptions FJobOptions;
  TPDFDocumentInfo FPDFDocumentInfo;
  TPagePDF* FPDFLibrary = nullptr;
  os::Env* FEnv = nullptr;
  bool FAnnotation = false, FBackground = false;
  uint8_t FGrayscale = 0;
  int32_t FGrayBrightness = 0, FGrayContrast = 0;
  bool FShowPrintableArea = false;
  gdi::ColorRef FPrintableAreaColor = gdi::Rgb(0xC0, 0xC0, 0xC0);
  gdi::ColorRef FPaperColor = gdi::Rgb(255, 255, 255);
  gdi::CanvasFont FFont;
  int32_t FScreenPPI = 96;
  std::unique_ptr<gdi::Metafile> FAnnotationMetafile, FBackgroundMetafile;
};

}  // namespace kavel::preview
