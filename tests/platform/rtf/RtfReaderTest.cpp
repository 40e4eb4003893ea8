/*
 * Tests ReadRtf, which turns RTF, or any input not starting with the RTF keyword, into a
 * QTextDocument plus a list of warnings. Each test reads a string and checks the document's plain
 * text, character and block formats, tables, pictures or warnings. FormatAt and BlockOf find text
 * by searching the document. Pictures appear as one object-replacement character whose image
 * format names a document resource: a QImage for raster pictures, raw bytes under
 * kMetafileResource for metafiles. RTF lengths in twips come out as pixels at 96 per inch, 15
 * twips to a pixel.
 */
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>
#include <gtest/gtest.h>

#include "RtfTestSupport.h"
#include "platform/gdi/Dib.h"
#include "platform/gdi/EmfRecorder.h"
#include "platform/rtf/RtfReader.h"
#include "../gdi/GdiTestSupport.h"

namespace kavel::rtf {
namespace {

using test::Doc;
using test::PlainText;

// The character format at `offset` characters into the text of the first block
// holding `needle`.
QTextCharFormat FormatAt(const QTextDocument& doc, const QString& needle, int offset = 0) {
  // The cursor is placed at selectionStart + offset + 1, just after the wanted character, so
  // offset 0 reads the needle's first character.
  const QTextCursor found = doc.find(needle);
  EXPECT_FALSE(found.isNull()) << needle.toStdString();
  // QTextCursor takes a non-const document, hence the const_cast. The cursor is only used to read.
  QTextCursor c(const_cast<QTextDocument*>(&doc));
  c.setPosition(found.selectionStart() + offset + 1);  // the format of the character before the cursor
  return c.charFormat();
}

// Returns the format of the block where the first match starts.
QTextBlockFormat BlockOf(const QTextDocument& doc, const QString& needle) {
  const QTextCursor found = doc.find(needle);
  EXPECT_FALSE(found.isNull()) << needle.toStdString();
  return found.block().blockFormat();
}

// One text case. The name only labels failure messages.
struct TextCase {
  const char* name;
  std::string rtf;
  QString text;  // blocks joined with '\n', a final '\n' after the last
};

TEST(RtfReader, TextOfTheDocument) {
  const std::vector<TextCase> cases = {
      {"groups", R"({\rtf1 a{\b b}c\par})", QStringLiteral("abc\n\n")},
      {"unknown starred destination", R"({\rtf1 x{\*\foo hidden {\bar deeper}}y})", QStringLiteral("xy\n")},
      {"known destinations", R"({\rtf1{\stylesheet{\s0 Normal;}}{\info{\title T}}{\header H}a{\footnote F}})",
       QStringLiteral("a\n")},
      {"field shows its result", R"({\rtf1 {\field{\*\fldinst HYPERLINK "x"}{\fldrslt enlace}}})",
       QStringLiteral("enlace\n")},
      {"unknown control words are ignored", R"({\rtf1 a\foo12 b\bar c})", QStringLiteral("abc\n")},
      {"Windows-1252 escapes", R"({\rtf1 ma\'f1ana \'e1\'e9\'ed\'f3\'fa \'80 \'93x\'94})",
       QStringLiteral(u"mañana áéíóú € \u201Cx\u201D\n")},
      {"unicode with one fallback", R"({\rtf1 a\u241?o})", QStringLiteral(u"año\n")},
      {"unicode with two fallbacks", R"({\rtf1\uc2 \u8364 EUR})", QStringLiteral(u"€R\n")},
      {"fallback as an escape", R"({\rtf1 \u233\'e9t\'e9})", QStringLiteral(u"été\n")},
      {"negative unicode", R"({\rtf1 \u-3913?})", QStringLiteral(u"\uF0B7\n")},
      {"uc is scoped to its group", R"({\rtf1 {\uc0 \u241}\u241?})", QStringLiteral(u"ññ\n")},
      {"escaped symbols", R"({\rtf1 \{a\}\\b\~c\_d})", QStringLiteral(u"{a}\\b\u00A0c\u2011d\n")},
      {"special characters", R"({\rtf1 \emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote})",
       QStringLiteral(u"—–•‘’“”\n")},
      {"tab and line", R"({\rtf1 a\tab b\line c})", QStringLiteral(u"a\tb\u2028c\n")},
      {"hidden text", R"({\rtf1 a{\v oculto}b})", QStringLiteral("ab\n")},
      {"symbol font bullet", R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset2 Symbol;}}{\f1\'b7}\tab x})",
       QStringLiteral(u"•\tx\n")},
      {"line breaks in the source are not text", "{\\rtf1 a\r\nb\nc}", QStringLiteral("abc\n")},
      {"unbalanced closing braces", R"({\rtf1 a}}}b})", QStringLiteral("a\n")},
      {"missing closing brace", R"({\rtf1 a{\b b)", QStringLiteral("ab\n")},
      {"truncated escape", R"({\rtf1 a\')", QStringLiteral("a\n")},
      {"binary data read past", std::string("{\\rtf1 a{\\*\\foo\\bin3 }}x}b}"), QStringLiteral("ab\n")},
      {"empty", "", QStringLiteral("\n")},
      // Files that are not rich text are plain text.
      {"plain lines", "hola\r\nmundo\rcruel\nfin", QStringLiteral("hola\nmundo\ncruel\nfin\n")},
      {"plain UTF-8",
       "ma\xC3\xB1"
       "ana",
       QStringLiteral(u"mañana\n")},
      {"plain UTF-8 with a mark",
       "\xEF\xBB\xBF"
       "a\xC3\xA1",
       QStringLiteral(u"aá\n")},
      {"plain Windows-1252",
       "ma\xF1"
       "ana \x80",
       QStringLiteral(u"mañana €\n")},
      {"RTF keyword later on", " {\\rtf1 x}", QStringLiteral(" {\\rtf1 x}\n")},
  };
  for (const TextCase& c : cases) {
    // Only the plain text is compared, so formats and warnings are not checked for these cases.
    ReadResult r = ReadRtf(c.rtf);
    EXPECT_EQ(PlainText(Doc(r)), c.text) << c.name;
  }
}

TEST(RtfReader, PlainTextTakesTheGivenFont) {
  ReadOptions o;
  // Input without the RTF keyword takes its font family and point size from ReadOptions.
  o.plainFamily = QStringLiteral("Tahoma");
  o.plainPointSize = 10;
  ReadResult r = ReadRtf("texto", o);
  const QTextCharFormat f = FormatAt(Doc(r), QStringLiteral("texto"));
  EXPECT_EQ(f.fontFamilies().toStringList().value(0), QStringLiteral("Tahoma"));
  EXPECT_DOUBLE_EQ(f.fontPointSize(), 10);
}

TEST(RtfReader, CharacterFormats) {
  ReadResult r = ReadRtf(
      R"({\rtf1\deff1{\fonttbl{\f0\froman Times New Roman;}{\f1\fswiss\fcharset0 Arial{\*\panose 020b0604020202020204};}})"
      R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
      R"(\fs20 base {\b negrita} {\i cursiva} {\ul subrayado} {\strike tachado} {\f0\fs36 grande})"
      R"( {\cf1 rojo} {\highlight2 marcado} \b x\plain fin})");
  const QTextDocument& d = Doc(r);
  const QTextCharFormat base = FormatAt(d, QStringLiteral("base"));
  EXPECT_EQ(base.fontFamilies().toStringList().value(0), QStringLiteral("Arial"));
  EXPECT_DOUBLE_EQ(base.fontPointSize(), 10);
  EXPECT_EQ(base.fontWeight(), QFont::Normal);
  EXPECT_FALSE(base.fontItalic());
  // Text with no \cf has no foreground brush rather than an explicit black.
  EXPECT_EQ(base.foreground().style(), Qt::NoBrush);

  EXPECT_EQ(FormatAt(d, QStringLiteral("negrita")).fontWeight(), QFont::Bold);
  EXPECT_TRUE(FormatAt(d, QStringLiteral("cursiva")).fontItalic());
  EXPECT_TRUE(FormatAt(d, QStringLiteral("subrayado")).fontUnderline());
  EXPECT_TRUE(FormatAt(d, QStringLiteral("tachado")).fontStrikeOut());
  const QTextCharFormat big = FormatAt(d, QStringLiteral("grande"));
  EXPECT_EQ(big.fontFamilies().toStringList().value(0), QStringLiteral("Times New Roman"));
  EXPECT_DOUBLE_EQ(big.fontPointSize(), 18);
  EXPECT_EQ(FormatAt(d, QStringLiteral("rojo")).foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(FormatAt(d, QStringLiteral("marcado")).background().color(), QColor(0, 0, 255));
  // Group ends restore; \plain resets to the defaults (12 points).
  EXPECT_EQ(FormatAt(d, QStringLiteral(" x")).fontWeight(), QFont::Normal);
  // " x" starts at the space after the highlighted group, which is not bold. The x right after \b
  // is bold.
  EXPECT_EQ(FormatAt(d, QStringLiteral("x"), 0).fontWeight(), QFont::Bold);
  // "fin" follows \plain directly, because the space after a control word is its delimiter and not
  // text.
  EXPECT_DOUBLE_EQ(FormatAt(d, QStringLiteral("fin")).fontPointSize(), 12);
  EXPECT_EQ(FormatAt(d, QStringLiteral("fin")).fontWeight(), QFont::Normal);
}

TEST(RtfReader, ParagraphFormats) {
  // \deftab360 sets the document's default tab stop: 360 / 15 = 24 px.
  ReadResult r = ReadRtf(R"({\rtf1\deftab360 \qc centro\par\pard\qr derecha\par\pard\qj justo\par)"
                         R"(\pard\li1440\ri720\fi-360\sb240\sa120 sangrado\par)"
                         R"(\pard\tx1440\tx2880 tabs\par\pard\sl-360 exacto\par\pard\sl480\slmult1 doble\par)"
                         R"(\pard\sl300\slmult0 minimo\par\pard izquierda})");
  const QTextDocument& d = Doc(r);
  EXPECT_EQ(BlockOf(d, QStringLiteral("centro")).alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(BlockOf(d, QStringLiteral("derecha")).alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(BlockOf(d, QStringLiteral("justo")).alignment() & Qt::AlignHorizontal_Mask, Qt::AlignJustify);
  EXPECT_EQ(BlockOf(d, QStringLiteral("izquierda")).alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  // Each value is twips / 15: 720 → 48, −360 → −24, 240 → 16, 120 → 8.
  const QTextBlockFormat in = BlockOf(d, QStringLiteral("sangrado"));
  EXPECT_DOUBLE_EQ(in.leftMargin(), 96);  // 1440 twips = 1 inch = 96 px
  EXPECT_DOUBLE_EQ(in.rightMargin(), 48);
  EXPECT_DOUBLE_EQ(in.textIndent(), -24);
  EXPECT_DOUBLE_EQ(in.topMargin(), 16);
  EXPECT_DOUBLE_EQ(in.bottomMargin(), 8);
  const QList<QTextOption::Tab> tabs = BlockOf(d, QStringLiteral("tabs")).tabPositions();
  ASSERT_EQ(tabs.size(), 2);
  EXPECT_DOUBLE_EQ(tabs[0].position, 96);
  EXPECT_DOUBLE_EQ(tabs[1].position, 192);
  // \pard resets the paragraph, so tab stops from an earlier paragraph do not carry over.
  EXPECT_TRUE(BlockOf(d, QStringLiteral("izquierda")).tabPositions().isEmpty());
  EXPECT_DOUBLE_EQ(d.defaultTextOption().tabStopDistance(), 24);

  // A negative \sl is an exact height: 360 / 15 = 24 px. \sl480 with \slmult1 is a multiple of
  // single spacing (240): 480 / 240 = 2, stored as 200 percent. \sl300 with \slmult0 is a minimum:
  // 300 / 15 = 20 px.
  const QTextBlockFormat exact = BlockOf(d, QStringLiteral("exacto"));
  EXPECT_EQ(exact.lineHeightType(), QTextBlockFormat::FixedHeight);
  EXPECT_DOUBLE_EQ(exact.lineHeight(), 24);
  const QTextBlockFormat twice = BlockOf(d, QStringLiteral("doble"));
  EXPECT_EQ(twice.lineHeightType(), QTextBlockFormat::ProportionalHeight);
  EXPECT_DOUBLE_EQ(twice.lineHeight(), 200);
  const QTextBlockFormat least = BlockOf(d, QStringLiteral("minimo"));
  EXPECT_EQ(least.lineHeightType(), QTextBlockFormat::MinimumHeight);
  EXPECT_DOUBLE_EQ(least.lineHeight(), 20);
}

TEST(RtfReader, PageBreaksStartBlocks) {
  // In mid-paragraph and after a paragraph mark; only the block after each break carries it.
  ReadResult r = ReadRtf(R"({\rtf1 uno\page dos\par\page tres\par cuatro})");
  const QTextDocument& d = Doc(r);
  EXPECT_EQ(PlainText(d), QStringLiteral("uno\ndos\ntres\ncuatro\n"));
  std::vector<bool> breaks;
  for (QTextBlock b = d.begin(); b.isValid(); b = b.next())
    breaks.push_back((b.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) != 0);
  // The first block carries no break. A \page right after \par marks the next block without adding
  // an empty one.
  EXPECT_EQ(breaks, (std::vector<bool>{false, true, true, false}));
}

TEST(RtfReader, Tables) {
  // \cellx values are right edges, so the widths are 1440 and 4320 − 1440 = 2880 twips, that is 96
  // and 192 px. \trgaph108 sets the cell padding, and \clbrdrt\brdrs gives the table a border. The
  // \par inside the first row's second cell starts a second paragraph in that cell.
  ReadResult r = ReadRtf(R"({\rtf1 antes\par\trowd\trgaph108\clbrdrt\brdrs\cellx1440\cellx4320)"
                         R"(\pard\intbl a1\cell b1\par segunda\cell\row)"
                         R"(\trowd\cellx1440\cellx4320\pard\intbl a2\cell\cell\row\pard despues\par})");
  const QTextDocument& d = Doc(r);
  QTextTable* table = nullptr;
  for (QTextFrame* f : d.rootFrame()->childFrames())
    if (auto* t = qobject_cast<QTextTable*>(f)) table = t;
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows(), 2);
  ASSERT_EQ(table->columns(), 2);
  // selectedText reports a paragraph break as U+2029, which is why the cell text below contains
  // one.
  auto cellText = [&](int row, int col) {
    QTextCursor c = table->cellAt(row, col).firstCursorPosition();
    c.setPosition(table->cellAt(row, col).lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return c.selectedText();
  };
  EXPECT_EQ(cellText(0, 0), QStringLiteral("a1"));
  EXPECT_EQ(cellText(0, 1), QStringLiteral(u"b1\u2029segunda"));
  EXPECT_EQ(cellText(1, 0), QStringLiteral("a2"));
  EXPECT_EQ(cellText(1, 1), QString());
  const QList<QTextLength> widths = table->format().columnWidthConstraints();
  ASSERT_EQ(widths.size(), 2);
  EXPECT_DOUBLE_EQ(widths[0].rawValue(), 96);
  EXPECT_DOUBLE_EQ(widths[1].rawValue(), 192);
  EXPECT_GT(table->format().border(), 0);
  // The padding is 108 twips / 15 = 7.2 px.
  EXPECT_DOUBLE_EQ(table->format().cellPadding(), 108 / 15.0);
  // The text after the table is outside it.
  const QTextCursor after = d.find(QStringLiteral("despues"));
  ASSERT_FALSE(after.isNull());
  EXPECT_EQ(after.currentTable(), nullptr);
  // The text before the table is outside it as well.
  EXPECT_FALSE(d.find(QStringLiteral("antes")).currentTable());
}

TEST(RtfReader, BulletsKeepTheirLiteralMarks) {
  ReadResult r =
      ReadRtf(R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset2 Symbol;}}\pard\fi-360\li720)"
              R"({\pntext\f1\'b7\tab}{\*\pn\pnlvlblt{\pntxtb\'b7}}uno\par{\listtext\pard\plain\f1 \'b7\tab}dos\par})");
  EXPECT_EQ(PlainText(Doc(r)), QStringLiteral(u"•\tuno\n•\tdos\n\n"));
}

// Returns the first image fragment in document order, filling *format so the caller can check its
// display size. Returns a null QImage when there is none.
QImage PictureOf(const QTextDocument& doc, QTextImageFormat* format) {
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) {
        *format = it.fragment().charFormat().toImageFormat();
        return doc.resource(QTextDocument::ImageResource, QUrl(format->name())).value<QImage>();
      }
  return {};
}

TEST(RtfReader, RasterPictures) {
  // A 3 by 2 green image with a red top-left pixel, so the orientation of the decoded rows can be
  // checked.
  gdi::Image image(3, 2, 0xFF00FF00u);
  image.At(0, 0) = 0xFFFF0000u;
  const std::vector<uint8_t> dib = test::PackedDib(image);
  struct Case {
    const char* name;
    std::string rtf;
    int width, height;  // pixels
    double shownWidth;  // 1/96 inch
  };
  // Shown width in pixels at 96 per inch. \picw3 alone gives the natural 3. \picwgoal1440 is 96
  // px, halved by \picscalex50 to 48. \picwgoal150 is 10 px. \bin81 is followed by exactly 81 raw
  // bytes, and the \nonshppict alternative is not used when the \shppict picture reads.
  const std::vector<Case> cases = {
      {"DIB at its natural size", "{\\rtf1{\\pict\\dibitmap0\\picw3\\pich2 " + test::Hex(dib) + "}}", 3, 2, 3},
      {"DIB with a goal size and scale",
       "{\\rtf1{\\pict\\dibitmap0\\picwgoal1440\\pichgoal960\\picscalex50 " + test::Hex(dib) + "}}", 3, 2, 48},
      {"PNG inside shppict, binary",
       "{\\rtf1{\\*\\shppict{\\pict{\\*\\blipuid 0011}\\pngblip\\picwgoal150\\pichgoal150\\bin" + std::to_string(81) +
           " " +
           test::FromHex("89504e470d0a1a0a0000000d4948445200000008000000060806000000fe05df"
                         "fb0000001849444154789c63f8cfc000420db868067c92607a1098000044da53"
                         "b906044beb0000000049454e44ae426082") +
           "}}{\\nonshppict{\\pict\\wmetafile8 0100}}}",
       8, 6, 10},
  };
  for (const Case& c : cases) {
    ReadResult r = ReadRtf(c.rtf);
    // The first warning goes into the failure message.
    EXPECT_TRUE(r.warnings.empty()) << c.name << ": " << (r.warnings.empty() ? "" : r.warnings[0]);
    QTextImageFormat f;
    const QImage q = PictureOf(Doc(r), &f);
    ASSERT_FALSE(q.isNull()) << c.name;
    EXPECT_EQ(q.width(), c.width) << c.name;
    EXPECT_EQ(q.height(), c.height) << c.name;
    EXPECT_DOUBLE_EQ(f.width(), c.shownWidth) << c.name;
    // A picture occupies exactly one object-replacement character in the text.
    EXPECT_EQ(PlainText(Doc(r)), QStringLiteral(u"\uFFFC\n")) << c.name;
  }
  // The DIB's pixels come through: bottom-up rows decoded the right way up.
  ReadResult r = ReadRtf(cases[0].rtf);
  QTextImageFormat f;
  const QImage q = PictureOf(Doc(r), &f);
  // QImage's row 0 is the top, so (0, 0) must be the red pixel and (2, 1), bottom right, green.
  EXPECT_EQ(q.pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(q.pixel(2, 1), 0xFF00FF00u);
}

TEST(RtfReader, MetafilePictureKeepsItsBytes) {
  gdi::test::FixedMeasurer measurer;
  // The frame is in hundredths of a millimetre, 25.4 by 12.7 mm, which the display size checked
  // below expects as 96 by 48 px.
  gdi::EmfRecorder rec(gdi::DeviceCaps::Screen(), &measurer, gdi::Rect{0, 0, 2540, 1270});
  rec.Rectangle({0, 0, 50, 20});
  const std::vector<uint8_t> emf = rec.Finish();
  ReadResult r = ReadRtf("{\\rtf1 x{\\pict\\emfblip " + test::Hex(emf) + "}y}");
  EXPECT_TRUE(r.warnings.empty());
  QTextImageFormat f;
  const QTextCursor c = Doc(r).find(QString(QChar(0xFFFC)));
  ASSERT_FALSE(c.isNull());
  f = c.charFormat().toImageFormat();
  // A metafile is kept as its bytes under kMetafileResource rather than decoded into an image, and
  // must match the recorded EMF byte for byte.
  const QByteArray bytes = Doc(r).resource(kMetafileResource, QUrl(f.name())).toByteArray();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), emf);
  EXPECT_DOUBLE_EQ(f.width(), 96);  // a frame of 25.4 mm
  EXPECT_DOUBLE_EQ(f.height(), 48);
}

