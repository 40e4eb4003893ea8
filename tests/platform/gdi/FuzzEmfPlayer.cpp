// Feeds arbitrary bytes to the metafile player and the DIB decoder. Any
// failure must be a FormatError; sanitizers catch the rest.

#include <cstddef>
#include <cstdint>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/Dib.h"
#include "platform/gdi/EmfPlayer.h"

namespace {

// Discards everything it is asked to draw, so playback exercises only record parsing and
// device-context state.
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
    std::span<const uint8_t> bytes(data, size);
    try {
        NullDC dc;
        // Only FormatError is swallowed; any other exception leaves the fuzzer and counts as a
        // failure.
        kavel::gdi::PlayEnhMetaFile(dc, bytes, {0, 0, 1000, 1000});
    } catch (const kavel::gdi::FormatError&) {
    }
    if (size > 40) {
        try {
            // The info part ends at 40 + size % 64 bytes, or at 40 when that passes the end: size
            // 100 splits at 76, size 41 at 40, leaving one byte of bits.
            kavel::gdi::DecodeDib(bytes.first(40 + size % 64 > size ? 40 : 40 + size % 64),
                                  bytes.subspan(40 + size % 64 > size ? 40 : 40 + size % 64));
        } catch (const kavel::gdi::FormatError&) {
        }
    }
    return 0;
}
