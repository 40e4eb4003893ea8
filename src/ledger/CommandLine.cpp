/*
 * Turns the words after the program's name into one TCommandLine, or throws EUsageError with the
 * reason they do not fit. ParseCommandLine walks the words once, from left to right. Command words
 * set the command through a guard that allows only one. Options that need a value take the next
 * word, and the first plain word becomes the free argument. Options that belong to one command are
 * collected as they pass and checked only after the walk, because an option may come before its
 * command; a final switch then applies each command's own rules.
 */
#include "ledger/CommandLine.h"

#include <charconv>

#include "platform/os/CommandTexts.h"

namespace kavel::ledger {

const char* const kUsage =
    "usage: kavel [--data DIR] [RICH-TEXT-FILE]\n"
    "       kavel --installment CAPITAL RATE\n"
    "       kavel --create-ledger [DIR] [--demo] [--if-missing]\n"
    "       kavel --list-loans [--data DIR]\n"
    "       kavel --notes CLIENT-ID[:N] (--pdf OUT.pdf | --tiff OUT.tif | --ppv OUT.ppv | --print [PRINTER])\n"
    "             [--data DIR] [RICH-TEXT-FILE]\n";

namespace {

// Names a command as the user types it, for error messages. The window has no option of its own,
// so it is named in words.
const char* CommandName(TCommand c) {
  switch (c) {
    case TCommand::installment: return "--installment";
    case TCommand::createLedger: return "--create-ledger";
    case TCommand::listLoans: return "--list-loans";
    case TCommand::notes: return "--notes";
    case TCommand::window: break;
  }
  return "the window";
}

// Accepts the text only if all of it is a number of at least 1. from_chars stops at the first
// non-digit, so ptr != end rejects '12x', and an out-of-range value sets ec. Example: '0' parses
// but fails n < 1, and '+3' fails because from_chars takes no plus sign.
int PositiveNumber(const std::string& text, const std::string& what) {
  int n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr != end || n < 1)
    throw EUsageError(what + " must be a whole number from 1, not '" + text + "'");
  return n;
}

// A lone '-' is a plain word, so it can be the free argument.
bool IsOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args,
                              const std::function<bool(const std::string&)>& isFile) {
  TCommandLine c;
  // Needed because c.command starts as window, which no word selects.
  bool commandGiven = false;
  bool freeGiven = false;
  std::vector<std::string> ledgerFlags;    // options only --create-ledger takes
  std::vector<std::string> notesOptions;   // options only --notes takes
  // A second command word is an error naming both, even when it is the same command repeated.
  const auto command = [&](TCommand which) {
    if (commandGiven)
      throw EUsageError(std::string("give one command, not both ") + CommandName(c.command) + " and " +
                        CommandName(which));
    c.command = which;
    commandGiven = true;
  };
  // The word after an option that needs one, taken as it stands: a rate
  // may be negative, a file name may begin with a dash.
  const auto value = [&](std::size_t& i, const std::string& option, const std::string& what) -> std::string {
    // Fails when the option is the last word. Otherwise i moves onto the word taken, so the loop
    // skips it.
    if (i + 1 >= args.size()) throw EUsageError(option + " needs " + what);
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--installment") {
      command(TCommand::installment);
      // The capital and the rate are taken in that order and neither is checked as a number here;
      // a missing rate gets the same message as a missing capital.
      c.capital = value(i, arg, "a capital and a rate");
      c.rate = value(i, arg, "a capital and a rate");
    } else if (arg == "--create-ledger") {
      command(TCommand::createLedger);
    } else if (arg == "--list-loans") {
      command(TCommand::listLoans);
    } else if (arg == "--notes") {
      command(TCommand::notes);
      const std::string id = value(i, arg, "a client id");
      // '7' gives client 7 and leaves loan at its default of 1, while '7:2' gives loan 2. An empty
      // part, as in ':2' or '7:', fails PositiveNumber, and so does '7:2:3', because the part
      // after the colon is '2:3'.
      const std::size_t colon = id.find(':');
      c.clientId = PositiveNumber(id.substr(0, colon), "the client id");
      if (colon != std::string::npos) c.loan = PositiveNumber(id.substr(colon + 1), "the loan number");
    } else if (arg == "--data") {
      // A second --data is refused even when it names the same folder.
      if (c.data) throw EUsageError("--data is given twice");
      c.data = value(i, arg, "a folder");
    } else if (arg == "--demo" || arg == "--if-missing") {
      (arg == "--demo" ? c.demo : c.ifMissing) = true;
      // Remembered so that the flag can be refused after the walk if the command is not
      // --create-ledger.
      ledgerFlags.push_back(arg);
    } else if (arg == "--pdf" || arg == "--tiff" || arg == "--ppv" || arg == "--print") {
      // Only one output is kept; a second output option is an error even when it repeats the
      // first.
      if (c.output != TNotesOutput::none) throw EUsageError("give one of --pdf, --tiff, --ppv and --print");
      notesOptions.push_back(arg);
      if (arg == "--print") {
        c.output = TNotesOutput::print;
        // The printer is optional: the word after it names one unless it is
        // an option or the rich-text file.
        if (i + 1 < args.size() && !IsOption(args[i + 1]) && !isFile(args[i + 1])) c.target = args[++i];
      } else {
        c.output = arg == "--pdf" ? TNotesOutput::pdf : arg == "--tiff" ? TNotesOutput::tiff : TNotesOutput::ppv;
        c.target = value(i, arg, "a file name");
        // Empty text or text starting with '--' is taken as a missing file name. A name starting
        // with a single dash, such as '-out.pdf', is accepted.
        if (c.target.empty() || c.target.rfind("--", 0) == 0) throw EUsageError(arg + " needs a file name");
      }
    } else if (IsOption(arg)) {
      throw EUsageError(os::CommandMessage(os::CommandText::UnknownOption, {arg}));
    } else if (!freeGiven) {
      c.freeArgument = arg;
      freeGiven = true;
    } else {
      // The free word already taken is named along with the new one.
      throw EUsageError("one file or folder at most, not both '" + c.freeArgument + "' and '" + arg + "'");
    }
  }
  // Only the first stray flag is named.
  if (!ledgerFlags.empty() && c.command != TCommand::createLedger)
    throw EUsageError(ledgerFlags.front() + " goes with --create-ledger");
  if (!notesOptions.empty() && c.command != TCommand::notes)
    throw EUsageError(notesOptions.front() + " goes with --notes");
  switch (c.command) {
    case TCommand::notes:
      if (c.output == TNotesOutput::none) throw EUsageError("say where the pages go: --pdf, --tiff, --ppv or --print");
      break;
    case TCommand::installment:
    case TCommand::listLoans:
      // Neither command takes a free word. Only --installment refuses --data, so --list-loans can
      // read a given folder.
      if (freeGiven) throw EUsageError(std::string(CommandName(c.command)) + " takes no file: '" + c.freeArgument + "'");
      if (c.command == TCommand::installment && c.data) throw EUsageError("--installment takes no --data");
      break;
    case TCommand::createLedger:
      // The folder may be given either way, but once.
      if (freeGiven && c.data) throw EUsageError("give the new ledger's folder once");
      // From here on the folder is in freeArgument, whichever way it came, and data keeps its own
      // copy.
      if (c.data) c.freeArgument = *c.data;
      break;
    // The window accepts the free argument and --data as they stand.
    case TCommand::window: break;
  }
  return c;
}

}  // namespace kavel::ledger
