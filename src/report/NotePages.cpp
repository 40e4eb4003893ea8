#include "report/NotePages.h"

#include <QFile>
#include <QFont>
#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>

#include "platform/gdi/Png.h"
#include "platform/gdi/qt/QtPainterDC.h"
#include "platform/gdi/GdiErrors.h"
#include "platform/text/Codepage.h"
#include "platform/text/Convert.h"
#include "preview/RasterDraw.h"
#include "preview/PreviewErrors.h"
#include "report/ReportErrors.h"

namespace kavel::report {

using preview::mmLoMetric;
using preview::TPrintPreview;

namespace {

// Pictures are never recorded finer than this at the size they are drawn.
constexpr double kMaxPictureDpi = 300.0;

gdi::Canvas& PageCanvas(TPrintPreview& preview) {
  gdi::Canvas* canvas = preview.Canvas();
  if (canvas == nullptr)
    throw preview::EPrintPreviewError(preview::PreviewMessage(preview::PreviewText::NoPageBeingDrawn));
  return *canvas;
}

gdi::Rect Shrunk(const gdi::Rect& r, int32_t dx, int32_t dy) {
  return {r.left + dx, r.top + dy, r.right - dx, r.bottom - dy};
}

// The bounds less `tenthsOfMm` on each side, in the document's unit.
gdi::Rect ShrunkBy(TPrintPreview& preview, const gdi::Rect& r, int32_t tenthsOfMm) {
  return Shrunk(r, preview.XFrom(mmLoMetric, tenthsOfMm), preview.YFrom(mmLoMetric, tenthsOfMm));
}

gdi::Image Scaled(const gdi::Image& picture, int32_t width, int32_t height) {
  return gdi::FromQImage(gdi::ToQImage(picture).scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// The size to record the picture at: no more than kMaxPictureDpi of the
// width it is drawn at, fitted proportionally into `rect` (and never
// enlarged when `shrinkOnly`); its own size when that is already no finer.
gdi::Size RecordedSize(TPrintPreview& preview, const gdi::Rect& rect, const TPicture& picture, bool shrinkOnly) {
  const gdi::Size own{picture.Width(), picture.Height()};
  if (picture.Empty() || rect.Width() <= 0 || rect.Height() <= 0) return own;
  const double unitsPerInch = preview::UnitsPerInch(preview.Units(), preview.HorzPixelsPerInch());
  const double scale = std::min(double(rect.Width()) / own.cx, double(rect.Height()) / own.cy);
  double drawnUnits = own.cx * scale;
  if (shrinkOnly) {
    const double naturalUnits = preview.ConvertX(own.cx, preview::mmPixel, preview.Units());
    drawnUnits = std::min(drawnUnits, naturalUnits);
  }
  const double maxWidth = std::ceil(drawnUnits / unitsPerInch * kMaxPictureDpi);
  if (own.cx <= maxWidth) return own;
  const int width = std::max(1, static_cast<int>(maxWidth));
  const int height = std::clamp(static_cast<int>(std::lround(double(own.cy) * width / own.cx)), 1, own.cy);
  return {width, height};
}

void PaintPicture(TPrintPreview& preview, const gdi::Rect& rect, TPicture& picture, bool shrinkOnly) {
  if (picture.Empty()) return;
  const gdi::Size size = RecordedSize(preview, rect, picture, shrinkOnly);
  preview.PaintGraphicEx(rect, preview::TBorrowedPicture(picture.At(size.cx, size.cy)), true, shrinkOnly, true);
}

std::u16string Text(std::string_view cp1252) { return text::Cp1252ToUtf16(cp1252); }
std::u16string Number(int64_t n) { return gdi::Utf16(std::to_string(n)); }

struct NoteLine {
  std::u16string text;
  int advances;
};

// Line 7 of a note, the first to need the due date.
constexpr std::size_t kDueDateLine = 5;

// `due` is empty for a loan without a start date: DrawNote stops before the
// line that would show it.
std::array<NoteLine, 19> BodyLines(const TNoteData& d, const std::u16string& due, const TNoteSetup& setup) {
  const auto& fs = setup.formats;
  const std::u16string signedAt = Text(text::DateTimeToStr(setup.now(), fs));
  return {{
      {u"Yo, " + d.clientName + u" , mayor de edad, identificado/a como aparece al pie de mi firma,", 1},
      {u"actuando en nombre propio, por medio del presente escrito manifiesto, lo siguiente: ", 4},
      {u"PRIMERO: Que debo y pagaré, incondicional y solidariamente a la orden de " + d.agentName, 1},
      {u"o a la persona natural o jurídica a quien el mencionado acreedor ceda o endose sus derechos sobre este "
       u"pagare,",
       1},
      {u"la suma cierta de $" + d.installment + u" PESOS 00/MN.", 4},
      {u"SEGUNDO: Que el pago total de la mencionada obligación se efectuara en un solo contado, el " + due, 1},
      {u"en las dependencias de " + d.agentName + u" ubicada en la ciudad de " + d.agentCity, 1},
      {u"ó en la Cuenta CLABE del Banco: " + d.agentAccount + u".", 4},
      {u"TERCERO: Que en caso de mora pagaré a " + d.agentName, 1},
      {u"o a la persona natural o jurídica a quien el mencionado acreedor ceda o endose sus derechos, intereses de "
       u"mora a ",
       1},
      {u"la más alta tasa permitida por la Ley, desde el día siguiente a la fecha de exigibilidad del presente "
       u"pagare,",
       1},
      {u"y hasta cuando su pago total se efectúe.", 4},
      {u"CUARTO: Expresamente declaro excusado el protesto del presente pagaré y los requerimientos judiciales ", 1},
      {u"o extrajudiciales para la constitución en mora. ", 4},
      {u"QUINTO: En caso de que haya lugar al recaudo judicial o extrajudicial de la obligación contenida ", 1},
      {u"en el presente título valor será a mi cargo las costas judiciales y/o los honorarios que se causen por tal "
       u"razón.",
       4},
      {u"En constancia de lo anterior firmamos la presente autorización, a " + signedAt, 4},
      {std::u16string(21, u' ') + u"DEUDOR(A)" + std::u16string(62, u' ') + u"ACREEDOR(A)", 3},
      {std::u16string(11, u' ') + d.clientName + std::u16string(63, u' ') + d.agentName, 0},
  }};
}

// Where the note's lines go. A line advance is the font's height, but that
// height rounded to the unit (9 points are 12.5 hundredths of an inch)
// would add up over forty lines; the advances are summed in points and
// converted once, so the lines sit at the same place on paper in every unit.
class LineCursor {
 public:
  LineCursor(TPrintPreview& preview, gdi::Canvas& canvas, gdi::Rect& r)
      : preview_(preview), canvas_(canvas), r_(r), top_(r.top) {}

  // Sizes go through here so the advances use the points asked for, not
  // the size read back from a rounded height.
  void SetSize(int32_t points) {
    size_ = points;
    canvas_.font.SetSize(points);
  }

  // Draws `line` at the top of the rectangle, wrapped to its width, and
  // moves down one advance per extra line plus `advances`.
  void Draw(const std::u16string& line, int advances) {
    const auto parts = WrapToWidth(line, r_.Width(), [&](std::u16string_view s) { return canvas_.TextWidth(s); });
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) Advance(1);
      canvas_.TextRect(r_, r_.left, r_.top, parts[i]);
    }
    Advance(advances);
  }

 private:
  void Advance(int lines) {
    points_ += lines * size_;
    r_.top = top_ + preview_.YFrom(preview::mmPoints, points_);
  }

  TPrintPreview& preview_;
  gdi::Canvas& canvas_;
  gdi::Rect& r_;
  int32_t top_;
  int32_t points_ = 0;
  int32_t size_ = 0;
};

void DrawNote(TPrintPreview& preview, const TNoteData& data, const TNoteSetup& setup, TPicture& head, int note) {
  gdi::Canvas& canvas = PageCanvas(preview);
  const int32_t mx = preview.XFrom(mmLoMetric, 100);
  const int32_t my = preview.YFrom(mmLoMetric, 100);
  gdi::Rect r = Shrunk(setup.pageBoundsAfterMargin, mx, my);

  const gdi::Rect band{r.left, r.top, r.right, r.top + 3 * my};
  PaintPicture(preview, band, head, true);

  r.top = band.bottom + my;
  const int32_t penWidth = preview.XFrom(mmLoMetric, 5);
  canvas.pen.width = penWidth;
  canvas.pen.color = gdi::Rgb(0, 0, 0);
  canvas.brush.style = gdi::BrushStyle::Null;
  canvas.Rectangle(r);

  canvas.font.SetSize(8);
  canvas.TextOut(r.left, r.bottom + penWidth,
                 Number(r.Width()) + u" x " + Number(r.Height()) + u" (" + setup.unitCaption + u")");

  r = Shrunk(r, mx / 5, my / 5);
  constexpr int32_t kBodySize = 12;
  LineCursor lines(preview, canvas, r);
  lines.SetSize(kBodySize + 5);
  lines.Draw(std::u16string(28, u' ') + u"Pagaré Número: " + Number(note) + u"/12 ", 4);
  lines.SetSize(kBodySize + 5 - 8);
  // A due date that cannot be written stops the note at the line that shows
  // it, with what was drawn before it kept.
  std::optional<std::u16string> due;
  std::exception_ptr dueProblem;
  try {
    if (!data.startDate) throw text::ConvertError(ReportMessage(ReportText::NoStartDate));
    due = Text(text::DateToStr(text::IncMonth(*data.startDate, note), setup.formats));
  } catch (...) {
    dueProblem = std::current_exception();
  }
  const auto body = BodyLines(data, due.value_or(std::u16string()), setup);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i == kDueDateLine && dueProblem) std::rethrow_exception(dueProblem);
    lines.Draw(body[i].text, body[i].advances);
  }
}

}  // namespace

