#pragma once
// The data set: a cursor over records with a state machine, record buffers,
// fields, bookmarks and events, independent of where the records live.
//
// A concrete data set (the engine's tables, the in-memory test aid)
// implements the protected Internal* operations; everything a user, a grid
// or a navigator calls is implemented here once, with every Before/After
// event in a fixed order.
//
// Invariants:
//  1. While active, the data set holds one active record buffer; it holds a
//     record exactly when the data set is not empty (IsEmpty false), and in
//     dsInsert it holds the record being inserted.
//  2. Every field assignment outside dsEdit, dsInsert, dsSetKey, dsCalcFields,
//     dsFilter and dsNewValue is refused ("Dataset not in edit or insert mode").
//  3. Every state change and record move is told to the data sources' links
//     (DataEvent), unless controls are disabled, in which case one
//     deDataSetChange is sent when they are enabled again.
//  4. An operation that fails leaves the state it found, except Post and
//     Delete, whose error handlers may retry or abort.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/DatabaseError.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/Types.h"
#include "platform/text/FormatSettings.h"

namespace kavel::dataset {

class TDataSource;

// A byte stream over a BLOB field's value.
class TStream {
 public:
  virtual ~TStream() = default;
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;  // 0 begin, 1 current, 2 end
  virtual std::int64_t Size() = 0;
  virtual void SetSize(std::int64_t size) = 0;
  // Ends the writing: where a stream stores its value when it is done, a
  // failure to store surfaces here rather than in the destructor.
  virtual void Close() {}
};

class TDataSet {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TDataSetErrorEvent = std::function<void(TDataSet&, const std::exception&, TDataAction&)>;

  explicit TDataSet(std::string name = {});
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }

  // Opening and closing.
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  virtual void SetActive(bool value);
  bool Active() const { return FState != TDataSetState::dsInactive && FState != TDataSetState::dsOpening; }
  TDataSetState State() const { return FState; }

  // Moving.
  void First();
  void Last();
  void Next();
  void Prior();
  int MoveBy(int distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return !FHasRecord && FState != TDataSetState::dsInsert; }

  // Changing.
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void Refresh();
  void CheckBrowseMode();
  // Asks the links to write their pending control values into the record.
  void UpdateRecord();
  bool Modified() const { return FModified; }
  bool CanModify() { return GetCanModify(); }

  // Fields and definitions.
  TFields& Fields() { return FFields; }
  TField* FindField(std::string_view name) const { return FFields.FindField(name); }
  TField& FieldByName(std::string_view name) const;
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  TIndexDefs& IndexDefs() { return FIndexDefs; }

  // Bookmarks and positions.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  virtual int RecordCount();
  virtual int RecNo();
  virtual void SetRecNo(int value);

  // Controls.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }

