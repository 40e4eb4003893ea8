/*
 * Checks the page-file format by saving and loading real files and in-memory streams: the round
 * trip keeps the paper and the page order, corrupted or truncated streams raise EPreviewLoadError
 * without touching the target list, and a save that fails part way leaves the earlier file as it
 * was. Corruption cases are made by patching single bytes or 32-bit values in a copy of a good
 * stream. The fault case injects a disk-full error through a wrapped POSIX environment handed to
 * the save.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "PreviewTestSupport.h"
#include "platform/os/FaultEnv.h"
#include "preview/PageFile.h"

namespace kavel::preview::test {
namespace {

namespace fs = std::filesystem;

// The directory name depends only on the process id, so two TempDir objects alive at once would
// share and delete the same path; each test here uses one at a time.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("kavel_ppv_" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// The last two fields are the width and the height; the height is the value checked at byte 18 of
// the header, and both appear in the patch cases at bytes 14 and 18.
const PageInfo kA4{0, 8, 21000, 29700};

TEST(PageFile, RoundTripsPaperAndPages) {
  TempDir dir;
  const std::string file = (dir.path / "doc.ppv").string();
  TMetafileList pages;
  for (int i = 0; i < 11; ++i) pages.Add(PageWith(i));
  SavePageFile(file, kA4, pages);
  std::ifstream in(file, std::ios::binary);
  // The first 22 bytes are the header: five signature bytes, a byte expected to be 5, and the
  // little-endian height whose low byte sits at 18; the page list starts right after it.
  char head[22];
  in.read(head, 22);
  EXPECT_EQ(std::string(head, 5), "QZPIP");
  EXPECT_EQ(head[5], 5);
  EXPECT_EQ(head[18] & 0xFF, 29700 & 0xFF);

  TMetafileList loaded;
  const PageInfo info = LoadPageFile(file, loaded);
  EXPECT_EQ(info, kA4);
  ASSERT_EQ(loaded.Count(), 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(NumberOf(loaded.Metafiles(i)), i);
  // A successful save must not leave its ".saving" side file behind.
  EXPECT_FALSE(fs::exists(file + ".saving"));
}

TEST(PageFile, ABadFileRaisesTheLoadErrorAndKeepsTheDocument) {
  TMetafileList pages;
  pages.Add(PageWith(1));
  MemoryStream good;
  SavePageStream(good, kA4, pages);
  // Each helper copies the good bytes afresh, so every case differs from a valid stream in exactly
  // one place.
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good.Bytes();
    b[at] = v;
    return b;
  };
  auto with4 = [&](size_t at, int32_t v) {
    std::vector<uint8_t> b = good.Bytes();
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    return b;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"info tag", with(2, 'X')},
      {"orientation", with(6, 7)},
      {"paper type", with(10, 99)},
      // Width and height are little-endian 32-bit numbers at 14 and 18.
      {"zero width", with4(14, 0)},
      {"zero height", with4(18, 0)},
      {"negative width", with4(14, -21000)},
      {"list tag", with(22 + 3, 'X')},
      {"page signature", with(22 + 14 + 40, 0)},
      {"truncated", std::vector<uint8_t>(good.Bytes().begin(), good.Bytes().begin() + 30)},
  };
  // Every case loads into a document that already holds page 3; after the throw that page must be
  // its only page, so the loader may not change the list until the whole stream checks out.
  for (const auto& c : cases) {
    TMetafileList doc;
    doc.Add(PageWith(3));
    MemoryStream s(c.bytes);
    try {
      LoadPageStream(s, doc);
      ADD_FAILURE() << c.what << " loaded";
    } catch (const EPreviewLoadError& e) {
      EXPECT_STREQ(e.what(), "The content cannot be loaded") << c.what;
    }
    ASSERT_EQ(doc.Count(), 1) << c.what;
    EXPECT_EQ(NumberOf(doc.Metafiles(0)), 3) << c.what;
  }
}

TEST(PageFile, AFailedSaveLeavesTheOldFile) {
  TempDir dir;
  const std::string file = (dir.path / "doc.ppv").string();
  TMetafileList pages;
  pages.Add(PageWith(1));
  SavePageFile(file, kA4, pages);
  const auto before = fs::file_size(file);
  // The disk fills up at the second write: the save fails midway.
  os::FaultEnv full(os::Env::Posix());
  full.FillDiskFrom(2);
  TMetafileList more;
  for (int i = 0; i < 3; ++i) more.Add(PageWith(i));
  // Fired() proves the injected fault actually happened, so an unchanged file size cannot come
  // from a save that never reached the disk.
  EXPECT_ANY_THROW(SavePageFile(file, kA4, more, {}, full));
  EXPECT_TRUE(full.Fired());
  EXPECT_EQ(fs::file_size(file), before);
  TMetafileList loaded;
  LoadPageFile(file, loaded);
  EXPECT_EQ(loaded.Count(), 1);
}

}  // namespace
}  // namespace kavel::preview::test
