/*
 * Turns RTF bytes into a QTextDocument, and reads other bytes as plain text. Reader makes one
 * forward pass: braces push and pop a stack of Group states, each copied from the group around it,
 * so formatting set inside a group ends with that group. Each control word and byte is routed by
 * the current group's destination: text, font table, colour table, picture, or skipped. Characters
 * wait in a buffer that is written out under the current character format whenever formatting, the
 * group or the paragraph changes, and a block gets its paragraph format when its \par arrives.
 * Tables open, advance and close only as content reaches them, and pictures are decoded when their
 * group closes, with each failure added to the result's warnings.
 */
#include "platform/rtf/RtfReader.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/Dib.h"
#include "platform/gdi/Metafile.h"
#include "platform/gdi/qt/QtPainterDC.h"
#include "platform/text/Codepage.h"

namespace kavel::rtf {
namespace {

// At 15 twips per pixel, \li720 (half an inch) becomes 48 pixels.
constexpr double kTwipsPerPixel = 15.0;  // 1440 twips per inch over 96 pixels
// Beyond this nesting every group is read past: nothing real nests so deep,
// and a hostile file must not grow the state stack without end.
constexpr size_t kMaxDepth = 512;
// A single picture's data; larger ones are refused before decoding.
constexpr size_t kMaxPictureBytes = 64u * 1024 * 1024;

// Divides in floating point, so fractions are kept: 100 twips give about 6.67 px.
double TwipsToPx(int32_t twips) { return twips / kTwipsPerPixel; }

// Indents, spacing, tab stops and cell edges as far as a page can reach (22
// inches, the most word processors write): a hostile value such as
// \li2147483647 would otherwise overflow the typesetter's arithmetic.
constexpr int32_t kMaxTwips = 31680;
// \li40000 becomes 31680 and \li-40000 becomes -31680; values inside the range pass unchanged.
int32_t Twips(int32_t n) { return std::clamp(n, -kMaxTwips, kMaxTwips); }

// Where a group's content goes: Skip reads it past, the two tables collect entries, and Picture
// gathers hex or binary data.
enum class Dest { Text, Skip, FontTable, ColorTable, Picture };

// Character properties of a group. halfPoints follows \fs, so 24 is 12 pt; color and highlight are
// colour table indices, and 0 leaves the colour unset.
struct CharState {
  int font = -1;  // -1: the default font
  int halfPoints = 24;
  bool bold = false, italic = false, underline = false, strike = false, hidden = false;
  int color = 0, highlight = 0;
};

// Paragraph properties in twips as the file gives them; BlockFormat turns them into pixels.
// inTable marks content that belongs in a table cell.
struct ParaState {
  Qt::Alignment align = Qt::AlignLeft;
  int32_t left = 0, right = 0, first = 0, before = 0, after = 0;
  int32_t lineSpacing = 0;
  bool lineMultiple = false;
  std::vector<int32_t> tabs;  // twips from the left edge
  bool inTable = false;
};

// One brace level. OpenGroup copies the enclosing level, so whatever changes inside is undone when
// CloseGroup pops it.
struct Group {
  Dest dest = Dest::Text;
  CharState chars;
  ParaState para;
  int unicodeSkip = 1;  // \ucN: fallback characters after each \uN
};

struct FontEntry {
  QString name;
  int charset = 0;
};

enum class PictKind { None, Png, Jpeg, Dib, Emf, Other };

// The \pict being read; pendingNibble holds a first hex digit until its second arrives, and is -1
// when none is waiting.
struct Picture {
  PictKind kind = PictKind::None;
  int32_t widthPx = 0, heightPx = 0;   // \picw, \pich: pixels (0.01 mm for metafiles)
  int32_t goalW = 0, goalH = 0;        // \picwgoal, \pichgoal: twips
  int32_t scaleX = 100, scaleY = 100;  // percent
  QByteArray data;
  int pendingNibble = -1;
};

// Characters of a symbol-charset font that writers use for list bullets.
char16_t SymbolChar(uint8_t byte) {
  switch (byte) {
    case 0xB7: return u'\u2022';
    case 0xA7: return u'\u25AA';
    case 0xD8: return u'\u27A2';
    case 0xFC: return u'\u2714';
    case 0x6F: return u'\u25A1';
    case 0x71: return u'\u2751';
    default: return text::Cp1252ToUnicode(byte);
  }
}

// Construct it, then call Run once; afterwards the ReadResult's document holds the text and its
// warnings list any pictures left out.
class Reader {
 public:
  // The base group pushed here sits under the document's own {\rtf group and is never popped.
  Reader(std::string_view in, ReadResult& out) : in_(in), out_(out), doc_(*out.document), cursor_(&doc_) {
    stack_.push_back(Group{});
  }

  // Bare line ends are skipped because only \par or a backslash before a line end ends a
  // paragraph; every other byte belongs to the current destination.
  void Run() {
    while (pos_ < in_.size()) {
      const char c = in_[pos_++];
      if (c == '{') {
        OpenGroup();
      } else if (c == '}') {
        // With only the base and the {\rtf group left, this brace closes the document, and any
        // bytes after it are not read.
        if (stack_.size() == 2) break;  // the document's own group ends: the rest is not RTF
        CloseGroup();
      } else if (c == '\\')
        ControlWord();
      else if (c == '\r' || c == '\n')
        continue;
      else
        Byte(static_cast<uint8_t>(c));
    }
    // The last paragraph has no mark: it takes the properties in force at the end.
    while (stack_.size() > 2) CloseGroup();
    Flush();
    cursor_.setBlockFormat(BlockFormat());
    while (stack_.size() > 1) CloseGroup();
  }

