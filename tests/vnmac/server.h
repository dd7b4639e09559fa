// The loopback test account server, bound where the program under test expects it: the host
// it binds into request signatures is the address's host and port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "account-server/server.h"
#include "harness.h"
#include "support/bound_server.h"

namespace vn::mac::testing {

inline constexpr int kTestPoW = 8;

using vn::testing::FreePort;

struct TestServer {
  std::unique_ptr<vn::testing::AccountServer> server;
  std::string url;

  explicit TestServer(int pow_bits = kTestPoW) {
    vn::testing::ServerOptions o;
    o.pow_bits = pow_bits;
    server = vn::testing::StartBoundServer(o);
    if (!server) {
      ADD_FAILURE() << "no test server";
      return;
    }
    url = server->BaseURL();
  }
  vn::testing::AccountServer* operator->() { return server.get(); }

  // Requests to a path so far.
  int Count(const std::string& path) {
    int n = 0;
    for (const auto& r : server->Requests()) n += r.path == path;
    return n;
  }
};

// Tests of the program against the loopback server, each Mac in a folder of its own.
class ServerTest : public ::testing::Test {
 protected:
  TempDir tmp;
  TestServer server;

  std::vector<std::string> Args(const std::string& name) {
    return {"-dir", tmp / (name + "/state"), "-safari", tmp / (name + "/Safari"), "-api", server.url,
            "-pow", std::to_string(kTestPoW)};
  }
};

}  // namespace vn::mac::testing
