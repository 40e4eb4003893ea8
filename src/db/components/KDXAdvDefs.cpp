/*
 * Holds the lists of advanced field and index definitions and converts them to and from the data
 * set's definitions and the engine's field, index and constraint definitions. Add and Find manage
 * the lists by name; AutoCorrect functions normalise defaults, limits, sizes and per-column
 * indexed sizes, and CheckAdvFieldDefs raises on names, sizes and compression modes the engine
 * cannot take. BuildEngineDefs turns advanced definitions into engine definitions and derives NOT
 * NULL, CHECK, primary-key and unique constraints from them; ReadDefsFromEngine goes back the
 * other way, folding NOT NULL and CHECK constraints into the field definitions and then filling
 * the data set's field list.
 */
#include "db/components/KDXAdvDefs.h"

#include <algorithm>
#include <charconv>

#include "db/core/KDXExcept.h"

namespace kdx {

namespace ds = kavel::dataset;

// Copies scalars directly and the default, minimum and maximum variants through their own Assign.
void TKDXAdvFieldDef::Assign(const TKDXAdvFieldDef& s) {
  FName = s.FName;
  FObjectID = s.FObjectID;
  FDataType = s.FDataType;
  FRequired = s.FRequired;
  FSize = s.FSize;
  FDefaultValue.Assign(s.FDefaultValue);
  FMinValue.Assign(s.FMinValue);
  FMaxValue.Assign(s.FMaxValue);
  FAutoincIncrement = s.FAutoincIncrement;
  FAutoincInitialValue = s.FAutoincInitialValue;
  FAutoincMinValue = s.FAutoincMinValue;
  FAutoincMaxValue = s.FAutoincMaxValue;
  FAutoincCycled = s.FAutoincCycled;
  FBLOBCompressionAlgorithm = s.FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = s.FBLOBCompressionMode;
  FBLOBBlockSize = s.FBLOBBlockSize;
}

// The returned reference stays valid while the definition is in the list, since each definition is
// held by unique_ptr and later push_backs do not move it.
TKDXAdvFieldDef& TKDXAdvFieldDefs::Add(std::string name, TKDXAdvancedFieldType type, std::int32_t size, bool required) {
  auto d = std::make_unique<TKDXAdvFieldDef>();
  d->FName = std::move(name);
  d->FDataType = type;
  d->FSize = size;
  d->FRequired = required;
  FDefsList.push_back(std::move(d));
  return *FDefsList.back();
}

// Returns the first definition whose name matches by SameName; nullptr when none does.
TKDXAdvFieldDef* TKDXAdvFieldDefs::Find(std::string_view name) const {
  for (const auto& d : FDefsList)
    if (SameName(d->FName, name)) return d.get();
  return nullptr;
}

void TKDXAdvFieldDefs::Assign(const TKDXAdvFieldDefs& source) {
  // Without this guard, clearing the list would destroy the source's definitions before they were
  // copied.
  if (&source == this) return;
  FDefsList.clear();
  for (std::int32_t i = 0; i < source.Count(); ++i) {
    auto d = std::make_unique<TKDXAdvFieldDef>();
    d->Assign(source[i]);
    FDefsList.push_back(std::move(d));
  }
}

bool TKDXAdvIndexDef::HasOption(ds::TIndexOption o) const {
  return std::find(FOptions.begin(), FOptions.end(), o) != FOptions.end();
}

// One size per column of FFields, parsed from the matching item of FMaxIndexedSizes; a missing,
// unparsable or partly numeric item stays 0 and extra items are ignored. Example: fields "A;B;C",
// sizes "10;x" gives {10, 0, 0}.
std::vector<std::int32_t> TKDXAdvIndexDef::MaxIndexedSizes() const {
  const std::size_t columns = ds::SplitFieldNames(FFields).size();
  std::vector<std::int32_t> sizes(columns, 0);
  const std::vector<std::string> items = ds::SplitFieldNames(FMaxIndexedSizes);
  for (std::size_t i = 0; i < columns && i < items.size(); ++i) {
    std::int32_t v = 0;
    const auto& s = items[i];
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size()) sizes[i] = v;
  }
  return sizes;
}

