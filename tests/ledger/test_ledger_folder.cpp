/*
 * Checks how LedgerFolder picks the ledger's data folder from four sources: a --data option, the
 * program's own folder, an environment lookup and a file-exists test. Each case feeds these
 * sources through TLedgerFolderSources and compares the folder it returns, which always ends in
 * one slash. The second test checks that when no source names a folder, an ELedgerFolderError is
 * thrown whose message mentions --data.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ledger/LedgerFolder.h"

namespace kavel::ledger {
namespace {

TEST(LedgerFolder, OptionThenFilesBesideTheProgramThenTheUsersDataFolder) {
  const std::set<std::string> allBeside = {"/opt/kavel/Kavel.kdx", "/opt/kavel/VivIv.kdx", "/opt/kavel/SFX4.kdx"};
  const std::set<std::string> twoBeside = {"/opt/kavel/Kavel.kdx", "/opt/kavel/VivIv.kdx"};
  const std::map<std::string, std::string> homeOnly = {{"HOME", "/home/ana"}};
  const std::map<std::string, std::string> withXdg = {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/data/ana"}};
  // "data" does not start with a slash, so the case below expects it to be skipped in favour of
  // HOME.
  const std::map<std::string, std::string> relativeXdg = {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "data"}};
  struct Case {
    const char* what;
    std::optional<std::string> option;
    std::set<std::string> files;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // The folder beside the program wins only when all three .kdx files exist there; with two of
  // them the choice falls through to XDG_DATA_HOME plus "kavel/".
  const Case cases[] = {
      {"--data wins over files beside the program", "/srv/ledger", allBeside, withXdg, "/srv/ledger/"},
      {"--data keeps a trailing slash single", "/srv/ledger/", {}, homeOnly, "/srv/ledger/"},
      {"all three files beside the program", std::nullopt, allBeside, withXdg, "/opt/kavel/"},
      {"two of three beside: the user's folder", std::nullopt, twoBeside, withXdg, "/data/ana/kavel/"},
      {"XDG_DATA_HOME", std::nullopt, {}, withXdg, "/data/ana/kavel/"},
      {"no XDG_DATA_HOME: ~/.local/share", std::nullopt, {}, homeOnly, "/home/ana/.local/share/kavel/"},
      {"a relative XDG_DATA_HOME is ignored", std::nullopt, {}, relativeXdg, "/home/ana/.local/share/kavel/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both lambdas capture the current case by reference, so each iteration sees only its own
    // environment and files.
    const TLedgerFolderSources sources{c.option, "/opt/kavel/",
                                       [&](const char* name) -> std::optional<std::string> {
                                         const auto it = c.env.find(name);
                                         // A name absent from the map reads as unset, as an
                                         // environment variable would be.
                                         return it == c.env.end() ? std::nullopt
                                                                  : std::optional<std::string>(it->second);
                                       },
                                       [&](const std::string& path) { return c.files.count(path) > 0; }};
    EXPECT_EQ(LedgerFolder(sources), c.expected);
  }
}

TEST(LedgerFolder, NoFolderToNameIsAnError) {
  const auto noEnv = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  const auto noFiles = [](const std::string&) { return false; };
  // An empty --data value is not taken as a folder: with no HOME either, it throws.
  EXPECT_THROW(LedgerFolder({std::string(), "/opt/kavel/", noEnv, noFiles}), ELedgerFolderError);
  try {
    LedgerFolder({std::nullopt, "/opt/kavel/", noEnv, noFiles});
    ADD_FAILURE() << "a folder was named without a home";
  } catch (const ELedgerFolderError& e) {
    // The message must point the user at --data as the way out.
    EXPECT_NE(std::string(e.what()).find("--data"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kavel::ledger
