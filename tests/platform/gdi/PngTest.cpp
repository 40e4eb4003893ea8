// PNG pictures: what Qt's reader makes of ours and we of its, the reduced
// decode against a brute-force mean, and large bitmaps in metafile records.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include "GdiTestSupport.h"
#include "platform/gdi/Dib.h"
#include "platform/gdi/EmfPlayer.h"
#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/Png.h"
#include "platform/gdi/qt/QtPainterDC.h"

namespace kavel::gdi::test {
namespace {

// A picture with every alpha from clear to opaque and colours that do not repeat in a row.
Image Noisy(int32_t w, int32_t h, bool alpha, uint32_t seed) {
  std::mt19937 random(seed);
  Image img(w, h);
  for (uint32_t& c : img.pixels) {
    c = static_cast<uint32_t>(random()) & 0x00FFFFFFu;
    c |= (alpha ? static_cast<uint32_t>(random()) % 256u : 255u) << 24;
  }
  img.hasAlpha = alpha;
  return img;
}

Image FromQt(const QImage& q) { return FromQImage(q); }

TEST(Png, QtReadsWhatWeWriteAndWeReadWhatQtWrites) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    const Image img = Noisy(37, 23, alpha, 5);
    const std::vector<uint8_t> png = EncodePng(img, alpha);
    QImage q;
    ASSERT_TRUE(q.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
    EXPECT_EQ(q.hasAlphaChannel(), alpha);
    EXPECT_EQ(FromQt(q).pixels, img.pixels);
    EXPECT_EQ(DecodePng(png, 37 * 23), img);
  }
  // Qt's writer in the layouts outside files come in: palette, grey, 16-bit, alpha.
  const Image source = Noisy(19, 11, true, 9);
  const QImage argb = ToQImage(source);
  const QImage layouts[] = {argb, argb.convertToFormat(QImage::Format_RGB32),
                            argb.convertToFormat(QImage::Format_Indexed8),
                            argb.convertToFormat(QImage::Format_Grayscale8),
                            argb.convertToFormat(QImage::Format_RGBA64)};
  for (const QImage& layout : layouts) {
    SCOPED_TRACE(layout.format());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(layout.save(&buffer, "PNG"));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const std::span<const uint8_t> png(data, static_cast<size_t>(bytes.size()));
    QImage back;
    ASSERT_TRUE(back.loadFromData(bytes, "PNG"));
    const Image ours = DecodePng(png, 19 * 11);
    EXPECT_EQ(ours.pixels, FromQt(back).pixels);
    EXPECT_EQ(ours.hasAlpha, back.hasAlphaChannel());
    EXPECT_EQ(ReadPngSize(png).width, 19);
    EXPECT_EQ(ReadPngSize(png).height, 11);
  }
}

// The mean over the target pixel's area, worked out on a grid fine enough
// that every source and target pixel is a whole block of cells.
Image BruteForceMean(const Image& s, int32_t tw, int32_t th) {
  Image out(tw, th, 0);
  const int64_t cx = std::lcm<int64_t>(s.width, tw), cy = std::lcm<int64_t>(s.height, th);
  for (int32_t ty = 0; ty < th; ++ty)
    for (int32_t tx = 0; tx < tw; ++tx) {
      double sum[4] = {0, 0, 0, 0};
      double cells = 0;
      for (int64_t y = ty * (cy / th); y < (ty + 1) * (cy / th); ++y)
        for (int64_t x = tx * (cx / tw); x < (tx + 1) * (cx / tw); ++x) {
          const uint32_t c = s.At(static_cast<int32_t>(x / (cx / s.width)), static_cast<int32_t>(y / (cy / s.height)));
          const double a = c >> 24;
          sum[0] += a * ((c >> 16) & 0xFF);
          sum[1] += a * ((c >> 8) & 0xFF);
          sum[2] += a * (c & 0xFF);
          sum[3] += a;
          ++cells;
        }
      uint32_t c = static_cast<uint32_t>(std::lround(sum[3] / cells)) << 24;
      if (sum[3] > 0)
        for (int k = 0; k < 3; ++k) c |= static_cast<uint32_t>(std::lround(sum[k] / sum[3])) << (16 - 8 * k);
      out.At(tx, ty) = c;
    }
  return out;
}

int MaxChannelDifference(const Image& a, const Image& b) {
  int worst = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8)
      worst = std::max(worst, std::abs(int((a.pixels[i] >> shift) & 0xFF) - int((b.pixels[i] >> shift) & 0xFF)));
  return worst;
}

