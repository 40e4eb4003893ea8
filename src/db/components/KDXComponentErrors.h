/*
 * Collects every message text of the components in one X-macro list, KDX_COMPONENT_TEXTS, where
 * each T(Name, "text") entry pairs a name with its text, and expands that list once below. Callers
 * then raise a text by its name, as in
 * KDXComponentMessage(KDXComponentText::CopyRecordsWhileEditing). Some entries are whole messages.
 * Others are clauses and words that fill another message's placeholders, such as an operation name
 * for the "%1" of DatabaseFileInUse or DatabaseFileFailed.
 */
#pragma once
// The components' error texts, each written once and raised by name. The
// conditions a data set shares with the dataset framework (no index, an
// invalid bookmark, a field not found ...) raise the framework's texts.
// "%1", "%2" ... stand for the arguments in order.
#include "platform/dataset/DataSetErrors.h"
#include "platform/os/MessageText.h"

namespace kdx {

// T(Name, "text")
#define KDX_COMPONENT_TEXTS(T)                                                                                     \
  T(OpenDatabase, "Cannot perform this operation on an open database")                                             \
  T(ClosedDatabase, "Cannot perform this operation on a closed database")                                          \
  T(DatabaseNameBlank, "DatabaseName property is blank")                                                           \
  T(DatabaseNameMissing, "Database name missing")                                                                  \
  T(DuplicateDatabaseName, "Duplicate database name '%1'")                                                         \
  T(PasswordCharacter,                                                                                             \
    "The password contains a character that a database password cannot hold (only Windows-1252 characters are "    \
    "allowed)")                                                                                                    \
  T(DatabaseOpenError, "Database open error")                                                                      \
  T(HandleOfOtherSession, "Database handle owned by a different session")                                          \
  T(AlreadyInTransaction, "Database is already within a transaction")                                              \
  T(DatabaseFileMissing, "Database file '%1' does not exist")                                                      \
  T(DatabaseFileInUse, "Cannot %1 database file '%2': the database is in use")                                     \
  T(DatabaseFileFailed, "Cannot %1 database file '%2': %3")                                                        \
  T(DatabaseExists, "Cannot create database: file '%1' already exists")                                            \
  T(CannotCreateDatabase, "Cannot create database '%1': %2")                                                       \
  T(RenameTargetExists, "Cannot rename database file '%1': the file '%2' already exists")                          \
  T(ExeStubUnreadable, "Cannot make executable database: the program stub '%1' cannot be read")                    \
  T(ExeIsDatabase, "Cannot make executable database: '%1' is the database file itself")                            \
  T(ExeIsStub, "Cannot make executable database: '%1' is the program stub itself")                                 \
  T(CannotMakeExe, "Cannot make executable database '%1': %2")                                                     \
  T(RepairPageOwners,                                                                                              \
    "Cannot repair database file '%1': tables '%2' and '%3' both name page %4 as their own, and which of them "    \
    "it belongs to cannot be told")                                                                                \
  T(EngineError, "Tamsel Engine Error # %1 %2")                                                                    \
  T(SessionNameMissing, "Session name missing")                                                                    \
  T(ActiveSession, "Cannot perform this operation on an active session")                                           \
  T(SessionNameIsAuto, "Cannot modify SessionName while AutoSessionName is enabled")                               \
  T(DuplicateSessionName, "Duplicate session name '%1'")                                                           \
  T(AutoSessionNameOfMany,                                                                                         \
    "Cannot enable AutoSessionName property with more than one session on a form or data-module")                  \
  T(SessionBesideAuto,                                                                                             \
    "Cannot add a session to the form or data-module while session '%1' has AutoSessionName enabled")              \
  T(MissingTableName, "Missing TableName property")                                                                \
  T(NoIndexForFields, "No index for fields '%1'")                                                                  \
  T(CannotAccessIndexField, "Cannot access index field '%1'")                                                      \
  T(DetailWithoutMaster, "Cannot insert a detail record: its master has no posted current record")                 \
  T(CopyTableWhileEditing, "Cannot copy table '%1' while a record of it is being edited: post or cancel it first") \
  T(CopyRecordsWhileEditing, "Cannot copy the records of a data set with a pending edit: post or cancel it first") \
  /* What a table's SQL script cannot write, and why */                                                            \
  T(NameTooLongForPostgres, "is longer than the 63 bytes PostgreSQL keeps of a name")                              \
  T(ItsType, "its type")                                                                                           \
  T(NoCounterpart, "%1 has no counterpart")                                                                        \
  T(TypeHasNoLiteral, "its type has no literal")                                                                   \
  T(InsertTooLong, "the record's INSERT takes %1 bytes, more than the %2 one statement of the script may hold")    \
  T(BytesTooLong, "its %1 bytes take more than the %2 bytes one statement of the script may hold")                 \
  T(NearestOnlyWhenAsked, "%1 (the nearest value is written only when asked for)")                                 \
  T(NoTimeOfDay, "%1 milliseconds is no time of day")                                                              \
  T(OddWideMemo, "the wide memo holds an odd number of bytes")                                                     \
  T(TextNotWritten, "the text could not be written (is the disk full?)")                                           \
  T(WriteToFailed, "a write to %1 failed")                                                                         \
  T(DayNumberNoDate, "day number %1 is no date")                                                                   \
  T(BatchMoveIntoItself, "A table cannot be batch moved into itself")                                              \
  /* The operations that a failure or a pending edit names */                                                      \
  T(CompactDatabase, "CompactDatabase")                                                                            \
  T(ChangePassword, "ChangePassword")                                                                              \
  T(BatchMove, "BatchMove")

// Expands the list into the KDXComponentText names and the KDXComponentMessage call used to build
// a message from one of them. To add a text, append a T(Name, "text") entry and keep the backslash
// at the end of every line of the list except the last; BatchMove, the current last entry, then
// needs a backslash of its own. The list must stay within the macro, because a missing backslash
// cuts it short there.
KAVEL_TEXT_LIST(KDXComponentText, KDXComponentMessage, KDX_COMPONENT_TEXTS)

}  // namespace kdx
