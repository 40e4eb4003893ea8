#pragma once

// The one exception type of platform/os: an operating-system call failed.

#include <cerrno>
#include <stdexcept>
#include <string>

namespace kavel::os {

// Carries the errno of the failed call, the operation ("open", "read", ...)
// and the path it was applied to, so callers can build their own messages
// (the engine's open and create errors from path(), code() and
// SystemMessage()). what() reads
// "<operation> '<path>': <system message> (error <code>)[: <detail>]".
class OsError : public std::runtime_error {
 public:
  OsError(int code, std::string operation, std::string path, std::string detail = {});

  int code() const noexcept { return code_; }
  const std::string& operation() const noexcept { return operation_; }
  const std::string& path() const noexcept { return path_; }
  // strerror(code()): the operating system's text for the code alone.
  const std::string& SystemMessage() const noexcept { return systemMessage_; }
  // What the raise site added about the cause (may be empty).
  const std::string& detail() const noexcept { return detail_; }

 private:
  int code_;
  std::string operation_;
  std::string path_;
  std::string systemMessage_;
  std::string detail_;
};

// Codes this layer uses for conditions that have no errno of their own.
// A share-mode conflict at open (Windows ERROR_SHARING_VIOLATION).
inline constexpr int kSharingViolation = EBUSY;
// A read that met the end of the file before the requested count.
inline constexpr int kShortRead = ENODATA;

}  // namespace kavel::os