TKDXAdvIndexDef& TKDXAdvIndexDefs::Add(std::string name, std::string fields, std::vector<ds::TIndexOption> options) {
  auto d = std::make_unique<TKDXAdvIndexDef>();
  d->FName = std::move(name);
  d->FFields = std::move(fields);
  d->FOptions = std::move(options);
  FDefsList.push_back(std::move(d));
  return *FDefsList.back();
}

TKDXAdvIndexDef* TKDXAdvIndexDefs::Find(std::string_view name) const {
  for (const auto& d : FDefsList)
    if (SameName(d->FName, name)) return d.get();
  return nullptr;
}

void TKDXAdvIndexDefs::Assign(const TKDXAdvIndexDefs& source) {
  if (&source == this) return;
  FDefsList.clear();
  // Each definition is copied through TKDXAdvIndexDef's copy constructor.
  for (std::int32_t i = 0; i < source.Count(); ++i) FDefsList.push_back(std::make_unique<TKDXAdvIndexDef>(source[i]));
}

// ---- Types -----------------------------------------------------------------------------------

// The data set makes fields of fewer types than the engine's table names:
// fixed-width text is kept as text and the foreign binary kinds as BLOBs.
TFieldType DataSetFieldTypeOf(TKDXAdvancedFieldType aft) noexcept {
  switch (const TFieldType ft = KDXAdvFieldTypeToFieldType(aft)) {
    case ftFixedChar: return ftString;
    case ftFixedWideChar: return ftWideString;
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: return ftBlob;
    default: return ft;
  }
}

// GUID fields are given kGuidFieldSize explicitly where the data set's definitions are built.
bool HasDataSetSize(TKDXAdvancedFieldType aft) noexcept { return IsSizebleFieldType(aft) && aft != aftGuid; }

// ---- Correction and validation --------------------------------------------------------------

namespace {

// The base types whose FSize is kept and must be positive.
bool IsSizedBaseType(TKDXBaseFieldType bft) { return IsStringFieldType(bft) || bft == bftBytes || bft == bftVarBytes; }

// A null value is not blank; empty text of either width is, and non-text values never are.
bool IsBlankText(const TKDXVariant& v) {
  if (v.GetIsNull()) return false;
  if (v.IsWideString()) return v.GetDataAsWideString().empty();
  if (v.IsString()) return v.GetDataAsAnsiString().empty();
  return false;
}

// Whether the SQL processor (when there is one) reads this default as an
// expression, which must then stay as written.
bool IsDefaultExpression(const TKDXAdvFieldDef& def) {
  // A throwaway engine field definition decides: when CreateDefaultValueExprIfNeeded builds an
  // expression from the text, the default is an expression.
  if (def.FDefaultValue.GetIsNull() || !def.FDefaultValue.IsString()) return false;
  TKDXFieldDef probe;
  probe.FName = def.FName;
  probe.SetFieldDefDataType(def.FDataType, def.FSize);
  probe.FDefaultValue.Assign(def.FDefaultValue);
  probe.CreateDefaultValueExprIfNeeded();
  return probe.FDefaultValueExpr != nullptr;
}

// Null and empty-text limits become a null of the base type; any other value is cast to it.
void CastLimit(TKDXVariant& v, TKDXBaseFieldType bft) {
  if (v.GetIsNull() || IsBlankText(v))
    v.Clear(bft);
  else
    v.Cast(bft);
}

}  // namespace

