#pragma once
// The database engine's dialogs in Qt: the engine asks through its own
// interfaces (db/components/KDXDialogs.h), and this adapter answers with the
// platform's Qt dialogs, which know nothing of the engine. It sits above
// both so that neither includes the other. The application installs it once
// at start-up (InstallKDXEngineDialogs).
#include <memory>
#include <string>

#include "db/components/KDXDialogs.h"

namespace kavel::ledger {

class TKDXQtEngineDialogs : public kdx::TKDXEngineDialogs {
 public:
  bool PasswordDialog(const std::string& databaseName, std::string& password) override;
  bool Confirmation(const std::string& message) override;
  void Information(const std::string& message) override;
  void Warning(const std::string& message) override;
  std::unique_ptr<kdx::TKDXProgressDialog> CreateProgressDialog() override;
};

// Makes the Qt dialogs the engine's (for the life of the process).
void InstallKDXEngineDialogs();

}  // namespace kavel::ledger
