#pragma once
// Whole-file writing in the components: a new file is written under a name
// of its own beside its target, flushed, and renamed into place, and the
// rename is made durable by flushing the folder. A reader therefore finds
// the old file or the new one under the name, never a part of either and
// never nothing.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/os/File.h"
#include "platform/os/OsError.h"

namespace kdx {

// The folder part of a path, and the flush that makes a rename or a new
// name in a folder durable (OsError on failure).
using kavel::os::FolderOf;
using kavel::os::SyncFolder;
// Flushes a whole file's data to the device; OsError on failure.
void SyncFile(const std::string& path);
// Renames `from` to `to` unless `to` exists (EEXIST then), atomically; file
// systems without RENAME_NOREPLACE get the same through link and unlink.
void RenameNoReplace(const std::string& from, const std::string& to);
bool SameFile(const struct stat& a, const struct stat& b);
// Bytes the caller may still write in `folder`; OsError on failure.
std::int64_t FreeBytesIn(const std::string& folder);
// Replaces how free space is measured (null: the real one); for tests.
void KDXSetFreeSpaceProbe(std::int64_t (*probe)(const std::string& folder));
// A fresh GUID in its text form, "{8-4-4-4-12}" upper-case hex: the name
// of a component or table that lives only while an operation runs.
std::string KDXNewGuidText();
std::string OsMessage(const kavel::os::OsError& e);

// A name of its own, beside `target`, for a file being written there; the
// file is removed again unless Keep(). The name is free when chosen; the
// writer creates the file without replacing anything.
class TTemporarySibling {
 public:
  explicit TTemporarySibling(const std::string& target);
  ~TTemporarySibling();
  TTemporarySibling(const TTemporarySibling&) = delete;
  TTemporarySibling& operator=(const TTemporarySibling&) = delete;
  const std::string& Path() const { return FPath; }
  void Keep() { FKept = true; }

 private:
  std::string FPath;
  bool FKept = false;
};

}  // namespace kdx
