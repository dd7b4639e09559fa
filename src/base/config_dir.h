// The per-user folder that Vantrel's programs keep their state and settings in: "Vantrel" in the
// user's configuration folder (Application Support on a Mac; elsewhere $XDG_CONFIG_HOME when it
// is set, else ~/.config). vantrel-core, vantrel-passwords (its "passwords" folder inside) and
// the application all find it here.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vn {

inline const Sentinel ErrNoConfigFolder{"no configuration folder"};

// The folder from the given values of $XDG_CONFIG_HOME and $HOME (either may be empty). A
// relative $XDG_CONFIG_HOME or no home at all: ErrNoConfigFolder.
Result<std::string> VantrelFolderFrom(std::string_view xdg_config_home, std::string_view home);

// The same from this process's environment.
Result<std::string> VantrelFolder();

}  // namespace vn
