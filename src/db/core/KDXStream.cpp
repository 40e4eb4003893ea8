/*
 * Implements the stream base helpers, a heap-backed memory stream, a file stream over an Env
 * handle, and a temporary stream that forwards every call to one of the two. Each stream keeps its
 * own position; the file stream passes it to positioned reads and writes instead of relying on the
 * handle. Typed reads check Remaining first, so short data raises kdxErrStreamCorrupted, while
 * whole-buffer copies go through LoadDataFromStream and SaveDataToStream with an error code the
 * caller chooses. The temporary stream writes to its memory stream until a write or resize would
 * pass the limit, then copies the bytes to a temporary file and stays on the file from then on.
 * The file ends with little-endian codecs for float, double and the 80-bit extended form.
 */
#include "db/core/KDXStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <cfloat>
#include <vector>

#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"
#include "platform/os/Env.h"
#include "platform/os/File.h"
#include "platform/os/OsError.h"

namespace kdx {
namespace {

// Turns an OS failure into kdxErrStreamIOError carrying the system's message.
[[noreturn]] void RaiseIO(const kavel::os::OsError& e) { throw KDXError(kdxErrStreamIOError, {std::string(e.what())}); }

// Turns an offset into an absolute position; a position past the end is allowed. Example: offset
// -10 from the end of a 100-byte stream gives 90, while offset -8 from position 5 gives -3 and
// raises.
std::int64_t ResolveSeek(std::int64_t offset, TKDXSeekOrigin origin, std::int64_t position, std::int64_t size) {
  std::int64_t target = offset;
  if (origin == TKDXSeekOrigin::soCurrent) target += position;
  if (origin == TKDXSeekOrigin::soEnd) target += size;
  if (target < 0) throw KDXError(kdxErrInvalidStreamPosition, {target, size});
  return target;
}

}  // namespace

// ---- TKDXStream ----

void TKDXStream::DoProgress(std::int64_t done, std::int64_t total) {
  // Example: 250 of 1000 bytes reports 25; a total of 0 reports nothing and avoids the division.
  if (FOnProgress && total > 0) FOnProgress(*this, static_cast<int>(done * 100 / total));
}

void TKDXStream::CopyFrom(TKDXStream& source, std::int64_t count) {
  // At least 4096 bytes even when the block size is smaller, zero or negative.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max<std::int32_t>(FBlockSize, 4096)));
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t chunk = std::min<std::int64_t>(count - done, static_cast<std::int64_t>(buffer.size()));
    // Each chunk is read and written in full or raises kdxErrStreamIOError, so a source shorter
    // than count stops the copy with an error.
    LoadDataFromStream(buffer.data(), chunk, source, kdxErrStreamIOError);
    SaveDataToStream(buffer.data(), chunk, *this, kdxErrStreamIOError);
    done += chunk;
    DoProgress(done, count);
  }
}

void TKDXStream::SaveToStream(TKDXStream& dest) {
  // Rewinds this stream only; the copy lands in dest at whatever position dest is at.
  SetPosition(0);
  dest.CopyFrom(*this, GetSize());
}

void TKDXStream::LoadFromStream(TKDXStream& source) {
  source.SetPosition(0);
  LoadFromStreamWithPosition(source);
}

void TKDXStream::LoadFromStreamWithPosition(TKDXStream& source) {
  // Clamped below to 0 when the source is positioned past its end.
  const std::int64_t count = source.GetSize() - source.GetPosition();
  SetSize(0);
  SetPosition(0);
  CopyFrom(source, std::max<std::int64_t>(count, 0));
  // Leaves the new content positioned at its start.
  SetPosition(0);
}

void TKDXStream::SaveToFile(const std::string& fileName) {
  TKDXFileStream file(fileName, TKDXFileStream::fmCreate);
  SaveToStream(file);
}

void TKDXStream::LoadFromFile(const std::string& fileName) {
  // Opens read-only and denies other writers while the copy runs.
  TKDXFileStream file(fileName, TKDXFileStream::fmOpenRead | TKDXFileStream::fmShareDenyWrite);
  LoadFromStream(file);
}

void SaveDataToStream(const void* buffer, std::int64_t size, TKDXStream& stream, KDXNativeErrorCode errorCode) {
  // The position is taken before the write so the error reports where the write began, next to the
  // stream size and the asked and done counts.
  const std::int64_t position = stream.GetPosition();
  const std::int64_t written = stream.Write(buffer, size);
  if (written != size)
    throw KDXError(errorCode, KDXText::CannotWriteStream, {position, stream.GetSize(), size, written});
}

