#pragma once
// Shared by the reader and typesetter tests.

#include <QString>
#include <QTextDocument>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/Image.h"
#include "platform/rtf/RtfReader.h"

namespace kavel::rtf::test {

std::string Fixture(const std::string& name);
QTextDocument& Doc(ReadResult& r);
// Characters with their formats, per block, in document order (table cells included).
QString PlainText(const QTextDocument& doc);
std::vector<QString> Words(const QString& text);
// The bytes as RTF hex digits, as \pict data is written.
std::string Hex(const std::vector<uint8_t>& bytes);
std::string FromHex(std::string_view hex);
// A 24-bit DIB (header and rows), as \dibitmap pictures carry it.
std::vector<uint8_t> PackedDib(const gdi::Image& image);

}  // namespace kavel::rtf::test
