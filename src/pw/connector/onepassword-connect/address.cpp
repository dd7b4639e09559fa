/*
 * Turns the configured Connect address into one normal form, or into an error the user can read.
 * ValidateURL parses the trimmed text, then checks some parts on the raw text, and uses the
 * loopback test to decide whether plain http is acceptable.
 */
#include "pw/connector/onepassword-connect/address.h"

#include "base/url.h"
#include "pw/model/text.h"
#include "pw/model/url.h"

namespace vn::pw::opconnect {

// The `vn::` qualifier matters: without it the function would call itself without end.
bool IsLoopbackHost(std::string_view host) { return vn::IsLoopbackHost(host); }

bool IsLoopback(std::string_view address) {
  auto u = model::ParseURL(address);
  if (!u) return false;
  return IsLoopbackHost(u->Hostname());
}

Result<std::string> ValidateURL(std::string_view text) {
  std::string_view t = model::TrimSpace(text);
  if (t.empty()) return Unexpected(Errorf("1password-connect: connectURL is required, e.g. %s", kDefaultURL));
  const Error plain = Errorf("1password-connect: connectURL must be a plain http(s) URL, e.g. %s", kDefaultURL);
  auto u = model::ParseURL(t);
  if (!u || u->host.empty() || t.find_first_of("?#") != std::string_view::npos) return Unexpected(plain);
  // User information, even empty ("http://@host"), sits before an "@" in the authority.
  std::string_view rest = t.substr(t.find("://") + 3);
  if (rest.substr(0, rest.find('/')).find('@') != std::string_view::npos) return Unexpected(plain);
  if (u->scheme == "http") {
    if (!IsLoopbackHost(u->Hostname())) {
      return Unexpected(
          Errorf("1password-connect: use https for a Connect server on another machine (plain http is only allowed on "
                 "127.0.0.1/localhost)"));
    }
  } else if (u->scheme != "https") {
    return Unexpected(Errorf("1password-connect: connectURL must start with http:// or https://"));
  }
  std::string path = u->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return u->scheme + "://" + u->host + path;
}

}  // namespace vn::pw::opconnect
