// The device identity the application keeps and hands back with "unlock": the account, the
// device's private keys and its collections. JSON: {"Account", "Keys": {"sign", "kem"},
// "Collections"}.
#pragma once

#include "client/client.h"

namespace vn::mac {

using Identity = client::Device;

}  // namespace vn::mac
