#pragma once
// The print layer's error texts, each written once and raised by name.
// "%1", "%2" ... stand for the arguments in order.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kavel::print {

// T(Name, "text")
#define KAVEL_PRINT_TEXTS(T)                                                           \
  T(NoPrinterInstalled, "No printer is installed")                                     \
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

enum class PrintText {
#define KAVEL_PRINT_TEXT_ID(name, text) name,
  KAVEL_PRINT_TEXTS(KAVEL_PRINT_TEXT_ID)
#undef KAVEL_PRINT_TEXT_ID
};

// The text with its placeholders replaced; a placeholder without an
// argument stays as it is, so a wrong count shows in the message.
inline std::string PrintMessage(PrintText id, std::initializer_list<std::string_view> args = {}) {
  static constexpr std::array kTexts = {
#define KAVEL_PRINT_TEXT_STRING(name, text) std::string_view(text),
      KAVEL_PRINT_TEXTS(KAVEL_PRINT_TEXT_STRING)
#undef KAVEL_PRINT_TEXT_STRING
  };
  const std::string_view text = kTexts[static_cast<std::size_t>(id)];
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const auto n = static_cast<std::size_t>(text[i + 1] - '1');
      if (n < args.size()) {
        out.append(args.begin()[n]);
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace kavel::print
