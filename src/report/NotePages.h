#pragma once
// The pages of the report: twelve promissory notes ("Pagaré") for one loan,
// a picture page and the rich-text pages, plus the random-shape pages of
// the window's menus. Everything is drawn through the preview's canvas in
// the preview's current unit, so the same calls make the pages in any unit
// and, when printing directly, on the printer.
//
// These are plain functions of the preview and of what they draw; the
// window (or the headless command) gathers the inputs. Nothing here reads
// the ledger, a clock or a global random generator.
#include <QTextDocument>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/gdi/Canvas.h"
#include "platform/gdi/Image.h"
#include "platform/text/DateTime.h"
#include "platform/text/FormatSettings.h"
#include "preview/Preview.h"

namespace kavel::report {

// What one loan's notes say. The installment is the figure computed from
// the loan when the pages are made, already written as the ledger shows it.
struct TNoteData {
  std::u16string agentName;  // the creditor
  std::u16string agentCity;
  std::u16string agentAccount;  // CLABE
  std::u16string clientName;    // the debtor
  std::optional<text::DateTime> startDate;
  std::u16string installment;
};

inline constexpr int kNoteCount = 12;

// A picture decoded at the size it is drawn, never at its own: the
// picture page's 5000 x 4000 picture would take 80 MB decoded and is drawn
// at about 2200 x 1750. A PNG file stays as its bytes and is reduced while
// it is read, a few rows at a time; any other picture is decoded whole
// once. One decoded copy is kept, at the last size asked for.
class TPicture {
 public:
  TPicture() = default;
  // Throws FormatError "cannot read picture PATH: why".
  static TPicture FromFile(const std::string& path);
  // A picture already decoded, not copied: `image` must outlive this.
  static TPicture Borrowed(const gdi::Image& image);

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  bool Empty() const { return FWidth <= 0 || FHeight <= 0; }
  // The picture at width x height, each no more than its own.
  const gdi::Image& At(int32_t width, int32_t height);

 private:
  std::vector<uint8_t> FPng;              // the file, when it is a PNG
  std::optional<gdi::Image> FWhole;       // a picture of another format, decoded once
  const gdi::Image* FBorrowed = nullptr;  // or one handed over decoded
  int32_t FWidth = 0, FHeight = 0;
  gdi::Image FDecoded;  // the one copy at the size last drawn
};

// What the notes are drawn with besides the loan.
struct TNoteSetup {
  gdi::Rect pageBoundsAfterMargin;          // document units
  std::u16string unitCaption;               // "1/100 mm", ...
  const gdi::Image* headPicture = nullptr;  // the program's picture above every note; none draws none
  text::FormatSettings formats;
  std::function<text::DateTime()> now;  // the date and time the notes are signed
};

// The names of the seven units as the units menu shows them, in TUnits order.
std::u16string UnitMenuCaption(preview::TUnits units);
// ... and as the status bar shows them.
std::u16string UnitStatusCaption(preview::TUnits units);

// Raises the error a loan that cannot be drawn gives, before anything is
// drawn: no start date, a start date too late for twelve notes, or no
// installment.
void CheckNoteData(const TNoteData& data);

// The page frame (the preview's OnNewPage): a 0.5 mm black rectangle on the bounds.
void DrawPageFrame(preview::TPrintPreview& preview, const gdi::Rect& pageBoundsAfterMargin);

// The twelve notes, a new page after every one but the last. A due date
// that cannot be written (no start date, a year past 9999) raises the date
// error at the line that shows it; the pages before stay drawn.
void DrawImageTextPage(preview::TPrintPreview& preview, const TNoteData& data, const TNoteSetup& setup);
// The picture enlarged or shrunk to the page less 5 mm, centred. The picture
// is recorded at no more than 300 dots per inch of its drawn size.
void DrawImageOnlyPage(preview::TPrintPreview& preview, const gdi::Rect& pageBoundsAfterMargin, TPicture& picture);
// The rich text typeset into the page less 10 mm, on as many pages as it needs.
void DrawRichTextPage(preview::TPrintPreview& preview, const gdi::Rect& pageBoundsAfterMargin,
                      const QTextDocument& richText);
// Twenty random circles on the current page.
void DrawRandomCircles(preview::TPrintPreview& preview, const gdi::Rect& pageBoundsAfterMargin, std::mt19937& random);

// The whole document: BeginDoc, the notes, the picture page and the
// rich-text pages, and EndDoc, also on failure, so that a loan whose due
// dates cannot be written leaves the notes up to the line that failed (a
// job printed directly is aborted instead). Without an installment nothing
// is begun. The frame is drawn on each new page through the preview's
// OnNewPage, which this sets.
void GenerateNotePages(preview::TPrintPreview& preview, const TNoteData& data, const TNoteSetup& setup,
                       TPicture& picture, const QTextDocument& richText);
void GenerateNotePages(preview::TPrintPreview& preview, const TNoteData& data, const TNoteSetup& setup,
                       const gdi::Image& picture, const QTextDocument& richText);

// The text the rich-text page shows when no file was found: four lines,
// the first naming the file that was looked for.
std::unique_ptr<QTextDocument> MissingRichTextDocument(const std::u16string& fileName);

// The lines of a note text that fit `width` as measured by `measure`,
// broken at blanks; a word wider than the whole width is broken between
// characters so that nothing of the text is lost.
std::vector<std::u16string> WrapToWidth(std::u16string_view text, int32_t width,
                                        const std::function<int32_t(std::u16string_view)>& measure);

}  // namespace kavel::report
