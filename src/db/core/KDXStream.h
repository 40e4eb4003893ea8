#pragma once
// The engine's byte streams: a common base with the position/size contract
// of a classic stream, a memory stream on the engine memory manager, a file
// stream, and a temporary stream that starts in memory and moves to a
// nameless temporary file once it outgrows its limit.
//
// Stored forms (metadata, default values, check limits) are written field
// by field in little-endian order through the typed helpers of the base,
// never by copying a struct. A typed read that runs past the end of the
// data is a corrupted stream and raises, instead of leaving a half-filled
// value behind.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/core/KDXBytes.h"
#include "db/core/KDXConst.h"
#include "platform/os/Env.h"

namespace kdx {

inline constexpr std::int64_t DefaultTemporaryLimit = 1048576;
inline constexpr std::int32_t DefaultMemoryBlockSize = 102400;
inline constexpr std::int32_t DefaultFileBlockSize = 102400;
inline constexpr std::int32_t DefaultTemporaryBlockSize = 102400;

// A stream that holds fewer bytes than its contents claim, or a length or
// count read from it that is impossible, raises kdxErrStreamCorrupted.

enum class TKDXSeekOrigin { soBeginning, soCurrent, soEnd };

class TKDXStream;
using TKDXProgressEvent = std::function<void(TKDXStream& sender, int percentDone)>;

// Contract of every stream: Read and Write move the position by the number
// of bytes they return (fewer than asked only at the end for Read, or on a
// refusal the subclass documents); Seek may go past the end, where a Write
// grows the stream. I/O failures raise EKDXException.
class TKDXStream {
 public:
  virtual ~TKDXStream() = default;
  TKDXStream() = default;
  TKDXStream(const TKDXStream&) = delete;
  TKDXStream& operator=(const TKDXStream&) = delete;

  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TKDXSeekOrigin origin) = 0;
  virtual std::int64_t GetSize() = 0;
  virtual void SetSize(std::int64_t newSize) = 0;

  std::int64_t GetPosition() { return Seek(0, TKDXSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TKDXSeekOrigin::soBeginning); }

  // Typed access for stored forms. ReadBuffer copies exactly `count` bytes
  // or raises kdxErrStreamCorrupted; WriteBuffer writes all of them or raises.
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count);
  // Bytes left to read: lets loaders reject a length or count that the
  // stream cannot possibly hold before they allocate for it.
  std::uint64_t Remaining();
  // Raises kdxErrStreamCorrupted unless `count` more bytes are present;
  // `what` names the item in the message.
  void RequireRemaining(std::uint64_t count, std::string_view what);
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

  // Writes this stream's whole content into `dest` at its position.
  void SaveToStream(TKDXStream& dest);
  // Replaces this stream's content with all of `source`.
  void LoadFromStream(TKDXStream& source);
  // Replaces this stream's content with `source` from its position to its end.
  void LoadFromStreamWithPosition(TKDXStream& source);
  void SaveToFile(const std::string& fileName);
  void LoadFromFile(const std::string& fileName);

  // Callers take the stream's own lock around multi-step use.
  void Lock() { FCSect.lock(); }
  void Unlock() { FCSect.unlock(); }

  std::int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(std::int32_t blockSize) { FBlockSize = blockSize; }
  void SetOnProgress(TKDXProgressEvent handler) { FOnProgress = std::move(handler); }
  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }

 protected:
  void CopyFrom(TKDXStream& source, std::int64_t count);
  void DoProgress(std::int64_t done, std::int64_t total);

  std::recursive_mutex FCSect;
  std::int32_t FBlockSize = DefaultMemoryBlockSize;
  TKDXProgressEvent FOnProgress;
  bool FModified = false;
};

// Exactly `size` bytes or the caller's error code with the stream's state.
void SaveDataToStream(const void* buffer, std::int64_t size, TKDXStream& stream, KDXNativeErrorCode errorCode);
void LoadDataFromStream(void* buffer, std::int64_t size, TKDXStream& stream, KDXNativeErrorCode errorCode);

// A new, empty file "KDX<8 hex>.tmp" in the system's temporary folder.
std::string GetTempFileName();

