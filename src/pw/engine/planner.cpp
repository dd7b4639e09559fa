/*
 * Compares two listed containers with the links of earlier runs and works out the actions that
 * bring them in line under the rule's mode. PlanWith checks the rule, lists both sides, sorts each
 * into a Listing and runs a Planner over them. Linked pairs are handled first and mark their
 * items; the remaining items are then matched by content, match key or title, or created. Each
 * pair is a group opened by Start, and its actions go through Add into the plan. Nothing is
 * written here: FinishPlan completes the counts, guard and fingerprint, and the plan is returned.
 */
#include "pw/engine/planner.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.h"
#include "base/utf8.h"
#include "pw/model/digest.h"
#include "pw/model/text.h"

namespace vn::pw::engine {

using model::Item;

// An empty result means the item may be written. The first reason that applies wins, so a passkey
// is reported ahead of an unsynced type. Attachments alone don't block an item; they do when there
// is nothing else to sync besides the title.
std::string SkipReason(const Item& item) {
  if (item.has_passkey) return "has a passkey (never edited or copied)";
  if (item.unsupported) return "has content the connector can't write back";
  if (!model::IsSyncedType(item.type)) return "item type isn't synced";
  if (item.has_attachments && item.username.empty() && item.password.empty() && item.urls.empty() &&
      item.totp.empty() && model::TrimSpace(item.notes).empty() && item.fields.empty()) {
    return "only attachments (not synced)";
  }
  return {};
}

// Both lists must pass when both are set, but one matching entry in a list is enough. An empty
// list restricts nothing, and tags are compared exactly, including case.
bool PassesFilter(const std::optional<model::Filter>& filter, const Item& item) {
  if (!filter) return true;
  if (!filter->types.empty() &&
      std::find(filter->types.begin(), filter->types.end(), item.type) == filter->types.end()) {
    return false;
  }
  if (!filter->tags.empty()) {
    bool any = false;
    for (const std::string& t : item.tags) {
      if (std::find(filter->tags.begin(), filter->tags.end(), t) != filter->tags.end()) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  return true;
}

std::string TitleKey(const Item& item) {
  std::string_view title = model::TrimSpace(item.title);
  // Untitled items get an empty key, which callers leave out of title matching; otherwise
  // unrelated untitled items would look alike.
  if (title.empty()) return {};
  // Case and outer spaces are ignored: type T, title " Mail " and username "Ann" give
  // "T|mail|ann".
  return item.type + "|" + model::ToLower(title) + "|" + model::ToLower(model::TrimSpace(item.username));
}

// Keeps the first character and the length in characters, so "Bank" becomes "B…(4)".
std::string Redact(std::string_view title) {
  if (title.empty()) return "∅(0)";
  utf8::Rune first = utf8::DecodeRune(title);
  size_t n = 0;
  // Advancing by at least one byte keeps the loop from hanging if a decode reports size zero.
  for (size_t i = 0; i < title.size(); n++) i += std::max<size_t>(1, utf8::DecodeRune(title.substr(i)).size);
  std::string out;
  utf8::AppendRune(out, first.rune);
  out += "…(" + std::to_string(n) + ")";
  return out;
}

// Picks a first and a second choice, then takes the first one that the flags allow. Callers must
// test possible before they use kind, because a container may offer neither.
RemovalChoice ChooseRemoval(model::Removal flags, std::string_view preferred, bool explain, std::string_view label) {
  bool per_user = flags & model::kRemovalPerUserArchive;
  std::string_view first, second;
  // Without a preference, trash goes first where archiving is per user, since such an archive
  // would leave the item visible to other members. A preference other than trash puts archive
  // first.
  if (preferred == model::kDeleteTrash || (preferred.empty() && per_user)) {
    first = kTrash, second = kArchive;
  } else {
    first = kArchive, second = kTrash;
  }
  auto available = [&](std::string_view k) {
    return k == kArchive ? (flags & model::kRemovalArchive) != 0 : (flags & model::kRemovalTrash) != 0;
  };
  RemovalChoice c;
  if (available(first)) {
    c.possible = true;
    c.kind = first;
    if (first == kArchive && per_user && explain) {
      c.note = "archive only hides it for this account in " + std::string(label) + "; other members still see it";
    }
    return c;
  }
  if (available(second)) {
    c.possible = true;
    c.kind = second;
    if (explain) {
      c.note = first == kArchive ? "archive isn't available for " + std::string(label) + "; moving to trash instead"
                                 : "trash isn't available for " + std::string(label) + "; archiving instead";
    }
  }
  return c;
}

namespace {

// YYYY-MM-DD of t in its own zone.
std::string DateOf(const Time& t) {
  int64_t secs = t.unix_nanos / 1000000000;
  // Rounds down instead of toward zero, so a fraction of a second before the epoch falls on the
  // earlier day.
  if (t.unix_nanos % 1000000000 < 0) secs--;
  secs += t.offset;
  int64_t z = secs / 86400;
  if (secs % 86400 < 0) z--;
  // Moves day zero from the epoch to 1 March of year 0. With years starting in March, the leap day
  // comes last and the month lengths follow one formula.
  z += 719468;
  // An era is 400 years, or 146097 days. The epoch day gives z = 719468, era 4 and day 135080 of
  // that era.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For day 135080 this is (135080 - 92 + 3 - 0) /
  // 365 = 369, so y is 1969.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 306 of the year gives mp 10 and d 1, which the next lines
  // turn into January.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so 1969 becomes 1970 in the
  // example.
  if (m <= 2) y++;
  return Sprintf("%04d-%02d-%02d", y, m, d);
}

// The metadata values the two sides are compared by. MetaOf leaves a value at its default when the
// common flags lack it, so a difference one connector can't keep doesn't count.
struct MetaVals {
  bool favorite = false;
  std::vector<std::string> tags;
  friend bool operator==(const MetaVals&, const MetaVals&) = default;
};

using model::Digest;
using model::DigestHash;

// The 64 lower-case hex digits of a digest, without a heap allocation.
struct HexDigest {
  std::array<char, 64> c;
  explicit HexDigest(const Digest& d) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < d.size(); i++) {
      c[2 * i] = kDigits[d[i] >> 4];
      c[2 * i + 1] = kDigits[d[i] & 15];
    }
  }
  // The view points into this object and must not outlive it. A temporary used within a single
  // call expression is fine.
  std::string_view View() const { return {c.data(), c.size()}; }
};

constexpr size_t kNone = static_cast<size_t>(-1);

// One listed side: its items sorted by id (of items sharing an id, the one with the lowest
// content hash is kept), their content hashes and an index by id. The listing is reordered in
// place, so a large container is never held twice.
struct Listing {
  std::vector<Item> items;
  std::vector<Digest> hashes;
  std::unordered_map<std::string_view, size_t> by_id;

  // Sorts positions instead of items, so the items are moved just once, by Permute. Hashes are
  // computed first because they break ties between equal ids and must travel with their items.
  explicit Listing(std::vector<Item> in) : items(std::move(in)) {
    const size_t n = items.size();
    hashes.resize(n);
    for (size_t i = 0; i < n; i++) hashes[i] = items[i].Hash();
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; i++) order[i] = i;
    // Ordering by id and then hash makes the result independent of the order in which the
    // connector listed the items.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (items[a].ref.id != items[b].ref.id) return items[a].ref.id < items[b].ref.id;
      return hashes[a] < hashes[b];
    });
    // Kept positions first, in id order, then the dropped duplicates.
    std::vector<size_t> perm;
    perm.reserve(n);
    std::vector<size_t> dropped;
    for (size_t k = 0; k < n; k++) {
      size_t i = order[k];
      if (!perm.empty() && items[perm.back()].ref.id == items[i].ref.id) {
        dropped.push_back(i);
      } else {
        perm.push_back(i);
      }
    }
    const size_t kept = perm.size();
    // Permute needs every position exactly once, so the duplicates go to the end and are cut off
    // afterwards. For ids b, a, b, where the first b has the lower hash, perm is 1, 0, 2 and two
    // items are kept.
    perm.insert(perm.end(), dropped.begin(), dropped.end());
    Permute(perm);
    items.resize(kept);
    hashes.resize(kept);
    by_id.reserve(kept);
    // The keys are views of ids inside items, so this must follow the last move. Changing,
    // reordering or copying the listing later would leave them pointing at the wrong memory.
    for (size_t i = 0; i < kept; i++) by_id.emplace(items[i].ref.id, i);
  }

  // Position of the item with this id, or kNone.
  size_t Find(std::string_view id) const {
    auto it = by_id.find(id);
    return it == by_id.end() ? kNone : it->second;
  }

 private:
  // Moves the element at perm[k] to position k, following each cycle once.
  void Permute(std::vector<size_t>& perm) {
    for (size_t start = 0; start < perm.size(); start++) {
      if (perm[start] == start || perm[start] == kNone) continue;
      // Saving the first item frees its place. With perm 1, 2, 0, position 0 takes item 1,
      // position 1 takes item 2, and position 2 gets the saved item.
      Item item = std::move(items[start]);
      Digest hash = hashes[start];
      size_t k = start;
      while (perm[k] != start) {
        size_t from = perm[k];
        items[k] = std::move(items[from]);
        hashes[k] = hashes[from];
        // Marks the position as done so that the outer loop doesn't walk the cycle again. This
        // uses up perm, which the caller must not read afterwards.
        perm[k] = kNone;
        k = from;
      }
      items[k] = std::move(item);
      hashes[k] = hash;
      perm[k] = kNone;
    }
  }
};

