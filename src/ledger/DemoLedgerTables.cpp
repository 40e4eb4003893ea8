/*
 * Provides in-memory ledger tables filled with fixed sample agents, clients and loans, and the
 * routine that writes those samples into a data set that is already open. The memory tables have
 * the same fields as the file tables defined in KDXLedgerTables.cpp, so AppendDemoRecords can fill
 * either kind. A list is filled the first time OpenDatabase is called for it, and Table then hands
 * out that list's data set. Clients refer to agents by a number from 1 to 3 stored in Key, and
 * loans refer to clients by a number from 1 to 4 stored in Id.
 */
#include <array>

#include "ledger/LedgerTables.h"
#include "platform/dataset/MemoryDataSet.h"
#include "platform/text/DateTime.h"

namespace kavel::ledger {
namespace {

using dataset::TFieldType;
using dataset::TMemoryDataSet;

// One agent row; the fields follow the columns of tAgente.
struct DemoAgent {
  const char* nombre;
  const char* clabe;
  const char* ciudad;
  const char* empresa;
  const char* slogan;
};
struct DemoClient {
  // agent is the number written to the client's Key field.
  int agent;
  const char* nombre;
  const char* movil;
  const char* direccion;
};
struct DemoLoan {
  // client is the number written to the loan's Id field; year, month and day become FechaInicial.
  int client;
  int year, month, day;
  int capital;
  double interes;
};

constexpr DemoAgent kAgents[] = {
    {"María Zarvi", "012180001234567891", "Guadalajara", "Zarvi Zide", "Su crédito, a tiempo"},
    {"Jorge Peña", "002320009876543210", "Zapopan", "Zarvi Zide", "Cuentas claras"},
    {"Lucía Ibáñez", "014180005555000011", "Tlaquepaque", "Créditos Ibáñez", "Confianza que crece"},
};
constexpr DemoClient kClients[] = {
    {1, "Ana Núñez", "33 1234 5678", "Av. Vallarta 1450, Guadalajara"},
    {1, "Carlos Ruiz", "33 2345 6789", "Calle Morelos 88, Guadalajara"},
    {2, "Elena Díaz", "33 3456 7890", "Av. Patria 200, Zapopan"},
    {2, "Óscar Muñoz", "33 4567 8901", "Calle Juárez 12, Zapopan"},
};
// Client 1 has two loans, and each of the four clients has at least one.
constexpr DemoLoan kLoans[] = {
    {1, 2026, 1, 15, 10000, 5},   {1, 2026, 6, 1, 25000, 3.5}, {2, 2026, 3, 10, 8000, 4},
    {3, 2026, 2, 20, 15000, 2.5}, {4, 2026, 9, 5, 5000, 6},
};

class DemoLedgerTables : public TLedgerTables {
 public:
  // FTables is indexed by TLedgerList, so each table name must sit at the index of its list.
  DemoLedgerTables() : FTables{TMemoryDataSet("tAgente"), TMemoryDataSet("tClientes"), TMemoryDataSet("tPrestamos")} {
    auto& a = FTables[llAgentes];
    // Key is auto-incremented, so AppendDemoRecords never sets it for agents; the same holds for
    // Id in clients.
    a.FieldDefs().Add("Key", TFieldType::ftAutoInc);
    a.FieldDefs().Add("Nombre", TFieldType::ftString, 125);
    a.FieldDefs().Add("CLABE", TFieldType::ftString, 100);
    a.FieldDefs().Add("Ciudad", TFieldType::ftString, 200);
    a.FieldDefs().Add("Empresa", TFieldType::ftString, 125);
    a.FieldDefs().Add("Slogan", TFieldType::ftString, 125);
    auto& c = FTables[llClientes];
    c.FieldDefs().Add("Key", TFieldType::ftInteger);
    c.FieldDefs().Add("Id", TFieldType::ftAutoInc);
    c.FieldDefs().Add("Nombre", TFieldType::ftString, 125);
    c.FieldDefs().Add("Movil", TFieldType::ftString, 50);
    c.FieldDefs().Add("Direccion", TFieldType::ftString, 200);
    // An index on the field that links a client to its agent; loans get one on the client number
    // below.
    c.IndexDefs().Add("ByKey", "Key");
    auto& p = FTables[llPrestamos];
    p.FieldDefs().Add("Id", TFieldType::ftInteger);
    p.FieldDefs().Add("FechaInicial", TFieldType::ftDate);
    p.FieldDefs().Add("Capital", TFieldType::ftInteger);
    p.FieldDefs().Add("Interes", TFieldType::ftFloat);
    p.IndexDefs().Add("ById", "Id");
  }

  void OpenDatabase(TLedgerList list, const std::string&) override {
    // Nothing to open in memory; the demo records are laid in once.
    if (FFilled[list]) return;
    FFilled[list] = true;
    auto& t = FTables[list];
    // The table is opened only to append the rows and is left closed afterwards.
    t.Open();
    AppendDemoRecords(list, t);
    t.Close();
  }

  dataset::TIndexedDataSet& Table(TLedgerList list) override { return FTables[list]; }

 private:
  std::array<TMemoryDataSet, 3> FTables;
  std::array<bool, 3> FFilled{};
};

}  // namespace

// Writes the sample rows for one list into t, which must be open and must have the fields named
// here. Auto-increment fields are left for the data set to fill. Any list other than agents or
// clients is treated as loans.
void AppendDemoRecords(TLedgerList list, dataset::TDataSet& t) {
  if (list == llAgentes) {
    for (const auto& r : kAgents) {
      t.Append();
      t.FieldByName("Nombre").SetAsString(r.nombre);
      t.FieldByName("CLABE").SetAsString(r.clabe);
      t.FieldByName("Ciudad").SetAsString(r.ciudad);
      t.FieldByName("Empresa").SetAsString(r.empresa);
      t.FieldByName("Slogan").SetAsString(r.slogan);
      t.Post();
    }
  } else if (list == llClientes) {
    for (const auto& r : kClients) {
      t.Append();
      t.FieldByName("Key").SetAsInteger(r.agent);
      t.FieldByName("Nombre").SetAsString(r.nombre);
      t.FieldByName("Movil").SetAsString(r.movil);
      t.FieldByName("Direccion").SetAsString(r.direccion);
      t.Post();
    }
  } else {
    for (const auto& r : kLoans) {
      t.Append();
      t.FieldByName("Id").SetAsInteger(r.client);
      // The date is written as a date-time value built from the three parts.
      t.FieldByName("FechaInicial").SetAsDateTime(text::EncodeDate(r.year, r.month, r.day));
      t.FieldByName("Capital").SetAsInteger(r.capital);
      t.FieldByName("Interes").SetAsFloat(r.interes);
      t.Post();
    }
  }
}

std::unique_ptr<TLedgerTables> CreateDemoLedgerTables() { return std::make_unique<DemoLedgerTables>(); }

}  // namespace kavel::ledger
