// The bookmark side of the settings window, offscreen: the Safari pane and its status section
// over the app model's states (sample states, a scripted core and the demo core on the fake
// scheduler), the devices pane over a fixed clock, the account pane's leave over a scripted core
// and the demo core, bad input, and the pictures of every form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <filesystem>

#include "app/model/model_helpers.h"
#include "app/screenshots.h"
#include "model/demo_core.h"
#include "model/passwords_model.h"
#include "settings/devices_pane.h"
#include "settings/membership_pane.h"
#include "settings/safari_pane.h"
#include "settings/settings_content.h"
#include "settings/turn_off_passwords_view.h"
#include "shell/windows.h"

namespace vn::app {
namespace {

namespace fs = std::filesystem;
using BookmarkPhase = AppModel::Phase;
using SectionNote = StatusSectionState::Note;
using BannerTint = StatusBannerText::Tint;

// Answers a folder, or cancels (nothing).
class ScriptedSafariPicker final : public FolderPicker {
 public:
  // Left unset, the picker acts as if the user cancelled. A test sets a path here before the click
  // that should choose it, and the value stays for later picks until it is changed.
  std::optional<std::string> answer;
  // Counts the times the picker was opened. A cancelled pick leaves no other trace in the model,
  // so tests wait on this number to know that a click arrived.
  int asked = 0;
  // Answers before it returns, with no event loop turn in between. The count goes up first, so
  // code that runs inside the callback already sees the pick counted.
  void Pick(std::move_only_function<void(std::optional<std::string>)> done) override {
    ++asked;
    done(answer);
  }
};

// The answer of a confirmation override; records what it was asked.
Async<bool> AnswerDeletes(bool yes, std::vector<std::pair<int64_t, bool>>* asked, int64_t n, bool replace) {
  // The vector is written through a raw pointer from inside a coroutine, so the caller has to keep
  // it alive until the question has been answered. `yes` is a copy taken at the call: changing the
  // caller's variable affects the next question, not this one.
  asked->emplace_back(n, replace);
  co_return yes;
}

// Builds a phrase of 24 equal words with single spaces between them. The first word gets no
// leading space, so the result has neither a space at the front nor one at the end.
std::string TwentyFourWords() {
  std::string s;
  for (int i = 0; i < 24; i++) s += i == 0 ? "abandon" : " abandon";
  return s;
}

// Compares whole strings, flags included, so "sync(user=true, confirm=false)" and "sync(user=true,
// confirm=true)" are counted apart. The call log also holds what startup did, which is why tests
// compare with a count taken earlier instead of a fixed number.
int CallCount(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Holds the model, the settings widgets over it and the helpers that drive both by hand. The
// widgets keep a reference to the model, so whoever replaces `app` must drop `content` first.
// Section pointers taken from a pane are good until the next model change, since the pane can
// rebuild its sections; the tests fetch them again after each turn.
class BookmarkPanesTest : public testing::ModelTest {
 protected:
  // The model is built but not started. Tests either leave it so and write its state directly,
  // assign a core, or start it on a scripted or demo core.
  void SetUp() override { app = MakeBookmarkModel(); }
  // A model whose leave never reaches the desktop's keyring.
  std::unique_ptr<AppModel> MakeBookmarkModel(Environment env = {}) {
    std::unique_ptr<AppModel> m = Make(std::move(env));
    // Set while the model is being built, so that it is in place before a test can click Leave
    // Account.
    m->deletePasswordsKey = [] { return Error(); };
    return m;
  }
  void TearDown() override {
    // Order matters here. The window and the content refer to the model, so they go first; then
    // the model stops, and one more turn lets work already queued on the main executor run while
    // the model still exists. Destroying the model before that turn could leave queued work
    // pointing at a dead object.
    window.reset();
    content.reset();
    if (app) app->Stop();
    Turn();
    app.reset();
    ModelTest::TearDown();
  }
  // The main executor's work and Qt's events, twice (a model change, then the redraw it asks for).
  void Turn() {
    // The first pass delivers a model change, which may queue a redraw on the executor or in Qt;
    // the second pass runs that redraw. With a single pass a test could read the widgets as they
    // were before the change.
    for (int i = 0; i < 2; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
  }
  // Runs until `done`, letting the demo core's delays pass on the fake scheduler.
  template <class Pred>
  bool UntilDemo(Pred done) {
    return testing::PumpUntil([&] {
      // Time moves one fake second per poll, and just when the demo core has something delayed.
      // The cast gives null for a scripted core or no core at all, and the helper then is a plain
      // PumpUntil.
      if (auto* demo = dynamic_cast<DemoCore*>(app->core.get()); demo != nullptr && demo->delayed() > 0) {
        scheduler->Advance(std::chrono::seconds(1));
      }
      return done();
    });
  }
  // The model on the demo core, started with `env`, its first sync over.
  void StartDemo(Environment env) {
    // Assigning destroys the previous model, so a caller that already made content must reset it
    // first. The assertion below leaves this helper but not the calling test, which is why the
    // tests wrap the call in ASSERT_NO_FATAL_FAILURE.
    app = MakeBookmarkModel(std::move(env));
    app->Start(true);
    // Set up: the first sync has ended; not set up: none runs.
    ASSERT_TRUE(UntilDemo([&] {
      const std::vector<std::string>& calls = app->calls();
      // `syncing` is false before the first sync as well as after it, so by itself it can't tell
      // "not begun" from "ended". Looking for a logged call that starts with "sync(", whatever its
      // flags, closes that gap.
      const bool synced =
          std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("sync("); });
      return app->phase.get() != BookmarkPhase::kStarting && app->status.get() && !app->syncing.get() &&
             (app->phase.get() == BookmarkPhase::kSetup || synced);
    }));
  }
  // Replaces any content from before and binds the new one to the model `app` holds now. The size
  // is fixed so that layout doesn't depend on the platform's default.
  SettingsContent& MakeContent() {
    content = std::make_unique<SettingsContent>(SettingsContext{*app, pw, nullptr, nullptr});
    content->resize(900, 640);
    Turn();
    return *content;
  }
  template <class P>
  P* Shown(const SettingsPane& pane) {
    // Content is made on first use, so a test can put the model into its state before the first
    // widget exists. Existing content is reused, together with the model it was built over.
    if (!content) MakeContent();
    pw.selection = pane;
    Turn();
    // Gives null when the detail side shows a pane of another type, so tests check the pointer
    // before using it.
    return dynamic_cast<P*>(content->detail()->pane());
  }
  SafariPane* Safari() { return Shown<SafariPane>({SettingsPane::Kind::kSafari, {}}); }
  DevicesPane* Devices() { return Shown<DevicesPane>({SettingsPane::Kind::kDevices, {}}); }
  MembershipPane* Membership() { return Shown<MembershipPane>({SettingsPane::Kind::kMembership, {}}); }

  std::unique_ptr<AppModel> app;
  // The passwords model serves here mainly to hold the window's selection. It shares the main
  // executor with the bookmark model, so one turn drives both, and its locale is fixed to keep
  // texts the same on every machine.
  PasswordsModel pw{PasswordsModel::Deps{
      .exec = MainExecutor::Shared(), .log = sink, .paused = [] { return false; }, .locale = "en_US"}};
  std::unique_ptr<SettingsContent> content;
  std::unique_ptr<SettingsWindow> window;
};

// ---- the status section's state ------------------------------------------------------------

TEST_F(BookmarkPanesTest, StatusSectionStates) {
  // Read from Qt rather than fixed, because the sample state's Safari folder is expected under the
  // real home directory of whoever runs the test.
  const std::string home = QDir::homePath().toStdString();
  // The last field tells whether the user has to act. It is false here and true in the problem
  // below, and the cases show how it changes the banner's symbol and tint while the button stays.
  const Problem info{"Sync didn't finish", "Vantrel will try again shortly.", Problem::Fix::kRetry, false};
  const Problem folder{"Vantrel can't open Safari's bookmarks", "Allow access.", Problem::Fix::kChooseFolder, true};
  // `state` prepares a new model and `expect` checks what StatusSectionOf derives from it; no
  // widget takes part. An ASSERT inside `expect` leaves just that lambda, so the remaining cases
  // still run.
  struct Case {
    const char* name;
    std::function<void(AppModel&)> state;
    std::function<void(const StatusSectionState&)> expect;
  };
  const std::vector<Case> cases = {
      {"setup: Set Up…, no folder row",
       [](AppModel& m) {
         m.Preview(false, std::nullopt, false, false);
         // The phase is set after Preview so that it has the last word over the sample state.
         m.phase = BookmarkPhase::kSetup;
       },
       [](const StatusSectionState& s) {
         EXPECT_TRUE(s.set_up);
         // The sample state does carry a folder, as the ready case shows. The missing row
         // therefore comes from the setup phase and not from missing data.
         EXPECT_FALSE(s.folder);
         EXPECT_EQ(s.status_line, "Not set up yet");
         EXPECT_EQ(s.symbol, "exclamationmark.triangle");
       }},
      {"starting without status: disabled Sync Now, nothing else", [](AppModel&) {},
       [](const StatusSectionState& s) {
         EXPECT_FALSE(s.set_up);
         EXPECT_FALSE(s.sync_enabled);
         EXPECT_EQ(s.status_line, "Starting…");
         EXPECT_FALSE(s.bookmarks_line);
         EXPECT_EQ(s.note, SectionNote::kNone);
         EXPECT_FALSE(s.confirmation);
         EXPECT_FALSE(s.problem);
         EXPECT_FALSE(s.folder);
       }},
      {"ready: the bookmark line with iCloud, the folder with ~",
       [](AppModel& m) { m.Preview(false, std::nullopt, false, false); },
       [home](const StatusSectionState& s) {
         EXPECT_TRUE(s.sync_enabled);
         EXPECT_EQ(s.bookmarks_line, std::optional<std::string>("214 bookmarks · iCloud Bookmarks on"));
         // A home that is empty or "/" isn't shortened to "~". With home "/home/u" the row reads
         // "~/Library/Safari"; with an empty home it reads "/Library/Safari".
         EXPECT_EQ(s.folder, std::optional<std::string>(home.empty() || home == "/" ? home + "/Library/Safari"
                                                                                    : "~/Library/Safari"));
         EXPECT_EQ(s.symbol, "bookmark.circle");
         EXPECT_EQ(s.symbol_text, "Synced");
       }},
      {"iCloud off: the bookmark line alone",
       [](AppModel& m) {
         m.Preview(false, std::nullopt, false, false);
         // The status is copied, changed and assigned back as a whole, so the model sees one
         // change with all fields in place.
         CoreStatus st = *m.status.get();
         st.safari.iCloud = false;
         // One bookmark also covers the singular: "1 bookmark", against "214 bookmarks" in the
         // ready case.
         st.safari.bookmarks = 1;
         m.status = st;
       },
       [](const StatusSectionState& s) { EXPECT_EQ(s.bookmarks_line, std::optional<std::string>("1 bookmark")); }},
      {"no account in ready: Sync Now disabled, folder row shown",
       [](AppModel& m) {
         m.Preview(false, std::nullopt, false, false);
         CoreStatus st = *m.status.get();
         // Just the account flag changes while the phase stays as Preview left it. That separates
         // the two rules: Sync Now needs an account, the folder row doesn't.
         st.account = false;
         m.status = st;
       },
       [](const StatusSectionState& s) {
         EXPECT_FALSE(s.sync_enabled);
         EXPECT_TRUE(s.folder);
       }},
      {"syncing: the busy button, disabled, the syncing look",
       [](AppModel& m) {
         m.Preview(false, std::nullopt, false, false);
         m.syncing = true;
       },
       [](const StatusSectionState& s) {
         EXPECT_TRUE(s.syncing);
         // A running sync disables the button even though an account is present, so a second click
         // can't ask for another sync.
         EXPECT_FALSE(s.sync_enabled);
         EXPECT_EQ(s.symbol, "arrow.triangle.2.circlepath");
         EXPECT_EQ(s.symbol_text, "Syncing");
       }},
      {"iCloud busy with pending and waiting: the iCloud banner only", [](AppModel& m) { m.Preview(7, true, true); },
       [](const StatusSectionState& s) {
         // Pending changes, waiting and iCloud busy are all set at once, and the iCloud note wins.
         // The section has room for a single note, so the order in which these are tested decides
         // what the user reads.
         EXPECT_EQ(s.note, SectionNote::kICloud);
         EXPECT_EQ(s.note_text, std::string(AppModel::kICloudBusyMessage) + " Vantrel checks again every few minutes.");
       }},
      {"pending, not waiting: small steps", [](AppModel& m) { m.Preview(7, false, false); },
       [](const StatusSectionState& s) {
         EXPECT_EQ(s.note, SectionNote::kBatched);
         EXPECT_EQ(s.note_text, "Vantrel writes big changes to Safari in small steps so iCloud Bookmarks can keep up.");
       }},
      {"waiting without pending: waiting for Safari", [](AppModel& m) { m.Preview(std::nullopt, true, false); },
       [](const StatusSectionState& s) {
         // The same kind of note as in the pending case but with another text: with 7 pending the
         // small-steps sentence is shown, with none pending the waiting one.
         EXPECT_EQ(s.note, SectionNote::kBatched);
         EXPECT_EQ(s.note_text,
                   "Waiting for Safari to send the last changes to iCloud before writing more. This keeps iCloud "
                   "Bookmarks healthy on big changes.");
       }},
      {"replace without pending deletes: no banner",
       [](AppModel& m) {
         m.Preview(false, std::nullopt, false, false);
         // The replace flag merely selects the wording. Whether there is a banner at all depends
         // on the number of pending deletes, which is unset here.
         m.pendingReplace = true;
       },
       [](const StatusSectionState& s) { EXPECT_FALSE(s.confirmation); }},
      {"replace of 194", [](AppModel& m) { m.Preview(true, std::nullopt, false, false); },
       [](const StatusSectionState& s) {
         ASSERT_TRUE(s.confirmation);
         // Compares the whole banner (title, detail, symbol, tint and button), so a change to one
         // of them fails here. The 194 comes from the sample state that Preview's first argument
         // turns on.
         EXPECT_EQ(*s.confirmation,
                   (StatusBannerText{"Waiting for your OK to replace Safari's bookmarks",
                                     "Safari will show your Vantrel bookmarks; 194 bookmarks not in your account will "
                                     "be removed from Safari.",
                                     "arrow.triangle.swap", BannerTint::kBlue, "Replace Safari's Bookmarks…"}));
       }},
      {"a problem that needs no user: info symbol, its button still there",
       [info](AppModel& m) { m.Preview(false, info, false, false); },
       [](const StatusSectionState& s) {
         ASSERT_TRUE(s.problem);
         EXPECT_EQ(*s.problem, (StatusBannerText{"Sync didn't finish", "Vantrel will try again shortly.",
                                                 "info.circle.fill", BannerTint::kSecondary, "Try Again"}));
         EXPECT_EQ(s.fix, std::optional(Problem::Fix::kRetry));
       }},
      {"a confirmation and a problem together",
       [folder](AppModel& m) {
         m.Preview(false, folder, false, false);
         // Pending deletes without the replace flag give the orange deletion form instead of the
         // blue replace form. The two banners are independent, so neither hides the other.
         m.pendingDeletes = 30;
       },
       [](const StatusSectionState& s) {
         ASSERT_TRUE(s.confirmation);
         ASSERT_TRUE(s.problem);
         EXPECT_EQ(*s.confirmation,
                   (StatusBannerText{"30 bookmarks are waiting to be deleted",
                                     "Vantrel asks before deleting many bookmarks at once.",
                                     "exclamationmark.triangle.fill", BannerTint::kOrange, "Review Deletions…"}));
         EXPECT_EQ(s.problem->symbol, "exclamationmark.triangle.fill");
         EXPECT_EQ(s.problem->tint, BannerTint::kOrange);
         EXPECT_EQ(s.problem->button, "Choose Safari Folder…");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for every case, so that a flag set by one case, such as the pending replace,
    // can't leak into the next.
    std::unique_ptr<AppModel> m = Make();
    c.state(*m);
    c.expect(StatusSectionOf(*m, home));
  }
}

TEST_F(BookmarkPanesTest, CountsAndForms) {
  // The verb changes with the number too: 1 gives "1 bookmark is", 2 gives "2 bookmarks are".
  // Large numbers are written without a thousands separator, so 12345 stays "12345".
  EXPECT_EQ(DeletionsWaitingText(1), "1 bookmark is waiting to be deleted");
  EXPECT_EQ(DeletionsWaitingText(2), "2 bookmarks are waiting to be deleted");
  EXPECT_EQ(DeletionsWaitingText(12345), "12345 bookmarks are waiting to be deleted");
  EXPECT_EQ(ReplaceDetailText(1),
            "Safari will show your Vantrel bookmarks; 1 bookmark not in your account will be removed from Safari.");
  EXPECT_EQ(ReplaceDetailText(2),
            "Safari will show your Vantrel bookmarks; 2 bookmarks not in your account will be removed from Safari.");

  std::optional<CoreStatus> none;
  // `safari.off` is optional. `on` keeps what StatusOf gives and `not_off` holds an explicit
  // false; both must lead to the same form, so an absent value counts as not off.
  CoreStatus on = testing::StatusOf(true, true);
  CoreStatus off = on;
  off.safari.off = true;
  CoreStatus alone = testing::StatusOf(false, false);
  CoreStatus off_alone = alone;
  off_alone.safari.off = true;
  CoreStatus not_off = on;
  not_off.safari.off = false;
  EXPECT_EQ(SafariFormOf(none), SafariForm::kStatus);
  EXPECT_EQ(SafariFormOf(on), SafariForm::kStatusAndTurnOff);
  EXPECT_EQ(SafariFormOf(not_off), SafariForm::kStatusAndTurnOff);
  EXPECT_EQ(SafariFormOf(off), SafariForm::kOff);
  // Off is decided before the account: without an account the pane still shows the off form.
  // Without an account and not off, it falls back to the status section alone, with nothing to
  // turn off.
  EXPECT_EQ(SafariFormOf(off_alone), SafariForm::kOff);
  EXPECT_EQ(SafariFormOf(alone), SafariForm::kStatus);
}

// ---- the Safari pane in the window ---------------------------------------------------------

TEST_F(BookmarkPanesTest, SafariPaneShowsTheSectionsOfItsState) {
  app->Preview(true, Problem{"Sync didn't finish", "Try again.", Problem::Fix::kRetry, true}, false, false);
  SafariPane* pane = Safari();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->form(), SafariForm::kStatusAndTurnOff);
  EXPECT_EQ(pane->header()->titleLabel()->full_text(), "Safari Bookmarks");
  StatusSection* s = pane->status_section();
  ASSERT_NE(s, nullptr);
  // Compared with the model's own line instead of a literal, since what matters here is that the
  // pane shows the model's text. The wording itself is checked in the state table.
  EXPECT_EQ(s->status_label()->text().toStdString(), app->statusLine());
  EXPECT_EQ(s->symbol_label()->accessibleName(), "Needs attention");
  ASSERT_NE(s->confirmation_banner(), nullptr);
  ASSERT_NE(s->confirmation_banner()->button(), nullptr);
  EXPECT_EQ(s->confirmation_banner()->button()->text(), "Replace Safari's Bookmarks…");
  ASSERT_NE(s->problem_banner(), nullptr);
  EXPECT_EQ(s->problem_banner()->button()->text(), "Try Again");
  EXPECT_NE(pane->turn_off_button(), nullptr);
  EXPECT_EQ(pane->turn_on_button(), nullptr);

  // The same pane follows the model: Safari off, then the sync running.
  CoreStatus st = *app->status.get();
  // The status is edited in place of building a new state, so the confirmation and the problem
  // from above stay in the model while Safari is off.
  st.safari.off = true;
  app->status = st;
  Turn();
  // The pane object survives a change of form; what is inside it doesn't. The section is gone now,
  // so `s` from above must not be used any more.
  EXPECT_EQ(content->detail()->pane(), pane);
  EXPECT_EQ(pane->form(), SafariForm::kOff);
  EXPECT_EQ(pane->status_section(), nullptr);
  EXPECT_NE(pane->turn_on_button(), nullptr);
  EXPECT_EQ(pane->turn_off_button(), nullptr);
  // Removing the value, rather than setting it to false, also brings the status form back.
  st.safari.off = std::nullopt;
  app->status = st;
  app->syncing = true;
  Turn();
  ASSERT_NE(pane->status_section(), nullptr);
  QPushButton* sync = pane->status_section()->sync_button();
  ASSERT_NE(sync, nullptr);
  // While the sync runs the button remains in place but can't be clicked; the label beside it
  // carries the progress text and the spinner.
  EXPECT_FALSE(sync->isEnabled());
  EXPECT_EQ(pane->status_section()->sync_label()->text(), "Syncing…");
  EXPECT_TRUE(pane->status_section()->sync_label()->spinnerShown());

  // No status: the section only.
  content.reset();
  // The content was dropped just above because it refers to the model that this assignment
  // destroys. The new model has no status yet, which is the case under test.
  app = MakeBookmarkModel();
  pane = Safari();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->form(), SafariForm::kStatus);
  EXPECT_EQ(pane->turn_off_button(), nullptr);
  ASSERT_NE(pane->status_section(), nullptr);
  // The button is present but disabled without a status, while the folder label isn't created at
  // all.
  EXPECT_FALSE(pane->status_section()->sync_button()->isEnabled());
  EXPECT_EQ(pane->status_section()->folder_label(), nullptr);
}

// Sync Now, Set Up…, Change… and the problem's fix call the model.
TEST_F(BookmarkPanesTest, SectionButtonsCallTheModel) {
  auto core = std::make_shared<testing::ScriptedCore>();
  ASSERT_TRUE(testing::RunToEnd(app->Start(core, std::make_shared<MemoryDeviceStore>())));
  Turn();
  // Checked before the clicks because in the setup phase the section has no Sync Now button, and
  // the next steps would follow a null pointer.
  ASSERT_EQ(app->phase.get(), BookmarkPhase::kReady);
  auto picker = std::make_shared<ScriptedSafariPicker>();
  // Its answer stays unset throughout this test, so each pick is a cancel. The clicks are proved
  // by the picker's count while the model's folder stays as it was.
  app->folderPicker = picker;
  SafariPane* pane = Safari();
  ASSERT_NE(pane, nullptr);
  StatusSection* s = pane->status_section();
  ASSERT_NE(s, nullptr);
  // Taken as a baseline because starting the model may already have logged such a sync. The click
  // has to add exactly one.
  const int syncs = CallCount(app->calls(), "sync(user=true, confirm=false)");
  s->sync_button()->click();
  ASSERT_TRUE(
      testing::PumpUntil([&] { return CallCount(app->calls(), "sync(user=true, confirm=false)") == syncs + 1; }));
  // Fetched again because the sync changed the model, and the pane may have built a new section
  // since.
  s = pane->status_section();
  s->change_button()->click();
  ASSERT_TRUE(testing::PumpUntil([&] { return picker->asked == 1; }));

  // Written straight into the model, so no failing sync is needed. This fix leads to the same
  // folder picker as Change…, so the count goes from 1 to 2.
  app->problem = Problem{"Choose again", "", Problem::Fix::kChooseFolder, true};
  Turn();
  s = pane->status_section();
  ASSERT_NE(s->problem_banner(), nullptr);
  s->problem_banner()->button()->click();
  ASSERT_TRUE(testing::PumpUntil([&] { return picker->asked == 2; }));

  int opened = 0;
  // The setup hook runs inside the click, which is why `opened` is checked below without pumping.
  app->openSetup = [&] { ++opened; };
  app->phase = BookmarkPhase::kSetup;
  Turn();
  s = pane->status_section();
  ASSERT_NE(s->set_up_button(), nullptr);
  EXPECT_EQ(s->sync_button(), nullptr);
  EXPECT_EQ(s->folder_label(), nullptr);
  s->set_up_button()->click();
  EXPECT_EQ(opened, 1);
}

// A join that replaces Safari's bookmarks, on the demo core: the banner, then the answer yes
// from the override runs the confirming sync.
TEST_F(BookmarkPanesTest, JoinWithReplaceOnTheDemoCore) {
  // An empty environment means no demo account, so the model stops in the setup phase and no first
  // sync runs before the join.
  ASSERT_NO_FATAL_FAILURE(StartDemo({}));
  ASSERT_EQ(app->phase.get(), BookmarkPhase::kSetup);
  // Starts out as an error, so has_value() tells both that the answer came and that it was a
  // success. The callback writes to this local by reference, so the wait below must finish before
  // the test goes on.
  Result<JSONValue> joined = Unexpected(Error());
  app->core->Join(TwentyFourWords(), true, [&](Result<JSONValue> r) { joined = std::move(r); });
  ASSERT_TRUE(UntilDemo([&] { return joined.has_value(); }));
  // The join's answer is the device's identity. It goes into the store before FinishSetup, which
  // carries on from the joined state.
  ASSERT_TRUE(app->store->Save(*joined).ok());
  std::vector<std::pair<int64_t, bool>> asked;
  bool yes = false;
  // `yes` and `asked` are captured by reference: the first question is answered no, and setting
  // `yes` to true later changes the answer without installing a new override.
  app->confirmOverride = [&](int64_t n, bool replace) { return AnswerDeletes(yes, &asked, n, replace); };
  app->FinishSetup();
  // All three conditions are needed. The deletes can be pending while the sync is still running or
  // before the question has been put, and the checks below need a settled state.
  ASSERT_TRUE(
      UntilDemo([&] { return app->pendingDeletes.get().has_value() && !app->syncing.get() && !asked.empty(); }));
  // Exactly one question so far, for 108 bookmarks and as a replace. The banner must name the same
  // number.
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, bool>>{{108, true}}));

