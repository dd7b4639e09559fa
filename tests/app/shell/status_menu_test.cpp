// The tray menu as data: titles, enabled flags and order over the states that change it, and
// the fix titles.
#include <gtest/gtest.h>

#include "shell/status_menu.h"

namespace vn::app {
namespace {

using Phase = AppModel::Phase;
using Fix = Problem::Fix;

// The baseline that each test starts from and then changes. Fields not set here keep their
// defaults, and the first table case shows that these add no rows: the menu is then one status
// line followed by the five closing rows.
StatusMenuState Ready() {
  StatusMenuState s;
  s.phase = Phase::kReady;
  s.statusLine = "Synced 2 minutes ago";
  s.bookmarksLine = "214 bookmarks";
  s.hasAccount = true;
  return s;
}

// The menu as "title[*]" lines, * marking an enabled row, "-" for a separator.
std::vector<std::string> Lines(const std::vector<MenuRow>& rows) {
  std::vector<std::string> out;
  // A separator prints as "-" whatever its title and enabled flag hold, so the table does not
  // check those two fields for it.
  for (const MenuRow& r : rows) out.push_back(r.separator ? "-" : r.title + (r.enabled ? "*" : ""));
  return out;
}

// Each case compares the whole list of lines, so a missing, extra or moved row fails it just as a
// wrong title or enabled flag does.
TEST(StatusMenuTest, Table) {
  using V = std::vector<std::string>;
  // How the menu ends when there is an account and nothing is syncing. Cases where Sync Now is
  // disabled or reads "Syncing…" write out their lines in full instead.
  const V tail = {"-", "Sync Now*", "Open Vantrel…*", "-", "Quit Vantrel*"};
  // The head is taken by value, so the append works on a copy and the shared tail is left as it
  // was for the next case.
  auto with_tail = [&](V head, const V& t) {
    head.insert(head.end(), t.begin(), t.end());
    return head;
  };
  struct Row {
    const char* name;
    // Gets a fresh Ready() state to change in place; a case lists only what differs from that
    // baseline.
    std::function<void(StatusMenuState&)> set;
    V lines;
  };
  const Row rows[] = {
      {"ready, passwords off", [](auto&) {}, with_tail({"Synced 2 minutes ago · 214 bookmarks"}, tail)},
      {"before an account",
       [](auto& s) {
         // Without an account Sync Now stays in the menu but disabled, and the Set Up row joins
         // the block above the first separator. With no bookmarks line, the status line stands
         // alone, without the " · " part.
         s.phase = Phase::kSetup;
         s.statusLine = "Not set up yet";
         s.bookmarksLine.reset();
         s.hasAccount = false;
       },
       {"Not set up yet", "Set Up Vantrel…*", "-", "Sync Now", "Open Vantrel…*", "-", "Quit Vantrel*"}},
      {"passwords on: the bookmarks line lower-cased",
       [](auto& s) { s.passwordsLine = "Passwords: 3 rules up to date"; },
       with_tail({"Bookmarks: synced 2 minutes ago · 214 bookmarks", "Passwords: 3 rules up to date"}, tail)},
      {"passwords on, Safari off: the status line as it is",
       [](auto& s) {
         // With passwords on, the case above expects "Synced…" to become "Bookmarks: synced…".
         // Here the status line must come through unchanged, with neither the prefix nor the
         // lower-cased first letter.
         s.passwordsLine = "Passwords: 3 rules up to date";
         s.safariOff = true;
         s.statusLine = "Safari bookmarks off";
         s.bookmarksLine.reset();
       },
       with_tail({"Safari bookmarks off", "Passwords: 3 rules up to date"}, tail)},
      {"the iCloud row over the Safari row",
       [](auto& s) {
         // Both flags are set, but one row is expected: the iCloudBusy text, used as the row's
         // title, replaces the "Waiting for Safari" row.
         s.iCloudBusy = "Safari is still setting up iCloud Bookmarks.";
         s.waitingForSafari = true;
       },
       with_tail({"Synced 2 minutes ago · 214 bookmarks", "Safari is still setting up iCloud Bookmarks."}, tail)},
      {"waiting for Safari", [](auto& s) { s.waitingForSafari = true; },
       with_tail({"Synced 2 minutes ago · 214 bookmarks", "Waiting for Safari to send the last changes to iCloud"},
                 tail)},
      {"one deletion", [](auto& s) { s.pendingDeletes = 1; },
       with_tail({"Synced 2 minutes ago · 214 bookmarks", "Review 1 Deletion…*"}, tail)},
      {"twelve deletions", [](auto& s) { s.pendingDeletes = 12; },
       with_tail({"Synced 2 minutes ago · 214 bookmarks", "Review 12 Deletions…*"}, tail)},
      {"a replacement whatever the count",
       [](auto& s) {
         // The count would give "Review 12 Deletions…" by itself, as in the case above;
         // pendingReplace takes over that row, and the number is not shown.
         s.pendingDeletes = 12;
         s.pendingReplace = true;
       },
       with_tail({"Synced 2 minutes ago · 214 bookmarks", "Replace Safari's Bookmarks…*"}, tail)},
      {"no fix row for reviewing deletions",
       [](auto& s) {
         // The deletions already have their row from pendingDeletes. FixTitle gives no title for
         // kReviewDeletes, so the problem must not add a second row for the same thing.
         s.pendingDeletes = 3;
         s.problem = Problem{"Waiting", "detail", Fix::kReviewDeletes, true};
       },
       with_tail({"Synced 2 minutes ago · 214 bookmarks", "Review 3 Deletions…*"}, tail)},
      {"a fix",
       [](auto& s) {
         // Only the fix becomes a row title, here "Try Again". Neither the problem's own title nor
         // its detail appears among the lines; RowDetails finds the detail in the tooltip.
         s.problem = Problem{"Can't reach", "the detail", Fix::kRetry, true};
       },
       with_tail({"Synced 2 minutes ago · 214 bookmarks", "Try Again*"}, tail)},
      {"held rules in order, one by its identifier",
       [](auto& s) {
         // An empty name and an absent one both fall back to the rule's identifier, so r2 and r3
         // are shown by id. The rows keep the order of the vector.
         s.held = {{"r1", std::string("Work vault")}, {"r2", std::string()}, {"r3", std::nullopt}};
       },
       with_tail({"Synced 2 minutes ago · 214 bookmarks", "Review Large Change in Work vault…*",
                  "Review Large Change in r2…*", "Review Large Change in r3…*"},
                 tail)},
      {"the passwords news", [](auto& s) { s.showPasswordsNews = true; },
       with_tail({"Synced 2 minutes ago · 214 bookmarks", "New: Passwords, Off Unless You Turn Them On…*"}, tail)},
      {"an update without an updater", [](auto& s) { s.pendingVersion = "1.2"; },
       with_tail({"Synced 2 minutes ago · 214 bookmarks"}, tail)},
      {"an updater without an update", [](auto& s) { s.hasUpdater = true; },
       with_tail({"Synced 2 minutes ago · 214 bookmarks"}, tail)},
      {"an update and an updater",
       [](auto& s) {
         // The row needs both values; the two cases above set one each and expect nothing extra.
         s.pendingVersion = "1.2";
         s.hasUpdater = true;
       },
       with_tail({"Synced 2 minutes ago · 214 bookmarks", "Update to 1.2…*"}, tail)},
      {"a bookmark sync runs",
       [](auto& s) { s.syncing = true; },
       {"Synced 2 minutes ago · 214 bookmarks", "-", "Syncing…", "Open Vantrel…*", "-", "Quit Vantrel*"}},
      {"a password pass runs, no bookmark sync",
       [](auto& s) {
         // syncing stays unset: a password pass alone is enough to turn Sync Now into the disabled
         // "Syncing…".
         s.passwordsLine = "Passwords: checking";
         s.passwordsBusy = true;
       },
       {"Bookmarks: synced 2 minutes ago · 214 bookmarks", "Passwords: checking", "-", "Syncing…", "Open Vantrel…*",
        "-", "Quit Vantrel*"}},
      {"ready without a core status: Sync Now off",
       [](auto& s) { s.hasAccount = false; },
       {"Synced 2 minutes ago · 214 bookmarks", "-", "Sync Now", "Open Vantrel…*", "-", "Quit Vantrel*"}},
      {"everything at once, in order",
       [](auto& s) {
         // Fixes the order of the optional rows against each other, which the cases with a single
         // extra row cannot show: iCloud, deletions, fix, held rules, news, update.
         s.passwordsLine = "Passwords: 1 needs approval";
         s.iCloudBusy = "busy";
         s.pendingDeletes = 2;
         s.problem = Problem{"p", "d", Fix::kChooseFolder, true};
         s.held = {{"r1", std::string("A")}};
         s.showPasswordsNews = true;
         s.pendingVersion = "2.0";
         s.hasUpdater = true;
       },
       with_tail({"Bookmarks: synced 2 minutes ago · 214 bookmarks", "Passwords: 1 needs approval", "busy",
                  "Review 2 Deletions…*", "Choose Safari Folder…*", "Review Large Change in A…*",
                  "New: Passwords, Off Unless You Turn Them On…*", "Update to 2.0…*"},
                 tail)},
  };
  for (const Row& row : rows) {
    // A new state for each case, so that no change leaks into the next one.
    StatusMenuState s = Ready();
    row.set(s);
    EXPECT_EQ(Lines(BuildStatusMenu(s)), row.lines) << row.name;
  }
}

// Covers what Lines leaves out: symbols, tooltips, actions, rule ids and keys. The state turns on
// six rows above the closing five, and the checks below go by index, so a row added to the menu
// shifts them.
TEST(StatusMenuTest, RowDetails) {
  StatusMenuState s = Ready();
  s.look = AppModel::Look::kNeedsAttention;
  s.passwordsLine = "Passwords";
  s.passwordsHealth = Health::kApproval;
  s.problem = Problem{"Can't reach", "The server did not answer.", Fix::kRetry, true};
  s.held = {{"abc", std::string("Work")}};
  s.showPasswordsNews = true;
  s.pendingVersion = "1.2";
  s.hasUpdater = true;
  std::vector<MenuRow> rows = BuildStatusMenu(s);
  // An ASSERT, because the indexing below would run past the end of a shorter list. The 11 rows
  // are status, passwords, fix, held rule, news and update at 0 to 5, then separator, Sync Now,
  // Open, separator and Quit at 6 to 10.
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0].symbol, "exclamationmark.triangle");
  EXPECT_EQ(rows[0].symbolDescription, "Needs attention");
  EXPECT_EQ(rows[1].symbol, "hand.raised.fill");
  EXPECT_EQ(rows[1].symbolDescription, "Needs approval");
  EXPECT_EQ(rows[2].tooltip, "The server did not answer.");
  EXPECT_EQ(rows[2].action, MenuAction::kFix);
  // The title shows the name "Work", while the row itself carries the id "abc".
  EXPECT_EQ(rows[3].ruleId, "abc");
  EXPECT_EQ(rows[3].action, MenuAction::kReviewHeld);
  EXPECT_EQ(rows[3].symbolDescription, "Needs approval");
  EXPECT_EQ(rows[4].symbol, "sparkles");
  EXPECT_EQ(rows[4].tooltip,
            "Vantrel for Mac can now sync passwords. It does nothing with passwords unless you turn them on.");
  EXPECT_EQ(rows[5].symbol, "arrow.down.circle");
  EXPECT_EQ(rows[5].symbolDescription, "Update available");
  EXPECT_EQ(rows[7].key, 'R');
  EXPECT_EQ(rows[8].key, 'O');
  EXPECT_EQ(rows[10].key, 'Q');
  EXPECT_EQ(rows[10].action, MenuAction::kQuit);

