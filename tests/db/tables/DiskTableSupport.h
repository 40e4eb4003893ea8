/*
 * Builds a loan-like disk table for tests and the fixture that holds it. A test calls Create to
 * write the file and Open to load it and connect the single Session. It then calls CreateLoans,
 * which builds the table from LoanFields and LoanIndexes, and takes cursors from Cursor. Close
 * drops the cursors before it disconnects and frees the database, so the next Open reads only what
 * the file holds. LoanRecord reads and writes one memory record buffer by the offsets of the
 * table's field definitions.
 */
#pragma once
// A loan-like disk table for the tests: ID (autoincrement, primary key),
// NAME (varchar 40, secondary index), AMOUNT (integer), DOC (zlib BLOB).
// Databases live in a MemEnv unless a test needs real files.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/btree/BTreeTestTable.h"
#include "db/tables/KDXDiskDatabase.h"
#include "db/tables/KDXDiskTable.h"
#include "db/tables/TestCursor.h"
#include "platform/os/Env.h"

namespace kdx::test {

// Every override does nothing or returns a fixed answer: the session always reports itself
// connected and never finds a table.
struct TestSession : TKDXBaseSession {
  bool GetConnected() const override { return true; }
  void SetConnected(bool) override {}
  bool GetSuppressDBHeaderErrors() const override { return false; }
  void SetSuppressDBHeaderErrors(bool) override {}
  void CreateDatabase() override {}
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string&) override {}
  void GetTablesList(TKDXStringList&) override {}
  bool TableExists(const std::string&) override { return false; }
  void StartTransaction() override {}
  void Commit(bool) override {}
  void Rollback() override {}
  void FlushBuffers() override {}
};

inline std::unique_ptr<TKDXFieldDefs> LoanFields(bool withBlob = true) {
  auto defs = std::make_unique<TKDXFieldDefs>();
  auto add = [&](const char* name, TKDXAdvancedFieldType type, std::int32_t size) {
    auto f = std::make_unique<TKDXFieldDef>();
    f->FName = name;
    f->SetFieldDefDataType(type, size);
    // Only the BLOB field gets compression settings; the comma sets both the algorithm and the
    // mode.
    if (type == aftBlob) f->FBLOBCompressionAlgorithm = acaZLIB, f->FBLOBCompressionMode = 5;
    defs->Add(std::move(f));
  };
  // This order fixes the field numbers LoanRecord uses: ID is 0, NAME 1, AMOUNT 2 and DOC 3.
  // Without the BLOB there is no field 3, so SetDoc and Doc cannot be used.
  add("ID", aftAutoIncInteger, 0);
  add("NAME", aftString, 40);
  add("AMOUNT", aftInteger, 0);
  if (withBlob) add("DOC", aftBlob, 0);
  return defs;
}

inline std::unique_ptr<TKDXIndexDefs> LoanIndexes() {
  auto indexes = std::make_unique<TKDXIndexDefs>();
  auto pk = std::make_unique<TKDXIndexDef>(MakeIndexDef({"ID"}));
  pk->FName = "PK";
  pk->FPrimary = pk->FUnique = true;
  indexes->Add(std::move(pk));
  auto byName = std::make_unique<TKDXIndexDef>(MakeIndexDef({"NAME"}));
  byName->FName = "BYNAME";
  indexes->Add(std::move(byName));
  return indexes;
}

// A database file and the sessions of one "process": closing and opening
// again starts from nothing but the file.
class DiskFixture {
 public:
  // A null env falls back to the fixture's own MemEnv, so no real files are touched.
  explicit DiskFixture(TKDXPassword password = {}, kavel::os::Env* env = nullptr)
      : Password(std::move(password)), Env(env ? env : &Mem) {}

