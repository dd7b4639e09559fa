// connectStatus's own cost beside its anchor in the same run: the local Connect host's status
// (`docker info`, `docker ps` of the fake docker and one heartbeat to a fake Connect server on
// loopback) against two bare runs of the same fake program. Goal: the status at most 1.5x the
// anchor.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/context.h"
#include "base/process.h"
#include "cmd/vn-passwords/connect.h"
#include "pw/connector/onepassword-connect/fakeserver.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace {

namespace svc = vn::pw::service;

struct Setup {
  vn::testing::TempDir dir{"vn-connectbench"};
  vn::pw::opconnect::FakeServer srv{"tok"};
  std::string url;
  Setup() {
    ::mkdir((dir / "bin").c_str(), 0700);
    ::mkdir((dir / "connect").c_str(), 0700);
    if (::symlink(VN_FAKEDOCKER_BIN, (dir / "bin/docker").c_str()) != 0) std::abort();
    vn::testing::WriteText(dir / "bin/fakedocker.json", R"({"ps":["running","running"]})");
    auto port = srv.Listen("127.0.0.1", 0);
    if (!port) std::abort();
    url = "http://127.0.0.1:" + std::to_string(*port);
  }
};

void BM_ConnectStatus(benchmark::State& state) {
  Setup s;
  svc::ConnectSettings c;
  c.dir = s.dir / "connect";
  c.docker = {s.dir / "bin/docker"};
  c.heartbeat_url = s.url;
  auto host = std::make_shared<svc::ConnectHost>(std::move(c));
  for (auto _ : state) {
    svc::ConnectStatusResult r = host->Status(vn::Context::Background(), s.url);
    if (!r.docker.running || r.containers_running != 2 || !r.reachable) state.SkipWithError("status incomplete");
  }
}
BENCHMARK(BM_ConnectStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same two runs of the fake program, started bare.
void BM_TwoBareRuns(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"info", "--format", "{{.ServerVersion}}"},
          std::vector<std::string>{"ps", "-a", "--filter", "label=com.docker.compose.project=vantrel-connect",
                                   "--format", "{{.State}}"}}) {
      vn::RunSpec r;
      r.argv = {s.dir / "bin/docker"};
      r.argv.insert(r.argv.end(), args.begin(), args.end());
      r.dir = s.dir / "connect";
      auto ran = vn::RunProgram(vn::Context::Background(), r);
      if (!ran || !ran->status.Success()) state.SkipWithError("run failed");
    }
  }
}
BENCHMARK(BM_TwoBareRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
