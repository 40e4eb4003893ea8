#pragma once
// TKDXVariant: the engine's self-describing value (default values, check
// limits, expression results).
#include <cstdint>
#include <string>
#include <vector>

#include "db/core/KDXStream.h"
#include "db/core/KDXTypes.h"

namespace kdx {

class TKDXVariant {
 public:
  TKDXVariant() = default;
  ~TKDXVariant();
  TKDXVariant(const TKDXVariant&) = delete;
  TKDXVariant& operator=(const TKDXVariant&) = delete;

  // Frees owned data and leaves a null value of `type`.
  void Clear(TKDXBaseFieldType type = bftUnknown);
  void SetNull() { Clear(FDataType); }
  bool GetIsNull() const { return FIsNull != 0 || FPData == nullptr; }

  // On a null value just records the type; otherwise casts, and clears to
  // the new type when the cast fails.
  void SetDataType(TKDXBaseFieldType type);
  TKDXBaseFieldType GetDataType() const { return FDataType; }
  std::uint32_t GetDataSize() const { return FDataSize; }
  const void* GetData() const { return FPData; }
  bool IsDataLinked() const { return FIsDataLinked; }

  // With copy the bytes are copied into owned memory (reused when the size
  // matches); without copy the variant links to `buffer`, which must
  // outlive it.
  void SetData(const void* buffer, std::uint32_t size, bool copy, TKDXBaseFieldType type);
  // Raises kdxErrBufferSizeExceeded when `destinationSize` is smaller than the data.
  void CopyDataToAddress(void* destination, std::uint32_t destinationSize) const;
  void Assign(const TKDXVariant& other);
  // Converts in place (raising on failure, the value unchanged).
  void Cast(TKDXBaseFieldType type);
  // Stores `buffer` of `fromType` converted to this variant's type.
  void CastAndSetData(const void* buffer, std::int32_t length, TKDXBaseFieldType fromType);
  // Raises kdxErrValueNullInCheckDataForNull on a null value.
  void CheckDataForNull() const;

  void SetDataAsSignedInt8(std::int8_t v);
  void SetDataAsSignedInt16(std::int16_t v);
  void SetDataAsSignedInt32(std::int32_t v);
  void SetDataAsSignedInt64(std::int64_t v);
  void SetDataAsUnsignedInt8(std::uint8_t v);
  void SetDataAsUnsignedInt16(std::uint16_t v);
  void SetDataAsUnsignedInt32(std::uint32_t v);
  void SetDataAsAnsiString(const std::string& v);
  void SetDataAsWideString(const std::u16string& v);
  void SetDataAsSingle(float v);
  void SetDataAsDouble(double v);
  void SetDataAsExtended(long double v);
  void SetDataAsKDXDate(std::int32_t v);
  void SetDataAsTDate(TDateTime v);
  void SetDataAsKDXTime(std::uint32_t v);
  void SetDataAsTTime(TDateTime v);
  void SetDataAsKDXDateTime(const TKDXDateTime& v);
  void SetDataAsTDateTime(TDateTime v);
  void SetDataAsBoolean(bool v);
  void SetDataAsCurrency(double v);

  // Each getter converts from the stored type; a null value raises kdxErrValueNullInCheckDataForNull.
  std::int8_t GetDataAsSignedInt8() const;
  std::int16_t GetDataAsSignedInt16() const;
  std::int32_t GetDataAsSignedInt32() const;
  std::int64_t GetDataAsSignedInt64() const;
  std::uint8_t GetDataAsUnsignedInt8() const;
  std::uint16_t GetDataAsUnsignedInt16() const;
  std::uint32_t GetDataAsUnsignedInt32() const;
  std::string GetDataAsAnsiString() const;
  std::u16string GetDataAsWideString() const;
  float GetDataAsSingle() const;
  double GetDataAsDouble() const;
  long double GetDataAsExtended() const;
  std::int32_t GetDataAsKDXDate() const;
  TDateTime GetDataAsTDate() const;
  std::uint32_t GetDataAsKDXTime() const;
  TDateTime GetDataAsTTime() const;
  TKDXDateTime GetDataAsKDXDateTime() const;
  TDateTime GetDataAsTDateTime() const;
  bool GetDataAsBoolean() const;
  double GetDataAsCurrency() const;

  bool IsString() const { return IsStringFieldType(FDataType); }
  bool IsWideString() const { return IsWideStringFieldType(FDataType); }
  bool IsNumeric() const { return IsNumericFieldType(FDataType); }
  bool IsDateTime() const { return IsDateTimeFieldType(FDataType); }
  bool IsBLOB() const { return IsBLOBFieldType(FDataType); }

  // Characters of a string value up to its terminator; other types their
  // data size.
  std::uint32_t StrLen() const;

  // Arithmetic in the common type of the operands; the result replaces
  // this value. A null operand gives null.
  void InvertValue();
  void Add(const TKDXVariant& other);
  void Sub(const TKDXVariant& other);
  void Mul(const TKDXVariant& other);
  void Division(const TKDXVariant& other);

  // Nulls sort first unless `keepNullsApart`; `partial` compares only the
  // first StrLen(other) characters.
  TKDXCompareResult Compare(const TKDXVariant& other, bool keepNullsApart = false, bool partial = false,
                            bool caseInsensitive = false) const;

  // Narrows a wide string whose every character has an 8-bit code.
  bool TryToReduceWideStringToAnsiString();

  void SaveToStream(TKDXStream& stream) const;
  void LoadFromStream(TKDXStream& stream);

 private:
  template <class T, class Store>
  void SetFixed(TKDXBaseFieldType type, std::uint32_t size, T v, Store store);
  // The data converted to `type`: the owned copy is freed by the caller.
  std::vector<std::uint8_t> DataAs(TKDXBaseFieldType type) const;
  void Arithmetic(const TKDXVariant& other, int op);

  TKDXBaseFieldType FDataType = bftUnknown;
  std::uint32_t FDataSize = 0;
  void* FPData = nullptr;
  bool FIsDataLinked = false;
  std::uint8_t FIsNull = 255;
};

}  // namespace kdx
