#pragma once
// The printer as the preview document sees it: one selected printer, its
// device, its paper settings and a print job of sheets. The printing layer
// implements it over the system's print queues; anything that can take
// drawing calls sheet by sheet can stand in for it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/DeviceContext.h"
#include "preview/PreviewUnits.h"

namespace kavel::preview {

// The paper part of the printer's settings. A field that is not set is not
// part of the settings (the printer's own default applies).
struct TPrinterPaper {
  std::optional<TPaperOrientation> orientation;
  std::optional<int32_t> paperId;  // the Windows paper identifier; 256 for a user-defined size
  int32_t paperWidth = 0;          // user-defined size, portrait, 0.1 mm
  int32_t paperLength = 0;
  std::optional<std::u16string> formName;  // at most 32 characters
};

// A paper size the printer offers under a name (on CUPS: a page size of the queue).
struct TPrinterForm {
  std::u16string name;
  int32_t width = 0, height = 0;  // portrait, 0.001 mm
  // The Windows paper identifier whose own form this is (the queue's
  // "Letter", not its "ANSI A" of the same size); 0 for none.
  int32_t paperId = 0;
};

// How a job is printed besides its paper.
struct TPrintJobOptions {
  int32_t copies = 1;
  bool duplex = false;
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

  // The printer's forms; none when it has no named sizes.
  virtual std::vector<TPrinterForm> Forms() const { return {}; }
  // A printer whose forms are fixed answers false ("not supported").
  virtual bool AddForm(const TPrinterForm& /*form*/) { return false; }
  virtual bool RemoveForm(const std::u16string& /*name*/) { return false; }
  virtual void SetJobOptions(const TPrintJobOptions& /*options*/) {}
  // The id the print system gave the last job that EndDoc handed over; 0 for none.
  virtual int32_t LastJobId() const { return 0; }
};

}  // namespace kavel::preview
