#include "db/storage/KDXJournal.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>

#include "db/core/KDXCrc32.h"
#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXDatabaseFile.h"
#include "db/storage/KDXPage.h"
#include "platform/os/OsError.h"
#include "platform/os/Random.h"

namespace kdx {

namespace {

constexpr char kMagic[8] = {'K', 'D', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr std::int64_t kEntryHead = 16;  // position, length, CRC
// A region longer than this is no region of a commit (pages are at most
// 64 KB, the header less): a journal claiming one is garbage.
constexpr std::int64_t kMaxRegion = 1 << 20;
constexpr std::uint32_t kZeroRun = 0x80000000u;

// The journal's header, kHeaderSize bytes:
// [0,8) magic, [8,16) device, [16,24) inode, [24,28) state, [28,32) count,
// [32,40) file size, [40,44) salt, [44,48) CRC-32 of [0,44); the rest zero.
struct THeader {
  static constexpr std::size_t kMagicAt = 0, kDevice = 8, kInode = 16, kState = 24, kCount = 28, kFileSize = 32,
                               kSalt = 40, kCheck = 44;
  kavel::os::FileIdentity Identity;
  std::int32_t State = 0;
  std::uint32_t Count = 0;
  std::int64_t FileSize = 0;
  std::uint32_t Salt = 0;

  void EncodeTo(std::uint8_t* p) const {
    SpanWriter w({p, static_cast<std::size_t>(TKDXRollbackJournal::kHeaderSize)});
    w.ZerosAt(0, w.Size());
    w.BytesAt(kMagicAt, {reinterpret_cast<const std::uint8_t*>(kMagic), sizeof kMagic});
    w.U64At(kDevice, Identity.device);
    w.U64At(kInode, Identity.inode);
    w.I32At(kState, State);
    w.U32At(kCount, Count);
    w.I64At(kFileSize, FileSize);
    w.U32At(kSalt, Salt);
    w.U32At(kCheck, KDXCRC32(p, kCheck));
  }
  // False for a header this journal did not write whole (a torn or foreign
  // one): the journal is then ignored, never taken as corruption.
  bool DecodeFrom(const std::uint8_t* p) {
    const ByteReader r =
        KDXReader({p, static_cast<std::size_t>(TKDXRollbackJournal::kHeaderSize)}, "journal header");
    if (std::memcmp(r.BytesAt(kMagicAt, sizeof kMagic).data(), kMagic, sizeof kMagic) != 0 ||
        r.U32At(kCheck) != KDXCRC32(p, kCheck))
      return false;
    Identity = {r.U64At(kDevice), r.U64At(kInode)};
    State = r.I32At(kState);
    Count = r.U32At(kCount);
    FileSize = r.I64At(kFileSize);
    Salt = r.U32At(kSalt);
    return FileSize >= 0;
  }
};

// The check of an entry whose first 12 bytes (position, length) are at
// `head`; `bytes` null for a zero run.
std::uint32_t EntryCheck(std::uint32_t salt, const std::uint8_t* head, const std::uint8_t* bytes, std::int64_t length) {
  if (salt == 0) return bytes ? KDXCRC32(bytes, static_cast<std::size_t>(length)) : 0;
  const std::uint32_t c = KDXCRC32(head, 12, salt);
  return bytes ? KDXCRC32(bytes, static_cast<std::size_t>(length), c) : c;
}

}  // namespace

TKDXRollbackJournal::TKDXRollbackJournal(TKDXDatabaseFile& database) : LDatabase(database) {
  kavel::os::SecureRandomBytes(&FSalt, sizeof FSalt);
}

TKDXRollbackJournal::~TKDXRollbackJournal() {
  if (FInCommit) {
    Abandon();
  } else {
    Discard();
  }
}

void TKDXRollbackJournal::Raise(const char* verb, const std::exception& e) const {
  KDXRaise(kdxErrJournalIO, {std::string(verb), FPath, std::string(e.what())});
}

void TKDXRollbackJournal::Begin(std::int32_t headerState, const std::vector<TRegion>& regions, std::int64_t oldEnd) {
  End();
  const std::string path = PathFor(LDatabase.FileName());
  if (FFile && path != FPath) Discard();
  if (FFile && FAmongOthers && !AtItsName()) CloseHandle();
  FPath = path;
  FState = headerState;
  // A new salt for every commit: entries of the one before, left in a kept
  // journal, never pass the checks of this one.
  FSalt += 0x9E3779B9u;
  if (FSalt == 0) FSalt = 1;
  FFileSize = std::min(LDatabase.GetSize(), std::max<std::int64_t>(oldEnd, 0));
  FCount = 0;
  FSaved.clear();
  // In file order, longest first at one position, so a region inside
  // another is passed over.
  std::vector<TRegion> keep;
  for (const TRegion& r : regions) {
    const std::int64_t length = std::min(r.Length, FFileSize - r.Position);
    if (r.Position >= 0 && length > 0) keep.push_back({r.Position, length});
  }
  std::sort(keep.begin(), keep.end(), [](const TRegion& a, const TRegion& b) {
    return a.Position != b.Position ? a.Position < b.Position : a.Length > b.Length;
  });
  std::erase_if(keep, [&](const TRegion& r) {
    if (Covered(r.Position, r.Length)) return true;
    FSaved[r.Position] = r.Length;
    return false;
  });
  try {
    if (!FFile) {
      kavel::os::Env& env = LDatabase.GetEnv();
      FFile = env.Open(FPath, kavel::os::Access::ReadWrite, kavel::os::Share::DenyNone,
                       kavel::os::Disposition::CreateAlways);
      // The journal's own flush makes its bytes durable, not its name: a
      // power cut could leave the commit's pages without the journal that
      // takes them back. Once per file, not per commit, for a kept journal.
      try {
        env.SyncFolder(kavel::os::FolderOf(FPath));
      } catch (const kavel::os::OsError& e) {
        Discard();
        Raise("flush the folder of", e);
      }
    }
  } catch (const kavel::os::OsError& e) {
    Discard();
    Raise("write", e);
  }
  // The entries go out a megabyte at a time, and the header that counts
  // them last, before the one flush: a commit of many pages needs no memory
  // for all their old bytes. (A journal that fits one go is one write, the
  // header in front.) Until that flush lands, a stop finds no journal of
  // this State that holds together, and the file has not been touched yet.
  // Regions that follow each other (the pages of a bulk load) are read at
  // once, one entry each still, so zero pages stay zero runs.
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kHeaderSize), 0);
  std::vector<std::uint8_t> run;
  std::int64_t at = 0;  // where `bytes` goes in the journal
  try {
    for (std::size_t i = 0; i < keep.size();) {
      std::int64_t start = keep[i].Position;
      std::int64_t end = start + keep[i].Length;
      std::size_t j = i + 1;
      for (; j < keep.size() && keep[j].Position == end && end + keep[j].Length - start <= kMaxRegion; ++j)
        end += keep[j].Length;
      // A run of several regions is mostly pages the file grew by for this
      // transaction, never written: where the file system says a region
      // lies in a hole, it reads as zeros and is not read. Reading it would
      // cost the read, and the system would cache those zeros in large
      // blocks that every later write of a page inside them pays for. What
      // is read stops at the next hole; the regions past it come next.
      if (j - i > 1) {
        const std::int64_t data = LDatabase.DataFrom(start);
        for (; i < j && keep[i].Position + keep[i].Length <= data; ++i)
          AddEntry(bytes, keep[i].Position, keep[i].Length, nullptr);
        if (i < j) {
          start = keep[i].Position;
          const std::int64_t hole = LDatabase.HoleFrom(start);
          std::size_t k = i + 1;
          while (k < j && keep[k].Position < hole) ++k;
          j = k;
          end = keep[j - 1].Position + keep[j - 1].Length;
        }
      }
      if (i < j) {
        run.resize(static_cast<std::size_t>(end - start));
        LDatabase.ReadBuffer(run.data(), end - start, start, kdxErrFileRead);
        for (; i < j; ++i) AddEntry(bytes, keep[i].Position, keep[i].Length, run.data() + (keep[i].Position - start));
      }
      if (bytes.size() >= kChunk) {
        // The first chunk carries zeros where the header goes: whatever
        // header a kept journal had there no longer holds together.
        FFile->WriteAt(at, bytes.data(), bytes.size());
        at += static_cast<std::int64_t>(bytes.size());
        bytes.clear();
      }
    }
    std::uint8_t header[kHeaderSize];
    THeader{LDatabase.Identity(), FState, FCount, FFileSize, FSalt}.EncodeTo(header);
    if (at == 0) {
      std::memcpy(bytes.data(), header, sizeof header);
      FFile->WriteAt(0, bytes.data(), bytes.size());
    } else {
      if (!bytes.empty()) FFile->WriteAt(at, bytes.data(), bytes.size());
      FFile->WriteAt(0, header, sizeof header);
    }
    FEnd = at + static_cast<std::int64_t>(bytes.size());
    FFile->Flush();
    FInCommit = true;
  } catch (const kavel::os::OsError& e) {
    Discard();
    Raise("write", e);
  } catch (...) {
    // The database could not be read: the journal, with no header of this
    // commit, goes.
    Discard();
    throw;
  }
}

