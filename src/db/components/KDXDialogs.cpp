/*
 * Holds the process-wide dialogs that engine code reaches through KDXEngineDialogs: an atomic
 * pointer to an installed implementation, with a set of quiet dialogs as the fallback when none is
 * installed. The quiet set refuses every question, prints messages to standard error and hands out
 * progress dialogs that do nothing.
 */
#include "db/components/KDXDialogs.h"

#include <atomic>
#include <cstdio>

namespace kdx {

namespace {

class TKDXQuietProgressDialog : public TKDXProgressDialog {
 public:
  void Show(const std::string&) override {}
  void ShowNow() override {}
  void SetProgress(int) override {}
  bool Terminated() const override { return false; }
  void Close() override {}
};

class TKDXQuietDialogs : public TKDXEngineDialogs {
 public:
  bool PasswordDialog(const std::string&, std::string&) override { return false; }
  bool Confirmation(const std::string&) override { return false; }
  void Information(const std::string& message) override { std::fprintf(stderr, "%s\n", message.c_str()); }
  void Warning(const std::string& message) override { std::fprintf(stderr, "%s\n", message.c_str()); }
  std::unique_ptr<TKDXProgressDialog> CreateProgressDialog() override {
    return std::make_unique<TKDXQuietProgressDialog>();
  }
};

TKDXQuietDialogs& QuietDialogs() {
  // Built on first use and kept until program exit, so the returned reference never dangles.
  static TKDXQuietDialogs dialogs;
  return dialogs;
}

// Swapped atomically by KDXSetEngineDialogs; the object it points to must stay alive for as long
// as it is installed.
std::atomic<TKDXEngineDialogs*> InstalledDialogs{nullptr};

}  // namespace

TKDXEngineDialogs* KDXSetEngineDialogs(TKDXEngineDialogs* dialogs) { return InstalledDialogs.exchange(dialogs); }

TKDXEngineDialogs& KDXEngineDialogs() {
  TKDXEngineDialogs* dialogs = InstalledDialogs.load();
  // A null pointer, including one installed on purpose, falls back to the quiet set.
  return dialogs ? *dialogs : QuietDialogs();
}

}  // namespace kdx
