// One background pass of the passwords model over 2,000 enabled rules through a link that
// answers every "apply" at once with nothing to do: the queue's merge, taking each rule off the
// front, its place in the pass, its run track, outcome and lines. Beside it, the anchor: the
// same number of rules merely copied into a vector of ids and walked once, the least any pass
// must do. Reported per rule (items = rules). Goal: under 50 µs per rule, and a per-rule time
// that does not grow with the number of rules (the 500-rule run beside the 2,000-rule one).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "coreclient/messages.h"
#include "model/passwords_model.h"
#include "refusing_service.h"
#include "runtime/main_executor.h"
#include "runtime/scheduler.h"

namespace {

using namespace vn;
using namespace vn::app;

MainExecutor& Exec() {
  static auto* exec = new std::shared_ptr<MainExecutor>(std::make_shared<MainExecutor>());
  return **exec;
}

std::string StatusText(int rules) {
  std::string s = R"({"version":"bench","dir":"/bench","demo":false,"stateReady":true,"pollSeconds":300,)"
                  R"("connectors":[{"id":"a","kind":"bitwarden","label":"A","status":"ok"}],"rules":[)";
  for (int r = 0; r < rules; r++) {
    if (r > 0) s += ",";
    s += R"({"id":"rule)" + std::to_string(r) + R"(","name":"Rule )" + std::to_string(r) +
         R"(","source":{"connector":"a","container":"x"},"target":{"connector":"a","container":"y"},)"
         R"("mode":"mirror","enabled":true})";
  }
  return s + "]}";
}

class InstantService final : public bench::RefusingService {
 public:
  explicit InstantService(int rules) : status(StatusText(rules)) {}
  std::string status;
  int64_t applies = 0;
  void Status(bool, Priority, Done<StatusResult> done) override {
    done(json::Decode<StatusResult>(status, kWireDecode));
  }
  void ApplyQueued(const std::string&, const std::string&, bool, pwparams::Pass, Priority,
                   Done<ApplyResponse> done) override {
    applies++;
    done(ApplyResponse{});
  }
  void Ping(Done<PingResult> done) override { done(PingResult{}); }
  void SyncVault(Priority, Done<VaultInfo> done) override { done(VaultInfo{}); }
};

void PasswordsPass(benchmark::State& state) {
  const int rules = static_cast<int>(state.range(0));
  std::shared_ptr<MainExecutor> exec(&Exec(), [](MainExecutor*) {});
  auto service = std::make_shared<InstantService>(rules);
  FixedClock clock{Time::FromUnix(1'773'144'000)};
  LogOnlyNotifier notifier{Logger(std::make_shared<MemoryLogSink>(LogLevel::Error))};
  PasswordsModel::Deps d;
  d.exec = exec;
  d.scheduler = std::make_shared<FakeScheduler>(Exec());
  d.clock = &clock;
  d.log = std::make_shared<MemoryLogSink>(LogLevel::Error);
  d.make_service = [service](bool) -> Result<std::shared_ptr<PasswordsService>> { return service; };
  d.notifier = [&notifier]() -> Notifier& { return notifier; };
  d.paused = [] { return true; };
  auto model = std::make_shared<PasswordsModel>(std::move(d));
  auto run = [](Async<void> task) {
    bool done = false;
    auto wrap = [](Async<void> t, bool* d) -> Async<void> {
      co_await t;
      *d = true;
    };
    Spawn(Exec(), wrap(std::move(task), &done));
    while (!done) Exec().RunPending();
  };
  run(model->Start(std::nullopt, true));
  model->CancelPollLoop();
  for (auto _ : state) run(model->SyncAll(false));
  if (service->applies != static_cast<int64_t>(rules) * state.iterations())
    state.SkipWithError("the pass did not run every rule");
  state.SetItemsProcessed(state.iterations() * rules);
  model->Stop();
  Exec().RunPending();
}
BENCHMARK(PasswordsPass)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// The anchor: the ids of the rules copied and walked once.
void IdsWalked(benchmark::State& state) {
  const int rules = static_cast<int>(state.range(0));
  std::vector<std::string> ids;
  for (int r = 0; r < rules; r++) ids.push_back("rule" + std::to_string(r));
  for (auto _ : state) {
    std::vector<std::string> copy = ids;
    size_t n = 0;
    for (const std::string& id : copy) n += id.size();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * rules);
}
BENCHMARK(IdsWalked)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