 private:
  Group& Top() { return stack_.back(); }

  // Gathered text is written first, because its format is read from whichever group is current
  // when it is flushed. A \* written before the brace does not carry into the new group.
  void OpenGroup() {
    Flush();
    Group g = Top();
    // At the depth limit the new group is Skip, and deeper groups copy that, so nothing below
    // reaches the document.
    if (stack_.size() >= kMaxDepth) g.dest = Dest::Skip;
    stack_.push_back(std::move(g));
    starred_ = false;
  }

  void CloseGroup() {
    if (stack_.size() <= 1) return;  // stray brace: read past
    // Flushing before the pop gives the pending text the closing group's format, e.g. the bold of
    // {\b word}.
    Flush();
    const Dest closing = Top().dest;
    // Only the outermost picture group finishes the picture; a subgroup closing inside \pict does
    // not.
    if (closing == Dest::Picture && stack_[stack_.size() - 2].dest != Dest::Picture) FinishPicture();
    // In the same way, a {\f1 Name;} group closing inside \fonttbl ends nothing, while closing the
    // table itself still saves an entry that had no ';'.
    if (closing == Dest::FontTable && stack_[stack_.size() - 2].dest != Dest::FontTable) EndFontEntry();
    stack_.pop_back();
    skipFallback_ = 0;
  }

  // ---------------------------------------------------------------- control words

