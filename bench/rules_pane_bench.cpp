// The rules list after a status change of the passwords side (one rule switched off and on
// again), with 500 and 2,000 rules, up to the next painted frame: the change batch, the detail
// area's redraw, the rows worked out from the model, and the paint of what changed, as the event
// loop runs them. The list is a list view over a model drawn by a delegate
// (DelegateList); beside it the other way to build it, a widget per row updated in place
// (WidgetPerRow), and the anchor: a bare QListWidget filled with as many text rows. Goal: under
// 50 ms at 2,000 rules. RowsOnly is the part that works out the rows from the model.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QVBoxLayout>

#include "model/app_model.h"
#include "model/passwords_model.h"
#include "model/rule_choices.h"
#include "runtime/main_executor.h"
#include "settings/rules_pane.h"
#include "settings/settings_content.h"
#include "settings/snapshot.h"
#include "settings_window_fixture.h"
#include "support/temp_dir.h"
#include "ui/passwords/status_dot.h"

namespace {

using namespace vn;
using namespace vn::app;

StatusResult Status(int rules, bool first_enabled) {
  StatusResult s;
  s.stateReady = true;
  for (const char* id : {"op", "bw", "own"}) {
    ConnectorStatus c;
    c.id = id;
    c.kind = std::string(id) == "own" ? "vantrel" : std::string(id) == "op" ? "1password" : "bitwarden";
    c.label = std::string("Account ") + id;
    c.status = "ok";
    s.connectors.push_back(std::move(c));
  }
  for (int i = 0; i < rules; ++i) {
    RuleStatus r;
    r.rule.id = "rule-" + std::to_string(i);
    r.rule.name = "Rule " + std::to_string(i);
    r.rule.mode = i % 3 == 0 ? "mirror" : "copy";
    r.rule.enabled = i == 0 ? first_enabled : i % 7 != 0;
    r.rule.source = {"op", "v" + std::to_string(i)};
    r.rule.target = {i % 2 ? "bw" : "own", "t" + std::to_string(i)};
    s.rules.push_back(std::move(r));
  }
  return s;
}

// The rules list; each change is settled in two rounds of the executor's work and Qt's events.
struct Window : vn::app::bench::SettingsWindow {
  explicit Window(int rules)
      : SettingsWindow("rules-pane-bench", Status(rules, true), SettingsPane{SettingsPane::Kind::kRules, {}}, nullptr,
                       2) {}
  static void Settle() { vn::app::bench::Settle(2); }
};

void DelegateList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Window w(n);
  const StatusResult a = Status(n, true), b = Status(n, false);
  auto* pane = dynamic_cast<RulesPane*>(w.content->detail()->pane());
  if (pane == nullptr || pane->rows()->rowCount() != n) {
    state.SkipWithError("the rules pane is not showing");
    return;
  }
  bool flip = false;
  for (auto _ : state) {
    w.pw->Preview((flip = !flip) ? b : a);
    Window::Settle();
  }
}
BENCHMARK(DelegateList)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// A widget per row: the mode symbol, three labels and a pill per rule in a scrolling column, whose
// texts are set again from the model after each change.
class WidgetRows {
 public:
  explicit WidgetRows(PasswordsModel& pw) : pw_(pw) {
    scroll_.resize(1100, 720);
    auto* column = new QWidget();
    auto* v = new QVBoxLayout(column);
    model_.Refresh(pw_);
    for (const RuleRow& r : model_.rows()) {
      Row row;
      auto* w = new QWidget();
      auto* h = new QHBoxLayout(w);
      row.symbol = new QLabel(QString::fromStdString(r.symbol));
      row.symbol->setFixedWidth(22);
      auto* texts = new QVBoxLayout();
      row.title = new QLabel();
      row.sentence = new QLabel();
      row.line = new QLabel();
      for (QLabel* l : {row.title, row.sentence, row.line}) texts->addWidget(l);
      row.pill = new StatusPill(r.health);
      h->addWidget(row.symbol);
      h->addLayout(texts, 1);
      h->addWidget(row.pill);
      v->addWidget(w);
      rows_.push_back(row);
    }
    scroll_.setWidget(column);
    scroll_.setWidgetResizable(true);
    Update();
    scroll_.show();
    key_ = pw_.changes.OnChanged([this] { Update(); });
  }
  ~WidgetRows() { pw_.changes.RemoveListener(key_); }
  void Update() {
    model_.Refresh(pw_);
    for (size_t i = 0; i < rows_.size() && i < model_.rows().size(); i++) {
      const RuleRow& r = model_.rows()[i];
      rows_[i].title->setText(QString::fromStdString(r.title));
      rows_[i].title->setEnabled(r.enabled);
      rows_[i].sentence->setText(QString::fromStdString(r.sentence));
      rows_[i].line->setText(QString::fromStdString(r.status_line));
      rows_[i].pill->set(r.health);
    }
  }

 private:
  struct Row {
    QLabel* symbol;
    QLabel* title;
    QLabel* sentence;
    QLabel* line;
    StatusPill* pill;
  };
  PasswordsModel& pw_;
  RulesListModel model_;
  QScrollArea scroll_;
  std::vector<Row> rows_;
  uint64_t key_ = 0;
};

void WidgetPerRow(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  PasswordsModel pw(
      PasswordsModel::Deps{.exec = MainExecutor::Shared(), .paused = [] { return false; }, .locale = "en_US"});
  pw.Preview(Status(n, true));
  WidgetRows rows(pw);
  Window::Settle();
  const StatusResult a = Status(n, true), b = Status(n, false);
  bool flip = false;
  for (auto _ : state) {
    pw.Preview((flip = !flip) ? b : a);
    Window::Settle();
  }
}
BENCHMARK(WidgetPerRow)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// The rows worked out from the model alone.
void RowsOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  PasswordsModel pw(
      PasswordsModel::Deps{.exec = MainExecutor::Shared(), .paused = [] { return false; }, .locale = "en_US"});
  const StatusResult a = Status(n, true), b = Status(n, false);
  RulesListModel model;
  bool flip = false;
  for (auto _ : state) {
    pw.Preview((flip = !flip) ? b : a);
    model.Refresh(pw);
  }
}
BENCHMARK(RowsOnly)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// The anchor: a bare list filled with as many rows of text.
void BareListFillAnchor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  QListWidget list;
  list.resize(1100, 720);
  list.show();
  for (auto _ : state) {
    list.clear();
    for (int i = 0; i < n; ++i) list.addItem(QString("Row %1").arg(i));
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BareListFillAnchor)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vn::app::bench::RunWithQt(argc, argv); }
