#pragma once
// Drawing objects and the numeric constants of the window system's graphics
// interface. The values are those stored in enhanced metafiles, so they must
// not be renumbered.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gdi/Geometry.h"
#include "platform/gdi/Image.h"

namespace kavel::gdi {

enum class MapMode : int32_t {
  Text = 1,
  LoMetric = 2,
  HiMetric = 3,
  LoEnglish = 4,
  HiEnglish = 5,
  Twips = 6,
  Isotropic = 7,
  Anisotropic = 8,
};

namespace PenStyle {
constexpr uint32_t Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4, Null = 5, InsideFrame = 6, UserStyle = 7,
                   Alternate = 8;
constexpr uint32_t StyleMask = 0x0000000F;
constexpr uint32_t EndcapRound = 0x0000, EndcapSquare = 0x0100, EndcapFlat = 0x0200, EndcapMask = 0x0F00;
constexpr uint32_t JoinRound = 0x0000, JoinBevel = 0x1000, JoinMiter = 0x2000, JoinMask = 0xF000;
constexpr uint32_t Cosmetic = 0x00000000, Geometric = 0x00010000;
}  // namespace PenStyle

namespace BrushStyle {
constexpr uint32_t Solid = 0, Null = 1, Hatched = 2, Pattern = 3, DibPattern = 5, DibPatternPt = 6;
}
namespace HatchStyle {
constexpr uint32_t Horizontal = 0, Vertical = 1, FDiagonal = 2, BDiagonal = 3, Cross = 4, DiagCross = 5;
}

enum class StockObject : uint32_t {
  WhiteBrush = 0,
  LtGrayBrush = 1,
  GrayBrush = 2,
  DkGrayBrush = 3,
  BlackBrush = 4,
  NullBrush = 5,
  WhitePen = 6,
  BlackPen = 7,
  NullPen = 8,
  OemFixedFont = 10,
  AnsiFixedFont = 11,
  AnsiVarFont = 12,
  SystemFont = 13,
  DeviceDefaultFont = 14,
  DefaultPalette = 15,
  SystemFixedFont = 16,
  DefaultGuiFont = 17,
  DcBrush = 18,
  DcPen = 19,
};

namespace Rop2 {
constexpr int32_t Black = 1, NotMergePen = 2, MaskNotPen = 3, NotCopyPen = 4, MaskPenNot = 5, Not = 6, XorPen = 7,
                  NotMaskPen = 8, MaskPen = 9, NotXorPen = 10, Nop = 11, MergeNotPen = 12, CopyPen = 13,
                  MergePenNot = 14, MergePen = 15, White = 16;
}

namespace BkMode {
constexpr int32_t Transparent = 1, Opaque = 2;
}

namespace TextAlign {
constexpr uint32_t NoUpdateCp = 0, UpdateCp = 1, Left = 0, Right = 2, Center = 6, HorizMask = 6, Top = 0, Bottom = 8,
                   Baseline = 24, VertMask = 24, RtlReading = 256;
}

namespace StretchMode {
constexpr int32_t BlackOnWhite = 1, WhiteOnBlack = 2, ColorOnColor = 3, Halftone = 4;
}

namespace PolyFill {
constexpr int32_t Alternate = 1, Winding = 2;
}

namespace ExtTextOption {
constexpr uint32_t Opaque = 0x0002, Clipped = 0x0004, GlyphIndex = 0x0010, RtlReading = 0x0080, NoRect = 0x0100,
                   SmallChars = 0x0200, Pdy = 0x2000;
}

namespace Raster {
constexpr uint32_t SrcCopy = 0x00CC0020, SrcPaint = 0x00EE0086, SrcAnd = 0x008800C6, SrcInvert = 0x00660046,
                   PatCopy = 0x00F00021, PatInvert = 0x005A0049, DstInvert = 0x00550009, Blackness = 0x00000042,
                   Whiteness = 0x00FF0062, MergeCopy = 0x00C000CA, NotSrcCopy = 0x00330008;
}

namespace DeviceCap {
constexpr int32_t Technology = 2, HorzSize = 4, VertSize = 6, HorzRes = 8, VertRes = 10, BitsPixel = 12, Planes = 14,
                  NumColors = 24, RasterCaps = 38, LogPixelsX = 88, LogPixelsY = 90, PhysicalWidth = 110,
                  PhysicalHeight = 111, PhysicalOffsetX = 112, PhysicalOffsetY = 113;
}

namespace FontWeight {
constexpr int32_t Normal = 400, Bold = 700;
}

struct LogPen {
  uint32_t style = PenStyle::Solid;  // style, end cap and join bits
  int32_t width = 0;                 // logical units; 0 is one device pixel
  ColorRef color = 0;
  friend bool operator==(const LogPen&, const LogPen&) = default;
};

struct LogBrush {
  uint32_t style = BrushStyle::Solid;
  ColorRef color = Rgb(255, 255, 255);
  uint32_t hatch = 0;
  std::shared_ptr<const Image> pattern;  // for pattern brushes
  friend bool operator==(const LogBrush&, const LogBrush&) = default;
};

struct LogFont {
  int32_t height = 0;  // < 0: character (em) height, > 0: cell height, logical units
  int32_t width = 0;
  int32_t escapement = 0;  // tenths of a degree
  int32_t orientation = 0;
  int32_t weight = FontWeight::Normal;
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strikeOut = 0;
  uint8_t charSet = 1;  // DEFAULT_CHARSET
  uint8_t outPrecision = 0;
  uint8_t clipPrecision = 0;
  uint8_t quality = 0;
  uint8_t pitchAndFamily = 0;
  std::u16string faceName;  // at most 31 characters in a metafile
  friend bool operator==(const LogFont&, const LogFont&) = default;
};

LogPen StockPen(StockObject id);
LogBrush StockBrush(StockObject id);
LogFont StockFont(StockObject id);
bool IsPenStock(StockObject id);
bool IsBrushStock(StockObject id);
bool IsFontStock(StockObject id);

// Capabilities of a device, in the units the window system reports them.
struct DeviceCaps {
  int32_t horzRes = 0;  // printable width, pixels
  int32_t vertRes = 0;
  int32_t horzSizeMm = 0;  // printable width, millimetres
  int32_t vertSizeMm = 0;
  int32_t logPixelsX = 96;
  int32_t logPixelsY = 96;
  int32_t physicalWidth = 0;  // whole sheet, pixels
  int32_t physicalHeight = 0;
  int32_t physicalOffsetX = 0;  // unprintable margin, pixels
  int32_t physicalOffsetY = 0;
  int32_t bitsPixel = 32;
  int32_t technology = 1;  // DT_RASDISPLAY

  // The reference screen every metafile is measured against unless told otherwise.
  static DeviceCaps Screen(int32_t widthPx = 1920, int32_t heightPx = 1080, int32_t dpi = 96);
  int32_t Get(int32_t index) const;
};

}  // namespace kavel::gdi
