// The settings window over the real models, offscreen: the sidebar and its selection, the
// detail area's panes and identities, the passwords gate, the sideways-scrolling column, the
// sheets, bad input and the layout of every destination.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/model/model_helpers.h"
#include "app/screenshots.h"
#include "model/passwords_model.h"
#include "settings/settings_content.h"
#include "settings/turn_on_passwords_view.h"
#include "shell/windows.h"

namespace vn::app {
namespace {

using Kind = SettingsPane::Kind;
using Phase = AppModel::Phase;

// Both optionals are passed on as they are, so an unset value stays distinct from false.
// StatusOf(true, true) is the base on which the passwords gate can open; GatePlacement uses
// StatusOf(false, false) for the state without an account.
CoreStatus WindowCore(std::optional<bool> passwords, std::optional<bool> safari_off = std::nullopt) {
  CoreStatus s = testing::StatusOf(true, true);
  s.passwords = passwords;
  s.safari.off = safari_off;
  return s;
}

// The account is healthy unless a test overwrites its status. An empty label is allowed, and the
// sidebar then shows the id.
ConnectorStatus WindowAccount(std::string id, std::string kind, std::string label) {
  ConnectorStatus c;
  c.id = std::move(id);
  c.kind = std::move(kind);
  c.label = std::move(label);
  c.status = "ok";
  return c;
}

// The defaults give an enabled mirror rule, so a call names only what differs. An empty name is
// allowed and shows as the id.
RuleStatus WindowRule(std::string id, std::string name, std::string mode = "mirror", bool enabled = true) {
  RuleStatus r;
  r.rule.id = std::move(id);
  r.rule.name = std::move(name);
  r.rule.mode = std::move(mode);
  r.rule.enabled = enabled;
  return r;
}

// There are three connectors here, "vault", "op" and "bw", and tests lean on their order:
// PaneIdentity changes connectors[1], which is "op". "bw" has no label, and "r2" is a disabled
// copy rule, for the checks on fallback titles, dimming and symbols.
StatusResult TwoAccountsTwoRules() {
  StatusResult s;
  s.stateReady = true;
  s.connectors = {WindowAccount("vault", "vantrel", "Vantrel"), WindowAccount("op", "1password", "Family 1Password"),
                  WindowAccount("bw", "bitwarden", "")};
  s.rules = {WindowRule("r1", "Family mirror"), WindowRule("r2", "Personal copy", "copy", false)};
  return s;
}

// A pane holding a text field, to see whether the detail area keeps a pane or makes it anew.
class FieldPane final : public DetailPane {
 public:
  FieldPane() {
    auto* v = new QVBoxLayout(this);
    field = new QLineEdit(this);
    v->addWidget(field);
  }
  // Owned by the pane as its Qt child, so the pointer is good only as long as the pane is.
  QLineEdit* field;
};

// Ignores the plan and input and makes a new pane on each call, so the text in the field tells
// whether Make was called again.
class FieldPanes final : public PaneFactory {
 public:
  DetailPane* Make(const DetailPlan&, const PaneInput&, SettingsContext&) override { return new FieldPane(); }
};

// The widgets carry no meta-object of their own, so findChild cannot tell a gate apart.
PasswordsGate* FindGate(QWidget* root) {
  // A null root is allowed because GatePlacement passes in the detail area's pane, which may be
  // null.
  if (root == nullptr) return nullptr;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* g = dynamic_cast<PasswordsGate*>(w)) return g;
  return nullptr;
}

// Holds one AppModel and one PasswordsModel, with either a bare SettingsContent or a whole
// SettingsWindow over them. Tests set model values, call Turn, and then read the widgets; without
// the Turn the widgets may still show the old state.
class SettingsWindowTest : public testing::ModelTest {
 protected:
  // The starting point is a ready app with passwords on, so a test changes only the part it is
  // about.
  void SetUp() override {
    app = Make();
    app->phase = Phase::kReady;
    app->status = WindowCore(true);
  }
  // The window and content go first, since both were built on references to app and pw. Top-level
  // widgets still alive are hidden, so none stays on screen into the next test.
  void TearDown() override {
    window.reset();
    content.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    ModelTest::TearDown();
  }
  // A test passes its own factory to replace the real panes. The content gets a fixed size but
  // isn't shown, and the Turn lets the first redraw finish before the test looks at it.
  SettingsContent& MakeContent(std::shared_ptr<PaneFactory> panes = nullptr) {
    content =
        std::make_unique<SettingsContent>(SettingsContext{*app, pw, [this] { ++syncs; }, nullptr}, std::move(panes));
    content->resize(900, 640);
    Turn();
    return *content;
  }
  SettingsWindow& MakeWindow() {
    window = std::make_unique<SettingsWindow>(*app, pw, WindowCommands{}, SettingsWindow::Hooks{}, QByteArray());
    Turn();
    return *window;
  }
  // Runs the executor's queue and then Qt's events, twice, so work that the first round's events
  // queue on the executor still runs within the same call.
  void Turn() {
    for (int i = 0; i < 2; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> out;
    for (const SidebarEntry& e : content->sidebar()->entries()) out.push_back(e.title);
    return out;
  }
  // A click on the row of `pane`, as the user makes it.
  void Click(const SettingsPane& pane) {
    QListWidget* list = content->sidebar()->list();
    const int row = content->sidebar()->RowOf(pane);
    // A failed assertion ends only this helper; the calling test goes on to its own checks.
    ASSERT_GE(row, 0) << pane.restoreKey();
    list->show();
    const QRect r = list->visualItemRect(list->item(row));
    // visualItemRect is in viewport coordinates, so the click must go to the viewport and not to
    // the list.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    Turn();
  }

  // The models are declared before the widgets that refer to them. Members are destroyed in
  // reverse order, so the widgets go first even without TearDown.
  std::unique_ptr<AppModel> app;
  // Uses the same shared executor that Turn drains; on another one, the model's queued work would
  // not run in these tests.
  PasswordsModel pw{PasswordsModel::Deps{
      .exec = MainExecutor::Shared(), .log = sink, .paused = [] { return false; }, .locale = "en_US"}};
  std::unique_ptr<SettingsContent> content;
  std::unique_ptr<SettingsWindow> window;
  int syncs = 0;
};

// The rows depend on whether passwords are on, on the accounts and rules, and on the selection:
// the "New 1Password Account" row is there while that destination is selected.
TEST_F(SettingsWindowTest, SidebarListsTheDestinationsOfEachState) {
  app->status = WindowCore(false);
  SettingsContent& c = MakeContent();
  EXPECT_EQ(Titles(),
            (std::vector<std::string>{"General", "Sources", "Safari Bookmarks", "Add Source…", "Devices", "Account"}));
  pw.selection = SettingsPane{Kind::kNewAccount, "1password"};
  Turn();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"General", "Sources", "Safari Bookmarks", "New 1Password Account",
                                                "Add Source…", "Devices", "Account"}));

  // Passwords on without accounts or rules.
  app->status = WindowCore(true);
  // An empty status means passwords are running with nothing in them, so the fixed passwords rows
  // appear without any account or rule. Moving the selection to General also takes the new-account
  // row away.
  pw.Preview(StatusResult{});
  pw.selection = SettingsPane::General();
  Turn();
  EXPECT_EQ(Titles(),
            (std::vector<std::string>{"General", "Sources", "Safari Bookmarks", "Vantrel Passwords", "Import Folder",
                                      "Add Source…", "Rules", "Activity", "Devices", "Account"}));

  // Accounts and rules: empty names listed by id, the disabled rule dimmed, symbols by mode.
  pw.Preview(TwoAccountsTwoRules());
  Turn();
  SettingsSidebar& bar = *c.sidebar();
  // The label of "bw" is empty, so its title falls back to the id.
  const int bw = bar.RowOf({Kind::kAccount, "bw"});
  ASSERT_GE(bw, 0);
  EXPECT_EQ(SidebarRow::DisplayTitle(bar.entries()[bw]), "bw");
  const int r2 = bar.RowOf({Kind::kRule, "r2"});
  ASSERT_GE(r2, 0);
  EXPECT_TRUE(bar.entries()[r2].dimmed);
  EXPECT_FALSE(bar.entries()[bar.RowOf({Kind::kRule, "r1"})].dimmed);
  EXPECT_EQ(bar.entries()[r2].symbol, "arrow.right");

  // Drawn: the dimmed title in the secondary colour, the other in the text colour.
  QListWidget* list = bar.list();
  list->resize(230, 600);
  list->show();
  const QImage shot = list->grab().toImage();
  const QColor text = list->palette().color(QPalette::Text);
  // The secondary colour as it lands on the list's background (it may be translucent).
  const QColor placeholder = list->palette().color(QPalette::PlaceholderText);
  const QColor base = list->palette().color(QPalette::Base);
  const double a = placeholder.alphaF();
  // Each channel is colour × alpha + background × (1 − alpha). Black at alpha 0.5 over white gives
  // 0.5, and an opaque colour comes out unchanged.
  const QColor dim = QColor::fromRgbF(placeholder.redF() * a + base.redF() * (1 - a),
                                      placeholder.greenF() * a + base.greenF() * (1 - a),
                                      placeholder.blueF() * a + base.blueF() * (1 - a));
  const QRect dimmed_row = list->visualItemRect(list->item(r2));
  const QRect plain_row = list->visualItemRect(list->item(bar.RowOf({Kind::kRule, "r1"})));
  EXPECT_GT(testing::CountNear(shot.copy(dimmed_row), dim, 10), 0);
  // Finding the dim colour isn't enough, as part of the title could still be drawn in the normal
  // one; so no pixel near the text colour may be left in this row.
  EXPECT_EQ(testing::CountNear(shot.copy(dimmed_row), text, 10), 0);
  EXPECT_GT(testing::CountNear(shot.copy(plain_row), text, 10), 0);
}

