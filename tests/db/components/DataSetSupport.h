#pragma once
// A database file in a temporary folder and the tables the dataset tests
// use: a loan-like table with every kind of value the ledger keeps, and an
// agent / client pair for master/detail.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/components/KDXDatabase.h"
#include "db/components/KDXTable.h"

namespace kdx::test {

inline constexpr const char* kTestPassword = "51370319";

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavel-dataset-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    FPath = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

// A database component on `fileName`; created first when `create`.
inline std::unique_ptr<TKDXDatabase> OpenTestDatabase(const std::string& name, const std::string& fileName, bool create,
                                                      bool multiUser = false) {
  InitializeKDXEngine();
  auto db = std::make_unique<TKDXDatabase>();
  db->SetDatabaseName(name);
  db->SetDatabaseFileName(fileName);
  db->SetPassword(kTestPassword);
  db->SetSilentMode(true);
  db->SetMultiUser(multiUser);
  if (create) db->CreateDatabase();
  db->Open();
  return db;
}

// Prestamos-like: Key autoincrement (primary), Id integer (index ById on
// Id), Nombre string 40, Fecha date, Hora time, Momento date-time, Monto
// float, Nota memo, Foto blob.
inline void DefineLoans(TKDXTable& t, const std::string& databaseName, const std::string& tableName = "Prestamos") {
  using kavel::dataset::TFieldType;
  using kavel::dataset::TIndexOption;
  t.SetDatabaseName(databaseName);
  t.SetTableName(tableName);
  t.FieldDefs().Clear();
  t.FieldDefs().Add("Key", TFieldType::ftAutoInc);
  t.FieldDefs().Add("Id", TFieldType::ftInteger);
  t.FieldDefs().Add("Nombre", TFieldType::ftString, 40);
  t.FieldDefs().Add("Fecha", TFieldType::ftDate);
  t.FieldDefs().Add("Hora", TFieldType::ftTime);
  t.FieldDefs().Add("Momento", TFieldType::ftDateTime);
  t.FieldDefs().Add("Monto", TFieldType::ftFloat);
  t.FieldDefs().Add("Nota", TFieldType::ftMemo);
  t.FieldDefs().Add("Foto", TFieldType::ftBlob);
  t.IndexDefs().Clear();
  t.IndexDefs().Add("PK", "Key", {TIndexOption::ixPrimary});
  t.IndexDefs().Add("ById", "Id");
}

// Every record of an open table in its current order, each field as text.
inline void AppendRecordLines(TKDXTable& t, std::vector<std::string>& lines) {
  for (t.First(); !t.Eof(); t.Next()) {
    std::string line;
    for (int i = 0; i < t.Fields().Count(); ++i) line += t.Fields()[i].AsString() + "|";
    lines.push_back(line);
  }
}

inline void AppendLoan(TKDXTable& t, std::int32_t id, const std::string& nombre, double monto = 0) {
  t.Append();
  t.FieldByName("Id").SetAsInteger(id);
  t.FieldByName("Nombre").SetAsString(nombre);
  t.FieldByName("Monto").SetAsFloat(monto);
  t.Post();
}

}  // namespace kdx::test
