// kdx export-sql: tables of a database as an SQL script, through the table
// component as the program writes it: in the engine's own SQL, or in one
// that SQLite or PostgreSQL loads unchanged. Read-only and in shared use,
// so it runs beside the program.
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "KDXTool.h"
#include "KDXToolValues.h"
#include "KDXToolTexts.h"
#include "db/components/KDXDatabase.h"
#include "db/components/KDXSessions.h"
#include "db/components/KDXSqlDialect.h"
#include "db/components/KDXTable.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXDetailTexts.h"
#include "platform/os/File.h"
#include "platform/text/Codepage.h"

namespace kdx::tool {

int RunExportSql(const Args& args) {
  const ParsedArgs a = ParseArgs(args, {"--out", "--password", "--dialect"}, {"--data", "--inexact"});
  if (a.positional.empty()) throw UsageError{ToolMessage(ToolText::WrongArguments)};
  TKDXSqlDialect dialect = sdKdx;
  if (a.values.count("--dialect") != 0 && !SqlDialectFromName(a.Value("--dialect"), dialect))
    throw UsageError{"unknown dialect '" + a.Value("--dialect") + "' (kdx, sqlite or postgresql)"};
  if (a.Flag("--inexact") && dialect == sdKdx) throw UsageError{"--inexact goes with --dialect sqlite or postgresql"};
  const std::string file = a.positional[0];
  std::vector<std::string> tables;
  try {
    for (std::size_t i = 1; i < a.positional.size(); ++i) tables.push_back(Utf8ToCp1252Strict(a.positional[i]));
  } catch (const ValueError& e) {
    throw UsageError{ToolMessage(ToolText::BadTableName, {e.what()})};
  }
  if (!kavel::os::FileExists(file)) throw std::runtime_error("no database file " + file);

  if (TakeBackCutCommit(file, a.Value("--password"))) throw std::runtime_error(CutCommitWaitsText(file));
  InitializeKDXEngine();
  TKDXDatabase db;
  db.SetDatabaseName("kdx");
  db.SetDatabaseFileName(file);
  db.SetPassword(a.Value("--password"));
  db.SetMultiUser(true);
  db.SetReadOnly(true);
  db.SetSilentMode(true);
  db.Open();
  if (tables.empty()) db.GetTablesList(tables);

  std::string log;
  auto writeAll = [&](std::ostream& out) {
    // One transaction around every table: a load that fails half way
    // leaves none of them behind.
    out << SqlScriptBegin(dialect);
    for (const std::string& name : tables) {
      TKDXTable table;
      table.SetDatabaseName("kdx");
      table.SetTableName(name);
      TKDXExportToSqlOptions& o = table.ExportToSqlOptions();
      o.Data = a.Flag("--data");
      o.Dialect = dialect;
      o.Inexact = a.Flag("--inexact");
      o.Transaction = false;
      table.ExportToSQL(out, &log);
    }
    out << SqlScriptEnd(dialect);
    out.flush();
    if (!out)
      KDXRaise(kdxErrCannotWriteSQLScript,
               {KDXDetailText(KDXDetail::StreamName), KDXDetailText(KDXDetail::StreamRefusedText)});
  };

  const std::string outName = a.Value("--out");
  if (outName.empty()) {
    writeAll(std::cout);
  } else {
    WriteScriptFile(outName, writeAll);
  }
  db.Close();
  if (!log.empty()) std::fprintf(stderr, "%s", log.c_str());
  return 0;
}

}  // namespace kdx::tool
