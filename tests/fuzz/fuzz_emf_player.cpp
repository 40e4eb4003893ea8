// Feeds arbitrary bytes to the metafile player, as a page of a page file
// would reach it. Any failure must be a FormatError; sanitizers catch the
// rest, and the fuzzer's time and memory limits catch work or memory that
// the input's size does not bound.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/EmfPlayer.h"

namespace {

// Keeps nothing, but every drawing call goes through the device context.
class NullDC : public kavel::gdi::DeviceContext {
 public:
  NullDC() : DeviceContext(kavel::gdi::DeviceCaps::Screen(), nullptr) {}

 protected:
  void RenderPath(const kavel::gdi::Path&, bool, bool) override {}
  void RenderText(const kavel::gdi::TextRun&) override {}
  void RenderImage(const kavel::gdi::RectF&, const kavel::gdi::Image&, const kavel::gdi::Rect&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    NullDC dc;
    kavel::gdi::PlayEnhMetaFile(dc, std::span<const uint8_t>(data, size), {0, 0, 1000, 1000});
  } catch (const kavel::gdi::FormatError&) {
  }
  return 0;
}