  // While rules run the passwords row shows "checking" whatever the health.
  s.passwordsBusy = true;
  // passwordsHealth is still kApproval, which gave "Needs approval" above, so only the busy flag
  // can have changed the text.
  EXPECT_EQ(BuildStatusMenu(s)[1].symbolDescription, HealthTitle(Health::kChecking));
}

TEST(StatusMenuTest, FixTitlesAndLooks) {
  // nullopt means that the fix gets no menu row. The list is kept by hand: a Fix value added later
  // goes unchecked until it has an entry here.
  const std::pair<Fix, std::optional<std::string>> fixes[] = {
      {Fix::kChooseFolder, "Choose Safari Folder…"},
      {Fix::kRetry, "Try Again"},
      {Fix::kSetUp, "Set Up Vantrel…"},
      {Fix::kSetUpAgain, "Set Up Again…"},
      {Fix::kOpenAutomationSettings, "Open Privacy Settings…"},
      {Fix::kReviewDeletes, std::nullopt},
      {Fix::kContactSupport, "Email Support…"},
      {Fix::kRelaunch, "Restart Vantrel"},
      {Fix::kCheckForUpdates, "Check for Updates…"},
  };
  for (const auto& [fix, title] : fixes) EXPECT_EQ(FixTitle(fix), title);
  const std::tuple<AppModel::Look, std::string_view, std::string_view> looks[] = {
      {AppModel::Look::kSynced, "bookmark.circle", "Synced"},
      {AppModel::Look::kSyncing, "arrow.triangle.2.circlepath", "Syncing"},
      {AppModel::Look::kNeedsAttention, "exclamationmark.triangle", "Needs attention"},
      {AppModel::Look::kPaused, "pause.circle", "Paused"},
      {AppModel::Look::kWaitingForICloud, "hourglass.circle", "Waiting for iCloud Bookmarks"},
  };
  for (const auto& [look, symbol, text] : looks) {
    EXPECT_EQ(LookSymbol(look), symbol);
    EXPECT_EQ(LookText(look), text);
  }
}

}  // namespace
}  // namespace vn::app
