// The devices pane with 1,000 devices, up to the painted frame: made and shown anew (the rows
// worked out from the model's devices, with their dates and online texts, the list filled and
// the visible rows painted), and after a change of every device in a pane that is already shown.
// The anchor: a bare scrolling column of as many two-line rows, one label each, made and shown.
// Goal: at most 3 × the anchor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

#include "model/app_model.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/devices_pane.h"
#include "settings_window_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace vn;
using namespace vn::app;

std::vector<Device> ManyDevices(int n, const std::string& tag) {
  std::vector<Device> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    const int day = 1 + i % 28;
    out.push_back(Device{.name = "Device " + std::to_string(i) + " " + tag,
                         .thisDevice = i == 0,
                         .added = "2026-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T06:02:46Z",
                         .lastSeen = i % 3 == 0 ? std::optional<std::string>()
                                                : "2026-03-0" + std::to_string(1 + i % 9) + "T12:00:00Z"});
  }
  return out;
}

// GCC 12 at -O3 takes the optional moved into the observed value for maybe uninitialized once
// the move is inlined (a false positive of the optimiser).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
[[gnu::noinline]] void SetCoreStatus(AppModel& app, CoreStatus core) { app.status = std::move(core); }
#pragma GCC diagnostic pop

struct DevicesBench {
  vn::testing::TempDir dir{"devices-pane-bench"};
  FixedClock clock{ParseRFC3339("2026-03-10T12:00:00Z").value()};
  std::unique_ptr<AppModel> app;
  std::unique_ptr<PasswordsModel> pw;
  std::unique_ptr<SettingsContext> ctx;

  explicit DevicesBench(int n) {
    AppModel::Deps d;
    d.settings = std::make_shared<AppSettings>(dir.path());
    d.env = Environment{};
    d.exe_dir = dir.path();
    d.locale = "en_US";
    d.clock = &clock;
    d.wake = [](std::function<void()>) { return std::unique_ptr<WakeSource>(); };
    app = std::make_unique<AppModel>(std::move(d));
    CoreStatus core;
    core.account = true;
    core.unlocked = true;
    SetCoreStatus(*app, core);
    app->phase = AppModel::Phase::kReady;
    app->devices = ManyDevices(n, "a");
    pw = std::make_unique<PasswordsModel>(
        PasswordsModel::Deps{.exec = MainExecutor::Shared(), .paused = [] { return false; }, .locale = "en_US"});
    ctx = std::make_unique<SettingsContext>(SettingsContext{*app, *pw, nullptr, nullptr});
  }
};

void DevicesPaneMadeAnew(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  DevicesBench b(n);
  for (auto _ : state) {
    DevicesPane pane(*b.ctx, "UTC");
    pane.resize(800, 720);
    pane.show();
    vn::app::bench::Settle(1);
    if (pane.rows()->rowCount() != n) state.SkipWithError("the rows are missing");
    benchmark::DoNotOptimize(pane.grab());
  }
}
BENCHMARK(DevicesPaneMadeAnew)->Arg(1000)->Unit(benchmark::kMillisecond);

void DevicesPaneAfterAChange(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  DevicesBench b(n);
  DevicesPane pane(*b.ctx, "UTC");
  pane.resize(800, 720);
  pane.show();
  vn::app::bench::Settle(1);
  const std::vector<Device> one = ManyDevices(n, "a"), two = ManyDevices(n, "b");
  bool flip = false;
  for (auto _ : state) {
    b.app->devices = (flip = !flip) ? two : one;
    pane.Refresh();
    benchmark::DoNotOptimize(pane.grab());
  }
}
BENCHMARK(DevicesPaneAfterAChange)->Arg(1000)->Unit(benchmark::kMillisecond);

// The rows alone: dates and online texts of every device.
void DeviceRowsAlone(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  DevicesBench b(n);
  DateTexts dates(b.clock, "en_US", "UTC");
  for (auto _ : state) benchmark::DoNotOptimize(DeviceRowsOf(b.app->devices.get(), b.clock, "en_US", dates));
}
BENCHMARK(DeviceRowsAlone)->Arg(1000)->Unit(benchmark::kMillisecond);

// The anchor: a scrolling column of two-line labels, made and shown.
void BareColumnAnchor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    QScrollArea scroll;
    scroll.resize(800, 720);
    auto* column = new QWidget();
    auto* v = new QVBoxLayout(column);
    for (int i = 0; i < n; i++) {
      v->addWidget(new QLabel(QString("Device %1\nAdded Jan %2, 2026").arg(i).arg(1 + i % 28)));
    }
    scroll.setWidget(column);
    scroll.setWidgetResizable(true);
    scroll.show();
    vn::app::bench::Settle(1);
    benchmark::DoNotOptimize(scroll.grab());
  }
}
BENCHMARK(BareColumnAnchor)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vn::app::bench::RunWithQt(argc, argv); }
