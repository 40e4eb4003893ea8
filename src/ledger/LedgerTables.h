#pragma once
// The ledger's three databases and their tables, as the window sees them:
// each database is opened on its file in the program's folder, then its
// table. The window does not know whether the tables live in database
// files or in memory.
#include <memory>
#include <string>

#include "platform/dataset/DataSet.h"

namespace kavel::ledger {

enum TLedgerList { llAgentes = 0, llClientes = 1, llPrestamos = 2 };

// The files beside the program, one per list.
inline constexpr const char* kLedgerFileNames[3] = {"Kavel.kdx", "VivIv.kdx", "SFX4.kdx"};
inline constexpr const char* kLedgerTableNames[3] = {"Agente", "Clientes", "Prestamos"};

class TLedgerTables {
 public:
  virtual ~TLedgerTables() = default;
  // Points the list's database at `folder` + its file name and opens it.
  virtual void OpenDatabase(TLedgerList list, const std::string& folder) = 0;
  virtual dataset::TIndexedDataSet& Table(TLedgerList list) = 0;
  // True when another program holds the files and they opened read-only.
  virtual bool ReadOnly() const { return false; }
  // "Buscar": moves the list to the first record whose `field` begins with
  // `text`, case folded (the engine's case-insensitive partial match), or
  // with `next` to the first such record after the current one. False, and
  // the list where it was, when there is none.
  virtual bool Find(TLedgerList list, const std::string& field, const std::string& text, bool next);
};

// Whether `value` begins with `text`, case folded as the engine's
// case-insensitive comparison folds it (accents count).
bool BeginsWith(const std::string& value, const std::string& text);

// The first record after the current one (or from the first, unless
// `afterCurrent`) whose `field` begins with `text`, found by reading the
// records in the list's order without its controls or scroll events; the
// list moves there as a user's move. False, and the list where it was, when
// there is none.
bool FindByReading(dataset::TDataSet& table, const std::string& field, const std::string& text, bool afterCurrent);

// Tables held in memory with a few demo agents, clients and loans: a test
// aid, so the window's tests need no files.
std::unique_ptr<TLedgerTables> CreateDemoLedgerTables();
// The demo records of one list, appended and posted one by one (agents and
// clients take the keys 1, 2, ... of fresh tables, which the clients and
// loans refer to).
void AppendDemoRecords(TLedgerList list, dataset::TDataSet& table);

}  // namespace kavel::ledger