  void ControlWord() {
    // A backslash as the very last byte is dropped.
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (!IsLetter(c)) {
      ++pos_;
      ControlSymbol(c);
      return;
    }
    const size_t start = pos_;
    while (pos_ < in_.size() && IsLetter(in_[pos_]) && pos_ - start < 32) ++pos_;
    const std::string_view word = in_.substr(start, pos_ - start);
    std::optional<int32_t> param;
    bool negative = false;
    // A minus counts only when a digit follows it, so \li- is a word with no parameter.
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && IsDigit(in_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    if (pos_ < in_.size() && IsDigit(in_[pos_])) {
      int64_t v = 0;
      size_t digits = 0;
      while (pos_ < in_.size() && IsDigit(in_[pos_])) {
        // Only the first ten digits build the value, while the rest are still consumed, so it fits
        // in int64; it is then clamped, e.g. \fs99999999999 gives 2147483647.
        if (digits++ < 10) v = v * 10 + (in_[pos_] - '0');
        ++pos_;
      }
      v = std::min<int64_t>(v, std::numeric_limits<int32_t>::max());
      param = static_cast<int32_t>(negative ? -v : v);
    }
    // A single space after the word is its delimiter and not text: "\b bold" writes "bold".
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    // The star applies only to the word right after \*, and is cleared for the words that follow.
    const bool starred = starred_;
    starred_ = false;
    Word(word, param, starred);
  }

  void ControlSymbol(char c) {
    switch (c) {
      case '\'': {
        // With fewer than two characters left, the rest of the input is dropped.
        if (pos_ + 2 > in_.size()) {
          pos_ = in_.size();
          return;
        }
        const int hi = Hex(in_[pos_]), lo = Hex(in_[pos_ + 1]);
        pos_ += 2;
        // Both characters are consumed even when they are not hex, and nothing is written for
        // them.
        if (hi < 0 || lo < 0) return;
        Byte8(static_cast<uint8_t>(hi * 16 + lo));
        return;
      }
      // Marks the next word as an optional destination, which is read past when it is not known.
      case '*': starred_ = true; return;
      case '\\':
      case '{':
      // Escaped braces and backslashes are literal characters, so they go through Byte like other
      // text.
      case '}': Byte(static_cast<uint8_t>(c)); return;
      case '~': Char(u'\u00A0'); return;
      case '_': Char(u'\u2011'); return;
      case '-': return;  // optional hyphen: only shown where a line breaks
      case '\r':
      // A backslash before a line end is a paragraph mark.
      case '\n': Paragraph(); return;
      case '\t': Char(u'\t'); return;
      default: ConsumesFallback(); return;
    }
  }

  void Word(std::string_view w, std::optional<int32_t> param, bool starred) {
    Group& g = Top();
    const int32_t n = param.value_or(0);

    // \bin is handled before the destination switch so its raw bytes are stepped over in every
    // destination, Skip included; otherwise they would be read as RTF.
    if (w == "bin") {
      Binary(n);
      return;
    }
    switch (g.dest) {
      case Dest::Skip: return;
      case Dest::Picture:
        // A starred word inside \pict, such as \*\blipuid, sends the rest of the group to Skip.
        if (starred)
          g.dest = Dest::Skip;
        else
          PictureWord(w, n);
        return;
      case Dest::FontTable: FontTableWord(g, w, n, starred); return;
      case Dest::ColorTable: ColorTableWord(w, n); return;
      default: TextWord(g, w, param, starred); return;
    }
  }

  void FontTableWord(Group& g, std::string_view w, int32_t n, bool starred) {
    if (w == "f") {
      // A new \fN first saves the entry still open, so an entry without a trailing ';' is kept.
      EndFontEntry();
      fontNumber_ = n;
      fontName_.clear();
      fontCharset_ = 0;
    } else if (w == "fcharset") {
      fontCharset_ = n;
    } else if (IsDestination(w) || starred) {
      g.dest = Dest::Skip;  // \panose, \falt, ...
    }
  }

  void ColorTableWord(std::string_view w, int32_t n) {
    // Components are clamped to 0..255, and colorSet_ records that the entry named at least one of
    // them.
    if (w == "red")
      color_.setRed(std::clamp(n, 0, 255)), colorSet_ = true;
    else if (w == "green")
      color_.setGreen(std::clamp(n, 0, 255)), colorSet_ = true;
    else if (w == "blue")
      color_.setBlue(std::clamp(n, 0, 255)), colorSet_ = true;
  }

  // A word in the text destination: a new destination, a character, or a
  // character, paragraph or table property.
  void TextWord(Group& g, std::string_view w, std::optional<int32_t> param, bool starred) {
    const int32_t n = param.value_or(0);
    // Destination words are checked first, so \fonttbl or \pict changes where content goes even
    // while fallback is being dropped.
    if (DestinationWord(g, w, starred)) return;
    if (w == "u") {
      // A signed 16-bit value; some writers give the unsigned form instead.
      Char(static_cast<char16_t>(static_cast<uint32_t>(n) & 0xFFFFu));
      skipFallback_ = g.unicodeSkip;
      return;
    }
    // Any other word inside the fallback counts as one fallback character and has no effect.
    if (ConsumesFallback()) return;
    if (SpecialCharacterWord(w)) return;
    if (w == "uc")
      g.unicodeSkip = std::clamp(n, 0, 16);
    else if (w == "deff")
      defaultFont_ = n;
    else if (w == "deftab") {
      // \deftab replaces the document's default text option with one that sets only the tab
      // distance; \deftab0 keeps the current one.
      if (n > 0) doc_.setDefaultTextOption(TabOption(n));
    } else if (!CharacterWord(g.chars, w, n, !param || n != 0) && !ParagraphWord(g.para, w, n, !param || n != 0)) {
      TableWord(w, n);
    }
  }

  // Starts a destination other than text; true when `w` did.
  bool DestinationWord(Group& g, std::string_view w, bool starred) {
    if (w == "fonttbl") {
      Flush();
      g.dest = Dest::FontTable;
      return true;
    }
    if (w == "colortbl") {
      Flush();
      g.dest = Dest::ColorTable;
      // The table starts with no pending colour, so a leading ';' makes an unset entry 0.
      colorSet_ = false;
      color_ = QColor(0, 0, 0);
      return true;
    }
    if (w == "pict") {
      Flush();
      g.dest = Dest::Picture;
      picture_ = Picture{};
      return true;
    }
    if (w == "shppict") return true;  // starred, but it holds the picture itself
    // Listed destinations, and any starred word not handled above, skip their whole group;
    // \*\shppict stays text because it is caught first.
    if (IsDestination(w) || starred) {
      Flush();
      g.dest = Dest::Skip;
      return true;
    }
    return false;
  }

  // Breaks and characters written as words; true when `w` was one.
  bool SpecialCharacterWord(std::string_view w) {
    static constexpr std::pair<std::string_view, char16_t> kCharacters[] = {
        {"line", u'\u2028'},      {"tab", u'\t'},         {"emdash", u'\u2014'},  {"endash", u'\u2013'},
        {"bullet", u'\u2022'},    {"lquote", u'\u2018'},  {"rquote", u'\u2019'},  {"ldblquote", u'\u201C'},
        {"rdblquote", u'\u201D'}, {"emspace", u'\u2003'}, {"enspace", u'\u2002'},
    };
    // \sect only ends the paragraph; no section properties are kept.
    if (w == "par" || w == "sect") {
      Paragraph();
      return true;
    }
    if (w == "page") {
      PageBreak();
      return true;
    }
    if (w == "cell") {
      EndCell();
      return true;
    }
    if (w == "row") {
      EndRow();
      return true;
    }
    // A linear search through the list; \line becomes a line separator inside the paragraph
    // instead of a new block.
    for (const auto& [word, c] : kCharacters) {
      if (w == word) {
        Char(c);
        return true;
      }
    }
    return false;
  }

  // Character formatting; the text so far keeps the old one. True when `w`
  // was a character property.
  bool CharacterWord(CharState& cs, std::string_view w, int32_t n, bool on) {
    // Each change first writes the text gathered so far under the old format, then changes the
    // state.
    auto change = [&](auto fn) {
      Flush();
      fn();
      return true;
    };
    // \plain restores 12 pt, no styles, no colours and the \deff font.
    if (w == "plain") return change([&] { cs = CharState{}; });
    if (w == "b") return change([&] { cs.bold = on; });
    if (w == "i") return change([&] { cs.italic = on; });
    if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "ulth" || w == "uldash")
      return change([&] { cs.underline = on; });
    if (w == "ulnone") return change([&] { cs.underline = false; });
    if (w == "strike" || w == "striked") return change([&] { cs.strike = on; });
    if (w == "v") return change([&] { cs.hidden = on; });
    if (w == "f") return change([&] { cs.font = n; });
    // \fs0 or a negative size gives 24 half-points, and 3276 half-points (1638 pt) is the largest
    // accepted.
    if (w == "fs") return change([&] { cs.halfPoints = n > 0 ? std::min(n, 3276) : 24; });
    if (w == "cf") return change([&] { cs.color = n; });
    // \cb, \chcbpat and \highlight all index the colour table for the background.
    if (w == "highlight" || w == "cb" || w == "chcbpat") return change([&] { cs.highlight = n; });
    return false;
  }

