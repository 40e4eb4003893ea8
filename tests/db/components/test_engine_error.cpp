// The error a data set raises for a cursor's result code.
#include <gtest/gtest.h>

#include "db/components/KDXEngineError.h"
#include "db/core/KDXExcept.h"

namespace kdx {
namespace {

TEST(EKDXEngineError, MessagesByResultCode) {
  struct Case {
    std::int32_t code;
    const char* callerText;
    const char* message;
    const char* errorMessage;
  };
  // Known codes such as -12, -1 and -13 take their own text over the caller's; -8 takes the
  // caller's text, and codes 5 and -14 leave only the prefix and an empty message.
  const Case cases[] = {
      {-12, "ignored", "Tamsel Engine Error # -12 Record is locked", "Record is locked"},
      {-1, "", "Tamsel Engine Error # -1 Error adding record", "Error adding record"},
      {-8, "X", "Tamsel Engine Error # -8 X", "X"},
      {-13, "", "Tamsel Engine Error # -13 Table is locked", "Table is locked"},
      {5, "ignored", "Tamsel Engine Error # 5 ", ""},
      {-14, "ignored", "Tamsel Engine Error # -14 ", ""},
  };
  for (const auto& c : cases) {
    EKDXEngineError e(c.code, c.callerText);
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.ErrorCode(), c.code);
    EXPECT_EQ(e.ErrorMessage(), c.errorMessage);
  }
}

TEST(Check, RaisesOnlyForNonZeroCodes) {
  // A zero result code means success, so the caller's text is never used.
  EXPECT_NO_THROW(Check(0, "anything"));
  try {
    // The caller's text is another exception's message; it follows the -8 prefix unchanged, native
    // error suffix included.
    Check(-8, EKDXException(30319, "Primary Key constraint '%s' violated. Duplicate found.", {"PK"}).what());
    // Reached only if Check returns for a non-zero code.
    FAIL();
  } catch (const kavel::dataset::EDatabaseError& e) {
    EXPECT_STREQ(
        e.what(),
        "Tamsel Engine Error # -8 Primary Key constraint 'PK' violated. Duplicate found. - Native error: 30319");
  }
  EXPECT_THROW(DbiError(-3, ""), EKDXEngineError);
}

}  // namespace
}  // namespace kdx
