/*
 * Tests the device-independent bitmap codec: EncodeDib writes an Image at a chosen bit depth as a
 * header plus padded pixel rows, and DecodeDib turns a header and rows back into an Image. Some
 * tests build headers by hand with ByteWriter to cover bottom-up and top-down rows, bit-field
 * masks and 8-bit run-length data. Others patch encoded headers to check that bad sizes and depths
 * throw FormatError.
 */
#include <gtest/gtest.h>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/Dib.h"

namespace kavel::gdi {
namespace {

// Pixel (x, y) takes colour index (x + 3y) mod colours, spread into an opaque RGB value, so the
// image uses no more than colours values and the encoder must fit them to the depth.
Image Sample(int colours, int w = 7, int h = 3) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto k = static_cast<uint32_t>((x + 3 * y) % colours);
      img.At(x, y) = 0xFF000000u | (k * 0x3F1D07u & 0x00FFFFFFu);
    }
  return img;
}

TEST(Dib, EncodeDecodeRoundTripsAtEveryDepth) {
  const struct {
    uint16_t bpp;
    int colours;
  } cases[] = {{1, 2}, {4, 16}, {8, 200}, {24, 21}, {32, 21}};
  for (const auto& c : cases) {
    const Image img = Sample(c.colours);
    const EncodedDib dib = EncodeDib(img, c.bpp);
    // Rows are padded to 4 bytes.
    const size_t stride = ((7u * c.bpp + 31) / 32) * 4;
    EXPECT_EQ(dib.bits.size(), stride * 3) << c.bpp;
    EXPECT_EQ(DecodeDib(dib.info, dib.bits), img) << c.bpp;
  }
  // Three colours cannot fit the two entries of a 1-bit palette.
  EXPECT_THROW(EncodeDib(Sample(3), 1), FormatError);
}

TEST(Dib, RowsAreBottomUpUnlessTheHeightIsNegative) {
  // 1x2, 24 bpp: first stored row is red, second blue.
  std::vector<uint8_t> info;
  ByteWriter w(info);
  for (uint32_t v : {40u, 1u}) w.U32(v);
  w.I32(2);
  w.U16(1);
  w.U16(24);
  for (int i = 0; i < 6; ++i) w.U32(0);
  const std::vector<uint8_t> bits = {0, 0, 255, 0, 255, 0, 0, 0};
  Image up = DecodeDib(info, bits);
  EXPECT_EQ(up.At(0, 0), 0xFF0000FFu);  // top row is the last stored: blue
  EXPECT_EQ(up.At(0, 1), 0xFFFF0000u);
  // Offset 8 is the height; -2 makes the rows top-down, so the first stored row, red, is now on
  // top.
  ByteWriter(info).PatchU32(8, static_cast<uint32_t>(-2));
  Image down = DecodeDib(info, bits);
  EXPECT_EQ(down.At(0, 0), 0xFFFF0000u);
}

TEST(Dib, DecodesBitFieldsAndRunLengthEncoding) {
  std::vector<uint8_t> info;
  ByteWriter w(info);
  w.U32(40);
  w.I32(2);
  w.I32(-1);
  w.U16(1);
  w.U16(16);
  w.U32(DibCompression::BitFields);
  for (int i = 0; i < 5; ++i) w.U32(0);
  for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) w.U32(m);  // 5-6-5
  const std::vector<uint8_t> px = {0x00, 0xF8, 0xE0, 0x07};
  const Image img = DecodeDib(info, px);
  // The bytes 00 F8 read little-endian as 0xF800, which fills only the red mask; E0 07 is 0x07E0,
  // the green mask.
  EXPECT_EQ(img.At(0, 0), 0xFFFF0000u);
  EXPECT_EQ(img.At(1, 0), 0xFF00FF00u);

  std::vector<uint8_t> rle;
  ByteWriter r(rle);
  r.U32(40);
  r.I32(4);
  r.I32(1);
  r.U16(1);
  r.U16(8);
  r.U32(DibCompression::Rle8);
  for (int i = 0; i < 3; ++i) r.U32(0);
  r.U32(2);  // colours used
  r.U32(0);
  r.U32(0x000000FF);  // index 0 blue
  r.U32(0x00FF0000);  // index 1 red
  // 3 x index 1, then absolute [0, 0, 0] with a pad byte, then end of bitmap.
  const std::vector<uint8_t> runs = {3, 1, 0, 3, 0, 0, 0, 0, 0, 1};
  const Image decoded = DecodeDib(rle, runs);
  EXPECT_EQ(decoded.At(0, 0), 0xFFFF0000u);
  EXPECT_EQ(decoded.At(2, 0), 0xFFFF0000u);
  EXPECT_EQ(decoded.At(3, 0), 0xFF0000FFu);
}

TEST(Dib, RejectsMalformedInput) {
  const Image img = Sample(2);
  EncodedDib dib = EncodeDib(img, 24);
  // Five bytes short of the rows the header describes.
  std::vector<uint8_t> shortBits(dib.bits.begin(), dib.bits.end() - 5);
  EXPECT_THROW(DecodeDib(dib.info, shortBits), FormatError);
  EncodedDib huge = dib;
  // Offsets 4 and 8 are width and height: 100000 by 100000 pixels, with the rows left as they
  // were.
  ByteWriter(huge.info).PatchU32(4, 100000);
  ByteWriter(huge.info).PatchU32(8, 100000);
  EXPECT_THROW(DecodeDib(huge.info, huge.bits), FormatError);
  EncodedDib odd = dib;
  ByteWriter(odd.info).PatchU32(12, 1 | (7u << 16));  // 7 bits per pixel
  EXPECT_THROW(DecodeDib(odd.info, odd.bits), FormatError);
  // Only 20 bytes of the 40-byte header.
  EXPECT_THROW(DecodeDib(std::span<const uint8_t>(dib.info).first(20), dib.bits), FormatError);
  // WriteBmpFile and ReadBmpFile round-trip a whole file, at 8 bpp here.
  const auto file = WriteBmpFile(img, 8);
  EXPECT_EQ(ReadBmpFile(file), img);
}

}  // namespace
}  // namespace kavel::gdi
