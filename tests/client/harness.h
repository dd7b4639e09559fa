// A test account server on a loopback port and a client pointed at it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "account-server/server.h"
#include "account-server/tls.h"
#include "client/client.h"
#include "support/error_matchers.h"

namespace vn::client::testing {

using vn::testing::IsOk;

inline constexpr int kTestPoW = 8;
inline constexpr const char* kTestHost = "vantrel.test";

inline Context Bg() { return Context::Background(); }

// Constructing one starts the server, so a test needs no setup call. The base client has an
// address, host name and transport but no account or keys set here; tests create or join devices
// through it.
struct Harness {
  explicit Harness(bool https = false, vn::testing::ServerOptions opts = {}) {
    // The work size and host are set over whatever the caller passed in opts, so they match
    // kTestPoW and base.Host.
    opts.pow_bits = kTestPoW;
    opts.host = kTestHost;
    http::HTTPOptions http;
    if (https) {
      auto cert = vn::testing::MakeSelfSignedCert();
      EXPECT_TRUE(cert.has_value());
      opts.tls = *cert;
      // The self-signed certificate doubles as the client's CA, without which the TLS handshake
      // would fail verification.
      http.ca_pem = cert->cert_pem;
    }
    server = std::make_unique<vn::testing::AccountServer>(opts);
    Error err = server->Start();
    EXPECT_THAT(err, IsOk()) << err.Message();
    base.BaseURL = server->BaseURL();
    base.Host = kTestHost;
    base.HTTP = std::make_shared<http::HTTPClient>(http);
  }

  std::unique_ptr<vn::testing::AccountServer> server;
  Client base;
};

}  // namespace vn::client::testing