TEST_F(SettingsWindowTest, HeaderAndSafariRow) {
  app->status = WindowCore(false, true);
  SettingsContent& c = MakeContent();
  SettingsSidebar& bar = *c.sidebar();
  // isHidden reads the badge's own flag. isVisible would be false in any case, because the content
  // is never shown in this test.
  EXPECT_TRUE(bar.demoBadge()->isHidden());
  EXPECT_EQ(bar.statusLine()->full_text().toStdString(), app->statusLine());
  const int safari = bar.RowOf({Kind::kSafari, {}});
  EXPECT_EQ(bar.entries()[safari].detail, std::optional<std::string>("Off"));
  EXPECT_EQ(bar.entries()[safari].health, std::optional(Health::kDisabled));
  // The detail and the dot each get their room at the row's end, after the title.
  const SidebarRow::Parts parts =
      bar.rowPainter().Layout(bar.entries()[safari], QRect(0, 0, 230, 24), bar.list()->font());
  EXPECT_FALSE(parts.detail.isEmpty());
  EXPECT_FALSE(parts.dot.isEmpty());
  // From left to right the row holds title, detail and dot without overlap, all within its width
  // of 230.
  EXPECT_LE(parts.title.right(), parts.detail.left());
  EXPECT_LT(parts.detail.right(), parts.dot.left());
  EXPECT_LE(parts.dot.right(), 230);

  app->isDemo = true;
  // Safari being explicitly on removes the "Off" detail altogether; no "On" takes its place.
  app->status = WindowCore(false, false);
  Turn();
  EXPECT_FALSE(bar.demoBadge()->isHidden());
  EXPECT_EQ(bar.demoBadge()->text(), "DEMO");
  EXPECT_EQ(bar.entries()[bar.RowOf({Kind::kSafari, {}})].detail, std::nullopt);
}

