// Printing of the preview document: page selection, progress, the printer's
// page bounds, page setup, and the printer forms that match the paper.

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdio>

#include "platform/gdi/Canvas.h"
#include "preview/DrawHelpers.h"
#include "preview/Preview.h"
#include "preview/RasterDraw.h"

namespace kavel::preview {

namespace {

// Grayscale pages are rasters; past this resolution they only grow, not sharpen.
constexpr int32_t kMaxGrayscaleDpi = 300;

// Case-insensitive comparison that folds only ASCII a to z to upper case; any other character must
// match exactly, and strings of different lengths never match.
bool SameText(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Divides by the count of units per millimetre and rounds to nearest under the default rounding
// mode. For example, a form width of 209970 thousandths with perMm 1000 gives 209.97, which rounds
// to 210.
int32_t WholeMm(int32_t value, int32_t perMm) {
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(value) / perMm));
}

// Only an explicit US setting yields false; a locale that cannot be created counts as metric.
bool MetricLocale() {
  // The measurement setting of the user's environment: 1 metric, 2 US.
  locale_t loc = newlocale(LC_MEASUREMENT_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return true;
  const char* m = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, loc);
  // Compares the first byte with the value 2 itself, not the character '2'; a null answer counts
  // as metric.
  const bool metric = m == nullptr || m[0] != 2;
  freelocale(loc);
  return metric;
}

// A length of the document in the printer's pixels and back. The
// document's pixels are its reference device's (the screen, unless the
// pages are made on the printer), never the printer's own: taken as these,
// a page in Pixels would print at the screen's fraction of its size.
int32_t ToPrinterPixels(int32_t value, TUnits units, int32_t referenceDpi, int32_t printerDpi) {
  // Pixels are rescaled from the reference device to the printer. Other units go through
  // ConvertUnits with the printer's dpi as the pixel resolution: 21000 HiMetric at 600 dpi is
  // 21000*600/2540, about 4960.6, so 4961.
  if (units == mmPixel) return gdi::MulDiv(value, printerDpi, referenceDpi);
  return ConvertUnits(value, printerDpi, units, mmPixel);
}

int32_t FromPrinterPixels(int32_t value, TUnits units, int32_t referenceDpi, int32_t printerDpi) {
  // Inverse of ToPrinterPixels, with the same split between document pixels and real units.
  if (units == mmPixel) return gdi::MulDiv(value, referenceDpi, printerDpi);
  return ConvertUnits(value, printerDpi, mmPixel, units);
}

}  // namespace

// ---------------------------------------------------------------- printing

void TPrintPreview::Print() { PrintPages(1, TotalPages()); }

// Clamps the range to 1..TotalPages. A range with from greater than to gives an empty list, which
// PrintPagesEx refuses.
void TPrintPreview::PrintPages(int32_t fromPage, int32_t toPage) {
  const int32_t total = TotalPages();
  fromPage = std::max(fromPage, 1);
  toPage = std::min(toPage, total);
  if (fromPage > total) return;
  TIntegerList pages;
  for (int32_t n = fromPage; n <= toPage; ++n) pages.Add(n);
  PrintPagesEx(pages);
}

