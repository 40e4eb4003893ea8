#include "hostile/HostilePages.h"

#include <cstring>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/Dib.h"
#include "platform/gdi/EmfFormat.h"
#include "platform/gdi/Region.h"
#include "platform/gdi/GdiTestSupport.h"
#include "preview/MetafileList.h"
#include "preview/PageFile.h"
#include "preview/Stream.h"

namespace kavel::hostile {

using gdi::ByteWriter;
namespace Emr = gdi::Emr;

namespace {

using Builder = gdi::test::EmfBuilder;

// An A4 page at 96 dpi, as the report records its pages.
Builder A4() { return Builder(gdi::Rect{0, 0, 21000, 29700}, gdi::Size{794, 1123}, gdi::Size{210, 297}); }

void Rect(ByteWriter& w, int32_t l, int32_t t, int32_t r, int32_t b) {
  w.I32(l);
  w.I32(t);
  w.I32(r);
  w.I32(b);
}

// A StretchDIBits record drawing `info` + `bits` over the page.
void StretchDIBits(Builder& b, const std::vector<uint8_t>& info, const std::vector<uint8_t>& bits) {
  ByteWriter w = b.Record(Emr::StretchDIBits);
  Rect(w, 0, 0, 700, 1000);
  w.I32(0);
  w.I32(0);  // dest
  w.I32(0);
  w.I32(0);  // src origin
  w.I32(16);
  w.I32(16);  // src size
  const uint32_t headerBytes = 8 + 72;
  w.U32(headerBytes);
  w.U32(static_cast<uint32_t>(info.size()));
  w.U32(headerBytes + static_cast<uint32_t>(info.size()));
  w.U32(static_cast<uint32_t>(bits.size()));
  w.U32(gdi::DibUsage::RgbColors);
  w.U32(gdi::Raster::SrcCopy);
  w.I32(700);
  w.I32(1000);
  w.Bytes(info);
  w.Bytes(bits);
  b.End();
}

}  // namespace

std::vector<uint8_t> BitmapHeader(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
                                  uint32_t colours) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.U32(40);
  w.I32(width);
  w.I32(height);
  w.U16(1);
  w.U16(bitCount);
  w.U32(compression);
  for (int i = 0; i < 3; ++i) w.U32(0);
  w.U32(colours);
  w.U32(0);
  for (uint32_t i = 0; i < colours; ++i) w.U32(i * 0x010101u);
  return out;
}

std::vector<CraftedPage> CraftedPages() {
  std::vector<CraftedPage> pages;
  {
    // An arc that sweeps a billion degrees.
    Builder b = A4();
    ByteWriter w = b.Record(Emr::AngleArc);
    w.I32(400);
    w.I32(500);
    w.U32(300);
    w.F32(0);
    w.F32(1e9f);
    b.End();
    pages.push_back({"arc-sweep-1e9", b.Finish()});
  }
  {
    // A clip region of 40,000 rectangles in 200 bands, as the window system
    // writes them: a union built one rectangle at a time is quadratic.
    Builder b = A4();
    constexpr uint32_t kCount = 40000;
    ByteWriter w = b.Record(Emr::ExtSelectClipRgn);
    w.U32(32 + kCount * 16);
    w.U32(gdi::RegionMode::Copy);
    w.U32(32);
    w.U32(1);
    w.U32(kCount);
    w.U32(kCount * 16);
    Rect(w, 0, 0, 800, 1100);
    for (uint32_t i = 0; i < kCount; ++i) {
      const auto row = static_cast<int32_t>(i / 200), col = static_cast<int32_t>(i % 200);
      Rect(w, col * 4, row * 5, col * 4 + 2, row * 5 + 3);
    }
    b.End();
    ByteWriter r = b.Record(Emr::Rectangle);
    Rect(r, 10, 10, 700, 1000);
    b.End();
    pages.push_back({"region-40000-rects", b.Finish()});
  }
  {
    // A 24-bit picture of 8000 x 8000 pixels with 16 bytes of data.
    Builder b = A4();
    StretchDIBits(b, BitmapHeader(8000, 8000, 24, gdi::DibCompression::Rgb), std::vector<uint8_t>(16, 0x7F));
    pages.push_back({"bitmap-claims-192MB", b.Finish()});
  }
  {
    // Sixteen run-length pattern brushes of 8000 x 8000 pixels, a few bytes each.
    Builder b = A4();
    const auto info = BitmapHeader(8000, 8000, 8, gdi::DibCompression::Rle8, 2);
    const std::vector<uint8_t> bits = {0, 1};  // end of bitmap at once
    for (uint32_t i = 1; i <= 16; ++i) {
      ByteWriter w = b.Record(Emr::CreateDIBPatternBrushPt);
      w.U32(i);
      w.U32(gdi::DibUsage::RgbColors);
      const uint32_t at = 8 + 24;
      w.U32(at);
      w.U32(static_cast<uint32_t>(info.size()));
      w.U32(at + static_cast<uint32_t>(info.size()));
      w.U32(static_cast<uint32_t>(bits.size()));
      w.Bytes(info);
      w.Bytes(bits);
      b.End();
    }
    pages.push_back({"pattern-brushes-16", b.Finish()});
  }
  {
    // Restoring INT32_MIN levels, and round-rectangle corners of INT32_MIN.
    Builder b = A4();
    b.Record(Emr::SaveDC);
    b.End();
    ByteWriter r = b.Record(Emr::RestoreDC);
    r.I32(INT32_MIN);
    b.End();
    ByteWriter rr = b.Record(Emr::RoundRect);
    Rect(rr, 10, 10, 500, 500);
    rr.I32(INT32_MIN);
    rr.I32(INT32_MIN);
    b.End();
    pages.push_back({"extreme-integers", b.Finish()});
  }
  return pages;
}

std::vector<uint8_t> PageFileOf(const std::vector<uint8_t>& emf) {
  preview::TMetafileList pages;
  pages.Add(gdi::Metafile::FromBytes(emf));
  preview::MemoryStream s;
  preview::SavePageStream(s, preview::PageInfo{0, 8, 21000, 29700}, pages);
  return s.Bytes();
}

std::vector<uint8_t> PageFileClaimingTwoGigabytes() {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  for (char c : preview::kPageInfoTag) w.U8(static_cast<uint8_t>(c));
  w.I32(0);
  w.I32(8);
  w.I32(21000);
  w.I32(29700);
  for (char c : preview::TMetafileList::kTag) w.U8(static_cast<uint8_t>(c));
  w.I32(INT32_MAX);  // block bytes
  w.I32(1);          // pages
  gdi::EmfHeader h;
  h.frame = {0, 0, 21000, 29700};
  h.bounds = {0, 0, 793, 1122};
  h.device = {794, 1123};
  h.millimeters = {210, 297};
  h.bytes = 0x7FFFFFF0;  // a multiple of 4, as a real header's
  h.records = 2;
  h.handles = 1;
  std::vector<uint8_t> header;
  h.EncodeTo(header);
  w.Bytes(header);
  while (out.size() < 236) w.U8(0);
  return out;
}

}  // namespace kavel::hostile
