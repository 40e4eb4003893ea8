// The bytes of a new database file, written out here by hand: the layout is
// pinned by what a file holds, not by reading it back with the decoder under
// test. A change to any offset or default shows as a differing byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/storage/KDXInternalFile.h"
#include "test_dbfile_support.h"

namespace kdx {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FileLayout, ANewPlainDatabaseHoldsTheseBytes) {
  testing::ScratchDir dir;
  const std::string path = dir.File("layout.kdx");
  KDXCreateDiskDatabase(path, TKDXPassword{}, 8, 4096, 500);
  const Bytes file = ReadAll(path);

  // Header region: database header (76), crypto header (280), locked bytes
  // (20), last object id (4).
  const Bytes header = Concat({
      {'T', 'A', 'M', 'S', 'E', 'L', 'P', 'A', 'G', 'E', 'S', 'T', 'O', 'R', 'E', '1'},  // signature
      {0x4C, 0x00},                                                                      // header size 76
      {0xB8, 0x1E, 0x85, 0xEB, 0x51, 0xB8, 0x1F, 0x40},                                  // version 7.93
      {0x00, 0x10},                                                                      // page size 4096
      {0x08, 0x00},                                                                      // pages per extent
      {0x06, 0x00, 0x00, 0x00},                                                          // total pages
      {0x04, 0x00, 0x00, 0x00},                                                          // last used page
      {0x01, 0x00, 0x00, 0x00},                                                          // state
      {0x02},                                                                            // writes finished
      {0x00},                                                                            // not enciphered
      Zeros(32),                                                                         // reserved
      {0x18, 0x01},
      {0x00},
      {0x00},
      Zeros(256),
      Zeros(4),
      Zeros(16),  // crypto header of a plain file
      {0x14, 0x00},
      Zeros(18),  // locked bytes: size 20
      Zeros(4),   // last object id
  });
  ASSERT_EQ(file.size(), 380u + 6u * 4096u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 380), header);

  // Page headers (40 bytes) of the six pages: "KDXP", a state stamp of the
  // commit that wrote the page (not pinned: it differs by write), the type, no
  // next page, no CRC on a plain file, no previous page.
  const std::uint16_t types[] = {3, 2, 4, 5, 6};  // PFS, EAM, directory, sessions list, table list
  for (std::size_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    const auto page = file.begin() + 380 + static_cast<std::ptrdiff_t>(n * 4096);
    Bytes got(page, page + 40);
    std::fill(got.begin() + 4, got.begin() + 8, 0);  // the state stamp
    const Bytes want = Concat({{'K', 'D', 'X', 'P'},
                               Zeros(4),
                               {static_cast<std::uint8_t>(types[n]), 0x00},
                               {0xFF, 0xFF, 0xFF, 0xFF},
                               Zeros(8),
                               {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                               Zeros(10)});
    EXPECT_EQ(got, want);
  }
  // The sixth page is free: never written.
  const auto free = file.begin() + 380 + 5 * 4096;
  EXPECT_EQ(Bytes(free, free + 4096), Zeros(4096));
  // The page map: pages 0..4 (the two maps and the three files) in use, one bit
  // each; the extent map: extent 0 has pages in use and room (2 bits, value 1).
  EXPECT_EQ(Bytes(file.begin() + 380 + 40, file.begin() + 380 + 44), (Bytes{0x1F, 0, 0, 0}));
  EXPECT_EQ(Bytes(file.begin() + 380 + 4096 + 40, file.begin() + 380 + 4096 + 44), (Bytes{0x01, 0, 0, 0}));
}

}  // namespace
}  // namespace kdx