  SafariPane* pane = Safari();
  ASSERT_NE(pane, nullptr);
  StatusSection* s = pane->status_section();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->status_label()->text().toStdString(), "Waiting for your OK to replace Safari's bookmarks");
  ASSERT_NE(s->confirmation_banner(), nullptr);
  EXPECT_EQ(s->confirmation_banner()->messageLabel()->text(), "Waiting for your OK to replace Safari's bookmarks");
  ASSERT_NE(s->confirmation_banner()->detailLabel(), nullptr);
  EXPECT_EQ(s->confirmation_banner()->detailLabel()->text().toStdString(),
            "Safari will show your Vantrel bookmarks; 108 bookmarks not in your account will be removed from Safari.");
  ASSERT_NE(s->confirmation_banner()->button(), nullptr);
  EXPECT_EQ(s->confirmation_banner()->button()->text(), "Replace Safari's Bookmarks…");

  // Must be set before the click, since the override reads it when the question is asked.
  yes = true;
  s->confirmation_banner()->button()->click();
  ASSERT_TRUE(UntilDemo([&] {
    return CallCount(app->calls(), "sync(user=true, confirm=true)") == 1 && !app->pendingDeletes.get() &&
           !app->syncing.get();
  }));
  // The banner's button asks again instead of confirming by itself: one question from the first
  // sync and one from the click. The confirming sync doesn't ask a third time.
  EXPECT_EQ(asked.size(), 2u);
  Turn();
  EXPECT_EQ(pane->status_section()->confirmation_banner(), nullptr);
}

