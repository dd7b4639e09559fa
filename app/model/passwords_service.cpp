// The application's passwords service: the link to vantrel-passwords with the protocol's typed
// calls.
#include "model/passwords_service.h"

#include "base/crypto/secret.h"
#include "pwlink/calls.h"
#include "runtime/main_executor.h"

namespace vn::app {

namespace {

// Turns each request of the interface into one typed call. A pwcall builder packs the arguments,
// and Send passes that call to the link together with exec_ and the caller's done. The members
// keep no state of their own between requests, so a new request needs only a builder and a Done of
// the matching result type.
class LinkService final : public PasswordsService {
 public:
  explicit LinkService(std::shared_ptr<PasswordsRPC> link) : link_(std::move(link)) {}

  // Bridges the link's callback to a coroutine: AwaitDone supplies a done, the link's stop
  // callback fires it, and the co_await resumes. The lambdas capture copies of link_ and exec_
  // instead of this, so the stop in progress holds its own share of both.
  Async<void> Stop() override {
    auto stopped = AwaitDone<bool>(*exec_, [link = link_, exec = exec_](Done<bool> done) {
      link->Stop(exec, [done = std::move(done)]() mutable { done(true); });
    });
    // The bool carries no information. AwaitDone needs a result type, and the callback above only
    // ever passes true.
    Result<bool> r = co_await stopped;
    IgnoreError(r, "stopping never fails");
  }
  void Observe(std::function<void(const Activity&)> observer) override { link_->Observe(std::move(observer)); }
  // The key is raw bytes, so it is turned into base64 text for the call and wrapped in SecretText
  // right away. A 32-byte key is 256 bits, which at 6 bits a character gives 43 characters, or 44
  // with padding.
  void Open(const JSONValue& device, const Bytes& key, Done<OpenResult> done) override {
    Send(*link_, pwcall::Open(device, SecretText(Base64Encode(key))), exec_, std::move(done));
  }
  // The priority becomes part of the call itself and is no argument of Send. Members without a
  // Priority parameter leave that choice to their pwcall builder.
  void Status(bool refresh, Priority priority, Done<StatusResult> done) override {
    Send(*link_, pwcall::Status(refresh, priority), exec_, std::move(done));
  }
  void TurnOff(Done<TurnOffResult> done) override { Send(*link_, pwcall::TurnOff(), exec_, std::move(done)); }
  // Kept apart from TurnOff because the answer has another type, so each caller gets a Done that
  // fits its own result.
  void TurnOffLeaving(Done<TurnOffLeavingResult> done) override {
    Send(*link_, pwcall::TurnOffLeaving(), exec_, std::move(done));
  }
  void ListContainers(const std::string& connector, bool refresh, const std::string& label, Priority priority,
                      Done<std::vector<ContainerInfo>> done) override {
    Send(*link_, pwcall::ListContainers(connector, refresh, label, priority), exec_, std::move(done));
  }
  void SetPollSeconds(int64_t seconds, Done<OKResponse> done) override {
    Send(*link_, pwcall::SetPollSeconds(seconds), exec_, std::move(done));
  }
  // An absent rule_id stays absent on its way into the call; it is not replaced by an empty
  // string.
  void GetActivity(int64_t limit, std::optional<std::string> rule_id, Done<std::vector<ActivityEntry>> done) override {
    Send(*link_, pwcall::GetActivity(limit, std::move(rule_id)), exec_, std::move(done));
  }
  // Applies without a plan in hand: the pass and retry_blocked go along instead, whereas ApplyPlan
  // sends the plan the user has seen. Both answer with an ApplyResponse, so a caller can handle
  // the two outcomes alike.
  void ApplyQueued(const std::string& rule_id, const std::string& rule_name, bool retry_blocked, pwparams::Pass pass,
                   Priority priority, Done<ApplyResponse> done) override {
    Send(*link_, pwcall::ApplyQueued(rule_id, rule_name, retry_blocked, std::move(pass), priority), exec_,
         std::move(done));
  }
  void Ping(Done<PingResult> done) override { Send(*link_, pwcall::Ping(), exec_, std::move(done)); }
  void SyncVault(Priority priority, Done<VaultInfo> done) override {
    Send(*link_, pwcall::SyncVault(priority), exec_, std::move(done));
  }
  void Plan(const std::string& rule_id, const std::string& rule_name, Done<RunPlan> done) override {
    Send(*link_, pwcall::Plan(rule_id, rule_name), exec_, std::move(done));
  }
  // The builder gets the whole RunPlan, normally the one Plan answered with. The caller passes no
  // separate approval flag or fingerprint that could disagree with the plan.
  void ApplyPlan(const std::string& rule_id, const std::string& rule_name, const RunPlan& plan,
                 Done<ApplyResponse> done) override {
    Send(*link_, pwcall::ApplyPreviewed(rule_id, rule_name, plan), exec_, std::move(done));
  }
  // Needs only the plan's fingerprint, not the plan, to say which one was turned down.
  void Decline(const std::string& rule_id, const std::string& rule_name, const std::string& fingerprint,
               Done<OKResponse> done) override {
    Send(*link_, pwcall::Decline(rule_id, rule_name, fingerprint), exec_, std::move(done));
  }
  void SetRules(std::vector<Rule> rules, Done<OKResponse> done) override {
    Send(*link_, pwcall::SetRules(std::move(rules)), exec_, std::move(done));
  }
  void AddConnector(ConnectorConfig config, Done<OKResponse> done) override {
    Send(*link_, pwcall::AddConnector(std::move(config)), exec_, std::move(done));
  }
  void UpdateConnector(ConnectorConfig config, Done<OKResponse> done) override {
    Send(*link_, pwcall::UpdateConnector(std::move(config)), exec_, std::move(done));
  }
  void RemoveConnector(const std::string& connector, Done<OKResponse> done) override {
    Send(*link_, pwcall::RemoveConnector(connector), exec_, std::move(done));
  }
  // No password and an empty password are different inputs, and the optional keeps them apart up
  // to the builder. The secret is moved, not copied, at this step.
  void Unlock(const std::string& connector, std::optional<SecretText> password, const std::string& label,
              Done<OKResponse> done) override {
    Send(*link_, pwcall::Unlock(connector, std::move(password), label), exec_, std::move(done));
  }
  void Lock(const std::string& connector, const std::string& label, Done<OKResponse> done) override {
    Send(*link_, pwcall::Lock(connector, label), exec_, std::move(done));
  }
  void BwLogin(const std::string& connector, const std::string& label, Done<OKResponse> done) override {
    Send(*link_, pwcall::BwLogin(connector, label), exec_, std::move(done));
  }
  void SetSecret(const std::string& connector, const std::string& name, SecretText value,
                 Done<OKResponse> done) override {
    Send(*link_, pwcall::SetSecret(connector, name, std::move(value)), exec_, std::move(done));
  }
  void KeepassCreate(const std::string& path, SecretText password, std::optional<std::string> key_file,
                     Done<OKResponse> done) override {
    Send(*link_, pwcall::KeepassCreate(path, std::move(password), std::move(key_file)), exec_, std::move(done));
  }
  // The password travels beside the config as its own SecretText, so the config does not have to
  // carry it.
  void KeepassAdd(ConnectorConfig config, SecretText password, Done<OKResponse> done) override {
    Send(*link_, pwcall::KeepassAdd(std::move(config), std::move(password)), exec_, std::move(done));
  }
  void ConnectInstallCredentials(SecretText content, Done<OKResponse> done) override {
    Send(*link_, pwcall::ConnectInstallCredentials(std::move(content)), exec_, std::move(done));
  }
  // Hands over only the path, so the credentials are not read here. ConnectInstallCredentials
  // takes the content itself and therefore needs a SecretText.
  void ConnectInstallCredentialsFile(const std::string& path, Done<OKResponse> done) override {
    Send(*link_, pwcall::ConnectInstallCredentialsFile(path), exec_, std::move(done));
  }
  void ConnectStart(Done<OKResponse> done) override { Send(*link_, pwcall::ConnectStart(), exec_, std::move(done)); }
  void ConnectStop(Done<OKResponse> done) override { Send(*link_, pwcall::ConnectStop(), exec_, std::move(done)); }
  void ConnectServerStatus(std::optional<std::string> connector, Priority priority,
                           Done<app::ConnectStatus> done) override {
    Send(*link_, pwcall::ConnectStatus(std::move(connector), priority), exec_, std::move(done));
  }
  void SetImportFolder(const std::string& path, Done<SetImportFolderResult> done) override {
    Send(*link_, pwcall::SetImportFolder(path), exec_, std::move(done));
  }
  // Nothing is read or deleted at this point; delete_file is just passed on with the path.
  void ImportFile(const std::string& path, bool delete_file, Done<ImportEvent> done) override {
    Send(*link_, pwcall::ImportFile(path, delete_file), exec_, std::move(done));
  }
  // The app:: is needed: inside the class the plain name finds the method, which hides the type of
  // the same name.
  void Prerequisites(Done<app::Prerequisites> done) override {
    Send(*link_, pwcall::Prerequisites(), exec_, std::move(done));
  }
  void ForeignFieldsPreview(const std::string& connector, Done<ForeignPreview> done) override {
    Send(*link_, pwcall::ForeignFieldsPreview(connector), exec_, std::move(done));
  }
  void CleanForeignFields(const std::string& connector, const std::string& container,
                          Done<CopierCleanupResult> done) override {
    Send(*link_, pwcall::CleanForeignFields(connector, container), exec_, std::move(done));
  }

