// Where vantrel-passwords keeps its data on this computer, and which entries of that folder are
// its own, so that leaving the account can remove them when the service itself cannot run.
//
// The folder is the one the application hands vantrel-passwords and the one it uses by
// default: in a development build with VANTREL_DIR set, its "passwords" folder; otherwise
// "Vantrel/passwords" in the user's configuration folder. The service's entries are eleven
// names; an entry is the service's when its name is one of them or begins with one of them and
// a "." (the rotated audit logs), so "backupsX" or a "keepass" folder are left alone.
//
// Both operations block on the file system: run them on a worker, never the main thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "coreclient/locate.h"

namespace vn::app {

struct PasswordsLocalFiles {
  static constexpr std::array<std::string_view, 11> kNames = {
      "config.json",   // configuration
      "config.enc",    // sealed configuration
      "state.enc",     // sealed rule state
      "secrets.enc",   // sealed secrets
      "vault.enc",     // sealed state of the own vault
      "imports.enc",   // sealed imports bookkeeping
      "imports.json",  // imports bookkeeping
      "audit.log",     // audit log
      "backups",       // item backups (a folder)
      "bitwarden",     // the Bitwarden connector's working folder
      "connect",       // the local 1Password Connect server's working folder
  };

  // The folder; nothing when there is no configuration folder (no home).
  static std::optional<std::string> Directory(const Environment& env, bool distributed);
  static bool IsServiceEntry(std::string_view name);
  // Whether the folder lists an entry of the service; false when it cannot be listed.
  static bool Exist(FileSystem& fs, const std::string& dir);
  // Removes the service's entries, then the folder when that left it empty; gives whether it
  // held a "connect" entry. Nothing is followed: a link is removed itself, files that held
  // secrets are overwritten with zeros first (unless other hard links share them), and only
  // real folders are descended into. Failures are passed over; a folder that cannot be listed
  // removes nothing.
  static bool Remove(FileSystem& fs, const std::string& dir);
};

}  // namespace vn::app
