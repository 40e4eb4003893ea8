#pragma once
// The document's printer on a CUPS queue: paper settings translated to and
// from the queue's page sizes, sheets drawn into the queue's spooled job.

#include <memory>
#include <string>

#include "platform/print/CupsPrinter.h"
#include "preview/PreviewPrinter.h"

namespace kavel::preview {

class TCupsPreviewPrinter : public TPreviewPrinter {
 public:
  // The queue `queue`, or the server's default queue when empty; without
  // any queue the printer is not installed.
  explicit TCupsPreviewPrinter(std::string queue = {});

  bool Installed() const override { return printer_.Installed(); }
  gdi::DeviceCaps Caps() const override { return printer_.Caps(); }
  TPrinterPaper Paper() const override { return paper_; }
  void SetPaper(const TPrinterPaper& paper) override;
  void SetTitle(const std::u16string& title) override;
  void BeginDoc() override { printer_.BeginJob(); }
  void NewPage() override { printer_.NewSheet(); }
  void EndDoc() override { printer_.EndJob(); }
  void Abort() override { printer_.AbortJob(); }
  bool Printing() const override { return printer_.Printing(); }
  gdi::DeviceContext& DC() override { return printer_.DC(); }
  std::vector<TPrinterForm> Forms() const override;
  void SetJobOptions(const TPrintJobOptions& options) override;
  int32_t LastJobId() const override { return printer_.LastJobId(); }

  print::CupsPrinter& Queue() { return printer_; }

 private:
  print::CupsPrinter printer_;
  TPrinterPaper paper_;
};

}  // namespace kavel::preview
