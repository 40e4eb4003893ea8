/*
 * Converts between device-independent bitmaps (a header, optional colour masks, a palette and
 * packed or run-length coded pixel rows) and Image, whose pixels hold alpha in the top byte and
 * red, green and blue below it. DecodeDib parses the header with ReadBitmapInfoHeader, checks
 * dimensions, bit depth and compression, and reads the masks and palette. It then confirms the
 * pixel data can fill the picture and charges an optional PixelBudget, and only after that
 * allocates the Image and unpacks rows or runs. EncodeDib and EncodePngDib build a header and
 * pixel data the other way round. ReadBmpFile and WriteBmpFile wrap these in the 14-byte file
 * header.
 */
#include "platform/gdi/Dib.h"

#include <algorithm>
#include <bit>
#include <map>
#include <string>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/Png.h"
#include "platform/gdi/GdiErrors.h"

namespace kavel::gdi {
namespace {

// Each row is padded to a multiple of four bytes: width 3 at 24 bits gives (72 + 31) / 32 = 3
// words, so 12 bytes.
uint64_t RowStride(int64_t width, uint32_t bitCount) {
  return ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
}

// A colour channel given by a bit mask: the position of its lowest set bit and the number of bits
// above it, counted up to the top set bit.
struct Mask {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Mask(uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m >> shift);
  }
  // Scales the field to 0..255.
  uint32_t Extract(uint32_t px) const {
    if (mask == 0) return 0;
    const uint32_t v = (px & mask) >> shift;
    const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    // Rescales with rounding. With mask 0x03E0 the shift is 5 and max is 31, so a field of 31
    // gives (7905 + 15) / 31 = 255 and a field of 16 gives 132.
    return static_cast<uint32_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
  }
};

// Column and row only ever move within the image: pixels a run or skip would
// put past the end of its row are dropped and the column stops at the edge,
// so no counter can grow with the input or wrap.
void DecodeRle(ByteReader& in, bool four, const std::vector<uint32_t>& palette, Image& img, bool bottomUp) {
  const int64_t width = img.width, height = img.height;
  int64_t x = 0, y = 0;  // y counts rows in file order
  auto run = [&](int64_t count, auto indexAt) {
    // Pixels past the right edge are dropped; once x reaches width, inside is 0 and nothing is
    // written.
    const int64_t inside = std::min(count, width - x);
    const auto row = static_cast<int32_t>(bottomUp ? height - 1 - y : y);
    for (int64_t i = 0; i < inside; ++i) {
      const uint32_t index = indexAt(i);
      // An index beyond the palette becomes opaque black.
      img.At(static_cast<int32_t>(x + i), row) = index < palette.size() ? palette[index] : 0xFF000000u;
    }
    x += inside;
  };
  // Pixels an encoding skips keep index 0's colour, as the window system leaves them.
  while (in.Remaining() >= 2) {
    const uint8_t count = in.U8();
    const uint8_t code = in.U8();
    if (count > 0) {
      // An encoded run repeats one byte; in 4-bit mode its high and low nibbles alternate, high
      // first.
      run(count, [&](int64_t i) -> uint32_t { return four ? ((i % 2 == 0) ? (code >> 4) : (code & 0x0F)) : code; });
    } else if (code == 0) {
      x = 0;
      ++y;
    } else if (code == 1) {
      return;
    } else if (code == 2) {
      const uint8_t dx = in.U8(), dy = in.U8();
      x = std::min<int64_t>(x + dx, width);
      y += dy;
    } else {
      // In 4-bit mode two pixels share a byte, so 5 literal pixels take 3 bytes.
      const size_t bytes = four ? (code + 1u) / 2u : code;
      const auto literal = in.Bytes(bytes);
      run(code, [&](int64_t i) -> uint32_t {
        const uint8_t b = literal[static_cast<size_t>(four ? i / 2 : i)];
        return four ? ((i % 2 == 0) ? (b >> 4) : (b & 0x0F)) : b;
      });
      // Literal data is padded to an even byte count; with 3 bytes, one pad byte is skipped.
      if (bytes % 2) in.U8();
    }
    // Rows past the last one end decoding, so a delta or line end never writes outside the
    // picture.
    if (y >= height) return;
  }
}

}  // namespace

