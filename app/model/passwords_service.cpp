// The application's passwords service: the link to vantrel-passwords with the protocol's typed
// calls.
#include "model/passwords_service.h"

#include "base/crypto/secret.h"
#include "pwlink/calls.h"
#include "runtime/main_executor.h"

namespace vn::app {

namespace {

class LinkService final : public PasswordsService {
 public:
  explicit LinkService(std::shared_ptr<PasswordsRPC> link) : link_(std::move(link)) {}

  Async<void> Stop() override {
    auto stopped = AwaitDone<bool>(*exec_, [link = link_, exec = exec_](Done<bool> done) {
      link->Stop(exec, [done = std::move(done)]() mutable { done(true); });
    });
    Result<bool> r = co_await stopped;
    IgnoreError(r, "stopping never fails");
  }
  void Observe(std::function<void(const Activity&)> observer) override { link_->Observe(std::move(observer)); }
  void Open(const JSONValue& device, const Bytes& key, Done<OpenResult> done) override {
    Send(*link_, pwcall::Open(device, SecretText(Base64Encode(key))), exec_, std::move(done));
  }
  void Status(bool refresh, Priority priority, Done<StatusResult> done) override {
    Send(*link_, pwcall::Status(refresh, priority), exec_, std::move(done));
  }
  void TurnOff(Done<TurnOffResult> done) override { Send(*link_, pwcall::TurnOff(), exec_, std::move(done)); }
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
  void GetActivity(int64_t limit, std::optional<std::string> rule_id, Done<std::vector<ActivityEntry>> done) override {
    Send(*link_, pwcall::GetActivity(limit, std::move(rule_id)), exec_, std::move(done));
  }

 private:
  std::shared_ptr<PasswordsRPC> link_;
  // Answers arrive here; the model's own awaiting moves them on to the main executor.
  std::shared_ptr<Executor> exec_ = MainExecutor::Shared();
};

PasswordsServiceFactory Factory(std::function<Result<PasswordsRPC::Launch>(bool)> locate,
                                PasswordsRPC::Options options) {
  return [locate = std::move(locate), options](bool demo) -> Result<std::shared_ptr<PasswordsService>> {
    VN_TRY(PasswordsRPC::Launch launch, locate(demo));
    return std::shared_ptr<PasswordsService>(std::make_shared<LinkService>(PasswordsRPC::Make(launch, options)));
  };
}

}  // namespace

PasswordsServiceFactory RealPasswordsService(PasswordsRPC::Options options) {
  return Factory([](bool demo) { return PasswordsRPC::Locate(demo); }, std::move(options));
}

PasswordsServiceFactory RealPasswordsService(Environment env, bool distributed, std::string exe_dir,
                                             PasswordsRPC::Options options) {
  return Factory([env = std::move(env), distributed, exe_dir = std::move(exe_dir)](
                     bool demo) { return PasswordsRPC::Locate(env, distributed, exe_dir, demo); },
                 std::move(options));
}

}  // namespace vn::app
