/*
 * Keeps two replaceable handlers, one for error messages and one for yes/no questions, each in a
 * function-local static. ShowErrorMessage and Confirm use their handler when one is set and
 * otherwise show a modal QMessageBox titled with the application name. Guard runs a handler and
 * reports what it throws. TApplication::notify wraps every event delivery in Guard.
 */
#include "platform/widgets/ExceptionReport.h"

#include <QMessageBox>
#include <QPushButton>
#include <exception>

#include "platform/dataset/DatabaseError.h"

namespace kavel::widgets {
namespace {
// Created on first use, so a sink can be set before or after other statics are built.
MessageSink& Sink() {
  static MessageSink sink;
  return sink;
}
ConfirmSink& Confirmer() {
  static ConfirmSink sink;
  return sink;
}
}  // namespace

// Setting an empty function brings back the modal box.
void SetConfirmSink(ConfirmSink sink) { Confirmer() = std::move(sink); }

bool Confirm(QWidget* parent, const QString& question) {
  if (Confirmer()) return Confirmer()(parent, question);
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), question, QMessageBox::NoButton, parent);
  QPushButton* yes = box.addButton(QStringLiteral("Sí"), QMessageBox::YesRole);
  box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.exec();
  // Any way of closing the box other than the Yes button, Escape included, counts as no.
  return box.clickedButton() == yes;
}

void SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }

void ShowErrorMessage(QWidget* parent, const QString& message) {
  if (Sink()) {
    Sink()(parent, message);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), message, QMessageBox::Ok, parent);
  box.exec();
}

bool Guard(QWidget* parent, const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const dataset::EAbort&) {
    return false;
  } catch (const std::exception& e) {
    // The exception text is read as UTF-8.
    ShowErrorMessage(parent, QString::fromUtf8(e.what()));
  } catch (...) {
    ShowErrorMessage(parent, QStringLiteral("Unknown error"));
  }
  return false;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool result = false;
  // If the handler threw, result stays false and the event counts as not handled.
  Guard(nullptr, [&] { result = QApplication::notify(receiver, event); });
  return result;
}

}  // namespace kavel::widgets
