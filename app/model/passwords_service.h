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
#include "pwlink/passwords_rpc.h"
#include "pwlink/records.h"

namespace vn::app {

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
