#pragma once
// Little-endian byte writing and bounds-checked reading for the binary
// layouts of this layer (metafile records, device-independent bitmaps).

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavel::gdi {

// Raised for any malformed outside bytes: truncated, out of range, inconsistent.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void F32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    U32(u);
  }
  void Bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void PadTo4() { Zeros((4 - out_.size() % 4) % 4); }
  size_t Position() const { return out_.size(); }
  void PatchU32(size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  std::vector<uint8_t>& out_;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data, const char* what = "record") : data_(data), what_(what) {}

  size_t Size() const { return data_.size(); }
  size_t Position() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }
  void Seek(size_t at) {
    if (at > data_.size()) Fail("offset past the end");
    pos_ = at;
  }
  void Need(size_t n) const {
    if (n > Remaining()) Fail("truncated");
  }
  uint8_t U8() {
    Need(1);
    return data_[pos_++];
  }
  uint16_t U16() {
    Need(2);
    const uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    Need(4);
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  float F32() {
    const uint32_t u = U32();
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  std::span<const uint8_t> Bytes(size_t n) {
    Need(n);
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // A sub-range given by an offset and a length read from the data itself.
  std::span<const uint8_t> Slice(uint64_t offset, uint64_t length) const {
    if (offset > data_.size() || length > data_.size() - offset) Fail("offset or length out of range");
    return data_.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
  }
  [[noreturn]] void Fail(const std::string& why) const { throw FormatError(std::string(what_) + ": " + why); }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  const char* what_;
};

}  // namespace kavel::gdi
