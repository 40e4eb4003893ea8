/*
 * Lays out a QTextDocument one page at a time onto a device context, measuring text with the
 * context's font measurer in logical units, and draws the result when asked to. FormatRange builds
 * a fresh Typesetter for each call. Run walks the frames, tables and blocks from the start
 * position. Each paragraph is split into atoms (characters, tabs, breaks and pictures) by Atoms,
 * broken into lines by Layout, and stacked downward, with Fits deciding where the page ends. The
 * walk shares y_, placed_, bottom_ and next_; drawing turns each line into same-style runs for
 * ExtTextOut and each picture into a metafile playback or a bitmap blit.
 */
#include "platform/rtf/Typesetter.h"

#include <QImage>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/gdi/EmfPlayer.h"
#include "platform/gdi/qt/QtPainterDC.h"
#include "platform/rtf/RtfReader.h"

namespace kavel::rtf {
namespace {

using gdi::RoundToInt;

// Inside a paragraph this becomes a Break atom, together with '\n' and '\r'.
constexpr char16_t kLineSeparator = u'\u2028';
// Qt's object replacement character; it becomes a picture only when its format is an image format.
constexpr char16_t kObject = u'\uFFFC';

// A character format resolved for this device: em is the font size in logical units, and ascent
// and descent are the measurer's em-relative metrics times em. back is set only for a real
// background brush, which makes the run draw opaque.
struct Style {
  gdi::LogFont font;
  double em = 0;  // logical units
  double ascent = 0, descent = 0;
  gdi::ColorRef color = 0;
  std::optional<gdi::ColorRef> back;
};

// One character or picture of a paragraph, in document order.
struct Atom {
  enum Kind { Text, Space, Tab, Break, Picture } kind = Text;
  char16_t ch = 0;
  // Document position; a line's first atom supplies the position where the next page resumes.
  int pos = 0;
  // Points into styles_; unordered_map keeps its elements in place as it grows, so these pointers
  // stay valid for the whole run.
  const Style* style = nullptr;
  double width = 0;   // natural advance; pictures: scaled width
  double height = 0;  // pictures only
  QString picture;
  double x = 0;  // set by line breaking, relative to the content box
  double w = 0;  // width on its line (tabs depend on where they fall)
};

struct Line {
  // Half-open range of atoms; from == to marks an empty line.
  size_t from = 0, to = 0;  // atoms
  // Where the page continues if this line does not fit.
  int startPos = 0;
  double ascent = 0, descent = 0, height = 0;
  double gap = 0;         // space above (paragraph spacing before)
  double after = 0;       // space below (paragraph spacing after), not checked against the page
  double shift = 0;       // alignment offset
  double spaceExtra = 0;  // justification: added after each space
};

struct Paragraph {
  std::vector<Atom> atoms;
  std::vector<Line> lines;
};

// Keeps "no brush" apart from black so that only a real background paints; alpha is dropped.
std::optional<gdi::ColorRef> ColorOf(const QBrush& brush) {
  if (brush.style() == Qt::NoBrush) return std::nullopt;
  const QColor c = brush.color();
  return gdi::Rgb(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

class Typesetter {
 public:
  Typesetter(const QTextDocument& doc, const gdi::Rect& rect, gdi::DeviceContext& dc, double unitsPerInch, bool draw)
      : doc_(doc), dc_(dc), upi_(unitsPerInch), draw_(draw) {
    if (!dc.Measurer()) throw std::logic_error("typesetting needs a device context with a font measurer");
    if (!(unitsPerInch > 0)) throw std::invalid_argument("typesetting needs positive units per inch");
    const gdi::XForm m = dc.LogicalToDevice();
    dirY_ = m.m22 < 0 ? -1 : 1;
    left_ = std::min(rect.left, rect.right);  // lines always run left to right
    top_ = rect.top;
    // Computed in double so the subtraction of two int32 edges cannot overflow.
    width_ = std::abs(static_cast<double>(rect.right) - rect.left);
    height_ = std::abs(static_cast<double>(rect.bottom) - rect.top);
    clip_ = rect.Normalized();
    tabStop_ = Px(doc.defaultTextOption().tabStopDistance());
    // A tab distance of zero or less falls back to half an inch.
    if (!(tabStop_ > 0)) tabStop_ = upi_ / 2;
  }

  FormatResult Run(int start) {
    const int end = DocumentEnd(doc_);
    start_ = std::clamp(start, 0, end);
    FormatResult r{start_, top_, false};
    // An empty rectangle or no text left returns {start, top, false} without touching the context,
    // so a paging caller sees no progress and stops.
    if (start_ >= end || clip_.IsEmpty() || width_ < 1 || height_ < 1) return r;
    if (draw_) {
      dc_.SaveDC();
      dc_.IntersectClipRect(clip_);
      dc_.SetBkMode(gdi::BkMode::Transparent);
      dc_.SetTextAlign(gdi::TextAlign::Baseline | gdi::TextAlign::Left);
    }
    // Preset so that a walk which never fills the page reports the document end.
    next_ = end;
    try {
      WalkFrame(doc_.rootFrame());
    } catch (...) {
      // SaveDC and RestoreDC(-1) pair up even when layout throws, so the context's clip and modes
      // come back as they were.
      if (draw_) dc_.RestoreDC(-1);
      throw;
    }
    if (draw_) dc_.RestoreDC(-1);
    r.next = next_;
    r.placed = placed_;
    // The small tolerance keeps float noise from adding a unit. For example, bottom_ = 37.2 gives
    // 38, so with top_ = 100 and dirY_ = -1 the result is 62.
    r.bottom = placed_ ? top_ + dirY_ * static_cast<int32_t>(std::ceil(bottom_ - 1e-9)) : top_;
    return r;
  }

 private:
  // Converts Qt's 96-dpi lengths to logical units. For example, 48 px at 1440 units per inch gives
  // 720.
  double Px(double px96) const { return px96 * upi_ / 96.0; }

  // ---------------------------------------------------------------- walking the document

  // Returns true when the page is full (next_ is then set).
  bool WalkFrame(QTextFrame* frame) {
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
      if (QTextFrame* child = it.currentFrame()) {
        // Frames that end before the start were placed on earlier pages.
        if (child->lastPosition() < start_) continue;
        if (auto* table = qobject_cast<QTextTable*>(child)) {
          if (PlaceTable(*table)) return true;
        } else if (WalkFrame(child)) {
          return true;
        }
        continue;
      }
      const QTextBlock block = it.currentBlock();
      // length() counts the paragraph mark, so a block is skipped only once its mark lies before
      // start_.
      if (block.position() + block.length() <= start_) continue;
      if (PlaceParagraph(block)) return true;
    }
    return false;
  }

  bool PlaceParagraph(const QTextBlock& block) {
    // When a page resumes inside a paragraph, from lies past the block start, and Layout then
    // omits the first-line indent and the space before.
    const int from = std::max(start_, block.position());
    const QTextBlockFormat bf = block.blockFormat();
    // A forced break is honoured only once something is on the page; otherwise next_ would equal
    // start and paging would never advance.
    if (from == block.position() && placed_ && (bf.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore)) {
      next_ = from;
      return true;
    }
    Paragraph p = Layout(block, from, width_);
    for (const Line& line : p.lines) {
      // Fits always accepts the first line of a page, so an oversized line is placed and clipped
      // rather than stalling.
      if (!Fits(line.gap + line.height)) {
        next_ = line.startPos;
        return true;
      }
      const double top = y_ + line.gap;
      if (draw_) DrawLine(p, line, 0, top);
      y_ = top + line.height;
      placed_ = true;
      // bottom_ is taken before the space after, so FormatResult::bottom ends at the ink.
      bottom_ = y_;
      y_ += line.after;
    }
    return false;
  }

  // Nothing placed yet means everything fits; the 1e-6 absorbs rounding in the summed heights.
  bool Fits(double h) const { return !placed_ || y_ + h <= height_ + 1e-6; }

  // ---------------------------------------------------------------- tables

  std::vector<double> ColumnWidths(const QTextTable& table) const {
    // Fixed and percentage columns keep their widths, and the rest share the leftover, with each
    // share drawn from at least half the average width. For example, width_ 600 with one fixed
    // column of 580 and two free columns gives each free column max(20, 100) / 2 = 50. The total
    // of 680 then scales by 600/680.
    const int n = table.columns();
    const QList<QTextLength> constraints = table.format().columnWidthConstraints();
    std::vector<double> widths(static_cast<size_t>(n), 0);
    double fixed = 0;
    int variable = 0;
    for (int c = 0; c < n; ++c) {
      const QTextLength l = c < constraints.size() ? constraints[c] : QTextLength();
      double w = 0;
      if (l.type() == QTextLength::FixedLength)
        w = Px(l.rawValue());
      else if (l.type() == QTextLength::PercentageLength)
        w = width_ * l.rawValue() / 100.0;
      if (w > 0) {
        widths[static_cast<size_t>(c)] = w;
        fixed += w;
      } else {
        ++variable;
      }
    }
    if (variable > 0) {
      const double share = std::max(width_ - fixed, width_ / n / 2) / variable;
      for (double& w : widths)
        if (w == 0) w = share;
    }
    double total = 0;
    for (double w : widths) total += w;
    if (total > width_)
      for (double& w : widths) w *= width_ / total;
    return widths;
  }

  bool PlaceTable(const QTextTable& table) {
    const std::vector<double> widths = ColumnWidths(table);
    const double pad = Px(table.format().cellPadding());
    const bool border = table.format().border() > 0;
    for (int r = 0; r < table.rows(); ++r) {
      const int cols = table.columns();
      // A row whose last cell ends before start_ was placed on an earlier page; rows are placed
      // whole, since next_ is always a row start.
      if (table.cellAt(r, cols - 1).lastPosition() < start_) continue;
      struct Laid {
        std::vector<Paragraph> paragraphs;
        double x = 0, width = 0;
      };
      std::vector<Laid> cells;
      double rowHeight = 2 * pad;
      double x = 0;
      for (int c = 0; c < cols; ++c) {
        const QTextTableCell cell = table.cellAt(r, c);
        Laid laid;
        laid.x = x;
        laid.width = widths[static_cast<size_t>(c)];
        x += laid.width;
        // Only the cell's own top-left slot lays out content; slots covered by a span still
        // advance x and get a frame.
        if (cell.row() == r && cell.column() == c) {
          double h = 2 * pad;
          for (auto it = cell.begin(); !it.atEnd(); ++it) {
            const QTextBlock b = it.currentBlock();
            if (!b.isValid()) continue;  // nested frames are not laid out
            // Cell paragraphs always start at their block start, because a row is never split
            // across pages.
            laid.paragraphs.push_back(Layout(b, b.position(), std::max(1.0, laid.width - 2 * pad)));
            for (const Line& l : laid.paragraphs.back().lines) h += l.gap + l.height + l.after;
          }
          rowHeight = std::max(rowHeight, h);
        }
        cells.push_back(std::move(laid));
      }
      const int rowStart = table.cellAt(r, 0).firstPosition();
      // The whole row moves to the next page, unless nothing has been placed yet.
      if (!Fits(rowHeight)) {
        next_ = rowStart;
        return true;
      }
      if (draw_) {
        for (const Laid& cell : cells) {
          double top = y_ + pad;
          for (const Paragraph& p : cell.paragraphs)
            for (const Line& l : p.lines) {
              DrawLine(p, l, cell.x + pad, top + l.gap);
              top += l.gap + l.height + l.after;
            }
          if (border) DrawFrame(cell.x, y_, cell.width, rowHeight);
        }
      }
      y_ += rowHeight;
      placed_ = true;
      bottom_ = y_;
    }
    return false;
  }

  // ---------------------------------------------------------------- paragraphs

  const Style& StyleOf(int index, const QTextCharFormat& f) {
    auto found = styles_.find(index);
    if (found != styles_.end()) return found->second;
    Style s;
    QString family = f.fontFamilies().toStringList().value(0);
    if (family.isEmpty()) family = doc_.defaultFont().family();
    double points = f.fontPointSize();
    if (!(points > 0)) points = doc_.defaultFont().pointSizeF();
    if (!(points > 0)) points = 12;
    // Font size in logical units, at least 1. For example, 10 pt at 1440 units per inch gives 200.
    // The size falls back to the document font's size and then to 12 pt.
    s.em = std::max(1, RoundToInt(points * upi_ / 72.0));
    // A negative LOGFONT height asks for the character (em) height rather than the cell height.
    s.font.height = -static_cast<int32_t>(s.em);
    s.font.weight = f.fontWeight() >= QFont::DemiBold ? gdi::FontWeight::Bold : gdi::FontWeight::Normal;
    s.font.italic = f.fontItalic() ? 1 : 0;
    s.font.underline = f.fontUnderline() ? 1 : 0;
    s.font.strikeOut = f.fontStrikeOut() ? 1 : 0;
    // LOGFONT face names hold 31 characters plus a terminator.
    s.font.faceName = family.left(31).toStdU16String();
    const gdi::EmMetrics m = dc_.Measurer()->Metrics(s.font);
    s.ascent = m.ascent * s.em;
    s.descent = m.descent * s.em;
    s.color = ColorOf(f.foreground()).value_or(0);
    s.back = ColorOf(f.background());
    return styles_.emplace(index, s).first->second;
  }

  std::vector<Atom> Atoms(const QTextBlock& block, int from, double maxWidth) {
    std::vector<Atom> atoms;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.isValid() || frag.position() + frag.length() <= from) continue;
      const QTextCharFormat f = frag.charFormat();
      const Style& style = StyleOf(frag.charFormatIndex(), f);
      // Only the first fragment reached can start before from; its leading characters are dropped.
      const int skip = std::max(0, from - frag.position());
      const std::u16string text = frag.text().mid(skip).toStdU16String();
      const std::vector<double> adv = dc_.Measurer()->Advances(style.font, text);
      for (size_t i = 0; i < text.size(); ++i) {
        Atom a;
        a.ch = text[i];
        a.pos = frag.position() + skip + static_cast<int>(i);
        a.style = &style;
        // Advances come back per em and are scaled by the style's em; characters without an
        // advance get width 0.
        a.width = i < adv.size() ? adv[i] * style.em : 0;
        // A no-break space stays Text, so lines never break at it.
        if (a.ch == u' ' || a.ch == u'\u00A0') a.kind = a.ch == u' ' ? Atom::Space : Atom::Text;
        if (a.ch == u'\t') a.kind = Atom::Tab;
        if (a.ch == kLineSeparator || a.ch == u'\n' || a.ch == u'\r') a.kind = Atom::Break;
        if (a.ch == kObject && f.isImageFormat()) {
          const QTextImageFormat img = f.toImageFormat();
          a.kind = Atom::Picture;
          a.picture = img.name();
          double w = Px(img.width()), h = Px(img.height());
          // Pictures without a positive size produce no atom.
          if (!(w > 0) || !(h > 0)) continue;  // nothing to show
          // Larger than the room it has: shrink it, keeping its proportions.
          const double scale = std::min({1.0, maxWidth / w, height_ / h});
          a.width = std::max(1.0, w * scale);
          a.height = std::max(1.0, h * scale);
        }
        atoms.push_back(std::move(a));
      }
    }
    return atoms;
  }

