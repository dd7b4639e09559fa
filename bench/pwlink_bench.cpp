// The application's passwords link: reading the reply of `plan` for the demo's "family" rule
// with 5,000 extra demo items (about 10,000 actions, about 1 MB), as the real vantrel-passwords
// sends it, beside a bare RapidJSON DOM parse of the same bytes.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "pwlink/wire.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace vn;
using namespace vn::app;

std::string BinDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string(); }

// The reply line of `plan` "family" from vantrel-passwords --demo with VANTREL_PW_DEMO_ITEMS=5000,
// after one `status`; empty when it could not be had.
const std::string& PlanReply() {
  static const std::string line = [] {
    vn::testing::TempDir dir("vn-bench-pwlink");
    ProcessOptions o;
    o.argv = {BinDir() + "/bin/vantrel-passwords", "--dir", dir.path(), "--demo", "rpc"};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
      if (!std::string_view(*e).starts_with("VANTREL_PW_DEMO_")) env.emplace_back(*e);
    }
    env.emplace_back("VANTREL_PW_DEMO_ITEMS=5000");
    o.env = env;
    o.stdin_mode = o.stdout_mode = StdioMode::Pipe;
    o.stderr_mode = StdioMode::Null;
    auto p = Process::Start(o);
    if (!p) return std::string();
    if (p->WriteAll("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"status\",\"params\":{}}\n"
                    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"plan\",\"params\":{\"ruleId\":\"family\"}}\n")) {
      return std::string();
    }
    p->CloseStdin();
    std::string plan;
    for (;;) {
      auto l = p->ReadLine(std::chrono::minutes(2));
      if (!l || !*l) break;
      if (AnswerID(**l) == 2) plan = std::move(**l);
    }
    IgnoreError(p->Wait(std::chrono::minutes(1)), "the program is killed when it outlives the benchmark");
    return plan;
  }();
  return line;
}

void BM_PlanReply(benchmark::State& state) {
  const std::string& line = PlanReply();
  if (line.empty()) {
    state.SkipWithError("no plan reply from vantrel-passwords");
    return;
  }
  size_t actions = 0;
  for (auto _ : state) {
    auto plan = ReadReply<RunPlan>(line, "plan");
    if (!plan) {
      state.SkipWithError(plan.error().Message().c_str());
      break;
    }
    actions = plan->actions ? plan->actions->size() : 0;
    benchmark::DoNotOptimize(plan);
  }
  state.counters["actions"] = static_cast<double>(actions);
  state.counters["bytes"] = static_cast<double>(line.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_PlanReply)->Unit(benchmark::kMillisecond);

void BM_PlanReply_RapidJSONAnchor(benchmark::State& state) {
  const std::string& line = PlanReply();
  if (line.empty()) {
    state.SkipWithError("no plan reply from vantrel-passwords");
    return;
  }
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(line.data(), line.size());
    if (d.HasParseError()) state.SkipWithError("does not parse");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_PlanReply_RapidJSONAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
