// The demo core: an in-memory stand-in for vantrel-core in demo mode (development builds). It
// starts locked, reports an account only when VANTREL_DEMO_ACCOUNT is "1", unlocks with any
// identity, and refuses recovery words it does not take as vantrel-core does (kind unknown).
#pragma once

#include <mutex>

#include "base/clock.h"
#include "coreclient/core_api.h"
#include "coreclient/locate.h"

namespace vn::app {

class DemoCore final : public CoreAPI {
 public:
  DemoCore(const Environment& env, const Clock& clock);

  // The demo device identity: {"demo": true}.
  static JSONValue DemoDevice();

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

 private:
  // The account state checks of a call that needs an unlocked account.
  Error Ready() const;
  // Whether a secret reads as 24 words or a recovery code.
  static bool Accepts(std::string_view secret);

  const Clock& clock_;
  std::mutex mu_;
  CoreStatus state_;
};

}  // namespace vn::app
