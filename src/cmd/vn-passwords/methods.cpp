// The method table: the 33 method names, the decoding of their params, the checks every method
// shares, and the methods small enough to be carried out here.
#include <algorithm>
#include <array>
#include <optional>

#include "base/bytes.h"
#include "base/crypto/secret.h"
#include "base/json/json.h"
#include "client/client.h"
#include "cmd/vn-passwords/accounts.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/connect.h"
#include "cmd/vn-passwords/keepass.h"
#include "cmd/vn-passwords/rpc.h"
#include "cmd/vn-passwords/vault.h"
#include "pw/engine/apply.h"
#include "pw/model/operations.h"

namespace vn::pw::service {

namespace {

// ---- params

// The params of a method: absent, empty or null give the record with every member at its zero
// value; anything else must be an object whose members fit the record.
template <class P>
Result<P> DecodeParams(std::string_view raw) {
  // Only the exact text null is caught here; null with spaces round it goes on to the decoder. P{}
  // uses the member initialisers, so refresh reads as false and limit as 0.
  if (raw.empty() || raw == "null") return P{};
  auto p = json::Decode<P>(raw);
  // Call::Run returns this error before the handler starts, so a handler only sees params that
  // decoded.
  if (!p) return Unexpected(MakeError<rpc::RpcError>(rpc::kInvalidParams, "invalid params: " + p.error().Message()));
  return p;
}

// Methods without params never look at them.
struct NoParams {};
// In these records kJsonFields ties the name used in the request to the member. Renaming a member
// changes nothing for the caller; changing the quoted name does.
struct StatusParams {
  bool refresh = false;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("refresh", &StatusParams::refresh));
};
struct OpenParams {
  client::Device device;
  std::string key;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("device", &OpenParams::device), json::Field("key", &OpenParams::key));
  // Call::Run finds Wipe by name through a requires test. A record without it still compiles but
  // leaves its secret in memory, so a new record that carries one needs this method. Here it
  // clears the Base64 text; the decoded bytes are wiped by Open.
  void Wipe() { crypto::Wipe(key); }
};
struct RuleParams {
  std::string rule_id;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("ruleId", &RuleParams::rule_id));
};
struct ApplyParams {
  std::string rule_id;
  bool approve = false;
  std::string fingerprint;
  bool retry_blocked = false;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("ruleId", &ApplyParams::rule_id), json::Field("approve", &ApplyParams::approve),
      json::Field("fingerprint", &ApplyParams::fingerprint), json::Field("retryBlocked", &ApplyParams::retry_blocked));
};
struct DeclineParams {
  std::string rule_id;
  std::string fingerprint;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("ruleId", &DeclineParams::rule_id),
                                                      json::Field("fingerprint", &DeclineParams::fingerprint));
};
struct AccountParams {
  std::string connector;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &AccountParams::connector));
};
struct UnlockParams {
  std::string connector;
  std::string password;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &UnlockParams::connector),
                                                      json::Field("password", &UnlockParams::password));
  void Wipe() { crypto::Wipe(password); }
};
struct TurnOffParams {
  bool leaving = false;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("leaving", &TurnOffParams::leaving));
};
struct SetRulesParams {
  std::vector<model::Rule> rules;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("rules", &SetRulesParams::rules));
};
struct SetSecretParams {
  std::string connector;
  std::string name;
  std::string value;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("connector", &SetSecretParams::connector),
                      json::Field("name", &SetSecretParams::name), json::Field("value", &SetSecretParams::value));
  void Wipe() { crypto::Wipe(value); }
};
// The request says "delete", which is a keyword in C++, hence the member's other name.
struct ImportFileParams {
  std::string path;
  bool remove = false;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("path", &ImportFileParams::path), json::Field("delete", &ImportFileParams::remove));
};
struct KeepassParams {
  model::ConnectorConfig connector;
  std::string password;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &KeepassParams::connector),
                                                      json::Field("password", &KeepassParams::password));
  void Wipe() { crypto::Wipe(password); }
};
struct KeepassCreateParams {
  std::string path;
  std::string password;
  std::string key_file;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("path", &KeepassCreateParams::path),
                                                      json::Field("password", &KeepassCreateParams::password),
                                                      json::Field("keyFile", &KeepassCreateParams::key_file));
  void Wipe() { crypto::Wipe(password); }
};
// When both members are set, content wins and path is ignored; see ConnectInstallCredentials.
struct CredentialsParams {
  std::string path;
  std::string content;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("path", &CredentialsParams::path),
                                                      json::Field("content", &CredentialsParams::content));
  void Wipe() { crypto::Wipe(content); }
};
struct ActivityParams {
  int64_t limit = 0;
  std::string rule_id;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("limit", &ActivityParams::limit), json::Field("ruleId", &ActivityParams::rule_id));
};
struct ConnectorConfigParams {
  model::ConnectorConfig connector;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &ConnectorConfigParams::connector));
};
struct ListContainersParams {
  std::string connector;
  bool refresh = false;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &ListContainersParams::connector),
                                                      json::Field("refresh", &ListContainersParams::refresh));
};
struct PollParams {
  int64_t seconds = 0;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("seconds", &PollParams::seconds));
};
struct PathParams {
  std::string path;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("path", &PathParams::path));
};
struct CleanParams {
  std::string connector;
  std::string container;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &CleanParams::connector),
                                                      json::Field("container", &CleanParams::container));
};

