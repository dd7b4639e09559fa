#include "cmd/vn-passwords/command.h"

#include <array>

#include "base/flags.h"
#include "base/json/indent.h"
#include "base/json/json.h"
#include "base/url.h"
#include "cmd/vn-passwords/rpc.h"
#include "pw/store/files.h"

namespace vn::pw::service {

const std::string_view kUsage =
    "usage: vn-passwords [--dir DIR] [--api URL] <command>\n"
    "\n"
    "commands:\n"
    "  config path|show                    where the config lives / print it\n"
    "  rules list                          list rules\n"
    "  plan [--rule ID]                    preview enabled rules (or one rule)\n"
    "  sync [--rule ID] [--apply] [--approve]\n"
    "                                      preview, or apply with --apply;\n"
    "                                      --approve passes the mass-change guard\n"
    "  unlock CONNECTOR                    unlock a connector (e.g. Touch ID)\n"
    "  rpc                                 JSON-RPC 2.0 over stdio (macOS app)\n";

namespace {

std::string JoinArgs(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

}  // namespace

Error CmdConfig(App& app, const std::vector<std::string>& args, const rpc::WriteFn& out) {
  std::string what = JoinArgs(args);
  if (what == "path") return out(app.settings.store()->Path(store::kConfigJSON) + "\n");
  if (what == "show") {
    VN_TRY(std::string text, json::Encode(app.settings.config()));
    return out(json::Indent(text) + "\n");
  }
  return Errorf("usage: vn-passwords config path|show");
}

Error CmdRules(App& app, const std::vector<std::string>& args, const rpc::WriteFn& out) {
  if (JoinArgs(args) != "list") return Errorf("usage: vn-passwords rules list");
  if (app.settings.config().rules.empty()) return out("no rules\n");
  std::string text;
  for (const auto& r : app.settings.config().rules) {
    text += Sprintf("%-12s %-7s %-8s %s/%s -> %s/%s  %s\n", r.id, r.mode, r.enabled ? "enabled" : "preview",
                    r.source.connector, r.source.container, r.target.connector, r.target.container, r.name);
  }
  return out(text);
}

std::string PlanText(const App& app, const engine::RunPlan& plan, const model::Rule& rule) {
  std::string s = Sprintf("rule %s (%s, %s): %s/%s -> %s/%s\n", rule.id, rule.name, rule.mode,
                          app.connectors.Label(rule.source.connector), rule.source.container,
                          app.connectors.Label(rule.target.connector), rule.target.container);
  s += Sprintf("  items: source %d, target %d\n", plan.source_count, plan.target_count);
  if (plan.actions.empty()) return s + "  nothing to do\n";
  static constexpr std::array<std::string_view, 8> kOrder = {engine::kCreate, engine::kUpdate,  engine::kConflictCopy,
                                                             engine::kTrash,  engine::kArchive, engine::kLink,
                                                             engine::kUnlink, engine::kSkip};
  std::string counts;
  for (std::string_view kind : kOrder) {
    auto it = plan.counts.find(std::string(kind));
    if (it == plan.counts.end() || it->second == 0) continue;
    if (!counts.empty()) counts += ", ";
    counts += Sprintf("%s %d", kind, it->second);
  }
  s += Sprintf("  actions: %s\n", counts);
  if (plan.needs_approval) s += Sprintf("  NEEDS APPROVAL: %s\n", plan.guard_reason);
  for (const auto& a : plan.actions) {
    if (a.kind == engine::kLink || a.kind == engine::kUnlink) continue;
    s += Sprintf("    %-12s %-6s %-10s %s\n", a.kind, a.side, a.title, a.reason);
  }
  s += Sprintf("  fingerprint %s\n", plan.fingerprint);
  return s;
}

std::string ResultText(const engine::ApplyResult& result) {
  std::string s = Sprintf("  applied %d, failed %d, not run %d\n", result.applied, result.failed, result.not_run);
  for (const auto& e : result.errors)
    s += Sprintf("    failed %s %s %s: %s\n", e.action.kind, e.action.side, e.action.title, e.err);
  return s;
}

Error CmdSync(const Context& ctx, App& app, const std::vector<std::string>& args, const rpc::WriteFn& out,
              bool preview_only) {
  std::string_view usage = preview_only ? "usage: vn-passwords plan [--rule ID]"
                                        : "usage: vn-passwords sync [--rule ID] [--apply] [--approve]";
  FlagSet flags(preview_only ? "plan" : "sync");
  std::string rule_id;
  bool apply = false, approve = false;
  flags.String("rule", &rule_id, "", "rule id");
  flags.Bool("apply", &apply, false, "apply the plan");
  flags.Bool("approve", &approve, false, "pass the mass-change guard");
  if (flags.Parse(args) || !flags.Args().empty() || (preview_only && (apply || approve))) return Errorf("%s", usage);

  auto [rules, err] = app.settings.Rules(rule_id);
  VN_CHECK(err);
  if (rules.empty()) return out("no enabled rules\n");
  VN_CHECK(app.ClaimFolder());

  int failed = 0;
  for (const auto& rule : rules) {
    std::string text;
    std::optional<engine::RunPlan> plan;
    engine::ApplyResult result;
    Error run_err;
    if (apply) {
      SyncOutcome o = app.runs.Sync(ctx, approve, "", false, rule);
      plan = std::move(o.plan);
      result = std::move(o.result);
      run_err = std::move(o.err);
    } else if (auto p = app.runs.Plan(ctx, rule)) {
      plan = std::move(*p);
    } else {
      run_err = p.error();
    }
    if (plan) text += PlanText(app, *plan, rule);
    if (run_err && NeedsUnlock(run_err)) {
      text += Sprintf("rule %s: skipped, needs unlock: %v\n\n", rule.id, run_err);
    } else if (Is(run_err, engine::ErrNeedsApproval)) {
      text += "  not applied: needs approval (re-run with --approve)\n\n";
      failed++;
    } else if (!run_err || apply) {
      if (apply) {
        text += ResultText(result);
        if (run_err) text += Sprintf("  run stopped: %v\n", run_err);
        if (run_err || result.failed > 0) failed++;
      }
      text += "\n";
    } else {
      text += Sprintf("rule %s: %v\n\n", rule.id, run_err);
      failed++;
    }
    VN_CHECK(out(text));
  }
  if (failed > 0) return Errorf("%d rule(s) did not complete", failed);
  return Error();
}

namespace {

Error CmdUnlock(const Context& ctx, App& app, const std::vector<std::string>& args, const rpc::WriteFn& out) {
  if (args.size() != 1) return Errorf("usage: vn-passwords unlock CONNECTOR");
  VN_CHECK(app.ClaimFolder());
  VN_CHECK(app.connectors.Unlock(ctx, args[0], ""));
  return out("unlocked " + args[0] + "\n");
}

}  // namespace

int Run(const Context& ctx, const std::vector<std::string>& args, const Stdio& io, const RunOptions& options) {
  auto report = [&](std::string text) { IgnoreError(io.err(text), "standard error is the last place to report to"); };
  auto fail = [&](std::string_view message) { report("vn-passwords: " + std::string(message) + "\n"); };

  FlagSet flags("vn-passwords");
  std::string dir, api;
  bool demo = false;
  flags.String("dir", &dir, "", "data directory");
  flags.String("api", &api, options.default_api, "account server base URL");
  flags.Bool("demo", &demo, false, "demo mode");
  if (flags.Parse(args) || flags.Args().empty()) {
    report(std::string(kUsage));
    return 2;
  }
  const std::string command = flags.Args()[0];
  const std::vector<std::string> rest(flags.Args().begin() + 1, flags.Args().end());

  Log log([report](std::string_view line) { report(std::string(line)); });
  auto made = NewApp(dir, demo, log, options.app);
  if (!made) {
    fail(made.error().Message());
    return 1;
  }
  App& app = *made->app;
  // Background work ends before anything it may use goes.
  auto cleanup = [&app, remove = made->cleanup] {
    app.StopBackground();
    remove();
  };

  auto host = URLHost(api);
  if (!host) {
    fail("bad -api URL");
    cleanup();
    return 2;
  }
  app.vault.SetServer(api, std::move(*host));

  Error err;
  if (command == "config") {
    err = CmdConfig(app, rest, io.out);
  } else if (command == "rules") {
    err = CmdRules(app, rest, io.out);
  } else if (command == "rpc") {
    // Nothing is answered unless this is the folder's only program.
    err = app.ClaimFolder();
    if (!err) err = ServeRPC(ctx, app, io.in, io.out);
  } else if (command == "plan" || command == "sync") {
    err = CmdSync(ctx, app, rest, io.out, command == "plan");
  } else if (command == "unlock") {
    err = CmdUnlock(ctx, app, rest, io.out);
  } else {
    report(std::string(kUsage));
    cleanup();
    return 2;
  }
  if (err) {
    fail(err.Message());
    cleanup();
    return 1;
  }
  cleanup();
  return 0;
}

}  // namespace vn::pw::service