void LoadDataFromStream(void* buffer, std::int64_t size, TKDXStream& stream, KDXNativeErrorCode errorCode) {
  const std::int64_t position = stream.GetPosition();
  const std::int64_t read = stream.Read(buffer, size);
  if (read != size) throw KDXError(errorCode, KDXText::CannotReadStream, {position, stream.GetSize(), size, read});
}

std::string GetTempFileName() {
  try {
    // The name is made in the system temporary directory with the prefix "KDX"; an OS failure
    // becomes kdxErrStreamIOError.
    return kavel::os::TemporaryFileName(kavel::os::TemporaryDirectory(), "KDX");
  } catch (const kavel::os::OsError& e) {
    RaiseIO(e);
  }
}

// ---- TKDXMemoryStream ----

std::uint8_t TKDXStream::ReadUInt8() {
  std::uint8_t b = 0;
  // Starts at zero, but ReadBuffer raises rather than return with the byte unread.
  ReadBuffer(&b, 1);
  return b;
}

std::uint16_t TKDXStream::ReadUInt16() {
  std::uint8_t b[2];
  ReadBuffer(b, 2);
  // Decoded little-endian from the raw bytes, whatever the host's byte order.
  return LoadU16(b);
}

std::uint32_t TKDXStream::ReadUInt32() {
  std::uint8_t b[4];
  ReadBuffer(b, 4);
  return LoadU32(b);
}

std::uint64_t TKDXStream::ReadUInt64() {
  std::uint8_t b[8];
  ReadBuffer(b, 8);
  return LoadU64(b);
}

void TKDXStream::WriteUInt16(std::uint16_t v) {
  std::uint8_t b[2];
  StoreU16(b, v);
  WriteBuffer(b, 2);
}

void TKDXStream::WriteUInt32(std::uint32_t v) {
  std::uint8_t b[4];
  StoreU32(b, v);
  WriteBuffer(b, 4);
}

void TKDXStream::WriteUInt64(std::uint64_t v) {
  std::uint8_t b[8];
  StoreU64(b, v);
  WriteBuffer(b, 8);
}

void TKDXStream::RequireRemaining(std::uint64_t count, std::string_view what) {
  // Checked before any byte is read or any buffer is sized from the count.
  if (count > Remaining()) {
    throw KDXError(kdxErrStreamCorrupted, {std::string(what), count, Remaining()});
  }
}

std::uint64_t TKDXStream::Remaining() {
  // A position past the end gives 0 rather than a negative count.
  std::int64_t left = GetSize() - GetPosition();
  return left > 0 ? static_cast<std::uint64_t>(left) : 0;
}

void TKDXStream::ReadBuffer(void* buffer, std::size_t count) {
  // The check comes first, so a short stream raises without consuming anything; a count of 0 skips
  // Read.
  RequireRemaining(count, "read");
  if (count != 0 && Read(buffer, static_cast<std::int64_t>(count)) != static_cast<std::int64_t>(count))
    throw KDXError(kdxErrStreamCorrupted, {std::string("read"), count, Remaining()});
}

void TKDXStream::WriteBuffer(const void* buffer, std::size_t count) {
  // Any short write is a stream I/O error, not a corrupted stream.
  if (count != 0 && Write(buffer, static_cast<std::int64_t>(count)) != static_cast<std::int64_t>(count))
    throw KDXError(kdxErrStreamIOError, {std::string("short write")});
}

TKDXMemoryStream::TKDXMemoryStream(const std::vector<std::uint8_t>& bytes) : TKDXMemoryStream() {
  if (!bytes.empty()) Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  // Write left the position at the end; the stream starts at its beginning.
  FPosition = 0;
}

std::vector<std::uint8_t> TKDXMemoryStream::Bytes() const {
  const auto* p = static_cast<const std::uint8_t*>(FBuffer);
  // Copies the used size, not the allocated capacity.
  return p ? std::vector<std::uint8_t>(p, p + FBufferSize) : std::vector<std::uint8_t>{};
}

TKDXMemoryStream::TKDXMemoryStream() { FBlockSize = DefaultMemoryBlockSize; }

// The buffer goes back to the engine manager; a stream that never allocated passes null, which
// does nothing.
TKDXMemoryStream::~TKDXMemoryStream() { MemoryManager().FreeAndNillMem(FBuffer); }

