// A FakeOnePassword reached through the real bridge: the bridge (bridge.js) loads
// testing/pw/fake-op-sdk.js in place of 1Password's SDK package, and that module sends each SDK
// call to this relay on loopback, which answers it from the fake account in the SDK's own JSON
// shapes. So a connector opened with Factory() runs the whole road (the connector, the bridge
// client, the bridge process, an SDK module with the SDK's exports) against an account the test
// controls and inspects as it does in process.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "pw/connector/onepassword/bridge.h"
#include "testing/pw/fakeop.h"

namespace httplib {
class Server;
}

namespace vn::pw::testing {

// bridge.js as the build puts it (<build>/lib/vantrel/op-bridge).
std::string BuiltBridgeScript();
// The stand-in of the SDK's package (testing/pw/fake-op-sdk.js).
std::string FakeSDKModule();

class FakeOnePasswordRelay {
 public:
  explicit FakeOnePasswordRelay(std::shared_ptr<FakeOnePassword> fake);
  ~FakeOnePasswordRelay();
  FakeOnePasswordRelay(const FakeOnePasswordRelay&) = delete;
  FakeOnePasswordRelay& operator=(const FakeOnePasswordRelay&) = delete;

  std::string URL() const { return url_; }
  // Bridges that load the stand-in SDK module pointed at this relay.
  op::BridgeOptions Options() const;
  // A client factory opening such bridges; each one it made is kept (Bridges()).
  op::ClientFactory Factory();
  // The bridges Factory opened, oldest first.
  std::vector<std::shared_ptr<op::Bridge>> Bridges() const;

 private:
  std::string Handle(const std::string& body);

  std::shared_ptr<FakeOnePassword> fake_;
  ContextWithCancel ctx_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string url_;
  mutable std::mutex mu_;
  std::vector<std::weak_ptr<op::Bridge>> bridges_;
};

}  // namespace vn::pw::testing
