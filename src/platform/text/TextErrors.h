/*
 * Keeps the text layer's error texts in one X-macro list, KAVEL_TEXT_TEXTS, which calls its
 * argument T once per entry with a name and a format text, so that every expansion sees the same
 * entries in the same order.
 */
#pragma once
// The text layer's error texts, each written once and raised by name.
// "%1", "%2" ... stand for the arguments in order.
#include "platform/os/MessageText.h"

namespace kavel::text {

// T(Name, "text")
#define KAVEL_TEXT_TEXTS(T)                                                             \
  T(NotAnInteger, "'%1' is not a valid integer value")                                  \
  T(NotAFloat, "'%1' is not a valid floating point value")                              \
  T(NotADate, "'%1' is not a valid date")                                               \
  T(NotATime, "'%1' is not a valid time")                                               \
  T(NotADateTime, "'%1' is not a valid date and time")                                  \
  T(InvalidDateEncode, "Invalid argument to date encode")                               \
  T(InvalidTimeEncode, "Invalid argument to time encode")                               \
  T(CollatorCannotSetAttribute, "collator: cannot set attribute: %1")                   \
  T(CollatorCannotOpen, "collator: cannot open the Spanish collation: %1")              \
  T(CollatorNoSpanishData, "collator: ICU has no Spanish collation data")               \
  T(CollatorStringTooLong, "collator: string too long")                                 \
  T(ScientificPictureUnsupported, "Scientific number pictures are not supported: '%1'") \
  T(CannotFormatNonFinite, "Cannot format a non-finite value with '%1'")

// The one expansion of the list, under the names TextText and TextMessage. A new entry goes into
// KAVEL_TEXT_TEXTS with a backslash ending each line but the last, and this expansion then covers
// it.
KAVEL_TEXT_LIST(TextText, TextMessage, KAVEL_TEXT_TEXTS)

}  // namespace kavel::text
