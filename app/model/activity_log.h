// The activity pane's logic, without widgets: the wording of every log entry (verb, past tense,
// symbol, tint, the item, where the change went, the error or the reason), the header of a run
// (rule name, summary, when), the lines of this session's log, and the three lists the pane draws
// from what it loaded: the entries that pass the filters, this session's lines, and the entries
// grouped into runs with identical failures folded into one row. Each list is one pass over its
// input, made afresh on every draw.
//
// Titles, errors and reasons are the service's data: shown unchanged, never read as markup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "model/passwords_records.h"
#include "pwlink/records.h"

namespace vn::app {

class DateTexts;

namespace activity_text {
inline constexpr const char* kRuleMenu = "Rule";
inline constexpr const char* kAllRules = "All rules";
inline constexpr const char* kSearch = "Search titles";
inline constexpr const char* kShowLinks = "Show link records";
inline constexpr const char* kShowLinksTip =
    "Link records note that two existing items were paired; a create already implies one.";
inline constexpr const char* kReload = "Reload";
inline constexpr const char* kReloadSymbol = "arrow.clockwise";
inline constexpr const char* kThisSession = "This session";
inline constexpr const char* kPlaceholderSymbol = "clock.arrow.circlepath";
inline constexpr const char* kNoActivity = "No activity yet";
inline constexpr const char* kNoActivityDetail = "Changes Vantrel makes to your vaults are listed here.";
inline constexpr const char* kNothingMatches = "Nothing matches";
inline constexpr const char* kNothingMatchesDetail = "Try another rule or search, or show link records.";
inline constexpr const char* kFailedSymbol = "exclamationmark.triangle.fill";
inline constexpr const char* kErrorSymbol = "xmark.octagon";
inline constexpr const char* kBannerSymbol = "exclamationmark.triangle.fill";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kFailedTip = "Failed";
inline constexpr const char* kDot = "\u00b7";
// How many entries one load asks for, and how many lines of this session the settings window shows.
inline constexpr int64_t kLoadLimit = 1000;
inline constexpr size_t kSessionLimit = 12;
}  // namespace activity_text

// The colours of the rows, resolved to the palette by the view.
enum class ActivityTint { kGreen, kBlue, kRed, kPurple, kOrange, kSecondary, kAccent };

// How one action is worded. An action the table does not know: its words with their first
// letter upper-cased and the rest lower-cased in the locale ("fooBar baz" → "Foobar Baz"), its
// lower-case form as the past tense, "link.circle", secondary.
struct ActionWording {
  std::string verb;
  std::string past_tense;
  std::string symbol;
  ActivityTint tint = ActivityTint::kSecondary;
  friend bool operator==(const ActionWording&, const ActionWording&) = default;
};
// `locale`: empty means the user's.
ActionWording WordingFor(std::string_view action, std::string_view locale = "");

// Every word's first letter upper-cased and the rest lower-cased, in the locale.
std::string TitleCased(std::string_view text, std::string_view locale = "");

// The icon of an entry's row: the action's symbol in its tint (red when a "blocked" entry
// failed), or the red triangle for any other failure; what assistive technology reads and the
// tool-tip.
struct ActivityIcon {
  std::string symbol;
  ActivityTint tint = ActivityTint::kSecondary;
  std::string accessible;
  std::string tip;
  friend bool operator==(const ActivityIcon&, const ActivityIcon&) = default;
};
ActivityIcon IconFor(const ActivityEntry& entry, std::string_view locale = "");

// " change" / " changes" after a count: the plural unless the count is exactly 1.
std::string Changes(int64_t n);
// What the row names after the verb: "a large change (3 changes)", "2 items (no permission to
// write there)", or the title ("item" without one) and, for a folded row, " and N more, same
// error".
std::string ItemText(const ActivityEntry& entry, int64_t repeats);
// "source → target", "in target", or nothing (also with only a source).
std::optional<std::string> Direction(const ActivityEntry& entry);
// The entry's decision in a run's summary: "40 changes held for your approval", "you approved 1
// change", "you declined 2 changes".
std::string DecisionText(const ActivityEntry& entry);

// The line under the item: the error (red, with its symbol) of a failed entry, else the reason
// with its first character upper-cased, else nothing.
struct ActivityNote {
  enum class Kind { kNone, kError, kReason };
  Kind kind = Kind::kNone;
  std::string text;
  friend bool operator==(const ActivityNote&, const ActivityNote&) = default;
};
ActivityNote NoteFor(const ActivityEntry& entry, std::string_view locale = "");

// One row of the pane: an entry of the loaded log and how many identical failures it stands for.
struct IndexedEntry {
  int64_t id = 0;  // the entry's position in the loaded log, newest = 0
  ActivityEntry entry;
  int64_t repeats = 1;
  friend bool operator==(const IndexedEntry&, const IndexedEntry&) = default;
};

// Consecutive entries of one rule, each less than 10 seconds before the run's previous row.
struct ActivityRun {
  int64_t id = 0;  // its first item's id
  std::string rule;
  std::vector<IndexedEntry> items;  // newest first
  // Its first item's time; `now` when it has no items.
  Time time(Time now) const { return items.empty() ? now : items.front().entry.time; }
  friend bool operator==(const ActivityRun&, const ActivityRun&) = default;
};

// The run header's name: the rule of the status with that id (its name, else its id), else the
// name the service sent with the first entry, else the rule id.
std::string RunRuleName(const ActivityRun& run, const RuleStatus* rule);
// Counted labels in order of first appearance, then the decisions, joined with ", ":
// "2 created in Work (1Password) · Family, 3 failed, 40 changes held for your approval".
std::string RunSummary(const ActivityRun& run, std::string_view locale = "");
// Today: the short time ("3:04 PM"); otherwise weekday, day, month and time in the locale's
// order ("Sun, Jan 4, 3:04 PM").
std::string RunWhen(Time time, const DateTexts& dates);

// A session line's symbol and colour by its kind.
struct SessionLook {
  std::string symbol;
  ActivityTint tint = ActivityTint::kSecondary;
  friend bool operator==(const SessionLook&, const SessionLook&) = default;
};
SessionLook SessionLookFor(AppEvent::Kind kind);

// What narrows the loaded log.
struct ActivityFilter {
  std::string rule;  // empty: every rule
  std::string search;
  bool show_links = false;
};
// The entries that pass the filters, with their positions in `entries` as ids. The search is
// trimmed of spaces and tabs and matched against the title with both case-folded.
std::vector<IndexedEntry> VisibleEntries(const std::vector<ActivityEntry>& entries, const ActivityFilter& filter);
// This session's events that belong to the chosen rule or to none, newest first, at most `limit`.
std::vector<AppEvent> SessionLines(const std::vector<AppEvent>& events, std::string_view rule, size_t limit);
// `visible` (newest first) grouped into runs, equal failures folded.
std::vector<ActivityRun> GroupRuns(const std::vector<IndexedEntry>& visible);
// The count text: "0 changes", "1 change", "25 changes".
std::string CountText(size_t visible);

}  // namespace vn::app
