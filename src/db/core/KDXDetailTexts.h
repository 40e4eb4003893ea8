#pragma once
// Texts the engine writes into its errors besides the coded texts of
// KDXErrorList.h: the details that a raise gives its code's text, and the
// failures of the codecs that the raise site wraps in a code. Each is
// written once and named; "%1", "%2" ... stand for the arguments in order.
#include "platform/os/MessageText.h"

namespace kdx {

// T(Name, "text")
#define KDX_DETAIL_TEXTS(T)                                                                                \
  T(DivisionByZero, "division by zero")                                                                    \
  T(ReadFrom, "Read from")                                                                                 \
  T(PageLimit, "database would exceed the page limit")                                                     \
  T(LeafExpected, "a leaf was expected, the page is a node")                                               \
  T(UnknownAlgorithm, "Unknown compression algorithm %1")                                                  \
  T(UnknownFileAlgorithm, "unknown compression algorithm %1")                                              \
  T(DataLongerThanExpected, "data longer than the expected %1 bytes")                                      \
  T(DecompressedSize, "decompressed %1 bytes, expected %2")                                                \
  T(RangeCoderUnderflow, "range coder underflow")                                                          \
  T(CorruptRangeCoder, "corrupt data: range coder underflow")                                              \
  T(IndexListsNonRecordPage, "the record page index lists page %1, which is not a record page")            \
  T(IndexListsForeignPage, "the record page index lists page %1, which is not a record page of the table") \
  T(IndexListsPage, "the record page index lists page %1")                                                 \
  T(IndexDoesNotEnd, "the record page index does not end")                                                 \
  T(NotARecordPage, "page %1 is not a record page")                                                        \
  T(RecordPageFull, "record page %1 is full but the page index says it has room")                          \
  T(RecordPageFewer, "record page %1 holds fewer records than indexed")                                    \
  T(RecordPageMisplaced, "record page %1 is not where the index lists it")                                 \
  T(RecordPageCount, "record page %1 holds %2 records, the index counts %3")                               \
  T(StreamName, "(stream)")                                                                                \
  T(StreamRefusedText, "the stream refused the text")                                                     \
  T(NeighbourOtherLevel, "a neighbour link leads to another level of the index")

KAVEL_TEXT_LIST(KDXDetail, KDXDetailText, KDX_DETAIL_TEXTS)

}  // namespace kdx
