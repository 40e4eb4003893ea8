#pragma once
// Real encrypted database files in a scratch folder and sessions on them;
// the loan-like table of the table tests (LoanFields, LoanIndexes).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/components/KDXLocalEngine.h"
#include "db/storage/test_dbfile_support.h"
#include "db/tables/DiskTableSupport.h"

namespace kdx::test {

inline const char* const kPassword = "51370319";

using kdx::testing::NativeErrorOf;
using kdx::testing::ScratchDir;

// A session for `file` (not connected yet).
inline std::unique_ptr<TKDXLocalSession> MakeSession(const std::string& file, const std::string& password = kPassword,
                                                     bool multiUser = false) {
  auto s = std::make_unique<TKDXLocalSession>();
  s->FDatabaseName = file;
  s->FDatabaseFileName = file;
  s->FPassword.Password = password;
  s->FMultiUser = multiUser;
  return s;
}

inline void CreateDatabaseFile(const std::string& file, const std::string& password = kPassword) {
  auto s = MakeSession(file, password);
  s->FMaxSessionCount = 20;
  s->CreateDatabase();
}

}  // namespace kdx::test