// Blank defaults become typed nulls; other defaults are cast to the base type, except expressions
// and BLOB defaults, which stay as written. BLOB fields keep their limits as they are. The GUID
// size is set after the size is zeroed, so a GUID field always ends with kGuidFieldSize.
void AutoCorrectAdvFieldDefs(TKDXAdvFieldDefs& defs) {
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    TKDXAdvFieldDef& d = defs[i];
    const TKDXBaseFieldType bft = d.BaseType();
    if (IsBlankText(d.FDefaultValue))
      d.FDefaultValue.Clear(bft);
    else if (!d.FDefaultValue.GetIsNull() && !IsDefaultExpression(d) && !IsBLOBFieldType(bft))
      d.FDefaultValue.Cast(bft);
    if (!IsBLOBFieldType(bft)) {
      CastLimit(d.FMinValue, bft);
      CastLimit(d.FMaxValue, bft);
    }
    if (!IsSizedBaseType(bft)) d.FSize = 0;
    if (d.FDataType == aftGuid) d.FSize = kGuidFieldSize;
  }
}

// Raises on the first problem: a missing name (reported with its 1-based position), a sized type
// without a positive size, or a BLOB whose compression algorithm is set but whose mode lies
// outside 1 to 9.
void CheckAdvFieldDefs(const TKDXAdvFieldDefs& defs, std::string_view tableName) {
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKDXAdvFieldDef& d = defs[i];
    if (d.FName.empty()) KDXRaise(kdxErrMissingFieldName, {i + 1, std::string(tableName)});
    const TKDXBaseFieldType bft = d.BaseType();
    if (IsSizedBaseType(bft) && d.FSize <= 0)
      KDXRaise(kdxErrCannotCreateTableWithField,
               {std::string(tableName), d.FName, std::string(BftToStr(bft)), d.FSize});
    if (IsBLOBFieldType(bft) && d.FBLOBCompressionAlgorithm != 0 &&
        (d.FBLOBCompressionMode < 1 || d.FBLOBCompressionMode > 9))
      KDXRaise(kdxErrInvalidBlobCompressionMode, {d.FName, std::string(tableName)});
  }
}

// Rewrites FMaxIndexedSizes with one entry per column. Example: fields "Name;ID", sizes "20;8",
// Name sizeable, ID not: the result is "20;" followed by kDefaultMaxIndexedSize. An unknown field
// gets the default here; BuildEngineIndexDef raises for it.
void AutoCorrectAdvIndexDefs(TKDXAdvIndexDefs& indexDefs, const TKDXAdvFieldDefs& fieldDefs) {
  for (std::int32_t i = 0; i < indexDefs.Count(); ++i) {
    TKDXAdvIndexDef& d = indexDefs[i];
    const std::vector<std::string> names = ds::SplitFieldNames(d.FFields);
    std::vector<std::int32_t> sizes = d.MaxIndexedSizes();
    std::string text;
    for (std::size_t c = 0; c < names.size(); ++c) {
      const TKDXAdvFieldDef* f = fieldDefs.Find(names[c]);
      // MaxIndexedSizes has one entry per column of the same FFields split, so sizes[c] stays in
      // range.
      if (sizes[c] <= 0 || !f || !IsSizebleFieldType(f->FDataType)) sizes[c] = kDefaultMaxIndexedSize;
      if (c) text += ';';
      text += std::to_string(sizes[c]);
    }
    d.FMaxIndexedSizes = text;
  }
}

// ---- Building ---------------------------------------------------------------------------------

void AdvFieldDefsFromFieldDefs(const ds::TFieldDefs& source, TKDXAdvFieldDefs& dest) {
  // Sizes come from the data set except for GUID fields, which always get kGuidFieldSize.
  dest.Clear();
  for (int i = 0; i < source.Count(); ++i) {
    const ds::TFieldDef& f = source[i];
    const TKDXAdvancedFieldType aft = FieldTypeToKDXAdvFieldType(f.DataType);
    dest.Add(f.Name, aft, aft == aftGuid ? kGuidFieldSize : f.Size, f.Required);
  }
}

