// How an account looks in the lists: its colour by kind and its short state text. Pure
// functions of the account; the views turn the colour into a palette colour.
#pragma once

#include <string>

#include "pwlink/records.h"

namespace vn::app {

// An account's colour: an sRGB triple (opaque), or one of two colours the views own.
struct AccountTint {
  enum class Kind { kRgb, kBrandBlue, kPurple };
  Kind kind = Kind::kRgb;
  double red = 0, green = 0, blue = 0;  // only for kRgb
  friend bool operator==(const AccountTint&, const AccountTint&) = default;
};

// By the account's kind: Bitwarden, 1Password (either way in), the own vault (the brand blue),
// KeePass; purple for any other kind.
AccountTint TintOf(const ConnectorStatus& account);

// "Unlocked", what it needs by its action, else by its status ("Locked", "Needs you to unlock
// it", "Error").
std::string StateText(const ConnectorStatus& account);

}  // namespace vn::app
