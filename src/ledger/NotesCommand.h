#pragma once
// The lender's end-of-day commands, run without a window (the command line
// is in CommandLine.h):
//   --notes writes or prints the 14 pages of the client's N-th loan (N counts
//     the client's loans in index order, 1 by default);
//   --list-loans prints one tab-separated line per loan: client id, N,
//     client, agent, start date, capital, rate, installment. A loan whose
//     figures cannot be made is listed with the reason in parentheses in
//     place of its installment, and the reason goes to stderr too.
// Exit status 0 on success, 1 with the reason on stderr on failure. They
// never show a dialog: what the ledger would put in a message box goes to
// stderr.
#include "ledger/CommandLine.h"

namespace kavel::ledger {

int RunHeadless(const TCommandLine& line, int argc, char** argv);

}  // namespace kavel::ledger
