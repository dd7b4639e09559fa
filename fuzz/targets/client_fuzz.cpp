// Replies of the account server as the client reads them: a test account server on a loopback
// port answers the client's next request with the input's status and body. The first input
// byte picks the client call and the second the HTTP status; the rest is the body (or, for the
// third call, the last-seen hours put into the account's real log).
//
// A refusal becomes an APIError with the status; a reply that is not the record wanted, or a
// log that does not replay for this account, fails without a crash; a log that reads is this
// account's. An interim status (100) with a body is not HTTP the transport can read: a transport
// error, or the deadline when no final reply follows it. Whatever the reply, the request after
// it reads its own (a reply that should have had no body must not leave one behind).
#include <memory>

#include "account-server/server.h"
#include "api/api.h"
#include "base/context.h"
#include "client/client.h"
#include "fuzz.h"
#include "http/http.h"
#include "member/log.h"

namespace {

using namespace vn::client;

struct Setup {
  std::unique_ptr<vn::testing::AccountServer> server;
  Client base;
  Device device;
  Client client;
};

Setup& Get() {
  static Setup* s = [] {
    auto* s = new Setup;
    vn::testing::ServerOptions opts;
    opts.pow_bits = 1;
    opts.host = "vantrel.test";
    s->server = std::make_unique<vn::testing::AccountServer>(opts);
    if (vn::Error e = s->server->Start()) vn::fuzz::Fail(__FILE__, __LINE__, "server start", e.Message());
    s->base.BaseURL = s->server->BaseURL();
    s->base.Host = opts.host;
    s->base.HTTP = std::make_shared<vn::http::HTTPClient>();
    vn::keys::RecoverySecret secret;
    for (size_t i = 0; i < secret.bytes.size(); i++) secret.bytes[i] = static_cast<uint8_t>(7 * i + 1);
    std::vector<std::string> collections{"bookmarks", "meta"};
    auto dev = s->base.CreateAccount(vn::Context::Background(), collections, opts.pow_bits, secret);
    if (!dev) vn::fuzz::Fail(__FILE__, __LINE__, "create account", dev.error().Message());
    s->device = *dev;
    s->client = s->device.ClientFor(s->base);
    return s;
  }();
  return *s;
}

constexpr int kStatuses[] = {200, 201, 204, 299, 300, 400, 401, 403, 404, 409, 413, 426, 429, 500, 503, 100};

bool ReadError(const vn::Error& e) {
  using namespace vn::json;
  return vn::As<APIError>(e) || vn::Is(e, ErrSyntax) || vn::Is(e, ErrType) || vn::Is(e, ErrBase64) ||
         vn::Is(e, ErrMissing) || vn::Is(e, ErrTooLarge) || vn::Is(e, vn::member::ErrNotExtend) ||
         vn::Is(e, vn::member::ErrBadSignature) || vn::Is(e, vn::member::ErrNotAllowed) ||
         vn::Is(e, vn::member::ErrRotationPending) || vn::Is(e, vn::member::ErrRootLocked) ||
         vn::Is(e, vn::member::ErrInvalidEntry) ||
         // A log that replays but belongs to another account is refused with a message of its own.
         e.Message().starts_with("client: server returned another account's log");
}

// The account's own log, read with nothing put in the way.
void NextRequestReadsItsOwnReply(Setup& s) {
  auto r = s.client.DevicesSeen(vn::Context::Background());
  VN_FUZZ_EXPECT(r.has_value(), "the request after: " + r.error().Message());
  VN_FUZZ_EXPECT(r->Devices.contains(s.device.ID()), "the request after: this device is missing");
}

// One call with the input's reply.
void Call(Setup& s, const vn::Context& ctx, uint8_t call, int status, std::string body) {
  // An interim status is no reply of its own: what follows it on the connection is read as one.
  bool interim = status < 200;
  if (call % 3 == 2) {
    // The account's real log, with last-seen hours from the input (a JSON object of texts, or
    // else the input as the one device's text).
    vn::api::LogResponse resp;
    resp.Entries = s.server->Log(s.device.Account);
    if (auto seen = vn::json::Decode<std::map<std::string, std::string>>(body))
      resp.Seen = *seen;
    else
      resp.Seen[s.device.ID()] = body;
    body = *vn::json::Encode(resp);
    status = 200;
    interim = false;
  }
  s.server->ReplyNext("/v1/log", 1, status, body);

  switch (call % 3) {
    case 0: {
      auto r = s.client.LogSeen(ctx);
      if (interim) {
        VN_FUZZ_EXPECT(r || ReadError(r.error()) || vn::As<vn::http::TransportError>(r.error()) ||
                           vn::Is(r.error(), vn::ErrDeadlineExceeded),
                       r.error().Message());
        return;
      }
      if (!r) {
        VN_FUZZ_EXPECT(ReadError(r.error()), r.error().Message());
        if (status > 299) {
          auto* api = vn::As<APIError>(r.error());
          VN_FUZZ_EXPECT(api && api->Status == status, r.error().Message());
        }
        return;
      }
      VN_FUZZ_EXPECT(status >= 200 && status <= 299, "a refusal read as a log");
      VN_FUZZ_EXPECT(r->State.AccountID == s.device.Account, "another account's log accepted");
      VN_FUZZ_EXPECT(r->State.Seq == r->Entries.size(), "state does not end at the log");
      return;
    }
    case 1: {
      auto r = s.client.DevicesSeen(ctx);
      if (!r) {
        VN_FUZZ_EXPECT(ReadError(r.error()) || (interim && (vn::As<vn::http::TransportError>(r.error()) ||
                                                            vn::Is(r.error(), vn::ErrDeadlineExceeded))),
                       r.error().Message());
        return;
      }
      for (const auto& [id, when] : r->Seen) VN_FUZZ_EXPECT(when.unix_nanos % 3600'000'000'000 == 0, id);
      return;
    }
    default: {
      auto r = s.client.DevicesSeen(ctx);
      VN_FUZZ_EXPECT(r.has_value(), r.error().Message());
      VN_FUZZ_EXPECT(r->Devices.contains(s.device.ID()), "this device is missing");
      for (const auto& [id, when] : r->Seen) VN_FUZZ_EXPECT(when.unix_nanos % 3600'000'000'000 == 0, id);
      return;
    }
  }
}

}  // namespace

VN_FUZZ_TARGET(data) {
  Setup& s = Get();
  s.server->ClearRequests();  // the server keeps every request it was sent
  vn::fuzz::Input in(data);
  uint8_t call = in.Byte();
  int status = kStatuses[in.Byte() % std::size(kStatuses)];
  {
    // An interim status with no final reply after it waits for the deadline.
    auto timed = vn::WithTimeout(vn::Context::Background(), std::chrono::seconds(1));
    Call(s, timed, call, status, std::string(in.Rest()));
    timed.cancel();
  }
  NextRequestReadsItsOwnReply(s);
}