// An index from a key to positions in ascending order, handing each position out once. Entries
// are chains through one shared array, so an index costs two words per position and one map
// node per distinct key.
template <class Key, class Hash = std::hash<Key>>
struct ClaimIndex {
  struct Entry {
    size_t head = kNone;  // first position not yet known to be claimed
    size_t tail = kNone;
  };
  std::unordered_map<Key, Entry, Hash> m;
  std::vector<size_t> next;

  // Positions must be below this count, because they index next directly.
  explicit ClaimIndex(size_t positions) : next(positions, kNone) {}
  // Positions must be added in ascending order.
  void Add(const Key& key, size_t pos) {
    Entry& e = m[key];
    if (e.tail == kNone)
      e.head = pos;
    else
      next[e.tail] = pos;
    e.tail = pos;
  }
  // The first unclaimed position under key, claimed; or kNone.
  size_t Take(const Key& key, std::vector<uint8_t>& claimed) {
    auto it = m.find(key);
    if (it == m.end()) return kNone;
    // The claimed flags are shared between indexes, so a position may have been taken through
    // another one. The head moves past such positions for good, which keeps repeated calls from
    // walking them again.
    Entry& e = it->second;
    while (e.head != kNone && claimed[e.head]) e.head = next[e.head];
    if (e.head == kNone) return kNone;
    size_t pos = e.head;
    e.head = next[pos];
    claimed[pos] = 1;
    return pos;
  }
  // The only unclaimed position under key, claimed; kNone when there is none or more than one.
  size_t TakeOnly(const Key& key, std::vector<uint8_t>& claimed) {
    auto it = m.find(key);
    if (it == m.end()) return kNone;
    size_t only = kNone;
    for (size_t pos = it->second.head; pos != kNone; pos = next[pos]) {
      if (claimed[pos]) continue;
      // A second free position makes the match ambiguous, so nothing is claimed. Unlike Take, this
      // leaves the head where it was.
      if (only != kNone) return kNone;
      only = pos;
    }
    if (only != kNone) claimed[only] = 1;
    return only;
  }
};