  // True when `w` was a paragraph property.
  static bool ParagraphWord(ParaState& ps, std::string_view w, int32_t n, bool on) {
    // \pard also clears the tab stops and the table flag, so a paragraph after \pard without
    // \intbl leaves the table.
    if (w == "pard")
      ps = ParaState{};
    else if (w == "ql")
      ps.align = Qt::AlignLeft;
    else if (w == "qr")
      ps.align = Qt::AlignRight;
    else if (w == "qc")
      ps.align = Qt::AlignHCenter;
    else if (w == "qj")
      ps.align = Qt::AlignJustify;
    else if (w == "li")
      ps.left = Twips(n);
    else if (w == "ri")
      ps.right = Twips(n);
    else if (w == "fi")
      ps.first = Twips(n);
    else if (w == "sb")
      ps.before = Twips(n);
    else if (w == "sa")
      ps.after = Twips(n);
    else if (w == "sl")
      ps.lineSpacing = Twips(n);
    else if (w == "slmult")
      ps.lineMultiple = on;
    else if (w == "tx" || w == "tb")
      ps.tabs.push_back(Twips(n));
    else if (w == "intbl")
      ps.inTable = true;
    else
      return false;
    return true;
  }

  // The row being defined: its cells' right edges, gap, indent and borders.
  void TableWord(std::string_view w, int32_t n) {
    // \trowd starts a new row definition. A table already open keeps its format; these values are
    // used when the next table opens or when columns are added.
    if (w == "trowd") {
      rowCellRights_.clear();
      rowBordered_ = false;
      rowGap_ = 0;
      rowLeft_ = 0;
    } else if (w == "cellx") {
      // Right edges are measured from the same origin as \trleft: \trleft0\cellx2000\cellx5000
      // gives columns 2000 and 3000 twips wide.
      rowCellRights_.push_back(Twips(n));
    } else if (w == "trgaph") {
      rowGap_ = std::max(0, Twips(n));
    } else if (w == "trleft") {
      rowLeft_ = Twips(n);
    } else if (w.starts_with("clbrdr") || w.starts_with("trbrdr")) {
      // Any cell or row border word makes the next table bordered; border kinds and widths are not
      // read.
      rowBordered_ = true;
    }
  }

  // Destinations whose content is not part of the text.
  static bool IsDestination(std::string_view w) {
    // Destinations whose groups are read past in the text. nonshppict is here so that a picture
    // also given inside \shppict appears only once.
    static constexpr std::array<std::string_view, 44> kSkipped = {"stylesheet",
                                                                  "info",
                                                                  "header",
                                                                  "headerl",
                                                                  "headerr",
                                                                  "headerf",
                                                                  "footer",
                                                                  "footerl",
                                                                  "footerr",
                                                                  "footerf",
                                                                  "footnote",
                                                                  "annotation",
                                                                  "atnid",
                                                                  "atnauthor",
                                                                  "fldinst",
                                                                  "objdata",
                                                                  "objclass",
                                                                  "objname",
                                                                  "xe",
                                                                  "tc",
                                                                  "txe",
                                                                  "rxe",
                                                                  "bkmkstart",
                                                                  "bkmkend",
                                                                  "pn",
                                                                  "listtable",
                                                                  "listoverridetable",
                                                                  "revtbl",
                                                                  "rsidtbl",
                                                                  "generator",
                                                                  "themedata",
                                                                  "colorschememapping",
                                                                  "latentstyles",
                                                                  "datastore",
                                                                  "filetbl",
                                                                  "template",
                                                                  "comment",
                                                                  "docvar",
                                                                  "nonshppict",
                                                                  "author",
                                                                  "title",
                                                                  "subject",
                                                                  "operator",
                                                                  "fchars"};
    return std::find(kSkipped.begin(), kSkipped.end(), w) != kSkipped.end();
  }

  // ---------------------------------------------------------------- text

  // A \uN is followed by fallback text for readers that do not know it.
  bool ConsumesFallback() {
    // Returns true while fallback characters remain, using up one for each call.
    if (skipFallback_ <= 0) return false;
    --skipFallback_;
    return true;
  }

  void Byte(uint8_t b) {
    // Outside the text the byte feeds the current table or picture, and inside Skip it is dropped.
    switch (Top().dest) {
      case Dest::Skip: return;
      case Dest::Picture: PictureHex(b); return;
      case Dest::FontTable:
        // ';' ends a font entry, and every other byte adds to its name.
        if (b == ';')
          EndFontEntry();
        else
          fontName_ += text::Cp1252ToUnicode(b);
        return;
      case Dest::ColorTable:
        if (b == ';') {
          // Each ';' appends one entry, so index N is the Nth colour. An entry that named no
          // component is stored empty, and ColorOf treats it as unset.
          colors_.push_back(colorSet_ ? std::optional<QColor>(color_) : std::nullopt);
          color_ = QColor(0, 0, 0);
          colorSet_ = false;
        }
        return;
      case Dest::Text: break;
    }
    if (ConsumesFallback()) return;
    // Tab is kept, and bytes below 0x20 other than zero are dropped.
    if (b == '\t')
      Char(u'\t');
    else if (b >= 0x20 || b == 0)
      Char(text::Cp1252ToUnicode(b));
  }