  // Filtering is carried out by the concrete data set.
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool value);

  const text::FormatSettings& FormatSettings() const { return FFormatSettings; }
  void SetFormatSettings(const text::FormatSettings& fs) { FFormatSettings = fs; }

  // Events, in the order they fire around each operation.
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;
  std::function<void(TDataSet&, bool& accept)> OnFilterRecord;

  // Bytes that calculated fields take after each record: one has-value
  // byte and the native form per field, in field order.
  int CalcFieldsSize() const { return FCalcFieldsSize; }

  // For fields and data sources.
  virtual bool GetFieldData(const TField& field, void* buffer);
  bool GetCalcFieldData(const TField& field, void* buffer);
  void SetCalcFieldData(TField& field, const void* buffer);
  virtual void SetFieldData(TField& field, const void* buffer);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
  void DataEvent(TDataEvent event, const TField* info = nullptr);
  void RegisterDataSource(TDataSource* source);
  void UnregisterDataSource(TDataSource* source);
  [[noreturn]] void Error(std::string_view message) const { DatabaseError(message, FName); }
  void CheckActive() const;
  void CheckInactive() const;

 protected:
  // The implementer's side, one operation per engine call.
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual int GetRecordSize() = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalPost() = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void InternalHandleException();
  virtual int BookmarkSize() const = 0;
  virtual TBookmark GetBookmarkData(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual bool GetCanModify() { return true; }
  // Where a buffer's calculated-field area starts; none when the data set
  // keeps no such area (then calculated fields read as null).
  virtual TRecordBuffer CalcArea(TRecordBuffer) { return nullptr; }
  virtual void ClearCalcFields(TRecordBuffer buffer);
  virtual void DoOnNewRecord();
  virtual void InitRecord(TRecordBuffer buffer);
  // The buffer fields read and write in the current state; concrete data
  // sets add their own (key buffers in dsSetKey, the filter buffer).
  virtual TRecordBuffer GetActiveRecordBuffer();
  virtual void OpenCursor();
  virtual void CloseCursor();

  void SetState(TDataSetState value);
  // Enters a state for one internal step (key assignments, a filter or
  // calculation pass) without telling the links or touching Modified;
  // RestoreState goes back to the state SetTempState returned.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value) { FState = value; }
  void CreateFields();
  // Re-reads the active record after the cursor moved underneath it.
  void Resync();
  // Reads the record the implementer's cursor now stands on (a key search,
  // a record number), else the one after or before it; with `exact` a
  // missing current record is an error ("Record not found").
  void ResyncAtCursor(bool exact);
  // Puts the implementer's cursor back on the active record.
  void UpdateCursorPos();
  bool HasRecord() const { return FHasRecord; }
  // Reads the first record after the cursor was repositioned by the
  // implementer (ranges, key searches).
  void ReadFirstAfterReposition();
  TRecordBuffer ActiveBuffer() const { return FActiveBuffer; }
  TRecordBuffer TempBuffer() const { return FTempBuffer; }
  void SetModified(bool v) { FModified = v; }
  void SetFilteredFlag(bool v) { FFiltered = v; }
  void CheckRequiredFields();
  // Runs OnCalcFields for a record the implementer read into `buffer`.
  void GetCalcFields(TRecordBuffer buffer);
  // Runs `read` with the fields showing `buffer`, calculated ones included
  // (the calculating state, without telling the links).
  void ReadBuffer(TRecordBuffer buffer, const std::function<void()>& read);

 private:
  void DoEvent(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  // GetRecord, then the calculated fields of the record read.
  TGetResult FetchRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck);
  void LayoutCalcFields();
  void BeginInsertAppend(bool append);
  void MoveToEnd(bool last);
  void FreeBuffers();
  void ReadRecordAt(TGetMode mode);
  void WithErrorHandler(const TDataSetErrorEvent& handler, const std::function<void()>& step);
  void SendDataEvent(TDataEvent event, const TField* info);

  std::string FName;
  TDataSetState FState = TDataSetState::dsInactive;
  TFields FFields;
  TFieldDefs FFieldDefs;
  TIndexDefs FIndexDefs;
  bool FDefaultFields = false;
  TRecordBuffer FActiveBuffer = nullptr;
  TRecordBuffer FTempBuffer = nullptr;
  TRecordBuffer FCalcBuffer = nullptr;
  int FCalcFieldsSize = 0;
  bool FHasRecord = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFiltered = false;
  int FDisableCount = 0;
  bool FPendingChange = false;
  TBookmark FInsertReturn;  // where Cancel of an insert goes back to
  std::vector<TDataSource*> FDataSources;
  text::FormatSettings FFormatSettings;
};

// Runs `walk` over the data set's records with its scroll events and its
// controls held back, then puts it back on `home` (unless empty), also when
// `walk` fails (whose error is then the one raised). The controls are told
// once, afterwards, that the data set changed: it is where it was. For
// readers of many records (a grid's rows, a search) that are no user's move.
void WalkQuietly(TDataSet& ds, const TBookmark& home, const std::function<void()>& walk);

// A data set ordered by a selectable index, with key-editing states for
// ranges: the engine's tables and the in-memory data set both offer it, and
// the ledger restricts its detail lists through it.
class TIndexedDataSet : public TDataSet {
 public:
  using TDataSet::TDataSet;
  virtual void SetIndexName(const std::string& name) = 0;
  virtual void SetRangeStart() = 0;
  virtual void SetRangeEnd() = 0;
  virtual void EditRangeStart() = 0;
  virtual void EditRangeEnd() = 0;
  virtual void ApplyRange() = 0;
  virtual void CancelRange() = 0;
};

}  // namespace kavel::dataset
