#pragma once
// The one byte codec: little-endian loads and stores, byte writing and
// bounds-checked reading for every binary layout we store or receive:
// metafile records and bitmaps, page files, page headers, table pages,
// journal, BLOB and lock structures. Outside bytes are only ever read through ByteReader, so a
// length or offset taken from the data can never reach past the data.
//
// A reader reports malformed bytes through its fail function. The default
// throws FormatError; a layer with its own error type (the database engine
// raises its corruption error) passes a function that throws that instead.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavel::os {

// Little-endian loads and stores on raw memory whose bounds the caller has
// already established (record buffers, keys, a checked page): the fast path
// of the same codec. Bytes whose extent comes from outside go through
// ByteReader instead.
static_assert(std::endian::native == std::endian::little,
              "stored forms are little-endian; this build assumes a little-endian host");
inline uint16_t LoadU16(const void* p) noexcept {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t LoadU32(const void* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t LoadU64(const void* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void StoreU16(void* p, uint16_t v) noexcept { std::memcpy(p, &v, 2); }
inline void StoreU32(void* p, uint32_t v) noexcept { std::memcpy(p, &v, 4); }
inline void StoreU64(void* p, uint64_t v) noexcept { std::memcpy(p, &v, 8); }
inline int16_t LoadI16(const void* p) noexcept { return static_cast<int16_t>(LoadU16(p)); }
inline int32_t LoadI32(const void* p) noexcept { return static_cast<int32_t>(LoadU32(p)); }
inline int64_t LoadI64(const void* p) noexcept { return static_cast<int64_t>(LoadU64(p)); }
inline void StoreI16(void* p, int16_t v) noexcept { StoreU16(p, static_cast<uint16_t>(v)); }
inline void StoreI32(void* p, int32_t v) noexcept { StoreU32(p, static_cast<uint32_t>(v)); }
inline void StoreI64(void* p, int64_t v) noexcept { StoreU64(p, static_cast<uint64_t>(v)); }

// Raised for any malformed outside bytes: truncated, out of range, inconsistent.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Called with what is being read and why it is malformed; must throw.
using ByteFailFn = void (*)(const char* what, const std::string& why);

[[noreturn]] inline void ThrowFormatError(const char* what, const std::string& why) {
  throw FormatError(std::string(what) + ": " + why);
}

// Appends to a growing buffer (records whose size is known only at the end).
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
    if (at > out_.size() || out_.size() - at < 4) throw std::out_of_range("ByteWriter::PatchU32 past the end");
    for (size_t i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  std::vector<uint8_t>& out_;
};

// Stores at named offsets of a fixed block (a page header, a page's data
// area). A store outside the block is a programming error, not bad data,
// so it throws std::out_of_range whatever the reader's fail function.
class SpanWriter {
 public:
  explicit SpanWriter(std::span<uint8_t> data) : data_(data) {}
  size_t Size() const { return data_.size(); }
  void U8At(size_t at, uint8_t v) { Place(at, 1)[0] = v; }
  void U16At(size_t at, uint16_t v) { Put(at, v, 2); }
  void U32At(size_t at, uint32_t v) { Put(at, v, 4); }
  void U64At(size_t at, uint64_t v) { Put(at, v, 8); }
  void I16At(size_t at, int16_t v) { U16At(at, static_cast<uint16_t>(v)); }
  void I32At(size_t at, int32_t v) { U32At(at, static_cast<uint32_t>(v)); }
  void I64At(size_t at, int64_t v) { U64At(at, static_cast<uint64_t>(v)); }
  void BytesAt(size_t at, std::span<const uint8_t> b) {
    if (!b.empty()) std::memcpy(Place(at, b.size()), b.data(), b.size());
  }
  void ZerosAt(size_t at, size_t n) {
    if (n != 0) std::memset(Place(at, n), 0, n);
  }

 private:
  uint8_t* Place(size_t at, size_t n) {
    if (at > data_.size() || n > data_.size() - at) throw std::out_of_range("SpanWriter: store past the end");
    return data_.data() + at;
  }
  void Put(size_t at, uint64_t v, size_t n) {
    // Little-endian: the low `n` bytes of `v` are its first `n` bytes.
    std::memcpy(Place(at, n), &v, n);
  }
  std::span<uint8_t> data_;
};

// Reads outside bytes either in sequence (U16(), Bytes(n)) or at named
// offsets (U16At(kOffset)); every read is checked against the data's end.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data, const char* what = "record", ByteFailFn fail = ThrowFormatError)
      : data_(data), what_(what), fail_(fail) {}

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
  uint8_t U8() { return static_cast<uint8_t>(Next(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Next(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Next(4)); }
  uint64_t U64() { return Next(8); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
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

  uint8_t U8At(size_t at) const { return static_cast<uint8_t>(Load(at, 1)); }
  uint16_t U16At(size_t at) const { return static_cast<uint16_t>(Load(at, 2)); }
  uint32_t U32At(size_t at) const { return static_cast<uint32_t>(Load(at, 4)); }
  uint64_t U64At(size_t at) const { return Load(at, 8); }
  int16_t I16At(size_t at) const { return static_cast<int16_t>(U16At(at)); }
  int32_t I32At(size_t at) const { return static_cast<int32_t>(U32At(at)); }
  int64_t I64At(size_t at) const { return static_cast<int64_t>(U64At(at)); }
  std::span<const uint8_t> BytesAt(size_t at, size_t n) const { return Slice(at, n); }

  // A sub-range given by an offset and a length read from the data itself.
  std::span<const uint8_t> Slice(uint64_t offset, uint64_t length) const {
    if (offset > data_.size() || length > data_.size() - offset) Fail("offset or length out of range");
    return data_.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
  }
  [[noreturn]] void Fail(const std::string& why) const {
    fail_(what_, why);
    ThrowFormatError(what_, why);  // a fail function that returns still stops the read
  }

 private:
  uint64_t Load(size_t at, size_t n) const {
    auto s = Slice(at, n);
    uint64_t v = 0;
    std::memcpy(&v, s.data(), n);  // little-endian host: the low bytes
    return v;
  }
  uint64_t Next(size_t n) {
    Need(n);
    const uint64_t v = Load(pos_, n);
    pos_ += n;
    return v;
  }
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  const char* what_;
  ByteFailFn fail_;
};

}  // namespace kavel::os
