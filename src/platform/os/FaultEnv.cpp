/*
 * Wraps another Env so tests can inject failures and replay a power cut, keeping a model of what
 * would survive. Each FaultFile call first asks Next whether to fail, then performs the call on
 * the real file, then reports it to Completed, which updates the model and tells the observer. The
 * model, the fault settings and the observer all live in maps and flags guarded by mutex_. Name
 * operations record a name through SeeExisting before they change it, and SyncFolder makes current
 * names durable. DropUnflushed later rewrites the real files and names from the model.
 */
#include "platform/os/FaultEnv.h"

#include <algorithm>

#include "platform/os/ForwardingFile.h"
#include "platform/os/OsError.h"
#include "platform/os/OsErrorTexts.h"

namespace kavel::os {

namespace {

constexpr std::int64_t kSector = 512;

// Sizes the buffer from Size(), then shrinks it to what ReadAtMost returned in case the file is
// shorter by then. An empty file is never read.
std::vector<std::uint8_t> WholeFile(const EnvFile& file) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Size()));
  if (!bytes.empty()) bytes.resize(file.ReadAtMost(0, bytes.data(), bytes.size()));
  return bytes;
}

using Ranges = std::map<std::int64_t, std::int64_t>;

// Keeps the map as disjoint half-open ranges and merges any range that overlaps or touches the new
// one. Example: with {0→10, 20→30}, AddRange(5,25) first absorbs 0→10 (start 0, end 25), then
// 20→30 (end 30), leaving {0→30}. With {0→10}, AddRange(10,20) gives {0→20}.
void AddRange(Ranges& ranges, std::int64_t start, std::int64_t end) {
  if (end <= start) return;
  auto it = ranges.upper_bound(start);
  if (it != ranges.begin() && std::prev(it)->second >= start) {
    --it;
    start = it->first;
    end = std::max(end, it->second);
    it = ranges.erase(it);
  }
  while (it != ranges.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = ranges.erase(it);
  }
  ranges.emplace(start, end);
}

// Drops ranges that start at or past the new size and clips the rest. Example: {0→100, 200→300}
// cut to 150 leaves {0→100}; cut to 50 leaves {0→50}.
void CutRanges(Ranges& ranges, std::int64_t size) {
  for (auto it = ranges.begin(); it != ranges.end();) {
    if (it->first >= size) {
      it = ranges.erase(it);
    } else {
      it->second = std::min(it->second, size);
      ++it;
    }
  }
}

// Looks only at the one range starting at or before `start`. This is enough because AddRange never
// leaves two adjacent ranges unmerged. An empty span is always covered. Example: with {0→512},
// Covers(100,600) is false.
bool Covers(const Ranges& ranges, std::int64_t start, std::int64_t end) {
  if (end <= start) return true;
  auto it = ranges.upper_bound(start);
  if (it == ranges.begin()) return false;
  return std::prev(it)->second >= end;
}

// Only the calls that change the file can fail; reads and locks pass.
class FaultFile final : public ForwardingFile<EnvFile> {
 public:
  FaultFile(FaultEnv& env, std::unique_ptr<EnvFile> file, Access access)
      : ForwardingFile(std::move(file)), env_(env), access_(access) {}

