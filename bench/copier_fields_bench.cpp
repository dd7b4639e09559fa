// The old-copier-fields section while a cleanup runs: each second the poller asks the service for
// the cleanup's progress and the section draws the answer, with a count of 100 vaults listed
// below. One iteration is one answer, from the scheduler's second up to the painted frame. The
// anchor, in the same run: the same road (the scheduler's second, the model's "ping", the answer)
// ending in a bare progress bar and label. The link's own cost of a "ping" past a busy request is
// passwords_rpc_bench's. Goal: the section under one frame (16.7 ms) per answer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "model/copier_fields.h"
#include "model/notifier.h"
#include "model/passwords_model.h"
#include "refusing_service.h"
#include "runtime/main_executor.h"
#include "runtime/scheduler.h"
#include "settings/copier_fields_section.h"
#include "settings_window_fixture.h"

namespace {

using namespace vn;
using namespace vn::app;

constexpr int kCopierBenchVaults = 100;

std::string CopierBenchStatus() {
  return R"({"version":"bench","dir":"/bench","demo":false,"stateReady":true,"pollSeconds":300,)"
         R"("connectors":[{"id":"bw","kind":"bitwarden","label":"Work Bitwarden","status":"ok"}],"rules":[]})";
}

std::string CopierBenchPreview() {
  std::string s = R"({"connector":"bw","with":)" + std::to_string(kCopierBenchVaults * 3) + R"(,"containers":[)";
  for (int i = 0; i < kCopierBenchVaults; i++) {
    if (i > 0) s += ",";
    s += R"({"id":"v)" + std::to_string(i) + R"(","name":"Shared vault )" + std::to_string(i) +
         R"(","items":40,"with":3,"locked":)" + std::to_string(i % 2) + "}";
  }
  return s + "]}";
}

// Answers the status and the count at once, holds the cleanup until told, and answers each
// "ping" with the cleanup's next step.
class CopierBenchService final : public bench::RefusingService {
 public:
  int64_t pings = 0;
  void Status(bool, Priority, Done<StatusResult> done) override {
    done(json::Decode<StatusResult>(CopierBenchStatus(), kWireDecode));
  }
  void Ping(Done<PingResult> done) override {
    pings++;
    PingResult r;
    CoreBusy busy;
    busy.method = "cleanForeignFields";
    RuleProgress p;
    p.ruleId = "cleanup-copier-fields";
    p.phase = "applying";
    p.total = 4000;
    p.done = pings % 4000;
    p.failed = pings % 7;
    busy.progress = p;
    r.busy = busy;
    done(std::move(r));
  }
  void SyncVault(Priority, Done<VaultInfo> done) override { done(VaultInfo{}); }
  void ForeignFieldsPreview(const std::string&, Done<ForeignPreview> done) override {
    done(json::Decode<ForeignPreview>(CopierBenchPreview(), kWireDecode));
  }
  void CleanForeignFields(const std::string&, const std::string&, Done<CopierCleanupResult> done) override {
    held_ = std::move(done);
  }
  // Ends the held cleanup.
  void Finish() {
    if (held_) held_(CopierCleanupResult{});
    held_ = nullptr;
  }

 private:
  Done<CopierCleanupResult> held_;
};

struct CopierBenchModel {
  std::shared_ptr<CopierBenchService> service = std::make_shared<CopierBenchService>();
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(*MainExecutor::Shared());
  std::shared_ptr<LogOnlyNotifier> notifier =
      std::make_shared<LogOnlyNotifier>(Logger(std::make_shared<MemoryLogSink>(LogLevel::Error)));
  std::shared_ptr<PasswordsModel> model;

  CopierBenchModel() {
    PasswordsModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.scheduler = scheduler;
    d.log = std::make_shared<MemoryLogSink>(LogLevel::Error);
    d.make_service = [s = service](bool) -> Result<std::shared_ptr<PasswordsService>> { return s; };
    d.notifier = [n = notifier]() -> Notifier& { return *n; };
    d.paused = [] { return true; };
    d.locale = "en_US";
    model = std::make_shared<PasswordsModel>(std::move(d));
    bool started = false;
    auto start = [](PasswordsModel* m, bool* done) -> Async<void> {
      auto s = m->Start(std::nullopt, true);
      co_await s;
      *done = true;
    };
    Spawn(*MainExecutor::Shared(), start(model.get(), &started));
    while (!started) vn::app::bench::Settle();
    model->CancelPollLoop();
  }
  ~CopierBenchModel() {
    model->Stop();
    vn::app::bench::Settle(2);
  }
  // One second on the scheduler and the work it brings, up to the painted frame.
  void Second() {
    scheduler->Advance(std::chrono::seconds(1));
    vn::app::bench::Settle(2);
  }
};

void CopierSectionRedrawPerAnswer(benchmark::State& state) {
  CopierBenchModel m;
  CopierFieldsSection section(*m.model->connector("bw"), *m.model, m.scheduler, *MainExecutor::Shared());
  section.resize(870, 720);
  section.show();
  section.Check();
  while (section.checking()) vn::app::bench::Settle();
  if (!section.preview() || section.vault_rows().size() != static_cast<size_t>(kCopierBenchVaults)) {
    state.SkipWithError("the count is not listed");
    return;
  }
  section.Clean(section.preview()->containers[1]);
  vn::app::bench::Settle(2);
  int redraws = 0;
  section.redrawn = [&redraws](CopierFieldsSection&) { redraws++; };
  for (auto _ : state) m.Second();
  if (redraws < static_cast<int>(state.iterations())) state.SkipWithError("an answer was not drawn");
  section.redrawn = nullptr;
  m.service->Finish();
  while (section.running()) vn::app::bench::Settle();
}
BENCHMARK(CopierSectionRedrawPerAnswer)->Unit(benchmark::kMillisecond);

// The anchor: the same poll road ending in a bare bar and label.
Async<void> CopierBarePoller(PasswordsModel* model, Scheduler* scheduler, QProgressBar* bar, QLabel* line) {
  for (;;) {
    auto wait = scheduler->Sleep(std::chrono::seconds(1));
    if (!co_await wait) co_return;
    auto poll = model->CopierCleanupProgress();
    std::optional<RuleProgress> p = co_await poll;
    if (!p) continue;
    bar->setValue(CopierBarValue(*p));
    line->setText(QString::fromStdString(CopierProgressLine(*p)));
  }
}

void BareBarOnTheSameRoad(benchmark::State& state) {
  CopierBenchModel m;
  QWidget column;
  auto* v = new QVBoxLayout(&column);
  auto* bar = new QProgressBar();
  bar->setRange(0, kCopierBarMaximum);
  bar->setTextVisible(false);
  auto* line = new QLabel();
  v->addWidget(bar);
  v->addWidget(line);
  v->addStretch(1);
  column.resize(870, 720);
  column.show();
  TaskHandle poller = Spawn(*MainExecutor::Shared(), CopierBarePoller(m.model.get(), m.scheduler.get(), bar, line));
  vn::app::bench::Settle(2);
  const int64_t before = m.service->pings;
  for (auto _ : state) m.Second();
  if (m.service->pings - before < state.iterations()) state.SkipWithError("a poll was not answered");
  poller.Cancel();
  vn::app::bench::Settle(2);
}
BENCHMARK(BareBarOnTheSameRoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vn::app::bench::RunWithQt(argc, argv); }
