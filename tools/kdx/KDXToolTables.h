#pragma once
// The tables of a database file as kdx reaches them: through an engine
// session and a cursor per table, the way the program does, in multi-user
// mode, so that several kdx processes (and the program) can work in one
// file at once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/core/KDXBase.h"

namespace kdx::tool {

class ToolDatabase {
 public:
  // Connects for shared use. `forWriting`: a file that another program
  // holds alone (single-user) is refused with the reason; otherwise such a
  // file is read as that program commits.
  ToolDatabase(const std::string& file, const std::string& password, bool forWriting);
  ~ToolDatabase();
  ToolDatabase(const ToolDatabase&) = delete;
  ToolDatabase& operator=(const ToolDatabase&) = delete;

  std::vector<std::string> TableNames();
  bool TableExists(const std::string& name);
  // Bytes of a page that records can use.
  std::uint32_t PageDataSize() const;
  void CreateTable(const std::string& name, const TKDXFieldDefs& fields, const TKDXIndexDefs& indexes,
                   const TKDXConstraintDefs& constraints);

  void StartTransaction();
  void Commit();
  // Never raises: it runs while a failure is on its way out.
  void Rollback() noexcept;
  bool InTransaction() const;

  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

class ToolTable {
 public:
  ToolTable(ToolDatabase& database, const std::string& name);
  ~ToolTable();
  ToolTable(const ToolTable&) = delete;
  ToolTable& operator=(const ToolTable&) = delete;

  const TKDXFieldDefs& Fields() const;
  const TKDXIndexDefs& Indexes() const;
  const TKDXConstraintDefs& Constraints() const;
  std::int64_t RecordCount();
  // Bytes of one record in memory, BLOB values aside.
  std::int64_t RecordSize() const;

  // Reading: the primary index's order, physical order without one.
  void First();
  bool Next();
  const std::uint8_t* Record() const;
  std::vector<std::uint8_t> ReadBlob(std::int32_t fieldNo);

  // Appending: a new record (every field null, then the defaults), values
  // written into Record(), BLOB values by SetBlob, then Post. A refused
  // post raises the engine's error.
  std::uint8_t* NewRecord();
  void SetBlob(std::int32_t fieldNo, const std::vector<std::uint8_t>& bytes);
  void Post();
  // A load's batches: from now on each record posted keeps its index
  // entries, and PlaceIndexEntries (before the commit) puts the batch's in
  // key order into the indexes. A key that a unique index refuses raises
  // the engine's error, as the post of that record would have, with
  // `refused` the record's number in the batch (from 0); nothing of the
  // batch is placed then, and the caller rolls it back. `recordsPerBatch`
  // sizes the room kept for a batch's entries at once.
  void DeferIndexEntries(std::int64_t recordsPerBatch);
  void PlaceIndexEntries(std::int64_t& refused);

  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace kdx::tool
