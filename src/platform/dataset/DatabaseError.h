#pragma once
// The dataset framework's database error: the base of every error that a
// data set, its fields or its components raise. Component misuse puts the
// component's name in front of the message ("Table1: ...").
#include <stdexcept>
#include <string>

namespace kavel::dataset {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kavel::dataset
