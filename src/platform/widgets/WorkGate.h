#pragma once
// Long work on the user-interface thread (making, printing or exporting
// pages) keeps the program painted and lets the user stop it, but takes no
// other input: while the gate is open every key, click, wheel turn, drag
// and shortcut of the program is dropped, except Esc and clicks on the
// work's own Cancel button, which ask the work to stop. The work polls the
// gate at points where stopping leaves its data whole.
#include <QObject>

class QWidget;

namespace kavel::widgets {

class TWorkGate : public QObject {
 public:
  explicit TWorkGate(QObject* parent = nullptr);
  ~TWorkGate() override;

  // Starts filtering the application's input; clicks on `cancelButton`
  // (may be none) still reach it. Clears an earlier cancel request.
  void Open(QWidget* cancelButton);
  void Close();
  bool IsOpen() const { return FOpen; }

  void RequestCancel() { FCancelRequested = FOpen; }
  // For work that finished before it could stop.
  void ForgetCancel() { FCancelRequested = false; }
  bool CancelRequested() const { return FCancelRequested; }

  // Delivers what is pending (painting, timers, a cancel request); does
  // nothing while the gate is closed, so nothing can re-enter idle code.
  void Poll();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool FOpen = false;
  bool FCancelRequested = false;
  QWidget* FCancelButton = nullptr;
};

}  // namespace kavel::widgets
