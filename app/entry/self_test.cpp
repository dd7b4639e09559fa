/*
 * Runs two service programs one after the other and reports the outcome as one printed line and an
 * exit status. RunSelfTest awaits each request through AwaitDone, which turns a completion
 * callback into a result the coroutine can wait for. Each program is stopped before its result is
 * judged, so an early return leaves no request step with a running program behind it. The log
 * sink, clock and time-out scale all come from the setup, which the coroutines hold by reference.
 */
#include "entry/self_test.h"

#include <fmt/format.h>

#include "base/crypto/secret.h"
#include "coreclient/messages.h"
#include "coreclient/records.h"

namespace vn::app {

namespace {

constexpr double kVersionTimeout = 120;
constexpr double kStatusTimeout = 30;
constexpr double kSecretTimeout = 30;
constexpr double kPasswordsTimeout = 60;

// What the self-test reads of vantrel-passwords' status.
struct PasswordsStatus {
  std::string version;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("version", &PasswordsStatus::version, json::kRequired));
};

// Gives every entry of one program its own category.
class CategorySink final : public LogSink {
 public:
  CategorySink(std::shared_ptr<LogSink> to, std::string category)
      : to_(std::move(to)), category_(std::move(category)) {}
  bool Enabled(LogLevel level) const override { return to_->Enabled(level); }
  void Write(const LogEntry& entry) override {
    // The entry is const and belongs to the caller, so the category is changed on a copy.
    LogEntry e = entry;
    e.category = category_;
    to_->Write(e);
  }

 private:
  std::shared_ptr<LogSink> to_;
  std::string category_;
};

template <class R>
auto CallOn(const std::shared_ptr<RPCClient>& client, const std::shared_ptr<Executor>& exec, std::string method,
            double timeout) {
  // The lambda holds its own references to the client and executor, so both last until the call
  // has been made.
  return AwaitDone<R>(*exec, [client, exec, method = std::move(method), timeout](Done<R> done) mutable {
    client->Call<R>(std::move(method), NoParams{}, timeout, exec, std::move(done));
  });
}

// Stops the program and waits (a bounded time) until it has ended, so that none is left behind
// when the process exits right after.
Async<int> StopAndWait(RPCClient& client, const SelfTestSetup& s) {
  // Stop's completion carries no value; the `true` only marks that it ran, and the result is
  // dropped below.
  auto stop = AwaitDone<bool>(*s.exec, [&client, exec = s.exec](Done<bool> done) mutable {
    client.Stop(exec, [done = std::move(done)]() mutable { done(true); });
  });
  Result<bool> stopped = co_await stop;
  (void)stopped;
  // Stop's completion alone is not taken as proof of the exit, so `running` is polled: at most 500
  // naps of 10 ms, about 5 s. Without a scheduler there is no way to nap and the wait ends at
  // once.
  for (int i = 0; i < 500 && client.Inspect().running; ++i) {
    if (s.scheduler == nullptr) break;
    auto nap = s.scheduler->Sleep(std::chrono::milliseconds(10));
    co_await nap;
  }
  co_return 0;
}

// The same for the passwords link.
Async<int> StopAndWait(PasswordsRPC& link, const SelfTestSetup& s) {
  auto stop = AwaitDone<bool>(*s.exec, [&link, exec = s.exec](Done<bool> done) mutable {
    link.Stop(exec, [done = std::move(done)]() mutable { done(true); });
  });
  Result<bool> stopped = co_await stop;
  (void)stopped;
  // Same limit as above, about 5 s, and also no wait without a scheduler.
  for (int i = 0; i < 500 && link.Inspect().running; ++i) {
    if (s.scheduler == nullptr) break;
    auto nap = s.scheduler->Sleep(std::chrono::milliseconds(10));
    co_await nap;
  }
  co_return 0;
}

std::shared_ptr<RPCClient> MakeClient(RPCClient::Launch launch, const SelfTestSetup& s, const char* category) {
  RPCClient::Options o;
  o.clock = s.client.clock;
  o.timeout_scale = s.client.timeout_scale;
  // Without a sink in the setup, diagnostics go to standard error; either way they carry the
  // program's category.
  o.log = std::make_shared<CategorySink>(s.client.log != nullptr ? s.client.log : std::make_shared<StderrLogSink>(),
                                         category);
  return RPCClient::Make(std::move(launch), std::move(o));
}

}  // namespace

