#pragma once
// The lender's end-of-day commands, run without a window:
//   kavel --notes CLIENT-ID[:N] (--pdf OUT | --tiff OUT | --ppv OUT | --print [PRINTER]) [RICH-TEXT-FILE]
//     writes or prints the 14 pages of the client's N-th loan (N counts the
//     client's loans in index order, 1 by default);
//   kavel --list-loans
//     prints one tab-separated line per loan: client id, N, client, agent,
//     start date, capital, rate, installment.
// Exit status 0 on success, 1 with the error's text on failure, 2 for a
// command line that does not parse.
namespace kavel::ledger {

bool IsHeadlessCommand(int argc, char** argv);
int RunHeadless(int argc, char** argv);

}  // namespace kavel::ledger
