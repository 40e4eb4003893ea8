/*
 * Gives typed access to a record's fields and holds field and index metadata. A TField holds no
 * value itself: it reads and writes a native buffer through its data set, or a blob stream for
 * blob types. Stored fields use GetFieldData/SetFieldData, and every other kind uses the
 * calculated-field calls. ReadNative and WriteNative are the path to storage. Each As* and SetAs*
 * accessor decodes or encodes that buffer for FDataType and converts across types, through text in
 * the data set's format settings and the Cp1252 conversions where needed. A type with no
 * conversion reports CannotConvertVariant through the data set's Error.
 */
#include "platform/dataset/Fields.h"

#include <cmath>
#include <cstring>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetErrors.h"
#include "platform/text/Codepage.h"
#include "platform/text/Collator.h"
#include "platform/text/Convert.h"
#include "platform/text/DateTime.h"

namespace kavel::dataset {
namespace {

// Lowers ASCII letters only. Every other byte, including each byte of non-ASCII UTF-8 text,
// compares as it is.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// memcpy reads from any offset of a byte buffer without the alignment that a pointer cast would
// need.
template <class T>
T Load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // x86-64 is little-endian, as the native forms are
  return v;
}

template <class T>
std::vector<unsigned char> Bytes(T v) {
  std::vector<unsigned char> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

bool IsIntegerType(TFieldType t) {
  switch (t) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint: return true;
    default: return false;
  }
}

// Widens each integer type from its stored width. Integer and AutoInc take the 32-bit default, so
// callers pass only integer types.
std::int64_t LoadInteger(TFieldType t, const unsigned char* p) {
  switch (t) {
    case TFieldType::ftSmallint: return Load<std::int16_t>(p);
    case TFieldType::ftWord: return Load<std::uint16_t>(p);
    case TFieldType::ftLargeint: return Load<std::int64_t>(p);
    default: return Load<std::int32_t>(p);
  }
}

}  // namespace

// Case-insensitive only for ASCII letters; texts of different byte length never match.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Splits on ';', trims spaces and drops empty parts, so " A; B;;C " gives A, B and C. The <= bound
// also visits the empty part after a trailing ';', and an empty input gives an empty list.
std::vector<std::string> SplitFieldNames(std::string_view names) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= names.size()) {
    std::size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view part = names.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

// FieldNo is 1-based, taken from the count before adding, so the third definition gets 3.
TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, std::int32_t size, bool required) {
  TFieldDef def;
  def.Name = std::move(name);
  def.DataType = type;
  def.Size = size;
  def.Required = required;
  def.FieldNo = Count() + 1;
  FItems.push_back(std::move(def));
  return FItems.back();
}

// First case-insensitive match, or -1 when there is none.
int TFieldDefs::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i].Name, name)) return static_cast<int>(i);
  return -1;
}

const TFieldDef* TFieldDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : &FItems[static_cast<std::size_t>(i)];
}

bool TIndexDef::HasOption(TIndexOption o) const {
  for (auto x : Options)
    if (x == o) return true;
  return false;
}

TIndexDef& TIndexDefs::Add(std::string name, std::string fields, std::vector<TIndexOption> options) {
  TIndexDef def;
  def.Name = std::move(name);
  def.Fields = std::move(fields);
  def.Options = std::move(options);
  FItems.push_back(std::move(def));
  return FItems.back();
}

const TIndexDef* TIndexDefs::Find(std::string_view name) const {
  for (const auto& d : FItems)
    if (SameText(d.Name, name)) return &d;
  return nullptr;
}

TField::TField(TDataSet& dataSet, const TFieldDef& def, TFieldKind kind)
    : FDataSet(dataSet),
      FFieldName(def.Name),
      FDataType(def.DataType),
      FFieldKind(kind),
      FSize(def.Size),
      FFieldNo(def.FieldNo),
      FRequired(def.Required) {}

bool TField::IsBlob() const {
  switch (FDataType) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftWideMemo: return true;
    default: return false;
  }
}

