/*
 * Turns the Group elements of the XML tree into plain objects that callers edit, and carries their
 * edits back. BindGroup builds the objects and records each group's state in orig_; Database::Sync
 * later compares the fields with orig_ and writes the differences into the elements. NewGroup,
 * Move and Recycle change the object lists at once, but a group's child elements follow only at
 * the next Sync. FindGroup and FindEntry walk the lists, so they see such changes before any Sync.
 * Times pass through KTime, and the two text forms of it are written and parsed here.
 */
#include "pw/kdbx/group.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "base/bytes.h"
#include "pw/kdbx/entry.h"
#include "pw/kdbx/kdbx.h"
#include "pw/kdbx/le.h"

namespace vn::pw::kdbx {

namespace {

constexpr int64_t kDay = 86400;

std::string_view Trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Days since 0001-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's civil
// algorithms shifted to year 1). Exact over every year a 64-bit second count reaches.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so that a leap day is the last day of its year. For 1970-01-01,
  // y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; the result is 719162 days, and 719162
  // * 86400 is kUnixOffset.
  y -= m <= 2;
  // Integer division truncates towards zero, so a negative year is moved down by 399 first; yoe
  // then stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 719162;  // days since 1970, then since year 1
}
void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468 - 719162;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing by 365. Without the last one, the final
  // day of an era (doe 146096) would give year 400 instead of 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, so mp 0 is March and 10 is January. Day 0 has doe 306, which gives mp
  // 10, day 1 and month 1; the year then goes from 0 to 1.
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool Digits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DDThh:mm:ss[.frac](Z|±hh:mm)" with fields in range; fractions are dropped.
bool ParseRFC3339Seconds(std::string_view s, KTime& out) {
  int64_t y, mo, d, h, mi, se;
  // The shortest accepted text, with a bare Z, has 20 characters. The length test comes before the
  // first direct index, so the positions read below exist.
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se))
    return false;
  size_t pos = 19;
  if (s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') pos++;
    if (pos == start) return false;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    pos++;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int64_t oh, om;
    // Digits checks its own range, but the colon is indexed directly and needs the bound on pos +
    // 3 before it.
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return false;
    // A zone ahead of UTC has a positive offset, which is subtracted below: 10:00:00+02:00 gives
    // 7200 and so 08:00:00 UTC.
    offset = (oh * 60 + om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  if (pos != s.size()) return false;
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes the table. Second 60 is let through for leap seconds and
  // counts as the first second of the next minute; 29 February passes here and is settled by the
  // leap-year test.
  if (mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || h > 23 || mi > 59 || se > 60) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return false;
  out.sec = DaysFromCivil(y, mo, d) * kDay + h * 3600 + mi * 60 + se - offset;
  return true;
}

}  // namespace

// ---- times and identifiers ----

KTime KTime::FromUnix(int64_t unix_sec) {
  // The offset is positive, so the sum can only overflow at the top; the check avoids signed
  // overflow by comparing before adding.
  if (unix_sec > std::numeric_limits<int64_t>::max() - kUnixOffset) return KTime{std::numeric_limits<int64_t>::max()};
  return KTime{unix_sec + kUnixOffset};
}

KTime KTime::FromTime(const Time& t) {
  if (t.IsZero()) return KTime{};
  return FromUnix(t.Unix());
}

Time KTime::ToTime() const {
  // Without this, the "missing" value would be clamped to the earliest representable instant and
  // look like a real date.
  if (IsZero()) return Time{};
  // A Time holds nanoseconds since 1970 in 64 bits: about ±9.2e9 seconds.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  // Subtracting the offset from a count near the minimum would overflow, so such counts go
  // straight to the minimum and are clamped below.
  int64_t unix =
      sec < std::numeric_limits<int64_t>::min() + kUnixOffset ? std::numeric_limits<int64_t>::min() : sec - kUnixOffset;
  return Time::FromUnix(std::clamp<int64_t>(unix, -kMax, kMax));
}

std::string FmtUUID(const UUID& u) { return Base64Encode(u); }

UUID ParseUUID(std::string_view text) {
  UUID u{};
  auto b = Base64Decode(Trim(text));
  if (b && b->size() == u.size()) std::copy(b->begin(), b->end(), u.begin());
  return u;
}