// ---- results

template <class T>
Result<Reply> Encoded(const T& v) {
  VN_TRY(std::string text, json::Encode(v));
  // The reply's kind and vault keep their defaults here; Ping and Status set them afterwards.
  return Reply{std::move(text)};
}

// A list, written as [] when empty.
template <class T>
Result<Reply> EncodedList(const std::vector<T>& items) {
  std::string out;
  json::Writer w(out);
  w.BeginArray();
  for (const auto& item : items) w.Write(item);
  w.EndArray();
  // Checked once, after the array is closed, so a list that failed halfway is returned as an error
  // and not as cut-off JSON.
  if (w.error()) return Unexpected(w.error());
  return Reply{std::move(out)};
}

struct OkResult {
  bool ok = true;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("ok", &OkResult::ok));
};
struct OpenResult {
  bool ok = true;
  VaultInfo vault;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ok", &OpenResult::ok), json::Field("vault", &OpenResult::vault));
};
struct ApplyAnswer {
  engine::RunPlan plan;
  engine::ApplyResult result;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("plan", &ApplyAnswer::plan), json::Field("result", &ApplyAnswer::result));
};
// The data of a plan held by the mass-change guard.
struct HeldData {
  // AnswerApply fills this record by position, so the order of the members must match its
  // initialiser.
  bool declined = false;
  std::string guard_reason;
  engine::RunPlan plan;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("declined", &HeldData::declined), json::Field("guardReason", &HeldData::guard_reason),
                      json::Field("plan", &HeldData::plan));
};

Result<Reply> Ok() { return Encoded(OkResult{}); }

// ---- the table

using Handler = Result<Reply> (*)(App& a, const Context& ctx, std::string_view params);

// A view of a literal and a plain function pointer, so that the whole table can be constexpr.
struct Method {
  std::string_view name;
  Handler run;
};

