// Finding vantrel-passwords and the arguments to start it with; the passwords link grows around
// this.
#pragma once

#include <string_view>

#include "base/error.h"
#include "coreclient/locate.h"
#include "coreclient/rpc_client.h"

namespace vn::app {

inline constexpr std::string_view kPasswordsProgram = "vantrel-passwords";
inline constexpr std::string_view kPasswordsProgramVariable = "VANTREL_PASSWORDS_BIN";
// Its message is the sentence the user sees.
inline const Sentinel ErrPasswordsMissing{"Vantrel is missing a part (vantrel-passwords). Reinstall Vantrel."};

// The program: VANTREL_PASSWORDS_BIN (development builds), else vantrel-passwords in exe_dir.
// Arguments: in development builds "--dir" and VANTREL_DIR's "passwords" folder and "--api" and
// VANTREL_API (each when set and not empty); "--demo" when `demo`; "rpc" last. No program:
// ErrPasswordsMissing.
Result<RPCClient::Launch> LocatePasswords(const Environment& env, bool distributed, std::string_view exe_dir,
                                          bool demo);

}  // namespace vn::app
