// The record copy that the table copy, the file rebuild and the table
// import, export and restructuring share.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "db/components/KDXDataSet.h"
#include "db/components/KDXDatabase.h"
#include "db/components/KDXComponentErrors.h"
#include "db/core/KDXExcept.h"

namespace kdx {

namespace ds = kavel::dataset;

namespace {

// Records between two progress calls at most: the user sees movement and
// can abort even when the range has few steps for many records.
constexpr std::int64_t kMaxProgressCadence = 30;

// num / den rounded to the nearest integer, halves to even (num >= 0, den > 0).
std::int64_t RoundedQuotient(std::int64_t num, std::int64_t den) {
  const std::int64_t q = num / den;
  const std::int64_t twiceRest = 2 * (num % den);
  if (twiceRest > den || (twiceRest == den && q % 2 != 0)) return q + 1;
  return q;
}

// The percentage after `done` of `recordCount` records. An empty or
// shrunken count (records skipped, or added meanwhile) never divides by
// zero nor leaves the range.
std::int32_t CopyProgress(std::int64_t done, std::int64_t recordCount, std::int32_t minProgress,
                          std::int32_t maxProgress) {
  if (maxProgress <= minProgress || recordCount <= 0) return maxProgress < minProgress ? minProgress : maxProgress;
  const std::int64_t range = std::int64_t{maxProgress} - minProgress;
  const std::int64_t part = RoundedQuotient(std::clamp<std::int64_t>(done, 0, recordCount) * range, recordCount);
  return static_cast<std::int32_t>(minProgress + part);
}

std::string MessageNameOf(ds::TDataSet& dataSet) {
  auto* kdx = dynamic_cast<TKDXDataSet*>(&dataSet);
  return kdx ? kdx->CopyMessageName() : dataSet.Name();
}

// The engine object id behind a field of an engine data set, -1 elsewhere.
std::int32_t ObjectIdOf(const ds::TField& field) {
  auto* kdx = dynamic_cast<TKDXDataSet*>(&field.DataSet());
  const TKDXCursor* cursor = kdx ? kdx->Handle() : nullptr;
  if (!cursor || field.FieldNo() < 1 || field.FieldNo() > cursor->FVisibleFieldDefs.GetCount()) return -1;
  return cursor->FVisibleFieldDefs.GetFieldDef(field.FieldNo() - 1)->FObjectID;
}

// The destination field a source field goes to: the one of the same name,
// or when restructuring the one that kept its object id (a renamed field).
ds::TField* DestinationFieldOf(ds::TDataSet& destination, const ds::TField& source, bool restructuringTable) {
  if (restructuringTable) {
    const std::int32_t id = ObjectIdOf(source);
    if (id >= 0)
      for (int i = 0; i < destination.Fields().Count(); ++i) {
        ds::TField& candidate = destination.Fields()[i];
        if (candidate.FieldKind() == ds::TFieldKind::fkData && ObjectIdOf(candidate) == id) return &candidate;
      }
  }
  return destination.FindField(source.FieldName());
}

std::vector<std::uint8_t> BlobBytes(ds::TField& field) {
  std::vector<std::uint8_t> bytes;
  auto stream = field.DataSet().CreateBlobStream(field, ds::TBlobStreamMode::bmRead);
  if (!stream) return bytes;
  const std::int64_t size = stream->Size();
  bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  stream->Seek(0, 0);
  bytes.resize(stream->Read(bytes.data(), bytes.size()));
  return bytes;
}

void SetBlobBytes(ds::TField& field, const std::vector<std::uint8_t>& bytes) {
  auto stream = field.DataSet().CreateBlobStream(field, ds::TBlobStreamMode::bmWrite);
  if (!stream) field.DataSet().Error(ds::DataSetMessage(ds::DataSetText::FieldCannotBeModified, {field.FieldName()}));
  stream->SetSize(0);
  if (!bytes.empty() && stream->Write(bytes.data(), bytes.size()) != bytes.size())
    field.DataSet().Error(ds::DataSetMessage(ds::DataSetText::FieldCannotBeModified, {field.FieldName()}));
  stream->Close();
}

// Restores the source's position and its controls whatever way the copy ends.
class TSourcePosition {
 public:
  explicit TSourcePosition(ds::TDataSet& source) : FSource(source) {
    try {
      if (FSource.Active() && !FSource.IsEmpty()) FBookmark = FSource.GetBookmark();
    } catch (const std::exception&) {
      FBookmark.clear();  // an unreadable current record: the copy starts at the first one all the same
    }
    FSource.DisableControls();
  }
  ~TSourcePosition() {
    try {
      if (!FBookmark.empty() && FSource.Active() && FSource.BookmarkValid(FBookmark)) FSource.GotoBookmark(FBookmark);
    } catch (const std::exception&) {
      // The record the source stood on may be the unreadable one; the copy's own result stands.
    }
    FSource.EnableControls();
  }
  TSourcePosition(const TSourcePosition&) = delete;
  TSourcePosition& operator=(const TSourcePosition&) = delete;