// Decodes P and calls f; errors of a validation method become -32602 with their text. Params
// carrying secrets are wiped once f is done.
template <class P, bool kValidation = false>
struct Call {
  // The handler is a template argument, not a stored value, so each row becomes an ordinary
  // function of the Handler type. P must match the handler's third parameter, otherwise the row
  // does not compile.
  template <Result<Reply> (*F)(App&, const Context&, P&)>
  static Result<Reply> Run(App& a, const Context& ctx, std::string_view raw) {
    // Lives here for the whole call and is passed by reference: handlers may move members out of
    // it or write to it, as KeepassAdd does with the new id.
    P p;
    if constexpr (!std::is_same_v<P, NoParams>) {
      VN_TRY(p, DecodeParams<P>(raw));
    }
    Result<Reply> r = F(a, ctx, p);
    // Reached after success and failure alike. It can only clear what is still in p, so a handler
    // must not move a secret out of its record.
    if constexpr (requires { p.Wipe(); }) p.Wipe();
    // Covers every plain error of a validation method, a failed save included. For example, a
    // repeated id in setRules comes back as -32602 with the text of ValidateRules, while an error
    // that is already an RpcError keeps its own code.
    if (!r && kValidation && !As<rpc::RpcError>(r.error()))
      return Unexpected(MakeError<rpc::RpcError>(rpc::kInvalidParams, r.error().Message(), "", r.error()));
    return r;
  }
};

// Methods this build decodes but cannot carry out yet.
template <class P>
Result<Reply> NotYet(App&, const Context&, P&) {
  return Unexpected(ErrNotAvailable);
}

// The vault summary is encoded twice: inside the reply's text, and by itself in reply.vault, where
// it can be read without parsing the text again. Status does the same.
Result<Reply> Ping(App& a, const Context&, NoParams&) {
  PingResult r{a.vault.Summary()};
  VN_TRY(std::string vault, json::Encode(r.vault));
  VN_TRY(Reply reply, Encoded(r));
  reply.kind = ReplyKind::Ping;
  reply.vault = std::move(vault);
  return reply;
}

Result<Reply> Status(App& a, const Context& ctx, StatusParams& p) {
  // Has to come before a.Status, which could otherwise answer from the remembered statuses.
  if (p.refresh) a.connectors.ForgetStatuses();
  StatusResult r = a.Status(ctx);
  VN_TRY(std::string vault, json::Encode(r.vault));
  VN_TRY(Reply reply, Encoded(r));
  reply.kind = ReplyKind::Status;
  reply.vault = std::move(vault);
  return reply;
}

// The order is fixed: the folder is reclaimed, the store opened with the key, the vault opened
// with the device, and only then the import watcher started, because imports land in that vault. A
// vault that fails to open leaves the key in use, and the watcher is not started by this call.
Result<Reply> Open(App& a, const Context&, OpenParams& p) {
  auto key = Base64Decode(p.key);
  // Undecodable text, a wrong length and a device without its KEM key share one answer. A 31-byte
  // key decodes but fails on its size, and its bytes are still wiped before the refusal.
  if (!key || key->size() != store::kKeySize || !p.device.Keys.KEM) {
    if (key) crypto::Wipe(*key);
    return Unexpected(MakeError<rpc::RpcError>(rpc::kInvalidParams, "open needs the device and a 32-byte key"));
  }
  // The error is held rather than returned at once, so that the key is wiped on both paths. UseKey
  // is skipped when the folder could not be reclaimed.
  Error err = a.ReclaimFolder();
  if (!err) err = a.settings.UseKey(*key);
  crypto::Wipe(*key);
  VN_CHECK(err);
  VN_CHECK(a.vault.Open(p.device));
  a.imports.Start();
  return Encoded(OpenResult{true, a.vault.Summary()});
}

Result<Reply> Plan(App& a, const Context& ctx, RuleParams& p) {
  // Rule does not look at the enabled flag, so a disabled rule gets past this lookup, here and in
  // Apply and Decline.
  VN_TRY(model::Rule rule, a.settings.Rule(p.rule_id));
  VN_TRY(engine::RunPlan plan, a.runs.Plan(ctx, rule));
  return Encoded(plan);
}

Result<Reply> Apply(App& a, const Context& ctx, ApplyParams& p) {
  VN_TRY(model::Rule rule, a.settings.Rule(p.rule_id));
  // The outcome's error is not checked here: a run that failed may still have a plan and partial
  // results to show, and AnswerApply decides which of them go out.
  SyncOutcome o = a.runs.Sync(ctx, p.approve, p.fingerprint, p.retry_blocked, rule);
  return AnswerApply(std::move(o), [&](const engine::RunPlan& plan) { return a.runs.Declined(plan, rule); });
}

