#pragma once
// Byte streams for the engine's stored forms.
//
// Metadata, default values and check limits are written field by field in
// little-endian order through these helpers, never by copying a struct,
// so the bytes do not depend on this compiler's layout or padding. A read
// that runs past the end of the data is a corrupted stream and raises,
// instead of leaving a half-filled value behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/core/KDXEndian.h"

namespace kdx {

// Raised (as EKDXException) when a stream holds fewer bytes than its
// contents claim or a length or count read from it is impossible.
constexpr std::int32_t kdxErrStreamCorrupted = 30900;

class TKDXStream {
 public:
  virtual ~TKDXStream() = default;

  // Copies exactly `count` bytes or raises kdxErrStreamCorrupted.
  virtual void ReadBuffer(void* buffer, std::size_t count) = 0;
  virtual void WriteBuffer(const void* buffer, std::size_t count) = 0;
  // Bytes left to read: lets loaders reject a length or count that the
  // stream cannot possibly hold before they allocate for it.
  virtual std::uint64_t Remaining() const = 0;

  std::uint8_t ReadUInt8();
  std::uint16_t ReadUInt16();
  std::uint32_t ReadUInt32();
  std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadUInt32()); }
  std::uint64_t ReadUInt64();
  std::int64_t ReadInt64() { return static_cast<std::int64_t>(ReadUInt64()); }
  bool ReadBool() { return ReadUInt8() != 0; }

  void WriteUInt8(std::uint8_t v) { WriteBuffer(&v, 1); }
  void WriteUInt16(std::uint16_t v);
  void WriteUInt32(std::uint32_t v);
  void WriteInt32(std::int32_t v) { WriteUInt32(static_cast<std::uint32_t>(v)); }
  void WriteUInt64(std::uint64_t v);
  void WriteInt64(std::int64_t v) { WriteUInt64(static_cast<std::uint64_t>(v)); }
  void WriteBool(bool v) { WriteUInt8(v ? 1 : 0); }

  // Raises kdxErrStreamCorrupted unless `count` more bytes are present;
  // `what` names the item in the message.
  void RequireRemaining(std::uint64_t count, std::string_view what) const;
};

// A growable in-memory stream; reads start at position 0.
class TKDXMemoryStream : public TKDXStream {
 public:
  TKDXMemoryStream() = default;
  explicit TKDXMemoryStream(std::vector<std::uint8_t> bytes) : FBytes(std::move(bytes)) {}

  void ReadBuffer(void* buffer, std::size_t count) override;
  void WriteBuffer(const void* buffer, std::size_t count) override;
  std::uint64_t Remaining() const override { return FBytes.size() - FPosition; }

  const std::vector<std::uint8_t>& Bytes() const { return FBytes; }
  std::size_t Position() const { return FPosition; }
  void SetPosition(std::size_t position);

 private:
  std::vector<std::uint8_t> FBytes;
  std::size_t FPosition = 0;
};

}  // namespace kdx
