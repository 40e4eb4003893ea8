#pragma once
// The table dataset's own field and index definitions ("advanced"
// definitions: engine types, limits, autoincrement and BLOB settings), how
// they are corrected and validated before a table is created, and how they
// become the engine's field, index and constraint definitions and the
// framework's field definitions.
//
// Invariants of a table created from these definitions:
//  1. A required field carries a not-null constraint; a field with a
//     minimum or maximum carries a check constraint.
//  2. A primary index carries a primary-key constraint, a unique index a
//     unique constraint; temporary tables carry no constraints at all.
//  3. Every BLOB field has a positive block size.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/core/KDXBase.h"
#include "db/core/KDXTypes.h"
#include "db/core/KDXVariant.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/Types.h"

namespace kdx {

// Bytes of a field stored in index keys unless a definition says otherwise.
constexpr std::int32_t kDefaultMaxIndexedSize = 20;
constexpr std::int32_t kDefaultBLOBBlockSize = 102400;

class TKDXAdvFieldDef {
 public:
  TKDXAdvFieldDef() = default;
  TKDXAdvFieldDef(const TKDXAdvFieldDef&) = delete;
  TKDXAdvFieldDef& operator=(const TKDXAdvFieldDef&) = delete;
  void Assign(const TKDXAdvFieldDef& source);
  TKDXBaseFieldType BaseType() const { return AdvancedFieldTypeToBaseFieldType(FDataType); }

  std::string FName;
  std::int32_t FObjectID = -1;
  TKDXAdvancedFieldType FDataType = aftUnknown;
  bool FRequired = false;
  std::int32_t FSize = 0;
  TKDXVariant FDefaultValue;
  TKDXVariant FMinValue;
  TKDXVariant FMaxValue;
  std::int64_t FAutoincIncrement = 1;
  std::int64_t FAutoincInitialValue = 0;
  std::int64_t FAutoincMinValue = 0;
  std::int64_t FAutoincMaxValue = INT64_MAX;
  bool FAutoincCycled = false;
  std::uint8_t FBLOBCompressionAlgorithm = 0;
  std::uint8_t FBLOBCompressionMode = 0;
  std::int32_t FBLOBBlockSize = 0;
};

class TKDXAdvFieldDefs {
 public:
  TKDXAdvFieldDef& Add(std::string name, TKDXAdvancedFieldType type, std::int32_t size = 0, bool required = false);
  std::int32_t Count() const { return static_cast<std::int32_t>(FDefsList.size()); }
  TKDXAdvFieldDef& operator[](std::int32_t i) const { return *FDefsList.at(static_cast<std::size_t>(i)); }
  TKDXAdvFieldDef* Find(std::string_view name) const;  // ignoring case
  void Clear() { FDefsList.clear(); }
  void Assign(const TKDXAdvFieldDefs& source);

 private:
  std::vector<std::unique_ptr<TKDXAdvFieldDef>> FDefsList;
};

class TKDXAdvIndexDef {
 public:
  bool HasOption(kavel::dataset::TIndexOption o) const;
  // Per column of FFields: the bytes kept in keys (positions of
  // FMaxIndexedSizes, ";"-separated; missing or unreadable entries 0).
  std::vector<std::int32_t> MaxIndexedSizes() const;

  std::string FName;
  std::string FFields;
  std::string FDescFields;
  std::string FCaseInsFields;
  std::vector<kavel::dataset::TIndexOption> FOptions;
  std::string FMaxIndexedSizes;
  bool FTemporary = false;
};

class TKDXAdvIndexDefs {
 public:
  explicit TKDXAdvIndexDefs(void* dataset = nullptr) : FDataset(dataset) {}
  TKDXAdvIndexDef& Add(std::string name, std::string fields, std::vector<kavel::dataset::TIndexOption> options = {});
  std::int32_t Count() const { return static_cast<std::int32_t>(FDefsList.size()); }
  TKDXAdvIndexDef& operator[](std::int32_t i) const { return *FDefsList.at(static_cast<std::size_t>(i)); }
  TKDXAdvIndexDef* Find(std::string_view name) const;
  void Clear() { FDefsList.clear(); }
  void Assign(const TKDXAdvIndexDefs& source);
  void* Dataset() const { return FDataset; }

