#pragma once
// What the database components ask the user, as an interface of the
// engine: the password dialog, the confirmation, information and warning
// boxes, and the progress dialog of long rebuilds. The engine links no
// toolkit; the application installs an implementation at start-up
// (platform/widgets has the Qt one) and tests install their own.
//
// Without an installed implementation nobody can be asked: the password
// dialog answers Cancel, a confirmation answers No, information and
// warnings go to standard error, and the progress dialog never shows and
// is never aborted. A program without a user interface (the kdx tool)
// therefore opens a database that needs repair unchanged and gives up on a
// wrong password at once.
#include <memory>
#include <string>

namespace kdx {

// The dialog a long operation shows while it runs. It appears only when
// the operation is still running half a second after Show and still below
// half way, so short operations never flash a window.
class TKDXProgressDialog {
 public:
  virtual ~TKDXProgressDialog() = default;
  // Starts the half-second wait with `text` as the message; clears Terminated.
  virtual void Show(const std::string& text) = 0;
  // Shows the dialog at once (the repair does not wait).
  virtual void ShowNow() = 0;
  // 0..100; lets the user interface process pending events.
  virtual void SetProgress(int percentDone) = 0;
  // True once the user pressed Abort.
  virtual bool Terminated() const = 0;
  virtual void Close() = 0;
};

class TKDXEngineDialogs {
 public:
  virtual ~TKDXEngineDialogs() = default;
  // The password dialog for a database; True on OK with the typed text in
  // `password` (UTF-8), False on Cancel with `password` unchanged.
  virtual bool PasswordDialog(const std::string& databaseName, std::string& password) = 0;
  // A Yes/No question; True for Yes.
  virtual bool Confirmation(const std::string& message) = 0;
  // Boxes with an OK button.
  virtual void Information(const std::string& message) = 0;
  virtual void Warning(const std::string& message) = 0;
  virtual std::unique_ptr<TKDXProgressDialog> CreateProgressDialog() = 0;
};

// Installs the dialogs (not owned; null restores the built-in quiet ones)
// and returns the previous ones, so a test can put them back.
TKDXEngineDialogs* KDXSetEngineDialogs(TKDXEngineDialogs* dialogs);
// The installed dialogs, or the built-in quiet ones.
TKDXEngineDialogs& KDXEngineDialogs();

}  // namespace kdx
