// The loopback test account server, bound where the program under test expects it: the host
// it binds into request signatures is the address's host and port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "account-server/server.h"
#include "harness.h"

namespace vn::mac::testing {

inline constexpr int kTestPoW = 8;

// A port that was free a moment ago.
inline int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

struct TestServer {
  std::unique_ptr<vn::testing::AccountServer> server;
  std::string url;

  explicit TestServer(int pow_bits = kTestPoW) {
    for (int attempt = 0; attempt < 20 && !server; attempt++) {
      vn::testing::ServerOptions o;
      o.pow_bits = pow_bits;
      o.port = FreePort();
      o.host = "127.0.0.1:" + std::to_string(o.port);
      auto s = std::make_unique<vn::testing::AccountServer>(o);
      if (!s->Start()) server = std::move(s);
    }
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