  // A character written as \'hh.
  void Byte8(uint8_t b) {
    // Inside the font table a \'hh byte is part of a font name; in any other non-text destination
    // it is dropped.
    if (Top().dest == Dest::FontTable) fontName_ += text::Cp1252ToUnicode(b);
    if (Top().dest != Dest::Text) return;
    if (ConsumesFallback()) return;
    const FontEntry* f = FontOf(Top().chars.font);
    // Only fonts declared with \fcharset2 map the byte through SymbolChar.
    Char(f && f->charset == 2 ? SymbolChar(b) : text::Cp1252ToUnicode(b));
  }

  void Char(char16_t c) {
    Group& g = Top();
    // Hidden (\v) text and any text outside the text destination are dropped.
    if (g.dest != Dest::Text || g.chars.hidden) return;
    if (c == 0) return;
    // The cursor is moved into the right cell, or out of a finished table, before the first
    // character is gathered.
    EnterTableIfNeeded();
    pending_ += c;
  }

  void Flush() {
    if (pending_.empty()) return;
    // All gathered characters go in with one format, taken from the group that is current at this
    // moment.
    cursor_.insertText(
        QString(reinterpret_cast<const QChar*>(pending_.data()), static_cast<qsizetype>(pending_.size())),
        CharFormat());
    pending_.clear();
    // PageBreak reads this flag to tell whether the block already has content.
    blockHasContent_ = true;
  }

  const FontEntry* FontOf(int n) const {
    // A negative font means the \deff font. If a number appears twice, the first entry wins.
    const int want = n < 0 ? defaultFont_ : n;
    for (const auto& [num, entry] : fonts_)
      if (num == want) return &entry;
    return nullptr;
  }