Result<Reply> Decline(App& a, const Context& ctx, DeclineParams& p) {
  VN_TRY(model::Rule rule, a.settings.Rule(p.rule_id));
  VN_CHECK(a.runs.Decline(ctx, p.fingerprint, rule));
  return Ok();
}

Result<Reply> Lock(App& a, const Context& ctx, AccountParams& p) {
  VN_TRY(auto conn, a.connectors.Get(p.connector));
  auto* locker = dynamic_cast<model::LockConnector*>(conn.get());
  // Made as an RpcError by hand, since the "lock" row is not a validation method and a plain error
  // would not be turned into -32602.
  if (locker == nullptr)
    return Unexpected(
        MakeError<rpc::RpcError>(rpc::kInvalidParams, "connector " + p.connector + " can't be locked from here"));
  VN_CHECK(locker->Lock(ctx));
  return a.connectors.OkWithStatus(ctx, p.connector);
}

Result<Reply> Unlock(App& a, const Context& ctx, UnlockParams& p) {
  VN_CHECK(a.connectors.Unlock(ctx, p.connector, p.password));
  return a.connectors.OkWithStatus(ctx, p.connector);
}

// {"ok": true}, and with `leaving` the list of warnings too ([] when all went well).
struct TurnOffResult {
  bool ok = true;
  std::optional<std::vector<std::string>> warnings;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("ok", &TurnOffResult::ok), json::Field("warnings", &TurnOffResult::warnings, json::kOmitEmpty));
};

Result<Reply> TurnOff(App& a, const Context& ctx, TurnOffParams& p) {
  VN_TRY(std::vector<std::string> warnings, a.TurnOff(ctx, p.leaving));
  TurnOffResult r;
  // Without leaving, the warnings are dropped and the member stays unset, which is different from
  // an empty list.
  if (p.leaving) r.warnings = std::move(warnings);
  return Encoded(r);
}

// Disabled rules are listed too, unlike App::Rules with an empty id. As setRules replaces the
// whole list, a caller that edits this one and sends it back would otherwise delete them.
Result<Reply> GetRules(App& a, const Context&, NoParams&) { return EncodedList(a.settings.config().rules); }

Result<Reply> SetRules(App& a, const Context&, SetRulesParams& p) {
  // One bad rule refuses the whole list, and the rules in force stay.
  VN_CHECK(a.settings.SetRules(std::move(p.rules)));
  return Ok();
}

Result<Reply> SyncVault(App& a, const Context& ctx, NoParams&) {
  VaultSync s = a.vault.SyncInfo(ctx);
  // The failure travels beside the info in one struct, so it has to be checked before the info is
  // encoded.
  VN_CHECK(s.err);
  return Encoded(s.info);
}

Result<Reply> ImportFile(App& a, const Context&, ImportFileParams& p) {
  VN_TRY(ImportEvent e, a.imports.ImportFile(p.path, p.remove));
  return Encoded(e);
}

struct ImportFolderResult {
  bool ok = true;
  ImportsInfo imports;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ok", &ImportFolderResult::ok), json::Field("imports", &ImportFolderResult::imports));
};

Result<Reply> SetImportFolder(App& a, const Context&, PathParams& p) {
  VN_TRY(ImportsInfo info, a.imports.SetFolder(p.path));
  return Encoded(ImportFolderResult{true, std::move(info)});
}

Result<Reply> AddConnector(App& a, const Context&, ConnectorConfigParams& p) {
  VN_CHECK(a.connectors.Add(std::move(p.connector)));
  return Ok();
}

