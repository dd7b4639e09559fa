// The core's operations as awaitables resuming on the main executor, for the model's tasks.
// Await them as named objects (see runtime/async.h): auto call = CallStatus(e, core); co_await call;
#pragma once

#include <memory>

#include "coreclient/core_api.h"
#include "runtime/async.h"
#include "runtime/main_executor.h"

namespace vn::app {

inline auto CallVersion(MainExecutor& e, std::shared_ptr<CoreAPI> c) {
  return AwaitDone<std::string>(e, [c = std::move(c)](Done<std::string> d) { c->Version(std::move(d)); });
}
inline auto CallStatus(MainExecutor& e, std::shared_ptr<CoreAPI> c) {
  return AwaitDone<CoreStatus>(e, [c = std::move(c)](Done<CoreStatus> d) { c->Status(std::move(d)); });
}
inline auto CallUnlock(MainExecutor& e, std::shared_ptr<CoreAPI> c, JSONValue device) {
  return AwaitDone<void>(e, [c = std::move(c), device = std::move(device)](Done<void> d) mutable {
    c->Unlock(std::move(device), std::move(d));
  });
}
inline auto CallSync(MainExecutor& e, std::shared_ptr<CoreAPI> c, bool confirm) {
  return AwaitDone<SyncResult>(e, [c = std::move(c), confirm](Done<SyncResult> d) { c->Sync(confirm, std::move(d)); });
}

}  // namespace vn::app
