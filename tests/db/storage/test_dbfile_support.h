#pragma once
// Scratch database files for the storage tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/core/KDXExcept.h"
#include "db/storage/KDXDiskEngine.h"
#include "platform/os/File.h"

namespace kdx::testing {

// A folder of its own per test, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = kavel::os::TemporaryDirectory() + "/kdxtest-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
    path_ = buf.data();
  }
  ~ScratchDir() { (void)std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs `fn` and returns the native code of the engine error it raised
// (0 when it raised nothing). Any other exception fails the test.
template <class Fn>
std::int32_t NativeErrorOf(Fn&& fn) {
  try {
    fn();
  } catch (const EKDXException& e) {
    return e.NativeError();
  }
  return 0;
}

// Page helpers of the commit tests, in the system session.
inline void FillPage(TKDXDiskPageManager& pm, std::int32_t pageNo, std::uint8_t value) {
  TKDXPagePin p = pm.GetPage(TKDXPageManager::SystemSessionID, pageNo, ptAnyPage, true);
  std::memset(p->GetPageData(), value, p->GetPageDataSize());
  p->SetDirty();
  p.Release();
}

inline bool PageInUse(TKDXDiskPageManager& pm, std::int32_t pageNo) {
  return pageNo < pm.GetDbHeader().TotalPageCount && pm.FreeSpaceManager().GetPageUsageFromPFS(pageNo);
}

inline std::uint8_t FirstDataByte(TKDXDiskPageManager& pm, std::int32_t pageNo) {
  TKDXPagePin p = pm.GetPage(TKDXPageManager::SystemSessionID, pageNo, ptAnyPage, true);
  const std::uint8_t b = p->GetPageData()[0];
  p.Release();
  return b;
}

}  // namespace kdx::testing
