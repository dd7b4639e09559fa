// The service's side of KeePass accounts: creating and checking a database file, adding one as an
// account (each file only once), the sealed backups kept of the file before every save (the five
// newest, under keepass/<safe id> in the data folder) and the account action for a file that
// can't be reached.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "pw/connector/keepass/setup.h"
#include "pw/model/item.h"
#include "pw/store/files.h"

namespace vn::pw::service {

class App;

using store::kKeepassFolder;
// Backups kept per account.
inline constexpr size_t kKeepassBackups = 5;
// The longest master password an account takes.
inline constexpr size_t kMaxMasterPassword = 8192;

// The backup folder's name for a connector id: every character other than "a" to "z", "0" to "9"
// and "-" becomes one "_".
std::string SafeID(std::string_view id);

// "file" when err says the account's database or key file is gone or may not be read, else "".
std::string KeepassAction(const Error& err);
// Writes to the log what the user's sentence leaves out of a KeePass error: the exact key
// settings of a file whose key derivation costs too much. Nothing for other errors.
void LogKeepassDetail(App& a, std::string_view what, const Error& err);

// A new database file at path; the file is not added as an account.
Error KeepassCreate(const std::string& path, std::string_view password, const std::string& key_file);
// Opens the file of the configuration (taken as a KeePass account whatever its kind says) with
// the password and describes it; nothing is stored.
Result<keepass::Info> KeepassCheck(model::ConnectorConfig c, std::string_view password);
// Checks the file like KeepassCheck, then adds it as an account and stores its password. On
// success the account's id is in c.id.
Error KeepassAdd(App& a, model::ConnectorConfig& c, std::string_view password);

}  // namespace vn::pw::service
