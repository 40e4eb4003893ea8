-- The same table and records for SQLite: one transaction, double-quoted
-- names, INTEGER PRIMARY KEY AUTOINCREMENT for the autoincrement field,
-- CHECK constraints that keep each integer type in its range, booleans as
-- 1, times with milliseconds, bytes as X'' literals and the case-blind
-- index as COLLATE NOCASE. kdx_sql_servers loads this kind of script into
-- sqlite3; this file keeps its text from changing by accident.
--
BEGIN;
DROP TABLE IF EXISTS "Préstamos del año";
CREATE TABLE "Préstamos del año" (
  "Id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "first name" TEXT NOT NULL,
  "tasa-anual" REAL,
  "select" INTEGER CHECK ("select" BETWEEN -2147483648 AND 2147483647),
  "O'Brien" TEXT DEFAULT 'it''s',
  "back`tick" INTEGER CHECK ("back`tick" BETWEEN -32768 AND 32767),
  "semi;colon" INTEGER,
  "Año" DATE,
  "quote""d" TEXT,
  "WideChar" TEXT,
  "WideString" TEXT,
  "Shortint" INTEGER CHECK ("Shortint" BETWEEN -128 AND 127),
  "Byte" INTEGER CHECK ("Byte" BETWEEN 0 AND 255),
  "Word" INTEGER CHECK ("Word" BETWEEN 0 AND 65535),
  "Cardinal" INTEGER CHECK ("Cardinal" BETWEEN 0 AND 4294967295),
  "Single" REAL,
  "Extended" REAL,
  "Boolean" BOOLEAN,
  "Currency" NUMERIC,
  "Time" TIME,
  "DateTime" TIMESTAMP,
  "TimeStamp" TIMESTAMP,
  "Bytes" BLOB,
  "VarBytes" BLOB,
  "Blob" BLOB,
  "Graphic" BLOB,
  "Memo" TEXT,
  "FormattedMemo" TEXT,
  "WideMemo" TEXT,
  "Guid" TEXT
);
INSERT INTO "Préstamos del año" ("Id", "first name", "tasa-anual", "select", "O'Brien", "back`tick", "semi;colon", "Año", "quote""d", "WideChar", "WideString", "Shortint", "Byte", "Word", "Cardinal", "Single", "Extended", "Boolean", "Currency", "Time", "DateTime", "TimeStamp", "Bytes", "VarBytes", "Blob", "Graphic", "Memo", "FormattedMemo", "WideMemo", "Guid") VALUES
(1, 'Ana María', 0.3333333333333333, 7, 'it''s', -12, 9007199254740993, '2026-01-15', 'ab', 'ñu', 'naïve ''q''', -5, 200, 60000, 4000000000, 0.1, 1234.25, 1, 1234.5678, '13:45:30.000', '2026-01-15 13:45:30.000', '1999-12-31 23:59:59.000', X'00ff273b', X'610027', X'000127273b2d2d0d0a', X'474946383961', 'línea 1' || char(13) || '
it''s; DROP TABLE x;--', '{\rtf1 x}', 'ñandú ☃ ''x''', '{01234567-89AB-CDEF-0123-456789ABCDEF}'),
(2, 'vacío', NULL, NULL, 'it''s', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
CREATE UNIQUE INDEX "Préstamos del año_by name" ON "Préstamos del año" ("first name" DESC, "O'Brien" COLLATE NOCASE);
CREATE INDEX "Préstamos del año_order" ON "Préstamos del año" ("Año");
COMMIT;
