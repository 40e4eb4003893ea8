#pragma once
// What a table dataset does with a local cursor, reduced to the calls the
// tests need: it owns the record buffers, moves, edits and posts, and reads
// the loan table's fields (ID, NAME, AMOUNT, DOC).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/components/KDXLocalEngine.h"
#include "db/core/KDXConst.h"

namespace kdx::test {

class CursorHarness {
 public:
  CursorHarness(TKDXLocalSession& session, const std::string& table) : Cursor(session) { Cursor.FTableName = table; }
  ~CursorHarness() { Close(); }

  void Open() {
    Cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    Cursor.InternalInitFieldDefs();
    Buffer.assign(Cursor.FRecordBufferSize, 0);
    Key.assign(Cursor.FKeyBufferSize, 0);
    Cursor.FCurrentRecordBuffer = Buffer.data();
    Cursor.FKeyBuffer = Key.data();
    Cursor.InternalInitRecord(Buffer.data(), false);
  }
  void Close() {
    Cursor.CloseTable();
    Cursor.FCurrentRecordBuffer = nullptr;
    Cursor.FKeyBuffer = nullptr;
  }

  // A new record with the given values; the result code of the post.
  std::int32_t Insert(const std::string& name, std::int32_t amount) {
    Cursor.InternalInitRecord(Buffer.data(), true);
    SetName(name);
    SetAmount(amount);
    Cursor.InternalInsert();
    Cursor.InternalPost(true);
    return Cursor.FErrorCode;
  }
  bool Goto(std::int32_t id) {
    TKDXVariant key;
    key.SetDataAsSignedInt32(id);
    return Cursor.Locate({"ID"}, {&key}, false, false);
  }
  std::int32_t Edit() {
    Cursor.InternalEdit();
    return Cursor.FErrorCode;
  }
  std::int32_t Post() {
    Cursor.InternalPost(false);
    return Cursor.FErrorCode;
  }
  std::int32_t Delete() {
    Cursor.InternalDelete();
    return Cursor.FErrorCode;
  }
  // Edit, new amount, post; the first non-zero code.
  std::int32_t Update(std::int32_t id, std::int32_t amount) {
    if (!Goto(id)) return kdxUpdateDeletedByOther;
    if (const std::int32_t code = Edit()) return code;
    SetAmount(amount);
    return Post();
  }

  // A visible field of the current record; null fields read as null.
  bool IsNull(std::int32_t fieldNo) {
    TKDXVariant v;
    Cursor.GetFieldValue(v, fieldNo, false);
    return v.GetIsNull();
  }
  std::int32_t Int(std::int32_t fieldNo) {
    TKDXVariant v;
    Cursor.GetFieldValue(v, fieldNo, false);
    return v.GetDataAsSignedInt32();
  }
  std::int32_t ID() { return Int(0); }
  bool IDIsNull() { return IsNull(0); }
  std::string Name() {
    TKDXVariant v;
    Cursor.GetFieldValue(v, 1, false);
    return v.GetDataAsAnsiString();
  }
  std::int32_t Amount() { return Int(2); }
  void SetName(const std::string& name) {
    TKDXVariant v;
    v.SetDataAsAnsiString(name);
    Cursor.SetFieldValue(v, 1, false);
  }
  void SetAmount(std::int32_t amount) {
    TKDXVariant v;
    v.SetDataAsSignedInt32(amount);
    Cursor.SetFieldValue(v, 2, false);
  }
  std::uint8_t BookmarkFlag() const { return Buffer[Cursor.FBookmarkOffset + 6]; }

  // Names of every record in the cursor's order.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    Cursor.InternalFirst();
    while (Cursor.GetRecordBuffer(grmNext) == grrOK) names.push_back(Name());
    return names;
  }

  TKDXLocalCursor Cursor;
  std::vector<std::uint8_t> Buffer, Key;
};

}  // namespace kdx::test
