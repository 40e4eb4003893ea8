#pragma once
// The Qt back-end of the device context: draws through a QPainter on any
// paint device (a widget, a QImage, a QPrinter, a QPdfWriter). Shapes are
// drawn in logical coordinates under the full logical-to-device transform;
// text and pictures are placed in device space so they stay upright even when
// the mapping flips an axis, as on the window system.

#include <QFont>
#include <QImage>
#include <QPainter>
#include <map>
#include <memory>
#include <tuple>

#include "platform/gdi/DeviceContext.h"

class QPrinter;

namespace kavel::gdi {

// Font metrics from Qt's font engine, unhinted, at a large size so that
// scaled-down advances keep their precision. Needs a QGuiApplication.
class QtFontMeasurer : public FontMeasurer {
 public:
  EmMetrics Metrics(const LogFont& font) override;
  std::vector<double> Advances(const LogFont& font, std::u16string_view text) override;
  // The shared instance the application uses.
  static QtFontMeasurer& Instance();

 private:
  struct Entry;
  Entry& Lookup(const LogFont& font);
  std::map<std::tuple<std::u16string, int32_t, uint8_t>, std::shared_ptr<Entry>> cache_;
};

// A QFont for `font` with its em at `pixelSize` pixels.
QFont ToQFont(const LogFont& font, int pixelSize);

DeviceCaps DeviceCapsOf(const QPaintDevice& device);
// Printers also report the sheet size and the unprintable margins.
DeviceCaps DeviceCapsOf(const QPrinter& printer);

QImage ToQImage(const Image& image);
Image FromQImage(const QImage& image);
// Any format Qt reads (PNG, BMP, JPEG...); throws FormatError when unreadable.
Image LoadImageFile(const std::string& path);

class QtPainterDC : public DeviceContext {
 public:
  // The painter must be active and outlive this object.
  QtPainterDC(QPainter& painter, const DeviceCaps& caps, FontMeasurer* measurer = &QtFontMeasurer::Instance());

 protected:
  void RenderPath(const Path& path, bool fill, bool stroke) override;
  void RenderText(const TextRun& run) override;
  void RenderImage(const RectF& dest, const Image& image, const Rect& src) override;

 private:
  void ApplyClip(const std::optional<RectF>& extraDeviceClip = std::nullopt);
  // False when the raster operation leaves the destination unchanged.
  bool ApplyRop();
  QPen MakePen() const;
  QBrush MakeBrush() const;

  QPainter& painter_;
  bool raster_;
};

}  // namespace kavel::gdi
