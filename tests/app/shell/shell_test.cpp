// The shell offscreen: which window opens when, the task-bar presence as windows open and close,
// the window kept across an update's relaunch, the status item's redraws and actions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "app/model/model_helpers.h"
#include "app/screenshots.h"
#include "settings/form.h"
#include "setupui/setup_view.h"
#include "shell/app_shell.h"

namespace vn::app {
namespace {

using Phase = AppModel::Phase;
using Policy = ActivationRecorder::Policy;

class ShellTest : public testing::ModelTest {
 protected:
  void SetUp() override { model = Make(); }
  void TearDown() override {
    shell.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    ModelTest::TearDown();
  }
  // A shell over the model; the model is not started (the tests set its phase).
  AppShell& MakeShell(bool tray = false) {
    AppShell::Deps d;
    d.model = model.get();
    d.passwords = &passwords_standin;
    d.settings = settings;
    d.activation = &activation;
    d.log = sink;
    d.tray = tray;
    d.startModel = [this] { ++starts; };
    d.syncEverything = [this] { ++syncs; };
    shell = std::make_unique<AppShell>(std::move(d));
    shell->WillFinishLaunching();
    shell->DidFinishLaunching();
    Turn();
    return *shell;
  }
  // A key press as the user makes it: to the active window, where window shortcuts live.
  void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QApplication::setActiveWindow(w);
    QTest::keyClick(w, key, mods);
    Turn();
  }
  void Turn() {
    MainExecutor::Shared()->RunPending();
    QCoreApplication::processEvents();
  }

