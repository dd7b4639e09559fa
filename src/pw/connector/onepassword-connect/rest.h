// The REST calls of a 1Password Connect server, over the shared libcurl transport: the heartbeat,
// the vault list, a vault's items, one item, creating and replacing an item. Every failure comes
// back as an error that MapErr turns into a sentence for the user, with the engine's shared error
// values where one applies and no secret in its text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "pw/connector/onepassword-connect/records.h"

namespace vn {
class Context;
}
namespace vn::http {
class HTTPClient;
}

namespace vn::pw::opconnect {

// Every transport failure that is not the caller's own cancellation wraps it.
inline const Sentinel ErrUnreachable{"Connect server not reachable"};

// Replies are read up to this size; a longer one is cut and then fails to decode.
inline constexpr size_t kMaxReply = size_t{64} << 20;
// The transport's limit for one whole exchange.
inline constexpr std::chrono::milliseconds kRequestTimeout{30000};

// A reply whose status is outside 200-299: "HTTP <status>: <message>", or "HTTP <status>" when
// the reply carried no message. The message is already redacted.
class HTTPError final : public ErrorNode {
 public:
  HTTPError(int status, std::string msg) : status(status), msg(std::move(msg)) {}
  std::string Message() const override;
  int status;
  std::string msg;
};

// One entry of the vault list.
struct Vault {
  std::string id;
  std::string name;
  int64_t content_version = 0;
  int64_t items = 0;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("id", &Vault::id), json::Field("name", &Vault::name),
                      json::Field("contentVersion", &Vault::content_version), json::Field("items", &Vault::items));
};

// The calls of one connector operation. Holds no mutable state: the connector's parallel item
// fetches share one. The token is wiped when the client ends.
struct Client {
  std::string base;   // scheme, host and optional path, no trailing "/"
  std::string token;  // empty: no credentials (the heartbeat)
  std::shared_ptr<http::HTTPClient> http;
  std::chrono::milliseconds timeout = kRequestTimeout;
  std::function<void()> count;  // called before each request is sent, whatever its outcome

  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  Error Heartbeat(const Context& ctx) const;
  Result<std::vector<Vault>> Vaults(const Context& ctx) const;
  // The items of a vault as the server summarises them.
  Result<std::vector<Item>> Items(const Context& ctx, std::string_view vault) const;
  Result<Item> GetItem(const Context& ctx, std::string_view vault, std::string_view id) const;
  // secrets: texts to keep out of the server's messages (the item's own texts).
  Result<Item> Create(const Context& ctx, std::string_view vault, std::span<const std::string_view> secrets,
                      const Item& item) const;
  // Replaces the item in its own vault.
  Result<Item> Put(const Context& ctx, std::span<const std::string_view> secrets, const Item& item) const;

  // The general request. body: the encoded body, wiped before Do returns, whatever the outcome;
  // decode: reads a 2xx reply's body (none: the body is ignored).
  Error Do(const Context& ctx, std::string_view method, std::string_view path, std::optional<std::string> body,
           const std::function<Error(std::string_view)>& decode, std::span<const std::string_view> secrets) const;

 private:
  Error TransportErr(const Context& ctx, const Error& err) const;
};

// A failure of the operation named op as the connector returns it (no error stays no error):
// the caller's cancellation or deadline kept, an unreachable server marked ErrUnavailable,
// 401 ErrLocked, 403 ErrForbidden, 429 ErrRateLimited, 404 ErrNotFound, 5xx ErrUnavailable
// (without the server's message), everything else a "failed" sentence with redacted text.
Error MapErr(std::string_view op, const Error& err);

// A short name of a request path for messages: "item", "items", "vaults" or the path itself.
std::string PathKind(std::string_view path);

// An id escaped as one path segment; "." and ".." are escaped too, so no id can step out of
// its place in the path.
std::string EscapeSegment(std::string_view id);

}  // namespace vn::pw::opconnect