void FieldDefsFromAdvFieldDefs(const TKDXAdvFieldDefs& source, ds::TFieldDefs& dest) {
  dest.Clear();
  for (std::int32_t i = 0; i < source.Count(); ++i) {
    const TKDXAdvFieldDef& f = source[i];
    const ds::TFieldType ft = DataSetFieldTypeOf(f.FDataType);
    // A field whose data-set type is an autoincrement is never marked required.
    dest.Add(f.FName, ft, HasDataSetSize(f.FDataType) ? f.FSize : (f.FDataType == aftGuid ? kGuidFieldSize : 0),
             f.FRequired && ft != ds::TFieldType::ftAutoInc);
  }
}

// Copies name, fields, options and the descending and case-insensitive lists; FMaxIndexedSizes
// stays empty.
void AdvIndexDefsFromIndexDefs(const ds::TIndexDefs& source, TKDXAdvIndexDefs& dest) {
  dest.Clear();
  for (int i = 0; i < source.Count(); ++i) {
    const ds::TIndexDef& s = source[i];
    TKDXAdvIndexDef& d = dest.Add(s.Name, s.Fields, s.Options);
    d.FDescFields = s.DescFields;
    d.FCaseInsFields = s.CaseInsFields;
  }
}

// Joins column names into ';' lists; descending and case-insensitive columns are also listed
// apart. A primary index gets ixUnique as well only when its FUnique is set.
void IndexDefsFromEngineIndexDefs(const TKDXIndexDefs& source, ds::TIndexDefs& dest) {
  dest.Clear();
  for (std::int32_t i = 0; i < source.GetCount(); ++i) {
    const TKDXIndexDef& s = *source.GetIndexDef(i);
    std::string fields, desc, caseIns;
    for (const TKDXIndexColumn& c : s.FIndexColumns) {
      auto append = [&](std::string& list) {
        if (!list.empty()) list += ';';
        list += c.FFieldName;
      };
      append(fields);
      if (c.FDescending) append(desc);
      if (c.FCaseInsensitive) append(caseIns);
    }
    std::vector<ds::TIndexOption> options;
    if (s.FPrimary) options.push_back(ds::TIndexOption::ixPrimary);
    if (s.FUnique) options.push_back(ds::TIndexOption::ixUnique);
    ds::TIndexDef& d = dest.Add(s.FName, fields, options);
    d.DescFields = desc;
    d.CaseInsFields = caseIns;
  }
}

void AdvIndexDefsFromEngineIndexDefs(const TKDXIndexDefs& source, TKDXAdvIndexDefs& dest) {
  ds::TIndexDefs plain;
  // The plain list is built for every index, temporary ones too, so plain[i] matches source index
  // i after temporary ones are skipped below.
  IndexDefsFromEngineIndexDefs(source, plain);
  dest.Clear();
  for (std::int32_t i = 0; i < source.GetCount(); ++i) {
    const TKDXIndexDef& s = *source.GetIndexDef(i);
    if (s.FTemporary) continue;
    const ds::TIndexDef& p = plain[i];
    TKDXAdvIndexDef& d = dest.Add(p.Name, p.Fields, p.Options);
    d.FDescFields = p.DescFields;
    d.FCaseInsFields = p.CaseInsFields;
    // One indexed size per column, in column order, joined by ';'.
    for (const TKDXIndexColumn& c : s.FIndexColumns) {
      if (!d.FMaxIndexedSizes.empty()) d.FMaxIndexedSizes += ';';
      d.FMaxIndexedSizes += std::to_string(c.FMaxIndexedSize);
    }
  }
}

namespace {
bool NameInList(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return SameName(n, name); });
}

// Example: prefix "C_PK" and columns A, B give "C_PK$A$B".
std::string ConstraintName(std::string_view prefix, const std::vector<std::string>& columns) {
  std::string name(prefix);
  for (const auto& c : columns) name += "$" + c;
  return name;
}
}  // namespace

