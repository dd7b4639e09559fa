// The activity pane tried as a new user would, offscreen, in the settings window's content over
// the real `vantrel-passwords --demo rpc` that the passwords model starts: an empty log, the run
// that a first pass leaves, a rule chosen in the menu, and Reload after the service died.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/model/demo_passwords.h"
#include "app/model/passwords_helpers.h"
#include "app/screenshots.h"
#include "model/passwords_model.h"
#include "settings/activity_view.h"
#include "settings/passwords_panes.h"
#include "settings/settings_content.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
namespace fs = std::filesystem;

// The children of this process that run the passwords service.
std::vector<pid_t> PasswordsChildren() {
  std::vector<pid_t> out;
  for (const fs::directory_entry& d : fs::directory_iterator("/proc")) {
    const std::string name = d.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(d.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    pid_t ppid = 0;
    char state = 0;
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> ppid;
    if (ppid == ::getpid() && comm.starts_with("vantrel-passwor")) out.push_back(std::stoi(name));
  }
  return out;
}

class ActivityEndToEnd : public ModelTest {
 protected:
  void SetUp() override {
    app = Make();
    app->phase = AppModel::Phase::kReady;
    CoreStatus core = StatusOf(true, true);
    core.passwords = true;
    app->status = core;
    PasswordsModel::Deps d = DemoPasswordsDeps(VN_PASSWORDS_BIN, dir.path(), sink);
    d.scheduler = scheduler;
    d.notifier = [n = notifier]() -> Notifier& { return *n; };
    pw = std::make_shared<PasswordsModel>(std::move(d));
    ASSERT_NO_FATAL_FAILURE(StartReady(*pw));
  }
  void TearDown() override {
    content.reset();
    if (pw) pw->Stop();
    pw.reset();
    ModelTest::TearDown();
  }
  ActivityView* Pane() { return dynamic_cast<ActivityView*>(content->detail()->pane()); }

  vn::testing::TempDir dir{"activity-e2e"};
  std::unique_ptr<AppModel> app;
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<PasswordsModel> pw;
  std::unique_ptr<SettingsContent> content;
};

TEST_F(ActivityEndToEnd, EmptyLogFirstPassRuleMenuAndAServiceThatDied) {
  content = std::make_unique<SettingsContent>(SettingsContext{*app, *pw, nullptr, nullptr},
                                              std::make_shared<PasswordsPanes>());
  pw->selection = SettingsPane{SettingsPane::Kind::kActivity, {}};
  content->resize(1366, 768);
  content->show();
  ASSERT_TRUE(PumpUntil([&] { return Pane() != nullptr; }));
  ActivityView& pane = *Pane();
  ASSERT_TRUE(PumpUntil([&] { return content->detail()->gate()->current() == &pane; }));

  // A fresh service: nothing in the log, nothing this session.
  ASSERT_TRUE(PumpUntil([&] { return pane.loaded(); }, std::chrono::seconds(30)));
  ASSERT_EQ(pane.current(), pane.placeholder()) << pane.error().value_or("");
  EXPECT_EQ(pane.placeholder()->titleLabel()->text(), "No activity yet");
  SaveScreenshot(*content, "fresh");

  // A pass: the pane reloads by itself when it ends.
  const int loads = pane.loads();
  ASSERT_TRUE(RunToEnd(pw->SyncAll(true), std::chrono::seconds(120)));
  ASSERT_TRUE(PumpUntil([&] { return pane.loads() > loads && !pane.entries().empty(); }, std::chrono::seconds(30)));
  const std::vector<ActivityListGroup>& groups = pane.ListModel()->groups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].header.title, "This session");
  const ActivityListGroup& run = groups[1];
  const QModelIndex header = pane.ListModel()->index(1, 0);
  const std::string when = pane.ListModel()->times().shown(run.header);
  EXPECT_EQ(pane.ListModel()->CopyText(header), "Family mirror \u00b7 9 changes held for your approval \u00b7 " + when);
  ASSERT_EQ(run.rows.size(), 1u);
  const ActivityListRow& held = run.rows[0];
  EXPECT_EQ(held.verb + " " + held.text, "Held for your approval: a large change (9 changes)");
  EXPECT_EQ(held.direction, "Demo Bitwarden \u00b7 family \u2192 Demo 1Password \u00b7 family");
  EXPECT_EQ(held.note.kind, ActivityNote::Kind::kReason);
  EXPECT_EQ(held.note.text, "2 of 4 target items would be updated or removed (limit 10%)");
  EXPECT_EQ(pane.CountLabel()->text(), "1 change");
  SaveScreenshot(*content, "after-first-pass");
  // At the window's minimum size the detail area is 560 wide (narrower windows scroll it
  // sideways): the count and Reload stay inside the pane.
  const QSize full = content->size();
  content->resize(MinimumWindowSize(*content));
  SettleLayout(*content);
  EXPECT_LE(pane.width(), 560);
  for (QWidget* w : {static_cast<QWidget*>(pane.CountLabel()), static_cast<QWidget*>(pane.ReloadButton())}) {
    const QRect r(w->mapTo(&pane, QPoint(0, 0)), w->size());
    EXPECT_TRUE(w->isVisible() && pane.rect().contains(r))
        << w->objectName().toStdString() << " at " << r.x() << "," << r.y() << " in " << pane.width();
  }
  content->resize(full);
  SettleLayout(*content);

  // Another rule in the menu: a load for that rule alone, and no run of the first one.
  const int inbox = pane.RuleMenu()->findText("Personal copy (preview)");
  ASSERT_GE(inbox, 0);
  EXPECT_EQ(pane.RuleMenu()->itemData(inbox).toString(), "inbox");
  const int before = pane.loads();
  pane.RuleMenu()->setCurrentIndex(inbox);
  emit pane.RuleMenu()->activated(inbox);
  ASSERT_TRUE(PumpUntil([&] { return pane.loads() > before; }, std::chrono::seconds(30)));
  EXPECT_EQ(pane.rule_filter(), "inbox");
  EXPECT_TRUE(pane.entries().empty());
  for (const ActivityListGroup& g : pane.ListModel()->groups())
    EXPECT_EQ(g.header.kind, ActivityListRow::Kind::kSessionHeader) << g.header.title;
  SaveScreenshot(*content, "other-rule");

  // The service dies: Reload shows why; once it runs again, the next load removes the banner.
  const std::vector<pid_t> children = PasswordsChildren();
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(::kill(children[0], SIGKILL), 0);
  int loaded = pane.loads();
  pane.ReloadButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return pane.loads() > loaded; }, std::chrono::seconds(30)));
  ASSERT_TRUE(pane.error().has_value());
  EXPECT_EQ(pane.current(), pane.ErrorShown()->parentWidget());
  EXPECT_EQ(pane.ErrorShown()->messageLabel()->text(),
            "Vantrel's passwords helper stopped unexpectedly. It restarts by itself; try again.");
  SaveScreenshot(*content, "service-died");
  loaded = pane.loads();
  pane.ReloadButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return pane.loads() > loaded; }, std::chrono::seconds(30)));
  EXPECT_FALSE(pane.error().has_value()) << *pane.error();
  EXPECT_NE(pane.current(), pane.ErrorShown()->parentWidget());
}

}  // namespace
}  // namespace vn::app