  std::unique_ptr<AppModel> model;
  // Never started: the window reads its selection and its (empty) state.
  PasswordsModel passwords_standin{PasswordsModel::Deps{
      .exec = MainExecutor::Shared(), .log = sink, .paused = [] { return false; }, .locale = "en_US"}};
  ActivationRecorder activation;
  std::unique_ptr<AppShell> shell;
  int starts = 0;
  int syncs = 0;
};

TEST_F(ShellTest, MainWindowFollowsThePhase) {
  AppShell& s = MakeShell();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(activation.policy(), Policy::kAccessory);

  // While starting, the main window is the settings window.
  s.OpenMain();
  ASSERT_NE(s.settingsWindow(), nullptr);
  EXPECT_TRUE(s.settingsWindow()->isVisible());
  EXPECT_EQ(s.settingsWindow()->windowTitle(), "Vantrel");
  EXPECT_EQ(activation.policy(), Policy::kRegular);

  // During setup, Ctrl+, opens setup, and showing setup hides settings.
  model->phase = Phase::kSetup;
  Key(s.settingsWindow(), Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_NE(s.setupWindow(), nullptr);
  EXPECT_TRUE(s.setupWindow()->isVisible());
  EXPECT_FALSE(s.settingsWindow()->isVisible());
  EXPECT_EQ(s.setupWindow()->windowTitle(), "Set Up Vantrel");
  EXPECT_FALSE(s.setupWindow()->isModal());
  testing::SaveScreenshot(*s.setupWindow(), "setup");

  // Ctrl+, in the setup window keeps to setup.
  Key(s.setupWindow(), Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_TRUE(s.setupWindow()->isVisible());
  EXPECT_FALSE(s.settingsWindow()->isVisible());

  // The end of setup swaps them, and the closed setup window keeps its object.
  SetupWindow* setup = s.setupWindow();
  model->phase = Phase::kReady;
  s.FinishSetup();
  Turn();
  EXPECT_FALSE(setup->isVisible());
  EXPECT_EQ(s.setupWindow(), setup);
  EXPECT_TRUE(s.settingsWindow()->isVisible());
  EXPECT_EQ(activation.policy(), Policy::kRegular);  // settings is open
}

TEST_F(ShellTest, TheSetupWindowHoldsTheSetupFlow) {
  AppShell& s = MakeShell();
  model->phase = Phase::kSetup;
  s.OpenMain();
  auto* view = dynamic_cast<SetupView*>(s.setupWindow()->content());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->width(), SetupView::kWidth);
  EXPECT_EQ(s.setupWindow()->width(), SetupView::kWidth);

  // Return in the window reaches the step's forward button: the join step with one word typed.
  SetupModel& setup = s.setupModel();
  setup.StartJoin();
  setup.joinText = std::string("orbit");
  Turn();
  Key(s.setupWindow(), Qt::Key_Return);
  EXPECT_EQ(setup.error.get(), std::optional<std::string>("That's 1 word. Your recovery words are 24 words."));

  // Closed half-way and opened again: the same model, the same step.
  s.setupWindow()->close();
  Turn();
  s.OpenMain();
  Turn();
  EXPECT_EQ(view->shownStep(), SetupModel::Step::kJoin);

  // The done step's button: the model back at the start, the app model ready, setup closed and
  // settings open.
  setup.step = SetupModel::Step::kDone;
  Turn();
  ASSERT_EQ(view->shownStep(), SetupModel::Step::kDone);
  testing::SaveScreenshot(*s.setupWindow(), "done");
  view->page()->forward()->click();
  Turn();
  EXPECT_EQ(setup.step.get(), SetupModel::Step::kWelcome);
  EXPECT_EQ(setup.mode.get(), SetupModel::Mode::kCreate);
  EXPECT_EQ(model->phase.get(), Phase::kReady);
  EXPECT_FALSE(s.setupWindow()->isVisible());
  ASSERT_NE(s.settingsWindow(), nullptr);
  EXPECT_TRUE(s.settingsWindow()->isVisible());

  // A later setup (after leaving the account) starts at the welcome step.
  model->phase = Phase::kSetup;
  s.OpenMain();
  Turn();
  EXPECT_EQ(view->shownStep(), SetupModel::Step::kWelcome);
}

TEST_F(ShellTest, TaskBarPresenceFollowsTheWindows) {
  AppShell& s = MakeShell();
  model->phase = Phase::kReady;

  // Closing settings alone: tray-only one turn later, not at once.
  s.ShowSettings();
  s.settingsWindow()->close();
  EXPECT_EQ(activation.policy(), Policy::kRegular);
  Turn();
  EXPECT_EQ(activation.policy(), Policy::kAccessory);

  // Closing settings while setup is visible keeps the presence.
  s.ShowSettings();
  s.setupWindow();  // none yet
  model->phase = Phase::kSetup;
  s.ShowSetup();  // closes settings, setup visible
  Turn();
  EXPECT_EQ(activation.policy(), Policy::kRegular);
  EXPECT_TRUE(s.setupWindow()->isVisible());

  // Closing the about dialog changes nothing.
  s.setupWindow()->close();
  Turn();
  ASSERT_EQ(activation.policy(), Policy::kAccessory);
  s.ShowAbout();
  EXPECT_EQ(activation.policy(), Policy::kRegular);
  ASSERT_NE(s.aboutDialog(), nullptr);
  testing::SaveScreenshot(*s.aboutDialog(), "about");
  s.aboutDialog()->close();
  Turn();
  EXPECT_EQ(activation.policy(), Policy::kRegular);
}

TEST_F(ShellTest, BothWindowsCarryTheCommands) {
  AppShell& s = MakeShell();
  model->phase = Phase::kReady;
  s.ShowSettings();
  QList<QString> menus;
  for (QAction* a : s.settingsWindow()->menuBar()->actions()) menus.push_back(a->text());
  EXPECT_EQ(menus, (QList<QString>{"Vantrel", "Edit", "Sync", "Window"}));
  // No updater: no "Check for Updates…".
  QList<QString> app;
  for (QAction* a : s.settingsWindow()->menuBar()->actions().front()->menu()->actions())
    if (!a->isSeparator()) app.push_back(a->text());
  EXPECT_EQ(app, (QList<QString>{"About Vantrel", "Settings…", "Quit Vantrel"}));

  Key(s.settingsWindow(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(syncs, 1);
  model->phase = Phase::kSetup;
  s.ShowSetup();
  Key(s.setupWindow(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(syncs, 2);
  Key(s.setupWindow(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(s.setupWindow()->isVisible());

  // The settings window's look: the status line, the problem and its fix.
  model->phase = Phase::kReady;
  model->status = testing::StatusOf(true, true);
  model->problem = Problem{"Can't reach the server", "Check the connection.", Problem::Fix::kRetry, true};
  s.ShowSettings();
  Turn();
  EXPECT_EQ(s.settingsWindow()->statusLabel()->full_text(), "Can't reach the server");
  testing::SaveScreenshot(*s.settingsWindow(), "settings");
}

TEST_F(ShellTest, SettingsGeometryIsKept) {
  AppShell& s = MakeShell();
  model->phase = Phase::kReady;
  s.ShowSettings();
  s.settingsWindow()->resize(760, 640);
  s.settingsWindow()->close();
  EXPECT_FALSE(settings->Geometry("VantrelSettings").isEmpty());
  shell.reset();
  AppShell& again = MakeShell();
  again.ShowSettings();
  EXPECT_EQ(again.settingsWindow()->size(), QSize(760, 640));
}

TEST_F(ShellTest, RelaunchMemory) {
  AppShell& first = MakeShell();
  model->phase = Phase::kReady;
  first.ShowSettings();
  passwords_standin.selection = SettingsPane::Rule("abc");
  first.SaveWindowForRelaunch();
  EXPECT_EQ(settings->Text(AppSettings::kRelaunchWindow), "settings:rule:abc");
  first.settingsWindow()->close();
  first.SaveWindowForRelaunch();  // nothing visible: the key goes
  EXPECT_EQ(settings->Text(AppSettings::kRelaunchWindow), std::nullopt);
  first.ShowSettings();
  first.SaveWindowForRelaunch();
  shell.reset();

  // The next shell: still starting; ready after 1 s on the fake clock.
  passwords_standin.selection = std::nullopt;
  model->phase = Phase::kStarting;
  for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
  AppShell& next = MakeShell();
  EXPECT_EQ(settings->Text(AppSettings::kRelaunchWindow), std::nullopt);  // removed at once
  scheduler->Advance(std::chrono::milliseconds(500));
  EXPECT_EQ(next.settingsWindow(), nullptr);
  model->phase = Phase::kReady;
  scheduler->Advance(std::chrono::milliseconds(500));
  Turn();
  ASSERT_NE(next.settingsWindow(), nullptr);
  EXPECT_TRUE(next.settingsWindow()->isVisible());
  EXPECT_EQ(passwords_standin.selection.get(), SettingsPane::Rule("abc"));

  // A third shell restores nothing.
  shell.reset();
  for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
  AppShell& third = MakeShell();
  scheduler->Advance(std::chrono::seconds(20));
  EXPECT_EQ(third.settingsWindow(), nullptr);
}

TEST_F(ShellTest, RelaunchRestoreCases) {
  struct Row {
    const char* name;
    const char* saved;
    Phase phase_after;  // the phase the model reaches (kStarting: never leaves it)
    bool settings;      // else setup
    std::optional<SettingsPane> selection;
  };
  const Row rows[] = {
      {"stuck starting: settings after 100 checks, pane not applied", "settings:rule:abc", Phase::kStarting, true,
       std::nullopt},
      {"settings value into setup", "settings:general", Phase::kSetup, false, std::nullopt},
      {"setup value while ready", "setup", Phase::kReady, true, std::nullopt},
      {"an unknown pane still opens settings", "settings:nonsense", Phase::kReady, true, std::nullopt},
      {"settings with no pane", "settings:", Phase::kReady, true, std::nullopt},
      {"the general pane", "settings:general", Phase::kReady, true, SettingsPane::General()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    shell.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    passwords_standin.selection = std::nullopt;
    model->phase = Phase::kStarting;
    settings->SetText(AppSettings::kRelaunchWindow, row.saved);
    AppShell& s = MakeShell();
    if (row.phase_after != Phase::kStarting) {
      scheduler->Advance(std::chrono::milliseconds(300));
      model->phase = row.phase_after;
    }
    // 100 checks of 0.1 s: nothing before the end of the tenth second.
    scheduler->Advance(std::chrono::milliseconds(9'850));
    Turn();
    if (row.phase_after == Phase::kStarting) {
      EXPECT_EQ(s.settingsWindow(), nullptr);
      scheduler->Advance(std::chrono::milliseconds(200));
      Turn();
    }
    QWidget* shown = row.settings ? static_cast<QWidget*>(s.settingsWindow()) : s.setupWindow();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(passwords_standin.selection.get(), row.selection);
  }
}

TEST_F(ShellTest, WithoutATrayTheMainWindowOpensOnce) {
  // Offscreen there is no tray: 5 s after launch the main window opens, once.
  AppShell& s = MakeShell(/*tray=*/true);
  model->phase = Phase::kSetup;
  ASSERT_TRUE(testing::PumpUntil([&] { return s.statusItem() != nullptr; }));
  scheduler->Advance(std::chrono::milliseconds(4'900));
  EXPECT_EQ(s.setupWindow(), nullptr);
  scheduler->Advance(std::chrono::milliseconds(100));
  ASSERT_NE(s.setupWindow(), nullptr);
  EXPECT_TRUE(s.setupWindow()->isVisible());
  bool logged = false;
  for (const LogEntry& e : sink->Entries())
    logged = logged || e.text.find("no tray on this desktop") != std::string::npos;
  EXPECT_TRUE(logged);
  s.setupWindow()->close();
  scheduler->Advance(std::chrono::seconds(60));
  EXPECT_FALSE(s.setupWindow()->isVisible());
  // A second launch reaches it again.
  s.Reopen();
  EXPECT_TRUE(s.setupWindow()->isVisible());
}

TEST_F(ShellTest, StatusItemRedrawsOncePerTurnAndActs) {
  AppShell& s = MakeShell(/*tray=*/true);
  ASSERT_TRUE(testing::PumpUntil([&] { return s.statusItem() != nullptr; }));
  StatusItemController* item = s.statusItem();
  Turn();
  const int before = item->redraws();
  model->phase = Phase::kReady;
  model->status = testing::StatusOf(true, true);
  model->syncing = true;
  model->pendingOps = 4;
  model->waitingForSafari = true;
  EXPECT_EQ(item->redraws(), before);
  Turn();
  Turn();
  EXPECT_EQ(item->redraws(), before + 1);
  EXPECT_EQ(item->tray().toolTip(), "Vantrel: Updating Safari… (4 left)");

  // The held rule's row selects the rule and opens the main window.
  passwords_standin.rules = std::vector<RuleRef>{{"abc", "Work"}};
  passwords_standin.rulesAwaitingApproval = std::vector<RuleRef>{{"abc", "Work"}};
  item->RebuildMenu();
  QAction* held = nullptr;
  for (QAction* a : item->menu().actions())
    if (a->text() == "Review Large Change in Work…") held = a;
  ASSERT_NE(held, nullptr);
  held->trigger();
  EXPECT_EQ(passwords_standin.selection.get(), SettingsPane::Rule("abc"));
  ASSERT_NE(s.settingsWindow(), nullptr);
  EXPECT_TRUE(s.settingsWindow()->isVisible());

  // A picture of the menu as it opens, with the rows of a busy day.
  model->pendingDeletes = 3;
  model->problem = Problem{"Safari's folder can't be read", "Choose it again.", Problem::Fix::kChooseFolder, true};
  item->RebuildMenu();
  item->menu().adjustSize();
  testing::SaveScreenshot(item->menu(), "tray-menu");
  model->pendingDeletes = std::nullopt;
  model->problem = std::nullopt;

  // Sync Now goes to the shell's sync.
  model->syncing = false;
  item->RebuildMenu();
  for (QAction* a : item->menu().actions())
    if (a->text() == "Sync Now") a->trigger();
  EXPECT_EQ(syncs, 1);

  // The news: marked read, the general pane, the main window.
  item->Choose(MenuRow{.action = MenuAction::kPasswordsNews});
  EXPECT_TRUE(settings->Bool(AppSettings::kPasswordsNewsSeen));
  EXPECT_EQ(passwords_standin.selection.get(), SettingsPane::General());
}

}  // namespace
}  // namespace vn::app
