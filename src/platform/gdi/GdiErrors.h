/*
 * Keeps the drawing layer's error texts in one X-macro list, KAVEL_GDI_TEXTS, where each entry
 * pairs a name with its text and the caller's macro T decides what each pair becomes. Because
 * every consumer expands this same list, a name and its text are written only once. Four entries
 * take arguments: CannotReadPicture takes two (%1 and %2), BitmapExhausted, BadRecordSize and
 * PngFailure take one, and the rest take none. To add a text, add one T(Name, "text") line with a
 * trailing backslash; the last entry has none, so that a line added after it must also give the
 * old last line a backslash.
 */
#pragma once
// The drawing layer's error texts, each written once and raised by name; a
// picture or metafile that cannot be read names the part and the fault
// ("metafile header: bad signature"). "%1", "%2" ... stand for the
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
  T(CannotReadPicture, "cannot read picture %1: %2")                     \
  T(NoFontMeasurer, "device context has no font measurer")               \
  T(UnknownHeaderSize, "unknown header size")                            \
  T(PaletteIndexColours, "palette-index colours are not supported")      \
  T(BadDimensions, "bad dimensions")                                     \
  T(TooLarge, "too large")                                               \
  T(PngSizeDiffers, "PNG size differs from the header's")                \
  T(UnsupportedBitCount, "unsupported bit count")                        \
  T(BitFieldsBits, "bit fields need 16 or 32 bits")                      \
  T(Rle8Bits, "RLE8 needs 8 bits")                                       \
  T(Rle4Bits, "RLE4 needs 4 bits")                                       \
  T(UnsupportedCompression, "unsupported compression")                   \
  T(ColourTableTruncated, "colour table truncated")                      \
  T(MorePixelsThanData, "more pixels than its data can fill")            \
  T(PixelDataTruncated, "pixel data truncated")                          \
  T(BitmapEmpty, "bitmap: empty picture")                                \
  T(BitmapTooManyColours, "bitmap: too many colours")                    \
  T(NotABitmapFile, "not a bitmap file")                                 \
  T(BadBitsOffset, "bad bits offset")                                    \
  T(HeaderSizeMismatch, "metafile header: size mismatch")                \
  T(DescriptionOutsideHeader, "description outside the header")          \
  T(RecordPastEnd, "record runs past the end")                           \
  T(MetafileSizeDiffers, "metafile: size differs from its header")       \
  T(MetafileNoEndRecord, "metafile: no end record at the end")           \
  T(RegionTooSmall, "region too small")                                  \
  T(RegionRectanglesTruncated, "region rectangles truncated")            \
  T(TooManyPoints, "too many points")                                    \
  T(BadObjectIndex, "bad object index")                                  \
  T(ZeroScaleDivisor, "zero scale divisor")                              \
  T(RestoreBeyondSaved, "restore beyond the saved states")               \
  T(EmptyObjectSlot, "selecting an empty object slot")                   \
  T(TooManyPolygons, "too many polygons")                                \
  T(PolygonCounts, "polygon counts do not add up")                       \
  T(FillRegionWithoutBrush, "fill region without a brush")               \
  T(TooManyStrings, "too many strings")                                  \
  T(TextTruncated, "text truncated")                                     \
  T(MetafileTooLarge, "metafile larger than 4 GiB")                      \
  T(HandleTableFull, "metafile handle table full")                       \
  T(NotAPng, "not a PNG picture")                                        \
  T(PictureTooLarge, "picture too large")                                \
  T(OnlyReduced, "can only be reduced")                                  \
  T(BitmapExhausted, "bitmap: %1 exhausted")                             \
  T(BadRecordSize, "bad record size %1")                                 \
  T(PngFailure, "PNG: %1")

// The list is handed over unexpanded, so KAVEL_TEXT_LIST supplies its own T and applies it to
// every entry above; GdiText and GdiMessage are the two names it is given for this layer.
KAVEL_TEXT_LIST(GdiText, GdiMessage, KAVEL_GDI_TEXTS)

}  // namespace kavel::gdi
