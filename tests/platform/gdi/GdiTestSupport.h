#pragma once
// Shared helpers for the graphics tests: a font measurer with fixed widths,
// a device context that keeps what it is asked to draw, and a small builder
// for hand-made metafile records.

#include <string>
#include <vector>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/EmfFormat.h"

namespace kavel::gdi::test {

// Every character is half an em wide; ascent 0.8, descent 0.2.
class FixedMeasurer : public FontMeasurer {
 public:
  EmMetrics Metrics(const LogFont&) override { return {0.8, 0.2}; }
  std::vector<double> Advances(const LogFont&, std::u16string_view text) override {
    return std::vector<double>(text.size(), 0.5);
  }
};

// Keeps every rendered item in device coordinates.
class SpyDC : public DeviceContext {
 public:
  struct Shape {
    std::vector<PointF> devicePoints;
    bool fill, stroke;
    LogPen pen;
    LogBrush brush;
  };
  struct Text {
    std::u16string text;
    std::vector<PointF> devicePositions;
    double emDevice;
    ColorRef color;
  };
  struct Picture {
    RectF deviceRect;
    Image image;
  };
  explicit SpyDC(const DeviceCaps& caps, FontMeasurer* m) : DeviceContext(caps, m) {}
  std::vector<Shape> shapes;
  std::vector<std::optional<Region>> shapeClips;  // the clip each shape was drawn under
  std::vector<Text> texts;
  std::vector<Picture> pictures;

 protected:
  void RenderPath(const Path& path, bool fill, bool stroke) override {
    shapeClips.push_back(State().clip);
    Shape s{{}, fill, stroke, State().pen, State().brush};
    const XForm m = LogicalToDevice();
    for (const PointF& p : path.points) s.devicePoints.push_back(m.Map(p.x, p.y));
    shapes.push_back(s);
  }
  void RenderText(const TextRun& run) override {
    Text t{run.text, {}, run.emSize * LogicalToDevice().ScaleY(), State().textColor};
    for (const PointF& p : run.positions) t.devicePositions.push_back(LogicalToDevice().Map(p.x, p.y));
    texts.push_back(t);
  }
  void RenderImage(const RectF& dest, const Image& image, const Rect&) override {
    pictures.push_back({DeviceBoxOf(dest), image});
  }
};

// Builds a metafile by hand: header, raw records, EOF.
class EmfBuilder {
 public:
  explicit EmfBuilder(Rect frame = {0, 0, 10000, 10000}, Size device = {1000, 1000}, Size mm = {100, 100});
  ByteWriter Record(uint32_t type);
  void End();  // closes the current record
  std::vector<uint8_t> Finish();

 private:
  std::vector<uint8_t> out_;
  size_t start_ = 0;
  uint32_t records_ = 1;
  EmfHeader header_;
};

std::vector<uint8_t> ReadFile(const std::string& path);
DeviceCaps TestCaps();  // 1000 x 1000 pixels on 250 x 250 mm: 4 pixels per mm

}  // namespace kavel::gdi::test
