// What the account screens' tests share: an app model that lets the passwords gate open, the
// desktop's stand-ins, and the settings window or a bare add form over the test's passwords model.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "app/model/demo_passwords.h"
#include "app/model/model_helpers.h"
#include "app/screenshots.h"
#include "model/passwords_model.h"
#include "settings/add_account_view.h"
#include "settings/launcher.h"
#include "settings/panels.h"
#include "settings/settings_content.h"
#include "settings/workspace.h"
#include "shell/windows.h"

namespace vn::app::testing {

// The app model of a set-up computer with passwords on, made with stand-ins.
struct ReadyApp {
  vn::testing::TempDir tmp{"accounts-app"};
  std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(tmp.path());
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(*MainExecutor::Shared());
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  FixedClock clock{At("2026-03-10T12:00:00Z")};
  std::shared_ptr<FakePasswordsSide> side = std::make_shared<FakePasswordsSide>();
  std::shared_ptr<FakeSafari> safari = std::make_shared<FakeSafari>();
  std::unique_ptr<AppModel> model;

  ReadyApp() {
    AppModel::Deps d = QuietAppDeps(tmp.path());
    d.scheduler = scheduler;
    d.settings = settings;
    d.log = sink;
    d.clock = &clock;
    d.passwords = side;
    d.safari = safari;
    model = std::make_unique<AppModel>(std::move(d));
    model->phase = AppModel::Phase::kReady;
    CoreStatus s = StatusOf(true, true);
    s.passwords = true;
    model->status = s;
  }
};

struct Desktop {
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  AccountScreensDeps Deps() const { return {workspace, panels, launcher, nullptr}; }
};

inline void Turn(int n = 2) {
  for (int i = 0; i < n; i++) {
    MainExecutor::Shared()->RunPending();
    QCoreApplication::processEvents();
  }
}

// The add form shown by the settings window; null when the window shows something else.
inline AddAccountView* ShownForm(SettingsWindow& w) {
  return dynamic_cast<AddAccountView*>(w.content()->detail()->pane());
}

}  // namespace vn::app::testing
