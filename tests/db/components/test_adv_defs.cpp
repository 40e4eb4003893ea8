// The table dataset's own definitions: correction, validation and the
// engine definitions and constraints a table is created with.
#include <gtest/gtest.h>

#include "db/components/KDXAdvDefs.h"
#include "db/core/KDXExcept.h"

namespace kdx {
namespace {

namespace ds = kavel::dataset;

std::int32_t RaisedCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKDXException& e) {
    return e.NativeError();
  }
  return 0;
}

// An integer field is given size 40, a string default "12" and an empty string as its minimum, so
// the correction has a size to drop, a text value to cast to a 32-bit integer and an empty limit
// to turn into a typed null.
TEST(AdvFieldDefs, AutoCorrectCastsValuesAndFixesSizes) {
  TKDXAdvFieldDefs defs;
  TKDXAdvFieldDef& n = defs.Add("N", aftInteger, 40);
  n.FDefaultValue.SetDataAsAnsiString("12");
  n.FMinValue.SetDataAsAnsiString("");
  n.FMaxValue.SetDataAsAnsiString("99");
  TKDXAdvFieldDef& s = defs.Add("S", aftString, 10);
  s.FDefaultValue.SetDataAsAnsiString("");
  // The GUID field is added with size 0; the correction gives it kGuidFieldSize.
  defs.Add("G", aftGuid, 0);
  AutoCorrectAdvFieldDefs(defs);

  EXPECT_EQ(n.FSize, 0) << "a size on a type without one is dropped";
  EXPECT_EQ(n.FDefaultValue.GetDataType(), bftSignedInt32);
  EXPECT_EQ(n.FDefaultValue.GetDataAsSignedInt32(), 12);
  EXPECT_TRUE(n.FMinValue.GetIsNull());
  EXPECT_EQ(n.FMinValue.GetDataType(), bftSignedInt32) << "an empty limit becomes a typed null";
  EXPECT_EQ(n.FMaxValue.GetDataAsSignedInt32(), 99);
  EXPECT_EQ(s.FSize, 10);
  EXPECT_TRUE(s.FDefaultValue.GetIsNull());
  EXPECT_EQ(defs[2].FSize, kGuidFieldSize);
}