TEST_F(SettingsWindowTest, SelectionBothWays) {
  pw.Preview(TwoAccountsTwoRules());
  SettingsContent& c = MakeContent();
  SettingsSidebar& bar = *c.sidebar();
  // The model starts on General.
  EXPECT_EQ(bar.list()->currentRow(), bar.RowOf(SettingsPane::General()));

  // An assignment from anywhere moves the highlight and the pane.
  pw.selection = SettingsPane{Kind::kAccount, "op"};
  Turn();
  EXPECT_EQ(bar.list()->currentRow(), bar.RowOf({Kind::kAccount, "op"}));
  // The identity joins the kind and the id, so an account and a rule with the same id would still
  // get different panes.
  EXPECT_EQ(c.detail()->plan().identity, "acct-op");
  ASSERT_NE(c.detail()->gate(), nullptr);
  EXPECT_EQ(c.detail()->gate()->state(), GateState::kOpen);
  EXPECT_EQ(DestinationTitle(PaneInput{.selection = {Kind::kAccount, "op"}, .account = *pw.connector("op")}),
            "Family 1Password");

  // A click assigns exactly once.
  int assigned = 0;
  // A click moves the highlight, and the model's change moves it too. A count of one shows that
  // the second move isn't written back as another assignment.
  pw.selection.OnChange([&](const std::optional<SettingsPane>&) { ++assigned; });
  Click({Kind::kRule, "r1"});
  EXPECT_EQ(assigned, 1);
  EXPECT_EQ(pw.selection.get(), SettingsPane::Rule("r1"));
  EXPECT_EQ(c.detail()->plan().identity, "rule-r1");

  // No selection: General shows and no row is marked.
  pw.selection = std::nullopt;
  Turn();
  EXPECT_TRUE(bar.list()->selectedItems().isEmpty());
  // The plan falls back to General while the model's selection stays empty, which is why the list
  // has no row to mark.
  EXPECT_EQ(c.detail()->plan().pane, Kind::kGeneral);
  EXPECT_EQ(c.detail()->gate(), nullptr);
}