// Every failure the demo core can script shows as the model's problem, with its fix.
TEST_F(BookmarkPanesTest, DemoFailuresShowTheirProblem) {
  using K = CoreError::Kind;
  // Written out by hand, so a new error kind has to be added here to be covered.
  const std::vector<K> kinds = {K::NoAccess, K::NoAccount,  K::Locked, K::Network, K::Conflict,  K::Format, K::Server,
                                K::Removed,  K::ICloudBusy, K::Limit,  K::Deleted, K::Transport, K::Unknown};
  for (K kind : kinds) {
    // The kind's raw value does two jobs: it tells the demo core which failure to produce and
    // names the round in a failed check.
    const std::string raw(CoreError::RawValue(kind));
    SCOPED_TRACE(raw);
    // The same order as in TearDown, repeated for each round: widgets first, then stop, then
    // drain, because StartDemo destroys the old model when it assigns the new one.
    content.reset();
    if (app) app->Stop();
    Turn();
    // The account is needed as well as the failure. Without one the model would stop at setup and
    // no sync would run into the error.
    ASSERT_NO_FATAL_FAILURE(StartDemo({{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_FAIL", raw}}));
    SafariPane* pane = Safari();
    ASSERT_NE(pane, nullptr);
    StatusSection* s = pane->status_section();
    ASSERT_NE(s, nullptr);
    if (kind == K::ICloudBusy) {
      // Not a problem: a wait for iCloud, which the demo's status (never busy) ends at once.
      EXPECT_FALSE(app->problem.get());
      EXPECT_EQ(s->problem_banner(), nullptr);
      // Whether the wait is already over at this point is left open; the banner just has to agree
      // with the model, present or absent.
      EXPECT_EQ(s->icloud_banner() != nullptr, app->iCloudBusy.get().has_value());
      continue;
    }
    const std::optional<Problem>& p = app->problem.get();
    ASSERT_TRUE(p);
    // The expected problem is built from the demo's own message through the same conversion. This
    // checks that nothing is lost on the way to the pane, not the wording of each message.
    EXPECT_EQ(*p, Problem::From(MakeCoreError(kind, DemoCore::FailureMessage(kind))));
    ASSERT_NE(s->problem_banner(), nullptr);
    EXPECT_EQ(s->problem_banner()->messageLabel()->text().toStdString(), p->title);
    ASSERT_NE(s->problem_banner()->detailLabel(), nullptr);
    EXPECT_EQ(s->problem_banner()->detailLabel()->text().toStdString(), p->detail);
    ASSERT_NE(s->problem_banner()->button(), nullptr);
    EXPECT_EQ(s->problem_banner()->button()->text().toStdString(), Problem::FixTitle(p->fix));
  }
}

// Turning Safari off and on again through the pane, on the demo core.
TEST_F(BookmarkPanesTest, TurningSafariOffAndOn) {
  ASSERT_NO_FATAL_FAILURE(StartDemo({{"VANTREL_DEMO_ACCOUNT", "1"}}));
  auto picker = std::make_shared<ScriptedSafariPicker>();
  app->folderPicker = picker;
  SafariPane* pane = Safari();
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->form(), SafariForm::kStatusAndTurnOff);
  // Two counters with different reach: this one counts syncs the user asked for, the next one
  // counts syncs of every kind. Turning off must start none at all, while turning on must start
  // one of the first sort.
  auto syncs = [&] { return CallCount(app->calls(), "sync(user=true, confirm=false)"); };
  auto all_syncs = [&] {
    // begin() and end() come from two separate calls, which is correct as long as calls() returns
    // a reference to the same vector.
    return std::count_if(app->calls().begin(), app->calls().end(),
                         [](const std::string& c) { return c.starts_with("sync("); });
  };
  const int before = syncs();
  const auto calls = all_syncs();

  pane->turn_off_button()->click();
  ASSERT_TRUE(UntilDemo([&] { return pane->form() == SafariForm::kOff; }));
  Turn();
  // Taken after an extra turn, so a sync queued by the change of form would have been logged by
  // now.
  EXPECT_EQ(all_syncs(), calls) << "a sync started";
  EXPECT_EQ(app->statusLine(), "Safari bookmarks off");
  // Kept so that the cancelled pick can be shown to leave the folder alone.
  const std::string path = app->status.get()->safari.path;

  // Cancelled: nothing changes.
  pane->turn_on_button()->click();
  ASSERT_TRUE(testing::PumpUntil([&] { return picker->asked == 1; }));
  Turn();
  EXPECT_EQ(pane->form(), SafariForm::kOff);
  EXPECT_FALSE(app->problem.get());
  EXPECT_EQ(app->status.get()->safari.path, path);

  // A folder without Safari's bookmarks file: the off form stays, with the problem.
  const fs::path empty = fs::path(tmp.path()) / "NotSafari";
  fs::create_directories(empty);
  // The folder exists but is empty, so the refusal comes from its content and not from a path that
  // can't be opened.
  picker->answer = empty.string();
  pane->turn_on_button()->click();
  ASSERT_TRUE(testing::PumpUntil([&] { return app->problem.get().has_value(); }));
  Turn();
  EXPECT_EQ(app->problem.get()->title, "That isn't Safari's folder");
  EXPECT_EQ(pane->form(), SafariForm::kOff);
  // A refused folder must not lead to a sync, so the count is still the one from before Safari was
  // turned off.
  EXPECT_EQ(syncs(), before);

  // Safari's folder: the status form and one sync the user asked for.
  const fs::path safari = fs::path(tmp.path()) / "Safari";
  fs::create_directories(safari);
  // The fixture is copied under the name Bookmarks.plist, the file Safari keeps in this folder.
  // That file is the difference between this folder and the refused one.
  fs::copy_file(fs::path(VN_TESTDATA) / "safaribm/rich.bplist", safari / "Bookmarks.plist");
  picker->answer = safari.string();
  pane->turn_on_button()->click();
  ASSERT_TRUE(UntilDemo([&] { return pane->form() == SafariForm::kStatusAndTurnOff && syncs() == before + 1; }));
  ASSERT_TRUE(UntilDemo([&] { return !app->syncing.get(); }));
  // Counted again after the sync has ended, so a second one started in the meantime would be
  // noticed.
  EXPECT_EQ(syncs(), before + 1);
  // The problem from the refused folder has to be gone after a good choice; otherwise its banner
  // would return with the status form.
  EXPECT_FALSE(app->problem.get());
  EXPECT_EQ(app->status.get()->safari.path, safari.string());
}

// ---- the devices pane ----------------------------------------------------------------------

TEST_F(BookmarkPanesTest, DeviceRowsOverAFixedClock) {
  // The fixture's clock: 2026-03-10T12:00:00Z.
  DateTexts dates(clock, "en_US", "UTC");
  // Runs a single device through the list function. at(0) throws if no row comes back, so a
  // dropped device fails the test instead of reading past the end.
  auto row = [&](Device d) { return DeviceRowsOf({std::move(d)}, clock, "en_US", dates).at(0); };
  // In the device literals below the order is name, this device, added, last seen. `online` and
  // `added` are the expected texts, and an unset one means that the row has no such line.
  struct Case {
    const char* name;
    Device device;
    std::optional<std::string> online;
    std::optional<std::string> added;
  };
  // Ages are measured against 12:00 on March 10. Seen at 11:30 is 30 minutes ago and seen on March
  // 7 at 12:00 is exactly 3 days. A time in the future reads as recent instead of giving a
  // negative age, this Mac is online whatever its last-seen time says, and a date that can't be
  // parsed drops its line.
  const std::vector<Case> cases = {
      {"this Mac, seen long ago",
       {"Mac", true, "2026-01-05T10:00:00Z", "2025-01-01T00:00:00Z"},
       "Online now",
       "Added Jan 5, 2026"},
      {"seen 30 minutes ago",
       {"A", false, std::nullopt, "2026-03-10T11:30:00Z"},
       "Online in the last hour",
       std::nullopt},
      {"seen 90 minutes ago",
       {"A", false, std::nullopt, "2026-03-10T10:30:00Z"},
       "Online in the last hour",
       std::nullopt},
      {"seen 3 days ago", {"A", false, std::nullopt, "2026-03-07T12:00:00Z"}, "Last online 3 days ago", std::nullopt},
      {"seen in the future",
       {"A", false, std::nullopt, "2027-01-01T00:00:00Z"},
       "Online in the last hour",
       std::nullopt},
      {"added with fractional seconds",
       {"A", false, "2026-01-05T06:02:46.123456789Z", std::nullopt},
       std::nullopt,
       "Added Jan 5, 2026"},
      {"added without", {"A", false, "2026-01-05T06:02:46Z", std::nullopt}, std::nullopt, "Added Jan 5, 2026"},
      {"added unreadable, seen unreadable", {"A", false, "last tuesday", "soon"}, std::nullopt, std::nullopt},
      {"nothing known", {"A", false, std::nullopt, std::nullopt}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceRow r = row(c.device);
    EXPECT_EQ(r.online, c.online);
    EXPECT_EQ(r.added, c.added);
    // The symbol depends on whether the row is this device, not on its name.
    EXPECT_EQ(r.symbol, c.device.thisDevice ? "laptopcomputer" : "globe");
    EXPECT_EQ(r.this_mac, c.device.thisDevice);
  }

  std::optional<CoreStatus> none;
  // A missing status and a status without an account give the same text. "Loading…" is kept for an
  // account whose devices haven't arrived.
  EXPECT_EQ(NoDevicesText(none), "Not set up yet");
  EXPECT_EQ(NoDevicesText(testing::StatusOf(false, false)), "Not set up yet");
  EXPECT_EQ(NoDevicesText(testing::StatusOf(true, true)), "Loading…");
}

TEST_F(BookmarkPanesTest, DevicesPaneListsTheAccountsDevices) {
  auto core = std::make_shared<testing::ScriptedCore>();
  // Set before the pane exists, so whatever refresh it makes first finds an empty list.
  core->devices = Result<std::vector<Device>>(std::vector<Device>{});
  // The core is assigned directly and the model isn't started. No sync runs, and the status stays
  // unset until the test writes it.
  app->core = core;
  app->phase = BookmarkPhase::kReady;

  // Empty: "Not set up yet" without an account, "Loading…" with one.
  DevicesPane* pane = Devices();
  ASSERT_NE(pane, nullptr);
  // Asks isHidden() rather than isVisible(): the content isn't on screen yet, and Qt reports every
  // child of an unshown window as not visible. isHidden() tells whether the label itself was
  // hidden.
  EXPECT_FALSE(pane->empty_label()->isHidden());
  EXPECT_EQ(pane->empty_label()->text(), "Not set up yet");
  app->status = testing::StatusOf(true, true);
  Turn();
  EXPECT_EQ(pane->empty_label()->text(), "Loading…");
  EXPECT_TRUE(pane->list()->isHidden());

  // Each time the pane comes on screen, a refresh.
  content->show();
  ASSERT_TRUE(testing::PumpUntil([&] { return CallCount(core->calls, "devices") >= 1; }));
  // The first showing is checked with "at least one", and the number reached is kept. The next
  // showing can then be checked for exactly one more refresh.
  const int shown = CallCount(core->calls, "devices");
  core->devices = Result<std::vector<Device>>(std::vector<Device>{
      {"Mac <b>mini</b>", true, "2026-01-05T06:02:46Z", std::nullopt},
      {"Twin", false, std::nullopt, "2026-03-10T11:30:00Z"},
      {"Twin", false, std::nullopt, "2026-03-07T12:00:00Z"},
      {"Line\nbreak", false, std::nullopt, std::nullopt},
  });
  // Hiding and showing again makes the pane come on screen a second time, which fetches the new
  // list. Changing the core's answer alone would not reach the model.
  content->hide();
  Turn();
  content->show();
  ASSERT_TRUE(testing::PumpUntil([&] { return app->devices.get().size() == 4; }));
  EXPECT_EQ(CallCount(core->calls, "devices"), shown + 1);
  Turn();
  EXPECT_TRUE(pane->empty_label()->isHidden());
  EXPECT_FALSE(pane->list()->isHidden());
  const std::vector<DeviceRow>& rows = pane->rows()->rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "Mac <b>mini</b>");  // data, not markup
  EXPECT_TRUE(rows[0].this_mac);
  EXPECT_EQ(rows[0].online, std::optional<std::string>("Online now"));
  // Two devices with the same name stay two rows in the account's order; their last-seen times
  // tell them apart.
  EXPECT_EQ(rows[1].name, "Twin");
  EXPECT_EQ(rows[2].name, "Twin");
  EXPECT_EQ(rows[1].online, std::optional<std::string>("Online in the last hour"));
  EXPECT_EQ(rows[2].online, std::optional<std::string>("Last online 3 days ago"));
  // The row keeps the line break as it came.
  EXPECT_EQ(rows[3].name, "Line\nbreak");
  // The list is as tall as its rows.
  EXPECT_EQ(pane->list()->height(), 4 * pane->list()->sizeHintForRow(0));

  // A failed refresh empties the list: "Loading…" again, no error.
  core->devices = Result<std::vector<Device>>(Unexpected(testing::Fail(CoreError::Kind::Network)));
  // Called directly and run to its end, so the check doesn't depend on the pane being shown again.
  ASSERT_TRUE(testing::RunToEnd(app->RefreshDevices()));
  Turn();
  EXPECT_EQ(pane->empty_label()->text(), "Loading…");
  EXPECT_FALSE(pane->empty_label()->isHidden());
}

TEST_F(BookmarkPanesTest, DemoDevicesThisMacFirst) {
  ASSERT_NO_FATAL_FAILURE(StartDemo({{"VANTREL_DEMO_ACCOUNT", "1"}}));
  DevicesPane* pane = Devices();
  ASSERT_NE(pane, nullptr);
  content->show();
  // Waits for the rows and not just for the model's list, so the pane has already taken the
  // devices over.
  ASSERT_TRUE(testing::PumpUntil([&] { return pane->rows()->rowCount() == 3; }));
  const std::vector<DeviceRow>& rows = pane->rows()->rows();
  EXPECT_EQ(rows[0].name, "Safari on this Mac");
  EXPECT_TRUE(rows[0].this_mac);
  EXPECT_EQ(rows[0].online, std::optional<std::string>("Online now"));
  // The name is part of the message because the loop would otherwise not tell which device lacks
  // its date.
  for (const DeviceRow& r : rows) EXPECT_TRUE(r.added.has_value()) << r.name;
  EXPECT_FALSE(rows[1].this_mac);
  EXPECT_FALSE(rows[2].this_mac);
}

// ---- the account pane ----------------------------------------------------------------------

class MembershipPaneTest : public BookmarkPanesTest {
 protected:
  // The base makes the model, and the store gets an identity before Start so that the model comes
  // up with an account. If one of these assertions fails, googletest skips the test body, so the
  // tests can rely on a started model.
  void SetUp() override {
    BookmarkPanesTest::SetUp();
    core = std::make_shared<testing::ScriptedCore>();
    store = std::make_shared<MemoryDeviceStore>();
    ASSERT_TRUE(store->Save(testing::Identity()).ok());
    ASSERT_TRUE(testing::RunToEnd(app->Start(core, store)));
    // Installed after Start, so `opened` counts what a test causes and nothing from startup.
    app->openSetup = [this] { ++opened; };
  }
  // Shared with the model: the tests change the core's scripted answers while the model is using
  // it, and read the identity back from the store.
  std::shared_ptr<testing::ScriptedCore> core;
  std::shared_ptr<MemoryDeviceStore> store;
  int opened = 0;
};

TEST_F(MembershipPaneTest, TheConfirmationAndItsTexts) {
  MembershipPane* pane = Membership();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->section()->header()->text(), "Account");
  // The started account has passwords off, so there is nothing to turn off before leaving.
  EXPECT_EQ(pane->turn_off_row(), nullptr);
  ASSERT_NE(pane->leave_row_button(), nullptr);
  pane->leave_row_button()->click();
  // The confirmation is built inside the click, and so no turn is needed before reading it.
  ASSERT_NE(pane->confirmation(), nullptr);
  EXPECT_EQ(pane->explanation()->text().toStdString(), MembershipPane::kLeaveText);
  EXPECT_TRUE(pane->leave_button()->isEnabled());
  EXPECT_EQ(pane->leave_label()->text(), "Leave Account");

  // Escape closes it.
  content->show();
  // The key is sent to the confirmation itself, so the result doesn't depend on which widget has
  // the focus offscreen.
  QTest::keyClick(pane->confirmation(), Qt::Key_Escape);
  EXPECT_FALSE(pane->confirm_leave());
  EXPECT_EQ(pane->confirmation(), nullptr);
  ASSERT_NE(pane->leave_row_button(), nullptr);

  // Passwords on: the turn-off row first, and the passwords sentence.
  CoreStatus st = *app->status.get();
  st.passwords = true;
  app->status = st;
  Turn();
  ASSERT_NE(pane->turn_off_row(), nullptr);
  EXPECT_EQ(pane->turn_off_row()->title()->text(), "Passwords: on for this Mac");
  pane->leave_row_button()->click();
  // The two texts are joined with nothing added between them, so any space the sentence needs has
  // to be part of the constants.
  EXPECT_EQ(pane->explanation()->text().toStdString(),
            std::string(MembershipPane::kLeaveText) + MembershipPane::kPasswordsText);
  pane->cancel_button()->click();
  EXPECT_FALSE(pane->confirm_leave());

  // No account: set up instead.
  st.account = false;
  // `passwords` is still true in this status, yet the turn-off row goes away. The missing account
  // is decided first and replaces both rows with the setup button.
  app->status = st;
  Turn();
  ASSERT_NE(pane->set_up_button(), nullptr);
  EXPECT_EQ(pane->leave_row_button(), nullptr);
  EXPECT_EQ(pane->turn_off_row(), nullptr);
  pane->set_up_button()->click();
  EXPECT_EQ(opened, 1);
}

TEST_F(MembershipPaneTest, AFailedLeaveKeepsEverything) {
  // Scripted before the click. The core's answer arrives when the executor runs, so the checks
  // right after the click see the leave while it is still under way.
  core->forget = Result<void>(Unexpected(testing::Fail(CoreError::Kind::Network, "Can't reach the server.")));
  MembershipPane* pane = Membership();
  ASSERT_NE(pane, nullptr);
  pane->leave_row_button()->click();
  pane->leave_button()->click();
  EXPECT_TRUE(pane->leaving());
  EXPECT_FALSE(pane->leave_button()->isEnabled());
  EXPECT_TRUE(pane->leave_label()->spinnerShown());
  // Cancel stays usable during the leave. It closes the confirmation but, as the last part of this
  // test shows, doesn't stop the request.
  EXPECT_TRUE(pane->cancel_button()->isEnabled());
  ASSERT_TRUE(testing::PumpUntil([&] { return !pane->leaving(); }));
  EXPECT_EQ(pane->leave_error(), std::optional<std::string>("Can't reach the server."));
  ASSERT_NE(pane->error_banner(), nullptr);
  EXPECT_EQ(pane->error_banner()->messageLabel()->text(), "Can't reach the server.");
  // The confirmation stays open after a failure, with its button enabled again, so the user can
  // retry from the same place.
  EXPECT_TRUE(pane->confirm_leave());
  EXPECT_TRUE(pane->leave_button()->isEnabled());
  // The account and the identity are as they were.
  EXPECT_TRUE(app->status.get()->account);
  EXPECT_EQ(app->phase.get(), BookmarkPhase::kReady);
  // Load() gives a result around an optional: value() takes away the first layer, and the
  // comparison also proves that an identity is present.
  EXPECT_EQ(store->Load().value(), std::optional<JSONValue>(testing::Identity()));
  EXPECT_EQ(opened, 0);

  // A second attempt keeps the first error on screen while it runs.
  core->hold_forget = true;
  pane->leave_button()->click();
  // With `hold_forget` set, the core keeps the request unanswered in `held_forget`. Waiting for an
  // entry there means that the leave has truly reached the core.
  ASSERT_TRUE(testing::PumpUntil([&] { return !core->held_forget.empty(); }));
  EXPECT_TRUE(pane->leaving());
  ASSERT_NE(pane->error_banner(), nullptr);
  EXPECT_EQ(pane->error_banner()->messageLabel()->text(), "Can't reach the server.");

  // Cancel while it runs, and it fails: the leave row, with the banner under it.
  pane->cancel_button()->click();
  EXPECT_FALSE(pane->confirm_leave());
  // Changed while the request is still held. The answer is taken when it is released, so the pane
  // gets this message and not the earlier one.
  core->forget = Result<void>(Unexpected(testing::Fail(CoreError::Kind::Server, "The server had a problem.")));
  core->ReleaseForget();
  ASSERT_TRUE(testing::PumpUntil([&] { return !pane->leaving(); }));
  // The error isn't lost with the closed confirmation: the banner moves below the leave row.
  EXPECT_NE(pane->leave_row_button(), nullptr);
  EXPECT_EQ(pane->confirmation(), nullptr);
  ASSERT_NE(pane->error_banner(), nullptr);
  EXPECT_EQ(pane->error_banner()->messageLabel()->text(), "The server had a problem.");
}

// The pane gone while the leave runs: the leave still ends and the setup window opens, and
// nothing writes into the pane.
TEST_F(MembershipPaneTest, TheLeaveOutlivesThePane) {
  core->forget = Result<void>();
  // Holding the request keeps the leave open long enough to take the pane away in the middle of
  // it.
  core->hold_forget = true;
  MembershipPane* pane = Membership();
  ASSERT_NE(pane, nullptr);
  pane->leave_row_button()->click();
  pane->leave_button()->click();
  ASSERT_TRUE(testing::PumpUntil([&] { return !core->held_forget.empty(); }));
  pw.selection = SettingsPane::General();
  Turn();
  // Another pane has taken its place, so `pane` may point to a destroyed widget and isn't used
  // from here on.
  EXPECT_EQ(dynamic_cast<MembershipPane*>(content->detail()->pane()), nullptr);
  core->ReleaseForget();
  // The hook belongs to the model and not to the pane, so it can still be called when the request
  // ends.
  ASSERT_TRUE(testing::PumpUntil([&] { return opened == 1; }));
  EXPECT_EQ(app->phase.get(), BookmarkPhase::kSetup);
}

TEST_F(BookmarkPanesTest, LeavingOnTheDemoCore) {
  ASSERT_NO_FATAL_FAILURE(StartDemo({{"VANTREL_DEMO_ACCOUNT", "1"}}));
  int opened = 0;
  app->openSetup = [&] { ++opened; };
  MembershipPane* pane = Membership();
  ASSERT_NE(pane, nullptr);
  pane->leave_row_button()->click();
  pane->leave_button()->click();
  // leaving() is true as soon as the click returns, so this wait can't pass before the leave has
  // begun. The demo core's delays need the fake clock to move, hence UntilDemo.
  ASSERT_TRUE(UntilDemo([&] { return !pane->leaving(); }));
  Turn();
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(pane->leave_error());
  EXPECT_EQ(app->phase.get(), BookmarkPhase::kSetup);
  ASSERT_NE(pane->set_up_button(), nullptr);
  // The row's title label is looked up by its object name; renaming that object makes the lookup
  // give null.
  EXPECT_EQ(pane->section()->findChild<QLabel*>("rowTitle")->text(), "This Mac isn't set up yet");
  // value() takes away the result and has_value() asks the optional inside: the store could be
  // read and holds no identity.
  EXPECT_FALSE(app->store->Load().value().has_value());
}

// ---- bad input -----------------------------------------------------------------------------

TEST_F(BookmarkPanesTest, BadInputIsShownAsData) {
  // A fixed home, passed to the pane below, so the shortened path doesn't depend on the machine.
  const std::string home = "/home/someone";
  // The loop adds 24 characters at a time to the 14 of "/home/someone/" and stops at 65558, the
  // first length not below 65536. With "Safari" the path has 65564 characters.
  std::string path = home + "/";
  while (path.size() < 64 * 1024) path += "a-very-long-folder-name/";
  path += "Safari";
  // Markup in the title and a detail of 1048576 characters without a single space, where a line
  // could not break between words.
  app->Preview(false, Problem{"Sync <i>stopped</i>", std::string(1 << 20, 'd'), Problem::Fix::kRetry, true}, false,
               false);
  // Cut on a character, never inside one.
  EXPECT_EQ(ShownDetail(std::string(kLongestShownDetail - 1, 'x') + "\u00e9\u00e9"),
            std::string(kLongestShownDetail - 1, 'x') + "…");
  // A text of exactly the limit is left whole, without an ellipsis. In the case above the limit
  // falls between the two bytes of the first é, so the cut moves back to the last x and the output
  // stays valid UTF-8.
  EXPECT_EQ(ShownDetail(std::string(kLongestShownDetail, 'x')), std::string(kLongestShownDetail, 'x'));
  CoreStatus st = *app->status.get();
  st.safari.path = path;
  app->status = st;
  std::vector<Device> many;
  for (int i = 0; i < 1000; i++)
    many.push_back({"Device " + std::to_string(i) + "\n<b>x</b>", i == 0, "2026-01-05T06:02:46Z", std::nullopt});
  app->devices = many;

  // The panes are built directly over this context, without the surrounding content, so that a
  // fixed home and time zone can be passed in.
  SettingsContext ctx{*app, pw, nullptr, nullptr};
  SafariPane safari(ctx, home);
  safari.resize(800, 600);
  safari.show();
  testing::SettleLayout(safari);
  StatusSection* s = safari.status_section();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->folder_label(), nullptr);
  // full_text() keeps the whole shortened path, while text() is what fits on screen. The checks
  // below cover the visible one.
  EXPECT_EQ(s->folder_label()->full_text().toStdString(), AbbreviateHome(path, home));
  EXPECT_TRUE(s->folder_label()->full_text().startsWith("~/a-very-long"));
  const QString shown = s->folder_label()->text();
  EXPECT_TRUE(shown.startsWith("~/")) << shown.left(80).toStdString();
  // The ellipsis has to be in the middle: the visible text still begins with "~/" and ends with
  // "Safari", the two parts that identify the folder.
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
  EXPECT_TRUE(shown.endsWith("Safari"));
  // Measured with the label's own font, so the check holds whichever font the platform supplies.
  EXPECT_LE(s->folder_label()->fontMetrics().horizontalAdvance(shown), s->folder_label()->width());
  EXPECT_LE(safari.width(), 800);
  ASSERT_NE(s->problem_banner(), nullptr);
  // A QLabel guesses the format by default and would take "<i>" for markup. Plain text has to be
  // set explicitly for the title to appear as it was given.
  EXPECT_EQ(s->problem_banner()->messageLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(s->problem_banner()->messageLabel()->text(), "Sync <i>stopped</i>");
  // A detail that long is cut for the banner; the model keeps it whole.
  const std::string shown_detail = s->problem_banner()->detailLabel()->text().remove(QChar(0x200B)).toStdString();
  // Zero-width spaces in the label's text are removed above before comparing, since they don't
  // show. What remains must be the limit's worth of characters and one ellipsis.
  EXPECT_EQ(shown_detail, std::string(kLongestShownDetail, 'd') + "…");
  EXPECT_EQ(app->problem.get()->detail.size(), size_t{1} << 20);

  DevicesPane devices(ctx, "UTC");
  devices.resize(800, 600);
  devices.show();
  testing::SettleLayout(devices);
  ASSERT_EQ(devices.rows()->rowCount(), 1000);
  EXPECT_EQ(devices.rows()->rows()[5].name, "Device 5\n<b>x</b>");
  // Names with a line break don't make their rows taller: the list is 1000 times the height of its
  // first row.
  EXPECT_EQ(devices.list()->height(), 1000 * devices.list()->sizeHintForRow(0));
  testing::ExpectNoLayoutFindings(devices, "a thousand devices");
}

// ---- pictures ------------------------------------------------------------------------------

// Every form of the three panes, in the window at 1366 × 768 and at its minimum size.
TEST_F(BookmarkPanesTest, EveryFormLaysOut) {
  auto core = std::make_shared<testing::ScriptedCore>();
  app->core = core;
  // A fixture member rather than a local, so TearDown destroys it before the model it refers to,
  // even when an assertion ends the test early.
  window = std::make_unique<SettingsWindow>(*app, pw, WindowCommands{}, SettingsWindow::Hooks{}, QByteArray());
  window->resize(1366, 768);
  window->show();
  Turn();
  const Problem folder{"Vantrel can't open Safari's bookmarks",
                       "Choose the \u201cSafari\u201d folder in your Library folder and click Allow Access.",
                       Problem::Fix::kChooseFolder, true};
  const Problem info{"Sync didn't finish", "Vantrel will try again shortly.", Problem::Fix::kRetry, false};
  struct Form {
    const char* name;
    SettingsPane::Kind pane;
    std::function<void(AppModel&)> state;
  };
  // Adds a device with a very long name to the sample ones, to see how a row lays out text that
  // may not fit.
  auto devices = [](AppModel& m) {
    m.Preview(false, std::nullopt, true, false);
    std::vector<Device> d = m.devices.get();
    d.push_back({"A device with a rather long name that goes on and on, Firefox on Linux", false,
                 "2026-01-05T06:02:46Z", "2026-03-07T12:00:00Z"});
    m.devices = d;
  };
  const std::vector<Form> forms = {
      {"safari-synced", SettingsPane::Kind::kSafari, [](AppModel& m) { m.Preview(false, std::nullopt, false, false); }},
      {"safari-replace-and-problem", SettingsPane::Kind::kSafari,
       [folder](AppModel& m) { m.Preview(true, folder, false, false); }},
      {"safari-deletes-info", SettingsPane::Kind::kSafari,
       [info](AppModel& m) {
         m.Preview(false, info, false, false);
         m.pendingDeletes = 30;
       }},
      {"safari-icloud", SettingsPane::Kind::kSafari, [](AppModel& m) { m.Preview(7, true, true); }},
      {"safari-batched", SettingsPane::Kind::kSafari, [](AppModel& m) { m.Preview(7, false, false); }},
      {"safari-off", SettingsPane::Kind::kSafari, [](AppModel& m) { m.Preview(false, std::nullopt, false, true); }},
      {"safari-setup", SettingsPane::Kind::kSafari,
       [](AppModel& m) {
         m.Preview(false, std::nullopt, false, false);
         m.phase = BookmarkPhase::kSetup;
       }},
      {"devices", SettingsPane::Kind::kDevices, devices},
      {"devices-loading", SettingsPane::Kind::kDevices,
       [](AppModel& m) {
         m.Preview(false, std::nullopt, false, false);
         // The samples are emptied after Preview while the account stays, which is the loading
         // form.
         m.devices = std::vector<Device>{};
       }},
      {"account", SettingsPane::Kind::kMembership, [](AppModel& m) { m.Preview(false, std::nullopt, true, false); }},
      {"account-not-set-up", SettingsPane::Kind::kMembership,
       [](AppModel& m) {
         m.Preview(false, std::nullopt, false, false);
         CoreStatus st = *m.status.get();
         st.account = false;
         m.status = st;
       }},
  };
  core->devices = Result<std::vector<Device>>(Unexpected(testing::Fail(CoreError::Kind::Network)));
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    // Each form starts from the general pane. Two forms in a row often use the same pane, and
    // without this step the second would not be a new showing. It also lets the state change while
    // the pane is away.
    pw.selection = SettingsPane::General();
    Turn();
    f.state(*app);
    // The refresh on showing would replace the sample devices: it answers what the state holds.
    core->devices = Result<std::vector<Device>>(app->devices.get());
    pw.selection = SettingsPane{f.pane, {}};
    // Two turns: showing the pane can start a refresh whose answer changes the model again, and
    // the picture should be taken after that has settled.
    Turn();
    Turn();
    testing::SaveScreenshot(*window, f.name);
    // The pictures are for people to look at; what the test itself enforces is that the window,
    // frame included, never grows past 1366 × 768.
    EXPECT_LE(window->frameGeometry().width(), 1366);
    EXPECT_LE(window->frameGeometry().height(), 768);
  }
  // The leave confirmation with its error, passwords on.
  app->Preview(false, std::nullopt, true, false);
  // Set before the leave is clicked. Preview above has put the account back, which the last form
  // had removed, so the leave row exists again.
  core->forget = Result<void>(Unexpected(testing::Fail(CoreError::Kind::Network, "Can't reach Vantrel's server.")));
  pw.selection = SettingsPane{SettingsPane::Kind::kMembership, {}};
  Turn();
  auto* pane = dynamic_cast<MembershipPane*>(window->content()->detail()->pane());
  ASSERT_NE(pane, nullptr);
  pane->leave_row_button()->click();
  pane->leave_button()->click();
  // Waits for the error instead of for the end of the leave, because the error banner is what the
  // picture has to show.
  ASSERT_TRUE(testing::PumpUntil([&] { return pane->leave_error().has_value(); }));
  Turn();
  testing::SaveScreenshot(*window, "account-leave-failed");
}

}  // namespace
}  // namespace vn::app
