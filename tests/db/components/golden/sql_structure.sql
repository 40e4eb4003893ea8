-- The table's own SQL with the default options: the structure only, no
-- INSERT, no BLOB settings. The table's names need every kind of quoting
-- (a space, the keyword select, a quote, a double quote, a backtick, a
-- semicolon, a hyphen, letters outside ASCII) and it has a field of every
-- type, so each type's name and each quoting rule appears here once. A
-- script that loads into the old tools must not change by a byte unseen.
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
  'Blob' BLOB,
  'Graphic' GRAPHIC,
  'Memo' MEMO,
  'FormattedMemo' FORMATTEDMEMO,
  'WideMemo' WIDEMEMO,
  'Guid' GUID, 
  PRIMARY KEY PK (Id), 
  UNIQUE INDEX 'by name' ('first name' DESC, 'O''Brien' NOCASE), 
  INDEX 'order' ('Año')
);

