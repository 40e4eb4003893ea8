/*
 * Keeps int32 values in a vector; every indexed access goes through Check, which throws
 * std::out_of_range, and the stream form is written and read back by SaveToStream and
 * LoadFromStream.
 */
#include "preview/IntegerList.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "preview/PreviewErrors.h"

namespace kavel::preview {

void TIntegerList::Check(int32_t index, bool allowEnd) const {
  // allowEnd admits index == Count, which only Insert uses: with three items Items(3) throws,
  // while Insert(3, v) appends.
  if (index < 0 || index > Count() || (index == Count() && !allowEnd))
    throw std::out_of_range(PreviewMessage(PreviewText::ListIndexOutOfBounds, {std::to_string(index)}));
}

int32_t TIntegerList::Items(int32_t index) const {
  Check(index);
  return items_[static_cast<size_t>(index)];
}
void TIntegerList::SetItems(int32_t index, int32_t value) {
  Check(index);
  items_[static_cast<size_t>(index)] = value;
}
int32_t TIntegerList::Add(int32_t value) {
  items_.push_back(value);
  return Count() - 1;
}
void TIntegerList::Insert(int32_t index, int32_t value) {
  Check(index, true);
  items_.insert(items_.begin() + index, value);
}
int32_t TIntegerList::IndexOf(int32_t value) const {
  const auto it = std::find(items_.begin(), items_.end(), value);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}
int32_t TIntegerList::Remove(int32_t value) {
  // Only the first match goes; later duplicates stay.
  const int32_t i = IndexOf(value);
  if (i >= 0) Delete(i);
  return i;
}
// A stored 0 and an absent value both give 0; Remove's returned index tells them apart.
int32_t TIntegerList::Extract(int32_t value) { return Remove(value) >= 0 ? value : 0; }
void TIntegerList::Delete(int32_t index) {
  Check(index);
  items_.erase(items_.begin() + index);
}
void TIntegerList::Sort() { std::sort(items_.begin(), items_.end()); }

void TIntegerList::LoadFromStream(Stream& stream) {
  // The list is cleared first, so a stream that ends early throws with only the items read so far
  // kept.
  items_.clear();
  const int32_t count = stream.ReadInt32();
  if (count < 0) throw EReadError(PreviewMessage(PreviewText::NegativeListCount));
  // Never trust the count for a reservation: a short stream fails on reading.
  for (int32_t i = 0; i < count; ++i) items_.push_back(stream.ReadInt32());
}

void TIntegerList::SaveToStream(Stream& stream) const {
  stream.WriteInt32(Count());
  for (int32_t v : items_) stream.WriteInt32(v);
}

}  // namespace kavel::preview
