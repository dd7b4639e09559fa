/*
 * Opens a database on trial before an account exists, and creates new database files. Both
 * operations check the paths first and insist on a password or a key file. Check goes through a
 * temporary connector with secrets held in memory, while CreateDatabase builds and encrypts the
 * database in memory before it touches the target path.
 */
#include "pw/connector/keepass/setup.h"

#include "base/crypto/secret.h"
#include "pw/connector/keepass/keepass.h"

namespace vn::pw::keepass {

Error CheckPaths(std::string_view file, std::string_view key_file) {
  if (file.find('\0') != std::string_view::npos) return Errorf("keepass: choose the database file (.kdbx)");
  if (key_file.find('\0') != std::string_view::npos) return Errorf("keepass: choose the key file again");
  return Error();
}

Result<Info> Check(std::string_view password, const model::ConnectorConfig& cfg) {
  VN_CHECK(CheckPaths(cfg.keepass_file, cfg.keepass_key_file));
  VN_TRY(auto c, Connector::New(cfg, std::make_shared<model::MemSecrets>()));
  if (password.empty() && cfg.keepass_key_file.empty())
    return Unexpected(Errorf("enter the master password (or choose the key file)"));
  // The result is held until the copy is wiped, so a failed Describe leaves no copy behind either.
  std::string copy(password);
  auto info = c->Describe(copy);
  crypto::Wipe(copy);
  return info;
}

Error CreateDatabase(const std::string& path, std::string_view password, const std::string& key_file) {
  VN_CHECK(CheckPaths(path, key_file));
  if (path.empty() || path[0] != '/' || (!key_file.empty() && key_file[0] != '/'))
    return Errorf("keepass: paths must be absolute");
  if (password.empty() && key_file.empty()) return Errorf("choose a master password (or a key file)");
  Files files;
  VN_TRY(auto key, files.ReadKeyFile(key_file));
  kdbx::Credentials creds;  // wiped when it goes
  // An empty password is left unset, matching how the connector forms its key when it opens the
  // file.
  if (!password.empty()) creds.password = Bytes(password.begin(), password.end());
  if (key) {
    creds.key_file = std::move(*key);
  }
  std::string base = BaseName(path);
  // Only the last extension goes: "my.work.kdbx" is named "my.work".
  size_t dot = base.rfind('.');
  auto db = kdbx::New(dot == std::string::npos ? base : base.substr(0, dot));
  VN_TRY(Bytes data, db->Save(creds));
  return files.CreateFile(path, data);
}

}  // namespace vn::pw::keepass
