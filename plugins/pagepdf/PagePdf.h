#pragma once
// The PDF library's eight entry points, and a ninth that starts a document
// written through the caller's own write function instead of into a file
// it names: plain C calling convention, UTF-8 strings, 32-bit results; 0 is
// success and a negative result an error (kPdf* below). One document at a
// time per process. Calls out of order (a page before BeginDoc, a second
// BeginDoc) answer an error, never crash.
//
// Call order: BeginDoc (or BeginDocTo), SetDocumentInfo*, then per page
// [NewPage] SetPage PrintPageM (or PrintPageF), and EndDoc, which finishes
// the document. EndDoc is also the way out after an error: it closes
// whatever is open.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PAGEPDF_API __attribute__((visibility("default")))

enum {
  kPdfOk = 0,
  kPdfOutOfOrder = -1,   // no document open, or one already open
  kPdfBadArgument = -2,  // a null or out-of-range argument
  kPdfFileError = -3,    // the file cannot be created or written
  kPdfBadMetafile = -4,  // the picture is not a readable enhanced metafile
  kPdfInternal = -5,     // anything else (out of memory...)
};

// Starts a document to be written to `fileName`.
PAGEPDF_API int32_t BeginDoc(const char* fileName);
// Receives the document's next `size` bytes, in order, each byte once;
// returns 0 when all of them are written, anything else when not (the
// caller keeps its own reason). After a refusal it is not called again and
// the document's result is kPdfFileError.
typedef int32_t (*PagePdfWrite)(void* context, const void* data, int64_t size);
// Starts a document whose bytes go to `write` with `context`, for a caller
// that writes files its own way. Nothing is read back.
PAGEPDF_API int32_t BeginDocTo(PagePdfWrite write, void* context);
// Finishes and closes the file; kPdfFileError when it could not be written completely.
PAGEPDF_API int32_t EndDoc(void);
// The next picture goes on a new page.
PAGEPDF_API int32_t NewPage(void);
// The size of the page about to be drawn: paper code (0 for a size of its
// own), orientation (0 portrait, 1 landscape), width and height as the page
// lies, in 0.01 mm. A paper code with a zero size takes the paper's size.
PAGEPDF_API int32_t SetPage(int32_t paperCode, int32_t orientation, int32_t width, int32_t height);
// Document information: 0 producer, 1 author, 2 creator, 3 subject, 4 title.
PAGEPDF_API int32_t SetDocumentInfo(int32_t code, const char* text);
// Plays an enhanced metafile held in memory onto the current page, stretched to the page.
PAGEPDF_API int32_t PrintPageM(const void* data, int32_t size);
PAGEPDF_API int32_t PrintPageF(const char* fileName);
// Moves the picture by (x, y) 0.01 mm and scales it by the two factors.
PAGEPDF_API int32_t SetParameters(int32_t xOffset, int32_t yOffset, double xFactor, double yFactor);

#ifdef __cplusplus
}
#endif
