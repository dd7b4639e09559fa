// The accounts' connectors: building and keeping them, the changes to the accounts the user
// makes, their status rows with the memory of each account's last health check, and the names
// of their containers.
#include "cmd/vn-passwords/connectors.h"

#include <time.h>

#include <algorithm>
#include <chrono>

#include "base/crypto/secret.h"
#include "cmd/vn-passwords/accounts.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/keepass.h"
#include "cmd/vn-passwords/vault.h"
#include "pw/connector/vantrel/vantrel.h"
#include "pw/model/operations.h"
#include "pw/model/text.h"
#include "pw/registry/registry.h"

namespace vn::pw::service {

namespace {

// A health check's answer, good or bad, is reused while it is younger than this; at exactly 30
// seconds the account is asked again.
constexpr auto kStatusFresh = std::chrono::seconds(30);

// Whether the account signs in with a token.
bool UsesToken(const model::ConnectorConfig& c) {
  // A "1password" account with any other sign-in method has no token of its own here; Update
  // relies on this to decide whether a stored token has gone stale.
  return c.kind == "1password-connect" || (c.kind == "1password" && c.op_auth == "service-account");
}

}  // namespace

// The vault's own entry is looked up apart from the configured list. The result is a copy, so it
// stays valid when WriteConfig replaces that list.
Result<model::ConnectorConfig> Connectors::ConfigOf(std::string_view id) const {
  if (id == kOwnVaultID) {
    if (auto own = app_.vault.Config()) return *own;
  }
  for (const auto& c : app_.settings.config().connectors)
    if (c.id == id) return c;
  return Unexpected(Errorf("no connector %q in config", id));
}

// Built connectors are kept in conns_ and handed out again until Drop removes them. A failed build
// is not kept, so the next call tries afresh. The own vault branches off early because it is not
// opened through the registry.
Result<std::shared_ptr<model::Connector>> Connectors::Get(std::string_view id) {
  if (auto it = conns_.find(id); it != conns_.end()) return it->second;
  if (id == kOwnVaultID) return OwnVaultConnector();
  VN_TRY(model::ConnectorConfig c, ConfigOf(id));
  VN_TRY(std::shared_ptr<model::Connector> conn, registry::Open(c, app_.settings.secrets()));
  // Files of the connector's own live in the service's data folder, so turning passwords off
  // finds them whatever --dir says.
  if (auto* folder = dynamic_cast<model::DataFolderConnector*>(conn.get()))
    folder->SetDataFolder(app_.settings.store()->Dir());
  if (auto* at_rest = dynamic_cast<model::AtRestConnector*>(conn.get())) {
    // Files the connector keeps at rest are sealed with the store's current key.
    auto seal = [this](ByteView data, std::string_view name) { return app_.settings.store()->SealBytes(data, name); };
    auto open = [this](ByteView data, std::string_view name) { return app_.settings.store()->OpenBytes(data, name); };
    // A refusal here is only logged; the connector is still kept and returned.
    if (Error err = at_rest->SetAtRest(seal, open))
      app_.log.Printf("%s: keeping files sealed: %s", c.id, err.Message());
  }
  if (auto* backed = dynamic_cast<model::BackupConnector*>(conn.get())) {
    // The id is captured by value because c ends with this call, while the callback lives as long
    // as the connector.
    backed->SetBackup([this, id = c.id](ByteView file) { return KeepassBackup(id, file); });
  }
  // Stored only after the folder, sealing and backup hooks are in place, so a later Get never
  // returns a connector without them.
  conns_.emplace(c.id, conn);
  return conn;
}

// Falls back to the id when the account is unknown or has no label, so messages always have
// something to show.
std::string Connectors::Label(std::string_view id) const {
  auto c = ConfigOf(id);
  if (c && !c->label.empty()) return c->label;
  return std::string(id);
}

Result<std::pair<std::shared_ptr<model::Connector>, std::shared_ptr<model::Connector>>> Connectors::Endpoints(
    const model::Rule& rule) {
  // The shared pointers keep both ends alive for the caller even if Drop takes them out of conns_
  // meanwhile.
  VN_TRY(auto source, Get(rule.source.connector));
  VN_TRY(auto target, Get(rule.target.connector));
  return std::make_pair(std::move(source), std::move(target));
}

Error Connectors::Unlock(const Context& ctx, std::string_view id, std::string_view password) {
  VN_TRY(auto conn, Get(id));
  // This interface is tried first, so a connector that has it ignores any password passed in.
  if (auto* u = dynamic_cast<model::UnlockConnector*>(conn.get())) return u->Unlock(ctx);
  if (auto* u = dynamic_cast<model::PasswordUnlockConnector*>(conn.get())) {
    if (password.empty()) return Errorf("connector %q needs a password to unlock", id);
    return u->Unlock(ctx, password);
  }
  return Errorf("connector %q can't be unlocked from here", id);
}

// Gives names only, never values: each value is read just to see whether it is empty, then wiped.
// A secret that can't be read counts as not set.
std::vector<std::string> Connectors::SecretsSet(const model::ConnectorConfig& c) {
  std::vector<std::string> out;
  for (std::string_view name : SettableSecrets(c.kind)) {
    auto v = app_.settings.secrets()->Get(c.id, name);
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
  // tm_year counts from 1900 and tm_mon from 0, so 126, 0 and 5 give 2026-01-05.
  return Sprintf("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// A missing entry reads as 0, which lets the request sums treat "no base" and "no carry" as
// nothing to subtract or add.
int64_t Lookup(const std::map<std::string, int64_t, std::less<>>& m, std::string_view id) {
  auto it = m.find(id);
  return it == m.end() ? 0 : it->second;
}

}  // namespace

// Today's count is the connector's running counter, less its value when the day began (base), plus
// what dropped connectors of the same id made today (carry). With a counter of 40 at the day's
// start and 45 now, the answer is 45 + 0 - 40 = 5. If it is then dropped and its successor has
// made 3, the answer is 3 + 5 - 0 = 8. An account with nothing to count gives -1.
int64_t Connectors::RequestsToday(std::string_view id) {
  std::string today = LocalDate(app_.clock.Now());
  if (today != req_day_) {
    req_day_ = today;
    req_carry_.clear();
    req_base_.clear();
    // Connectors built before the day changed keep counting, so their present counters become the
    // new zero point. Those built later have no base and count from 0.
    for (const auto& [cid, conn] : conns_) {
      if (auto* counter = dynamic_cast<model::RequestCounter*>(conn.get())) req_base_[cid] = counter->Requests();
    }
  }
  if (auto it = conns_.find(id); it != conns_.end()) {
    if (auto* counter = dynamic_cast<model::RequestCounter*>(it->second.get()))
      return counter->Requests() + Lookup(req_carry_, id) - Lookup(req_base_, id);
  }
  // Reached when the account is not built now but made requests earlier today.
  if (auto it = req_carry_.find(id); it != req_carry_.end()) return it->second;
  return -1;
}

// Forgets the built connector and its cached status, so the next Get builds from the current
// config and secrets. Today's request count survives in req_carry_.
void Connectors::Drop(std::string_view id) {
  if (auto it = status_cache_.find(id); it != status_cache_.end()) status_cache_.erase(it);
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  if (auto* counter = dynamic_cast<model::RequestCounter*>(it->second.get())) {
    // Called for its side effect: on a new day it clears the carry and resets the bases. Reading
    // the base before that would add yesterday's requests to today's carry.
    RequestsToday(id);  // a new day starts first
    int64_t made = counter->Requests() - Lookup(req_base_, id);
    req_carry_[std::string(id)] += made;
    // The base belongs to this object's counter; left behind, it would be subtracted from the next
    // connector's count. It is erased through the iterator because erasing a map entry by
    // string_view key needs C++23.
    if (auto b = req_base_.find(id); b != req_base_.end()) req_base_.erase(b);
  }
  // Only this table's reference goes; a caller still holding the shared pointer can finish with
  // it.
  conns_.erase(it);
}

// All checks and the trial build come before WriteConfig, so a refused account leaves the config
// as it was.
Error Connectors::Add(model::ConnectorConfig c) {
  if (!ValidConnectorID(c.id)) return Errorf("connector id must be 1-40 lowercase letters, digits or '-'");
  if (c.id == kOwnVaultID) return Errorf("connector id %q is reserved for the Vantrel vault", c.id);
  if (!registry::Registered(c.kind)) return Errorf("unknown connector kind %q", c.kind);
  for (const auto& existing : app_.settings.config().connectors)
    if (existing.id == c.id) return Errorf("connector %q already exists", c.id);
  if (c.label.empty()) c.label = c.id;
  VN_CHECK(ValidServer(c.bw_server));
  if (c.kind == "1password-connect") {
    if (c.connect_url.empty()) c.connect_url = std::string(kLocalConnectURL);
    VN_TRY(c.connect_url, Checks().connect_url(c.connect_url));
  }
  // A trial build: an account that can't even be built is not kept.
  VN_TRY(auto trial, registry::Open(c, app_.settings.secrets()));
  // The trial lacks the hooks that Get installs, so it is thrown away and the first Get builds the
  // connector that is kept.
  trial.reset();
  // WriteConfig takes the whole list, so a copy is extended and the rules and poll interval are
  // passed through unchanged.
  auto connectors = app_.settings.config().connectors;
  connectors.push_back(std::move(c));
  return app_.settings.WriteConfig(std::move(connectors), app_.settings.config().rules,
                                   app_.settings.config().poll_seconds);
}

// Merges the given fields into the stored account. An empty field mostly means "keep the old
// value"; the Bitwarden server is the exception, where empty resets it.
Error Connectors::Update(model::ConnectorConfig in) {
  auto found = std::find_if(app_.settings.config().connectors.begin(), app_.settings.config().connectors.end(),
                            [&](const model::ConnectorConfig& c) { return c.id == in.id; });
  if (found == app_.settings.config().connectors.end()) return Errorf("no connector %q in config", in.id);
  // A copy, because the write below replaces the list that found points into, and the old sign-in
  // method is still needed after it.
  const model::ConnectorConfig old = *found;
  model::ConnectorConfig c = old;
  // Only a switch between the two 1Password kinds is let through; an empty kind means no change.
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
    // The address has no meaning for this kind; clearing it means a later switch to Connect starts
    // from the given or the local address.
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
    // The file and its key file change as a pair: a new file with no key file clears the old key
    // file, and a key file given alone is ignored.
    if (!in.keepass_file.empty()) {
      c.keepass_file = in.keepass_file;
      c.keepass_key_file = in.keepass_key_file;
    }
  }
  VN_TRY(auto trial, registry::Open(c, app_.settings.secrets()));
  trial.reset();
  auto connectors = app_.settings.config().connectors;
  for (auto& e : connectors)
    if (e.id == c.id) e = c;
  VN_CHECK(app_.settings.WriteConfig(std::move(connectors), app_.settings.config().rules,
                                     app_.settings.config().poll_seconds));
  // Dropped only after the write succeeded, so a failed write leaves the working connector in
  // place.
  Drop(c.id);
  // A token belongs to the way the account signed in; another way needs another token.
  if (UsesToken(old) && (c.kind != old.kind || c.op_auth != old.op_auth)) {
    // The new config is already saved at this point, so the error says the switch itself took
    // place.
    if (Error err = app_.settings.secrets()->Delete(c.id, "token"))
      return Errorf("switched, but the old token couldn't be deleted from the Keychain: %w", err);
  }
  return Error();
}

// An account that a rule still names is refused before anything is touched. After that, sign-out
// comes first, then backups and secrets, then the config entry.
Error Connectors::Remove(const Context& ctx, std::string_view id) {
  auto found = std::find_if(app_.settings.config().connectors.begin(), app_.settings.config().connectors.end(),
                            [&](const model::ConnectorConfig& c) { return c.id == id; });
  if (found == app_.settings.config().connectors.end()) return Errorf("no connector %q in config", id);
  const model::ConnectorConfig c = *found;
  for (const auto& r : app_.settings.config().rules) {
    if (r.source.connector == id || r.target.connector == id)
      return Errorf("rule %q uses connector %q; remove the rule first", r.name, id);
  }
  // Clean-up errors are gathered rather than returned at once, so one secret that can't be deleted
  // doesn't keep the others from being tried.
  std::vector<Error> failures;
  if (c.kind == "bitwarden") {
    // A stored client id is the sign that there may be a login to end; its value isn't needed and
    // is wiped. This must precede the deletion of the secrets below, or the test would find
    // nothing.
    if (auto client_id = app_.settings.secrets()->Get(id, "clientId")) {
      crypto::Wipe(*client_id);
      if (auto conn = Get(id)) {
        if (auto* out = dynamic_cast<model::LogoutConnector*>(conn->get()))
          IgnoreError(out->Logout(ctx), "the account is removed whether or not the sign-out worked");
      }
    }
  }
  if (c.kind == "keepass") failures.push_back(RemoveKeepassBackups(id));
  for (std::string_view name : StoredSecrets(c.kind)) failures.push_back(app_.settings.secrets()->Delete(id, name));
  std::vector<model::ConnectorConfig> connectors;
  for (const auto& e : app_.settings.config().connectors)
    if (e.id != id) connectors.push_back(e);
  Drop(id);
  VN_CHECK(app_.settings.WriteConfig(std::move(connectors), app_.settings.config().rules,
                                     app_.settings.config().poll_seconds));
  return Join(std::move(failures));
}

// Accepts only names that the account's kind lists as settable, and checks the form of 1Password
// tokens before anything is stored.
Error Connectors::SetSecret(std::string_view id, std::string_view name, std::string_view value) {
  VN_TRY(model::ConnectorConfig c, ConfigOf(id));
  const auto& settable = SettableSecrets(c.kind);
  if (std::find(settable.begin(), settable.end(), name) == settable.end())
    return Errorf("secret %q can't be set for a %s connector", name, c.kind);
  // Trimmed before the length check and the store, so a line break pasted with the secret neither
  // counts nor is kept.
  value = model::TrimSpace(value);
  if (value.empty() || value.size() > kMaxSecret) return Errorf("secret %q: value is empty or too long", name);
  if (name == "token" && c.kind == "1password") VN_CHECK(CheckOPToken(value));
  if (name == "token" && c.kind == "1password-connect") VN_CHECK(CheckConnectToken(value));
  VN_CHECK(app_.settings.secrets()->Set(id, name, value));
  // The built connector was opened before this secret was set, and its cached status may still
  // report the old failure.
  Drop(id);
  return Error();
}

Error Connectors::BwLogin(const Context& ctx, std::string_view id) {
  VN_TRY(auto conn, Get(id));
  auto* login = dynamic_cast<model::LoginConnector*>(conn.get());
  if (login == nullptr) return Errorf("connector %q has no API-key login", id);
  auto client_id = app_.settings.secrets()->Get(id, "clientId");
  auto client_secret = app_.settings.secrets()->Get(id, "clientSecret");
  Error err;
  if (client_id && client_secret)
    err = login->Login(ctx, *client_id, *client_secret);
  else
    err = Errorf("connector %q: set clientId and clientSecret first", id);
  // Runs after success and failure alike, and also when only one of the two was found, so no copy
  // stays in memory.
  for (auto* r : {&client_id, &client_secret}) {
    if (*r) crypto::Wipe(**r);
  }
  return err;
}

// The own vault's row comes first, when it has a config; the rest follow in config order.
std::vector<ConnectorStatus> Connectors::Statuses(const Context& ctx) {
  std::vector<ConnectorStatus> rows;
  if (auto own = app_.vault.Config()) rows.push_back(StatusOf(ctx, *own));
  for (const auto& c : app_.settings.config().connectors) rows.push_back(StatusOf(ctx, c));
  return rows;
}

// Never fails as a whole: a connector that can't be built or checked still gets a row, with the
// reason in its status.
ConnectorStatus Connectors::StatusOf(const Context& ctx, const model::ConnectorConfig& c) {
  ConnectorStatus row;
  row.config = c;
  row.status = "ok";
  if (auto it = last_write_.find(c.id); it != last_write_.end()) row.last_write = it->second;
  Error err;
  auto conn = Get(c.id);
  if (!conn)
    err = conn.error();
  else
    err = CachedStatusOf(ctx, c.id, **conn);
  // A Bitwarden account that fails may simply lack the command-line client.
  if (err && c.kind == "bitwarden") {
    if (Error missing = Checks().find_bw_cli()) err = std::move(missing);
  }
  if (Is(err, model::ErrLocked)) {
    // Locked and needsHuman are expected states, so only the last branch fills in an error text.
    row.status = "locked";
  } else if (Is(err, model::ErrNeedsUser)) {
    row.status = "needsHuman";
  } else if (err) {
    row.status = "error";
    row.error = err.Message();
  }
  if (conn) {
    row.delete_actions = model::RemovalNames(model::RemovalsOf(**conn, ""));
    // Locking is offered only while the account is usable; one already locked or failing has
    // nothing to lock.
    row.can_lock = dynamic_cast<model::LockConnector*>(conn->get()) != nullptr && row.status == "ok";
  }
  // A negative count means nothing was counted, and the field is then left unset.
  if (int64_t n = RequestsToday(c.id); n >= 0 && c.kind == "1password") row.requests_today = n;
  row.secrets = SecretsSet(c);
  // The next two tests may overwrite this general suggestion with a more specific one, so they
  // have to come after it.
  row.action = SetupAction(row.status, row.secrets, c);
  if (Is(err, model::ErrNotInstalled)) row.action = "install";
  if (c.kind == "keepass" && err && Checks().keepass_file_error(err)) row.action = "file";
  return row;
}

Error Connectors::CachedStatusOf(const Context& ctx, std::string_view id, model::Connector& conn) {
  if (auto it = status_cache_.find(id); it != status_cache_.end() && app_.mono.Now() - it->second.at < kStatusFresh)
    return it->second.err;
  Error err = conn.Status(ctx);
  // A check cut short says more about the caller than the account; caching it would show that
  // failure for the next 30 seconds.
  if (ctx.Done()) return err;
  // Placed after the cache test, so frequent polling doesn't log the same failure each time.
  LogKeepassDetail(app_, id, err);
  status_cache_.insert_or_assign(std::string(id), CachedStatus{err, app_.mono.Now()});
  return err;
}

namespace {

struct OkWithStatusAnswer {
  ConnectorStatus connector;
  bool ok = true;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &OkWithStatusAnswer::connector),
                                                      json::Field("ok", &OkWithStatusAnswer::ok));
};

}  // namespace

