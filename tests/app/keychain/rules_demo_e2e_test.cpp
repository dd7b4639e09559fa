// The rules screens as a new user meets them: the settings content on the rules list over the
// passwords model, which starts the real `vantrel-passwords --demo rpc` itself (200 items per
// vault, 20 ms per account operation). Sync Now, a new rule's page and its pickers are used
// through their widgets, and every state is pictured and checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <set>

#include "../model/model_helpers.h"
#include "app/screenshots.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "settings/rule_editor_view.h"
#include "settings/rules_pane.h"
#include "settings/settings_content.h"

namespace vn::app {
namespace {

using testing::PumpUntil;
using testing::RunToEnd;
using testing::SaveScreenshot;
using Kind = SettingsPane::Kind;

// Fixture that holds the two models and the settings content built over them. SetUp brings both
// models to a ready state; the test body creates the content itself, once it has chosen the pane
// to open.
class RulesDemoTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    // These variables belong to the whole test process, so they are set before the model starts
    // and removed once Start has finished. The last argument, 1, replaces a value the caller's
    // environment already had.
    setenv("VANTREL_PW_DEMO_ITEMS", "200", 1);
    setenv("VANTREL_PW_DEMO_LATENCY", "20ms", 1);
    PasswordsModel::Deps pd;
    pd.exec = MainExecutor::Shared();
    pd.clock = &SystemClock();
    pd.log = sink;
    pd.make_service = RealPasswordsService(
        Environment{{"VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN}, {"VANTREL_DIR", tmp.path() + "/state"}}, false,
        tmp.path(), {.log = sink});
    // The function-local static is built on the first call and lives until the process exits, so
    // the returned reference outlasts both this lambda and the model that holds it.
    pd.notifier = []() -> Notifier& {
      static LogOnlyNotifier n(Logger(std::make_shared<MemoryLogSink>()));
      return n;
    };
    pd.paused = [] { return false; };
    // Key loading always fails here, so the model has to become ready without a stored key.
    pd.load_or_create_key = []() -> Result<Bytes> { return Unexpected(Error()); };
    pd.locale = "en_US";
    side = std::make_shared<PasswordsModel>(std::move(pd));
    // A fatal failure in SetUp skips the test body, but gtest still runs TearDown, which is why
    // TearDown checks side before it stops it.
    ASSERT_TRUE(RunToEnd(side->Start(std::nullopt, true), std::chrono::seconds(60)));
    unsetenv("VANTREL_PW_DEMO_ITEMS");
    unsetenv("VANTREL_PW_DEMO_LATENCY");
    ASSERT_EQ(side->phase.get(), PasswordsPhase::kReady) << side->last_error.get().value_or("");
    // With the poll loop cancelled, the sync the test watches is the one its own click starts.
    side->CancelPollLoop();

    app = Make();
    app->phase = AppModel::Phase::kReady;
    CoreStatus core = testing::StatusOf(true, true);
    core.passwords = true;
    app->status = core;
  }
  // The order matters: the content was given references to both models, so it goes first, then
  // side is stopped and released, and app follows. The base class tears down last.
  void TearDown() override {
    content.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    if (side) side->Stop();
    side.reset();
    // The predicate is never true, so this simply processes events for 200 ms between the release
    // of side and that of app, letting work already queued run while app still exists.
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    app.reset();
    ModelTest::TearDown();
  }
  // Returns false when the limit passes without the predicate holding, so callers wrap it in
  // ASSERT_TRUE to stop there.
  template <class Pred>
  bool Until(Pred p, std::chrono::seconds limit = std::chrono::seconds(120)) {
    return PumpUntil(p, limit);
  }
  // Reads each item's data, which carries the vault id, and not the text shown to the user.
  static std::vector<std::string> Ids(QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); i++) out.push_back(box->itemData(i).toString().toStdString());
    return out;
  }
  // An id that isn't in the box gives false and leaves the selection alone. setCurrentIndex emits
  // currentIndexChanged when the index changes, but not activated, which Qt keeps for the user's
  // own choice.
  static bool Pick(QComboBox* box, const std::string& id) {
    const int i = box->findData(QString::fromStdString(id));
    if (i < 0) return false;
    box->setCurrentIndex(i);
    return true;
  }
  // An account without a list and a vault missing from its list both give nullopt; otherwise the
  // container's own value is passed on unchanged.
  std::optional<std::vector<std::string>> ListedActions(const std::string& account, const std::string& vault) {
    const auto& lists = side->containers.get();
    auto l = lists.find(account);
    if (l == lists.end()) return std::nullopt;
    for (const ContainerInfo& c : l->second)
      if (c.id == vault) return c.deleteActions;
    return std::nullopt;
  }
  // Call it only once the account's vaults are listed, because at() throws for an unknown account.
  // An unknown vault or an unset flag counts as false.
  bool PerUser(const std::string& account, const std::string& vault) {
    for (const ContainerInfo& c : side->containers.get().at(account))
      if (c.id == vault) return c.archivePerUser.value_or(false);
    return false;
  }

