// Rich text on preview pages, typeset by the platform's RTF typesetter in the
// document's own unit, so the page records text records at exact positions.

#include <QTextDocument>

#include "platform/rtf/Typesetter.h"
#include "preview/Preview.h"

namespace kavel::preview {

int32_t TPrintPreview::PaintRichText(const gdi::Rect& rect, const QTextDocument& richText, int32_t maxPages,
                                     int32_t* offset) {
  gdi::Canvas* canvas = &RequireCanvas();
  const int end = rtf::DocumentEnd(richText);
  int start = offset != nullptr ? *offset : 0;
  if (start < 0 || start >= end) {
    if (offset != nullptr) *offset = -1;
    return 0;
  }
  // Only a document under way can grow; elsewhere one page is all there is.
  const bool canAddPages = FState == psCreating || FState == psPrinting;
  int32_t pages = 0;
  canvas->DC().SaveDC();
  try {
    for (;;) {
      if (pages > 0) {
        canvas->DC().RestoreDC(-1);
        // NewPage ends this page's canvas: until the next one holds a saved
        // state there is nothing to restore if it fails.
        canvas = nullptr;
        NewPage();
        gdi::Canvas* next = &RequireCanvas();
        next->DC().SaveDC();
        canvas = next;
      }
      const rtf::FormatResult result = rtf::FormatRange(richText, start, rect, canvas->DC(), UnitsPerInchY(), true);
      // No progress (an empty rectangle): stop rather than add pages without end.
      if (!result.placed || result.next <= start) break;
      ++pages;
      start = result.next;
      if (start >= end || (maxPages > 0 && pages >= maxPages) || !canAddPages) break;
    }
  } catch (...) {
    if (canvas != nullptr) canvas->DC().RestoreDC(-1);
    throw;
  }
  canvas->DC().RestoreDC(-1);
  if (offset != nullptr) *offset = start >= end ? -1 : start;
  return pages;
}

int32_t TPrintPreview::GetRichTextRect(gdi::Rect& rect, const QTextDocument& richText, int32_t* offset) {
  gdi::Canvas& canvas = RequireCanvas();
  const int end = rtf::DocumentEnd(richText);
  const int start = offset != nullptr ? *offset : 0;
  if (start < 0 || start >= end) {
    rect.bottom = rect.top;
    if (offset != nullptr) *offset = -1;
    return rect.bottom;
  }
  canvas.DC().SaveDC();
  rtf::FormatResult result;
  try {
    result = rtf::FormatRange(richText, start, rect, canvas.DC(), UnitsPerInchY(), false);
  } catch (...) {
    canvas.DC().RestoreDC(-1);
    throw;
  }
  canvas.DC().RestoreDC(-1);
  rect.bottom = result.placed ? result.bottom : rect.top;
  if (offset != nullptr) *offset = result.next >= end ? -1 : result.next;
  return rect.bottom;
}

}  // namespace kavel::preview
