#pragma once
// The PDF library (libpagepdf.so, plugins/pagepdf) as the document uses it:
// loaded on first use from the program's own folder, its entry points looked
// up by name. Without the library, or without one of its entries, the PDF
// commands are unavailable and everything else works. A library that also
// has "BeginDocTo" writes through a function of ours, so a PDF is written
// through the document's Env like every other export.

#include <cstdint>
#include <string>

#include "platform/gdi/Metafile.h"
#include "preview/PreviewUnits.h"

namespace kavel::preview {

// The document information every PDF carries (UTF-8).
struct TPDFDocumentInfo {
  std::string Producer, Creator, Author, Subject, Title, Keywords;
  void Assign(const TPDFDocumentInfo& other) { *this = other; }
};

// The paper code the library takes for a paper type; 0 for a size of its own.
int32_t PDFPageSizeOf(TPaperType type);

class TPagePDF {
 public:
  // Loads the library at `libraryPath`; Exists() tells whether that worked.
  explicit TPagePDF(const std::string& libraryPath);
  ~TPagePDF();
  TPagePDF(const TPagePDF&) = delete;
  TPagePDF& operator=(const TPagePDF&) = delete;

  // The program's shared instance: "libpagepdf.so" beside the executable.
  static TPagePDF& Shared();
  static std::string DefaultLibraryPath();

  bool Exists() const { return handle_ != nullptr; }
  const std::string& LibraryPath() const { return path_; }
  // Why the library did not load ("" when it did).
  const std::string& LoadError() const { return loadError_; }

  // Each raises EPDFLibraryError "The PagePDF library is not available"
  // when its entry is missing, and returns the library's result.
  int32_t BeginDoc(const std::string& fileName);
  // The document's bytes go, in order, to `write` (0: all written).
  using WriteFunction = int32_t (*)(void* context, const void* data, int64_t size);
  int32_t BeginDocTo(WriteFunction write, void* context);
  // Whether the library has BeginDocTo.
  bool WritesThrough() const { return pBeginDocTo != nullptr; }
  int32_t EndDoc();
  int32_t NewPage();
  int32_t SetPage(int32_t paperCode, int32_t orientation, int32_t width, int32_t height);
  int32_t SetParameters(int32_t xOffset, int32_t yOffset, double xFactor, double yFactor);
  int32_t RenderMemory(const void* data, int32_t size);
  int32_t RenderFile(const std::string& fileName);
  int32_t RenderMetaFile(const gdi::Metafile& metafile);
  // -1 when the entry is missing.
  int32_t SetDocumentInfo(int32_t code, const std::string& text);
  // Producer, author, creator, subject and title (codes 0 to 4), each
  // only when not empty; the keywords are not sent. Returns the first
  // failing result, else 0; does nothing without the entry.
  int32_t SetDocumentInfoEx(const TPDFDocumentInfo& info);

  // The library's text for a result.
  static std::string ResultText(int32_t result);

 private:
  template <class F>
  F Entry(F entry) const;
  std::string path_;
  std::string loadError_;
  void* handle_ = nullptr;
  int32_t (*pBeginDoc)(const char*) = nullptr;
  int32_t (*pBeginDocTo)(WriteFunction, void*) = nullptr;
  int32_t (*pEndDoc)() = nullptr;
  int32_t (*pNewPage)() = nullptr;
  int32_t (*pPrintPageMemory)(const void*, int32_t) = nullptr;
  int32_t (*pPrintPageFile)(const char*) = nullptr;
  int32_t (*pSetParameters)(int32_t, int32_t, double, double) = nullptr;
  int32_t (*pSetPage)(int32_t, int32_t, int32_t, int32_t) = nullptr;
  int32_t (*pSetDocumentInfo)(int32_t, const char*) = nullptr;
};

}  // namespace kavel::preview
