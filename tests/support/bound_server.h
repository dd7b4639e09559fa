// The loopback test account server, bound where a program under test expects it: a program given
// the server's address binds the address's host and port into its request signatures.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "account-server/server.h"

namespace vn::testing {

// A port that was free a moment ago.
inline int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// Starts a server with the options given, on a free port with the host "127.0.0.1:<port>";
// none when no port could be had in 20 attempts.
inline std::unique_ptr<AccountServer> StartBoundServer(ServerOptions o) {
  for (int attempt = 0; attempt < 20; attempt++) {
    o.port = FreePort();
    o.host = "127.0.0.1:" + std::to_string(o.port);
    auto s = std::make_unique<AccountServer>(o);
    if (!s->Start()) return s;
  }
  return nullptr;
}

}  // namespace vn::testing