// The ok field tells that the request itself worked, not that the account is healthy: a locked
// account still answers ok with status "locked".
Result<Reply> Connectors::OkWithStatus(const Context& ctx, std::string_view id) {
  VN_TRY(model::ConnectorConfig c, ConfigOf(id));
  VN_TRY(std::string text, json::Encode(OkWithStatusAnswer{StatusOf(ctx, c)}));
  return Reply{std::move(text)};
}

// Learns the accounts' health from a rule's outcome without asking them. An error doesn't tell
// which end failed, so both cached answers are dropped and the next status row checks again;
// success marks both ends healthy for the usual 30 seconds.
void Connectors::NoteConnectors(const Error& err, const model::Rule& rule) {
  for (const std::string* id : {&rule.source.connector, &rule.target.connector}) {
    if (err) {
      if (auto it = status_cache_.find(*id); it != status_cache_.end()) status_cache_.erase(it);
    } else {
      status_cache_.insert_or_assign(*id, CachedStatus{Error(), app_.mono.Now()});
    }
  }
}

void Connectors::NoteWrite(const engine::AuditEntry& e) {
  // Failed writes, entries that aren't writes and entries without an account leave the last write
  // time alone.
  if (!e.ok || !IsWriteKind(e.action) || e.connector.empty()) return;
  last_write_.insert_or_assign(e.connector, e.time);
}

