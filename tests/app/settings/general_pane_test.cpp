// The General pane in the settings window's content, offscreen: the interval picker over a
// passwords service answered step by step, "Open at login" on real files in an autostart folder of
// the test's own, pausing over a scripted core, the version from injected build information, and
// the updates section over a real updater (a feed on a closed loopback port, so a check ends at
// once) with Check Now through the shell. Pictures at 1366 × 768 and at the window's minimum size.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTest>

#include "app/model/passwords_helpers.h"
#include "app/screenshots.h"
#include "base/crypto/crypto.h"
#include "brand/brand.h"
#include "model/login_item.h"
#include "model/passwords_model.h"
#include "settings/form.h"
#include "settings/general_pane.h"
#include "settings/permissions_section.h"
#include "settings/settings_content.h"
#include "shell/app_shell.h"
#include "support/temp_dir.h"
#include "update/updater.h"

namespace vn::app {
namespace {

using vn::app::testing::Code;
using vn::app::testing::FakeService;
using vn::app::testing::ModelTest;
using vn::app::testing::RecordingNotifier;
using vn::app::testing::RunToEnd;
using vn::app::testing::SaveScreenshot;
using vn::app::testing::ScriptedCore;
using vn::app::testing::StatusOf;

// The whole banner text, compared letter for letter with both the banner's label and
// login_error(), so a change of wording in the pane has to be made here too.
constexpr const char* kGeneralLoginFailure =
    "Open at login isn't available for this copy of Vantrel. Check that Vantrel can write to your autostart folder, "
    "then try again.";

// Builds the service's "status" reply. The object stays open until the return so that pollSeconds
// can be appended: 600 ends the text with ,"pollSeconds":600} and no value leaves the key out
// altogether instead of writing null.
std::string GeneralStatusJson(std::optional<int64_t> poll) {
  std::string s = R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"connectors":[],"rules":[],
    "imports":{"folder":"","on":false})";
  if (poll) s += R"(,"pollSeconds":)" + std::to_string(*poll);
  return s + "}";
}

// Shows what the updater would show; records it.
class GeneralUpdateDriver final : public UpdateUserDriver {
 public:
  // One entry per call, in the order of the calls; a test that wants the outcome of a check reads
  // the front.
  std::vector<std::string> shown;
  void ShowUpdateFound(const FeedItem& item, std::function<void(bool)> reply) override {
    shown.push_back("found " + item.version);
    // Declines on the spot, so an offered update is never left waiting for an answer.
    reply(false);
  }
  void ShowUpToDate(const std::string& running) override { shown.push_back("up to date " + running); }
  void ShowError(const std::string&) override { shown.push_back("error"); }
  void ShowCannotInstall(const std::string&, const std::string&) override { shown.push_back("cannot"); }
  void ShowInstalling(const std::string&) override { shown.push_back("installing"); }
  void Dismiss() override { shown.push_back("dismissed"); }
};

// XDG_CONFIG_HOME pointed at a folder of the test's own, and back when it ends.
class GeneralConfigHome {
 public:
  explicit GeneralConfigHome(const std::string& path) {
    // old_ stays empty only if the variable was not set at all. A variable set to an empty text is
    // kept as such, because the destructor treats the two differently: it sets the one again and
    // removes the other.
    if (const char* old = ::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  ~GeneralConfigHome() {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Joins an app model put straight into its ready state, a passwords model over fake services, and
// the settings content over both. The updater and the shell are made only by the tests that need
// them, and before the content or window that uses them.
class GeneralPaneTest : public ModelTest {
 protected:
  void SetUp() override {
    app = Make();
    app->phase = AppModel::Phase::kReady;
    CoreStatus core = StatusOf(true, true);
    core.passwords = true;
    app->status = core;
    PasswordsModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.scheduler = scheduler;
    d.clock = &clock;
    d.log = sink;
    // Reads `reported` when the model asks for a service, so a test sets that field before
    // Started(). The service is shared with `services`, which lets the test answer its calls
    // later.
    d.make_service = [this](bool) -> Result<std::shared_ptr<PasswordsService>> {
      services.push_back(std::make_shared<FakeService>());
      services.back()->Script("status", GeneralStatusJson(reported));
      services.back()->Script("ping", std::string("{}"));
      return std::static_pointer_cast<PasswordsService>(services.back());
    };
    // The lambda holds its own share of the notifier, so the reference it returns stays good for
    // as long as the model keeps the function.
    d.notifier = [n = notifier]() -> Notifier& { return *n; };
    d.paused = [] { return false; };
    d.locale = "en_US";
    pw = std::make_shared<PasswordsModel>(std::move(d));
  }
  void TearDown() override {
    // Users go before what they use: the content and the shell hold plain pointers or references
    // to the updater and the models, so both end first. The passwords model is stopped before it
    // is released.
    content.reset();
    shell.reset();
    updater.reset();
    pw->Stop();
    pw.reset();
    ModelTest::TearDown();
  }
  // An updater over this build's information but for a feed on a closed loopback port and a valid
  // key, so it makes a controller and every check ends at once in an error.
  std::unique_ptr<Updater> MakeUpdater() {
    Updater::Deps d;
    d.exec = MainExecutor::Shared();
    d.scheduler = scheduler;
    // The settings are the fixture's, not the updater's own, so a second updater made in the same
    // test reads what the first one stored.
    d.settings = settings;
    d.log = sink;
    d.info = {{std::string(info_key::kUpdateFeed), "https://127.0.0.1:1/feed.json"},
              {std::string(info_key::kSigningKey), Base64Encode(crypto::Ed25519Public(crypto::Ed25519Generate()))},
              {std::string(info_key::kShortVersion), "1.2"}};
    d.installDir = tmp.path() + "/program";
    d.driver = driver;
    d.makeRegular = [this] { made_regular++; };
    auto u = std::make_unique<Updater>(std::move(d));
    u->Start();
    return u;
  }
  // The settings window's content on General, at 1366 × 768.
  GeneralPane& Open() {
    // The context takes the updater as it is now, null if there is none. A test that wants the
    // full updates section therefore calls MakeUpdater() before Open().
    content = std::make_unique<SettingsContent>(SettingsContext{*app, *pw, nullptr, nullptr, updater.get(), nullptr});
    pw->selection = SettingsPane::General();
    content->resize(1366, 768);
    content->show();
    Turn();
    return Pane();
  }
  // Looks the pane up afresh on each call, since choosing another row and coming back makes a new
  // one. Call it only while General is the pane shown.
  GeneralPane& Pane() {
    auto* pane = dynamic_cast<GeneralPane*>(content->detail()->pane());
    EXPECT_NE(pane, nullptr);
    return *pane;
  }
  void Started() {
    ASSERT_TRUE(RunToEnd(pw->Start(std::nullopt, false)));
    // Forgets the calls made by the start itself, so that a later look at the last call sees what
    // the test caused.
    svc().calls.clear();
  }
  // Runs the executor and the Qt events in turn, because work from one can queue work for the
  // other. Three rounds settle short chains; anything that depends on a timer, a socket or a
  // longer exchange is awaited with qWaitFor instead.
  void Turn() {
    for (int i = 0; i < 3; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
  }
  // The first service made. Before Started() there may be none, and at() then throws instead of
  // reading past the end.
  FakeService& svc() { return *services.at(0); }
  std::vector<std::string> RowTexts() {
    std::vector<std::string> out;
    QComboBox* c = Pane().interval_picker();
    for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
    return out;
  }
  std::string Shown() { return Pane().interval_picker()->currentText().toStdString(); }
  // The picker is exactly as large as a combo box that adjusts to its contents, given its rows.
  void ExpectPickerFitsItsRows() {
    // A plain combo box with the same texts serves as the measure, so no pixel sizes are written
    // down and the check holds under any font or style.
    QComboBox fitted;
    fitted.setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const std::string& t : RowTexts()) fitted.addItem(QString::fromStdString(t));
    EXPECT_EQ(Pane().interval_picker()->sizeHint(), fitted.sizeHint());
    EXPECT_EQ(Pane().interval_picker()->minimumSizeHint(), fitted.minimumSizeHint());
    // The hints alone are not enough: the layout must also have given the picker its new width
    // after the rows changed.
    EXPECT_EQ(Pane().interval_picker()->width(), fitted.sizeHint().width());
  }
  // Sets the index as a choice in the list would. Qt signals only a change of index, so choosing
  // the row already shown would send nothing to the service.
  void Choose(const std::string& text) {
    QComboBox* c = Pane().interval_picker();
    const int i = c->findText(QString::fromStdString(text));
    ASSERT_GE(i, 0) << text;
    c->setCurrentIndex(i);
    Turn();
  }

  // The interval in the scripted status, in seconds; none means a status without the key.
  std::optional<int64_t> reported;
  std::unique_ptr<AppModel> app;
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::vector<std::shared_ptr<FakeService>> services;
  std::shared_ptr<PasswordsModel> pw;
  std::shared_ptr<GeneralUpdateDriver> driver = std::make_shared<GeneralUpdateDriver>();
  int made_regular = 0;
  std::unique_ptr<Updater> updater;
  ActivationRecorder activation;
  std::unique_ptr<AppShell> shell;
  // The order of these members matters: the folder must exist before the two below take its path,
  // and as members end in reverse order, the variable is put back before the folder goes.
  vn::testing::TempDir config{"general-config"};
  GeneralConfigHome config_home{config.path()};
  std::string entry = config.path() + "/autostart/vantrel.desktop";
  std::unique_ptr<SettingsContent> content;
};

TEST_F(GeneralPaneTest, TheIntervalRowOnlyWhilePasswordsAreOnAndReady) {
  Open();
  const struct {
    const char* what;
    std::optional<bool> passwords;  // none: no core status
    PasswordsPhase phase;
    bool shown;
  } cases[] = {
      {"no status yet", std::nullopt, PasswordsPhase::kReady, false},
      {"passwords off", false, PasswordsPhase::kReady, false},
      {"side off", true, PasswordsPhase::kOff, false},
      {"side starting", true, PasswordsPhase::kStarting, false},
      {"side failed", true, PasswordsPhase::kFailed, false},
      {"on and ready", true, PasswordsPhase::kReady, true},
  };
  // Only the last case meets both conditions, passwords on in the core's status and the passwords
  // side ready. It stays in force after the loop, which the checks below it rely on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.passwords) {
      CoreStatus core = StatusOf(true, true);
      core.passwords = *c.passwords;
      app->status = core;
    } else {
      app->status = std::nullopt;
    }
    pw->phase = c.phase;
    Turn();
    EXPECT_EQ(Pane().interval_row()->isVisibleTo(&Pane()), c.shown);
    EXPECT_EQ(Pane().IntervalShown(), c.shown);
  }
  // With no interval reported or pending, five minutes.
  EXPECT_EQ(Shown(), "5 minutes");
  // The six fixed intervals in seconds, from 1 minute to 4 hours. The default of 300 is among
  // them, so it adds no row.
  EXPECT_EQ(Pane().interval_rows(), (std::vector<int64_t>{60, 300, 900, 1800, 3600, 14400}));
}

TEST_F(GeneralPaneTest, ThePickerShowsTheReportedIntervalAndAChoiceAtOnce) {
  // 600 is not one of the fixed intervals, so the picker must add a row for it, in order between 5
  // and 15 minutes: seven rows instead of six.
  reported = 600;
  Started();
  Open();
  ASSERT_TRUE(Pane().IntervalShown());
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{"1 minute", "5 minutes", "10 minutes", "15 minutes", "30 minutes",
                                                  "1 hour", "4 hours"}));
  EXPECT_EQ(Shown(), "10 minutes");