  void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
    // Asked before anything is written, so a plain failure leaves the file unchanged. The file and
    // span let a full disk check whether the write needs new space.
    const auto decision = env_.Next(FaultEnv::Op::Write, &target(), offset, static_cast<std::int64_t>(count));
    if (decision.tear) {
      // The first multiple of 512 strictly after offset. Example: offset 1000 gives edge 1024, so
      // at most 24 bytes land; offset 1024 gives edge 1536. A 10-byte write at 1000 lands whole
      // but still throws EIO.
      const std::int64_t edge = (offset / kSector + 1) * kSector;
      const auto kept =
          static_cast<std::size_t>(std::min<std::int64_t>(edge - offset, static_cast<std::int64_t>(count)));
      target().WriteAt(offset, buffer, kept);
      // The kept bytes are recorded as held and shown to the observer before the throw, as any
      // completed write would be.
      env_.Completed(FaultEnv::Op::Write, target(), offset, {static_cast<const std::uint8_t*>(buffer), kept});
      throw OsError(EIO, "write", Path(), "torn at a sector edge (injected)");
    }
    if (decision.fail) throw OsError(decision.error, "write", Path(), OsTextOf(OsText::Injected));
    target().WriteAt(offset, buffer, count);
    env_.Completed(FaultEnv::Op::Write, target(), offset, {static_cast<const std::uint8_t*>(buffer), count});
  }
  void Flush() override {
    // The fault check runs before the real flush, so a failed flush never reaches the target.
    // Completed reads the durable image only after the real flush has succeeded.
    Flushing();
    target().Flush();
    env_.Completed(FaultEnv::Op::Flush, target(), 0, {});
  }
  void FlushAll() override {
    Flushing();
    target().FlushAll();
    env_.Completed(FaultEnv::Op::Flush, target(), 0, {});
  }
  void Truncate(std::int64_t size) override {
    const auto decision = env_.Next(FaultEnv::Op::Truncate);
    if (decision.fail) throw OsError(decision.error, OsTextOf(OsText::Truncate), Path(), OsTextOf(OsText::Injected));
    target().Truncate(size);
    // The truncate's new size is passed as the position, so CutRanges clips the held ranges to it.
    env_.Completed(FaultEnv::Op::Truncate, target(), size, {});
  }

 private:
  // Either flush counts and fails as a flush.
  void Flushing() {
    const auto decision = env_.Next(FaultEnv::Op::Flush);
    if (!decision.fail) return;
    // A handle that cannot write left nothing of its own to lose.
    if (access_ == Access::ReadWrite) env_.DropOneFile(target());
    throw OsError(decision.error, "flush", Path(), OsTextOf(OsText::Injected));
  }

  FaultEnv& env_;
  Access access_;
};

}  // namespace

FaultEnv::FaultEnv(Env& target) : target_(target) {}
FaultEnv::~FaultEnv() = default;

std::unique_ptr<EnvFile> FaultEnv::Open(const std::string& path, Access access, Share share, Disposition disposition) {
  // Checked before opening, because the open itself may create the file.
  const bool existed = target_.FileExists(path);
  std::unique_ptr<EnvFile> file;
  // No Create fault is consulted here. The truncate goes to the raw file, so no Truncate fault
  // applies either, yet it is recorded and observed as a truncate.
  if (existed && disposition == Disposition::CreateAlways) {
    // Opened first and emptied after, so that what it held before stays its
    // durable image until a flush says otherwise.
    file = target_.Open(path, access, share, Disposition::OpenAlways);
    See(path, *file, false);
    file->Truncate(0);
    Completed(Op::Truncate, *file, 0, {});
  } else {
    // Only a missing file with a creating disposition counts as a Create. That fault is checked
    // before the target opens, so a failed create leaves nothing on disk.
    const bool creates = !existed && disposition != Disposition::OpenExisting;
    if (creates) {
      if (const auto decision = Next(Op::Create); decision.fail)
        throw OsError(decision.error, "open", path, "creating it (injected)");
    }
    file = target_.Open(path, access, share, disposition);
    See(path, *file, creates);
    if (creates) Notify(Op::Create, path, 0, {});
  }
  return std::make_unique<FaultFile>(*this, std::move(file), access);
}

