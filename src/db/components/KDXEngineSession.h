#pragma once
// The one place where the database component meets the concrete engine
// session: it makes the session a connected database holds as its handle
// and reads back what only that kind of session knows (the file's
// geometry, cipher and format version, its connection count).
#include <cstdint>
#include <memory>
#include <string>

#include "db/core/KDXBase.h"
#include "platform/os/Env.h"

namespace kdx {

struct TKDXEngineSessionSettings {
  std::string Password;  // Windows-1252
  std::uint8_t CryptoAlgorithm = 0;
  std::uint32_t PageSize = 4096;
  std::uint32_t PageCountInExtent = 8;
  // The files' operating system; null is the real one (tests inject faults).
  kavel::os::Env* Env = nullptr;
};

// A new, disconnected engine session with these settings; the caller fills
// the base session's names and flags.
std::unique_ptr<TKDXBaseSession> KDXNewEngineSession(const TKDXEngineSessionSettings& settings);
// The settings a connected session took from its file.
TKDXEngineSessionSettings KDXEngineSessionSettingsOf(TKDXBaseSession& session);
// The format version in the header of a connected disk database.
double KDXEngineFileVersion(TKDXBaseSession& session);
// Connections to the file counted by the disk engine (0 for other databases).
std::int32_t KDXEngineConnectionsCount(TKDXBaseSession& session);
// Where the database starts in its file: 0, or the size of the program stub
// it follows (0 for non-disk databases).
std::int64_t KDXEngineHeaderBase(TKDXBaseSession& session);
// Cuts the unused end off a connected disk database's file.
void KDXTruncateEngineDatabase(TKDXBaseSession& session);

}  // namespace kdx
