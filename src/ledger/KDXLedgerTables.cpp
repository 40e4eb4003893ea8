/*
 * Keeps the ledger in three database files, one per list; each file is opened through its own
 * database component, with one table on it. This file also creates new ledgers. The constructor
 * makes all the components, and OpenDatabase points a list's database at its file in the given
 * folder and its table at that file's table. The table is marked read-only when the database
 * opened that way. LedgerExists and CreateLedger append the names in kLedgerFileNames to the
 * folder exactly as given, so the folder must end in a slash.
 */
#include "ledger/KDXLedgerTables.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "db/components/KDXDatabase.h"
#include "db/components/KDXSessions.h"
#include "db/components/KDXTable.h"

namespace kavel::ledger {
namespace {

using dataset::TFieldType;
using dataset::TIndexOption;

// Any kind of entry counts, since the mode is not checked. A stat failure of any kind, such as no
// permission, reads as absent.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The components of one list, set up as the ledger's files want them:
// the database name is the file's name, single-user, not exclusive.
void SetUpDatabase(kdx::TKDXDatabase& db, TLedgerList list, const std::string& folder) {
  db.SetDatabaseName(kLedgerFileNames[list]);
  db.SetDatabaseFileName(folder + kLedgerFileNames[list]);
  db.SetPassword(kLedgerPassword);
  db.SetMaxConnections(kLedgerMaxConnections);
  db.SetMultiUser(false);
  db.SetExclusive(false);
}

void SetUpTable(kdx::TKDXTable& t, TLedgerList list) {
  // The table finds its database by this name, which SetUpDatabase gave the database.
  t.SetDatabaseName(kLedgerFileNames[list]);
  t.SetTableName(kLedgerTableNames[list]);
}

void DefineTable(kdx::TKDXTable& t, TLedgerList list) {
  auto& f = t.FieldDefs();
  auto& i = t.IndexDefs();
  // Cleared first, so defining a table twice does not add the fields again.
  f.Clear();
  i.Clear();
  switch (list) {
    case llAgentes:
      f.Add("Key", TFieldType::ftAutoInc);
      f.Add("Nombre", TFieldType::ftString, 125);
      f.Add("CLABE", TFieldType::ftString, 100);
      f.Add("Ciudad", TFieldType::ftString, 200);
      f.Add("Empresa", TFieldType::ftString, 125);
      f.Add("Slogan", TFieldType::ftString, 125);
      // Agents and clients get primary keys on their auto-increment fields; loans have only an
      // index on the client number.
      i.Add("PK", "Key", {TIndexOption::ixPrimary});
      break;
    case llClientes:
      f.Add("Key", TFieldType::ftInteger);
      f.Add("Id", TFieldType::ftAutoInc);
      f.Add("Nombre", TFieldType::ftString, 125);
      f.Add("Movil", TFieldType::ftString, 50);
      f.Add("Direccion", TFieldType::ftString, 200);
      i.Add("PK", "Id", {TIndexOption::ixPrimary});
      i.Add("ByKey", "Key");
      break;
    case llPrestamos:
      f.Add("Id", TFieldType::ftInteger);
      f.Add("FechaInicial", TFieldType::ftDate);
      f.Add("Capital", TFieldType::ftInteger);
      f.Add("Interes", TFieldType::ftFloat);
      i.Add("ById", "Id");
      break;
  }
}

class KDXLedgerTables : public TLedgerTables {
 public:
  KDXLedgerTables() {
    kdx::InitializeKDXEngine();
    for (TLedgerList list : {llAgentes, llClientes, llPrestamos}) {
      FDatabases[list] = std::make_unique<kdx::TKDXDatabase>();
      // Each table is constructed with 't' followed by its table name.
      FTables[list] = std::make_unique<kdx::TKDXTable>(std::string("t") + kLedgerTableNames[list]);
    }
  }
  ~KDXLedgerTables() override {
    // Tables first: a database closes the data sets still on it.
    for (auto& t : FTables) t->Close();
    for (auto& d : FDatabases) d->Close();
  }

  void OpenDatabase(TLedgerList list, const std::string& folder) override {
    kdx::TKDXDatabase& db = *FDatabases[list];
    SetUpDatabase(db, list, folder);
    db.Open();
    SetUpTable(*FTables[list], list);
    // Read after Open, so the table takes the mode the database actually opened with.
    FTables[list]->SetReadOnly(db.ReadOnly());
  }

  dataset::TIndexedDataSet& Table(TLedgerList list) override { return *FTables[list]; }

  // The first match is the engine's own search, which reads the records'
  // pages without loading them into the data set; the next one is read on
  // from the current record, which the engine's search cannot start from.
  bool Find(TLedgerList list, const std::string& field, const std::string& text, bool next) override {
    kdx::TKDXTable& t = *FTables[list];
    // A next search, an inactive table and an empty table all go to FindByReading. A first search
    // on an open table with records uses Locate, case-insensitive, matching text at the start of
    // the field.
    if (next || !t.Active() || t.IsEmpty()) return FindByReading(t, field, text, next);
    return t.Locate(field, {text}, {kdx::TLocateOption::loCaseInsensitive, kdx::TLocateOption::loPartialKey});
  }

  bool ReadOnly() const override {
    // Databases that are not connected do not count, so this is false before any list is opened.
    for (const auto& d : FDatabases)
      if (d->Connected() && d->ReadOnly()) return true;
    return false;
  }

 private:
  std::array<std::unique_ptr<kdx::TKDXDatabase>, 3> FDatabases;
  std::array<std::unique_ptr<kdx::TKDXTable>, 3> FTables;
};

}  // namespace

std::unique_ptr<TLedgerTables> CreateKDXLedgerTables() { return std::make_unique<KDXLedgerTables>(); }

bool LedgerExists(const std::string& folder) {
  // All three files must be there; one missing file makes this false.
  for (const char* name : kLedgerFileNames)
    if (!FileExists(folder + name)) return false;
  return true;
}

void CreateLedger(const std::string& folder, bool demo) {
  // All three names are checked before the folder or any file is made, so a refusal leaves the
  // disk untouched.
  for (const char* name : kLedgerFileNames)
    if (FileExists(folder + name))
      throw ELedgerCreateError("No se crea el libro: el archivo \"" + folder + name + "\" ya existe");
  std::error_code ec;
  // An existing folder is not an error. The error_code form reports failure in ec instead of
  // throwing.
  std::filesystem::create_directories(folder, ec);
  if (ec) throw ELedgerCreateError("No se puede crear la carpeta \"" + folder + "\": " + ec.message());

  kdx::InitializeKDXEngine();
  // The files created so far; only these are removed on failure.
  std::vector<std::string> made;
  try {
    for (TLedgerList list : {llAgentes, llClientes, llPrestamos}) {
      kdx::TKDXDatabase db;
      SetUpDatabase(db, list, folder);
      db.SetSilentMode(true);
      db.CreateDatabase();
      // Recorded right after creation and before Open, so a later failure for this list still
      // removes the file.
      made.push_back(folder + kLedgerFileNames[list]);
      db.Open();
      kdx::TKDXTable t;
      SetUpTable(t, list);
      DefineTable(t, list);
      t.CreateTable();
      if (demo) {
        t.Open();
        AppendDemoRecords(list, t);
        t.Close();
      }
      db.Close();
    }
  } catch (...) {
    // The error_code overload keeps a failed removal from throwing over the original exception. A
    // folder made above stays.
    for (const auto& file : made) std::filesystem::remove(file, ec);
    throw;
  }
}

}  // namespace kavel::ledger