// On the first sighting of a file that already existed, its current bytes become its durable image
// and all of them count as held. A created file starts with an empty image. The file is read with
// the mutex released, and emplace keeps any state already recorded.
void FaultEnv::See(const std::string& path, EnvFile& file, bool created) {
  const FileIdentity id = file.Identity();
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    known = files_.count(id) != 0;
  }
  FileState state;
  if (!known && !created) {
    state.durable = WholeFile(file);
    AddRange(state.held, 0, static_cast<std::int64_t>(state.durable.size()));
  }
  std::lock_guard lock(mutex_);
  files_.emplace(id, std::move(state));
  names_[path] = id;
  // Only a name's first sighting sets its durable entry. A created name starts as nullopt: it does
  // not survive a power cut until its folder is synced.
  if (durableNames_.count(path) == 0) durableNames_[path] = created ? std::nullopt : std::optional(id);
}

// Records a name that is on disk but not yet modelled, so that a later DropUnflushed can restore
// it.
void FaultEnv::SeeExisting(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    if (names_.count(path) != 0) return;
  }
  if (!target_.FileExists(path)) return;
  try {
    auto file = target_.Open(path, Access::ReadOnly, Share::DenyNone, Disposition::OpenExisting);
    See(path, *file, false);
    file->Close();
  } catch (const OsError&) {
    // Held in a share mode that admits no reader: its name is not modelled.
  }
}

void FaultEnv::DeleteFile(const std::string& path) {
  // Recording the name first captures the file's bytes while it still exists. durableNames_ keeps
  // the name, so DropUnflushed can bring the file back.
  SeeExisting(path);
  if (const auto decision = Next(Op::Delete); decision.fail)
    throw OsError(decision.error, "delete", path, OsTextOf(OsText::Injected));
  target_.DeleteFile(path);
  {
    std::lock_guard lock(mutex_);
    names_.erase(path);
  }
  Notify(Op::Delete, path, 0, {});
}

void FaultEnv::RenameFile(const std::string& from, const std::string& to) {
  SeeExisting(from);
  // A replacing rename may overwrite `to`, so that file is recorded as well. The no-replace
  // variant skips this.
  SeeExisting(to);
  if (const auto decision = Next(Op::Rename); decision.fail)
    throw OsError(decision.error, "rename", from, OsTextOf(OsText::RenameInjected, {to}));
  target_.RenameFile(from, to);
  Renamed(from, to);
}

void FaultEnv::RenameFileNoReplace(const std::string& from, const std::string& to) {
  SeeExisting(from);
  if (const auto decision = Next(Op::Rename); decision.fail)
    throw OsError(decision.error, "rename", from, OsTextOf(OsText::RenameInjected, {to}));
  target_.RenameFileNoReplace(from, to);
  Renamed(from, to);
}

void FaultEnv::Renamed(const std::string& from, const std::string& to) {
  bool tracked = false;
  {
    std::lock_guard lock(mutex_);
    // A name that was not there before the rename is new: not durable yet.
    durableNames_.emplace(to, std::nullopt);
    auto it = names_.find(from);
    tracked = it != names_.end();
    if (tracked) {
      names_[to] = it->second;
      names_.erase(from);
    } else {
      names_.erase(to);
    }
  }
  // When `from` was never modelled, the file now under `to` is picked up fresh.
  if (!tracked) SeeExisting(to);
  Notify(Op::Rename, from, 0, {reinterpret_cast<const std::uint8_t*>(to.data()), to.size()});
}

void FaultEnv::LinkFile(const std::string& existing, const std::string& link) {
  SeeExisting(existing);
  if (const auto decision = Next(Op::Create); decision.fail)
    throw OsError(decision.error, "link", existing, "as '" + link + "' (injected)");
  target_.LinkFile(existing, link);
  {
    std::lock_guard lock(mutex_);
    durableNames_.emplace(link, std::nullopt);
    // The link names the same identity as `existing`, but only if `existing` is modelled. The new
    // name is not durable until its folder is synced.
    if (auto it = names_.find(existing); it != names_.end()) names_[link] = it->second;
  }
  Notify(Op::Create, link, 0, {});
}

std::int64_t FaultEnv::FreeSpace(const std::string& folder) {
  {
    std::lock_guard lock(mutex_);
    if (freeSpace_) return *freeSpace_;
  }
  return target_.FreeSpace(folder);
}