// Builds the actions group by group. It keeps references to the options, the plan and both
// listings, so they must outlive it. Linked, when used, must run before Unlinked, which treats
// every item not marked by then as unlinked.
class Planner {
 public:
  Planner(const PlanOptions& o, RunPlan& plan, const Listing& src, const Listing& tgt, model::Removal src_rm,
          model::Removal tgt_rm)
      : o_(o),
        r_(o.rule),
        plan_(plan),
        src_(src),
        tgt_(tgt),
        src_rm_(src_rm),
        tgt_rm_(tgt_rm),
        linked_source_(src.items.size(), 0),
        linked_target_(tgt.items.size(), 0) {
    mirror_ = r_.mode == model::kModeMirror;
    move_ = r_.mode == model::kModeMove;
    // The caller must have set the plan's meta and created before this point; the metadata prefix
    // and the date in conflict titles come from them.
    meta_ = plan.meta;
    meta_prefix_ = model::MetaPrefix(meta_);
    date_ = DateOf(plan.created);
    // Conflict copies already on each side, by the content hash they would have under the
    // title of the version they keep.
    IndexConflictCopies(src_, o_.source_label, src_copies_);
    IndexConflictCopies(tgt_, o_.target_label, tgt_copies_);
  }

  void Linked(const RuleState& st);
  void Unlinked();

 private:
  bool IsSource(std::string_view side) const { return side == kSource; }
  const std::string& Label(std::string_view side) const { return IsSource(side) ? o_.source_label : o_.target_label; }
  const model::Endpoint& End(std::string_view side) const { return IsSource(side) ? r_.source : r_.target; }

  void IndexConflictCopies(const Listing& l, const std::string& label, std::unordered_set<std::string>& out) {
    const std::string tail = " from " + label + ")";
    for (const Item& it : l.items) {
      if (!it.title.ends_with(tail)) continue;
      // Searching from the right removes just the last suffix, so a copy of a conflict copy is
      // indexed under the title of the copy it came from.
      size_t p = it.title.rfind(" (conflict ");
      if (p == std::string::npos) continue;
      Item orig = it;
      orig.title.resize(p);
      out.insert(HashHex(orig));
    }
  }

  // Starts a group. Its pair joins the plan with the group's first action, so a group that
  // adds nothing (a linked pair in sync) leaves no trace and copies nothing.
  void Start(const Item* s, const Item* t) {
    // Everything that belongs to one group is reset here. A value left over would carry one pair's
    // metadata decision or write flags into the next.
    group_open_ = false;
    gs_ = s;
    gt_ = t;
    decision_.reset();
    merge_ = false;
    wrote_source_ = wrote_target_ = false;
  }

  void Add(Action a) {
    if (!group_open_) {
      plan_.pairs.push_back(
          Pair{gs_ ? std::optional<Item>(*gs_) : std::nullopt, gt_ ? std::optional<Item>(*gt_) : std::nullopt});
      // The group number is the index of the pair just added, which is what ties an action to its
      // pair.
      group_ = static_cast<int64_t>(plan_.pairs.size()) - 1;
      group_open_ = true;
    }
    a.group = group_;
    // The ids come from the open pair and replace any the action had. When both items are gone,
    // the ids set by LinkedPair stay.
    if (gs_) a.source_id = gs_->ref.id;
    if (gt_) a.target_id = gt_->ref.id;
    if (a.title.empty()) {
      if (a.content)
        a.title = Redact(a.content->title);
      else if (a.prev)
        a.title = Redact(a.prev->title);
      else if (gs_)
        a.title = Redact(gs_->title);
      else if (gt_)
        a.title = Redact(gt_->title);
    }
    plan_.actions.push_back(std::move(a));
  }
  void Simple(std::string_view kind, std::string_view side, std::string reason) {
    Action a;
    a.kind = kind;
    a.side = side;
    a.reason = std::move(reason);
    Add(std::move(a));
  }
  void Skip(std::string_view side, std::string reason) { Simple(kSkip, side, std::move(reason)); }
  void LinkAction(std::string reason, bool keep = false) {
    Action a;
    a.kind = kLink;
    a.reason = std::move(reason);
    a.keep_content = keep;
    Add(std::move(a));
  }

