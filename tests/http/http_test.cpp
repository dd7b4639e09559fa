// The transport on its own: which addresses plain HTTP may reach.
#include "http/http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace vn::http {
namespace {

// A loopback port nothing listens on.
int ClosedPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), len), 0);
  EXPECT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(s);
  return ntohs(a.sin_port);
}

// Plain HTTP reaches only this machine, however its address is written; other hosts are refused
// before any connection. A GET sends no body.
TEST(Transport, PlainHTTPOnlyToThisMachine) {
  const std::string port = std::to_string(ClosedPort());
  struct Case {
    std::string url;
    bool allowed;  // else refused as a protocol curl may not use
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/", true},          {"http://127.0.0.2:" + port + "/", true},
      {"http://LOCALHOST:" + port + "/", true},          {"http://[::ffff:127.0.0.1]:" + port + "/", true},
      {"http://192.0.2.1:" + port + "/", false},         {"http://localhost.example.com:" + port + "/", false},
      {"http://127.0.0.1.example:" + port + "/", false},
  };
  HTTPClient http;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = http.Do("GET", c.url, {}, std::nullopt, RequestBounds{}, 1024);
    ASSERT_FALSE(r);
    const TransportError* t = As<TransportError>(r.error());
    ASSERT_NE(t, nullptr) << r.error().Message();
    EXPECT_EQ(t->Refused(), c.allowed) << t->Message();
    EXPECT_TRUE(t->Message().starts_with("client: get ")) << t->Message();
  }
}

}  // namespace
}  // namespace vn::http