void FaultEnv::SetFreeSpace(std::optional<std::int64_t> bytes) {
  std::lock_guard lock(mutex_);
  freeSpace_ = bytes;
}

std::unique_ptr<EnvFile> FaultEnv::CreateTemporaryFile(const std::string& folder) {
  if (const auto decision = Next(Op::Create); decision.fail)
    throw OsError(decision.error, OsTextOf(OsText::CreateTemporaryFileIn), folder, OsTextOf(OsText::Injected));
  auto file = target_.CreateTemporaryFile(folder);
  {
    std::lock_guard lock(mutex_);
    // The file gets an empty model but no name entry, so DropUnflushed never touches it.
    files_.emplace(file->Identity(), FileState{});
  }
  Notify(Op::Create, file->Path(), 0, {});
  return std::make_unique<FaultFile>(*this, std::move(file), Access::ReadWrite);
}

void FaultEnv::SyncFolder(const std::string& folder) {
  if (const auto decision = Next(Op::SyncFolder); decision.fail)
    throw OsError(decision.error, OsTextOf(OsText::FsyncFolder), folder, OsTextOf(OsText::Injected));
  target_.SyncFolder(folder);
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, durable] : durableNames_) {
      // Matches by exact string against FolderOf, so a name without a slash belongs to ".". A
      // removed name becomes nullopt.
      if (FolderOf(name) != folder) continue;
      const auto now = names_.find(name);
      durable = now == names_.end() ? std::nullopt : std::optional(now->second);
    }
  }
  Notify(Op::SyncFolder, folder, 0, {});
}

// Clears every flag, so arming replaces any earlier fault. FailFrom, TearNthWrite and FillDiskFrom
// then set their extra flags.
void FaultEnv::FailNth(Op op, std::int64_t n, int error) {
  std::lock_guard lock(mutex_);
  armed_ = true;
  fired_ = false;
  tear_ = false;
  sticky_ = false;
  fullDisk_ = false;
  op_ = op;
  remaining_ = n;
  error_ = error;
}

void FaultEnv::FailFrom(Op op, std::int64_t n, int error) {
  FailNth(op, n, error);
  std::lock_guard lock(mutex_);
  sticky_ = true;
}

void FaultEnv::TearNthWrite(std::int64_t n) {
  FailFrom(Op::Write, n, EIO);
  std::lock_guard lock(mutex_);
  tear_ = true;
}

void FaultEnv::FillDiskFrom(std::int64_t n) {
  FailFrom(Op::Write, n, ENOSPC);
  std::lock_guard lock(mutex_);
  fullDisk_ = true;
}

void FaultEnv::Disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
  fullDisk_ = false;
}

bool FaultEnv::Fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

std::int64_t FaultEnv::Count(Op op) const {
  std::lock_guard lock(mutex_);
  return counts_[static_cast<int>(op)];
}

// Every call is counted, even when nothing is armed. Example: after FailNth(Write, 3), the first
// two writes take remaining_ from 3 to 2 to 1, and the third fires. An n of 1 or less fires at
// once. Leaving remaining_ at 1 makes a sticky fault fire on every later call.
FaultEnv::Decision FaultEnv::Next(Op op, const EnvFile* file, std::int64_t offset, std::int64_t count) {
  std::lock_guard lock(mutex_);
  ++counts_[static_cast<int>(op)];
  if (!armed_ || op != op_) return {};
  if (remaining_ > 1) {
    --remaining_;
    return {};
  }
  remaining_ = 1;
  // A full disk never disarms, and only writes match it, because it is armed for Op::Write.
  if (fullDisk_) {
    // The disk stays full; only writes that need room fail.
    if (file == nullptr || !NeedsSpace(*file, offset, count)) return {};
    fired_ = true;
    return {true, false, true, error_};
  }
  armed_ = sticky_;
  fired_ = true;
  const bool tear = tear_;
  tear_ = false;  // the device is gone after the torn write: later ones just fail
  return {true, tear, false, error_};
}

