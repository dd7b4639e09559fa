// The local 1Password Connect server the service may set up with Docker: the host object, made
// on first use, and the address a Connect account is reached at. Demo mode makes its own host,
// with the in-process Connect server it serves until the service ends.
//
// Who may touch what: the host pointer is made and reset on the server's single worker only; the
// host itself has a lock of its own, since its start-up runs as a background task (connect.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace vn::pw::opconnect {
class FakeServer;
}

namespace vn::pw::service {

class App;
class ConnectHost;
struct ConnectSettings;

class LocalConnect {
 public:
  LocalConnect(App& app, std::function<void(ConnectSettings&)> settings) : app_(app), settings_(std::move(settings)) {}
  LocalConnect(const LocalConnect&) = delete;
  LocalConnect& operator=(const LocalConnect&) = delete;

  // The host, made on first use.
  ConnectHost& Host();
  // The address of the account when it is a configured Connect account, else empty.
  std::string URLFor(std::string_view id) const;
  // Takes down the Compose project of the local Connect server, when the service set one up.
  Error Remove(const Context& ctx);
  // Demo mode: the host it made, and the in-process server behind it.
  void Adopt(std::shared_ptr<ConnectHost> host, std::shared_ptr<opconnect::FakeServer> server) {
    host_ = std::move(host);
    demo_server_ = std::move(server);
  }
  // Forgets the host; the next use makes a new one.
  void Close() { host_.reset(); }

 private:
  App& app_;
  // Changes the host's settings before it is built (tests put a fake `docker` here).
  std::function<void(ConnectSettings&)> settings_;
  std::shared_ptr<ConnectHost> host_;
  std::shared_ptr<opconnect::FakeServer> demo_server_;
};

}  // namespace vn::pw::service
