// The rules screens offscreen over the passwords model and its fake link: the rules list (empty
// states, rows, Sync Now and the run panel), the endpoint row's listings, the delete-action and
// item-type pickers, bad input, and pictures of each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/model/model_helpers.h"
#include "app/model/passwords_helpers.h"
#include "app/screenshots.h"
#include "model/app_model.h"
#include "settings/rule_editor_view.h"
#include "settings/rules_pane.h"
#include "settings/settings_content.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using Kind = SettingsPane::Kind;

// Every account made here has the status "ok". The delete actions stay unset unless given, which
// is different from an empty list.
ConnectorStatus RulesAccount(std::string id, std::string kind, std::string label,
                             std::optional<std::vector<std::string>> actions = std::nullopt) {
  ConnectorStatus c;
  c.id = std::move(id);
  c.kind = std::move(kind);
  c.label = std::move(label);
  c.status = "ok";
  c.deleteActions = std::move(actions);
  return c;
}

// Each rule runs from bw/fam to own/v, so a test that wants the account names in a row's sentence
// has to list accounts under those two ids.
RuleStatus RulesRuleOf(std::string id, std::string name, std::string mode = "mirror", bool enabled = true) {
  RuleStatus r;
  r.rule.id = std::move(id);
  r.rule.name = std::move(name);
  r.rule.mode = std::move(mode);
  r.rule.enabled = enabled;
  r.rule.source = {"bw", "fam"};
  r.rule.target = {"own", "v"};
  return r;
}

// An empty rule list stays empty here; its JSON form needs the correction made in StartWith.
StatusResult StatusWith(std::vector<ConnectorStatus> accounts, std::vector<RuleStatus> rules = {}) {
  StatusResult s;
  s.version = "1";
  s.stateReady = true;
  s.connectors = std::move(accounts);
  s.rules = std::move(rules);
  return s;
}