TPicture TPicture::FromFile(const std::string& path) {
  TPicture p;
  QFile file(QString::fromStdString(path));
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray head = file.peek(8);
    if (head.startsWith("\x89PNG")) {
      const QByteArray bytes = file.readAll();
      p.FPng.assign(bytes.begin(), bytes.end());
      try {
        const gdi::PngSize size = gdi::ReadPngSize(p.FPng);
        p.FWidth = size.width;
        p.FHeight = size.height;
      } catch (const gdi::FormatError& e) {
        throw gdi::FormatError(gdi::GdiMessage(gdi::GdiText::CannotReadPicture, {path, e.what()}));
      }
      return p;
    }
  }
  p.FWhole = gdi::LoadImageFile(path);
  p.FWidth = p.FWhole->width;
  p.FHeight = p.FWhole->height;
  return p;
}

TPicture TPicture::Borrowed(const gdi::Image& image) {
  TPicture p;
  p.FBorrowed = &image;
  p.FWidth = image.width;
  p.FHeight = image.height;
  return p;
}

const gdi::Image& TPicture::At(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > FWidth || height > FHeight)
    throw std::invalid_argument(ReportMessage(ReportText::PictureOnlyReduced));
  const gdi::Image* whole = FBorrowed != nullptr ? FBorrowed : FWhole ? &*FWhole : nullptr;
  if (whole != nullptr && width == FWidth && height == FHeight) return *whole;
  if (FDecoded.width == width && FDecoded.height == height) return FDecoded;
  FDecoded = gdi::Image();  // the old copy goes before the new one is made
  if (whole != nullptr)
    FDecoded = Scaled(*whole, width, height);
  else if (width == FWidth && height == FHeight)
    FDecoded = gdi::DecodePng(FPng, uint64_t(width) * uint64_t(height));
  else
    FDecoded = gdi::DecodePngReduced(FPng, width, height);
  return FDecoded;
}