 private:
  // Shared because Stop's lambda takes its own reference, which may outlast this service.
  std::shared_ptr<PasswordsRPC> link_;
  // Answers arrive here; the model's own awaiting moves them on to the main executor.
  std::shared_ptr<Executor> exec_ = MainExecutor::Shared();
};

// Builds nothing yet. The returned closure runs locate anew on each call and gives each service
// its own link, while the captured options serve all of them.
PasswordsServiceFactory Factory(std::function<Result<PasswordsRPC::Launch>(bool)> locate,
                                PasswordsRPC::Options options) {
  return [locate = std::move(locate), options](bool demo) -> Result<std::shared_ptr<PasswordsService>> {
    // When locate fails, its error is returned from here and no link is made.
    VN_TRY(PasswordsRPC::Launch launch, locate(demo));
    // Converted to the base pointer first, so that the Result is built from exactly its own value
    // type.
    return std::shared_ptr<PasswordsService>(std::make_shared<LinkService>(PasswordsRPC::Make(launch, options)));
  };
}

}  // namespace

// ---- what a service without these requests answers -----------------------------------------

namespace {
// Calls done before returning, on the caller's own thread. A caller must therefore be ready for
// the answer to arrive while its request is still running, for example by not holding a lock that
// done also takes. R is deduced from the argument.
template <class R>
void NotOffered(Done<R>& done) {
  done(Unexpected(Error(ErrNotOffered)));
}
}  // namespace

// From here on come the defaults for requests a service may leave out. Their arguments are unnamed
// because the answer does not depend on them. LinkService overrides every one, so they serve other
// implementations.
void PasswordsService::Plan(const std::string&, const std::string&, Done<RunPlan> done) { NotOffered(done); }
void PasswordsService::ApplyPlan(const std::string&, const std::string&, const RunPlan&, Done<ApplyResponse> done) {
  NotOffered(done);
}
void PasswordsService::Decline(const std::string&, const std::string&, const std::string&, Done<OKResponse> done) {
  NotOffered(done);
}
void PasswordsService::SetRules(std::vector<Rule>, Done<OKResponse> done) { NotOffered(done); }
void PasswordsService::AddConnector(ConnectorConfig, Done<OKResponse> done) { NotOffered(done); }
void PasswordsService::UpdateConnector(ConnectorConfig, Done<OKResponse> done) { NotOffered(done); }
void PasswordsService::RemoveConnector(const std::string&, Done<OKResponse> done) { NotOffered(done); }
// A password moved into this call is gone even though the request is refused, since the parameter
// is destroyed on return.
void PasswordsService::Unlock(const std::string&, std::optional<SecretText>, const std::string&,
                              Done<OKResponse> done) {
  NotOffered(done);
}
void PasswordsService::Lock(const std::string&, const std::string&, Done<OKResponse> done) { NotOffered(done); }
void PasswordsService::BwLogin(const std::string&, const std::string&, Done<OKResponse> done) { NotOffered(done); }
void PasswordsService::SetSecret(const std::string&, const std::string&, SecretText, Done<OKResponse> done) {
  NotOffered(done);
}
void PasswordsService::KeepassCreate(const std::string&, SecretText, std::optional<std::string>,
                                     Done<OKResponse> done) {
  NotOffered(done);
}
void PasswordsService::KeepassAdd(ConnectorConfig, SecretText, Done<OKResponse> done) { NotOffered(done); }
void PasswordsService::ConnectInstallCredentials(SecretText, Done<OKResponse> done) { NotOffered(done); }
void PasswordsService::ConnectInstallCredentialsFile(const std::string&, Done<OKResponse> done) { NotOffered(done); }
void PasswordsService::ConnectStart(Done<OKResponse> done) { NotOffered(done); }
void PasswordsService::ConnectStop(Done<OKResponse> done) { NotOffered(done); }
void PasswordsService::ConnectServerStatus(std::optional<std::string>, Priority, Done<app::ConnectStatus> done) {
  NotOffered(done);
}
void PasswordsService::SetImportFolder(const std::string&, Done<SetImportFolderResult> done) { NotOffered(done); }
// The file is left alone even when delete_file is true.
void PasswordsService::ImportFile(const std::string&, bool, Done<ImportEvent> done) { NotOffered(done); }
void PasswordsService::Prerequisites(Done<app::Prerequisites> done) { NotOffered(done); }
void PasswordsService::ForeignFieldsPreview(const std::string&, Done<ForeignPreview> done) { NotOffered(done); }
void PasswordsService::CleanForeignFields(const std::string&, const std::string&, Done<CopierCleanupResult> done) {
  NotOffered(done);
}

// Only the demo flag is decided later, when the factory is called; the options are fixed here.
PasswordsServiceFactory RealPasswordsService(PasswordsRPC::Options options) {
  return Factory([](bool demo) { return PasswordsRPC::Locate(demo); }, std::move(options));
}

// The closure owns env and exe_dir, so the factory can be called long after this function has
// returned. Each call passes them on without using them up, so a second call searches with the
// same values.
PasswordsServiceFactory RealPasswordsService(Environment env, bool distributed, std::string exe_dir,
                                             PasswordsRPC::Options options) {
  return Factory([env = std::move(env), distributed, exe_dir = std::move(exe_dir)](
                     bool demo) { return PasswordsRPC::Locate(env, distributed, exe_dir, demo); },
                 std::move(options));
}

}  // namespace vn::app
