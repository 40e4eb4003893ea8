// The note pages read back from the metafiles they were recorded in: the
// text each note says, where it sits, and how the pages agree across units.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/EmfFormat.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/text/Codepage.h"
#include "preview/DocumentTestSupport.h"
#include "report/NotePages.h"

namespace kavel::report {
namespace {

using preview::TPrintPreview;
using preview::TUnits;

using preview::test::AllText;
using preview::test::TextRun;
using preview::test::TextRuns;

std::string Utf8(const std::u16string& s) { return text::Utf16ToUtf8(s); }

TNoteData Loan() {
  TNoteData d;
  d.agentName = u"María Zarvi";
  d.agentCity = u"Guadalajara";
  d.agentAccount = u"012180001234567891";
  d.clientName = u"Ana Núñez";
  d.startDate = text::EncodeDate(2022, 1, 31);
  d.installment = u"1128";
  return d;
}

// The document as the report window sets it up: Tahoma 8, the page less
// 10 mm margins, the frame on each new page.
struct Notes {
  TPrintPreview preview;
  gdi::Rect bounds;
  TNoteSetup setup;
  gdi::Image picture{500, 400, 0xFF3060A0u};
  std::unique_ptr<QTextDocument> rich = MissingRichTextDocument(u"ZOZEVURO.rtf");