std::u16string UnitMenuCaption(preview::TUnits units) {
  static constexpr std::array<const char16_t*, 7> kCaptions = {u"Pixels",      u"1/10 mm", u"1/100 mm", u"1/100 inch",
                                                               u"1/1000 inch", u"Twips",   u"Points"};
  return kCaptions.at(units);
}

std::u16string UnitStatusCaption(preview::TUnits units) {
  static constexpr std::array<const char16_t*, 7> kCaptions = {
      u"Pixels", u"1/10 mm", u"1/100 mm", u"1/100\"", u"1/1000\"", u"TWIPS (1/1440\")", u"Points (1/72\")"};
  return kCaptions.at(units);
}

void CheckNoteData(const TNoteData& data) {
  if (!data.startDate) throw text::ConvertError(ReportMessage(ReportText::NoStartDate));
  // The twelfth due date must exist too; this throws the date error if not.
  text::IncMonth(*data.startDate, kNoteCount);
  if (data.installment.empty()) throw std::runtime_error(ReportMessage(ReportText::NoInstallment));
}

void DrawPageFrame(TPrintPreview& preview, const gdi::Rect& pageBoundsAfterMargin) {
  gdi::Canvas& canvas = PageCanvas(preview);
  canvas.pen.width = preview.XFrom(mmLoMetric, 5);
  canvas.pen.color = gdi::Rgb(0, 0, 0);
  canvas.brush.style = gdi::BrushStyle::Null;
  canvas.Rectangle(pageBoundsAfterMargin);
}

void DrawImageTextPage(TPrintPreview& preview, const TNoteData& data, const TNoteSetup& setup) {
  if (!setup.now) throw std::invalid_argument(ReportMessage(ReportText::NotesNeedClock));
  // The head picture is handed over anew for each document; its reduced
  // copy serves the twelve notes.
  TPicture head = setup.headPicture != nullptr ? TPicture::Borrowed(*setup.headPicture) : TPicture();
  for (int note = 1; note <= kNoteCount; ++note) {
    DrawNote(preview, data, setup, head, note);
    if (note < kNoteCount) preview.NewPage();
  }
}

void DrawImageOnlyPage(TPrintPreview& preview, const gdi::Rect& pageBoundsAfterMargin, TPicture& picture) {
  PageCanvas(preview);
  PaintPicture(preview, ShrunkBy(preview, pageBoundsAfterMargin, 50), picture, false);
}

