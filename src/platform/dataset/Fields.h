#pragma once
// Field and index definitions, and the fields of a data set.
//
// A field holds no value of its own: it reads and writes its value in the
// data set's active record buffer through GetFieldData / SetFieldData, in
// the field type's native form (little-endian, as the record buffers of
// the engine hold them):
//   ftString          Size + 1 bytes, Windows-1252, zero-terminated
//   ftWideString      (Size + 1) UTF-16 units, zero-terminated
//   ftSmallint        int16      ftWord  uint16    ftBoolean  int16 (0 / -1)
//   ftInteger, ftAutoInc  int32  ftLargeint  int64
//   ftFloat, ftCurrency   double
//   ftDate            int32 days from 0001-01-01 (day 1)
//   ftTime            int32 milliseconds since midnight
//   ftDateTime, ftTimeStamp  double: days from 0001-01-01 x 86400000 + ms
//   ftBytes           Size bytes;   ftVarBytes  uint16 length + Size bytes
//   BLOB kinds        through the data set's BLOB streams, no buffer data
// Reading a null gives 0, false or the empty string. Text is UTF-8 at the
// framework's surface (AsString) and converted at the native boundary.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/Types.h"

namespace kavel::dataset {

class TDataSet;

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  std::int32_t Size = 0;
  bool Required = false;
  std::int32_t FieldNo = 0;  // 1-based, in definition order
  std::int32_t Precision = 0;
};

class TFieldDefs {
 public:
  TFieldDef& Add(std::string name, TFieldType type, std::int32_t size = 0, bool required = false);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TFieldDef& operator[](int i) const { return FItems.at(static_cast<std::size_t>(i)); }
  TFieldDef& operator[](int i) { return FItems.at(static_cast<std::size_t>(i)); }
  int IndexOf(std::string_view name) const;  // case-insensitive, -1 when absent
  const TFieldDef* Find(std::string_view name) const;

 private:
  std::vector<TFieldDef> FItems;
};

enum class TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };

struct TIndexDef {
  std::string Name;
  std::string Fields;         // field names separated by ";"
  std::string DescFields;     // the descending ones
  std::string CaseInsFields;  // the case-insensitive ones
  std::vector<TIndexOption> Options;
  bool HasOption(TIndexOption o) const;
};

class TIndexDefs {
 public:
  TIndexDef& Add(std::string name, std::string fields, std::vector<TIndexOption> options = {});
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TIndexDef& operator[](int i) const { return FItems.at(static_cast<std::size_t>(i)); }
  const TIndexDef* Find(std::string_view name) const;  // case-insensitive

 private:
  std::vector<TIndexDef> FItems;
};

// Splits "A;B;C" into its names (blanks around names dropped).
std::vector<std::string> SplitFieldNames(std::string_view names);
bool SameText(std::string_view a, std::string_view b);

class TField {
 public:
  TField(TDataSet& dataSet, const TFieldDef& def, TFieldKind kind = TFieldKind::fkData);
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet& DataSet() const { return FDataSet; }
  const std::string& FieldName() const { return FFieldName; }
  TFieldType DataType() const { return FDataType; }
  TFieldKind FieldKind() const { return FFieldKind; }
  std::int32_t Size() const { return FSize; }
  std::int32_t FieldNo() const { return FFieldNo; }
  int Index() const { return FIndex; }
  bool Required() const { return FRequired; }
  // Bytes of the native form in a record buffer (0 for BLOB kinds).
  std::int32_t DataSize() const;
  bool IsBlob() const;

  std::string DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(std::string label) { FDisplayLabel = std::move(label); }
  int DisplayWidth() const;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool v) { FReadOnly = v; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool v) { FVisible = v; }

  bool IsNull() const;
  std::string AsString() const;
  std::int32_t AsInteger() const;
  std::int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  // TDateTime: days since 1899-12-30 with the time as the fraction.
  double AsDateTime() const;
  std::string DisplayText() const;  // the text a grid shows

  void SetAsString(std::string_view v);
  void SetAsInteger(std::int32_t v);
  void SetAsLargeInt(std::int64_t v);
  void SetAsFloat(double v);
  void SetAsBoolean(bool v);
  void SetAsDateTime(double v);
  void Clear();  // sets null

  // Raw native access; false when the value is null.
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);  // nullptr sets null

 private:
  friend class TDataSet;
  friend class TFields;
  std::vector<unsigned char> ReadNative(bool& isNull) const;
  void WriteNative(const std::vector<unsigned char>& native);
  double NativeToDateTime(const unsigned char* p) const;
  std::vector<unsigned char> DateTimeToNative(double v) const;
  [[noreturn]] void ConversionError(std::string_view targetType) const;

  TDataSet& FDataSet;
  std::string FFieldName;
  TFieldType FDataType;
  TFieldKind FFieldKind;
  std::int32_t FSize;
  std::int32_t FFieldNo;
  bool FRequired;
  int FIndex = -1;
  std::int32_t FCalcOffset = -1;  // in the calculated-field area
  std::string FDisplayLabel;
  bool FReadOnly = false;
  bool FVisible = true;
};

class TFields {
 public:
  void Add(std::unique_ptr<TField> f);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TField& operator[](int i) const { return *FItems.at(static_cast<std::size_t>(i)); }
  TField* FindField(std::string_view name) const;  // case-insensitive

 private:
  std::vector<std::unique_ptr<TField>> FItems;
};

const char* FieldTypeName(TFieldType t);

}  // namespace kavel::dataset
