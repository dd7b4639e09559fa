// The activity pane's logic without widgets: the wording of every action and of the item, the
// direction line, the run header's name, summary and time, the filters, this session's lines, and
// the grouping into runs with equal failures folded.
#include "model/activity_log.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/clock.h"
#include "coreclient/date_texts.h"
#include "model_helpers.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;

// A log entry of rule `rule` at `time` (RFC 3339), with what the case needs set afterwards.
ActivityEntry LogLine(std::string rule, std::string action, std::string time = "2026-01-05T12:00:00Z", bool ok = true) {
  // Whatever isn't set here keeps its default, which is how the tables get entries without a
  // title, error, count or place.
  ActivityEntry e;
  e.time = At(time);
  e.rule = std::move(rule);
  e.action = std::move(action);
  e.ok = ok;
  return e;
}

// Like the helpers below, this takes the entry by value and returns the changed copy, so calls can
// be nested: Failed(Titled(LogLine(...), "Mail"), "locked").
ActivityEntry Titled(ActivityEntry e, std::string title) {
  e.title = std::move(title);
  return e;
}

// nullopt makes a failure that carries no error text, a case the notes and the folding treat on
// its own.
ActivityEntry Failed(ActivityEntry e, std::optional<std::string> error) {
  e.ok = false;
  e.error = std::move(error);
  return e;
}

ActivityEntry Counted(ActivityEntry e, int64_t count) {
  e.count = count;
  return e;
}

// Fills in the destination only. The source stays unset, which Direction words as "in ..." instead
// of drawing an arrow.
ActivityEntry Into(ActivityEntry e, std::string account, std::string kind, std::string container) {
  e.toAccount = std::move(account);
  e.toKind = std::move(kind);
  e.toContainer = std::move(container);
  return e;
}

// Shows links and sets no search, so nothing is filtered out and each id equals the entry's
// position in the input.
std::vector<IndexedEntry> Indexed(const std::vector<ActivityEntry>& entries) {
  return VisibleEntries(entries, ActivityFilter{.show_links = true});
}

// Actions are matched by their exact spelling. "Create" is therefore unknown and gets "create" as
// its past tense, where the known "create" gets "created". An empty action gives empty words but
// still has a symbol.
TEST(ActivityWordingTest, EveryActionAndTheFallback) {
  using T = ActivityTint;
  struct Row {
    const char* action;
    ActionWording want;
  };
  const Row rows[] = {
      {"create", {"Created", "created", "plus.circle.fill", T::kGreen}},
      {"update", {"Updated", "updated", "pencil.circle.fill", T::kBlue}},
      {"trash", {"Moved to trash", "trashed", "trash.circle.fill", T::kRed}},
      {"archive", {"Archived", "archived", "archivebox.circle.fill", T::kPurple}},
      {"conflictCopy", {"Kept conflict copy", "conflict copies", "doc.on.doc.fill", T::kOrange}},
      {"link", {"Linked", "linked", "link.circle", T::kSecondary}},
      {"unlink", {"Unlinked", "unlinked", "scissors", T::kSecondary}},
      {"skip", {"Skipped", "skipped", "minus.circle", T::kSecondary}},
      {"blocked", {"Couldn't write", "couldn't write", "nosign", T::kSecondary}},
      {"held", {"Held for your approval:", "held for your approval:", "hand.raised.fill", T::kOrange}},
      {"approved", {"You approved", "you approved", "hand.thumbsup.fill", T::kSecondary}},
      {"declined", {"You declined", "you declined", "hand.raised.slash.fill", T::kSecondary}},
      // Unknown actions: each word title-cased, the past tense in lower case.
      {"fooBar baz", {"Foobar Baz", "foobar baz", "link.circle", T::kSecondary}},
      {"Create", {"Create", "create", "link.circle", T::kSecondary}},
      {"", {"", "", "link.circle", T::kSecondary}},
  };
  for (const Row& r : rows) EXPECT_EQ(WordingFor(r.action, "en_US"), r.want) << r.action;
}