  // Refused: back to the service's interval, and nothing said about it.
  Choose("4 hours");
  // The service has not answered yet; the picker already shows the pending choice.
  EXPECT_EQ(Shown(), "4 hours");
  ASSERT_TRUE(svc().Waits("setPollSeconds"));
  EXPECT_EQ(svc().calls.back(), "setPollSeconds(14400)");
  ASSERT_TRUE(svc().Answer<OKResponse>("setPollSeconds", Unexpected(Code(-32602, "too short"))));
  Turn();
  EXPECT_EQ(Shown(), "10 minutes");
  // The row for 600 is there again, or still, since the service's interval has not changed.
  EXPECT_EQ(RowTexts().size(), 7u);
  EXPECT_FALSE(Pane().LoginBannerShown());
  EXPECT_FALSE(pw->last_error.get());

  // Accepted: the choice stays once the service reports it.
  Choose("4 hours");
  // The new status is scripted before the answer is given, because the model may ask for the
  // status as soon as the change is accepted and would otherwise read 600 again.
  svc().Script("status", GeneralStatusJson(14400));
  ASSERT_TRUE(svc().Answer<OKResponse>("setPollSeconds", std::string(R"({"ok":true})")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pw->pending_poll_seconds.get().has_value(); }, 10000));
  Turn();
  EXPECT_EQ(Shown(), "4 hours");
  // Nothing reports 600 any more, so its extra row is gone and the six fixed ones remain.
  EXPECT_EQ(Pane().interval_rows(), (std::vector<int64_t>{60, 300, 900, 1800, 3600, 14400}));
}

