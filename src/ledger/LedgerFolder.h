#pragma once
// Where the ledger's three database files live. An installed program's
// folder is not writable, so the files beside the program are used only when
// they are already there (a copied, portable ledger); otherwise the user's
// data folder. Qt-free, so the headless commands and tests share it.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace kavel::ledger {

struct TLedgerFolderSources {
  // `--data DIR` from the command line, when given.
  std::optional<std::string> dataOption;
  // The program's folder, ending in '/'.
  std::string programFolder;
  // The environment and the file system (tests replace both).
  std::function<std::optional<std::string>(const char* name)> environment;
  std::function<bool(const std::string& path)> fileExists;
};

class ELedgerFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder, ending in '/': `--data DIR`; else the program's folder when
// all three ledger files are in it; else $XDG_DATA_HOME/kavel (an absolute
// XDG_DATA_HOME only), else $HOME/.local/share/kavel. ELedgerFolderError
// when none can be named (an empty --data, no usable home).
std::string LedgerFolder(const TLedgerFolderSources& sources);

// The same over the real environment and file system.
std::string LedgerFolder(const std::optional<std::string>& dataOption, const std::string& programFolder);

}  // namespace kavel::ledger