bool FaultEnv::NeedsSpace(const EnvFile& file, std::int64_t offset, std::int64_t count) const {
  const auto it = files_.find(file.Identity());
  // A file with no model is treated as needing no new space.
  return it != files_.end() && !Covers(it->second.held, offset, offset + count);
}

void FaultEnv::Completed(Op op, EnvFile& file, std::int64_t position, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> image;
  // The image is read outside the mutex. Both Flush and FlushAll report Op::Flush.
  if (op == Op::Flush) image = WholeFile(file);
  {
    std::lock_guard lock(mutex_);
    // operator[] creates a model entry for a file never seen.
    FileState& state = files_[file.Identity()];
    switch (op) {
      case Op::Write: AddRange(state.held, position, position + static_cast<std::int64_t>(bytes.size())); break;
      case Op::Truncate: CutRanges(state.held, position); break;
      case Op::Flush: state.durable = std::move(image); break;
      default: break;
    }
  }
  Notify(op, file.Path(), position, bytes);
}

void FaultEnv::DropOneFile(EnvFile& file) {
  std::vector<std::uint8_t> durable;
  {
    std::lock_guard lock(mutex_);
    FileState& state = files_[file.Identity()];
    durable = state.durable;
    state.held.clear();
    // The held ranges become exactly the durable length, matching the size the real file is cut to
    // below.
    AddRange(state.held, 0, static_cast<std::int64_t>(durable.size()));
  }
  file.Truncate(static_cast<std::int64_t>(durable.size()));
  if (!durable.empty()) file.WriteAt(0, durable.data(), durable.size());
}

void FaultEnv::Notify(Op op, const std::string& path, std::int64_t position, std::span<const std::uint8_t> bytes) {
  Observer observer;
  {
    std::lock_guard lock(mutex_);
    // The observer is copied under the lock but called after it is released, so it may call back
    // into this Env without deadlocking on the mutex.
    observer = observer_;
  }
  if (observer) observer(op, path, position, bytes);
}

void FaultEnv::SetObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::int64_t FaultEnv::NamesDropped() const {
  std::lock_guard lock(mutex_);
  return namesDropped_;
}

void FaultEnv::DropUnflushed() {
  std::map<FileIdentity, FileState> files;
  std::map<std::string, FileIdentity> names;
  std::map<std::string, std::optional<FileIdentity>> durableNames;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the model, so afterwards every file is seen afresh and its current contents
    // count as durable.
    files.swap(files_);
    names.swap(names_);
    durableNames.swap(durableNames_);
  }
  std::int64_t dropped = 0;
  for (const auto& [name, durable] : durableNames) {
    const auto now = names.find(name);
    // A name counts as moved when it now names a different identity, or is gone although it was
    // durable. Example: durable A, now B is moved; durable nullopt and absent is not.
    const bool moved = now == names.end() ? durable.has_value() : durable != std::optional(now->second);
    dropped += moved ? 1 : 0;
    if (!durable) {
      if (target_.FileExists(name)) target_.DeleteFile(name);
      continue;
    }
    const auto state = files.find(*durable);
    if (state == files.end()) continue;
    const std::vector<std::uint8_t>& bytes = state->second.durable;
    // OpenAlways recreates a deleted name. The bytes go through target_, so no fault or observer
    // applies.
    auto file = target_.Open(name, Access::ReadWrite, Share::DenyNone, Disposition::OpenAlways);
    file->Truncate(static_cast<std::int64_t>(bytes.size()));
    if (!bytes.empty()) file->WriteAt(0, bytes.data(), bytes.size());
    file->Close();
  }
  std::lock_guard lock(mutex_);
  namesDropped_ = dropped;
}

}  // namespace kavel::os