void DrawRichTextPage(TPrintPreview& preview, const gdi::Rect& pageBoundsAfterMargin, const QTextDocument& richText) {
  PageCanvas(preview);
  preview.PaintRichText(ShrunkBy(preview, pageBoundsAfterMargin, 100), richText);
}

void DrawRandomCircles(TPrintPreview& preview, const gdi::Rect& pageBoundsAfterMargin, std::mt19937& random) {
  gdi::Canvas& canvas = PageCanvas(preview);
  const gdi::Rect r = ShrunkBy(preview, pageBoundsAfterMargin, 50);
  const int32_t w = r.Width();
  const int32_t h = r.Height();
  const int32_t largest = std::min(w, h) / 10;
  if (largest <= 0) return;  // no room for a circle
  canvas.pen.mode = gdi::Rop2::MaskPen;
  canvas.pen.width = preview.XFrom(mmLoMetric, 1);
  canvas.brush.style = gdi::BrushStyle::Solid;
  std::uniform_int_distribution<int> channel(0, 255);
  const auto color = [&] {
    const int red = channel(random), green = channel(random), blue = channel(random);
    return gdi::Rgb(static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue));
  };
  for (int i = 0; i < 20; ++i) {
    canvas.pen.color = color();
    canvas.brush.color = color();
    const int32_t radius = std::uniform_int_distribution<int32_t>(0, largest - 1)(random);
    // largest <= min(w, h) / 10 keeps both ranges below non-empty.
    const int32_t x = r.left + radius + std::uniform_int_distribution<int32_t>(0, w - 2 * radius - 1)(random);
    const int32_t y = r.top + radius + std::uniform_int_distribution<int32_t>(0, h - 2 * radius - 1)(random);
    canvas.Ellipse(x - radius, y - radius, x + radius, y + radius);
  }
}

void GenerateNotePages(TPrintPreview& preview, const TNoteData& data, const TNoteSetup& setup,
                       const gdi::Image& picture, const QTextDocument& richText) {
  TPicture borrowed = TPicture::Borrowed(picture);
  GenerateNotePages(preview, data, setup, borrowed, richText);
}

void GenerateNotePages(TPrintPreview& preview, const TNoteData& data, const TNoteSetup& setup, TPicture& picture,
                       const QTextDocument& richText) {
  if (data.installment.empty()) throw std::runtime_error(ReportMessage(ReportText::NoInstallment));
  if (!setup.now) throw std::invalid_argument(ReportMessage(ReportText::NotesNeedClock));
  preview.BeginDoc();
  try {
    DrawImageTextPage(preview, data, setup);
    preview.NewPage();
    DrawImageOnlyPage(preview, setup.pageBoundsAfterMargin, picture);
    preview.NewPage();
    DrawRichTextPage(preview, setup.pageBoundsAfterMargin, richText);
  } catch (...) {
    // A job half sent to a printer would print half the notes: drop it.
    if (preview.DirectPrinting())
      preview.AbortDoc();
    else
      preview.EndDoc();
    throw;
  }
  preview.EndDoc();
}

std::unique_ptr<QTextDocument> MissingRichTextDocument(const std::u16string& fileName) {
  auto doc = std::make_unique<QTextDocument>();
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(8.25);  // a height of 11 pixels at 96 dpi
  doc->setDefaultFont(font);
  doc->setPlainText(QStringLiteral("The \"") + QString::fromStdU16String(fileName) +
                    QStringLiteral("\" \nfile \ncould not be \nfound!"));
  return doc;
}

std::vector<std::u16string> WrapToWidth(std::u16string_view text, int32_t width,
                                        const std::function<int32_t(std::u16string_view)>& measure) {
  if (measure(text) <= width) return {std::u16string(text)};
  std::vector<std::u16string> lines;
  std::u16string current;
  size_t pos = 0;
  while (pos < text.size()) {
    // The next piece: blanks, then the word after them.
    size_t end = text.find_first_not_of(u' ', pos);
    if (end != std::u16string_view::npos)
      end = std::min(text.find(u' ', end), text.size());
    else
      end = text.size();
    std::u16string piece(text.substr(pos, end - pos));
    pos = end;
    if (!current.empty() && measure(current + piece) <= width) {
      current += piece;
      continue;
    }
    if (!current.empty()) {
      lines.push_back(current);
      current.clear();
      piece.erase(0, std::min(piece.find_first_not_of(u' '), piece.size()));
    }
    if (measure(piece) <= width) {
      current = piece;
      continue;
    }
    // A word wider than the line: as many characters as fit on each line.
    for (const char16_t c : piece) {
      if (!current.empty() && measure(current + c) > width) {
        lines.push_back(current);
        current.clear();
      }
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

}  // namespace kavel::report
