#include "cmd/vn-passwords/accounts.h"
#include "cmd/vn-passwords/command.h"
#include "pw/connector/onepassword-connect/address.h"
#include "pw/connector/onepassword-connect/connector.h"
#include "pw/connector/onepassword/access.h"
#include "pw/connector/onepassword/connector.h"

namespace vn::pw::service {

void RegisterAll() {
  onepassword::RegisterOnePassword();
  Checks().onepassword_app = [] { return onepassword::DesktopAppInstalled(); };
  opconnect::RegisterConnect();
  Checks().connect_url = [](std::string_view url) { return opconnect::ValidateURL(url); };
}

}  // namespace vn::pw::service
