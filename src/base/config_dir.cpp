/*
 * Builds the folder's path as text from two environment values, without creating the folder or
 * checking that it exists.
 */
#include "base/config_dir.h"

#include <cstdlib>

namespace vn {

Result<std::string> VantrelFolderFrom(std::string_view xdg, std::string_view home) {
#ifdef __APPLE__
  if (home.empty()) return Unexpected(Errorf("%w: $HOME is not defined", ErrNoConfigFolder));
  return std::string(home) + "/Library/Application Support/Vantrel";
#else
  if (!xdg.empty()) {
    // A relative value is an error even when home is usable; there is no fallback to it.
    if (xdg.front() != '/') return Unexpected(Errorf("%w: $XDG_CONFIG_HOME is relative", ErrNoConfigFolder));
    return std::string(xdg) + "/Vantrel";
  }
  if (home.empty()) return Unexpected(Errorf("%w: neither $XDG_CONFIG_HOME nor $HOME are defined", ErrNoConfigFolder));
  return std::string(home) + "/.config/Vantrel";
#endif
}

Result<std::string> VantrelFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // getenv returns null for an unset variable, which a string_view cannot be built from, so unset
  // is treated like empty.
  return VantrelFolderFrom(xdg != nullptr ? xdg : "", home != nullptr ? home : "");
}

}  // namespace vn