// Bytes of the native buffer. Strings reserve one terminator character, so an ftString of size 20
// needs 21 bytes and an ftWideString of size 20 needs 42. Boolean is a 16-bit value, and VarBytes
// adds a 2-byte length prefix. Unlisted types, blobs included, get 0.
std::int32_t TField::DataSize() const {
  switch (FDataType) {
    case TFieldType::ftString:
    case TFieldType::ftGuid: return FSize + 1;
    case TFieldType::ftWideString: return (FSize + 1) * 2;
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean: return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftDate:
    case TFieldType::ftTime: return 4;
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: return 8;
    case TFieldType::ftBytes: return FSize;
    case TFieldType::ftVarBytes: return FSize + 2;
    default: return 0;
  }
}

int TField::DisplayWidth() const {
  switch (FDataType) {
    case TFieldType::ftString:
    case TFieldType::ftWideString: return FSize;
    case TFieldType::ftDate: return 10;
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: return 18;
    default: return 10;
  }
}

// Blob contents come from a read stream sized by Size() and trimmed to what Read returns; an empty
// blob counts as null. Other types get a zeroed buffer of DataSize bytes, null when GetData
// reports no value.
std::vector<unsigned char> TField::ReadNative(bool& isNull) const {
  if (IsBlob()) {
    std::vector<unsigned char> data;
    auto stream = FDataSet.CreateBlobStream(const_cast<TField&>(*this), TBlobStreamMode::bmRead);
    if (stream) {
      std::int64_t size = stream->Size();
      data.resize(static_cast<std::size_t>(size < 0 ? 0 : size));
      stream->Seek(0, 0);
      data.resize(stream->Read(data.data(), data.size()));
    }
    isNull = data.empty();
    return data;
  }
  std::vector<unsigned char> data(static_cast<std::size_t>(DataSize()), 0);
  isNull = !GetData(data.data());
  return data;
}

// A blob is replaced whole: truncated to zero, refilled, closed, and announced here with
// deFieldChange. Other types go through SetData and its state check.
void TField::WriteNative(const std::vector<unsigned char>& native) {
  if (FReadOnly) FDataSet.Error(DataSetMessage(DataSetText::FieldCannotBeModified, {FFieldName}));
  if (IsBlob()) {
    auto stream = FDataSet.CreateBlobStream(*this, TBlobStreamMode::bmWrite);
    if (!stream) FDataSet.Error(DataSetMessage(DataSetText::FieldCannotBeModified, {FFieldName}));
    stream->SetSize(0);
    if (!native.empty()) stream->Write(native.data(), native.size());
    stream->Close();
    stream.reset();
    FDataSet.DataEvent(TDataEvent::deFieldChange, this);
    return;
  }
  SetData(native.data());
}

// Every kind other than fkData reads from the data set's calculated-field storage.
bool TField::GetData(void* buffer) const {
  if (FFieldKind != TFieldKind::fkData) return FDataSet.GetCalcFieldData(*this, buffer);
  return FDataSet.GetFieldData(*this, buffer);
}

// The edit-state check covers only stored fields; other kinds are written in any state.
void TField::SetData(const void* buffer) {
  if (FFieldKind != TFieldKind::fkData) {
    FDataSet.SetCalcFieldData(*this, buffer);
    return;
  }
  switch (FDataSet.State()) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue: break;
    default: FDataSet.Error(DataSetMessage(DataSetText::NotEditing));
  }
  FDataSet.SetFieldData(*this, buffer);
}

// Reads the whole value, which for a blob means its entire contents.
bool TField::IsNull() const {
  bool isNull = true;
  ReadNative(isNull);
  return isNull;
}

