// What a view of the passwords side computes on one draw: the overall health and line, and every
// rule's health and status line, for 1,000 rules over 50 accounts, beside the same for 100 rules
// in the same run (the anchor: growth from 100 to 1,000 should be linear, 10 times). The rules
// are in a mix of states: up to date, failed, refusing writes, held for approval, declined,
// switched off, never checked, queued and one running, with some accounts locked.
// Goal: under 2 ms at 1,000 rules (a frame is 16.7 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "coreclient/messages.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "runtime/scheduler.h"

namespace {

using namespace vn;
using namespace vn::app;

constexpr int kAccounts = 50;

std::string StatusText(int rules) {
  std::string s = R"({"version":"bench","dir":"/bench","demo":false,"stateReady":true,"connectors":[)";
  for (int i = 0; i < kAccounts; i++) {
    if (i > 0) s += ",";
    const bool locked = i % 10 == 9;
    s += R"({"id":"acct)" + std::to_string(i) + R"(","kind":"bitwarden","label":"Account )" + std::to_string(i) +
         R"(","status":")" + (locked ? "locked" : "ok") + R"(","lastWrite":"2026-03-10T11:00:00Z"})";
  }
  s += R"(,{"id":"own","kind":"vantrel","label":"","status":"ok"}],"rules":[)";
  for (int r = 0; r < rules; r++) {
    if (r > 0) s += ",";
    const std::string src = "acct" + std::to_string(r % kAccounts);
    std::string extra;
    switch (r % 8) {
      case 0:
        extra = R"(,"lastRun":"2026-03-10T11:00:00Z","lastChecked":"2026-03-10T11:30:00Z","links":40)";
        break;
      case 1:
        extra = R"(,"lastFailed":2,"lastRun":"2026-03-09T11:00:00Z")";
        break;
      case 2:
        extra = R"(,"blocked":[{"connector":"own","container":"v","count":3,"error":"HTTP 403",)"
                R"("until":"2026-03-10T13:00:00Z","tried":"2026-03-10T11:00:00Z"}])";
        break;
      case 3:
        extra = R"(,"held":{"fingerprint":"f","reason":"many deletes","changes":9,"since":"2026-03-10T11:00:00Z"})";
        break;
      case 4:
        extra = R"(,"held":{"fingerprint":"f","reason":"r","changes":1,"declined":"2026-03-09T12:00:00Z"})";
        break;
      default:
        break;  // never checked
    }
    s += R"({"id":"rule)" + std::to_string(r) + R"(","name":"Rule )" + std::to_string(r) +
         R"(","source":{"connector":")" + src +
         R"(","container":"vault-a"},"target":{"connector":"own",)"
         R"("container":"v"},"mode":"mirror","enabled":)" +
         (r % 8 == 7 ? "false" : "true") + extra + "}";
  }
  return s + "]}";
}

MainExecutor& Exec() {
  static auto* exec = new std::shared_ptr<MainExecutor>(std::make_shared<MainExecutor>());
  return **exec;
}

struct Fixture {
  explicit Fixture(int rules) {
    std::shared_ptr<MainExecutor> exec(&Exec(), [](MainExecutor*) {});
    PasswordsModel::Deps d;
    d.exec = exec;
    d.scheduler = std::make_shared<FakeScheduler>(Exec());
    d.clock = &clock;
    d.log = std::make_shared<MemoryLogSink>(LogLevel::Error);
    d.make_service = [](bool) -> Result<std::shared_ptr<PasswordsService>> {
      return Unexpected(MakePasswordsError(-1, "not in this benchmark"));
    };
    d.notifier = [this]() -> Notifier& { return notifier; };
    d.paused = [] { return true; };
    d.locale = "en_US";
    model = std::make_shared<PasswordsModel>(std::move(d));
    Result<StatusResult> s = json::Decode<StatusResult>(StatusText(rules), kWireDecode);
    if (!s) return;
    model->Preview(std::move(*s));
    // Outcomes for a share of the rules, one running and a few queued.
    std::map<std::string, RuleOutcome> outcomes;
    for (int r = 0; r < rules; r += 5) {
      RuleOutcome o;
      o.kind = r % 10 == 0 ? RuleOutcome::Kind::kApplied : RuleOutcome::Kind::kNothingToDo;
      o.date = clock.Now();
      o.written = std::map<std::string, int64_t>{{"create", 202}, {"update", 2}};
      outcomes["rule" + std::to_string(r)] = o;
    }
    model->outcomes = std::move(outcomes);
    model->rule_activity = {
        {"rule6", RuleActivity::kRunning}, {"rule13", RuleActivity::kQueued}, {"rule21", RuleActivity::kQueued}};
    model->runner_active = true;
    model->pass_total = rules;
    model->pass_done = 3;
    Exec().RunPending();
    ok = model->rule("rule" + std::to_string(rules - 1)) != nullptr;
  }
  FixedClock clock{Time::FromUnix(1'773'144'000)};
  LogOnlyNotifier notifier{Logger(std::make_shared<MemoryLogSink>(LogLevel::Error))};
  std::shared_ptr<PasswordsModel> model;
  bool ok = false;
};

void PasswordsHealthDraw(benchmark::State& state) {
  static Fixture* small = new Fixture(100);
  static Fixture* large = new Fixture(1000);
  Fixture& f = state.range(0) == 100 ? *small : *large;
  if (!f.ok) {
    state.SkipWithError("the status was not read");
    return;
  }
  size_t chars = 0;
  for (auto _ : state) {
    Health overall = f.model->OverallHealth();
    std::string line = f.model->OverallLine();
    chars = line.size();
    for (const RuleStatus& r : f.model->status.get()->rules) {
      Health h = f.model->health(r);
      std::string s = f.model->StatusLine(r);
      chars += s.size();
      benchmark::DoNotOptimize(h);
      benchmark::DoNotOptimize(s);
    }
    benchmark::DoNotOptimize(overall);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["chars"] = static_cast<double>(chars);
}

BENCHMARK(PasswordsHealthDraw)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
