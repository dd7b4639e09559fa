// The persisted state of every rule: which source items are linked to which target items, the
// times of the last runs, suspended writes and the plan the guard holds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json/json.h"
#include "base/time.h"
#include "pw/model/item.h"

namespace vn::pw::engine {

struct RunPlan;

// A source item and a target item known to be copies of each other.
struct Link {
  std::string source_id;
  std::string target_id;
  std::string source_hash;  // HashHex of the source item when the link was last recorded
  std::string target_hash;
  std::string source_meta;  // MetaKey of the source item then, under the plan's metadata flags
  std::string target_meta;

  friend bool operator==(const Link&, const Link&) = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("sourceId", &Link::source_id), json::Field("targetId", &Link::target_id),
                      json::Field("sourceHash", &Link::source_hash), json::Field("targetHash", &Link::target_hash),
                      json::Field("sourceMeta", &Link::source_meta, json::kOmitEmpty),
                      json::Field("targetMeta", &Link::target_meta, json::kOmitEmpty));
};

// The links of one rule, in the order they were recorded, indexed by source id and by target
// id so that finding, recording and forgetting a link costs the same however many there are.
// Removed links leave holes that are compacted away once they outnumber the live ones.
class Links {
 public:
  Links() = default;
  explicit Links(std::vector<Link> links);

  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  // The link with exactly these ids, or null.
  const Link* Find(std::string_view source_id, std::string_view target_id) const;
  // The links of one source id or one target id (at most one each when every change went
  // through Set), in recorded order.
  std::vector<const Link*> BySource(std::string_view source_id) const;
  std::vector<const Link*> ByTarget(std::string_view target_id) const;

  // Drops every link with the same source id or the same target id, then appends l.
  void Set(Link l);
  // Drops every link whose source id equals source_id (when not empty) and whose target id
  // equals target_id (when not empty); the number dropped. Both empty drops every link.
  size_t Remove(std::string_view source_id, std::string_view target_id);
  void Clear();

  // The live links in recorded order.
  std::vector<Link> ToVector() const;

  class Iterator {
   public:
    using value_type = Link;
    using difference_type = std::ptrdiff_t;
    using reference = const Link&;
    using pointer = const Link*;
    using iterator_category = std::forward_iterator_tag;
    Iterator() = default;
    reference operator*() const { return (*slots_)[i_]; }
    pointer operator->() const { return &(*slots_)[i_]; }
    Iterator& operator++() {
      ++i_;
      Skip();
      return *this;
    }
    Iterator operator++(int) {
      Iterator t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    friend class Links;
    Iterator(const std::vector<Link>* s, const std::vector<uint8_t>* d, size_t i) : slots_(s), dead_(d), i_(i) {
      Skip();
    }
    void Skip() {
      while (i_ < slots_->size() && (*dead_)[i_]) ++i_;
    }
    const std::vector<Link>* slots_ = nullptr;
    const std::vector<uint8_t>* dead_ = nullptr;
    size_t i_ = 0;
  };
  Iterator begin() const { return Iterator(&slots_, &dead_, 0); }
  Iterator end() const { return Iterator(&slots_, &dead_, slots_.size()); }

  friend bool operator==(const Links& a, const Links& b);

  // JSON: an array of links, null when there are none.
  Error ToJson(json::Writer& w) const;
  Error FromJson(std::string_view json);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<std::string, std::vector<uint32_t>, Hash, std::equal_to<>>;
  void Kill(uint32_t slot);
  void MaybeCompact();
  void Rebuild();
  static void Unindex(Index& idx, const std::string& key, uint32_t slot);

  std::vector<Link> slots_;
  std::vector<uint8_t> dead_;
  size_t live_ = 0;
  Index by_source_;
  Index by_target_;
};

// A side whose writes are suspended because its container refused them.
struct Blocked {
  std::string side;       // "source" or "target"
  std::string connector;  // the rule endpoint of that side
  std::string container;
  Time since;            // end of the run in which writes were first refused (this block)
  Time until;            // end of the back-off; writes are skipped in runs that begin before
  int64_t attempts = 0;  // refusals that set a back-off in this block
  Time tried;            // end of the run whose refusal set the current back-off
  int64_t count = 0;     // writes skipped or refused in the run that stored the record
  std::string error;     // text of the last refusal

  friend bool operator==(const Blocked&, const Blocked&) = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("side", &Blocked::side), json::Field("connector", &Blocked::connector),
                      json::Field("container", &Blocked::container), json::Field("since", &Blocked::since),
                      json::Field("until", &Blocked::until), json::Field("attempts", &Blocked::attempts),
                      json::Field("tried", &Blocked::tried, json::kOmitEmpty), json::Field("count", &Blocked::count),
                      json::Field("error", &Blocked::error));
};

// A plan the mass-change guard holds for the user.
struct Held {
  std::string fingerprint;
  std::string reason;  // its guard reason
  int64_t changes = 0;
  Time since;     // when it was first held
  Time declined;  // when the user declined it

  friend bool operator==(const Held&, const Held&) = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("fingerprint", &Held::fingerprint), json::Field("reason", &Held::reason),
                      json::Field("changes", &Held::changes), json::Field("since", &Held::since),
                      json::Field("declined", &Held::declined, json::kOmitEmpty));
};

// The persisted state of one rule.
struct RuleState {
  model::Endpoint source;  // the endpoints the links belong to
  model::Endpoint target;
  Links links;
  Time last_run;  // end of the last run that applied or failed at least one action
  int64_t last_failed = 0;
  Time last_checked;  // end of the last run that finished without a run-stopping error
  std::vector<Blocked> blocked;
  std::optional<Held> held;

  friend bool operator==(const RuleState&, const RuleState&) = default;

  // Both endpoints equal the rule's.
  bool Matches(const model::Rule& rule) const;
  // The link with exactly these ids, or null.
  const Link* FindLink(std::string_view source_id, std::string_view target_id) const {
    return links.Find(source_id, target_id);
  }
  void SetLink(Link l) { links.Set(std::move(l)); }
  size_t RemoveLink(std::string_view source_id, std::string_view target_id) {
    return links.Remove(source_id, target_id);
  }
  // Holds the plan: unchanged when the held plan has its fingerprint, otherwise a new record.
  void Hold(const RunPlan& plan, Time now);

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("source", &RuleState::source), json::Field("target", &RuleState::target),
      json::Field("links", &RuleState::links), json::Field("lastRun", &RuleState::last_run, json::kOmitEmpty),
      json::Field("lastFailed", &RuleState::last_failed, json::kOmitEmpty),
      json::Field("lastChecked", &RuleState::last_checked, json::kOmitEmpty),
      json::Field("blocked", &RuleState::blocked, json::kOmitEmpty),
      json::Field("held", &RuleState::held, json::kOmitEmpty));
};

// The state of every rule, as the state file holds it.
struct State {
  int64_t version = 1;
  std::map<std::string, RuleState> rules;  // by rule id

  friend bool operator==(const State&, const State&) = default;

  // The rule's state; a missing one, or one recorded for other endpoints, is replaced by a
  // fresh state holding only the rule's endpoints, so links never carry over to other
  // containers.
  RuleState& Rule(const model::Rule& rule);

  static constexpr auto kJsonFields = std::make_tuple(json::Field("version", &State::version),
                                                      json::Field("rules", &State::rules, json::kEmptyNotNull));
};

State NewState();

}  // namespace vn::pw::engine
