#include "settings/passwords_panes.h"

#include "model/passwords_model.h"
#include "settings/rule_editor_view.h"
#include "settings/rules_pane.h"

namespace vn::app {

namespace {
// The context's model as the views that keep it hold it. The detail area lives inside the window
// that was given the model, and the model outlives every window, so this pointer owns nothing.
std::shared_ptr<PasswordsModel> Held(SettingsContext& ctx) {
  return std::shared_ptr<PasswordsModel>(std::shared_ptr<PasswordsModel>(), &ctx.passwords);
}
}  // namespace

DetailPane* PasswordsPanes::Make(const DetailPlan& plan, const PaneInput& input, SettingsContext& ctx) {
  switch (plan.pane) {
    case SettingsPane::Kind::kRules:
      return new RulesPane(ctx, Held(ctx));
    case SettingsPane::Kind::kRule:
    case SettingsPane::Kind::kNewRule:
      if (input.rule) return new RuleDetail(Held(ctx), *input.rule, plan.pane == SettingsPane::Kind::kNewRule);
      break;
    default:
      break;
  }
  return placeholders_.Make(plan, input, ctx);
}

}  // namespace vn::app