TEST_F(SettingsWindowTest, RedrawsOncePerTurnAfterBothModels) {
  SettingsContent& c = MakeContent();
  // Read after MakeContent's own Turn, so the redraws of the start-up aren't counted.
  const int before = c.refreshes();
  app->isDemo = true;
  app->syncing = true;
  pw.selection = SettingsPane{Kind::kDevices, {}};
  pw.show_turn_on = false;
  Turn();
  // Changes in both models before one Turn are gathered into a single redraw. One redraw per
  // assignment would raise the count by more.
  EXPECT_EQ(c.refreshes(), before + 1);
  EXPECT_EQ(c.sidebar()->list()->currentRow(), c.sidebar()->RowOf({Kind::kDevices, {}}));
  // A change that lists the same rows rebuilds none.
  const int rebuilds = c.sidebar()->rebuilds();
  app->isDemo = false;
  Turn();
  EXPECT_EQ(c.sidebar()->rebuilds(), rebuilds);
}

// Typed text survives redraws of the same account and never carries over to another one.
TEST_F(SettingsWindowTest, PaneIdentity) {
  pw.Preview(TwoAccountsTwoRules());
  pw.selection = SettingsPane{Kind::kAccount, "op"};
  SettingsContent& c = MakeContent(std::make_shared<FieldPanes>());
  // Looks the pane up on each call, because a change of selection can replace it and a kept
  // pointer would dangle. The cast holds as FieldPanes makes nothing but FieldPane.
  auto field = [&] { return static_cast<FieldPane*>(c.detail()->pane())->field; };
  ASSERT_NE(c.detail()->pane(), nullptr);
  field()->setText("typed");

  StatusResult changed = TwoAccountsTwoRules();
  // Index 1 is "op", the selected account. Its status changes but its identity doesn't, so the
  // pane must stay, as it must when the same selection is assigned again.
  changed.connectors[1].status = "failed";
  pw.Preview(changed);
  Turn();
  pw.selection = SettingsPane{Kind::kAccount, "op"};
  Turn();
  EXPECT_EQ(field()->text(), "typed");

  pw.selection = SettingsPane{Kind::kAccount, "bw"};
  Turn();
  EXPECT_EQ(field()->text(), "");
  field()->setText("other");
  pw.selection = SettingsPane{Kind::kAccount, "op"};
  Turn();
  // Coming back to "op" finds neither "typed" nor "other": a pane is dropped when its destination
  // is left, not kept for a return.
  EXPECT_EQ(field()->text(), "");

  // None and General share one pane.
  pw.selection = SettingsPane::General();
  Turn();
  field()->setText("general");
  // The count of panes made catches a replacement even if the new pane were given the old text.
  const int made = c.detail()->made();
  pw.selection = std::nullopt;
  Turn();
  EXPECT_EQ(c.detail()->made(), made);
  EXPECT_EQ(field()->text(), "general");
}