BitmapInfoHeader ReadBitmapInfoHeader(std::span<const uint8_t> info) {
  ByteReader in(info, "bitmap header");
  BitmapInfoHeader h;
  h.size = in.U32();
  // The 12-byte header has no compression, palette count or resolution fields, so these keep their
  // defaults.
  if (h.size == 12) {  // the old core header: 16-bit sizes
    h.width = in.U16();
    h.height = in.I16();
    h.planes = in.U16();
    h.bitCount = in.U16();
    return h;
  }
  // A larger header must be at least 40 bytes and fit inside the given info bytes.
  if (h.size < 40 || h.size > info.size()) in.Fail(GdiMessage(GdiText::UnknownHeaderSize));
  h.width = in.I32();
  h.height = in.I32();
  h.planes = in.U16();
  h.bitCount = in.U16();
  h.compression = in.U32();
  h.sizeImage = in.U32();
  h.xPelsPerMeter = in.I32();
  h.yPelsPerMeter = in.I32();
  h.clrUsed = in.U32();
  h.clrImportant = in.U32();
  return h;
}

// Budgets are charged before allocation; left_ persists, so one budget caps the total over several
// decodes.
void PixelBudget::Take(uint64_t pixels) {
  if (pixels > left_) throw FormatError(GdiMessage(GdiText::BitmapExhausted, {what_}));
  left_ -= pixels;
}