bool TKDXRollbackJournal::Covered(std::int64_t position, std::int64_t count) const {
  auto it = FSaved.upper_bound(position);
  if (it == FSaved.begin()) return false;
  --it;
  return it->first + it->second >= position + count;
}

void TKDXRollbackJournal::Cover(std::int64_t position, std::int64_t count) {
  if (!FInCommit || count <= 0) return;
  // Bytes past the file's end when the commit began held nothing; the
  // rollback cuts the file back to that end.
  const std::int64_t end = std::min(position + count, FFileSize);
  // One write may span several saved regions (a run of pages): only the
  // gaps between them are saved now, each within an entry's bound.
  for (std::int64_t at = position; at < end;) {
    const std::int64_t saved = SavedUntil(at, end);
    if (saved > at) {
      at = saved;
      continue;
    }
    const auto next = FSaved.upper_bound(at);
    std::int64_t gap = next == FSaved.end() ? end : std::min(end, next->first);
    gap = std::min(gap, at + kMaxRegion);
    Append(at, gap - at);
    at = gap;
  }
}

std::int64_t TKDXRollbackJournal::SavedUntil(std::int64_t position, std::int64_t limit) const {
  std::int64_t reach = position;
  auto it = FSaved.upper_bound(position);
  if (it != FSaved.begin()) reach = std::max(reach, std::prev(it)->first + std::prev(it)->second);
  for (; it != FSaved.end() && it->first <= reach && reach < limit; ++it)
    reach = std::max(reach, it->first + it->second);
  return reach;
}

