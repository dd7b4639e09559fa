/*
 * Sends requests to a Connect server and turns each outcome into a decoded record or an error. The
 * typed calls build a path from escaped ids, encode a body where there is one and hand both to Do,
 * which runs the exchange, checks the status and passes a good reply to the call's decoder.
 * Failures leave Do as a cancellation, an ErrUnreachable, an HTTPError or a plain message, and
 * MapErr later sorts them by that kind. Buffers holding the token, the body or the reply are wiped
 * on the way out.
 */
#include "pw/connector/onepassword-connect/rest.h"

#include <algorithm>
#include <chrono>

#include "base/context.h"
#include "base/crypto/secret.h"
#include "http/http.h"
#include "pw/connector/onepassword/redact.h"
#include "pw/model/connector.h"
#include "pw/model/url.h"

namespace vn::pw::opconnect {

std::string HTTPError::Message() const {
  return msg.empty() ? Sprintf("HTTP %d", status) : Sprintf("HTTP %d: %s", status, msg);
}

Client::~Client() { crypto::Wipe(token); }

std::string EscapeSegment(std::string_view id) {
  // A dot segment is handled before the general escaping because URL handling would otherwise
  // resolve it: "/items/.." would become the vault's own path.
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return model::EscapePathSegment(id);
}

// The tests run from the most specific to the least: "/v1/vaults/a/items/b" gives "item",
// "/v1/vaults/a/items" gives "items", "/v1/vaults" gives "vaults" and "/heartbeat" gives
// "heartbeat". In another order the vaults test would claim the item paths, which share its start.
std::string PathKind(std::string_view path) {
  if (path.find("/items/") != std::string_view::npos) return "item";
  if (path.ends_with("/items")) return "items";
  if (path.starts_with("/v1/vaults")) return "vaults";
  if (path.starts_with("/")) path.remove_prefix(1);
  return std::string(path);
}

Error Client::TransportErr(const Context& ctx, const Error& err) const {
  // The context is asked first, since a canceled call may surface as an ordinary transport failure
  // and must not be reported as an unreachable server.
  if (Error done = ctx.Err()) return done;
  if (Is(err, ErrCanceled) || Is(err, ErrDeadlineExceeded)) return err;
  const auto* t = As<http::TransportError>(err);
  if (t && t->Refused()) return Errorf("%w at %s (is it running?)", ErrUnreachable, base);
  if (t && t->TimedOut()) return Errorf("%w at %s (timed out)", ErrUnreachable, base);
  if (t && t->UnknownHost()) return Errorf("%w at %s (unknown host)", ErrUnreachable, base);
  return Errorf("%w at %s", ErrUnreachable, base);
}

Error Client::Do(const Context& ctx, std::string_view method, std::string_view path, std::optional<std::string> body,
                 const std::function<Error(std::string_view)>& decode,
                 std::span<const std::string_view> secrets) const {
  std::string sent = body ? std::move(*body) : std::string();
  http::Headers headers;
  std::string auth;
  // Set up before the token is copied into auth and headers, so every return below passes through
  // the wipe.
  crypto::WipeOnExit wipe{sent, auth, headers};
  if (!token.empty()) {
    auth = "Bearer " + token;
    headers.emplace_back("Authorization", auth);
  }
  headers.emplace_back("Accept", "application/json");
  // body still counts as present here: the move above took its string but did not reset the
  // optional.
  if (body) headers.emplace_back("Content-Type", "application/json");

  http::RequestBounds bounds;
  // The largest duration stands for no deadline, and adding it to the current time would overflow.
  // With 5 s left, the deadline becomes now plus 5 s, alongside the separate timeout for the
  // exchange.
  if (auto left = ctx.Remaining(); left != std::chrono::nanoseconds::max()) {
    bounds.deadline = std::chrono::steady_clock::now() + left;
  }
  // Holds ctx by reference, which is enough because bounds does not outlive this call.
  bounds.canceled = [&ctx] { return ctx.Err(); };
  bounds.deadline_error = ErrDeadlineExceeded;
  bounds.timeout = timeout;

  if (count) count();
  std::optional<std::string_view> payload;
  // A view of sent, which must therefore stay unchanged until the exchange is over. Without a body
  // the payload stays absent, which differs from an empty one.
  if (body) payload = std::string_view(sent);
  auto resp = http->Do(method, base + std::string(path), headers, payload, bounds, kMaxReply);
  if (!resp) {
    const auto* t = As<http::TransportError>(resp.error());
    // A malformed address is a mistake in the setup, not an absent server, so it does not become
    // ErrUnreachable.
    if (t && t->BadURL()) return Errorf("bad request URL");
    return TransportErr(ctx, resp.error());
  }
  crypto::WipeOnExit wipe_reply{resp->body};
  int status = static_cast<int>(resp->status);
  // Redirects that reach this point count as failures too.
  if (status < 200 || status > 299) {
    std::string msg;
    // A body that is not a JSON object, such as a proxy's HTML page, leaves msg empty and the
    // error reads just "HTTP 502".
    if (auto v = json::Parse(resp->body); v && v->is_object()) {
      if (const json::Value* m = v->Find("message", true); m && m->is_string()) msg = m->AsString();
    }
    std::vector<std::string_view> all(secrets.begin(), secrets.end());
    // The token joins the caller's secrets, so a server message that echoes it is redacted as
    // well.
    all.push_back(token);
    std::string redacted = onepassword::Redact(msg, all);
    crypto::Wipe(msg);
    json::WipeThreadBuffers();
    return MakeError<HTTPError>(status, std::move(redacted));
  }
  if (decode) {
    Error err = decode(resp->body);
    json::WipeThreadBuffers();
    // The decoder's own error text is dropped; the message names only the method and the kind of
    // path, for example "GET item", with no ids.
    if (err) return Errorf("unexpected response from the Connect server (%s %s)", method, PathKind(path));
  }
  return {};
}

Error Client::Heartbeat(const Context& ctx) const { return Do(ctx, "GET", "/heartbeat", std::nullopt, nullptr, {}); }

Result<std::vector<Vault>> Client::Vaults(const Context& ctx) const {
  std::vector<Vault> out;
  VN_CHECK(
      Do(ctx, "GET", "/v1/vaults", std::nullopt, [&](std::string_view body) { return json::Decode(body, out); }, {}));
  return out;
}

Result<std::vector<Item>> Client::Items(const Context& ctx, std::string_view vault) const {
  std::vector<Item> out;
  VN_CHECK(Do(ctx, "GET", "/v1/vaults/" + EscapeSegment(vault) + "/items", std::nullopt,
              [&](std::string_view body) { return json::Decode(body, out); }, {}));
  return out;
}

namespace {

// The returned function keeps a reference to out, so out must live until Do returns. It decodes
// into a separate item first, and a failed decode leaves out unchanged.
std::function<Error(std::string_view)> ItemInto(Item& out) {
  return [&out](std::string_view body) -> Error {
    auto item = DecodeItem(body);
    if (!item) return item.error();
    out = std::move(*item);
    return {};
  };
}

}  // namespace

Result<Item> Client::GetItem(const Context& ctx, std::string_view vault, std::string_view id) const {
  Item out;
  VN_CHECK(Do(ctx, "GET", "/v1/vaults/" + EscapeSegment(vault) + "/items/" + EscapeSegment(id), std::nullopt,
              ItemInto(out), {}));
  return out;
}

// The path takes the vault argument, while the body carries item.vault; the caller has to keep the
// two the same.
Result<Item> Client::Create(const Context& ctx, std::string_view vault, std::span<const std::string_view> secrets,
                            const Item& item) const {
  auto body = EncodeItem(item);
  if (!body) return Unexpected(Errorf("encoding request failed"));
  Item out;
  VN_CHECK(Do(ctx, "POST", "/v1/vaults/" + EscapeSegment(vault) + "/items", std::move(*body), ItemInto(out), secrets));
  return out;
}

// Both path segments come from the item, so its id and vault id must be set. The result is the
// item as the server returned it, which may differ from the one sent.
Result<Item> Client::Put(const Context& ctx, std::span<const std::string_view> secrets, const Item& item) const {
  auto body = EncodeItem(item);
  if (!body) return Unexpected(Errorf("encoding request failed"));
  Item out;
  VN_CHECK(Do(ctx, "PUT", "/v1/vaults/" + EscapeSegment(item.vault.id) + "/items/" + EscapeSegment(item.id),
              std::move(*body), ItemInto(out), secrets));
  return out;
}

Error MapErr(std::string_view op, const Error& err) {
  using model::ErrForbidden;
  using model::ErrLocked;
  using model::ErrNotFound;
  using model::ErrRateLimited;
  using model::ErrUnavailable;
  if (!err) return {};
  // Wrapped with %w so that callers can still test for the cancellation or the deadline.
  if (Is(err, ErrCanceled) || Is(err, ErrDeadlineExceeded)) return Errorf("1password-connect: %s: %w", op, err);
  if (Is(err, ErrUnreachable)) return model::Mark(Errorf("1password-connect: %w", err), ErrUnavailable);
  const HTTPError* h = As<HTTPError>(err);
  // Errors without a status end here, such as "bad request URL" or a reply that did not decode.
  if (!h) return Errorf("1password-connect: %s failed: %s", op, onepassword::Redact(err.Message(), {}));
  switch (h->status) {
    case 401:
      return Errorf("1password-connect: %s: the Connect server rejected the token (HTTP 401): %w", op, ErrLocked);
    case 403:
      return Errorf(
          "1password-connect: %s: this access token isn't allowed to do that in this vault (HTTP 403); create a "
          "Connect token with read and write access to it: %w",
          op, ErrForbidden);
    case 429:
      return Errorf("1password-connect: %s: %w", op, ErrRateLimited);
    case 404:
      return Errorf("1password-connect: %s: %w", op, ErrNotFound);
    default:
      break;
  }
  if (h->status >= 500) {
    return model::Mark(
        Errorf("1password-connect: %s: Connect server error (HTTP %d; it may still be starting or syncing)", op,
               h->status),
        ErrUnavailable);
  }
  // What remains is a status below 500 without a case of its own: a 400 gives "failed: HTTP 400: "
  // and the message Do has already redacted.
  return Errorf("1password-connect: %s failed: %s", op, h->Message());
}

}  // namespace vn::pw::opconnect
