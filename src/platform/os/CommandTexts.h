#pragma once
// The texts that the command-line programs (kdx, ppv and the ledger's
// commands) share for their arguments and their files, each written once.
// "%1", "%2" ... stand for the arguments in order.
#include "platform/os/MessageText.h"

namespace kavel::os {

// T(Name, "text")
#define KAVEL_COMMAND_TEXTS(T)               \
  T(UnknownOption, "unknown option %1")      \
  T(CannotOpen, "cannot open %1")            \
  T(CannotOpenBecause, "cannot open %1: %2") \
  T(CannotRead, "cannot read %1")            \
  T(CannotWrite, "cannot write %1")

KAVEL_TEXT_LIST(CommandText, CommandMessage, KAVEL_COMMAND_TEXTS)

}  // namespace kavel::os