void TKDXMemoryStream::Reserve(std::int64_t size) {
  // Requests that fit the current capacity, including zero and negative sizes, change nothing.
  if (size <= FAllocatedBufferSize) return;
  // Doubling keeps a stream written in small pieces linear overall.
  std::int64_t allocation = std::max<std::int64_t>(FAllocatedBufferSize, FBlockSize > 0 ? FBlockSize : 4096);
  while (allocation < size) allocation *= 2;
  if (FBuffer)
    MemoryManager().ReallocMem(FBuffer, false, static_cast<std::uint64_t>(allocation));
  else
    FBuffer = MemoryManager().GetMem(static_cast<std::uint64_t>(allocation));
  FAllocatedBufferSize = allocation;
}

std::int64_t TKDXMemoryStream::Read(void* buffer, std::int64_t count) {
  // Example: size 100 at position 90 with count 50 reads 10; at position 120, or with a negative
  // count, it reads 0.
  const std::int64_t n = std::clamp<std::int64_t>(FBufferSize - FPosition, 0, std::max<std::int64_t>(count, 0));
  if (n > 0) std::memcpy(buffer, Memory() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TKDXMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const std::int64_t end = FPosition + count;
  Reserve(end);
  auto* base = static_cast<std::uint8_t*>(FBuffer);
  // Bytes skipped by a seek past the end read back as zeros.
  if (FPosition > FBufferSize) std::memset(base + FBufferSize, 0, static_cast<std::size_t>(FPosition - FBufferSize));
  std::memcpy(base + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = end;
  // Overwriting inside the data leaves the size unchanged; only a write past the end grows it.
  FBufferSize = std::max(FBufferSize, end);
  FModified = true;
  return count;
}

std::int64_t TKDXMemoryStream::Seek(std::int64_t offset, TKDXSeekOrigin origin) {
  // Also serves GetPosition through Seek(0, soCurrent).
  return FPosition = ResolveSeek(offset, origin, FPosition, FBufferSize);
}

void TKDXMemoryStream::SetSize(std::int64_t newSize) {
  // A negative size raises; growth is zero-filled below and the position is pulled back on a
  // shrink.
  if (newSize < 0) throw KDXError(kdxErrInvalidStreamPosition, {newSize, FBufferSize});
  Reserve(newSize);
  if (newSize > FBufferSize)
    std::memset(static_cast<std::uint8_t*>(FBuffer) + FBufferSize, 0, static_cast<std::size_t>(newSize - FBufferSize));
  FBufferSize = newSize;
  FPosition = std::min(FPosition, newSize);
  FModified = true;
}

// ---- TKDXFileStream ----

TKDXFileStream::TKDXFileStream(const std::string& fileName, std::uint16_t mode, kavel::os::Env& env)
    : FFileName(fileName), FMode(mode) {
  FBlockSize = DefaultFileBlockSize;
  using kavel::os::Access;
  using kavel::os::Share;
  try {
    // fmCreate (0xFF00) is tested as a whole value first, because its low bits alone would read as
    // fmOpenRead with no sharing flag.
    if (mode == fmCreate) {
      FHandle = env.Open(fileName, Access::ReadWrite, Share::Exclusive, kavel::os::Disposition::CreateAlways);
    } else {
      // Only access bits equal to fmOpenRead open read-only; fmOpenWrite, fmOpenReadWrite and the
      // value 3 all open read-write.
      const Access access = (mode & 3) == fmOpenRead ? Access::ReadOnly : Access::ReadWrite;
      // fmShareExclusive, or any other sharing bits, opens exclusively.
      Share share = Share::Exclusive;
      if ((mode & 0xF0) == fmShareDenyWrite) share = Share::DenyWrite;
      if ((mode & 0xF0) == fmShareDenyNone) share = Share::DenyNone;
      FHandle = env.Open(fileName, access, share, kavel::os::Disposition::OpenExisting);
    }
  } catch (const kavel::os::OsError& e) {
    if (mode == fmCreate) throw KDXError(kdxErrCannotCreateFile, {fileName});
    // The system message is dropped here; the error carries the file name and the mode.
    throw KDXError(kdxErrCannotOpenFile, {fileName, int{mode}});
  }
}

std::unique_ptr<TKDXFileStream> TKDXFileStream::CreateTemporary(const std::string& directory, kavel::os::Env& env) {
  // Uses the private constructor with no handle; the handle and name are filled in below before
  // the stream is returned.
  std::unique_ptr<TKDXFileStream> stream(new TKDXFileStream());
  stream->FMode = fmCreate;
  stream->FIsTemporary = true;
  stream->FBlockSize = DefaultTemporaryBlockSize;
  try {
    stream->FHandle = env.CreateTemporaryFile(directory);
  } catch (const kavel::os::OsError&) {
    throw KDXError(kdxErrCannotCreateFile, {directory + "/(temporary)"});
  }
  // The name is whatever path the handle reports for the temporary file.
  stream->FFileName = stream->FHandle->Path();
  return stream;
}

TKDXFileStream::~TKDXFileStream() = default;

std::int64_t TKDXFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  try {
    // Reads at the stream's own position; fewer bytes than asked come back at the end of the file.
    const std::size_t n = FHandle->ReadAtMost(FPosition, buffer, static_cast<std::size_t>(count));
    FPosition += static_cast<std::int64_t>(n);
    return static_cast<std::int64_t>(n);
  } catch (const kavel::os::OsError& e) {
    RaiseIO(e);
  }
}

std::int64_t TKDXFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  try {
    FHandle->WriteAt(FPosition, buffer, static_cast<std::size_t>(count));
  } catch (const kavel::os::OsError& e) {
    RaiseIO(e);
  }
  // The position moves only after WriteAt succeeds; a failed write raises with the position
  // unchanged.
  FPosition += count;
  FModified = true;
  return count;
}

