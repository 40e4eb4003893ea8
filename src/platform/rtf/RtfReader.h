#pragma once
// Reads rich text (RTF) into a QTextDocument, the form the typesetter and
// any Qt text view understand. Files that do not start with "{\rtf" are
// plain text, one paragraph per line.
//
// What the document holds, so that a typesetter can read it back:
//  - lengths (indents, spacing, tab stops, picture sizes, column widths)
//    are in 1/96 inch, the unit Qt's own layout reads them in on screen;
//    font sizes are in points;
//  - a forced page break is a block whose format has PageBreak_AlwaysBefore;
//  - a line break inside a paragraph is U+2028 (Qt's line separator);
//  - a picture is an image character whose name is a resource of the
//    document: a QImage under ImageResource for PNG, JPEG and DIB data, the
//    metafile's bytes (QByteArray) under kMetafileResource for EMF data;
//  - a table row is a row of a QTextTable; bullets are the literal bullet
//    and tab that writers put before list paragraphs for plain readers.
//
// The reader never fails on malformed input: unbalanced braces, stray
// control words and unknown destinations are read past, as every RTF reader
// does. Pictures whose data cannot be decoded are left out and reported in
// the warnings.

#include <QString>
#include <QTextDocument>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::rtf {

// Resource type under which metafile pictures are kept. A document keys its
// resources by name alone, so the two kinds also differ in their names' scheme.
constexpr int kMetafileResource = QTextDocument::UserResource + 1;
inline const QString kMetafileScheme = QStringLiteral("kavel-rtf-metafile");
inline const QString kImageScheme = QStringLiteral("kavel-rtf-image");

struct ReadOptions {
  // Font of plain-text files (rich text names its own fonts).
  QString plainFamily = QStringLiteral("Arial");
  double plainPointSize = 8.25;  // a height of 11 pixels at 96 dpi
};

struct ReadResult {
  std::unique_ptr<QTextDocument> document;
  std::vector<std::string> warnings;  // pictures left out, and why
};

// True when `bytes` starts as an RTF file ("{\rtf").
bool LooksLikeRtf(std::string_view bytes);

ReadResult ReadRtf(std::string_view bytes, const ReadOptions& options = {});

}  // namespace kavel::rtf