  // Prepares x for writing on the given side: only synced fields go along, and flags and times
  // that describe the stored original are cleared. Id and version are empty for an item that
  // doesn't exist yet.
  Item Content(const Item& x, std::string_view side, std::string id, std::string version) const {
    Item c = x;
    c.fields = model::SyncedFields(x.fields);
    c.ref = model::ItemRef{End(side).connector, End(side).container, std::move(id)};
    c.has_passkey = c.has_attachments = c.unsupported = c.repair = false;
    c.modified = Time{};
    c.version = std::move(version);
    return c;
  }
  void Create(const Item& x, std::string_view side, std::string reason) {
    Action a;
    a.kind = kCreate;
    a.side = side;
    a.reason = std::move(reason);
    a.content = Content(x, side, "", "");
    Add(std::move(a));
  }
  // Here y is the stored item being replaced and x supplies the new content; they are the same
  // item when just metadata or format needs a rewrite.
  void Update(const Item& y, std::string_view side, const Item& x, std::string reason, bool additive = false) {
    Item c = Content(x, side, y.ref.id, y.version);
    c.ref = y.ref;
    // The update replaces the whole item, so the foreign fields of y must be added back or they
    // would be lost. Those of x were already left out by Content.
    for (model::Field& f : model::ForeignFields(y.fields)) c.fields.push_back(std::move(f));
    // Tags and favourite stay as y has them unless PlanMeta made a decision, and then only the
    // kinds both connectors keep are replaced.
    c.tags = y.tags;
    c.favorite = y.favorite;
    if (decision_) {
      if (meta_ & model::kMetaFavorite) c.favorite = decision_->favorite;
      if (meta_ & model::kMetaTags) c.tags = decision_->tags;
    }
    (IsSource(side) ? wrote_source_ : wrote_target_) = true;
    Action a;
    a.kind = kUpdate;
    a.side = side;
    a.reason = std::move(reason);
    a.content = std::move(c);
    a.prev = y;
    a.additive = additive;
    Add(std::move(a));
  }
  void ConflictCopy(const Item& x, std::string_view side) {
    // Hashed under the original title, because the index of existing copies was built with the
    // conflict suffix removed.
    Item c = Content(x, side, "", "");
    // A copy of this very version made by an earlier plan (whose update then failed) is enough.
    if ((IsSource(side) ? src_copies_ : tgt_copies_).contains(HashHex(c))) return;
    // IndexConflictCopies recognises copies by this exact wording. If the two drift apart, a
    // repeated plan would add the same copy again.
    c.title = Sprintf("%s (conflict %s from %s)", x.title, date_, Label(side));
    Action a;
    a.kind = kConflictCopy;
    a.side = side;
    a.reason = "keeps the losing version";
    a.content = std::move(c);
    Add(std::move(a));
  }

  // ---- removals
  void MoveTail(const Item& s) {
    if (!move_) return;
    RemovalChoice c = ChooseRemoval(src_rm_, kTrash, false, o_.source_label);
    // Without a removal there is no unlink either, so an existing link stays and later plans
    // report the original again.
    if (!c.possible) {
      Skip(kSource,
           "copied, but " + o_.source_label + " can't trash or archive items: remove the original there yourself");
      return;
    }
    Action a;
    a.kind = c.kind;
    a.side = kSource;
    a.prev = s;
    a.reason = "moved";
    a.confirm = true;
    Add(std::move(a));
    Simple(kUnlink, "", "moved");
  }
  // Here x is the surviving item and side is where it lives; the deletion happened on the other
  // side. The note about a substitute removal appears only when the rule names a delete action.
  void PropagateDelete(const Item& x, std::string_view side) {
    std::string_view other = IsSource(side) ? kTarget : kSource;
    std::string base = "deleted on " + Label(other);
    RemovalChoice c =
        ChooseRemoval(IsSource(side) ? src_rm_ : tgt_rm_, r_.delete_action, !r_.delete_action.empty(), Label(side));
    if (!c.possible) {
      Skip(side, base + "; " + Label(side) + " can't archive or trash items, so the copy was left in place");
      return;
    }
    Action a;
    a.kind = c.kind;
    a.side = side;
    a.prev = x;
    a.reason = c.note.empty() ? base : base + " (" + c.note + ")";
    Add(std::move(a));
    Simple(kUnlink, "", base);
  }

