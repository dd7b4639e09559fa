/*
 * Builds the request values of the passwords protocol; nothing here sends, waits or keeps state.
 * The functions pack their arguments into a params record, and the Make templates join it with a
 * method name, a time-out in seconds, a priority and, for some calls, a label. The result type
 * exists only as a template argument, so the compiler cannot check it against the method's name:
 * the two must be changed together. Arguments taken by value are moved through, which keeps
 * secrets in their own type all the way into the record.
 */
#include "pwlink/calls.h"

namespace vn::app::pwcall {

namespace {

constexpr Priority kUser = Priority::kUser;
constexpr Priority kBackground = Priority::kBackground;

// A call without a label: the link shows the method's name.
template <class R, class P = NoParams>
PwCall<R, P> Make(std::string_view method, P params, double timeout, Priority priority) {
  PwCall<R, P> c;
  c.method.assign(method);
  c.params = std::move(params);
  c.timeout = timeout;
  c.priority = priority;
  return c;
}

// Chosen when five arguments are given. It fills the common fields through the overload above,
// with P deduced from the params, and then adds the label.
template <class R, class P = NoParams>
PwCall<R, P> Make(std::string_view method, P params, double timeout, std::string label, Priority priority) {
  PwCall<R, P> c = Make<R>(method, std::move(params), timeout, priority);
  c.label.emplace(std::move(label));
  return c;
}

// The prefix brings its own trailing space: "Syncing " and "Work" give "Syncing Work". The result
// is a copy, so the view passed as name need only live for the duration of the call.
std::string Named(std::string_view prefix, std::string_view name) {
  std::string out(prefix);
  out += name;
  return out;
}

}  // namespace

// The device value and the key are moved into the record, so the caller's arguments are consumed
// when passed as rvalues.
PwCall<OpenResult, pwparams::Open> Open(JSONValue device, SecretText key) {
  return Make<OpenResult>("open", pwparams::Open{std::move(device), std::move(key)}, 120, "Opening passwords", kUser);
}

PwCall<StatusResult, pwparams::Status> Status(bool refresh, Priority priority) {
  return Make<StatusResult>("status", pwparams::Status{refresh}, 120, "Checking accounts", priority);
}

// Same method and result type as Status, but with empty params in place of a refresh flag, and
// half its time-out.
PwCall<StatusResult> SelfTestStatus() { return Make<StatusResult>("status", NoParams{}, 60, kUser); }

PwCall<TurnOffResult> TurnOff() {
  return Make<TurnOffResult>("turnOff", NoParams{}, 600, "Turning passwords off", kUser);
}

// Sends the same method as TurnOff. The leaving flag in the params tells the two apart, and the
// answer is read as a different result type.
PwCall<TurnOffLeavingResult, pwparams::TurnOffLeaving> TurnOffLeaving() {
  return Make<TurnOffLeavingResult>("turnOff", pwparams::TurnOffLeaving{true}, 600, "Removing passwords from this Mac",
                                    kUser);
}

PwCall<OKResponse, pwparams::SetPollSeconds> SetPollSeconds(int64_t seconds) {
  return Make<OKResponse>("setPollSeconds", pwparams::SetPollSeconds{seconds}, 120, kUser);
}

// The app:: prefix is needed: inside this namespace the plain name means this function, which
// hides the record type of the same name. ConnectStatus below needs it for the same reason.
PwCall<app::Prerequisites> Prerequisites() {
  return Make<app::Prerequisites>("prerequisites", NoParams{}, 120, "Checking installed apps", kUser);
}

// The shortest time-out here, and always at background priority, so the caller has no say in
// either.
PwCall<PingResult> Ping() { return Make<PingResult>("ping", NoParams{}, 10, "Checking progress", kBackground); }

// The caller picks the priority, so the same call serves both user actions and background work.
PwCall<VaultInfo> SyncVault(Priority priority) {
  return Make<VaultInfo>("syncVault", NoParams{}, 120, "Syncing the Vantrel vault", priority);
}

PwCall<std::vector<ContainerInfo>, pwparams::ListContainers> ListContainers(std::string connector, bool refresh,
                                                                            std::string_view account_label,
                                                                            Priority priority) {
  // The connector is moved while the label is built from a view, in no fixed order. The view must
  // therefore not point into the string that the caller moves in as connector.
  return Make<std::vector<ContainerInfo>>("listContainers", pwparams::ListContainers{std::move(connector), refresh},
                                          120, Named("Reading vaults in ", account_label), priority);
}

PwCall<OKResponse, pwparams::Connector> AddConnector(ConnectorConfig config) {
  return Make<OKResponse>("addConnector", pwparams::Connector{std::move(config)}, 120, kUser);
}

// Differs from AddConnector only in the method name; both carry the whole configuration, not just
// the changed members.
PwCall<OKResponse, pwparams::Connector> UpdateConnector(ConnectorConfig config) {
  return Make<OKResponse>("updateConnector", pwparams::Connector{std::move(config)}, 120, kUser);
}

PwCall<OKResponse, pwparams::ConnectorId> RemoveConnector(std::string connector) {
  return Make<OKResponse>("removeConnector", pwparams::ConnectorId{std::move(connector)}, 120, kUser);
}

PwCall<OKResponse, pwparams::Unlock> Unlock(std::string connector, std::optional<SecretText> password,
                                            std::string_view account_label) {
  // An unset password is left out of the params, while one that is set but empty is still written.
  // The wait is 300 seconds, against 120 for locking.
  return Make<OKResponse>("unlock", pwparams::Unlock{std::move(connector), std::move(password)}, 300,
                          Named("Unlocking ", account_label), kUser);
}

PwCall<OKResponse, pwparams::ConnectorId> Lock(std::string connector, std::string_view account_label) {
  return Make<OKResponse>("lock", pwparams::ConnectorId{std::move(connector)}, 120, Named("Locking ", account_label),
                          kUser);
}

PwCall<OKResponse, pwparams::ConnectorId> BwLogin(std::string connector, std::string_view account_label) {
  return Make<OKResponse>("bwLogin", pwparams::ConnectorId{std::move(connector)}, 300,
                          Named("Logging in to ", account_label), kUser);
}

// Has no label, so the link shows the bare method name; neither the secret's name nor its value
// goes into the display text.
PwCall<OKResponse, pwparams::SetSecret> SetSecret(std::string connector, std::string name, SecretText value) {
  return Make<OKResponse>("setSecret", pwparams::SetSecret{std::move(connector), std::move(name), std::move(value)},
                          120, kUser);
}

PwCall<OKResponse, pwparams::KeepassCreate> KeepassCreate(std::string path, SecretText password,
                                                          std::optional<std::string> key_file) {
  // An unset key file is left out of the params altogether.
  return Make<OKResponse>("keepassCreate",
                          pwparams::KeepassCreate{std::move(path), std::move(password), std::move(key_file)}, 120,
                          "Creating a KeePass database", kUser);
}

PwCall<OKResponse, pwparams::KeepassAdd> KeepassAdd(ConnectorConfig config, SecretText password) {
  // Built first, in its own statement: the order in which function arguments are evaluated is
  // unspecified, so inside the call below config could already be moved from when its label is
  // read.
  std::string label = Named("Opening ", config.label);
  return Make<OKResponse>("keepassAdd", pwparams::KeepassAdd{std::move(config), std::move(password)}, 120,
                          std::move(label), kUser);
}

PwCall<app::ConnectStatus, pwparams::ConnectStatus> ConnectStatus(std::optional<std::string> connector,
                                                                  Priority priority) {
  // A short wait of 30 seconds. Without a connector the params are an empty object.
  return Make<app::ConnectStatus>("connectStatus", pwparams::ConnectStatus{std::move(connector)}, 30,
                                  "Checking the Connect server", priority);
}

PwCall<OKResponse> ConnectStart() { return Make<OKResponse>("connectStart", NoParams{}, 60, kUser); }

// Stopping is given three times as long as starting, 180 seconds against 60.
PwCall<OKResponse> ConnectStop() { return Make<OKResponse>("connectStop", NoParams{}, 180, kUser); }

PwCall<OKResponse, pwparams::InstallCredentials> ConnectInstallCredentials(SecretText content) {
  pwparams::InstallCredentials p;
  // Only content is set here and only path in the function below. Both send the same method, so
  // the member that is present tells the service which form it got; setting both would break the
  // rule of the record.
  p.content.emplace(std::move(content));
  return Make<OKResponse>("connectInstallCredentials", std::move(p), 120, kUser);
}

PwCall<OKResponse, pwparams::InstallCredentials> ConnectInstallCredentialsFile(std::string path) {
  pwparams::InstallCredentials p;
  p.path = std::move(path);
  return Make<OKResponse>("connectInstallCredentials", std::move(p), 120, kUser);
}

PwCall<ForeignPreview, pwparams::ConnectorId> ForeignFieldsPreview(std::string connector) {
  // Takes a connector alone, whereas the cleanup below also names one container. The cleanup has
  // the longest time-out here, 3600 seconds against 600 for this preview.
  return Make<ForeignPreview>("foreignFieldsPreview", pwparams::ConnectorId{std::move(connector)}, 600,
                              "Looking for old copier fields", kUser);
}

PwCall<CopierCleanupResult, pwparams::CleanForeignFields> CleanForeignFields(std::string connector,
                                                                             std::string container) {
  return Make<CopierCleanupResult>("cleanForeignFields",
                                   pwparams::CleanForeignFields{std::move(connector), std::move(container)}, 3600,
                                   "Removing old copier fields", kUser);
}

PwCall<OKResponse, pwparams::SetRules> SetRules(std::vector<Rule> rules) {
  // An empty list is written as [] rather than null, so clearing the rules is an explicit request.
  return Make<OKResponse>("setRules", pwparams::SetRules{std::move(rules)}, 120, "Saving rules", kUser);
}

PwCall<RunPlan, pwparams::Plan> Plan(std::string rule_id, std::string_view rule_name) {
  return Make<RunPlan>("plan", pwparams::Plan{std::move(rule_id)}, 120, Named("Comparing ", rule_name), kUser);
}

// The queue never approves on its own: approve is false and no fingerprint is set, so that key is
// left out. In a pass of five rules with two finished, the caller passes index 3 and total 5.
PwCall<ApplyResponse, pwparams::QueuedApply> ApplyQueued(std::string rule_id, std::string_view rule_name,
                                                         bool retry_blocked, pwparams::Pass pass, Priority priority) {
  pwparams::QueuedApply p;
  p.ruleId = std::move(rule_id);
  p.approve = false;
  p.retryBlocked = retry_blocked;
  p.pass = std::move(pass);
  return Make<ApplyResponse>("apply", std::move(p), 1800, Named("Syncing ", rule_name), priority);
}

PwCall<ApplyResponse, pwparams::PreviewedApply> ApplyPreviewed(std::string rule_id, std::string_view rule_name,
                                                               const RunPlan& plan) {
  // Approval follows the plan: one with needsApproval set is sent with approve true, any other
  // with false. Both values are copied from the plan, which stays usable, so pass the very plan
  // that the user saw.
  return Make<ApplyResponse>("apply",
                             pwparams::PreviewedApply{std::move(rule_id), plan.needsApproval, plan.fingerprint}, 1800,
                             Named("Syncing ", rule_name), kUser);
}

PwCall<OKResponse, pwparams::Decline> Decline(std::string rule_id, std::string_view rule_name,
                                              std::string fingerprint) {
  // The fingerprint goes with the rule's id, so the refusal names one particular plan and not just
  // the rule.
  return Make<OKResponse>("decline", pwparams::Decline{std::move(rule_id), std::move(fingerprint)}, 120,
                          Named("Declining ", rule_name), kUser);
}

PwCall<std::vector<ActivityEntry>, pwparams::GetActivity> GetActivity(int64_t limit,
                                                                      std::optional<std::string> rule_id) {
  // The limit is passed on unchecked. Without a rule id its key is left out, so the request is not
  // tied to one rule.
  return Make<std::vector<ActivityEntry>>("getActivity", pwparams::GetActivity{limit, std::move(rule_id)}, 120,
                                          "Reading the activity log", kUser);
}

PwCall<SetImportFolderResult, pwparams::SetImportFolder> SetImportFolder(std::string path) {
  // An empty path is a valid argument: it is written as "" and turns watching off.
  return Make<SetImportFolderResult>("setImportFolder", pwparams::SetImportFolder{std::move(path)}, 120,
                                     "Setting the import folder", kUser);
}

PwCall<ImportEvent, pwparams::ImportFile> ImportFile(std::string path, bool delete_file) {
  // The flag travels under the key "delete", a reserved word in C++, which is why the member has
  // another name. With true the service removes the file after importing it.
  return Make<ImportEvent>("importFile", pwparams::ImportFile{std::move(path), delete_file}, 300, "Importing a file",
                           kUser);
}

}  // namespace vn::app::pwcall