// Raises kdxErrCannotFindIndexFieldInAddIndex for a column naming no field; the column takes the
// field definition's own spelling. A column is descending or case-insensitive when the whole index
// is or its name is listed; sizes of 0 or less become kDefaultMaxIndexedSize, and primary implies
// unique.
void BuildEngineIndexDef(const TKDXAdvIndexDef& source, const TKDXAdvFieldDefs& fields, TKDXIndexDef& dest) {
  const std::vector<std::string> names = ds::SplitFieldNames(source.FFields);
  const std::vector<std::string> desc = ds::SplitFieldNames(source.FDescFields);
  const std::vector<std::string> caseIns = ds::SplitFieldNames(source.FCaseInsFields);
  const std::vector<std::int32_t> sizes = source.MaxIndexedSizes();
  const bool allDesc = source.HasOption(ds::TIndexOption::ixDescending);
  const bool allCaseIns = source.HasOption(ds::TIndexOption::ixCaseInsensitive);
  dest.FName = source.FName;
  dest.FIndexColumns.clear();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const TKDXAdvFieldDef* f = fields.Find(names[i]);
    if (!f) KDXRaise(kdxErrCannotFindIndexFieldInAddIndex, {names[i]});
    TKDXIndexColumn c;
    c.FFieldName = f->FName;
    c.FDescending = allDesc || NameInList(desc, names[i]);
    c.FCaseInsensitive = allCaseIns || NameInList(caseIns, names[i]);
    c.FMaxIndexedSize = sizes[i] > 0 ? sizes[i] : kDefaultMaxIndexedSize;
    dest.FIndexColumns.push_back(c);
  }
  dest.FPrimary = source.HasOption(ds::TIndexOption::ixPrimary);
  dest.FUnique = dest.FPrimary || source.HasOption(ds::TIndexOption::ixUnique);
  dest.FTemporary = source.FTemporary;
}

void BuildEngineDefs(const TKDXAdvFieldDefs& fields, const TKDXAdvIndexDefs& indexes, bool temporary,
                     TKDXFieldDefs& fieldDefs, TKDXIndexDefs& indexDefs, TKDXConstraintDefs& constraintDefs) {
  fieldDefs.Clear();
  indexDefs.Clear();
  constraintDefs.Clear();
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const TKDXAdvFieldDef& a = fields[i];
    auto* d = static_cast<TKDXFieldDef*>(fieldDefs.AddCreated());
    d->FName = a.FName;
    d->FObjectID = a.FObjectID;
    d->SetFieldDefDataType(a.FDataType, a.FSize);
    d->FDefaultValue.Assign(a.FDefaultValue);
    d->FAutoincIncrement = a.FAutoincIncrement;
    d->FAutoincInitialValue = a.FAutoincInitialValue;
    d->FAutoincMinValue = a.FAutoincMinValue;
    d->FAutoincMaxValue = a.FAutoincMaxValue;
    d->FAutoincCycled = a.FAutoincCycled;
    d->FBLOBCompressionAlgorithm = a.FBLOBCompressionAlgorithm;
    d->FBLOBCompressionMode = a.FBLOBCompressionMode;
    // A block size of 0 or less takes kDefaultBLOBBlockSize.
    d->FBLOBBlockSize = a.FBLOBBlockSize > 0 ? a.FBLOBBlockSize : kDefaultBLOBBlockSize;
    d->CreateDefaultValueExprIfNeeded();
    // Temporary tables get field and index definitions but no constraints.
    if (temporary) continue;
    if (a.FRequired) constraintDefs.AddNotNull("C_NotNull$" + a.FName, a.FName);
    // One CHECK constraint per field covers both limits; either one set is enough.
    if (!a.FMinValue.GetIsNull() || !a.FMaxValue.GetIsNull()) {
      TKDXConstraintDefCheck* c = constraintDefs.AddCheck("C_Check$" + a.FName, a.FName);
      c->FMinValue.Assign(a.FMinValue);
      c->FMaxValue.Assign(a.FMaxValue);
    }
  }
  // Offsets are computed once all fields are added and before any index definition is built.
  fieldDefs.RecalcFieldOffsets();
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    const TKDXAdvIndexDef& a = indexes[i];
    auto* d = static_cast<TKDXIndexDef*>(indexDefs.AddCreated());
    BuildEngineIndexDef(a, fields, *d);
    if (temporary) continue;
    TKDXStringList columns;
    for (const auto& c : d->FIndexColumns) columns.push_back(c.FFieldName);
    // A primary index gives only a primary-key constraint, never also a unique one.
    if (d->FPrimary)
      constraintDefs.AddPK(ConstraintName("C_PK", columns), columns);
    else if (d->FUnique)
      constraintDefs.AddUnique(ConstraintName("C_Unique", columns), columns);
  }
}

