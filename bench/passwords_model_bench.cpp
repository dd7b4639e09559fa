// The passwords model's refresh of a status with 50 rules and 20 accounts through a link that
// answers at once: reading the answer into its records, indexing it by rule and account,
// storing it (two statuses take turns, so every store is a change that observers hear of) and
// checking the selection. Beside it, the anchor: a bare RapidJSON parse of the same bytes.
// Goal: the model's own share (Refresh minus DecodeOnly, the link's reading of the same bytes
// into the records) under the anchor's time.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "coreclient/messages.h"
#include "model/passwords_model.h"
#include "refusing_service.h"
#include "runtime/main_executor.h"
#include "runtime/scheduler.h"

namespace {

using namespace vn;
using namespace vn::app;

constexpr int kAccounts = 20;
constexpr int kRules = 50;

std::string StatusText(int poll_seconds) {
  std::string s = R"({"version":"bench","dir":"/bench","demo":false,"stateReady":true,"pollSeconds":)" +
                  std::to_string(poll_seconds) + R"(,"connectors":[)";
  for (int i = 0; i < kAccounts; i++) {
    if (i > 0) s += ",";
    s +=
        R"({"id":"acct)" + std::to_string(i) + R"(","kind":"bitwarden","label":"Account )" + std::to_string(i) +
        R"(","status":"ok","secrets":["token"],"deleteActions":["archive","trash"],"lastWrite":"2026-03-10T12:00:00.123Z"})";
  }
  s += R"(],"rules":[)";
  for (int r = 0; r < kRules; r++) {
    if (r > 0) s += ",";
    const std::string src = "acct" + std::to_string(r % kAccounts);
    const std::string dst = "acct" + std::to_string((r + 1) % kAccounts);
    s += R"({"id":"rule)" + std::to_string(r) + R"(","name":"Rule )" + std::to_string(r) +
         R"(","source":{"connector":")" + src + R"(","container":"vault-a"},"target":{"connector":")" + dst +
         R"(","container":"vault-b"},"mode":"mirror","filter":{"types":["login","note"],"tags":["work"]},)"
         R"("enabled":true,"deletePropagation":true,"deleteAction":"archive",)"
         R"("lastRun":"2026-03-10T12:00:00Z","lastChecked":"2026-03-10T12:05:00.5Z","lastFailed":1,"links":400,)"
         R"("blocked":[{"connector":")" +
         dst +
         R"(","container":"vault-b","side":"target","count":3,"attempts":2,"error":"HTTP 403",)"
         R"("until":"2026-03-10T13:00:00Z"}]})";
  }
  s += R"(],"vault":{"open":true,"enabled":true,"items":12,"pending":false}})";
  return s;
}

MainExecutor& Exec() {
  static auto* exec = new std::shared_ptr<MainExecutor>(std::make_shared<MainExecutor>());
  return **exec;
}

// Answers "status" at once with one of two texts in turn, read as the link reads it.
class InstantService final : public bench::RefusingService {
 public:
  std::string texts[2] = {StatusText(300), StatusText(600)};
  int turn = 0;
  bool failed = false;
  void Status(bool, Priority, Done<StatusResult> done) override {
    Result<StatusResult> r = json::Decode<StatusResult>(texts[turn], kWireDecode);
    turn ^= 1;
    if (!r) failed = true;
    done(std::move(r));
  }
};

struct Fixture {
  Fixture() {
    std::shared_ptr<MainExecutor> exec(&Exec(), [](MainExecutor*) {});
    PasswordsModel::Deps d;
    d.exec = exec;
    d.scheduler = std::make_shared<FakeScheduler>(Exec());
    d.clock = &clock;
    d.log = std::make_shared<MemoryLogSink>(LogLevel::Error);
    d.make_service = [this](bool) -> Result<std::shared_ptr<PasswordsService>> { return service; };
    d.notifier = [this]() -> Notifier& { return notifier; };
    d.paused = [] { return true; };
    model = std::make_shared<PasswordsModel>(std::move(d));
    bool started = false;
    auto task = [](PasswordsModel* m, bool* done) -> Async<void> {
      auto start = m->Start(std::nullopt, true);
      co_await start;
      *done = true;
    };
    Spawn(Exec(), task(model.get(), &started));
    while (!started) Exec().RunPending();
    model->selection = SettingsPane{SettingsPane::Kind::kRule, "rule7"};
    model->changes.OnChanged([this] { changes++; });
  }
  FixedClock clock{Time::FromUnix(1'773'144'000)};
  LogOnlyNotifier notifier{Logger(std::make_shared<MemoryLogSink>(LogLevel::Error))};
  std::shared_ptr<InstantService> service = std::make_shared<InstantService>();
  std::shared_ptr<PasswordsModel> model;
  int64_t changes = 0;
};

Fixture& Get() {
  static Fixture* f = new Fixture();
  return *f;
}

void PasswordsRefresh(benchmark::State& state) {
  Fixture& f = Get();
  for (auto _ : state) {
    bool done = false;
    auto task = [](PasswordsModel* m, bool* d) -> Async<void> {
      auto refresh = m->Refresh(PasswordsRPC::Priority::kBackground, false);
      co_await refresh;
      *d = true;
    };
    Spawn(Exec(), task(f.model.get(), &done));
    while (!done) Exec().RunPending();
    Exec().RunPending();
  }
  if (f.service->failed || f.model->phase.get() != PasswordsPhase::kReady || f.model->rule("rule49") == nullptr ||
      f.model->selection.get() != std::optional<SettingsPane>(SettingsPane{SettingsPane::Kind::kRule, "rule7"}))
    state.SkipWithError("the refresh did not read the status");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.service->texts[0].size()));
}

void PasswordsRefreshRapidJSONAnchor(benchmark::State& state) {
  const std::string text = StatusText(300);
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The link's own reading of the same bytes into the records, which the refresh includes.
void PasswordsRefreshDecodeOnly(benchmark::State& state) {
  const std::string text = StatusText(300);
  for (auto _ : state) {
    Result<StatusResult> r = json::Decode<StatusResult>(text, kWireDecode);
    if (!r) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(PasswordsRefresh);
BENCHMARK(PasswordsRefreshDecodeOnly);
BENCHMARK(PasswordsRefreshRapidJSONAnchor);

}  // namespace
