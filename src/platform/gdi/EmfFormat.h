#pragma once
// The enhanced-metafile byte layout: record types, the header record, the
// end-of-file record and a checked walk over the records. Every record is
// type u32, size u32 (a multiple of 4, at least 8), then its fields.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/Geometry.h"

namespace kavel::gdi {

namespace Emr {
constexpr uint32_t Header = 1, PolyBezier = 2, Polygon = 3, Polyline = 4, PolyBezierTo = 5, PolylineTo = 6,
                   PolyPolyline = 7, PolyPolygon = 8, SetWindowExtEx = 9, SetWindowOrgEx = 10, SetViewportExtEx = 11,
                   SetViewportOrgEx = 12, SetBrushOrgEx = 13, Eof = 14, SetPixelV = 15, SetMapperFlags = 16,
                   SetMapMode = 17, SetBkMode = 18, SetPolyFillMode = 19, SetRop2 = 20, SetStretchBltMode = 21,
                   SetTextAlign = 22, SetColorAdjustment = 23, SetTextColor = 24, SetBkColor = 25, OffsetClipRgn = 26,
                   MoveToEx = 27, SetMetaRgn = 28, ExcludeClipRect = 29, IntersectClipRect = 30,
                   ScaleViewportExtEx = 31, ScaleWindowExtEx = 32, SaveDC = 33, RestoreDC = 34, SetWorldTransform = 35,
                   ModifyWorldTransform = 36, SelectObject = 37, CreatePen = 38, CreateBrushIndirect = 39,
                   DeleteObject = 40, AngleArc = 41, Ellipse = 42, Rectangle = 43, RoundRect = 44, Arc = 45, Chord = 46,
                   Pie = 47, SelectPalette = 48, CreatePalette = 49, SetPaletteEntries = 50, ResizePalette = 51,
                   RealizePalette = 52, ExtFloodFill = 53, LineTo = 54, ArcTo = 55, PolyDraw = 56, SetArcDirection = 57,
                   SetMiterLimit = 58, BeginPath = 59, EndPath = 60, CloseFigure = 61, FillPath = 62,
                   StrokeAndFillPath = 63, StrokePath = 64, FlattenPath = 65, WidenPath = 66, SelectClipPath = 67,
                   AbortPath = 68, GdiComment = 70, FillRgn = 71, FrameRgn = 72, InvertRgn = 73, PaintRgn = 74,
                   ExtSelectClipRgn = 75, BitBlt = 76, StretchBlt = 77, MaskBlt = 78, PlgBlt = 79,
                   SetDIBitsToDevice = 80, StretchDIBits = 81, ExtCreateFontIndirectW = 82, ExtTextOutA = 83,
                   ExtTextOutW = 84, PolyBezier16 = 85, Polygon16 = 86, Polyline16 = 87, PolyBezierTo16 = 88,
                   PolylineTo16 = 89, PolyPolyline16 = 90, PolyPolygon16 = 91, PolyDraw16 = 92, CreateMonoBrush = 93,
                   CreateDIBPatternBrushPt = 94, ExtCreatePen = 95, PolyTextOutA = 96, PolyTextOutW = 97,
                   SetIcmMode = 98, CreateColorSpace = 99, SetColorSpace = 100, DeleteColorSpace = 101, GlsRecord = 102,
                   GlsBoundedRecord = 103, PixelFormat = 104, DrawEscape = 105, ExtEscape = 106, SmallTextOut = 108,
                   ForceUfiMapping = 109, NamedEscape = 110, ColorCorrectPalette = 111, SetIcmProfileA = 112,
                   SetIcmProfileW = 113, AlphaBlend = 114, SetLayout = 115, TransparentBlt = 116, GradientFill = 118,
                   SetLinkedUfis = 119, SetTextJustification = 120, ColorMatchToTargetW = 121, CreateColorSpaceW = 122;
}

constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kEmfVersion = 0x00010000;
constexpr uint32_t kStockObjectFlag = 0x80000000u;
constexpr size_t kMinHeaderSize = 88;  // the original header
constexpr size_t kHeaderSize = 108;    // with both extensions; what we write
constexpr size_t kEofRecordSize = 20;

// Layout: type, size, bounds RECTL (device px, inclusive), frame RECTL
// (0.01 mm, inclusive), signature, version, bytes, records u32, handles u16,
// reserved u16, nDescription, offDescription, nPalEntries, device SIZEL (px),
// millimeters SIZEL; ext 1: cbPixelFormat, offPixelFormat, bOpenGL; ext 2:
// micrometers SIZEL.
struct EmfHeader {
  uint32_t size = kHeaderSize;
  Rect bounds{0, 0, -1, -1};
  Rect frame{0, 0, -1, -1};
  uint32_t signature = kEmfSignature;
  uint32_t version = kEmfVersion;
  uint32_t bytes = 0;
  uint32_t records = 0;
  uint16_t handles = 1;
  uint32_t nDescription = 0;  // UTF-16 units, including the terminating zeros
  uint32_t offDescription = 0;
  uint32_t nPalEntries = 0;
  Size device;
  Size millimeters;
  Size micrometers;
  std::u16string description;

  // Appends the header record, description included, padded to 4 bytes.
  void EncodeTo(std::vector<uint8_t>& out) const;
  // Checks the record itself: type, signature, sizes; not the records after it.
  static EmfHeader DecodeFrom(std::span<const uint8_t> data);
  // Declared total size from the first bytes of a metafile; throws FormatError.
  static uint32_t DeclaredBytes(std::span<const uint8_t> firstBytes);
};

struct EmfRecord {
  uint32_t type = 0;
  std::span<const uint8_t> data;  // the whole record, type and size included
};

// Walks the records of `emf`, checking each size against what is left. The
// walk stops after the end-of-file record or at the end of the data.
class EmfRecordReader {
 public:
  explicit EmfRecordReader(std::span<const uint8_t> emf);
  bool Next(EmfRecord& rec);

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool done_ = false;
};

struct EmfInfo {
  EmfHeader header;
  uint32_t recordsFound = 0;  // counted by walking, EOF included
};
EmfInfo ReadEmfInfo(std::span<const uint8_t> emf);

// Full structural check of a metafile image: header, sizes, records, EOF last.
void ValidateEmf(std::span<const uint8_t> emf);

}  // namespace kavel::gdi
