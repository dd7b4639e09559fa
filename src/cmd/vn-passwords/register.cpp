/*
 * Registers the connector kinds and fills the function slots of Checks() with lambdas over the
 * connectors' own code, so a caller of Checks() needs none of the connector headers included here.
 */
#include "cmd/vn-passwords/accounts.h"
#include "cmd/vn-passwords/command.h"
#include "cmd/vn-passwords/keepass.h"
#include "pw/connector/bitwarden/connector.h"
#include "pw/connector/keepass/keepass.h"
#include "pw/connector/onepassword-connect/address.h"
#include "pw/connector/onepassword-connect/connector.h"
#include "pw/connector/onepassword/access.h"
#include "pw/connector/onepassword/connector.h"

namespace vn::pw::service {

void RegisterAll(FileSystem& fs) {
  onepassword::RegisterOnePassword();
  bitwarden::RegisterBitwarden();
  Checks().onepassword_app = [] { return onepassword::DesktopAppInstalled(); };
  Checks().find_bw_cli = [] { return bitwarden::ErrorOf(bitwarden::FindCLI()); };
  opconnect::RegisterConnect();
  Checks().connect_url = [](std::string_view url) { return opconnect::ValidateURL(url); };
  keepass::RegisterKeePass(fs);
  // An error counts as a KeePass file error exactly when KeepassAction has an action for it.
  Checks().keepass_file_error = [](const Error& err) { return !KeepassAction(err).empty(); };
}

}  // namespace vn::pw::service