// Each case sets up its own definitions, adds the case's field after an autoincrement "Key", and
// expects CheckAdvFieldDefs to raise the listed native error, or not to raise when the code is 0.
TEST(AdvFieldDefs, CheckRefusesBadDefinitions) {
  struct Case {
    const char* name;
    TKDXAdvancedFieldType type;
    std::int32_t size;
    std::uint8_t algorithm, mode;
    std::int32_t code;
    const char* message;
  };
  // An empty name reports FieldNo=2 because the case field follows "Key". For compression,
  // algorithm 1 with mode 9 and algorithm 0 pass, while algorithm 1 with mode 0 and algorithm 2
  // with mode 10 are refused with 20257.
  const Case cases[] = {
      {"", aftInteger, 0, 0, 0, 30499, "Missing field name. FieldNo=2, table 'T'"},
      {"S", aftString, 0, 0, 0, 30453, "Cannot create table 'T' with field: S STRING(0)"},
      {"B", aftBytes, -1, 0, 0, 30453, nullptr},
      {"M", aftBlob, 0, 1, 0, 20257, nullptr},
      {"M", aftMemo, 0, 2, 10, 20257, nullptr},
      {"M", aftBlob, 0, 1, 9, 0, nullptr},
      {"M", aftBlob, 0, 0, 0, 0, nullptr},
      {"W", aftWideString, 5, 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    TKDXAdvFieldDefs defs;
    defs.Add("Key", aftAutoInc);
    TKDXAdvFieldDef& d = defs.Add(c.name, c.type, c.size);
    d.FBLOBCompressionAlgorithm = c.algorithm;
    d.FBLOBCompressionMode = c.mode;
    std::string message;
    std::int32_t code = 0;
    try {
      CheckAdvFieldDefs(defs, "T");
    } catch (const EKDXException& e) {
      code = e.NativeError();
      message = e.what();
    }
    EXPECT_EQ(code, c.code) << c.name << " " << int(c.type);
    if (c.message) {
      // rfind with position 0 only matches at the start, so this tests that the message begins
      // with the expected text and lets further detail follow.
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
  }
}

// The integer column Age has no size of its own, so the 8 given for it in index A becomes 20 while
// Name keeps 30. The invalid -4 in B and the missing sizes in C also become 20 for each column.
TEST(AdvIndexDefs, AutoCorrectGivesEveryColumnAKeySize) {
  TKDXAdvFieldDefs fields;
  fields.Add("Name", aftString, 50);
  fields.Add("Age", aftInteger);
  TKDXAdvIndexDefs indexes;
  indexes.Add("A", "Name;Age").FMaxIndexedSizes = "30;8";
  indexes.Add("B", "Name").FMaxIndexedSizes = "-4";
  indexes.Add("C", "Age;Name");
  AutoCorrectAdvIndexDefs(indexes, fields);
  EXPECT_EQ(indexes[0].FMaxIndexedSizes, "30;20") << "a size on an unsized field is replaced";
  EXPECT_EQ(indexes[1].FMaxIndexedSizes, "20");
  EXPECT_EQ(indexes[2].FMaxIndexedSizes, "20;20");
}

TEST(BuildEngineDefs, ConstraintsFollowRequiredLimitsAndKeys) {
  TKDXAdvFieldDefs fields;
  fields.Add("Key", aftAutoInc, 0, true);
  fields.Add("Nombre", aftString, 125, true);
  TKDXAdvFieldDef& age = fields.Add("Edad", aftInteger);
  age.FMinValue.SetDataAsSignedInt32(18);
  TKDXAdvFieldDef& pic = fields.Add("Foto", aftBlob);
  // A BLOB block size of 0 comes back from BuildEngineDefs as kDefaultBLOBBlockSize.
  pic.FBLOBBlockSize = 0;
  TKDXAdvIndexDefs indexes;
  indexes.Add("PK", "Key", {ds::TIndexOption::ixPrimary});
  TKDXAdvIndexDef& byName = indexes.Add("ByName", "Nombre;Edad", {ds::TIndexOption::ixUnique});
  // The column lists are matched without regard to case: "edad" makes the second column descending
  // and "NOMBRE" makes the first case-insensitive.
  byName.FDescFields = "edad";
  byName.FCaseInsFields = "NOMBRE";
  indexes.Add("ByAge", "Edad");

  TKDXFieldDefs fd;
  TKDXIndexDefs id;
  TKDXConstraintDefs cd;
  BuildEngineDefs(fields, indexes, false, fd, id, cd);
  ASSERT_EQ(fd.GetCount(), 4);
  EXPECT_EQ(fd.GetFieldDef(1)->FBaseFieldType, bftVarchar);
  EXPECT_EQ(fd.GetFieldDef(1)->FFieldSize, 125);
  EXPECT_EQ(fd.GetFieldDef(3)->FBLOBBlockSize, kDefaultBLOBBlockSize);
  EXPECT_GT(fd.GetFieldDef(1)->FMemoryOffset, fd.GetFieldDef(0)->FMemoryOffset) << "offsets are laid out";

  ASSERT_EQ(id.GetCount(), 3);
  const TKDXIndexDef& n = *id.GetIndexDef(1);
  ASSERT_EQ(n.GetColumnCount(), 2);
  EXPECT_TRUE(n.FUnique);
  EXPECT_FALSE(n.FPrimary);
  EXPECT_TRUE(n.FIndexColumns[0].FCaseInsensitive);
  EXPECT_FALSE(n.FIndexColumns[0].FDescending);
  EXPECT_TRUE(n.FIndexColumns[1].FDescending);
  EXPECT_TRUE(id.GetIndexDef(0)->FPrimary && id.GetIndexDef(0)->FUnique);

  std::vector<std::pair<TKDXConstraintType, std::string>> got;
  for (std::int32_t i = 0; i < cd.GetCount(); ++i) got.emplace_back(cd.GetDef(i)->FConstraintType, cd.GetDef(i)->FName);
  // Not-null constraints come first, for the required fields in field order. Then comes the check
  // for Edad's minimum, then the primary key, then the unique index. The plain index ByAge adds no
  // constraint.
  const std::vector<std::pair<TKDXConstraintType, std::string>> want = {
      {ctNotNull, "C_NotNull$Key"}, {ctNotNull, "C_NotNull$Nombre"},    {ctCheck, "C_Check$Edad"},
      {ctPK, "C_PK$Key"},           {ctUnique, "C_Unique$Nombre$Edad"},
  };
  EXPECT_EQ(got, want);

  // Both counts are checked after this second call on the same outputs (0 constraints, not 5, and
  // 3 indexes, not 6), so the outputs are replaced rather than appended to.
  BuildEngineDefs(fields, indexes, true, fd, id, cd);
  EXPECT_EQ(cd.GetCount(), 0) << "temporary tables carry no constraints";
  EXPECT_EQ(id.GetCount(), 3);
}

TEST(BuildEngineDefs, UnknownIndexFieldIsRefused) {
  TKDXAdvFieldDefs fields;
  fields.Add("A", aftInteger);
  TKDXAdvIndexDefs indexes;
  indexes.Add("I", "A;Missing");
  TKDXFieldDefs fd;
  TKDXIndexDefs id;
  TKDXConstraintDefs cd;
  // An index column naming a field that is not among the field definitions raises 20047.
  EXPECT_EQ(RaisedCode([&] { BuildEngineDefs(fields, indexes, false, fd, id, cd); }), 20047);
}

// Definitions are built into engine form and read back, so Required and the limits must come back
// out of the constraints.
TEST(ReadDefsFromEngine, RequiredAndLimitsComeFromConstraints) {
  TKDXAdvFieldDefs fields;
  fields.Add("Key", aftAutoInc, 0, true);
  fields.Add("Name", aftString, 30, true);
  fields.Add("G", aftGuid);
  fields.Add("N", aftInteger).FMaxValue.SetDataAsSignedInt32(7);
  AutoCorrectAdvFieldDefs(fields);
  TKDXFieldDefs fd;
  TKDXIndexDefs id;
  TKDXConstraintDefs cd;
  BuildEngineDefs(fields, TKDXAdvIndexDefs(), false, fd, id, cd);

  TKDXAdvFieldDefs back;
  ds::TFieldDefs framework;
  ReadDefsFromEngine(fd, cd, back, framework);
  ASSERT_EQ(framework.Count(), 4);
  EXPECT_EQ(framework[0].DataType, ds::TFieldType::ftAutoInc);
  // Required stays on in the advanced definition read back but is off for the framework field.
  EXPECT_FALSE(framework[0].Required) << "an autoincrement key never has to be filled in";
  EXPECT_TRUE(back[0].FRequired);
  EXPECT_TRUE(framework[1].Required);
  EXPECT_EQ(framework[1].Size, 30);
  EXPECT_EQ(framework[2].DataType, ds::TFieldType::ftGuid);
  EXPECT_EQ(framework[2].Size, kGuidFieldSize);
  EXPECT_EQ(back[2].FSize, 0);
  EXPECT_EQ(back[3].FMaxValue.GetDataAsSignedInt32(), 7);
  EXPECT_TRUE(back[3].FMinValue.GetIsNull());

  // A not-null constraint on a field that fd does not hold makes the read back raise 30032.
  cd.AddNotNull("C_NotNull$Gone", "Gone");
  EXPECT_EQ(RaisedCode([&] { ReadDefsFromEngine(fd, cd, back, framework); }), 30032);
}

}  // namespace
}  // namespace kdx
