// A passwords service for the benchmarks that stand in for vantrel-passwords: every request it
// must answer is refused ("not in this benchmark"); a benchmark's service answers the few its
// measurement makes.
#pragma once

#include "model/passwords_service.h"

namespace vn::app::bench {

class RefusingService : public PasswordsService {
 public:
  void Observe(std::function<void(const Activity&)>) override {}
  Async<void> Stop() override { co_return; }
  void Open(const JSONValue&, const Bytes&, Done<OpenResult> done) override { done(Unexpected(Refused())); }
  void Status(bool, Priority, Done<StatusResult> done) override { done(Unexpected(Refused())); }
  void TurnOff(Done<TurnOffResult> done) override { done(Unexpected(Refused())); }
  void TurnOffLeaving(Done<TurnOffLeavingResult> done) override { done(Unexpected(Refused())); }
  void ListContainers(const std::string&, bool, const std::string&, Priority,
                      Done<std::vector<ContainerInfo>> done) override {
    done(Unexpected(Refused()));
  }
  void SetPollSeconds(int64_t, Done<OKResponse> done) override { done(Unexpected(Refused())); }
  void GetActivity(int64_t, std::optional<std::string>, Done<std::vector<ActivityEntry>> done) override {
    done(Unexpected(Refused()));
  }
  void ApplyQueued(const std::string&, const std::string&, bool, pwparams::Pass, Priority,
                   Done<ApplyResponse> done) override {
    done(Unexpected(Refused()));
  }
  void Ping(Done<PingResult> done) override { done(Unexpected(Refused())); }
  void SyncVault(Priority, Done<VaultInfo> done) override { done(Unexpected(Refused())); }

 protected:
  static Error Refused() { return MakePasswordsError(-32000, "not in this benchmark"); }
};

}  // namespace vn::app::bench
