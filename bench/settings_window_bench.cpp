// The settings window after a status change of the passwords side, with 50 accounts and 500 rules
// listed and a rule's editor open behind the gate: the change batch, the sidebar's rows, the gate
// and the detail area's look-ups, as the event loop runs them. Two changes: one account's health
// (the same rows, one of them drawn anew) and a rule added (every row listed anew). Beside the
// anchor: filling a bare QListWidget with 550 text rows. Goal: at most 3 × the anchor. EntriesOnly
// is the part of it that works out the rows from the models.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>

#include "model/app_model.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/settings_content.h"
#include "settings/snapshot.h"
#include "settings_window_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace vn;
using namespace vn::app;

constexpr int kAccounts = 50;
constexpr int kRules = 500;

StatusResult Status(int rules, const std::string& first_status) {
  StatusResult s;
  s.stateReady = true;
  for (int i = 0; i < kAccounts; ++i) {
    ConnectorStatus c;
    c.id = "acct-" + std::to_string(i);
    c.kind = i % 2 == 0 ? "1password" : "bitwarden";
    c.label = "Account " + std::to_string(i);
    c.status = i == 0 ? first_status : "ok";
    s.connectors.push_back(std::move(c));
  }
  for (int i = 0; i < rules; ++i) {
    RuleStatus r;
    r.rule.id = "rule-" + std::to_string(i);
    r.rule.name = "Rule " + std::to_string(i);
    r.rule.mode = i % 3 == 0 ? "mirror" : "copy";
    r.rule.enabled = i % 7 != 0;
    s.rules.push_back(std::move(r));
  }
  return s;
}

// A rule's page open behind the gate.
struct Window : vn::app::bench::SettingsWindow {
  Window() : SettingsWindow("settings-window-bench", Status(kRules, "ok"), SettingsPane::Rule("rule-10")) {}
  static void Settle() { vn::app::bench::Settle(); }
};

void HealthChange(benchmark::State& state) {
  Window w;
  const StatusResult a = Status(kRules, "ok"), b = Status(kRules, "failed");
  bool flip = false;
  for (auto _ : state) {
    w.pw->Preview((flip = !flip) ? b : a);
    Window::Settle();
  }
  state.counters["rebuilds"] = w.content->sidebar()->rebuilds();
}
BENCHMARK(HealthChange)->Unit(benchmark::kMillisecond);

void RuleAdded(benchmark::State& state) {
  Window w;
  const StatusResult a = Status(kRules, "ok"), b = Status(kRules + 1, "ok");
  bool flip = false;
  for (auto _ : state) {
    w.pw->Preview((flip = !flip) ? b : a);
    Window::Settle();
  }
}
BENCHMARK(RuleAdded)->Unit(benchmark::kMillisecond);

// The anchor: a bare list filled with 550 rows of text.
void BareListFillAnchor(benchmark::State& state) {
  QListWidget list;
  list.resize(230, 720);
  list.show();
  for (auto _ : state) {
    list.clear();
    for (int i = 0; i < kAccounts + kRules; ++i) list.addItem(QString("Row %1").arg(i));
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BareListFillAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vn::app::bench::RunWithQt(argc, argv); }
namespace {
void EntriesOnly(benchmark::State& state) {
  Window w;
  ModelSidebarLooks looks(*w.pw);
  for (auto _ : state) {
    SidebarInput in;
    in.core = &w.app->status.get();
    in.bookmarks = w.app->BookmarksHealth();
    in.passwords = &w.pw->status.get();
    in.selection = &w.pw->selection.get();
    benchmark::DoNotOptimize(SidebarEntries(in, looks));
  }
}
BENCHMARK(EntriesOnly)->Unit(benchmark::kMillisecond);
}  // namespace
