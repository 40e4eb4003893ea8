#pragma once
// The error a data set raises for an engine result code (-1 .. -13) that a
// cursor's record-changing operation left: a database error of the dataset
// framework, with the code's text or, for -8, the caller's.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dataset/DatabaseError.h"

namespace kdx {

class EKDXEngineError : public kavel::dataset::EDatabaseError {
 public:
  EKDXEngineError(std::int32_t errorCode, std::string_view message);

  std::int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

 private:
  static std::string ComposeText(std::int32_t errorCode, std::string_view message);

  std::int32_t FErrorCode;
  std::string FErrorMessage;
};

[[noreturn]] void DbiError(std::int32_t errorCode, std::string_view message);
// Raises EKDXEngineError when `errorCode` is not 0.
void Check(std::int32_t errorCode, std::string_view message);

}  // namespace kdx
