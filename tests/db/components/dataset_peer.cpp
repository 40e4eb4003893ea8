// Another process of the dataset tests: it opens the test database through
// the components and reads or inserts records of the loan table.
//   read FILE           one line per record: Key|Id|Nombre|Monto|Fecha|Hora|Nota size, then "end"
//   insert FILE ID NAME  (multi-user) appends one record, prints "ok"
#include <cstdio>

#include "db/tables/HelperMain.h"
#include "DataSetSupport.h"

namespace {

int Run(const std::vector<std::string>& args) {
  using namespace kdx;
  using namespace kdx::test;
  if (args.size() < 2) throw std::runtime_error("usage: read FILE | insert FILE ID NAME");
  const bool insert = args[0] == "insert";
  auto db = OpenTestDatabase("Peer", args[1], false, insert);
  TKDXTable t("tPeer");
  t.SetDatabaseName("Peer");
  t.SetTableName("Prestamos");
  t.Open();
  if (insert) {
    if (args.size() < 4) throw std::runtime_error("insert needs ID and NAME");
    AppendLoan(t, std::stoi(args[2]), args[3]);
    std::printf("ok\n");
  } else {
    for (t.First(); !t.Eof(); t.Next()) {
      std::vector<unsigned char> date(4), time(4);
      const bool hasDate = t.FieldByName("Fecha").GetData(date.data());
      const bool hasTime = t.FieldByName("Hora").GetData(time.data());
      std::int32_t d = 0, h = 0;
      std::memcpy(&d, date.data(), 4);
      std::memcpy(&h, time.data(), 4);
      std::printf("%d|%d|%s|%.2f|%d|%d|%zu\n", t.FieldByName("Key").AsInteger(), t.FieldByName("Id").AsInteger(),
                  t.FieldByName("Nombre").AsString().c_str(), t.FieldByName("Monto").AsFloat(), hasDate ? d : -1,
                  hasTime ? h : -1, t.FieldByName("Nota").AsString().size());
    }
    std::printf("end\n");
  }
  std::fflush(stdout);
  t.Close();
  db->Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kdx::test::RunHelper(argc, argv, Run); }
