#pragma once
// Every native error of the engine: its name, its code and its text, in one
// list from which the codes, the text lookup and the names are generated.
// A text that several codes (or a helper raising its caller's code) share
// is written once in KDX_ERROR_TEXTS and named by its id.

// T(TextId, "text")
#define KDX_ERROR_TEXTS(T)                                                                                             \
  T(AMPMWordExpectedBut, "AM/PM word expected, but '%s' found")                                                        \
  T(AlreadyFree, "Page: %d already free")                                                                              \
  T(AlreadyUsed, "Page: %d already used")                                                                              \
  T(AutoincMaxValueExceededField, "Autoinc max value exceeded for field '%s'")                                         \
  T(BLOBBlockSizeShouldField, "BLOB block size should be > 0 for field %s")                                            \
  T(BLOBFieldAlreadyOpened, "BLOB field already opened. FieldNo = %d, FieldName = %s")                                 \
  T(BLOBStreamClosed, "BLOB stream of field #%d is closed")                                                            \
  T(BLOBValueFieldBelongsAnother, "BLOB value of field #%d belongs to another record")                                 \
  T(BufferSizeExceeded, "Buffer size exceeded")                                                                        \
  T(CannotAccessTableExclusiveMode, "Cannot access table '%s' in exclusive mode. Table is open by another user")       \
  T(CannotAccessTableExclusiveMode2, "Cannot access table '%s' in exclusive mode. Table is open by other cursors")     \
  T(CannotAddBlob,                                                                                                     \
    "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "                       \
    "SizeInBlobPageIndex=%d")                                                                                          \
  T(CannotAddDataItemPage, "Cannot add data item to page. Page is full")                                               \
  T(CannotAddressed, "Page: %d cannot be addressed. TotalPageCount=%d")                                                \
  T(CannotAllocateBytes, "Cannot allocate 0 bytes")                                                                    \
  T(CannotCast, "Cannot cast from '%s' to '%s'")                                                                       \
  T(CannotChangeStructureTableInside, "Cannot change the structure of table '%s' inside a transaction")                \
  T(CannotCloseFileError, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s")                                   \
  T(CannotCommitChanges, "Cannot commit changes. Locks of modified tables failed")                                     \
  T(CannotCommitChanges2,                                                                                              \
    "Cannot commit changes: a failed change in table '%s' cancelled the transaction's changes; the transaction was "   \
    "rolled back")                                                                                                     \
  T(CannotCompareByteValuesWithout, "Cannot compare byte values without a length")                                     \
  T(CannotCompareIncompatibleDataTypes, "Cannot compare Incompatible DataTypes: '%s' and '%s'")                        \
  T(CannotConnectSession,                                                                                              \
    "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode")           \
  T(CannotConvertDatabase,                                                                                             \
    "Cannot convert database to the new format. Please contact the support of the program's maker.")                   \
  T(CannotCopyDataIntoNew, "Cannot copy data into new memory")                                                         \
  T(CannotCopyTableFieldObject, "Cannot copy table \"%s\". Field object for field \"%s\" is not created.")             \
  T(CannotCopyTableIntoItself, "Cannot copy table '%s.%s' into it self")                                               \
  T(CannotCreateDatabaseExists, "Cannot create database. File '%s' already exists")                                    \
  T(CannotCreateDatabaseOpen, "Cannot create database. Database is already open")                                      \
  T(CannotCreateFile, "Cannot create file. FileName = %s")                                                             \
  T(CannotCreateFile2, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s")                                    \
  T(CannotCreateFileBlankFileName, "Cannot create file with blank FileName")                                           \
  T(CannotCreateIndex, "Cannot create index '%s'. Index already exists")                                               \
  T(CannotCreateInternalFile, "Cannot create internal file. File already exists. StartPageNo=%d")                      \
  T(CannotCreateTable, "Cannot create table. Table '%s' already exists")                                               \
  T(CannotCreateTable2, "Cannot create table '%s': the database is open read-only")                                    \
  T(CannotCreateTable3,                                                                                                \
    "Cannot create table. Record is too large to fit in current database page. Please increase page size of database " \
    "file or decrease record size")                                                                                    \
  T(CannotCreateTableWithField, "Cannot create table '%s' with field: %s %s(%d)")                                      \
  T(CannotDeleteIndex, "Cannot delete index '%s'. It is the current index of another dataset")                         \
  T(CannotDeleteIndexNotFound, "Cannot delete index '%s'. Index not found")                                            \
  T(CannotDeletePFSEAMPage, "Cannot delete PFS or EAM page. PageNo=%d")                                                \
  T(CannotDeleteTable, "Cannot delete table '%s'. Table is open by another dataset")                                   \
  T(CannotDisconnectSession, "Cannot disconnect session")                                                              \
  T(CannotFindBlobField, "Cannot find blob field")                                                                     \
  T(CannotFindField, "Cannot find field %s")                                                                           \
  T(CannotFindIndex, "Cannot find index by ID = %d")                                                                   \
  T(CannotFindIndexField, "Cannot find index field '%s'")                                                              \
  T(CannotFindIndexNamed, "Cannot find index %s")                                                                      \
  T(CannotFlushFileBuffersFile, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s")            \
  T(CannotFreeNonCommittedPages, "Cannot free non-committed pages")                                                    \
  T(CannotGetFileSizeFile, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s")                      \
  T(CannotGetNextObjectID, "Cannot get NextObjectID. File area is Locked.")                                            \
  T(CannotIdentifyEqualRecords,                                                                                        \
    "Cannot identify equal records in table '%s': no field that the source and the table share can identify a "        \
    "record")                                                                                                          \
  T(CannotIndexBLOBField,                                                                                              \
    "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please use CAST(blob_field, "  \
    "string) function to convert BLOB field to a string expression before indexing.")                                  \
  T(CannotInvertValueNonNumeric, "Cannot invert value with non-numeric type '%s'")                                     \
  T(CannotKeepSQLValue, "Cannot write table '%s' for %s: field '%s', %s: %s")                                          \
  T(CannotLockFile, "Cannot lock file '%s': %s")                                                                       \
  T(CannotLockRecord, "Cannot lock record")                                                                            \
  T(CannotLockSessionsFile, "Cannot lock sessions file: another process kept it locked for %d ms")                     \
  T(CannotOpenDatabase, "Cannot open database - incorrect password")                                                   \
  T(CannotOpenDatabaseMultiUser, "Cannot open database in multi-user and signle-user mode at the same time")           \
  T(CannotOpenFile, "Cannot open file. FileName = %s, Mode = %d")                                                      \
  T(CannotOpenFileError, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s")                                     \
  T(CannotOpenTable, "Cannot open table '%s'. Table is locked")                                                        \
  T(CannotPerformLocateClosed, "Cannot perform LOCATE on a closed dataset")                                            \
  T(CannotPerformOperationClosedFile, "Cannot perform this operation (%s) on a closed file")                           \
  T(CannotPerformOperationClosedInternal, "Cannot perform this operation (%s) on closed internal file")                \
  T(CannotPerformOperationInTransaction, "Cannot perform '%s' operation on a database in a transaction")               \
  T(CannotPerformOperationOpenedFile, "Cannot perform this operation (%s) on a opened file")                           \
  T(CannotReadInternalFile, "Cannot read internal file. FileSize=%d. ReadSize=%d")                                     \
  T(CannotReadInternalFile2, "Cannot read internal file. Wanted=%d. Read=%d. Count=%d")                                \
  T(CannotReadMemory, "Cannot read the %s of memory pages: %s")                                                        \
  T(CannotReadMemoryPagesValue, "Cannot read the %s of memory pages: invalid value %d")                                \
  T(CannotReadStream, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d")    \
  T(CannotRemoveTableLock, "Cannot remove table lock. Lock not found")                                                 \
  T(CannotRemoveUsedPage, "Cannot remove used page")                                                                   \
  T(CannotRenameField, "Cannot rename field '%s'. Field '%s' already exists")                                          \
  T(CannotRenameTable, "Cannot rename table '%s' to '%s'. Table already exists")                                       \
  T(CannotRenameTable2, "Cannot rename table '%s'. Table is open by another dataset")                                  \
  T(CannotRenameTableIntoItself, "Cannot rename table '%s' into itself")                                               \
  T(CannotRepairPageIndexLarge, "Cannot repair page index for large table. Table name: \"%s\"")                        \
  T(CannotRetrieveRecord, "Cannot retrieve record")                                                                    \
  T(CannotRetrieveRecordEmptyIndex, "Cannot retrieve record from empty index")                                         \
  T(CannotRetrieveRecordIndex, "Cannot retrieve record for index")                                                     \
  T(CannotSetRecNoGreaterRecordCount, "Cannot set RecNo greater than RecordCount")                                     \
  T(CannotSetStreamPosition, "Cannot set stream position to %d. Position = %d, Size = %d")                             \
  T(CannotSetTableLock, "Cannot set table lock")                                                                       \
  T(CannotSetTableLock2,                                                                                               \
    "Cannot set table lock. Try to repair the database or increase number of allowed connections")                     \
  T(CannotShareDatabaseFileWriting, "Cannot share database file '%s' for writing: its byte-range locks fail (%s)")     \
  T(CannotTruncateDatabase, "Cannot truncate database '%s': it must be open exclusively and by this session alone")    \
  T(CannotTruncateFileBytes, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s")                  \
  T(CannotUnlockDatabaseTables, "Cannot unlock database tables")                                                       \
  T(CannotUnlockRecord, "Cannot unlock record")                                                                        \
  T(CannotUnlockSessionsFile, "Cannot unlock sessions file")                                                           \
  T(CannotUnlockTable, "Cannot unlock table")                                                                          \
  T(CannotWriteAfterEndFile, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d")                     \
  T(CannotWriteChanges, "Cannot write changes: an earlier write to '%s' failed; the file needs repair")                \
  T(CannotWriteChangesInterrupted,                                                                                     \
    "Cannot write changes: a commit to '%s' was interrupted between its page writes; the file needs repair")           \
  T(CannotWriteInsideDataCompressed,                                                                                   \
    "Cannot write inside the data of a compressed BLOB. Position = %d, Size = %d, Count = %d")                         \
  T(CannotWriteMemory, "Cannot write the %s of memory pages: %s")                                                      \
  T(CannotWritePage, "Cannot write page %d: it was freed by another process")                                          \
  T(CannotWriteSQLScript, "Cannot write the SQL script '%s': %s")                                                      \
  T(CannotWriteSQLName, "Cannot write table '%s' for %s: the name '%s' %s")                                            \
  T(CannotWriteReadOnlyStream, "Cannot write to read only stream")                                                     \
  T(CannotWriteStream, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d")   \
  T(CannotWriteUsedPage, "Cannot write used page")                                                                     \
  T(Cipher, "Cipher error: %s")                                                                                        \
  T(CompressBufferFailed, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d")            \
  T(CompressedBLOBSizeMismatch, "Compressed BLOB size mismatch. Blocks hold = %d, Descriptor.UncompressedSize = %d")   \
  T(ConstraintUniqueViolated, "Constraint unique '%s' violated. Duplicate found.")                                     \
  T(ConstraintViolated, "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'")                   \
  T(ConstraintViolated2, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'")                    \
  T(ConstraintViolated3, "Constraint '%s' violated. Value in field '%s' cannot be null")                               \
  T(Corrupt, "Corrupt %s: %s")                                                                                         \
  T(CorruptDatabase, "Corrupt database header: %s")                                                                    \
  T(CorruptPage, "Corrupt page %d: %s")                                                                                \
  T(CorruptPageChain, "Corrupt page chain: page %d is reached twice")                                                  \
  T(CreateDatabaseError, "Create database error: '%s'")                                                                \
  T(CreateTableError, "Create table '%s.%s' error: '%s'")                                                              \
  T(DatabaseEngineNotInitialized, "Database Engine is not initialized")                                                \
  T(DatabaseFileNotOpened, "Error - database file is not opened.")                                                     \
  T(DatabaseFileUse, "Error - database file %s is in use.")                                                            \
  T(DatabaseLocked, "Database is locked")                                                                              \
  T(DatabasePasswordInvalid, "Database password is invalid.")                                                          \
  T(DatabaseTablesAreLocked, "Database tables are locked")                                                             \
  T(DatasetNotEditInsertMode, "Dataset not in edit or insert mode")                                                    \
  T(DatasetNotInsertEditMode, "Dataset is not in insert or edit mode")                                                 \
  T(DatasetNotOpened, "Dataset is not opened")                                                                         \
  T(DatasetReadOnlyMode, "Dataset is in read only mode")                                                               \
  T(DateValueOutRange, "Date value %g is out of range")                                                                \
  T(DecompressBufferFailed, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d")                              \
  T(DecompressBufferFailed2, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d")                      \
  T(DecompressBufferFailed3, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d")                      \
  T(DecryptPageError, "Decrypt page error. Check CRC failed. PageNo: %d")                                              \
  T(DifferentListLengths, "Error - different list lengths. L1 = %d, L2 = %d")                                          \
  T(Division, "Division error: %s")                                                                                    \
  T(DuplicateFieldName, "Duplicate field name %s")                                                                     \
  T(ErrorCreatingSystemDirectory, "Error creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.")         \
  T(ErrorCreatingTable, "Error creating table - no fields were specified")                                             \
  T(ErrorCreatingTableHandle, "Error creating table handle")                                                           \
  T(ErrorGettingFieldData, "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d")          \
  T(ErrorGettingThTableFile, "Error getting %d-th table file page. Probably database is corrupted and needs repair.")  \
  T(ErrorReadingDatabaseFilePage, "Error reading database file page. Page No: %d, type %d")                            \
  T(ErrorRetrievingRecord, "Error retrieving record")                                                                  \
  T(ErrorWritingStream, "Error writing to stream")                                                                     \
  T(FieldNotBLOBField, "Field #%d is not a BLOB field")                                                                \
  T(FieldNotFound, "Field #%d not found")                                                                              \
  T(FieldNotFound2, "Field '%s' not found")                                                                            \
  T(FieldNotInCurrentIndex, "Field %s is not in the current index")                                                    \
  T(FileIO,                                                                                                            \
    "Cannot %s file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: "   \
    "%s")                                                                                                              \
  T(FreeAndNillMem, "FreeAndNillMem error: %s")                                                                        \
  T(GetMem, "GetMem error: %s")                                                                                        \
  T(IndexCannotCreated,                                                                                                \
    "Index '%s' cannot be created: entries of %d bytes leave room for only %d per page, at least 3 are needed")        \
  T(IndexError, "Index error: cannot delete entry. Entry not found")                                                   \
  T(IndexError2, "Index error: invalid page number")                                                                   \
  T(IndexError3, "Index error: invalid params")                                                                        \
  T(IndexError4, "Index error: invalid position")                                                                      \
  T(IndexError5, "Index error: page is empty")                                                                         \
  T(IndexIntegrityError, "Index integrity error. Circular links. PageNo=%d EntryNo=%d")                                \
  T(IndexIntegrityError2, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d")                            \
  T(IndexIntegrityError3, "Index integrity error. PageNo=%d EntryNo=%d")                                               \
  T(IndexKeyPathDeeperLevels, "Index key path is deeper than %d levels")                                               \
  T(IndexNotFound, "Index '%s' not found")                                                                             \
  T(IndexNotFound2, "Index not found")                                                                                 \
  T(InternalIndexError, "Internal index error")                                                                        \
  T(Invalid, "Invalid PageNo = %d")                                                                                    \
  T(InvalidActiveSessionsFilePage,                                                                                     \
    "Invalid active sessions file at page %d: %d slots, expected 1 to %d. The database needs repair")                  \
  T(InvalidBLOBDescriptor,                                                                                             \
    "Invalid BLOB descriptor. BlockSize = %d, NumBlocks = %d, UncompressedSize = %d, StartPosition = %d, "             \
    "CompressionAlgorithm = %d")                                                                                       \
  T(InvalidBLOBField, "Invalid BLOB handle = %d in field #%d")                                                         \
  T(InvalidBLOBValue, "Invalid BLOB value. NumBlocks = %d, UncompressedSize = %d")                                     \
  T(InvalidBitNumber, "Invalid bit no = %d, number of bits = %d")                                                      \
  T(InvalidBlobCompressionMode,                                                                                        \
    "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create table '%s'")               \
  T(InvalidColumnCount, "Invalid column count %d")                                                                     \
  T(InvalidColumnNumberCount, "Invalid column number %d, count %d")                                                    \
  T(InvalidCompressedBlockHeader,                                                                                      \
    "Invalid compressed block header. Block = %d, Position = %d, CompressedSize = %d, UncompressedSize = %d, "         \
    "OffsetToNextHeader = %d, BlockSize = %d")                                                                         \
  T(InvalidCondition, "Invalid condition number = %d, count = %d")                                                     \
  T(InvalidDatabase, "Invalid database parameter: %s")                                                                 \
  T(InvalidDatabaseFormat, "Invalid database format")                                                                  \
  T(InvalidDefinitionNumberCount, "Invalid definition number %d, count %d")                                            \
  T(InvalidFieldNumber, "Invalid field number - FieldNo = %d, FieldCount = %d")                                        \
  T(InvalidFieldSizeDataType, "Invalid field size %d for data type '%s'")                                              \
  T(InvalidFileFormat, "Invalid file format. Found signature: '%s', expected: '%s'")                                   \
  T(InvalidGetRecordModeIndex, "Invalid 'get record' mode for index: grmCurrent")                                      \
  T(InvalidIndexKeyPath, "Invalid index key path")                                                                     \
  T(InvalidIndexName, "Invalid index name '%s'")                                                                       \
  T(InvalidIndexPage, "Invalid index page")                                                                            \
  T(InvalidNumberAllowed, "Invalid number of allowed connections: %d (expected 1 to %d)")                              \
  T(InvalidNumberRecordsPage, "Invalid number of records on page")                                                     \
  T(InvalidPage, "Invalid page")                                                                                       \
  T(InvalidPageBuffer, "Invalid page buffer. Buffer is Nil")                                                           \
  T(InvalidPageModification, "Invalid page modification")                                                              \
  T(InvalidPageNumber, "Invalid page number")                                                                          \
  T(InvalidPagePage, "Error - invalid page offset = %d, page size = %d")                                               \
  T(InvalidPageType, "Invalid page type. Possible data corruption. Expecting type %d, but found %d")                   \
  T(InvalidPageTypeBut, "Invalid PageType found: %d but expecting: %d")                                                \
  T(InvalidPointer, "Invalid pointer")                                                                                 \
  T(InvalidRecordSize, "Invalid record size = 0")                                                                      \
  T(InvalidScanCondition, "Invalid scan condition - indexID = %d, count = %d")                                         \
  T(InvalidSessionID, "Invalid Session ID")                                                                            \
  T(InvalidSessionName, "Invalid session name '%s'")                                                                   \
  T(InvalidStoredValue, "Invalid stored value: data type %d")                                                          \
  T(InvalidStoredValue2, "Invalid stored value: size %d for data type '%s'")                                           \
  T(InvalidStream, "Invalid stream position = %d, Size = %d")                                                          \
  T(InvalidStream2, "Invalid stream size = %d. Should be = %d")                                                        \
  T(InvalidTableHeaderData, "Invalid table header data")                                                               \
  T(InvalidTableLocksFilePage,                                                                                         \
    "Invalid table locks file at page %d: %d bytes, expected 12 x N bytes with N from 1 to %d. The database needs "    \
    "repair")                                                                                                          \
  T(InvalidTableRecordPageIndexMostUpdated,                                                                            \
    "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d")        \
  T(JournalDamaged, "The rollback journal '%s' is damaged and was not applied: %s")                                   \
  T(JournalIO, "Cannot %s the rollback journal '%s': %s")                                                              \
  T(MaxConnectionsOutOfRange, "MaxConnections must be between 1 and 1000000 (%d given)")                               \
  T(MaxConnectionsPositive, "MaxConnections value must be positive ( >= 0)")                                           \
  T(MemoryLimitExceeded, "Memory limit exceeded (Limit = %d bytes)")                                                   \
  T(MemoryOverrunDetected, "Memory overrun detected")                                                                  \
  T(MethodNotOverridedClass, "The method '%s' is not overrided in class '%s'")                                         \
  T(MissingFieldName, "Missing field name. FieldNo=%d, table '%s'")                                                    \
  T(NameLongerCharacters, "Name '%s' is longer than 255 characters")                                                   \
  T(NilPointerOccured, "Nil pointer occured")                                                                          \
  T(NoActiveIndexSetKey, "No active index is set for Key search. Set Table.IndexName to the index on search fields.")  \
  T(NoFieldsWereSpecifiedWhile, "No fields were specified while setting projection")                                   \
  T(NoFilterParser, "Cannot apply filter '%s': filters need the SQL processor, which is not available")                \
  T(NoSequenceLastValueSessionSequence, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first")    \
  T(NonNumericArgumentNumericOperator, "Non-numeric argument in numeric operator '%s'")                                \
  T(NotEnoughFreeSpace,                                                                                                \
    "There is not enough free space on drive to perform required operation with the database file.")                   \
  T(NotImplementedYet, "Not implemented yet")                                                                          \
  T(NotWithinTransaction, "Database is not within a transaction. Cannot perform operation")                            \
  T(NumericOverflowOperator, "Numeric overflow in operator '%s'")                                                      \
  T(OperationFailed, "Operation %s failed: %s")                                                                        \
  T(OperationNotAvailable, "Operation '%s' is not available for table '%s'")                                           \
  T(PageAllocationNotReleased, "Page allocation not released")                                                         \
  T(PageAlreadyList, "Page %d is already in the list")                                                                 \
  T(PageNotFound, "Page not found")                                                                                    \
  T(PageNotPinned, "Page is not pinned")                                                                               \
  T(PageSizeCannotHoldRecord, "Page size %d cannot hold a record of table '%s' (%d bytes)")                            \
  T(PageUsedOtherSession, "Page is used by other session")                                                             \
  T(PendingEditInMove, "Cannot %s: '%s' has a record being edited; post or cancel it first")                           \
  T(PointerNil, "Pointer is nil")                                                                                      \
  T(PrimaryKeyConstraintViolated, "Primary Key constraint '%s' violated. Duplicate found.")                            \
  T(ProblemCopyingTable, "Problem occured while copying table '%s': '%s'")                                             \
  T(ReallocMem, "ReallocMem error: %s")                                                                                \
  T(RebuildAfterProgramStub, "Cannot rebuild database file '%s' in place: the database follows a program stub")        \
  T(RebuildRunning, "A rebuild of database file '%s' is already running")                                              \
  T(RebuildTargetIsSource, "The new database file '%s' is the database file itself")                                   \
  T(RecordFieldTooLarge, "Record of field '%s' is too large")                                                          \
  T(RecordFieldsTooLarge, "Record of %d fields is too large")                                                          \
  T(RecordTooLarge, "Record is too large")                                                                             \
  T(SQLProcessorNotAvailable, "Cannot open query '%s': this engine has no SQL processor")                              \
  T(SeekPositionBiggerFileSize, "Seek position bigger than file size. FileSize=%d. Position=%d")                       \
  T(SessionAlreadyHasTransactionOpen, "Session %d already has a transaction open")                                     \
  T(ShrinkFailed,                                                                                                      \
    "The database file '%s' could not be made smaller after a commit; the commit is saved, and the next one tries "    \
    "again: %s")                                                                                                       \
  T(SomeSessionPagesNotReleased, "Some session pages not released")                                                    \
  T(SomeTableLocksStillExist, "Some table locks still exist")                                                          \
  T(SpillIO, "Cannot %s the spill file of '%s': %s")                                                                 \
  T(StreamBlockSizeNotAllowed, "Stream block size = 0 is not allowed")                                                 \
  T(StreamCorrupted, "Stream is corrupted: bit count %d is negative")                                                  \
  T(StreamIO, "Stream I/O error: %s")                                                                                  \
  T(StreamNeedsBytesLeft, "Stream is corrupted: %s needs %d bytes, %d left")                                           \
  T(StreamTooSmall, "Stream size = %d too small. Should be at least = %d")                                             \
  T(TSortedPageListDelete, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d")                     \
  T(TSortedPageListDelete2, "TSortedPageList.Delete - no elements in array!")                                          \
  T(Table, "Table '%s' is damaged: %s")                                                                                \
  T(TableAlreadyExists2, "Table %s already exists")                                                                    \
  T(TableAlreadyExists3, "Table '%s.%s' already exists")                                                               \
  T(TableDoesNotExist, "Table '%s' does not exist.")                                                                   \
  T(TableFileCompressionError, "Table file compression error")                                                         \
  T(TableFileDecompressionError, "Table file decompression error. Possible table corruption (%s)")                     \
  T(TableListFileAlreadyOpened, "Table list file already opened.")                                                     \
  T(TableLocked, "Table is locked")                                                                                    \
  T(TableMetadata, "Table metadata is corrupted: %s = %d")                                                             \
  T(TableMustClosedOpened, "Table '%s' must be closed and opened again: %s")                                           \
  T(TableNotFound3, "Table '%s' not found")                                                                            \
  T(TableNotFoundTable, "Table not found, table name = %s")                                                            \
  T(UnknownAccessMode, "Unknown Access mode: '%d'")                                                                    \
  T(UnknownCipher, "Unknown cipher algorithm: %d")                                                                     \
  T(UnknownComparisonOperator, "Unknown comparison operator '%s'")                                                     \
  T(UnknownConstraintType, "Unknown Constraint Type: '%d'")                                                            \
  T(UnknownDataType, "Unknown DataType: '%s'")                                                                         \
  T(UnknownGetMemMethod, "Unknown GetMem method type: %d")                                                             \
  T(UnknownPageType, "Unknown Page Type: (%d)")                                                                        \
  T(UnknownReturn, "Unknown return code: %d")                                                                          \
  T(UnknownShareMode, "Unknown Share mode: '%d'")                                                                      \
  T(UnsupportedDataType, "Unsupported data type '%s'")                                                                 \
  T(UnsupportedVariantType, "Unsupported Variant Type %s")                                                             \
  T(ValueNull, "Value is Null")                                                                                        \
  T(WideCharacterSupportNotAvailable, "Wide character support is not available in the operating system")               \
  T(WrongPageType, "Wrong page type. Found '%s', but expecting: '%s'")

// X(name, code, TextId), ascending by code
#define KDX_NATIVE_ERRORS(X)                                                                             \
  X(kdxErrInvalidFieldNumberInGetFieldDataA, 10000, InvalidFieldNumber)                                  \
  X(kdxErrNilPointerOccuredInGetFieldData, 10001, NilPointerOccured)                                     \
  X(kdxErrErrorGettingFieldData, 10002, ErrorGettingFieldData)                                           \
  X(kdxErrNilPointerOccuredInSetFieldData, 10003, NilPointerOccured)                                     \
  X(kdxErrInvalidFieldNumberInSetFieldDataA, 10004, InvalidFieldNumber)                                  \
  X(kdxErrInvalidFieldNumberInGetFieldDataB, 10005, InvalidFieldNumber)                                  \
  X(kdxErrInvalidFieldNumberInSetFieldDataB, 10006, InvalidFieldNumber)                                  \
  X(kdxErrDatasetNotEditInsertModeInSetFieldData, 10007, DatasetNotEditInsertMode)                       \
  X(kdxErrInvalidRecordSizeInTKDXMemoryRecordManager, 10011, InvalidRecordSize)                          \
  X(kdxErrErrorRetrievingRecord, 10019, ErrorRetrievingRecord)                                           \
  X(kdxErrMemoryTableWithoutFields, 10025, ErrorCreatingTable)                                           \
  X(kdxErrCannotRetrieveRecordInGetRecord, 10026, CannotRetrieveRecord)                                  \
  X(kdxErrTableNotFoundInDeleteTableData, 10027, TableNotFoundTable)                                     \
  X(kdxErrTableNotFoundTable, 10028, TableNotFoundTable)                                                 \
  X(kdxErrDatasetNotOpened, 10029, DatasetNotOpened)                                                     \
  X(kdxErrDatasetNotInsertEditMode, 10030, DatasetNotInsertEditMode)                                     \
  X(kdxErrDatasetReadOnlyMode, 10032, DatasetReadOnlyMode)                                               \
  X(kdxErrNilPointerInAllocRecordBuffer, 10034, NilPointerOccured)                                       \
  X(kdxErrNilPointerInFreeRecordBuffer, 10035, NilPointerOccured)                                        \
  X(kdxErrNilPointerInGetRecord, 10036, NilPointerOccured)                                               \
  X(kdxErrNilPointerInInternalFirst, 10037, NilPointerOccured)                                           \
  X(kdxErrNilPointerInInternalLast, 10038, NilPointerOccured)                                            \
  X(kdxErrNilPointerInInternalSetToRecord, 10039, NilPointerOccured)                                     \
  X(kdxErrNilPointerInInternalGotoBookmark, 10040, NilPointerOccured)                                    \
  X(kdxErrNilPointerInInternalInitRecord, 10041, NilPointerOccured)                                      \
  X(kdxErrNilPointerInInternalInsert, 10042, NilPointerOccured)                                          \
  X(kdxErrNilPointerInInternalEdit, 10043, NilPointerOccured)                                            \
  X(kdxErrNilPointerInInternalPost, 10044, NilPointerOccured)                                            \
  X(kdxErrNilPointerInInternalCancel, 10045, NilPointerOccured)                                          \
  X(kdxErrNilPointerInInternalDelete, 10046, NilPointerOccured)                                          \
  X(kdxErrNilPointerInInternalAddRecord, 10047, NilPointerOccured)                                       \
  X(kdxErrNilPointerInGetFieldData, 10048, NilPointerOccured)                                            \
  X(kdxErrNilPointerInSetFieldData, 10049, NilPointerOccured)                                            \
  X(kdxErrNilPointerInCompareBookmarks, 10050, NilPointerOccured)                                        \
  X(kdxErrNilPointerInGetRecNo, 10051, NilPointerOccured)                                                \
  X(kdxErrNilPointerInSetRecNo, 10052, NilPointerOccured)                                                \
  X(kdxErrNilPointerInGetRecordSize, 10053, NilPointerOccured)                                           \
  X(kdxErrNilPointerInCloseBlob, 10054, NilPointerOccured)                                               \
  X(kdxErrNilPointerInInternalRefresh, 10055, NilPointerOccured)                                         \
  X(kdxErrNilPointerInGetCurrentRecord, 10056, NilPointerOccured)                                        \
  X(kdxErrNilPointerInGetRecordCount, 10057, NilPointerOccured)                                          \
  X(kdxErrNilPointerInActivateFilters, 10058, NilPointerOccured)                                         \
  X(kdxErrDatasetNotOpenedInInternalDelete, 10068, DatasetNotOpened)                                     \
  X(kdxErrDatasetReadOnlyModeInInternalDelete, 10069, DatasetReadOnlyMode)                               \
  X(kdxErrTableNotFoundInEmptyTableData, 10073, TableNotFoundTable)                                      \
  X(kdxErrDatasetNotOpenedInInternalAddRecord, 10075, DatasetNotOpened)                                  \
  X(kdxErrDatasetNotInsertEditModeInInternalAddRecord, 10076, DatasetNotInsertEditMode)                  \
  X(kdxErrDatasetReadOnlyModeInInternalAddRecord, 10077, DatasetReadOnlyMode)                            \
  X(kdxErrStreamTooSmallInTKDXCompressedBLOBStream, 10081, StreamTooSmall)                               \
  X(kdxErrStreamTooSmallInReadHeaders, 10082, StreamTooSmall)                                            \
  X(kdxErrCannotSetStreamPositionInReadHeaders, 10083, CannotSetStreamPosition)                          \
  X(kdxErrCompressBufferFailed, 10085, CompressBufferFailed)                                             \
  X(kdxErrCannotReadStreamInLoadBlock, 10086, CannotReadStream)                                          \
  X(kdxErrDecompressBufferFailed2, 10087, DecompressBufferFailed2)                                       \
  X(kdxErrDecompressBufferFailed3, 10088, DecompressBufferFailed3)                                       \
  X(kdxErrDecompressBufferFailed, 10089, DecompressBufferFailed)                                         \
  X(kdxErrCannotSetStreamPositionInSeek, 10091, CannotSetStreamPosition)                                 \
  X(kdxErrInvalidStream2InWrite, 10092, InvalidStream2)                                                  \
  X(kdxErrInvalidStream2InSetSize, 10093, InvalidStream2)                                                \
  X(kdxErrCannotSetStreamPositionInSetSize, 10094, CannotSetStreamPosition)                              \
  X(kdxErrErrorWritingStreamInSetSizeA, 10095, ErrorWritingStream)                                       \
  X(kdxErrErrorWritingStreamInSetSizeB, 10096, ErrorWritingStream)                                       \
  X(kdxErrCannotWriteStreamInSetSize, 10097, CannotWriteStream)                                          \
  X(kdxErrCannotWriteStreamInWriteBlockA, 10100, CannotWriteStream)                                      \
  X(kdxErrCannotWriteStreamInWriteBlockB, 10101, CannotWriteStream)                                      \
  X(kdxErrCannotSetStreamPositionInTKDXCompressedBLOBStream, 10103, CannotSetStreamPosition)             \
  X(kdxErrCannotCreateFile, 10104, CannotCreateFile)                                                     \
  X(kdxErrCannotOpenFile, 10105, CannotOpenFile)                                                         \
  X(kdxErrDatasetReadOnlyModeInBLOBStreamCreate, 10106, DatasetReadOnlyMode)                             \
  X(kdxErrDatasetReadOnlyModeInCreateBlobStream, 10107, DatasetReadOnlyMode)                             \
  X(kdxErrInvalidFieldNumberInCreateBlobStream, 10110, InvalidFieldNumber)                               \
  X(kdxErrDatasetNotEditInsertModeInInternalCreateBlobStream, 10111, DatasetNotEditInsertMode)           \
  X(kdxErrCannotWriteReadOnlyBLOBStream, 10114, CannotWriteReadOnlyStream)                               \
  X(kdxErrBLOBFieldAlreadyOpened, 10115, BLOBFieldAlreadyOpened)                                         \
  X(kdxErrCannotResizeReadOnlyBLOBStream, 10116, CannotWriteReadOnlyStream)                              \
  X(kdxErrCannotReadStreamInWriteBLOBFieldToRecordBuffer, 10117, CannotReadStream)                       \
  X(kdxErrNilPointerOccuredInClearBLOBFieldInRecordBuffer, 10118, NilPointerOccured)                     \
  X(kdxErrInvalidFieldNumberInCloseBLOB, 10119, InvalidFieldNumber)                                      \
  X(kdxErrInvalidRecordSizeInTKDXTemporaryRecordManager, 10124, InvalidRecordSize)                       \
  X(kdxErrErrorWritingStreamInInternalWritePage, 10125, ErrorWritingStream)                              \
  X(kdxErrTableWithoutFields, 10131, ErrorCreatingTable)                                                 \
  X(kdxErrTemporaryTableWithoutFields, 10132, ErrorCreatingTable)                                        \
  X(kdxErrNilPointerOccuredInInternalCreateBlobStream, 10140, NilPointerOccured)                         \
  X(kdxErrCannotSetStreamPositionInReadStoredHeader, 10141, CannotSetStreamPosition)                     \
  X(kdxErrCannotReadStreamInReadStoredHeader, 10142, CannotReadStream)                                   \
  X(kdxErrNilPointerOccuredInWriteBLOBFieldToRecordBuffer, 10144, NilPointerOccured)                     \
  X(kdxErrCannotWriteStreamInAppendValue, 10145, CannotWriteStream)                                      \
  X(kdxErrCannotRenameTable2, 10150, CannotRenameTable2)                                                 \
  X(kdxErrTableNotFoundInRenameTableData, 10151, TableNotFoundTable)                                     \
  X(kdxErrNilPointerInSetKeyBuffer, 10266, NilPointerOccured)                                            \
  X(kdxErrNilPointerInGotoKey, 10267, NilPointerOccured)                                                 \
  X(kdxErrNilPointerInSetCursorRange, 10268, NilPointerOccured)                                          \
  X(kdxErrNilPointerInResetCursorRange, 10269, NilPointerOccured)                                        \
  X(kdxErrNilPointerInGetIndexInfo, 10270, NilPointerOccured)                                            \
  X(kdxErrCannotPerformLocateClosed, 10271, CannotPerformLocateClosed)                                   \
  X(kdxErrNilPointerOccuredA, 10272, NilPointerOccured)                                                  \
  X(kdxErrNilPointerInSwitchToIndex, 10273, NilPointerOccured)                                           \
  X(kdxErrNilPointerInInternalCreateBlobStream, 10274, NilPointerOccured)                                \
  X(kdxErrNilPointerInLastAutoincValue, 10275, NilPointerOccured)                                        \
  X(kdxErrDifferentListLengthsInFindIndexA, 10276, DifferentListLengths)                                 \
  X(kdxErrDifferentListLengthsInFindIndexB, 10277, DifferentListLengths)                                 \
  X(kdxErrDifferentListLengthsInAssignByNamesA, 10278, DifferentListLengths)                             \
  X(kdxErrDifferentListLengthsInAssignByNamesB, 10279, DifferentListLengths)                             \
  X(kdxErrNilPointerInIsRecordLocked, 10280, NilPointerOccured)                                          \
  X(kdxErrNilPointerInApplyDistinct, 10281, NilPointerOccured)                                           \
  X(kdxErrNilPointerInIndexOps, 10282, NilPointerOccured)                                                \
  X(kdxErrNilPointerInFindOrCreateIndex, 10283, NilPointerOccured)                                       \
  X(kdxErrNilPointerInIndexExists, 10284, NilPointerOccured)                                             \
  X(kdxErrInvalidFieldNumberInResolveFieldNo, 10317, InvalidFieldNumber)                                 \
  X(kdxErrDifferentListLengthsInApplyProjection, 10321, DifferentListLengths)                            \
  X(kdxErrNoFieldsWereSpecifiedWhile, 10322, NoFieldsWereSpecifiedWhile)                                 \
  X(kdxErrCannotFindField, 10323, CannotFindField)                                                       \
  X(kdxErrCannotFindIndex, 10324, CannotFindIndex)                                                       \
  X(kdxErrCannotFindIndexInGetIndexInfo, 10325, CannotFindIndexNamed)                                    \
  X(kdxErrWriteMemPagesAllocatedPageCount, 10362, CannotWriteMemory)                                     \
  X(kdxErrWriteMemPagesLastAllocatedPageNo, 10363, CannotWriteMemory)                                    \
  X(kdxErrWriteMemPagesAllocationStep, 10364, CannotWriteMemory)                                         \
  X(kdxErrWriteMemPagesPageSize, 10365, CannotWriteMemory)                                               \
  X(kdxErrWriteMemPagesPageHeaderSize, 10366, CannotWriteMemory)                                         \
  X(kdxErrWriteMemPagesPageCount, 10367, CannotWriteMemory)                                              \
  X(kdxErrWriteMemPagesPages, 10368, CannotWriteMemory)                                                  \
  X(kdxErrReadMemPagesAllocatedPageCount, 10369, CannotReadMemory)                                       \
  X(kdxErrReadMemPagesLastAllocatedPageNo, 10370, CannotReadMemory)                                      \
  X(kdxErrReadMemPagesAllocationStep, 10371, CannotReadMemory)                                           \
  X(kdxErrReadMemPagesPageSize, 10372, CannotReadMemory)                                                 \
  X(kdxErrReadMemPagesPageHeaderSize, 10373, CannotReadMemory)                                           \
  X(kdxErrReadMemPagesPageCount, 10374, CannotReadMemory)                                                \
  X(kdxErrReadMemPagesPages, 10375, CannotReadMemory)                                                    \
  X(kdxErrInvalidCondition, 10382, InvalidCondition)                                                     \
  X(kdxErrInvalidScanCondition, 10388, InvalidScanCondition)                                             \
  X(kdxErrNilPointerOccuredInFindIndexA, 10389, NilPointerOccured)                                       \
  X(kdxErrNilPointerOccuredInFindIndexB, 10390, NilPointerOccured)                                       \
  X(kdxErrNilPointerOccuredInFindIndexC, 10391, NilPointerOccured)                                       \
  X(kdxErrPageAllocationNotReleasedInInternalReadPageA, 10392, PageAllocationNotReleased)                \
  X(kdxErrPageAllocationNotReleasedInInternalWritePageA, 10393, PageAllocationNotReleased)               \
  X(kdxErrInvalidBitNumberInGetBit, 10394, InvalidBitNumber)                                             \
  X(kdxErrInvalidBitNumberInSetBit, 10395, InvalidBitNumber)                                             \
  X(kdxErrPageAllocationNotReleasedInInternalReadPageB, 10396, PageAllocationNotReleased)                \
  X(kdxErrPageAllocationNotReleasedInInternalWritePageB, 10397, PageAllocationNotReleased)               \
  X(kdxErrNilPointerOccuredB, 10399, NilPointerOccured)                                                  \
  X(kdxErrStreamBlockSizeNotAllowed, 10420, StreamBlockSizeNotAllowed)                                   \
  X(kdxErrBLOBBlockSizeShouldField, 10421, BLOBBlockSizeShouldField)                                     \
  X(kdxErrDuplicateFieldName, 10424, DuplicateFieldName)                                                 \
  X(kdxErrNilPointerOccuredInTKDXRecordBitmap, 10425, NilPointerOccured)                                 \
  X(kdxErrInvalidBitNumberInGetBitNoByBitPosition, 10428, InvalidBitNumber)                              \
  X(kdxErrInvalidBitNumberInGetBitPositionByBitNo, 10429, InvalidBitNumber)                              \
  X(kdxErrCannotFileInLoadDBHeader, 10459, FileIO)                                                       \
  X(kdxErrCannotFileInSaveDBHeader, 10460, FileIO)                                                       \
  X(kdxErrDatabaseFileUseInCreateAndOpenDatabase, 10461, DatabaseFileUse)                                \
  X(kdxErrDatabaseFileUseInOpenDatabase, 10462, DatabaseFileUse)                                         \
  X(kdxErrCannotFileInInternalWritePage, 10469, FileIO)                                                  \
  X(kdxErrInvalidFileFormat, 10470, InvalidFileFormat)                                                   \
  X(kdxErrInvalid, 10471, Invalid)                                                                       \
  X(kdxErrInvalidPagePageInReadPageRegion, 10476, InvalidPagePage)                                       \
  X(kdxErrInvalidPagePageInWritePageRegion, 10477, InvalidPagePage)                                      \
  X(kdxErrNilPointerOccuredInDeleteFile, 10483, NilPointerOccured)                                       \
  X(kdxErrNilPointerOccuredInLockTable, 10489, NilPointerOccured)                                        \
  X(kdxErrNilPointerOccuredInUnlockTable, 10490, NilPointerOccured)                                      \
  X(kdxErrNilPointerOccuredInIsTableLockedByAnyOtherSession, 10491, NilPointerOccured)                   \
  X(kdxErrNilPointerOccuredInLockRecord, 10492, NilPointerOccured)                                       \
  X(kdxErrNilPointerOccuredInUnlockRecord, 10493, NilPointerOccured)                                     \
  X(kdxErrNilPointerOccuredInIsRecordLockedByAnyOtherSession, 10494, NilPointerOccured)                  \
  X(kdxErrFieldObjectNotCreatedInCopyRecords, 10499, CannotCopyTableFieldObject)                         \
  X(kdxErrInvalidFieldNumberInCopyFieldValueSource, 10501, InvalidFieldNumber)                           \
  X(kdxErrInvalidFieldNumberInCopyFieldValueDest, 10502, InvalidFieldNumber)                             \
  X(kdxErrCannotRepairPageIndexLarge, 10512, CannotRepairPageIndexLarge)                                 \
  X(kdxErrTableAlreadyExistsInMemory, 10515, TableAlreadyExists3)                                        \
  X(kdxErrErrorCreatingTableHandle, 20001, ErrorCreatingTableHandle)                                     \
  X(kdxErrInvalidSessionName, 20002, InvalidSessionName)                                                 \
  X(kdxErrEngineNotInitialized, 20007, DatabaseEngineNotInitialized)                                     \
  X(kdxErrCannotDeleteTable, 20017, CannotDeleteTable)                                                   \
  X(kdxErrIndexNotFound2, 20018, IndexNotFound2)                                                         \
  X(kdxErrFieldNotInCurrentIndex, 20019, FieldNotInCurrentIndex)                                         \
  X(kdxErrInternalIndexErrorInInsertNodeEntry, 20020, InternalIndexError)                                \
  X(kdxErrCannotDeleteIndexNotFound, 20021, CannotDeleteIndexNotFound)                                   \
  X(kdxErrIndexExists, 20022, CannotCreateIndex)                                                         \
  X(kdxErrInternalIndexErrorInDeleteNodeEntry, 20024, InternalIndexError)                                \
  X(kdxErrIndexError5InDeleteEntry, 20025, IndexError5)                                                  \
  X(kdxErrIndexErrorInDeleteRecord, 20027, IndexError)                                                   \
  X(kdxErrIndexIntegrityError3InCheckSubtreeA, 20028, IndexIntegrityError3)                              \
  X(kdxErrIndexIntegrityError3InCheckSubtreeB, 20029, IndexIntegrityError3)                              \
  X(kdxErrIndexIntegrityError3InCheckSubtreeC, 20030, IndexIntegrityError3)                              \
  X(kdxErrIndexIntegrityError3InCheckIntegrityA, 20031, IndexIntegrityError3)                            \
  X(kdxErrIndexIntegrityError, 20032, IndexIntegrityError)                                               \
  X(kdxErrIndexIntegrityError2InCheckIntegrityA, 20033, IndexIntegrityError2)                            \
  X(kdxErrIndexIntegrityError2InCheckIntegrityB, 20034, IndexIntegrityError2)                            \
  X(kdxErrPageAllocationNotReleasedInInternalAddPage, 20037, PageAllocationNotReleased)                  \
  X(kdxErrInvalidPageBuffer, 20038, InvalidPageBuffer)                                                   \
  X(kdxErrInvalidPageModification, 20039, InvalidPageModification)                                       \
  X(kdxErrCannotFindIndexField, 20043, CannotFindIndexField)                                             \
  X(kdxErrInvalidIndexNameInAddIndex, 20046, InvalidIndexName)                                           \
  X(kdxErrCannotFindIndexFieldInAddIndex, 20047, CannotFindIndexField)                                   \
  X(kdxErrInvalidIndexKeyPathInCompareA, 20051, InvalidIndexKeyPath)                                     \
  X(kdxErrInvalidIndexKeyPathInCompareB, 20052, InvalidIndexKeyPath)                                     \
  X(kdxErrInvalidGetRecordModeIndex, 20053, InvalidGetRecordModeIndex)                                   \
  X(kdxErrBufferSizeExceeded, 20056, BufferSizeExceeded)                                                 \
  X(kdxErrPointerNilA, 20058, PointerNil)                                                                \
  X(kdxErrInvalidPageNumberInCreateFile, 20064, InvalidPageNumber)                                       \
  X(kdxErrIndexError4InReadEntry, 20068, IndexError4)                                                    \
  X(kdxErrIndexError4InGetNextPositionA, 20069, IndexError4)                                             \
  X(kdxErrIndexError2InGetNextPosition, 20070, IndexError2)                                              \
  X(kdxErrIndexError2InGetPriorPosition, 20071, IndexError2)                                             \
  X(kdxErrCannotRetrieveRecordEmptyIndex, 20074, CannotRetrieveRecordEmptyIndex)                         \
  X(kdxErrCannotSetRecNoGreaterRecordCountInGetRecordIDByRecNo, 20075, CannotSetRecNoGreaterRecordCount) \
  X(kdxErrPointerNilInApplyDistinctToRecordBitmap, 20076, PointerNil)                                    \
  X(kdxErrPointerNilInFindRecord, 20077, PointerNil)                                                     \
  X(kdxErrIndexError3, 20078, IndexError3)                                                               \
  X(kdxErrInvalidPage, 20085, InvalidPage)                                                               \
  X(kdxErrCannotWriteUsedPage, 20086, CannotWriteUsedPage)                                               \
  X(kdxErrInvalidIndexPage, 20087, InvalidIndexPage)                                                     \
  X(kdxErrCannotRemoveUsedPage, 20088, CannotRemoveUsedPage)                                             \
  X(kdxErrPageUsedOtherSession, 20090, PageUsedOtherSession)                                             \
  X(kdxErrCannotCreateDatabaseOpen, 20092, CannotCreateDatabaseOpen)                                     \
  X(kdxErrUnlockAfterConnect, 20093, CannotUnlockSessionsFile)                                           \
  X(kdxErrCannotConnectSession, 20094, CannotConnectSession)                                             \
  X(kdxErrCannotDisconnectSession, 20095, CannotDisconnectSession)                                       \
  X(kdxErrUnlockAfterDisconnect, 20096, CannotUnlockSessionsFile)                                        \
  X(kdxErrCannotFreeNonCommittedPages, 20097, CannotFreeNonCommittedPages)                               \
  X(kdxErrIndexError4InGetNextPositionB, 20099, IndexError4)                                             \
  X(kdxErrIndexError2A, 20100, IndexError2)                                                              \
  X(kdxErrIndexError4InGetPageNo, 20101, IndexError4)                                                    \
  X(kdxErrIndexError2B, 20102, IndexError2)                                                              \
  X(kdxErrIndexError4InGetPriorPosition, 20103, IndexError4)                                             \
  X(kdxErrInvalidPageNumberInGetNextRecordPage, 20104, InvalidPageNumber)                                \
  X(kdxErrInvalidPageNumberInGetPriorRecordPage, 20105, InvalidPageNumber)                               \
  X(kdxErrCannotAddDataItemPage, 20106, CannotAddDataItemPage)                                           \
  X(kdxErrIndexError4InGetPageValue, 20107, IndexError4)                                                 \
  X(kdxErrIndexError4InSetPageValue, 20108, IndexError4)                                                 \
  X(kdxErrInvalidPageNumberA, 20110, InvalidPageNumber)                                                  \
  X(kdxErrInvalidPageNumberInDeletePageItem, 20111, InvalidPageNumber)                                   \
  X(kdxErrIndexError5InDeletePageItem, 20112, IndexError5)                                               \
  X(kdxErrCannotSetRecNoGreaterRecordCountInGetRecordByRecNo, 20113, CannotSetRecNoGreaterRecordCount)   \
  X(kdxErrInvalidPageNumberInGetRecNoByRecord, 20114, InvalidPageNumber)                                 \
  X(kdxErrIndexError2InDropIndex, 20115, IndexError2)                                                    \
  X(kdxErrIndexError2InEmptyIndex, 20116, IndexError2)                                                   \
  X(kdxErrIndexError2InGetFirstPosition, 20117, IndexError2)                                             \
  X(kdxErrIndexError2InGetPosition, 20118, IndexError2)                                                  \
  X(kdxErrInvalidPageNumberInFreeAllPages, 20119, InvalidPageNumber)                                     \
  X(kdxErrInvalidPageNumberInEmpty, 20120, InvalidPageNumber)                                            \
  X(kdxErrInvalidPageNumberInGetFirstPosition, 20121, InvalidPageNumber)                                 \
  X(kdxErrInvalidPageNumberInGetLastPosition, 20122, InvalidPageNumber)                                  \
  X(kdxErrInvalidPageNumberB, 20124, InvalidPageNumber)                                                  \
  X(kdxErrInvalidPageNumberInDropIndex, 20125, InvalidPageNumber)                                        \
  X(kdxErrInvalidPageNumberInEmptyIndex, 20126, InvalidPageNumber)                                       \
  X(kdxErrInvalidPageNumberC, 20127, InvalidPageNumber)                                                  \
  X(kdxErrErrorCreatingTable, 20128, ErrorCreatingTable)                                                 \
  X(kdxErrTableNotFoundInDeleteTable, 20132, TableNotFound3)                                             \
  X(kdxErrTableNotFoundInEmptyTable, 20133, TableNotFound3)                                              \
  X(kdxErrTableNotFoundInRenameTable, 20134, TableNotFound3)                                             \
  X(kdxErrInvalidNumberRecordsPage, 20140, InvalidNumberRecordsPage)                                     \
  X(kdxErrErrorCreatingTableInFor, 20142, ErrorCreatingTable)                                            \
  X(kdxErrDiskBLOBBlockSizeZero, 20149, StreamBlockSizeNotAllowed)                                       \
  X(kdxErrPointerNilInCreateTable, 20151, PointerNil)                                                    \
  X(kdxErrSomeSessionPagesNotReleased, 20152, SomeSessionPagesNotReleased)                               \
  X(kdxErrInvalidPageType, 20153, InvalidPageType)                                                       \
  X(kdxErrInvalidPageTypeBut, 20155, InvalidPageTypeBut)                                                 \
  X(kdxErrCannotPerformOperationClosedInternalInCheckOpenA, 20156, CannotPerformOperationClosedInternal) \
  X(kdxErrCannotCreateInternalFileInCreateFileA, 20157, CannotCreateInternalFile)                        \
  X(kdxErrCannotWriteAfterEndFile, 20158, CannotWriteAfterEndFile)                                       \
  X(kdxErrSeekPositionBiggerFileSize, 20159, SeekPositionBiggerFileSize)                                 \
  X(kdxErrAutoincMaxValueExceededField, 20160, AutoincMaxValueExceededField)                             \
  X(kdxErrInvalidTableHeaderData, 20164, InvalidTableHeaderData)                                         \
  X(kdxErrTSortedPageListDelete2, 20165, TSortedPageListDelete2)                                         \
  X(kdxErrTSortedPageListDelete, 20166, TSortedPageListDelete)                                           \
  X(kdxErrPageNotFound, 20167, PageNotFound)                                                             \
  X(kdxErrCannotRetrieveRecordIndex, 20170, CannotRetrieveRecordIndex)                                   \
  X(kdxErrCannotFindBlobField, 20171, CannotFindBlobField)                                               \
  X(kdxErrCannotCreateTable3, 20174, CannotCreateTable3)                                                 \
  X(kdxErrTransactionInAddIndex, 20175, CannotPerformOperationInTransaction)                             \
  X(kdxErrTransactionInDeleteIndex, 20177, CannotPerformOperationInTransaction)                          \
  X(kdxErrTransactionInDeleteAllIndexes, 20178, CannotPerformOperationInTransaction)                     \
  X(kdxErrTransactionInRenameField, 20179, CannotPerformOperationInTransaction)                          \
  X(kdxErrTransactionInRenameTable, 20181, CannotPerformOperationInTransaction)                          \
  X(kdxErrTransactionInCreateTable, 20182, CannotPerformOperationInTransaction)                          \
  X(kdxErrTransactionInDeleteTable, 20183, CannotPerformOperationInTransaction)                          \
  X(kdxErrInvalidSessionID, 20186, InvalidSessionID)                                                     \
  X(kdxErrTableFileCompressionError, 20187, TableFileCompressionError)                                   \
  X(kdxErrTableFileDecompressionError, 20189, TableFileDecompressionError)                               \
  X(kdxErrInvalidFieldNumberInGetFieldValue, 20191, InvalidFieldNumber)                                  \
  X(kdxErrInvalidFieldNumberInSetFieldValue, 20192, InvalidFieldNumber)                                  \
  X(kdxErrInvalidFieldNumber, 20193, InvalidFieldNumber)                                                 \
  X(kdxErrIndexIntegrityError3InCheckIntegrityB, 20194, IndexIntegrityError3)                            \
  X(kdxErrCannotFileInInternalReadPageState, 20197, FileIO)                                              \
  X(kdxErrCannotFileInInternalWritePageState, 20198, FileIO)                                             \
  X(kdxErrProblemCopyingTable, 20199, ProblemCopyingTable)                                               \
  X(kdxErrCannotSetTableLock2, 20200, CannotSetTableLock2)                                               \
  X(kdxErrSomeTableLocksStillExistInCheckEmpty, 20201, SomeTableLocksStillExist)                         \
  X(kdxErrCannotRemoveTableLock, 20202, CannotRemoveTableLock)                                           \
  X(kdxErrCannotSetTableLock, 20203, CannotSetTableLock)                                                 \
  X(kdxErrCannotUnlockTable, 20204, CannotUnlockTable)                                                   \
  X(kdxErrCannotLockRecord, 20205, CannotLockRecord)                                                     \
  X(kdxErrCannotUnlockRecord, 20206, CannotUnlockRecord)                                                 \
  X(kdxErrCannotAccessTableExclusiveMode, 20208, CannotAccessTableExclusiveMode)                         \
  X(kdxErrCannotOpenTable, 20209, CannotOpenTable)                                                       \
  X(kdxErrDatabaseTablesAreLocked, 20210, DatabaseTablesAreLocked)                                       \
  X(kdxErrCannotUnlockDatabaseTables, 20211, CannotUnlockDatabaseTables)                                 \
  X(kdxErrDatabaseLockedInApplyChanges, 20213, DatabaseLocked)                                           \
  X(kdxErrTableLockedInLocate, 20214, TableLocked)                                                       \
  X(kdxErrTableLockedInGetRecordCount, 20218, TableLocked)                                               \
  X(kdxErrPointerNilInLockTable, 20221, PointerNil)                                                      \
  X(kdxErrPointerNilInUnlockTable, 20222, PointerNil)                                                    \
  X(kdxErrCannotAccessTableExclusiveModeInAddIndex, 20228, CannotAccessTableExclusiveMode)               \
  X(kdxErrNotWithinTransaction, 20229, NotWithinTransaction)                                             \
  X(kdxErrDatabaseLockedInOpenDatabase, 20230, DatabaseLocked)                                           \
  X(kdxErrDatabaseLockedInGetPage, 20231, DatabaseLocked)                                                \
  X(kdxErrDatabaseLockedInFreePage, 20232, DatabaseLocked)                                               \
  X(kdxErrCannotCommitChanges, 20233, CannotCommitChanges)                                               \
  X(kdxErrSomeTableLocksStillExistInAddRWLocksBeforeCommit, 20234, SomeTableLocksStillExist)             \
  X(kdxErrCannotOpenDatabaseMultiUser, 20235, CannotOpenDatabaseMultiUser)                               \
  X(kdxErrDatabaseLockedInGetPageCount, 20236, DatabaseLocked)                                           \
  X(kdxErrInvalidDatabaseFormat, 20237, InvalidDatabaseFormat)                                           \
  X(kdxErrCannotConvertDatabase, 20238, CannotConvertDatabase)                                           \
  X(kdxErrUnlockAfterSingleConnect, 20240, CannotUnlockSessionsFile)                                     \
  X(kdxErrUnlockAfterSingleDisconnect, 20241, CannotUnlockSessionsFile)                                  \
  X(kdxErrCannotAccessTableExclusiveMode2, 20242, CannotAccessTableExclusiveMode2)                       \
  X(kdxErrIndexErrorInUpdateRecord, 20250, IndexError)                                                   \
  X(kdxErrInvalidBlobCompressionMode, 20257, InvalidBlobCompressionMode)                                 \
  X(kdxErrNoActiveIndexSetKey, 20258, NoActiveIndexSetKey)                                               \
  X(kdxErrPointerNilB, 20273, PointerNil)                                                                \
  X(kdxErrMaxConnectionsPositive, 20274, MaxConnectionsPositive)                                         \
  X(kdxErrCannotAddBlob, 20290, CannotAddBlob)                                                           \
  X(kdxErrInvalidTableRecordPageIndexMostUpdated, 20292, InvalidTableRecordPageIndexMostUpdated)         \
  X(kdxErrInvalidPageNumberInRoot, 20293, InvalidPageNumber)                                             \
  X(kdxErrCannotIndexBLOB, 20295, CannotIndexBLOBField)                                                  \
  X(kdxErrFieldObjectNotCreatedInCopyTable, 20297, CannotCopyTableFieldObject)                           \
  X(kdxErrDatabasePasswordInvalid, 20298, DatabasePasswordInvalid)                                       \
  X(kdxErrErrorReadingDatabaseFilePage, 20299, ErrorReadingDatabaseFilePage)                             \
  X(kdxErrErrorGettingThTableFile, 20300, ErrorGettingThTableFile)                                       \
  X(kdxErrInvalidPageNumberInInitFileHeader, 20301, InvalidPageNumber)                                   \
  X(kdxErrNoFilterParser, 20302, NoFilterParser)                                                         \
  X(kdxErrNotEnoughFreeSpace, 20303, NotEnoughFreeSpace)                                                 \
  X(kdxErrCannotTruncateDatabase, 20304, CannotTruncateDatabase)                                         \
  X(kdxErrBLOBStreamClosed, 20305, BLOBStreamClosed)                                                     \
  X(kdxErrUnknownComparisonOperator, 20306, UnknownComparisonOperator)                                   \
  X(kdxErrFieldNotFoundInLocate, 20307, FieldNotFound2)                                                  \
  X(kdxErrFieldNotFoundInMatchCondition, 20308, FieldNotFound2)                                          \
  X(kdxErrTableLockedInMatchCondition, 20309, TableLocked)                                               \
  X(kdxErrPointerNilInCursorTable, 20310, PointerNil)                                                    \
  X(kdxErrCannotCreateDatabaseExists, 20311, CannotCreateDatabaseExists)                                 \
  X(kdxErrRebuildRunning, 20312, RebuildRunning)                                                         \
  X(kdxErrPageSizeCannotHoldRecord, 20313, PageSizeCannotHoldRecord)                                     \
  X(kdxErrMaxConnectionsOutOfRange, 20314, MaxConnectionsOutOfRange)                                     \
  X(kdxErrRebuildAfterProgramStub, 20315, RebuildAfterProgramStub)                                       \
  X(kdxErrRebuildTargetIsSource, 20316, RebuildTargetIsSource)                                           \
  X(kdxErrInvalidBlockHeader, 20900, InvalidCompressedBlockHeader)                                       \
  X(kdxErrWriteInsideCompressedData, 20901, CannotWriteInsideDataCompressed)                             \
  X(kdxErrInvalidDescriptor, 20902, InvalidBLOBDescriptor)                                               \
  X(kdxErrBlockSizesMismatch, 20903, CompressedBLOBSizeMismatch)                                         \
  X(kdxErrStreamIOError, 20904, StreamIO)                                                                \
  X(kdxErrInvalidStreamPosition, 20905, InvalidStream)                                                   \
  X(kdxErrBlockSeekFailed, 20906, CannotSetStreamPosition)                                               \
  X(kdxErrCipherFailure, 20920, Cipher)                                                                  \
  X(kdxErrCorruptHeader, 20921, CorruptDatabase)                                                         \
  X(kdxErrCorruptPage, 20922, CorruptPage)                                                               \
  X(kdxErrChainCycle, 20923, CorruptPageChain)                                                           \
  X(kdxErrLockFailure, 20924, CannotLockFile)                                                            \
  X(kdxErrUnknownAlgorithm, 20925, UnknownCipher)                                                        \
  X(kdxErrFreedPageWrite, 20926, CannotWritePage)                                                        \
  X(kdxErrPageNotPinned, 20927, PageNotPinned)                                                           \
  X(kdxErrDuplicatePage, 20928, PageAlreadyList)                                                         \
  X(kdxErrBadArgument, 20929, InvalidDatabase)                                                           \
  X(kdxErrIdentifierIO, 20930, FileIO)                                                                   \
  X(kdxErrPageRegionIO, 20931, FileIO)                                                                   \
  X(kdxErrFileRead, 20932, FileIO)                                                                       \
  X(kdxErrEarlierWriteFailed, 20933, CannotWriteChanges)                                                 \
  X(kdxErrCorrupt, 20934, Corrupt)                                                                       \
  X(kdxErrCommitInterrupted, 20935, CannotWriteChangesInterrupted)                                       \
  X(kdxErrJournalIO, 20936, JournalIO)                                                                   \
  X(kdxErrShrinkFailed, 20937, ShrinkFailed)                                                             \
  X(kdxErrJournalDamaged, 20938, JournalDamaged)                                                         \
  X(kdxErrSpillIO, 20939, SpillIO)                                                                       \
  X(kdxErrTableCorrupt, 20940, Table)                                                                    \
  X(kdxErrTransactionLostTable, 20941, CannotCommitChanges2)                                             \
  X(kdxErrTableBroken, 20942, TableMustClosedOpened)                                                     \
  X(kdxErrDatabaseReadOnly, 20943, CannotCreateTable2)                                                   \
  X(kdxErrCorruptIndexPage, 20944, CorruptPage)                                                          \
  X(kdxErrInvalidActiveSessionsFilePage, 20950, InvalidActiveSessionsFilePage)                           \
  X(kdxErrInvalidTableLocksFilePage, 20951, InvalidTableLocksFilePage)                                   \
  X(kdxErrSessionsFileBusy, 20952, CannotLockSessionsFile)                                               \
  X(kdxErrCannotShareDatabaseFileWriting, 20953, CannotShareDatabaseFileWriting)                         \
  X(kdxErrInvalidNumberAllowed, 20954, InvalidNumberAllowed)                                             \
  X(kdxErrIndexEntryTooLarge, 20960, IndexCannotCreated)                                                 \
  X(kdxErrKeyPathTooDeep, 20961, IndexKeyPathDeeperLevels)                                               \
  X(kdxErrIndexInUse, 20962, CannotDeleteIndex)                                                          \
  X(kdxErrTableNameTaken, 20963, CannotRenameTable)                                                      \
  X(kdxErrNotBLOBField, 20970, FieldNotBLOBField)                                                        \
  X(kdxErrInvalidBLOBHandle, 20971, InvalidBLOBField)                                                    \
  X(kdxErrBLOBValueDamaged, 20972, InvalidBLOBValue)                                                     \
  X(kdxErrBLOBValueShared, 20973, BLOBValueFieldBelongsAnother)                                          \
  X(kdxErrTransactionOpen, 20990, SessionAlreadyHasTransactionOpen)                                      \
  X(kdxErrChangeInTransaction, 20991, CannotChangeStructureTableInside)                                  \
  X(kdxErrIndexBuildOutOfOrder, 20992, IndexIntegrityError3)                                             \
  X(kdxErrInvalidPointerInFreeAndNillMem, 30001, InvalidPointer)                                         \
  X(kdxErrInvalidPointerInReallocMem, 30002, InvalidPointer)                                             \
  X(kdxErrMemoryLimitExceeded, 30004, MemoryLimitExceeded)                                               \
  X(kdxErrInvalidPointerInGetMemoryBufferSize, 30005, InvalidPointer)                                    \
  X(kdxErrUnsupportedDataTypeInSetFieldDefDataTypeA, 30007, UnsupportedDataType)                         \
  X(kdxErrUnsupportedDataTypeInSetFieldDefDataTypeB, 30008, UnsupportedDataType)                         \
  X(kdxErrNoSequenceLastValueSessionSequence, 30012, NoSequenceLastValueSessionSequence)                 \
  X(kdxErrReallocMem, 30014, ReallocMem)                                                                 \
  X(kdxErrGetMem, 30015, GetMem)                                                                         \
  X(kdxErrValueNullInCheckDataForNull, 30016, ValueNull)                                                 \
  X(kdxErrFieldNotFoundInCheckConstraintsA, 30024, FieldNotFound)                                        \
  X(kdxErrConstraintViolated3InCheckConstraintsA, 30026, ConstraintViolated3)                            \
  X(kdxErrFieldNotFound2InAssignA, 30027, FieldNotFound2)                                                \
  X(kdxErrFieldNotFoundInCheckConstraintsB, 30028, FieldNotFound)                                        \
  X(kdxErrConstraintViolated2, 30029, ConstraintViolated2)                                               \
  X(kdxErrConstraintViolated, 30030, ConstraintViolated)                                                 \
  X(kdxErrFieldNotFoundInCheckConstraint, 30031, FieldNotFound)                                          \
  X(kdxErrFieldNotFoundInNotNullConstraint, 30032, FieldNotFound)                                        \
  X(kdxErrNotImplementedYetInAssign, 30035, NotImplementedYet)                                           \
  X(kdxErrNotImplementedYetInCheckConstraints, 30036, NotImplementedYet)                                 \
  X(kdxErrNotImplementedYetA, 30037, NotImplementedYet)                                                  \
  X(kdxErrNotImplementedYetB, 30038, NotImplementedYet)                                                  \
  X(kdxErrNotImplementedYetInInitFieldDefs, 30039, NotImplementedYet)                                    \
  X(kdxErrMemoryConstraintNotSupported, 30040, NotImplementedYet)                                        \
  X(kdxErrCannotCompareIncompatibleDataTypes, 30044, CannotCompareIncompatibleDataTypes)                 \
  X(kdxErrUnknownReturn, 30045, UnknownReturn)                                                           \
  X(kdxErrWideCharacterSupportNotAvailable, 30046, WideCharacterSupportNotAvailable)                     \
  X(kdxErrUnknownDataTypeInCompareSameType, 30047, UnknownDataType)                                      \
  X(kdxErrUnknownDataTypeInGetDataSizeInMemory, 30050, UnknownDataType)                                  \
  X(kdxErrCannotCastInCastToNewBufferA, 30051, CannotCast)                                               \
  X(kdxErrCannotCastInCastToNewBufferB, 30052, CannotCast)                                               \
  X(kdxErrCannotCopyDataIntoNew, 30054, CannotCopyDataIntoNew)                                           \
  X(kdxErrConstraintNotSupported, 30058, NotImplementedYet)                                              \
  X(kdxErrUnsupportedVariantTypeA, 30113, UnsupportedVariantType)                                        \
  X(kdxErrUnsupportedVariantTypeB, 30114, UnsupportedVariantType)                                        \
  X(kdxErrCannotInvertValueNonNumeric, 30123, CannotInvertValueNonNumeric)                               \
  X(kdxErrNonNumericArgumentNumericOperatorInArithmetic, 30124, NonNumericArgumentNumericOperator)       \
  X(kdxErrNonNumericArgumentNumericOperatorA, 30125, NonNumericArgumentNumericOperator)                  \
  X(kdxErrNonNumericArgumentNumericOperatorB, 30126, NonNumericArgumentNumericOperator)                  \
  X(kdxErrNonNumericArgumentNumericOperatorC, 30127, NonNumericArgumentNumericOperator)                  \
  X(kdxErrDivision, 30128, Division)                                                                     \
  X(kdxErrAMPMWordExpectedBut, 30129, AMPMWordExpectedBut)                                               \
  X(kdxErrMemoryOverrunDetected, 30137, MemoryOverrunDetected)                                           \
  X(kdxErrFreeAndNillMem, 30138, FreeAndNillMem)                                                         \
  X(kdxErrValueNullInCastToNewBuffer, 30140, ValueNull)                                                  \
  X(kdxErrCannotAllocateBytes, 30286, CannotAllocateBytes)                                               \
  X(kdxErrUnknownDataTypeInFieldTypeToKDXAdvFieldType, 30289, UnknownDataType)                           \
  X(kdxErrUnknownConstraintType, 30316, UnknownConstraintType)                                           \
  X(kdxErrPrimaryKeyConstraintViolated, 30319, PrimaryKeyConstraintViolated)                             \
  X(kdxErrConstraintUniqueViolated, 30320, ConstraintUniqueViolated)                                     \
  X(kdxErrIndexNotFoundInCheckConstraints, 30325, IndexNotFound)                                         \
  X(kdxErrIndexNotFound, 30326, IndexNotFound)                                                           \
  X(kdxErrFieldNotFoundInCheckConstraintsC, 30329, FieldNotFound)                                        \
  X(kdxErrConstraintViolated3InCheckConstraintsB, 30330, ConstraintViolated3)                            \
  X(kdxErrFieldNotFound2InAssignB, 30331, FieldNotFound2)                                                \
  X(kdxErrFieldNotFound2, 30332, FieldNotFound2)                                                         \
  X(kdxErrMethodNotOverridedClass, 30339, MethodNotOverridedClass)                                       \
  X(kdxErrUnknownGetMemMethod, 30340, UnknownGetMemMethod)                                               \
  X(kdxErrFieldNotFound2InRenameFieldA, 30343, FieldNotFound2)                                           \
  X(kdxErrCannotRenameFieldInRenameFieldA, 30344, CannotRenameField)                                     \
  X(kdxErrFieldNotFound2InRenameFieldB, 30345, FieldNotFound2)                                           \
  X(kdxErrCannotRenameFieldInRenameFieldB, 30346, CannotRenameField)                                     \
  X(kdxErrCannotCreateFile2, 30361, CannotCreateFile2)                                                   \
  X(kdxErrCannotOpenFileError, 30364, CannotOpenFileError)                                               \
  X(kdxErrCannotCloseFileError, 30365, CannotCloseFileError)                                             \
  X(kdxErrUnknownAccessMode, 30366, UnknownAccessMode)                                                   \
  X(kdxErrUnknownShareMode, 30367, UnknownShareMode)                                                     \
  X(kdxErrCannotTruncateFileBytes, 30370, CannotTruncateFileBytes)                                       \
  X(kdxErrCannotGetFileSizeFile, 30371, CannotGetFileSizeFile)                                           \
  X(kdxErrCannotCreateFileBlankFileName, 30374, CannotCreateFileBlankFileName)                           \
  X(kdxErrCannotPerformOperationClosedFile, 30376, CannotPerformOperationClosedFile)                     \
  X(kdxErrCannotPerformOperationOpenedFile, 30377, CannotPerformOperationOpenedFile)                     \
  X(kdxErrCannotFlushFileBuffersFile, 30379, CannotFlushFileBuffersFile)                                 \
  X(kdxErrUnknownPageType, 30382, UnknownPageType)                                                       \
  X(kdxErrCannotCreateInternalFileInCreateFileB, 30383, CannotCreateInternalFile)                        \
  X(kdxErrCannotReadInternalFile, 30387, CannotReadInternalFile)                                         \
  X(kdxErrCannotReadInternalFile2, 30388, CannotReadInternalFile2)                                       \
  X(kdxErrCannotPerformOperationClosedInternalInCheckOpenB, 30389, CannotPerformOperationClosedInternal) \
  X(kdxErrErrorCreatingSystemDirectory, 30392, ErrorCreatingSystemDirectory)                             \
  X(kdxErrTableListFileAlreadyOpened, 30393, TableListFileAlreadyOpened)                                 \
  X(kdxErrCannotCreateTable, 30395, CannotCreateTable)                                                   \
  X(kdxErrTableDoesNotExistInOpenTable, 30396, TableDoesNotExist)                                        \
  X(kdxErrTableDoesNotExistInRenameTable, 30397, TableDoesNotExist)                                      \
  X(kdxErrDatabaseFileNotOpened, 30399, DatabaseFileNotOpened)                                           \
  X(kdxErrCannotGetNextObjectID, 30401, CannotGetNextObjectID)                                           \
  X(kdxErrFieldNotFoundInGetNextAutoincValA, 30402, FieldNotFound)                                       \
  X(kdxErrFieldNotFoundInGetNextAutoincValB, 30403, FieldNotFound)                                       \
  X(kdxErrTableDoesNotExistInRemoveTable, 30405, TableDoesNotExist)                                      \
  X(kdxErrWrongPageTypeInFindFreePageThroughEam, 30423, WrongPageType)                                   \
  X(kdxErrWrongPageTypeInSetPageUsageToPFS, 30424, WrongPageType)                                        \
  X(kdxErrAlreadyUsed, 30425, AlreadyUsed)                                                               \
  X(kdxErrAlreadyFree, 30427, AlreadyFree)                                                               \
  X(kdxErrWrongPageTypeInGetExtentUsageFromEAM, 30428, WrongPageType)                                    \
  X(kdxErrCannotAddressedInRemovePage, 30430, CannotAddressed)                                           \
  X(kdxErrCannotAddressedInSetPageUsageToEAM, 30431, CannotAddressed)                                    \
  X(kdxErrWrongPageTypeInGetPageUsageFromPFS, 30432, WrongPageType)                                      \
  X(kdxErrCannotDeletePFSEAMPage, 30434, CannotDeletePFSEAMPage)                                         \
  X(kdxErrCannotFileInLoadCryptoHeader, 30436, FileIO)                                                   \
  X(kdxErrCannotFileInSaveCryptoHeader, 30437, FileIO)                                                   \
  X(kdxErrCannotFileInLoadLockedBytes, 30441, FileIO)                                                    \
  X(kdxErrCannotFileInSaveLockedBytes, 30443, FileIO)                                                    \
  X(kdxErrCannotOpenDatabase, 30445, CannotOpenDatabase)                                                 \
  X(kdxErrDecryptPageError, 30446, DecryptPageError)                                                     \
  X(kdxErrCannotCopyTableIntoItself, 30447, CannotCopyTableIntoItself)                                   \
  X(kdxErrTableAlreadyExistsInCopyTable, 30448, TableAlreadyExists3)                                     \
  X(kdxErrCreateDatabaseError, 30449, CreateDatabaseError)                                               \
  X(kdxErrCreateTableError, 30450, CreateTableError)                                                     \
  X(kdxErrTableAlreadyExistsInRenameTable, 30451, TableAlreadyExists2)                                   \
  X(kdxErrCannotRenameTableIntoItself, 30452, CannotRenameTableIntoItself)                               \
  X(kdxErrCannotCreateTableWithField, 30453, CannotCreateTableWithField)                                 \
  X(kdxErrOperationFailed, 30456, OperationFailed)                                                       \
  X(kdxErrInvalidPointerInInternalReadPage, 30482, InvalidPointer)                                       \
  X(kdxErrUnlockAfterCount, 30484, CannotUnlockSessionsFile)                                             \
  X(kdxErrMissingFieldName, 30499, MissingFieldName)                                                     \
  X(kdxErrStreamCorrupted, 30900, StreamNeedsBytesLeft)                                                  \
  X(kdxErrSizeOverflow, 30901, InvalidFieldSizeDataType)                                                 \
  X(kdxErrDateOverflow, 30902, DateValueOutRange)                                                        \
  X(kdxErrBytesLengthUnknown, 30903, CannotCompareByteValuesWithout)                                     \
  X(kdxErrVariantCorrupted, 30904, InvalidStoredValue)                                                   \
  X(kdxErrArithmeticOverflow, 30905, NumericOverflowOperator)                                            \
  X(kdxErrNameTooLong, 30906, NameLongerCharacters)                                                      \
  X(kdxErrDefNumber, 30907, InvalidDefinitionNumberCount)                                                \
  X(kdxErrMetadataCorrupted, 30908, TableMetadata)                                                       \
  X(kdxErrSQLProcessorNotAvailable, 30920, SQLProcessorNotAvailable)                                     \
  X(kdxErrOperationNotAvailable, 30921, OperationNotAvailable)                                           \
  X(kdxErrCannotWriteSQLScript, 30940, CannotWriteSQLScript)                                             \
  X(kdxErrCannotIdentifyEqualRecords, 30941, CannotIdentifyEqualRecords)                                 \
  X(kdxErrPendingEditInMove, 30942, PendingEditInMove)                                                   \
  X(kdxErrCannotKeepSQLValue, 30950, CannotKeepSQLValue)                                                 \
  X(kdxErrCannotWriteSQLName, 30951, CannotWriteSQLName)
