/*
 * Holds one metafile as its bytes plus the decoded header, always replacing both together and then
 * calling OnChange. A default metafile is the finished recording of an empty frame. MetafileCanvas
 * records into its EmfRecorder and, on Close or destruction, stores the finished bytes in its
 * target once.
 */
#include "platform/gdi/Metafile.h"

namespace kavel::gdi {
namespace {

std::vector<uint8_t> BlankImage() {
  EmfRecorder r(DeviceCaps::Screen(), nullptr, Rect{0, 0, 0, 0});
  return r.Finish();
}

}  // namespace

// bytes_ is declared before header_, so it is already filled when the header decodes it.
Metafile::Metafile() : bytes_(BlankImage()), header_(EmfHeader::DecodeFrom(bytes_)) {}

Metafile Metafile::FromBytes(std::vector<uint8_t> bytes) {
  ValidateEmf(bytes);
  Metafile m;
  // The header is decoded before the move, which leaves `bytes` emptied.
  m.header_ = EmfHeader::DecodeFrom(bytes);
  m.bytes_ = std::move(bytes);
  return m;
}

// At most two records means only the header and the end record.
bool Metafile::IsBlank() const { return header_.records <= 2; }

void Metafile::Assign(const Metafile& other) {
  if (&other != this) {
    bytes_ = other.bytes_;
    header_ = other.header_;
  }
  // OnChange fires even when a metafile is assigned to itself.
  if (OnChange) OnChange();
}

void Metafile::SetBytes(std::vector<uint8_t> bytes) {
  ValidateEmf(bytes);
  header_ = EmfHeader::DecodeFrom(bytes);
  bytes_ = std::move(bytes);
  if (OnChange) OnChange();
}

MetafileCanvas::MetafileCanvas(Metafile& target, const DeviceCaps& reference, FontMeasurer* measurer,
                               std::optional<Rect> frame, std::u16string description)
    : target_(target), recorder_(reference, measurer, frame, std::move(description)) {}

MetafileCanvas::~MetafileCanvas() {
  if (!recorder_.Finished()) {
    try {
      Close();
    } catch (...) {
      // A destructor must not throw; an unfinished recording is simply not stored.
    }
  }
}

void MetafileCanvas::Close() {
  // Once the recorder is finished, later calls return here, so the target is set only once.
  if (recorder_.Finished()) return;
  target_.SetBytes(recorder_.Finish());
}

}  // namespace kavel::gdi