  QTextCharFormat CharFormat() const {
    const CharState& cs = stack_.back().chars;
    QTextCharFormat f;
    const FontEntry* font = FontOf(cs.font);
    // A missing font or an empty name falls back to Arial.
    const QString family = font && !font->name.isEmpty() ? font->name : QStringLiteral("Arial");
    f.setFontFamilies(QStringList{family});
    // \fs24 gives 12 pt.
    f.setFontPointSize(cs.halfPoints / 2.0);
    f.setFontWeight(cs.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(cs.italic);
    f.setFontUnderline(cs.underline);
    f.setFontStrikeOut(cs.strike);
    if (auto c = ColorOf(cs.color)) f.setForeground(*c);
    if (auto c = ColorOf(cs.highlight)) f.setBackground(*c);
    return f;
  }

  std::optional<QColor> ColorOf(int index) const {
    if (index <= 0 || static_cast<size_t>(index) >= colors_.size()) return std::nullopt;
    return colors_[static_cast<size_t>(index)];
  }

  QTextBlockFormat BlockFormat() const {
    const ParaState& ps = stack_.back().para;
    QTextBlockFormat f;
    f.setAlignment(ps.align);
    f.setLeftMargin(TwipsToPx(ps.left));
    f.setRightMargin(TwipsToPx(ps.right));
    f.setTextIndent(TwipsToPx(ps.first));
    f.setTopMargin(TwipsToPx(ps.before));
    f.setBottomMargin(TwipsToPx(ps.after));
    // \sl0 leaves the line height alone. With \slmult1, 240 means single spacing, so \sl360 gives
    // 150% proportional height. Without it, a positive value is a minimum height and a negative
    // one an exact height: \sl-300 gives exactly 20 px.
    if (ps.lineSpacing != 0) {
      if (ps.lineMultiple && ps.lineSpacing > 0)
        f.setLineHeight(ps.lineSpacing * 100.0 / 240.0, QTextBlockFormat::ProportionalHeight);
      else if (ps.lineSpacing > 0)
        f.setLineHeight(TwipsToPx(ps.lineSpacing), QTextBlockFormat::MinimumHeight);
      else
        f.setLineHeight(TwipsToPx(-ps.lineSpacing), QTextBlockFormat::FixedHeight);
    }
    QList<QTextOption::Tab> tabs;
    // Each tab stop is left-aligned at its twip position converted to pixels.
    for (int32_t t : ps.tabs) tabs.append(QTextOption::Tab(TwipsToPx(t), QTextOption::LeftTab));
    f.setTabPositions(tabs);
    // A break requested by \page goes on the block that receives this format.
    if (pageBreakPending_) f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    return f;
  }

  static QTextOption TabOption(int32_t twips) {
    QTextOption o;
    o.setTabStopDistance(TwipsToPx(twips));
    return o;
  }

  // Paragraph marks outside the text are ignored.
  void Paragraph() {
    if (Top().dest != Dest::Text) return;
    EnterTableIfNeeded();
    Flush();
    // The finished block takes the properties in force at its \par. The new block starts with a
    // plain format and gets its own at its own \par, or at the end of Run.
    cursor_.setBlockFormat(BlockFormat());
    cursor_.insertBlock(QTextBlockFormat(), CharFormat());
    // The pending break was just placed on the finished block, so it is cleared.
    pageBreakPending_ = false;
    blockHasContent_ = false;
  }

  void PageBreak() {
    Flush();
    if (table_) return;  // rows do not break; the break is dropped inside a table
    // A block that has text is ended first, so the break falls before the next block; an empty
    // current block takes the break itself.
    if (blockHasContent_ || !cursor_.block().text().isEmpty()) Paragraph();
    pageBreakPending_ = true;
  }

  // ---------------------------------------------------------------- tables

  // Content with \intbl opens a table or moves to the pending cell; content
  // without it closes an open table first.
  void EnterTableIfNeeded() {
    const bool inTable = Top().para.inTable;
    if (!inTable) {
      if (table_) {
        Flush();
        // Leaving a table: the cursor moves to the block after the last cell, and the following
        // text continues there.
        cursor_ = table_->lastCursorPosition();
        cursor_.movePosition(QTextCursor::NextBlock);
        table_ = nullptr;
        blockHasContent_ = false;
      }
      return;
    }
    if (!table_) {
      Flush();
      // The table opens with one row and one column for each \cellx edge of the row definition,
      // with at least one column.
      const int columns = std::max<int>(1, static_cast<int>(rowCellRights_.size()));
      QTextTableFormat tf;
      tf.setBorder(rowBordered_ ? 1 : 0);
      tf.setCellPadding(TwipsToPx(rowGap_));
      tf.setCellSpacing(0);
      tf.setColumnWidthConstraints(ColumnWidths(columns));
      // The document owns the table; table_ only points to it.
      table_ = cursor_.insertTable(1, columns, tf);
      row_ = 0;
      cell_ = 0;
      rowPending_ = false;
      cursor_ = table_->cellAt(0, 0).firstCursorPosition();
      blockHasContent_ = false;
      return;
    }
    // After \cell or \row the move to the next cell waits for content, so a trailing \row adds no
    // empty row.
    if (rowPending_ || cellPending_) {
      Flush();
      if (rowPending_) {
        table_->appendRows(1);
        ++row_;
        cell_ = 0;
        rowPending_ = false;
      }
      // When a row has more cells than the table has columns, columns are added and all width
      // constraints are recomputed, with the extra columns left variable.
      if (cell_ >= table_->columns()) {
        table_->appendColumns(cell_ - table_->columns() + 1);
        QTextTableFormat tf = table_->format();
        tf.setColumnWidthConstraints(ColumnWidths(table_->columns()));
        table_->setFormat(tf);
      }
      cellPending_ = false;
      cursor_ = table_->cellAt(row_, cell_).firstCursorPosition();
      blockHasContent_ = false;
    }
  }

  QList<QTextLength> ColumnWidths(int columns) const {
    QList<QTextLength> widths;
    int32_t left = rowLeft_;
    for (int i = 0; i < columns; ++i) {
      if (static_cast<size_t>(i) < rowCellRights_.size()) {
        const int32_t right = rowCellRights_[static_cast<size_t>(i)];
        // Each width is this edge minus the previous one, starting from \trleft; an edge that does
        // not move right gives a width of 1 twip.
        widths.append(QTextLength(QTextLength::FixedLength, TwipsToPx(std::max(1, right - left))));
        left = right;
      } else {
        widths.append(QTextLength());  // variable: shares what is left
      }
    }
    return widths;
  }

  void EndCell() {
    if (Top().dest != Dest::Text) return;
    if (!Top().para.inTable) return;  // \cell outside a table: nothing to end
    // An empty first cell still opens the table before it ends.
    EnterTableIfNeeded();
    Flush();
    // The cell's last paragraph takes the properties in force at \cell.
    cursor_.setBlockFormat(BlockFormat());
    // cell_ counts the cells of the current row; the cursor moves only when the next content
    // arrives.
    ++cell_;
    cellPending_ = true;
  }

  void EndRow() {
    // \row outside an open table does nothing.
    if (Top().dest != Dest::Text || !table_) return;
    Flush();
    rowPending_ = true;
    cellPending_ = true;
    // The next content starts in column 0 of a new row.
    cell_ = 0;
  }

  // ---------------------------------------------------------------- font and colour tables

  void EndFontEntry() {
    // fontNumber_ is -1 when no entry is open, so a second end stores nothing.
    if (fontNumber_ < 0) return;
    FontEntry e{fontName_.trimmed(), fontCharset_};
    // Entries are stored in table order, duplicates included; FontOf returns the first match.
    fonts_.emplace_back(fontNumber_, e);
    fontNumber_ = -1;
    fontName_.clear();
  }

  // ---------------------------------------------------------------- pictures

  void PictureWord(std::string_view w, int32_t n) {
    Picture& p = picture_;
    // Only PNG, JPEG, DIB and EMF data can be shown; the other formats listed become Other and are
    // reported when the picture closes.
    if (w == "pngblip")
      p.kind = PictKind::Png;
    else if (w == "jpegblip")
      p.kind = PictKind::Jpeg;
    else if (w == "dibitmap")
      p.kind = PictKind::Dib;
    else if (w == "emfblip")
      p.kind = PictKind::Emf;
    else if (w == "wmetafile" || w == "macpict" || w == "pmmetafile" || w == "wbitmap")
      p.kind = PictKind::Other;
    else if (w == "picw")
      p.widthPx = n;
    else if (w == "pich")
      p.heightPx = n;
    else if (w == "picwgoal")
      p.goalW = n;
    else if (w == "pichgoal")
      p.goalH = n;
    else if (w == "picscalex")
      p.scaleX = n > 0 ? n : 100;
    else if (w == "picscaley")
      p.scaleY = n > 0 ? n : 100;
    else if (w == "blipuid" || w == "picprop")
      Top().dest = Dest::Skip;
  }

  void PictureHex(uint8_t b) {
    // Each pair of hex digits makes one byte, e.g. "ff" gives 255; any other byte is skipped and
    // does not break a pair.
    const int v = Hex(static_cast<char>(b));
    if (v < 0) return;  // white space between the digits
    if (picture_.pendingNibble < 0) {
      picture_.pendingNibble = v;
      return;
    }
    // Past kMaxPictureBytes the digits are still read but no longer stored.
    if (static_cast<size_t>(picture_.data.size()) < kMaxPictureBytes)
      picture_.data.append(static_cast<char>(picture_.pendingNibble * 16 + v));
    picture_.pendingNibble = -1;
  }

  // \binN: N raw bytes follow (picture data, or anything to be read past).
  void Binary(int32_t n) {
    // A negative count is taken as 0, and the count never runs past the end of the input.
    const size_t count = std::min<size_t>(static_cast<size_t>(std::max(0, n)), in_.size() - pos_);
    // Binary picture data is kept only when all of it fits under the limit.
    if (Top().dest == Dest::Picture && static_cast<size_t>(picture_.data.size()) + count <= kMaxPictureBytes)
      picture_.data.append(in_.data() + pos_, static_cast<qsizetype>(count));
    pos_ += count;
  }

  void Warn(const std::string& what) {
    // Pictures are numbered from 1, in the order their groups close.
    out_.warnings.push_back("picture " + std::to_string(pictureCount_) + " left out: " + what);
  }

  void FinishPicture() {
    // The picture is taken out and reset first, so every early return leaves a fresh state.
    Picture p = std::move(picture_);
    picture_ = Picture{};
    ++pictureCount_;
    if (p.kind == PictKind::None || p.kind == PictKind::Other) {
      Warn("format not supported");
      return;
    }
    if (p.data.isEmpty()) {
      Warn("no data");
      return;
    }
    // Natural size in twips when the file gives no goal size.
    double naturalW = 0, naturalH = 0;
    QVariant resource;
    int resourceType = QTextDocument::ImageResource;
    try {
      if (p.kind == PictKind::Emf) {
        const std::vector<uint8_t> bytes(p.data.begin(), p.data.end());
        const gdi::Metafile mf = gdi::Metafile::FromBytes(bytes);
        // Multiplying by 1440/2540 turns the metafile's size into twips: 2540 gives 1440, one
        // inch.
        naturalW = mf.MMWidth() * 1440.0 / 2540.0;
        naturalH = mf.MMHeight() * 1440.0 / 2540.0;
        // A metafile is kept as its raw bytes under a resource type of its own; bitmaps are stored
        // as decoded images.
        resource = p.data;
        resourceType = kMetafileResource;
      } else {
        QImage image = p.kind == PictKind::Dib ? DecodeDibPicture(p.data) : DecodeCompressed(p.data);
        // Each bitmap pixel counts as one screen pixel, 15 twips.
        naturalW = image.width() * kTwipsPerPixel;
        naturalH = image.height() * kTwipsPerPixel;
        resource = image;
      }
    } catch (const gdi::FormatError& e) {
      Warn(e.what());
      return;
    }
    // A goal size wins over the natural size, and scaling applies after it:
    // \picwgoal2880\picscalex50 gives 1440 twips, 96 px wide.
    const double w = (p.goalW > 0 ? p.goalW : naturalW) * p.scaleX / 100.0;
    const double h = (p.goalH > 0 ? p.goalH : naturalH) * p.scaleY / 100.0;
    // Written as !(x > 0) so that NaN is rejected along with zero and negative sizes.
    if (!(w > 0) || !(h > 0)) {
      Warn("empty picture");
      return;
    }
    // A picture in a cell opens or advances the table just as text does.
    EnterTableIfNeeded();
    Flush();
    // The count makes each picture's resource name unique, and the scheme depends on the resource
    // type.
    const QString name = QStringLiteral("%1:%2")
                             .arg(resourceType == kMetafileResource ? kMetafileScheme : kImageScheme)
                             .arg(pictureCount_);
    doc_.addResource(resourceType, QUrl(name), resource);
    QTextImageFormat f;
    f.setName(name);
    // The size is set in pixels, so the picture is drawn at its RTF size whatever its own size is.
    f.setWidth(w / kTwipsPerPixel);
    f.setHeight(h / kTwipsPerPixel);
    cursor_.insertImage(f);
    blockHasContent_ = true;
  }

  static QImage DecodeCompressed(const QByteArray& data) {
    // QBuffer needs a mutable array, so it reads from a copy.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is read from the header before decoding, so oversized images are refused before
    // their pixels are allocated.
    const QSize size = reader.size();
    if (!size.isValid() ||
        static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height()) > gdi::kMaxDibPixels)
      throw gdi::FormatError("picture size missing or too large");
    QImage image = reader.read();
    if (image.isNull()) throw gdi::FormatError("unreadable picture data: " + reader.errorString().toStdString());
    return image;
  }