void TKDXRollbackJournal::AddEntry(std::vector<std::uint8_t>& bytes, std::int64_t position, std::int64_t length,
                                   const std::uint8_t* old) {
  // Zero when the first byte is and every byte equals the next: one vectorised
  // memcmp, and a zero page of a bulk load is never copied. No bytes: zeros.
  const bool zeros = !old || (old[0] == 0 && std::memcmp(old, old + 1, static_cast<std::size_t>(length - 1)) == 0);
  const std::size_t at = bytes.size();
  bytes.resize(at + static_cast<std::size_t>(kEntryHead));
  std::uint8_t* e = bytes.data() + at;
  StoreI64(e, position);
  StoreU32(e + 8, static_cast<std::uint32_t>(length) | (zeros ? kZeroRun : 0));
  StoreU32(e + 12, EntryCheck(FSalt, e, zeros ? nullptr : old, length));
  if (!zeros) bytes.insert(bytes.end(), old, old + length);
  ++FCount;
}

void TKDXRollbackJournal::Append(std::int64_t position, std::int64_t length) {
  std::vector<std::uint8_t> old(static_cast<std::size_t>(length));
  LDatabase.ReadBuffer(old.data(), length, position, kdxErrFileRead);
  std::vector<std::uint8_t> entry;
  AddEntry(entry, position, length, old.data());
  try {
    FFile->WriteAt(FEnd, entry.data(), entry.size());
    FFile->Flush();
    FEnd += static_cast<std::int64_t>(entry.size());
    FSaved[position] = std::max(FSaved[position], length);
    WriteHeader();
  } catch (const kavel::os::OsError& e) {
    Raise("write", e);
  }
}

void TKDXRollbackJournal::WriteHeader() {
  std::uint8_t header[kHeaderSize];
  THeader{LDatabase.Identity(), FState, FCount, FFileSize, FSalt}.EncodeTo(header);
  FFile->WriteAt(0, header, sizeof header);
  FFile->Flush();
}

void TKDXRollbackJournal::End() noexcept {
  FInCommit = false;
  FSaved.clear();
  // Kept, it names a State the file has left until the next commit
  // overwrites it.
  if (!FKeep) Discard();
}

void TKDXRollbackJournal::Discard() noexcept {
  FInCommit = false;
  FSaved.clear();
  if (!FFile) return;
  try {
    FFile->Close();
  } catch (...) {  // the name goes all the same; a stale journal is ignored
  }
  FFile.reset();
  try {
    LDatabase.GetEnv().DeleteFile(FPath);
  } catch (...) {  // left behind, it names a State the file has left
  }
}

