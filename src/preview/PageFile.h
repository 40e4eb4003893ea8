#pragma once
// The page file (".ppv"): a page-information block, then the page-list block.
//
// Page-information block (little-endian): "QZPIP" 0x05 | orientation i32
// (0 portrait, 1 landscape) | paper type i32 (index in the paper table,
// 0 = Letter .. 66 = custom) | page width i32 | page height i32, both in
// 0.01 mm.

#include <cstdint>
#include <string>

#include "preview/MetafileList.h"
#include "preview/Stream.h"

namespace kavel::preview {

struct PageInfo {
  int32_t orientation = 0;
  int32_t paperType = 0;
  int32_t widthHmm = 0;  // 0.01 mm
  int32_t heightHmm = 0;
  friend bool operator==(const PageInfo&, const PageInfo&) = default;
};

inline constexpr char kPageInfoTag[6] = {'Q', 'Z', 'P', 'I', 'P', 5};
inline constexpr int32_t kLastPaperType = 66;

void SavePageInfo(Stream& stream, const PageInfo& info);
// False on a tag mismatch (only "QZPI" is compared).
bool LoadPageInfo(Stream& stream, PageInfo& info);

// Writes both blocks. `progress` may stop the work (EPreviewAborted); a
// stopped save of a whole file leaves the earlier file as it was.
void SavePageStream(Stream& stream, const PageInfo& info, TMetafileList& pages,
                    const TMetafileList::TPageProgress& progress = {});
// Reads both blocks; on any mismatch or inconsistency raises
// EPreviewLoadError ("The content cannot be loaded") with `pages` unchanged.
// The page information is returned only when everything loaded, so the
// caller applies the paper after the pages, never half of a bad file.
PageInfo LoadPageStream(Stream& stream, TMetafileList& pages, const TMetafileList::TPageProgress& progress = {});

// Whole files: saving writes a new file and renames it over the old one.
void SavePageFile(const std::string& path, const PageInfo& info, TMetafileList& pages,
                  const TMetafileList::TPageProgress& progress = {}, os::Env& env = os::Env::Posix());
PageInfo LoadPageFile(const std::string& path, TMetafileList& pages, const TMetafileList::TPageProgress& progress = {},
                      os::Env& env = os::Env::Posix());

}  // namespace kavel::preview
