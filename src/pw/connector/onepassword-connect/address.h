// The address of a Connect server: plain http only to this machine, https anywhere.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vn::pw::opconnect {

// Where the local Connect server listens.
inline constexpr std::string_view kDefaultURL = "http://127.0.0.1:18080";

// The configured address checked and normalised: white space around it and trailing "/" removed,
// scheme in lower case. Refused: blank text; text that is not a URL, has no host, or carries user
// information, a query or a fragment; plain http to a host other than a loopback one; any scheme
// but http and https. Each refusal is a sentence for the user.
Result<std::string> ValidateURL(std::string_view text);

// Whether the address (a URL) names a loopback host: "localhost" in any case, or an IPv4
// address in 127.0.0.0/8, or ::1, or an IPv4 loopback address written in IPv6 form
// (::ffff:127.x.x.x, which reaches the same interface). Names that merely resolve to a loopback
// address do not count; an address that does not parse is false.
bool IsLoopback(std::string_view address);
// The same for a host name without port or brackets.
bool IsLoopbackHost(std::string_view host);

}  // namespace vn::pw::opconnect