Result<Reply> UpdateConnector(App& a, const Context& ctx, ConnectorConfigParams& p) {
  // Passed without a move, because the id is needed again for the two calls below.
  VN_CHECK(a.connectors.Update(p.connector));
  // Another account may hold other containers.
  a.connectors.ForgetContainers(p.connector.id);
  return a.connectors.OkWithStatus(ctx, p.connector.id);
}

Result<Reply> RemoveConnector(App& a, const Context& ctx, AccountParams& p) {
  VN_CHECK(a.connectors.Remove(ctx, p.connector));
  return Ok();
}

Result<Reply> SetSecret(App& a, const Context&, SetSecretParams& p) {
  VN_CHECK(a.connectors.SetSecret(p.connector, p.name, p.value));
  return Ok();
}

Result<Reply> BwLogin(App& a, const Context& ctx, AccountParams& p) {
  VN_CHECK(a.connectors.BwLogin(ctx, p.connector));
  return a.connectors.OkWithStatus(ctx, p.connector);
}

Result<Reply> SetPollSeconds(App& a, const Context&, PollParams& p) {
  VN_CHECK(a.settings.SetPollSeconds(p.seconds));
  return Ok();
}

struct PrerequisitesResult {
  bool bitwarden_cli = false;
  bool onepassword_app = false;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("bitwardenCLI", &PrerequisitesResult::bitwarden_cli),
                      json::Field("onePasswordApp", &PrerequisitesResult::onepassword_app));
};

Result<Reply> Prerequisites(App&, const Context&, NoParams&) {
  PrerequisitesResult r;
  // The result is negated: a value that tests false, like an empty Error, means that the tool was
  // found.
  r.bitwarden_cli = !Checks().find_bw_cli();
  r.onepassword_app = Checks().onepassword_app();
  return Encoded(r);
}

Result<Reply> ListConnectors(App& a, const Context& ctx, NoParams&) { return EncodedList(a.connectors.Statuses(ctx)); }

Result<Reply> ListContainers(App& a, const Context& ctx, ListContainersParams& p) {
  VN_TRY(auto conn, a.connectors.Get(p.connector));
  // Must precede the Containers call, so that the listing is made after the refresh. A connector
  // that is no RefreshConnector ignores the flag, and its remembered status is then kept too.
  if (p.refresh) {
    if (auto* r = dynamic_cast<model::RefreshConnector*>(conn.get())) {
      r->Refresh();
      a.connectors.ForgetStatus(p.connector);
    }
  }
  VN_TRY(std::vector<model::Container> containers, conn->Containers(ctx));
  ContainerNames names;
  std::vector<ContainerInfo> rows;
  rows.reserve(containers.size());
  for (auto& c : containers) {
    // The name is copied and the removal flags are looked up by id before c is moved into the row;
    // after the move its strings can no longer be relied on.
    names[c.id] = c.name;
    model::Removal flags = model::RemovalsOf(*conn, c.id);
    ContainerInfo row;
    row.delete_actions = model::RemovalNames(flags);
    // True only when both bits are set: archiving by itself gives false, and so does the per-user
    // bit without archiving.
    row.archive_per_user = (flags & model::kRemovalPerUserArchive) && (flags & model::kRemovalArchive);
    row.container = std::move(c);
    rows.push_back(std::move(row));
  }
  // Reached only after a successful listing; a failed one returns earlier and leaves the noted
  // names alone.
  a.connectors.NoteContainers(p.connector, std::move(names));
  return EncodedList(rows);
}

Result<Reply> GetActivity(App& a, const Context& ctx, ActivityParams& p) {
  VN_TRY(std::vector<ActivityEntry> rows, a.runs.Activity(ctx, p.limit, p.rule_id));
  return EncodedList(rows);
}

Result<Reply> ForeignFieldsPreview(App& a, const Context& ctx, AccountParams& p) {
  VN_TRY(ForeignPreview preview, a.runs.ForeignFieldsPreview(ctx, p.connector));
  return Encoded(preview);
}

