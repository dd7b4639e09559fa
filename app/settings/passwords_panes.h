// The detail area's panes as far as they are built: the rules list, a rule's page and a new
// rule's page; every other destination is still a placeholder.
#pragma once

#include "settings/settings_detail_view.h"

namespace vn::app {

class PasswordsPanes final : public PaneFactory {
 public:
  DetailPane* Make(const DetailPlan& plan, const PaneInput& input, SettingsContext& ctx) override;

 private:
  PlaceholderPanes placeholders_;
};

}  // namespace vn::app
