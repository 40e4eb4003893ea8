// The picture page from a picture file: decoded at the size it is shown on
// paper, not at its own, and recorded compressed.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/Dib.h"
#include "platform/gdi/EmfFormat.h"
#include "platform/gdi/Png.h"
#include "platform/gdi/qt/Fonts.h"
#include "preview/DocumentTestSupport.h"
#include "report/NotePages.h"

namespace kavel::report {
namespace {

namespace fs = std::filesystem;

// Rings of flat colour on a clear ground, like the report's picture.
gdi::Image Seal(int32_t w, int32_t h) {
  gdi::Image img(w, h, 0);
  const int64_t cx = w / 2, cy = h / 2, r = std::min(w, h) * 2 / 5;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int64_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d2 < r * r) img.At(x, y) = d2 < r * r / 4 ? 0xFF2E7D32u : 0xA0FFFFFFu;
      if (d2 < r * r && d2 > r * r * 81 / 100) img.At(x, y) = 0xFF1F3A68u;
    }
  img.hasAlpha = true;
  return img;
}

struct PictureFile {
  fs::path path;
  explicit PictureFile(const std::vector<uint8_t>& bytes, const char* name) {
    path = fs::temp_directory_path() / name;
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~PictureFile() { fs::remove(path); }
};

struct BitmapRecord {
  int32_t destWidth = 0;  // logical units
  gdi::Image picture;
};

std::vector<BitmapRecord> Bitmaps(const gdi::Metafile& page) {
  std::vector<BitmapRecord> found;
  gdi::EmfRecordReader reader(page.Bytes());
  gdi::EmfRecord rec;
  while (reader.Next(rec)) {
    if (rec.type != gdi::Emr::StretchDIBits && rec.type != gdi::Emr::AlphaBlend) continue;
    const bool stretch = rec.type == gdi::Emr::StretchDIBits;
    gdi::ByteReader in(rec.data);
    in.Seek(stretch ? 80 : 32);
    const int32_t destWidth = in.I32();
    in.Seek(stretch ? 48 : 84);
    const uint32_t offBmi = in.U32(), cbBmi = in.U32(), offBits = in.U32(), cbBits = in.U32();
    found.push_back({destWidth, gdi::DecodeDib(rec.data.subspan(offBmi, cbBmi), rec.data.subspan(offBits, cbBits))});
  }
  return found;
}

TEST(PicturePage, APictureFileIsDecodedAndRecordedAtNoMoreThan300DpiOfItsShownSize) {
  gdi::RegisterSubstituteFonts();
  const PictureFile file(gdi::EncodePng(Seal(3000, 2400), true), "kavel_picture_page_test.png");
  TPicture picture = TPicture::FromFile(file.path.string());
  EXPECT_EQ(picture.Width(), 3000);
  EXPECT_EQ(picture.Height(), 2400);

  preview::TPrintPreview preview;
  preview.SetUnits(preview::mmLoMetric);
  preview.SetPaperType(preview::pLetter);
  // Letter less 10 mm margins, the picture page takes 5 mm more: 185.9 mm
  // across, 7.32 inches, so 2196 pixels at 300 dpi.
  const gdi::Rect bounds{100, 100, preview.PaperWidth() - 100, preview.PaperHeight() - 100};
  preview.BeginDoc();
  DrawImageOnlyPage(preview, bounds, picture);
  preview.EndDoc();
  const gdi::Metafile& page = *preview.Pages(1);
  const auto bitmaps = Bitmaps(page);
  ASSERT_EQ(bitmaps.size(), 1u);
  const BitmapRecord& shown = bitmaps[0];
  EXPECT_EQ(shown.destWidth, 1859);
  EXPECT_GE(shown.picture.width, 2190);
  EXPECT_LE(shown.picture.width, 2197);
  EXPECT_NEAR(shown.picture.height, shown.picture.width * 4 / 5, 1);
  // Flat colours compress: the page is a small part of the raw pixels.
  EXPECT_LT(page.Size(), uint64_t(shown.picture.width) * uint64_t(shown.picture.height) * 4 / 20);
  // And it shows: green at the centre, white in the ring, the page's white outside.
  const QImage paper = preview::test::Render(page, 425, 550);
  EXPECT_GT(qGreen(paper.pixel(212, 275)), qRed(paper.pixel(212, 275)) + 40);
  EXPECT_GT(qBlue(paper.pixel(212 + 111, 275)), qRed(paper.pixel(212 + 111, 275)) + 40);  // the blue rim
}

TEST(PicturePage, AFileThatIsNoPictureIsAFormatErrorNamingIt) {
  const std::vector<uint8_t> png = gdi::EncodePng(Seal(40, 30), true);
  std::vector<uint8_t> broken = png;
  broken.resize(20);  // the signature and no header
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
  for (const auto& bytes : {broken, text}) {
    const PictureFile file(bytes, "kavel_picture_page_bad.png");
    try {
      TPicture::FromFile(file.path.string());
      ADD_FAILURE() << "read";
    } catch (const gdi::FormatError& e) {
      EXPECT_NE(std::string(e.what()).find("cannot read picture " + file.path.string()), std::string::npos)
          << e.what();
    }
  }
  EXPECT_THROW(TPicture::FromFile((fs::temp_directory_path() / "kavel_no_such_picture.png").string()),
               gdi::FormatError);
}

}  // namespace
}  // namespace kavel::report
