// The Connect connector's listing against the fake Connect server on loopback, where every item
// fetch costs 2 ms more (outside the server's lock, as a real server's work would be):
//  - a cold List of 5,000 changed items with 4 fetches in flight beside the same with 1 (goal:
//    at least 3.5x faster);
//  - a warm List of the same vault (goal: no request);
//  - the outside anchor: 1Password's own Connect client (npm, installed by ./run bench) reading
//    the same 5,000 items one by one from the same server.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/json/json.h"
#include "base/process.h"
#include "pw/connector/onepassword-connect/connector.h"
#include "pw/connector/onepassword-connect/fakeserver.h"

namespace {

namespace oc = vn::pw::opconnect;

constexpr int kItems = 5000;
constexpr auto kItemCost = std::chrono::milliseconds(2);
constexpr const char* kToken = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJiZW5jaCJ9.c2ln";

std::string ItemText(int i) {
  std::string n = std::to_string(i);
  return R"({"id":"item)" + n + R"(","title":"Account )" + n +
         R"(","vault":{"id":"family"},"category":"LOGIN","version":2,"updatedAt":"2026-01-01T00:00:00Z",)"
         R"("tags":["work"],"urls":[{"href":"https://login.example)" +
         n +
         R"(.com","primary":true}],"sections":[{"id":"add more"},{"id":"s1","label":"Security"}],)"
         R"("fields":[{"id":"username","purpose":"USERNAME","type":"STRING","value":"user)" +
         n + R"(@example.com"},{"id":"password","purpose":"PASSWORD","type":"CONCEALED","value":"horse )" + n +
         R"("},{"id":"TOTP_a","type":"OTP","label":"one-time password","section":{"id":"add more"},)"
         R"("value":"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP"},{"id":"q1","type":"CONCEALED","label":"first pet",)"
         R"("section":{"id":"s1"},"value":"rex"}]})";
}

// The fake server with 5,000 items behind a listener that makes each item GET cost 2 ms.
struct Slow {
  oc::FakeServer fake{kToken};
  httplib::Server http;
  std::thread thread;
  int port = 0;
  Slow() {
    fake.AddVault("family", "Family");
    for (int i = 0; i < kItems; i++) fake.PutItem("family", ItemText(i));
    http.set_tcp_nodelay(true);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "GET" && req.path.find("/items/") != std::string::npos) std::this_thread::sleep_for(kItemCost);
      oc::FakeResponse out = fake.Serve({req.method, req.path, req.get_header_value("Authorization"), req.body});
      res.status = out.status;
      res.set_content(out.body, "application/json");
    };
    http.Get(R"(.*)", handler);
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
  }
  ~Slow() {
    http.stop();
    thread.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port); }
};

Slow& Server() {
  static Slow* s = new Slow();
  return *s;
}

std::shared_ptr<oc::Connector> Open() {
  auto secrets = std::make_shared<vn::pw::model::MemSecrets>();
  vn::IgnoreError(secrets->Set("c", "token", kToken), "an in-memory store does not fail");
  vn::pw::model::ConnectorConfig cfg;
  cfg.id = "c";
  cfg.connect_url = Server().URL();
  return *oc::Connector::New(cfg, secrets);
}

void BM_ColdList(benchmark::State& state) {
  for (auto _ : state) {
    auto c = Open();
    c->SetParallel(static_cast<int>(state.range(0)));
    auto items = c->List(vn::Context::Background(), "family");
    if (!items || items->size() != kItems) state.SkipWithError("listing failed");
    state.counters["requests"] = static_cast<double>(c->Requests());
  }
  state.counters["items"] = kItems;
}
BENCHMARK(BM_ColdList)
    ->Arg(4)
    ->Arg(1)
    ->ArgName("inFlight")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WarmList(benchmark::State& state) {
  auto c = Open();
  if (!c->List(vn::Context::Background(), "family")) state.SkipWithError("listing failed");
  int64_t before = c->Requests();
  for (auto _ : state) {
    auto items = c->List(vn::Context::Background(), "family");
    benchmark::DoNotOptimize(items);
  }
  state.counters["requests"] = static_cast<double>(c->Requests() - before);
}
BENCHMARK(BM_WarmList)->Unit(benchmark::kMillisecond);

// 1Password's client reading the vault one item at a time; the time is what the script measured.
void BM_AnchorJSClientOneByOne(benchmark::State& state) {
  const std::string dir = std::string(VN_BENCH_DIR) + "/../tests/pw/connector/onepassword-connect/peer";
  for (auto _ : state) {
    vn::ProcessOptions o;
    o.argv = {"/usr/bin/node", dir + "/peer.js", "fetch", Server().URL(), kToken, "family"};
    o.stdout_mode = vn::StdioMode::Pipe;
    auto p = vn::Process::Start(o);
    if (!p) {
      state.SkipWithError("node not started");
      break;
    }
    auto out = p->ReadAllStdout(std::chrono::minutes(5));
    vn::IgnoreError(p->Wait(std::chrono::seconds(10)), "the output tells");
    auto v = out ? vn::json::Parse(*out) : vn::Result<vn::json::Value>(vn::Unexpected(out.error()));
    const vn::json::Value* ms = v ? v->Find("ms") : nullptr;
    if (!ms) {
      state.SkipWithError("the peer script failed (is it installed? ./run bench runs npm ci)");
      break;
    }
    state.SetIterationTime(ms->AsDouble().value_or(0) / 1000.0);
  }
}
BENCHMARK(BM_AnchorJSClientOneByOne)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