TEST_F(GeneralPaneTest, IntervalsNoRowOffersGetARowOfTheirOwn) {
  // The texts count whole units and drop the rest: 59 / 60 gives 0 minutes, and 86401 / 3600 gives
  // 24 hours. 2^40 seconds is 1099511627776, which over 3600 gives 305419896 hours and needs more
  // than 32 bits. The extra row keeps the list sorted, so small values land at index 0 and large
  // ones after 4 hours, at index 6.
  const struct {
    int64_t seconds;
    const char* text;
    size_t at;
  } cases[] = {
      {0, "0 minutes", 0},
      {59, "0 minutes", 0},
      {86401, "24 hours", 6},
      {int64_t{1} << 40, "305419896 hours", 6},
  };
  Open();
  // Set by hand, as this test never starts the model; each status is handed to it through
  // Preview().
  pw->phase = PasswordsPhase::kReady;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    StatusResult s;
    s.stateReady = true;
    s.pollSeconds = c.seconds;
    pw->Preview(s);
    Turn();
    // Seven each time: the extra row of the case before is replaced, not added to.
    ASSERT_EQ(RowTexts().size(), 7u);
    EXPECT_EQ(RowTexts()[c.at], c.text);
    EXPECT_EQ(Pane().interval_picker()->currentIndex(), static_cast<int>(c.at));
    ExpectPickerFitsItsRows();
  }
  // Back to a row the picker offers: as narrow as before.
  StatusResult s;
  s.stateReady = true;
  // 600 gets an extra row as well, "10 minutes", in place of the far wider "305419896 hours", so
  // the picker has to shrink and not only grow.
  s.pollSeconds = 600;
  pw->Preview(s);
  Turn();
  ExpectPickerFitsItsRows();
}