  // Returns the next stop strictly right of x. With a hanging indent, the first line starts left
  // of the margin, and its first tab jumps to the margin. Otherwise it picks the nearest explicit
  // stop, then the next multiple of the default. For example, with tabStop_ 720, x = 720 gives
  // 1440.
  double TabStop(double x, const QTextBlockFormat& bf, bool firstLine, double left, double indent) const {
    if (firstLine && indent < 0 && x < left - 1e-9) return left;  // hanging indent: the first tab goes to it
    std::vector<double> stops;
    for (const QTextOption::Tab& t : bf.tabPositions()) stops.push_back(Px(t.position));
    std::sort(stops.begin(), stops.end());
    for (double s : stops)
      if (s > x + 1e-9) return s;
    return (std::floor(x / tabStop_ + 1e-9) + 1) * tabStop_;
  }

  Paragraph Layout(const QTextBlock& block, int from, double boxWidth) {
    const QTextBlockFormat bf = block.blockFormat();
    const bool startsBlock = from == block.position();
    const double left = std::max(0.0, Px(bf.leftMargin()));
    const double right = std::max(0.0, Px(bf.rightMargin()));
    const double indent = Px(bf.textIndent());
    const double limit = boxWidth - right;
    Paragraph p;
    p.atoms = Atoms(block, from, std::max(1.0, limit - left));
    const Style& blockStyle = StyleOf(block.charFormatIndex(), block.charFormat());
    const Qt::Alignment align = bf.alignment() & Qt::AlignHorizontal_Mask;

    std::vector<Atom>& atoms = p.atoms;
    size_t i = 0;
    bool first = startsBlock;
    // Greedy line breaking. breakAt remembers the last break opportunity: after a space, tab,
    // picture or hyphen, and before a picture. An atom that overflows ends the line there, or
    // mid-word when there was no opportunity.
    do {
      Line line;
      line.from = i;
      line.startPos = i < atoms.size() ? atoms[i].pos : block.position() + block.length() - 1;
      // A negative first-line indent never reaches left of the box.
      const double x0 = std::max(0.0, left + (first ? indent : 0));
      double x = x0;
      size_t end = atoms.size();
      std::optional<size_t> breakAt;
      bool forced = false;
      for (size_t j = i; j < atoms.size(); ++j) {
        Atom& a = atoms[j];
        if (a.kind == Atom::Break) {
          a.x = x;
          a.w = 0;
          end = j + 1;
          forced = true;
          break;
        }
        if (a.kind == Atom::Picture && j > i) breakAt = j;
        const double w = a.kind == Atom::Tab ? TabStop(x, bf, first, left, indent) - x : a.width;
        // Spaces never overflow and hang past the limit; j > i keeps at least one atom on each
        // line, so breaking always advances.
        if (a.kind != Atom::Space && j > i && x + w > limit + 1e-6) {
          end = breakAt.value_or(j);
          break;
        }
        a.x = x;
        a.w = w;
        x += w;
        if (a.kind == Atom::Space || a.kind == Atom::Tab || a.kind == Atom::Picture || a.ch == u'-') breakAt = j + 1;
      }
      line.to = end;
      // Metrics and the width the text shows, without its trailing spaces.
      double ascent = 0, descent = 0;
      double shown = x0;
      size_t spaces = 0;
      for (size_t j = line.from; j < line.to; ++j) {
        const Atom& a = atoms[j];
        if (a.kind == Atom::Picture) {
          ascent = std::max(ascent, a.height);
        } else {
          ascent = std::max(ascent, a.style->ascent);
          descent = std::max(descent, a.style->descent);
        }
      }
      size_t lastShown = line.from;
      for (size_t j = line.from; j < line.to; ++j)
        if (atoms[j].kind != Atom::Space && atoms[j].kind != Atom::Break) {
          shown = atoms[j].x + atoms[j].w;
          lastShown = j + 1;
        }
      for (size_t j = line.from; j < lastShown; ++j)
        if (atoms[j].kind == Atom::Space) ++spaces;
      // Empty lines, and lines of zero-height text, take their height from the block's own
      // character format.
      if (line.from == line.to || ascent + descent <= 0) {
        ascent = std::max(ascent, blockStyle.ascent);
        descent = std::max(descent, blockStyle.descent);
      }
      const bool lastLine = line.to >= atoms.size();
      // Alignment is measured against the shown width, so trailing spaces neither push
      // right-aligned text nor receive justification.
      const double spare = limit - shown;
      if (spare > 0) {
        if (align & Qt::AlignHCenter)
          line.shift = spare / 2;
        else if (align & Qt::AlignRight)
          line.shift = spare;
        else if ((align & Qt::AlignJustify) && !lastLine && !forced && spaces > 0)
          line.spaceExtra = spare / static_cast<double>(spaces);
      }
      double natural = ascent + descent;
      double h = natural;
      switch (bf.lineHeightType()) {
        // A proportional height of 100 is single spacing.
        case QTextBlockFormat::ProportionalHeight: h = natural * bf.lineHeight() / 100.0; break;
        case QTextBlockFormat::FixedHeight: h = Px(bf.lineHeight()); break;
        case QTextBlockFormat::MinimumHeight: h = std::max(natural, Px(bf.lineHeight())); break;
        default: break;
      }
      line.ascent = ascent;
      line.descent = descent;
      line.height = std::max(h, 1.0);
      // The space before applies only when the block itself starts on this page.
      if (first && startsBlock) line.gap = std::max(0.0, Px(bf.topMargin()));
      p.lines.push_back(line);
      first = false;
      i = end;
      // A break at the very end leaves an empty line after it, as in any editor.
      if (forced && i == atoms.size()) {
        Line empty;
        empty.from = empty.to = i;
        empty.startPos = block.position() + block.length() - 1;
        empty.ascent = blockStyle.ascent;
        empty.descent = blockStyle.descent;
        empty.height = std::max(1.0, line.height);
        p.lines.push_back(empty);
      }
    } while (i < atoms.size());
    // The space after goes on the last line only and is added to y_ after bottom_ is taken.
    p.lines.back().after = std::max(0.0, Px(bf.bottomMargin()));
    return p;
  }

