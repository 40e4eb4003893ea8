#pragma once
// Engine errors.
//
// Every failure inside the engine raises EKDXException carrying the native
// error code of its raise site; the text of each code lives in one table
// (KDXConst). The record-changing operations of the cursor instead leave an
// engine result code (-1 .. -13) that the data set raises as EKDXEngineError
// (db/components/KDXEngineError.h): only that error belongs to the dataset
// framework, so the engine builds and links without it.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "db/core/KDXConst.h"

namespace kdx {

// One argument of a formatted message. The formatter checks each
// placeholder against the kind of its argument, so a mismatched list can
// never read the wrong type.
class KDXFormatArg {
 public:
  using Value = std::variant<std::int64_t, std::uint64_t, double, std::string>;

  template <class T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T>) KDXFormatArg(T v)
      : value_(static_cast<std::int64_t>(v)) {}  // NOLINT(google-explicit-constructor)
  template <class T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) KDXFormatArg(T v)
      : value_(static_cast<std::uint64_t>(v)) {}                    // NOLINT
  KDXFormatArg(double v) : value_(v) {}                             // NOLINT
  KDXFormatArg(const char* v) : value_(std::string(v ? v : "")) {}  // NOLINT
  KDXFormatArg(std::string v) : value_(std::move(v)) {}             // NOLINT
  KDXFormatArg(std::string_view v) : value_(std::string(v)) {}      // NOLINT

  const Value& value() const { return value_; }

 private:
  Value value_;
};

using KDXFormatArgs = std::vector<KDXFormatArg>;

// Expands a printf-like format ("%s", "%d", "%u", "%x", "%f", "%g", "%e",
// "%n", "%%", with optional "index:", "-", width and ".precision").
// Returns false, leaving `out` unspecified, when a placeholder has no
// argument or an argument of the wrong kind; extra arguments are ignored.
bool KDXTryFormat(std::string_view format, std::span<const KDXFormatArg> args, std::string& out);

class EKDXException : public std::runtime_error {
 public:
  // Plain form: message, " - Native error: ", code as "%.5d".
  EKDXException(std::int32_t nativeError, std::string_view message);
  // Formatted form: expanded format, " - Native error: ", code as "%5d".
  // A format that does not fit its arguments keeps the raw format followed
  // by " Arguments are invalid!"; the exception is raised all the same.
  EKDXException(std::int32_t nativeError, std::string_view format, std::span<const KDXFormatArg> args);
  EKDXException(std::int32_t nativeError, std::string_view format, std::initializer_list<KDXFormatArg> args)
      : EKDXException(nativeError, format, std::span<const KDXFormatArg>(args.begin(), args.size())) {}

  std::int32_t NativeError() const { return nativeError_; }

 private:
  std::int32_t nativeError_;
};

// Raises the error of a native code with the code's own text from the
// error list, expanded with `args` when given.
[[noreturn]] void KDXRaise(KDXNativeErrorCode nativeError);
[[noreturn]] void KDXRaise(KDXNativeErrorCode nativeError, std::initializer_list<KDXFormatArg> args);
// Raises a code under one of the list's shared texts instead of its own: a
// helper that raises its caller's code, or a second failure of one operation.
[[noreturn]] void KDXRaise(KDXNativeErrorCode nativeError, KDXText text, std::initializer_list<KDXFormatArg> args = {});
// Raises a cursor result code (-1 .. -13) with its text.
[[noreturn]] void KDXRaiseResult(KDXResultCode code);
// Build without raising, for callers that need the object.
EKDXException KDXError(KDXNativeErrorCode nativeError, std::initializer_list<KDXFormatArg> args = {});
EKDXException KDXError(KDXNativeErrorCode nativeError, KDXText text, std::initializer_list<KDXFormatArg> args = {});

}  // namespace kdx