// Returns true only when a job with at least one sheet was handed to the printer. The state is
// psPrinting for the whole run and returns to psReady on both the normal path and the exception
// path.
bool TPrintPreview::PrintPagesEx(const TIntegerList& pages) {
  if (FState != psReady || !PrinterInstalled() || pages.Count() == 0) return false;
  ChangeState(psPrinting);
  // Set before FinalizePrinting runs, so a throw from FinalizePrinting itself is not finalized a
  // second time in the catch.
  bool finalized = false;
  bool handedOver = false;
  try {
    InitializePrinting();
    gdi::Rect target;
    GetPrinterPhysicalPageBounds(target);
    const int32_t count = pages.Count();
    int32_t printed = 0;
    bool cancelled = false;
    for (int32_t k = 0; k < count && !cancelled; ++k) {
      // Progress is reported before each page with the count done so far, so the first call
      // reports 0 of count.
      if (!DoProgress(k, count)) {
        cancelled = true;
        break;
      }
      const int32_t pageNo = pages.Items(k);
      // A number outside the document names no page: skipped, never looked up.
      if (!PageInRange(pageNo)) continue;
      switch (DoPageProcessing(pageNo)) {
        case pcAccept: {
          // BeginDoc already opened the first sheet, so a new sheet is needed only between printed
          // pages. The canvas is built afterwards because NewPage changes DC().
          if (printed > 0) FPrinter->NewPage();
          gdi::Canvas canvas(FPrinter->DC());
          PrintPage(pageNo, canvas, target);
          ++printed;
          break;
        }
        case pcIgnore: break;
        // Only leaves the switch; the loop condition then ends the loop.
        case pcCancellAll: cancelled = true; break;
      }
    }
    // A last report of count of count; cancelling here still aborts the job.
    if (!cancelled && !DoProgress(count, count)) cancelled = true;
    // A job with no sheet printed, or cancelled, never reaches the printer.
    handedOver = !cancelled && printed > 0;
    finalized = true;
    FinalizePrinting(handedOver);
  } catch (...) {
    if (!finalized) {
      try {
        FinalizePrinting(false);
      } catch (...) {
        // The first failure is the one to report.
      }
    }
    ChangeState(psReady);
    throw;
  }
  ChangeState(psReady);
  return handedOver;
}

void TPrintPreview::InitializePrinting() {
  // OnBeforePrint runs first so its handler can change the options before they are applied;
  // BeginDoc comes last, after the job options and title are set.
  if (OnBeforePrint) OnBeforePrint(*this);
  if (!FUsePrinterOptions) SetPrinterOptions();
  FPrinter->SetJobOptions(FJobOptions);
  FPrinter->SetTitle(FPrintJobTitle);
  FPrinter->BeginDoc();
}

// An unsuccessful job is aborted and a successful one is ended with EndDoc. If either call throws,
// the job is aborted; the title reset and OnAfterPrint still run before the failure is rethrown.
void TPrintPreview::FinalizePrinting(bool succeeded) {
  std::exception_ptr failure;
  try {
    if (!succeeded && FPrinter->Printing()) FPrinter->Abort();
    if (FPrinter->Printing()) FPrinter->EndDoc();
  } catch (...) {
    failure = std::current_exception();
    if (FPrinter->Printing()) FPrinter->Abort();
  }
  FPrinter->SetTitle(u"");
  if (OnAfterPrint) OnAfterPrint(*this);
  if (failure) std::rethrow_exception(failure);
}

void TPrintPreview::PrintPage(int32_t pageNo, gdi::Canvas& canvas, const gdi::Rect& rect) {
  // The drawing order is background, page, then annotation, so annotations land on top of the
  // page.
  if (OnPrintBackground) OnPrintBackground(*this, pageNo, canvas);
  if (gdi::Metafile* page = Pages(pageNo)) {
    if ((FGrayscale & gsPrint) != 0) {
      // Rendered at the printer's own resolution (capped), not
      // stretched up from a screen-sized picture.
      const gdi::DeviceCaps& caps = canvas.DC().Caps();
      // abs accepts a rectangle given with its edges reversed.
      const int32_t w = std::abs(rect.right - rect.left), h = std::abs(rect.bottom - rect.top);
      // Above the cap the raster is shrunk: a width of 4960 at 600 dpi becomes 4960*300/600 =
      // 2480. max(1, ...) keeps at least one pixel.
      const int32_t rw = caps.logPixelsX > kMaxGrayscaleDpi ? gdi::MulDiv(w, kMaxGrayscaleDpi, caps.logPixelsX) : w;
      const int32_t rh = caps.logPixelsY > kMaxGrayscaleDpi ? gdi::MulDiv(h, kMaxGrayscaleDpi, caps.logPixelsY) : h;
      StretchDrawGrayscale(canvas.DC(), rect, *page, FGrayContrast, FGrayBrightness, std::max(1, rw), std::max(1, rh));
    } else {
      SmoothDraw(canvas.DC(), rect, *page);
    }
  }
  if (OnPrintAnnotation) OnPrintAnnotation(*this, pageNo, canvas);
}