 private:
  ds::TDataSet& FSource;
  ds::TBookmark FBookmark;
};

// Records posted outside a transaction commit one by one, and every commit
// writes (and enciphers) the same record and index pages again. The copy
// shares one commit among a batch of records, bounded because a
// transaction keeps its changed pages in memory: a record changes at most
// its record page and one page of each index (so a batch changes at most
// kMaxChangedBytes of pages), and BLOBs are counted by their bytes. Fewer,
// larger commits matter most for an index in random order, whose pages
// every commit would otherwise write again. A destination already in a
// transaction is left to its owner.
class TCopyBatch {
 public:
  explicit TCopyBatch(ds::TDataSet& destination) {
    auto* kdx = dynamic_cast<TKDXDataSet*>(&destination);
    TKDXDatabase* database = kdx ? kdx->Database() : nullptr;
    if (database && database->Connected() && !database->InTransaction()) FDatabase = database;
    const TKDXCursor* cursor = kdx ? kdx->Handle() : nullptr;
    const std::int64_t pagesPerRecord = 1 + (cursor ? std::max(cursor->FIndexDefs.GetCount(), 0) : 0);
    const std::int64_t pageSize = database && database->PageSize() > 0 ? database->PageSize() : 4096;
    FMaxRecords = std::max<std::int64_t>(1, kMaxChangedBytes / pageSize / pagesPerRecord);
  }
  ~TCopyBatch() {
    if (!Ours()) return;
    // Every record posted so far stays, as it would with a commit per record.
    try {
      FDatabase->Commit();
    } catch (const std::exception&) {
      try {
        FDatabase->Rollback();
      } catch (const std::exception&) {
        // The error that ended the copy is the one the caller sees.
      }
    }
  }
  TCopyBatch(const TCopyBatch&) = delete;
  TCopyBatch& operator=(const TCopyBatch&) = delete;

  void BeforeRecord() {
    if (FDatabase && !FDatabase->InTransaction()) FDatabase->StartTransaction();
  }
  void AfterRecord(std::int64_t blobBytes) {
    FBytes += blobBytes;
    if (++FRecords >= FMaxRecords || FBytes >= kMaxBytes) Commit();
  }
  void Commit() {
    if (Ours()) FDatabase->Commit();
    FRecords = 0;
    FBytes = 0;
  }