  // ---------------------------------------------------------------- drawing

  int32_t X(double x) const { return left_ + RoundToInt(x); }
  int32_t Y(double down) const { return top_ + dirY_ * RoundToInt(down); }

  void DrawLine(const Paragraph& p, const Line& line, double originX, double top) {
    // The baseline sits descent above the line's bottom, so extra line height goes above the text.
    const double baseline = top + line.height - line.descent;
    // Positions after alignment and justification.
    std::vector<double> xs(line.to - line.from);
    double extra = 0;
    for (size_t j = line.from; j < line.to; ++j) {
      // Each space moves the atoms after it by spaceExtra; the space itself keeps its position.
      xs[j - line.from] = originX + line.shift + p.atoms[j].x + extra;
      if (p.atoms[j].kind == Atom::Space) extra += line.spaceExtra;
    }
    size_t j = line.from;
    while (j < line.to) {
      const Atom& a = p.atoms[j];
      if (a.kind == Atom::Picture) {
        const double x = xs[j - line.from];
        DrawPicture(a, gdi::Rect{X(x), Y(baseline - a.height), X(x + a.width), Y(baseline)});
        ++j;
        continue;
      }
      if (a.kind == Atom::Tab || a.kind == Atom::Break) {
        ++j;
        continue;
      }
      // A run: characters of one style up to the next tab, picture or style change.
      size_t k = j;
      while (k < line.to && p.atoms[k].style == a.style &&
             (p.atoms[k].kind == Atom::Text || p.atoms[k].kind == Atom::Space))
        ++k;
      DrawRun(p, line, xs, j, k, top, baseline);
      j = k;
    }
  }