// The passwords model over the fake link, beside an app model that is set up with passwords on,
// so the gate is open once the passwords side is ready.
class RulesScreensTest : public PasswordsTest {
 protected:
  void SetUp() override {
    // The scheduler, log, clock and passwords model come from the base class, so its setup runs
    // first. The app model then shares them, and both models follow the same test clock.
    PasswordsTest::SetUp();
    AppModel::Deps d = QuietAppDeps(tmp.path());
    d.scheduler = scheduler;
    d.log = sink;
    d.clock = &clock;
    d.passwords = std::make_shared<FakePasswordsSide>();
    app = std::make_unique<AppModel>(std::move(d));
    app->phase = AppModel::Phase::kReady;
    // The core status also has to say that passwords are on. With the app ready and this flag set,
    // the passwords phase alone decides whether the gate opens.
    CoreStatus core = StatusOf(true, true);
    core.passwords = true;
    app->status = core;
    // The context is built from both models, so it comes last, and neither model may be replaced
    // while it is in use.
    ctx.emplace(SettingsContext{*app, *model, nullptr, nullptr});
  }
  void TearDown() override {
    // The pane uses both models and goes first; the app model follows, and the base class takes
    // down the passwords model last.
    pane.reset();
    // Hides any window a test left showing, so it does not stay up into the next one.
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    app.reset();
    PasswordsTest::TearDown();
  }
  // The passwords side started over the fake link with this status (kept scripted).
  void StartWith(const StatusResult& s) {
    // Tests describe the status as a struct, and encoding it here gives the fake service the JSON
    // that the model then reads back.
    Result<std::string> json = vn::json::Encode(s);
    ASSERT_TRUE(json);
    // A copy, because it is corrected in place: the 12 characters of "rules":null are replaced,
    // and the rest of the status stays as encoded.
    std::string text = *json;
    // An empty list is written as null; the service always sends the list.
    if (size_t at = text.find("\"rules\":null"); at != std::string::npos) text.replace(at, 12, "\"rules\":[]");
    // The text is captured by value because the callback is kept in the fixture after this
    // function's locals are gone.
    on_make = [text](FakeService& f) {
      f.Script("status", text);
      f.Script("syncVault", std::string(R"({"open":true,"enabled":true,"items":0,"pending":false})"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    // Stops the timed status reads, so the calls recorded from here on come from what the test
    // does.
    model->CancelPollLoop();
    svc().calls.clear();
  }
  RulesPane& MakePane() {
    // A second call replaces the pane, so a reference from the first must not be used after it.
    pane = std::make_unique<RulesPane>(*ctx, model);
    pane->resize(760, 560);
    pane->show();
    Turn();
    return *pane;
  }
  void Turn() {
    for (int i = 0; i < 2; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
    // The pane stands alone in these tests, so it is updated by hand once the queued work has run.
    // Between a model change and the next Turn it may still show the old state.
    if (pane) pane->Update({});
  }
  std::vector<std::string> Calls(const std::string& method) const {
    // Matches by prefix and keeps the order of the calls, like the helper of the same name in the
    // rule page's tests.
    std::vector<std::string> out;
    for (const std::string& c : services.at(0)->calls)
      if (c.starts_with(method)) out.push_back(c);
    return out;
  }

  // Members are destroyed in reverse order, so the folder outlives the app model that was set up
  // on its path, and the context goes before the app model it was built from.
  vn::testing::TempDir tmp{"rules"};
  std::unique_ptr<AppModel> app;
  std::optional<SettingsContext> ctx;
  std::unique_ptr<RulesPane> pane;
};

TEST_F(RulesScreensTest, EmptyStatesAndWhatTheirButtonDoes) {
  // One status and what the empty list makes of it. No value in `status` means that no status has
  // been read; `new_rule` says whether the button starts a rule or leads to adding a source.
  struct Case {
    const char* what;
    std::optional<StatusResult> status;
    const char* title;
    const char* button;
    bool new_rule;
  };
  const Case cases[] = {
      {"no status", std::nullopt, "Add a password manager first", "Add Source…", false},
      {"only the own vault", StatusWith({RulesAccount("own", "vantrel", "Vantrel")}), "Add a password manager first",
       "Add Source…", false},
      {"two accounts without rules",
       StatusWith({RulesAccount("bw", "bitwarden", "Work"), RulesAccount("own", "vantrel", "Vantrel")}),
       "Create your first rule", "New Rule", true},
  };
  for (const Case& c : cases) {
    model->Preview(c.status);
    // The gate has to be open for an empty state to appear, so the phase is set in each round.
    model->phase = PasswordsPhase::kReady;
    // Selection and draft are put back each time; otherwise the result of one case's click could
    // pass for the next one's.
    model->selection = SettingsPane::General();
    model->draft_rule = std::nullopt;
    RulesPane& p = MakePane();
    ASSERT_TRUE(p.shows_empty_state()) << c.what;
    EXPECT_EQ(p.empty_state()->titleLabel()->text().toStdString(), c.title) << c.what;
    EXPECT_EQ(p.empty_state()->messageLabel()->text().toStdString(), RulesEmptyState::kMessage) << c.what;
    ASSERT_NE(p.empty_state()->button(), nullptr);
    EXPECT_EQ(p.empty_state()->button()->text().toStdString(), c.button) << c.what;
    // The picture's name follows the case: "empty-none" without a status, "empty-vault" with just
    // the own vault, "empty-rule" with two accounts.
    SaveScreenshot(p, QString("empty-") + (c.new_rule ? "rule" : c.status ? "vault" : "none"));
    p.empty_state()->button()->click();
    if (c.new_rule) {
      EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kNewRule, {}})) << c.what;
      ASSERT_TRUE(model->draft_rule.get().has_value()) << c.what;
      // The draft already joins the two accounts, from the password manager to the own vault.
      EXPECT_EQ(model->draft_rule.get()->source.connector, "bw");
      EXPECT_EQ(model->draft_rule.get()->target.connector, "own");
    } else {
      EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kAddSource, {}})) << c.what;
      // Being sent to add a source must not leave a draft behind.
      EXPECT_FALSE(model->draft_rule.get().has_value()) << c.what;
    }
  }

  // The click reads the status as it is then, not as it was drawn.
  model->Preview(StatusWith({RulesAccount("own", "vantrel", "Vantrel")}));
  model->selection = SettingsPane::General();
  RulesPane& p = MakePane();
  ASSERT_EQ(p.empty_state()->button()->text(), "Add Source…");
  // No Turn follows this change, so the button still reads "Add Source…" when it is clicked, yet
  // the click starts a rule because two accounts are there by then.
  model->Preview(StatusWith({RulesAccount("bw", "bitwarden", "Work"), RulesAccount("own", "vantrel", "Vantrel")}));
  p.empty_state()->button()->click();
  EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kNewRule, {}}));
  EXPECT_TRUE(model->draft_rule.get().has_value());
}

