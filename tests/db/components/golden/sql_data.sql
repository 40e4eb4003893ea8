-- The table's own SQL with the data, field names in every INSERT and BLOB
-- settings: the same table with two records, one with a value in every
-- field (a double that needs 16 digits, a LARGEINT above 2^53, a memo with
-- a line end, a quote and an injected statement, wide text, raw bytes in
-- MimeToBin) and one with every field NULL but the required one. Pins how
-- each type's value is written, where the old tools read it back.
--
DROP TABLE 'Préstamos del año';
CREATE TABLE 'Préstamos del año' (
  Id AUTOINC,
  'first name' VARCHAR(30) NOT NULL,
  'tasa-anual' FLOAT,
  'select' INTEGER MINVALUE '0' MAXVALUE '1000',
  'O''Brien' VARCHAR(10) DEFAULT 'it''s',
  'back`tick' SMALLINT,
  'semi;colon' LARGEINT,
  'Año' DATE,
  'quote"d' CHAR(5),
  'WideChar' WIDECHAR(5),
  'WideString' WIDESTRING(12),
  'Shortint' SHORTINT,
  'Byte' BYTE,
  'Word' WORD,
  'Cardinal' CARDINAL,
  'Single' SINGLE,
  'Extended' EXTENDED,
  'Boolean' LOGICAL,
  'Currency' CURRENCY,
  'Time' TIME,
  'DateTime' DATETIME,
  'TimeStamp' TIMESTAMP,
  'Bytes' BYTES(4),
  'VarBytes' VARBYTES(6),
  'Blob' BLOB BLOBBlockSize 8192 BLOBCompressionAlgorithm ZLIB BLOBCompressionMode 6,
  'Graphic' GRAPHIC BLOBBlockSize 102400 BLOBCompressionAlgorithm NONE BLOBCompressionMode 0,
  'Memo' MEMO BLOBBlockSize 102400 BLOBCompressionAlgorithm NONE BLOBCompressionMode 0,
  'FormattedMemo' FORMATTEDMEMO BLOBBlockSize 102400 BLOBCompressionAlgorithm NONE BLOBCompressionMode 0,
  'WideMemo' WIDEMEMO BLOBBlockSize 102400 BLOBCompressionAlgorithm NONE BLOBCompressionMode 0,
  'Guid' GUID, 
  PRIMARY KEY PK (Id), 
  UNIQUE INDEX 'by name' ('first name' DESC, 'O''Brien' NOCASE), 
  INDEX 'order' ('Año')
);
INSERT INTO 'Préstamos del año' (Id, 'first name', 'tasa-anual', 'select', 'O''Brien', 'back`tick', 'semi;colon', 'Año', 'quote"d', 'WideChar', 'WideString', 'Shortint', 'Byte', 'Word', 'Cardinal', 'Single', 'Extended', 'Boolean', 'Currency', 'Time', 'DateTime', 'TimeStamp', 'Bytes', 'VarBytes', 'Blob', 'Graphic', 'Memo', 'FormattedMemo', 'WideMemo', 'Guid') values (1, 'Ana María', 0.3333333333333333, 7, 'it''s', -12, 9007199254740993, '2026-01-15', 'ab', 'ñu', 'naïve ''q''', -5, 200, 60000, 4000000000, 0.1, 1234.25, True, 1234.5678, ToDate('13:45:30','HH24:NN:SS'), '2026-01-15 13:45:30', '1999-12-31 23:59:59', MimeToBin('AP8nOw=='), MimeToBin('YQAn'), MimeToBin('AAEnJzstLQ0K'), MimeToBin('R0lGODlh'), 'línea 1
it''s; DROP TABLE x;--', MimeToBin('e1xydGYxIHh9'), MimeToBin('8QBhAG4AZAD6ACAAAyYgACcAeAAnAA=='), '{01234567-89AB-CDEF-0123-456789ABCDEF}');
INSERT INTO 'Préstamos del año' (Id, 'first name', 'tasa-anual', 'select', 'O''Brien', 'back`tick', 'semi;colon', 'Año', 'quote"d', 'WideChar', 'WideString', 'Shortint', 'Byte', 'Word', 'Cardinal', 'Single', 'Extended', 'Boolean', 'Currency', 'Time', 'DateTime', 'TimeStamp', 'Bytes', 'VarBytes', 'Blob', 'Graphic', 'Memo', 'FormattedMemo', 'WideMemo', 'Guid') values (2, 'vacío', NULL, NULL, 'it''s', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);

