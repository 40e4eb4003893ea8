#include "platform/widgets/WorkGate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kavel::widgets {

TWorkGate::TWorkGate(QObject* parent) : QObject(parent) {}

TWorkGate::~TWorkGate() { Close(); }

void TWorkGate::Open(QWidget* cancelButton) {
  FCancelButton = cancelButton;
  FCancelRequested = false;
  if (!FOpen) QCoreApplication::instance()->installEventFilter(this);
  FOpen = true;
}

void TWorkGate::Close() {
  if (FOpen) QCoreApplication::instance()->removeEventFilter(this);
  FOpen = false;
  FCancelButton = nullptr;
}

void TWorkGate::Poll() {
  if (FOpen) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool TWorkGate::eventFilter(QObject* watched, QEvent* event) {
  if (!FOpen) return false;
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Accepted here, so no shortcut of the program fires; the key press
      // that follows comes back through this filter.
      event->accept();
      return true;
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) RequestCancel();
      return true;
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove: return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      // The window passes a click on to the widget under it; the widget
      // is where it is let through or dropped.
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget == nullptr) return false;
      const bool toCancel =
          FCancelButton != nullptr && (widget == FCancelButton || FCancelButton->isAncestorOf(widget));
      return !toCancel;
    }
    default: return false;
  }
}

}  // namespace kavel::widgets