TEST_F(RulesScreensTest, RowsAndTheirClicks) {
  // The four rules cover a plain mirror, a rule without a name, an unknown mode that is also
  // switched off, and a move.
  model->Preview(StatusWith({RulesAccount("bw", "bitwarden", "Work"), RulesAccount("own", "vantrel", "Vantrel")},
                            {RulesRuleOf("r1", "Family mirror"), RulesRuleOf("r2", "", "copy"),
                             RulesRuleOf("r3", "Old", "sideways", false), RulesRuleOf("r4", "Moving", "move")}));
  RulesPane& p = MakePane();
  ASSERT_FALSE(p.shows_empty_state());
  EXPECT_EQ(p.header()->titleLabel()->full_text(), "Rules");
  EXPECT_EQ(p.header()->subtitleLabel()->text().toStdString(), model->OverallLine());
  EXPECT_EQ(p.foot_note()->text().toStdString(), RulesPane::kFootNote);
  EXPECT_EQ(p.sync_label()->text(), "Sync Now");
  EXPECT_TRUE(p.sync_button()->isEnabled());
  EXPECT_EQ(p.run_panel(), nullptr);

  const RulesListModel& rows = *p.rows();
  ASSERT_EQ(rows.rowCount(), 4);
  struct Want {
    const char* title;
    bool enabled;
    const char* symbol;
  };
  // A rule without a name is listed under its id, "r2". The unknown mode "sideways" gets the same
  // arrow as copy, so a mode this program does not know still has a symbol.
  const Want want[] = {{"Family mirror", true, "arrow.left.arrow.right"},
                       {"r2", true, "arrow.right"},
                       {"Old", false, "arrow.right"},
                       {"Moving", true, "arrow.right.to.line"}};
  for (int i = 0; i < 4; i++) {
    const RuleRow& r = rows.row(i);
    EXPECT_EQ(r.title, want[i].title) << i;
    EXPECT_EQ(r.enabled, want[i].enabled) << i;
    EXPECT_EQ(r.symbol, want[i].symbol) << i;
    // Row i stands for rule i of the status. Sentence, status line and health are compared with
    // the model's own answers, so the wording can change there without breaking this test.
    const RuleStatus& st = model->status.get()->rules[static_cast<size_t>(i)];
    EXPECT_EQ(r.sentence, model->Sentence(st.rule)) << i;
    EXPECT_EQ(r.status_line, model->StatusLine(st)) << i;
    EXPECT_EQ(r.health, model->health(st)) << i;
  }
  // The disabled rule's title is drawn in the secondary colour, the others in the window text.
  SaveScreenshot(p, "rows");
  const QImage img = p.list()->viewport()->grab().toImage();
  // Looks along one horizontal line through the middle of the row's title, from 40 to 119 pixels
  // right of its left edge. A pixel matches when its three channel differences add up to less than
  // 40: against black, (10,10,10) gives 30 and matches, (15,15,15) gives 45 and does not.
  auto has_colour_near = [&](int row, const QColor& c) {
    const QRect r = p.list()->visualRect(rows.index(row));
    const int title_y = r.top() + 8 + QFontMetrics(p.font()).height() / 2;
    for (int x = r.left() + 40; x < r.left() + 120; x++) {
      const QColor px = img.pixelColor(x, title_y);
      if (std::abs(px.red() - c.red()) + std::abs(px.green() - c.green()) + std::abs(px.blue() - c.blue()) < 40)
        return true;
    }
    return false;
  };
  const QColor text = p.palette().color(QPalette::WindowText);
  EXPECT_TRUE(has_colour_near(0, text));
  // Row 2 is the disabled rule, so the full text colour must not turn up anywhere along its title.
  EXPECT_FALSE(has_colour_near(2, text));

  const QRect second = p.list()->visualRect(rows.index(1));
  QTest::mouseClick(p.list()->viewport(), Qt::LeftButton, {}, second.center());
  // The row leads to the rule by its id, which matters here because this rule has no name.
  EXPECT_EQ(model->selection.get(), SettingsPane::Rule("r2"));

  p.new_rule_button()->click();
  EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kNewRule, {}}));
  ASSERT_TRUE(model->draft_rule.get());
  EXPECT_THAT(model->draft_rule.get()->id, ::testing::StartsWith("rule-"));

  // A status change updates the rows in place.
  StatusResult s = *model->status.get();
  s.rules[0].rule.name = "Renamed";
  model->Preview(s);
  Turn();
  // `rows` was taken before the change, so this also shows that the pane kept its list model
  // instead of making a new one.
  EXPECT_EQ(rows.row(0).title, "Renamed");
}

TEST_F(RulesScreensTest, SyncNowIsBusyWhileAPassRunsWithTheRunPanel) {
  StartWith(StatusWith({RulesAccount("bw", "bitwarden", "Work"), RulesAccount("own", "vantrel", "Vantrel")},
                       {RulesRuleOf("r1", "Family mirror"), RulesRuleOf("r2", "Off", "copy", false)}));
  RulesPane& p = MakePane();
  p.sync_button()->click();
  // apply has no scripted answer, so the pass stays open while the busy label and the run panel
  // are checked.
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("apply"); }));
  Turn();
  EXPECT_EQ(p.sync_label()->text(), "Syncing…");
  EXPECT_TRUE(p.sync_label()->spinnerShown());
  // A disabled button keeps a second pass from being started while one is running.
  EXPECT_FALSE(p.sync_button()->isEnabled());
  ASSERT_NE(p.run_panel(), nullptr);
  EXPECT_EQ(p.run_panel()->shows(), RuleRunPanel::Shows::kRunning);
  SaveScreenshot(p, "syncing");

  // The counts are all zero: the pass ends well without having changed anything.
  ASSERT_TRUE(svc().Answer<ApplyResponse>("apply", std::string(R"({"result":{"applied":0,"failed":0,"notRun":0}})")));
  ASSERT_TRUE(PumpUntil([&] { return !model->runner_active.get(); }));
  Turn();
  EXPECT_EQ(p.sync_label()->text(), "Sync Now");
  EXPECT_TRUE(p.sync_button()->isEnabled());
  EXPECT_EQ(p.run_panel(), nullptr);
  // One call for two rules: r1 was run and the disabled r2 was passed over.
  EXPECT_EQ(Calls("apply").size(), 1u) << "the disabled rule is not run";
}

