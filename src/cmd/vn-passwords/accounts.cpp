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

constexpr int64_t kMinPoll = 60;
constexpr int64_t kMaxPoll = 86400;

bool HasLineSpace(std::string_view s) { return s.find_first_of(" \t\r\n") != std::string_view::npos; }

// Whether bytes decoded from a token are JSON text; the decoded bytes are wiped either way.
bool DecodesToJSON(Result<Bytes> decoded) {
  if (!decoded) return false;
  bool ok = json::Valid(AsChars(*decoded));
  crypto::Wipe(*decoded);
  return ok;
}

bool UsesToken(const model::ConnectorConfig& c) {
  return c.kind == "1password-connect" || (c.kind == "1password" && c.op_auth == "service-account");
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
        if (DecodesToJSON(decode(rest))) return Error();
      }
    }
  }
  return Errorf(
      "this doesn't look like a 1Password service-account token (it starts with %q and is one long line; copy it "
      "from the token field, not the account name or ID)",
      kServiceAccountPrefix);
}

Error CheckConnectToken(std::string_view value) {
  size_t dot1 = value.find('.');
  size_t dot2 = dot1 == std::string_view::npos ? dot1 : value.find('.', dot1 + 1);
  bool three = dot2 != std::string_view::npos && value.find('.', dot2 + 1) == std::string_view::npos;
  if (three && !HasLineSpace(value)) {
    std::string_view head = value.substr(0, dot1);
    while (!head.empty() && head.back() == '=') head.remove_suffix(1);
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
    if (c.op_auth == "service-account") return token ? "" : "token";
    return status == "needsHuman" ? "touchId" : "";
  }
  if (c.kind == "bitwarden") {
    if (status != "locked") return "";
    return Contains(secrets_set, "clientId") && Contains(secrets_set, "clientSecret") ? "password" : "apiKey";
  }
  if (c.kind == "1password-connect") return token ? "" : "token";
  return status == "locked" ? "password" : "";
}

// ---- the App's accounts

std::vector<std::string> App::SecretsSet(const model::ConnectorConfig& c) {
  std::vector<std::string> out;
  for (std::string_view name : SettableSecrets(c.kind)) {
    auto v = secrets->Get(c.id, name);
    if (!v) continue;
    if (!v->empty()) out.emplace_back(name);
    crypto::Wipe(*v);
  }
  return out;
}

