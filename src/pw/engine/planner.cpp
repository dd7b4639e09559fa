#include "pw/engine/planner.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.h"
#include "base/utf8.h"
#include "pw/model/text.h"

namespace vn::pw::engine {

using model::Item;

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
  if (title.empty()) return {};
  return item.type + "|" + model::ToLower(title) + "|" + model::ToLower(model::TrimSpace(item.username));
}

std::string Redact(std::string_view title) {
  if (title.empty()) return "∅(0)";
  utf8::Rune first = utf8::DecodeRune(title);
  size_t n = 0;
  for (size_t i = 0; i < title.size(); n++) i += std::max<size_t>(1, utf8::DecodeRune(title.substr(i)).size);
  std::string out;
  utf8::AppendRune(out, first.rune);
  out += "…(" + std::to_string(n) + ")";
  return out;
}

RemovalChoice ChooseRemoval(model::Removal flags, std::string_view preferred, bool explain, std::string_view label) {
  bool per_user = flags & model::kRemovalPerUserArchive;
  std::string_view first, second;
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
  if (t.unix_nanos % 1000000000 < 0) secs--;
  secs += t.offset;
  int64_t z = secs / 86400;
  if (secs % 86400 < 0) z--;
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) y++;
  return Sprintf("%04d-%02d-%02d", y, m, d);
}

struct MetaVals {
  bool favorite = false;
  std::vector<std::string> tags;
  friend bool operator==(const MetaVals&, const MetaVals&) = default;
};

// One listed side: its items sorted by id (duplicates of an id dropped deterministically),
// their content hashes and an index by id.
struct Listing {
  std::vector<Item> items;
  std::vector<std::string> hashes;
  std::unordered_map<std::string_view, size_t> by_id;

  explicit Listing(std::vector<Item> in) : items(std::move(in)) {
    std::vector<std::string> h(items.size());
    for (size_t i = 0; i < items.size(); i++) h[i] = HashHex(items[i]);
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (items[a].ref.id != items[b].ref.id) return items[a].ref.id < items[b].ref.id;
      return h[a] < h[b];
    });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (size_t i : order) {
      if (!sorted.empty() && sorted.back().ref.id == items[i].ref.id) continue;
      sorted.push_back(std::move(items[i]));
      hashes.push_back(std::move(h[i]));
    }
    items = std::move(sorted);
    by_id.reserve(items.size());
    for (size_t i = 0; i < items.size(); i++) by_id.emplace(items[i].ref.id, i);
  }
  const Item* Find(std::string_view id) const {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &items[it->second];
  }
};

// An index from a key to items in id order, handing each out once.
struct ClaimIndex {
  struct Entry {
    std::vector<size_t> items;
    size_t cursor = 0;
  };
  std::unordered_map<std::string, Entry> m;
  void Add(const std::string& key, size_t i) { m[key].items.push_back(i); }
  // The first unclaimed item under key, claimed; or npos.
  size_t Take(const std::string& key, std::vector<uint8_t>& claimed) {
    auto it = m.find(key);
    if (it == m.end()) return std::string::npos;
    Entry& e = it->second;
    while (e.cursor < e.items.size() && claimed[e.items[e.cursor]]) e.cursor++;
    if (e.cursor == e.items.size()) return std::string::npos;
    size_t i = e.items[e.cursor++];
    claimed[i] = 1;
    return i;
  }
};

