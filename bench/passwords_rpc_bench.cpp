// One request's round trip through a service program's pipes, with each round trip timed and
// its median (p50) and 99th percentile (p99) reported in microseconds:
// - Echo: a line through /bin/cat, the floor any pipe protocol stands on (the anchor);
// - PasswordsPing: "ping" to vantrel-passwords (reader, queue, worker, answer writer);
// - CoreVersion: "version" to vantrel-core (its single-threaded loop);
// - LinkPing: "ping" to vantrel-passwords through the application's passwords link (queue,
//   writer thread, reader thread, the link's actor, the reply's reading), idle and, in demo mode,
//   with an "apply" in flight (the pings then pass the queue and are answered from the cache);
// and, in process over a real pipe pair:
// - InProcessEcho: a line echoed by a thread of this process (the in-process anchor);
// - CachedStatus: "status" answered from the cache by the reader while the worker is held.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/process.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/rpc.h"
#include "pw/registry/registry.h"
#include "pwlink/passwords_rpc.h"
#include "support/temp_dir.h"
#include "testing/pw/testconn.h"

namespace {

using namespace vn;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kWait{60000};

std::string BinDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string(); }

void Report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// Round trips of one line to a child process.
void RoundTrips(benchmark::State& state, std::vector<std::string> argv, const std::string& line) {
  ProcessOptions o;
  o.argv = std::move(argv);
  o.stdin_mode = o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = StdioMode::Null;
  auto p = Process::Start(o);
  if (!p) {
    state.SkipWithError(p.error().Message().c_str());
    return;
  }
  const std::string request = line + "\n";
  std::vector<double> us;
  for (auto _ : state) {
    auto start = Clock::now();
    if (p->WriteAll(request)) {
      state.SkipWithError("write failed");
      break;
    }
    auto answer = p->ReadLine(kWait);
    if (!answer || !*answer) {
      state.SkipWithError("no answer");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  p->CloseStdin();
  IgnoreError(p->Wait(kWait), "the program is killed when it outlives the benchmark");
  Report(state, us);
}

void Echo(benchmark::State& state) { RoundTrips(state, {"/bin/cat"}, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"); }
BENCHMARK(Echo)->UseRealTime();

void PasswordsPing(benchmark::State& state) {
  vn::testing::TempDir dir("vn-bench-pw");
  RoundTrips(state, {BinDir() + "/bin/vantrel-passwords", "--dir", dir.path(), "--api", "http://127.0.0.1:9", "rpc"},
             R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
}
BENCHMARK(PasswordsPing)->UseRealTime();

void CoreVersion(benchmark::State& state) {
  vn::testing::TempDir dir("vn-bench-core");
  RoundTrips(
      state,
      {BinDir() + "/bin/vantrel-core", "-dir", dir / "state", "-safari", dir / "safari", "-api", "http://127.0.0.1:9"},
      R"({"jsonrpc":"2.0","id":1,"method":"version"})");
}
BENCHMARK(CoreVersion)->UseRealTime();

// ---- through the passwords link

struct PingResultProbe {
  std::optional<bool> cached;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("cached", &PingResultProbe::cached));
};

// One call through the link, waited for.
template <class R>
Result<R> LinkCall(app::PasswordsRPC& link, std::string method, app::PasswordsRPC::Priority p) {
  std::promise<Result<R>> got;
  auto on = std::make_shared<app::InlineExecutor>();
  link.Call<R>(std::move(method), 600, std::nullopt, p, on, [&got](Result<R> r) { got.set_value(std::move(r)); });
  return got.get_future().get();
}

// Waits until an entry whose text holds `text` reaches the log.
bool WaitForEntry(const app::MemoryLogSink& log, std::string_view text) {
  for (size_t seen = 0;; seen++) {
    if (!log.WaitFor(seen + 1, kWait)) return false;
    if (log.Entries()[seen].text.find(text) != std::string::npos) return true;
  }
}

struct ApplyParams {
  std::string ruleId = "family";
  bool approve = false;
  bool retryBlocked = false;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ruleId", &ApplyParams::ruleId), json::Field("approve", &ApplyParams::approve),
                      json::Field("retryBlocked", &ApplyParams::retryBlocked));
};

void LinkPings(benchmark::State& state, bool busy) {
  ::signal(SIGPIPE, SIG_IGN);
  vn::testing::TempDir dir("vn-bench-pw");
  app::PasswordsRPC::Launch launch{BinDir() + "/bin/vantrel-passwords",
                                   {"--dir", dir.path(), "--api", "http://127.0.0.1:9", "rpc"}};
  if (busy) {
    // Demo mode with every demo operation 60 s long: "apply" of "family" stays in flight.
    launch = {
        "/usr/bin/env",
        {"VANTREL_PW_DEMO_LATENCY=60s", BinDir() + "/bin/vantrel-passwords", "--dir", dir.path(), "--demo", "rpc"}};
  }
  auto log = std::make_shared<app::MemoryLogSink>();
  auto link = app::PasswordsRPC::Make(launch, {.log = log});
  using P = app::PasswordsRPC::Priority;
  // The service answers a ping from its cache only once the worker has answered one, and only
  // while the worker runs something.
  if (auto first = LinkCall<PingResultProbe>(*link, "ping", P::kBackground); !first) {
    state.SkipWithError(first.error().Message().c_str());
    return;
  }
  std::promise<void> applied;
  if (busy) {
    auto on = std::make_shared<app::InlineExecutor>();
    link->Call<json::Value>("apply", ApplyParams{}, 3600, std::nullopt, P::kBackground, on,
                            [&applied](Result<json::Value>) { applied.set_value(); });
    // A ping written before the worker has taken the apply up waits behind the whole apply in
    // the service's queue, so the pings start once the demo account announces (on standard
    // error, forwarded to the log) that the apply's first operation waits.
    // (Once skipped, the timed loop below runs no round, and the link is still stopped.)
    if (!WaitForEntry(*log, "waits")) state.SkipWithError("the service never began the apply");
  }
  std::vector<double> us;
  for (auto _ : state) {
    auto start = Clock::now();
    auto r = LinkCall<PingResultProbe>(*link, "ping", P::kBackground);
    if (!r || (busy && r->cached != true)) {
      state.SkipWithError(r ? "a ping was not answered from the cache" : r.error().Message().c_str());
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::promise<void> stopped;
  link->Stop(nullptr, [&stopped] { stopped.set_value(); });
  stopped.get_future().wait();
  if (busy) applied.get_future().wait();  // failed by the stop
  Report(state, us);
}

void LinkPing(benchmark::State& state) { LinkPings(state, false); }
BENCHMARK(LinkPing)->UseRealTime();
void LinkPing_ApplyInFlight(benchmark::State& state) { LinkPings(state, true); }
BENCHMARK(LinkPing_ApplyInFlight)->UseRealTime();

// ---- in process

// A pipe pair: requests into one, answers out of the other.
struct Pipes {
  Pipes() {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    in_r = in[0], in_w = in[1], out_r = out[0], out_w = out[1];
  }
  ~Pipes() {
    for (int fd : {in_r, in_w, out_r, out_w})
      if (fd >= 0) ::close(fd);
  }
  bool Send(const std::string& line) {
    return ::write(in_w, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  // Reads up to the next line feed.
  bool Next() {
    for (;;) {
      if (size_t nl = buf.find('\n'); nl != std::string::npos) {
        buf.erase(0, nl + 1);
        return true;
      }
      char chunk[65536];
      ssize_t n = ::read(out_r, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
  }
  void CloseInput() {
    ::close(in_w);
    in_w = -1;
  }
  int in_r, in_w, out_r, out_w;
  std::string buf;
};

void TimedLines(benchmark::State& state, Pipes& pipes, const std::string& line) {
  std::vector<double> us;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!pipes.Send(line) || !pipes.Next()) {
      state.SkipWithError("no answer");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  Report(state, us);
}

void InProcessEcho(benchmark::State& state) {
  Pipes pipes;
  std::thread echo([&] {
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(pipes.in_r, chunk, sizeof chunk);
      if (n <= 0 || ::write(pipes.out_w, chunk, static_cast<size_t>(n)) != n) return;
    }
  });
  TimedLines(state, pipes, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"status\"}\n");
  pipes.CloseInput();
  echo.join();
}
BENCHMARK(InProcessEcho)->UseRealTime();

// Holds the worker in an account's Containers until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, open = false;
  Error Wait(const Context&) {
    std::unique_lock lock(mu);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    return Error();
  }
};

void CachedStatus(benchmark::State& state) {
  static Gate* gate = new Gate();
  static const bool registered = [] {
    pw::registry::Register("bench",
                           [](const pw::model::ConnectorConfig& cfg,
                              std::shared_ptr<pw::model::Secrets>) -> Result<std::shared_ptr<pw::model::Connector>> {
                             pw::testing::TestOptions o;
                             o.id = cfg.id;
                             auto c = pw::testing::NewTestConnector(o);
                             c->AddContainer("c1");
                             c->SetCallHook(pw::testing::Op::Containers,
                                            [](const Context& ctx) { return gate->Wait(ctx); });
                             return std::shared_ptr<pw::model::Connector>(c);
                           });
    return true;
  }();
  (void)registered;
  vn::testing::TempDir dir("vn-bench-pw");
  auto made = pw::service::NewApp(dir.path(), false, pw::service::Log([](std::string_view) {}));
  if (!made) {
    state.SkipWithError(made.error().Message().c_str());
    return;
  }
  pw::service::App& app = *made->app;
  // Two accounts and five rules, so the cached status has rows to carry.
  pw::model::Config config;
  for (int i = 0; i < 2; i++) {
    pw::model::ConnectorConfig c;
    c.id = "a" + std::to_string(i);
    c.kind = "bench";
    c.label = "Account " + std::to_string(i);
    config.connectors.push_back(c);
  }
  for (int i = 0; i < 5; i++) {
    pw::model::Rule r;
    r.id = "r" + std::to_string(i);
    r.name = "Rule " + r.id;
    r.source = {"a0", "c1"};
    r.target = {"a1", "c1"};
    r.mode = "mirror";
    config.rules.push_back(r);
  }
  app.settings.ReplaceConfig(std::move(config.connectors), std::move(config.rules), 0);
  Pipes pipes;
  Error served;
  std::thread server([&] {
    served = pw::service::ServeRPC(Context::Background(), app, rpc::FdReader(pipes.in_r), rpc::FdWriter(pipes.out_w));
  });
  pipes.Send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"status\"}\n");
  pipes.Next();
  pipes.Send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"listContainers\",\"params\":{\"connector\":\"a0\"}}\n");
  {
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->held; });
  }
  TimedLines(state, pipes, "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"status\"}\n");
  {
    std::lock_guard lock(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  }
  pipes.CloseInput();
  server.join();
  std::lock_guard lock(gate->mu);
  gate->held = gate->open = false;
}
BENCHMARK(CachedStatus)->UseRealTime();

}  // namespace
