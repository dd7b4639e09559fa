// The names in the password service's data folder: the one list the store, the service's
// files and turning passwords off go by. Every name is relative to the folder.
//
//   config.enc      the configuration, sealed (config.json: an older build's plain form)
//   state.enc       the engine's state, sealed
//   backups/        sealed copies of items before a rule changed them
//   audit.log       the activity log, and its older parts audit.log.<n>
//   secrets.enc     the accounts' passwords and tokens, sealed
//   vault.enc       the account's own vault, sealed
//   imports.enc     the imports' state and the watched folder, sealed (imports.json: older)
//   connect/        the local 1Password Connect server's compose file and credentials
//   bitwarden/<id>/ each Bitwarden account's `bw` data (named after the connector's kind)
//   keepass/<id>/   sealed backups of each KeePass database before a save
//   .lock           the one instance's lock on the folder
//
// A killed save leaves an atomic write's temporary beside its file (base/temporaries.h); the
// service removes those when it claims the folder.
#pragma once

#include <array>
#include <string_view>

namespace vn::pw::store {

inline constexpr std::string_view kConfigFile = "config.enc";
inline constexpr std::string_view kConfigJSON = "config.json";
inline constexpr std::string_view kStateFile = "state.enc";
inline constexpr std::string_view kBackupsFolder = "backups";
inline constexpr std::string_view kAuditLog = "audit.log";
inline constexpr std::string_view kSecretsFile = "secrets.enc";
inline constexpr std::string_view kVaultFile = "vault.enc";
inline constexpr std::string_view kImportsFile = "imports.enc";
inline constexpr std::string_view kImportsJSON = "imports.json";
inline constexpr std::string_view kConnectFolder = "connect";
inline constexpr std::string_view kBitwardenFolder = "bitwarden";
inline constexpr std::string_view kKeepassFolder = "keepass";
inline constexpr std::string_view kLockFile = ".lock";

// What the store itself writes (besides audit.log's older parts).
inline constexpr std::array kStoreFiles = {kConfigJSON, kConfigFile, kStateFile, kBackupsFolder, kAuditLog};
// What the service keeps in the folder besides the store's files (and the lock).
inline constexpr std::array kServiceFiles = {kSecretsFile,   kVaultFile,       kImportsFile,  kImportsJSON,
                                             kConnectFolder, kBitwardenFolder, kKeepassFolder};

}  // namespace vn::pw::store
