/*
 * Turns activity log entries into the wording, icons and lists the activity pane draws.
 * VisibleEntries filters the loaded entries and gives each its position as id, GroupRuns gathers
 * the result into runs and folds equal failures, and RunSummary, RunRuleName and RunWhen describe
 * a run's header. The row texts come from WordingFor, IconFor, ItemText, Direction and NoteFor.
 * GroupRuns expects its input newest first, as VisibleEntries leaves a log loaded in that order.
 * The only state kept between calls is a per-thread memory of case mappings.
 */
#include "model/activity_log.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <limits>
#include <unordered_map>
#include <utility>

#include "coreclient/date_texts.h"

namespace vn::app {

namespace {

icu::Locale LocaleOf(std::string_view locale) {
  if (locale.empty()) return icu::Locale::getDefault();
  // ICU wants a NUL-terminated name, which a string_view does not promise, hence the copy.
  return icu::Locale(std::string(locale).c_str());
}

icu::UnicodeString Unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string Utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string Lowered(std::string_view s, std::string_view locale) {
  icu::UnicodeString u = Unicode(s);
  u.toLower(LocaleOf(locale));
  return Utf8(u);
}

struct KnownAction {
  std::string_view action;
  std::string_view verb;
  std::string_view past_tense;
  std::string_view symbol;
  ActivityTint tint;
};

// Actions match exactly, case included. Keep the array size equal to the number of rows: a larger
// size would add a blank row that matches an empty action and gives it no wording.
constexpr std::array<KnownAction, 12> kKnownActions{{
    {"create", "Created", "created", "plus.circle.fill", ActivityTint::kGreen},
    {"update", "Updated", "updated", "pencil.circle.fill", ActivityTint::kBlue},
    {"trash", "Moved to trash", "trashed", "trash.circle.fill", ActivityTint::kRed},
    {"archive", "Archived", "archived", "archivebox.circle.fill", ActivityTint::kPurple},
    {"conflictCopy", "Kept conflict copy", "conflict copies", "doc.on.doc.fill", ActivityTint::kOrange},
    {"link", "Linked", "linked", "link.circle", ActivityTint::kSecondary},
    {"unlink", "Unlinked", "unlinked", "scissors", ActivityTint::kSecondary},
    {"skip", "Skipped", "skipped", "minus.circle", ActivityTint::kSecondary},
    {"blocked", "Couldn't write", "couldn't write", "nosign", ActivityTint::kSecondary},
    {"held", "Held for your approval:", "held for your approval:", "hand.raised.fill", ActivityTint::kOrange},
    {"approved", "You approved", "you approved", "hand.thumbsup.fill", ActivityTint::kSecondary},
    {"declined", "You declined", "you declined", "hand.raised.slash.fill", ActivityTint::kSecondary},
}};

// A case mapping of `text` in `locale`, remembered: a list of a thousand entries maps the same few
// actions again on every draw, and ICU's word breaking is costly to set up. What a service could
// send in bulk (every action different) only fills the memory up to a point, then starts it anew.
template <class Fn>
std::string Remembered(char kind, std::string_view text, std::string_view locale, Fn map) {
  // One memory per thread, so no lock is needed.
  thread_local std::unordered_map<std::string, std::string> memory;
  std::string key;
  key.reserve(text.size() + locale.size() + 2);
  // The key joins the mapping kind, the locale and the text. The kind keeps the title-cased and
  // lower-cased forms of one action apart, and the NUL marks where the locale ends, so "en" with
  // "abc" cannot collide with another split of the same letters.
  key += kind;
  key.append(locale);
  key += '\0';
  key.append(text);
  if (auto it = memory.find(key); it != memory.end()) return it->second;
  // Emptied before the new entry goes in, so the memory never holds more than 512. Results are
  // returned as copies, so clearing leaves no caller with a dangling text.
  if (memory.size() >= 512) memory.clear();
  std::string out = map(text, locale);
  memory.emplace(std::move(key), out);
  return out;
}

// The actions that stand for a whole change awaiting or given an answer. RunSummary asks this
// before calling DecisionText, which takes anything but "held" and "approved" as declined.
bool IsDecision(std::string_view action) { return action == "held" || action == "approved" || action == "declined"; }

int64_t CountOf(const ActivityEntry& e) { return e.count.value_or(0); }

// Adds without wrapping: a count the service sent beyond what a run can hold stops at the largest.
int64_t Added(int64_t a, int64_t b) {
  int64_t out = 0;
  // Plain signed addition would be undefined on overflow; the builtin reports it instead, so the
  // largest value plus 1 stays the largest.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<int64_t>::max() : 0;
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` (ASCII) holds `lowered` (ASCII, lower case) in any case.
bool ContainsLowered(std::string_view text, std::string_view lowered) {
  // Without this check a needle longer than the text would still end the loop at once; with it, no
  // index past the text is ever formed.
  if (lowered.size() > text.size()) return false;
  for (size_t i = 0; i + lowered.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < lowered.size() && LowerAscii(text[i + j]) == lowered[j]) ++j;
    if (j == lowered.size()) return true;
  }
  return false;
}

// The gap below which an entry joins the run before it, in nanoseconds.
constexpr int64_t kRunGapNanos = 10'000'000'000;

}  // namespace

std::string TitleCased(std::string_view text, std::string_view locale) {
  return Remembered('t', text, locale, [](std::string_view t, std::string_view l) {
    icu::UnicodeString u = Unicode(t);
    // With no break iterator passed, ICU creates one for the locale to find the words, which is
    // the cost Remembered spares on repeated calls.
    u.toTitle(nullptr, LocaleOf(l));
    return Utf8(u);
  });
}

// A known action takes its words from the table as they are, in English whatever the locale; the
// locale matters only for the fallback.
ActionWording WordingFor(std::string_view action, std::string_view locale) {
  for (const KnownAction& k : kKnownActions) {
    if (k.action != action) continue;
    ActionWording w;
    w.verb = std::string(k.verb);
    w.past_tense = std::string(k.past_tense);
    w.symbol = std::string(k.symbol);
    w.tint = k.tint;
    return w;
  }
  return ActionWording{TitleCased(action, locale), Remembered('l', action, locale, Lowered), "link.circle",
                       ActivityTint::kSecondary};
}

ActivityIcon IconFor(const ActivityEntry& entry, std::string_view locale) {
  const ActionWording w = WordingFor(entry.action, locale);
  ActivityIcon icon;
  // A failed "blocked" entry keeps its own symbol and only turns red; other failures take the
  // triangle. A successful entry keeps both its symbol and its tint.
  if (entry.ok || entry.action == "blocked") {
    icon.symbol = w.symbol;
    icon.tint = entry.ok ? w.tint : ActivityTint::kRed;
  } else {
    icon.symbol = activity_text::kFailedSymbol;
    icon.tint = ActivityTint::kRed;
  }
  icon.accessible = entry.ok ? w.past_tense : activity_text::kFailed;
  icon.tip = entry.ok ? TitleCased(w.past_tense, locale) : activity_text::kFailedTip;
  return icon;
}

std::string Changes(int64_t n) { return n == 1 ? " change" : " changes"; }

// Decisions and "blocked" entries are worded by their count, with a missing count shown as 0, and
// ignore both title and repeats.
std::string ItemText(const ActivityEntry& entry, int64_t repeats) {
  const int64_t n = CountOf(entry);
  if (IsDecision(entry.action)) return "a large change (" + std::to_string(n) + Changes(n) + ")";
  if (entry.action == "blocked")
    return std::to_string(n) + (n == 1 ? " item" : " items") + " (no permission to write there)";
  std::string text = entry.title.value_or("item");
  // The title named is one of the failures, so the rest is repeats minus 1: three folded failures
  // read "and 2 more, same error".
  if (repeats >= 2) text += " and " + std::to_string(repeats - 1) + " more, same error";
  return text;
}

// The target decides whether there is a text at all, so it is looked up first; a missing source
// only changes the form.
std::optional<std::string> Direction(const ActivityEntry& e) {
  const std::optional<std::string> to = ActivityEntry::Place(e.toAccount, e.toKind, e.toContainer);
  if (!to) return std::nullopt;
  const std::optional<std::string> from = ActivityEntry::Place(e.fromAccount, e.fromKind, e.fromContainer);
  if (from) return *from + " \u2192 " + *to;
  return "in " + *to;
}

std::string DecisionText(const ActivityEntry& entry) {
  const int64_t n = CountOf(entry);
  const std::string c = std::to_string(n) + Changes(n);
  if (entry.action == "held") return c + " held for your approval";
  if (entry.action == "approved") return "you approved " + c;
  return "you declined " + c;
}

ActivityNote NoteFor(const ActivityEntry& entry, std::string_view locale) {
  // An error on an entry that succeeded is passed over, and the reason is tried instead.
  if (entry.error && !entry.ok) return {ActivityNote::Kind::kError, *entry.error};
  if (!entry.reason || entry.reason->empty()) return {};
  icu::UnicodeString u = Unicode(*entry.reason);
  // Steps over one whole code point, so a character stored as two UTF-16 units is not cut in half.
  const int32_t first = u.moveIndex32(0, 1);
  icu::UnicodeString head = u.tempSubString(0, first);
  // Only the separate head is mapped. Upper-casing can lengthen it, as "ß" becomes "SS", and the
  // rest is still taken from the original at the same index.
  head.toUpper(LocaleOf(locale));
  return {ActivityNote::Kind::kReason, Utf8(head) + Utf8(u.tempSubString(first))};
}

std::string RunRuleName(const ActivityRun& run, const RuleStatus* rule) {
  if (rule != nullptr) return rule->rule.name.empty() ? rule->rule.id : rule->rule.name;
  if (!run.items.empty() && run.items.front().entry.ruleName) return *run.items.front().entry.ruleName;
  return run.rule;
}

// Two creates in the same place and a failure row with 3 repeats give "2 created in ..., 3
// failed". The place is part of the label, so creates in two places are counted apart. The vector
// keeps the order of first appearance, which the hash map alone would lose.
std::string RunSummary(const ActivityRun& run, std::string_view locale) {
  std::vector<std::pair<std::string, int64_t>> labels;
  std::unordered_map<std::string, size_t> index;
  std::vector<std::string> decisions;
  auto add = [&](std::string label, int64_t times) {
    // The size is read before the label is added, so the stored index is the new label's position.
    // The key is copied here, which leaves the label free to be moved afterwards.
    auto [it, fresh] = index.try_emplace(label, labels.size());
    if (fresh)
      labels.emplace_back(std::move(label), times);
    else
      labels[it->second].second = Added(labels[it->second].second, times);
  };
  for (const IndexedEntry& item : run.items) {
    const ActivityEntry& e = item.entry;
    // Tested before success and failure, so a decision appears as its own phrase and is never
    // added into a counted label.
    if (IsDecision(e.action)) {
      decisions.push_back(DecisionText(e));
    } else if (e.action == "blocked") {
      // One entry can cover several items. A count of 5 adds 5; a missing count, 0 or 1 adds 1.
      add("couldn't be written", e.count && *e.count >= 2 ? *e.count : 1);
    } else if (e.ok) {
      std::string label = WordingFor(e.action, locale).past_tense;
      if (auto to = ActivityEntry::Place(e.toAccount, e.toKind, e.toContainer)) label += " in " + *to;
      add(std::move(label), 1);
    } else {
      // GroupRuns folds equal failures into one row, so the row's repeats have to be added to
      // count them all.
      add(activity_text::kFailed, std::max<int64_t>(item.repeats, 1));
    }
  }
  std::string out;
  auto append = [&out](const std::string& part) {
    if (!out.empty()) out += ", ";
    out += part;
  };
  for (const auto& [label, count] : labels) append(std::to_string(count) + " " + label);
  for (const std::string& d : decisions) append(d);
  return out;
}

std::string RunWhen(Time time, const DateTexts& dates) {
  // In the skeleton ICU replaces "j" with the hour form the locale prefers, 12 or 24 hours, and
  // orders the fields to suit it.
  return dates.IsToday(time) ? dates.ShortTime(time) : dates.Skeleton(time, "EEEdMMMjmm");
}

SessionLook SessionLookFor(AppEvent::Kind kind) {
  switch (kind) {
    case AppEvent::Kind::kProgress:
      return {"arrow.triangle.2.circlepath", ActivityTint::kAccent};
    case AppEvent::Kind::kWaiting:
      return {"hourglass", ActivityTint::kSecondary};
    case AppEvent::Kind::kSuccess:
      return {"checkmark.circle.fill", ActivityTint::kGreen};
    case AppEvent::Kind::kFailure:
      return {"xmark.octagon.fill", ActivityTint::kRed};
    case AppEvent::Kind::kInfo:
      break;
  }
  // Reached for kInfo and for a value outside the listed kinds.
  return {"info.circle", ActivityTint::kSecondary};
}

std::vector<IndexedEntry> VisibleEntries(const std::vector<ActivityEntry>& entries, const ActivityFilter& filter) {
  const std::string_view trimmed = Trimmed(filter.search);
  // The needle is folded once, before the loop; each title is folded the same way, so both sides
  // compare in one form.
  icu::UnicodeString needle = Unicode(trimmed);
  needle.foldCase();
  // Tested on the text as typed. A needle with any other character takes the ICU path for every
  // title.
  const bool ascii_needle = IsAscii(trimmed);
  std::string ascii_needle_text;
  if (ascii_needle) ascii_needle_text = Utf8(needle);
  std::vector<IndexedEntry> out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ActivityEntry& e = entries[i];
    // Hides only links and unlinks that succeeded; a failed one stays in view.
    if (!filter.show_links && e.ok && (e.action == "link" || e.action == "unlink")) continue;
    if (!needle.isEmpty()) {
      // With a search active, an entry without a title cannot match and is dropped.
      if (!e.title) continue;
      // Both sides must be ASCII. A title outside ASCII can still match an ASCII needle after
      // folding, as the Kelvin sign folds to "k", so it has to go through ICU.
      if (ascii_needle && IsAscii(*e.title)) {
        // ASCII folds to its lower case: no need for ICU on the common path.
        if (!ContainsLowered(*e.title, ascii_needle_text)) continue;
      } else {
        icu::UnicodeString title = Unicode(*e.title);
        title.foldCase();
        if (title.indexOf(needle) < 0) continue;
      }
    }
    // The id is the position before filtering, so ids can have gaps: if entry 1 is hidden, the
    // rows carry 0 and 2.
    out.push_back(IndexedEntry{static_cast<int64_t>(i), e, 1});
  }
  return out;
}

// Keeps the order of the input, so the events must arrive newest first for the limit to keep the
// latest.
std::vector<AppEvent> SessionLines(const std::vector<AppEvent>& events, std::string_view rule, size_t limit) {
  std::vector<AppEvent> out;
  for (const AppEvent& e : events) {
    if (out.size() >= limit) break;
    // An event without a rule concerns the session as a whole and passes whichever rule is chosen.
    if (!rule.empty() && e.rule && *e.rule != rule) continue;
    out.push_back(e);
  }
  return out;
}

// Only the last run is compared, so rows of another rule in between split a rule into two runs.
// The gap is taken to the previous row, not the run's start: rows at 100, 95 and 86 seconds form
// one run although they span 14.
std::vector<ActivityRun> GroupRuns(const std::vector<IndexedEntry>& visible) {
  std::vector<ActivityRun> runs;
  for (const IndexedEntry& v : visible) {
    if (!runs.empty() && runs.back().rule == v.entry.rule && !runs.back().items.empty()) {
      IndexedEntry& last = runs.back().items.back();
      int64_t gap = 0;
      // Input times may be far enough apart to overflow the subtraction; such a pair counts as too
      // distant and starts a new run.
      const bool measured = !__builtin_sub_overflow(last.entry.time.unix_nanos, v.entry.time.unix_nanos, &gap);
      if (measured && gap < kRunGapNanos) {
        // Titles are not compared, so failures of different items fold together; the row keeps its
        // first entry's title and time, and the next gap is measured from that time.
        if (!v.entry.ok && !last.entry.ok && v.entry.action == last.entry.action && v.entry.error == last.entry.error)
          last.repeats = Added(last.repeats, v.repeats);
        else
          runs.back().items.push_back(v);
        continue;
      }
    }
    // The run takes its first row's id, which stays the same as later rows join.
    runs.push_back(ActivityRun{v.id, v.entry.rule, {v}});
  }
  return runs;
}

std::string CountText(size_t visible) {
  // Only the wording depends on the reduced number, which keeps a large size_t out of the signed
  // conversion: 25 is passed as 2 and reads "25 changes".
  return std::to_string(visible) + Changes(static_cast<int64_t>(visible > 1 ? 2 : visible));
}

}  // namespace vn::app