  // This only writes the file; Open must follow before any table call.
  void Create(std::uint16_t pageSize = DefaultPageSize) {
    TKDXDiskDatabaseData::CreateDatabase(Path, Password, DefaultExtentPageCount, pageSize, 20, *Env);
  }
  TKDXDiskDatabaseData& Open() {
    Database = std::make_unique<TKDXDiskDatabaseData>(Path, Password, *Env);
    Database->ConnectSession(Session);
    return *Database;
  }
  void Close() {
    // The cursors refer to table data owned by Database, so they go first.
    Cursors.clear();
    if (Database) Database->DisconnectSession(Session);
    Database.reset();
  }
  TKDXDiskTableData& Table(const std::string& name = "LOANS") {
    // Needs an open Database; the cast takes the table data to be disk table data.
    return static_cast<TKDXDiskTableData&>(Database->FindOrCreateTableData(name));
  }
  void CreateLoans(bool withBlob = true) { Table().CreateTable(0, *LoanFields(withBlob), {}, *LoanIndexes()); }
  // A cursor on the table, opened (the first one loads the table).
  TestCursor& Cursor(const std::string& name = "LOANS") {
    TKDXDiskTableData& t = Table(name);
    // On a table not yet opened, the first call stores an extra cursor that loads the table and
    // stays open. It then returns a second cursor, so that call adds two cursors and later calls
    // add one.
    if (!t.IsOpened()) Cursors.push_back(std::make_unique<TestCursor>(t, &Session));
    Cursors.push_back(std::make_unique<TestCursor>(t, &Session));
    return *Cursors.back();
  }

  std::string Path = "/db/loans.kdx";
  TKDXPassword Password;
  kavel::os::MemEnv Mem;
  kavel::os::Env* Env;
  TestSession Session;
  std::unique_ptr<TKDXDiskDatabaseData> Database;
  std::vector<std::unique_ptr<TestCursor>> Cursors;
};

// Field access on memory record buffers of the loan table.
struct LoanRecord {
  // The buffer starts as zeros with every field flagged null, so only fields set later read as
  // non-null.
  explicit LoanRecord(TKDXTableData& t) : Table(t), Bytes(t.FRecordBufferSize, 0) {
    for (std::int32_t i = 0; i < Defs().GetCount(); ++i) SetNullFlag(true, static_cast<std::uint32_t>(i), Bytes.data());
  }
  const TKDXFieldDefs& Defs() const { return Table.FFieldManager->FFieldDefs; }
  std::uint8_t* At(std::int32_t f) { return Bytes.data() + Defs().GetFieldDef(f)->FMemoryOffset; }
  std::int32_t ID() { return LoadI32(At(0)); }
  void SetName(const std::string& name) {
    // The whole field is cleared before at most 40 bytes are copied, so a shorter name leaves no
    // bytes of an older one. Name reads up to the first zero byte.
    std::memset(At(1), 0, Defs().GetFieldDef(1)->FMemoryDataSize);
    std::memcpy(At(1), name.data(), std::min<std::size_t>(name.size(), 40));
    SetNullFlag(false, 1, Bytes.data());
  }
  std::string Name() { return reinterpret_cast<const char*>(At(1)); }
  void SetAmount(std::int32_t v) {
    StoreI32(At(2), v);
    SetNullFlag(false, 2, Bytes.data());
  }
  std::int32_t Amount() { return LoadI32(At(2)); }
  void SetDoc(TKDXDiskTableData& t, const std::vector<std::uint8_t>& value) {
    auto stream = t.InternalCreateBlobStream(0, Bytes.data(), false, bomWrite, 3);
    // An empty value writes no bytes, so the stream is truncated and marked modified explicitly
    // before it goes back into the record buffer.
    if (value.empty()) {
      stream->SetSize(0);
      stream->SetModified(true);
    } else {
      stream->WriteBuffer(value.data(), value.size());
    }
    t.WriteBLOBFieldToRecordBuffer(Bytes.data(), 3, *stream);
  }
  std::vector<std::uint8_t> Doc(TKDXDiskTableData& t) {
    auto stream = t.InternalCreateBlobStream(0, Bytes.data(), false, bomRead, 3);
    // The blob is read whole by its size; an empty one skips the read.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stream->GetSize()));
    if (!out.empty()) stream->ReadBuffer(out.data(), out.size());
    return out;
  }
  TKDXTableData& Table;
  std::vector<std::uint8_t> Bytes;
};

}  // namespace kdx::test