std::int64_t TKDXFileStream::Seek(std::int64_t offset, TKDXSeekOrigin origin) {
  // The file size is fetched only for soEnd, so GetPosition does not query the file.
  const std::int64_t size = origin == TKDXSeekOrigin::soEnd ? GetSize() : 0;
  return FPosition = ResolveSeek(offset, origin, FPosition, size);
}

std::int64_t TKDXFileStream::GetSize() {
  try {
    // The size is read from the handle on each call, not cached.
    return FHandle->Size();
  } catch (const kavel::os::OsError& e) {
    RaiseIO(e);
  }
}

void TKDXFileStream::SetSize(std::int64_t newSize) {
  try {
    FHandle->Truncate(newSize);
  } catch (const kavel::os::OsError& e) {
    RaiseIO(e);
  }
  // A shrink pulls the position back to the new end; a growth leaves it where it was.
  FPosition = std::min(FPosition, newSize);
  FModified = true;
}

// ---- TKDXTemporaryStream ----

TKDXTemporaryStream::TKDXTemporaryStream(std::int64_t memoryLimit, bool disableTempFiles, std::string directory,
                                         kavel::os::Env& env)
    : FMemoryLimit(memoryLimit),
      FMemoryStream(std::make_unique<TKDXMemoryStream>()),
      FDirectory(directory.empty() ? kavel::os::TemporaryDirectory() : std::move(directory)),
      FEnv(env),
      FDisableTempFiles(disableTempFiles) {
  FBlockSize = DefaultTemporaryBlockSize;
}

TKDXTemporaryStream::~TKDXTemporaryStream() = default;

