/*
 * Builds the engine error exception, whose framework message combines the numeric code with a
 * text. The text is the caller's message for kdxCallerMessage and the code's standard text
 * otherwise; DbiError always throws it, and Check throws it only for a nonzero code.
 */
#include "db/components/KDXEngineError.h"
#include "db/components/KDXComponentErrors.h"

#include "db/core/KDXConst.h"

namespace kdx {

std::string EKDXEngineError::ComposeText(std::int32_t errorCode, std::string_view message) {
  // For every other code the caller's message is dropped.
  if (errorCode == kdxCallerMessage) return std::string(message);
  return std::string(KDXResultCodeText(errorCode));
}

EKDXEngineError::EKDXEngineError(std::int32_t errorCode, std::string_view message)
    : kavel::dataset::EDatabaseError(KDXComponentMessage(KDXComponentText::EngineError,
                                                         {std::to_string(errorCode), ComposeText(errorCode, message)})),
      FErrorCode(errorCode),
      FErrorMessage(ComposeText(errorCode, message)) {}

void DbiError(std::int32_t errorCode, std::string_view message) { throw EKDXEngineError(errorCode, message); }

void Check(std::int32_t errorCode, std::string_view message) {
  if (errorCode != 0) DbiError(errorCode, message);
}

}  // namespace kdx
