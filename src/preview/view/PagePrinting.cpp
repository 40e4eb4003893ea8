/*
 * Runs a print job over a list of page numbers through the document's printer, skipping numbers
 * without a page and starting a new sheet only between printed pages.
 */
#include "preview/view/PagePrinting.h"

namespace kavel::preview {

bool PrintPagesThroughPrinter(TPrintPreview& document, const TIntegerList& pages) {
    if (document.State() != psReady || !document.PrinterInstalled()) return false;
    bool any = false;
    // Stops at the first existing page, so no job is begun when none would print.
    for (int32_t k = 0; k < pages.Count() && !any; ++k) any = document.Pages(pages.Items(k)) != nullptr;
    if (!any) return false;
    TPreviewPrinter& printer = *document.Printer();
    // The document's options go to the printer unless it uses the printer's own.
    if (!document.UsePrinterOptions()) document.SetPrinterOptions();
    printer.SetTitle(document.PrintJobTitle());
    printer.BeginDoc();
    try {
        bool first = true;
        for (int32_t k = 0; k < pages.Count(); ++k) {
            const int32_t pageNo = pages.Items(k);
            if (document.Pages(pageNo) == nullptr) continue;
            if (!first) printer.NewPage();
            first = false;
            const gdi::DeviceCaps caps = printer.Caps();
            // Device (0, 0) is the printable origin; the sheet starts before it.
            const gdi::Rect sheet{-caps.physicalOffsetX, -caps.physicalOffsetY,
                                  caps.physicalWidth - caps.physicalOffsetX, caps.physicalHeight - caps.physicalOffsetY};
            gdi::Canvas canvas(printer.DC());
            document.DrawPage(pageNo, canvas, sheet, (document.Grayscale() & gsPrint) != 0);
        }
        printer.EndDoc();
    } catch (...) {
        // The job is aborted before the error propagates.
        printer.Abort();
        throw;
    }
    return true;
}

}  // namespace kavel::preview
