/*
 * Defines the print layer's message texts as a single list in which each T(Name, "text") entry
 * pairs a name with its wording. The list is expanded by KAVEL_TEXT_LIST together with the names
 * PrintText and PrintMessage, so callers raise a message by its name and its text lives only here.
 */
#pragma once
// The print layer's error texts, each written once and raised by name.
// "%1", "%2" ... stand for the arguments in order.
#include "platform/os/MessageText.h"

namespace kavel::print {

// T(Name, "text")
#define KAVEL_PRINT_TEXTS(T)                                                           \
  T(NoPrinterInstalled, "No printer is installed")                                     \
  T(NoPrinterNamed, "There is no printer named \"%1\"")                                \
  T(CannotReachServer, "Cannot reach the print server for \"%1\"")                     \
  T(PaperCannotChangeWhilePrinting, "The paper cannot change while a job is printing") \
  T(JobAlreadyOpen, "A print job is already open on \"%1\"")                           \
  T(CannotCreateSpoolFile, "Cannot create the spool file in %1: %2")                   \
  T(CannotOpenSpoolFile, "Cannot open the spool file %1")                              \
  T(SheetDoesNotFitSpoolFile, "The sheet size does not fit the spool file")            \
  T(CannotWriteSpoolFile, "Cannot write the spool file %1")                            \
  T(CannotWriteSpoolFileBecause, "Cannot write the spool file %1: %2")                 \
  T(NoPrintJobOpen, "No print job is open")                                            \
  T(CannotAddSheet, "Cannot add a sheet to the spool file %1")                         \
  T(CannotFinishSpoolFile, "Cannot finish the spool file %1")                          \
  T(CannotHandJobToQueue, "Cannot hand the job to \"%1\"")

// Adding a message means adding one T line to the list above; its %1, %2 placeholders are filled
// in order from the arguments given when it is raised.
KAVEL_TEXT_LIST(PrintText, PrintMessage, KAVEL_PRINT_TEXTS)

}  // namespace kavel::print