TEST(Png, AReducedDecodeIsTheAreaMeanOfTheCoveredPixels) {
  // Whole blocks, blocks that straddle pixels, one row, and the same size.
  const struct {
    int32_t sw, sh, tw, th;
  } cases[] = {{8, 6, 4, 3}, {37, 23, 10, 7}, {5, 3, 3, 2}, {50, 1, 7, 1}, {9, 9, 9, 9}, {16, 16, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
    const Image source = Noisy(c.sw, c.sh, true, uint32_t(c.sw * 100 + c.th));
    const Image reduced = DecodePngReduced(EncodePng(source, true), c.tw, c.th);
    ASSERT_EQ(reduced.width, c.tw);
    ASSERT_EQ(reduced.height, c.th);
    // Rounding of the two sums may differ by one.
    EXPECT_LE(MaxChannelDifference(reduced, BruteForceMean(source, c.tw, c.th)), 1);
  }
  // A clear pixel gives no colour to its neighbour: clear red beside opaque blue is blue at half alpha.
  Image pair(2, 1);
  pair.At(0, 0) = 0x00FF0000u;
  pair.At(1, 0) = 0xFF0000FFu;
  EXPECT_EQ(DecodePngReduced(EncodePng(pair, true), 1, 1).At(0, 0), 0x800000FFu);
  // An opaque picture stays opaque.
  EXPECT_FALSE(DecodePngReduced(EncodePng(Noisy(9, 9, false, 1), false), 4, 4).hasAlpha);
}

TEST(Png, MalformedOrOutsizedPicturesAreFormatErrors) {
  const std::vector<uint8_t> good = EncodePng(Noisy(20, 10, true, 3), true);
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  std::vector<uint8_t> corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x55;  // inside the compressed rows: the CRC or the stream breaks
  std::vector<uint8_t> notPng(good.begin() + 1, good.end());
  for (const std::vector<uint8_t>* bytes : {&truncated, &corrupt, &notPng}) {
    EXPECT_THROW(DecodePng(*bytes, 1000), FormatError);
    EXPECT_THROW(DecodePngReduced(*bytes, 5, 5), FormatError);
  }
  EXPECT_THROW(ReadPngSize(notPng), FormatError);
  EXPECT_THROW(DecodePng(good, 199), FormatError);  // 200 pixels
  EXPECT_NO_THROW(DecodePng(good, 200));
  EXPECT_THROW(DecodePngReduced(good, 21, 10), FormatError);  // never enlarged
  EXPECT_THROW(DecodePngReduced(good, 0, 10), FormatError);
}

TEST(Dib, APngCompressedBitmapDecodesAsItsRawForm) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    Image img = Noisy(31, 17, alpha, 11);
    const EncodedDib png = EncodePngDib(img, alpha);
    const BitmapInfoHeader h = ReadBitmapInfoHeader(png.info);
    EXPECT_EQ(h.compression, DibCompression::Png);
    EXPECT_EQ(h.bitCount, 0);
    EXPECT_EQ(h.sizeImage, png.bits.size());
    const EncodedDib raw = EncodeDib(img, alpha ? 32 : 24);
    EXPECT_EQ(DecodeDib(png.info, png.bits), DecodeDib(raw.info, raw.bits));
    PixelBudget small(31 * 17 - 1, "test pixels");
    EXPECT_THROW(DecodeDib(png.info, png.bits, DibUsage::RgbColors, &small), FormatError);
  }
  // The header and the PNG must agree on the size.
  EncodedDib dib = EncodePngDib(Noisy(8, 4, false, 2), false);
  ByteWriter(dib.info).PatchU32(4, 9);
  EXPECT_THROW(DecodeDib(dib.info, dib.bits), FormatError);
}