void TKDXRollbackJournal::Abandon() noexcept {
  FInCommit = false;
  CloseHandle();
}

void TKDXRollbackJournal::CloseHandle() noexcept {
  FSaved.clear();
  if (!FFile) return;
  try {
    FFile->Close();
  } catch (...) {  // what was flushed stays; that is all a rollback needs
  }
  FFile.reset();
}

bool TKDXRollbackJournal::AtItsName() const noexcept {
  if (!FFile) return false;
  try {
    return LDatabase.GetEnv().Stat(FPath).identity == FFile->Identity();
  } catch (const kavel::os::OsError&) {
    return false;  // no such name: deleted
  }
}

bool TKDXRollbackJournal::HoldsEnded() {
  if (!FFile || FInCommit) return false;
  if (!FAmongOthers || AtItsName()) return true;
  CloseHandle();
  return false;
}

void TKDXRollbackJournal::Close(bool mayDelete) noexcept {
  if (FInCommit) {
    Abandon();
    return;
  }
  if (mayDelete && AtItsName()) {
    Discard();
  } else {
    CloseHandle();
  }
}

bool TKDXRollbackJournal::Applies(TKDXDatabaseFile& database, std::int32_t headerState, const TLayout& layout,
                                  std::string* problem) {
  return Replay(database, headerState, layout, false, problem);
}

bool TKDXRollbackJournal::RollBack(TKDXDatabaseFile& database, std::int32_t headerState, const TLayout& layout,
                                   std::string* problem) {
  return Replay(database, headerState, layout, true, problem);
}

