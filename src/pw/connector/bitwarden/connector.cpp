// The connector's record and the runner: one `bw` child per command, with retries while the
// server rate-limits.
#include "pw/connector/bitwarden/connector.h"

#include <cstdlib>

#include "base/crypto/secret.h"
#include "base/process.h"

// Runs `bw` commands for one connector and turns each reply into data or a classified error. Run
// repeats RunOnce, which finds the program, opens the data directory, runs the child, seals the
// directory again and reads the reply. file_mu_ is held from opening to sealing, so children of
// one connector run one at a time, but it is free during the waits between retries. path_mu_
// guards only the cached program path.
extern char** environ;

namespace vn::pw::bitwarden {

namespace {

// bw's answers to listings of a large vault run to tens of megabytes.
constexpr size_t kMaxOutput = size_t{512} << 20;

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; e++) out.emplace_back(*e);
  return out;
}

}  // namespace

Result<std::shared_ptr<Connector>> Connector::New(const model::ConnectorConfig& cfg,
                                                  std::shared_ptr<model::Secrets> secrets, Options opts) {
  if (cfg.id.empty()) return Unexpected(Errorf("bitwarden: connector ID is empty"));
  if (!secrets) return Unexpected(Errorf("bitwarden: no secret store"));
  if (opts.data_dir.empty()) {
    auto base = DefaultDataDirBase(BuildGOOS(), RealSysEnv().getenv);
    if (!base) return Unexpected(Errorf("bitwarden: no config dir: %w", base.error()));
    opts.data_dir = *base + "/Vantrel/passwords/bitwarden/" + SafeName(cfg.id);
  }
  return std::shared_ptr<Connector>(new Connector(cfg, std::move(secrets), std::move(opts)));
}

// Zero or negative retries, backoff and run limit mean the default, so passing 0 does not turn
// retries off. Without a given environment, the process's own is read afresh at each run.
Connector::Connector(model::ConnectorConfig cfg, std::shared_ptr<model::Secrets> secrets, Options opts)
    : cfg_(std::move(cfg)),
      secrets_(std::move(secrets)),
      fs_(opts.fs ? *opts.fs : RealFS()),
      data_dir_(std::move(opts.data_dir)),
      retries_(opts.retries > 0 ? opts.retries : kDefaultRetries),
      backoff_(opts.backoff > std::chrono::nanoseconds(0) ? opts.backoff : kDefaultBackoff),
      run_limit_(opts.run_limit > std::chrono::nanoseconds(0) ? opts.run_limit : kDefaultRunLimit),
      environment_(std::move(opts.environment)),
      bw_path_(std::move(opts.bw_path)) {}

std::string Connector::DataDir() {
  std::lock_guard lock(file_mu_);
  return data_dir_;
}

// Waits for a running child to finish, since RunOnce holds the same lock; the next run uses the
// new folder. Files in the old one are not moved.
void Connector::SetDataFolder(const std::string& service_folder) {
  std::lock_guard lock(file_mu_);
  data_dir_ = service_folder + "/" + std::string(kKind) + "/" + SafeName(cfg_.id);
}

Result<std::string> Connector::BwBinary() {
  std::lock_guard lock(path_mu_);
  if (!bw_path_.empty()) return bw_path_;
  // Only a found path is kept; after a failed search the next call looks again.
  VN_TRY(bw_path_, FindCLI());
  return bw_path_;
}

