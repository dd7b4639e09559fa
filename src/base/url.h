// The one check both service programs make of the account server's address: a URL with a host.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vn {

inline const Sentinel ErrBadAddress{"url: invalid address"};

// The host part of a URL (with its port when one is given). Fails with ErrBadAddress for text
// that is not a URL, and for one without a host ("bare", "/path", "https:x").
Result<std::string> URLHost(std::string_view url);

}  // namespace vn
