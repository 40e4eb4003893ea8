#pragma once
// Painting must never throw into the event loop, and a page that cannot be
// drawn must not flood the user with one report per repaint. The views draw
// such a page as a crossed sheet and report each page's problem once, until
// the pages change.

#include <QRect>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

class QPainter;

namespace kavel::gdi {
class Canvas;
}

namespace kavel::preview {

// Lends the painter to our device context for `draw`, keeping the painter's
// translation (as the viewport origin) and clip rectangle, which the device
// context would otherwise replace with its own.
void DrawThroughDC(QPainter& painter, const std::function<void(gdi::Canvas& canvas)>& draw);

class TPaintProblems {
 public:
  using TReport = std::function<void(int32_t pageNo, const std::string& message)>;

  // Runs `draw`; when it throws, crosses `rect` and reports the page's
  // first failure. True when it drew.
  bool Guard(int32_t pageNo, QPainter& painter, const QRect& rect, const std::function<void()>& draw);
  // The pages changed: a page may fail anew.
  void Forget() { FReported.clear(); }
  int32_t ReportedCount() const { return static_cast<int32_t>(FReported.size()); }

  // Where reports go; without one they go to Qt's warning log.
  TReport OnReport;

 private:
  void Report(int32_t pageNo, const std::string& message);
  std::set<int32_t> FReported;
};

// A sheet with both diagonals: the picture of a page that cannot be drawn.
void DrawCrossedSheet(QPainter& painter, const QRect& rect);

}  // namespace kavel::preview
