/*
 * Builds the message text for EKDXException and the helpers that create and throw it. KDXTryFormat
 * walks a Delphi-style format string, reads each placeholder's optional index, alignment, width
 * and precision into a Placeholder, and has FormatOne render the chosen KDXFormatArg, with Pad
 * applying the width. The constructors append a native-error suffix, and if formatting fails they
 * keep the raw format plus a note. KDXError looks up the text for a code and picks the plain or
 * formatted constructor; the KDXRaise overloads throw what it returns.
 */
#include "db/core/KDXExcept.h"

#include <cinttypes>
#include <cstdio>

#include "db/core/KDXBytes.h"
#include "db/core/KDXConst.h"

namespace kdx {
namespace {

constexpr std::string_view kNativeSuffix = " - Native error: ";
constexpr std::string_view kInvalidArguments = " Arguments are invalid!";

// A width or precision of -1 means the placeholder gave none; type holds the letter after it is
// lower-cased.
struct Placeholder {
  bool leftAlign = false;
  int width = -1;
  int precision = -1;
  char type = 0;
};

// Parses a decimal run; refuses absurd widths so a hostile format cannot
// make us allocate without bound.
bool ParseNumber(std::string_view f, std::size_t& i, int& out) {
  if (i >= f.size() || f[i] < '0' || f[i] > '9') return false;
  long v = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    v = v * 10 + (f[i] - '0');
    // With "5000" the value passes 4096 on the fourth digit, so parsing fails and the whole format
    // is rejected.
    if (v > 4096) return false;
    ++i;
  }
  out = static_cast<int>(v);
  return true;
}

void Pad(std::string& out, std::string_view body, const Placeholder& s) {
  // A zero or missing width means no padding, and a body longer than the width is never cut. Width
  // 5 with "42" gives "   42", or "42   " when left-aligned.
  std::size_t width = s.width > 0 ? static_cast<std::size_t>(s.width) : 0;
  if (body.size() >= width) {
    out.append(body);
  } else if (s.leftAlign) {
    out.append(body);
    out.append(width - body.size(), ' ');
  } else {
    out.append(width - body.size(), ' ');
    out.append(body);
  }
}

// Integer text with a minimum digit count (precision) as Delphi's Format
// does: zeros go between the sign and the digits.
std::string IntegerText(std::int64_t v, int precision, bool hex) {
  bool negative = v < 0;
  // Takes the magnitude in unsigned arithmetic, where wraparound is defined, so the most negative
  // int64 needs no signed negation.
  std::uint64_t mag = negative ? (~static_cast<std::uint64_t>(v) + 1u) : static_cast<std::uint64_t>(v);
  char buf[32];
  std::snprintf(buf, sizeof buf, hex ? "%" PRIX64 : "%" PRIu64, mag);
  std::string digits(buf);
  // Zeros go after the sign: -7 with precision 3 gives "-007".
  if (precision > 0 && digits.size() < static_cast<std::size_t>(precision))
    digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

std::string UnsignedText(std::uint64_t v, int precision, bool hex) {
  char buf[32];
  std::snprintf(buf, sizeof buf, hex ? "%" PRIX64 : "%" PRIu64, v);
  std::string digits(buf);
  if (precision > 0 && digits.size() < static_cast<std::size_t>(precision))
    digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  return digits;
}

// Returns false when the argument's type does not match the letter, which makes the whole format
// fail.
bool FormatOne(const Placeholder& s, const KDXFormatArg& arg, std::string& out) {
  const auto& v = arg.value();
  std::string body;
  switch (s.type) {
    case 'd':
    case 'x':
      if (auto p = std::get_if<std::int64_t>(&v)) {
        body = IntegerText(*p, s.precision, s.type == 'x');
      } else if (auto q = std::get_if<std::uint64_t>(&v)) {
        body = UnsignedText(*q, s.precision, s.type == 'x');
      } else {
        return false;
      }
      break;
    case 'u':
      if (auto p = std::get_if<std::int64_t>(&v)) {
        // A negative signed value is read as its two's-complement bit pattern: -1 prints as
        // 18446744073709551615. 'u' is always decimal.
        body = UnsignedText(static_cast<std::uint64_t>(*p), s.precision, false);
      } else if (auto q = std::get_if<std::uint64_t>(&v)) {
        body = UnsignedText(*q, s.precision, false);
      } else {
        return false;
      }
      break;
    case 's':
      if (auto p = std::get_if<std::string>(&v)) {
        // For strings, precision is a maximum length: "%.3s" of "abcdef" gives "abc".
        body = s.precision >= 0 ? p->substr(0, static_cast<std::size_t>(s.precision)) : *p;
      } else {
        return false;
      }
      break;
    case 'f':
    case 'e':
    case 'g':
    case 'n': {
      auto p = std::get_if<double>(&v);
      if (!p) return false;
      // With no precision given, 'g' uses 15 significant digits and 'f', 'e' and 'n' use 2
      // decimals; 'n' is formatted exactly like 'f'.
      int prec = s.precision >= 0 ? s.precision : (s.type == 'g' ? 15 : 2);
      char buf[512];
      int n = s.type == 'e'   ? std::snprintf(buf, sizeof buf, "%.*e", prec, *p)
              : s.type == 'g' ? std::snprintf(buf, sizeof buf, "%.*g", prec, *p)
                              : std::snprintf(buf, sizeof buf, "%.*f", prec, *p);
      // A snprintf error or output that would not fit the buffer is rejected rather than cut off.
      if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
      body.assign(buf, static_cast<std::size_t>(n));
      break;
    }
    default: return false;
  }
  Pad(out, body, s);
  return true;
}

std::string NativeSuffix(std::int32_t code, bool zeroPadded) {
  char buf[24];
  // Code 42 gives "00042" when zero-padded, otherwise "   42".
  std::snprintf(buf, sizeof buf, zeroPadded ? "%.5d" : "%5d", static_cast<int>(code));
  return std::string(kNativeSuffix) + buf;
}

std::string FormattedMessage(std::string_view format, std::span<const KDXFormatArg> args) {
  std::string text;
  // On any formatting failure the raw format is kept, so the error is still reported.
  if (KDXTryFormat(format, args, text)) return text;
  return std::string(format) + std::string(kInvalidArguments);
}

}  // namespace

// Returns false for any malformed placeholder, unknown letter, type mismatch or missing argument.
// An explicit index also moves the running position: with "%1:s %s" the first placeholder uses
// args[1] and the second uses args[2].
bool KDXTryFormat(std::string_view f, std::span<const KDXFormatArg> args, std::string& out) {
  out.clear();
  std::size_t next = 0;
  for (std::size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i < f.size() && f[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    Placeholder s;
    // Optional "index:" selects the argument explicitly.
    std::size_t save = i;
    int index = 0;
    if (ParseNumber(f, i, index) && i < f.size() && f[i] == ':') {
      next = static_cast<std::size_t>(index);
      ++i;
    } else {
      // Digits not followed by ':' are re-read below as the width.
      i = save;
    }
    if (i < f.size() && f[i] == '-') {
      s.leftAlign = true;
      ++i;
    }
    if (i < f.size() && f[i] >= '0' && f[i] <= '9' && !ParseNumber(f, i, s.width)) return false;
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (!ParseNumber(f, i, s.precision)) return false;
    }
    // A '%' at the very end of the string with no type letter fails.
    if (i >= f.size()) return false;
    s.type = static_cast<char>(f[i] | 0x20);  // Delphi accepts upper-case types too
    ++i;
    // Fails when the selected argument is past the end of the list.
    if (next >= args.size()) return false;
    if (!FormatOne(s, args[next], out)) return false;
    ++next;
  }
  return true;
}

// The message is used as given, with no '%' handling.
EKDXException::EKDXException(std::int32_t nativeError, std::string_view message)
    : std::runtime_error(std::string(message) + NativeSuffix(nativeError, true)), nativeError_(nativeError) {}

EKDXException::EKDXException(std::int32_t nativeError, std::string_view format, std::span<const KDXFormatArg> args)
    : std::runtime_error(FormattedMessage(format, args) + NativeSuffix(nativeError, false)),
      nativeError_(nativeError) {}

namespace {
EKDXException WithText(KDXNativeErrorCode nativeError, std::string_view text,
                       std::initializer_list<KDXFormatArg> args) {
  // Text with no '%' and no arguments skips the parser. Text that contains '%' but gets no
  // arguments goes through it, fails, and ends with the invalid-arguments note.
  if (args.size() == 0 && text.find('%') == std::string_view::npos) return EKDXException(nativeError, text);
  return EKDXException(nativeError, text, args);
}
}  // namespace

EKDXException KDXError(KDXNativeErrorCode nativeError, std::initializer_list<KDXFormatArg> args) {
  auto text = KDXNativeErrorText(nativeError);
  // A code outside the list is a fault of the raise site; still report it
  // with its number rather than lose the error.
  return WithText(nativeError, text ? *text : std::string_view("Unknown engine error"), args);
}

EKDXException KDXError(KDXNativeErrorCode nativeError, KDXText text, std::initializer_list<KDXFormatArg> args) {
  return WithText(nativeError, KDXTextOf(text), args);
}

void KDXRaise(KDXNativeErrorCode nativeError) { throw KDXError(nativeError); }

void KDXRaise(KDXNativeErrorCode nativeError, std::initializer_list<KDXFormatArg> args) {
  throw KDXError(nativeError, args);
}

void KDXRaise(KDXNativeErrorCode nativeError, KDXText text, std::initializer_list<KDXFormatArg> args) {
  throw KDXError(nativeError, text, args);
}

// The result code itself is used as the native error number.
void KDXRaiseResult(KDXResultCode code) { throw EKDXException(code, KDXResultCodeText(code)); }

// Passes what and why as the first two format arguments to the kdxErrCorrupt text.
void KDXCorruptBytes(const char* what, const std::string& why) { KDXRaise(kdxErrCorrupt, {what, why}); }

}  // namespace kdx
