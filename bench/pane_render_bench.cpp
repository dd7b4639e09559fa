// Rendering a pane to a PNG file: Snapshot::Render of a 980 × 700 form pane of 20 rows (fitting
// size, layout, capture at a ratio of 1, PNG encoding, the write) beside the anchor, a bare
// grab() and save() of the same widget to the same place. Goal: Render at most 1.5 × the anchor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>

#include "runtime/main_executor.h"
#include "settings/form.h"
#include "settings/snapshot.h"
#include "settings_window_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace vn;
using namespace vn::app;

std::unique_ptr<FormPane> Pane() {
  auto pane = std::make_unique<FormPane>();
  auto* section = new FormSection("Accounts");
  for (int i = 0; i < 20; i++) {
    section->AddRow(new LabeledRow("Account " + std::to_string(i + 1),
                                   "Unlocked · last synced a few minutes ago · 1,204 items in 3 vaults",
                                   new QPushButton("Open…")));
  }
  pane->AddSection(section);
  pane->setFixedSize(980, 700);
  return pane;
}

const std::string& Dir() {
  static vn::testing::TempDir dir("pane-render-bench");
  return dir.path();
}

void RenderPane(benchmark::State& state) {
  std::unique_ptr<FormPane> pane = Pane();
  const std::string path = Dir() + "/render.png";
  for (auto _ : state) Snapshot::Render(*pane, path, Duration::zero());
}
BENCHMARK(RenderPane)->Unit(benchmark::kMillisecond);

// The anchor: what Qt itself does to put a widget into a PNG file.
void GrabAndSaveAnchor(benchmark::State& state) {
  std::unique_ptr<FormPane> pane = Pane();
  const QString path = QString::fromStdString(Dir() + "/grab.png");
  for (auto _ : state) pane->grab().save(path, "PNG");
}
BENCHMARK(GrabAndSaveAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vn::app::bench::RunWithQt(argc, argv); }