TKDXStream& TKDXTemporaryStream::Current() {
  // Selects by FInMemory alone; the other stream may already be gone.
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

void TKDXTemporaryStream::MoveToFile() {
  // The memory stream goes only once the file holds all of it.
  auto file = TKDXFileStream::CreateTemporary(FDirectory, FEnv);
  // Position and size are taken from the memory stream so the file continues exactly where the
  // memory stream left off.
  const std::int64_t position = FMemoryStream->GetPosition();
  const std::int64_t size = FMemoryStream->GetSize();
  if (size > 0) SaveDataToStream(FMemoryStream->Memory(), size, *file, kdxErrStreamIOError);
  file->SetPosition(position);
  // The name is kept on this stream, apart from the file stream.
  FFileName = file->FileName();
  FFileStream = std::move(file);
  // FInMemory is never set back to true, so the data stays on the file even after a shrink.
  FMemoryStream.reset();
  FInMemory = false;
}

std::int64_t TKDXTemporaryStream::Read(void* buffer, std::int64_t count) { return Current().Read(buffer, count); }

std::int64_t TKDXTemporaryStream::Write(const void* buffer, std::int64_t count) {
  if (FInMemory && !FDisableTempFiles && count > 0) {
    // Example: limit 1048576, size 1000000, position 1000000 and count 100000 give 1100000, which
    // moves the data before the write; a rewrite inside the existing data never triggers the move.
    const std::int64_t sizeAfter = std::max(FMemoryStream->GetSize(), FMemoryStream->GetPosition() + count);
    if (sizeAfter > FMemoryLimit) MoveToFile();
  }
  const std::int64_t n = Current().Write(buffer, count);
  // The flag belongs to this wrapper; the inner streams keep their own.
  FModified = FModified || n > 0;
  return n;
}

std::int64_t TKDXTemporaryStream::Seek(std::int64_t offset, TKDXSeekOrigin origin) {
  return Current().Seek(offset, origin);
}

std::int64_t TKDXTemporaryStream::GetSize() { return Current().GetSize(); }

void TKDXTemporaryStream::SetSize(std::int64_t newSize) {
  // Only a growth past the limit moves the data; the new size is then set on the file.
  if (FInMemory && !FDisableTempFiles && newSize > FMemoryLimit) MoveToFile();
  Current().SetSize(newSize);
  FModified = true;
}

// The float and double forms are their IEEE bit patterns, stored little-endian.
float LoadSingle(const void* p) noexcept { return std::bit_cast<float>(LoadU32(p)); }
double LoadDouble(const void* p) noexcept { return std::bit_cast<double>(LoadU64(p)); }
void StoreSingle(void* p, float v) noexcept { StoreU32(p, std::bit_cast<std::uint32_t>(v)); }
void StoreDouble(void* p, double v) noexcept { StoreU64(p, std::bit_cast<std::uint64_t>(v)); }

// Built from the fields rather than copied out of a long double, so the
// form is the same on hosts whose long double is not the x87 type.
long double LoadExtended(const void* p) noexcept {
  const auto* b = static_cast<const std::uint8_t*>(p);
  // The 10-byte form is a 64-bit mantissa with an explicit integer bit, then 16 bits of sign and
  // biased exponent.
  const std::uint64_t mantissa = LoadU64(b);
  const std::uint16_t se = LoadU16(b + 8);
  const bool negative = (se & 0x8000u) != 0;
  const int exponent = se & 0x7FFF;
  long double v;
  // With an all-ones exponent, a mantissa that is zero apart from its top bit is infinity;
  // anything else is NaN.
  if (exponent == 0x7FFF) {
    v = (mantissa << 1) == 0 ? HUGE_VALL : std::nanl("");
  } else if (exponent == 0) {
    // Exponent 0 is denormal and scales by the fixed 2^(-16382-63), with no implicit bit.
    v = std::ldexp(static_cast<long double>(mantissa), -16382 - 63);
  } else {
    // Example: mantissa 2^63 with exponent 16383 gives 2^63 × 2^-63 = 1.0.
    v = std::ldexp(static_cast<long double>(mantissa), exponent - 16383 - 63);
  }
  return negative ? -v : v;
}

void StoreExtended(void* p, long double v) noexcept {
  auto* b = static_cast<std::uint8_t*>(p);
  // Taken from signbit, so -0.0 keeps its sign.
  std::uint16_t se = std::signbit(v) ? 0x8000u : 0u;
  std::uint64_t mantissa = 0;
  if (std::isnan(v)) {
    se = static_cast<std::uint16_t>(se | 0x7FFF);
    // NaN is stored with the integer bit and the top fraction bit set.
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(v)) {
    se = static_cast<std::uint16_t>(se | 0x7FFF);
    // Infinity has only the integer bit set.
    mantissa = 0x8000000000000000ull;
  } else if (v != 0.0L) {
    int e = 0;
    // Example: 1.0 gives frac 0.5 and e 1, so biased is 16383 and the mantissa is 0.5 × 2^64 =
    // 2^63.
    const long double frac = std::frexp(std::fabs(v), &e);  // [0.5, 1)
    int biased = e - 1 + 16383;
    if (biased <= 0) {
      // Subnormal in the 80-bit form: no implicit normalisation.
      mantissa = static_cast<std::uint64_t>(std::ldexp(std::fabs(v), 16382 + 63));
      biased = 0;
    } else {
      // frac lies in [0.5, 1), so the mantissa always has its top (integer) bit set.
      mantissa = static_cast<std::uint64_t>(std::ldexp(frac, 64));
    }
    se = static_cast<std::uint16_t>(se | static_cast<std::uint16_t>(biased));
  }
  StoreU64(b, mantissa);
  // The mantissa goes first and the sign and exponent last, matching the layout LoadExtended
  // reads.
  StoreU16(b + 8, se);
}

}  // namespace kdx
