// BLOB values of memory and temporary tables: writing, reading back whole
// and in part, replacing, clearing, freeing with their records, direct
// copies of the compressed bytes, and values that outlive spilling.
#include <gtest/gtest.h>

#include "db/btree/BTreeTestTable.h"

#include <cstring>

#include "db/core/KDXMemory.h"
#include "db/tables/KDXMemEngine.h"
#include "db/tables/KDXTempEngine.h"

namespace kdx {
namespace {

using test::CodeOf;

// One BLOB column: its name and the values copied into the field definition's compression
// algorithm, compression mode and block size.
struct BlobField {
  std::string Name;
  TKDXCompressionAlgorithm Algorithm;
  std::uint8_t Mode;
  std::int32_t BlockSize;
};

// N integer, then the BLOB fields.
std::unique_ptr<TKDXFieldDefs> BlobFields(const std::vector<BlobField>& blobs) {
  // Field 0 is the integer N, so BLOB fields are numbered from 1 in the order given; the tests
  // pass field numbers 1, 2, 3 for that reason.
  auto defs = std::make_unique<TKDXFieldDefs>();
  auto n = std::make_unique<TKDXFieldDef>();
  n->FName = "N";
  n->SetFieldDefDataType(aftInteger, 0);
  defs->Add(std::move(n));
  for (const auto& b : blobs) {
    auto f = std::make_unique<TKDXFieldDef>();
    f->FName = b.Name;
    f->SetFieldDefDataType(aftBlob, 0);
    f->FBLOBCompressionAlgorithm = b.Algorithm;
    f->FBLOBCompressionMode = b.Mode;
    f->FBLOBBlockSize = b.BlockSize;
    defs->Add(std::move(f));
  }
  return defs;
}

// Text-like bytes that compress, with a seed-dependent run so values differ.
std::vector<std::uint8_t> Value(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> v(size);
  // In each stretch of 64 bytes, the first 48 are one letter that changes every 7 bytes and is
  // shifted by the seed (seed 1: i 0 gives 'b', i 7 gives 'c'). The last 16 take the high byte of
  // a linear congruential step, so values compress but are not trivial.
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<std::uint8_t>((i % 64 < 48) ? 'a' + (i / 7 + seed) % 26 : (x >> 16) & 0xFF);
  }
  return v;
}

std::vector<std::uint8_t> NewRecord(const TKDXTableData& t) {
  // All-zero buffer with every field flagged null, the state of a freshly initialised record.
  std::vector<std::uint8_t> r(t.FRecordBufferSize, 0);
  for (std::int32_t i = 0; i < t.FFieldManager->FFieldDefs.GetCount(); ++i)
    SetNullFlag(true, static_cast<std::uint32_t>(i), r.data());
  return r;
}

void SetN(const TKDXTableData& t, std::vector<std::uint8_t>& r, std::int32_t n) {
  // Four bytes of n in native byte order at field 0's offset, then its null flag cleared.
  std::memcpy(r.data() + t.FFieldManager->FFieldDefs.GetFieldDef(0)->FMemoryOffset, &n, 4);
  SetNullFlag(false, 0, r.data());
}

template <class T>
void WriteBlob(T& t, std::vector<std::uint8_t>& r, std::int32_t field, const std::vector<std::uint8_t>& value) {
  // A write stream on the buffer's field; WriteBLOBFieldToRecordBuffer then puts the new handle
  // into the record.
  auto stream = t.InternalCreateBlobStream(r.data(), false, bomWrite, field);
  if (value.empty()) {
    // Writing nothing would leave the stream unmodified, and an unmodified stream leaves the
    // record as it was; size 0 marked modified is what makes the field null.
    stream->SetSize(0);
    stream->SetModified(true);
  } else {
    stream->WriteBuffer(value.data(), value.size());
  }
  t.WriteBLOBFieldToRecordBuffer(r.data(), field, *stream);
}

template <class T>
std::vector<std::uint8_t> ReadBlob(T& t, const std::vector<std::uint8_t>& r, std::int32_t field) {
  auto stream = t.InternalCreateBlobStream(r.data(), false, bomRead, field);
  // The stream's size gives the buffer length; an empty value returns an empty vector without a
  // read.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stream->GetSize()));
  if (!out.empty()) stream->ReadBuffer(out.data(), out.size());
  return out;
}

std::vector<std::uint8_t> Stored(TKDXTableData& t, const TKDXPageItemID& id) {
  auto r = NewRecord(t);
  // Reads under session 0 into an all-null buffer; a failed read is reported but the buffer is
  // still returned.
  EXPECT_TRUE(t.ReadRecordByID(0, id, r.data()));
  return r;
}

// Uncompressed, zlib mode 5 and bzip mode 9; the bzip kind also takes a smaller block size.
const std::vector<BlobField> kKinds = {
    {"RAW", acaNone, 0, 102400},
    {"ZIP", acaZLIB, 5, 102400},
    {"BZ", acaBZIP, 9, 65536},
};

TEST(MemoryTableBlobs, ValuesOfEveryKindReadBackWholeAndInPart) {
  TKDXMemoryDatabaseData database;
  auto& t = static_cast<TKDXMemoryTableData&>(database.FindOrCreateTableData("DOCS"));
  t.CreateTable(0, *BlobFields(kKinds), {}, {});
  std::vector<TKDXPageItemID> ids;
  for (std::int32_t n = 0; n < 3; ++n) {
    auto r = NewRecord(t);
    SetN(t, r, n);
    for (std::int32_t f = 1; f <= 3; ++f) WriteBlob(t, r, f, Value(250000, static_cast<std::uint32_t>(n * 10 + f)));
    TKDXPageItemID id;
    t.InsertRecord(nullptr, r.data(), id);
    ids.push_back(id);
  }
  // One per stored value here: 3 records times 3 fields gives 9, whatever the block size.
  EXPECT_EQ(t.BLOBBlockCount(), 9u);
  for (std::int32_t n = 0; n < 3; ++n) {
    const auto r = Stored(t, ids[static_cast<std::size_t>(n)]);
    for (std::int32_t f = 1; f <= 3; ++f) {
      SCOPED_TRACE(kKinds[static_cast<std::size_t>(f - 1)].Name);
      const auto expected = Value(250000, static_cast<std::uint32_t>(n * 10 + f));
      EXPECT_EQ(ReadBlob(t, r, f), expected);
      // A read from the middle of the last block.
      auto stream = t.InternalCreateBlobStream(r.data(), false, bomRead, f);
      std::vector<std::uint8_t> part(1000);
      // 240000 lies in the last block for both sizes: 204800 to 249999 with 102400, and 196608 to
      // 249999 with 65536.
      stream->Seek(240000, TKDXSeekOrigin::soBeginning);
      ASSERT_EQ(stream->Read(part.data(), 1000), 1000);
      EXPECT_TRUE(std::equal(part.begin(), part.end(), expected.begin() + 240000));
      if (f > 1) {
        // Only the zlib and bzip kinds are checked; the RAW kind stores its bytes as they are.
        EXPECT_LT(stream->GetCompressedSize(), 250000);
      }
    }
  }
}

TEST(MemoryTableBlobs, UpdateFreesTheReplacedValueOnlyOnceStored) {
  TKDXMemoryDatabaseData database;
  auto& t = static_cast<TKDXMemoryTableData&>(database.FindOrCreateTableData("DOCS"));
  TKDXIndexDefs indexes;
  auto idx = std::make_unique<TKDXIndexDef>(test::MakeIndexDef({"N"}));
  idx->FName = "BYN";
  idx->FUnique = true;
  indexes.Add(std::move(idx));
  TKDXConstraintDefs constraints;
  auto unique = std::make_unique<TKDXConstraintDefUnique>();
  unique->FName = "UN";
  unique->FIndexName = "BYN";
  unique->Columns.push_back({"N", -1});
  constraints.Add(std::move(unique));
  // The unique constraint UN on N, backed by the index BYN, makes the failing edit below possible.
  t.CreateTable(0, *BlobFields({kKinds[1]}), constraints, indexes);

  TKDXPageItemID first, second;
  auto r = NewRecord(t);
  SetN(t, r, 1);
  WriteBlob(t, r, 1, Value(5000, 1));
  t.InsertRecord(nullptr, r.data(), first);
  r = NewRecord(t);
  SetN(t, r, 2);
  WriteBlob(t, r, 1, Value(5000, 2));
  t.InsertRecord(nullptr, r.data(), second);
  ASSERT_EQ(t.BLOBBlockCount(), 2u);

  // An edit that fails (duplicate N) leaves the stored value readable.
  auto edit = Stored(t, second);
  WriteBlob(t, edit, 1, Value(7000, 3));
  // The pending value already holds a block of its own before anything is posted: 2 stored plus 1.
  EXPECT_EQ(t.BLOBBlockCount(), 3u);
  SetN(t, edit, 1);
  // N is set to 1, which the first record already holds, so the update is refused with 30320.
  EXPECT_EQ(CodeOf([&] { t.UpdateRecord(nullptr, second, edit.data()); }), 30320);
  EXPECT_EQ(ReadBlob(t, Stored(t, second), 1), Value(5000, 2));
  // Cancelling the edit drops its pending value, not the stored one.
  t.ClearBLOBFieldsInRecordBuffer(edit.data());
  // Clearing the buffer frees only the pending block, back to the 2 stored ones.
  EXPECT_EQ(t.BLOBBlockCount(), 2u);
  EXPECT_EQ(ReadBlob(t, Stored(t, second), 1), Value(5000, 2));

  // A stored update frees the replaced value; replacing a pending value
  // twice before posting frees the first at once.
  edit = Stored(t, second);
  WriteBlob(t, edit, 1, Value(7000, 4));
  WriteBlob(t, edit, 1, Value(9000, 5));
  // The second write freed the first pending value, so the count is 2 stored plus 1 pending, not
  // 4.
  EXPECT_EQ(t.BLOBBlockCount(), 3u);
  t.UpdateRecord(nullptr, second, edit.data());
  // Posting frees the replaced 5000-byte value of the second record, back to 2.
  EXPECT_EQ(t.BLOBBlockCount(), 2u);
  EXPECT_EQ(ReadBlob(t, Stored(t, second), 1), Value(9000, 5));
  EXPECT_EQ(ReadBlob(t, Stored(t, first), 1), Value(5000, 1));

  // An unmodified stream changes nothing; an empty value makes the field null.
  edit = Stored(t, first);
  auto untouched = t.InternalCreateBlobStream(edit.data(), false, bomRead, 1);
  t.WriteBLOBFieldToRecordBuffer(edit.data(), 1, *untouched);
  // A read-only stream leaves the buffer byte for byte equal to the stored record.
  EXPECT_EQ(edit, Stored(t, first));
  WriteBlob(t, edit, 1, {});
  EXPECT_TRUE(CheckNullFlag(1, edit.data()));
  t.UpdateRecord(nullptr, first, edit.data());
  // The first record's value is freed on update; only the second record's remains.
  EXPECT_EQ(t.BLOBBlockCount(), 1u);
  EXPECT_TRUE(ReadBlob(t, Stored(t, first), 1).empty());

  t.DeleteRecord(nullptr, second);
  // Deleting the record frees its value as well.
  EXPECT_EQ(t.BLOBBlockCount(), 0u);
}

TEST(MemoryTableBlobs, EmptyingFreesStoredValuesAndKeepsPendingOnes) {
  TKDXMemoryDatabaseData database;
  auto& t = static_cast<TKDXMemoryTableData&>(database.FindOrCreateTableData("DOCS"));
  t.CreateTable(0, *BlobFields({kKinds[0], kKinds[1]}), {}, {});
  for (std::int32_t n = 0; n < 5; ++n) {
    auto r = NewRecord(t);
    SetN(t, r, n);
    WriteBlob(t, r, 1, Value(3000, static_cast<std::uint32_t>(n)));
    WriteBlob(t, r, 2, Value(3000, static_cast<std::uint32_t>(n + 100)));
    TKDXPageItemID id;
    t.InsertRecord(nullptr, r.data(), id);
  }
  auto pending = NewRecord(t);
  WriteBlob(t, pending, 2, Value(100, 7));
  // 5 records times 2 fields is 10 stored values, plus 1 pending in a buffer no record uses.
  EXPECT_EQ(t.BLOBBlockCount(), 11u);
  t.EmptyTable(0);
  // Only the 10 stored values are freed; the pending one survives and can still be inserted below.
  EXPECT_EQ(t.BLOBBlockCount(), 1u);
  EXPECT_EQ(ReadBlob(t, pending, 2), Value(100, 7));
  TKDXPageItemID id;
  t.InsertRecord(nullptr, pending.data(), id);
  EXPECT_EQ(ReadBlob(t, Stored(t, id), 2), Value(100, 7));
}

TEST(MemoryTableBlobs, Errors) {
  TKDXMemoryDatabaseData database;
  auto& t = static_cast<TKDXMemoryTableData&>(database.FindOrCreateTableData("DOCS"));
  // Block size 0, which the next call refuses with 10420 when a write stream is created.
  t.CreateTable(0, *BlobFields({{"B", acaZLIB, 1, 0}}), {}, {});
  auto r = NewRecord(t);
  EXPECT_EQ(CodeOf([&] { t.InternalCreateBlobStream(r.data(), true, bomWrite, 1); }), 10420);
  // Field 0 is the integer N and field 7 does not exist; both are refused as not BLOB fields.
  EXPECT_EQ(CodeOf([&] { t.InternalCreateBlobStream(r.data(), true, bomWrite, 0); }), kdxErrNotBLOBField);
  EXPECT_EQ(CodeOf([&] { t.InternalCreateBlobStream(r.data(), true, bomWrite, 7); }), kdxErrNotBLOBField);
  // A handle naming no block, and a non-null field with none.
  SetNullFlag(false, 1, r.data());
  // A handle that names no block; the null flag was cleared so the handle is taken as set.
  const std::uint32_t bogus = 42;
  std::memcpy(r.data() + t.FFieldManager->FFieldDefs.GetFieldDef(1)->FMemoryOffset, &bogus, 4);
  EXPECT_EQ(CodeOf([&] { t.ClearBLOBFieldInRecordBuffer(r.data(), 1); }), kdxErrInvalidBLOBHandle);
  TKDXPageItemID id;
  EXPECT_EQ(CodeOf([&] { t.InsertRecord(nullptr, r.data(), id); }), kdxErrInvalidBLOBHandle);
  // The refused insert added no record.
  EXPECT_EQ(t.GetRecordCount(), 0);
  std::memset(r.data() + t.FFieldManager->FFieldDefs.GetFieldDef(1)->FMemoryOffset, 0, 4);
  // Handle 0 with the null flag cleared is refused with 10118, not as an invalid handle.
  EXPECT_EQ(CodeOf([&] { t.ClearBLOBFieldInRecordBuffer(r.data(), 1); }), 10118);
}

TEST(MemoryTableBlobs, TwoRecordsNeverShareAValue) {
  TKDXMemoryDatabaseData database;
  auto& t = static_cast<TKDXMemoryTableData&>(database.FindOrCreateTableData("DOCS"));
  t.CreateTable(0, *BlobFields({kKinds[1]}), {}, {});
  auto r = NewRecord(t);
  WriteBlob(t, r, 1, Value(2000, 1));
  TKDXPageItemID first, second;
  t.InsertRecord(nullptr, r.data(), first);
  // Inserted from a fresh all-null buffer, so this record has no value.
  t.InsertRecord(nullptr, NewRecord(t).data(), second);
  // A copy of the first record's buffer, inserted or written over the
  // second, would leave a freed block behind once either goes.
  EXPECT_EQ(CodeOf([&] { t.InsertRecord(nullptr, r.data(), second); }), kdxErrBLOBValueShared);
  EXPECT_EQ(CodeOf([&] { t.UpdateRecord(nullptr, second, r.data()); }), kdxErrBLOBValueShared);
  // Neither refused call added or changed a record.
  EXPECT_EQ(t.GetRecordCount(), 2);
  // The record itself keeps its value across an update of another field.
  auto same = Stored(t, first);
  SetN(t, same, 5);
  t.UpdateRecord(nullptr, first, same.data());
  // Updating N on the record that owns the value keeps the handle and frees nothing.
  EXPECT_EQ(t.BLOBBlockCount(), 1u);
  EXPECT_EQ(ReadBlob(t, Stored(t, first), 1), Value(2000, 1));
}

TEST(TemporaryTableBlobs, ValuesSurviveSpillingOfRecordsAndOfTheBLOBFile) {
  // 64 KB free: a few hundred records stay in memory, the rest spill; the
  // values, 2.5 MB in all, move the BLOB file from memory to a file.
  MemoryManager().SetFreeMemoryProbe([] { return std::uint64_t{65536}; });
  TKDXTemporaryDatabaseData database;
  auto& t = static_cast<TKDXTemporaryTableData&>(database.FindOrCreateTableData("SCRATCH"));
  t.CreateTable(0, *BlobFields({kKinds[0], kKinds[1]}), {}, {});
  // The probe is replaced only around CreateTable and restored to the default right after.
  MemoryManager().SetFreeMemoryProbe(nullptr);
  auto& rm = static_cast<TKDXTemporaryRecordManager&>(*t.FRecordManager);
  ASSERT_NE(t.BLOBFile(), nullptr);
  const std::int32_t count = 1000;
  for (std::int32_t n = 0; n < count; ++n) {
    auto r = NewRecord(t);
    SetN(t, r, n);
    // Two out of three records get a small value of 1000+n bytes; records with n divisible by 3
    // stay null in field 1.
    if (n % 3 != 0) WriteBlob(t, r, 1, Value(static_cast<std::size_t>(1000 + n), static_cast<std::uint32_t>(n)));
    // Every hundredth record gets 250000 bytes in field 2: 10 of them, the 2.5 MB of the comment
    // above.
    if (n % 100 == 0) WriteBlob(t, r, 2, Value(250000, static_cast<std::uint32_t>(n + 7)));
    TKDXPageItemID id;
    t.InsertRecord(nullptr, r.data(), id);
  }
  ASSERT_TRUE(rm.HasSpillFile());
  ASSERT_FALSE(static_cast<TKDXTemporaryStream*>(t.BLOBFile())->InMemory());
  // Every seventh record from the last down: 999, 992, and so on; 999 is divisible by 3, so its
  // field 1 must be null.
  for (std::int32_t n = count - 1; n >= 0; n -= 7) {
    SCOPED_TRACE(n);
    // RecordIDOf maps the insert number n to the record's ID, so records are read back without
    // keeping the IDs.
    const auto r = Stored(t, TKDXTemporaryRecordManager::RecordIDOf(n));
    const auto raw = ReadBlob(t, r, 1);
    if (n % 3 == 0)
      EXPECT_TRUE(raw.empty() && CheckNullFlag(1, r.data()));
    else
      EXPECT_EQ(raw, Value(static_cast<std::size_t>(1000 + n), static_cast<std::uint32_t>(n)));
  }
  for (std::int32_t n = 0; n < count; n += 100)
    EXPECT_EQ(ReadBlob(t, Stored(t, TKDXTemporaryRecordManager::RecordIDOf(n)), 2),
              Value(250000, static_cast<std::uint32_t>(n + 7)));

  t.EmptyTable(0);
  EXPECT_FALSE(rm.HasSpillFile());
  ASSERT_NE(t.BLOBFile(), nullptr);
  // Emptying drops the record spill file but keeps the BLOB file, truncated to size 0.
  EXPECT_EQ(t.BLOBFile()->GetSize(), 0);
}

TEST(TemporaryTableBlobs, EveryWriteAppendsAndEmptyValuesAreNull) {
  TKDXTemporaryDatabaseData database;
  // With temporary files disabled, the BLOB file stays a memory stream, as the next check
  // requires.
  database.FDisableTempFiles = true;
  auto& t = static_cast<TKDXTemporaryTableData&>(database.FindOrCreateTableData("SCRATCH"));
  t.CreateTable(0, *BlobFields({kKinds[2]}), {}, {});
  ASSERT_NE(dynamic_cast<TKDXMemoryStream*>(t.BLOBFile()), nullptr);
  auto r = NewRecord(t);
  WriteBlob(t, r, 1, Value(4000, 1));
  const std::int64_t afterFirst = t.BLOBFile()->GetSize();
  WriteBlob(t, r, 1, Value(4000, 2));
  // Rewriting the same field appends new bytes instead of reusing the old value's space.
  EXPECT_GT(t.BLOBFile()->GetSize(), afterFirst);
  EXPECT_EQ(ReadBlob(t, r, 1), Value(4000, 2));
  WriteBlob(t, r, 1, {});
  EXPECT_TRUE(CheckNullFlag(1, r.data()));
  EXPECT_TRUE(ReadBlob(t, r, 1).empty());
}

TEST(TemporaryTableBlobs, DamagedPositionsAndMissingFiles) {
  TKDXTemporaryDatabaseData database;
  database.FDisableTempFiles = true;
  auto& t = static_cast<TKDXTemporaryTableData&>(database.FindOrCreateTableData("SCRATCH"));
  t.CreateTable(0, *BlobFields({kKinds[1]}), {}, {});
  auto r = NewRecord(t);
  WriteBlob(t, r, 1, Value(4000, 1));
  // For this table the handle in the record is an 8-byte position in the BLOB file, which the
  // cases below overwrite.
  const std::uint32_t offset = t.FFieldManager->FFieldDefs.GetFieldDef(1)->FMemoryOffset;
  struct Case {
    std::int64_t Position;
    std::int32_t Code;
  };
  const std::int64_t size = t.BLOBFile()->GetSize();
  for (const Case& c :
       {Case{-5, 10141}, Case{size + 1, 10141}, Case{size - 10, 10142}, Case{4, kdxErrBLOBValueDamaged}}) {
    SCOPED_TRACE(c.Position);
    auto bad = r;
    std::memcpy(bad.data() + offset, &c.Position, 8);
    EXPECT_EQ(CodeOf([&] { ReadBlob(t, bad, 1); }), c.Code);
  }
  t.DeleteBLOBFile();
  // Without a BLOB file both reading and writing are refused with 10140.
  EXPECT_EQ(CodeOf([&] { ReadBlob(t, r, 1); }), 10140);
  EXPECT_EQ(CodeOf([&] { WriteBlob(t, r, 1, Value(10, 1)); }), 10140);

  TKDXTemporaryDatabaseData other;
  auto& u = static_cast<TKDXTemporaryTableData&>(other.FindOrCreateTableData("BAD"));
  // The same block size 0 that the memory table refuses at stream creation is refused here already
  // by CreateTable, with 10421.
  EXPECT_EQ(CodeOf([&] { u.CreateTable(0, *BlobFields({{"B", acaZLIB, 1, 0}}), {}, {}); }), 10421);
}

TEST(TableBlobs, DirectCopyBetweenKindsKeepsCompressedBytes) {
  TKDXMemoryDatabaseData memory;
  auto& m = static_cast<TKDXMemoryTableData&>(memory.FindOrCreateTableData("M"));
  m.CreateTable(0, *BlobFields({kKinds[1]}), {}, {});
  TKDXTemporaryDatabaseData temporary;
  auto& t = static_cast<TKDXTemporaryTableData&>(temporary.FindOrCreateTableData("T"));
  t.CreateTable(0, *BlobFields({kKinds[1]}), {}, {});

  auto source = NewRecord(m);
  WriteBlob(m, source, 1, Value(250000, 9));
  TKDXBLOBDescriptor descriptor;
  std::vector<std::uint8_t> bytes;
  // Yields the value's descriptor and its stored bytes; the bytes are smaller than the 250000 of
  // the value, so they are the compressed form.
  ASSERT_TRUE(m.GetDirectBlobData(source.data(), 1, descriptor, bytes));
  EXPECT_EQ(descriptor.UncompressedSize, 250000);
  EXPECT_LT(bytes.size(), 250000u);

  auto copy = NewRecord(t);
  t.SetDirectBlobData(copy.data(), 1, descriptor, bytes);
  EXPECT_EQ(ReadBlob(t, copy, 1), Value(250000, 9));
  TKDXBLOBDescriptor back;
  std::vector<std::uint8_t> again;
  ASSERT_TRUE(t.GetDirectBlobData(copy.data(), 1, back, again));
  // The bytes come back unchanged after a copy from the memory table to the temporary table, so
  // they were never recompressed.
  EXPECT_EQ(again, bytes);
  auto returned = NewRecord(m);
  m.SetDirectBlobData(returned.data(), 1, back, again);
  EXPECT_EQ(ReadBlob(m, returned, 1), Value(250000, 9));
  // No data stores null.
  m.SetDirectBlobData(returned.data(), 1, back, {});
  EXPECT_TRUE(CheckNullFlag(1, returned.data()));
  EXPECT_FALSE(m.GetDirectBlobData(returned.data(), 1, back, again));
}

}  // namespace
}  // namespace kdx