bool TPrintPreview::DoProgress(int32_t done, int32_t total) {
  if (OnProgress) OnProgress(*this, done, total);
  // Continue unless OnProgressCancel exists and answers true.
  return !(OnProgressCancel && OnProgressCancel(*this, done, total));
}

TPageProcessingChoice TPrintPreview::DoPageProcessing(int32_t pageNo) {
  // Without a handler every page is accepted.
  TPageProcessingChoice choice = pcAccept;
  if (OnPageProcessing) OnPageProcessing(*this, pageNo, choice);
  return choice;
}

void TPrintPreview::AbortDoc() {
  // Only direct printing is torn down here, and a page being created is dropped; any other state
  // is left unchanged.
  if (FState == psPrinting && FDirectPrinting) {
    ClosePrinterCanvas();
    FDirectPrinting = false;
    FCanvasPageNo = 0;
    if (FPrinter->Printing()) FPrinter->Abort();
    ChangeState(psReady);
  } else if (FState == psCreating) {
    FPageCanvas = nullptr;
    FPage = TMetafileCanvas{};
    FCanvasPageNo = 0;
    ChangeState(psReady);
  }
}

// ---------------------------------------------------------------- bounds and units

gdi::Rect TPrintPreview::GetPrinterPageBounds() {
  // Printable area in document units, offset from the sheet's edge. For example, an offset of 100
  // pixels at 600 dpi in HiMetric is 100*2540/600, so 423. Without a printer the document's own
  // page bounds are returned.
  if (!PrinterInstalled()) return GetPageBounds();
  const gdi::DeviceCaps caps = FPrinter->Caps();
  const int32_t dpiX = HorzPixelsPerInch(), dpiY = VertPixelsPerInch();
  const int32_t left = FromPrinterPixels(caps.physicalOffsetX, FUnits, dpiX, caps.logPixelsX);
  const int32_t top = FromPrinterPixels(caps.physicalOffsetY, FUnits, dpiY, caps.logPixelsY);
  const int32_t width = FromPrinterPixels(caps.horzRes, FUnits, dpiX, caps.logPixelsX);
  const int32_t height = FromPrinterPixels(caps.vertRes, FUnits, dpiY, caps.logPixelsY);
  return {left, top, left + width, top + height};
}

bool TPrintPreview::GetPrinterPhysicalPageBounds(gdi::Rect& rect) {
  rect = {};
  if (!PrinterInstalled()) return false;
  const gdi::DeviceCaps caps = FPrinter->Caps();
  int32_t w = caps.physicalWidth, h = caps.physicalHeight;
  if (!FUsePrinterOptions) {
    // Unless the printer's options are used, the sheet size comes from the document's page extent
    // and not from the device.
    w = ToPrinterPixels(FPageExt.x, FUnits, HorzPixelsPerInch(), caps.logPixelsX);
    h = ToPrinterPixels(FPageExt.y, FUnits, VertPixelsPerInch(), caps.logPixelsY);
  }
  // Sheet bounds in printer pixels, measured from the printable origin, so left and top are
  // negative. For example, an offset of 100 and a width of 4961 give -100..4861.
  rect = {-caps.physicalOffsetX, -caps.physicalOffsetY, w - caps.physicalOffsetX, h - caps.physicalOffsetY};
  return true;
}

// Both queries return the same result, HiMetric or HiEnglish according to the measurement locale.
TUnits TPrintPreview::GetSystemDefaultUnits() { return MetricLocale() ? mmHiMetric : mmHiEnglish; }
TUnits TPrintPreview::GetUserDefaultUnits() { return MetricLocale() ? mmHiMetric : mmHiEnglish; }

// ---------------------------------------------------------------- page setup

namespace {
// For any other measure setting, the units follow the user's locale.
TUnits DialogUnits(const TPageSetupParameters& dialog) {
  switch (dialog.measure) {
    case TPageSetupParameters::pmMillimeters: return mmHiMetric;
    case TPageSetupParameters::pmInches: return mmHiEnglish;
    default: return TPrintPreview::GetUserDefaultUnits();
  }
}
}  // namespace