Result<Reply> CleanForeignFields(App& a, const Context& ctx, CleanParams& p) {
  VN_TRY(CleanupAnswer answer, a.runs.CleanForeignFields(ctx, p.connector, p.container));
  return Encoded(answer);
}

Result<Reply> ConnectStart(App& a, const Context& ctx, NoParams&) {
  // Start is given a way to launch background work through App::Go instead of the App itself. An
  // ok therefore does not say that the server is up; connectStatus reports on that. The closure
  // holds a by reference, so the App must outlive its use.
  VN_CHECK(a.connect.Host().Start(ctx, [&a](std::function<void(const Context&)> fn) { a.Go(std::move(fn)); }));
  return Ok();
}

Result<Reply> ConnectStop(App& a, const Context& ctx, NoParams&) {
  VN_CHECK(a.connect.Host().Stop(ctx));
  return Ok();
}

Result<Reply> ConnectStatus(App& a, const Context& ctx, AccountParams& p) {
  // For an id that is not a configured Connect account, URLFor gives an empty address, and Status
  // is asked with that.
  return Encoded(a.connect.Host().Status(ctx, a.connect.URLFor(p.connector)));
}

Result<Reply> ConnectInstallCredentials(App& a, const Context&, CredentialsParams& p) {
  ConnectHost& host = a.connect.Host();
  if (!p.content.empty()) {
    // Hands over a view of the request's own bytes, which Call::Run wipes as soon as this handler
    // is done.
    VN_CHECK(host.InstallCredentialsData(AsBytes(p.content)));
  } else {
    VN_CHECK(host.InstallCredentials(p.path));
  }
  return Ok();
}

Result<Reply> KeepassCreate(App&, const Context&, KeepassCreateParams& p) {
  // The qualifier is needed: inside this unnamed namespace the bare name finds the handler itself
  // first. KeepassCheck and KeepassAdd below have the same clash.
  VN_CHECK(service::KeepassCreate(p.path, p.password, p.key_file));
  return Ok();
}

Result<Reply> KeepassCheck(App& a, const Context&, KeepassParams& p) {
  auto info = service::KeepassCheck(p.connector, p.password);
  if (!info) {
    // The log gets the file's name without its folders. The check took the configuration by value,
    // so the path is still intact here.
    LogKeepassDetail(a, BaseName(p.connector.keepass_file), info.error());
    return Unexpected(info.error());
  }
  return Encoded(*info);
}

Result<Reply> KeepassAdd(App& a, const Context& ctx, KeepassParams& p) {
  if (Error err = service::KeepassAdd(a, p.connector, p.password)) {
    LogKeepassDetail(a, BaseName(p.connector.keepass_file), err);
    return Unexpected(err);
  }
  // The id was written into p.connector by service::KeepassAdd, so this line works only after it
  // succeeded.
  return a.connectors.OkWithStatus(ctx, p.connector.id);
}

