#pragma once
// Byte streams with a position, as the page store reads and writes them:
// memory, files and the delete-on-close scratch file. Reads are complete or
// throw EReadError; writes are complete or throw EWriteError.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/Env.h"
#include "preview/PreviewErrors.h"

namespace kavel::preview {

class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError(PreviewMessage(PreviewText::StreamReadError)) {}
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  EWriteError() : EStreamError(PreviewMessage(PreviewText::StreamWriteError)) {}
  using EStreamError::EStreamError;
};

class Stream {
 public:
  virtual ~Stream() = default;
  virtual void ReadBuffer(void* buffer, size_t count) = 0;
  virtual void WriteBuffer(const void* buffer, size_t count) = 0;
  virtual int64_t Position() const = 0;
  virtual void Seek(int64_t position) = 0;
  virtual int64_t Size() const = 0;
  // Cuts or extends the stream; the position is kept unless it lies beyond.
  virtual void SetSize(int64_t size) = 0;

  int32_t ReadInt32();
  void WriteInt32(int32_t v);
  // Copies `count` bytes from the current position of `source`, in chunks of up to 1 MiB.
  void CopyFrom(Stream& source, int64_t count);
};

class MemoryStream : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void ReadBuffer(void* buffer, size_t count) override;
  void WriteBuffer(const void* buffer, size_t count) override;
  int64_t Position() const override { return pos_; }
  void Seek(int64_t position) override;
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  void SetSize(int64_t size) override;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
};

// A stream over an open file of an Env; OsError from reads and writes
// become EReadError/EWriteError carrying the system's message.
class FileStream : public Stream {
 public:
  explicit FileStream(std::unique_ptr<os::EnvFile> file) : file_(std::move(file)) {}
  // Open for reading, others may read but not write. Throws EFOpenError.
  static std::unique_ptr<FileStream> OpenRead(const std::string& path, os::Env& env = os::Env::Posix());
  // Created anew (emptied if present), others denied all access. Throws EFCreateError.
  static std::unique_ptr<FileStream> Create(const std::string& path, os::Env& env = os::Env::Posix());

  void ReadBuffer(void* buffer, size_t count) override;
  void WriteBuffer(const void* buffer, size_t count) override;
  int64_t Position() const override { return pos_; }
  void Seek(int64_t position) override;
  int64_t Size() const override;
  void SetSize(int64_t size) override;
  os::EnvFile& File() { return *file_; }

 private:
  std::unique_ptr<os::EnvFile> file_;
  int64_t pos_ = 0;
};

class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Writes a whole file through `write` into a new file beside `path`, then
// renames it over `path` (os::AtomicReplace): a failed save leaves the
// previous file as it was. Throws EFCreateError when the new file cannot be
// created, OsError when it cannot take the name, and what `write` throws.
void WriteFileReplacing(const std::string& path, const std::function<void(Stream&)>& write,
                        os::Env& env = os::Env::Posix());

// The scratch file for evicted pages: in the system's temporary folder,
// exclusive, with no name, so it disappears when the stream is destroyed and
// also when the program ends abnormally. Throws EFCreateError.
class TTemporaryFileStream : public FileStream {
 public:
  explicit TTemporaryFileStream(os::Env& env = os::Env::Posix());
};

}  // namespace kavel::preview
