// Damaged table structures: a database holding one table with records,
// small and large BLOB values is built once; each input replaces the data
// area of one of its table pages (metadata, most-updated, record, small
// BLOB, large BLOB or index page). Opening the table, walking it both ways
// in physical order with record numbers and through its index, reading
// every value and making a change must end in the engine's own exceptions,
// never a crash, a hang or a wild read.
//
// Input: [0] which kind of page, [1] which page of that kind, then the
// bytes written over the page's data area from its start.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/core/KDXExcept.h"
#include "db/tables/KDXDiskDatabase.h"
#include "db/tables/KDXDiskTable.h"
#include "db/tables/DiskTableSupport.h"
#include "db/tables/TestCursor.h"
#include "platform/os/Env.h"

namespace {

using namespace kdx;

const std::string kPath = "/fuzz/table.kdx";
constexpr std::uint16_t kPageSize = 1024;
constexpr int kKinds = 6;  // metadata, most-updated, record, small BLOB, large BLOB, index

using Session = test::TestSession;

TKDXFieldDefs* Fields() {
  auto* defs = new TKDXFieldDefs;
  auto add = [&](const char* name, TKDXAdvancedFieldType type, std::int32_t size) {
    auto f = std::make_unique<TKDXFieldDef>();
    f->FName = name;
    f->SetFieldDefDataType(type, size);
    if (type == aftBlob) f->FBLOBCompressionAlgorithm = acaZLIB;
    defs->Add(std::move(f));
  };
  add("ID", aftAutoIncInteger, 0);
  add("NAME", aftString, 20);
  add("DOC", aftBlob, 0);
  return defs;
}

void SetDoc(TKDXDiskTableData& t, std::vector<std::uint8_t>& record, const std::vector<std::uint8_t>& value) {
  auto stream = t.InternalCreateBlobStream(0, record.data(), false, bomWrite, 2);
  stream->WriteBuffer(value.data(), value.size());
  t.WriteBLOBFieldToRecordBuffer(record.data(), 2, *stream);
}

struct Base {
  std::string File;
  std::vector<std::int32_t> Pages[kKinds];
};

Base Build() {
  kavel::os::MemEnv env;
  TKDXDiskDatabaseData::CreateDatabase(kPath, {}, 8, kPageSize, 4, env);
  Session session;
  {
    TKDXDiskDatabaseData db(kPath, {}, env);
    db.ConnectSession(session);
    auto& t = static_cast<TKDXDiskTableData&>(db.FindOrCreateTableData("T"));
    std::unique_ptr<TKDXFieldDefs> fields(Fields());
    TKDXIndexDefs indexes;
    auto pk = std::make_unique<TKDXIndexDef>();
    pk->FName = "PK";
    pk->FUnique = true;
    TKDXIndexColumn c;
    c.FFieldName = "ID";
    pk->FIndexColumns.push_back(c);
    indexes.Add(std::move(pk));
    t.CreateTable(0, *fields, {}, indexes);
    auto opener = std::make_unique<test::TestCursor>(t);
    std::mt19937 rng(7);
    for (int i = 0; i < 40; ++i) {
      std::vector<std::uint8_t> record(t.FRecordBufferSize, 0xFF);
      std::memset(record.data() + 1, 0, record.size() - 1);
      std::memcpy(record.data() + t.FFieldManager->FFieldDefs.GetFieldDef(1)->FMemoryOffset, "NAME", 4);
      record[0] = 0x01;  // ID null: numbered by the table
      std::vector<std::uint8_t> doc(i % 4 == 0 ? 3000 : 60);
      for (auto& b : doc) b = static_cast<std::uint8_t>(i % 4 == 0 ? rng() : static_cast<std::uint32_t>('a' + i));
      SetDoc(t, record, doc);
      TKDXPageItemID id;
      t.InsertRecord(&session, record.data(), id);
    }
    opener.reset();
    db.DisconnectSession(session);
  }
  Base base;
  base.File = env.Contents(kPath);
  const std::size_t first = 380;
  for (std::size_t at = first; at + kPageSize <= base.File.size(); at += kPageSize) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(base.File.data() + at);
    const std::uint16_t type = static_cast<std::uint16_t>(p[8] | p[9] << 8);
    const auto pageNo = static_cast<std::int32_t>((at - first) / kPageSize);
    const bool large = p[40] == 0xFF && p[41] == 0xFF;
    if (type == ptTableMetaDataFile) base.Pages[0].push_back(pageNo);
    if (type == ptTableMostUpdatedFile) base.Pages[1].push_back(pageNo);
    if (type == ptTableRecord) base.Pages[2].push_back(pageNo);
    if (type == ptTableBlob) base.Pages[large ? 4 : 3].push_back(pageNo);
    if (type == ptTableIndex) base.Pages[5].push_back(pageNo);
  }
  // A harness that found no page of a kind would test nothing of it.
  for (const auto& pages : base.Pages)
    if (pages.empty()) std::abort();
  return base;
}

