#pragma once
// The rollback journal of a durable commit: beside the database file
// (FILE-journal), the bytes a commit is about to overwrite, as they were.
//
// A commit writes its pages in place between two flushes. A machine that
// stops in between may keep any of those writes, whole, torn at a sector or
// not at all, and a page torn that way cannot be put right from the file
// alone. So before the commit's first write to the file, the journal holds
// the old bytes of every region the commit writes, and is flushed; the
// commit's last flush makes it stale. The folder is flushed once the journal
// file is created: its own flush makes its bytes durable, not its name.
//
// Layout (little-endian): a header of kHeaderSize bytes
//   magic "KDXJRNL1", device u64, inode u64 (of the database file), the
//   database header's State i32 when the commit began, entry count u32,
//   file size i64 when the commit began, salt u32, CRC-32 u32 of the
//   bytes before it;
// then the entries: position i64, length u32, check u32, the bytes. A
// length with its top bit set stands for that many zero bytes and carries
// none (pages a transaction took from the file's growth were never
// written: a bulk load journals a few bytes per new page). An entry is
// flushed before the header counts it.
//
// With a salt of 0 the check is the CRC-32 of the bytes (none for zeros).
// Otherwise it is the CRC-32 of the entry's position and length, then its
// bytes, begun from the salt, which is new for every commit. A journal kept
// between commits is overwritten in place: an entry of an earlier commit
// that a torn write left behind fails its check and the journal does not
// hold together.
//
// A journal applies only to the file and the State it names, and only while
// that file's commit marker says a commit is under way: a commit that ended
// has moved the State on, so a journal left behind by it is ignored.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Env.h"

namespace kdx {

class TKDXDatabaseFile;

class TKDXRollbackJournal {
 public:
  struct TRegion {
    std::int64_t Position = 0;
    std::int64_t Length = 0;
  };
  static constexpr std::int64_t kHeaderSize = 48;

  explicit TKDXRollbackJournal(TKDXDatabaseFile& database);
  ~TKDXRollbackJournal();
  TKDXRollbackJournal(const TKDXRollbackJournal&) = delete;
  TKDXRollbackJournal& operator=(const TKDXRollbackJournal&) = delete;

  static std::string PathFor(const std::string& databaseFileName) { return databaseFileName + "-journal"; }

  // The old bytes of `regions` (those inside the file), written and flushed
  // before anything of the commit reaches the file. Raises kdxErrJournalIO. `oldEnd`
  // is where the file ends for the state being saved, when that is before
  // its end now (pages taken from a growth not yet counted by the header
  // on disk): nothing past it is saved, and a rollback cuts the file there.
  void Begin(std::int32_t headerState, const std::vector<TRegion>& regions,
             std::int64_t oldEnd = std::numeric_limits<std::int64_t>::max());
  // Every write to the file while the commit runs comes here first: bytes
  // not yet saved are added (and flushed) before they are overwritten.
  void Cover(std::int64_t position, std::int64_t count);
  // The commit is whole on disk: the journal is stale. It goes, unless it
  // is kept between commits, open, to be overwritten by the next one (a
  // journal file costs several times its flush to create and delete).
  void End() noexcept;
  // The commit failed after it began writing the file: the handle closes
  // and the journal stays for the next open to take the file back.
  void Abandon() noexcept;
  // Keep the journal file between commits. Where other processes commit
  // too (`amongOthers`), one of them may delete the name between this
  // one's commits (it closed the file, or took a cut commit back) and
  // create it anew: the handle is then a file nobody would find, so before
  // every commit it is checked against the name and, when that leads
  // elsewhere, closed and the name opened again. Alone, the name stays this
  // object's until it goes with it.
  void KeepBetweenCommits(bool keep, bool amongOthers = false) {
    FKeep = keep;
    FAmongOthers = amongOthers;
  }
  bool Active() const { return FInCommit; }
  // A journal kept open after its commit ended, and still the file at its
  // name (a kept handle whose name leads elsewhere is closed here).
  bool HoldsEnded();
  // Closes a kept journal. Its name goes only when `mayDelete` and it still
  // leads to this journal's file: among other processes the caller must
  // hold the database's header lock, since the name may belong to another
  // process's commit under way. A journal in a commit stays, as Abandon.
  void Close(bool mayDelete) noexcept;

