// The Connect sections as a new user meets them on the page of "Demo 1Password (Connect)", in
// the settings window, with the passwords model running the real vantrel-passwords in its demo
// mode, once for each state its local Connect server can play (VANTREL_PW_DEMO_CONNECT).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>

#include "demo_accounts_window.h"
#include "model/notifier.h"
#include "settings/account_detail.h"
#include "settings/connect_sections.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using Kind = SettingsPane::Kind;

// What the demo writes as its Connect server's credentials, and the one token its server takes.
constexpr const char* kDemoConnectCredentials =
    R"({"verifier":{},"encCredentials":{},"deviceUuid":"demo","uniqueKey":{}})";
constexpr const char* kDemoConnectToken = "eyJhbGciOiJub25lIn0.eyJkZW1vIjoxfQ.dmFudHJlbA";

class ConnectDemoEndToEnd : public DemoAccountsWindowTest {
 protected:
  ConnectDemoEndToEnd() : DemoAccountsWindowTest("connect-e2e") {}
  // The model over the demo service in `state`, the window on the Connect account's page, and
  // the sections once their first status has come.
  ConnectSetupSections& Open(const char* state) {
    ::setenv("VANTREL_PW_DEMO_CONNECT", state, 1);
    StartWindow();
    page = ShowAccount("demo-op-connect");
    auto* s = static_cast<ConnectSetupSections*>(page->connect_slot()->findChild<QWidget*>("connectSections"));
    EXPECT_TRUE(PumpUntil([&] { return s->status().has_value(); }, std::chrono::seconds(60)));
    Turn(2);
    return *s;
  }
  // Waits for the next status the sections take.
  void NextStatus(ConnectSetupSections& s) {
    bool taken = false;
    s.status_taken = [&taken] { taken = true; };
    EXPECT_TRUE(PumpUntil([&] { return taken; }, std::chrono::seconds(60)));
    s.status_taken = nullptr;
    Turn(2);
  }
  void PressAndSettle(QAbstractButton* button) {
    ASSERT_TRUE(button->isEnabled());
    bool ended = false;
    page->settled = [&ended](AccountDetail&) { ended = true; };
    button->click();
    EXPECT_TRUE(PumpUntil([&] { return ended; }, std::chrono::seconds(120)));
    page->settled = nullptr;
    Turn(4);
  }
  // The picture of the window scrolled to the sections, at 1366 × 768 and at its minimum size.
  void Picture(ConnectSetupSections& s, const char* name) {
    SettleLayout(*window);
    QScrollArea* scroll = page->pane()->scroll();
    scroll->verticalScrollBar()->setValue(s.mapTo(scroll->widget(), QPoint(0, 0)).y());
    SaveScreenshot(*window, name);
  }

  AccountDetail* page = nullptr;
};

TEST_F(ConnectDemoEndToEnd, MissingDockerAsksForItAndTheRestWaits) {
  ConnectSetupSections& s = Open("missing");
  EXPECT_EQ(s.docker_step()->state(), StepState::kCurrent);
  EXPECT_EQ(s.docker_step()->badge()->text().toStdString(), "NEXT");
  ASSERT_TRUE(s.docker_missing()->isVisibleTo(&s));
  EXPECT_EQ(s.docker_missing()->text().toStdString(),
            "Connect needs Docker. Install it, open it once, then come back here.");
  EXPECT_EQ(s.creds_step()->state(), StepState::kWaiting);
  EXPECT_EQ(s.start_step()->state(), StepState::kWaiting);
  EXPECT_EQ(s.start_step()->badge()->text().toStdString(), "LATER");
  s.get_docker()->click();
  EXPECT_EQ(desktop.workspace->opened,
            (std::vector<std::string>{"https://docs.docker.com/desktop/setup/install/linux/"}));
  EXPECT_FALSE(s.vault_hint()->isVisibleTo(&s)) << "both demo Connect rules are off";
  Picture(s, "demo-connect-missing");
}

TEST_F(ConnectDemoEndToEnd, StoppedDockerNeedsAttentionWithItsStartButton) {
  ConnectSetupSections& s = Open("stopped");
  EXPECT_EQ(s.docker_step()->state(), StepState::kProblem);
  EXPECT_EQ(s.docker_step()->badge()->text().toStdString(), "NEEDS ATTENTION");
  EXPECT_EQ(s.docker_stopped()->text().toStdString(), "Docker is installed but not running.");
  ASSERT_TRUE(s.start_docker()->isVisibleTo(&s));
  EXPECT_EQ(s.start_docker()->text().toStdString(), "Start Docker");
  Picture(s, "demo-connect-stopped");
}