// Turns a container id into its name for display, and falls back to the id when the name is
// unknown or empty.
std::string Connectors::ContainerName(const Context& ctx, std::string_view connector, std::string_view container) {
  if (container.empty()) return {};
  auto known = container_names_.find(connector);
  if (known == container_names_.end()) {
    // Only a connector already built is asked: the activity view never opens an account.
    auto it = conns_.find(connector);
    // This asks the connector directly, not the status cache. If it isn't built or isn't healthy,
    // nothing is remembered, so a later call can still fetch the names.
    if (it != conns_.end() && !it->second->Status(ctx)) {
      // The limit keeps a slow account from holding up the caller for long.
      auto [list_ctx, cancel] = WithTimeout(ctx, std::chrono::seconds(3));
      std::map<std::string, std::string> names;
      if (auto listed = it->second->Containers(list_ctx)) {
        for (auto& c : *listed) names[c.id] = std::move(c.name);
      }
      cancel();
      // A failed listing is remembered as no names, so it isn't asked again.
      known = container_names_.insert_or_assign(std::string(connector), std::move(names)).first;
    }
  }
  if (known != container_names_.end()) {
    if (auto n = known->second.find(std::string(container)); n != known->second.end() && !n->second.empty())
      return n->second;
  }
  return std::string(container);
}

