// The import folder pane drawn anew for a status with 200 recent imports: the pane shown at
// 1100 × 720, the status alternating between two lists of 200 imports (every row drawn anew:
// symbol, file name elided in the middle, summary, relative time and its date), laid out and
// painted as the event loop runs it. Beside the anchor: a bare column of 200 two-line rows (two
// labels each) built, laid out and painted the same way. Goal: at most 2 × the anchor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "model/app_model.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/import_folder_view.h"
#include "settings/settings_content.h"
#include "settings/snapshot.h"
#include "settings_window_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace vn;
using namespace vn::app;

constexpr int kImports = 200;

StatusResult Status(const std::string& tag) {
  StatusResult s;
  s.stateReady = true;
  ImportsInfo imports;
  imports.folder = "/home/sam/Downloads";
  imports.on = true;
  std::vector<ImportEvent> recent;
  const Time now = SystemClock().Now();
  for (int i = 0; i < kImports; ++i) {
    ImportEvent e;
    e.time = Time{now.unix_nanos - static_cast<int64_t>(i + 1) * 3'600'000'000'000};
    e.file = tag + " Passwords " + std::to_string(i) + ".csv";
    e.source = "Chrome";
    e.items = 15;
    e.added = 12;
    e.duplicates = 2;
    e.near = i % 2;
    if (i % 10 == 0) e.error = "That export is damaged and can't be read.";
    recent.push_back(std::move(e));
  }
  imports.recent = std::move(recent);
  s.imports = std::move(imports);
  return s;
}

using vn::app::bench::Settle;

// The import folder pane, its panels the fake ones.
struct Window : vn::app::bench::SettingsWindow {
  Window()
      : SettingsWindow("import-folder-bench", Status("a"), SettingsPane{SettingsPane::Kind::kImportFolder, {}},
                       std::make_shared<PlaceholderPanes>(std::make_shared<FakePanels>())) {}
};

void PaneRedraw(benchmark::State& state) {
  Window w;
  const StatusResult a = Status("a"), b = Status("b");
  bool flip = false;
  for (auto _ : state) {
    w.pw->Preview((flip = !flip) ? b : a);
    Settle();
  }
  auto* pane = dynamic_cast<ImportFolderPane*>(w.content->detail()->pane());
  state.counters["builds"] = pane != nullptr ? pane->ListBuilds() : -1;
}
BENCHMARK(PaneRedraw)->Unit(benchmark::kMillisecond);

// A new import on top, as the watched folder brings one: the status alternating between a list
// and the same list moved down by one row, so that every row's file name, summary or error,
// symbol and time change.
void PaneRedrawNewOnTop(benchmark::State& state) {
  Window w;
  const StatusResult a = Status("a");
  StatusResult b = a;
  std::vector<ImportEvent>& recent = *b.imports->recent;
  ImportEvent top = recent.front();
  top.time = Time{top.time.unix_nanos + 1'800'000'000'000};
  top.file = "a Passwords new.csv";
  top.near = 1 - top.near;
  top.error.reset();
  recent.insert(recent.begin(), std::move(top));
  recent.pop_back();
  bool flip = false;
  for (auto _ : state) {
    w.pw->Preview((flip = !flip) ? b : a);
    Settle();
  }
}
BENCHMARK(PaneRedrawNewOnTop)->Unit(benchmark::kMillisecond);

// The anchor: a bare column of 200 rows of two labels, in a scrolling area of the same size.
void BareColumnAnchor(benchmark::State& state) {
  QScrollArea area;
  area.setWidgetResizable(true);
  area.resize(1100, 720);
  area.show();
  bool flip = false;
  for (auto _ : state) {
    auto* column = new QWidget();
    auto* v = new QVBoxLayout(column);
    const std::string tag = (flip = !flip) ? "b" : "a";
    for (int i = 0; i < kImports; ++i) {
      auto* row = new QWidget(column);
      auto* r = new QVBoxLayout(row);
      r->addWidget(new QLabel(QString::fromStdString(tag + " Passwords " + std::to_string(i) + ".csv"), row));
      auto* detail = new QLabel("Imported 12 of 15 from Chrome \u00b7 2 duplicates skipped", row);
      detail->setWordWrap(true);
      r->addWidget(detail);
      v->addWidget(row);
    }
    area.setWidget(column);  // the old column goes
    Settle();
  }
}
BENCHMARK(BareColumnAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vn::app::bench::RunWithQt(argc, argv); }
