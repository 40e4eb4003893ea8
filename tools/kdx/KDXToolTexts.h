#pragma once
// The kdx tool's error texts, each written once and raised by name; the
// texts it shares with the other command-line programs are in
// platform/os/CommandTexts.h. "%1", "%2" ... stand for the arguments in order.
#include "platform/os/MessageText.h"

namespace kdx::tool {

// T(Name, "text")
#define KDX_TOOL_TEXTS(T)                                                                    \
  T(WrongArguments, "wrong arguments")                                                       \
  T(ExactlyOneFile, "exactly one FILE is needed")                                            \
  T(BadTableName, "table name: %1")                                                          \
  T(CannotWriteOutput, "cannot write the output")                                            \
  T(FieldTwice, "the field %1 comes twice")                                                  \
  T(TableExists, "the table %1 exists already; leave out --create to append to it")          \
  T(NoFieldCreate, "the table %1 has no field '%2' (a header of name:type is for --create)") \
  T(NoField, "the table %1 has no field '%2'")                                               \
  T(TableLocked, "the table %1 stayed locked by another process")                            \
  T(DayNumberNotDate, "day number %1 is not a date")                                         \
  T(TextHoldsNul, "the text holds a NUL character")                                          \
  T(NoCp1252Code, "the character %1 has no Windows-1252 code")

KAVEL_TEXT_LIST(ToolText, ToolMessage, KDX_TOOL_TEXTS)

}  // namespace kdx::tool
