#pragma once
// The printer as the preview document sees it: one selected printer, its
// device, its paper settings and a print job of sheets. The printing layer
// implements it over the system's print queues; anything that can take
// drawing calls sheet by sheet can stand in for it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/gdi/DeviceContext.h"
#include "preview/PreviewUnits.h"

namespace kavel::preview {

// The paper part of the printer's settings. A field that is not set is not
// part of the settings (the printer's own default applies).
struct TPrinterPaper {
    std::optional<TPaperOrientation> orientation;
    std::optional<int32_t> paperId;   // the Windows paper identifier; 256 for a user-defined size
    int32_t paperWidth = 0;           // user-defined size, portrait, 0.1 mm
    int32_t paperLength = 0;
    std::optional<std::u16string> formName;  // at most 32 characters
};

class TPreviewPrinter {
public:
    virtual ~TPreviewPrinter() = default;

    // At least one printer exists; every other call needs one.
    virtual bool Installed() const = 0;
    // The selected printer's device: resolution, printable area, sheet size
    // and unprintable margins, in printer pixels, for the current paper.
    virtual gdi::DeviceCaps Caps() const = 0;

    virtual TPrinterPaper Paper() const = 0;
    // Takes the settings for the next job; Caps() follows them.
    virtual void SetPaper(const TPrinterPaper& paper) = 0;

    virtual void SetTitle(const std::u16string& title) = 0;
    // A job starts with its first sheet open.
    virtual void BeginDoc() = 0;
    // Closes the sheet and opens the next one; the device context of the new
    // sheet starts in its default state.
    virtual void NewPage() = 0;
    virtual void EndDoc() = 0;
    virtual void Abort() = 0;
    virtual bool Printing() const = 0;
    // The open sheet; valid between BeginDoc and EndDoc and changed by NewPage.
    virtual gdi::DeviceContext& DC() = 0;
};

}  // namespace kavel::preview