  // ---- metadata
  MetaVals MetaOf(const Item& it) const {
    MetaVals v;
    if (meta_ & model::kMetaFavorite) v.favorite = it.favorite;
    if (meta_ & model::kMetaTags) v.tags = model::NormTags(it.tags);
    return v;
  }
  // A key stored under different metadata flags has another prefix and can't be compared, so the
  // pair is treated as having no metadata history.
  bool Known(const std::string& key) const { return !key.empty() && key.starts_with(meta_prefix_); }
  // s_key and t_key are the items' MetaKeys under the common flags.
  void PlanMeta(const Item& s, const Item& t, const std::string& s_key, const std::string& t_key, bool known,
                bool s_changed, bool t_changed) {
    decision_.reset();
    merge_ = !known;
    if (meta_ == 0) return;
    if (s_key == t_key) return;
    // Without history nobody can tell which side changed, so nothing is dropped: favourite if
    // either side has it, and tags {a} and {b} become {a, b}.
    if (!known) {
      MetaVals a = MetaOf(s), b = MetaOf(t);
      MetaVals m;
      m.favorite = a.favorite || b.favorite;
      std::vector<std::string> all = a.tags;
      all.insert(all.end(), b.tags.begin(), b.tags.end());
      m.tags = model::NormTags(all);
      decision_ = std::move(m);
      return;
    }
    if (mirror_) {
      // When both sides changed, the later modification wins, and a tie goes to the source.
      if (s_changed && t_changed)
        decision_ = t.modified.unix_nanos > s.modified.unix_nanos ? MetaOf(t) : MetaOf(s);
      else if (s_changed)
        decision_ = MetaOf(s);
      else if (t_changed)
        decision_ = MetaOf(t);
      // If the keys differ but neither side changed since the link, no decision is made and the
      // difference stays.
      return;
    }
    // Outside mirror mode metadata flows only from source to target, so a change made on the
    // target is left alone.
    if (s_changed) decision_ = MetaOf(s);
  }
  // The source may be updated only in mirror mode, and each side once per group. A second update
  // would be built from the listed item and would undo the content of the first.
  bool Writable(std::string_view side) const {
    bool source = IsSource(side);
    if (source && !mirror_) return false;
    return !(source ? wrote_source_ : wrote_target_);
  }
  bool FixMeta() {
    if (!decision_) return false;
    bool added = false;
    for (std::string_view side : {kSource, kTarget}) {
      const Item* it = IsSource(side) ? gs_ : gt_;
      if (!it || !Writable(side)) continue;
      if (MetaOf(*it) == *decision_) continue;
      // A merge is marked additive, which keeps it out of the mass-change guard; a changed value
      // passed on to the other side counts.
      Update(*it, side, *it, merge_ ? "tags or favourite added (merged from both sides)" : "tags or favourite changed",
             merge_);
      added = true;
    }
    return added;
  }
  bool FixItems() {
    // Metadata goes first: its update already rewrites the whole item, and Writable then rules out
    // a second rewrite for the format.
    bool added = FixMeta();
    for (std::string_view side : {kSource, kTarget}) {
      const Item* it = IsSource(side) ? gs_ : gt_;
      if (!it || !it->repair || !Writable(side)) continue;
      Update(*it, side, *it, "stored in the wrong format: rewritten", true);
      added = true;
    }
    return added;
  }
  void Baseline(const Item& s, const Item& t, const std::string& s_key, const std::string& t_key) {
    // Keys are refreshed outside the action list, so a pair in sync doesn't show up as a change in
    // the plan.
    plan_.baseline.push_back(Link{s.ref.id, t.ref.id, "", "", s_key, t_key});
    plan_.baselined++;
  }

  void LinkedPair(const Link& l, size_t s, size_t t);
  void Both(const Link& l, size_t si, size_t ti);

  const PlanOptions& o_;
  const model::Rule& r_;
  RunPlan& plan_;
  const Listing& src_;
  const Listing& tgt_;
  model::Removal src_rm_, tgt_rm_;
  bool mirror_ = false, move_ = false;
  model::Meta meta_ = 0;
  std::string meta_prefix_;
  std::string date_;
  std::unordered_set<std::string> src_copies_, tgt_copies_;
  std::vector<uint8_t> linked_source_, linked_target_;  // by listing position

  int64_t group_ = -1;
  bool group_open_ = false;
  const Item* gs_ = nullptr;
  const Item* gt_ = nullptr;
  // Empty means each side keeps its own tags and favourite.
  std::optional<MetaVals> decision_;
  bool merge_ = false;
  bool wrote_source_ = false, wrote_target_ = false;
};

void Planner::Linked(const RuleState& st) {
  std::vector<const Link*> links;
  links.reserve(st.links.size());
  for (const Link& l : st.links) links.push_back(&l);
  // Sorting pointers leaves the state untouched, and a fixed order gives the same group numbers,
  // and so the same fingerprint, for the same input.
  std::sort(links.begin(), links.end(), [](const Link* a, const Link* b) {
    if (a->source_id != b->source_id) return a->source_id < b->source_id;
    return a->target_id < b->target_id;
  });
  for (const Link* l : links) {
    size_t s = src_.Find(l->source_id);
    size_t t = tgt_.Find(l->target_id);
    // An item is marked even if its partner is gone. Otherwise Unlinked would take the survivor
    // for a new item and copy it again.
    if (s != kNone) linked_source_[s] = 1;
    if (t != kNone) linked_target_[t] = 1;
    LinkedPair(*l, s, t);
  }
}

