#pragma once
// The program's command line. Every option may stand anywhere on the line;
// what is not an option is the one free argument of the command (the
// rich-text file, or the folder of --create-ledger). Qt-free, so the parse
// is tested without starting the program.
//
//   kavel [--data DIR] [RICH-TEXT-FILE]                       the ledger window
//   kavel --installment CAPITAL RATE                          a loan's figures
//   kavel --create-ledger [DIR] [--demo] [--if-missing]       a new ledger
//   kavel --list-loans [--data DIR]                           the loans, one a line
//   kavel --notes CLIENT-ID[:N] (--pdf OUT | --tiff OUT | --ppv OUT | --print [PRINTER])
//         [--data DIR] [RICH-TEXT-FILE]                       one loan's pages
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavel::ledger {

enum class TCommand { window, installment, createLedger, listLoans, notes };
enum class TNotesOutput { none, pdf, tiff, ppv, print };

struct TCommandLine {
  TCommand command = TCommand::window;
  std::optional<std::string> data;  // --data DIR
  std::string freeArgument;         // RICH-TEXT-FILE, or the folder of --create-ledger
  // --installment
  std::string capital, rate;
  // --create-ledger
  bool demo = false, ifMissing = false;
  // --notes
  int clientId = 0;
  int loan = 1;
  TNotesOutput output = TNotesOutput::none;
  std::string target;  // the output file, or the printer queue (empty: the default one)
};

// A command line that does not parse; its text says why.
class EUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The usage text printed after an EUsageError.
extern const char* const kUsage;

// `args` are the arguments after the program's name. `isFile` decides
// whether the word after --print is a printer or the rich-text file.
TCommandLine ParseCommandLine(const std::vector<std::string>& args,
                              const std::function<bool(const std::string&)>& isFile);

}  // namespace kavel::ledger
