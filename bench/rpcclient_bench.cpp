// The link to vantrel-core: `version` round trips through the client and the real program (p50
// and p99 over the run), beside the same request written to vantrel-core directly and to `cat`
// (an echo), both started by the same process layer and read back line by line on the calling
// thread; and 1,000 sequential calls beside 1,000 echoes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "appinfo/app_info.h"
#include "base/process.h"
#include "coreclient/rpc_core.h"

namespace {

using namespace vn;
using namespace vn::app;
using Clock = std::chrono::steady_clock;

const std::string kLine = R"({"jsonrpc":"2.0","id":1,"method":"version","params":{}})"
                          "\n";

// A state folder of the benchmark's own.
const std::string& StateDir() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path().string() + "/vn-rpcbench-XXXXXX";
    if (::mkdtemp(d.data()) == nullptr) std::abort();
    return d;
  }();
  return dir;
}

struct Core {
  Core()
      : client(RPCClient::Make({VN_CORE_BIN, {"--dir", StateDir() + "/state", "--safari", StateDir() + "/Safari"}},
                               {.log = std::make_shared<MemoryLogSink>(LogLevel::Fault)})),
        core(client, std::make_shared<InlineExecutor>()) {}
  ~Core() {
    std::promise<void> stopped;
    core.Stop([&] { stopped.set_value(); });
    stopped.get_future().wait();
  }
  bool Version() {
    std::promise<bool> got;
    core.Version([&](Result<std::string> r) { got.set_value(r.has_value()); });
    return got.get_future().get();
  }
  std::shared_ptr<RPCClient> client;
  RPCCore core;
};

// A program started by the process layer and spoken to line by line on this thread: `cat`
// echoes the request line; vantrel-core answers it (standard error discarded).
struct Direct {
  explicit Direct(std::vector<std::string> argv) {
    ProcessOptions o;
    o.argv = std::move(argv);
    o.stdin_mode = o.stdout_mode = StdioMode::Pipe;
    o.stderr_mode = StdioMode::Null;
    proc.emplace(std::move(*Process::Start(o)));
  }
  bool Echo() {
    if (proc->WriteAll(kLine)) return false;
    auto line = proc->ReadLine(std::chrono::seconds(10));
    return line && *line;
  }
  std::optional<Process> proc;
};

// Runs `once` per iteration and reports the median and the 99th percentile of its time.
template <class F>
void Percentiles(benchmark::State& state, F once) {
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!once()) state.SkipWithError("round trip failed");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_Version_RealCore(benchmark::State& state) {
  Core c;
  c.Version();  // started and warm
  Percentiles(state, [&] { return c.Version(); });
}
BENCHMARK(BM_Version_RealCore)->Iterations(2000)->UseRealTime();

// The client's own share: the same call through `cat`, which echoes the request line back as
// the answer (read as an empty answer: the round trip is the same).
void BM_Call_Cat(benchmark::State& state) {
  auto client = RPCClient::Make({"/bin/cat", {}}, {.log = std::make_shared<MemoryLogSink>(LogLevel::Fault)});
  RPCCore core(client, std::make_shared<InlineExecutor>());
  auto once = [&] {
    std::promise<bool> got;
    core.Version([&](Result<std::string> r) { got.set_value(!r && r.error().Message() == RPCClient::kEmptyAnswer); });
    return got.get_future().get();
  };
  once();
  Percentiles(state, once);
}
BENCHMARK(BM_Call_Cat)->Iterations(2000)->UseRealTime();

void BM_Version_RealCoreDirect(benchmark::State& state) {
  Direct core({VN_CORE_BIN, "--dir", StateDir() + "/state", "--safari", StateDir() + "/Safari"});
  core.Echo();
  Percentiles(state, [&] { return core.Echo(); });
}
BENCHMARK(BM_Version_RealCoreDirect)->Iterations(2000)->UseRealTime();

void BM_Echo_Cat(benchmark::State& state) {
  Direct cat({"/bin/cat"});
  Percentiles(state, [&] { return cat.Echo(); });
}
BENCHMARK(BM_Echo_Cat)->Iterations(2000)->UseRealTime();

void BM_1000Calls_RealCore(benchmark::State& state) {
  Core c;
  c.Version();
  for (auto _ : state) {
    for (int i = 0; i < 1000; i++) {
      if (!c.Version()) state.SkipWithError("call failed");
    }
  }
}
BENCHMARK(BM_1000Calls_RealCore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_1000Echoes_Cat(benchmark::State& state) {
  Direct cat({"/bin/cat"});
  for (auto _ : state) {
    for (int i = 0; i < 1000; i++) {
      if (!cat.Echo()) state.SkipWithError("echo failed");
    }
  }
}
BENCHMARK(BM_1000Echoes_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  IgnoreBrokenPipe();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(StateDir());
  return 0;
}
