#pragma once
// Small crafted inputs, each made by a few lines of code, that once cost a
// crash, minutes of work or gigabytes of memory. Shared by the unit tests and
// by the budget test that runs the tools on them.

#include <cstdint>
#include <string>
#include <vector>

namespace kavel::hostile {

struct CraftedPage {
  std::string name;
  std::vector<uint8_t> emf;  // one metafile; structurally valid, hostile in content
};

// Metafiles whose records ask for unbounded work or memory.
std::vector<CraftedPage> CraftedPages();

// A page file of one page holding `emf`.
std::vector<uint8_t> PageFileOf(const std::vector<uint8_t>& emf);

// A 236-byte page file whose block header and first page claim 2 GB.
std::vector<uint8_t> PageFileClaimingTwoGigabytes();

// BITMAPINFOHEADER (40 bytes) of an RLE8 or 24-bit picture, no colour table.
std::vector<uint8_t> BitmapHeader(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
                                  uint32_t colours = 0);

}  // namespace kavel::hostile