// ftDate holds a day count offset by DateDelta, and ftTime the milliseconds since midnight. The
// remaining types hold milliseconds from the same day origin. Example: (DateDelta - 1) days plus a
// quarter day gives days -1 and time 0.25, returned as -1.25.
double TField::NativeToDateTime(const unsigned char* p) const {
  switch (FDataType) {
    case TFieldType::ftDate: return static_cast<double>(Load<std::int32_t>(p) - DateDelta);
    case TFieldType::ftTime: return static_cast<double>(Load<std::int32_t>(p)) / MSecsPerDay;
    default: {
      double ms = Load<double>(p);
      double days = std::floor(ms / MSecsPerDay);
      double time = (ms - days * MSecsPerDay) / MSecsPerDay;
      days -= DateDelta;
      // TDateTime keeps the time fraction positive in magnitude on both
      // sides of 1899-12-30.
      return days >= 0 ? days + time : days - time;
    }
  }
}

// Splits the value into whole days truncated toward zero plus a positive fraction, so -1.25 gives
// days -1 and a quarter day in milliseconds, the inverse of NativeToDateTime. NaN and infinities
// raise the conversion error.
std::vector<unsigned char> TField::DateTimeToNative(double v) const {
  if (!std::isfinite(v)) ConversionError("TDateTime");
  double days = std::trunc(v);
  double frac = std::fabs(v - days);
  double ms = std::nearbyint(frac * MSecsPerDay);
  if (ms >= MSecsPerDay) {  // a time that rounds up to midnight is the next day
    ms = 0;
    days += v < 0 ? -1 : 1;
  }
  switch (FDataType) {
    // A date drops the time part, and a time drops the date part.
    case TFieldType::ftDate: return Bytes(static_cast<std::int32_t>(days) + DateDelta);
    case TFieldType::ftTime: return Bytes(static_cast<std::int32_t>(ms));
    default: return Bytes((days + DateDelta) * MSecsPerDay + ms);
  }
}

void TField::ConversionError(std::string_view targetType) const {
  FDataSet.Error(DataSetMessage(DataSetText::CannotConvertVariant, {FieldTypeName(FDataType), targetType}));
}

// Null reads as the empty text. Single-byte strings end at the first terminator inside the buffer,
// while memos keep their full length.
std::string TField::AsString() const {
  bool isNull = true;
  auto d = ReadNative(isNull);
  if (isNull) return {};
  const auto& fs = FDataSet.FormatSettings();
  switch (FDataType) {
    case TFieldType::ftString:
    case TFieldType::ftGuid:
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo: {
      std::size_t n = IsBlob() ? d.size()
                               : text::BoundedLength(reinterpret_cast<const char*>(d.data()),
                                                     static_cast<std::ptrdiff_t>(d.size()));
      return text::Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(d.data()), n));
    }
    case TFieldType::ftWideString:
    case TFieldType::ftWideMemo: {
      std::u16string w(d.size() / 2, u'\0');
      std::memcpy(w.data(), d.data(), w.size() * 2);
      if (!IsBlob()) w.resize(text::BoundedLength(w.data(), static_cast<std::ptrdiff_t>(w.size())));
      return text::Utf16ToUtf8(w);
    }
    // Any nonzero 16-bit value reads as True.
    case TFieldType::ftBoolean: return Load<std::int16_t>(d.data()) != 0 ? "True" : "False";
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: return text::Cp1252ToUtf8(text::FloatToStrGeneral(Load<double>(d.data()), fs));
    case TFieldType::ftDate: return text::Cp1252ToUtf8(text::DateToStr(NativeToDateTime(d.data()), fs));
    case TFieldType::ftTime: return text::Cp1252ToUtf8(text::TimeToStr(NativeToDateTime(d.data()), fs));
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: return text::Cp1252ToUtf8(text::DateTimeToStr(NativeToDateTime(d.data()), fs));
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic: {
      // VarBytes starts with a 16-bit length, and a length past the buffer is cut to fit. With
      // size 100 the buffer is 102 bytes, so a stored length of 300 returns 100 bytes.
      std::size_t off = FDataType == TFieldType::ftVarBytes ? 2 : 0;
      std::size_t n = FDataType == TFieldType::ftVarBytes ? Load<std::uint16_t>(d.data()) : d.size() - off;
      if (off + n > d.size()) n = d.size() - off;
      return std::string(reinterpret_cast<const char*>(d.data()) + off, n);
    }
    default:
      if (IsIntegerType(FDataType)) return std::to_string(LoadInteger(FDataType, d.data()));
      ConversionError("String");
  }
}

