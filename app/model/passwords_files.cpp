/*
 * Resolves the service's data folder and finds or removes the service's entries in it, with one
 * name test deciding both.
 */
#include "model/passwords_files.h"

#include "base/config_dir.h"

namespace vn::app {

std::optional<std::string> PasswordsLocalFiles::Directory(const Environment& env, bool distributed) {
  if (!distributed) {
    if (auto dir = Setting(env, "VANTREL_DIR")) return std::string(*dir) + "/passwords";
  }
  Result<std::string> folder = VantrelFolder();
  if (!folder) return std::nullopt;
  return *folder + "/passwords";
}

bool PasswordsLocalFiles::IsServiceEntry(std::string_view name) {
  for (std::string_view n : kNames) {
    if (name == n) return true;
    // The size test keeps the index n.size() inside the name. "audit.log.1" passes because a dot
    // follows the whole of "audit.log".
    if (name.size() > n.size() && name.starts_with(n) && name[n.size()] == '.') return true;
  }
  return false;
}

bool PasswordsLocalFiles::Exist(FileSystem& fs, const std::string& dir) {
  Result<std::vector<DirEntry>> entries = fs.ListDir(dir);
  if (!entries) return false;
  for (const DirEntry& e : *entries) {
    if (IsServiceEntry(e.name)) return true;
  }
  return false;
}

bool PasswordsLocalFiles::Remove(FileSystem& fs, const std::string& dir) {
  Result<std::vector<DirEntry>> entries = fs.ListDir(dir);
  if (!entries) return false;
  bool hadConnect = false;
  for (const DirEntry& e : *entries) {
    // Noted from the listing, before removal, so the answer is true even if removing "connect"
    // fails.
    if (e.name == "connect") hadConnect = true;
    if (!IsServiceEntry(e.name)) continue;
    IgnoreError(RemoveTreeZeroed(fs, dir + "/" + e.name), "what can't be removed stays; the rest goes");
  }
  // Listed again because foreign entries and failed removals must keep the folder.
  Result<std::vector<DirEntry>> left = fs.ListDir(dir);
  if (left && left->empty()) IgnoreError(fs.RemoveDir(dir), "an empty folder left behind is harmless");
  return hadConnect;
}

}  // namespace vn::app
