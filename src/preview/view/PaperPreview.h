#pragma once
// The paper view: one sheet with a border, a drop shadow and an optional
// caption under it, and the option set that the preview control and the
// thumbnail list share for the look of their sheets.
//
// The paper view paints through an off-screen image of the part of it that
// is visible, at the screen's device pixel ratio, so partial repaints and
// scrolling neither flicker nor redraw the page, and pages stay sharp on
// high-density screens. Two flags track that image:
//   prepared  the frame (border, shadow, caption) is drawn for `lastRect`;
//   ready     the page is drawn for `lastPageRect` on top of it.
// Invalidate() clears only `ready`; InvalidateAll() clears both.

#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>

class QMenu;

namespace kavel::preview {

class TPaperPreview;

// How much a change of an option disturbs the views that use it.
enum TPaperChangeSeverity : uint8_t { pcsNone = 0, pcsRedraw = 1, pcsResize = 2 };

class TPaperPreviewOptions {
 public:
  TPaperPreviewOptions();

  QColor PaperColor() const { return FPaperColor; }
  void SetPaperColor(const QColor& c);
  QColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(const QColor& c);
  int32_t BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int32_t w);
  QColor ShadowColor() const { return FShadowColor; }
  void SetShadowColor(const QColor& c);
  int32_t ShadowWidth() const { return FShadowWidth; }
  void SetShadowWidth(int32_t w);
  Qt::CursorShape Cursor() const { return FCursor; }
  void SetCursor(Qt::CursorShape c);
  Qt::CursorShape DragCursor() const { return FDragCursor; }
  void SetDragCursor(Qt::CursorShape c);
  Qt::CursorShape GrabCursor() const { return FGrabCursor; }
  void SetGrabCursor(Qt::CursorShape c);
  QMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(QMenu* menu);
  const QString& Hint() const { return FHint; }
  void SetHint(const QString& hint);

  void Assign(const TPaperPreviewOptions& source);
  void AssignTo(TPaperPreview& view) const;

  // The sheet's inside and the whole box (sheet, border, shadow) for a
  // paper of the given size, both from the box's top left.
  void CalcDimensions(int32_t paperWidth, int32_t paperHeight, QRect& pageRect, QRect& boxRect) const;
  // The box as the paper view draws it, without caption; `background`
  // fills the corners the shadow leaves free.
  void Draw(QPainter& painter, const QRect& boxRect, const QColor& background) const;

  std::function<void(TPaperPreviewOptions& sender, TPaperChangeSeverity severity)> OnChange;

 private:
  template <class T>
  void Change(T& field, const T& value, TPaperChangeSeverity severity);

  QColor FPaperColor, FBorderColor, FShadowColor;
  int32_t FBorderWidth = 1, FShadowWidth = 3;
  Qt::CursorShape FCursor = Qt::ArrowCursor, FDragCursor = Qt::OpenHandCursor, FGrabCursor = Qt::ClosedHandCursor;
  QMenu* FPopupMenu = nullptr;
  QString FHint;
};

// Draws the frame of a box of `size` (border, shadow, and the caption strip
// when captionHeight > 0) with its top left at the painter's origin.
void DrawPaperFrame(QPainter& painter, QSize size, int32_t borderWidth, const QColor& borderColor, int32_t shadowWidth,
                    const QColor& shadowColor, int32_t captionHeight, const QColor& background);

class TPaperPreview : public QWidget {
 public:
  explicit TPaperPreview(QWidget* parent = nullptr);

  using TPaintEvent = std::function<void(TPaperPreview& sender, QPainter& painter, const QRect& pageRect)>;
  using TNotify = std::function<void(TPaperPreview& sender)>;

  QColor PaperColor() const { return FPaperColor; }
  void SetPaperColor(const QColor& c);
  QColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(const QColor& c);
  int32_t BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int32_t w);
  QColor ShadowColor() const { return FShadowColor; }
  void SetShadowColor(const QColor& c);
  int32_t ShadowWidth() const { return FShadowWidth; }
  void SetShadowWidth(int32_t w);
  bool PreservePaperSize() const { return FPreservePaperSize; }
  void SetPreservePaperSize(bool on) { FPreservePaperSize = on; }
  bool ShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool on);
  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& text);
  Qt::Alignment Alignment() const { return FAlignment; }
  void SetAlignment(Qt::Alignment a);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool on);
  int32_t CaptionHeight() const { return FCaptionHeight; }

  // Box size from sheet size and back.
  virtual int32_t ActualWidth(int32_t paperWidth) const;
  virtual int32_t ActualHeight(int32_t paperHeight) const;
  virtual int32_t LogicalWidth(int32_t width) const;
  virtual int32_t LogicalHeight(int32_t height) const;
  int32_t PaperWidth() const { return LogicalWidth(width()); }
  int32_t PaperHeight() const { return LogicalHeight(height()); }
  QSize PaperSize() const { return {PaperWidth(), PaperHeight()}; }
  void SetPaperSize(QSize size);
  // Places the control and sizes it for a sheet of the given size in one step.
  void SetBoundsEx(int32_t left, int32_t top, int32_t paperWidth, int32_t paperHeight);
  QPoint ClientToPaper(QPoint p) const { return p - QPoint(FBorderWidth, FBorderWidth); }
  QPoint PaperToClient(QPoint p) const { return p + QPoint(FBorderWidth, FBorderWidth); }
  // The sheet's inside in the control's coordinates.
  const QRect& PageRect() const { return FPageRect; }

  // The page needs drawing again; the frame stays.
  void Invalidate();
  virtual void InvalidateAll();

  TPaintEvent OnPaint;
  TNotify OnResize, OnMouseEnter, OnMouseLeave;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  virtual void DrawPage(QPainter& painter);

 private:
  // Keeps the sheet's size when the frame around it changes, or redraws.
  void FrameChanged(int32_t oldExtraWidth, int32_t oldExtraHeight);
  void UpdateCaptionHeight();
  void UpdatePageRect();
  QColor Background() const;

  bool FPreservePaperSize = true;
  QColor FPaperColor{Qt::white}, FBorderColor{Qt::black}, FShadowColor;
  int32_t FBorderWidth = 1, FShadowWidth = 3;
  bool FShowCaption = false;
  QString FCaption;
  Qt::Alignment FAlignment = Qt::AlignHCenter;
  bool FWordWrap = true;
  int32_t FCaptionHeight = 0;
  QRect FPageRect;
  QImage OffScreen;
  bool IsOffScreenPrepared = false, IsOffScreenReady = false;
  QRect LastVisibleRect, LastVisiblePageRect;
};

}  // namespace kavel::preview