  void DrawRun(const Paragraph& p, const Line& line, const std::vector<double>& xs, size_t from, size_t to, double top,
               double baseline) {
    const Style& s = *p.atoms[from].style;
    // Spaces at the end of a line are not shown (unless highlighted).
    size_t end = to;
    // Trailing spaces are dropped unless a background must be painted under them.
    if (!s.back)
      while (end > from && p.atoms[end - 1].kind == Atom::Space) --end;
    if (end == from) return;
    std::u16string text;
    std::vector<int32_t> dx;
    std::vector<int32_t> pos;
    for (size_t j = from; j < end; ++j) {
      text += p.atoms[j].ch;
      pos.push_back(X(xs[j - line.from]));
    }
    const Atom& last = p.atoms[end - 1];
    const double lastEnd = xs[end - 1 - line.from] + last.w + (last.kind == Atom::Space ? line.spaceExtra : 0);
    pos.push_back(X(lastEnd));
    // Advances come from differences of rounded absolute positions, so rounding never accumulates
    // along the run. For example, positions 0, 10.4 and 20.8 round to 0, 10 and 21, giving dx 10
    // and 11.
    for (size_t i = 0; i + 1 < pos.size(); ++i) dx.push_back(pos[i + 1] - pos[i]);
    dc_.SelectFont(s.font);
    dc_.SetTextColor(s.color);
    uint32_t options = 0;
    gdi::Rect box;
    if (s.back) {
      options = gdi::ExtTextOption::Opaque;
      dc_.SetBkColor(*s.back);
      // The opaque box spans the full line height from the run's first to last position.
      box = gdi::Rect{pos.front(), Y(top), pos.back(), Y(top + line.height)}.Normalized();
    }
    // Run set baseline alignment, so y is the baseline.
    dc_.ExtTextOut(pos.front(), Y(baseline), options, s.back ? &box : nullptr, text, dx);
  }