Image DecodeDib(std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage, PixelBudget* budget) {
  const BitmapInfoHeader h = ReadBitmapInfoHeader(info);
  ByteReader in(info, "bitmap header");
  if (usage != DibUsage::RgbColors) in.Fail(GdiMessage(GdiText::PaletteIndexColours));
  // A negative height means top-down rows; INT32_MIN is rejected along with zero height and
  // non-positive width.
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) in.Fail(GdiMessage(GdiText::BadDimensions));
  const bool bottomUp = h.height > 0;
  const int64_t height = bottomUp ? h.height : -static_cast<int64_t>(h.height);
  if (static_cast<uint64_t>(h.width) * static_cast<uint64_t>(height) > kMaxDibPixels)
    in.Fail(GdiMessage(GdiText::TooLarge));
  if (h.compression == DibCompression::Png) {
    // Rows come in the PNG's own order, top first, whatever the header's sign.
    const PngSize size = ReadPngSize(bits);
    if (size.width != h.width || size.height != height) in.Fail(GdiMessage(GdiText::PngSizeDiffers));
    // The budget is charged before the PNG is decoded.
    if (budget) budget->Take(static_cast<uint64_t>(h.width) * static_cast<uint64_t>(height));
    return DecodePng(bits, kMaxDibPixels);
  }
  switch (h.bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: in.Fail(GdiMessage(GdiText::UnsupportedBitCount));
  }
  const bool core = h.size == 12;
  // Moves past the header to where masks or the palette begin.
  in.Seek(h.size);

  Mask r, g, b, a;
  if (h.compression == DibCompression::BitFields || h.compression == DibCompression::AlphaBitFields) {
    if (h.bitCount != 16 && h.bitCount != 32) in.Fail(GdiMessage(GdiText::BitFieldsBits));
    // Masks sit inside the larger headers, or follow the 40-byte one.
    ByteReader masks(info, "bitmap masks");
    masks.Seek(40);
    r = Mask(masks.U32());
    g = Mask(masks.U32());
    b = Mask(masks.U32());
    // An alpha mask is read for the alpha variant, or when the header is long enough to hold one.
    if (h.compression == DibCompression::AlphaBitFields || h.size >= 56) a = Mask(masks.U32());
    // Only the 40-byte header keeps its masks outside itself, so the reader skips three or four
    // mask words.
    if (h.size == 40) in.Seek(40 + (h.compression == DibCompression::AlphaBitFields ? 16u : 12u));
  } else if (h.compression == DibCompression::Rgb) {
    if (h.bitCount == 16) {
      // Uncompressed 16-bit pixels use five bits per channel, with the top bit unused.
      r = Mask(0x7C00);
      g = Mask(0x03E0);
      b = Mask(0x001F);
    }
  } else if (h.compression == DibCompression::Rle8) {
    if (h.bitCount != 8) in.Fail(GdiMessage(GdiText::Rle8Bits));
  } else if (h.compression == DibCompression::Rle4) {
    if (h.bitCount != 4) in.Fail(GdiMessage(GdiText::Rle4Bits));
  } else {
    in.Fail(GdiMessage(GdiText::UnsupportedCompression));
  }

  std::vector<uint32_t> palette;
  if (h.bitCount <= 8) {
    const uint32_t maxColors = 1u << h.bitCount;
    // A count of 0 means the full 2^bitCount table; other counts are capped at 256, so 4-bit with
    // count 0 reads 16 entries and count 300 reads 256.
    const uint32_t n = h.clrUsed == 0 ? maxColors : std::min(h.clrUsed, 256u);
    // Core-header entries are three bytes; others carry a fourth, skipped byte.
    const size_t entry = core ? 3 : 4;
    if (static_cast<uint64_t>(n) * entry > in.Remaining()) in.Fail(GdiMessage(GdiText::ColourTableTruncated));
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t cb = in.U8(), cg = in.U8(), cr = in.U8();
      if (!core) in.U8();
      palette.push_back(0xFF000000u | (uint32_t{cr} << 16) | (uint32_t{cg} << 8) | cb);
    }
  }

  // The picture is allocated only once its data is known to be able to fill it.
  ByteReader px(bits, "bitmap bits");
  const uint64_t pixels = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(height);
  const bool rle = h.compression == DibCompression::Rle8 || h.compression == DibCompression::Rle4;
  const uint64_t stride = RowStride(h.width, h.bitCount);
  if (rle) {
    // Run-length data can expand, so the limit grows with the data size instead of being exact.
    if (pixels > kMaxRlePixelsFree + kMaxRlePixelsPerByte * bits.size())
      px.Fail(GdiMessage(GdiText::MorePixelsThanData));
  } else {
    // The last row need not be padded; some writers trim it.
    const uint64_t lastRow = (static_cast<uint64_t>(h.width) * h.bitCount + 7) / 8;
    // Width 3 at 24 bits and height 2 needs 12 + 9 = 21 bytes, not 24.
    const uint64_t needed = stride * static_cast<uint64_t>(height - 1) + lastRow;
    if (needed > bits.size()) px.Fail(GdiMessage(GdiText::PixelDataTruncated));
  }
  if (budget) budget->Take(pixels);

  // The picture starts in index 0's colour (or opaque black without a palette), which run-length
  // skips leave in place.
  Image img(h.width, static_cast<int32_t>(height), palette.empty() ? 0xFF000000u : palette[0]);
  if (rle) {
    DecodeRle(px, h.compression == DibCompression::Rle4, palette, img, bottomUp);
    return img;
  }
  bool anyAlpha = false, anyTranslucent = false;
  for (int64_t row = 0; row < height; ++row) {
    const uint8_t* p = bits.data() + stride * static_cast<uint64_t>(row);
    // Bottom-up files store the last image row first.
    const int32_t y = static_cast<int32_t>(bottomUp ? height - 1 - row : row);
    for (int32_t x = 0; x < h.width; ++x) {
      uint32_t c = 0;
      const auto ux = static_cast<size_t>(x);
      switch (h.bitCount) {
        case 1:
        case 4:
        case 8: {
          const size_t bitPos = ux * h.bitCount;
          const uint32_t byte = p[bitPos / 8];
          // Pixels are packed from the high bit down: at 4 bits, x = 1 has bitPos 4 and shift 8 -
          // 4 - 4 = 0, the low nibble.
          const uint32_t idx = (byte >> (8 - h.bitCount - bitPos % 8)) & ((1u << h.bitCount) - 1);
          c = idx < palette.size() ? palette[idx] : 0xFF000000u;
          break;
        }
        case 16: {
          const uint32_t v = p[ux * 2] | (uint32_t{p[ux * 2 + 1]} << 8);
          c = 0xFF000000u | (r.Extract(v) << 16) | (g.Extract(v) << 8) | b.Extract(v);
          break;
        }
        case 24: c = 0xFF000000u | (uint32_t{p[ux * 3 + 2]} << 16) | (uint32_t{p[ux * 3 + 1]} << 8) | p[ux * 3]; break;
        case 32: {
          const uint32_t v = p[ux * 4] | (uint32_t{p[ux * 4 + 1]} << 8) | (uint32_t{p[ux * 4 + 2]} << 16) |
                             (uint32_t{p[ux * 4 + 3]} << 24);
          if (h.compression == DibCompression::Rgb) {
            // Uncompressed 32-bit pixels are taken as they are, including the fourth byte as
            // alpha.
            c = v;
          } else {
            const uint32_t alpha = a.mask ? a.Extract(v) : 0;
            c = (alpha << 24) | (r.Extract(v) << 16) | (g.Extract(v) << 8) | b.Extract(v);
          }
          anyAlpha = anyAlpha || (c >> 24) != 0;
          anyTranslucent = anyTranslucent || (c >> 24) != 0xFF;
          break;
        }
      }
      img.At(x, y) = c;
    }
  }
  if (h.bitCount == 32) {
    // An all-zero alpha byte means the writer did not use it: the picture is opaque.
    if (!anyAlpha) {
      for (auto& c : img.pixels) c |= 0xFF000000u;
    } else {
      // hasAlpha is set only when at least one pixel is neither fully opaque nor has alpha 0
      // throughout.
      img.hasAlpha = anyTranslucent;
    }
  }
  return img;
}

