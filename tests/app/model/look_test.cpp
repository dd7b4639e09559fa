// The look and the status lines over the model's members and the passwords side, at a fixed
// clock in en_US; the previews for screenshots.
#include "model_helpers.h"

namespace vn::app {
namespace {

using testing::ModelTest;
using testing::StatusOf;
using Look = AppModel::Look;
using Phase = AppModel::Phase;
using Fix = Problem::Fix;

// The fixture's clock stands at 2026-03-10T12:00:00Z, so the relative times expected in these
// tests are measured from noon on that day. A change to that clock changes the expected texts.
class LookTest : public ModelTest {};

// Each row sets up one state and names the look, the status line and the bookmarks line it must
// give. Most rows that set several members at once pin down which one wins, so a new rule in the
// model usually needs a row that combines it with its neighbours.
TEST_F(LookTest, Table) {
  // The two problems differ in the last flag. With true the look becomes kNeedsAttention; with
  // false the title can still show in the status line but the look stays what it would be without
  // the problem.
  const Problem needs{"Needs you", "d", Fix::kRetry, true};
  const Problem passing{"Passing", "d", Fix::kRetry, false};
  // The status still carries 12 readable bookmarks, so a missing bookmarks line in these rows
  // comes from the off flag and not from a missing count.
  auto safari_off = [](AppModel& m) {
    CoreStatus s = StatusOf(true, true);
    s.safari.off = true;
    m.status = s;
  };
  struct Row {
    const char* name;
    std::function<void(AppModel&, testing::FakePasswordsSide&)> set;
    Look look;
    std::string line;
    std::optional<std::string> bookmarks;
  };
  const Row rows[] = {
      {"starting", [](AppModel&, auto&) {}, Look::kSynced, "Starting…", std::nullopt},
      {"setup whatever else is set",
       [&](AppModel& m, auto&) {
         // Setup hides all that follows: the pause, the problem and even the 12 bookmarks of the
         // status, which would otherwise give a bookmarks line.
         m.phase = Phase::kSetup;
         m.paused = true;
         m.problem = passing;
         m.status = StatusOf(true, true);
       },
       Look::kNeedsAttention, "Not set up yet", std::nullopt},
      {"Safari off, paused", [&](AppModel& m, auto&) { safari_off(m), m.paused = true; }, Look::kPaused, "Paused",
       std::nullopt},
      {"Safari off", [&](AppModel& m, auto&) { safari_off(m); }, Look::kSynced, "Safari bookmarks off", std::nullopt},
      {"12 edits left", [](AppModel& m, auto&) { m.pendingOps = 12; }, Look::kSyncing, "Updating Safari… (12 left)",
       "12 bookmarks"},
      {"12 edits left, paused",
       [](AppModel& m, auto&) {
         // A pause takes over the look but not the text: the work left stays visible behind the
         // "Paused" prefix.
         m.pendingOps = 12;
         m.paused = true;
       },
       Look::kPaused, "Paused · Updating Safari… (12 left)", "12 bookmarks"},
      {"waiting for Safari", [](AppModel& m, auto&) { m.waitingForSafari = true; }, Look::kSyncing, "Updating Safari…",
       "12 bookmarks"},
      {"edits left and a problem that needs the user",
       [&](AppModel& m, auto&) {
         m.pendingOps = 3;
         m.problem = needs;
       },
       Look::kNeedsAttention, "Needs you", "12 bookmarks"},
      {"a sync with edits left",
       [](AppModel& m, auto&) {
         // With both set, the count of edits left wins over the plain "Syncing…" text; the look is
         // the same either way.
         m.pendingOps = 3;
         m.syncing = true;
       },
       Look::kSyncing, "Updating Safari… (3 left)", "12 bookmarks"},
      {"syncing", [](AppModel& m, auto&) { m.syncing = true; }, Look::kSyncing, "Syncing…", "12 bookmarks"},
      {"replacement waits",
       [](AppModel& m, auto&) {
         // The replace flag chooses the wording, so the 194 deletions don't appear in the line,
         // and the question to the user comes before the 4 edits left.
         m.pendingDeletes = 194;
         m.pendingReplace = true;
         m.pendingOps = 4;
       },
       Look::kNeedsAttention, "Waiting for your OK to replace Safari's bookmarks", "12 bookmarks"},
      {"one deletion waits", [](AppModel& m, auto&) { m.pendingDeletes = 1; }, Look::kNeedsAttention,
       "Waiting for your OK to delete 1 bookmark", "12 bookmarks"},
      {"zero deletions wait", [](AppModel& m, auto&) { m.pendingDeletes = 0; }, Look::kNeedsAttention,
       "Waiting for your OK to delete 0 bookmarks", "12 bookmarks"},
      {"passing problem after busy and paused",
       [&](AppModel& m, auto&) {
         // A problem that doesn't need the user yields to a busy iCloud. The line is a fixed text;
         // the message stored in iCloudBusy isn't shown in it.
         m.problem = passing;
         m.iCloudBusy = std::string("msg");
       },
       Look::kWaitingForICloud, "Waiting for iCloud Bookmarks", "12 bookmarks"},
      {"passing problem, paused",
       [&](AppModel& m, auto&) {
         m.problem = passing;
         m.paused = true;
       },
       Look::kPaused, "Paused", "12 bookmarks"},
      {"passing problem", [&](AppModel& m, auto&) { m.problem = passing; }, Look::kSynced, "Passing", "12 bookmarks"},
      {"passwords failed",
       [](AppModel&, auto& pw) {
         // Attention from the passwords side takes all three: a link, the ready phase and failed
         // health. The rows below change one condition at a time. The status line stays "Ready"
         // because this failure alters only the look.
         pw.link = true;
         pw.phase = PasswordsPhase::kReady;
         pw.health = Health::kFailed;
       },
       Look::kNeedsAttention, "Ready", "12 bookmarks"},
      {"passwords failed while a rule runs",
       [](AppModel&, auto& pw) {
         pw.link = true;
         pw.phase = PasswordsPhase::kReady;
         pw.health = Health::kFailed;
         // One running rule is enough, even beside a queued one, and activity comes before the
         // failure in choosing the look.
         pw.activity = {{"r1", RuleActivity::kQueued}, {"r2", RuleActivity::kRunning}};
       },
       Look::kSyncing, "Ready", "12 bookmarks"},
      {"passwords failed but starting",
       [](AppModel&, auto& pw) {
         pw.link = true;
         pw.phase = PasswordsPhase::kStarting;
         pw.health = Health::kFailed;
       },
       Look::kSynced, "Ready", "12 bookmarks"},
      {"passwords failed without a link",
       [](AppModel&, auto& pw) {
         // The link stays false from the fresh fake, so the failed health doesn't count.
         pw.phase = PasswordsPhase::kReady;
         pw.health = Health::kFailed;
       },
       Look::kSynced, "Ready", "12 bookmarks"},
      {"passwords runner", [](AppModel&, auto& pw) { pw.runner = true; }, Look::kSyncing, "Ready", "12 bookmarks"},
      {"synced two minutes ago",
       [](AppModel& m, auto&) {
         CoreStatus s = StatusOf(true, true);
         s.lastSync = "2026-03-10T11:58:00Z";
         m.status = s;
       },
       Look::kSynced, "Synced 2 minutes ago", "12 bookmarks"},
      {"synced yesterday, fractional seconds",
       [](AppModel& m, auto&) {
         CoreStatus s = StatusOf(true, true);
         // This is 26 hours before the clock and has nine fractional digits, so the row checks
         // both the parsing of such a time and the step from hours to "yesterday".
         s.lastSync = "2026-03-09T10:00:00.123456789Z";
         m.status = s;
       },
       Look::kSynced, "Synced yesterday", "12 bookmarks"},
      {"synced just now",
       [](AppModel& m, auto&) {
         CoreStatus s = StatusOf(true, true);
         s.lastSync = "2026-03-10T11:59:59.5Z";
         m.status = s;
       },
       Look::kSynced, "Synced now", "12 bookmarks"},
      {"unreadable lastSync",
       [](AppModel& m, auto&) {
         CoreStatus s = StatusOf(true, true);
         // A time that can't be parsed is treated like no sync time at all and gives "Ready". The
         // single bookmark on the next line checks the singular form.
         s.lastSync = "yesterday";
         s.safari.bookmarks = 1;
         m.status = s;
       },
       Look::kSynced, "Ready", "1 bookmark"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    *passwords = testing::FakePasswordsSide();
    // The models of all rows share the fixture's settings, so a pause stored there by an earlier
    // row must not reach the next model.
    settings->SetBool(AppSettings::kPaused, false);
    auto m = Make();
    // The "starting" row needs the model just as it was built. The others begin ready, with 12
    // bookmarks and no sync time, and the row's own changes come last so that they can override
    // this.
    if (std::string(r.name) != "starting") {
      m->phase = Phase::kReady;
      m->status = StatusOf(true, true);
    }
    r.set(*m, *passwords);
    EXPECT_EQ(m->look(), r.look);
    EXPECT_EQ(m->statusLine(), r.line);
    EXPECT_EQ(m->bookmarksLine(), r.bookmarks);
  }
}

// The bookmark side's own health, the first rule that applies; Safari syncing off wins over
// every look.
TEST_F(LookTest, BookmarksHealth) {
  const Problem needs{"Needs you", "d", Fix::kRetry, true};
  // The base status has no sync time, which alone gives kPending; a sync two minutes before the
  // clock turns that into kOk.
  auto synced = [](AppModel& m) {
    CoreStatus s = StatusOf(true, true);
    s.lastSync = "2026-03-10T11:58:00Z";
    m.status = s;
  };
  // The same state gives kNeedsAttention in the table above. Here it must not count against the
  // bookmarks.
  auto failed_passwords = [](testing::FakePasswordsSide& pw) {
    pw.link = true;
    pw.phase = PasswordsPhase::kReady;
    pw.health = Health::kFailed;
  };
  struct Row {
    const char* name;
    std::function<void(AppModel&, testing::FakePasswordsSide&)> set;
    Health health;
  };
  const Row rows[] = {
      {"never synced", [](AppModel&, auto&) {}, Health::kPending},
      {"no status", [](AppModel& m, auto&) { m.status = std::nullopt; }, Health::kPending},
      {"synced", [&](AppModel& m, auto&) { synced(m); }, Health::kOk},
      {"syncing only because a rule runs",
       [&](AppModel& m, auto& pw) {
         // A running rule makes the overall look kSyncing, yet the bookmarks themselves are idle,
         // so their health must stay kOk and not become kChecking.
         synced(m);
         pw.activity = {{"r1", RuleActivity::kRunning}};
       },
       Health::kOk},
      {"a passwords runner, never synced", [](AppModel&, auto& pw) { pw.runner = true; }, Health::kOk},
      {"syncing", [](AppModel& m, auto&) { m.syncing = true; }, Health::kChecking},
      {"edits left", [](AppModel& m, auto&) { m.pendingOps = 3; }, Health::kChecking},
      {"waiting for Safari", [](AppModel& m, auto&) { m.waitingForSafari = true; }, Health::kChecking},
      {"a deletion waits", [](AppModel& m, auto&) { m.pendingDeletes = 30; }, Health::kSetup},
      {"not set up", [](AppModel& m, auto&) { m.phase = Phase::kSetup; }, Health::kSetup},
      {"a problem that needs the user", [&](AppModel& m, auto&) { m.problem = needs; }, Health::kSetup},
      {"attention on the passwords side only", [&](AppModel&, auto& pw) { failed_passwords(pw); }, Health::kOk},
      {"paused", [](AppModel& m, auto&) { m.paused = true; }, Health::kDisabled},
      {"iCloud busy", [](AppModel& m, auto&) { m.iCloudBusy = std::string("msg"); }, Health::kQueued},
      {"Safari off while syncing and a deletion waits",
       [](AppModel& m, auto&) {
         // Without the off flag, syncing or the waiting deletions would decide the health; off
         // comes before both and gives kDisabled.
         CoreStatus s = StatusOf(true, true);
         s.safari.off = true;
         m.status = s;
         m.syncing = true;
         m.pendingDeletes = 2;
       },
       Health::kDisabled},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    *passwords = testing::FakePasswordsSide();
    settings->SetBool(AppSettings::kPaused, false);
    auto m = Make();
    m->phase = Phase::kReady;
    m->status = StatusOf(true, true);
    r.set(*m, *passwords);
    EXPECT_EQ(m->BookmarksHealth(), r.health);
  }
}

// Only the relative time follows the locale; the word "Synced" stays English.
TEST_F(LookTest, LocalizedDates) {
  auto m = Make({}, "de_DE");
  m->phase = Phase::kReady;
  CoreStatus s = StatusOf(true, true);
  s.lastSync = "2026-03-09T12:00:00Z";
  m->status = s;
  EXPECT_EQ(m->statusLine(), "Synced gestern");
  // From January 1 to March 10 is 68 days, two full months and some days, which reads as two
  // months and not as a number of weeks or days.
  s.lastSync = "2026-01-01T12:00:00Z";
  m->status = s;
  EXPECT_EQ(m->statusLine(), "Synced vor 2 Monaten");
}

TEST_F(LookTest, Previews) {
  auto m = Make();
  // The preview shows a waiting replacement together with a problem that doesn't need the user,
  // and the replacement wins both line and look.
  m->Preview(true, Problem{"t", "d", Fix::kRetry, false}, true, false);
  EXPECT_TRUE(m->isDemo.get());
  EXPECT_EQ(m->statusLine(), "Waiting for your OK to replace Safari's bookmarks");
  EXPECT_EQ(m->look(), Look::kNeedsAttention);
  // The checks below dereference the status, so the test must end here if there is none.
  ASSERT_TRUE(m->status.get());
  // Preview times are derived from the model's clock: this one is two minutes before it, and the
  // second device's added date below is 40 days before it.
  EXPECT_EQ(m->status.get()->lastSync, std::optional<std::string>("2026-03-10T11:58:00Z"));
  EXPECT_EQ(m->status.get()->passwords, std::optional<bool>(true));
  EXPECT_EQ(m->bookmarksLine(), std::optional<std::string>("214 bookmarks"));
  ASSERT_EQ(m->devices.get().size(), 2u);
  EXPECT_EQ(m->devices.get()[1].added, std::optional<std::string>("2026-01-29T12:00:00Z"));

  // The same model is used again, so each preview must also clear what the one before it set; here
  // the waiting replacement has to be gone.
  m->Preview(false, std::nullopt, false, true);
  EXPECT_EQ(m->statusLine(), "Safari bookmarks off");
  EXPECT_FALSE(m->bookmarksLine());

  // The explicit optional selects the overload that takes a count of edits. Look and line follow
  // different rules here: the look tells of iCloud while the line counts the 40 edits.
  m->Preview(std::optional<int64_t>(40), false, true);
  EXPECT_EQ(m->look(), Look::kWaitingForICloud);
  EXPECT_EQ(m->statusLine(), "Updating Safari… (40 left)");
  // With no count and both flags false, nothing is left over from the previous call and the line
  // falls back to the preview's sync time.
  m->Preview(std::nullopt, false, false);
  EXPECT_EQ(m->statusLine(), "Synced 2 minutes ago");
}

}  // namespace
}  // namespace vn::app
