// A small URL splitter for the two places items need one: the host of a login's first address
// and the parameters of an otpauth address. It accepts and refuses what common URL parsers
// accept and refuse (control characters, a bad port, a bad percent escape, characters that
// cannot stand in a host name), and splits a text into its parts without normalising them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vn::pw::model {

inline const Sentinel ErrBadURL{"url: invalid address"};

struct URL {
  std::string scheme;     // lower case; empty for a relative reference
  std::string opaque;     // what follows "scheme:" when it does not begin with "/"
  std::string userinfo;   // unescaped
  std::string host;       // unescaped, with the port and with the brackets of an IPv6 literal
  std::string path;       // unescaped
  std::string raw_query;  // as written, without the "?"
  std::string fragment;   // unescaped

  // The host without port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The first value of the query parameter key, unescaped; nullopt when absent. Pairs that do
  // not decode (bad escapes, a ';') are passed over.
  std::optional<std::string> QueryFirst(std::string_view key) const;
};

// Splits s, or fails with ErrBadURL.
Result<URL> ParseURL(std::string_view s);

// s escaped byte by byte for one path segment of an address: letters, digits and
// "-._~$&+:=@" stay, a space is "%20", every other byte "%XX" in upper-case hex. (The labels
// of otpauth addresses are written this way.)
std::string EscapePathSegment(std::string_view s);
// s escaped for one query component: letters, digits and "-._~" stay, a space is "+", every
// other byte "%XX" in upper-case hex.
std::string EscapeQueryComponent(std::string_view s);

}  // namespace vn::pw::model