 private:
  static constexpr std::int64_t kMaxChangedBytes = 64 << 20;
  static constexpr std::int64_t kMaxBytes = 8 << 20;
  bool Ours() const { return FDatabase && FDatabase->Connected() && FDatabase->InTransaction(); }
  TKDXDatabase* FDatabase = nullptr;
  std::int64_t FMaxRecords = 1;
  std::int64_t FRecords = 0, FBytes = 0;
};

}  // namespace

bool TKDXDataSet::InternalCopyRecords(ds::TDataSet& sourceDataset, ds::TDataSet& destinationDataset, std::string& log,
                                      bool& continueWork, bool ignoreErrors, bool restructuringTable,
                                      const TKDXCopyProgressEvent& progressEvent, std::int32_t minProgress,
                                      std::int32_t maxProgress) {
  // Posting a pending edit of the source here would store a change nobody
  // confirmed, cancelling it would drop one: the caller must settle it.
  if (sourceDataset.State() == ds::TDataSetState::dsEdit || sourceDataset.State() == ds::TDataSetState::dsInsert)
    sourceDataset.Error(KDXComponentMessage(KDXComponentText::CopyRecordsWhileEditing));
  try {
    sourceDataset.Refresh();
  } catch (const std::exception&) {
    // A refresh only brings the source up to date; an unreadable record is met below.
  }
  const std::string tableName = MessageNameOf(sourceDataset);
  bool result = true;
  FLastCopySkippedRecords = 0;
  auto skipped = [&](std::int64_t n, const std::string& why) {
    log += "Record #" + std::to_string(n) + " corrupted and skipped." + why + "\n";
    ++FLastCopySkippedRecords;
    result = false;
  };
  TSourcePosition position(sourceDataset);
  sourceDataset.First();
  const std::int64_t recordCount = std::max(sourceDataset.RecordCount(), 0);
  const std::int64_t range = std::int64_t{maxProgress} - minProgress;
  const std::int64_t step = range > 0 ? recordCount / range + 1 : 1;
  const std::int64_t cadence = std::min(step, kMaxProgressCadence);

  TCopyBatch batch(destinationDataset);
  std::int64_t recordBytes = 0;
  auto assign = [&](const ds::TField& source, ds::TField& target) {
    if (source.IsBlob() && target.IsBlob()) {
      const std::vector<std::uint8_t> bytes = BlobBytes(const_cast<ds::TField&>(source));
      recordBytes += static_cast<std::int64_t>(bytes.size());
      SetBlobBytes(target, bytes);
    } else if (source.IsNull()) {
      target.Clear();
    } else if (source.IsBlob() || target.IsBlob()) {
      target.SetAsString(source.AsString());
    } else {
      CopyRecordFieldValue(source, target);
    }
  };

  // A repair keeps no record whose stored values no writer could have made.
  auto* engineSource = dynamic_cast<TKDXDataSet*>(&sourceDataset);
  const bool validate = engineSource && engineSource->ValidatesCopiedRecords();
  auto copyRecord = [&](std::int64_t n) {
    batch.BeforeRecord();
    recordBytes = 0;
    destinationDataset.Insert();
    const ds::TFieldDefs& defs = sourceDataset.FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
      const ds::TField* source = sourceDataset.FindField(defs[i].Name);
      if (!source) {
        if (!ignoreErrors) {
          destinationDataset.Cancel();
          KDXRaise(kdxErrFieldObjectNotCreatedInCopyRecords, {tableName, defs[i].Name});
        }
        const KDXFormatArg missing[] = {tableName, defs[i].Name};
        std::string line;
        if (KDXTryFormat(KDXTextOf(KDXText::CannotCopyTableFieldObject), missing, line)) log += line + "\n";
        result = false;
        continue;
      }
      ds::TField* target = DestinationFieldOf(destinationDataset, *source, restructuringTable);
      if (!target) continue;
      try {
        assign(*source, *target);
      } catch (const std::exception& e) {
        if (validate) {
          // A repair keeps a record whole or not at all: with a field it
          // cannot read, the record is not the one the file had.
          destinationDataset.Cancel();
          skipped(n, " Its field '" + source->FieldName() + "' cannot be read: " + e.what());
          return;
        }
        log += "Error copying table \"" + tableName + "\". Record #" + std::to_string(n) + ", field '" +
               source->FieldName() + "' was copied with Null value due to error: " + e.what() + "\n";
        result = false;
        try {
          target->Clear();
        } catch (const std::exception&) {
          // A field that cannot even be cleared fails the post below.
        }
        if (!ignoreErrors) {
          destinationDataset.Cancel();
          throw;
        }
      }
    }
    try {
      destinationDataset.Post();
    } catch (const std::exception& e) {
      log += "Error copying table \"" + tableName + "\". Record #" + std::to_string(n) +
             " was not imported due to error: " + e.what() + "\n";
      result = false;
      destinationDataset.Cancel();
      if (!ignoreErrors) throw;
    }
    batch.AfterRecord(recordBytes);
  };

  for (std::int64_t n = 1; !sourceDataset.Eof();) {
    if (const std::string problem = validate ? engineSource->StoredRecordProblem() : std::string(); problem.empty()) {
      copyRecord(n);
    } else {
      skipped(n, " Its " + problem + ".");
    }
    ++n;
    try {
      sourceDataset.Next();
    } catch (const std::exception&) {
      if (!ignoreErrors) throw;
      // Record n cannot be read: step over it by number to the next one that can.
      bool positioned = false;
      for (; !positioned && n <= recordCount; ++n) {
        try {
          sourceDataset.SetRecNo(static_cast<int>(n));
          positioned = !sourceDataset.Eof();
        } catch (const std::exception&) {
          positioned = false;
        }
        if (positioned) break;
        skipped(n, "");
      }
      if (!positioned) break;
    }
    if ((n - 2) % cadence == 0 && progressEvent) {
      bool continueCopy = true;
      progressEvent(*this, CopyProgress(n - 1, recordCount, minProgress, maxProgress), continueCopy);
      if (!continueCopy) {
        log += "Terminated by User.\n";
        continueWork = false;
        return false;
      }
    }
  }
  batch.Commit();
  return result;
}

}  // namespace kdx
