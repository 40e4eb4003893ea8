/*
 * Checks how TPrintPreview lays rich text across pages. Each test reads an RTF sample into a
 * QTextDocument and has PaintRichText or GetRichTextRect place it in a page rectangle. The pages'
 * metafiles are then played back into a TextCollector, and the words it gathers are compared in
 * order with the source's plain text. The offset argument carries where painting stopped: -1 once
 * all text is placed, or a positive position that a later call resumes from. A page limit of 0
 * lets painting run to the end.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <QRegularExpression>
#include <QStringList>
#include <QTextDocument>

#include "DocumentTestSupport.h"
#include "platform/gdi/EmfPlayer.h"
#include "platform/rtf/RtfReader.h"
#include "preview/Preview.h"

namespace kavel::preview::test {
namespace {

// Keeps the text of every line drawn on it, in drawing order.
class TextCollector : public gdi::DeviceContext {
 public:
  // Uses screen device caps and the Qt font measurer; paths and images are dropped, so only text
  // runs reach the collector.
  TextCollector() : gdi::DeviceContext(gdi::DeviceCaps::Screen(), &gdi::QtFontMeasurer::Instance()) {}
  QString text;

 protected:
  void RenderPath(const gdi::Path&, bool, bool) override {}
  void RenderText(const gdi::TextRun& run) override {
    // Each run is followed by a space, so the last word of one run and the first of the next never
    // fuse; the extra spaces are harmless because Words splits on any whitespace.
    text += QString::fromUtf16(run.text.data(), static_cast<qsizetype>(run.text.size())) + u' ';
  }
  void RenderImage(const gdi::RectF&, const gdi::Image&, const gdi::Rect&) override {}
};

QStringList Words(const QString& text) {
  // Splitting on runs of whitespace and skipping empty parts makes the comparison ignore line
  // breaks and spacing, which differ between the laid-out pages and toPlainText.
  return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

QStringList WordsOfPages(TPrintPreview& doc, int32_t from, int32_t to) {
  TextCollector collector;
  // Pages are numbered from 1, and both ends are inclusive; they are played back in order, so the
  // word lists compare in reading order too.
  for (int32_t p = from; p <= to; ++p) gdi::PlayEnhMetaFile(collector, doc.Pages(p)->Bytes(), {0, 0, 794, 1123});
  return Words(collector.text);
}

// Numbered paragraphs in two fonts, bold and italic, Spanish letters, and a forced page break.
std::unique_ptr<QTextDocument> Sample() {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Times New Roman;}}\\fs24 ";
  // Forty paragraphs, each with a bold run, an italic run and a run in the second font, so page
  // breaks can fall near format changes.
  for (int i = 1; i <= 40; ++i) {
    rtf += "P\\'e1rrafo " + std::to_string(i) + ": el {\\b deudor} pagar\\'e1 {\\i a la orden} del ";
    rtf += "{\\f1 acreedor} la suma convenida en el a\\'f1o corriente, sin m\\'e1s requisito.\\par ";
    // The forced break comes only after paragraph 5, which the first test checks against page 1's
    // last word.
    if (i == 5) rtf += "\\page ";
  }
  rtf += "}";
  auto read = rtf::ReadRtf(rtf);
  // Only the parsed document is kept; the rest of the reader's result is dropped.
  return std::move(read.document);
}

TEST(PreviewRichText, SpreadsOverPagesWithoutLosingOrDoublingText) {
  const auto text = Sample();
  TPrintPreview doc;
  doc.BeginDoc();
  int32_t offset = 0;
  const gdi::Rect box{2000, 2000, 19000, 12000};  // 17 x 10 cm on each page
  // A limit of 0 pages means no limit. The return value is the number of pages used.
  const int32_t pages = doc.PaintRichText(box, *text, 0, &offset);
  doc.EndDoc();
  // -1 means every character was placed.
  EXPECT_EQ(offset, -1);
  EXPECT_GE(pages, 4);
  // Painting starts on the document's current page, so the pages it uses are all the pages there
  // are.
  EXPECT_EQ(doc.TotalPages(), pages);
  // The full word list in order: no word is lost at a page break, and none is painted twice on two
  // pages.
  EXPECT_EQ(WordsOfPages(doc, 1, pages), Words(text->toPlainText()));
  // The forced break ends the first page after paragraph 5.
  const QStringList first = WordsOfPages(doc, 1, 1);
  EXPECT_EQ(first.last(), QStringLiteral("requisito."));
  EXPECT_TRUE(first.contains(QStringLiteral("5:")));
  EXPECT_FALSE(first.contains(QStringLiteral("6:")));
}

// A page that cannot be begun (its handler fails) stops the text with that
// error; the page it ended is not touched again.
TEST(PreviewRichText, AFailingNewPageStopsTheTextWithItsError) {
  const auto text = Sample();
  TPrintPreview doc;
  int32_t begun = 0;
  // Called for every page begun; throwing on the second call fails the first page break the text
  // needs.
  doc.OnNewPage = [&](TPrintPreview&) {
    if (++begun == 2) throw std::runtime_error("no second page");
  };
  doc.BeginDoc();
  int32_t offset = 0;
  // The handler's exception passes out through PaintRichText unchanged.
  EXPECT_THROW(doc.PaintRichText({2000, 2000, 19000, 12000}, *text, 0, &offset), std::runtime_error);
  doc.EndDoc();
  EXPECT_GE(doc.TotalPages(), 1);
}

TEST(PreviewRichText, ResumesWhereAPageLimitStopped) {
  const auto text = Sample();
  TPrintPreview doc;
  doc.BeginDoc();
  int32_t offset = 0;
  const gdi::Rect box{2000, 2000, 19000, 12000};
  // With a limit of 2 exactly two pages are filled, and offset is left pointing into the text that
  // did not fit.
  EXPECT_EQ(doc.PaintRichText(box, *text, 2, &offset), 2);
  EXPECT_GT(offset, 0);
  // The resumed text needs a fresh page; otherwise the second call would paint over the second
  // page's text.
  doc.NewPage();
  const int32_t rest = doc.PaintRichText(box, *text, 0, &offset);
  doc.EndDoc();
  EXPECT_EQ(offset, -1);
  // Only the pages of both calls exist: 2 from the first plus rest from the second.
  EXPECT_EQ(doc.TotalPages(), 2 + rest);
  EXPECT_EQ(WordsOfPages(doc, 1, doc.TotalPages()), Words(text->toPlainText()));
}

TEST(PreviewRichText, NoRoomMeansNoPagesRatherThanEndlessOnes) {
  const auto text = Sample();
  TPrintPreview doc;
  doc.BeginDoc();
  int32_t offset = 0;
  // A rectangle of zero height can hold nothing, so the call returns 0 and leaves offset at its
  // start instead of opening pages forever.
  EXPECT_EQ(doc.PaintRichText({2000, 2000, 19000, 2000}, *text, 0, &offset), 0);
  EXPECT_EQ(offset, 0);
  // A rectangle lower than a line still places a line a page, and ends.
  offset = 0;
  // Ten units of height take one line per page, and each of the 40 paragraphs has at least one
  // line, so more than 40 pages result.
  const int32_t pages = doc.PaintRichText({2000, 2000, 19000, 2010}, *text, 0, &offset);
  doc.EndDoc();
  EXPECT_EQ(offset, -1);
  EXPECT_GT(pages, 40);
  EXPECT_EQ(WordsOfPages(doc, 1, doc.TotalPages()), Words(text->toPlainText()));
}

TEST(PreviewRichText, OutsideADocumentOnlyThePageAtHandIsUsed) {
  const auto text = Sample();
  TPrintPreview doc;
  doc.BeginDoc();
  doc.EndDoc();
  // Page 1 is reopened after the document ends; no new pages can be added in this state.
  ASSERT_TRUE(doc.BeginReplace(1));
  int32_t offset = 0;
  // Painting stops once the reopened page is full, and offset is left positive for the rest.
  EXPECT_EQ(doc.PaintRichText({2000, 2000, 19000, 12000}, *text, 0, &offset), 1);
  EXPECT_GT(offset, 0);
  doc.EndReplace();
  EXPECT_EQ(doc.TotalPages(), 1);
}

TEST(PreviewRichText, MeasuresWithoutDrawing) {
  const auto text = Sample();
  TPrintPreview doc;
  doc.BeginDoc();
  int32_t offset = 0;
  gdi::Rect whole{2000, 2000, 19000, 12000};
  // Returns the bottom edge the text needs and writes it into whole.bottom; text too long for the
  // box is cut at the box's bottom, with offset set to the first character left out.
  const int32_t bottom = doc.GetRichTextRect(whole, *text, &offset);
  EXPECT_EQ(bottom, whole.bottom);
  EXPECT_GT(bottom, 2000);
  EXPECT_LE(bottom, 12000);
  EXPECT_GT(offset, 0);  // more than fits

  const auto one = rtf::ReadRtf("{\\rtf1 Una l\\'ednea.\\par}");
  gdi::Rect small{2000, 2000, 19000, 12000};
  int32_t rest = 0;
  // One short line needs well under 1000 units (10 mm) below the top of 2000.
  EXPECT_LT(doc.GetRichTextRect(small, *one.document, &rest), 3000);
  EXPECT_EQ(rest, -1);
  doc.EndDoc();
  // Measuring drew nothing, so the page holds no words.
  EXPECT_EQ(WordsOfPages(doc, 1, 1), QStringList());
}

}  // namespace
}  // namespace kavel::preview::test