  static QImage DecodeDibPicture(const QByteArray& data) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const std::span<const uint8_t> all(bytes, static_cast<size_t>(data.size()));
    const gdi::BitmapInfoHeader h = gdi::ReadBitmapInfoHeader(all);
    // When h.clrUsed is 0 and there are 8 bits or fewer per pixel, the palette is full: an 8-bit
    // picture has 256 entries, 1024 bytes.
    uint64_t colours = h.clrUsed;
    if (colours == 0 && h.bitCount <= 8) colours = uint64_t{1} << h.bitCount;
    uint64_t infoSize = uint64_t{h.size} + colours * 4;
    // Bitfield masks after the basic header add 12 bytes, three masks of 4 bytes each.
    if (h.compression == gdi::DibCompression::BitFields && h.size == gdi::BitmapInfoHeader::kSize) infoSize += 12;
    // The header, palette and masks are split off, and what follows them is the pixel data.
    if (infoSize > all.size()) throw gdi::FormatError("bitmap header longer than the picture data");
    const gdi::Image image =
        gdi::DecodeDib(all.first(static_cast<size_t>(infoSize)), all.subspan(static_cast<size_t>(infoSize)));
    return gdi::ToQImage(image);
  }

  // ---------------------------------------------------------------- helpers

  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  // Returns -1 for characters that are not hex digits; callers then skip or drop them.
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The input and the read position; pos_ only moves forward.
  std::string_view in_;
  size_t pos_ = 0;
  ReadResult& out_;
  QTextDocument& doc_;
  QTextCursor cursor_;
  // Never empty, since the base group at index 0 is never popped.
  std::vector<Group> stack_;
  // Set by \* and cleared by the next word or opening brace.
  bool starred_ = false;
  int skipFallback_ = 0;
  // Characters not yet written; they all take the format that is current when Flush runs.
  std::u16string pending_;
  // True once the current block has received text or a picture.
  bool blockHasContent_ = false;
  bool pageBreakPending_ = false;