void TPrintPreview::SetPageSetupParameters(TPageSetupParameters& dialog) {
  const TUnits units = DialogUnits(dialog);
  int32_t w = FPageExt.x, h = FPageExt.y;
  if (PrinterInstalled()) {
    TPrinterPaper paper = FPrinter->Paper();
    // A printer paper with no orientation set counts as matching the document's orientation.
    if (paper.orientation.value_or(FOrientation) != FOrientation) {
      paper.orientation = FOrientation;
      FPrinter->SetPaper(paper);
      std::swap(w, h);
    }
  }
  dialog.pageWidth = ConvertX(w, FUnits, units);
  dialog.pageHeight = ConvertY(h, FUnits, units);
}

gdi::Rect TPrintPreview::GetPageSetupParameters(const TPageSetupParameters& dialog) {
  const TUnits units = DialogUnits(dialog);
  // The orientation is read back from the printer, because the dialog may have changed the
  // printer's paper.
  const TPaperOrientation orientation =
      PrinterInstalled() ? FPrinter->Paper().orientation.value_or(FOrientation) : FOrientation;
  SetPaperSizeOrientation(ConvertX(dialog.pageWidth, units, FUnits), ConvertY(dialog.pageHeight, units, FUnits),
                          orientation);
  // The page bounds after resizing are inset by the dialog's four margins.
  gdi::Rect r = GetPageBounds();
  r.left += ConvertX(dialog.margins.left, units, FUnits);
  r.top += ConvertY(dialog.margins.top, units, FUnits);
  r.right -= ConvertX(dialog.margins.right, units, FUnits);
  r.bottom -= ConvertY(dialog.margins.bottom, units, FUnits);
  return r;
}

// ---------------------------------------------------------------- forms

std::u16string TPrintPreview::FormName() {
  // Cached names come first. Without a printer the virtual name is returned even when it is empty.
  if (!FFormName.empty()) return FFormName;
  if (!FVirtualFormName.empty() || !PrinterInstalled()) return FVirtualFormName;
  // The paper's portrait size in whole millimetres.
  gdi::Point size;
  if (FPaperType == pCustom) {
    // A custom extent is turned into portrait order for landscape pages; table rows are already
    // portrait.
    size = ConvertXY(FPageExt.x, FPageExt.y, FUnits, mmHiMetric);
    if (FOrientation == poLandscape) std::swap(size.x, size.y);
  } else {
    const TPaperSize& row = PaperSizes()[FPaperType];
    size = {ConvertUnits(row.Width, 96, row.Units, mmHiMetric), ConvertUnits(row.Height, 96, row.Units, mmHiMetric)};
  }
  // For example, the A4 row of 2100 by 2970 LoMetric becomes 21000 by 29700 HiMetric, which gives
  // 210 by 297.
  const int32_t wMm = WholeMm(size.x, 100), hMm = WholeMm(size.y, 100);
  // For a custom paper the own key is 0, so a form with no paper identifier is preferred among
  // forms of equal size.
  const int32_t ownId = FPaperType == pCustom ? 0 : PaperSizes()[FPaperType].ID;
  const std::vector<TPrinterForm> forms = FPrinter->Forms();
  const TPrinterForm* exact = nullptr;
  const TPrinterForm* swapped = nullptr;
  for (const auto& f : forms) {
    const int32_t fw = WholeMm(f.width, 1000), fh = WholeMm(f.height, 1000);
    if (fw == wMm && fh == hMm) {
      // The form whose key is the paper's own wins over the first of the same size.
      if (exact == nullptr || (f.paperId == ownId && exact->paperId != ownId)) exact = &f;
    } else if (fw == hMm && fh == wMm && swapped == nullptr) {
      swapped = &f;
    }
  }
  if (exact != nullptr) {
    FFormName = exact->name;
    FVirtualFormName.clear();
    return FFormName;
  }
  // A landscape page is marked rotated, and matching a form sideways flips the mark. So a
  // landscape page that matches a form only sideways gets no suffix.
  bool rotated = FOrientation == poLandscape;
  std::u16string name;
  if (swapped != nullptr) {
    name = swapped->name;
    rotated = !rotated;
  } else {
    // Metric units name the size in millimetres; pixels, twips and points follow the locale.
    const bool metric = FUnits == mmLoMetric || FUnits == mmHiMetric ||
                        ((FUnits == mmPixel || FUnits == mmTWIPS || FUnits == mmPoints) && MetricLocale());
    char text[64];
    if (metric) {
      const bool land = FOrientation == poLandscape;
      // Named in the page's own orientation: 210 by 297 in landscape gives "297mm x 210mm", and
      // the rotated mark later appends " Rotated".
      std::snprintf(text, sizeof text, "%umm x %umm", static_cast<unsigned>(land ? hMm : wMm),
                    static_cast<unsigned>(land ? wMm : hMm));
    } else {
      // Hundredths of a millimetre divided by 254 give tenths of an inch. For example, 21590
      // becomes 85, so 8.5; %g prints 11.0 as 11. Inches stay in portrait order.
      const double wIn = std::nearbyint(size.x / 254.0) / 10.0, hIn = std::nearbyint(size.y / 254.0) / 10.0;
      std::snprintf(text, sizeof text, "%g\" x %g\"", wIn, hIn);
    }
    name = gdi::Utf16(text);
  }
  if (rotated) name += u" Rotated";
  FVirtualFormName = name;
  return FVirtualFormName;
}

