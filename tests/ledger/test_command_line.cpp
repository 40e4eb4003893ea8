/*
 * Tests ParseCommandLine in two ways: each case lists several orderings of the same arguments, and
 * every ordering must parse into a TCommandLine that passes that case's checks, while each
 * malformed command line must throw EUsageError with an exact message. Parse answers the parser's
 * "does this path exist" question from a set of names, so a test decides which words count as
 * existing files.
 */
#include <gtest/gtest.h>

#include <set>

#include "ledger/CommandLine.h"

namespace kavel::ledger {
namespace {

// Turns a braced list of literals into the std::string vector that ParseCommandLine takes, so each
// case fits on one line.
std::vector<std::string> Words(std::initializer_list<const char*> words) { return {words.begin(), words.end()}; }

// Only names in `files` exist; with the default empty set, no word is taken for an existing file.
TCommandLine Parse(const std::vector<std::string>& args, const std::set<std::string>& files = {}) {
  return ParseCommandLine(args, [&](const std::string& p) { return files.count(p) != 0; });
}

// Each option stands anywhere: the same command is read from every order.
TEST(CommandLine, OptionsInAnyOrderGiveTheSameCommand) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> orders;
    // Runs once for every order, so it may only state what all orders of its case must share.
    std::function<void(const TCommandLine&)> check;
  };
  const Case cases[] = {
      {"list-loans with --data",
       {Words({"--list-loans", "--data", "/l"}), Words({"--data", "/l", "--list-loans"})},
       [](const TCommandLine& c) {
         EXPECT_EQ(c.command, TCommand::listLoans);
         EXPECT_EQ(c.data, "/l");
       }},
      {"notes with an output, --data and rich text",
       {Words({"--notes", "4:2", "--pdf", "o.pdf", "--data", "/l", "r.rtf"}),
        Words({"--data", "/l", "--notes", "4:2", "--pdf", "o.pdf", "r.rtf"}),
        Words({"r.rtf", "--pdf", "o.pdf", "--data", "/l", "--notes", "4:2"})},
       [](const TCommandLine& c) {
         EXPECT_EQ(c.command, TCommand::notes);
         EXPECT_EQ(c.clientId, 4);
         EXPECT_EQ(c.loan, 2);
         EXPECT_EQ(c.output, TNotesOutput::pdf);
         EXPECT_EQ(c.target, "o.pdf");
         EXPECT_EQ(c.data, "/l");
         EXPECT_EQ(c.freeArgument, "r.rtf");
       }},
      {"--print takes a printer but not the rich-text file",
       {Words({"--notes", "1", "--print", "r.rtf"}), Words({"--print", "r.rtf", "--notes", "1"})},
       [](const TCommandLine& c) {
         // r.rtf exists in this test, so it becomes the free argument and --print is left without
         // a printer; "PDF" in the next case names no file and becomes the target.
         EXPECT_EQ(c.output, TNotesOutput::print);
         EXPECT_EQ(c.target, "");
         EXPECT_EQ(c.freeArgument, "r.rtf");
       }},
      {"--print with a printer",
       {Words({"--notes", "1", "--print", "PDF"}), Words({"--print", "PDF", "--notes", "1"})},
       [](const TCommandLine& c) { EXPECT_EQ(c.target, "PDF"); }},
      {"installment with a negative rate",
       {Words({"--installment", "10000", "-5"})},
       [](const TCommandLine& c) {
         // After --installment, "-5" is read as the rate and not as an option, unlike "-x", which
         // the error cases reject as unknown.
         EXPECT_EQ(c.command, TCommand::installment);
         EXPECT_EQ(c.capital, "10000");
         EXPECT_EQ(c.rate, "-5");
       }},
      {"create-ledger",
       {Words({"--create-ledger", "/n", "--demo"}), Words({"--demo", "/n", "--create-ledger"}),
        Words({"--demo", "--data", "/n", "--create-ledger"})},
       [](const TCommandLine& c) {
         // In the third order, the folder comes after --data and must still arrive in
         // freeArgument.
         EXPECT_EQ(c.command, TCommand::createLedger);
         EXPECT_EQ(c.freeArgument, "/n");
         EXPECT_TRUE(c.demo);
         EXPECT_FALSE(c.ifMissing);
       }},
      {"the window",
       {Words({"--data", "/l", "r.rtf"}), Words({"r.rtf", "--data", "/l"})},
       [](const TCommandLine& c) {
         EXPECT_EQ(c.command, TCommand::window);
         EXPECT_EQ(c.data, "/l");
         EXPECT_EQ(c.freeArgument, "r.rtf");
       }},
  };
  for (const auto& c : cases)
    for (const auto& order : c.orders) {
      std::string line;
      for (const auto& w : order) line += w + " ";
      // Names the case and the exact argument order, so a failure shows which ordering broke.
      SCOPED_TRACE(std::string(c.what) + ": " + line);
      // Every order is parsed with r.rtf as the only existing file.
      c.check(Parse(order, {"r.rtf"}));
    }
}

TEST(CommandLine, WhatDoesNotParseSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {Words({"--list-loans", "--bogus"}), "unknown option --bogus"},
      {Words({"-x"}), "unknown option -x"},
      {Words({"--notes", "1", "--list-loans", "--pdf", "o"}), "give one command, not both --notes and --list-loans"},
      {Words({"--notes", "1"}), "say where the pages go: --pdf, --tiff, --ppv or --print"},
      {Words({"--notes"}), "--notes needs a client id"},
      {Words({"--notes", "x", "--pdf", "o"}), "the client id must be a whole number from 1, not 'x'"},
      {Words({"--notes", "1:0", "--pdf", "o"}), "the loan number must be a whole number from 1, not '0'"},
      {Words({"--notes", "1", "--pdf"}), "--pdf needs a file name"},
      {Words({"--notes", "1", "--pdf", "--data", "/l"}), "--pdf needs a file name"},
      {Words({"--notes", "1", "--pdf", "a", "--tiff", "b"}), "give one of --pdf, --tiff, --ppv and --print"},
      {Words({"--list-loans", "--data"}), "--data needs a folder"},
      {Words({"--data", "/a", "--data", "/b"}), "--data is given twice"},
      {Words({"--list-loans", "extra"}), "--list-loans takes no file: 'extra'"},
      {Words({"--data", "/l", "--pdf", "o.pdf"}), "--pdf goes with --notes"},
      {Words({"--list-loans", "--demo"}), "--demo goes with --create-ledger"},
      {Words({"--installment", "1"}), "--installment needs a capital and a rate"},
      {Words({"a.rtf", "b.rtf"}), "one file or folder at most, not both 'a.rtf' and 'b.rtf'"},
  };
  // Each case must throw EUsageError; any other exception escapes the loop and gtest reports it as
  // a failure of the test.
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.args) line += w + " ";
    SCOPED_TRACE(line);
    try {
      Parse(c.args);
      // Reached only when Parse accepted arguments that should have been refused.
      ADD_FAILURE() << "parsed";
    } catch (const EUsageError& e) {
      // The whole message must match, not just its beginning.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace kavel::ledger
