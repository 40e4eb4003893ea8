/*
 * Creates local engine sessions from settings and reads facts back out of them. Each accessor
 * downcasts the base session with a reference dynamic_cast, so a session of any other kind throws
 * std::bad_cast. Questions about the file go to the disk database data when the session has one
 * and fall back to neutral values otherwise.
 */
#include "db/components/KDXEngineSession.h"

#include <limits>

#include "db/components/KDXLocalEngine.h"
#include "db/tables/KDXDiskDatabase.h"

namespace kdx {

namespace {

TKDXLocalSession& Local(TKDXBaseSession& session) { return dynamic_cast<TKDXLocalSession&>(session); }

}  // namespace

std::unique_ptr<TKDXBaseSession> KDXNewEngineSession(const TKDXEngineSessionSettings& settings) {
  // Without an injected Env the POSIX environment is used.
  auto session = std::make_unique<TKDXLocalSession>(settings.Env ? *settings.Env : kavel::os::Env::Posix());
  session->FPassword.Password = settings.Password;
  session->FPassword.CryptoAlgorithm = static_cast<TKDXCryptoAlgorithm>(settings.CryptoAlgorithm);
  session->FPageSize = static_cast<std::int32_t>(settings.PageSize);
  session->FPageCountInExtent = static_cast<std::int32_t>(settings.PageCountInExtent);
  return session;
}

TKDXEngineSessionSettings KDXEngineSessionSettingsOf(TKDXBaseSession& session) {
  TKDXLocalSession& local = Local(session);
  TKDXEngineSessionSettings settings;
  settings.Password = local.FPassword.Password;
  settings.CryptoAlgorithm = static_cast<std::uint8_t>(local.FPassword.CryptoAlgorithm);
  settings.PageSize = static_cast<std::uint32_t>(local.FPageSize);
  settings.PageCountInExtent = static_cast<std::uint32_t>(local.FPageCountInExtent);
  // The returned settings point at the session's own Env, which is valid only as long as the
  // session lives.
  settings.Env = &local.GetEnv();
  return settings;
}

double KDXEngineFileVersion(TKDXBaseSession& session) {
  TKDXDiskDatabaseData* disk = Local(session).DiskDatabaseData();
  // The in-memory and temporary databases have no old format.
  return disk ? disk->PageManager().GetDbHeader().Version : std::numeric_limits<double>::infinity();
}

std::int32_t KDXEngineConnectionsCount(TKDXBaseSession& session) { return Local(session).GetDBFileConnectionsCount(); }

std::int64_t KDXEngineHeaderBase(TKDXBaseSession& session) {
  TKDXDiskDatabaseData* disk = Local(session).DiskDatabaseData();
  // 0 for databases without disk data, the same value as a file that has no program stub.
  return disk ? disk->PageManager().HeaderBase() : 0;
}

void KDXTruncateEngineDatabase(TKDXBaseSession& session) { Local(session).TruncateDatabase(); }

}  // namespace kdx
