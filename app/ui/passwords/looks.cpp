/*
 * Maps the model's colour roles and tints to palette colours, and ties a redraw callback to the
 * model for the lifetime of a ModelWatch.
 */
#include "ui/passwords/looks.h"

#include "brand/brand.h"
#include "model/passwords_model.h"

namespace vn::app {

QColor ColourOf(HealthColour role) {
  switch (role) {
    case HealthColour::kGreen:
      return brand::Green();
    case HealthColour::kOrange:
      return brand::Orange();
    case HealthColour::kRed:
      return brand::Red();
    case HealthColour::kSecondary:
      return brand::Secondary();
    case HealthColour::kAccent:
      return brand::Accent();
  }
  // A role that matches no case ends up as secondary.
  return brand::Secondary();
}

QColor ColourOf(Health health) { return ColourOf(HealthColourOf(health)); }

QColor ColourOf(const AccountTint& tint) {
  switch (tint.kind) {
    case AccountTint::Kind::kBrandBlue:
      return brand::Blue();
    case AccountTint::Kind::kPurple:
      return brand::Purple();
    case AccountTint::Kind::kRgb:
      break;
  }
  return QColor::fromRgbF(static_cast<float>(tint.red), static_cast<float>(tint.green), static_cast<float>(tint.blue));
}

ModelWatch::ModelWatch(std::shared_ptr<PasswordsModel> model, std::function<void()> redraw)
    : model_(std::move(model)), key_(model_->changes.OnChanged(std::move(redraw))) {}

// The body runs before the members are destroyed, so model_ is still there to take the listener
// off.
ModelWatch::~ModelWatch() { model_->changes.RemoveListener(key_); }

}  // namespace vn::app