  // Where the database lies in its file: what a journal's sizes are
  // checked against.
  struct TLayout {
    TRegion Header;              // the database header
    std::int64_t FirstPage = 0;  // where page 0 starts
    std::int64_t PageSize = 0;   // 0: no page geometry to check against
  };

  // Puts back the saved bytes of a journal written for this file in this
  // State: every region but the header region first, flushed, then the
  // header region (clearing the marker), flushed, then the journal goes.
  // False, nothing written, when there is no such journal or it does not
  // hold together or does not fit the file: then `problem`, when given,
  // says what is wrong with a journal that holds together (its checks
  // pass) but records a size the file cannot have (before the header's
  // end, not whole pages, not where the pages of the database header it
  // saved end), or an entry outside that size (kdxErrJournalDamaged); it stays empty for
  // a journal of another file or State, or one a crash left torn. Every
  // entry is checked before anything is written; the file ends at the
  // recorded size afterwards.
  // Zeros are put back only over bytes that are not zero already: bytes
  // the file never held (pages a commit took from its growth and a full
  // disk kept it from writing) need no new space to read as zeros.
  static bool RollBack(TKDXDatabaseFile& database, std::int32_t headerState, const TLayout& layout,
                       std::string* problem = nullptr);
  // Whether such a journal is there, holds together and fits the file: the
  // commit it belongs to was cut off, whatever the file's marker says (the
  // marker is not flushed on its own when a journal is kept).
  static bool Applies(TKDXDatabaseFile& database, std::int32_t headerState, const TLayout& layout,
                      std::string* problem = nullptr);
  static bool Applies(TKDXDatabaseFile& database, std::int32_t headerState) {
    return Applies(database, headerState, TLayout{});
  }

 private:
  static bool Replay(TKDXDatabaseFile& database, std::int32_t headerState, const TLayout& layout, bool write,
                     std::string* problem);
  // Whether the name leads to the kept handle's file.
  bool AtItsName() const noexcept;
  // Closes the handle, leaving the name alone.
  void CloseHandle() noexcept;
  bool Covered(std::int64_t position, std::int64_t count) const;
  // Where the saved bytes that run on without a gap from `position` end,
  // looked for up to `limit` (a commit's run of pages lies in as many
  // saved regions: a write is not to walk all that follow it); `position`
  // itself when it is not saved.
  std::int64_t SavedUntil(std::int64_t position, std::int64_t limit) const;
  void Append(std::int64_t position, std::int64_t length);
  // An entry at the end of `bytes` for the region, whose bytes as they are
  // in the file are `old` (null: zeros).
  void AddEntry(std::vector<std::uint8_t>& bytes, std::int64_t position, std::int64_t length, const std::uint8_t* old);
  void WriteHeader();
  // Closes the handle and deletes the file.
  void Discard() noexcept;
  [[noreturn]] void Raise(const char* verb, const std::exception& e) const;

  TKDXDatabaseFile& LDatabase;
  std::string FPath;
  std::unique_ptr<kavel::os::EnvFile> FFile;
  std::int32_t FState = 0;
  std::int64_t FFileSize = 0;
  std::uint32_t FCount = 0;
  std::int64_t FEnd = 0;
  std::uint32_t FSalt = 0;
  bool FKeep = false;
  bool FAmongOthers = false;
  bool FInCommit = false;
  // Saved regions by position.
  std::map<std::int64_t, std::int64_t> FSaved;
};

}  // namespace kdx
