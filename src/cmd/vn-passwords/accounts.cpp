// Connector accounts: adding, changing and removing them with their secrets, the checks of
// what the user types for them, Bitwarden's API-key sign-in, the poll interval, and the count of
// each account's requests of the day.
#include "cmd/vn-passwords/accounts.h"

#include <time.h>

#include <algorithm>

#include "base/bytes.h"
#include "base/crypto/secret.h"
#include "base/json/json.h"
#include "cmd/vn-passwords/app.h"
#include "pw/model/operations.h"
#include "pw/model/text.h"
#include "pw/model/url.h"
#include "pw/registry/registry.h"

namespace vn::pw::service {

namespace {

// Both token checks refuse inner whitespace before any decoding, so a token pasted with a line
// break is turned down at once.
bool HasLineSpace(std::string_view s) { return s.find_first_of(" \t\r\n") != std::string_view::npos; }

// Whether bytes decoded from a token are JSON text; the decoded bytes are wiped either way.
bool DecodesToJSON(Result<Bytes> decoded) {
  if (!decoded) return false;
  bool ok = json::Valid(AsChars(*decoded));
  // The wipe comes after the JSON check because json::Valid reads these same bytes through a view.
  crypto::Wipe(*decoded);
  return ok;
}

bool Contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

KindChecks DefaultChecks() {
  KindChecks k;
  k.find_bw_cli = [] {
    return model::Mark(Errorf("Bitwarden CLI (bw) not found. Install it, then try again."), model::ErrNotInstalled);
  };
  k.onepassword_app = [] { return false; };
  k.connect_url = [](std::string_view url) -> Result<std::string> { return std::string(url); };
  k.keepass_file_error = [](const Error&) { return false; };
  return k;
}

}  // namespace

KindChecks& Checks() {
  // Built with the defaults on the first call. Callers get a reference to this one object, so a
  // member set through it replaces the default for every later caller.
  static KindChecks checks = DefaultChecks();
  return checks;
}

Error ValidServer(std::string_view address) {
  if (address.empty()) return Error();
  auto u = model::ParseURL(address);
  if (u && (u->scheme == "http" || u->scheme == "https") && !u->host.empty()) return Error();
  return Errorf("server must be an http(s) URL, e.g. https://vault.example.com");
}

Error CheckOPToken(std::string_view value) {
  if (value.starts_with(kServiceAccountPrefix)) {
    std::string_view rest = value.substr(kServiceAccountPrefix.size());
    if (!HasLineSpace(rest)) {
      // The alphabets 1Password's tokens have been seen in, most likely first.
      for (auto decode : {RawBase64URLDecode, Base64URLDecode, RawBase64Decode, Base64Decode}) {
        // Text can decode under the wrong alphabet and give bytes that aren't JSON, so a failed
        // try moves on to the next alphabet instead of refusing the token.
        if (DecodesToJSON(decode(rest))) return Error();
      }
    }
  }
  // The message quotes the expected prefix and never what was typed, which may be a real secret.
  return Errorf(
      "this doesn't look like a 1Password service-account token (it starts with %q and is one long line; copy it "
      "from the token field, not the account name or ID)",
      kServiceAccountPrefix);
}

Error CheckConnectToken(std::string_view value) {
  size_t dot1 = value.find('.');
  size_t dot2 = dot1 == std::string_view::npos ? dot1 : value.find('.', dot1 + 1);
  // For "a.b.c" dot1 is 1, dot2 is 3 and no third dot follows, so three is true. "a.b" leaves dot2
  // at npos, and "a.b.c.d" has a third dot; both are refused.
  bool three = dot2 != std::string_view::npos && value.find('.', dot2 + 1) == std::string_view::npos;
  if (three && !HasLineSpace(value)) {
    std::string_view head = value.substr(0, dot1);
    while (!head.empty() && head.back() == '=') head.remove_suffix(1);
    // Padding is stripped first so that the unpadded decoder takes the part: "e30=" becomes "e30",
    // which decodes to {}. The other two parts are counted but not decoded.
    if (DecodesToJSON(RawBase64URLDecode(head))) return Error();
  }
  return Errorf(
      "this doesn't look like a 1Password Connect access token (a long single line starting with \"eyJ\"; a "
      "service-account token starting with %q won't work here)",
      kServiceAccountPrefix);
}

std::string SetupAction(std::string_view status, const std::vector<std::string>& secrets_set,
                        const model::ConnectorConfig& c) {
  if (status == "ok") return "";
  bool token = Contains(secrets_set, "token");
  if (c.kind == "1password") {
    // A service account whose token is already stored gets no action even when its status isn't
    // "ok".
    if (c.op_auth == "service-account") return token ? "" : "token";
    return status == "needsHuman" ? "touchId" : "";
  }
  if (c.kind == "bitwarden") {
    if (status != "locked") return "";
    // Both halves of the API key must be stored before the password is asked for; with just one of
    // them the answer is still "apiKey".
    return Contains(secrets_set, "clientId") && Contains(secrets_set, "clientSecret") ? "password" : "apiKey";
  }
  if (c.kind == "1password-connect") return token ? "" : "token";
  return status == "locked" ? "password" : "";
}

}  // namespace vn::pw::service
