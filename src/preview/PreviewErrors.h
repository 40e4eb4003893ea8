#pragma once
// Errors of the print preview engine, and its texts, each written once and
// raised by name. "%1", "%2" ... stand for the arguments in order.

#include <stdexcept>
#include <string>

#include "platform/os/MessageText.h"

namespace kavel::preview {

// T(Name, "text")
#define KAVEL_PREVIEW_TEXTS(T)                                                              \
  T(ContentCannotBeLoaded, "The content cannot be loaded")                                  \
  T(Cancelled, "Cancelled")                                                                 \
  T(NotEnoughMemory, "There is not enough memory to create a new page")                     \
  T(ListIndexOutOfBounds, "List index out of bounds (%1)")                                  \
  T(NegativeListCount, "Stream read error: negative list count")                            \
  T(PageNotInMemory, "page is not in memory")                                               \
  T(PagesTooLarge, "Stream write error: the pages exceed 2 GiB and cannot be saved")        \
  T(PrinterChangeWhilePrinting, "The printer cannot change while a document is printing")   \
  T(NoPageBeingDrawn, "No page is being drawn")                                             \
  T(LoadWhileMaking, "Pages cannot be loaded while they are being made")                    \
  T(SaveWhileMaking, "The pages cannot be saved while they are being made")                 \
  T(CannotCreateFile, "Cannot create file \"%1\"")                                          \
  T(CannotCreateFileBecause, "Cannot create file \"%1\". %2")                               \
  T(CannotOpenFile, "Cannot open file \"%1\"")                                              \
  T(CannotOpenFileBecause, "Cannot open file \"%1\". %2")                                   \
  T(PdfLibraryMissing, "The PagePDF library is not available")                              \
  T(CannotSaveAsPdf, "Cannot save \"%1\" as PDF: %2")                                       \
  T(TiffResolution, "The TIFF resolution must be between 1 and %1 dpi")                     \
  T(CannotWriteTiff, "Cannot write \"%1\" as TIFF")                                         \
  T(CannotWriteTiffBecause, "Cannot write \"%1\" as TIFF: %2")                              \
  T(TiffTooManyPages, "Cannot write \"%1\" as TIFF: a TIFF file holds at most 65535 pages") \
  T(NoPageWritten, "no page was written to %1")                                             \
  T(PageDoesNotExist, "Page %1 does not exist")                                             \
  T(InvalidStreamPosition, "Invalid stream position")                                       \
  T(InvalidStreamSize, "Invalid stream size")                                               \
  T(StreamReadError, "Stream read error")                                                   \
  T(StreamReadErrorBecause, "Stream read error: %1")                                        \
  T(StreamWriteError, "Stream write error")                                                 \
  T(StreamWriteErrorBecause, "Stream write error: %1")

KAVEL_TEXT_LIST(PreviewText, PreviewMessage, KAVEL_PREVIEW_TEXTS)

class EPrintPreviewError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A page file or page list that cannot be taken in.
class EPreviewLoadError : public EPrintPreviewError {
 public:
  EPreviewLoadError() : EPrintPreviewError(PreviewMessage(PreviewText::ContentCannotBeLoaded)) {}
};

// Loading or saving pages stopped at the user's request; the pages in
// memory and the file on disk are as they were before.
class EPreviewAborted : public EPrintPreviewError {
 public:
  EPreviewAborted() : EPrintPreviewError(PreviewMessage(PreviewText::Cancelled)) {}
};

// The PDF library is missing or failed.
class EPDFLibraryError : public EPrintPreviewError {
 public:
  using EPrintPreviewError::EPrintPreviewError;
};

// A page canvas could not be made or closed.
class EOutOfMemory : public std::runtime_error {
 public:
  EOutOfMemory() : std::runtime_error(PreviewMessage(PreviewText::NotEnoughMemory)) {}
};

}  // namespace kavel::preview