  void DrawPicture(const Atom& a, const gdi::Rect& dest) {
    const QUrl url(a.picture);
    // The scheme tells the two resource kinds apart, since the document keys resources by name
    // alone.
    if (url.scheme() == kMetafileScheme) {
      const QByteArray bytes = doc_.resource(kMetafileResource, url).toByteArray();
      gdi::PlayEnhMetaFile(
          dc_, std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())), dest);
      return;
    }
    const QVariant raster = doc_.resource(QTextDocument::ImageResource, url);
    const QImage q = raster.value<QImage>();
    if (q.isNull()) return;
    auto found = images_.find(a.picture);
    // Each raster is converted once per Typesetter and reused for repeats of the same name.
    if (found == images_.end()) found = images_.emplace(a.picture, gdi::FromQImage(q)).first;
    const gdi::Image& image = found->second;
    const gdi::Rect src{0, 0, image.width, image.height};
    if (image.hasAlpha)
      dc_.AlphaBlend(dest, src, image, 255, true);
    else
      dc_.StretchDIBits(dest, src, image, gdi::Raster::SrcCopy);
  }

  void DrawFrame(double x, double top, double width, double height) {
    // The pen is one 96th of an inch wide and at least one logical unit.
    const int32_t thick = std::max(1, RoundToInt(upi_ / 96.0));
    gdi::LogPen pen;
    pen.width = thick;
    pen.color = 0;
    dc_.SelectPen(pen);
    // Five points close the rectangle, ending back at the first corner.
    const std::array<gdi::Point, 5> pts = {gdi::Point{X(x), Y(top)}, gdi::Point{X(x + width), Y(top)},
                                           gdi::Point{X(x + width), Y(top + height)}, gdi::Point{X(x), Y(top + height)},
                                           gdi::Point{X(x), Y(top)}};
    dc_.Polyline(pts);
  }

  // Held by reference; a Typesetter lives only for one FormatRange call.
  const QTextDocument& doc_;
  gdi::DeviceContext& dc_;
  double upi_;
  bool draw_;
  int dirY_ = 1;
  int32_t left_ = 0, top_ = 0;
  double width_ = 0, height_ = 0;
  gdi::Rect clip_;
  double tabStop_ = 0;

  // start_ is the clamped start position, and next_ is the resume position reported to the caller.
  int start_ = 0;
  int next_ = 0;
  double y_ = 0;       // distance down from the top, logical
  double bottom_ = 0;  // below the last thing placed, without the space after it
  bool placed_ = false;
  std::unordered_map<int, Style> styles_;
  std::unordered_map<QString, gdi::Image> images_;
};

}  // namespace

// characterCount() counts the final paragraph separator, which is not text, so one is taken off;
// an empty document gives 0.
int DocumentEnd(const QTextDocument& doc) { return std::max(0, doc.characterCount() - 1); }

FormatResult FormatRange(const QTextDocument& doc, int start, const gdi::Rect& rect, gdi::DeviceContext& dc,
                         double unitsPerInch, bool draw) {
  // A new Typesetter per call rebuilds the style and image caches for each page.
  return Typesetter(doc, rect, dc, unitsPerInch, draw).Run(start);
}

}  // namespace kavel::rtf