namespace {

// The local calendar date of t, written year-month-day.
std::string LocalDate(const Time& t) {
  time_t secs = static_cast<time_t>(t.Unix());
  struct tm tm {};
  if (::localtime_r(&secs, &tm) == nullptr) return "";
  return Sprintf("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

int64_t Lookup(const std::map<std::string, int64_t, std::less<>>& m, std::string_view id) {
  auto it = m.find(id);
  return it == m.end() ? 0 : it->second;
}

}  // namespace

int64_t App::RequestsToday(std::string_view id) {
  std::string today = LocalDate(clock.Now());
  if (today != req_day) {
    req_day = today;
    req_carry.clear();
    req_base.clear();
    for (const auto& [cid, conn] : conns) {
      if (auto* counter = dynamic_cast<model::RequestCounter*>(conn.get())) req_base[cid] = counter->Requests();
    }
  }
  if (auto it = conns.find(id); it != conns.end()) {
    if (auto* counter = dynamic_cast<model::RequestCounter*>(it->second.get()))
      return counter->Requests() + Lookup(req_carry, id) - Lookup(req_base, id);
  }
  if (auto it = req_carry.find(id); it != req_carry.end()) return it->second;
  return -1;
}

void App::DropConn(std::string_view id) {
  if (auto it = status_cache.find(id); it != status_cache.end()) status_cache.erase(it);
  auto it = conns.find(id);
  if (it == conns.end()) return;
  if (auto* counter = dynamic_cast<model::RequestCounter*>(it->second.get())) {
    RequestsToday(id);  // a new day starts first
    int64_t made = counter->Requests() - Lookup(req_base, id);
    req_carry[std::string(id)] += made;
    if (auto b = req_base.find(id); b != req_base.end()) req_base.erase(b);
  }
  conns.erase(it);
}

Error App::AddConnector(model::ConnectorConfig c) {
  if (!ValidConnectorID(c.id)) return Errorf("connector id must be 1-40 lowercase letters, digits or '-'");
  if (c.id == kOwnVaultID) return Errorf("connector id %q is reserved for the Vantrel vault", c.id);
  if (!registry::Registered(c.kind)) return Errorf("unknown connector kind %q", c.kind);
  for (const auto& existing : cfg.connectors)
    if (existing.id == c.id) return Errorf("connector %q already exists", c.id);
  if (c.label.empty()) c.label = c.id;
  VN_CHECK(ValidServer(c.bw_server));
  if (c.kind == "1password-connect") {
    if (c.connect_url.empty()) c.connect_url = std::string(kLocalConnectURL);
    VN_TRY(c.connect_url, Checks().connect_url(c.connect_url));
  }
  // A trial build: an account that can't even be built is not kept.
  VN_TRY(auto trial, registry::Open(c, secrets));
  trial.reset();
  auto connectors = cfg.connectors;
  connectors.push_back(std::move(c));
  return WriteConfig(std::move(connectors), cfg.rules, cfg.poll_seconds);
}

Error App::UpdateConnector(model::ConnectorConfig in) {
  auto found = std::find_if(cfg.connectors.begin(), cfg.connectors.end(),
                            [&](const model::ConnectorConfig& c) { return c.id == in.id; });
  if (found == cfg.connectors.end()) return Errorf("no connector %q in config", in.id);
  const model::ConnectorConfig old = *found;
  model::ConnectorConfig c = old;
  if (!in.kind.empty() && in.kind != old.kind) {
    auto onepassword = [](std::string_view k) { return k == "1password" || k == "1password-connect"; };
    if (!onepassword(old.kind) || !onepassword(in.kind))
      return Errorf("connector %q: the kind can't change (remove it and add a new account instead)", in.id);
    c.kind = in.kind;
  }
  if (!in.label.empty()) c.label = in.label;
  if (c.kind == "1password") {
    if (!in.op_auth.empty()) c.op_auth = in.op_auth;
    if (!in.op_account.empty()) c.op_account = in.op_account;
    if (c.op_auth.empty()) return Errorf("choose a 1Password sign-in method (desktop or service-account)");
    c.connect_url.clear();
  } else if (c.kind == "bitwarden") {
    VN_CHECK(ValidServer(in.bw_server));
    c.bw_server = in.bw_server;  // empty: back to Bitwarden's own server
  } else if (c.kind == "1password-connect") {
    c.op_auth.clear();
    if (!in.connect_url.empty()) c.connect_url = in.connect_url;
    if (c.connect_url.empty()) c.connect_url = std::string(kLocalConnectURL);
    VN_TRY(c.connect_url, Checks().connect_url(c.connect_url));
  } else if (c.kind == "keepass") {
    if (!in.keepass_file.empty()) {
      c.keepass_file = in.keepass_file;
      c.keepass_key_file = in.keepass_key_file;
    }
  }
  VN_TRY(auto trial, registry::Open(c, secrets));
  trial.reset();
  auto connectors = cfg.connectors;
  for (auto& e : connectors)
    if (e.id == c.id) e = c;
  VN_CHECK(WriteConfig(std::move(connectors), cfg.rules, cfg.poll_seconds));
  DropConn(c.id);
  // A token belongs to the way the account signed in; another way needs another token.
  if (UsesToken(old) && (c.kind != old.kind || c.op_auth != old.op_auth)) {
    if (Error err = secrets->Delete(c.id, "token"))
      return Errorf("switched, but the old token couldn't be deleted from the Keychain: %w", err);
  }
  return Error();
}

Error App::RemoveConnector(const Context& ctx, std::string_view id) {
  auto found = std::find_if(cfg.connectors.begin(), cfg.connectors.end(),
                            [&](const model::ConnectorConfig& c) { return c.id == id; });
  if (found == cfg.connectors.end()) return Errorf("no connector %q in config", id);
  const model::ConnectorConfig c = *found;
  for (const auto& r : cfg.rules) {
    if (r.source.connector == id || r.target.connector == id)
      return Errorf("rule %q uses connector %q; remove the rule first", r.name, id);
  }
  std::vector<Error> failures;
  if (c.kind == "bitwarden") {
    if (auto client_id = secrets->Get(id, "clientId")) {
      crypto::Wipe(*client_id);
      if (auto conn = Connector(id)) {
        if (auto* out = dynamic_cast<model::LogoutConnector*>(conn->get()))
          IgnoreError(out->Logout(ctx), "the account is removed whether or not the sign-out worked");
      }
    }
  }
  if (c.kind == "keepass") failures.push_back(RemoveKeepassBackups(id));
  for (std::string_view name : StoredSecrets(c.kind)) failures.push_back(secrets->Delete(id, name));
  std::vector<model::ConnectorConfig> connectors;
  for (const auto& e : cfg.connectors)
    if (e.id != id) connectors.push_back(e);
  DropConn(id);
  VN_CHECK(WriteConfig(std::move(connectors), cfg.rules, cfg.poll_seconds));
  return Join(std::move(failures));
}

Error App::SetSecret(std::string_view id, std::string_view name, std::string_view value) {
  VN_TRY(model::ConnectorConfig c, ConnectorConfigOf(id));
  const auto& settable = SettableSecrets(c.kind);
  if (std::find(settable.begin(), settable.end(), name) == settable.end())
    return Errorf("secret %q can't be set for a %s connector", name, c.kind);
  value = model::TrimSpace(value);
  if (value.empty() || value.size() > kMaxSecret) return Errorf("secret %q: value is empty or too long", name);
  if (name == "token" && c.kind == "1password") VN_CHECK(CheckOPToken(value));
  if (name == "token" && c.kind == "1password-connect") VN_CHECK(CheckConnectToken(value));
  VN_CHECK(secrets->Set(id, name, value));
  DropConn(id);
  return Error();
}

Error App::BwLogin(const Context& ctx, std::string_view id) {
  VN_TRY(auto conn, Connector(id));
  auto* login = dynamic_cast<model::LoginConnector*>(conn.get());
  if (login == nullptr) return Errorf("connector %q has no API-key login", id);
  auto client_id = secrets->Get(id, "clientId");
  auto client_secret = secrets->Get(id, "clientSecret");
  Error err;
  if (client_id && client_secret)
    err = login->Login(ctx, *client_id, *client_secret);
  else
    err = Errorf("connector %q: set clientId and clientSecret first", id);
  for (auto* r : {&client_id, &client_secret}) {
    if (*r) crypto::Wipe(**r);
  }
  return err;
}

Error App::SetPollSeconds(int64_t seconds) {
  if (seconds < kMinPoll || seconds > kMaxPoll)
    return Errorf("poll interval must be %d-%d seconds", kMinPoll, kMaxPoll);
  return WriteConfig(cfg.connectors, cfg.rules, seconds);
}

}  // namespace vn::pw::service