std::string UserDescription(const Error& err) {
  if (const CoreError* c = As<CoreError>(err)) return c->message;
  if (const PasswordsError* p = As<PasswordsError>(err)) return p->message;
  return err.Message();
}

Async<int> RunSelfTest(const SelfTestSetup& s) {
  // Prints the one failure line and yields 1, so callers can write `co_return fail(...)`.
  auto fail = [&s](const Error& err) {
    s.print("selftest FAILED: " + UserDescription(err));
    return 1;
  };

  Result<RPCClient::Launch> core_launch = s.locate_core();
  if (!core_launch) co_return fail(core_launch.error());
  std::shared_ptr<RPCClient> core = MakeClient(std::move(*core_launch), s, "core");

  // Each step runs only when the one before succeeded; the program is stopped either way.
  auto ask_version = CallOn<VersionResult>(core, s.exec, "version", kVersionTimeout);
  Result<VersionResult> version = co_await ask_version;
  // Both start as errors, since a Result must hold something before its step has run.
  Result<CoreStatus> status = Unexpected(Error(ErrCoreTransport));
  Result<NewSecret> secret = Unexpected(Error(ErrCoreTransport));
  if (!version) {
    // The first error is carried into `secret`, so the single check after the stop covers all
    // three steps.
    secret = Unexpected(version.error());
  } else {
    auto ask_status = CallOn<CoreStatus>(core, s.exec, "status", kStatusTimeout);
    status = co_await ask_status;
    if (!status) {
      secret = Unexpected(status.error());
    } else {
      auto ask_secret = CallOn<NewSecret>(core, s.exec, "newSecret", kSecretTimeout);
      secret = co_await ask_secret;
    }
  }
  // Must come before the check of `secret`, which may return.
  auto stop_core = StopAndWait(*core, s);
  co_await stop_core;
  if (!secret) co_return fail(secret.error());
  // The count is taken first because the words are wiped and dropped before it is judged.
  const size_t words = secret->words.size();
  for (std::string& w : secret->words) crypto::Wipe(w);
  if (secret->kit) crypto::Wipe(*secret->kit);
  secret = Unexpected(Error(ErrCoreTransport));  // nothing of the secret is kept
  if (words != 24) {
    s.print(fmt::format("selftest FAILED: newSecret gave {} words", words));
    co_return 1;
  }

  Result<PasswordsRPC::Launch> pw_launch = s.locate_passwords();
  if (!pw_launch) co_return fail(pw_launch.error());
  PasswordsRPC::Options pw_options;
  pw_options.clock = s.client.clock;
  pw_options.timeout_scale = s.client.timeout_scale;
  pw_options.log = s.client.log;
  std::shared_ptr<PasswordsRPC> passwords = PasswordsRPC::Make(std::move(*pw_launch), std::move(pw_options));
  // status without params, no label, the user's priority.
  auto ask_passwords = AwaitDone<PasswordsStatus>(*s.exec, [passwords, exec = s.exec](Done<PasswordsStatus> done) {
    passwords->Call<PasswordsStatus>("status", kPasswordsTimeout, std::nullopt, PasswordsRPC::Priority::kUser, exec,
                                     std::move(done));
  });
  Result<PasswordsStatus> pw = co_await ask_passwords;
  // Stopped before `pw` is checked, for the same reason as the core.
  auto stop_passwords = StopAndWait(*passwords, s);
  co_await stop_passwords;
  if (!pw) co_return fail(pw.error());

  // `version` and `status` hold values here: the secret was asked for only after both had
  // succeeded, and a failed secret has already returned.
  s.print(fmt::format("selftest passed: core {}, account {}, Safari readable {}; passwords helper {}", version->version,
                      status->account, status->safari.readable, pw->version));
  co_return 0;
}

}  // namespace vn::app