TEST_F(RulesScreensTest, TheGateStandsBeforeTheList) {
  model->Preview(StatusWith({RulesAccount("bw", "bitwarden", "Work")}, {RulesRuleOf("r1", "Family")}));
  // The status already holds a rule, so the phase alone keeps the gate closed and the list empty.
  model->phase = PasswordsPhase::kStarting;
  RulesPane& p = MakePane();
  EXPECT_EQ(p.gate()->state(), GateState::kOpening);
  EXPECT_EQ(p.rows()->rowCount(), 0) << "rows wait behind a closed gate";
  // Only the phase changes; the rule that was there all along then shows up in the list.
  model->phase = PasswordsPhase::kReady;
  Turn();
  EXPECT_EQ(p.gate()->state(), GateState::kOpen);
  EXPECT_EQ(p.rows()->rowCount(), 1);
}

// The detail area makes the rules list, a rule's page and a new rule's page, and a new page for
// each new identity.
TEST_F(RulesScreensTest, TheDetailAreaMakesTheRulesPages) {
  model->Preview(StatusWith({RulesAccount("bw", "bitwarden", "Work"), RulesAccount("own", "vantrel", "Vantrel")},
                            {RulesRuleOf("r1", "Family mirror"), RulesRuleOf("r2", "Other")}));
  model->selection = SettingsPane{Kind::kRules, {}};
  SettingsContent content(*ctx);
  content.resize(980, 640);
  // Unlike the fixture's Turn, this updates no pane by hand: the settings content has to react to
  // the model by itself.
  auto turn = [&] {
    for (int i = 0; i < 2; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
  };
  turn();
  auto* list = dynamic_cast<RulesPane*>(content.detail()->pane());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->rows()->rowCount(), 2);

  // Rows count from 0, so this opens the second rule, r2.
  list->OpenRow(1);
  turn();
  auto* page = dynamic_cast<RuleDetail*>(content.detail()->pane());
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->editor().is_new);
  EXPECT_EQ(page->editor().rule.id, "r2");
  // The identity is "rule-" plus the rule's id.
  EXPECT_EQ(content.detail()->plan().identity, "rule-r2");

  // The detail area owns its panes and has replaced this one, so the old pointer is dropped and
  // asked for again after the change.
  list = nullptr;
  model->selection = SettingsPane{Kind::kRules, {}};
  turn();
  list = dynamic_cast<RulesPane*>(content.detail()->pane());
  ASSERT_NE(list, nullptr);
  list->new_rule_button()->click();
  turn();
  page = dynamic_cast<RuleDetail*>(content.detail()->pane());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->editor().is_new);
  // Draft ids already begin with "rule-", so the identity checked next begins with "new-rule-" and
  // cannot be mistaken for that of a saved rule.
  const std::string first = model->draft_rule.get()->id;
  EXPECT_EQ(content.detail()->plan().identity, "new-" + first);
  EXPECT_EQ(page->editor().rule.id, first);
  // Taken before the draft changes, so the next check counts just the pages made because of it.
  const int made = content.detail()->made();

  // Another draft: another page.
  model->draft_rule = model->NewRuleDraft();
  turn();
  // The selection is still the new-rule pane, so the draft's id is all that tells the two pages
  // apart. Exactly one more page is made, with none of the first draft's state.
  EXPECT_EQ(content.detail()->made(), made + 1);
  EXPECT_EQ(dynamic_cast<RuleDetail*>(content.detail()->pane())->editor().rule.id, model->draft_rule.get()->id);
}

// ---- the endpoint row --------------------------------------------------------------------------