void ReadDefsFromEngine(const TKDXFieldDefs& visibleFields, const TKDXConstraintDefs& constraints,
                        TKDXAdvFieldDefs& advDefs, ds::TFieldDefs& fieldDefs) {
  advDefs.Clear();
  for (std::int32_t i = 0; i < visibleFields.GetCount(); ++i) {
    const TKDXFieldDef& f = *visibleFields.GetFieldDef(i);
    // Every field starts not required and without limits; the constraints below set them. GUID
    // fields carry size 0 here.
    TKDXAdvFieldDef& a =
        advDefs.Add(f.FName, f.FAdvancedFieldType, f.FAdvancedFieldType == aftGuid ? 0 : f.FFieldSize, false);
    a.FObjectID = f.FObjectID;
    a.FAutoincIncrement = f.FAutoincIncrement;
    a.FAutoincInitialValue = f.FAutoincInitialValue;
    a.FAutoincMinValue = f.FAutoincMinValue;
    a.FAutoincMaxValue = f.FAutoincMaxValue;
    a.FAutoincCycled = f.FAutoincCycled;
    a.FBLOBCompressionAlgorithm = f.FBLOBCompressionAlgorithm;
    a.FBLOBCompressionMode = f.FBLOBCompressionMode;
    a.FBLOBBlockSize = f.FBLOBBlockSize;
    a.FDefaultValue.Assign(f.FDefaultValue);
  }
  for (std::int32_t i = 0; i < constraints.GetCount(); ++i) {
    const TKDXConstraintDef& c = *constraints.GetDef(i);
    switch (c.FConstraintType) {
      case ctPK:
      // Primary-key and unique constraints are skipped here.
      case ctUnique: break;
      case ctNotNull: {
        const auto& n = static_cast<const TKDXConstraintDefNotNull&>(c);
        TKDXAdvFieldDef* a = advDefs.Find(n.FColumnName);
        if (!a) KDXRaise(kdxErrFieldNotFoundInNotNullConstraint, {n.FColumnObjectID});
        a->FRequired = true;
        break;
      }
      case ctCheck: {
        const auto& k = static_cast<const TKDXConstraintDefCheck&>(c);
        TKDXAdvFieldDef* a = advDefs.Find(k.FColumnName);
        if (!a) KDXRaise(kdxErrFieldNotFoundInCheckConstraint, {k.FColumnObjectID});
        a->FMinValue.Assign(k.FMinValue);
        a->FMaxValue.Assign(k.FMaxValue);
        break;
      }
      // Any other constraint kind raises kdxErrNotImplementedYetInInitFieldDefs.
      default: KDXRaise(kdxErrNotImplementedYetInInitFieldDefs);
    }
  }
  // The data set's definitions are built from the advanced ones only after the constraints have
  // set required flags and limits.
  FieldDefsFromAdvFieldDefs(advDefs, fieldDefs);
}

}  // namespace kdx