void Planner::LinkedPair(const Link& l, size_t si, size_t ti) {
  const Item* s = si == kNone ? nullptr : &src_.items[si];
  const Item* t = ti == kNone ? nullptr : &tgt_.items[ti];
  // Either pointer may be null, and the branches below cover all four combinations of present and
  // missing items.
  Start(s, t);
  if (s && t) {
    Both(l, si, ti);
  } else if (s) {
    std::string why = SkipReason(*s);
    if (!why.empty()) {
      Skip(kSource, why);
    } else if (move_ && s->has_attachments) {
      Skip(kSource, "has attachments, which moving would lose");
    } else if (move_) {
      // The original is still there while its copy isn't, so the move is done over: create, link,
      // then remove the source.
      Create(*s, kTarget, "target missing; move not finished");
      LinkAction("");
      MoveTail(*s);
    } else if (mirror_ && r_.delete_propagation) {
      // A deletion on the target reaches the source in mirror mode only; copy mode leaves the
      // source in place.
      PropagateDelete(*s, kSource);
    } else {
      Skip(kSource, "deleted on " + o_.target_label + " (not propagated)");
    }
  } else if (t) {
    if (move_) {
      // The source disappearing is the expected end of a move, so just the link goes and the
      // target stays.
      Simple(kUnlink, "", "moved");
    } else if (r_.delete_propagation && SkipReason(*t).empty()) {
      PropagateDelete(*t, kTarget);
    } else {
      Skip(kTarget, "deleted on " + o_.source_label + " (not propagated)");
    }
  } else {
    Action a;
    a.kind = kUnlink;
    a.title = "-";
    a.reason = "deleted on both sides";
    // No item is open in this group, so Add can't supply the ids and they must come from the link.
    a.source_id = l.source_id;
    a.target_id = l.target_id;
    Add(std::move(a));
  }
}

void Planner::Both(const Link& l, size_t si, size_t ti) {
  const Item& s = src_.items[si];
  const Item& t = tgt_.items[ti];
  // These checks come before any comparison, so a pair with a locked item gets one skip and no
  // metadata or format changes either.
  if (std::string why = SkipReason(s); !why.empty()) return Skip(kSource, why);
  if (std::string why = SkipReason(t); !why.empty()) return Skip(kTarget, why);
  if (move_ && s.has_attachments) return Skip(kSource, "has attachments, which moving would lose");
  const Digest& hs = src_.hashes[si];
  const Digest& ht = tgt_.hashes[ti];
  bool s_changed = ChangedSince(s, HexDigest(hs).View(), l.source_hash);
  bool t_changed = ChangedSince(t, HexDigest(ht).View(), l.target_hash);
  const std::string s_key = s.MetaKey(meta_), t_key = t.MetaKey(meta_);
  bool known = Known(l.source_meta) && Known(l.target_meta);
  bool s_meta = false, t_meta = false;
  // Without comparable keys neither side counts as changed, and PlanMeta merges the two instead.
  if (known) {
    s_meta = s_key != l.source_meta;
    t_meta = t_key != l.target_meta;
  }
  PlanMeta(s, t, s_key, t_key, known, s_meta, t_meta);
  const bool stale = s_key != l.source_meta || t_key != l.target_meta;

  // For pairs whose present contents may be recorded as settled. A pair that needs no fix and has
  // no changes adds no action, and at most its stored metadata keys are refreshed.
  auto settle = [&](std::string reason) {
    bool fixed = FixItems();
    if (fixed || s_changed || t_changed)
      LinkAction(std::move(reason));
    else if (stale)
      Baseline(s, t, s_key, t_key);
  };
  // For pairs whose contents still differ on purpose. Keeping the stored hashes means an edit on
  // the target still shows as a change later, so a source change then saves that edit as a
  // conflict copy first.
  auto keep = [&] {
    if (FixItems())
      LinkAction("", true);
    else if (stale)
      Baseline(s, t, s_key, t_key);
  };

  // Equal content needs no transfer even if both sides were edited, so this comes before the
  // conflict rules.
  if (hs == ht) {
    settle("already equal");
    return MoveTail(s);
  }
  if (mirror_) {
    // The contents differ but match what the link recorded, so the difference is already accepted
    // and only metadata or format may need work.
    if (!s_changed && !t_changed) return settle("");
    if (s_changed && !t_changed) {
      Update(t, kTarget, s, "changed on " + o_.source_label);
    } else if (t_changed && !s_changed) {
      Update(s, kSource, t, "changed on " + o_.target_label);
    } else if (t.modified.unix_nanos > s.modified.unix_nanos) {
      // The losing version is planned ahead of the update that overwrites it. The copy stays on
      // the side that lost.
      ConflictCopy(s, kSource);
      Update(s, kSource, t, "conflict: " + o_.target_label + " newer");
    } else {
      // Equal modification times end up here, so the source wins a tie.
      ConflictCopy(t, kTarget);
      Update(t, kTarget, s, "conflict: " + o_.source_label + " newer");
    }
    // The side just updated isn't writable again in this group, so this can reach only the other
    // one.
    FixItems();
    return LinkAction("");
  }
  // Copy mode doesn't push an unchanged source over the target, so edits made there survive.
  if (!move_ && !s_changed) return keep();
  // The target was edited after it was copied and the source wasn't, so the edited version stays
  // and the move is simply finished.
  if (move_ && !s_changed && t_changed) {
    keep();
    return MoveTail(s);
  }
  // Copy mode reaches this only when the source changed. Move mode also gets here when neither
  // side changed but the contents differ, and it rewrites the target before the original goes.
  if (t_changed) ConflictCopy(t, kTarget);
  Update(t, kTarget, s, "changed on " + o_.source_label);
  FixItems();
  LinkAction("");
  MoveTail(s);
}