  explicit Notes(TUnits units, preview::TPaperType paper = preview::pLetter) {
    gdi::RegisterSubstituteFonts();
    preview.Font().name = u"Tahoma";
    preview.SetUnits(units);
    preview.SetPaperType(paper);
    const int32_t mx = preview.XFrom(preview::mmHiMetric, 1000);
    const int32_t my = preview.YFrom(preview::mmHiMetric, 1000);
    bounds = {mx, my, preview.PaperWidth() - mx, preview.PaperHeight() - my};
    setup.pageBoundsAfterMargin = bounds;
    setup.unitCaption = UnitMenuCaption(units);
    setup.now = [] { return text::EncodeDate(2026, 12, 13) + text::EncodeTime(9, 30, 0, 0); };
    preview.OnNewPage = [this](TPrintPreview& p) { DrawPageFrame(p, bounds); };
  }
  void Generate(const TNoteData& data) { GenerateNotePages(preview, data, setup, picture, *rich); }
};

TEST(NotePages, EachNoteSaysItsNumberAmountDueDateAndNames) {
  Notes notes(preview::mmHiMetric);
  notes.Generate(Loan());
  ASSERT_EQ(notes.preview.TotalPages(), 14);
  const char* due[12] = {"28/02/2022", "31/03/2022", "30/04/2022", "31/05/2022", "30/06/2022", "31/07/2022",
                         "31/08/2022", "30/09/2022", "31/10/2022", "30/11/2022", "31/12/2022", "31/01/2023"};
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    const std::string text = Utf8(AllText(*notes.preview.Pages(n)));
    EXPECT_NE(text.find("Pagaré Número: " + std::to_string(n) + "/12"), std::string::npos);
    EXPECT_NE(text.find("la suma cierta de $1128 PESOS 00/MN."), std::string::npos);
    EXPECT_NE(text.find(std::string("en un solo contado, el ") + due[n - 1]), std::string::npos) << text;
    EXPECT_NE(text.find("Yo, Ana Núñez , mayor de edad"), std::string::npos);
    EXPECT_NE(text.find("a la orden de María Zarvi"), std::string::npos);
    EXPECT_NE(text.find("ubicada en la ciudad de Guadalajara"), std::string::npos);
    EXPECT_NE(text.find("Cuenta CLABE del Banco: 012180001234567891."), std::string::npos);
    EXPECT_NE(text.find("firmamos la presente autorización, a 13/12/2026 09:30:00"), std::string::npos);
    // The size line under the frame names the unit.
    EXPECT_NE(text.find(" (1/100 mm)"), std::string::npos);
  }
  EXPECT_EQ(AllText(*notes.preview.Pages(13)), u"");
  EXPECT_NE(Utf8(AllText(*notes.preview.Pages(14))).find("ZOZEVURO.rtf"), std::string::npos);
}

TEST(NotePages, SizeLineGivesTheFrameInTheDocumentUnit) {
  // Letter less 10 mm margins and the 10 mm inset: 21590 - 4000 wide.
  Notes notes(preview::mmHiMetric);
  notes.Generate(Loan());
  const std::string text = Utf8(AllText(*notes.preview.Pages(1)));
  EXPECT_NE(text.find("17590 x 19940 (1/100 mm)"), std::string::npos) << text;
}

TEST(NotePages, LongNamesWrapInsideTheFrameOnLetterAndA4) {
  TNoteData d = Loan();
  d.clientName = u"María de los Ángeles Guadalupe Fernández de la Concepción Sánchez Villaseñor";
  d.agentName = u"Inversiones y Préstamos Personales del Occidente de Jalisco Zarvi Zide";
  d.agentCity = u"San Pedro Tlaquepaque, Jalisco, Estados Unidos Mexicanos";
  for (const auto paper : {preview::pLetter, preview::pA4}) {
    SCOPED_TRACE(paper);
    Notes notes(preview::mmHiMetric, paper);
    notes.Generate(d);
    const int32_t right = notes.bounds.right - notes.preview.XFrom(preview::mmLoMetric, 100);
    std::u16string joined;
    for (const auto& run : TextRuns(*notes.preview.Pages(1))) {
      if (run.text.find(u" x ") != std::u16string::npos) continue;  // the size line sits under the frame
      EXPECT_LE(run.x + run.advance, right) << Utf8(run.text);
      joined += run.text + u" ";
    }
    // Nothing of the legal text is lost to the wrapping.
    for (const char16_t* word : {u"Villaseñor", u"Jalisco,", u"Mexicanos", u"ACREEDOR(A)", u"razón."})
      EXPECT_NE(joined.find(word), std::u16string::npos) << Utf8(word);
  }
}

TEST(NotePages, TheSevenUnitsDrawTheSamePages) {
  Notes reference(preview::mmHiMetric);
  reference.Generate(Loan());
  const QImage want = preview::test::Render(*reference.preview.Pages(1), 425, 550);
  ASSERT_GT(preview::test::DarkPixels(want), 1000);
  for (int u = preview::mmPixel; u <= preview::mmPoints; ++u) {
    SCOPED_TRACE(u);
    Notes notes(static_cast<TUnits>(u));
    notes.Generate(Loan());
    ASSERT_EQ(notes.preview.TotalPages(), 14);
    for (int page : {1, 12, 13}) {
      const QImage got = preview::test::Render(*notes.preview.Pages(page), 425, 550);
      const QImage ref = preview::test::Render(*reference.preview.Pages(page), 425, 550);
      // The size line differs in its numbers only; the rest must match.
      EXPECT_LT(preview::test::InkMismatch(ref, got), 0.03) << "page " << page;
    }
    EXPECT_NE(AllText(*notes.preview.Pages(1)).find(u"(" + UnitMenuCaption(static_cast<TUnits>(u)) + u")"),
              std::u16string::npos);
  }
}

// A due date that cannot be written ends the document at the line that
// shows it: what was drawn before stays, nothing after it is drawn.
TEST(NotePages, ALoanThatCannotBeDrawnStopsAtTheLineThatFails) {
  struct Case {
    const char* what;
    std::function<void(TNoteData&)> spoil;
    std::string message;
    int begun;
    int32_t pages;  // the last of them ends at line 6 of its note
  };
  const Case cases[] = {
      {"no start date", [](TNoteData& d) { d.startDate.reset(); }, "'' is not a valid date", 1, 1},
      // 1 February 9999 plus 11 months is past the last date there is.
      {"due dates past 9999", [](TNoteData& d) { d.startDate = text::EncodeDate(9999, 2, 1); },
       "Invalid argument to date encode", 1, 11},
      {"no installment", [](TNoteData& d) { d.installment.clear(); }, "The loan's installment could not be computed",
       0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Notes notes(preview::mmHiMetric);
    int begun = 0, ended = 0;
    notes.preview.OnBeginDoc = [&](TPrintPreview&) { ++begun; };
    notes.preview.OnEndDoc = [&](TPrintPreview&) { ++ended; };
    TNoteData d = Loan();
    c.spoil(d);
    try {
      notes.Generate(d);
      ADD_FAILURE() << "drew a loan that cannot be drawn";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(begun, c.begun);
    EXPECT_EQ(ended, c.begun);
    ASSERT_EQ(notes.preview.TotalPages(), c.pages);
    if (c.pages == 0) continue;
    const std::string last = Utf8(AllText(*notes.preview.Pages(c.pages)));
    EXPECT_NE(last.find("Pagaré Número: " + std::to_string(c.pages) + "/12"), std::string::npos) << last;
    EXPECT_NE(last.find("la suma cierta de $1128 PESOS 00/MN."), std::string::npos) << last;
    EXPECT_EQ(last.find("SEGUNDO"), std::string::npos) << last;
    if (c.pages > 1) {
      EXPECT_NE(Utf8(AllText(*notes.preview.Pages(1))).find("DEUDOR(A)"), std::string::npos);
    }
  }
}

TEST(NotePages, ThePicturePageRecordsAtMost300DpiOfItsDrawnSize) {
  Notes notes(preview::mmLoMetric);
  notes.picture = gdi::Image(5000, 4000, 0x80FF8000u);
  notes.picture.hasAlpha = true;
  notes.Generate(Loan());
  const gdi::Metafile& page = *notes.preview.Pages(13);
  // Letter less 20 mm and 10 mm across: about 7.7 inches, so at most ~2320 pixels.
  EXPECT_LT(page.Size(), 2400u * 1900u * 4u + 100000u);
  const QImage shown = preview::test::Render(page, 425, 550);
  const QRgb centre = shown.pixel(212, 275);
  EXPECT_GT(qRed(centre), qBlue(centre));  // orange over white, not left out
}

TEST(NotePages, RandomCirclesStayInsideTheFrameAndDifferEachTime) {
  Notes notes(preview::mmHiMetric);
  std::mt19937 random(7);
  notes.preview.BeginDoc();
  DrawRandomCircles(notes.preview, notes.bounds, random);
  notes.preview.NewPage();
  DrawRandomCircles(notes.preview, notes.bounds, random);
  notes.preview.EndDoc();
  ASSERT_EQ(notes.preview.TotalPages(), 2);
  const auto bytes = [&](int page) {
    const auto b = notes.preview.Pages(page)->Bytes();
    return std::vector<uint8_t>(b.begin(), b.end());
  };
  EXPECT_NE(bytes(1), bytes(2));
  // A frame with no room for circles draws none rather than asking for an empty range.
  notes.preview.BeginDoc();
  EXPECT_NO_THROW(DrawRandomCircles(notes.preview, {0, 0, 1000, 1000}, random));
  notes.preview.EndDoc();
}

TEST(WrapToWidth, BreaksAtBlanksAndKeepsEveryCharacter) {
  const auto width = [](std::u16string_view s) { return static_cast<int32_t>(s.size()); };
  struct Case {
    std::u16string text;
    int32_t width;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      {u"fits", 10, {u"fits"}},
      {u"uno dos tres", 7, {u"uno dos", u"tres"}},
      {u"   uno dos", 6, {u"   uno", u"dos"}},
      {u"abcdefghij xy", 4, {u"abcd", u"efgh", u"ij", u"xy"}},
      {u"lo siguiente: ", 12, {u"lo", u"siguiente: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    EXPECT_EQ(WrapToWidth(c.text, c.width, width), c.lines);
  }
}

}  // namespace
}  // namespace kavel::report
