/*
 * Derives what a preview shows from a decoded plan, namely action symbols, the number of changes
 * and the listed actions, by matching kind text exactly and leaving the plan unaltered.
 */
#include "pwlink/run_plan.h"

#include <limits>

namespace vn::app {

std::string_view PlanAction::Symbol() const {
  if (kind == "create") return "plus.circle.fill";
  if (kind == "update") return "pencil.circle.fill";
  if (kind == "trash") return "trash.circle.fill";
  if (kind == "archive") return "archivebox.circle.fill";
  if (kind == "conflictCopy") return "doc.on.doc.fill";
  if (kind == "skip") return "minus.circle";
  return "link.circle";
}

int64_t RunPlan::ChangeCount() const {
  if (!counts) return 0;
  int64_t sum = 0;
  for (const auto& [kind, n] : *counts) {
    if (kind == "skip" || kind == "link" || kind == "unlink") continue;
    if (__builtin_add_overflow(sum, n, &sum)) {
      // Overflow needs both operands of one sign, so the sign of n tells which limit was passed;
      // the builtin has already stored the wrapped sum, which this replaces.
      sum = n > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
  }
  return sum;
}

std::vector<PlanAction> RunPlan::VisibleActions() const {
  std::vector<PlanAction> out;
  if (!actions) return out;
  for (const PlanAction& a : *actions) {
    if (a.kind != "link" && a.kind != "unlink") out.push_back(a);
  }
  return out;
}

}  // namespace vn::app