class EndpointRowTest : public RulesScreensTest {
 protected:
  void SetUp() override {
    RulesScreensTest::SetUp();
    // None of the three accounts is in the listing cache yet. The own vault has an empty label,
    // which shows how the account picker names such an account.
    StartWith(StatusWith({RulesAccount("bw", "bitwarden", "Work"), RulesAccount("op", "1password", "Family"),
                          RulesAccount("own", "vantrel", "")}));
  }
  EndpointRow& MakeRow(Endpoint start) {
    // The endpoint is stored before the row is made, because the row reads it through the binding.
    // The binding captures the fixture, and a pick in the row is written back to this member,
    // where tests check it.
    endpoint = std::move(start);
    row = std::make_unique<EndpointRow>(
        model, "From", Binding<Endpoint>{[this] { return endpoint; }, [this](Endpoint e) { endpoint = std::move(e); }});
    row->resize(640, 60);
    row->show();
    Pump();
    return *row;
  }
  void Pump() {
    // Does the work of Turn for a row that stands outside any pane, with three rounds so that a
    // listing's result gets through to the widgets.
    for (int i = 0; i < 3; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
  }
  // Answers the oldest listing waiting, which must be the account's.
  bool AnswerList(const std::string& connector, Result<std::string> answer) {
    // Requests for other methods are passed over. The first listing found decides: if it belongs
    // to another account the result is false, so a test cannot answer the wrong one unnoticed.
    for (const FakeService::Request& r : svc().waiting) {
      if (r.method != "listContainers") continue;
      // The comma is part of the match, so "bw" does not also match an account whose id merely
      // begins with those letters.
      if (!r.params.starts_with(connector + ",")) return false;
      // Answering can change the list being walked, so the loop is left right after it and the
      // request is not touched again.
      const bool answered = svc().Answer<std::vector<ContainerInfo>>("listContainers", std::move(answer));
      Pump();
      return answered;
    }
    return false;
  }
  std::vector<std::string> Items(QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); i++) out.push_back(box->itemText(i).toStdString());
    return out;
  }
  void TearDown() override {
    // The row holds a binding to this fixture and works over the model, so it goes before either
    // is taken down.
    row.reset();
    RulesScreensTest::TearDown();
  }
  Endpoint endpoint;
  std::unique_ptr<EndpointRow> row;
};

TEST_F(EndpointRowTest, ANeverListedAccountLoadsThenShowsThePicker) {
  EndpointRow& r = MakeRow({"bw", ""});
  // The account without a label appears under its id, "own".
  EXPECT_EQ(Items(r.account_picker()), (std::vector<std::string>{"Work", "Family", "own"}));
  EXPECT_EQ(r.account_picker()->currentText(), "Work");
  EXPECT_FALSE(r.listed());
  EXPECT_LE(r.vault_field()->maximumWidth(), EndpointRow::kFieldMaxWidth);
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("listContainers"); }));
  // The record shows the account's id, how the list was asked for, and the label. The first load
  // accepts a cached list; the reload button in a later test asks for "refresh".
  EXPECT_EQ(Calls("listContainers"), (std::vector<std::string>{"listContainers(bw,cached,Work)"}));
  Pump();
  EXPECT_FALSE(r.reload_button()->isEnabled()) << "no reload while listing";
  EXPECT_TRUE(r.spinner()->isVisible());
  SaveScreenshot(r, "loading");

  ASSERT_TRUE(AnswerList("bw", std::string(R"([{"id":"fam","name":"Family vault","kind":"vault"},
                                              {"id":"p","name":"Personal","kind":"vault"}])")));
  EXPECT_TRUE(r.listed());
  // No vault is chosen yet, so the picker begins with a prompt, and the vaults start at index 1.
  EXPECT_EQ(Items(r.vault_picker()), (std::vector<std::string>{"Choose a vault…", "Family vault", "Personal"}));
  EXPECT_TRUE(r.reload_button()->isEnabled());
  EXPECT_EQ(r.reload_button()->toolTip(), EndpointRow::kReloadTip);
  EXPECT_EQ(r.loads_seen(), 1);

  // Picking writes the container; another account keeps the id until one of its vaults is picked.
  r.vault_picker()->setCurrentIndex(2);
  // Index 2 is "Personal", since the prompt takes index 0, and what is stored is the vault's id
  // "p", not its name.
  EXPECT_EQ(endpoint, (Endpoint{"bw", "p"}));
  SaveScreenshot(r, "listed");
  r.account_picker()->setCurrentIndex(1);
  // Changing the account leaves the container as it was, although "p" belongs to the other
  // account.
  EXPECT_EQ(endpoint, (Endpoint{"op", "p"}));
  EXPECT_FALSE(r.listed());
  // Until the new account is listed, the text field shows the raw id.
  EXPECT_EQ(r.vault_field()->text(), "p");
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("listContainers"); }));
  ASSERT_TRUE(AnswerList("op", std::string(R"([{"id":"f2","name":"Shared","kind":"vault"}])")));
  // An id that the finished listing does not contain gets an entry of its own in place of the
  // prompt. The stored choice stays visible and is not silently changed to "Shared".
  EXPECT_EQ(Items(r.vault_picker()), (std::vector<std::string>{"p (not found)", "Shared"}));
  EXPECT_EQ(r.vault_picker()->currentText(), "p (not found)");
}

