/*
 * Implements positioned byte streams: integer and copy helpers built only on ReadBuffer and
 * WriteBuffer, an in-memory stream over a growable byte vector, and a file stream that reads and
 * writes an Env file at its own position. Every os::OsError is caught and rethrown as an
 * EStreamError subclass with the system's message, so callers deal with stream errors alone.
 * WriteFileReplacing writes through a FileStream into a replacement file and commits only after
 * that stream is destroyed. The scratch stream creates a file in the temporary directory before
 * its FileStream base takes ownership of it.
 */
#include "preview/Stream.h"

#include <algorithm>
#include <cstring>

#include "platform/os/AtomicReplace.h"
#include "platform/os/Bytes.h"
#include "platform/os/OsError.h"

namespace kavel::preview {

int32_t Stream::ReadInt32() {
  uint8_t b[4];
  ReadBuffer(b, 4);
  return os::LoadI32(b);
}

void Stream::WriteInt32(int32_t v) {
  uint8_t b[4];
  os::StoreI32(b, v);
  WriteBuffer(b, 4);
}

void Stream::CopyFrom(Stream& source, int64_t count) {
  constexpr int64_t kChunk = 1048576;
  // The buffer is the smaller of one chunk and `count`, clamped at zero, so a negative count
  // allocates nothing and copies nothing; for 2.5 MiB the loop moves 1 MiB, 1 MiB, then 0.5 MiB.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(kChunk, std::max<int64_t>(count, 0))));
  while (count > 0) {
    const auto n = static_cast<size_t>(std::min(kChunk, count));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= static_cast<int64_t>(n);
  }
}

void MemoryStream::ReadBuffer(void* buffer, size_t count) {
  // Written so the subtraction cannot wrap: `count` is checked against the size first. With size
  // 10, pos 8 and count 4, 8 > 6 throws, and neither the buffer nor the position changes; a
  // position left past the end by Seek fails the same way.
  if (count > bytes_.size() || pos_ > static_cast<int64_t>(bytes_.size() - count)) throw EReadError();
  std::memcpy(buffer, bytes_.data() + pos_, count);
  pos_ += static_cast<int64_t>(count);
}

void MemoryStream::WriteBuffer(const void* buffer, size_t count) {
  const auto end = static_cast<size_t>(pos_) + count;
  // Writing past the end grows the vector, and resize fills any gap left by an earlier Seek beyond
  // the end with zeros.
  if (end > bytes_.size()) bytes_.resize(end);
  // A zero count skips memcpy, so an empty vector's data pointer is never passed to it.
  if (count) std::memcpy(bytes_.data() + pos_, buffer, count);
  pos_ = static_cast<int64_t>(end);
}

void MemoryStream::Seek(int64_t position) {
  // Positions past the end are allowed: reads from there throw, writes extend the stream.
  if (position < 0) throw EStreamError(PreviewMessage(PreviewText::InvalidStreamPosition));
  pos_ = position;
}

void MemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError(PreviewMessage(PreviewText::InvalidStreamSize));
  bytes_.resize(static_cast<size_t>(size));
  // The position is pulled back so it never lies beyond the new end.
  pos_ = std::min(pos_, size);
}

std::unique_ptr<FileStream> FileStream::OpenRead(const std::string& path, os::Env& env) {
  try {
    return std::make_unique<FileStream>(
        env.Open(path, os::Access::ReadOnly, os::Share::DenyWrite, os::Disposition::OpenExisting));
  } catch (const os::OsError& e) {
    throw EFOpenError(PreviewMessage(PreviewText::CannotOpenFileBecause, {path, e.SystemMessage()}));
  }
}

std::unique_ptr<FileStream> FileStream::Create(const std::string& path, os::Env& env) {
  try {
    return std::make_unique<FileStream>(
        env.Open(path, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::CreateAlways));
  } catch (const os::OsError& e) {
    throw EFCreateError(PreviewMessage(PreviewText::CannotCreateFileBecause, {path, e.SystemMessage()}));
  }
}

void FileStream::ReadBuffer(void* buffer, size_t count) {
  try {
    file_->ReadAt(pos_, buffer, count);
  } catch (const os::OsError& e) {
    // A short read gets the plain read-error message, and any other failure carries the system's
    // reason.
    throw EReadError(e.code() == os::kShortRead
                         ? PreviewMessage(PreviewText::StreamReadError)
                         : PreviewMessage(PreviewText::StreamReadErrorBecause, {e.SystemMessage()}));
  }
  // The position advances only after a complete read, so a failed read leaves it unchanged.
  pos_ += static_cast<int64_t>(count);
}

void FileStream::WriteBuffer(const void* buffer, size_t count) {
  try {
    file_->WriteAt(pos_, buffer, count);
  } catch (const os::OsError& e) {
    throw EWriteError(PreviewMessage(PreviewText::StreamWriteErrorBecause, {e.SystemMessage()}));
  }
  pos_ += static_cast<int64_t>(count);
}

void FileStream::Seek(int64_t position) {
  if (position < 0) throw EStreamError(PreviewMessage(PreviewText::InvalidStreamPosition));
  pos_ = position;
}

int64_t FileStream::Size() const {
  try {
    return file_->Size();
  } catch (const os::OsError& e) {
    throw EReadError(PreviewMessage(PreviewText::StreamReadErrorBecause, {e.SystemMessage()}));
  }
}

void FileStream::SetSize(int64_t size) {
  try {
    file_->Truncate(size);
  } catch (const os::OsError& e) {
    throw EWriteError(PreviewMessage(PreviewText::StreamWriteErrorBecause, {e.SystemMessage()}));
  }
  // Same rule as MemoryStream::SetSize, applied only after the truncate has succeeded.
  pos_ = std::min(pos_, size);
}

void WriteFileReplacing(const std::string& path, const std::function<void(Stream&)>& write, os::Env& env) {
  os::Replacement replacement(env, path);
  {
    std::unique_ptr<os::EnvFile> file;
    try {
      file = replacement.Create();
    } catch (const os::OsError& e) {
      throw EFCreateError(PreviewMessage(PreviewText::CannotCreateFileBecause, {path, e.SystemMessage()}));
    }
    FileStream stream(std::move(file));
    write(stream);
  }
  replacement.Commit();
}

namespace {
std::unique_ptr<os::EnvFile> MakeScratchFile(os::Env& env) {
  try {
    return env.CreateTemporaryFile(os::TemporaryDirectory());
  } catch (const os::OsError& e) {
    // The path comes from the exception, since the temporary file's name is not known beforehand.
    throw EFCreateError(PreviewMessage(PreviewText::CannotCreateFileBecause, {e.path(), e.SystemMessage()}));
  }
}
}  // namespace

TTemporaryFileStream::TTemporaryFileStream(os::Env& env) : FileStream(MakeScratchFile(env)) {}

}  // namespace kavel::preview