// Null reads as 0. Floats round to the nearest integer under the current rounding mode. The range
// test also fails for NaN, so any value outside [-2^63, 2^63) raises the conversion error. String
// types parse their text.
std::int64_t TField::AsLargeInt() const {
  bool isNull = true;
  auto d = ReadNative(isNull);
  if (isNull) return 0;
  if (IsIntegerType(FDataType)) return LoadInteger(FDataType, d.data());
  switch (FDataType) {
    case TFieldType::ftBoolean: return Load<std::int16_t>(d.data()) != 0 ? 1 : 0;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: {
      double v = std::nearbyint(Load<double>(d.data()));
      if (!(v >= -0x1p63 && v < 0x1p63)) ConversionError("Int64");
      return static_cast<std::int64_t>(v);
    }
    case TFieldType::ftString:
    case TFieldType::ftWideString:
    case TFieldType::ftMemo:
    case TFieldType::ftWideMemo: return text::StrToInt64(text::Utf8ToCp1252(AsString()));
    default: ConversionError("Int64");
  }
}

// Goes through the 64-bit reading, so a Largeint holding 3000000000 fails here instead of
// wrapping.
std::int32_t TField::AsInteger() const {
  std::int64_t v = AsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) ConversionError("Integer");
  return static_cast<std::int32_t>(v);
}

// Date and time types give their TDateTime number, as in the -1.25 example above.
double TField::AsFloat() const {
  bool isNull = true;
  auto d = ReadNative(isNull);
  if (isNull) return 0;
  if (IsIntegerType(FDataType)) return static_cast<double>(LoadInteger(FDataType, d.data()));
  switch (FDataType) {
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: return Load<double>(d.data());
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: return NativeToDateTime(d.data());
    case TFieldType::ftString:
    case TFieldType::ftWideString:
    case TFieldType::ftMemo:
    case TFieldType::ftWideMemo: return text::StrToFloat(text::Utf8ToCp1252(AsString()), FDataSet.FormatSettings());
    default: ConversionError("Double");
  }
}

// Strings accept True or False in any ASCII case, or 1 or 0, and anything else raises
// InvalidBoolean. Memo types fall through to the conversion error.
bool TField::AsBoolean() const {
  bool isNull = true;
  auto d = ReadNative(isNull);
  if (isNull) return false;
  if (FDataType == TFieldType::ftBoolean) return Load<std::int16_t>(d.data()) != 0;
  if (IsIntegerType(FDataType)) return LoadInteger(FDataType, d.data()) != 0;
  if (FDataType == TFieldType::ftString || FDataType == TFieldType::ftWideString) {
    std::string s = AsString();
    if (SameText(s, "True") || s == "1") return true;
    if (SameText(s, "False") || s == "0") return false;
    FDataSet.Error(DataSetMessage(DataSetText::InvalidBoolean, {s, FFieldName}));
  }
  ConversionError("Boolean");
}

// A Float field is taken as a TDateTime number unchanged.
double TField::AsDateTime() const {
  bool isNull = true;
  auto d = ReadNative(isNull);
  if (isNull) return 0;
  switch (FDataType) {
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: return NativeToDateTime(d.data());
    case TFieldType::ftFloat: return Load<double>(d.data());
    case TFieldType::ftString:
    case TFieldType::ftWideString:
      return text::StrToDateTime(text::Utf8ToCp1252(AsString()), FDataSet.FormatSettings());
    default: ConversionError("Date");
  }
}

std::string TField::DisplayText() const { return AsString(); }