TEST_F(EndpointRowTest, CachedListsEmptyAndMissing) {
  // An account with an empty list in the cache counts as listed, unlike an account missing from
  // it, so the picker shows with nothing but its prompt.
  model->containers = std::map<std::string, std::vector<ContainerInfo>>{{"bw", {}}};
  EndpointRow& r = MakeRow({"bw", ""});
  EXPECT_TRUE(r.listed());
  EXPECT_EQ(Items(r.vault_picker()), (std::vector<std::string>{"Choose a vault…"}));
  EXPECT_TRUE(Calls("listContainers").empty()) << "a cached list is not asked again";
  // The endpoint is changed without going through the row, so Refresh is needed to make it read
  // the binding again.
  endpoint.container = "gone";
  r.Refresh();
  EXPECT_EQ(Items(r.vault_picker()), (std::vector<std::string>{"gone (not found)"}));
}

TEST_F(EndpointRowTest, AFailedListingKeepsTheFieldAndReloadAsksAgain) {
  EndpointRow& r = MakeRow({"bw", "typed"});
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("listContainers"); }));
  ASSERT_TRUE(AnswerList("bw", Unexpected(MakePasswordsError(3, "Bitwarden is locked"))));
  // A failure does not count as a listing: the row stays with the text field, and the id typed
  // before is still in it.
  EXPECT_FALSE(r.listed());
  EXPECT_EQ(r.vault_field()->text(), "typed");
  ASSERT_TRUE(r.error_label()->isVisible());
  EXPECT_TRUE(r.error_label()->text().startsWith("Couldn't list vaults: ")) << r.error_label()->text().toStdString();
  SaveScreenshot(r, "failed");

  // Forgets the first request, so the next check sees just the one made by the reload button.
  svc().calls.clear();
  r.reload_button()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("listContainers"); }));
  // Reload asks for "refresh" where the first load said "cached", so the service is told not to
  // settle for a list it already has.
  EXPECT_EQ(Calls("listContainers"), (std::vector<std::string>{"listContainers(bw,refresh,Work)"}));
  ASSERT_TRUE(AnswerList("bw", std::string(R"([{"id":"typed","name":"Typed vault","kind":"vault"}])")));
  EXPECT_TRUE(r.listed());
  EXPECT_FALSE(r.error_label()->isVisible());
  // The same id is now found in the list, so the picker shows its name and the error is gone.
  EXPECT_EQ(r.vault_picker()->currentText(), "Typed vault");
}

TEST_F(EndpointRowTest, OnlyTheLastAccountsVaultsShowAfterQuickSwitches) {
  EndpointRow& r = MakeRow({"bw", ""});
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("listContainers"); }));
  // Taken while bw's listing is still open; the row's number has to rise when the account changes,
  // which marks that listing as out of date.
  const uint64_t first = r.generation();
  r.account_picker()->setCurrentIndex(1);  // op
  // Waits for a second call by count, because bw's request is still open and a check for any
  // waiting listing would pass at once.
  ASSERT_TRUE(PumpUntil([&] { return Calls("listContainers").size() == 2; }));
  EXPECT_GT(r.generation(), first);
  // bw's listing ends after the row moved on: ignored, though the cache takes it.
  ASSERT_TRUE(AnswerList("bw", std::string(R"([{"id":"a","name":"Bitwarden vault","kind":"vault"}])")));
  EXPECT_EQ(r.loads_ignored(), 1);
  EXPECT_TRUE(model->containers.get().contains("bw"));
  EXPECT_FALSE(r.listed()) << "op is still being listed";
  ASSERT_TRUE(AnswerList("op", std::string(R"([{"id":"b","name":"1Password vault","kind":"vault"}])")));
  EXPECT_EQ(Items(r.vault_picker()), (std::vector<std::string>{"Choose a vault…", "1Password vault"}));
  // Two listings ended, but just op's was taken by the row; bw's was counted as ignored above.
  EXPECT_EQ(r.loads_seen(), 1);
}

TEST_F(EndpointRowTest, FiveThousandVaultsAndMarkupNames) {
  std::vector<ContainerInfo> many;
  for (int i = 0; i < 5000; i++)
    many.push_back({"v" + std::to_string(i), "<b>Vault</b> " + std::to_string(i), "vault", {}, {}});
  many.push_back({"long", std::string(10000, 'W'), "vault", {}, {}});
  model->containers = std::map<std::string, std::vector<ContainerInfo>>{{"bw", many}};
  EndpointRow& r = MakeRow({"bw", "v4999"});
  // The 5,000 numbered vaults and the one with the long name. The chosen id v4999 is among them,
  // so neither a prompt nor a "not found" entry is added.
  EXPECT_EQ(r.vault_picker()->count(), 5001);
  // Markup in a vault's name stays plain characters, so the tags are part of the text.
  EXPECT_EQ(r.vault_picker()->currentText(), "<b>Vault</b> 4999");
  // A redraw with the same list leaves the picker alone.
  QComboBox* picker = r.vault_picker();
  const int before = picker->count();
  r.Refresh();
  EXPECT_EQ(picker->count(), before);
  // The row was sized to 640; the 10,000-character name must not force it much wider.
  EXPECT_LE(r.width(), 900);
}

