#pragma once
// A list of 32-bit integers. Its stream form is the count followed by the
// items (all little-endian 32-bit), so a saved list reloads with its values.

#include <cstdint>
#include <vector>

#include "preview/Stream.h"

namespace kavel::preview {

class TIntegerList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Throws std::out_of_range ("List index out of bounds (%d)") for a bad index.
  int32_t Items(int32_t index) const;
  void SetItems(int32_t index, int32_t value);
  int32_t Add(int32_t value);
  void Insert(int32_t index, int32_t value);
  // Removes the first occurrence; returns its index or -1.
  int32_t Remove(int32_t value);
  // Removes the first occurrence and returns the value, or 0 when absent.
  int32_t Extract(int32_t value);
  void Delete(int32_t index);
  int32_t IndexOf(int32_t value) const;
  int32_t First() const { return Items(0); }
  int32_t Last() const { return Items(Count() - 1); }
  // Ascending. Compares with a < b, not by subtraction, so that values far
  // apart (whose difference overflows) still sort correctly.
  void Sort();
  void Clear() { items_.clear(); }
  void LoadFromStream(Stream& stream);
  void SaveToStream(Stream& stream) const;

 private:
  void Check(int32_t index, bool allowEnd = false) const;
  std::vector<int32_t> items_;
};

}  // namespace kavel::preview