TEST_F(GeneralPaneTest, OpenAtLoginFollowsTheAutostartEntry) {
  GeneralPane& pane = Open();
  QCheckBox* login = pane.login_switch();
  EXPECT_FALSE(login->isChecked());

  login->click();
  Turn();
  EXPECT_TRUE(login->isChecked());
  const Result<Bytes> text = RealFS().ReadFile(entry, 1 << 16);
  ASSERT_TRUE(text);
  // The path stands in double quotes, so that a folder name with a space in it stays part of one
  // argument.
  const std::string exec = "Exec=\"" + QCoreApplication::applicationFilePath().toStdString() + "\"\n";
  EXPECT_NE(std::string(AsChars(*text)).find(exec), std::string::npos) << AsChars(*text);
  EXPECT_FALSE(pane.LoginBannerShown());

  login->click();
  Turn();
  EXPECT_FALSE(login->isChecked());
  // Switching off removes the file; it does not leave an entry marked as hidden.
  EXPECT_FALSE(RealFS().Stat(entry));

  // An entry that hides itself shows off when the pane is made.
  ASSERT_FALSE(WriteFileAtomic(RealFS(), entry, AsBytes("[Desktop Entry]\nType=Application\nHidden=true\n")));
  // The file was changed behind the pane's back. Going to another row and back makes a new pane
  // that reads it, which is why the check below uses Pane() and not the reference taken at the
  // start.
  pw->selection = SettingsPane{SettingsPane::Kind::kSafari, {}};
  Turn();
  pw->selection = SettingsPane::General();
  Turn();
  EXPECT_FALSE(Pane().login_switch()->isChecked());
}

