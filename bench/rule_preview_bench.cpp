// The plan preview of a rule with a large plan: 10,049 actions of which 5,004 are listed (as the
// demo service plans "family" with VANTREL_PW_DEMO_ITEMS=5000), answered at once by a stand-in
// link. Measured: from the plan's arrival to the painted preview (Arrive), pressing "Show all N
// changes" up to the painted list (ShowAll), and scrolling the shown list one page (ScrollPage).
// The anchor is a bare QListWidget of as many text rows scrolled one page (AnchorListScroll).
// Goals: ShowAll under 100 ms; ScrollPage under one frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>

#include "base/clock.h"
#include "coreclient/log_sink.h"
#include "model/notifier.h"
#include "model/passwords_model.h"
#include "pwlink/wire.h"
#include "refusing_service.h"
#include "runtime/main_executor.h"
#include "settings/rule_editor_view.h"
#include "settings_window_fixture.h"

namespace {

using namespace vn;
using namespace vn::app;

// The "create" actions, which the preview lists. Together with the 5,045 "link" actions they make
// the plan of 10,049; the benchmarks compare the preview's rows with this number alone.
constexpr int kShown = 5004;
constexpr int kLinks = 5045;

// Builds the plan in memory, so no program has to run. The counts map is filled from the same two
// constants as the action loops and must stay in agreement with them.
RunPlan BigPlan() {
  RunPlan p;
  p.ruleId = "family";
  p.mode = "copy";
  p.sourceCount = 5004;
  p.targetCount = 1;
  p.fingerprint = "0123456789abcdef";
  std::vector<PlanAction> actions;
  for (int i = 0; i < kShown; i++) {
    PlanAction a;
    a.kind = "create";
    a.side = "target";
    a.title = "E" + std::to_string(i);
    actions.push_back(std::move(a));
  }
  // These actions add to the size of the plan but not to the listed rows, so the preview has to
  // pass over them.
  for (int i = 0; i < kLinks; i++) {
    PlanAction a;
    a.kind = "link";
    a.title = "L";
    actions.push_back(std::move(a));
  }
  p.actions = std::move(actions);
  p.counts = std::map<std::string, int64_t>{{"create", kShown}, {"link", kLinks}};
  return p;
}

// The smallest status the preview can work from: two accounts and one rule between them. The
// rule's id must stay "family", because the fixture looks it up by that id, and its source and
// target must name the connectors "bw" and "op".
StatusResult PreviewStatus() {
  StatusResult s;
  s.stateReady = true;
  for (const char* id : {"bw", "op"}) {
    ConnectorStatus c;
    c.id = id;
    // Converted to std::string so that the text is compared; == on two char pointers would compare
    // addresses.
    c.kind = std::string(id) == "bw" ? "bitwarden" : "1password";
    c.label = std::string("Demo ") + id;
    c.status = "ok";
    s.connectors.push_back(std::move(c));
  }
  RuleStatus r;
  r.rule.id = "family";
  r.rule.name = "family \u2192 personal";
  r.rule.mode = "copy";
  r.rule.enabled = true;
  r.rule.source = {"bw", "family"};
  r.rule.target = {"op", "personal"};
  s.rules.push_back(std::move(r));
  return s;
}

// Answers "status" and "plan" at once.
class PlanService final : public bench::RefusingService {
 public:
  // Both answers are built once with the service and given out on every request, so building the
  // plan stays out of the timed loops. The callbacks run before Status and Plan return.
  RunPlan plan = BigPlan();
  StatusResult status = PreviewStatus();
  void Status(bool, Priority, Done<StatusResult> done) override { done(status); }
  void Plan(const std::string&, const std::string&, Done<RunPlan> done) override { done(plan); }
};

struct PreviewFixture {
  PreviewFixture() {
    PasswordsModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.log = std::make_shared<MemoryLogSink>(LogLevel::Error);
    d.make_service = [this](bool) -> Result<std::shared_ptr<PasswordsService>> { return service; };
    d.notifier = [this]() -> Notifier& { return notifier; };
    d.paused = [] { return true; };
    d.locale = "en_US";
    model = std::make_shared<PasswordsModel>(std::move(d));
    bool started = false;
    // The model and the flag are passed as parameters because a coroutine keeps its parameters in
    // its own frame, while captures would stay in the lambda object. The flag is a local, which is
    // fine as the constructor waits until it is set.
    auto task = [](PasswordsModel* m, bool* done) -> Async<void> {
      auto start = m->Start(std::nullopt, true);
      co_await start;
      *done = true;
    };
    Spawn(*MainExecutor::Shared(), task(model.get(), &started));
    while (!started) vn::app::bench::Settle();
    // Cancelled before the preview exists, so that polling does not mix with the measurements.
    model->CancelPollLoop();
    // The rule can be looked up only now: it comes with the status that the model reads while
    // starting.
    preview = std::make_unique<RulePreview>(model, model->rule("family")->rule, 0, 12);
    preview->resize(760, 900);
    preview->show();
    Idle();
  }
  // The preview goes first because it uses the model. The model is then stopped and events are
  // settled while the service and notifier, still members, are alive.
  ~PreviewFixture() {
    preview.reset();
    model->Stop();
    vn::app::bench::Settle(3);
  }
  // Waits until the controller reports no work, then settles once more for what its last step left
  // behind.
  void Idle() {
    while (preview->controller().state().working) vn::app::bench::Settle();
    vn::app::bench::Settle();
  }
  // repaint draws before it returns, whereas update would only schedule the drawing, so the
  // painting falls inside the measured time.
  void Paint() { preview->repaint(); }

