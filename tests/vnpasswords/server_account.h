// The test account server bound on a loopback port where the program expects it, with one
// account whose devices A and B both take part in "bookmarks" and "vault".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account-server/server.h"
#include "base/json/json.h"
#include "client/client.h"
#include "cmd/vn-passwords/app.h"
#include "keys/keys.h"
#include "support/bound_server.h"

namespace vn::pw::service::testing {

struct ServerAccount {
  ServerAccount() {
    vn::testing::ServerOptions o;
    o.pow_bits = 4;
    server = vn::testing::StartBoundServer(o);
    if (!server) {
      ADD_FAILURE() << "no test server";
      return;
    }
    base.BaseURL = server->BaseURL();
    base.Host = "127.0.0.1:" + std::to_string(server->port());
    auto secret = keys::NewRecoverySecret();
    const std::vector<std::string> both = {"bookmarks", "vault"};
    auto a_dev = base.CreateAccount(Context::Background(), both, 4, secret);
    EXPECT_TRUE(a_dev) << a_dev.error().Message();
    auto b_dev = base.Join(Context::Background(), both, secret);
    EXPECT_TRUE(b_dev) << b_dev.error().Message();
    a = json::Encode(*a_dev).value_or("");
    b = json::Encode(*b_dev).value_or("");
  }
  // How many commits the server has taken.
  int Commits() {
    int n = 0;
    for (const auto& r : server->Requests()) n += r.path == "/v1/commit";
    return n;
  }
  // Points the service at this server.
  void Serve(App& app) const { app.vault.SetServer(base.BaseURL, base.Host); }
  std::unique_ptr<vn::testing::AccountServer> server;
  client::Client base;
  std::string a, b;  // the devices' identities as JSON
};

}  // namespace vn::pw::service::testing