TEST_F(ConnectDemoEndToEnd, PastedCredentialsAreSavedAndJunkIsRefused) {
  ConnectSetupSections& s = Open("nocreds");
  EXPECT_EQ(s.docker_step()->state(), StepState::kDone);
  EXPECT_EQ(s.creds_step()->state(), StepState::kCurrent);
  ASSERT_TRUE(s.creds_form()->isVisibleTo(&s));
  Picture(s, "demo-connect-nocreds");

  QTest::keyClicks(s.creds(), "junk");
  s.save_creds()->click();
  EXPECT_TRUE(s.creds()->empty());
  EXPECT_TRUE(PumpUntil([&] { return !s.saving_creds(); }, std::chrono::seconds(60)));
  Turn(2);
  ASSERT_TRUE(s.creds_message()->isVisibleTo(&s));
  EXPECT_EQ(s.creds_message()->textLabel()->text().toStdString(),
            "that isn't 1Password Connect credentials (expected JSON or its base64 text)");
  EXPECT_EQ(s.creds_message()->symbol(), "xmark.octagon.fill");
  EXPECT_EQ(s.creds_step()->state(), StepState::kCurrent);
  Picture(s, "demo-connect-creds-refused");

  s.creds()->setText(kDemoConnectCredentials);
  ASSERT_EQ(s.creds()->text().size(), 70);
  s.save_creds()->click();
  EXPECT_TRUE(s.creds()->empty()) << "emptied before the answer";
  EXPECT_TRUE(s.saving_creds());
  EXPECT_TRUE(PumpUntil([&] { return !s.saving_creds(); }, std::chrono::seconds(60)));
  Turn(2);
  EXPECT_EQ(s.creds_result()->text, "Credentials saved.");
  EXPECT_EQ(s.creds_step()->state(), StepState::kDone);
  EXPECT_TRUE(s.creds_installed()->isVisibleTo(&s));
}

TEST_F(ConnectDemoEndToEnd, StartConnectSendsTheStartAndTheNextStatusCarriesTheTask) {
  ConnectSetupSections& s = Open("notstarted");
  EXPECT_EQ(s.start_step()->state(), StepState::kCurrent);
  EXPECT_EQ(s.containers()->textLabel()->text().toStdString(), "Not started yet");
  ASSERT_TRUE(s.start_connect()->isVisibleTo(&s));
  Picture(s, "demo-connect-notstarted");
  PressAndSettle(s.start_connect());
  EXPECT_EQ(page->error(), std::nullopt);
  ASSERT_TRUE(s.status().has_value());
  ASSERT_TRUE(s.status()->task.has_value()) << "the start's own refresh";
  EXPECT_EQ(s.status()->task->action, "start");
  EXPECT_EQ(s.status()->task->phase, "running");
  EXPECT_TRUE(s.start_line()->isVisibleTo(&s));
}

TEST_F(ConnectDemoEndToEnd, AStartUnderWayCountsItsSecondsWithTheButtonsDisabled) {
  ConnectSetupSections& s = Open("starting");
  const std::string line = s.start_line()->text().toStdString();
  const std::string head = "Waiting for Connect to answer\u2026 ";
  ASSERT_TRUE(line.starts_with(head)) << line;
  ASSERT_TRUE(line.ends_with(" s of up to 90 s")) << line;
  EXPECT_GE(std::stoll(line.substr(head.size())), 20) << "the demo's start began 20 s before";
  EXPECT_EQ(s.start_step()->state(), StepState::kCurrent);
  for (QPushButton* b : {s.start_connect(), s.stop_connect(), s.restart_connect()}) EXPECT_FALSE(b->isEnabled());
  Picture(s, "demo-connect-starting");
}

TEST_F(ConnectDemoEndToEnd, WithoutATokenTheFourthStepTakesItAndTestConnectionSeesTwoVaults) {
  ConnectSetupSections& s = Open("notoken");
  EXPECT_EQ(s.containers()->textLabel()->text().toStdString(), "2 of 2 containers running");
  EXPECT_EQ(s.server_line()->textLabel()->text().toStdString(), "Connect answers at " + s.status()->url);
  EXPECT_EQ(s.token_step()->heading()->text().toStdString(), "4. Access token");
  EXPECT_EQ(s.token_step()->state(), StepState::kCurrent);
  ASSERT_TRUE(s.token_entry()->isVisibleTo(&s));
  EXPECT_FALSE(s.test_button()->isEnabled()) << "no token yet";
  Picture(s, "demo-connect-notoken");

  s.token()->setText(kDemoConnectToken);
  PressAndSettle(s.save_token());
  EXPECT_TRUE(s.token()->empty());
  EXPECT_EQ(page->notice(), std::optional<std::string>("Token saved."));
  ASSERT_TRUE(PumpUntil([&] { return s.test_button()->isEnabled(); }, std::chrono::seconds(60)));
  PressAndSettle(s.test_button());
  EXPECT_EQ(s.tested(), std::optional<std::string>("Connected: 2 vaults visible."));
  EXPECT_FALSE(s.vault_hint()->isVisibleTo(&s)) << "both demo Connect rules are off";
  Picture(s, "demo-connect-tested");
}

TEST_F(ConnectDemoEndToEnd, RunningHasEveryStepDone) {
  ConnectSetupSections& s = Open("running");
  for (SetupStep* step : {s.docker_step(), s.creds_step(), s.start_step(), s.token_step()}) {
    SCOPED_TRACE(step->heading()->text().toStdString());
    EXPECT_EQ(step->state(), StepState::kDone);
  }
  EXPECT_EQ(s.guide(), nullptr);
  Picture(s, "demo-connect-running");
}

}  // namespace
}  // namespace vn::app
