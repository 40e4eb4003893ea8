#pragma once
// A table as a script in the SQL of another server (SQLite, PostgreSQL),
// written so that the server's own client loads it unchanged and keeps
// every value: a lender who outgrows the desktop moves the ledger with it.
//
// Promises of a script in these dialects:
//  1. Every value reads back from the server as the value the table holds
//     (the field's own type: a SINGLE as that SINGLE, a time to the
//     millisecond, a BLOB byte for byte). A value the server's type cannot
//     hold exactly is refused with kdxErrCannotKeepSQLValue naming table, field and record,
//     unless the options allow the nearest value, which is then written
//     and reported in the log.
//  2. No key or index is stricter than the engine's (order and case do not
//     make a server's key; a case-insensitive column is folded), so no two
//     records the table holds collide in the server. NOT NULL follows the
//     engine's required flag, CHECK only the range of the field's type.
//  3. Everything between the prologue and the epilogue is one transaction:
//     a script that fails half way leaves the server as it was (psql keeps
//     reading but the server refuses everything after the error; sqlite3
//     needs -bail to stop at the first error).
//  4. No statement is longer than the options' bound, except one holding a
//     single record, which is refused (kdxErrCannotKeepSQLValue) beyond the hard bound.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "db/components/KDXAdvDefs.h"
#include "db/components/KDXTableMoves.h"
#include "db/core/KDXBase.h"

namespace kdx {

// "kdx", "sqlite", "postgresql" (any case); false for another name.
bool SqlDialectFromName(std::string_view name, TKDXSqlDialect& dialect);
// "SQLite", "PostgreSQL": as messages name the server.
std::string_view SqlDialectTitle(TKDXSqlDialect dialect);

// What a script opens and closes with: the settings its text relies on and
// the one transaction around the tables. Empty for the engine's dialect.
std::string SqlScriptBegin(TKDXSqlDialect dialect);
std::string SqlScriptEnd(TKDXSqlDialect dialect);

// The records the script is written from, in the table's order.
struct TKDXSqlRecordSource {
  // The next memory record (null flags, then each field at its
  // FMemoryOffset): the first one on the first call; nullptr after the last.
  std::function<const std::uint8_t*()> NextRecord;
  // The bytes of BLOB or VARBYTES field `fieldNo` (of the cursor's
  // FFieldDefs) in the record NextRecord returned last: the length of a
  // VARBYTES value is the data set field's, not in the memory record.
  std::function<std::string(std::int32_t fieldNo)> ReadBlob;
};

// Writes the table's script in `options.Dialect` (not sdKdx) through
// `out`: the structure from the cursor's field and index definitions and
// the table's advanced field definitions (required, defaults, limits), the
// records from `records`. Values written inexactly are reported in `log`.
void WriteDialectSQLScript(const std::string& tableName, TKDXCursor& cursor, const TKDXAdvFieldDefs& fields,
                           const TKDXExportToSqlOptions& options, const TKDXSqlRecordSource& records,
                           const std::function<void(std::string_view)>& out, std::string* log);

}  // namespace kdx
