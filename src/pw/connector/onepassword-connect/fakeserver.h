// A small in-process imitation of a 1Password Connect server, for demo mode and tests: the REST
// routes the Connect client uses, items kept as the JSON texts they were written as, a vault's
// content version raised by every write, and two habits of the real server: one-time-password
// fields without a "TOTP_" id come back concealed, and every request is answered 503 while the
// server is down (starting).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace vn::pw::opconnect {

struct FakeRequest {
  std::string method;         // "GET", "POST", ...
  std::string path;           // without query
  std::string authorization;  // the Authorization header
  std::string body;
};

struct FakeResponse {
  int status = 200;
  std::string content_type;  // empty: none
  std::string body;
};

class FakeServer {
 public:
  // now: the clock of the items' update times; absent: the system clock.
  explicit FakeServer(std::string token, std::function<Time()> now = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Appends a vault (content version 1); the same id twice gives two records.
  void AddVault(std::string id, std::string name);
  // Stores an item text under its "id" member. A text that is not a JSON object is a mistake of
  // the caller and stops the program.
  void PutItem(std::string_view vault, std::string_view text);
  void SetDown(bool down);

  // Answers one request.
  FakeResponse Serve(const FakeRequest& r);

  // Requests seen per key: "GET heartbeat", "GET vaults", "GET items", "POST items",
  // "PUT item", ...
  std::map<std::string, int> Requests() const;

  // Serves HTTP on host:port (port 0: a free one) from a thread of its own until Stop or the
  // end of the server; the port it listens on.
  Result<int> Listen(const std::string& host, int port);
  void Stop();

 private:
  struct Vault {
    std::string id, name;
    int64_t content_version = 1;
  };
  struct Stored {
    std::string id;
    std::string text;
  };

  FakeResponse Write(const std::string& vault, const std::string& id, int64_t version, std::string_view body);
  void Store(const std::string& vault, const std::string& id, std::string text);
  bool VaultExists(std::string_view id) const;

  const std::string token_;
  std::function<Time()> now_;
  mutable std::mutex mu_;
  std::vector<Vault> vaults_;
  struct Items {
    std::vector<Stored> list;                    // in the order first stored
    std::unordered_map<std::string, size_t> at;  // id -> place in list
  };
  // The stored item of a vault with that id, or null.
  const Stored* Find(const std::string& vault, const std::string& id) const;

  std::map<std::string, Items, std::less<>> items_;
  std::map<std::string, int> requests_;
  int64_t seq_ = 0;
  bool down_ = false;

  struct Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace vn::pw::opconnect
