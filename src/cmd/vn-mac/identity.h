// The device identity the application keeps and hands back with "unlock": the account, the
// device's private keys and its collections. JSON: {"Account", "Keys": {"sign", "kem"},
// "Collections"}.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "member/device.h"

namespace vn::mac {

struct Identity {
  std::string Account;
  member::DeviceKeys Keys;
  std::vector<std::string> Collections;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("Account", &Identity::Account), json::Field("Keys", &Identity::Keys),
                      json::Field("Collections", &Identity::Collections));
};

}  // namespace vn::mac