// For an entry that succeeded, the last two texts are the action's past tense and the same words
// title-cased. For a failure they are "failed" and "Failed", whatever the action is.
TEST(ActivityWordingTest, IconByOutcome) {
  using T = ActivityTint;
  struct Row {
    ActivityEntry entry;
    ActivityIcon want;
  };
  const Row rows[] = {
      {LogLine("r", "create"), {"plus.circle.fill", T::kGreen, "created", "Created"}},
      {LogLine("r", "held"), {"hand.raised.fill", T::kOrange, "held for your approval:", "Held For Your Approval:"}},
      // A failed "blocked" keeps its own symbol, in red.
      {Failed(Counted(LogLine("r", "blocked"), 1), std::nullopt), {"nosign", T::kRed, "failed", "Failed"}},
      // Any other failure: the red triangle, whatever the action.
      {Failed(LogLine("r", "create"), "disk full"), {"exclamationmark.triangle.fill", T::kRed, "failed", "Failed"}},
      {Failed(LogLine("r", "fooBar"), std::nullopt), {"exclamationmark.triangle.fill", T::kRed, "failed", "Failed"}},
  };
  for (const Row& r : rows) EXPECT_EQ(IconFor(r.entry, "en_US"), r.want) << r.entry.action;
}

// Approvals speak of one large change with its count, "blocked" counts items, and other actions
// show the title or "item" when there is none. The singular is used for exactly 1, so 0 and -1
// both read "changes". Repeats include the row itself: 3 gives "and 2 more".
TEST(ActivityWordingTest, ItemText) {
  struct Row {
    ActivityEntry entry;
    int64_t repeats;
    const char* want;
  };
  // The count of 5'000'000'000 doesn't fit in 32 bits, so this row would fail if the count were
  // narrowed on its way into the text.
  const Row rows[] = {
      {LogLine("r", "held"), 1, "a large change (0 changes)"},
      {Counted(LogLine("r", "held"), 1), 1, "a large change (1 change)"},
      {Counted(LogLine("r", "approved"), 120), 1, "a large change (120 changes)"},
      {Counted(LogLine("r", "declined"), -1), 1, "a large change (-1 changes)"},
      {Failed(Counted(LogLine("r", "blocked"), 1), std::nullopt), 1, "1 item (no permission to write there)"},
      {Counted(LogLine("r", "blocked"), 5'000'000'000), 1, "5000000000 items (no permission to write there)"},
      {LogLine("r", "blocked"), 1, "0 items (no permission to write there)"},
      {Titled(LogLine("r", "create"), "Mail"), 1, "Mail"},
      {LogLine("r", "create"), 1, "item"},
      {Failed(Titled(LogLine("r", "create"), "Mail"), "locked"), 3, "Mail and 2 more, same error"},
      {Failed(LogLine("r", "update"), "locked"), 2, "item and 1 more, same error"},
  };
  for (const Row& r : rows) EXPECT_EQ(ItemText(r.entry, r.repeats), r.want) << r.want;
}

// Two places give an arrow and a destination alone gives "in ...". A source alone gives nullopt,
// the same as no place at all, so the caller has no line to show.
TEST(ActivityWordingTest, DirectionOverPlaces) {
  ActivityEntry both = LogLine("r", "create");
  both.fromAccount = "My Bitwarden";
  both.fromKind = "bitwarden";
  both.fromContainer = "Family";
  both = Into(both, "Work", "1password-connect", "Family");
  // Has a source account and kind but no destination, the case that must give no line.
  ActivityEntry from_only = LogLine("r", "create");
  from_only.fromAccount = "My Bitwarden";
  from_only.fromKind = "bitwarden";
  struct Row {
    ActivityEntry entry;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {both, "My Bitwarden \u00b7 Family \u2192 Work (1Password) \u00b7 Family"},
      {Into(LogLine("r", "create"), "Work", "1password-connect", "Family"), "in Work (1Password) \u00b7 Family"},
      {from_only, std::nullopt},
      {LogLine("r", "create"), std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(Direction(r.entry), r.want) << r.want.value_or("(none)");
}

// An error is shown only for an entry that failed, and a reason for one that succeeded. An empty
// reason and a failure without text both give kNone, so no blank note appears under the item.
TEST(ActivityWordingTest, NoteUnderTheItem) {
  ActivityEntry reason_and_error = LogLine("r", "update");
  // This entry succeeded yet carries an error as well; the reason must win.
  reason_and_error.reason = "the password changed";
  reason_and_error.error = "ignored while ok";
  // The first letter is two bytes in UTF-8, so putting it in upper case has to work on the
  // character and not on the first byte.
  ActivityEntry accented = LogLine("r", "update");
  accented.reason = "\u00e9crit ailleurs";
  ActivityEntry empty_reason = LogLine("r", "update");
  empty_reason.reason = "";
  using K = ActivityNote::Kind;
  struct Row {
    ActivityEntry entry;
    ActivityNote want;
  };
  const Row rows[] = {
      {Failed(LogLine("r", "create"), "disk full"), {K::kError, "disk full"}},
      {reason_and_error, {K::kReason, "The password changed"}},
      {accented, {K::kReason, "\u00c9crit ailleurs"}},
      {empty_reason, {K::kNone, ""}},
      {Failed(LogLine("r", "create"), std::nullopt), {K::kNone, ""}},
  };
  for (const Row& r : rows) EXPECT_EQ(NoteFor(r.entry, "en_US"), r.want) << r.want.text;
}

// A status that is present decides alone: if its name is empty the id is used, even though the
// entry still carries an old name. The entry's name counts only when there is no status, and the
// id comes last.
TEST(ActivityRunTest, RuleNameFromStatusThenEntryThenId) {
  RuleStatus named;
  named.rule.id = "family";
  named.rule.name = "Family mirror";
  RuleStatus unnamed;
  unnamed.rule.id = "family";
  ActivityEntry with_name = LogLine("family", "create");
  with_name.ruleName = "Old name";
  // The run's fields are its id, its rule and its items; an item holds an id, the entry and the
  // repeats.
  const ActivityRun sent_name{0, "family", {{0, with_name, 1}}};
  const ActivityRun bare{0, "family", {{0, LogLine("family", "create"), 1}}};
  EXPECT_EQ(RunRuleName(sent_name, &named), "Family mirror");
  EXPECT_EQ(RunRuleName(sent_name, &unnamed), "family");
  EXPECT_EQ(RunRuleName(sent_name, nullptr), "Old name");
  EXPECT_EQ(RunRuleName(bare, nullptr), "family");
  // A run without items has no entry to take a name from, so this must fall back to the id without
  // reading a first item.
  EXPECT_EQ(RunRuleName(ActivityRun{0, "gone", {}}, nullptr), "gone");
}

// Items are added up under their label in order of first appearance. In the first row two creates
// into one place give "2 created", a failure folded from 3 entries gives "3 failed", and a held
// change adds its own count, 40, and not 1.
TEST(ActivityRunTest, Summary) {
  const ActivityEntry into_family = Into(LogLine("r", "create"), "Work", "1password-connect", "Family");
  const ActivityEntry into_other = Into(LogLine("r", "create"), "Work", "1password-connect", "Other");
  const ActivityEntry failure = Failed(LogLine("r", "update"), "locked");
  struct Row {
    std::vector<IndexedEntry> items;
    const char* want;
  };
  // A blocked entry reads "couldn't be written" whether or not it is marked failed. Each one
  // counts as at least 1, so counts of -4 and 0 add up to 1 + 1 = 2 and can't lower the total.
  const Row rows[] = {
      {{{0, into_family, 1}, {1, into_family, 1}, {2, failure, 3}, {5, Counted(LogLine("r", "held"), 40), 1}},
       "2 created in Work (1Password) \u00b7 Family, 3 failed, 40 changes held for your approval"},
      // The same action into two places gives two labels, each where it first appeared.
      {{{0, into_family, 1}, {1, into_other, 1}, {2, into_family, 1}},
       "2 created in Work (1Password) \u00b7 Family, 1 created in Work (1Password) \u00b7 Other"},
      {{{0, Failed(Counted(LogLine("r", "blocked"), 1), std::nullopt), 1}}, "1 couldn't be written"},
      {{{0, Counted(LogLine("r", "blocked"), 5), 1}}, "5 couldn't be written"},
      {{{0, Counted(LogLine("r", "blocked"), -4), 1}, {1, LogLine("r", "blocked"), 1}}, "2 couldn't be written"},
      // Counts beyond 32 bits stay exact; beyond 64 bits the sum stops at the largest.
      {{{0, Counted(LogLine("r", "blocked"), 5'000'000'000), 1}, {1, Counted(LogLine("r", "blocked"), 2), 1}},
       "5000000002 couldn't be written"},
      {{{0, Counted(LogLine("r", "blocked"), std::numeric_limits<int64_t>::max()), 1},
        {1, Counted(LogLine("r", "blocked"), 2), 1}},
       "9223372036854775807 couldn't be written"},
      // An unknown action is counted under its lower-case form.
      {{{0, LogLine("r", "fooBar"), 1}, {1, LogLine("r", "fooBar"), 1}}, "2 foobar"},
      {{{0, Counted(LogLine("r", "approved"), 1), 1}, {1, Counted(LogLine("r", "declined"), 2), 1}},
       "you approved 1 change, you declined 2 changes"},
      {{}, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(RunSummary(ActivityRun{0, "r", r.items}, "en_US"), r.want) << r.want;
}

// An entry from the clock's own day shows the time alone, an earlier one also the weekday and
// date. Seconds are dropped, and the space before PM is the narrow no-break one, which looks like
// a plain space but doesn't compare equal to it.
TEST(ActivityRunTest, WhenTodayAndEarlier) {
  FixedClock clock(At("2026-01-05T18:00:00Z"));
  // Locale and time zone are passed in, so the expected texts don't depend on the settings of the
  // computer running the test.
  DateTexts dates(clock, "en_US", "UTC");
  EXPECT_EQ(RunWhen(At("2026-01-05T15:04:05Z"), dates), "3:04\u202fPM");
  EXPECT_EQ(RunWhen(At("2026-01-04T15:04:05Z"), dates), "Sun, Jan 4, 3:04\u202fPM");
  const ActivityRun empty{0, "r", {}};
  // Without items there is no entry to take a time from, so the run returns the fallback it was
  // given.
  EXPECT_EQ(empty.time(clock.Now()), clock.Now());
}

// Waiting and info share the secondary tint, so only the symbol tells them apart.
TEST(ActivityRunTest, SessionLooks) {
  using T = ActivityTint;
  using K = AppEvent::Kind;
  EXPECT_EQ(SessionLookFor(K::kProgress), (SessionLook{"arrow.triangle.2.circlepath", T::kAccent}));
  EXPECT_EQ(SessionLookFor(K::kWaiting), (SessionLook{"hourglass", T::kSecondary}));
  EXPECT_EQ(SessionLookFor(K::kSuccess), (SessionLook{"checkmark.circle.fill", T::kGreen}));
  EXPECT_EQ(SessionLookFor(K::kFailure), (SessionLook{"xmark.octagon.fill", T::kRed}));
  EXPECT_EQ(SessionLookFor(K::kInfo), (SessionLook{"info.circle", T::kSecondary}));
}

// Link records are hidden unless asked for or failed, and the search then narrows what is left.
// That is why "mail" finds only entry 1 at first, and both 0 and 1 once links are shown.
TEST(ActivityFilterTest, LinksSearchAndIds) {
  // An entry's position here is the id expected below. Ids keep pointing into the whole list and
  // aren't renumbered after filtering.
  const std::vector<ActivityEntry> entries = {
      Titled(LogLine("r", "link"), "Mail"),                               // 0: hidden unless links shown
      Failed(Titled(LogLine("r", "unlink"), "Mail"), "gone"),             // 1: a failed link record stays
      Titled(LogLine("r", "create"), "GitHub Enterprise"),                // 2
      LogLine("r", "update"),                                             // 3: no title
      Titled(LogLine("r", "update"), "\u00c9cole \u2013 STRASSE login"),  // 4
  };
  struct Row {
    ActivityFilter filter;
    std::vector<int64_t> want;
  };
  // Spaces and tabs around the search are trimmed, so a search of nothing else filters nothing.
  // Case is folded beyond ASCII too. Entry 3 has no title and drops out of every search here that
  // has text left after trimming.
  const Row rows[] = {
      {{}, {1, 2, 3, 4}},
      {{.show_links = true}, {0, 1, 2, 3, 4}},
      {{.search = "   \t "}, {1, 2, 3, 4}},
      {{.search = "github"}, {2}},
      {{.search = " enterprise\t"}, {2}},
      {{.search = "\u00e9cole"}, {4}},
      {{.search = "stra\u00dfe"}, {4}},  // folded alike: "ß" and "SS"
      {{.search = "mail"}, {1}},
      {{.search = "mail", .show_links = true}, {0, 1}},
      {{.search = "nothing"}, {}},
      // A line break is not trimmed, so it matches nothing.
      {{.search = "mail\n"}, {}},
  };
  for (const Row& r : rows) {
    std::vector<int64_t> ids;
    for (const IndexedEntry& v : VisibleEntries(entries, r.filter)) {
      ids.push_back(v.id);
      // Filtering never folds; repeats above 1 come from GroupRuns.
      EXPECT_EQ(v.repeats, 1);
      EXPECT_EQ(v.entry, entries[static_cast<size_t>(v.id)]);
    }
    EXPECT_EQ(ids, r.want) << r.filter.search;
  }
}

// The limit applies after the rule filter. With rule "a" and a limit of 4, e2 is passed over and
// e4 still gets in; cutting to four events first would leave only three.
TEST(ActivityFilterTest, SessionLinesByRuleAndLimit) {
  std::vector<AppEvent> events;
  // The remainder of i by 3 spreads the events evenly: 0 has no rule, 1 belongs to "a" and 2 to
  // "b", ten of each.
  for (int i = 0; i < 30; ++i) {
    AppEvent e;
    e.id = "e" + std::to_string(i);
    if (i % 3 == 1) e.rule = "a";
    if (i % 3 == 2) e.rule = "b";
    events.push_back(e);
  }
  auto ids = [](const std::vector<AppEvent>& lines) {
    std::vector<std::string> out;
    for (const AppEvent& e : lines) out.push_back(e.id);
    return out;
  };
  // An empty rule means no filter, so all 30 events qualify and the limit alone cuts them to 12.
  EXPECT_EQ(SessionLines(events, "", activity_text::kSessionLimit).size(), 12u);
  EXPECT_EQ(ids(SessionLines(events, "", 3)), (std::vector<std::string>{"e0", "e1", "e2"}));
  // Rule "a" keeps its own events and those of no rule, never those of "b".
  EXPECT_EQ(ids(SessionLines(events, "a", 4)), (std::vector<std::string>{"e0", "e1", "e3", "e4"}));
  EXPECT_TRUE(SessionLines({}, "a", 12).empty());
}

TEST(ActivityFilterTest, CountText) {
  EXPECT_EQ(CountText(0), "0 changes");
  EXPECT_EQ(CountText(1), "1 change");
  EXPECT_EQ(CountText(25), "25 changes");
}

// The shape of the runs: for each run its rule and, per row, the id and the repeats.
std::vector<std::string> Shape(const std::vector<ActivityRun>& runs) {
  // Turns runs into short strings that are easy to compare. "a#0: 0x3" is a run of rule a with id
  // 0, holding one row with id 0 that stands for 3 entries.
  std::vector<std::string> out;
  for (const ActivityRun& run : runs) {
    std::string s = run.rule + "#" + std::to_string(run.id) + ":";
    for (const IndexedEntry& item : run.items) s += " " + std::to_string(item.id) + "x" + std::to_string(item.repeats);
    out.push_back(s);
  }
  return out;
}

// Entries come newest first, and a run takes the id of its first row. An entry joins while the
// rule is the same and the gap is under ten seconds, and it folds into the row before it only if
// both failed with the same action and error. A folded row keeps its newest time: with entries at
// :09, :05 and :59 the last is 6 s from its neighbour but 10 s from the row, so it starts a run.
TEST(ActivityGroupingTest, RunsAndFolding) {
  // The defaults make equal failures of rule a, so a row spells out only the error or action that
  // differs.
  const auto fail = [](std::string time, std::optional<std::string> error = "locked", std::string action = "update") {
    return Failed(LogLine("a", std::move(action), std::move(time)), std::move(error));
  };
  struct Row {
    const char* name;
    std::vector<ActivityEntry> entries;
    std::vector<std::string> want;
  };
  // Folding doesn't renumber: after three entries fold into row 0, the next one keeps id 3. Where
  // times run backwards or are equal the gap isn't positive, and the entries join.
  const Row rows[] = {
      {"just under ten seconds joins",
       {LogLine("a", "create", "2026-01-05T12:00:09.9Z"), LogLine("a", "create", "2026-01-05T12:00:00Z")},
       {"a#0: 0x1 1x1"}},
      {"ten seconds starts a new run",
       {LogLine("a", "create", "2026-01-05T12:00:10Z"), LogLine("a", "create", "2026-01-05T12:00:00Z")},
       {"a#0: 0x1", "a#1: 1x1"}},
      {"another rule between ends the run",
       {LogLine("a", "create", "2026-01-05T12:00:03Z"), LogLine("b", "create", "2026-01-05T12:00:02Z"),
        LogLine("a", "create", "2026-01-05T12:00:01Z")},
       {"a#0: 0x1", "b#1: 1x1", "a#2: 2x1"}},
      {"three equal failures fold; a fourth ten seconds older starts a run",
       {fail("2026-01-05T12:00:09Z"), fail("2026-01-05T12:00:05Z"), fail("2026-01-05T12:00:00Z"),
        fail("2026-01-05T11:59:59Z")},
       {"a#0: 0x3", "a#3: 3x1"}},
      {"the gap is measured from the folded row's newest time",
       {fail("2026-01-05T12:00:09Z"), fail("2026-01-05T12:00:05Z"), fail("2026-01-05T11:59:59Z")},
       {"a#0: 0x2", "a#2: 2x1"}},
      {"a different error stops the folding",
       {fail("2026-01-05T12:00:03Z"), fail("2026-01-05T12:00:02Z", "other"), fail("2026-01-05T12:00:01Z")},
       {"a#0: 0x1 1x1 2x1"}},
      {"no error on one side only stops it",
       {fail("2026-01-05T12:00:03Z"), fail("2026-01-05T12:00:02Z", std::nullopt)},
       {"a#0: 0x1 1x1"}},
      {"both without an error fold",
       {fail("2026-01-05T12:00:03Z", std::nullopt), fail("2026-01-05T12:00:02Z", std::nullopt)},
       {"a#0: 0x2"}},
      {"a success between stops it",
       {fail("2026-01-05T12:00:03Z"), LogLine("a", "update", "2026-01-05T12:00:02Z"), fail("2026-01-05T12:00:01Z")},
       {"a#0: 0x1 1x1 2x1"}},
      {"another action stops it",
       {fail("2026-01-05T12:00:03Z"), fail("2026-01-05T12:00:02Z", "locked", "create")},
       {"a#0: 0x1 1x1"}},
      {"entries out of order and equal times join",
       {LogLine("a", "create", "2026-01-05T12:00:00Z"), LogLine("a", "create", "2026-01-05T12:00:05Z"),
        LogLine("a", "create", "2026-01-05T12:00:05Z")},
       {"a#0: 0x1 1x1 2x1"}},
      {"an empty rule id is a rule like any other",
       {LogLine("", "create", "2026-01-05T12:00:03Z"), LogLine("", "create", "2026-01-05T12:00:02Z"),
        LogLine("a", "create", "2026-01-05T12:00:01Z")},
       {"#0: 0x1 1x1", "a#2: 2x1"}},
      {"nothing loaded", {}, {}},
  };
  for (const Row& r : rows) EXPECT_EQ(Shape(GroupRuns(Indexed(r.entries))), r.want) << r.name;
}

// The distance from the largest to the smallest 64-bit time doesn't fit in 64 bits. Plain
// subtraction would overflow, and a wrapped result could look like a small gap and wrongly join
// the two.
TEST(ActivityGroupingTest, GapThatCannotBeMeasuredStartsARun) {
  ActivityEntry newest = LogLine("a", "create");
  newest.time = Time{std::numeric_limits<int64_t>::max(), 0};
  ActivityEntry oldest = LogLine("a", "create");
  oldest.time = Time{std::numeric_limits<int64_t>::min(), 0};
  ActivityEntry after = LogLine("a", "create");
  // One nanosecond newer than the entry before it. This gap of -1 can be measured, so the entry
  // joins the second run.
  after.time = Time{std::numeric_limits<int64_t>::min() + 1, 0};
  EXPECT_EQ(Shape(GroupRuns(Indexed({newest, oldest, after}))), (std::vector<std::string>{"a#0: 0x1", "a#1: 1x1 2x1"}));
}

// The oldest entry is 999 * 9 ms = 8.991 s behind the newest, still under the ten seconds measured
// from the folded row, so all of them end up in one row.
TEST(ActivityGroupingTest, AThousandEqualFailuresAreOneRowAndStillCounted) {
  std::vector<ActivityEntry> entries;
  const Time start = At("2026-01-05T12:00:09Z");
  for (int i = 0; i < 1000; ++i) {
    ActivityEntry e = Failed(Titled(LogLine("a", "create"), std::string(10 * 1024, 'x')), "locked");
    // i is widened before the multiplication because the product outgrows a 32-bit int from i =
    // 239 on; the last offset is 8'991'000'000 ns.
    e.time = Time{start.unix_nanos - int64_t{i} * 9'000'000, 0};  // 9 ms apart: all within 10 s
    entries.push_back(e);
  }
  const std::vector<IndexedEntry> visible = Indexed(entries);
  // The count is taken from the visible entries before grouping, so folding doesn't shrink it.
  EXPECT_EQ(CountText(visible.size()), "1000 changes");
  const std::vector<ActivityRun> runs = GroupRuns(visible);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].items.size(), 1u);
  EXPECT_EQ(runs[0].items[0].repeats, 1000);
  // The summary adds up repeats and not rows; counting rows would give "1 failed".
  EXPECT_EQ(RunSummary(runs[0], "en_US"), "1000 failed");
  // The title is 10 * 1024 characters long, so cutting that many off leaves just the ending, which
  // counts the 999 entries besides the one shown.
  EXPECT_EQ(ItemText(runs[0].items[0].entry, runs[0].items[0].repeats).substr(10 * 1024), " and 999 more, same error");
}

}  // namespace
}  // namespace vn::app