bool TKDXRollbackJournal::Replay(TKDXDatabaseFile& database, std::int32_t headerState, const TLayout& layout,
                                 bool write, std::string* problem) {
  if (problem) problem->clear();
  const std::string path = PathFor(database.FileName());
  kavel::os::Env& env = database.GetEnv();
  if (!env.FileExists(path)) return false;
  std::vector<std::uint8_t> bytes;
  THeader header;
  try {
    auto file =
        env.Open(path, kavel::os::Access::ReadOnly, kavel::os::Share::DenyNone, kavel::os::Disposition::OpenExisting);
    const std::int64_t size = file->Size();
    if (size < kHeaderSize) return false;
    // The header first: a journal kept between commits is there at every
    // commit, and one of another State is passed over unread.
    bytes.resize(static_cast<std::size_t>(kHeaderSize));
    file->ReadAt(0, bytes.data(), bytes.size());
    if (!header.DecodeFrom(bytes.data()) || header.Identity != database.Identity() || header.State != headerState)
      return false;
    bytes.resize(static_cast<std::size_t>(size));
    file->ReadAt(kHeaderSize, bytes.data() + kHeaderSize, bytes.size() - static_cast<std::size_t>(kHeaderSize));
  } catch (const kavel::os::OsError&) {
    return false;  // no journal to read: the caller repairs as before
  }
  // Every entry is checked before anything is written back.
  struct TEntry {
    std::int64_t Position, Length;
    const std::uint8_t* Bytes;  // null: zeros
  };
  std::vector<TEntry> entries;
  std::int64_t at = kHeaderSize;
  const auto size = static_cast<std::int64_t>(bytes.size());
  for (std::uint32_t i = 0; i < header.Count; ++i) {
    if (size - at < kEntryHead) return false;
    const std::uint8_t* p = bytes.data() + at;
    const std::int64_t position = LoadI64(p);
    const std::uint32_t word = LoadU32(p + 8);
    const bool zeros = (word & kZeroRun) != 0;
    const std::int64_t length = word & ~kZeroRun;
    const std::int64_t stored = zeros ? 0 : length;
    if (position < 0 || length <= 0 || length > kMaxRegion || size - at - kEntryHead < stored) return false;
    if (EntryCheck(header.Salt, p, zeros ? nullptr : p + kEntryHead, length) != LoadU32(p + 12)) return false;
    entries.push_back({position, length, zeros ? nullptr : p + kEntryHead});
    at += kEntryHead + stored;
  }

  // The journal holds together: what it says must fit the file it names,
  // or it is damaged (written wrong, or by something else) and applying it
  // would cut the file short or write far past its end.
  const auto damaged = [&](const std::string& what) {
    if (problem) *problem = KDXError(kdxErrJournalDamaged, {path, what}).what();
    return false;
  };
  const std::string recorded = "it records a file size of " + std::to_string(header.FileSize) + " bytes";
  const std::int64_t headerEnd = layout.Header.Position + layout.Header.Length;
  if (header.FileSize < headerEnd)
    return damaged(recorded + ", which ends before the database header (byte " + std::to_string(headerEnd) + ")");
  if (layout.PageSize > 0 &&
      (header.FileSize < layout.FirstPage || (header.FileSize - layout.FirstPage) % layout.PageSize != 0))
    return damaged(recorded + ", which is not a whole number of " + std::to_string(layout.PageSize) +
                   "-byte pages after byte " + std::to_string(layout.FirstPage));
  // The size a commit begins with is where the pages its saved database
  // header counts end. Checked against that header, the size may exceed the
  // file now (another process cut pages the maps of the cut commit called
  // free: the rollback grows the file back); without one, it may not.
  const auto saved = std::find_if(entries.begin(), entries.end(), [&](const TEntry& e) {
    return e.Bytes && e.Position == layout.Header.Position && e.Length == layout.Header.Length;
  });
  if (layout.PageSize > 0 && layout.Header.Length == TKDXDBHeader::kSize && saved != entries.end()) {
    const TKDXDBHeader old = TKDXDBHeader::DecodeFrom({saved->Bytes, TKDXDBHeader::kSize});
    const std::int64_t counted = layout.FirstPage + std::int64_t{old.TotalPageCount} * old.PageSize;
    if (old.PageSize != layout.PageSize || counted != header.FileSize)
      return damaged(recorded + ", but the database header it saves counts " + std::to_string(old.TotalPageCount) +
                     " pages of " + std::to_string(old.PageSize) + " bytes");
  } else {
    std::int64_t fileSize = 0;
    try {
      fileSize = database.GetSize();
    } catch (const EKDXException&) {
      return false;  // the file cannot be measured: nothing is written, the caller repairs
    }
    if (header.FileSize > fileSize)
      return damaged(recorded + ", but the file holds only " + std::to_string(fileSize));
  }
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].Position > header.FileSize - entries[i].Length)
      return damaged("entry " + std::to_string(i + 1) + " of " + std::to_string(entries.size()) + " (" +
                     std::to_string(entries[i].Length) + " bytes at " + std::to_string(entries[i].Position) +
                     ") lies past the file size of " + std::to_string(header.FileSize) + " bytes it records");
  if (!write) return true;

  const auto isHeader = [&](const TEntry& e) {
    return e.Position < headerEnd && layout.Header.Position < e.Position + e.Length;
  };
  std::vector<std::uint8_t> current;
  const auto put = [&](const TEntry& e) {
    if (e.Bytes) {
      database.WriteBuffer(e.Bytes, e.Length, e.Position, kdxErrCannotFileInInternalWritePage);
      return;
    }
    // Zeros only where the bytes are not zero already, a sector at a time:
    // a sector the file never held reads as zeros and is left alone, so
    // putting a page back needs no room on a full disk.
    constexpr std::int64_t kSector = 512;
    current.resize(static_cast<std::size_t>(e.Length));
    const std::int64_t got = database.ReadBufferAtMost(current.data(), e.Length, e.Position);
    std::fill(current.begin() + got, current.end(), std::uint8_t{1});  // missing bytes: not zero
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min(e.Length, kSector)), 0);
    for (std::int64_t from = e.Position; from < e.Position + e.Length;) {
      const std::int64_t to = std::min((from / kSector + 1) * kSector, e.Position + e.Length);
      const auto first = current.begin() + (from - e.Position), last = current.begin() + (to - e.Position);
      if (std::any_of(first, last, [](std::uint8_t b) { return b != 0; }))
        database.WriteBuffer(zeros.data(), to - from, from, kdxErrCannotFileInInternalWritePage);
      from = to;
    }
  };
  // Grown back first, as a gap: what no entry saved reads as zeros.
  if (database.GetSize() < header.FileSize) database.SetSize(header.FileSize);
  for (const TEntry& e : entries)
    if (!isHeader(e)) put(e);
  if (database.GetSize() > header.FileSize) database.SetSize(header.FileSize);
  database.FlushFileBuffers();
  for (const TEntry& e : entries)
    if (isHeader(e)) put(e);
  database.FlushFileBuffers();
  try {
    env.DeleteFile(path);
  } catch (const kavel::os::OsError&) {  // stale now: the marker it undid is gone
  }
  return true;
}

}  // namespace kdx
