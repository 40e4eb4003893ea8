#pragma once
// What a tree or an index remembers, per session, of the session's own
// reads between calls, so that the next call can skip a search whose
// answer it already knows (the page a session fills, the leaf it appends
// to). A hint lives while the page manager's view clock says that nothing
// but the session's own writes and commits changed what the session reads
// (TKDXPageManager::ViewUnchangedFor); any change the holder makes by
// other means is its own to tell, by forgetting the hints.
#include <cstdint>
#include <vector>

#include "db/storage/KDXPageManager.h"

namespace kdx {

template <class T>
class TKDXSessionHints {
 public:
  explicit TKDXSessionHints(const TKDXPageManager& pageManager) : LPageManager(pageManager) {}

  // The session's hint while it holds; a stale one is dropped.
  T* For(std::int32_t sessionID) {
    for (auto it = FHints.begin(); it != FHints.end(); ++it) {
      if (it->SessionID != sessionID) continue;
      if (LPageManager.ViewUnchangedFor(sessionID, it->Stamp)) return &it->Value;
      FHints.erase(it);
      return nullptr;
    }
    return nullptr;
  }
  // Taken as of now: what the session reads at this clock.
  void Set(std::int32_t sessionID, const T& value) {
    const std::uint64_t stamp = LPageManager.ViewClock();
    for (THeld& held : FHints)
      if (held.SessionID == sessionID) {
        held.Stamp = stamp;
        held.Value = value;
        return;
      }
    FHints.push_back({sessionID, stamp, value});
  }
  // Every session's: the holder changed what they were read from.
  void Forget() { FHints.clear(); }

 private:
  struct THeld {
    std::int32_t SessionID = 0;
    std::uint64_t Stamp = 0;
    T Value{};
  };
  const TKDXPageManager& LPageManager;
  std::vector<THeld> FHints;
};

}  // namespace kdx
