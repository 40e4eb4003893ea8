#pragma once
// The ledger on its three encrypted database files: one database component
// and one table dataset per list, and the creation of a new ledger.
#include <memory>
#include <string>

#include "ledger/LedgerTables.h"

namespace kavel::ledger {

// The password and connection limit every ledger file has.
inline constexpr const char* kLedgerPassword = "51370319";
inline constexpr int kLedgerMaxConnections = 20;

std::unique_ptr<TLedgerTables> CreateKDXLedgerTables();

class ELedgerCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Makes the three files with their tables in `folder` (created when
// missing), with the demo agents, clients and loans when `demo`. Never
// replaces a file: when any of the three exists nothing is made and
// ELedgerCreateError names it; a failure part way removes the files this
// call made.
void CreateLedger(const std::string& folder, bool demo);

// Whether the three files are in `folder`.
bool LedgerExists(const std::string& folder);

}  // namespace kavel::ledger