EncodedDib EncodeDib(const Image& image, uint16_t bitsPerPixel) {
  if (image.Empty()) throw FormatError(GdiMessage(GdiText::BitmapEmpty));
  EncodedDib out;
  std::vector<uint32_t> palette;
  std::map<uint32_t, uint32_t> index;
  if (bitsPerPixel <= 8) {
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8)
      throw FormatError(GdiMessage(GdiText::BitmapBadBitCount));
    // Palette entries follow first appearance and ignore alpha; more distinct colours than the
    // depth allows throws.
    for (uint32_t c : image.pixels) {
      const uint32_t rgb = c & 0x00FFFFFFu;
      if (index.emplace(rgb, static_cast<uint32_t>(palette.size())).second) {
        palette.push_back(rgb);
        if (palette.size() > (1u << bitsPerPixel)) throw FormatError(GdiMessage(GdiText::BitmapTooManyColours));
      }
    }
  } else if (bitsPerPixel != 24 && bitsPerPixel != 32) {
    throw FormatError(GdiMessage(GdiText::BitmapBadBitCount));
  }
  const uint64_t stride = RowStride(image.width, bitsPerPixel);
  ByteWriter hw(out.info);
  hw.U32(BitmapInfoHeader::kSize);
  hw.I32(image.width);
  hw.I32(image.height);
  hw.U16(1);
  hw.U16(bitsPerPixel);
  hw.U32(DibCompression::Rgb);
  hw.U32(static_cast<uint32_t>(stride * static_cast<uint64_t>(image.height)));
  // Both resolution fields are written with the same value.
  hw.I32(3780);
  hw.I32(3780);
  // The palette count is 0 at 24 and 32 bits, since the palette stays empty there.
  hw.U32(static_cast<uint32_t>(palette.size()));
  hw.U32(0);
  for (uint32_t c : palette) hw.U32(c);  // RGBQUAD is B,G,R,0: the same bytes as 0x00RRGGBB

  // The buffer starts zeroed so indexed pixels can be OR-ed into their byte.
  out.bits.assign(stride * static_cast<uint64_t>(image.height), 0);
  for (int32_t y = 0; y < image.height; ++y) {
    // Rows are written bottom-up, matching the positive height in the header.
    uint8_t* p = out.bits.data() + stride * static_cast<uint64_t>(image.height - 1 - y);
    for (int32_t x = 0; x < image.width; ++x) {
      const uint32_t c = image.At(x, y);
      const auto ux = static_cast<size_t>(x);
      switch (bitsPerPixel) {
        case 1:
        case 4:
        case 8: {
          const uint32_t idx = index.at(c & 0x00FFFFFFu);
          const size_t bitPos = ux * bitsPerPixel;
          p[bitPos / 8] = static_cast<uint8_t>(p[bitPos / 8] | (idx << (8 - bitsPerPixel - bitPos % 8)));
          break;
        }
        case 24:
          p[ux * 3] = static_cast<uint8_t>(c);
          p[ux * 3 + 1] = static_cast<uint8_t>(c >> 8);
          p[ux * 3 + 2] = static_cast<uint8_t>(c >> 16);
          break;
        default:
          // At 32 bits the alpha byte is kept as the fourth byte.
          for (size_t i = 0; i < 4; ++i) p[ux * 4 + i] = static_cast<uint8_t>(c >> (8 * i));
      }
    }
  }
  return out;
}