// The Utf8ToCp1252 text feeds string, memo and number parsing. Blob and Graphic store the input
// bytes unconverted.
void TField::SetAsString(std::string_view v) {
  const auto& fs = FDataSet.FormatSettings();
  std::string cp = text::Utf8ToCp1252(v);
  switch (FDataType) {
    case TFieldType::ftString:
    case TFieldType::ftGuid: {
      std::vector<unsigned char> d(static_cast<std::size_t>(DataSize()), 0);
      // Cut to FSize bytes inside a zeroed buffer of FSize+1, which keeps the terminator: size 5
      // with "abcdefg" stores "abcde" and a zero.
      std::size_t n = std::min(cp.size(), static_cast<std::size_t>(FSize));
      std::memcpy(d.data(), cp.data(), n);
      WriteNative(d);
      return;
    }
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo: WriteNative(std::vector<unsigned char>(cp.begin(), cp.end())); return;
    case TFieldType::ftWideString:
    case TFieldType::ftWideMemo: {
      std::u16string w = text::Utf8ToUtf16(v);
      // Wide strings are cut to FSize UTF-16 units; wide memos keep the whole text.
      if (!IsBlob() && w.size() > static_cast<std::size_t>(FSize)) w.resize(static_cast<std::size_t>(FSize));
      std::vector<unsigned char> d(IsBlob() ? w.size() * 2 : static_cast<std::size_t>(DataSize()), 0);
      std::memcpy(d.data(), w.data(), w.size() * 2);
      WriteNative(d);
      return;
    }
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic: WriteNative(std::vector<unsigned char>(v.begin(), v.end())); return;
    default: break;
  }
  // The empty text clears every non-string field, as an emptied edit box does.
  if (v.empty()) {
    Clear();
    return;
  }
  if (IsIntegerType(FDataType)) {
    // Each parser uses the data set's format settings, and the result goes through the typed
    // setter and its range checks.
    SetAsLargeInt(text::StrToInt64(cp));
  } else if (FDataType == TFieldType::ftFloat || FDataType == TFieldType::ftCurrency) {
    SetAsFloat(text::StrToFloat(cp, fs));
  } else if (FDataType == TFieldType::ftDate) {
    SetAsDateTime(text::StrToDate(cp, fs));
  } else if (FDataType == TFieldType::ftTime) {
    SetAsDateTime(text::StrToTime(cp, fs));
  } else if (FDataType == TFieldType::ftDateTime || FDataType == TFieldType::ftTimeStamp) {
    SetAsDateTime(text::StrToDateTime(cp, fs));
  } else if (FDataType == TFieldType::ftBoolean) {
    // Accepts the same words that AsBoolean reads.
    if (SameText(v, "True") || v == "1")
      SetAsBoolean(true);
    else if (SameText(v, "False") || v == "0")
      SetAsBoolean(false);
    else
      FDataSet.Error(DataSetMessage(DataSetText::InvalidBoolean, {v, FFieldName}));
  } else {
    ConversionError("String");
  }
}

// A range failure throws EFieldValueError directly, prefixed with the data set's name when it has
// one, instead of going through Error. Example: 40000 into a Smallint fails, as does -1 into a
// Word.
void TField::SetAsLargeInt(std::int64_t v) {
  auto outOfRange = [&] {
    const std::string message = DataSetMessage(DataSetText::InvalidValue, {std::to_string(v), FFieldName});
    throw EFieldValueError(FDataSet.Name().empty() ? message : FDataSet.Name() + ": " + message);
  };
  switch (FDataType) {
    case TFieldType::ftSmallint:
      if (v < INT16_MIN || v > INT16_MAX) outOfRange();
      WriteNative(Bytes(static_cast<std::int16_t>(v)));
      return;
    case TFieldType::ftWord:
      if (v < 0 || v > UINT16_MAX) outOfRange();
      WriteNative(Bytes(static_cast<std::uint16_t>(v)));
      return;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      if (v < INT32_MIN || v > INT32_MAX) outOfRange();
      WriteNative(Bytes(static_cast<std::int32_t>(v)));
      return;
    case TFieldType::ftLargeint: WriteNative(Bytes(v)); return;
    // True is stored as -1, and readers test for nonzero.
    case TFieldType::ftBoolean: WriteNative(Bytes(static_cast<std::int16_t>(v != 0 ? -1 : 0))); return;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: WriteNative(Bytes(static_cast<double>(v))); return;
    case TFieldType::ftString:
    case TFieldType::ftWideString:
    case TFieldType::ftMemo:
    case TFieldType::ftWideMemo: SetAsString(std::to_string(v)); return;
    default: ConversionError("Int64");
  }
}