// A picture of w x h drawn into a 100 x 100 device rectangle, as alpha blend or copy.
std::vector<uint8_t> RecordPicture(const Image& img, bool alpha) {
  FixedMeasurer m;
  EmfRecorder rec(TestCaps(), &m, Rect{0, 0, 10000, 10000});
  const Rect src{0, 0, img.width, img.height};
  if (alpha)
    rec.AlphaBlend({0, 0, 100, 100}, src, img, 255, true);
  else
    rec.StretchDIBits({0, 0, 100, 100}, src, img, Raster::SrcCopy);
  return rec.Finish();
}

// The compression named in the header of the one bitmap record.
uint32_t BitmapCompression(const std::vector<uint8_t>& emf) {
  EmfRecordReader reader(emf);
  EmfRecord rec;
  while (reader.Next(rec)) {
    if (rec.type != Emr::StretchDIBits && rec.type != Emr::AlphaBlend) continue;
    ByteReader in(rec.data);
    in.Seek(rec.type == Emr::StretchDIBits ? 48 : 84);
    in.Seek(in.U32() + 16);
    return in.U32();
  }
  ADD_FAILURE() << "no bitmap record";
  return ~0u;
}

TEST(EmfRecorder, LargePicturesAreRecordedAsPngAndPlayBackUnchanged) {
  FixedMeasurer m;
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    // Flat halves, as a drawn picture is: the PNG is a small part of the raw pixels.
    Image big(400, 300, 0xFF204080u);
    for (int32_t y = 0; y < 300; ++y)
      for (int32_t x = 200; x < 400; ++x) big.At(x, y) = alpha ? 0x80FFFFFFu : 0xFFE0B030u;
    big.hasAlpha = alpha;
    const auto emf = RecordPicture(big, alpha);
    EXPECT_EQ(BitmapCompression(emf), DibCompression::Png);
    EXPECT_LT(emf.size(), 400u * 300u / 10u);
    SpyDC spy(TestCaps(), &m);
    PlayEnhMetaFile(spy, emf, {0, 0, 10000, 10000});
    ASSERT_EQ(spy.pictures.size(), 1u);
    // Alpha-blend sources go through premultiplication and back: exact for these colours.
    EXPECT_EQ(spy.pictures[0].image.pixels, big.pixels);
    // A small picture stays raw, for readers without PNG.
    const Image small = Noisy(16, 16, alpha, 4);
    EXPECT_EQ(BitmapCompression(RecordPicture(small, alpha)), DibCompression::Rgb);
  }
}

TEST(EmfRecorder, OutsideReaderShowsAPngBitmap) {
  if (std::system("command -v emf2svg-conv >/dev/null 2>&1") != 0) GTEST_SKIP() << "emf2svg-conv not installed";
  const auto emf = RecordPicture(Noisy(300, 200, false, 8), false);
  const auto dir = std::filesystem::temp_directory_path();
  const auto in = dir / "kavel_png_test.emf", out = dir / "kavel_png_test.svg";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(emf.data()), static_cast<std::streamsize>(emf.size()));
  }
  ASSERT_EQ(std::system(("emf2svg-conv -i " + in.string() + " -o " + out.string()).c_str()), 0);
  const auto svg = ReadFile(out.string());
  const std::string text(svg.begin(), svg.end());
  EXPECT_NE(text.find("image/png;base64,"), std::string::npos) << text.substr(0, 2000);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}

}  // namespace
}  // namespace kavel::gdi::test