 private:
  std::vector<std::unique_ptr<TKDXAdvIndexDef>> FDefsList;
  void* FDataset;
};

// ---- Types between the engine and the dataset framework ----------------------------------

// The framework type of an engine field, through the engine's type table.
TFieldType DataSetFieldTypeOf(TKDXAdvancedFieldType aft) noexcept;
// Whether the framework keeps a size for this engine type (GUIDs never).
bool HasDataSetSize(TKDXAdvancedFieldType aft) noexcept;

// ---- Correction and validation before a table is created ---------------------------------

// Defaults, minimums and maximums become typed values of the field's base
// type (empty text: a typed null; a default the SQL processor reads as an
// expression stays text); sizes are dropped where the type has none; GUID
// fields get their fixed size.
void AutoCorrectAdvFieldDefs(TKDXAdvFieldDefs& defs);
// kdxErrMissingFieldName for an unnamed field, kdxErrCannotCreateTableWithField for a string or bytes field without a
// positive size, kdxErrInvalidBlobCompressionMode for a compressed BLOB field whose level is not 1..9.
void CheckAdvFieldDefs(const TKDXAdvFieldDefs& defs, std::string_view tableName);
// Every column's kept key bytes become 20 where they are not positive or
// where the column's field has no size.
void AutoCorrectAdvIndexDefs(TKDXAdvIndexDefs& indexDefs, const TKDXAdvFieldDefs& fieldDefs);

// ---- Building definitions ----------------------------------------------------------------

// The advanced definitions of the framework's field definitions (GUID
// sizes fixed).
void AdvFieldDefsFromFieldDefs(const kavel::dataset::TFieldDefs& source, TKDXAdvFieldDefs& dest);
void FieldDefsFromAdvFieldDefs(const TKDXAdvFieldDefs& source, kavel::dataset::TFieldDefs& dest);
void AdvIndexDefsFromIndexDefs(const kavel::dataset::TIndexDefs& source, TKDXAdvIndexDefs& dest);
void IndexDefsFromEngineIndexDefs(const TKDXIndexDefs& source, kavel::dataset::TIndexDefs& dest);
// The advanced definitions of a table's stored indexes (a session's
// temporary search indexes left out), with the key bytes of each column.
void AdvIndexDefsFromEngineIndexDefs(const TKDXIndexDefs& source, TKDXAdvIndexDefs& dest);

// The engine definitions a table is created with (invariants above).
void BuildEngineDefs(const TKDXAdvFieldDefs& fields, const TKDXAdvIndexDefs& indexes, bool temporary,
                     TKDXFieldDefs& fieldDefs, TKDXIndexDefs& indexDefs, TKDXConstraintDefs& constraintDefs);
// One engine index definition from framework-level parts; kdxErrCannotFindIndexFieldInAddIndex names a
// field that `fields` does not have.
void BuildEngineIndexDef(const TKDXAdvIndexDef& source, const TKDXAdvFieldDefs& fields, TKDXIndexDef& dest);

// The definitions an open table reports: the advanced ones and the
// framework's, from the cursor's visible fields and constraints. kdxErrNotImplementedYetInInitFieldDefs
// for a constraint kind the components do not know, kdxErrFieldNotFoundInNotNullConstraint /
// kdxErrFieldNotFoundInCheckConstraint for a not-null / check constraint naming a missing field.
void ReadDefsFromEngine(const TKDXFieldDefs& visibleFields, const TKDXConstraintDefs& constraints,
                        TKDXAdvFieldDefs& advDefs, kavel::dataset::TFieldDefs& fieldDefs);

}  // namespace kdx