  std::shared_ptr<PasswordsModel> side;
  std::unique_ptr<AppModel> app;
  std::unique_ptr<SettingsContent> content;
};

TEST_F(RulesDemoTest, TheRulesListSyncNowAndANewRule) {
  side->selection = SettingsPane{Kind::kRules, {}};
  content = std::make_unique<SettingsContent>(SettingsContext{*app, *side, nullptr, nullptr});
  content->resize(780, 640);  // the offscreen screen here is 800 × 800
  content->show();
  auto* pane = dynamic_cast<RulesPane*>(content->detail()->pane());
  ASSERT_NE(pane, nullptr);
  // The rows may arrive after the content is shown, so the test waits for both before it reads
  // them by index.
  ASSERT_TRUE(Until([&] { return pane->rows()->rowCount() == 2; }));
  EXPECT_EQ(pane->rows()->row(0).title, "Family mirror");
  EXPECT_EQ(pane->rows()->row(1).title, "Personal copy (preview)");
  for (int i = 0; i < 2; i++) {
    EXPECT_FALSE(pane->rows()->row(i).sentence.empty()) << i;
    EXPECT_FALSE(pane->rows()->row(i).status_line.empty()) << i;
    EXPECT_EQ(pane->rows()->row(i).health, side->health(side->status.get()->rules[static_cast<size_t>(i)])) << i;
  }
  EXPECT_FALSE(pane->rows()->row(1).enabled);
  SaveScreenshot(*content, "rules");

  // Sync Now: busy with the run panel while the pass runs, and its progress moves.
  pane->sync_button()->click();
  ASSERT_TRUE(Until([&] { return pane->run_panel() != nullptr; }));
  EXPECT_EQ(pane->sync_label()->text(), "Syncing…");
  EXPECT_FALSE(pane->sync_button()->isEnabled());
  // Each entry joins the label's text and the bar's value, so the same text at 10 and then at 20
  // makes two entries, while repeated looks at one state make one.
  std::set<std::string> progress;
  bool pictured = false;
  // The predicate samples progress on every poll and also decides when to stop. It fetches the
  // panel anew each time because the panel goes away at the end, and it waits for both the runner
  // and the panel to finish.
  ASSERT_TRUE(Until([&] {
    if (RuleRunPanel* panel = pane->run_panel()) {
      if (panel->shows() == RuleRunPanel::Shows::kRunning && !panel->progressLabel()->text().isEmpty()) {
        progress.insert(panel->progressLabel()->text().toStdString() + "|" + std::to_string(panel->bar()->value()));
        if (!pictured && progress.size() >= 2) {
          SaveScreenshot(*content, "syncing");
          pictured = true;
        }
      }
    }
    return !side->runner_active.get() && pane->run_panel() == nullptr;
  }));
  EXPECT_GE(progress.size(), 2u) << "the run panel moved";
  EXPECT_EQ(pane->sync_label()->text(), "Sync Now");
  EXPECT_TRUE(pane->sync_button()->isEnabled());

  // New Rule: from the first account of the status to the own vault.
  const auto asked = std::chrono::steady_clock::now();
  pane->new_rule_button()->click();
  ASSERT_TRUE(Until([&] { return dynamic_cast<RuleDetail*>(content->detail()->pane()) != nullptr; }));
  auto* page = dynamic_cast<RuleDetail*>(content->detail()->pane());
  EXPECT_TRUE(page->editor().is_new);
  // The draft's id itself starts with "rule-", so the prefix "new-" gives an identity that starts
  // with "new-rule-".
  EXPECT_EQ(content->detail()->plan().identity, "new-" + side->draft_rule.get()->id);
  EXPECT_THAT(content->detail()->plan().identity, ::testing::StartsWith("new-rule-"));
  EXPECT_EQ(page->from()->account_picker()->currentText(), "Demo 1Password");
  EXPECT_EQ(page->to()->account_picker()->currentText(), "Vantrel");
  ASSERT_TRUE(Until([&] { return page->from()->listed(); }));
  const auto listed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  RecordProperty("from_listed_ms", std::to_string(listed_ms));
  std::printf("From listed %lld ms after the click on New Rule\n", static_cast<long long>(listed_ms));
  const std::vector<std::string> from_ids = Ids(page->from()->vault_picker());
  EXPECT_NE(std::find(from_ids.begin(), from_ids.end(), "personal"), from_ids.end());
  EXPECT_NE(std::find(from_ids.begin(), from_ids.end(), "family"), from_ids.end());
  SaveScreenshot(*content, "new-rule");

  // A mirror rule from Demo Bitwarden's family to Demo 1Password's family, deletions on.
  ASSERT_TRUE(Pick(page->from()->account_picker(), "demo-bw"));
  ASSERT_TRUE(Pick(page->to()->account_picker(), "demo-1p"));
  ASSERT_TRUE(Until([&] { return page->from()->listed() && page->to()->listed(); }));
  ASSERT_TRUE(Pick(page->from()->vault_picker(), "family"));
  ASSERT_TRUE(Pick(page->to()->vault_picker(), "family"));
  page->mode_button(0)->click();
  page->propagate()->click();
  ASSERT_TRUE(page->delete_actions()->isVisible());
  EXPECT_EQ(page->editor().rule.source, (Endpoint{"demo-bw", "family"}));
  EXPECT_EQ(page->editor().rule.target, (Endpoint{"demo-1p", "family"}));

  // What the service lists for the two vaults.
  const auto source_actions = ListedActions("demo-bw", "family");
  const auto target_actions = ListedActions("demo-1p", "family");
  std::printf("listed delete actions: source %s (per user %d), target %s\n",
              source_actions ? ::testing::PrintToString(*source_actions).c_str() : "none",
              PerUser("demo-bw", "family") ? 1 : 0,
              target_actions ? ::testing::PrintToString(*target_actions).c_str() : "none");
  EXPECT_EQ(source_actions, (std::vector<std::string>{"archive", "trash"}));
  EXPECT_TRUE(PerUser("demo-bw", "family"));
  // The target is checked through the model's DeleteActions; its raw listing above is only
  // printed.
  EXPECT_EQ(side->DeleteActions({"demo-1p", "family"}), (std::vector<std::string>{"archive"}));

  DeleteActionPicker* picker = page->delete_actions();
  EXPECT_TRUE(picker->trash_button()->isChecked()) << "Move to trash is the default";
  EXPECT_TRUE(picker->archive_button()->isEnabled());
  EXPECT_TRUE(picker->trash_button()->isEnabled());
  // The source can trash but the target can't, so trash stays on offer and the note tells what
  // happens on the target. Choosing archive below suits both sides, and the note goes.
  EXPECT_EQ(picker->notes(),
            std::vector<std::string>{"Demo 1Password › family only archives; its copies are archived instead."});
  EXPECT_FALSE(picker->warning()->isVisible());
  SaveScreenshot(*content, "mirror-trash");

  picker->archive_button()->click();
  EXPECT_EQ(page->editor().rule.deleteAction, std::optional<std::string>("archive"));
  EXPECT_TRUE(picker->notes().empty());
  EXPECT_TRUE(picker->warning()->isVisible());
  SaveScreenshot(*content, "mirror-archive");
  picker->trash_button()->click();
  EXPECT_TRUE(picker->trash_button()->isChecked());

  // A copy rule to the same target only archives.
  page->mode_button(1)->click();
  EXPECT_TRUE(picker->archive_button()->isEnabled());
  EXPECT_FALSE(picker->trash_button()->isEnabled());
  // Clearing the action on a copy of the rule shows the default for a copy rule, apart from the
  // choice made through the buttons above.
  Rule unchosen = page->editor().rule;
  unchosen.deleteAction.reset();
  EXPECT_EQ(DeleteActionChoice(*side, unchosen).choice(), "archive");
  SaveScreenshot(*content, "copy-archive");
}

}  // namespace
}  // namespace vn::app
