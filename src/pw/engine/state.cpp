/*
 * Keeps a rule's links in one vector in recorded order, with two hash indexes that map source ids
 * and target ids to slot numbers in it. Removing a link takes it out of both indexes and leaves a
 * hole, so the other slot numbers stay valid until a compaction renumbers them and rebuilds the
 * indexes. The per-rule state on top ties links to a pair of endpoints and starts afresh when a
 * rule's endpoints differ.
 */
#include "pw/engine/state.h"

#include <algorithm>

#include "pw/engine/plan.h"

namespace vn::pw::engine {

// ---- Links ----------------------------------------------------------------------

Links::Links(std::vector<Link> links) {
  slots_ = std::move(links);
  dead_.assign(slots_.size(), 0);
  live_ = slots_.size();
  Rebuild();
}

void Links::Rebuild() {
  by_source_.clear();
  by_target_.clear();
  by_source_.reserve(live_);
  by_target_.reserve(live_);
  for (uint32_t i = 0; i < slots_.size(); i++) {
    if (dead_[i]) continue;
    by_source_[slots_[i].source_id].push_back(i);
    by_target_[slots_[i].target_id].push_back(i);
  }
}

void Links::Unindex(Index& idx, const std::string& key, uint32_t slot) {
  auto it = idx.find(key);
  if (it == idx.end()) return;
  auto& v = it->second;
  // Keeps the remaining slots in recorded order, which BySource and ByTarget pass on.
  v.erase(std::remove(v.begin(), v.end(), slot), v.end());
  if (v.empty()) idx.erase(it);
}

void Links::Kill(uint32_t slot) {
  if (dead_[slot]) return;
  // Both indexes must be updated before the slot is blanked, because the keys are read from it.
  Unindex(by_source_, slots_[slot].source_id, slot);
  Unindex(by_target_, slots_[slot].target_id, slot);
  dead_[slot] = 1;
  live_--;
  // Release the strings now; the slot stays only as a hole until the next compaction.
  slots_[slot] = Link{};
}

void Links::MaybeCompact() {
  size_t holes = slots_.size() - live_;
  // With 100 live links, 100 holes stay and the 101st triggers compaction; below 64 holes nothing
  // moves.
  if (holes < 64 || holes <= live_) return;
  std::vector<Link> kept;
  kept.reserve(live_);
  for (size_t i = 0; i < slots_.size(); i++) {
    if (!dead_[i]) kept.push_back(std::move(slots_[i]));
  }
  slots_ = std::move(kept);
  dead_.assign(slots_.size(), 0);
  Rebuild();
}

// The pointer leads into slots_, so don't keep it across Set, Remove or Clear.
const Link* Links::Find(std::string_view source_id, std::string_view target_id) const {
  auto it = by_source_.find(source_id);
  if (it == by_source_.end()) return nullptr;
  for (uint32_t slot : it->second) {
    if (slots_[slot].target_id == target_id) return &slots_[slot];
  }
  return nullptr;
}

std::vector<const Link*> Links::BySource(std::string_view source_id) const {
  std::vector<const Link*> out;
  if (auto it = by_source_.find(source_id); it != by_source_.end()) {
    for (uint32_t slot : it->second) out.push_back(&slots_[slot]);
  }
  return out;
}

std::vector<const Link*> Links::ByTarget(std::string_view target_id) const {
  std::vector<const Link*> out;
  if (auto it = by_target_.find(target_id); it != by_target_.end()) {
    for (uint32_t slot : it->second) out.push_back(&slots_[slot]);
  }
  return out;
}

void Links::Set(Link l) {
  if (auto it = by_source_.find(l.source_id); it != by_source_.end()) {
    // Iterates over a copy because Kill shrinks this very list and erases its index entry once
    // empty.
    std::vector<uint32_t> slots = it->second;
    for (uint32_t s : slots) Kill(s);
  }
  if (auto it = by_target_.find(l.target_id); it != by_target_.end()) {
    std::vector<uint32_t> slots = it->second;
    for (uint32_t s : slots) Kill(s);
  }
  // Must come before the new slot number is taken, since compaction renumbers the slots.
  MaybeCompact();
  auto slot = static_cast<uint32_t>(slots_.size());
  by_source_[l.source_id].push_back(slot);
  by_target_[l.target_id].push_back(slot);
  slots_.push_back(std::move(l));
  dead_.push_back(0);
  live_++;
}

size_t Links::Remove(std::string_view source_id, std::string_view target_id) {
  if (source_id.empty() && target_id.empty()) {
    size_t n = live_;
    Clear();
    return n;
  }
  // Slots are gathered before any is killed, as Kill edits the lists being walked and blanks
  // strings the arguments may view.
  std::vector<uint32_t> doomed;
  if (!source_id.empty()) {
    if (auto it = by_source_.find(source_id); it != by_source_.end()) {
      for (uint32_t s : it->second) {
        if (target_id.empty() || slots_[s].target_id == target_id) doomed.push_back(s);
      }
    }
  } else if (auto it = by_target_.find(target_id); it != by_target_.end()) {
    doomed = it->second;
  }
  for (uint32_t s : doomed) Kill(s);
  MaybeCompact();
  return doomed.size();
}

void Links::Clear() {
  slots_.clear();
  dead_.clear();
  live_ = 0;
  by_source_.clear();
  by_target_.clear();
}

std::vector<Link> Links::ToVector() const { return std::vector<Link>(begin(), end()); }

bool operator==(const Links& a, const Links& b) {
  // Holes don't count: only the live links and their order are compared.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), b.end());
}

Error Links::ToJson(json::Writer& w) const {
  if (empty()) {
    w.Null();
    return {};
  }
  w.BeginArray();
  for (const Link& l : *this) w.Write(l);
  w.EndArray();
  return w.error();
}

Error Links::FromJson(std::string_view text) {
  std::vector<Link> links;
  VN_CHECK(json::Decode(text, links));
  *this = Links(std::move(links));
  return {};
}

// ---- RuleState and State ----------------------------------------------------------

bool RuleState::Matches(const model::Rule& rule) const { return source == rule.source && target == rule.target; }

void RuleState::Hold(const RunPlan& plan, Time now) {
  // Holding the same plan again keeps its first since time and any declined time; another
  // fingerprint starts without a decline.
  if (held && held->fingerprint == plan.fingerprint) return;
  held = Held{.fingerprint = plan.fingerprint, .reason = plan.guard_reason, .changes = plan.Changes(), .since = now};
}

RuleState& State::Rule(const model::Rule& rule) {
  // A missing id gets a default entry here, which the endpoint check then fills in.
  RuleState& rs = rules[rule.id];
  if (!rs.Matches(rule)) {
    rs = RuleState{};
    rs.source = rule.source;
    rs.target = rule.target;
  }
  return rs;
}

State NewState() { return State{}; }

}  // namespace vn::pw::engine