  LogOnlyNotifier notifier{Logger(std::make_shared<MemoryLogSink>(LogLevel::Error))};
  std::shared_ptr<PlanService> service = std::make_shared<PlanService>();
  std::shared_ptr<PasswordsModel> model;
  std::unique_ptr<RulePreview> preview;
};

void Arrive(benchmark::State& state) {
  PreviewFixture f;
  // The constructor has already loaded the plan once. If the expected rows are missing here, the
  // loop would time something else.
  if (f.preview->controller().shown().size() != kShown) {
    state.SkipWithError("the plan did not arrive");
    return;
  }
  for (auto _ : state) {
    Spawn(*MainExecutor::Shared(), f.preview->controller().Load());
    f.Idle();
    f.Paint();
  }
}
BENCHMARK(Arrive)->Unit(benchmark::kMillisecond);

void ShowAll(benchmark::State& state) {
  PreviewFixture f;
  for (auto _ : state) {
    f.preview->show_all_button()->click();
    vn::app::bench::Settle();
    f.Paint();
    // The button is a toggle, so the list must be folded again before the next pass. The row check
    // and the second click run with the clock stopped; only opening and painting count.
    state.PauseTiming();
    if (f.preview->rows_model()->rowCount() != kShown) state.SkipWithError("not all rows shown");
    f.preview->show_all_button()->click();
    vn::app::bench::Settle();
    state.ResumeTiming();
  }
}
BENCHMARK(ShowAll)->Unit(benchmark::kMillisecond);

void ScrollPage(benchmark::State& state) {
  PreviewFixture f;
  // Opened once before the loop, so the passes measure scrolling through the full list.
  f.preview->show_all_button()->click();
  vn::app::bench::Settle();
  QScrollBar* bar = f.preview->rows()->verticalScrollBar();
  int at = 0;
  for (auto _ : state) {
    // Goes back to the top when another full page would pass the end. With a maximum of 1000 and a
    // page of 300 the positions are 300, 600, 900, 0 and so on.
    at = at + bar->pageStep() > bar->maximum() ? 0 : at + bar->pageStep();
    bar->setValue(at);
    // A scroll area draws its contents on the viewport, so that is the widget to repaint.
    f.preview->rows()->viewport()->repaint();
  }
}
BENCHMARK(ScrollPage)->Unit(benchmark::kMillisecond);

// Uses the same number of rows, the same width and the same paging as ScrollPage, so the
// difference between them comes from how the rows are drawn and how much is visible.
void AnchorListScroll(benchmark::State& state) {
  QListWidget list;
  for (int i = 0; i < kShown; i++) list.addItem(QString("E%1").arg(i));
  list.resize(760, 20 * 26);
  list.show();
  vn::app::bench::Settle();
  QScrollBar* bar = list.verticalScrollBar();
  int at = 0;
  for (auto _ : state) {
    at = at + bar->pageStep() > bar->maximum() ? 0 : at + bar->pageStep();
    bar->setValue(at);
    list.viewport()->repaint();
  }
}
BENCHMARK(AnchorListScroll)->Unit(benchmark::kMillisecond);

}  // namespace

// Widgets need a QApplication before the first one is made, so the run goes through the Qt helper
// and not the library's stock main.
int main(int argc, char** argv) {  // NOLINT(readability-identifier-naming): the program entry
  return vn::app::bench::RunWithQt(argc, argv);
}
