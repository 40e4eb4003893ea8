/*
 * Builds the OsError message once, at construction, from the errno, operation, path and optional
 * detail.
 */
#include "platform/os/OsError.h"

#include <cstring>

namespace kavel::os {

namespace {

std::string SystemText(int code) {
  char buffer[256];
  // GNU strerror_r: returns a pointer that may or may not be `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
}

std::string Compose(int code, const std::string& operation, const std::string& path, const std::string& detail) {
  // With code 2, operation "open", path "a.db" and no detail, this gives "open 'a.db': <system
  // text> (error 2)".
  std::string text = operation + " '" + path + "': " + SystemText(code) + " (error " + std::to_string(code) + ")";
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace

// The base is built before the members, so Compose reads the arguments before they are moved.
OsError::OsError(int code, std::string operation, std::string path, std::string detail)
    : std::runtime_error(Compose(code, operation, path, detail)),
      code_(code),
      operation_(std::move(operation)),
      path_(std::move(path)),
      systemMessage_(SystemText(code)),
      detail_(std::move(detail)) {}

}  // namespace kavel::os
