#pragma once
// What the table's import, export, batch moves and SQL script export share
// with their callers: the move types, the script options, and how a name
// is written into a script.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/os/Env.h"

namespace kdx {

// How BatchMove merges the source's records into the table. The numbers
// are the stored ones.
enum TKDXBatchMoveType : std::uint8_t {
  bmtAppend,        // insert the records the table does not have
  bmtAppendUpdate,  // insert those, update the ones it has
  bmtCopy,          // replace the table by a copy of the source
  bmtDelete,        // delete the records the source has
  bmtUpdate,        // update the records both have, insert nothing
  bmtSynchronize    // end with exactly the source's records, updated
};

// The SQL a script is written in: the engine's own, or one that another
// server loads unchanged (KDXSqlDialect.h).
enum TKDXSqlDialect : std::uint8_t { sdKdx, sdSQLite, sdPostgreSQL };

// What ExportToSQL writes.
class TKDXExportToSqlOptions {
 public:
  void Assign(const TKDXExportToSqlOptions& source) { *this = source; }

  bool Structure = true;      // DROP TABLE / CREATE TABLE
  bool AddDropTable = true;   // the DROP TABLE before the CREATE TABLE
  bool BlobSettings = false;  // block size and compression of BLOB fields
  bool Data = false;          // one INSERT per record
  bool FieldNamesInInserts = false;

  // Only for the other servers' dialects (the engine's script ignores them):
  TKDXSqlDialect Dialect = sdKdx;
  // The nearest value where the server cannot keep one exactly, instead of
  // a refusal; each such value is reported in the log.
  bool Inexact = false;
  // The script's own settings and transaction around the table; off when a
  // caller writes several tables inside one (SqlScriptBegin / End).
  bool Transaction = true;
  // Records share an INSERT while it stays within StatementBytes; a single
  // record longer than MaxStatementBytes is refused. The default leaves
  // room under both servers' limits (1e9 bytes of SQL in SQLite, 1 GiB in
  // PostgreSQL) for a BLOB written as hexadecimal.
  std::size_t StatementBytes = 256 * 1024;
  std::size_t MaxStatementBytes = std::size_t{512} * 1024 * 1024;
};

// Whether `word` is a keyword of the SQL the scripts are written in
// (ignoring case).
bool IsSQLReservedWord(std::string_view word);

// A table, field or index name (Windows-1252, as the engine keeps it) as
// the script writes it (UTF-8): as it is when it is plain letters, digits
// and underscores not starting with a digit and no keyword; otherwise
// between single quotes with embedded single quotes doubled, so no name
// can end its quotes early or break a statement.
std::string SQLScriptName(std::string_view name);

// `prefix` followed by a new GUID in its text form ("{8-4-4-4-12}"): the
// name of a table or database that exists only while it is being built.
std::string GetTemporaryName(const std::string& prefix);

// Writes a file through `write` beside `fileName` and renames it over
// `fileName` only when it is whole and durable; on any failure the new
// file is removed and `fileName` keeps what it had. The file gets the
// permissions of the one it replaces (a new one: 0666 less the umask).
// A failed write raises kdxErrCannotWriteSQLScript naming `fileName`;
// other errors of `write` pass through.
void WriteScriptFile(const std::string& fileName, const std::function<void(std::ostream&)>& write,
                     kavel::os::Env& env = kavel::os::Env::Posix());

// `text` (UTF-8) between single quotes, embedded single quotes doubled.
std::string SQLQuoted(std::string_view text);

}  // namespace kdx