  std::vector<std::pair<int, FontEntry>> fonts_;
  // The \deff font, used for text whose font is -1.
  int defaultFont_ = 0;
  int fontNumber_ = -1;
  QString fontName_;
  int fontCharset_ = 0;

  // The colour table by index; an empty entry means the colour is unset.
  std::vector<std::optional<QColor>> colors_;
  QColor color_{0, 0, 0};
  bool colorSet_ = false;

  // The open table in the document, or null when content is not in a table.
  QTextTable* table_ = nullptr;
  // Row and column of the current cell.
  int row_ = 0, cell_ = 0;
  bool rowPending_ = false, cellPending_ = false;
  // The definition from the last \trowd, used when a table opens or grows.
  std::vector<int32_t> rowCellRights_;
  int32_t rowGap_ = 0, rowLeft_ = 0;
  bool rowBordered_ = false;

  Picture picture_;
  int pictureCount_ = 0;
};

// Input that is not RTF is decoded as UTF-8 when that is valid, and otherwise by the 1252
// conversion. Each line becomes one block in the plain font from the options.
void ReadPlain(std::string_view bytes, const ReadOptions& options, QTextDocument& doc) {
  QString text;
  std::string_view body = bytes;
  // A leading UTF-8 byte order mark is dropped before decoding.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  // Stateless, because the whole input is decoded as one chunk; hasError then reports any invalid
  // sequence.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  text = utf8.decode(QByteArrayView(body.data(), static_cast<qsizetype>(body.size())));
  if (utf8.hasError()) {
    // Not UTF-8: a Windows text file.
    const std::u16string wide = text::Cp1252ToUtf16(bytes);
    text = QString(reinterpret_cast<const QChar*>(wide.data()), static_cast<qsizetype>(wide.size()));
  }
  // CRLF is replaced first and a lone CR second, so each line ending gives exactly one break.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QTextCharFormat f;
  f.setFontFamilies(QStringList{options.plainFamily});
  f.setFontPointSize(options.plainPointSize);
  QTextCursor cursor(&doc);
  const QStringList lines = text.split(QLatin1Char('\n'));
  // The first line reuses the existing block, so there is no empty block at the start; each
  // further line gets a new one. Empty input still gives one empty block with the font set.
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0)
      cursor.insertBlock(QTextBlockFormat(), f);
    else
      cursor.setBlockCharFormat(f);
    cursor.insertText(lines[i], f);
  }
}

}  // namespace

// Only the prefix is checked.
bool LooksLikeRtf(std::string_view bytes) { return bytes.starts_with("{\\rtf"); }

ReadResult ReadRtf(std::string_view bytes, const ReadOptions& options) {
  ReadResult result;
  result.document = std::make_unique<QTextDocument>();
  // No undo history is kept while the document is built.
  result.document->setUndoRedoEnabled(false);
  QTextOption defaults;
  // 720 twips, half an inch, gives 48 px between default tabs; a \deftab in the file replaces it.
  defaults.setTabStopDistance(TwipsToPx(720));
  result.document->setDefaultTextOption(defaults);
  if (!LooksLikeRtf(bytes)) {
    ReadPlain(bytes, options, *result.document);
    return result;
  }
  // A temporary Reader fills result.document and result.warnings.
  Reader(bytes, result).Run();
  return result;
}

}  // namespace kavel::rtf
