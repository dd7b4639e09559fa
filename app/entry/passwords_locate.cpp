/*
 * Builds the launch record for the passwords program: finds the executable first, then appends
 * arguments in a fixed order.
 */
#include "entry/passwords_locate.h"

namespace vn::app {

Result<RPCClient::Launch> LocatePasswords(const Environment& env, bool distributed, std::string_view exe_dir,
                                          bool demo) {
  const Environment none;
  // Distributed builds look everything up in an empty environment, so no override below can apply.
  const Environment& vars = distributed ? none : env;
  std::optional<std::string> program = FindServiceProgram(vars, kPasswordsProgramVariable, kPasswordsProgram, exe_dir);
  if (!program) return Unexpected(Error(ErrPasswordsMissing));
  RPCClient::Launch launch{*program, {}};
  if (auto dir = Setting(vars, "VANTREL_DIR")) {
    launch.arguments.emplace_back("--dir");
    // With VANTREL_DIR set to "/tmp/v" the argument is "/tmp/v/passwords".
    launch.arguments.emplace_back(std::string(*dir) + "/passwords");
  }
  if (auto api = Setting(vars, "VANTREL_API")) {
    launch.arguments.emplace_back("--api");
    launch.arguments.emplace_back(*api);
  }
  if (demo) launch.arguments.emplace_back("--demo");
  launch.arguments.emplace_back("rpc");
  return launch;
}

}  // namespace vn::app