const Base& TheBase() {
  static const Base base = Build();
  return base;
}

void Exercise(kavel::os::Env& env) {
  Session session;
  TKDXDiskDatabaseData db(kPath, {}, env);
  db.ConnectSession(session);
  auto& t = static_cast<TKDXDiskTableData&>(db.FindOrCreateTableData("T"));
  try {
    test::TestCursor opener(t);
    test::TestCursor c(t);
    std::vector<std::uint8_t> doc;
    TKDXBLOBDescriptor descriptor;
    for (const auto mode : {grmNext, grmPrior}) {
      mode == grmNext ? c.First() : c.Last();
      for (int steps = 0; steps < 200 && c.GetRecordBuffer(mode) == grrOK; ++steps) {
        (void)t.InternalGetRecNo(0, c.CurrentRecordID);
        try {
          t.GetDirectBlobData(0, c.FCurrentRecordBuffer, 2, descriptor, doc);
          auto stream = t.InternalCreateBlobStream(0, c.FCurrentRecordBuffer, false, bomRead, 2);
          std::vector<std::uint8_t> plain(static_cast<std::size_t>(std::min<std::int64_t>(stream->GetSize(), 1 << 20)));
          if (!plain.empty()) stream->Read(plain.data(), static_cast<std::int64_t>(plain.size()));
        } catch (const EKDXException&) {
        }
      }
    }
    // Through the primary index, both ways, and its record numbers.
    c.FIndexID = t.FIndexManager->FIndexDefs.GetIndexDefByName("PK")->FObjectID;
    for (const auto mode : {grmNext, grmPrior}) {
      mode == grmNext ? c.First() : c.Last();
      for (int steps = 0; steps < 200 && c.GetRecordBuffer(mode) == grrOK; ++steps) (void)t.GetRecNo(c);
    }
    c.FIndexID = -1;
    TKDXPageItemID id;
    (void)t.InternalSetRecNo(0, 3, id);
    c.First();
    if (c.GetRecordBuffer(grmNext) == grrOK) t.DeleteRecord(&session, c.CurrentRecordID);
    std::vector<std::uint8_t> record(t.FRecordBufferSize, 0);
    record[0] = 0x07;
    t.InsertRecord(&session, record.data(), id);
  } catch (const EKDXException&) {
  }
  db.DisconnectSession(session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Base& base = TheBase();
  const auto& pages = base.Pages[data[0] % kKinds];
  if (pages.empty()) return 0;
  const std::int32_t pageNo = pages[data[1] % pages.size()];
  std::string file = base.File;
  const std::size_t at = 380 + static_cast<std::size_t>(pageNo) * kPageSize + KDXPageHeaderSize;
  std::memcpy(file.data() + at, data + 2, std::min<std::size_t>(size - 2, kPageSize - KDXPageHeaderSize));
  kavel::os::MemEnv env;
  env.SetContents(kPath, file);
  try {
    Exercise(env);
  } catch (const EKDXException&) {
    // The expected outcome for damaged tables.
  }
  return 0;
}
