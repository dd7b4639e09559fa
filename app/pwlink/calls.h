// The calls of the passwords protocol, one typed call per method: each builds a PwCall that
// carries the method's name, its params record, its result record (the type R), and the
// time-out, activity label and priority the application sends it with; Send hands it to a link.
//
//   Send(*link, pwcall::Status(/*refresh=*/false, PasswordsRPC::Priority::kBackground), exec,
//        [](Result<StatusResult> r) { ... });
//
// Params records write every member except an optional one that is unset; false and "" are
// written. Secrets (the key of `open`, the value of `setSecret`, the password of `unlock`,
// `keepassAdd` and `keepassCreate`, pasted Connect credentials) stay in SecretText from the
// caller to the written line, which the link wipes.
//
// Labels built from a name ("Syncing " + the rule's name) take the name from the caller: an
// account's label (or its id), a rule's name (or its id).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "coreclient/json_value.h"
#include "coreclient/messages.h"
#include "coreclient/rpc_client.h"
#include "pwlink/passwords_rpc.h"
#include "pwlink/records.h"
#include "pwlink/run_plan.h"

namespace vn::app {

// One call ready to send.
template <class R, class P = NoParams>
struct PwCall {
  using Result = R;
  using Params = P;
  std::string method;
  P params{};
  double timeout = 0;                // seconds, from the moment the line is handed over
  std::optional<std::string> label;  // none: the link shows the method's name
  PasswordsRPC::Priority priority = PasswordsRPC::Priority::kUser;
};

template <class R, class P>
void Send(PasswordsRPC& link, PwCall<R, P> call, std::shared_ptr<Executor> on, Done<R> done) {
  link.Call<R>(std::move(call.method), std::move(call.params), call.timeout, std::move(call.label), call.priority,
               std::move(on), std::move(done));
}

// ---- params records ---------------------------------------------------------------------

namespace pwparams {

inline constexpr unsigned kOpt = json::kOmitEmpty;
inline constexpr unsigned kList = json::kEmptyNotNull;  // [] when empty, never null

struct Open {
  JSONValue device;  // written back literal for literal
  SecretText key;    // the 32-byte passwords key, standard Base64 with padding
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("device", &Open::device), json::Field("key", &Open::key));
};

struct Status {
  bool refresh = false;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("refresh", &Status::refresh));
};

struct TurnOffLeaving {
  bool leaving = true;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("leaving", &TurnOffLeaving::leaving));
};

struct SetPollSeconds {
  int64_t seconds = 0;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("seconds", &SetPollSeconds::seconds));
};

struct ListContainers {
  std::string connector;
  bool refresh = false;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &ListContainers::connector),
                                                      json::Field("refresh", &ListContainers::refresh));
};

// addConnector, updateConnector.
struct Connector {
  ConnectorConfig connector;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &Connector::connector));
};

// removeConnector, lock, bwLogin, foreignFieldsPreview.
struct ConnectorId {
  std::string connector;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &ConnectorId::connector));
};

struct Unlock {
  std::string connector;
  std::optional<SecretText> password;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("connector", &Unlock::connector), json::Field("password", &Unlock::password, kOpt));
};

struct SetSecret {
  std::string connector;
  std::string name;  // "clientId", "clientSecret", "token"
  SecretText value;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("connector", &SetSecret::connector), json::Field("name", &SetSecret::name),
                      json::Field("value", &SetSecret::value));
};

struct KeepassCreate {
  std::string path;
  SecretText password;
  std::optional<std::string> keyFile;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("path", &KeepassCreate::path), json::Field("password", &KeepassCreate::password),
                      json::Field("keyFile", &KeepassCreate::keyFile, kOpt));
};

struct KeepassAdd {
  ConnectorConfig connector;
  SecretText password;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("connector", &KeepassAdd::connector), json::Field("password", &KeepassAdd::password));
};

// Without a connector the params are {}: the key is left out, never null.
struct ConnectStatus {
  std::optional<std::string> connector;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &ConnectStatus::connector, kOpt));
};

// Exactly one of the two is set (the calls make sure of it).
struct InstallCredentials {
  std::optional<SecretText> content;  // the pasted text
  std::optional<std::string> path;    // the chosen file
  static constexpr auto kJsonFields = std::make_tuple(json::Field("content", &InstallCredentials::content, kOpt),
                                                      json::Field("path", &InstallCredentials::path, kOpt));
};

struct CleanForeignFields {
  std::string connector;
  std::string container;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &CleanForeignFields::connector),
                                                      json::Field("container", &CleanForeignFields::container));
};

// The whole list of rules, in the caller's order.
struct SetRules {
  std::vector<Rule> rules;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("rules", &SetRules::rules, kList));
};

struct Plan {
  std::string ruleId;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("ruleId", &Plan::ruleId));
};

// Where a queued run stands in the current pass over the rules.
struct Pass {
  int64_t index = 0;                // one more than the rules the pass has finished
  int64_t total = 0;                // the rules in the pass, or index when that is larger
  std::vector<std::string> queued;  // the ids still waiting, front first
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("index", &Pass::index), json::Field("total", &Pass::total),
                      json::Field("queued", &Pass::queued, kList));
};

// `apply` from the rule queue: approve false; a fingerprint only when given (the queue gives
// none).
struct QueuedApply {
  std::string ruleId;
  bool approve = false;
  std::optional<std::string> fingerprint;
  bool retryBlocked = false;
  Pass pass;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ruleId", &QueuedApply::ruleId), json::Field("approve", &QueuedApply::approve),
                      json::Field("fingerprint", &QueuedApply::fingerprint, kOpt),
                      json::Field("retryBlocked", &QueuedApply::retryBlocked), json::Field("pass", &QueuedApply::pass));
};