void Planner::Unlinked() {
  // Both hold listing positions. From here on, match, claimed and the indexes use positions within
  // v, so reaching a target item takes two steps: v first, then the listing.
  std::vector<size_t> u, v;
  for (size_t i = 0; i < src_.items.size(); i++) {
    if (!linked_source_[i]) u.push_back(i);
  }
  for (size_t i = 0; i < tgt_.items.size(); i++) {
    if (!linked_target_[i]) v.push_back(i);
  }
  // 1. Indexes of the unlinked target items, each entry in id order (positions into v). The
  // keys live in v_match and v_title, which outlast the indexes.
  ClaimIndex<Digest, DigestHash> by_hash(v.size());
  ClaimIndex<std::string_view> by_match(v.size()), by_title(v.size());
  std::vector<std::string> v_match(v.size()), v_title(v.size());
  by_hash.m.reserve(v.size());
  for (size_t k = 0; k < v.size(); k++) {
    const Item& it = tgt_.items[v[k]];
    by_hash.Add(tgt_.hashes[v[k]], k);
    v_match[k] = it.MatchKey();
    if (!v_match[k].empty()) by_match.Add(v_match[k], k);
    // The filter limits title matches alone. A target outside the filter can still be found by
    // content or match key, which avoids a second copy of it.
    if (PassesFilter(r_.filter, it)) {
      v_title[k] = TitleKey(it);
      if (!v_title[k].empty()) by_title.Add(v_title[k], k);
    }
  }
  // 2. Candidates; skips become their own groups now.
  std::vector<size_t> cand;
  std::vector<std::string> cand_title;
  for (size_t i : u) {
    const Item& it = src_.items[i];
    // A source item outside the filter is passed over silently, without a skip in the plan.
    if (!PassesFilter(r_.filter, it)) continue;
    if (std::string why = SkipReason(it); !why.empty()) {
      Start(&it, nullptr);
      Skip(kSource, why);
      continue;
    }
    if (move_ && it.has_attachments) {
      Start(&it, nullptr);
      Skip(kSource, "has attachments, which moving would lose");
      continue;
    }
    cand.push_back(i);
    cand_title.push_back(TitleKey(it));
  }
  // The keys are views into cand_title, which must not grow or change from here on.
  std::unordered_map<std::string_view, int> title_count;
  for (const std::string& t : cand_title) {
    if (!t.empty()) title_count[t]++;
  }
  // 3. Claiming.
  std::vector<uint8_t> claimed(v.size(), 0);
  std::vector<size_t> match(cand.size(), kNone);
  // Exact content is matched for all candidates before the weaker rules run, so a looser match
  // can't take the target that another candidate equals. Candidates with the same content get
  // different targets, in id order.
  for (size_t c = 0; c < cand.size(); c++) match[c] = by_hash.Take(src_.hashes[cand[c]], claimed);
  // Move mode accepts exact matches only, so an unlinked target that differs is left alone and a
  // new item is created beside it.
  if (!move_) {
    for (size_t c = 0; c < cand.size(); c++) {
      if (match[c] != kNone) continue;
      if (std::string mk = src_.items[cand[c]].MatchKey(); !mk.empty()) match[c] = by_match.Take(mk, claimed);
    }
    for (size_t c = 0; c < cand.size(); c++) {
      // A title must be unique among the candidates as well as among the unclaimed targets. Two
      // source items that share a title key are therefore not matched by title.
      if (match[c] != kNone || cand_title[c].empty() || title_count[cand_title[c]] != 1) continue;
      match[c] = by_title.TakeOnly(cand_title[c], claimed);
    }
  }
  // Room for every group still to come, so the plan's lists are not copied over and over as
  // they grow. A candidate adds at most: a create and a link, or a conflict copy, an update per
  // side that may be written (content, tags and favourite, or a format repair) and a link; then
  // the move tail. An unclaimed target in mirror mode adds a create and a link.
  auto most = [&](size_t c) -> size_t {
    // The tail is the removal of the original and its unlink.
    size_t tail = move_ ? 2 : 0;
    if (match[c] == kNone) return 2 + tail;
    const Item& ci = src_.items[cand[c]];
    const Item& m = tgt_.items[v[match[c]]];
    bool same = src_.hashes[cand[c]] == tgt_.hashes[v[match[c]]];
    size_t updates = meta_ != 0 || ci.repair || m.repair ? (mirror_ ? 2 : 1) : (same ? 0 : 1);
    size_t copy = !mirror_ && !same && m.modified.unix_nanos > ci.modified.unix_nanos ? 1 : 0;
    // In copy mode with no common metadata and no repairs, a newer target that differs gives 1 + 1
    // + 1 + 0 = 3: conflict copy, update and link.
    return copy + updates + 1 + tail;
  };
  size_t more_groups = cand.size(), more_actions = 0;
  for (size_t c = 0; c < cand.size(); c++) more_actions += most(c);
  if (mirror_) {
    for (size_t k = 0; k < v.size(); k++) {
      if (!claimed[k] && PassesFilter(r_.filter, tgt_.items[v[k]])) more_groups++, more_actions += 2;
    }
  }
  // Linked may already have added groups and actions, so the room is counted on top of them.
  plan_.pairs.reserve(plan_.pairs.size() + more_groups);
  plan_.actions.reserve(plan_.actions.size() + more_actions);
  // 4. Candidate groups.
  for (size_t c = 0; c < cand.size(); c++) {
    const Item& ci = src_.items[cand[c]];
    const Item* m = match[c] == kNone ? nullptr : &tgt_.items[v[match[c]]];
    Start(&ci, m);
    std::string m_why = m ? SkipReason(*m) : std::string();
    // A new pair has no stored keys, so known is false and differing tags and favourites are
    // merged.
    if (m && m_why.empty()) PlanMeta(ci, *m, ci.MetaKey(meta_), m->MetaKey(meta_), false, false, false);
    if (!m) {
      Create(ci, kTarget, "new on " + o_.source_label);
      LinkAction("");
      MoveTail(ci);
    } else if (!m_why.empty()) {
      // The target stays claimed, so the source item is reported instead of being created next to
      // a locked twin.
      Skip(kSource, "matches a " + o_.target_label + " item that can't be edited: " + m_why);
    } else if (src_.hashes[cand[c]] == tgt_.hashes[v[match[c]]]) {
      FixItems();
      LinkAction("already equal");
      MoveTail(ci);
    } else if (mirror_) {
      // The newer side overwrites the older without a conflict copy, and on a tie the source's
      // version is used.
      if (m->modified.unix_nanos > ci.modified.unix_nanos) {
        Update(ci, kSource, *m, "matched; " + o_.target_label + " newer");
      } else {
        Update(*m, kTarget, ci, "matched; " + o_.source_label + " newer");
      }
      FixItems();
      LinkAction("");
    } else {
      // Copy mode overwrites the target even if it is newer, so in that case the target's version
      // is saved first.
      if (m->modified.unix_nanos > ci.modified.unix_nanos) ConflictCopy(*m, kTarget);
      Update(*m, kTarget, ci, "matched");
      FixItems();
      LinkAction("");
      MoveTail(ci);
    }
  }
  // 5. Target items nobody claimed come over in mirror mode.
  if (!mirror_) return;
  for (size_t k = 0; k < v.size(); k++) {
    const Item& w = tgt_.items[v[k]];
    // Targets that matched a candidate were dealt with in its group, even if that group ended in a
    // skip.
    if (claimed[k] || !PassesFilter(r_.filter, w)) continue;
    Start(nullptr, &w);
    if (std::string why = SkipReason(w); !why.empty()) {
      Skip(kTarget, why);
      continue;
    }
    Create(w, kSource, "new on " + o_.target_label);
    LinkAction("");
  }
}

}  // namespace