TEST(RtfReader, UnreadablePicturesAreReportedAndLeftOut) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"corrupt PNG", R"({\rtf1 a{\pict\pngblip 89504e470d0a1a0a00000000}b})"},
      {"corrupt metafile", R"({\rtf1 a{\pict\emfblip 0100000010000000}b})"},
      {"DIB header too short", R"({\rtf1 a{\pict\dibitmap0 28000000}b})"},
      {"Windows metafile", R"({\rtf1 a{\pict\wmetafile8\picw10\pich10 0100090000}b})"},
      {"no data", R"({\rtf1 a{\pict\pngblip}b})"},
  };
  // Each bad picture must produce exactly one warning starting with "picture 1 left out: ", while
  // the text on both sides is kept and joined as "ab".
  for (const auto& [name, rtf] : cases) {
    ReadResult r = ReadRtf(rtf);
    EXPECT_EQ(PlainText(Doc(r)), QStringLiteral("ab\n")) << name;
    ASSERT_EQ(r.warnings.size(), 1u) << name;
    EXPECT_EQ(r.warnings[0].rfind("picture 1 left out: ", 0), 0u) << r.warnings[0];
  }
}

TEST(RtfReader, DeepNestingIsReadPast) {
  std::string rtf = "{\\rtf1 a";
  // 100000 nested groups. Only the text before and after the nesting is checked, not the x inside
  // it.
  for (int i = 0; i < 100000; ++i) rtf += "{\\b ";
  rtf += "x";
  for (int i = 0; i < 100000; ++i) rtf += "}";
  rtf += "b}";
  ReadResult r = ReadRtf(rtf);
  const QString text = PlainText(Doc(r));
  EXPECT_TRUE(text.startsWith(QStringLiteral("a")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("b\n")));
}

TEST(RtfReader, MultiPageFixture) {
  // Checks the opening heading, a \line inside a paragraph read as U+2028, two strings that must
  // not appear, and exactly one picture.
  ReadResult r = ReadRtf(test::Fixture("multipage.rtf"));
  EXPECT_TRUE(r.warnings.empty());
  const QString text = PlainText(Doc(r));
  EXPECT_TRUE(text.startsWith(QStringLiteral(u"Condiciones generales del préstamo\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(u"Año tras año")));
  EXPECT_TRUE(text.contains(QStringLiteral(u"Anexo:\u2028mañana")));
  EXPECT_FALSE(text.contains(QStringLiteral("Hand written")));
  EXPECT_FALSE(text.contains(QStringLiteral("Kavel")));
  EXPECT_EQ(text.count(QChar(0xFFFC)), 1);
}

}  // namespace
}  // namespace kavel::rtf
