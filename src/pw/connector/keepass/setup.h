// Before a KeePass account exists: Check opens a database file with what the user gave and
// describes it, and CreateDatabase makes a new, empty database file (the new-database defaults:
// KDBX 4.0, ChaCha20, Argon2id of 64 MiB and 3 rounds).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "base/json/json.h"
#include "pw/model/item.h"

namespace vn::pw::keepass {

struct Info {
  std::string version;  // "4.0", "3.1"
  std::string name;     // the display name the account would have
  int64_t groups = 0;   // containers the account would have: the database and its top-level groups
  int64_t entries = 0;  // entries those containers would list
  bool recycle_bin = false;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("version", &Info::version), json::Field("name", &Info::name), json::Field("groups", &Info::groups),
      json::Field("entries", &Info::entries), json::Field("recycleBin", &Info::recycle_bin));
  friend bool operator==(const Info&, const Info&) = default;
};

// Paths as the user's choices hand them over must name a file as they stand: a NUL would cut
// the path short where the system reads it, so another file than the one named would be used.
// "keepass: choose the database file (.kdbx)" for the database path, "keepass: choose the key
// file again" for the key file's. The account and creation operations check this first.
Error CheckPaths(std::string_view file, std::string_view key_file);

// Opens cfg's database with the password (empty: none, the key file alone) and describes it.
// Nothing is stored. A wrong password or key file is ErrWrongPassword.
Result<Info> Check(std::string_view password, const model::ConnectorConfig& cfg);

// A new database at path (which must end in ".kdbx" and must not exist), named after the file,
// keyed by the password and/or the key file.
Error CreateDatabase(const std::string& path, std::string_view password, const std::string& key_file);

}  // namespace vn::pw::keepass