class Planner {
 public:
  Planner(const PlanOptions& o, RunPlan& plan, const Listing& src, const Listing& tgt, model::Removal src_rm,
          model::Removal tgt_rm)
      : o_(o), r_(o.rule), plan_(plan), src_(src), tgt_(tgt), src_rm_(src_rm), tgt_rm_(tgt_rm) {
    mirror_ = r_.mode == model::kModeMirror;
    move_ = r_.mode == model::kModeMove;
    meta_ = plan.meta;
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
  const std::string& Label(std::string_view side) const {
    return IsSource(side) ? o_.source_label : o_.target_label;
  }
  const model::Endpoint& End(std::string_view side) const { return IsSource(side) ? r_.source : r_.target; }

  void IndexConflictCopies(const Listing& l, const std::string& label, std::unordered_set<std::string>& out) {
    const std::string tail = " from " + label + ")";
    for (const Item& it : l.items) {
      if (!it.title.ends_with(tail)) continue;
      size_t p = it.title.rfind(" (conflict ");
      if (p == std::string::npos) continue;
      Item orig = it;
      orig.title.resize(p);
      out.insert(HashHex(orig));
    }
  }

  void Start(const Item* s, const Item* t) {
    plan_.pairs.push_back(Pair{s ? std::optional<Item>(*s) : std::nullopt, t ? std::optional<Item>(*t) : std::nullopt});
    group_ = static_cast<int64_t>(plan_.pairs.size()) - 1;
    gs_ = s;
    gt_ = t;
    decision_.reset();
    merge_ = false;
    wrote_source_ = wrote_target_ = false;
  }
  // Drops the current group again when it added nothing.
  void DropIfEmpty() {
    if (plan_.actions.empty() || plan_.actions.back().group != group_) plan_.pairs.pop_back();
  }

  void Add(Action a) {
    a.group = group_;
    if (gs_) a.source_id = gs_->ref.id;
    if (gt_) a.target_id = gt_->ref.id;
    if (a.title.empty()) {
      if (a.content) a.title = Redact(a.content->title);
      else if (a.prev) a.title = Redact(a.prev->title);
      else if (gs_) a.title = Redact(gs_->title);
      else if (gt_) a.title = Redact(gt_->title);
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
  void Update(const Item& y, std::string_view side, const Item& x, std::string reason, bool additive = false) {
    Item c = Content(x, side, y.ref.id, y.version);
    c.ref = y.ref;
    for (model::Field& f : model::ForeignFields(y.fields)) c.fields.push_back(std::move(f));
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
    Item c = Content(x, side, "", "");
    // A copy of this very version made by an earlier plan (whose update then failed) is enough.
    if ((IsSource(side) ? src_copies_ : tgt_copies_).contains(HashHex(c))) return;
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
    if (!c.possible) {
      Skip(kSource, "copied, but " + o_.source_label + " can't trash or archive items: remove the original there yourself");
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
  void PropagateDelete(const Item& x, std::string_view side) {
    std::string_view other = IsSource(side) ? kTarget : kSource;
    std::string base = "deleted on " + Label(other);
    RemovalChoice c = ChooseRemoval(IsSource(side) ? src_rm_ : tgt_rm_, r_.delete_action, !r_.delete_action.empty(),
                                    Label(side));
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
  bool Known(const std::string& key) const { return !key.empty() && key.starts_with(model::MetaPrefix(meta_)); }
  void PlanMeta(const Item& s, const Item& t, bool known, bool s_changed, bool t_changed) {
    decision_.reset();
    merge_ = !known;
    if (meta_ == 0) return;
    if (s.MetaKey(meta_) == t.MetaKey(meta_)) return;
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
      if (s_changed && t_changed) decision_ = t.modified.unix_nanos > s.modified.unix_nanos ? MetaOf(t) : MetaOf(s);
      else if (s_changed) decision_ = MetaOf(s);
      else if (t_changed) decision_ = MetaOf(t);
      return;
    }
    if (s_changed) decision_ = MetaOf(s);
  }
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
      Update(*it, side, *it, merge_ ? "tags or favourite added (merged from both sides)" : "tags or favourite changed",
             merge_);
      added = true;
    }
    return added;
  }
  bool FixItems() {
    bool added = FixMeta();
    for (std::string_view side : {kSource, kTarget}) {
      const Item* it = IsSource(side) ? gs_ : gt_;
      if (!it || !it->repair || !Writable(side)) continue;
      Update(*it, side, *it, "stored in the wrong format: rewritten", true);
      added = true;
    }
    return added;
  }
  bool Stale(const Item& s, const Item& t, const Link& l) const {
    return s.MetaKey(meta_) != l.source_meta || t.MetaKey(meta_) != l.target_meta;
  }
  void Baseline(const Item& s, const Item& t) {
    plan_.baseline.push_back(Link{s.ref.id, t.ref.id, "", "", s.MetaKey(meta_), t.MetaKey(meta_)});
    plan_.baselined++;
  }

  void LinkedPair(const Link& l, const Item* s, const Item* t);
  void Both(const Link& l, const Item& s, const Item& t);

  const PlanOptions& o_;
  const model::Rule& r_;
  RunPlan& plan_;
  const Listing& src_;
  const Listing& tgt_;
  model::Removal src_rm_, tgt_rm_;
  bool mirror_ = false, move_ = false;
  model::Meta meta_ = 0;
  std::string date_;
  std::unordered_set<std::string> src_copies_, tgt_copies_;
  std::unordered_set<std::string_view> linked_source_, linked_target_;

  int64_t group_ = -1;
  const Item* gs_ = nullptr;
  const Item* gt_ = nullptr;
  std::optional<MetaVals> decision_;
  bool merge_ = false;
  bool wrote_source_ = false, wrote_target_ = false;
};

void Planner::Linked(const RuleState& st) {
  std::vector<Link> links = st.links.ToVector();
  std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
    if (a.source_id != b.source_id) return a.source_id < b.source_id;
    return a.target_id < b.target_id;
  });
  for (const Link& l : links) {
    const Item* s = src_.Find(l.source_id);
    const Item* t = tgt_.Find(l.target_id);
    // Ids are taken from the listings so the views outlive the local copy of the links.
    if (s) linked_source_.insert(s->ref.id);
    if (t) linked_target_.insert(t->ref.id);
    LinkedPair(l, s, t);
  }
}

void Planner::LinkedPair(const Link& l, const Item* s, const Item* t) {
  Start(s, t);
  if (s && t) {
    Both(l, *s, *t);
  } else if (s) {
    std::string why = SkipReason(*s);
    if (!why.empty()) {
      Skip(kSource, why);
    } else if (move_ && s->has_attachments) {
      Skip(kSource, "has attachments, which moving would lose");
    } else if (move_) {
      Create(*s, kTarget, "target missing; move not finished");
      LinkAction("");
      MoveTail(*s);
    } else if (mirror_ && r_.delete_propagation) {
      PropagateDelete(*s, kSource);
    } else {
      Skip(kSource, "deleted on " + o_.target_label + " (not propagated)");
    }
  } else if (t) {
    if (move_) {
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
    a.source_id = l.source_id;
    a.target_id = l.target_id;
    Add(std::move(a));
  }
  DropIfEmpty();
}

void Planner::Both(const Link& l, const Item& s, const Item& t) {
  if (std::string why = SkipReason(s); !why.empty()) return Skip(kSource, why);
  if (std::string why = SkipReason(t); !why.empty()) return Skip(kTarget, why);
  if (move_ && s.has_attachments) return Skip(kSource, "has attachments, which moving would lose");
  std::string hs = HashHex(s), ht = HashHex(t);
  bool s_changed = ChangedSince(s, hs, l.source_hash);
  bool t_changed = ChangedSince(t, ht, l.target_hash);
  bool known = Known(l.source_meta) && Known(l.target_meta);
  bool s_meta = false, t_meta = false;
  if (known) {
    s_meta = s.MetaKey(meta_) != l.source_meta;
    t_meta = t.MetaKey(meta_) != l.target_meta;
  }
  PlanMeta(s, t, known, s_meta, t_meta);

  auto settle = [&](std::string reason) {
    bool fixed = FixItems();
    if (fixed || s_changed || t_changed) LinkAction(std::move(reason));
    else if (Stale(s, t, l)) Baseline(s, t);
  };
  auto keep = [&] {
    if (FixItems()) LinkAction("", true);
    else if (Stale(s, t, l)) Baseline(s, t);
  };

  if (hs == ht) {
    settle("already equal");
    return MoveTail(s);
  }
  if (mirror_) {
    if (!s_changed && !t_changed) return settle("");
    if (s_changed && !t_changed) {
      Update(t, kTarget, s, "changed on " + o_.source_label);
    } else if (t_changed && !s_changed) {
      Update(s, kSource, t, "changed on " + o_.target_label);
    } else if (t.modified.unix_nanos > s.modified.unix_nanos) {
      ConflictCopy(s, kSource);
      Update(s, kSource, t, "conflict: " + o_.target_label + " newer");
    } else {
      ConflictCopy(t, kTarget);
      Update(t, kTarget, s, "conflict: " + o_.source_label + " newer");
    }
    FixItems();
    return LinkAction("");
  }
  if (!move_ && !s_changed) return keep();
  if (move_ && !s_changed && t_changed) {
    keep();
    return MoveTail(s);
  }
  if (t_changed) ConflictCopy(t, kTarget);
  Update(t, kTarget, s, "changed on " + o_.source_label);
  FixItems();
  LinkAction("");
  MoveTail(s);
}

void Planner::Unlinked() {
  std::vector<size_t> u, v;
  for (size_t i = 0; i < src_.items.size(); i++) {
    if (!linked_source_.contains(src_.items[i].ref.id)) u.push_back(i);
  }
  for (size_t i = 0; i < tgt_.items.size(); i++) {
    if (!linked_target_.contains(tgt_.items[i].ref.id)) v.push_back(i);
  }
  // 1. Indexes of the unlinked target items, each entry in id order (positions into v).
  ClaimIndex by_hash, by_match, by_title;
  std::vector<std::string> v_title(v.size());
  for (size_t k = 0; k < v.size(); k++) {
    const Item& it = tgt_.items[v[k]];
    by_hash.Add(tgt_.hashes[v[k]], k);
    if (std::string mk = it.MatchKey(); !mk.empty()) by_match.Add(mk, k);
    if (PassesFilter(r_.filter, it)) {
      v_title[k] = TitleKey(it);
      if (!v_title[k].empty()) by_title.Add(v_title[k], k);
    }
  }
  // 2. Candidates; skips become their own groups now.
  std::vector<size_t> cand;
  std::vector<std::string> cand_title;
  std::unordered_map<std::string, int> title_count;
  for (size_t i : u) {
    const Item& it = src_.items[i];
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
    if (!cand_title.back().empty()) title_count[cand_title.back()]++;
  }
  // 3. Claiming.
  std::vector<uint8_t> claimed(v.size(), 0);
  std::vector<size_t> match(cand.size(), std::string::npos);
  for (size_t c = 0; c < cand.size(); c++) match[c] = by_hash.Take(src_.hashes[cand[c]], claimed);
  if (!move_) {
    for (size_t c = 0; c < cand.size(); c++) {
      if (match[c] != std::string::npos) continue;
      if (std::string mk = src_.items[cand[c]].MatchKey(); !mk.empty()) match[c] = by_match.Take(mk, claimed);
    }
    for (size_t c = 0; c < cand.size(); c++) {
      if (match[c] != std::string::npos || cand_title[c].empty() || title_count[cand_title[c]] != 1) continue;
      auto it = by_title.m.find(cand_title[c]);
      if (it == by_title.m.end()) continue;
      size_t only = std::string::npos, n = 0;
      for (size_t k : it->second.items) {
        if (claimed[k]) continue;
        only = k;
        if (++n > 1) break;
      }
      if (n == 1) {
        claimed[only] = 1;
        match[c] = only;
      }
    }
  }
  // 4. Candidate groups.
  for (size_t c = 0; c < cand.size(); c++) {
    const Item& ci = src_.items[cand[c]];
    const Item* m = match[c] == std::string::npos ? nullptr : &tgt_.items[v[match[c]]];
    Start(&ci, m);
    std::string m_why = m ? SkipReason(*m) : std::string();
    if (m && m_why.empty()) PlanMeta(ci, *m, false, false, false);
    if (!m) {
      Create(ci, kTarget, "new on " + o_.source_label);
      LinkAction("");
      MoveTail(ci);
    } else if (!m_why.empty()) {
      Skip(kSource, "matches a " + o_.target_label + " item that can't be edited: " + m_why);
    } else if (src_.hashes[cand[c]] == tgt_.hashes[v[match[c]]]) {
      FixItems();
      LinkAction("already equal");
      MoveTail(ci);
    } else if (mirror_) {
      if (m->modified.unix_nanos > ci.modified.unix_nanos) {
        Update(ci, kSource, *m, "matched; " + o_.target_label + " newer");
      } else {
        Update(*m, kTarget, ci, "matched; " + o_.source_label + " newer");
      }
      FixItems();
      LinkAction("");
    } else {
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

Result<RunPlan> PlanWith(const Context& ctx, model::Connector& source, model::Connector& target,
                         const RuleState* state, PlanOptions opts) {
  const model::Rule& rule = opts.rule;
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
  if (!opts.now) opts.now = [] { return SystemClock().Now(); };
  if (opts.source_label.empty()) opts.source_label = sid;
  if (opts.target_label.empty()) opts.target_label = tid;
  GuardLimits limits = opts.guard.value_or(GuardLimits{});

  auto src_items = source.List(ctx, rule.source.container);
  if (!src_items) return Unexpected(Errorf("rule %q: list source: %w", rule.id, src_items.error()));
  auto tgt_items = target.List(ctx, rule.target.container);
  if (!tgt_items) return Unexpected(Errorf("rule %q: list target: %w", rule.id, tgt_items.error()));

  RunPlan plan;
  plan.meta = model::MetaOf(source) & model::MetaOf(target);
  model::Removal src_rm = model::RemovalsOf(source, rule.source.container);
  model::Removal tgt_rm = model::RemovalsOf(target, rule.target.container);
  plan.created = opts.now();
  plan.rule_id = rule.id;
  plan.mode = rule.mode;
  plan.source_count = static_cast<int64_t>(src_items->size());
  plan.target_count = static_cast<int64_t>(tgt_items->size());
  plan.rule = rule;

  Listing src(std::move(*src_items)), tgt(std::move(*tgt_items));
  Planner p(opts, plan, src, tgt, src_rm, tgt_rm);
  if (state && state->Matches(rule)) p.Linked(*state);
  p.Unlinked();
  FinishPlan(plan, limits);
  return plan;
}

}  // namespace vn::pw::engine
