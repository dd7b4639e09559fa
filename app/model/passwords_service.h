// What the passwords model asks of vantrel-passwords: one member per request it sends, each
// answering once through `done`, on any thread. The application's service is the link
// (PasswordsRPC) with its typed calls; tests answer step by step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "coreclient/json_value.h"
#include "model/passwords_side.h"
#include "pwlink/calls.h"
#include "pwlink/passwords_rpc.h"
#include "pwlink/records.h"

namespace vn::app {

// A request the service at hand does not offer.
inline const Sentinel ErrNotOffered{"passwords: the service does not offer this request"};

class PasswordsService : public PasswordsLink {
 public:
  using Priority = PasswordsRPC::Priority;
  using Activity = PasswordsRPC::Activity;

  // Installs the one observer of the link's activity (called on the link's thread, in the
  // order the activity changed) and hands it the current activity at once.
  virtual void Observe(std::function<void(const Activity&)> observer) = 0;

  // "open" with the device identity and the 32-byte passwords key.
  virtual void Open(const JSONValue& device, const Bytes& key, Done<OpenResult> done) = 0;
  virtual void Status(bool refresh, Priority priority, Done<StatusResult> done) = 0;
  // "turnOff" from turning passwords off ({}), and from leaving the account (`leaving` true).
  virtual void TurnOff(Done<TurnOffResult> done) = 0;
  virtual void TurnOffLeaving(Done<TurnOffLeavingResult> done) = 0;
  // `label`: the account's display name, for the activity label "Reading vaults in ...".
  virtual void ListContainers(const std::string& connector, bool refresh, const std::string& label, Priority priority,
                              Done<std::vector<ContainerInfo>> done) = 0;
  virtual void SetPollSeconds(int64_t seconds, Done<OKResponse> done) = 0;
  virtual void GetActivity(int64_t limit, std::optional<std::string> rule_id,
                           Done<std::vector<ActivityEntry>> done) = 0;
  // "apply" of one rule from the queue (`rule_name` names it in the activity label).
  virtual void ApplyQueued(const std::string& rule_id, const std::string& rule_name, bool retry_blocked,
                           pwparams::Pass pass, Priority priority, Done<ApplyResponse> done) = 0;
  virtual void Ping(Done<PingResult> done) = 0;
  virtual void SyncVault(Priority priority, Done<VaultInfo> done) = 0;

  // Plans, approvals, rule edits and account operations. A service that does not offer one
  // answers ErrNotOffered at once. Secrets arrive as SecretText and stay in it until written.
  virtual void Plan(const std::string& rule_id, const std::string& rule_name, Done<RunPlan> done);
  // "apply" of a plan the user reviewed: approve is the plan's needsApproval, with its fingerprint.
  virtual void ApplyPlan(const std::string& rule_id, const std::string& rule_name, const RunPlan& plan,
                         Done<ApplyResponse> done);
  virtual void Decline(const std::string& rule_id, const std::string& rule_name, const std::string& fingerprint,
                       Done<OKResponse> done);
  virtual void SetRules(std::vector<Rule> rules, Done<OKResponse> done);
  virtual void AddConnector(ConnectorConfig config, Done<OKResponse> done);
  virtual void UpdateConnector(ConnectorConfig config, Done<OKResponse> done);
  virtual void RemoveConnector(const std::string& connector, Done<OKResponse> done);
  // `label`: the account's name, for the activity labels "Unlocking ..." and the like.
  virtual void Unlock(const std::string& connector, std::optional<SecretText> password, const std::string& label,
                      Done<OKResponse> done);
  virtual void Lock(const std::string& connector, const std::string& label, Done<OKResponse> done);
  virtual void BwLogin(const std::string& connector, const std::string& label, Done<OKResponse> done);
  virtual void SetSecret(const std::string& connector, const std::string& name, SecretText value,
                         Done<OKResponse> done);
  virtual void KeepassCreate(const std::string& path, SecretText password, std::optional<std::string> key_file,
                             Done<OKResponse> done);
  virtual void KeepassAdd(ConnectorConfig config, SecretText password, Done<OKResponse> done);
  virtual void ConnectInstallCredentials(SecretText content, Done<OKResponse> done);
  virtual void ConnectInstallCredentialsFile(const std::string& path, Done<OKResponse> done);
  virtual void ConnectStart(Done<OKResponse> done);
  virtual void ConnectStop(Done<OKResponse> done);
  virtual void ConnectServerStatus(std::optional<std::string> connector, Priority priority,
                                   Done<app::ConnectStatus> done);
  virtual void SetImportFolder(const std::string& path, Done<SetImportFolderResult> done);
  virtual void ImportFile(const std::string& path, bool delete_file, Done<ImportEvent> done);
  virtual void Prerequisites(Done<app::Prerequisites> done);
  virtual void ForeignFieldsPreview(const std::string& connector, Done<ForeignPreview> done);
  virtual void CleanForeignFields(const std::string& connector, const std::string& container,
                                  Done<CopierCleanupResult> done);
};

// Makes a service that starts its program on the first request (`demo`: over the demo
// accounts); fails when the program is not there (-1, PasswordsRPC::kMissing).
using PasswordsServiceFactory = std::function<Result<std::shared_ptr<PasswordsService>>(bool demo)>;

// The application's: PasswordsRPC::Locate for this process and a link with `options`.
PasswordsServiceFactory RealPasswordsService(PasswordsRPC::Options options = {});
// The same with the environment, build kind and folder given (tests).
PasswordsServiceFactory RealPasswordsService(Environment env, bool distributed, std::string exe_dir,
                                             PasswordsRPC::Options options = {});

}  // namespace vn::app
