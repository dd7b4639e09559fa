// The settings window's content as the window benchmarks measure it: an app model that is set up,
// unlocked and has passwords on, a passwords model previewing a status with a destination chosen,
// and the content shown at 1100 × 720 on the offscreen platform in snapshot style. Settle runs the
// main executor's work and Qt's events, as the event loop would after a change.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>

#include "model/app_model.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/settings_content.h"
#include "settings/snapshot.h"
#include "support/temp_dir.h"

namespace vn::app::bench {

// `rounds` of the executor's work, each followed by Qt's events.
inline void Settle(int rounds = 1) {
  for (int i = 0; i < rounds; i++) {
    MainExecutor::Shared()->RunPending();
    QCoreApplication::processEvents();
  }
}

struct SettingsWindow {
  vn::testing::TempDir dir;
  std::unique_ptr<AppModel> app;
  std::unique_ptr<PasswordsModel> pw;
  std::unique_ptr<SettingsContent> content;
  int rounds;

  // `factory`: the content's panes (null: its own).
  SettingsWindow(const char* name, const StatusResult& status, const SettingsPane& selection,
                 std::shared_ptr<PaneFactory> factory = nullptr, int settle_rounds = 1)
      : dir(name), rounds(settle_rounds) {
    AppModel::Deps d;
    d.settings = std::make_shared<AppSettings>(dir.path());
    d.env = Environment{};
    d.exe_dir = dir.path();
    d.locale = "en_US";
    d.wake = [](std::function<void()>) { return std::unique_ptr<WakeSource>(); };
    app = std::make_unique<AppModel>(std::move(d));
    CoreStatus core;
    core.account = true;
    core.unlocked = true;
    core.passwords = true;
    app->status = core;
    app->phase = AppModel::Phase::kReady;
    pw = std::make_unique<PasswordsModel>(
        PasswordsModel::Deps{.exec = MainExecutor::Shared(), .paused = [] { return false; }, .locale = "en_US"});
    pw->Preview(status);
    pw->selection = selection;
    content = std::make_unique<SettingsContent>(SettingsContext{*app, *pw, nullptr, nullptr}, std::move(factory));
    content->resize(1100, 720);
    content->show();
    Settle(rounds);
  }
  ~SettingsWindow() {
    content.reset();
    Settle(rounds);
  }
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;
};

// A benchmark program's main with a Qt application on the offscreen platform in snapshot style.
inline int RunWithQt(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qt(argc, argv);
  Snapshot::UseSnapshotStyle();
  MainExecutor::Shared();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vn::app::bench
