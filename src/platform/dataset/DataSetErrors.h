/*
 * The list is an X-macro: KAVEL_DATASET_TEXTS takes a macro T and applies it to each name and text
 * pair. One list can then be expanded into an enumeration, a text table or any other form built
 * from the same entries. A new condition needs only one more T(...) line, and its name and text
 * stay paired wherever the list is expanded.
 */
#pragma once
// The dataset framework's error texts, each written once and raised by
// name; data sets built on the framework raise the same conditions with
// the same texts. "%1", "%2" ... stand for the arguments in order.
#include "platform/os/MessageText.h"

namespace kavel::dataset {

// T(Name, "text")
#define KAVEL_DATASET_TEXTS(T)                                                     \
  T(ClosedDataSet, "Cannot perform this operation on a closed dataset")            \
  T(OpenDataSet, "Cannot perform this operation on an open dataset")               \
  T(EmptyDataSet, "Cannot perform this operation on an empty dataset")             \
  T(FieldNotFound, "Field '%1' not found")                                         \
  T(FieldCannotBeModified, "Field '%1' cannot be modified")                        \
  T(FieldMustHaveValue, "Field '%1' must have a value")                            \
  T(CannotRetrieveRecord, "Cannot retrieve record")                                \
  T(RecordNotFound, "Record not found")                                            \
  T(NotEditing, "Dataset not in edit or insert mode")                              \
  T(ReadOnlyDataSet, "Cannot modify a read-only dataset")                          \
  T(CannotConvertVariant, "Could not convert variant of type (%1) into type (%2)") \
  T(InvalidValue, "%1 is not a valid value for field '%2'")                        \
  T(InvalidBoolean, "'%1' is not a valid boolean value for field '%2'")            \
  T(MemoryBlobUnsupported, "BLOB fields are not supported by memory data sets")    \
  T(NoFieldsDefined, "No fields defined; cannot create dataset")                   \
  T(AutoincExceeded, "Autoinc max value exceeded for field '%1'")                  \
  T(InvalidBookmark, "Invalid bookmark")                                           \
  T(FieldNotInIndex, "Field %1 is not in the current index")                       \
  T(IndexNotFound, "Index '%1' not found")                                         \
  T(NoIndexActive, "No index currently active")                                    \
  T(FieldIndexOutOfRange, "Field index out of range")                              \
  T(CircularDataLinks, "Circular datalinks are not allowed")

// Expands the list into DataSetText and DataSetMessage. The fields code calls
// DataSetMessage(DataSetText::InvalidValue, {value, fieldName}) and uses the result as a string,
// with the arguments taken in the order of their placeholders.
KAVEL_TEXT_LIST(DataSetText, DataSetMessage, KAVEL_DATASET_TEXTS)

}  // namespace kavel::dataset
