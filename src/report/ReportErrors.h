#pragma once
// The report's error texts, each written once and raised by name; what the
// preview or the print layer already says is raised with their texts.
// "%1", "%2" ... stand for the arguments in order.
#include "platform/os/MessageText.h"

namespace kavel::report {

// T(Name, "text")
#define KAVEL_REPORT_TEXTS(T)                                               \
  T(CannotRead, "Cannot read %1: %2")                                       \
  T(MarginsLeaveNoRoom, "The page setup margins leave no room on the page") \
  T(PageCountRange, "The number of pages must be between 1 and %1")         \
  T(NoStartDate, "'' is not a valid date")                                  \
  T(PictureOnlyReduced, "a picture is only ever reduced")                   \
  T(NoInstallment, "The loan's installment could not be computed")          \
  T(NotesNeedClock, "The notes need a clock")

KAVEL_TEXT_LIST(ReportText, ReportMessage, KAVEL_REPORT_TEXTS)

}  // namespace kavel::report
