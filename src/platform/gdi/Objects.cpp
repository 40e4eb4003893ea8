/*
 * Maps stock object ids to the pen, brush and font they stand for, and classifies ids by their
 * enum values. It also builds default screen capabilities, answers capability queries by index,
 * and turns a font height into an em size. Each Stock function falls back to a default object for
 * ids it does not list.
 */
#include "platform/gdi/Objects.h"

#include "platform/gdi/FontMeasurer.h"

namespace kavel::gdi {

bool IsPenStock(StockObject id) {
  return id == StockObject::WhitePen || id == StockObject::BlackPen || id == StockObject::NullPen ||
         id == StockObject::DcPen;
}
bool IsBrushStock(StockObject id) {
  // Brush stock ids are 0 through NullBrush (5), plus DcBrush.
  return static_cast<uint32_t>(id) <= static_cast<uint32_t>(StockObject::NullBrush) || id == StockObject::DcBrush;
}
bool IsFontStock(StockObject id) {
  const auto v = static_cast<uint32_t>(id);
  // Font ids are 10 to 14, 16 and 17; 15 is DefaultPalette and is left out.
  return (v >= 10 && v <= 14) || v == 16 || v == 17;
}

LogPen StockPen(StockObject id) {
  switch (id) {
    case StockObject::WhitePen: return {PenStyle::Solid, 0, Rgb(255, 255, 255)};
    case StockObject::NullPen: return {PenStyle::Null, 0, 0};
    // BlackPen, DcPen and any other id give a solid black pen of width 0, one device pixel wide.
    default: return {PenStyle::Solid, 0, 0};
  }
}

LogBrush StockBrush(StockObject id) {
  LogBrush b;
  switch (id) {
    case StockObject::LtGrayBrush: b.color = Rgb(192, 192, 192); break;
    case StockObject::GrayBrush: b.color = Rgb(128, 128, 128); break;
    case StockObject::DkGrayBrush: b.color = Rgb(64, 64, 64); break;
    case StockObject::BlackBrush: b.color = Rgb(0, 0, 0); break;
    case StockObject::NullBrush:
      b.style = BrushStyle::Null;
      b.color = 0;
      break;
    // WhiteBrush, DcBrush and any unlisted id give solid white.
    default: b.color = Rgb(255, 255, 255); break;
  }
  return b;
}

LogFont StockFont(StockObject id) {
  LogFont f;
  const bool fixed =
      id == StockObject::OemFixedFont || id == StockObject::AnsiFixedFont || id == StockObject::SystemFixedFont;
  f.faceName = fixed ? u"Courier New" : (id == StockObject::DefaultGuiFont ? u"Tahoma" : u"Arial");
  // The negative height makes the GUI font's em 11 units; the others use a cell height of 16.
  f.height = id == StockObject::DefaultGuiFont ? -11 : 16;
  f.weight = id == StockObject::SystemFont ? FontWeight::Bold : FontWeight::Normal;
  return f;
}

DeviceCaps DeviceCaps::Screen(int32_t widthPx, int32_t heightPx, int32_t dpi) {
  DeviceCaps c;
  c.horzRes = c.physicalWidth = widthPx;
  c.vertRes = c.physicalHeight = heightPx;
  c.logPixelsX = c.logPixelsY = dpi;
  // Converts pixels to millimetres as px * 25.4 / dpi. For example, 1920 px at 96 dpi gives
  // MulDiv(1920, 254, 960) = 508 mm.
  c.horzSizeMm = MulDiv(widthPx, 254, dpi * 10);
  c.vertSizeMm = MulDiv(heightPx, 254, dpi * 10);
  return c;
}

int32_t DeviceCaps::Get(int32_t index) const {
  switch (index) {
    case DeviceCap::Technology: return technology;
    case DeviceCap::HorzSize: return horzSizeMm;
    case DeviceCap::VertSize: return vertSizeMm;
    case DeviceCap::HorzRes: return horzRes;
    case DeviceCap::VertRes: return vertRes;
    case DeviceCap::BitsPixel: return bitsPixel;
    case DeviceCap::Planes: return 1;
    case DeviceCap::NumColors: return -1;
    case DeviceCap::RasterCaps: return 0x7E99;  // bitblt, stretchblt, dib transfers
    case DeviceCap::LogPixelsX: return logPixelsX;
    case DeviceCap::LogPixelsY: return logPixelsY;
    case DeviceCap::PhysicalWidth: return physicalWidth;
    case DeviceCap::PhysicalHeight: return physicalHeight;
    case DeviceCap::PhysicalOffsetX: return physicalOffsetX;
    case DeviceCap::PhysicalOffsetY: return physicalOffsetY;
    // Any unlisted index answers 0.
    default: return 0;
  }
}

double EmSizeOf(const LogFont& font, const EmMetrics& m, double defaultEm) {
  // A negative height is the em size itself, so -11 gives 11.
  if (font.height < 0) return -static_cast<double>(font.height);
  if (font.height == 0) return defaultEm;
  const double cell = m.ascent + m.descent;
  // A positive cell height is divided by ascent plus descent; height 16 with a sum of 1.25 gives
  // 12.8. A non-positive sum leaves the height as it is.
  return cell > 0 ? font.height / cell : font.height;
}

}  // namespace kavel::gdi