std::string FmtTimeText(KTime t) {
  // Floor division, so that times before year 1 count back correctly.
  int64_t days = t.sec / kDay, rem = t.sec % kDay;
  // C++ gives a remainder the sign of the dividend. For t.sec = -1, days is 0 and rem is -1; they
  // become -1 and 86399, which prints as 0000-12-31T23:59:59Z.
  if (rem < 0) {
    rem += kDay;
    days--;
  }
  int64_t y, m, d;
  CivilFromDays(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rem / 3600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  return buf;
}

std::string FmtTimeBase64(KTime t) {
  uint8_t b[8];
  // The cast keeps the bit pattern, so a negative count comes back unchanged through the opposite
  // cast in ParseTime.
  StoreLE64(b, static_cast<uint64_t>(t.sec));
  return Base64Encode(b);
}

KTime ParseTime(std::string_view text) {
  text = Trim(text);
  KTime t;
  // The two forms can't be confused: a date needs at least 20 characters, while eight bytes make
  // 12 characters of Base64.
  if (ParseRFC3339Seconds(text, t)) return t;
  auto b = Base64Decode(text);
  if (b && b->size() == 8) return KTime{static_cast<int64_t>(LoadLE64(b->data()))};
  return KTime{};
}

// ---- groups ----

Group* Group::NewGroup(std::string_view name) {
  Group* g = db_->NewGroup(name);
  // Only the list changes here. The new element is hung under this group's element when Sync finds
  // that groups differs from orig_.
  groups.push_back(g);
  return g;
}

Entry* Group::NewEntry() {
  Entry* e = db_->NewEntry(kZeroUUID);
  entries.push_back(e);
  return e;
}

Group* Database::LooseGroup() {
  // The vector owns the group through a unique_ptr, so the plain pointers handed out stay valid
  // when it grows. The constructor is private, which rules out std::make_unique.
  groups_.push_back(std::unique_ptr<Group>(new Group(this)));
  return groups_.back().get();
}

Node* Database::TimesNode(KTime t) {
  std::string s = FmtTime(t);
  return tree_.Elem(
      "Times", {tree_.Leaf("LastModificationTime", s), tree_.Leaf("CreationTime", s), tree_.Leaf("LastAccessTime", s),
                tree_.Leaf("ExpiryTime", s), tree_.Leaf("Expires", "False"), tree_.Leaf("UsageCount", "0"),
                tree_.Leaf("LocationChanged", s)});
}

Node* Database::NewGroupNode(Group* g) {
  // This writes to the group itself: one that arrives without an identifier gets its UUID here, so
  // callers must take their orig_ snapshot afterwards.
  if (g->uuid == kZeroUUID) g->uuid = NewUUID();
  return tree_.Elem("Group",
                    {tree_.Leaf("UUID", FmtUUID(g->uuid)), tree_.Leaf("Name", g->name), tree_.Leaf("Notes", g->notes),
                     tree_.Leaf("IconID", "48"), TimesNode(Now()), tree_.Leaf("IsExpanded", "True"),
                     tree_.Leaf("DefaultAutoTypeSequence", ""), tree_.Leaf("EnableAutoType", "null"),
                     tree_.Leaf("EnableSearching", "null"), tree_.Leaf("LastTopVisibleEntry", FmtUUID(kZeroUUID))});
}

Group* Database::NewGroup(std::string_view name) {
  Group* g = LooseGroup();
  g->uuid = NewUUID();
  g->name = name;
  g->node_ = NewGroupNode(g);
  // The element already holds these values, so the next Sync writes only what is changed from here
  // on.
  g->orig_ = g->state();
  return g;
}

Group* Database::BindGroup(Node* n) {
  // Iterative: the parser bounds the depth, but the stack should not have to.
  Group* top = nullptr;
  // Each item pairs an element with the group that will list it; only the starting element has a
  // null parent, and its group is the one returned.
  std::vector<std::pair<Node*, Group*>> todo{{n, nullptr}};
  std::vector<Group*> made;
  while (!todo.empty()) {
    auto [node, parent] = todo.back();
    todo.pop_back();
    Group* g = LooseGroup();
    g->node_ = node;
    g->uuid = ParseUUID(ChildText(node, "UUID"));
    g->name = ChildText(node, "Name");
    g->notes = ChildText(node, "Notes");
    if (parent)
      parent->groups.push_back(g);
    else
      top = g;
    made.push_back(g);
    // Subgroups are bound after this group's entries, in order: push them in reverse.
    std::vector<Node*> subs;
    for (Node* c : node->children) {
      std::string_view name = c->Name();
      if (name == "Entry")
        g->entries.push_back(BindEntry(c));
      else if (name == "Group")
        subs.push_back(c);
    }
    // The last item pushed is popped first. For subgroups A and B the stack gets B, then A, so A
    // and its whole subtree are bound before B joins the parent's list.
    for (size_t i = subs.size(); i-- > 0;) todo.emplace_back(subs[i], g);
  }
  // A group's subgroup list is complete only once all of them were popped.
  for (Group* g : made) g->orig_ = g->state();
  return top;
}

Error Database::Sync() {
  if (root == nullptr) return Errorf("kdbx: database has no root group");
  // This must come first: a root set by a caller may have no element until SyncGroup makes one,
  // and the code below places that element.
  VN_CHECK(SyncGroup(root, 0));
  Node* first = Child(root_node_, "Group");
  if (first == root->node_) return Error();
  if (first) {
    // The root was exchanged for another group, so its element takes the place of the old one and
    // the neighbours keep their order.
    std::replace(root_node_->children.begin(), root_node_->children.end(), first, root->node_);
  } else {
    root_node_->children.insert(root_node_->children.begin(), root->node_);
  }
  return Error();
}

Error Database::SyncGroup(Group* top, size_t top_depth) {
  // Pre-order over an explicit stack; each group's children are rebuilt once its subgroups
  // are synced (they need their elements), so a group is finished on its second visit.
  std::unordered_set<const void*> visited;
  struct Step {
    Group* g;
    size_t depth;
    bool done;
  };
  std::vector<Step> todo{{top, top_depth, false}};
  while (!todo.empty()) {
    Step s = todo.back();
    todo.pop_back();
    Group* g = s.g;
    if (s.done) {
      // The lists are compared as pointers, in order. When they are equal the children are left
      // alone, so entries and subgroups that were interleaved in the file stay that way.
      bool same = g->entries == g->orig_.entries && g->groups == g->orig_.groups;
      if (!same) {
        std::vector<Node*> others;
        // Counts the other children that stand before the first Entry or Group. With UUID, Name,
        // Entry, X, Group, others is UUID, Name, X and lead is 2, so the result is UUID, Name, the
        // entries, the groups, X. With no Entry or Group yet, they go at the end.
        size_t lead = SIZE_MAX;
        for (Node* c : g->node_->children) {
          std::string_view n = c->Name();
          if (n == "Entry" || n == "Group") {
            if (lead == SIZE_MAX) lead = others.size();
            continue;
          }
          others.push_back(c);
        }
        if (lead == SIZE_MAX) lead = others.size();
        std::vector<Node*> kids(others.begin(), others.begin() + static_cast<ptrdiff_t>(lead));
        for (Entry* e : g->entries) kids.push_back(e->node_);
        for (Group* sg : g->groups) kids.push_back(sg->node_);
        kids.insert(kids.end(), others.begin() + static_cast<ptrdiff_t>(lead), others.end());
        g->node_->children = std::move(kids);
      }
      // For a group that already had an element, the snapshot is renewed only here. If Sync stops
      // early with an error, unfinished groups still differ from orig_ and are compared again next
      // time.
      g->orig_ = g->state();
      continue;
    }
    // Groups and entries share one set. Besides repeated objects, this catches a group placed
    // inside itself, which would otherwise keep the loop going until the depth limit.
    if (!visited.insert(g).second) return ErrDuplicate;
    if (s.depth > 256) return ErrTooDeep;
    g->db_ = this;
    if (g->node_ == nullptr) {
      g->node_ = NewGroupNode(g);
      // The new element already has the identifier, name and notes, but no entries or subgroups.
      // The lists are left empty here so that the second visit sees a difference and adds them.
      g->orig_ = Group::State{g->uuid, g->name, g->notes, {}, {}};
    }
    if (g->uuid != g->orig_.uuid) tree_.EnsureChild(g->node_, "UUID", {})->text = FmtUUID(g->uuid);
    if (g->name != g->orig_.name)
      tree_.EnsureChild(g->node_, "Name", {"Notes", "IconID", "Times", "Entry", "Group"})->text = g->name;
    if (g->notes != g->orig_.notes)
      tree_.EnsureChild(g->node_, "Notes", {"IconID", "Times", "Entry", "Group"})->text = g->notes;
    for (Entry* e : g->entries) {
      if (e == nullptr || !visited.insert(e).second) return ErrDuplicate;
      e->sync(this);
    }
    // The second visit is pushed below the subgroups, so it is popped only after all of them are
    // synced and have their node_.
    todo.push_back({g, s.depth, true});
    for (size_t i = g->groups.size(); i-- > 0;) {
      if (g->groups[i] == nullptr) return ErrDuplicate;
      todo.push_back({g->groups[i], s.depth + 1, false});
    }
  }
  return Error();
}

// ---- recycle bin, moves and searches ----

bool Database::RecycleBinEnabled() const {
  std::string_view t = Trim(ChildText(meta_, "RecycleBinEnabled"));
  // Anything but the word "false", in any letter case, counts as enabled, including empty text.
  // Setting bit 0x20 lowers ASCII letters.
  if (t.size() != 5) return true;
  for (size_t i = 0; i < 5; i++)
    if ((t[i] | 0x20) != "false"[i]) return true;
  return false;
}

Group* Database::RecycleBin() const {
  if (!RecycleBinEnabled()) return nullptr;
  UUID u = ParseUUID(ChildText(meta_, "RecycleBinUUID"));
  // ParseUUID gives the zero UUID for unreadable text, and a group may carry it for the same
  // reason; searching for it could return an unrelated group as the bin.
  if (u == kZeroUUID) return nullptr;
  return FindGroup(u);
}

Result<Group*> Database::EnsureRecycleBin() {
  if (!RecycleBinEnabled()) return Unexpected(Errorf("kdbx: the database has its recycle bin turned off"));
  if (Group* bin = RecycleBin()) return bin;
  Group* bin = root->NewGroup("Recycle Bin");
  // Group has no fields for these settings, so they are written straight into the element, which
  // NewGroup has already made. Sync leaves them as they are.
  tree_.EnsureChild(bin->node_, "IconID", {})->text = "43";
  tree_.EnsureChild(bin->node_, "EnableAutoType", {})->text = "false";
  tree_.EnsureChild(bin->node_, "EnableSearching", {})->text = "false";
  tree_.EnsureChild(meta_, "RecycleBinUUID", {"RecycleBinChanged"})->text = FmtUUID(bin->uuid);
  tree_.EnsureChild(meta_, "RecycleBinChanged", {})->text = FmtTime(Now());
  return bin;
}

Error Database::Recycle(Entry* e) {
  // The entry is matched by address. The search comes before EnsureRecycleBin, so an entry from
  // elsewhere doesn't cause a bin to be created.
  auto [found, from] = FindEntry([e](const Entry& x) { return &x == e; });
  if (found == nullptr) return Errorf("kdbx: the entry isn't in this database");
  VN_TRY(Group * bin, EnsureRecycleBin());
  // Only the bin's own list counts: an entry in a subgroup of the bin is still moved up into the
  // bin.
  if (from == bin) return Error();
  if (v41()) {
    e->EnsureNode(this);
    tree_.EnsureChild(e->node_, "PreviousParentGroup", {"String", "Binary", "AutoType", "History"})->text =
        FmtUUID(from->uuid);
  }
  Move(e, bin);
  return Error();
}

void Database::Move(Entry* e, Group* target) {
  if (target == nullptr || e == nullptr) return;
  auto [found, from] = FindEntry([e](const Entry& x) { return &x == e; });
  if (from == target) return;
  // An entry that isn't in the tree yet has no source group and is simply added to target.
  if (from) std::erase(from->entries, e);
  target->entries.push_back(e);
  e->EnsureNode(this);
  Node* times = tree_.EnsureChild(e->node_, "Times", {});
  tree_.EnsureChild(times, "LocationChanged", {})->text = FmtTime(Now());
}

Group* Database::FindGroup(const UUID& uuid) const {
  if (root == nullptr) return nullptr;
  std::vector<std::pair<Group*, size_t>> todo{{root, 0}};
  while (!todo.empty()) {
    auto [g, depth] = todo.back();
    todo.pop_back();
    if (g == nullptr) continue;
    if (g->uuid == uuid) return g;
    // The bound also ends the walk if a caller has linked groups into a cycle, which only Sync
    // reports.
    if (depth <= 256)
      for (size_t i = g->groups.size(); i-- > 0;) todo.emplace_back(g->groups[i], depth + 1);
  }
  return nullptr;
}

std::pair<Entry*, Group*> Database::FindEntry(const std::function<bool(const Entry&)>& pred) const {
  if (root == nullptr) return {nullptr, nullptr};
  std::vector<std::pair<Group*, size_t>> todo{{root, 0}};
  while (!todo.empty()) {
    auto [g, depth] = todo.back();
    todo.pop_back();
    if (g == nullptr) continue;
    // A group's own entries are tested before its subgroups, so the first match in that order
    // wins; the group returned is the one directly holding the entry.
    for (Entry* e : g->entries)
      if (e && pred(*e)) return {e, g};
    if (depth <= 256)
      for (size_t i = g->groups.size(); i-- > 0;) todo.emplace_back(g->groups[i], depth + 1);
  }
  return {nullptr, nullptr};
}

KTime Database::Now() const { return KTime::FromTime(clock->Now()); }

UUID Database::NewUUID() {
  UUID u;
  random->Fill(u);
  return u;
}

}  // namespace vn::pw::kdbx