// Every gated destination shows the gate's states; the others never do.
TEST_F(SettingsWindowTest, GatePlacement) {
  StatusResult s = TwoAccountsTwoRules();
  pw.Preview(s);
  // The new-rule destination has no pane without a draft, as BadInput checks, so one is set up
  // before the gated destinations are walked.
  pw.draft_rule = WindowRule("draft", "").rule;
  SettingsContent& c = MakeContent();
  const std::vector<SettingsPane> gated = {
      {Kind::kVault, {}}, {Kind::kAccount, "op"}, {Kind::kImportFolder, {}}, {Kind::kNewAccount, "bitwarden"},
      {Kind::kRules, {}}, {Kind::kRule, "r1"},    {Kind::kNewRule, {}},      {Kind::kActivity, {}}};
  const std::vector<SettingsPane> open = {SettingsPane::General(), {Kind::kSources, {}}, {Kind::kSafari, {}},
                                          {Kind::kAddSource, {}},  {Kind::kDevices, {}}, {Kind::kMembership, {}}};
  // set changes one thing from the ready state, want is the gate state expected, and a null title
  // skips the text check for states that have no title to compare.
  struct State {
    const char* name;
    std::function<void()> set;
    GateState want;
    const char* title;
  };
  const std::vector<State> states = {
      {"setup", [&] { app->phase = Phase::kSetup; }, GateState::kSetUpFirst, "Set up Vantrel first"},
      {"starting", [&] { app->phase = Phase::kStarting; }, GateState::kSetUpFirst, "Set up Vantrel first"},
      {"no account", [&] { app->status = testing::StatusOf(false, false); }, GateState::kSetUpFirst,
       "Set up Vantrel first"},
      {"passwords off", [&] { app->status = WindowCore(false); }, GateState::kTurnOn, "Passwords are off on this Mac"},
      {"not started", [&] { pw.phase = PasswordsPhase::kOff; }, GateState::kOpening, nullptr},
      {"failed", [&] { pw.phase = PasswordsPhase::kFailed; }, GateState::kFailed, "Passwords can't start"},
      {"ready", [] {}, GateState::kOpen, nullptr},
  };
  // Each round first restores all three inputs, so a state doesn't inherit the last one's change.
  // After "passwords off", for example, the status is turned on again before "not started"
  // switches the phase.
  for (const State& st : states) {
    app->phase = Phase::kReady;
    app->status = WindowCore(true);
    pw.phase = PasswordsPhase::kReady;
    st.set();
    for (const SettingsPane& p : gated) {
      pw.selection = p;
      Turn();
      PasswordsGate* gate = c.detail()->gate();
      // The gate may sit inside the pane instead of around it, so the pane is searched when the
      // detail area has none of its own.
      if (gate == nullptr) gate = FindGate(c.detail()->pane());
      ASSERT_NE(gate, nullptr) << p.restoreKey();
      EXPECT_EQ(gate->state(), st.want) << st.name << " " << p.restoreKey();
      if (st.title != nullptr) {
        // The turn-on prompt names its title "title"; the shared empty state "emptyTitle".
        auto* shown = gate->current()->findChild<QLabel*>("emptyTitle");
        if (shown == nullptr) shown = gate->current()->findChild<QLabel*>("title");
        ASSERT_NE(shown, nullptr) << st.name;
        EXPECT_EQ(shown->text().toStdString(), st.title) << st.name;
      }
    }
    for (const SettingsPane& p : open) {
      pw.selection = p;
      Turn();
      EXPECT_EQ(c.detail()->gate(), nullptr) << p.restoreKey();
      // Searches the whole content, so a gate left over from the gated destinations visited just
      // before would be found as well.
      EXPECT_EQ(FindGate(&c), nullptr) << st.name << " " << p.restoreKey();
    }
  }
}

TEST_F(SettingsWindowTest, GateFailedTextsAndTryAgain) {
  pw.Preview(TwoAccountsTwoRules());
  pw.selection = SettingsPane{Kind::kActivity, {}};
  SettingsContent& c = MakeContent();
  pw.phase = PasswordsPhase::kFailed;
  Turn();
  // The reference is used through every state below, which relies on the gate staying the same
  // object while the selection stays on Activity.
  PasswordsGate& gate = *c.detail()->gate();
  EXPECT_EQ(gate.failed()->messageLabel()->text(), "Vantrel's passwords helper isn't running.");
  pw.last_error = std::string("The vault file can't be read.");
  Turn();
  EXPECT_EQ(gate.failed()->messageLabel()->text(), "The vault file can't be read.");

  // Cleared so that a "start" seen below can only come after the click.
  passwords->calls.clear();
  gate.failed()->button()->click();
  ASSERT_TRUE(testing::PumpUntil([&] { return !passwords->calls.empty() && passwords->calls.back() == "start"; }));
  // The wait is met by a last call of "start"; the count shows that one click didn't start it
  // twice.
  EXPECT_EQ(std::count(passwords->calls.begin(), passwords->calls.end(), "start"), 1);

  // The turn-on prompt's button asks for the sheet.
  app->status = WindowCore(false);
  Turn();
  // The core's status decides here: with passwords off the prompt shows, whatever phase the retry
  // has left in the model.
  ASSERT_EQ(gate.state(), GateState::kTurnOn);
  gate.turnOn()->button()->click();
  EXPECT_TRUE(pw.show_turn_on.get());
}

