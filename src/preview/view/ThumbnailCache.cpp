/*
 * Keeps pictures in a list ordered from most to least recently used, plus a map from page index to
 * list position, so look-ups and removals need no search. Find hits and Put both leave the entry
 * at the front, and Trim drops entries from the back until the byte total fits. Every removal goes
 * through Remove, which keeps the byte count, map and list in step.
 */
#include "preview/view/ThumbnailCache.h"

#include <vector>

namespace kavel::preview {

const QImage* TThumbnailCache::Find(int32_t index, const TThumbnailKind& kind) {
  const auto found = FByIndex.find(index);
  // A mismatched kind misses but leaves the stale entry in place until a Put for that index
  // replaces it.
  if (found == FByIndex.end() || !(found->second->kind == kind)) return nullptr;
  FEntries.splice(FEntries.begin(), FEntries, found->second);
  return &found->second->image;
}

void TThumbnailCache::Put(int32_t index, const TThumbnailKind& kind, QImage image) {
  // The older entry for the index goes first, even when the new picture then proves too large to
  // keep.
  if (const auto old = FByIndex.find(index); old != FByIndex.end()) Remove(old->second);
  const int64_t bytes = image.sizeInBytes();
  if (bytes > FCapacity) return;
  FEntries.push_front({index, kind, std::move(image)});
  FByIndex[index] = FEntries.begin();
  FBytes += bytes;
  Trim();
  FPeakBytes = std::max(FPeakBytes, FBytes);
}

void TThumbnailCache::Remove(std::list<Entry>::iterator it) {
  FBytes -= it->image.sizeInBytes();
  FByIndex.erase(it->index);
  FEntries.erase(it);
}

void TThumbnailCache::Trim() {
  while (FBytes > FCapacity && !FEntries.empty()) Remove(std::prev(FEntries.end()));
}

void TThumbnailCache::Erase(int32_t first, int32_t last) {
  // Walk the entries, not the range: the range may span every page of a large document.
  std::vector<std::list<Entry>::iterator> gone;
  for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
    if (it->index >= first && it->index <= last) gone.push_back(it);
  for (auto it : gone) Remove(it);
}

void TThumbnailCache::Clear() {
  FEntries.clear();
  FByIndex.clear();
  FBytes = 0;
}

void TThumbnailCache::SetCapacity(int64_t bytes) {
  FCapacity = std::max<int64_t>(0, bytes);
  Trim();
}

}  // namespace kavel::preview
