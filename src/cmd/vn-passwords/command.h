// The program's command line: flags, the commands and the text they print, exit statuses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cmd/vn-passwords/app.h"
#include "pw/engine/apply.h"
#include "pw/engine/plan.h"
#include "rpc/line.h"

namespace vn::pw::service {

// Written to standard error for a usage error at the top level (exit status 2).
extern const std::string_view kUsage;

// The program's three standard streams.
struct Stdio {
  rpc::ReadFn in;
  rpc::WriteFn out;
  rpc::WriteFn err;
};

struct RunOptions {
  std::string default_api;  // "--api" when not given
  AppOptions app;
};

// Runs the program with the arguments after its name; answers the exit status: 0 success, 1 a
// failure of the set-up or of the command, 2 a usage error at the top level or a bad "--api".
int Run(const Context& ctx, const std::vector<std::string>& args, const Stdio& io, const RunOptions& options);

// The connector kinds built into the program; called once before anything runs. Connectors
// that keep the user's files (KeePass databases) reach them through fs.
void RegisterAll(FileSystem& fs = RealFS());

// The commands. Each writes its text to out and answers the command's error.
Error CmdConfig(App& app, const std::vector<std::string>& args, const rpc::WriteFn& out);
Error CmdRules(App& app, const std::vector<std::string>& args, const rpc::WriteFn& out);
Error CmdSync(const Context& ctx, App& app, const std::vector<std::string>& args, const rpc::WriteFn& out,
              bool preview_only);

// The text forms of a plan and of a run's result (every line ends in a line feed).
std::string PlanText(const App& app, const engine::RunPlan& plan, const model::Rule& rule);
std::string ResultText(const engine::ApplyResult& result);

}  // namespace vn::pw::service
