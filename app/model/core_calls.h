// The core's operations as awaitables resuming on the main executor, for the model's tasks.
// Await them as named objects (see runtime/async.h): auto call = CallStatus(e, core); co_await call;
#pragma once

#include <memory>

#include "coreclient/core_api.h"
#include "runtime/async.h"
#include "runtime/main_executor.h"

namespace vn::app {

// The lambda holds its own shared_ptr, so the core stays alive at least as long as the lambda
// does, even if the caller lets go of its reference.
inline auto CallVersion(MainExecutor& e, std::shared_ptr<CoreAPI> c) {
  return AwaitDone<std::string>(e, [c = std::move(c)](Done<std::string> d) { c->Version(std::move(d)); });
}
inline auto CallStatus(MainExecutor& e, std::shared_ptr<CoreAPI> c) {
  return AwaitDone<CoreStatus>(e, [c = std::move(c)](Done<CoreStatus> d) { c->Status(std::move(d)); });
}
inline auto CallUnlock(MainExecutor& e, std::shared_ptr<CoreAPI> c, JSONValue device) {
  // The lambda is mutable because it moves the captured device out; running it a second time would
  // pass on a moved-from value.
  return AwaitDone<void>(e, [c = std::move(c), device = std::move(device)](Done<void> d) mutable {
    c->Unlock(std::move(device), std::move(d));
  });
}
// The flag is captured by value, so each call carries one fixed answer to the deletion question.
// After a result that asks for confirmation, a new call with true is needed.
inline auto CallSync(MainExecutor& e, std::shared_ptr<CoreAPI> c, bool confirm) {
  return AwaitDone<SyncResult>(e, [c = std::move(c), confirm](Done<SyncResult> d) { c->Sync(confirm, std::move(d)); });
}

inline auto CallForget(MainExecutor& e, std::shared_ptr<CoreAPI> c) {
  return AwaitDone<void>(e, [c = std::move(c)](Done<void> d) { c->Forget(std::move(d)); });
}
// The path is taken by value and moved twice, into the lambda and then into the core, so no
// reference to the caller's string remains.
inline auto CallSetSafariPath(MainExecutor& e, std::shared_ptr<CoreAPI> c, std::string path) {
  return AwaitDone<SafariPathResult>(e, [c = std::move(c), path = std::move(path)](Done<SafariPathResult> d) mutable {
    c->SetSafariPath(std::move(path), std::move(d));
  });
}
inline auto CallSetSafariOff(MainExecutor& e, std::shared_ptr<CoreAPI> c, bool off) {
  return AwaitDone<void>(e, [c = std::move(c), off](Done<void> d) { c->SetSafariOff(off, std::move(d)); });
}
inline auto CallDevices(MainExecutor& e, std::shared_ptr<CoreAPI> c) {
  return AwaitDone<std::vector<Device>>(e,
                                        [c = std::move(c)](Done<std::vector<Device>> d) { c->Devices(std::move(d)); });
}
// The secret is moved at each hop rather than copied, and like the path it can be handed over only
// once.
inline auto CallTurnOnPasswords(MainExecutor& e, std::shared_ptr<CoreAPI> c, std::string secret) {
  return AwaitDone<JSONValue>(e, [c = std::move(c), secret = std::move(secret)](Done<JSONValue> d) mutable {
    c->TurnOnPasswords(std::move(secret), std::move(d));
  });
}
inline auto CallFinishTurnOn(MainExecutor& e, std::shared_ptr<CoreAPI> c) {
  return AwaitDone<bool>(e, [c = std::move(c)](Done<bool> d) { c->FinishTurnOn(std::move(d)); });
}
inline auto CallTurnOffPasswords(MainExecutor& e, std::shared_ptr<CoreAPI> c) {
  return AwaitDone<void>(e, [c = std::move(c)](Done<void> d) { c->TurnOffPasswords(std::move(d)); });
}

}  // namespace vn::app
