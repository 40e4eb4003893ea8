// Feeds arbitrary bytes to the page-file loader, then fetches every page it
// accepted. Failures must be the load error or a stream or format error.

#include <cstddef>
#include <cstdint>

#include "platform/gdi/Bytes.h"
#include "preview/PageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavel::preview::MemoryStream stream(std::vector<uint8_t>(data, data + size));
  kavel::preview::TMetafileList pages;
  pages.SetCacheSize(2);
  try {
    kavel::preview::LoadPageStream(stream, pages);
    for (int32_t i = 0; i < pages.Count(); ++i) (void)pages.Metafiles(i).Bytes().size();
    kavel::preview::MemoryStream out;
    pages.SaveToStream(out);
  } catch (const kavel::preview::EPreviewLoadError&) {
  } catch (const kavel::preview::EStreamError&) {
  } catch (const kavel::gdi::FormatError&) {
  }
  return 0;
}
