#pragma once
// The application's exception report: every user-interface handler runs
// inside Guard, so an error shows its message in a message box and the
// program goes back to its event loop. EAbort is silent. Exceptions never
// cross Qt's event loop: TApplication catches anything that escapes a
// handler all the same.
#include <QApplication>
#include <functional>
#include <string>

class QWidget;

namespace kavel::widgets {

// Shows the message the way the report does; replaceable so tests can
// collect messages instead of blocking on a modal box.
using MessageSink = std::function<void(QWidget* parent, const QString& message)>;
void SetMessageSink(MessageSink sink);
void ShowErrorMessage(QWidget* parent, const QString& message);

// Asks a yes/no question ("Sí" / "No"); true for yes. Replaceable like the
// message sink, so tests answer without a modal box.
using ConfirmSink = std::function<bool(QWidget* parent, const QString& question)>;
void SetConfirmSink(ConfirmSink sink);
bool Confirm(QWidget* parent, const QString& question);

// Runs `handler`; true when it finished without an error.
bool Guard(QWidget* parent, const std::function<void()>& handler);

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kavel::widgets
