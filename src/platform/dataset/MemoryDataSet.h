#pragma once
// A data set whose records live in memory: the framework's own test aid,
// and the ledger's stand-in tables until its database files can be opened.
// It keeps records in insertion order, orders them by the active index,
// and supports ranges (key-editing states), a master data source, filters
// and auto-increment fields.
//
// Record buffer layout: one null flag per field (1 = has a value), the
// fields' native forms in definition order, the record id (int32), the
// bookmark flag (1 byte).
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSource.h"

namespace kavel::dataset {

class TMemoryDataSet : public TIndexedDataSet {
 public:
  explicit TMemoryDataSet(std::string name = {});
  ~TMemoryDataSet() override;

  // Index selection by name ("" is insertion order); a change drops the range.
  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(const std::string& name) override;

  // Ranges: SetRangeStart/SetRangeEnd enter the key-editing state, in which
  // field assignments set the key; ApplyRange makes the range current.
  void SetRangeStart() override;
  void SetRangeEnd() override;
  void EditRangeStart() override;
  void EditRangeEnd() override;
  void ApplyRange() override;
  void CancelRange() override;
  bool RangeActive() const { return FRangeActive; }

  // Master/detail: the detail's index fields follow MasterFields of the
  // master's current record.
  void SetMasterSource(TDataSource* source);
  void SetMasterFields(std::string names);

  void SetFiltered(bool value) override;
  void Post() override;
  void Cancel() override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  int RecordCount() override;
  int RecNo() override;
  bool GetFieldData(const TField& field, void* buffer) override;
  void SetFieldData(TField& field, const void* buffer) override;

  // Total records stored, whatever the range or filter.
  int StoredRecordCount() const { return static_cast<int>(FRecords.size()); }

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  int GetRecordSize() override { return FRecordSize; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override {}
  bool IsCursorOpen() const override { return FOpen; }
  void InternalFirst() override { FPos = -1; }
  void InternalLast() override { FPos = static_cast<int>(FVisible.size()); }
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  int BookmarkSize() const override { return 4; }
  TBookmark GetBookmarkData(TRecordBuffer buffer) override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void DoOnNewRecord() override;
  TRecordBuffer GetActiveRecordBuffer() override;
  TRecordBuffer CalcArea(TRecordBuffer buffer) override { return buffer + FRecordSize; }

 private:
  using Record = std::vector<unsigned char>;
  enum KeyIndex { kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave, kiCount };

  void Layout();
  std::int32_t IdOf(TRecordBuffer buffer) const;
  void SetId(TRecordBuffer buffer, std::int32_t id) const;
  int CompareRecords(const unsigned char* a, const unsigned char* b, int keyFields) const;
  bool InRange(const unsigned char* record) const;
  bool Accepted(const unsigned char* record);
  void RebuildVisible();
  void BeginKeyEdit(KeyIndex which, bool clear);
  void MasterChanged();
  std::vector<const TField*> IndexFields() const;

  std::map<std::int32_t, Record> FRecords;
  std::vector<std::int32_t> FVisible;
  int FPos = -1;
  bool FOpen = false;
  std::int32_t FNextId = 1;
  std::map<int, std::int64_t> FAutoIncLast;  // per field index
  std::vector<int> FOffsets;
  int FDataSize = 0;
  int FRecordSize = 0;
  std::string FIndexName;
  std::vector<Record> FKeys;
  int FEditingKey = -1;
  bool FRangeActive = false;
  TRecordBuffer FFilterBuffer = nullptr;
  std::unique_ptr<TMasterDataLink> FMasterLink;
};

}  // namespace kavel::dataset