Result<std::shared_ptr<model::Connector>> Connectors::OwnVaultConnector() {
  // Marked as locked so that StatusOf shows a closed vault as "locked" rather than as an error.
  if (!app_.vault.state()) return Unexpected(model::Mark(ErrNotOpened, model::ErrLocked));
  auto conn = std::make_shared<vantrel::Connector>(app_.vault.state());
  // Kept under the reserved id, so later calls to Get find it before coming here.
  conns_.emplace(std::string(kOwnVaultID), conn);
  return std::shared_ptr<model::Connector>(conn);
}

void Connectors::DropAll() {
  // The ids are copied first because Drop erases from conns_, which would invalidate a loop
  // running over it. Going through Drop also carries over today's request counts.
  std::vector<std::string> built = BuiltIDs();
  for (const auto& id : built) Drop(id);
}

std::vector<std::string> Connectors::BuiltIDs() const {
  std::vector<std::string> ids;
  ids.reserve(conns_.size());
  for (const auto& [id, conn] : conns_) ids.push_back(id);
  return ids;
}

// Unlike Drop, this keeps the built connector; only its next health check is forced.
void Connectors::ForgetStatus(std::string_view id) {
  if (auto it = status_cache_.find(id); it != status_cache_.end()) status_cache_.erase(it);
}

void Connectors::NoteContainers(std::string_view id, ContainerNames names) {
  // Replaces the whole set for this account, and spares ContainerName a listing of its own.
  container_names_.insert_or_assign(std::string(id), std::move(names));
}

// Lets ContainerName list again, which also clears the empty set remembered after a failed
// listing.
void Connectors::ForgetContainers(std::string_view id) {
  if (auto it = container_names_.find(id); it != container_names_.end()) container_names_.erase(it);
}

void Connectors::Close() {
  conns_.clear();
  status_cache_.clear();
  container_names_.clear();
  last_write_.clear();
}

}  // namespace vn::pw::service
