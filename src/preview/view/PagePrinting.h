#pragma once
// Printing a list of pages through the document's printer seam, as the
// thumbnail list's "print selected" needs it. The document's own printing
// (progress, per-page choice, print layers) takes its place once it is
// there: the thumbnail list lets its owner route printing elsewhere.

#include "preview/IntegerList.h"
#include "preview/Preview.h"

namespace kavel::preview {

// Prints the pages in list order, each stretched over a whole sheet, in
// grayscale when the document prints in grayscale. False (and no job) when
// the document is busy, no printer is installed or the list names no page
// of the document. A failure aborts the job and is raised.
bool PrintPagesThroughPrinter(TPrintPreview& document, const TIntegerList& pages);

}  // namespace kavel::preview