// A row gives the method's name, the record its params decode into and its handler; true marks a
// validation method. Secrets are wiped by the record's type, not by a flag here. The order of the
// rows does not matter while the names differ.
constexpr auto kMethods = std::to_array<Method>({
    {"ping", &Call<NoParams>::Run<Ping>},
    {"status", &Call<StatusParams>::Run<Status>},
    {"open", &Call<OpenParams>::Run<Open>},
    {"plan", &Call<RuleParams>::Run<Plan>},
    {"apply", &Call<ApplyParams>::Run<Apply>},
    {"decline", &Call<DeclineParams>::Run<Decline>},
    {"lock", &Call<AccountParams>::Run<Lock>},
    {"unlock", &Call<UnlockParams>::Run<Unlock>},
    {"bwLogin", &Call<AccountParams>::Run<BwLogin>},
    {"turnOff", &Call<TurnOffParams>::Run<TurnOff>},
    {"getRules", &Call<NoParams>::Run<GetRules>},
    {"setRules", &Call<SetRulesParams, true>::Run<SetRules>},
    {"setSecret", &Call<SetSecretParams, true>::Run<SetSecret>},
    {"syncVault", &Call<NoParams>::Run<SyncVault>},
    {"importFile", &Call<ImportFileParams>::Run<ImportFile>},
    {"keepassAdd", &Call<KeepassParams, true>::Run<KeepassAdd>},
    {"keepassCheck", &Call<KeepassParams, true>::Run<KeepassCheck>},
    {"keepassCreate", &Call<KeepassCreateParams, true>::Run<KeepassCreate>},
    {"connectStart", &Call<NoParams>::Run<ConnectStart>},
    {"connectStop", &Call<NoParams>::Run<ConnectStop>},
    {"connectStatus", &Call<AccountParams>::Run<ConnectStatus>},
    {"connectInstallCredentials", &Call<CredentialsParams, true>::Run<ConnectInstallCredentials>},
    {"getActivity", &Call<ActivityParams>::Run<GetActivity>},
    {"addConnector", &Call<ConnectorConfigParams, true>::Run<AddConnector>},
    {"updateConnector", &Call<ConnectorConfigParams, true>::Run<UpdateConnector>},
    {"removeConnector", &Call<AccountParams>::Run<RemoveConnector>},
    {"prerequisites", &Call<NoParams>::Run<Prerequisites>},
    {"listConnectors", &Call<NoParams>::Run<ListConnectors>},
    {"listContainers", &Call<ListContainersParams>::Run<ListContainers>},
    {"setPollSeconds", &Call<PollParams, true>::Run<SetPollSeconds>},
    {"setImportFolder", &Call<PathParams>::Run<SetImportFolder>},
    {"cleanForeignFields", &Call<CleanParams>::Run<CleanForeignFields>},
    {"foreignFieldsPreview", &Call<AccountParams>::Run<ForeignFieldsPreview>},
});
// Catches a row lost or added by accident, and changes together with the table. It does not notice
// a name used twice: Dispatch would run the first of the two.
static_assert(kMethods.size() == 33);

}  // namespace

// Sorts a run into three answers: held for approval, an error with the plan as its data; failed
// outright, the plain error; otherwise a success reply with plan and result, even when the run
// broke off partway.
Result<Reply> AnswerApply(SyncOutcome o, const std::function<bool(const engine::RunPlan&)>& declined) {
  // Without a plan there is nothing to show for approval, so that case falls through to the plain
  // error below.
  if (o.err && Is(o.err, engine::ErrNeedsApproval) && o.plan) {
    HeldData data{declined(*o.plan), o.plan->guard_reason, *o.plan};
    VN_TRY(std::string text, json::Encode(data));
    return Unexpected(MakeError<rpc::RpcError>(kNeedsApproval, o.err.Message(), std::move(text), o.err));
  }
  // A changed plan or a locked account fails the call even though a plan exists, since the caller
  // has to act first. Any error that gets past this line comes with a plan.
  if (o.err && (!o.plan || Is(o.err, ErrPlanChanged) || NeedsUnlock(o.err))) return Unexpected(o.err);
  // The error belongs to the run and not to one action, hence the empty Action. A run with two
  // failed actions that then broke off answers with three errors.
  if (o.err) o.result.errors.push_back(engine::ActionError{engine::Action{}, o.err.Message()});
  // Reads the plan unchecked, so an outcome without an error must bring one.
  return Encoded(ApplyAnswer{std::move(*o.plan), std::move(o.result)});
}

Result<Reply> App::Dispatch(const Context& ctx, std::string_view method, std::string_view params) {
  // Whatever follows, a change the user may just have made must show in the next status.
  if (DropsStatus(method)) connectors.ForgetStatuses();
  // Names must match exactly, including case. The handler's result goes back as it is, errors
  // included.
  for (const auto& m : kMethods)
    if (m.name == method) return m.run(*this, ctx, params);
  return Unexpected(MakeError<rpc::RpcError>(rpc::kMethodNotFound, "method not found: " + std::string(method)));
}

}  // namespace vn::pw::service
