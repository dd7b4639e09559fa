/*
 * Answers questions about planned actions and completes a plan once its actions are known.
 * FinishPlan tallies the actions by kind, hashes them into the fingerprint and checks the update
 * and removal totals against the guard limits. It must run after the last action is added, because
 * nothing here updates those results later.
 */
#include "pw/engine/plan.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/crypto/crypto.h"

namespace vn::pw::engine {

bool Action::Writes() const {
  return kind == kCreate || kind == kUpdate || kind == kConflictCopy || kind == kTrash || kind == kArchive;
}

bool Action::Removes() const { return kind == kTrash || kind == kArchive; }

int64_t RunPlan::Changes() const {
  return std::count_if(actions.begin(), actions.end(), [](const Action& a) { return a.kind != kSkip; });
}

std::string HashHex(const model::Item& item) { return HexEncode(item.Hash()); }

bool ChangedSince(const model::Item& item, std::string_view current_hash, std::string_view stored_hash) {
  if (current_hash == stored_hash) return false;
  // The legacy hash is worked out only after the current one has failed to match, and only for
  // items that have foreign fields.
  if (item.HasForeignFields()) return HexEncode(item.LegacyHash()) != stored_hash;
  return true;
}

std::string Fingerprint(const std::vector<Action>& actions, model::Meta meta) {
  crypto::Sha256Hasher h;
  std::string line;
  for (const Action& a : actions) {
    line.clear();
    line += std::to_string(a.group);
    for (const std::string* s : {&a.kind, &a.side, &a.source_id, &a.target_id}) {
      line += '|';
      line += *s;
    }
    // Reasons, display titles and the confirm flag stay out of the line, so rewording them leaves
    // the fingerprint as it was. Action order does matter.
    line += '|';
    if (a.content) {
      line += HashHex(*a.content);
      line += a.content->MetaKey(meta);
      line += a.content->title;
    }
    line += '\n';
    h.Update(AsBytes(line));
  }
  auto digest = h.Final();
  return HexEncode(ByteView(digest.data(), 8));
}

void FinishPlan(RunPlan& plan, const GuardLimits& limits) {
  plan.counts.clear();
  int64_t source_changes = 0, target_changes = 0;
  for (const Action& a : plan.actions) {
    plan.counts[a.kind]++;
    // Creates, conflict copies and additive updates don't count, since they neither replace nor
    // remove content.
    bool counted = (a.kind == kUpdate && !a.additive) || a.Removes();
    if (counted) (a.side == kSource ? source_changes : target_changes)++;
  }
  plan.fingerprint = Fingerprint(plan.actions, plan.meta);

  std::vector<std::string> reasons;
  if (source_changes + target_changes > limits.max_total) {
    reasons.push_back(
        Sprintf("%d items would be updated or removed (limit %d)", source_changes + target_changes, limits.max_total));
  }
  const struct {
    int64_t n, c;
    std::string_view side;
  } sides[] = {{source_changes, plan.source_count, kSource}, {target_changes, plan.target_count, kTarget}};
  for (const auto& s : sides) {
    // With the default limits, 2 changes among 10 items trip the guard (2 > 1.0), 2 among 25 don't
    // (2 < 2.5), and a single change never does.
    if (s.n >= limits.min_per_side && static_cast<double>(s.n) > static_cast<double>(s.c) * limits.max_fraction) {
      reasons.push_back(Sprintf("%d of %d %s items would be updated or removed (limit %.0f%%)", s.n, s.c, s.side,
                                100 * limits.max_fraction));
    }
  }
  plan.needs_approval = !reasons.empty();
  plan.guard_reason.clear();
  for (size_t i = 0; i < reasons.size(); i++) {
    if (i) plan.guard_reason += "; ";
    plan.guard_reason += reasons[i];
  }
}

}  // namespace vn::pw::engine
