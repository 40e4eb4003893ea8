#pragma once
// The dataset framework's database error: the base of every error that a
// data set, its fields or its components raise. Component misuse puts the
// component's name in front of the message ("tAgente: ...").
#include <stdexcept>
#include <string>
#include <string_view>

namespace kavel::dataset {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// A value a field cannot hold (out of its type's range, not of its type):
// what an edit box reports as the user's typing rather than as a fault.
class EFieldValueError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// The silent exception: it unwinds an operation without an error report
// (a handler that chose to abort, a user who declined a confirmation).
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// "Name: message" when the component has a name, else the bare message.
[[noreturn]] inline void DatabaseError(std::string_view message, std::string_view componentName = {}) {
  if (componentName.empty()) throw EDatabaseError(std::string(message));
  throw EDatabaseError(std::string(componentName) + ": " + std::string(message));
}

}  // namespace kavel::dataset
