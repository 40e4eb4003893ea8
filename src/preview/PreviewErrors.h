#pragma once
// Errors of the print preview engine.

#include <stdexcept>
#include <string>

namespace kavel::preview {

class EPrintPreviewError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A page file or page list that cannot be taken in.
class EPreviewLoadError : public EPrintPreviewError {
 public:
  EPreviewLoadError() : EPrintPreviewError("The content cannot be loaded") {}
};

// Loading or saving pages stopped at the user's request; the pages in
// memory and the file on disk are as they were before.
class EPreviewAborted : public EPrintPreviewError {
 public:
  EPreviewAborted() : EPrintPreviewError("Cancelled") {}
};

// The PDF library is missing or failed.
class EPDFLibraryError : public EPrintPreviewError {
 public:
  using EPrintPreviewError::EPrintPreviewError;
};

// A page canvas could not be made or closed.
class EOutOfMemory : public std::runtime_error {
 public:
  EOutOfMemory() : std::runtime_error("There is not enough memory to create a new page") {}
};

}  // namespace kavel::preview
