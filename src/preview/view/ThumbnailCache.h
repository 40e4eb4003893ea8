#pragma once
// Rendered thumbnails, bounded in bytes. A document of 10,000 pages must
// scroll with flat memory, so pictures are never kept one per page: the
// least recently used ones leave first once the bound is reached.
//
// Each entry remembers what it was drawn for (size, grayscale, pixel
// ratio); a look-up for anything else misses, so a stale picture is
// never shown after a zoom or colour change.

#include <QImage>
#include <cstdint>
#include <list>
#include <unordered_map>

namespace kavel::preview {

struct TThumbnailKind {
  QSize size;  // in device-independent pixels
  bool gray = false;
  int32_t ratio = 100;  // device pixel ratio x 100
  friend bool operator==(const TThumbnailKind&, const TThumbnailKind&) = default;
};

class TThumbnailCache {
 public:
  static constexpr int64_t kDefaultCapacity = int64_t{16} << 20;

  explicit TThumbnailCache(int64_t capacityBytes = kDefaultCapacity) : FCapacity(capacityBytes) {}

  // The picture of the page at `index` drawn as `kind`, or none; a hit
  // becomes the most recently used.
  const QImage* Find(int32_t index, const TThumbnailKind& kind);
  // A picture larger than the whole capacity is not kept.
  void Put(int32_t index, const TThumbnailKind& kind, QImage image);
  // Pages first..last (indexes) changed.
  void Erase(int32_t first, int32_t last);
  void Clear();

  int64_t Capacity() const { return FCapacity; }
  void SetCapacity(int64_t bytes);
  int64_t Bytes() const { return FBytes; }
  int64_t PeakBytes() const { return FPeakBytes; }
  void ResetPeak() { FPeakBytes = FBytes; }
  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }

 private:
  struct Entry {
    int32_t index;
    TThumbnailKind kind;
    QImage image;
  };
  void Remove(std::list<Entry>::iterator it);
  void Trim();

  int64_t FCapacity;
  int64_t FBytes = 0, FPeakBytes = 0;
  std::list<Entry> FEntries;  // most recently used first
  std::unordered_map<int32_t, std::list<Entry>::iterator> FByIndex;
};

}  // namespace kavel::preview