// ---- pickers -------------------------------------------------------------------------------

class PickerTest : public RulesScreensTest {};

TEST_F(PickerTest, DeleteActionPickerFollowsTheVaults) {
  // The source account can archive and trash, the target can only archive, so the two sides differ
  // in what they can do with a deleted item.
  model->Preview(
      StatusWith({RulesAccount("src", "bitwarden", "Demo Bitwarden", std::vector<std::string>{"archive", "trash"}),
                  RulesAccount("dst", "1password", "Demo 1Password", std::vector<std::string>{"archive"})}));
  // The vaults carry their own lists of actions. The last value of the source vault, true, marks
  // archiving there as per user, which is why Trash is the default below.
  model->containers = std::map<std::string, std::vector<ContainerInfo>>{
      {"src", {{"family", "family", "collection", std::vector<std::string>{"archive", "trash"}, true}}},
      {"dst", {{"family", "family", "vault", std::vector<std::string>{"archive"}, std::nullopt}}},
  };
  Rule rule;
  rule.id = "r";
  rule.mode = "mirror";
  rule.source = {"src", "family"};
  rule.target = {"dst", "family"};
  rule.deletePropagation = true;
  QWidget sheet;
  // Adding the picker to this layout makes the sheet its owner, so it is not deleted by hand. The
  // rule is declared before the sheet and so outlives the binding that refers to it.
  auto* v = new QVBoxLayout(&sheet);
  auto* picker = new DeleteActionPicker(model, Binding<Rule>{[&] { return rule; }, [&](Rule r) { rule = r; }});
  v->addWidget(picker);
  sheet.resize(620, 300);
  sheet.show();
  EXPECT_TRUE(picker->archive_button()->isEnabled());
  // A mirror can delete on either side, so Trash is offered as soon as one of them, here the
  // source, supports it.
  EXPECT_TRUE(picker->trash_button()->isEnabled());
  EXPECT_TRUE(picker->trash_button()->isChecked()) << "per-user archiving: trash by default";
  // With Trash chosen the target cannot follow, and the note says what happens to its copies
  // instead.
  EXPECT_EQ(picker->notes(),
            std::vector<std::string>{"Demo 1Password › family only archives; its copies are archived instead."});
  EXPECT_FALSE(picker->warning()->isVisible());
  EXPECT_TRUE(picker->archive_text()->text().contains("only hides the item for you"));
  EXPECT_EQ(picker->archive_text()->textFormat(), Qt::MarkdownText);
  SaveScreenshot(sheet, "delete-trash");

  picker->archive_button()->click();
  // The rule held no action until now; the click writes the choice down, and from here it no
  // longer depends on the default.
  EXPECT_EQ(rule.deleteAction, std::optional<std::string>("archive"));
  EXPECT_TRUE(picker->archive_button()->isChecked());
  EXPECT_FALSE(picker->trash_button()->isChecked());
  // Both sides can archive, so there is no fallback left to explain. The warning appears instead,
  // because archiving in the source hides the item for one user only.
  EXPECT_TRUE(picker->notes().empty());
  EXPECT_TRUE(picker->warning()->isVisible());
  EXPECT_FALSE(picker->archive_text()->text().contains("only hides the item for you"));
  SaveScreenshot(sheet, "delete-archive");

  // A copy rule to the same target: only Archive.
  rule.mode = "copy";
  // The explicit choice is removed so that the picker has to work out its default again, this time
  // for a copy.
  rule.deleteAction.reset();
  picker->Refresh();
  EXPECT_TRUE(picker->archive_button()->isEnabled());
  // A copy deletes in its target alone, and that vault can only archive. Trash is switched off,
  // and Archive becomes the default.
  EXPECT_FALSE(picker->trash_button()->isEnabled());
  EXPECT_TRUE(picker->archive_button()->isChecked());
}

