// RPCCore: CoreAPI over the real vantrel-core, each operation one request of the client.
//
//   operation         method            params                         answer as         time-out
//   Version           version           {}                             VersionResult     120 s
//   Status            status            {}                             CoreStatus         30 s
//   NewSecret         newSecret         {}                             NewSecret          30 s
//   Create            create            {"secret"}                     DeviceResult      300 s
//   Join              join              {"secret"[,"replace":true]}    DeviceResult      300 s
//   Unlock            unlock            {"device"}                     OKResult          120 s
//   Forget            forget            {}                             OKResult          120 s
//   SetSafariPath     setSafariPath     {"path"}                       SafariPathResult  120 s
//   SetSafariOff      setSafariOff      {"off":true|false}             any JSON value    120 s
//   Sync              sync              {["confirmDeletes":true]}      SyncResult        300 s
//   Devices           devices           {}                             DevicesResult     120 s
//   TurnOnPasswords   turnOnPasswords   {"secret"}                     DeviceResult      300 s
//   FinishTurnOn      finishTurnOn      {}                             FinishTurnOnResult 120 s
//   TurnOffPasswords  turnOffPasswords  {}                             any JSON value    120 s
//   Stop              (the client's Stop; does not wait behind queued calls)
//
// `replace` and `confirmDeletes` are written only when true. Nothing in an answer is examined
// beyond what the operation returns: an `ok` of false still succeeds, and FinishTurnOn gives
// `pending` (false when absent or null). A result of null is an empty answer, also where any
// JSON value is taken.
#pragma once

#include <memory>

#include "coreclient/core_api.h"
#include "coreclient/executor.h"
#include "coreclient/rpc_client.h"

namespace vn::app {

class RPCCore final : public CoreAPI {
 public:
  static constexpr double kShort = 30;     // status, newSecret
  static constexpr double kLong = 120;     // most operations
  static constexpr double kLongest = 300;  // create, join, sync, turnOnPasswords

  // Copies share the client, and with it the one service process. Completions run on
  // `completions`.
  RPCCore(std::shared_ptr<RPCClient> client, std::shared_ptr<Executor> completions)
      : client_(std::move(client)), on_(std::move(completions)) {}

  void Version(Done<std::string> done) override;
  void Status(Done<CoreStatus> done) override;
  void NewSecret(Done<app::NewSecret> done) override;
  void Create(std::string secret, Done<JSONValue> done) override;
  void Join(std::string secret, bool replace, Done<JSONValue> done) override;
  void Unlock(JSONValue device, Done<void> done) override;
  void Forget(Done<void> done) override;
  void SetSafariPath(std::string path, Done<SafariPathResult> done) override;
  void SetSafariOff(bool off, Done<void> done) override;
  void Sync(bool confirm_deletes, Done<SyncResult> done) override;
  void Devices(Done<std::vector<Device>> done) override;
  void TurnOnPasswords(std::string secret, Done<JSONValue> done) override;
  void FinishTurnOn(Done<bool> done) override;
  void TurnOffPasswords(Done<void> done) override;
  void Stop(std::move_only_function<void()> done) override;

  const std::shared_ptr<RPCClient>& client() const { return client_; }

 private:
  std::shared_ptr<RPCClient> client_;
  std::shared_ptr<Executor> on_;
};

}  // namespace vn::app