TEST_F(SettingsWindowTest, SheetsFollowTheirFlags) {
  SettingsContent& c = MakeContent();
  c.show();
  // The first round drives the turn-on sheet and the second the turn-off sheet, through the same
  // steps.
  for (bool on : {true, false}) {
    Observed<bool>& flag = on ? pw.show_turn_on : pw.show_turn_off;
    flag = true;
    Turn();
    QDialog* sheet = on ? c.turnOnSheet() : c.turnOffSheet();
    ASSERT_NE(sheet, nullptr) << on;
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Escape rejects a QDialog without touching the model, so the content has to clear the flag
    // itself. A flag left true would claim a sheet that is no longer there.
    QTest::keyClick(sheet, Qt::Key_Escape);
    Turn();
    EXPECT_FALSE(flag.get()) << on;
    EXPECT_EQ(on ? c.turnOnSheet() : c.turnOffSheet(), nullptr);

    // Cleared elsewhere: the sheet closes.
    flag = true;
    Turn();
    ASSERT_NE(on ? c.turnOnSheet() : c.turnOffSheet(), nullptr);
    flag = false;
    Turn();
    EXPECT_EQ(on ? c.turnOnSheet() : c.turnOffSheet(), nullptr);
  }
}

TEST_F(SettingsWindowTest, TheColumnScrollsSidewaysOnlyBelowItsMinimum) {
  struct Case {
    int width;
    bool bar;
  };
  auto* inner = new QWidget();
  MinWidthScroll scroll(560, inner);
  scroll.show();  // a shown widget hears each resize as it happens
  // The widths cross the limit in both directions, and 560 itself needs no bar. At 559 the inner
  // widget stays 560 wide and the bar's range is 1; at 360 the range is 200.
  for (const Case& k : std::vector<Case>{{559, true}, {560, false}, {360, true}, {900, false}, {559, true}}) {
    scroll.resize(k.width, 400);
    EXPECT_EQ(scroll.scrolls(), k.bar) << k.width;
    EXPECT_EQ(inner->width(), std::max(k.width, 560)) << k.width;
    // The bar takes its height from the inner widget: without it the inner widget has the full
    // 400, with it 400 less the bar's height.
    const int bar_h = k.bar ? scroll.bar()->height() : 0;
    EXPECT_EQ(inner->height(), 400 - bar_h) << k.width;
    if (k.bar) {
      EXPECT_EQ(scroll.bar()->maximum(), 560 - k.width);
      scroll.bar()->setValue(scroll.bar()->maximum());
      // Scrolled to the end, the inner widget's left edge lies outside by the missing width, so at
      // 360 it is at −200 and its right edge meets the viewport's.
      EXPECT_EQ(inner->x(), k.width - 560);
    } else {
      // The step before may have scrolled to the end, so growing wide enough must also bring the
      // offset back to 0.
      EXPECT_EQ(inner->x(), 0);
    }
  }
}

