// The print layer's messages come from its list of texts with their
// arguments in place.
#include <gtest/gtest.h>

#include "platform/print/PrintErrors.h"

namespace kavel::print {
namespace {

TEST(PrintMessage, PutsEachArgumentInItsPlace) {
  EXPECT_EQ(PrintMessage(PrintText::NoPrintJobOpen), "No print job is open");
  EXPECT_EQ(PrintMessage(PrintText::JobAlreadyOpen, {"PDF"}), "A print job is already open on \"PDF\"");
  EXPECT_EQ(PrintMessage(PrintText::CannotCreateSpoolFile, {"/tmp", "No space left on device"}),
            "Cannot create the spool file in /tmp: No space left on device");
  // An argument holding a placeholder is taken as it is, not expanded.
  EXPECT_EQ(PrintMessage(PrintText::CannotWriteSpoolFileBecause, {"/tmp/%2", "full"}),
            "Cannot write the spool file /tmp/%2: full");
  // A missing argument leaves its placeholder, so the fault shows.
  EXPECT_EQ(PrintMessage(PrintText::CannotWriteSpoolFileBecause, {"/tmp/a"}),
            "Cannot write the spool file /tmp/a: %2");
}

}  // namespace
}  // namespace kavel::print
