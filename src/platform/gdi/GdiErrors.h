#pragma once
// The texts of the errors that the drawing layer raises from more than one
// place, each written once and raised by name. "%1", "%2" ... stand for the
// arguments in order.
#include "platform/os/MessageText.h"

namespace kavel::gdi {

// T(Name, "text")
#define KAVEL_GDI_TEXTS(T)                                               \
  T(NotAMetafile, "not a metafile (first record is not a header)")       \
  T(BadHeaderSize, "bad header size")                                    \
  T(BadSignature, "bad signature")                                       \
  T(BadTotalSize, "bad total size")                                      \
  T(MetafileShorterThanHeader, "metafile: shorter than its header says") \
  T(MetafileFinished, "metafile already finished")                       \
  T(BitmapBadBitCount, "bitmap: bad bit count")                          \
  T(EmptyPicture, "empty picture")                                       \
  T(RegionTooComplex, "region: too complex")                             \
  T(CannotReadPicture, "cannot read picture %1: %2")

KAVEL_TEXT_LIST(GdiText, GdiMessage, KAVEL_GDI_TEXTS)

}  // namespace kavel::gdi
