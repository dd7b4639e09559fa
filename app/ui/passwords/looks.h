// The model's colour roles as palette colours, and a view's hold on the passwords model: a
// redraw after every event-loop turn in which the model changed.
#pragma once

#include <QColor>
#include <cstdint>
#include <functional>
#include <memory>

#include "model/passwords_health.h"
#include "model/passwords_side.h"

namespace vn::app {

class PasswordsModel;

// Green, orange and red are the standard colours, secondary the secondary text, accent the
// palette's highlight (brand/brand.h).
QColor ColourOf(HealthColour role);
QColor ColourOf(Health health);
// An account's colour: its sRGB triple, the brand blue or the standard purple.
QColor ColourOf(const AccountTint& tint);

// Runs `redraw` once after each turn in which the model changed anything (the model's change
// batch), for as long as it lives; it keeps the model alive meanwhile.
class ModelWatch {
 public:
  ModelWatch(std::shared_ptr<PasswordsModel> model, std::function<void()> redraw);
  ~ModelWatch();
  ModelWatch(const ModelWatch&) = delete;
  ModelWatch& operator=(const ModelWatch&) = delete;
  const PasswordsModel& model() const { return *model_; }

 private:
  std::shared_ptr<PasswordsModel> model_;
  uint64_t key_;
};

}  // namespace vn::app
