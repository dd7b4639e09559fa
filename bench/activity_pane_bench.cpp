// One keystroke in the activity pane's search field over 1,000 loaded entries, up to the painted
// frame: the refilter, the grouping into runs, the list model's reset and the layout and paint of
// the visible rows (Keystroke). The anchor in the same run: a bare QTreeView over a
// QStandardItemModel rebuilt with as many text rows as the keystroke leaves, then laid out and
// painted the same way (BareRebuild). Goal: Keystroke at most 2 × BareRebuild.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTreeView>

#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/activity_view.h"
#include "settings_window_fixture.h"

namespace {

using namespace vn;
using namespace vn::app;

constexpr int kEntries = 1000;

// Half the titles hold "alpha", half "beta"; runs of a few entries of two rules, some failures.
std::vector<ActivityEntry> Log() {
  std::vector<ActivityEntry> out;
  const int64_t newest = Time::FromUnix(1'773'144'000).unix_nanos;
  for (int i = 0; i < kEntries; ++i) {
    ActivityEntry e;
    e.time = Time{newest - int64_t{i} * 4'000'000'000, 0};
    e.rule = (i / 5) % 2 ? "family" : "work";
    e.action = i % 7 == 0 ? "update" : "create";
    e.ok = i % 11 != 0;
    if (!e.ok) e.error = "the vault refused the write";
    e.title = "Login " + std::to_string(i) + (i % 2 ? " alpha" : " beta");
    e.toAccount = "Work";
    e.toKind = "1password";
    e.toContainer = "Shared";
    e.fromAccount = "Home";
    e.fromKind = "bitwarden";
    e.fromContainer = "Family";
    out.push_back(std::move(e));
  }
  return out;
}

void Frame(QWidget& w) {
  QCoreApplication::processEvents();
  w.repaint();
}

void Keystroke(benchmark::State& state) {
  PasswordsModel model(
      PasswordsModel::Deps{.exec = MainExecutor::Shared(), .paused = [] { return false; }, .locale = "en_US"});
  std::shared_ptr<PasswordsModel> held(std::shared_ptr<PasswordsModel>(), &model);
  ActivityView view(held, activity_text::kSessionLimit, ActivityView::Options{.zone = "UTC"});
  view.resize(880, 720);
  view.show();
  vn::app::bench::Settle(2);
  view.Land(Log());
  Frame(view);
  bool alpha = false;
  for (auto _ : state) {
    alpha = !alpha;
    view.SearchField()->setText(alpha ? "alpha" : "beta");
    Frame(*view.list()->viewport());
  }
  state.counters["rows"] = view.ListModel()->rowCount();
}
BENCHMARK(Keystroke)->Unit(benchmark::kMillisecond);

void BareRebuild(benchmark::State& state) {
  QStandardItemModel model;
  QTreeView tree;
  tree.setHeaderHidden(true);
  tree.setModel(&model);
  tree.resize(880, 720);
  tree.show();
  QCoreApplication::processEvents();
  const std::vector<ActivityEntry> log = Log();
  bool alpha = false;
  for (auto _ : state) {
    alpha = !alpha;
    model.clear();
    for (int i = 0; i < kEntries / 2; ++i) {
      const ActivityEntry& e = log[static_cast<size_t>(2 * i + (alpha ? 1 : 0))];
      model.appendRow(new QStandardItem(QString::fromStdString(*e.title)));
    }
    Frame(*tree.viewport());
  }
}
BENCHMARK(BareRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vn::app::bench::RunWithQt(argc, argv); }