TEST_F(PickerTest, ItemTypePickerThroughClicks) {
  // No value means that all item types are synced, which is the state the picker starts in.
  std::optional<RuleFilter> filter;
  QWidget sheet;
  auto* v = new QVBoxLayout(&sheet);
  auto* picker = new ItemTypePicker(
      Binding<std::optional<RuleFilter>>{[&] { return filter; }, [&](std::optional<RuleFilter> f) { filter = f; }}, 3);
  v->addWidget(picker);
  sheet.resize(560, 200);
  sheet.show();
  EXPECT_TRUE(picker->all_types()->isChecked());
  EXPECT_FALSE(picker->grid()->isVisible());
  EXPECT_FALSE(picker->select_all()->isVisible());

  picker->all_types()->click();
  ASSERT_TRUE(filter && filter->types);
  // Unticking "all types" writes out a list of all six, so nothing is left out until a box is
  // cleared.
  EXPECT_EQ(filter->types->size(), 6u);
  EXPECT_TRUE(picker->grid()->isVisible());
  for (size_t i = 0; i < 6; i++) EXPECT_TRUE(picker->box(i)->isChecked()) << i;
  picker->box(2)->click();  // Cards
  EXPECT_EQ(*filter->types, (std::vector<std::string>{"login", "note", "identity", "sshkey", "other"}));
  // Ticking the box again puts the type back in its usual place, not at the end, so the list
  // equals AllIds once more.
  picker->box(2)->click();
  EXPECT_EQ(*filter->types, ItemTypeFilterEdit::AllIds());

  picker->select_none()->click();
  // The list is empty but still there. That means no type at all, the opposite of having no
  // filter, and so the picker asks for at least one.
  EXPECT_TRUE(filter->types->empty());
  EXPECT_TRUE(picker->needs_one()->isVisible());
  for (size_t i = 0; i < 6; i++) EXPECT_FALSE(picker->box(i)->isChecked()) << i;
  SaveScreenshot(sheet, "types-none");
  picker->select_all()->click();
  EXPECT_EQ(*filter->types, ItemTypeFilterEdit::AllIds());
  // Six ticked types are still an explicit list; just the "all types" box itself goes back to
  // having no filter.
  EXPECT_FALSE(picker->all_types()->isChecked());
  EXPECT_FALSE(picker->needs_one()->isVisible());

  picker->all_types()->click();
  // The whole filter is dropped, not merely its list of types.
  EXPECT_FALSE(filter.has_value());
  EXPECT_FALSE(picker->grid()->isVisible());
}

// ---- bad input -----------------------------------------------------------------------------

TEST_F(RulesScreensTest, TenThousandRulesDuplicateIdsAndHostileNames) {
  std::vector<RuleStatus> rules;
  // The remainder makes ids repeat: rule 9000 is r0 again and rule 9001 is r1, so the last 1,000
  // rules share ids with the first 1,000.
  for (int i = 0; i < 10000; i++)
    rules.push_back(RulesRuleOf("r" + std::to_string(i % 9000), "Rule " + std::to_string(i)));
  rules[1].rule.name = "<b>bold</b> &amp; **stars** <img src=x>";
  rules[2].rule.name = std::string(10000, 'N');
  StartWith(StatusWith({RulesAccount("bw", "bitwarden", "Work"), RulesAccount("own", "vantrel", "Vantrel")}, rules));
  RulesPane& p = MakePane();
  // Rules with a repeated id keep rows of their own; a list keyed by id would show just 9,000.
  ASSERT_EQ(p.rows()->rowCount(), 10000);
  // The name reaches the row unchanged, with tags, entity and stars as plain characters.
  EXPECT_EQ(p.rows()->row(1).title, "<b>bold</b> &amp; **stars** <img src=x>");
  EXPECT_EQ(p.rows()->row(2).title.size(), 10000u);
  SaveScreenshot(p, "hostile");

  // A new rule never takes an id of the status, so saving it loses none of the 10,000.
  const Rule draft = model->NewRuleDraft();
  EXPECT_EQ(model->rule(draft.id), nullptr);
  svc().Script("setRules", std::string(R"({"ok":true})"));
  // The lambda captures nothing and takes what it needs as parameters, because a coroutine's frame
  // keeps its parameters but not the captures of the lambda that made it.
  auto save = [](PasswordsModel* m, Rule r, Error* out) -> Async<void> { *out = co_await m->SaveRule(r); };
  // Starts out as an error, so if the coroutine ended without writing its result, the check below
  // would fail instead of passing by accident.
  Error saved(ErrPasswords);
  ASSERT_TRUE(Run(save(model.get(), draft, &saved)));
  EXPECT_FALSE(saved) << saved.Message();
  const std::vector<std::string> sent = Calls("setRules");
  ASSERT_EQ(sent.size(), 1u);
  // Counts the "id" keys in the one request sent. Endpoints use the keys connector and container,
  // so each rule adds one: the 10,000 rules of the status, repeated ids included, and the draft
  // make 10,001.
  size_t ids = 0;
  for (size_t at = sent[0].find("\"id\":"); at != std::string::npos; at = sent[0].find("\"id\":", at + 1)) ids++;
  EXPECT_EQ(ids, 10001u);
}

}  // namespace
}  // namespace vn::app
