/*
 * Implements the component file helpers: an identity comparison of two paths through the Env's
 * stat, a formatter for operating-system errors, and a random version-4 GUID in braced upper-case
 * text.
 */
#include "db/components/KDXFileReplace.h"

#include <cstdint>
#include <cstdio>

#include "platform/os/Random.h"

namespace kdx {

bool SameFile(kavel::os::Env& env, const std::string& a, const std::string& b) {
  // Empty or missing names return false before any stat call is made.
  if (a.empty() || b.empty() || !env.FileExists(a) || !env.FileExists(b)) return false;
  try {
    return env.Stat(a).identity == env.Stat(b).identity;
  } catch (const kavel::os::OsError&) {
    return false;  // gone between the two questions: not one file now
  }
}

std::string OsMessage(const kavel::os::OsError& e) {
  // The result is "<system message>: <detail>", or only the system message when the detail is
  // empty.
  return e.detail().empty() ? e.SystemMessage() : e.SystemMessage() + ": " + e.detail();
}

std::string KDXNewGuidText() {
  std::uint8_t b[16];
  kavel::os::SecureRandomBytes(b, sizeof b);
  // Setting these bits fixes the version and variant fields required by the UUID standard; all
  // other bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  // 38 characters plus the terminator fit in 40: 32 hex digits, 4 hyphens and 2 braces.
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace kdx