class TKDXMemoryStream : public TKDXStream {
 public:
  TKDXMemoryStream();
  // A stream holding `bytes`, positioned at its start.
  explicit TKDXMemoryStream(const std::vector<std::uint8_t>& bytes);
  ~TKDXMemoryStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TKDXSeekOrigin origin) override;
  std::int64_t GetSize() override { return FBufferSize; }
  void SetSize(std::int64_t newSize) override;

  const std::uint8_t* Memory() const { return static_cast<const std::uint8_t*>(FBuffer); }
  // A copy of the whole content.
  std::vector<std::uint8_t> Bytes() const;
  std::size_t Position() const { return static_cast<std::size_t>(FPosition); }
  std::int64_t AllocatedSize() const { return FAllocatedBufferSize; }

 private:
  void Reserve(std::int64_t size);

  void* FBuffer = nullptr;
  std::int64_t FBufferSize = 0;
  std::int64_t FAllocatedBufferSize = 0;
  std::int64_t FPosition = 0;
};

// A file of an Env (the real file system unless a caller names another):
// tests put the streams, and the spill files of the tables built on them,
// over memory or over an Env that fails on purpose. A failed read or write
// raises kdxErrStreamIOError with the system's message and its error code.
class TKDXFileStream : public TKDXStream {
 public:
  // fmCreate: always create, read and write, not shared.
  static constexpr std::uint16_t fmCreate = 65280;
  // The open modes: access in the low bits, sharing in 0x10 .. 0x40.
  static constexpr std::uint16_t fmOpenRead = 0x0000, fmOpenWrite = 0x0001, fmOpenReadWrite = 0x0002;
  static constexpr std::uint16_t fmShareExclusive = 0x0010, fmShareDenyWrite = 0x0020, fmShareDenyNone = 0x0040;

  // Opens or creates `fileName` (kdxErrCannotCreateFile / kdxErrCannotOpenFile on failure).
  TKDXFileStream(const std::string& fileName, std::uint16_t mode, kavel::os::Env& env = kavel::os::Env::Posix());
  // A temporary file with no name in `directory`: it is removed when the
  // stream closes, and also if the process dies.
  static std::unique_ptr<TKDXFileStream> CreateTemporary(const std::string& directory,
                                                         kavel::os::Env& env = kavel::os::Env::Posix());
  ~TKDXFileStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TKDXSeekOrigin origin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t newSize) override;

  const std::string& FileName() const { return FFileName; }
  bool IsTemporary() const { return FIsTemporary; }

 private:
  TKDXFileStream() = default;

  std::unique_ptr<kavel::os::EnvFile> FHandle;
  std::string FFileName;
  std::uint16_t FMode = 0;
  bool FIsTemporary = false;
  std::int64_t FPosition = 0;
};

// Past `memoryLimit` bytes the data moves to a nameless temporary file of
// `env` in `directory` (the system's temporary folder when empty). A move or
// a write that fails raises and leaves the bytes written before as they were:
// a failed move keeps them in memory, and the next write that needs the room
// tries the move again.
class TKDXTemporaryStream : public TKDXStream {
 public:
  explicit TKDXTemporaryStream(std::int64_t memoryLimit = DefaultTemporaryLimit, bool disableTempFiles = false,
                               std::string directory = {}, kavel::os::Env& env = kavel::os::Env::Posix());
  ~TKDXTemporaryStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TKDXSeekOrigin origin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t newSize) override;

  bool InMemory() const { return FInMemory; }
  std::int64_t MemoryLimit() const { return FMemoryLimit; }
  // The temporary file once the data moved there; null while in memory.
  const TKDXFileStream* FileStream() const { return FFileStream.get(); }

 private:
  TKDXStream& Current();
  void MoveToFile();

  std::int64_t FMemoryLimit;
  std::unique_ptr<TKDXMemoryStream> FMemoryStream;
  std::unique_ptr<TKDXFileStream> FFileStream;
  std::string FFileName;
  std::string FDirectory;
  kavel::os::Env& FEnv;
  bool FInMemory = true;
  bool FDisableTempFiles;
};

}  // namespace kdx
