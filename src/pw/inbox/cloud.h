// Whether a folder lies inside a folder that a cloud storage service keeps in step with its
// servers, and which service. Password exports hold every password in the clear: the import
// folder must not be one that uploads them before they are read and destroyed.
//
// The detection runs against an environment record, so that every system's rules can be checked
// on any machine; CloudSynced fills it with the running system's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vn::pw::inbox {

struct CloudEnv {
  std::string os;                                                    // "darwin", "windows", or another system's name
  std::string home;                                                  // the user's home folder; empty when unknown
  std::function<std::string(std::string_view)> getenv;               // empty when unset
  std::function<Result<std::string>(const std::string&)> read_file;  // a small file's text
  std::function<Result<std::string>(const std::string&)> read_link;  // a symbolic link's target
  std::function<Result<std::string>(const std::string&)> absolute;   // the path made absolute
  std::function<Result<std::string>(const std::string&)> resolve;    // the path with links resolved
};

// The running system's environment.
CloudEnv LiveCloudEnv();

// The provider's display name when the folder is inside a cloud-synced root ("Dropbox",
// "iCloud Drive", ...); nothing otherwise. Never fails: what cannot be read only removes roots.
std::optional<std::string> CloudSynced(std::string_view path);
std::optional<std::string> CloudSynced(const CloudEnv& env, std::string_view path);

}  // namespace vn::pw::inbox
