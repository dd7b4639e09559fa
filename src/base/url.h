// The one check both service programs make of the account server's address (a URL with a host),
// and what counts as this machine for plain HTTP.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vn {

inline const Sentinel ErrBadAddress{"url: invalid address"};

// The host part of a URL (with its port when one is given). Fails with ErrBadAddress for text
// that is not a URL, and for one without a host ("bare", "/path", "https:x").
Result<std::string> URLHost(std::string_view url);

// Whether a host name (without port or brackets) is this machine: "localhost" in any letter
// case, an IPv4 address in 127.0.0.0/8, ::1, or an IPv4 loopback address in IPv6 form
// (::ffff:127.x.x.x, which reaches the same interface). Names that merely resolve to a loopback
// address do not count, nor do shortened IPv4 forms ("127.1").
bool IsLoopbackHost(std::string_view host);

}  // namespace vn
