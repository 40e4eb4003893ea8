/*
 * Checks the metadata layer: field, index and constraint definitions, their byte-exact stream
 * forms, and the errors raised for corrupt streams. It also checks the record layout computed from
 * field definitions, with null-flag bytes first and field values after. Field access within record
 * buffers is covered, along with the parts of TKDXCursor, TKDXBaseSession and the scan-condition
 * list that work without storage. The builder B writes the expected bytes, AddField creates
 * definitions, BareCursor stubs every storage hook, and NativeErrorOf turns a raised exception
 * into its native code.
 */
#include <gtest/gtest.h>

#include "support/KDXTestSupport.h"

#include <cstring>
#include <functional>
#include <vector>

#include "db/core/KDXBase.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"

namespace kdx {
namespace {

using kdx::testing::NativeErrorOf;

using Bytes = std::vector<std::uint8_t>;

// Little builder for expected stored bytes.
struct B {
  Bytes b;
  B& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Little-endian, low byte first: 2 becomes 02 00 00 00.
  B& i32(std::int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    return *this;
  }
  B& i64(std::int64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
    return *this;
  }
  // A one-byte length, then the characters with no terminator. The cast keeps only the low byte of
  // the size, so only strings of up to 255 bytes come out right.
  B& str(const std::string& s) {
    u8(static_cast<std::uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// AddCreated returns the base type, hence the cast. FObjectID is the count after the add, so ids
// run 1, 2, 3 unless a test overrides them.
TKDXFieldDef* AddField(TKDXFieldDefs& defs, const std::string& name, TKDXAdvancedFieldType aft, std::int32_t size = 0) {
  auto* f = static_cast<TKDXFieldDef*>(defs.AddCreated());
  f->FName = name;
  f->SetFieldDefDataType(aft, size);
  f->FObjectID = defs.GetCount();
  return f;
}

TEST(FieldDefs, StreamFormByteForByte) {
  TKDXFieldDefs defs;
  TKDXFieldDef* id = AddField(defs, "ID", aftAutoInc);
  id->FObjectID = 7;
  id->FAutoincInitialValue = 5;
  TKDXFieldDef* memo = AddField(defs, "Notes", aftMemo);
  memo->FObjectID = 8;
  memo->FBLOBCompressionAlgorithm = 2;
  memo->FBLOBCompressionMode = 9;
  memo->FDefaultValue.SetDataAsAnsiString("x");
  TKDXMemoryStream s;
  defs.SaveToStream(s);

  B want;
  // The stream begins with the field count; each field then starts with its name and its object
  // id.
  want.i32(2);
  want.str("ID").i32(7).u8(7).u8(12).i32(0).i64(1).i64(5).i64(0).i64(INT64_MAX).u8(0).u8(0).u8(
      255);  // a fresh default: null, type unknown
  // The memo field's record also holds the compression algorithm 2 and mode 9 set above, and it is
  // longer than the ID field's record because it carries a non-null default.
  want.str("Notes")
      .i32(8)
      .u8(19)
      .u8(33)
      .i32(0)
      .u8(2)
      .u8(9)
      .i32(102400)
      .i64(1)
      .i64(0)
      .i64(0)
      .i64(INT64_MAX)
      .u8(0)
      .u8(3)
      .u8(0)
      .i32(2)
      .u8('x')
      .u8(0);
  EXPECT_EQ(s.Bytes(), want.b);

  // Reloading gives both fields back, with the default value restored and no default expression
  // built.
  TKDXFieldDefs back;
  s.SetPosition(0);
  back.LoadFromStream(s);
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.LoadedItemCount(), 2);
  EXPECT_EQ(back.GetFieldDef(1)->FDefaultValue.GetDataAsAnsiString(), "x");
  EXPECT_TRUE(back.GetFieldDef(0)->FDefaultValue.GetIsNull());
  EXPECT_EQ(back.GetFieldDef(0)->FDefaultValueExpr, nullptr);
  // One null-flag byte covers two fields and the 4-byte ID follows, so Notes starts at 1 + 4 = 5.
  // The memo takes 10 bytes in memory and 6 on disk, which gives record sizes of 15 and 11.
  EXPECT_EQ(back.GetFieldDef(1)->FMemoryOffset, 1u + 4u);
  EXPECT_EQ(back.GetMemoryRecordBufferSize(), 1u + 4u + 10u);
  EXPECT_EQ(back.GetDiskRecordBufferSize(), 1u + 4u + 6u);
}

// The good stream loads. Each case changes it in one place and must raise the given code.
TEST(FieldDefs, CorruptStreamsRaise) {
  B good;
  good.i32(1).str("A").i32(1).u8(7).u8(7).i32(0).i64(1).i64(0).i64(0).i64(0).u8(0).u8(0).u8(255);
  {
    TKDXMemoryStream s(good.b);
    TKDXFieldDefs defs;
    defs.LoadFromStream(s);
    EXPECT_EQ(defs.GetCount(), 1);
  }
  struct Case {
    Bytes bytes;
    std::int32_t code;
  };
  Bytes hugeCount = good.b;
  hugeCount[0] = 0xFF;
  hugeCount[1] = 0xFF;
  hugeCount[2] = 0xFF;
  hugeCount[3] = 0x7F;
  Bytes longName = good.b;
  longName[4] = 200;  // name length past the end
  Bytes badType = good.b;
  // Offset 10 (4 for the count, 2 for "A", 4 for the object id) is the first byte after the object
  // id. Putting 40 there is refused as corrupt metadata, while the truncations are stream errors.
  badType[4 + 2 + 4] = 40;
  Bytes cut(good.b.begin(), good.b.end() - 1);  // the count still fits, the last byte is missing
  const Case cases[] = {
      {hugeCount, kdxErrMetadataCorrupted},
      {longName, kdxErrStreamCorrupted},
      {badType, kdxErrMetadataCorrupted},
      {cut, kdxErrStreamCorrupted},
  };
  for (const auto& c : cases) {
    TKDXMemoryStream s(c.bytes);
    TKDXFieldDefs defs;
    EXPECT_EQ(NativeErrorOf([&] { defs.LoadFromStream(s); }), c.code) << (&c - cases);
  }
}

// Nine fields need two null-flag bytes, so values start at 2 both on disk and in memory. The ninth
// integer sits at 2 + 8 * 4 = 34.
TEST(FieldDefs, RecordLayoutAndDuplicates) {
  TKDXFieldDefs defs;
  for (int i = 0; i < 9; ++i) AddField(defs, "F" + std::to_string(i), aftInteger);
  defs.RecalcFieldOffsets();
  EXPECT_EQ(defs.GetFieldDef(0)->FMemoryOffset, 2u);
  EXPECT_EQ(defs.GetFieldDef(0)->FDiskOffset, 2u);
  EXPECT_EQ(defs.GetFieldDef(8)->FMemoryOffset, 2u + 32u);

  TKDXFieldDefs dup;
  AddField(dup, "Name", aftString, 10);
  AddField(dup, "NAME", aftString, 10);
  TKDXFieldDefs copy;
  // The two names differ only in case, so Assign rejects the copy with 10424.
  EXPECT_EQ(NativeErrorOf([&] { copy.Assign(dup); }), 10424);
  TKDXFieldDef f;
  EXPECT_EQ(NativeErrorOf([&] { f.SetFieldDefDataType(aftUnknown, 0); }), 30007);
  EXPECT_EQ(NativeErrorOf([&] { f.SetFieldDefDataType(bftBFile, 0); }), 30008);
  TKDXMetaObjectDefs plain;
  // Only the typed collections create items; the base collection's AddCreated raises 30339.
  EXPECT_EQ(NativeErrorOf([&] { plain.AddCreated(); }), 30339);
}

// What a repair refuses to keep: values no writer could have stored. Each
// case changes one field of a record that is valid as a whole.
TEST(FieldAccess, StoredRecordProblemNamesTheFieldNoWriterCouldHaveStored) {
  TKDXFieldDefs defs;
  AddField(defs, "S", aftString, 5);
  AddField(defs, "W", aftWideString, 3);
  AddField(defs, "D", aftDate);
  AddField(defs, "T", aftTime);
  AddField(defs, "DT", aftDateTime);
  AddField(defs, "G", aftGuid, kGuidFieldSize);
  defs.RecalcFieldOffsets();
  // The valid record clears all six null flags and puts a value in each field that the check
  // accepts. "abcde" plus its terminator fills the size-5 string, 86399999 is the last millisecond
  // of a day, and the GUID text is 38 characters plus a terminator.
  auto valid = [&] {
    Bytes rec(defs.GetMemoryRecordBufferSize(), 0);
    for (std::uint32_t i = 0; i < 6; ++i) SetNullFlag(false, i, rec.data());
    std::memcpy(rec.data() + defs.GetFieldDef(0)->FMemoryOffset, "abcde", 6);
    StoreI32(rec.data() + defs.GetFieldDef(2)->FMemoryOffset, 738000);
    StoreU32(rec.data() + defs.GetFieldDef(3)->FMemoryOffset, 86399999);
    StoreKDXDateTime(rec.data() + defs.GetFieldDef(4)->FMemoryOffset, {1, 0});
    std::memcpy(rec.data() + defs.GetFieldDef(5)->FMemoryOffset, "{12345678-9ABC-DEF0-1234-56789abcdef0}", 39);
    return rec;
  };
  EXPECT_EQ(StoredRecordProblem(defs, valid().data()), "");
  struct Case {
    const char* what;
    std::function<void(std::uint8_t*)> damage;  // at the field's memory offset
    std::int32_t field;
    const char* problem;
  };
  // Each damage breaks one field. Six 'x' bytes overwrite the string's terminator, and eight leave
  // the wide string none. 86400000 ms is a whole day, one past the valid time above. p[9] replaces
  // the dash after the first eight hex digits.
  const std::vector<Case> cases = {
      {"string without its end", [](std::uint8_t* p) { std::memset(p, 'x', 6); }, 0, "without its end"},
      {"wide string without its end", [](std::uint8_t* p) { std::memset(p, 'x', 8); }, 1, "without its end"},
      {"day before the first", [](std::uint8_t* p) { StoreI32(p, -738583); }, 2, "day -738583"},
      {"day after the last", [](std::uint8_t* p) { StoreI32(p, 3652060); }, 2, "day 3652060"},
      {"time of a day and a bit", [](std::uint8_t* p) { StoreU32(p, 86400000); }, 3, "86400000 ms"},
      {"moment on day 0", [](std::uint8_t* p) { StoreKDXDateTime(p, {0, 0}); }, 4, "no moment"},
      {"moment past midnight", [](std::uint8_t* p) { StoreKDXDateTime(p, {5, 86400000}); }, 4, "no moment"},
      {"GUID of other shape", [](std::uint8_t* p) { p[9] = '+'; }, 5, "holds no GUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes rec = valid();
    c.damage(rec.data() + defs.GetFieldDef(c.field)->FMemoryOffset);
    const std::string problem = StoredRecordProblem(defs, rec.data());
    // The message must name the field as field 'NAME' and contain the case's phrase.
    EXPECT_NE(problem.find("field '" + defs.GetFieldDef(c.field)->FName + "'"), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    // The same bytes behind a null flag are no value at all.
    SetNullFlag(true, static_cast<std::uint32_t>(c.field), rec.data());
    EXPECT_EQ(StoredRecordProblem(defs, rec.data()), "");
  }
}

TEST(FieldAccess, NullsEmptyStringsAndWidening) {
  TKDXFieldDefs defs;
  AddField(defs, "S", aftString, 5);
  AddField(defs, "B", aftShortint);
  AddField(defs, "C", aftCardinal);
  AddField(defs, "X", aftExtended);
  AddField(defs, "M", aftMemo);
  defs.RecalcFieldOffsets();
  // The buffer is filled with 0xFF, so every null flag starts set and any byte not written stays
  // visible.
  Bytes rec(defs.GetMemoryRecordBufferSize(), 0xFF);

  SetFieldData(0, defs, "", rec.data());  // an empty string is stored as null
  EXPECT_FALSE(GetFieldData(0, defs, nullptr, rec.data()));
  SetFieldData(0, defs, "abcde", rec.data());
  char text[6] = {};
  EXPECT_TRUE(GetFieldData(0, defs, text, rec.data()));
  EXPECT_STREQ(text, "abcde");

  // The Shortint field takes a two-byte value but stores one byte: -3 is kept as 0xFD and read
  // back widened to -3.
  const std::int16_t minus3 = -3;
  std::uint8_t in16[2];
  StoreI16(in16, minus3);
  SetFieldData(1, defs, in16, rec.data());
  EXPECT_EQ(rec[defs.GetFieldDef(1)->FMemoryOffset], 0xFD);  // one byte stored
  std::uint8_t out16[2];
  GetFieldData(1, defs, out16, rec.data());
  EXPECT_EQ(LoadI16(out16), -3);

  // 4000000000 is beyond the signed 32-bit range, yet it comes back intact through the 8-byte
  // buffers.
  std::uint8_t in64[8];
  StoreI64(in64, 4000000000);
  SetFieldData(2, defs, in64, rec.data());
  std::uint8_t out64[8] = {};
  GetFieldData(2, defs, out64, rec.data());
  EXPECT_EQ(LoadI64(out64), 4000000000);

  std::uint8_t dbl[8];
  StoreDouble(dbl, 0.25);
  SetFieldData(3, defs, dbl, rec.data());
  // The double 0.25 is converted on store, so the stored bytes read as an extended 0.25.
  EXPECT_EQ(LoadExtended(rec.data() + defs.GetFieldDef(3)->FMemoryOffset), 0.25L);

  // The field number equal to the count is past the buffer.
  EXPECT_EQ(NativeErrorOf([&] { GetFieldData(5, defs, nullptr, rec.data()); }), 10000);
  EXPECT_EQ(NativeErrorOf([&] { SetFieldData(5, defs, "a", rec.data()); }), 10004);
  // A missing record buffer raises 10001.
  EXPECT_EQ(NativeErrorOf([&] { GetFieldData(0, defs, nullptr, nullptr); }), 10001);

  // A database that reads null strings as blank ones gives an empty string;
  // another, the null.
  SetFieldData(0, defs, nullptr, rec.data());
  // After nullptr stores a null, text is filled with 'z' so that the blank read is seen to write
  // its terminator.
  std::memset(text, 'z', sizeof text);
  EXPECT_TRUE(GetFieldData(0, defs, text, rec.data(), /*nullStringAsBlank=*/true));
  EXPECT_EQ(text[0], 0);
  EXPECT_FALSE(GetFieldData(0, defs, text, rec.data()));
}

// A Blob takes 4 more bytes in the memory record than on disk. Converting to disk and back zeroes
// the bytes at blob + 6 to blob + 9. Setting them back to 0xAB must make the round trip equal the
// original, so no other byte changed.
TEST(FieldAccess, DiskAndMemoryRecordsDifferByTheBlobReference) {
  TKDXFieldDefs defs;
  AddField(defs, "I", aftInteger);
  AddField(defs, "G", aftBlob);
  AddField(defs, "S", aftString, 3);
  defs.RecalcFieldOffsets();
  EXPECT_EQ(defs.GetMemoryRecordBufferSize() - defs.GetDiskRecordBufferSize(), 4u);
  Bytes memory(defs.GetMemoryRecordBufferSize(), 0xAB);
  Bytes disk(defs.GetDiskRecordBufferSize());
  MemoryRecordToDiskRecord(defs, memory.data(), disk.data());
  Bytes back(memory.size());
  DiskRecordToMemoryRecord(defs, disk.data(), back.data());
  const std::uint32_t blob = defs.GetFieldDef(1)->FMemoryOffset;
  EXPECT_EQ(Bytes(back.begin() + blob + 6, back.begin() + blob + 10), Bytes(4, 0));
  back[blob + 6] = back[blob + 7] = back[blob + 8] = back[blob + 9] = 0xAB;
  EXPECT_EQ(back, memory);
}

// A temporary index is left out of the stream, so the count is 1 although two indexes exist.
TEST(IndexDefs, StreamFormAndTemporaryIndexes) {
  TKDXIndexDefs defs;
  auto* pk = static_cast<TKDXIndexDef*>(defs.AddCreated());
  pk->FName = "PK";
  pk->FObjectID = 3;
  pk->FPrimary = pk->FUnique = true;
  pk->FRootPageNo = 12;
  pk->AssignByNames({"ID", "Name"}, {"ASC", "DESC"}, {"CASE", "NO_CASE"});
  auto* tmp = static_cast<TKDXIndexDef*>(defs.AddCreated());
  tmp->FName = "TEMPORARY_INDEX_1";
  tmp->FTemporary = true;
  TKDXMemoryStream s;
  defs.SaveToStream(s);
  B want;
  // After the name, the id and three single bytes come the root page 12, the column count and each
  // column. A column has its name, two bytes for its order and case, and a four-byte value. ID ASC
  // CASE gives 0, 0 and Name DESC NO_CASE gives 1, 1.
  want.i32(1)
      .str("PK")
      .i32(3)
      .u8(0)
      .u8(1)
      .u8(1)
      .i32(2)
      .i32(12)
      .str("ID")
      .u8(0)
      .u8(0)
      .i32(20)
      .str("Name")
      .u8(1)
      .u8(1)
      .i32(20);
  EXPECT_EQ(s.Bytes(), want.b);

  TKDXIndexDefs back;
  s.SetPosition(0);
  back.LoadFromStream(s);
  ASSERT_EQ(back.GetCount(), 1);
  EXPECT_EQ(back.GetIndexDef(0)->FIndexColumns, pk->FIndexColumns);
  // FTemporary is not read back, so it is false after the reload.
  EXPECT_FALSE(back.GetIndexDef(0)->FTemporary);

  Bytes bad = want.b;
  // Offset 4 + 3 + 4 + 3 = 14 is the low byte of the column count 2. 0xFF there makes 255 columns,
  // which is refused as corrupt metadata.
  bad[4 + 3 + 4 + 3] = 0xFF;  // column count
  TKDXMemoryStream sb(bad);
  EXPECT_EQ(NativeErrorOf([&] { back.LoadFromStream(sb); }), kdxErrMetadataCorrupted);
  TKDXIndexDef d;
  // The direction and case lists must match the column list in length: a missing direction raises
  // 10278 and a missing case raises 10279.
  EXPECT_EQ(NativeErrorOf([&] { d.AssignByNames({"A"}, {}, {"CASE"}); }), 10278);
  EXPECT_EQ(NativeErrorOf([&] { d.AssignByNames({"A"}, {"ASC"}, {}); }), 10279);
}

TEST(IndexDefs, FindIndexHonoursOrderCaseAndSession) {
  TKDXFieldDefs fields;
  AddField(fields, "NAME", aftString, 20);
  AddField(fields, "AGE", aftInteger);
  TKDXIndexDefs defs;
  auto add = [&](std::int32_t id, const std::string& field, bool desc, bool nocase, bool temporary,
                 std::int32_t session) {
    auto* d = static_cast<TKDXIndexDef*>(defs.AddCreated());
    d->FObjectID = id;
    d->FName = "I" + std::to_string(id);
    d->AssignByNames({field}, {desc ? "DESC" : "ASC"}, {nocase ? "NO_CASE" : "CASE"});
    d->FTemporary = temporary;
    d->FSessionID = session;
  };
  // Index 1 is NAME ASC CASE and shared. Index 2 is NAME ASC NO_CASE and temporary for session 5.
  // Index 3 is AGE DESC CASE and shared.
  add(1, "NAME", false, false, false, -1);
  add(2, "NAME", false, true, true, 5);
  add(3, "AGE", true, false, false, -1);
  const TKDXStringList name{"name"}, asc{"ASC"}, desc{"DESC"}, nocase{"NO_CASE"}, kase{"CASE"}, age{"AGE"};
  // Field names match regardless of case. Session 5 gets its own temporary index 2. Session 6
  // cannot use it and has to ask for CASE to get index 1.
  EXPECT_EQ(defs.FindIndex(&name, &asc, fields, 5, &nocase), 2);
  EXPECT_EQ(defs.FindIndex(&name, &asc, fields, 6, &nocase), -1);  // someone else's temporary index
  EXPECT_EQ(defs.FindIndex(&name, &asc, fields, 6, &kase), 1);
  // No AGE index is ascending, so nothing is found.
  EXPECT_EQ(defs.FindIndex(&age, &asc, fields, 0, &nocase), -1);
  EXPECT_EQ(defs.FindIndex(&age, &desc, fields, 0, &nocase), 3);  // case does not matter for numbers
  // Null column or case lists raise 10389 and 10391. A direction list longer than the column list
  // raises 10276.
  EXPECT_EQ(NativeErrorOf([&] { defs.FindIndex(nullptr, &asc, fields, 0, &kase); }), 10389);
  EXPECT_EQ(NativeErrorOf([&] { defs.FindIndex(&name, &asc, fields, 0, nullptr); }), 10391);
  const TKDXStringList two{"ASC", "ASC"};
  EXPECT_EQ(NativeErrorOf([&] { defs.FindIndex(&name, &two, fields, 0, &kase); }), 10276);
}

// Each constraint begins with a type byte, its name and four 32-bit ids, with -1 for an id left
// unset. A name block is written as a length one greater than the string, then the string: 1 for
// "", 2 for "T", 3 for "ID". The PK record writes that length in four bytes instead of one.
TEST(ConstraintDefs, StreamFormsByteForByte) {
  TKDXConstraintDefs defs;
  auto* nn = defs.AddNotNull("NN", "ID");
  nn->FObjectID = 1;
  nn->FTableName = "T";
  nn->FTableObjectID = 2;
  nn->FColumnObjectID = 3;
  auto* ck = defs.AddCheck("CK", "AGE");
  ck->FObjectID = 4;
  ck->FMinValue.SetDataAsSignedInt32(18);
  auto* pk = defs.AddPK("PK", {"ID"});
  pk->FObjectID = 5;
  pk->FIndexName = "IX";
  pk->FIndexObjectID = 6;
  pk->Columns[0].ObjectID = 3;
  TKDXMemoryStream s;
  defs.SaveToStream(s);

  B want;
  want.i32(3);
  want.u8(3).str("NN").i32(1).i32(-1).i32(2).i32(3).u8(1).str("").u8(2).str("T").u8(3).str("ID");
  want.u8(4)
      .str("CK")
      .i32(4)
      .i32(-1)
      .i32(-1)
      .i32(-1)
      .u8(1)
      .str("")
      .u8(1)
      .str("")
      .u8(4)
      .str("AGE")
      .u8(7)
      .u8(0)
      .i32(4)
      .i32(18)
      .u8(0)
      .u8(255);
  want.u8(0)
      .str("PK")
      .i32(5)
      .i32(-1)
      .i32(-1)
      .i32(6)
      .i32(1)
      .str("")
      .i32(1)
      .str("")
      .i32(3)
      .str("IX")
      .i32(1)
      .i32(3)
      .i32(3)
      .str("ID");
  EXPECT_EQ(s.Bytes(), want.b);

  TKDXConstraintDefs back;
  s.SetPosition(0);
  back.LoadFromStream(s);
  ASSERT_EQ(back.GetCount(), 3);
  EXPECT_EQ(back.GetDef(2)->FConstraintType, ctPK);
  // The check's minimum comes back as 18, and its unset maximum loads as null.
  EXPECT_EQ(static_cast<TKDXConstraintDefCheck*>(back.GetDef(1))->FMinValue.GetDataAsSignedInt32(), 18);
  EXPECT_TRUE(static_cast<TKDXConstraintDefCheck*>(back.GetDef(1))->FMaxValue.GetIsNull());

  struct Case {
    std::size_t at;
    std::uint8_t value;
    std::int32_t code;
  };
  // Offset 4 is the first constraint's type byte. 4 + 1 + 3 + 16 = 24 is the length of its first
  // name block, which must be the inner string length plus one. 0 is too short, and an inner
  // length of 5 disagrees with the block length 1.
  const Case cases[] = {
      {4, 9, 30316},                                     // unknown constraint type
      {4 + 1 + 3 + 16, 0, kdxErrMetadataCorrupted},      // name block length 0
      {4 + 1 + 3 + 16 + 1, 5, kdxErrMetadataCorrupted},  // inner length disagrees
  };
  for (const auto& c : cases) {
    Bytes bad = want.b;
    bad[c.at] = c.value;
    TKDXMemoryStream sb(bad);
    EXPECT_EQ(NativeErrorOf([&] { back.LoadFromStream(sb); }), c.code) << (&c - cases);
  }
}

// A cursor whose storage does nothing: enough to exercise what the base
// implements itself.
class BareCursor : public TKDXCursor {
 public:
  void CreateTable(const TKDXFieldDefs&, const TKDXIndexDefs&, const TKDXConstraintDefs&) override {}
  void DeleteTable() override {}
  void EmptyTable() override {}
  void RenameTable(const std::string&) override {}
  void InternalInitFieldDefs() override {}
  void OpenTableByFieldDefs(const TKDXFieldDefs*, const TKDXIndexDefs*, const TKDXConstraintDefs*) override {}
  void CloseTable() override {}
  void LockTableData() override {}
  void UnlockTableData() override {}
  bool LockTable(TKDXLockType, std::int32_t, std::uint32_t, bool) override { return true; }
  bool UnlockTable(TKDXLockType, bool) override { return true; }
  void AddIndex(const TKDXIndexDef&) override {}
  void DeleteIndex(const std::string&) override {}
  void DeleteAllIndexes() override {}
  std::int32_t FindOrCreateIndex(const TKDXStringList&, const TKDXStringList&, const TKDXStringList&, bool&) override {
    return -1;
  }
  bool IndexExists(const std::string&) override { return false; }
  void CopyFieldValue(std::int32_t, bool, TKDXCursor&, std::int32_t) override {}
  // Every null-flag byte is set to 0xFF, so a freshly initialised record holds only nulls, as the
  // field-value test below relies on.
  void InternalInitRecord(std::uint8_t* buffer, bool) override {
    std::memset(buffer, 0xFF, NullFlagBytes(static_cast<std::uint32_t>(FFieldDefs.GetCount())));
  }
  std::int64_t GetRecordCount() override { return 0; }
  TKDXGetRecordResult GetRecordBuffer(TKDXGetRecordMode) override { return grrEOF; }
  void SetRecNo(std::int64_t) override {}
  std::int64_t GetRecNo() override { return 0; }
  std::int32_t CompareRecordsOrder(const TKDXPageItemID&, const TKDXPageItemID&) override { return 0; }
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalInsert() override {}
  void InternalEdit() override {}
  void InternalCancel(bool) override {}
  void InternalPost(bool) override {}
  void InternalDelete() override {}
  bool IsRecordLocked() override { return false; }
  void ApplyDistinct(const TKDXStringList&, const TKDXStringList&, const TKDXStringList&) override {}
  void ActivateFilters(const std::string&, bool, bool) override {}
  void DeactivateFilters() override {}
  bool Locate(const TKDXStringList&, const std::vector<const TKDXVariant*>&, bool, bool) override { return false; }
  bool FindKey(TKDXSearchCondition) override { return false; }
  bool IsAnyRecordMatchCondition(const std::string&, const std::string&, const TKDXVariant&) override { return false; }
  std::unique_ptr<TKDXCursorBLOBStream> InternalCreateBlobStream(bool, bool, bool, TKDXBLOBOpenMode,
                                                                 std::int32_t) override {
    return nullptr;
  }
  void InternalCloseBLOB(std::int32_t) override {}
  void ClearBLOBStreams(bool) override {}
  std::int64_t LastAutoincValue(std::int32_t) override { return 0; }
  void BeginBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void CancelBatchUpdate() override {}
  bool CheckConstraints(bool) override { return true; }
};

// Counts Clear calls so a test can see when a range change resets the record bitmap.
struct CountingBitmap : TKDXCursorRecordBitmap {
  int* clears;
  explicit CountingBitmap(int* c) : clears(c) {}
  void Clear() override { ++*clears; }
};

// Three fields need one null-flag byte, so values start at 1. A (4 bytes), B (20 characters plus a
// terminator, 21) and C (8 bytes) end at 1 + 33 = 34, where the bookmark starts.
TEST(Cursor, BufferLayout) {
  BareCursor c;
  AddField(c.FFieldDefs, "A", aftInteger);
  AddField(c.FFieldDefs, "B", aftString, 20);
  AddField(c.FFieldDefs, "C", aftDouble);
  c.InitBufferLayout();
  EXPECT_EQ(c.FFieldValuesOffset, 1u);
  EXPECT_EQ(c.FBookmarkOffset, 34u);
  EXPECT_EQ(c.FRecordSize, 41u);
  EXPECT_EQ(c.FKeyBufferSize, 40u);
  std::uint8_t* key = c.AllocateKeyRecordBuffer();
  key[5] = 7;
  // Initialising the key sets the null-flag byte to 0xFF and zeroes the value bytes, so the 7
  // written at index 5 is cleared.
  c.InternalInitKeyBuffer(key);
  EXPECT_EQ(key[0], 0xFF);
  EXPECT_EQ(key[5], 0);
  // FreeRecordBuffer also sets the caller's pointer to null.
  c.FreeRecordBuffer(key);
  EXPECT_EQ(key, nullptr);
}

TEST(Cursor, ProjectionIndexNameRangeAndPosition) {
  BareCursor c;
  AddField(c.FFieldDefs, "A", aftInteger);
  AddField(c.FFieldDefs, "B", aftString, 4);
  c.InitBufferLayout();
  // The repeated alias X is made unique as X_1. FFieldNoReference maps visible field 1 back to
  // stored field 1.
  c.ApplyProjection({"A", "B"}, {"X", "X"});
  EXPECT_EQ(c.FVisibleFieldDefs.GetDef(0)->FName, "X");
  EXPECT_EQ(c.FVisibleFieldDefs.GetDef(1)->FName, "X_1");
  EXPECT_EQ(c.FVisibleFieldDefs.GetFieldDef(1)->FFieldNoReference, 1);
  // Field and alias counts must agree (10321), the list must not be empty (10322) and every field
  // must exist (10323). FSettingProjection is false again after each failure.
  EXPECT_EQ(NativeErrorOf([&] { c.ApplyProjection({"A"}, {}); }), 10321);
  EXPECT_EQ(NativeErrorOf([&] { c.ApplyProjection({}, {}); }), 10322);
  EXPECT_EQ(NativeErrorOf([&] { c.ApplyProjection({"Q"}, {""}); }), 10323);
  EXPECT_FALSE(c.FSettingProjection);

  auto* ix = static_cast<TKDXIndexDef*>(c.FIndexDefs.AddCreated());
  ix->FName = "ByA";
  ix->FObjectID = 42;
  // Index names match regardless of case. An unknown name sets FIndexID to -1 and leaves no index
  // applied.
  c.SetIndexName("bya");
  EXPECT_EQ(c.FIndexID, 42);
  c.SetIndexName("missing");
  EXPECT_EQ(c.FIndexID, -1);
  EXPECT_FALSE(c.IsIndexApplied());

  int clears = 0;
  c.FRecordBitmap = std::make_unique<CountingBitmap>(&clears);
  std::uint8_t start[8] = {};
  // Applying the range and resetting it each clear the record bitmap once, hence 2.
  c.ApplyRange(start, nullptr, true, false, 1, 0);
  EXPECT_TRUE(c.IsRangeApplied());
  EXPECT_TRUE(c.IsViewRestricted());
  c.ResetRange();
  EXPECT_FALSE(c.IsViewRestricted());
  EXPECT_EQ(clears, 2);

  c.CurrentRecordID = {77, 3};
  c.FirstPosition = false;
  // The saved position holds CurrentRecordID and FirstPosition. RestorePosition brings both back
  // after they change, and FreePosition is called on the saved position afterwards.
  void* pos = c.SavePosition();
  c.CurrentRecordID = {1, 1};
  c.FirstPosition = true;
  c.RestorePosition(pos);
  c.FreePosition(pos);
  EXPECT_EQ(c.CurrentRecordID, (TKDXPageItemID{77, 3}));
  EXPECT_FALSE(c.FirstPosition);

  // Renaming an unknown field raises 30345. A new name that matches another field regardless of
  // case raises 30346.
  EXPECT_EQ(NativeErrorOf([&] { c.RenameField("Q", "R"); }), 30345);
  EXPECT_EQ(NativeErrorOf([&] { c.RenameField("A", "b"); }), 30346);
  c.RenameField("A", "Z");
  EXPECT_NE(c.FFieldDefs.GetFieldDefByName("z"), nullptr);
}

TEST(Cursor, FieldValuesAndGarbage) {
  BareCursor c;
  AddField(c.FFieldDefs, "N", aftInteger);
  AddField(c.FFieldDefs, "S", aftString, 5);
  AddField(c.FFieldDefs, "W", aftWideString, 3);
  c.InitBufferLayout();
  // Only S and N are visible, in that order, so visible numbers are S 0 and N 1 while stored
  // numbers are N 0, S 1 and W 2.
  c.ApplyProjection({"S", "N"}, {"", ""});
  std::uint8_t* rec = c.AllocateRecordBuffer();
  c.InternalInitRecord(rec, true);
  c.FCurrentRecordBuffer = rec;

  TKDXVariant v;
  v.SetDataAsAnsiString("toolongtext");
  c.SetFieldValue(v, 0, false);  // visible field 0 is S
  TKDXVariant out;
  // The third argument chooses stored field numbers when true and visible ones when false. Visible
  // 0 and stored 1 both reach S, which holds "toolongtext" cut to five characters.
  c.GetFieldValue(out, 1, true);
  EXPECT_EQ(out.GetDataAsAnsiString(), "toolo");
  c.GetFieldValue(out, 0, true);
  // N was never set, so it reads as null but keeps its signed 32-bit type.
  EXPECT_TRUE(out.GetIsNull());
  EXPECT_EQ(out.GetDataType(), bftSignedInt32);
  // Stored number 3 is past the three fields (20191 on read, 20192 on write). Visible number 2 is
  // past the two visible fields (10317).
  EXPECT_EQ(NativeErrorOf([&] { c.GetFieldValue(out, 3, true); }), 20191);
  EXPECT_EQ(NativeErrorOf([&] { c.SetFieldValue(v, 3, true); }), 20192);
  EXPECT_EQ(NativeErrorOf([&] { c.GetFieldValue(out, 2, false); }), 10317);
  EXPECT_EQ(NativeErrorOf([&] { c.GetFieldData(2, nullptr, rec); }), 10005);
  EXPECT_EQ(NativeErrorOf([&] { c.SetFieldData(2, nullptr, rec); }), 10006);

  // Garbage after terminators and in null strings is cleared.
  const std::uint32_t s = c.FFieldDefs.GetFieldDef(1)->FMemoryOffset;
  // S holds "ab", so the "xyz" after its terminator is garbage. W's null flag is still set from
  // InternalInitRecord, so all eight of its bytes count as garbage.
  std::memcpy(rec + s, "ab\0xyz", 6);
  const std::uint32_t w = c.FFieldDefs.GetFieldDef(2)->FMemoryOffset;
  std::memset(rec + w, 0x55, 8);
  c.ClearStringFieldsGarbage(rec);
  EXPECT_EQ(Bytes(rec + s, rec + s + 6), (Bytes{'a', 'b', 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(rec + w, rec + w + 8), Bytes(8, 0));  // W is null
  c.FreeRecordBuffer(rec);
}

TEST(Session, NamedObjectsReplaceBySameIdOrName) {
  struct S : TKDXBaseSession {
    bool GetConnected() const override { return false; }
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
  } session;
  auto seq = [](std::int32_t id, const std::string& name, std::int64_t value) {
    auto o = std::make_unique<TKDXSessionNamedObjectSequenceValue>();
    o->FObjectID = id;
    o->FName = name;
    o->FValue = value;
    return o;
  };
  // SetObject replaces an object with the same id, so id 5 "a" gives way to "b". Objects with id
  // -1 are matched by name regardless of case, so "TMP" replaces "Tmp".
  session.SetObject(seq(5, "a", 1));
  session.SetObject(seq(5, "b", 2));
  session.SetObject(seq(-1, "Tmp", 3));
  session.SetObject(seq(-1, "TMP", 4));
  EXPECT_EQ(session.GetObjectByName("a"), nullptr);
  EXPECT_EQ(static_cast<TKDXSessionNamedObjectSequenceValue*>(session.GetObjectByID(5))->FValue, 2);
  EXPECT_EQ(static_cast<TKDXSessionNamedObjectSequenceValue*>(session.GetObjectByName("tmp"))->FValue, 4);
  session.DeleteObject(session.GetObjectByID(5));
  EXPECT_EQ(session.GetObjectByID(5), nullptr);
  // A session never given an id keeps -1.
  EXPECT_EQ(session.FSessionID, -1);
}

TEST(ScanConditions, CopiesOwnTheirKeyBuffer) {
  std::uint8_t key[4] = {1, 2, 3, 4};
  TKDXScanSearchCondition c;
  c.SetExternalKeyRecordBuffer(key, 4);
  c.IndexID = 9;
  c.Condition = scEqual;
  TKDXScanSearchConditionArray list;
  // AddCondition stores a copy that owns its key bytes, so changing key afterwards leaves the
  // stored 1 in place.
  list.AddCondition(c);
  key[0] = 99;
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items[0]->KeyRecordBuffer[0], 1);
  EXPECT_FALSE(list.Items[0]->FExternalKeyRecordBuffer);
  TKDXScanSearchCondition empty;
  // A default-constructed condition is refused with 10388. AddExpression with nullptr still adds
  // an item, with condition scNone. Delete(5) on a list of two items then raises 10382.
  EXPECT_EQ(NativeErrorOf([&] { list.AddCondition(empty); }), 10388);
  list.AddExpression(nullptr);
  EXPECT_EQ(list.Items[1]->Condition, scNone);
  EXPECT_EQ(NativeErrorOf([&] { list.Delete(5); }), 10382);
}

}  // namespace
}  // namespace kdx
