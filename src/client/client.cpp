/*
 * Sends a JSON body to the account server by POST and turns the outcome into a reply or an error.
 * PostRaw builds the headers, signs the request when asked, hands the context's deadline and
 * cancellation to the transport, and makes an APIError of any status outside 200 to 299. APICode
 * and IsNetworkError let callers tell such a refusal from a server that was not reached.
 */
#include "client/client.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include "api/api.h"
#include "auth/request.h"
#include "base/bytes.h"
#include "base/crypto/crypto.h"

namespace vn::client {

std::string APIError::Message() const { return Sprintf("vantrel api: %d %s: %s", Status, Code, Msg); }

// Empty also for an APIError without a code, so an empty result does not rule out a refusal.
std::string APICode(const Error& err) {
  const APIError* e = As<APIError>(err);
  return e ? e->Code : std::string();
}

namespace {

bool NetworkErrno(int code) {
  switch (code) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsNetworkError(const Error& err) {
  std::vector<Error> stack;
  if (err) stack.push_back(err);
  // Depth-first walk over all causes; a system error with an unlisted code does not end it, since
  // a sibling or deeper cause may still match.
  while (!stack.empty()) {
    Error e = std::move(stack.back());
    stack.pop_back();
    if (dynamic_cast<const TransportError*>(e.node()) != nullptr) return true;
    if (const auto* os = dynamic_cast<const OSError*>(e.node()); os != nullptr && NetworkErrno(os->code)) return true;
    for (auto& c : e.node()->Causes())
      if (c) stack.push_back(std::move(c));
  }
  return false;
}

std::string Sha256Hex(ByteView b) { return HexEncode(crypto::Sha256(b)); }

std::shared_ptr<HTTPClient> Client::Transport() const { return HTTP ? HTTP : DefaultHTTPClient(); }

Time Client::TimeNow() const {
  if (Now) return Now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return Time{ns.count(), 0};
}

Error Client::PostRaw(const Context& ctx, std::string_view path, std::string_view body, std::string* reply,
                      bool sign) const {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"},
      {"X-Vn-Protocol", "2"},
  };
  if (sign) {
    auth::Request r;
    r.Method = "POST";
    r.Host = Host;
    r.Path = std::string(path);
    r.AccountID = Account;
    r.DeviceID = Signer.ID;
    r.Time = TimeNow().Unix();
    crypto::RandomBytes(r.Nonce);
    auto sig = auth::SignRequest(Signer.Key, r, AsBytes(body));
    // These must be the very values signed above, the time and nonce included, or the signature
    // will not match the request.
    headers.emplace_back("X-Vn-Account", Account);
    headers.emplace_back("X-Vn-Device", Signer.ID);
    headers.emplace_back("X-Vn-Time", std::to_string(r.Time));
    headers.emplace_back("X-Vn-Nonce", HexEncode(r.Nonce));
    headers.emplace_back("X-Vn-Signature", HexEncode(sig));
  }
  headers.emplace_back("X-Amz-Content-Sha256", Sha256Hex(AsBytes(body)));

  RequestBounds bounds;
  // Without a deadline the remaining time is the maximum duration, and adding that to the clock
  // would overflow.
  if (auto left = ctx.Remaining(); left != std::chrono::nanoseconds::max()) {
    bounds.deadline = std::chrono::steady_clock::now() + left;
  }
  // Holds ctx by reference, so bounds must not outlive this call.
  bounds.canceled = [&ctx] { return ctx.Err(); };
  bounds.deadline_error = ErrDeadlineExceeded;
  auto resp = Transport()->Post(BaseURL + std::string(path), headers, body, bounds, kMaxReply);
  if (!resp) return resp.error();
  if (resp->status < 200 || resp->status > 299) {
    api::ErrorRecord rec;  // stays empty when the body is no error record
    // A 502 with an HTML body, for example, still becomes an APIError with status 502, its code
    // and message empty.
    if (auto decoded = json::Decode<api::ErrorRecord>(resp->body)) rec = std::move(*decoded);
    return MakeError<APIError>(static_cast<int>(resp->status), rec.Code, rec.Error);
  }
  if (reply) *reply = std::move(resp->body);
  return {};
}

}  // namespace vn::client