TEST_F(SettingsWindowTest, BadInput) {
  StatusResult s;
  // Two accounts share an id, and a third has a label of 1,048,576 characters.
  s.connectors = {WindowAccount("dup", "1password", "First"), WindowAccount("dup", "bitwarden", "Second"),
                  WindowAccount("big", "keepass", std::string(1 << 20, 'x'))};
  // With empty names the ids become the titles, which brings the colon and the line break into the
  // sidebar's text.
  s.rules = {WindowRule("a:b", ""), WindowRule("line\nbreak", "")};
  pw.Preview(s);
  SettingsContent& c = MakeContent();
  SettingsSidebar& bar = *c.sidebar();
  int dups = 0;
  for (const SidebarEntry& e : bar.entries()) dups += e.pane == SettingsPane{Kind::kAccount, "dup"} ? 1 : 0;
  // Both accounts keep a row although their destinations compare equal; merging them would hide
  // one.
  EXPECT_EQ(dups, 2);
  EXPECT_EQ(SidebarRow::DisplayTitle(bar.entries()[bar.RowOf({Kind::kRule, "a:b"})]), "a:b");
  // One line: the break shows as a space.
  EXPECT_EQ(SidebarRow::DisplayTitle(bar.entries()[bar.RowOf({Kind::kRule, "line\nbreak"})]), "line break");
  // The long label is elided to its row.
  const SidebarRow::Parts big =
      bar.rowPainter().Layout(bar.entries()[bar.RowOf({Kind::kAccount, "big"})], QRect(0, 0, 230, 24), bar.font());
  // U+2026 is the ellipsis, and the next check measures that the shortened text really fits the
  // width given to the title.
  EXPECT_TRUE(big.title_text.endsWith(QChar(0x2026)));
  EXPECT_LE(QFontMetrics(bar.font()).horizontalAdvance(big.title_text), big.title.width());
  pw.selection = SettingsPane{Kind::kAccount, "big"};
  Turn();
  EXPECT_NE(c.detail()->pane(), nullptr);

  // An account that is gone: an empty area behind the gate, the selection kept, no row marked.
  pw.selection = SettingsPane{Kind::kAccount, "gone"};
  Turn();
  EXPECT_EQ(c.detail()->pane(), nullptr);
  ASSERT_NE(c.detail()->gate(), nullptr);
  EXPECT_EQ(c.detail()->gate()->current()->objectName(), "nothing");
  // The selection isn't reset to General, so the choice is still there should the account come
  // back in a later status.
  EXPECT_EQ(pw.selection.get(), (SettingsPane{Kind::kAccount, "gone"}));
  EXPECT_TRUE(bar.list()->selectedItems().isEmpty());
  // And a new rule without a draft.
  pw.selection = SettingsPane{Kind::kNewRule, {}};
  Turn();
  EXPECT_EQ(c.detail()->pane(), nullptr);
}

// Every destination, passwords off and on, at 1366 × 768 and at the window's minimum size.
TEST_F(SettingsWindowTest, EveryDestinationLaysOut) {
  // The draft gives the new-rule destination something to lay out.
  pw.draft_rule = WindowRule("draft", "").rule;
  SettingsWindow& w = MakeWindow();
  EXPECT_EQ(w.content()->minimumSize(), QSize(640, 560));
  w.resize(1366, 768);
  w.show();
  const std::vector<SettingsPane> all = {
      SettingsPane::General(), {Kind::kSources, {}},      {Kind::kSafari, {}},    {Kind::kVault, {}},
      {Kind::kAccount, "op"},  {Kind::kImportFolder, {}}, {Kind::kAddSource, {}}, {Kind::kNewAccount, "1password"},
      {Kind::kRules, {}},      {Kind::kRule, "r1"},       {Kind::kNewRule, {}},   {Kind::kActivity, {}},
      {Kind::kDevices, {}},    {Kind::kMembership, {}}};
  for (bool on : {false, true}) {
    app->status = WindowCore(on);
    // With passwords off there is no status at all, so "op" and "r1" are selected without
    // existing; the window must hold its size for those too.
    pw.Preview(on ? std::optional(TwoAccountsTwoRules()) : std::nullopt);
    for (size_t i = 0; i < all.size(); ++i) {
      const SettingsPane& p = all[i];
      pw.selection = p;
      Turn();
      // The name joins the passwords state, the place in the list and the destination's key, so no
      // two screenshots share one. Colons in the key become dashes to suit file names.
      const QString name = QString("%1-%2-%3")
                               .arg(on ? "on" : "off")
                               .arg(i)
                               .arg(QString::fromStdString(p.restoreKey()))
                               .replace(':', '-');
      testing::SaveScreenshot(w, name);
      // A pane that needs more room than it gets can push its window larger, so the frame is
      // measured after each destination and not just once.
      EXPECT_LE(w.frameGeometry().width(), 1366);
      EXPECT_LE(w.frameGeometry().height(), 768);
    }
  }
}

}  // namespace
}  // namespace vn::app