// `apply` of a plan the user previewed.
struct PreviewedApply {
  std::string ruleId;
  bool approve = false;  // the plan's needsApproval
  std::string fingerprint;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ruleId", &PreviewedApply::ruleId), json::Field("approve", &PreviewedApply::approve),
                      json::Field("fingerprint", &PreviewedApply::fingerprint));
};

struct Decline {
  std::string ruleId;
  std::string fingerprint;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ruleId", &Decline::ruleId), json::Field("fingerprint", &Decline::fingerprint));
};

// Without a rule the key is left out, never null.
struct GetActivity {
  int64_t limit = 0;
  std::optional<std::string> ruleId;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("limit", &GetActivity::limit), json::Field("ruleId", &GetActivity::ruleId, kOpt));
};

// "" turns watching off.
struct SetImportFolder {
  std::string path;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("path", &SetImportFolder::path));
};

struct ImportFile {
  std::string path;
  bool deleteFile = false;  // the service deletes the file once imported
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("path", &ImportFile::path), json::Field("delete", &ImportFile::deleteFile));
};

}  // namespace pwparams

// ---- the calls ------------------------------------------------------------------------------

namespace pwcall {

using Priority = PasswordsRPC::Priority;

// The service as a whole.
PwCall<OpenResult, pwparams::Open> Open(JSONValue device, SecretText key);
PwCall<StatusResult, pwparams::Status> Status(bool refresh, Priority priority);
// The self-test's: no params, 60 s, no label.
PwCall<StatusResult> SelfTestStatus();
PwCall<TurnOffResult> TurnOff();
// When the device leaves the account.
PwCall<TurnOffLeavingResult, pwparams::TurnOffLeaving> TurnOffLeaving();
PwCall<OKResponse, pwparams::SetPollSeconds> SetPollSeconds(int64_t seconds);
PwCall<app::Prerequisites> Prerequisites();

// Progress and the own vault.
PwCall<PingResult> Ping();
PwCall<VaultInfo> SyncVault(Priority priority);

// Accounts. `account_label` is the account's label in the last status, else its id.
PwCall<std::vector<ContainerInfo>, pwparams::ListContainers> ListContainers(std::string connector, bool refresh,
                                                                            std::string_view account_label,
                                                                            Priority priority);
PwCall<OKResponse, pwparams::Connector> AddConnector(ConnectorConfig config);
PwCall<OKResponse, pwparams::Connector> UpdateConnector(ConnectorConfig config);
PwCall<OKResponse, pwparams::ConnectorId> RemoveConnector(std::string connector);
PwCall<OKResponse, pwparams::Unlock> Unlock(std::string connector, std::optional<SecretText> password,
                                            std::string_view account_label);
PwCall<OKResponse, pwparams::ConnectorId> Lock(std::string connector, std::string_view account_label);
PwCall<OKResponse, pwparams::ConnectorId> BwLogin(std::string connector, std::string_view account_label);
PwCall<OKResponse, pwparams::SetSecret> SetSecret(std::string connector, std::string name, SecretText value);
PwCall<OKResponse, pwparams::KeepassCreate> KeepassCreate(std::string path, SecretText password,
                                                          std::optional<std::string> key_file);
PwCall<OKResponse, pwparams::KeepassAdd> KeepassAdd(ConnectorConfig config, SecretText password);

// The Connect server and the copier-field cleanup.
PwCall<app::ConnectStatus, pwparams::ConnectStatus> ConnectStatus(std::optional<std::string> connector,
                                                                  Priority priority);
PwCall<OKResponse> ConnectStart();
PwCall<OKResponse> ConnectStop();
// The pasted text, or the path of the chosen file.
PwCall<OKResponse, pwparams::InstallCredentials> ConnectInstallCredentials(SecretText content);
PwCall<OKResponse, pwparams::InstallCredentials> ConnectInstallCredentialsFile(std::string path);
PwCall<ForeignPreview, pwparams::ConnectorId> ForeignFieldsPreview(std::string connector);
PwCall<CopierCleanupResult, pwparams::CleanForeignFields> CleanForeignFields(std::string connector,
                                                                             std::string container);

// Rules, plans and runs. `rule_name` is the rule's name in the last status when not empty,
// else its id.
PwCall<OKResponse, pwparams::SetRules> SetRules(std::vector<Rule> rules);
PwCall<RunPlan, pwparams::Plan> Plan(std::string rule_id, std::string_view rule_name);
// A run from the rule queue: the user's priority when the user asked for it.
PwCall<ApplyResponse, pwparams::QueuedApply> ApplyQueued(std::string rule_id, std::string_view rule_name,
                                                         bool retry_blocked, pwparams::Pass pass, Priority priority);
// The plan the user previewed: approve is its needsApproval, with its fingerprint.
PwCall<ApplyResponse, pwparams::PreviewedApply> ApplyPreviewed(std::string rule_id, std::string_view rule_name,
                                                               const RunPlan& plan);
PwCall<OKResponse, pwparams::Decline> Decline(std::string rule_id, std::string_view rule_name, std::string fingerprint);

// Imports and activity.
PwCall<std::vector<ActivityEntry>, pwparams::GetActivity> GetActivity(int64_t limit,
                                                                      std::optional<std::string> rule_id);
PwCall<SetImportFolderResult, pwparams::SetImportFolder> SetImportFolder(std::string path);
PwCall<ImportEvent, pwparams::ImportFile> ImportFile(std::string path, bool delete_file);

}  // namespace pwcall

}  // namespace vn::app
