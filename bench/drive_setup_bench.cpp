// The scripted setup driver's create run (`vantrel-app --drive-setup`: the application's start,
// the setup flow with a picture per step, the first sync, the Safari pane and the summary),
// beside its anchor: the same account creation and first sync asked of vantrel-core directly
// over its pipe (newSecret, create, unlock, setSafariPath, sync, devices), on the same loopback
// account server. The driver's own share (settles, pictures, models) is the difference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/process.h"
#include "support/bound_server.h"
#include "support/temp_dir.h"

namespace {

using namespace vn;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child that ends early must not end the benchmark with SIGPIPE.
const bool kPipesIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

constexpr int kPowBits = 8;

vn::testing::AccountServer& Server() {
  static std::unique_ptr<vn::testing::AccountServer> server = [] {
    vn::testing::ServerOptions o;
    o.pow_bits = kPowBits;
    auto s = vn::testing::StartBoundServer(o);
    if (!s) std::abort();
    return s;
  }();
  return *server;
}

// A computer of its own for one iteration: a Safari folder with the sample bookmarks, a home.
struct BenchMac {
  vn::testing::TempDir dir{"vn-drive-bench"};
  BenchMac() {
    for (const char* d : {"home", "config", "run", "tmp", "Safari"}) fs::create_directories(dir / d);
    fs::permissions(dir / "run", fs::perms::owner_all);
    fs::copy_file(VN_BENCH_SAFARI, dir / "Safari/Bookmarks.plist");
  }
};

bool DriveOnce(const BenchMac& mac) {
  ProcessOptions o;
  o.argv = {VN_APP_BIN, "--drive-setup", mac.dir / "out"};
  o.env = {"HOME=" + mac.dir / "home",
           "XDG_CONFIG_HOME=" + mac.dir / "config",
           "XDG_RUNTIME_DIR=" + mac.dir / "run",
           "TMPDIR=" + mac.dir / "tmp",
           "PATH=/usr/bin:/bin",
           std::string("VANTREL_CORE_BIN=") + VN_CORE_BIN,
           "VANTREL_API=" + Server().BaseURL(),
           "VANTREL_POW=" + std::to_string(kPowBits),
           "VANTREL_DIR=" + mac.dir / "state",
           "VANTREL_DRIVE_SAFARI=" + mac.dir / "Safari"};
  for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* x = std::getenv(v)) o.env->push_back(std::string(v) + "=" + x);
  }
  o.stdout_mode = StdioMode::Null;
  o.stderr_mode = StdioMode::Null;
  Result<Process> p = Process::Start(o);
  if (!p) return false;
  Result<ExitStatus> status = p->Wait(300s);
  return status && status->Success();
}

// One request line to vantrel-core and its result; nothing on an error answer.
std::optional<json::Value> Ask(Process& core, int64_t id, const std::string& method, const std::string& params) {
  const std::string line =
      R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}\n";
  if (core.WriteAll(line)) return std::nullopt;
  Result<std::optional<std::string>> answer = core.ReadLine(300s);
  if (!answer || !*answer) return std::nullopt;
  Result<json::Value> v = json::Parse(**answer);
  if (!v) return std::nullopt;
  const json::Value* result = v->Find("result");
  if (result == nullptr) return std::nullopt;
  return *result;
}

std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendQuoted(out, s);
  return out;
}

bool CreateAndSyncOnce(const BenchMac& mac) {
  ProcessOptions o;
  o.argv = {VN_CORE_BIN,        "--dir", mac.dir / "state",        "--api",
            Server().BaseURL(), "--pow", std::to_string(kPowBits), "--safari",
            mac.dir / "Safari"};
  o.stdin_mode = StdioMode::Pipe;
  o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = StdioMode::Null;
  Result<Process> core = Process::Start(o);
  if (!core) return false;
  int64_t id = 0;
  std::optional<json::Value> secret = Ask(*core, ++id, "newSecret", "{}");
  if (!secret || secret->Find("words") == nullptr) return false;
  std::string phrase;
  for (const json::Value& w : secret->Find("words")->items()) phrase += (phrase.empty() ? "" : " ") + w.AsString();
  std::optional<json::Value> created = Ask(*core, ++id, "create", R"({"secret":)" + Quoted(phrase) + "}");
  if (!created || created->Find("device") == nullptr) return false;
  Result<std::string> device = json::Encode(*created->Find("device"));
  if (!device) return false;
  bool ok = Ask(*core, ++id, "unlock", R"({"device":)" + *device + "}").has_value() &&
            Ask(*core, ++id, "setSafariPath", R"({"path":)" + Quoted(mac.dir / "Safari") + "}").has_value() &&
            Ask(*core, ++id, "sync", "{}").has_value() && Ask(*core, ++id, "devices", "{}").has_value();
  core->CloseStdin();
  Result<ExitStatus> status = core->Wait(60s);
  return ok && status && status->Success();
}

void DriveSetupCreateRun(benchmark::State& state) {
  Server();
  for (auto _ : state) {
    BenchMac mac;  // its making and removal are not the run's
    const auto start = std::chrono::steady_clock::now();
    if (!DriveOnce(mac)) state.SkipWithError("the create run failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(DriveSetupCreateRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void CoreCreateAndFirstSyncAnchor(benchmark::State& state) {
  Server();
  for (auto _ : state) {
    BenchMac mac;
    const auto start = std::chrono::steady_clock::now();
    if (!CreateAndSyncOnce(mac)) state.SkipWithError("create and sync failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(CoreCreateAndFirstSyncAnchor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
