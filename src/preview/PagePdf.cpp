/*
 * Binds the PDF library's entry points at run time and wraps each one in a method that raises
 * EPDFLibraryError when its entry is missing. The constructor opens the library once and looks up
 * every name. A failed open records the loader's message and leaves all entries null. Callers
 * drive a document through the wrappers and pass the returned codes to ResultText for a readable
 * message.
 */
#include "preview/PagePdf.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "preview/PreviewErrors.h"

namespace kavel::preview {

namespace {

template <class F>
void Bind(void* handle, const char* name, F& entry) {
  // A missing name leaves its entry empty; the wrapper then refuses the call.
  entry = reinterpret_cast<F>(dlsym(handle, name));
}
}  // namespace

int32_t PDFPageSizeOf(TPaperType type) {
  switch (type) {
    case pLetter: return 1;
    case pA4: return 2;
    case pA3: return 3;
    case pLegal: return 4;
    case pB5: return 5;
    case pA5: return 9;
    case pB4: return 8;
    case pFolio: return 10;
    case pExecutive: return 11;
    case pEnvB4: return 12;
    case pEnvB5: return 13;
    case pEnvDL: return 15;
    case pEnvMonarch: return 16;
    default: return 0;
  }
}

TPagePDF::TPagePDF(const std::string& libraryPath) : path_(libraryPath) {
  // RTLD_NOW resolves all of the library's symbols at load time, so a broken library fails here
  // rather than at its first call; RTLD_LOCAL keeps its symbols out of the program's global
  // namespace.
  handle_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlerror gives the loader's text for the failure, or null when it has none; in that case the
    // message names the path.
    const char* why = dlerror();
    loadError_ = why != nullptr ? why : "cannot load " + libraryPath;
    return;
  }
  Bind(handle_, "BeginDoc", pBeginDoc);
  Bind(handle_, "BeginDocTo", pBeginDocTo);
  Bind(handle_, "EndDoc", pEndDoc);
  Bind(handle_, "NewPage", pNewPage);
  Bind(handle_, "PrintPageM", pPrintPageMemory);
  Bind(handle_, "PrintPageF", pPrintPageFile);
  Bind(handle_, "SetParameters", pSetParameters);
  Bind(handle_, "SetPage", pSetPage);
  Bind(handle_, "SetDocumentInfo", pSetDocumentInfo);
}

TPagePDF::~TPagePDF() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::string TPagePDF::DefaultLibraryPath() {
  char exe[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // When the link cannot be read, the bare name is returned, and dlopen then searches its usual
  // directories.
  if (n <= 0) return "libpagepdf.so";
  std::string folder(exe, static_cast<size_t>(n));
  // Cutting after the last slash keeps the folder together with its trailing separator.
  folder.erase(folder.rfind('/') + 1);
  return folder + "libpagepdf.so";
}

TPagePDF& TPagePDF::Shared() {
  // A function-local static is built on the first call only, once even with concurrent callers,
  // and its destructor closes the library at program exit.
  static TPagePDF instance(DefaultLibraryPath());
  return instance;
}

template <class F>
F TPagePDF::Entry(F entry) const {
  // Checked at each call, so a library that lacks one entry still serves the rest.
  if (entry == nullptr) throw EPDFLibraryError(PreviewMessage(PreviewText::PdfLibraryMissing));
  return entry;
}

int32_t TPagePDF::BeginDoc(const std::string& fileName) { return Entry(pBeginDoc)(fileName.c_str()); }
int32_t TPagePDF::BeginDocTo(WriteFunction write, void* context) { return Entry(pBeginDocTo)(write, context); }
int32_t TPagePDF::EndDoc() { return Entry(pEndDoc)(); }
int32_t TPagePDF::NewPage() { return Entry(pNewPage)(); }
int32_t TPagePDF::SetPage(int32_t paperCode, int32_t orientation, int32_t width, int32_t height) {
  return Entry(pSetPage)(paperCode, orientation, width, height);
}
int32_t TPagePDF::SetParameters(int32_t xOffset, int32_t yOffset, double xFactor, double yFactor) {
  return Entry(pSetParameters)(xOffset, yOffset, xFactor, yFactor);
}
int32_t TPagePDF::RenderMemory(const void* data, int32_t size) { return Entry(pPrintPageMemory)(data, size); }
int32_t TPagePDF::RenderFile(const std::string& fileName) { return Entry(pPrintPageFile)(fileName.c_str()); }

int32_t TPagePDF::RenderMetaFile(const gdi::Metafile& metafile) {
  const auto& bytes = metafile.Bytes();
  // The library takes a 32-bit size, so a larger picture gets -2 without the library being called.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return -2;
  return RenderMemory(bytes.data(), static_cast<int32_t>(bytes.size()));
}

int32_t TPagePDF::SetDocumentInfo(int32_t code, const std::string& text) {
  // Unlike the other wrappers, a missing entry here gives a result instead of an exception.
  if (pSetDocumentInfo == nullptr) return -1;
  return pSetDocumentInfo(code, text.c_str());
}

int32_t TPagePDF::SetDocumentInfoEx(const TPDFDocumentInfo& info) {
  if (pSetDocumentInfo == nullptr) return 0;
  // A field's position in this array is the code it is sent with: producer 0, author 1, creator 2,
  // subject 3, title 4.
  const std::string* fields[] = {&info.Producer, &info.Author, &info.Creator, &info.Subject, &info.Title};
  int32_t result = 0;
  for (int32_t code = 0; code < 5; ++code) {
    if (fields[code]->empty()) continue;
    const int32_t r = SetDocumentInfo(code, *fields[code]);
    // Only the first failure is kept; the fields after it are still sent.
    if (r < 0 && result == 0) result = r;
  }
  return result;
}

std::string TPagePDF::ResultText(int32_t result) {
  switch (result) {
    case 0: return "no error";
    case -1: return "the PDF library was called out of order";
    case -2: return "the PDF library refused an argument";
    case -3: return "the file cannot be written";
    case -4: return "a page is not a readable metafile";
    default: return "the PDF library failed (" + std::to_string(result) + ")";
  }
}

}  // namespace kavel::preview
