// The settings window over a passwords model that runs the real vantrel-passwords in its demo mode
// (VANTREL_PASSWORDS_BIN), its state in a fresh folder and HOME a fresh folder, as the account
// screens' end-to-end tests start it. A test sets the demo's own variables
// (VANTREL_PW_DEMO_CONNECT, VANTREL_PW_DEMO_LATENCY) before StartWindow; TearDown clears them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "accounts_helpers.h"
#include "model/notifier.h"
#include "settings/account_detail.h"
#include "support/temp_dir.h"

namespace vn::app::testing {

class DemoAccountsWindowTest : public ::testing::Test {
 protected:
  explicit DemoAccountsWindowTest(const char* name) : tmp(name) {}

  void SetUp() override {
    std::filesystem::create_directories(home);
    saved_home = getenv("HOME") ? getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN, 1);
    ::setenv("VANTREL_DIR", (tmp.path() + "/state").c_str(), 1);
  }
  void TearDown() override {
    window.reset();
    if (model) {
      model->Stop();
      Turn(4);
      model.reset();
    }
    ::setenv("HOME", saved_home.c_str(), 1);
    for (const char* name :
         {"VANTREL_PASSWORDS_BIN", "VANTREL_DIR", "VANTREL_PW_DEMO_CONNECT", "VANTREL_PW_DEMO_LATENCY"})
      ::unsetenv(name);
  }

  // The model started over the demo service, and the settings window over it at 1366 × 768.
  void StartWindow(std::chrono::seconds limit = std::chrono::seconds(60)) {
    PasswordsModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.log = std::make_shared<MemoryLogSink>();
    d.make_service = RealPasswordsService();
    d.notifier = []() -> Notifier& {
      static LogOnlyNotifier n(Logger(std::make_shared<MemoryLogSink>()));
      return n;
    };
    d.paused = [] { return false; };
    d.locale = "en_US";
    model = std::make_shared<PasswordsModel>(std::move(d));
    StartReady(*model, limit);
    window = std::make_unique<SettingsWindow>(*app.model, *model, WindowCommands{}, SettingsWindow::Hooks{},
                                              QByteArray(), std::make_shared<AccountPanes>(desktop.Deps()));
    window->resize(1366, 768);
    window->show();
  }

  // The id of the account labelled `label`; empty (and a failure) when there is none.
  std::string IdOf(const std::string& label) {
    std::string id;
    for (const ConnectorStatus& c : model->status.get()->connectors)
      if (c.label == label) id = c.id;
    EXPECT_FALSE(id.empty()) << label;
    return id;
  }

  // Selects the account `id` and waits until the window shows its page (and `also` holds of it).
  AccountDetail* ShowAccount(const std::string& id, std::function<bool(AccountDetail&)> also = nullptr) {
    model->selection = SettingsPane{SettingsPane::Kind::kAccount, id};
    AccountDetail* page = nullptr;
    EXPECT_TRUE(PumpUntil([&] {
      page = dynamic_cast<AccountDetail*>(window->content()->detail()->pane());
      return page != nullptr && page->connector().id == id && (!also || also(*page));
    }));
    return page;
  }

  vn::testing::TempDir tmp;
  const std::string home = tmp.path() + "/home";
  std::string saved_home;
  ReadyApp app;
  Desktop desktop;
  std::shared_ptr<PasswordsModel> model;
  std::unique_ptr<SettingsWindow> window;
};

}  // namespace vn::app::testing