void TField::SetAsInteger(std::int32_t v) { SetAsLargeInt(v); }

// Integer types take the rounded value with AsLargeInt's 2^63 bound, then SetAsLargeInt's range
// check for their width.
void TField::SetAsFloat(double v) {
  if (IsIntegerType(FDataType)) {
    double r = std::nearbyint(v);
    if (!(r >= -0x1p63 && r < 0x1p63)) ConversionError("Int64");
    SetAsLargeInt(static_cast<std::int64_t>(r));
    return;
  }
  switch (FDataType) {
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: WriteNative(Bytes(v)); return;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: SetAsDateTime(v); return;
    case TFieldType::ftString:
    case TFieldType::ftWideString:
      SetAsString(text::Cp1252ToUtf8(text::FloatToStrGeneral(v, FDataSet.FormatSettings())));
      return;
    default: ConversionError("Double");
  }
}

// String fields get the words True and False, which AsBoolean and SetAsString read back. Other
// types get 1 or 0, which a Boolean field stores as -1 or 0.
void TField::SetAsBoolean(bool v) {
  if (FDataType == TFieldType::ftString || FDataType == TFieldType::ftWideString) {
    SetAsString(v ? "True" : "False");
    return;
  }
  SetAsLargeInt(v ? 1 : 0);
}

void TField::SetAsDateTime(double v) {
  switch (FDataType) {
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: WriteNative(DateTimeToNative(v)); return;
    case TFieldType::ftFloat: WriteNative(Bytes(v)); return;
    case TFieldType::ftString:
    case TFieldType::ftWideString:
      SetAsString(text::Cp1252ToUtf8(text::DateTimeToStr(v, FDataSet.FormatSettings())));
      return;
    default: ConversionError("Date");
  }
}

// An empty blob is what ReadNative treats as null. Other types pass a null buffer through SetData,
// so the same edit-state check applies.
void TField::Clear() {
  if (IsBlob()) {
    WriteNative({});
    return;
  }
  SetData(nullptr);
}

// FIndex is the 0-based position in this list.
void TFields::Add(std::unique_ptr<TField> f) {
  f->FIndex = Count();
  FItems.push_back(std::move(f));
}

TField* TFields::FindField(std::string_view name) const {
  for (const auto& f : FItems)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

// Indexed by the enumeration's numeric value. The static_assert stops the build if table and
// enumeration differ in length, and any value past the table reads "Unknown".
const char* FieldTypeName(TFieldType t) {
  // In the enumeration's order.
  static const char* const names[] = {
      "Unknown",    "String",        "Smallint",  "Integer",   "Word",      "Boolean",      "Float",
      "Currency",   "BCD",           "Date",      "Time",      "DateTime",  "Bytes",        "VarBytes",
      "AutoInc",    "Blob",          "Memo",      "Graphic",   "FmtMemo",   "ParadoxOle",   "DBaseOle",
      "TypedBinary", "Cursor",       "FixedChar", "WideString", "Largeint", "ADT",          "Array",
      "Reference",  "DataSet",       "OraBlob",   "OraClob",   "Variant",   "Interface",    "IDispatch",
      "Guid",       "TimeStamp",     "FMTBcd",    "FixedWideChar", "WideMemo", "OraTimeStamp", "OraInterval"};
  static_assert(std::size(names) == ftOraInterval + 1);
  auto i = static_cast<std::size_t>(t);
  return i < std::size(names) ? names[i] : "Unknown";
}

}  // namespace kavel::dataset