TEST_F(GeneralPaneTest, AFailedChangeShowsTheBannerUntilOneSucceeds) {
  // A file where the autostart folder belongs (tests run as root: permission bits prove nothing).
  ASSERT_FALSE(WriteFileAtomic(RealFS(), config.path() + "/autostart", AsBytes("not a folder")));
  GeneralPane& pane = Open();
  pane.login_switch()->click();
  Turn();
  // The switch shows the state of the entry, not the click: nothing could be written, so it is off
  // again.
  EXPECT_FALSE(pane.login_switch()->isChecked());
  ASSERT_TRUE(pane.LoginBannerShown());
  EXPECT_EQ(pane.login_banner()->messageLabel()->text().toStdString(), kGeneralLoginFailure);
  EXPECT_EQ(pane.login_error(), std::optional<std::string>(kGeneralLoginFailure));
  // The banner carries its message alone, with neither an action nor a detail line.
  EXPECT_EQ(pane.login_banner()->button(), nullptr);
  EXPECT_EQ(pane.login_banner()->detailLabel(), nullptr);
  SaveScreenshot(*content, "login-banner");

  // The way cleared, the next change succeeds and the banner goes.
  ASSERT_FALSE(RealFS().Remove(config.path() + "/autostart"));
  // The switch fell back to off, so this click asks for "on" once more, in the same pane that
  // still shows the banner.
  pane.login_switch()->click();
  Turn();
  EXPECT_TRUE(pane.login_switch()->isChecked());
  EXPECT_FALSE(pane.LoginBannerShown());
  EXPECT_TRUE(RealFS().Stat(entry));
}

TEST_F(GeneralPaneTest, ResumingSyncsOnceAndThePauseIsKept) {
  auto core = std::make_shared<ScriptedCore>();
  app->core = core;
  GeneralPane& pane = Open();
  EXPECT_FALSE(pane.pause_switch()->isChecked());

  pane.pause_switch()->click();
  Turn();
  EXPECT_TRUE(app->paused.get());
  EXPECT_TRUE(pane.pause_switch()->isChecked());
  // Pausing by itself starts no sync.
  EXPECT_TRUE(core->confirms.empty());

  pane.pause_switch()->click();
  // Waits for both parts: a recorded call shows that the sync began, and the cleared flag that it
  // ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !core->confirms.empty() && !app->syncing.get(); }, 10000));
  Turn();
  // Exactly one sync, and its recorded flag is false.
  EXPECT_EQ(core->confirms, std::vector<bool>{false});
  EXPECT_FALSE(pane.pause_switch()->isChecked());

  // Paused again, the flag is what a new model reads.
  pane.pause_switch()->click();
  Turn();
  content.reset();
  // A second model made by the same helper; it can only know of the pause if the switch had it
  // stored.
  auto again = Make();
  EXPECT_TRUE(again->paused.get());
}

TEST_F(GeneralPaneTest, TheVersionAndTheMode) {
  const std::string version(info_key::kShortVersion), git(info_key::kGitVersion);
  // Without a git version the brackets go too, and without any version the text is "dev". The demo
  // flag is set in the middle case only, so the mode row is seen both absent and present.
  const struct {
    InfoDictionary info;
    bool demo;
    const char* shown;
  } cases[] = {
      {{{version, "1.2"}, {git, "abc1234"}}, false, "1.2 (abc1234)"},
      {{{version, "1.2"}}, true, "1.2"},
      {{}, false, "dev"},
  };
  SettingsContext ctx{*app, *pw, nullptr, nullptr};
  for (const auto& c : cases) {
    app->isDemo = c.demo;
    // The pane is made on its own and never shown, so visibility is asked relative to the pane. It
    // gets a pointer to the case's build information, which outlives it.
    GeneralPane pane(ctx, {.info = &c.info});
    EXPECT_EQ(pane.version_value()->text().toStdString(), c.shown);
    EXPECT_EQ(pane.mode_row()->isVisibleTo(&pane), c.demo);
    EXPECT_EQ(pane.mode_row()->title()->text().toStdString(), "Mode");
    // Without an updater, the note alone.
    ASSERT_NE(pane.updates()->note(), nullptr);
    EXPECT_EQ(pane.updates()->automatic_switch(), nullptr);
    EXPECT_EQ(pane.updates()->check_now_button(), nullptr);
  }
}

