#pragma once
// One enhanced-metafile picture held as its bytes. An empty metafile is
// still a valid image (header and end record), so it saves and loads like
// any other page.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gdi/EmfFormat.h"
#include "platform/gdi/EmfRecorder.h"

namespace kavel::gdi {

class Metafile {
 public:
  Metafile();
  // Validates the image (header, record sizes, end record); throws FormatError.
  static Metafile FromBytes(std::vector<uint8_t> bytes);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  const EmfHeader& Header() const { return header_; }
  size_t Size() const { return bytes_.size(); }
  // Frame size in 0.01 mm.
  int32_t MMWidth() const { return header_.frame.right - header_.frame.left; }
  int32_t MMHeight() const { return header_.frame.bottom - header_.frame.top; }
  bool IsBlank() const;

  // Replace the picture; both notify OnChange.
  void Assign(const Metafile& other);
  void SetBytes(std::vector<uint8_t> bytes);

  // Told after every change of the picture ("drawn on or assigned").
  std::function<void()> OnChange;

 private:
  std::vector<uint8_t> bytes_;
  EmfHeader header_;
};

// A recorder whose result goes into a Metafile when closed.
class MetafileCanvas {
 public:
  MetafileCanvas(Metafile& target, const DeviceCaps& reference, FontMeasurer* measurer, std::optional<Rect> frame,
                 std::u16string description = {});
  ~MetafileCanvas();
  MetafileCanvas(const MetafileCanvas&) = delete;
  MetafileCanvas& operator=(const MetafileCanvas&) = delete;
  EmfRecorder& DC() { return recorder_; }
  // Finishes the recording and stores it in the target (once).
  void Close();

 private:
  Metafile& target_;
  EmfRecorder recorder_;
};

}  // namespace kavel::gdi
