/*
 * Adapts a CUPS queue to the preview printer interface: paper settings are kept in paper_ and
 * translated into the queue's job paper, queue forms are listed with their paper ids, and job
 * calls pass straight through to the queue. paper_ starts from the queue's default sheet.
 */
#include "preview/CupsPreviewPrinter.h"

#include "platform/gdi/Canvas.h"
#include "platform/text/Codepage.h"
#include "preview/PreviewUnits.h"

namespace kavel::preview {

using text::Utf16ToUtf8;

TCupsPreviewPrinter::TCupsPreviewPrinter(std::string queue) : printer_(std::move(queue)) {
  // An uninstalled queue leaves paper_ at its defaults.
  if (!printer_.Installed()) return;
  // The queue's default sheet, as the printer's settings before anyone sets them.
  const std::string key = printer_.Paper().mediaKey;
  paper_.orientation = poPortrait;
  // A form whose key maps to a known, non-custom paper id is stored by that id; otherwise id 256
  // is stored together with the form's own width and height.
  if (const auto form = printer_.FormNamed(key)) {
    const int32_t id = print::PaperIdOf(form->key);
    if (id != 0 && FindPaperTypeByID(id) != pCustom) {
      paper_.paperId = id;
    } else {
      paper_.paperId = 256;
      paper_.paperWidth = form->width / 100;
      paper_.paperLength = form->height / 100;
    }
    paper_.formName = gdi::Utf16(form->name);
  }
}

void TCupsPreviewPrinter::SetPaper(const TPrinterPaper& paper) {
  // What the settings leave out stays as it was.
  print::JobPaper job = printer_.Paper();
  // An absent orientation counts as portrait.
  job.landscape = paper.orientation.value_or(poPortrait) == poLandscape;
  std::optional<print::QueueForm> form;
  // A form name wins; the paper id is used only when no queue form has that name, and when no
  // queue form matches the size either, the job gets a user-sized sheet with no media key.
  if (paper.formName) form = printer_.FormNamed(Utf16ToUtf8(*paper.formName));
  if (!form && paper.paperId && *paper.paperId != 256) {
    const TPaperType type = FindPaperTypeByID(*paper.paperId);
    if (const auto size = GetPaperTypeSize(type, mmHiMetric)) {
      form = printer_.FormFor(*paper.paperId, size->cx, size->cy);
      if (!form) {
        job.mediaKey.clear();
        job.userWidth = size->cx;
        job.userHeight = size->cy;
      }
    }
  } else if (!form && paper.paperId) {
    // Multiplying by 10 puts the stored width and length on the scale of the mmHiMetric sizes used
    // above, e.g. 2100 becomes 21000.
    form = printer_.FormFor(0, paper.paperWidth * 10, paper.paperLength * 10);
    if (!form) {
      job.mediaKey.clear();
      job.userWidth = paper.paperWidth * 10;
      job.userHeight = paper.paperLength * 10;
    }
  }
  if (form) job.mediaKey = form->key;
  printer_.SetPaper(job);
  paper_ = paper;
  if (form) paper_.formName = gdi::Utf16(form->name);
}

void TCupsPreviewPrinter::SetTitle(const std::u16string& title) { printer_.SetTitle(Utf16ToUtf8(title)); }

std::vector<TPrinterForm> TCupsPreviewPrinter::Forms() const {
  std::vector<TPrinterForm> forms;
  for (const auto& f : printer_.Forms())
    forms.push_back({gdi::Utf16(f.name), f.width, f.height, print::PaperIdOf(f.key)});
  return forms;
}

void TCupsPreviewPrinter::SetJobOptions(const TPrintJobOptions& options) {
  printer_.Options().copies = options.copies;
  printer_.Options().duplex = options.duplex;
}

}  // namespace kavel::preview
