/*
 * Test helpers that load RTF fixture files, unwrap the document of a read result, flatten a
 * QTextDocument into text and then words, and turn bytes into RTF hex or a packed 24-bit DIB.
 * Tests use them to build picture input and to compare what was drawn with the document's own
 * text.
 */
#include "RtfTestSupport.h"

#include <QRegularExpression>

#include "platform/gdi/Dib.h"
#include <QTextBlock>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kavel::rtf::test {

std::string Fixture(const std::string& name) {
  // The stream is opened in binary so fixture bytes reach the reader untouched.
  std::ifstream in(std::string(KAVEL_RTF_FIXTURES) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

QTextDocument& Doc(ReadResult& r) {
  if (!r.document) throw std::runtime_error("no document");
  return *r.document;
}

QString PlainText(const QTextDocument& doc) {
  QString out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    out += b.text();
    // Each block, the last one included, is followed by '\n', so block boundaries always separate
    // words.
    out += QLatin1Char('\n');
  }
  return out;
}

std::vector<QString> Words(const QString& text) {
  std::vector<QString> out;
  // U+2028 and U+FFFC count as separators too, so forced line breaks and picture placeholders in
  // block text never join with or become words.
  static const QRegularExpression space(QStringLiteral("[\\s\\x{2028}\\x{FFFC}]+"));
  for (const QString& w : text.split(space, Qt::SkipEmptyParts)) out.push_back(w);
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
    // After every 32 bytes (64 digits) a newline is added, which RTF ignores inside picture data.
    if (i % 32 == 31) out += '\n';
  }
  return out;
}

std::string FromHex(std::string_view hex) {
  std::string out;
  // Pairs are read two digits at a time, and an odd last digit is dropped: "abc" gives the single
  // byte 0xab.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::vector<uint8_t> PackedDib(const gdi::Image& image) {
  // The DIB header comes first and the pixel rows follow it, in that order.
  gdi::EncodedDib e = gdi::EncodeDib(image, 24);
  std::vector<uint8_t> all = e.info;
  all.insert(all.end(), e.bits.begin(), e.bits.end());
  return all;
}

}  // namespace kavel::rtf::test
