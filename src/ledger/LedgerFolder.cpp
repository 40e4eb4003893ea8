/*
 * Chooses the folder the ledger lives in, always returned with a trailing slash. The order is: the
 * --data value; then the program's folder, if all three ledger files are regular files there; then
 * XDG_DATA_HOME plus kavel/, if absolute; then HOME plus .local/share/kavel/, if absolute;
 * otherwise an error. The two-argument overload connects this search to the real environment and
 * file system, which the first overload takes as functions.
 */
#include "ledger/LedgerFolder.h"

#include <sys/stat.h>

#include <cstdlib>

#include "ledger/LedgerTables.h"

namespace kavel::ledger {

namespace {

// back() needs non-empty text, and each call in this file checks for that first. Example: '/data'
// becomes '/data/'.
std::string WithSlash(std::string folder) {
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string LedgerFolder(const TLedgerFolderSources& sources) {
  if (sources.dataOption) {
    if (sources.dataOption->empty()) throw ELedgerFolderError("--data needs a folder");
    return WithSlash(*sources.dataOption);
  }
  // An empty program folder skips this step, and so does one missing file.
  bool beside = !sources.programFolder.empty();
  for (const char* name : kLedgerFileNames)
    beside = beside && sources.fileExists(WithSlash(sources.programFolder) + name);
  if (beside) return WithSlash(sources.programFolder);
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (const auto xdg = sources.environment("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return WithSlash(*xdg) + "kavel/";
  if (const auto home = sources.environment("HOME"); home && !home->empty() && home->front() == '/')
    return WithSlash(*home) + ".local/share/kavel/";
  throw ELedgerFolderError("Cannot find a folder for the ledger: HOME is not set; give one with --data DIR");
}

std::string LedgerFolder(const std::optional<std::string>& dataOption, const std::string& programFolder) {
  return LedgerFolder({dataOption, programFolder,
                       [](const char* name) -> std::optional<std::string> {
                         const char* value = std::getenv(name);
                         return value ? std::optional<std::string>(value) : std::nullopt;
                       },
                       [](const std::string& path) {
                         struct stat st {};
                         // Only regular files count; a folder with a ledger file's name does not.
                         return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
                       }});
}

}  // namespace kavel::ledger