EncodedDib EncodePngDib(const Image& image, bool alpha) {
  EncodedDib out;
  out.bits = EncodePng(image, alpha);
  ByteWriter hw(out.info);
  hw.U32(BitmapInfoHeader::kSize);
  hw.I32(image.width);
  hw.I32(image.height);
  hw.U16(1);
  // A bit count of 0 with PNG compression leaves the depth to the embedded PNG; the image size
  // field holds the PNG's byte count.
  hw.U16(0);
  hw.U32(DibCompression::Png);
  hw.U32(static_cast<uint32_t>(out.bits.size()));
  hw.I32(3780);
  hw.I32(3780);
  hw.U32(0);
  hw.U32(0);
  return out;
}

Image ReadBmpFile(std::span<const uint8_t> file) {
  ByteReader in(file, "bitmap file");
  if (in.U8() != 'B' || in.U8() != 'M') in.Fail(GdiMessage(GdiText::NotABitmapFile));
  in.U32();
  in.U32();
  const uint32_t bitsOffset = in.U32();
  // The offset must lie between the end of the 14-byte file header and the end of the file; the
  // bytes in between are the info block.
  if (bitsOffset < 14 || bitsOffset > file.size()) in.Fail(GdiMessage(GdiText::BadBitsOffset));
  return DecodeDib(file.subspan(14, bitsOffset - 14), file.subspan(bitsOffset));
}

std::vector<uint8_t> WriteBmpFile(const Image& image, uint16_t bitsPerPixel) {
  const EncodedDib dib = EncodeDib(image, bitsPerPixel);
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // Pixel data follows the file header and info block directly; the file size field counts all
  // three.
  const size_t offset = 14 + dib.info.size();
  w.U8('B');
  w.U8('M');
  w.U32(static_cast<uint32_t>(offset + dib.bits.size()));
  w.U32(0);
  w.U32(static_cast<uint32_t>(offset));
  w.Bytes(dib.info);
  w.Bytes(dib.bits);
  return out;
}

}  // namespace kavel::gdi
