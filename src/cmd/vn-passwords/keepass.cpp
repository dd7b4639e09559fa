#include "cmd/vn-passwords/keepass.h"

#include <algorithm>
#include <vector>

#include "base/fs.h"
#include "base/stamp.h"
#include "base/utf8.h"
#include "cmd/vn-passwords/app.h"
#include "pw/connector/keepass/file.h"
#include "pw/kdbx/errors.h"

namespace vn::pw::service {

namespace {

std::string BackupFolder(std::string_view id) { return std::string(kKeepassFolder) + "/" + SafeID(id); }

// Keeps the newest backups of a folder, by name, and never the one just written: after the clock
// was set back that one sorts first, yet it holds the file as it was a moment ago. What can't be
// listed or removed stays.
void PruneBackups(FileSystem& fs, const std::string& dir, const std::string& written) {
  auto entries = fs.ListDir(dir);
  if (!entries) return;
  std::vector<std::string> names;
  for (const DirEntry& e : *entries)
    if (e.name.ends_with(".enc")) names.push_back(e.name);
  if (names.size() <= kKeepassBackups) return;
  std::sort(names.begin(), names.end());
  size_t extra = names.size() - kKeepassBackups;
  for (const std::string& name : names) {
    if (extra == 0) break;
    if (name == written) continue;
    IgnoreError(fs.Remove(dir + "/" + name), "an old backup that stays is tried again after the next save");
    extra--;
  }
}

}  // namespace

std::string SafeID(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  while (!id.empty()) {
    utf8::Rune r = utf8::DecodeRune(id);
    char c = id.front();
    bool safe = r.size == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    out += safe ? c : '_';
    id.remove_prefix(r.size);
  }
  return out;
}

std::string KeepassAction(const Error& err) {
  if (Is(err, keepass::ErrFileMissing) || Is(err, keepass::ErrKeyFileMissing) || Is(err, keepass::ErrNotAllowed))
    return "file";
  return "";
}

void LogKeepassDetail(App& a, std::string_view what, const Error& err) {
  if (const auto* cost = As<kdbx::KdfCostError>(err)) a.log.Printf("keepass %s: %s", what, cost->Message());
}

Error KeepassCreate(const std::string& path, std::string_view password, const std::string& key_file) {
  return keepass::CreateDatabase(path, password, key_file);
}

Result<keepass::Info> KeepassCheck(model::ConnectorConfig c, std::string_view password) {
  c.kind = "keepass";
  return keepass::Check(password, c);
}

Error KeepassAdd(App& a, model::ConnectorConfig& c, std::string_view password) {
  c.kind = "keepass";
  if (auto info = keepass::Check(password, c); !info) return info.error();
  if (password.size() > kMaxMasterPassword) return Errorf("the master password is too long");
  // The same text only: another spelling of the path to the same file is not caught.
  for (const auto& e : a.settings.config().connectors) {
    if (e.kind == "keepass" && e.keepass_file == c.keepass_file)
      return Errorf("%s is already added as %q", BaseName(c.keepass_file), e.label);
  }
  VN_CHECK(a.connectors.Add(c));
  if (password.empty()) return Error();
  if (Error stored = a.settings.secrets()->Set(c.id, "password", password)) {
    // An account whose password was lost would only ask for it again: it is not kept.
    std::vector<model::ConnectorConfig> connectors;
    for (const auto& e : a.settings.config().connectors)
      if (e.id != c.id) connectors.push_back(e);
    Error saved =
        a.settings.WriteConfig(std::move(connectors), a.settings.config().rules, a.settings.config().poll_seconds);
    return Join({stored, saved});
  }
  a.connectors.Drop(c.id);
  return Error();
}

// ---- the accounts' backups

Error Connectors::KeepassBackup(std::string_view id, ByteView file) {
  const std::string folder = BackupFolder(id);
  const std::string dir = app_.settings.store()->Path(folder);
  VN_CHECK(app_.fs.MkdirAll(dir, 0700));
  Time t = app_.clock.Now();
  t.offset = 0;
  std::string name;
  for (;;) {
    name = FormatStamp(t) + ".enc";
    auto info = app_.fs.Lstat(dir + "/" + name);
    if (!info) {
      if (IsNotExist(info.error())) break;
      // The name can't be checked: never guess, never overwrite.
      return Errorf("backup name %s: %w", name, info.error());
    }
    t.unix_nanos++;  // taken by a backup of the same clock tick: the next nanosecond
  }
  VN_CHECK(app_.settings.store()->SaveSealed(folder + "/" + name, file));
  PruneBackups(app_.fs, dir, name);
  return Error();
}

Error Connectors::RemoveKeepassBackups(std::string_view id) {
  return RemoveTreeZeroed(app_.fs, app_.settings.store()->Path(BackupFolder(id)));
}

}  // namespace vn::pw::service
