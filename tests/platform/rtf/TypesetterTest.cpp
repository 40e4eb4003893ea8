/*
 * Tests FormatRange, which places a document from a character offset into a rectangle and returns
 * whether it placed anything, where the next range starts and how far down it reached. Callers
 * pass each result's next back in as the following start, as Paginate does. The multi-page fixture
 * is paginated into metafiles and replayed onto spy contexts, which checks that no text is lost or
 * doubled and that the layout is the same on 96 dpi, 300 dpi and metafile devices. A fixed-advance
 * measurer then lets line breaks, alignment, tabs, justification, page breaks, progress, extreme
 * values, empty input and measure-only runs be checked against hand-computed positions.
 */
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <gtest/gtest.h>

#include "../gdi/GdiTestSupport.h"
#include "RtfTestSupport.h"
#include "platform/gdi/EmfPlayer.h"
#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/qt/QtPainterDC.h"
#include "platform/rtf/RtfReader.h"
#include "platform/rtf/Typesetter.h"

namespace kavel::rtf {
namespace {

using gdi::test::FixedMeasurer;
using gdi::test::SpyDC;

// Logical units are 0.01 mm, 2540 to the inch. This is the units-per-inch argument of each
// FormatRange call.
constexpr double kHiMetricPerInch = 2540;
constexpr int32_t kPageW = 21000, kPageH = 29700;  // A4 in 0.01 mm

// A page as the preview maps it: 0.01 mm logical units over the device's pixels.
void MapPage(gdi::DeviceContext& dc, int32_t pixelsW, int32_t pixelsH) {
  // With an anisotropic mapping each axis is scaled on its own: the whole page in 0.01 mm fills
  // the given pixels, so logical positions are paper positions on any device.
  dc.SetMapMode(gdi::MapMode::Anisotropic);
  dc.SetWindowExtEx(kPageW, kPageH);
  dc.SetViewportExtEx(pixelsW, pixelsH);
}

gdi::DeviceCaps Caps(int32_t dpi) {
  gdi::DeviceCaps c;
  // Integer division truncates: at 96 dpi 21000 * 96 / 2540 gives 793 pixels across and 29700 * 96
  // / 2540 gives 1122 down; at 300 dpi it gives 2480 by 3507.
  c.horzRes = c.physicalWidth = kPageW * dpi / 2540;
  c.vertRes = c.physicalHeight = kPageH * dpi / 2540;
  c.horzSizeMm = 210;
  c.vertSizeMm = 297;
  c.logPixelsX = c.logPixelsY = dpi;
  return c;
}

// One typeset page, kept as the recorded metafile bytes and the FormatResult that produced them.
struct Page {
  std::vector<uint8_t> emf;
  FormatResult result;
};

// Typesets the whole document page after page into metafiles, as the preview does.
std::vector<Page> Paginate(const QTextDocument& doc, const gdi::Rect& rect, gdi::FontMeasurer& measurer,
                           size_t maxPages = 500) {
  std::vector<Page> pages;
  int offset = 0;
  const gdi::DeviceCaps caps = Caps(96);
  while (offset < DocumentEnd(doc) && pages.size() < maxPages) {
    // Each page gets a fresh recorder framed to the whole A4 page in 0.01 mm.
    gdi::EmfRecorder rec(caps, &measurer, gdi::Rect{0, 0, kPageW, kPageH});
    MapPage(rec, caps.horzRes, caps.vertRes);
    const FormatResult r = FormatRange(doc, offset, rect, rec, kHiMetricPerInch, true);
    pages.push_back({rec.Finish(), r});
    // The loop stops when nothing was placed or next did not advance, so a stalled typesetter
    // gives a short list rather than an endless loop, and the callers' checks on the last page
    // then fail.
    if (!r.placed || r.next <= offset) break;
    offset = r.next;
  }
  return pages;
}

// Everything a metafile page draws, replayed onto a spy at 96 dpi.
std::unique_ptr<SpyDC> Replay(const std::vector<uint8_t>& emf, gdi::FontMeasurer& measurer) {
  const gdi::DeviceCaps caps = Caps(96);
  auto spy = std::make_unique<SpyDC>(caps, &measurer);
  // Playback fills the whole 96 dpi page, so the spy gets the same pixel positions a direct 96 dpi
  // drawing would.
  gdi::PlayEnhMetaFile(*spy, emf, gdi::Rect{0, 0, caps.horzRes, caps.vertRes});
  return spy;
}

QString Joined(const SpyDC& spy) {
  QString out;
  // A blank follows every run so that the last word of one line and the first of the next never
  // fuse when split into words.
  for (const auto& t : spy.texts) out += QString::fromStdU16String(t.text) + QLatin1Char(' ');
  return out;
}

// The values are left, top, right, bottom: 10000 across and 7000 down in 0.01 mm.
const gdi::Rect kSmallRect{2000, 2000, 12000, 9000};  // 10 cm x 7 cm

// The multi-page fixture typeset into metafile pages with the real fonts.
class FixturePages : public ::testing::Test {
 protected:
  // Members initialise in declaration order: doc refers to read, and pages needs doc and measurer,
  // so this order must stay.
  ReadResult read = ReadRtf(test::Fixture("multipage.rtf"));
  const QTextDocument& doc = test::Doc(read);
  gdi::QtFontMeasurer& measurer = gdi::QtFontMeasurer::Instance();
  const std::vector<Page> pages = Paginate(doc, kSmallRect, measurer);
};

TEST_F(FixturePages, SpreadOverPagesWithoutLosingOrDoublingText) {
  ASSERT_GE(pages.size(), 3u);
  // A last next equal to the document end shows that pagination finished within the page limit.
  EXPECT_EQ(pages.back().result.next, DocumentEnd(doc));

  std::vector<QString> drawn;
  size_t pictures = 0;
  bool annexStartsAPage = false;
  for (const Page& p : pages) {
    EXPECT_TRUE(p.result.placed);
    EXPECT_LE(p.result.bottom, kSmallRect.bottom);
    EXPECT_GT(p.result.bottom, kSmallRect.top);
    const auto spy = Replay(p.emf, measurer);
    const std::vector<QString> words = test::Words(Joined(*spy));
    EXPECT_FALSE(words.empty() && spy->pictures.empty()) << "blank page";
    // This is true if, on any page, the first drawn word is "Anexo:".
    annexStartsAPage = annexStartsAPage || (!words.empty() && words.front() == QStringLiteral("Anexo:"));
    drawn.insert(drawn.end(), words.begin(), words.end());
    pictures += spy->pictures.size();
    // Nothing outside the rectangle: 2000..12000 x 2000..9000 in 0.01 mm is 75.6..453.5 x 75.6..340.2 px.
    for (const auto& t : spy->texts)
      for (const auto& pos : t.devicePositions) {
        EXPECT_GE(pos.x, 75);
        EXPECT_LE(pos.x, 454);
        EXPECT_GE(pos.y, 75);
        EXPECT_LE(pos.y, 341);
      }
  }
  // All pages' words joined equal the document's words, in the same order, which proves nothing
  // was dropped or drawn twice across page breaks.
  EXPECT_EQ(drawn, test::Words(test::PlainText(doc)));
  EXPECT_EQ(pictures, 1u);
  EXPECT_TRUE(annexStartsAPage);
}

// The layout depends on nothing of the device: a page drawn straight onto a
// 96 dpi device, onto a 300 dpi device and into a metafile played back gives
// the same characters at the same places on paper.
TEST_F(FixturePages, SameLayoutOnScreenPrinterAndMetafile) {
  ASSERT_GE(pages.size(), 2u);

  // The offset follows the pages' own starts, so each direct drawing typesets the same range as
  // its metafile page.
  int offset = 0;
  for (const Page& page : pages) {
    std::vector<std::unique_ptr<SpyDC>> direct;
    for (int dpi : {96, 300}) {
      const gdi::DeviceCaps caps = Caps(dpi);
      auto spy = std::make_unique<SpyDC>(caps, &measurer);
      MapPage(*spy, caps.horzRes, caps.vertRes);
      const FormatResult r = FormatRange(doc, offset, kSmallRect, *spy, kHiMetricPerInch, true);
      // Both resolutions break at the same place and end at the same bottom as the metafile: line
      // breaking does not depend on the device.
      EXPECT_EQ(r.next, page.result.next) << dpi;
      EXPECT_EQ(r.bottom, page.result.bottom) << dpi;
      direct.push_back(std::move(spy));
    }
    const auto played = Replay(page.emf, measurer);
    // Device to paper (0.01 mm), per axis: the viewports are whole pixels.
    const double x96 = double(kPageW) / Caps(96).horzRes, y96 = double(kPageH) / Caps(96).vertRes;
    const double x300 = double(kPageW) / Caps(300).horzRes, y300 = double(kPageH) / Caps(300).vertRes;
    ASSERT_EQ(direct[0]->texts.size(), played->texts.size());
    ASSERT_EQ(direct[1]->texts.size(), played->texts.size());
    for (size_t i = 0; i < played->texts.size(); ++i) {
      const auto& a = direct[0]->texts[i];
      const auto& b = direct[1]->texts[i];
      const auto& c = played->texts[i];
      ASSERT_EQ(a.text, c.text);
      ASSERT_EQ(b.text, c.text);
      for (size_t k = 0; k < c.devicePositions.size(); ++k) {
        // Logical positions are whole 0.01 mm: both devices agree to rounding noise.
        EXPECT_NEAR(a.devicePositions[k].x * x96, b.devicePositions[k].x * x300, 1e-6);
        EXPECT_NEAR(a.devicePositions[k].y * y96, b.devicePositions[k].y * y300, 1e-6);
        // The replay is also at 96 dpi, so its pixel positions can be compared with the direct
        // ones directly.
        EXPECT_NEAR(a.devicePositions[k].x, c.devicePositions[k].x, 0.01);
        EXPECT_NEAR(a.devicePositions[k].y, c.devicePositions[k].y, 0.01);
      }
      EXPECT_NEAR(a.emDevice, c.emDevice, 0.01);
    }
    ASSERT_EQ(direct[0]->pictures.size(), played->pictures.size());
    offset = page.result.next;
  }
}

// Draws through the Qt painter onto a white A4 image at 96 dpi. painter.end() runs before the
// image is returned, so all drawing is in it.
QImage Render(const std::function<void(gdi::DeviceContext&)>& draw) {
  const gdi::DeviceCaps caps = Caps(96);
  QImage image(caps.horzRes, caps.vertRes, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  gdi::QtPainterDC dc(painter, caps);
  draw(dc);
  painter.end();
  return image;
}

TEST_F(FixturePages, MetafilePageLooksLikeTheDirectDrawing) {
  ASSERT_FALSE(pages.empty());
  const QImage direct = Render([&](gdi::DeviceContext& dc) {
    MapPage(dc, dc.Caps().horzRes, dc.Caps().vertRes);
    FormatRange(doc, 0, kSmallRect, dc, kHiMetricPerInch, true);
  });
  const QImage played = Render([&](gdi::DeviceContext& dc) {
    gdi::PlayEnhMetaFile(dc, pages[0].emf, gdi::Rect{0, 0, dc.Caps().horzRes, dc.Caps().vertRes});
  });
  int inked = 0, differ = 0;
  for (int y = 0; y < direct.height(); ++y)
    for (int x = 0; x < direct.width(); ++x) {
      const QRgb a = direct.pixel(x, y), b = played.pixel(x, y);
      // A pixel counts as inked when its grey is below 200 in the direct drawing. It counts as
      // different when the two images' greys differ by more than 64.
      if (qGray(a) < 200) ++inked;
      if (std::abs(qGray(a) - qGray(b)) > 64) ++differ;
    }
  EXPECT_GT(inked, 1000);  // the page has text on it
  // Fewer than one inked pixel in fifty may differ, which allows for antialiasing and subpixel
  // placement.
  EXPECT_LT(differ, inked / 50) << "inked " << inked;
}

// ---------------------------------------------------------------- layout with fixed advances

// Every character is half an em; at 12 points in 0.01 mm the em is 423, a character 211.5.
struct Drawn {
  std::vector<std::u16string> texts;
  std::vector<double> firstX;  // logical = device: the spy keeps the text mapping
  FormatResult result;
};

// The measurer is static and shared by every call. No page mapping is set, so the spy's device x
// is the logical x. Only each run's text and the x of its first character are kept.
Drawn Typeset(const std::string& rtf, const gdi::Rect& rect, int start = 0, bool draw = true) {
  static FixedMeasurer measurer;
  ReadResult read = ReadRtf(rtf);
  SpyDC spy(Caps(96), &measurer);
  Drawn d;
  d.result = FormatRange(test::Doc(read), start, rect, spy, kHiMetricPerInch, draw);
  for (const auto& t : spy.texts) {
    d.texts.push_back(t.text);
    d.firstX.push_back(t.devicePositions.front().x);
  }
  return d;
}

TEST(Typesetter, LineBreakingAlignmentAndTabs) {
  // The width is 2115, exactly ten characters of 211.5.
  const gdi::Rect tenChars{0, 0, 2115, 100000};
  struct Case {
    const char* name;
    std::string rtf;
    std::vector<std::u16string> texts;
    std::vector<double> firstX;
  };
  const std::vector<Case> cases = {
      {"words wrap", R"({\rtf1 aaaa bbbb cccc})", {u"aaaa bbbb", u"cccc"}, {0, 0}},
      {"a word longer than the line is cut", R"({\rtf1 abcdefghijklm})", {u"abcdefghij", u"klm"}, {0, 0}},
      {"forced line break", R"({\rtf1 ab\line cd})", {u"ab", u"cd"}, {0, 0}},
      {"centred", R"({\rtf1\qc ab})", {u"ab"}, {846}},
      {"right", R"({\rtf1\qr ab})", {u"ab"}, {1692}},
      {"indents", R"({\rtf1\li240\fi240 aaaa bbbb)", {u"aaaa", u"bbbb"}, {847, 423}},
      {"default tabs", R"({\rtf1 a\tab b})", {u"a", u"b"}, {0, 1270}},
      {"set tabs", R"({\rtf1\tx900 a\tab b})", {u"a", u"b"}, {0, 1588}},
      {"a tab past the edge wraps", R"({\rtf1\tx2880 a\tab b})", {u"a", u"b"}, {0, 0}},
      {"hanging indent bullet", R"({\rtf1\fi-360\li720 \bullet\tab x})", {u"•", u"x"}, {635, 1270}},
  };
  // Centred "ab" is 423 wide, which leaves 1692 free; half of that is 846. For "indents", \li240
  // twips is 423.3 and \fi240 adds as much on the first line, which gives 846.7. The default tab
  // is 720 twips, or 1270, and \tx900 is 1587.5. \tx2880 lies at 5080, beyond 2115, so "b" wraps.
  // For the bullet, \li720 is 1270 and \fi-360 pulls the first line back to 635; the tab then
  // reaches the indent.
  for (const Case& c : cases) {
    const Drawn d = Typeset(c.rtf, tenChars);
    EXPECT_EQ(d.texts, c.texts) << c.name;
    ASSERT_EQ(d.firstX.size(), c.firstX.size()) << c.name;
    for (size_t i = 0; i < c.firstX.size(); ++i) EXPECT_NEAR(d.firstX[i], c.firstX[i], 1.0) << c.name << " " << i;
  }
}

TEST(Typesetter, JustifiedLinesReachTheRightEdgeButTheLastDoesNot) {
  static FixedMeasurer measurer;
  ReadResult read = ReadRtf(R"({\rtf1\qj aa bb cc dd})");
  SpyDC spy(Caps(96), &measurer);
  FormatRange(test::Doc(read), 0, gdi::Rect{0, 0, 2115, 100000}, spy, kHiMetricPerInch, true);
  ASSERT_EQ(spy.texts.size(), 2u);
  EXPECT_EQ(spy.texts[0].text, u"aa bb cc");
  const auto& first = spy.texts[0].devicePositions;
  // "aa bb cc" is stretched so its last character ends at the right edge: its start plus 211.5
  // reaches 2115. The last line "dd" is not stretched, so its second character stays at 211.5.
  EXPECT_NEAR(first.back().x + 211.5, 2115, 1.0);
  EXPECT_NEAR(spy.texts[1].devicePositions.back().x, 211.5, 1.0);
}

TEST(Typesetter, ForcedPageBreakEndsThePage) {
  const gdi::Rect big{0, 0, 20000, 20000};
  const Drawn first = Typeset(R"({\rtf1 uno\page dos})", big);
  EXPECT_EQ(first.texts, std::vector<std::u16string>{u"uno"});
  const Drawn second = Typeset(R"({\rtf1 uno\page dos})", big, first.result.next);
  EXPECT_EQ(second.texts, std::vector<std::u16string>{u"dos"});
  EXPECT_EQ(second.result.next, 7);  // "uno", its mark, "dos": the end
}

TEST(Typesetter, AlwaysProgressesAndNeverLoops) {
  // Each line is 423 high; the rectangle is 10 high: one line per page.
  const std::string three = R"({\rtf1 uno\par dos\par tres})";
  ReadResult read = ReadRtf(three);
  FixedMeasurer measurer;
  std::vector<std::u16string> perPage;
  int offset = 0, pages = 0;
  while (offset < DocumentEnd(test::Doc(read)) && pages < 100) {
    SpyDC spy(Caps(96), &measurer);
    // Each line is taller than the rectangle, yet every call places exactly one line and moves on,
    // so oversized content still makes progress.
    const FormatResult r = FormatRange(test::Doc(read), offset, gdi::Rect{0, 0, 5000, 10}, spy, 2540, true);
    ASSERT_TRUE(r.placed);
    ASSERT_GT(r.next, offset);
    ASSERT_EQ(spy.texts.size(), 1u);
    perPage.push_back(spy.texts[0].text);
    offset = r.next;
    ++pages;
  }
  EXPECT_EQ(perPage, (std::vector<std::u16string>{u"uno", u"dos", u"tres"}));

  // A picture far taller and wider than the rectangle is shrunk into it.
  gdi::Image big(4, 4, 0xFF0000FFu);
  const std::vector<uint8_t> dib = test::PackedDib(big);
  // \picwgoal14400 and \pichgoal28800 twips are 10 by 20 inches, a 1:2 shape. The rectangle is
  // 2540 by 1270, so height limits the picture to 1270 high and the kept shape gives 635 wide.
  ReadResult pic = ReadRtf("{\\rtf1{\\pict\\dibitmap0\\picwgoal14400\\pichgoal28800 " + test::Hex(dib) + "}}");
  SpyDC spy(Caps(96), &measurer);
  const gdi::Rect rect{100, 100, 2640, 1370};  // 1 x 0.5 inch
  const FormatResult r = FormatRange(test::Doc(pic), 0, rect, spy, 2540, true);
  EXPECT_EQ(r.next, DocumentEnd(test::Doc(pic)));
  ASSERT_EQ(spy.pictures.size(), 1u);
  const gdi::RectF shown = spy.pictures[0].deviceRect;
  EXPECT_NEAR(shown.Height(), 1270, 1.5);
  EXPECT_NEAR(shown.Width(), 635, 1.5);
  EXPECT_GE(shown.top, 100 - 0.5);
  EXPECT_LE(shown.bottom, 1370 + 0.5);
}

// Indents, spacing and tab stops at the ends of their 32-bit range (a
// hostile file) are typeset without overflowing: the text still goes onto
// the page and the typesetter moves on.
TEST(Typesetter, ExtremeIndentsAndSpacingNeitherOverflowNorStall) {
  FixedMeasurer measurer;
  for (const char* word : {"li", "ri", "fi", "sb", "sa", "sl", "tx", "trleft", "cellx"})
    for (const char* value : {"2147483647", "-2147483648"}) {
      SCOPED_TRACE(std::string(word) + value);
      // Each keyword is tried at the largest and at the smallest 32-bit value.
      ReadResult read = ReadRtf(std::string("{\\rtf1\\") + word + value + " uno dos\\par tres\\par}");
      SpyDC spy(Caps(96), &measurer);
      const FormatResult r = FormatRange(test::Doc(read), 0, gdi::Rect{0, 0, 5000, 5000}, spy, 2540, true);
      EXPECT_TRUE(r.placed);
      // next greater than 0 means the typesetter advanced past its start.
      EXPECT_GT(r.next, 0);
    }
}

TEST(Typesetter, NothingToPlace) {
  struct Case {
    const char* name;
    std::string rtf;
    gdi::Rect rect;
    int start;
    int next;
  };
  const std::vector<Case> cases = {
      {"empty rectangle", R"({\rtf1 texto})", gdi::Rect{0, 0, 0, 1000}, 0, 0},
      {"flat rectangle", R"({\rtf1 texto})", gdi::Rect{0, 0, 1000, 0}, 2, 2},
      {"start at the end", R"({\rtf1 texto})", gdi::Rect{0, 0, 1000, 1000}, 5, 5},
      {"start past the end", R"({\rtf1 texto})", gdi::Rect{0, 0, 1000, 1000}, 99, 5},
      {"empty document", R"({\rtf1 })", gdi::Rect{0, 0, 1000, 1000}, 0, 0},
  };
  for (const Case& c : cases) {
    const Drawn d = Typeset(c.rtf, c.rect, c.start);
    EXPECT_FALSE(d.result.placed) << c.name;
    EXPECT_EQ(d.result.next, c.next) << c.name;
    EXPECT_EQ(d.result.bottom, c.rect.top) << c.name;
    EXPECT_TRUE(d.texts.empty()) << c.name;
  }
}

TEST(Typesetter, MeasuringGivesTheDrawnResultAndDrawsNothing) {
  const std::string rtf = test::Fixture("multipage.rtf");
  FixedMeasurer measurer;
  ReadResult read = ReadRtf(rtf);
  int offset = 0;
  for (int page = 0; page < 50 && offset < DocumentEnd(test::Doc(read)); ++page) {
    gdi::EmfRecorder measuring(Caps(96), &measurer);
    // The viewport size is given explicitly here rather than taken from Caps.
    MapPage(measuring, 794, 1123);
    // With draw false, the recorder must end up with no text and no pictures. Its result must
    // still match the drawing pass on the same range.
    const FormatResult m = FormatRange(test::Doc(read), offset, kSmallRect, measuring, kHiMetricPerInch, false);
    const std::vector<uint8_t> emf = measuring.Finish();
    SpyDC spy(Caps(96), &measurer);
    gdi::PlayEnhMetaFile(spy, emf, gdi::Rect{0, 0, 794, 1123});
    EXPECT_TRUE(spy.texts.empty());
    EXPECT_TRUE(spy.pictures.empty());

    SpyDC drawing(Caps(96), &measurer);
    MapPage(drawing, 794, 1123);
    const FormatResult d = FormatRange(test::Doc(read), offset, kSmallRect, drawing, kHiMetricPerInch, true);
    EXPECT_EQ(m.next, d.next);
    EXPECT_EQ(m.bottom, d.bottom);
    EXPECT_FALSE(drawing.texts.empty());
    EXPECT_EQ(drawing.SaveLevel(), 0);  // the context is left as it was
    offset = d.next;
  }
  // Feeding the drawn next back in reaches the document end within 50 pages.
  EXPECT_EQ(offset, DocumentEnd(test::Doc(read)));
}

}  // namespace
}  // namespace kavel::rtf