TEST_F(GeneralPaneTest, TheUpdatesSectionOverTheUpdater) {
  updater = MakeUpdater();
  ASSERT_NE(updater->controller(), nullptr);
  GeneralPane& pane = Open();
  UpdatesSection& u = *pane.updates();
  EXPECT_EQ(u.note(), nullptr);
  ASSERT_NE(u.automatic_switch(), nullptr);
  // Open() injects no build information into the pane, so the expected text comes from the
  // program's own and not from the "1.2" given to the updater.
  EXPECT_EQ(u.version_label()->textLabel()->text().toStdString(), "Installed: " + AppInfoOf(BuildInfo()).Short());
  EXPECT_FALSE(u.version_label()->symbolLabel()->isVisibleTo(&u));

  // Each switch shows what the updater reads back.
  const bool first = updater->automaticChecks.get();
  EXPECT_EQ(u.automatic_switch()->isChecked(), first);
  // Goes to the opposite and back, so the test holds whichever way the setting starts and leaves
  // it as it was.
  for (bool on : {!first, first}) {
    u.automatic_switch()->click();
    Turn();
    EXPECT_EQ(updater->automaticChecks.get(), on);
    EXPECT_EQ(u.automatic_switch()->isChecked(), on);
  }
  u.beta_switch()->click();
  Turn();
  EXPECT_TRUE(updater->betaUpdates.get());
  EXPECT_TRUE(u.beta_switch()->isChecked());
  // Turning beta on checked at once; let that run end before going on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return updater->controller()->canCheckNow(); }, 30000));

  // Set directly, because a feed that cannot be reached never offers a version.
  updater->pendingVersion = std::string("2.1");
  Turn();
  EXPECT_EQ(u.version_label()->textLabel()->text().toStdString(), "Vantrel 2.1 is available");
  EXPECT_EQ(u.version_label()->symbol(), UpdatesSection::kAvailableSymbol);
  EXPECT_TRUE(u.version_label()->symbolLabel()->isVisibleTo(&u));
  SaveScreenshot(*content, "updates");

  // The beta choice is what a new updater reads.
  content.reset();
  // The new updater is made before the assignment ends the old one. The content had to go first,
  // as it still pointed to the old one.
  updater = MakeUpdater();
  EXPECT_TRUE(updater->betaUpdates.get());
}

TEST_F(GeneralPaneTest, CheckNowComesForwardBeforeTheCheck) {
  updater = MakeUpdater();
  AppShell::Deps d;
  d.model = app.get();
  d.passwords = pw.get();
  d.settings = settings;
  d.activation = &activation;
  d.log = sink;
  d.updater = updater.get();
  // No tray icon, and a start function that does nothing: the models keep the state SetUp() gave
  // them.
  d.tray = false;
  d.startModel = [] {};
  shell = std::make_unique<AppShell>(std::move(d));
  shell->WillFinishLaunching();
  shell->DidFinishLaunching();
  shell->ShowSettings();
  Turn();
  auto* pane = dynamic_cast<GeneralPane*>(shell->settingsWindow()->content()->detail()->pane());
  ASSERT_NE(pane, nullptr);
  QPushButton* check = pane->updates()->check_now_button();
  ASSERT_NE(check, nullptr);
  // Set after the window has opened, since showing it may change the policy as well; the regular
  // policy found below can then only come from the click.
  activation.Set(ActivationRecorder::Policy::kAccessory);
  check->click();
  // The check is under way, and the application came forward first.
  EXPECT_FALSE(updater->controller()->canCheckNow());
  EXPECT_EQ(activation.policy(), ActivationRecorder::Policy::kRegular);
  // The refused connection is reported through the event loop, so the outcome arrives some time
  // after the click.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !driver->shown.empty(); }, 30000));
  EXPECT_EQ(driver->shown.front(), "error");
}

TEST_F(GeneralPaneTest, PicturesOfThePane) {
  reported = 600;
  // Needs `reported` set above; the picture then shows the extra "10 minutes" row.
  Started();
  app->isDemo = true;
  updater = MakeUpdater();
  Open();
  ASSERT_TRUE(Pane().IntervalShown());
  SaveScreenshot(*content, "demo-ready-updater");
  // The content ends before the updater it points to. The next Open() then finds no updater, and
  // the phase set below hides the interval row, so the second picture shows the pane at its
  // shortest.
  content.reset();
  updater.reset();
  app->isDemo = false;
  pw->phase = PasswordsPhase::kOff;
  Open();
  SaveScreenshot(*content, "no-updater");
}

}  // namespace
}  // namespace vn::app