bool TPrintPreview::IsDummyFormName() {
  // FormName is called first so that the cached names are filled.
  const std::u16string name = FormName();
  return !FVirtualFormName.empty() && SameText(name, FVirtualFormName);
}

void TPrintPreview::SetFormName(const std::u16string& formName) {
  // Ignored when the name already matches (case-insensitive) or when the document is not ready.
  if (SameText(formName, FFormName) || FState != psReady) return;
  int32_t w = 0, h = 0;
  if (!GetFormSize(formName, w, h) || w == 0 || h == 0) return;
  // Form sizes are portrait, so they are swapped for landscape pages.
  if (FOrientation == poLandscape) std::swap(w, h);
  SetPaperSizeOrientation(w, h, FOrientation);
  FFormName = formName;
  FVirtualFormName.clear();
}

bool TPrintPreview::FetchFormNames(std::vector<std::u16string>& formNames) {
  formNames.clear();
  if (!PrinterInstalled()) return false;
  for (const auto& f : FPrinter->Forms())
    if (f.width > 10 && f.height > 10) formNames.push_back(f.name);
  return true;
}

bool TPrintPreview::GetFormSize(const std::u16string& formName, int32_t& formWidth, int32_t& formHeight) {
  if (!PrinterInstalled()) return false;
  for (const auto& f : FPrinter->Forms()) {
    if (!SameText(f.name, formName)) continue;
    // Dividing by 10 turns thousandths of a millimetre into HiMetric hundredths, truncating.
    formWidth = ConvertX(f.width / 10, mmHiMetric, FUnits);
    formHeight = ConvertY(f.height / 10, mmHiMetric, FUnits);
    return true;
  }
  return false;
}

bool TPrintPreview::AddNewForm(const std::u16string& formName, int32_t formWidth, int32_t formHeight) {
  if (!PrinterInstalled()) return false;
  // The reverse scaling, HiMetric times 10; the new form carries no paper identifier.
  TPrinterForm form{formName, ConvertX(formWidth, FUnits, mmHiMetric) * 10,
                    ConvertY(formHeight, FUnits, mmHiMetric) * 10, 0};
  if (!FPrinter->AddForm(form)) return false;
  // A real form now exists under the virtual name, so the virtual cache is cleared.
  if (SameText(formName, FVirtualFormName)) FVirtualFormName.clear();
  return true;
}

bool TPrintPreview::RemoveForm(const std::u16string& formName) {
  if (!PrinterInstalled() || !FPrinter->RemoveForm(formName)) return false;
  // The removed current form's name becomes the virtual name, so FormName keeps returning it.
  if (SameText(formName, FFormName)) {
    FVirtualFormName = FFormName;
    FFormName.clear();
  }
  return true;
}

}  // namespace kavel::preview
