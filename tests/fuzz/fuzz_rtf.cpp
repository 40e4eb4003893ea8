// Rich text from outside files: the reader must accept any bytes, and the
// typesetter must lay out whatever document comes of them and finish.
#include <QTextDocument>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/FontMeasurer.h"
#include "platform/rtf/RtfReader.h"
#include "platform/rtf/Typesetter.h"

namespace {

// Fixed metrics: no font engine (and no application object) is needed.
class Measurer : public kavel::gdi::FontMeasurer {
 public:
  kavel::gdi::EmMetrics Metrics(const kavel::gdi::LogFont&) override { return {0.8, 0.2}; }
  std::vector<double> Advances(const kavel::gdi::LogFont&, std::u16string_view text) override {
    return std::vector<double>(text.size(), 0.5);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kavel::rtf::ReadResult r = kavel::rtf::ReadRtf(bytes);
  const QTextDocument& doc = *r.document;
  Measurer measurer;
  const int end = kavel::rtf::DocumentEnd(doc);
  int offset = 0;
  // Every page must place something; a page count past the characters is a loop.
  for (int pages = 0; offset < end; ++pages) {
    if (pages > end + 1) __builtin_trap();
    kavel::gdi::EmfRecorder page(kavel::gdi::DeviceCaps::Screen(), &measurer);
    const kavel::rtf::FormatResult f =
        kavel::rtf::FormatRange(doc, offset, kavel::gdi::Rect{100, 100, 2000, 1500}, page, 254, true);
    if (!f.placed || f.next <= offset) __builtin_trap();
    offset = f.next;
    page.Finish();
  }
  return 0;
}