Result<std::string> Connector::Run(const Context& ctx, std::string_view op, const std::vector<std::string>& args,
                                   std::vector<std::string> env, std::optional<std::string> input,
                                   std::string_view session) {
  Result<std::string> r;
  for (int i = 0;; i++) {
    r = RunOnce(ctx, op, args, env, input, session);
    // Only rate limiting is retried. With retries_ at 3 the command runs at most 4 times.
    if (r || !Is(r.error(), model::ErrRateLimited) || i >= retries_) break;
    // backoff << i, saturating; a shift of 64 or more waits nothing.
    auto wait = std::chrono::nanoseconds(0);
    if (i < 64) {
      const auto max = std::chrono::nanoseconds::max();
      // With a backoff of 1 s the waits are 1, 2, 4 s and so on. The division tests for overflow
      // before multiplying, and 63 is caught first because 1 << 63 does not fit in int64_t.
      wait = (i >= 63 || backoff_ > max / (int64_t{1} << i)) ? max : backoff_ * (int64_t{1} << i);
    }
    if (Error e = ctx.Sleep(wait)) {
      r = Unexpected(Errorf("bitwarden %s: %w", op, e));
      break;
    }
  }
  // Cleared only after the last attempt, because each retry needs them again.
  for (std::string& e : env) crypto::Wipe(e);
  if (input) crypto::Wipe(*input);
  return r;
}

Result<std::string> Connector::RunOnce(const Context& ctx, std::string_view op, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env, const std::optional<std::string>& input,
                                       std::string_view session) {
  VN_TRY(std::string bw, BwBinary());
  RunSpec spec;
  spec.argv.reserve(args.size() + 3);
  spec.argv.push_back(bw);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // These flags stop bw from prompting, which would hang an unattended child, and make it answer
  // with the JSON envelope that ReadEnvelope expects.
  spec.argv.push_back("--nointeraction");
  spec.argv.push_back("--response");
  // The check skips the program path but covers the two added flags. It comes before the input is
  // copied and the data directory is opened, so a refusal has nothing to undo.
  if (IsShim(bw) && !ShimArgsSafe(std::vector<std::string>(spec.argv.begin() + 1, spec.argv.end())))
    return Unexpected(Errorf("bitwarden %s: %w", op, ErrShimArgument));
  if (input) spec.input = *input;
  spec.max_output = kMaxOutput;

  Result<RunResult> ran;
  Error ctx_err, seal_err;
  {
    std::lock_guard lock(file_mu_);
    if (Error e = fs_.MkdirAll(data_dir_, 0700)) return Unexpected(Errorf("bitwarden: create data dir: %w", e));
    VN_CHECK(OpenDataLocked());
    spec.env =
        BuildChildEnv(BuildGOOS(), environment_ ? *environment_ : ProcessEnvironment(), bw, data_dir_, session, env);
    // Each run ends within the limit; one that doesn't is killed like a cancelled one.
    auto [run_ctx, cancel] = WithTimeout(ctx, run_limit_);
    ran = RunProgram(run_ctx, spec);
    // Read before cancel(), after which the context would report an error even for a run that
    // ended in time.
    ctx_err = run_ctx.Err();
    cancel();
    // Sealing follows whether the child succeeded, failed or was killed.
    seal_err = SealDataLocked();
  }
  for (std::string& s : *spec.env) crypto::Wipe(s);
  if (spec.input) crypto::Wipe(*spec.input);
  // A sealing failure outranks the command's own result, even a success. The context error comes
  // before the run error, so a timeout is reported as one and not as a failure to run bw.
  if (seal_err) return Unexpected(Errorf("bitwarden %s: saving its data encrypted: %w", op, seal_err));
  if (ctx_err) return Unexpected(Errorf("bitwarden %s: %w", op, ctx_err));
  if (!ran) return Unexpected(Errorf("bitwarden %s: cannot run bw: %w", op, ran.error()));
  std::optional<Envelope> envelope = ReadEnvelope(ran->out);
  std::string message;
  if (envelope) {
    // Both the exit status and the envelope must report success; otherwise the reply is treated as
    // an error.
    if (ran->status.Success() && envelope->success) {
      std::string data = std::move(envelope->data);
      crypto::Wipe(ran->out);
      return data;
    }
    message = std::move(envelope->message);
    crypto::Wipe(envelope->data);
  }
  crypto::Wipe(ran->out);
  // Without an envelope the message is empty and the error output is what is left to classify. Run
  // tests the resulting error for rate limiting.
  Error err = Classify(op, message, ran->err);
  crypto::Wipe(ran->err);
  return Unexpected(err);
}

}  // namespace vn::pw::bitwarden