Result<RunPlan> PlanWith(const Context& ctx, model::Connector& source, model::Connector& target, const RuleState* state,
                         PlanOptions opts) {
  const model::Rule& rule = opts.rule;
  // The rule is checked before either container is listed, so a wrong rule fails without any
  // connector being asked for items.
  if (rule.mode != model::kModeMirror && rule.mode != model::kModeCopy && rule.mode != model::kModeMove) {
    return Unexpected(Wrap(Sprintf("rule %q: unknown mode %q", rule.id, rule.mode), {ErrUnknownMode}));
  }
  std::string sid = source.ID(), tid = target.ID();
  if (sid != rule.source.connector || tid != rule.target.connector) {
    return Unexpected(
        Wrap(Sprintf("rule %q: connectors %q/%q don't match the rule", rule.id, sid, tid), {ErrConnectorMismatch}));
  }
  if (rule.source == rule.target) {
    return Unexpected(Wrap(Sprintf("rule %q: source and target are the same container", rule.id), {ErrSameContainer}));
  }
  // The options were passed by value, so filling in defaults doesn't touch the caller's. The rule
  // reference and the planner both point into this copy, which lasts until the return.
  if (!opts.now) opts.now = [] { return SystemClock().Now(); };
  if (opts.source_label.empty()) opts.source_label = sid;
  if (opts.target_label.empty()) opts.target_label = tid;
  GuardLimits limits = opts.guard.value_or(GuardLimits{});

  auto src_items = source.List(ctx, rule.source.container);
  if (!src_items) return Unexpected(Errorf("rule %q: list source: %w", rule.id, src_items.error()));
  auto tgt_items = target.List(ctx, rule.target.container);
  if (!tgt_items) return Unexpected(Errorf("rule %q: list target: %w", rule.id, tgt_items.error()));

  RunPlan plan;
  // Only metadata that both connectors keep is compared; anything else would look different on
  // every run.
  plan.meta = model::MetaOf(source) & model::MetaOf(target);
  model::Removal src_rm = model::RemovalsOf(source, rule.source.container);
  model::Removal tgt_rm = model::RemovalsOf(target, rule.target.container);
  plan.created = opts.now();
  plan.rule_id = rule.id;
  plan.mode = rule.mode;
  // Counted before the lists are moved from and before items sharing an id are merged, so the
  // guard's share is based on everything listed.
  plan.source_count = static_cast<int64_t>(src_items->size());
  plan.target_count = static_cast<int64_t>(tgt_items->size());
  plan.rule = rule;

  Listing src(std::move(*src_items)), tgt(std::move(*tgt_items));
  Planner p(opts, plan, src, tgt, src_rm, tgt_rm);
  // State that doesn't match the rule is ignored, and every item then goes through matching as if
  // it had never been linked.
  if (state && state->Matches(rule)) p.Linked(*state);
  p.Unlinked();
  FinishPlan(plan, limits);
  return plan;
}

}  // namespace vn::pw::engine
