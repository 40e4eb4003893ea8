/*
 * A small in-memory record source for B-tree tests. RecordStore builds field definitions, hands
 * out memory-form record buffers with every field null, writes values at each field's memory
 * offset, and serves stored records to the index by id. MakeIndexDef builds an index definition
 * over named fields, and CodeOf turns a raised engine exception into its native code.
 */
#pragma once
// A small record store for index tests: records by id in a map, field
// values written straight into memory-form record buffers.
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/btree/KDXBTree.h"
#include "db/core/KDXBase.h"

namespace kdx::test {

// The native code a call raises, 0 when it raises nothing.
inline std::int32_t CodeOf(const std::function<void()>& f) {
  // Only EKDXException is caught; any other exception passes through to the test.
  try {
    f();
  } catch (const EKDXException& e) {
    return e.NativeError();
  }
  return 0;
}

class RecordStore : public TKDXRecordSource {
 public:
  // Fields as (name, type, size).
  struct Field {
    std::string Name;
    TKDXAdvancedFieldType Type;
    std::int32_t Size;
  };
  explicit RecordStore(const std::vector<Field>& fields) {
    for (const auto& f : fields) {
      auto def = std::make_unique<TKDXFieldDef>();
      def->FName = f.Name;
      def->SetFieldDefDataType(f.Type, f.Size);
      Defs.Add(std::move(def));
    }
    // Offsets are computed once, after all fields are added; every setter and NewRecord depend on
    // FMemoryOffset and the buffer size set here.
    Defs.RecalcFieldOffsets();
  }
  std::vector<std::uint8_t> NewRecord() const {
    std::vector<std::uint8_t> r(Defs.GetMemoryRecordBufferSize(), 0);
    // Every field starts null; each setter clears its field's flag, so an unset field stays null.
    for (std::int32_t i = 0; i < Defs.GetCount(); ++i) SetNullFlag(true, static_cast<std::uint32_t>(i), r.data());
    return r;
  }
  void SetInt(std::vector<std::uint8_t>& r, std::int32_t field, std::int32_t v) const {
    std::memcpy(r.data() + Defs.GetFieldDef(field)->FMemoryOffset, &v, 4);
    SetNullFlag(false, static_cast<std::uint32_t>(field), r.data());
  }
  void SetStr(std::vector<std::uint8_t>& r, std::int32_t field, const std::string& s) const {
    const TKDXFieldDef& f = *Defs.GetFieldDef(field);
    std::memset(r.data() + f.FMemoryOffset, 0, f.FMemoryDataSize);
    // The field is zeroed first and at most size minus one bytes are copied, so the value always
    // ends in a zero byte and a longer string is cut short.
    std::memcpy(r.data() + f.FMemoryOffset, s.data(), std::min<std::size_t>(s.size(), f.FMemoryDataSize - 1));
    SetNullFlag(false, static_cast<std::uint32_t>(field), r.data());
  }
  void SetNull(std::vector<std::uint8_t>& r, std::int32_t field) const {
    const TKDXFieldDef& f = *Defs.GetFieldDef(field);
    std::memset(r.data() + f.FMemoryOffset, 0, f.FMemoryDataSize);
    SetNullFlag(true, static_cast<std::uint32_t>(field), r.data());
  }
  bool ReadRecordByID(std::int32_t, const TKDXPageItemID& id, std::uint8_t* buffer) override {
    // Records are looked up by the id's page number alone; its item number is ignored.
    auto it = Records.find(id.PageNo);
    if (it == Records.end()) return false;
    std::memcpy(buffer, it->second.data(), it->second.size());
    return true;
  }
  std::uint32_t RecordBufferSize() const override { return Defs.GetMemoryRecordBufferSize(); }

  TKDXFieldDefs Defs;
  std::map<std::int32_t, std::vector<std::uint8_t>> Records;
};

inline TKDXIndexDef MakeIndexDef(const std::vector<std::string>& fields, const std::vector<bool>& descending = {},
                                 const std::vector<bool>& noCase = {}, std::int32_t maxIndexed = 255) {
  TKDXIndexDef def;
  def.FName = "IDX";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TKDXIndexColumn c;
    c.FFieldName = fields[i];
    // A flag vector shorter than fields leaves the later columns ascending and case-sensitive.
    c.FDescending = i < descending.size() && descending[i];
    c.FCaseInsensitive = i < noCase.size() && noCase[i];
    c.FMaxIndexedSize = maxIndexed;
    def.FIndexColumns.push_back(c);
  }
  return def;
}

}  // namespace kdx::test
