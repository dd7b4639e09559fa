// The transport: headers, signatures, refusals, deadlines, cancellation, dropped connections,
// the reply size cap and TLS, against the test account server.
#include "client/client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "api/api.h"
#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "client/harness.h"
#include "support/error_matchers.h"

namespace vn::client {
namespace {

using vn::testing::IsError;

using testing::Bg;
using testing::Harness;

// Fills the whole secret with one byte value, so a test gets the same secret on each run.
// Different fill values give different secrets, which matters when one test creates two accounts.
keys::RecoverySecret Secret(uint8_t fill) {
  keys::RecoverySecret s;
  s.bytes.fill(fill);
  return s;
}

const std::vector<std::string> kCols = {"bookmarks", "meta"};

TEST(Post, HeadersOfSignedAndUnsignedRequests) {
  Harness h;
  auto dev = h.base.CreateAccount(Bg(), kCols, testing::kTestPoW, Secret(1));
  ASSERT_TRUE(dev.has_value()) << dev.error().Message();
  Client c = dev->ClientFor(h.base);
  ASSERT_TRUE(c.Log(Bg()).has_value());
  ASSERT_TRUE(c.Log(Bg()).has_value());

  auto reqs = h.server->Requests();
  // One request comes from CreateAccount and two from the Log calls, in that order, and the
  // indexes used below depend on it.
  ASSERT_EQ(reqs.size(), 3u);
  const auto& create = reqs[0];
  EXPECT_EQ(create.path, "/v1/account");
  EXPECT_EQ(create.status, 200);
  // Account creation goes out unsigned, so the headers that identify and sign for a device must be
  // absent altogether, not just empty.
  for (const char* name : {"X-Vn-Account", "X-Vn-Device", "X-Vn-Time", "X-Vn-Nonce", "X-Vn-Signature"}) {
    EXPECT_FALSE(create.HasHeader(name)) << name;
  }
  for (const auto& r : reqs) {
    EXPECT_EQ(r.Header("X-Vn-Protocol"), "2");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    // The hash covers the exact body bytes the server received, and it is present on the unsigned
    // creation request as well as on the signed ones.
    EXPECT_EQ(r.Header("X-Amz-Content-Sha256"), HexEncode(crypto::Sha256(AsBytes(r.body))));
  }
  const auto& log1 = reqs[1];
  const auto& log2 = reqs[2];
  EXPECT_EQ(log1.path, "/v1/log");
  EXPECT_EQ(log1.body, "{}");
  EXPECT_EQ(log1.status, 200);  // the server verified the signature, time and nonce
  EXPECT_EQ(log1.Header("X-Vn-Account"), dev->Account);
  EXPECT_EQ(log1.Header("X-Vn-Device"), dev->ID());
  EXPECT_EQ(log1.Header("X-Vn-Nonce").size(), 32u);
  // An Ed25519 signature has 64 bytes, which makes 128 characters in hex.
  EXPECT_EQ(log1.Header("X-Vn-Signature").size(), 128u);
  // Both requests have the same path and the same body "{}", so a repeated nonce would show up
  // here. A fresh nonce also changes the signature.
  EXPECT_NE(log1.Header("X-Vn-Nonce"), log2.Header("X-Vn-Nonce"));
  EXPECT_NE(log1.Header("X-Vn-Signature"), log2.Header("X-Vn-Signature"));
}

TEST(Post, ServerRefusesBadSignaturesSkewAndReplays) {
  Harness h;
  auto dev = h.base.CreateAccount(Bg(), kCols, testing::kTestPoW, Secret(2));
  ASSERT_TRUE(dev.has_value()) << dev.error().Message();
  Client c = dev->ClientFor(h.base);

  // Works on a copy, so c stays usable for the later steps. BaseURL is unchanged and the request
  // still reaches the test server, but the signature is made for another host and does not verify
  // there.
  Client wrong_host = c;
  wrong_host.Host = "elsewhere.test";
  EXPECT_EQ(APICode(wrong_host.Log(Bg()).error()), "bad_signature");

  Client skewed = c;
  // Now is the clock the client signs with. Fixing it at Unix time 1,000,000,000 puts the signed
  // time far from the server's, and the refusal has its own code rather than "bad_signature".
  skewed.Now = [] { return Time::FromUnix(1'000'000'000); };
  auto err = skewed.Log(Bg()).error();
  ASSERT_NE(As<APIError>(err), nullptr);
  EXPECT_EQ(As<APIError>(err)->Code, kCodeClockSkew);

  Client stranger = c;
  // The account stays the same while the signer becomes a newly generated key called "root". The
  // name alone must not be enough, since the key is not the one the account knows.
  stranger.Signer = member::Signer{"root", crypto::Ed25519Generate()};
  EXPECT_EQ(APICode(stranger.Log(Bg()).error()), "bad_signature");

  // The same signed request sent twice: the second is refused.
  ASSERT_TRUE(c.Log(Bg()).has_value());
  auto last = h.server->Requests().back();
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [k, v] : last.headers) {
    // Copies the signing headers and the content type exactly as sent. Others, such as the content
    // length, are left for the transport to produce again. The comparison is in lower case, the
    // form in which the recorded names are kept.
    if (k.starts_with("x-") || k == "content-type") headers.emplace_back(k, v);
  }
  http::RequestBounds none;
  // Goes straight to the transport, because another call through the client would create a new
  // nonce and signature and so would not be a replay.
  auto again = c.Transport()->Post(h.base.BaseURL + "/v1/log", headers, last.body, none, kMaxReply);
  // At this level a 401 is an ordinary reply with a status. Turning it into an APIError is the
  // work of the client layer above.
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 401);
  EXPECT_EQ(h.server->Requests().back().code, "replayed");
}

TEST(Post, RefusalsBecomeAPIErrors) {
  Harness h;
  auto dev = h.base.CreateAccount(Bg(), kCols, testing::kTestPoW, Secret(3));
  ASSERT_TRUE(dev.has_value()) << dev.error().Message();
  Client c = dev->ClientFor(h.base);
  struct Case {
    int status;
    std::string body;
    std::string code, msg;
  } cases[] = {
      {404, "not json at all", "", ""},
      {502, "", "", ""},
      {409, R"({"Error":"someone was first","Code":"conflict"})", "conflict", "someone was first"},
      {429, R"({"code":"slow_down","error":"later"})", "slow_down", "later"},
      {500, R"({"Error":5,"Code":"x"})", "", ""},
  };
  // The status survives whatever the body holds. Field names match in either case, as the 409 and
  // 429 rows show. In the last row "Error" is a number, so the body as a whole is rejected and the
  // well-formed "Code" is dropped with it.
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.body);
    h.server->ReplyNext("/v1/log", 1, cs.status, cs.body);
    auto r = c.Log(Bg());
    ASSERT_FALSE(r.has_value());
    const APIError* api = As<APIError>(r.error());
    ASSERT_NE(api, nullptr) << r.error().Message();
    EXPECT_EQ(api->Status, cs.status);
    EXPECT_EQ(api->Code, cs.code);
    EXPECT_EQ(api->Msg, cs.msg);
  }
  // With no code and no message the separators remain, which gives the space before the colon and
  // the one after it.
  EXPECT_EQ(APIError(502, "", "").Message(), "vantrel api: 502 : ");
  EXPECT_EQ(APIError(409, "conflict", "x").Message(), "vantrel api: 409 conflict: x");

  // A switch that refuses any endpoint, here account creation with 429.
  h.server->FailNext("/v1/account", 1, 429, "");
  auto refused = h.base.CreateAccount(Bg(), kCols, testing::kTestPoW, Secret(4));
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(As<APIError>(refused.error()), nullptr);
  EXPECT_EQ(As<APIError>(refused.error())->Status, 429);
}

TEST(Post, SuccessWithoutReplyTargetIgnoresTheBody) {
  Harness h;
  auto dev = h.base.CreateAccount(Bg(), kCols, testing::kTestPoW, Secret(5));
  ASSERT_TRUE(dev.has_value());
  auto log = dev->ClientFor(h.base).Log(Bg());
  ASSERT_TRUE(log.has_value());
  // A 2xx reply that does not decode into the wanted record is a decoding error.
  h.server->ReplyNext("/v1/log", 1, 200, "[1,2");
  // The status is 200, so this must not turn into an APIError: the failure has to be the syntax
  // error from decoding the cut-off array.
  auto bad = dev->ClientFor(h.base).Log(Bg());
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error(), IsError(json::ErrSyntax)) << bad.error().Message();
  // Without a reply target any 2xx body will do.
  member::Entry e = log->State.RemoveDevice(dev->Keys.Signer(), dev->ID(), h.base.TimeNow().Unix());
  h.server->ReplyNext("/v1/log/append", 1, 200, "this is not JSON");
  EXPECT_FALSE(h.base.Append(Bg(), e));
}

// A loopback HTTP server that answers its first request with `head`, then, a moment later,
// with `late`, and every later request with 200 "{}".
class LateBodyServer {
 public:
  // The port in the address is left at zero, so the system picks a free one and getsockname writes
  // it back into a. The socket is already listening when the thread starts, so a client may
  // connect as soon as the constructor returns.
  explicit LateBodyServer(std::string head, std::string late) : head_(std::move(head)), late_(std::move(late)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting the socket down wakes a thread blocked in accept, which then fails and ends Serve.
  // The join must come last, before the members the thread uses are destroyed. It also waits for
  // an open connection, so clients have to be gone by then.
  ~LateBodyServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Reads one request (headers and a Content-Length body); false when the peer is gone.
  static bool ReadRequest(int c) {
    std::string in;
    char buf[4096];
    size_t end;
    // One recv may return just part of the headers, so reading goes on until the blank line that
    // ends them is found. end is the position where that blank line starts.
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
    size_t want = 0;
    // Tries two spellings of the header name. If neither is present, want stays 0 and the request
    // counts as having no body.
    for (std::string name : {"Content-Length: ", "content-length: "}) {
      if (size_t at = in.find(name); at != std::string::npos) want = std::stoul(in.substr(at + name.size()));
    }
    // The 4 is the length of the blank line's "\r\n\r\n". With end at 100 and a body of 2 bytes,
    // reading stops once 106 bytes are in. Bytes beyond the body are dropped with the buffer, so
    // the peer must wait for a reply before sending another request.
    while (in.size() < end + 4 + want) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // MSG_NOSIGNAL keeps a send to a closed connection from killing the test process with SIGPIPE.
  // The result is discarded on purpose, since a lost peer is noticed by the next recv.
  static void Send(int c, const std::string& s) { (void)!::send(c, s.data(), s.size(), MSG_NOSIGNAL); }

  // Handles one connection at a time until accept fails. first lives outside the accept loop, so
  // the second request gets the plain 200 whether it arrives on the same connection or on a new
  // one.
  void Serve() {
    bool first = true;
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // The loop's step runs after a request has been answered, so first is still true while the
      // first reply is being sent.
      for (; ReadRequest(c); first = false) {
        if (first) {
          Send(c, head_);
          // The pause separates the late bytes from the headers. Sent together, they could be
          // picked up in the same read, and the case of a body arriving after the reply seems
          // finished would not be tested.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          Send(c, late_);
        } else {
          Send(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
        }
      }
      ::close(c);
    }
  }

  std::string head_, late_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(Post, BodyOfABodylessReplyDoesNotReachTheNextRequest) {
  // 204 and 304 carry no body. A server that sends one anyway, after the headers, must not
  // leave it on the connection for the next request to read as its reply.
  for (int status : {204, 304}) {
    SCOPED_TRACE(status);
    std::string late = "not a reply";
    // The headers announce 11 bytes, the length of "not a reply", although neither status allows a
    // body.
    LateBodyServer server(fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\n\r\n", status, late.size()), late);
    // Declared after server and therefore destroyed before it. That order matters: the client's
    // connection has to close so that the server thread leaves recv and can be joined.
    Client c;
    c.BaseURL = server.URL();
    c.HTTP = std::make_shared<http::HTTPClient>();
    // A marker value, so that the empty string expected for 204 shows that reply was really
    // overwritten.
    std::string reply = "unset";
    Error err = c.PostRaw(Bg(), "/v1/log", "{}", &reply, false);
    if (status == 204) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(reply, "");
    } else {
      // 304 is outside the 2xx range, so it is reported as an APIError even though the exchange
      // itself went well.
      ASSERT_NE(As<APIError>(err), nullptr) << err.Message();
      EXPECT_EQ(As<APIError>(err)->Status, 304);
    }
    reply = "unset";
    // The leftover bytes would surface here: this request has to get its own "{}" and no part of
    // the late body.
    err = c.PostRaw(Bg(), "/v1/log", "{}", &reply, false);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(reply, "{}");
  }
}

TEST(Post, DeadlineAndCancellationBoundEveryRequest) {
  Harness h;
  // The "*" applies the delay to whichever path comes next. Five seconds is far longer than the
  // 100 ms limit, so the deadline is what ends the call.
  h.server->DelayNext("*", 1, std::chrono::seconds(5));
  auto [ctx, cancel] = WithTimeout(Bg(), std::chrono::milliseconds(100));
  Error err = h.base.PostRaw(ctx, "/v1/log", "{}", nullptr, false);
  cancel();
  EXPECT_THAT(err, IsError(ErrDeadlineExceeded)) << err.Message();

  h.server->DelayNext("*", 1, std::chrono::seconds(5));
  auto [cctx, stop] = WithCancel(Bg());
  // The thread holds its own copy of the cancel function and calls it while the main thread is
  // blocked in PostRaw, which shows that a request already under way can be interrupted.
  std::thread t([s = stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s();
  });
  err = h.base.PostRaw(cctx, "/v1/log", "{}", nullptr, false);
  t.join();
  EXPECT_THAT(err, IsError(ErrCanceled)) << err.Message();

  // A context that is already done sends nothing.
  size_t before = h.server->Requests().size();
  EXPECT_THAT(h.base.PostRaw(cctx, "/v1/log", "{}", nullptr, false), IsError(ErrCanceled));
  // Gives a request sent by mistake time to reach the server and be recorded. Without the wait,
  // the count could match simply because it was read too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(h.server->Requests().size(), before);
}

TEST(Post, DroppedConnectionIsATransportError) {
  Harness h;
  h.server->DropNext("/v1/log", 1);
  Error err = h.base.PostRaw(Bg(), "/v1/log", "{}", nullptr, false);
  ASSERT_NE(As<http::TransportError>(err), nullptr) << err.Message();
  // The next request goes through on a fresh connection.
  Error next = h.base.PostRaw(Bg(), "/v1/nothing", "{}", nullptr, false);
  // An APIError with status 404 means that a complete HTTP reply came back, in contrast to the
  // TransportError above, where there was none.
  ASSERT_NE(As<APIError>(next), nullptr) << next.Message();
  EXPECT_EQ(As<APIError>(next)->Status, 404);
}

TEST(Post, ReplyIsCutAt64MiB) {
  Harness h;
  auto dev = h.base.CreateAccount(Bg(), kCols, testing::kTestPoW, Secret(6));
  ASSERT_TRUE(dev.has_value());
  Client c = dev->ClientFor(h.base);
  // Exactly at the cap: read whole.
  std::string body = R"({"Entries":null})";
  // JSON allows trailing spaces, so padding brings the body to exactly kMaxReply bytes while
  // keeping it decodable.
  body.resize(kMaxReply, ' ');
  h.server->ReplyNext("/v1/log", 1, 200, body);
  std::string got;
  ASSERT_FALSE(c.PostRaw(Bg(), "/v1/log", "{}", &got, true));
  EXPECT_EQ(got.size(), kMaxReply);
  EXPECT_TRUE(json::Decode<api::LogResponse>(got).has_value());
  // Drops the large buffer before the next body of similar size is built.
  got = std::string();
  // A longer reply, valid JSON as a whole: cut at the cap, so it no longer decodes.
  std::string head = R"({"Entries":null,"Seen":{"x":")";
  // The three closing characters bring the body to kMaxReply + 3 bytes. The cut falls right after
  // the last 'a', so the string and both objects stay open and decoding must fail.
  body = head + std::string(kMaxReply - head.size(), 'a') + "\"}}";
  ASSERT_GT(body.size(), kMaxReply);
  h.server->ReplyNext("/v1/log", 1, 200, std::move(body));
  auto r = c.Log(Bg());
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), IsError(json::ErrSyntax)) << r.error().Message();
}

TEST(Post, HTTPSTrustsOnlyTheGivenAuthority) {
  Harness h(/*https=*/true);
  EXPECT_TRUE(h.base.BaseURL.starts_with("https://"));
  auto dev = h.base.CreateAccount(Bg(), kCols, testing::kTestPoW, Secret(7));
  ASSERT_TRUE(dev.has_value()) << dev.error().Message();
  ASSERT_TRUE(dev->ClientFor(h.base).Log(Bg()).has_value());

  Client untrusting = h.base;
  // A second, unrelated certificate becomes this client's authority, so the server's certificate
  // does not verify. The handshake fails before there is an HTTP reply, hence a TransportError and
  // not an APIError.
  auto other = vn::testing::MakeSelfSignedCert();
  untrusting.HTTP = std::make_shared<http::HTTPClient>(http::HTTPOptions{other->cert_pem});
  Error err = untrusting.PostRaw(Bg(), "/v1/log", "{}", nullptr, false);
  EXPECT_NE(As<http::TransportError>(err), nullptr) << err.Message();
}

TEST(Post, PlainHTTPOnlyToThisMachine) {
  Client remote;
  remote.BaseURL = "http://192.0.2.1:9";  // never contacted: refused before connecting
  Error err = remote.PostRaw(Bg(), "/v1/log", "{}", nullptr, false);
  const http::TransportError* te = As<http::TransportError>(err);
  ASSERT_NE(te, nullptr) << err.Message();
  // The code tells a refusal by scheme apart from a failed connection or a timeout, for which
  // libcurl has other codes. A check for any TransportError would accept those too.
  EXPECT_EQ(te->curl_code, 1);  // unsupported protocol
}

TEST(HourStamp, ParsesOnlyTheHourForm) {
  auto t = ParseHourStamp("2026-10-21T09Z");
  ASSERT_TRUE(t.has_value());
  // The stamp stands for the start of its hour in UTC: midnight of that day is 1792540800, and
  // nine hours add 32400.
  EXPECT_EQ(t->Unix(), 1792573200);
  // The cases cover a one-digit hour, hour 24, a day February lacks, added minutes, a space in
  // place of the T, month 13, an empty string and a non-digit in the year. None may be rounded or
  // partly accepted.
  for (const char* bad : {"2026-10-21T9Z", "2026-10-21T24Z", "2026-02-30T01Z", "2026-10-21T09:00Z", "2026-10-21 09Z",
                          "2026-13-01T00Z", "", "x026-10-21T09Z"}) {
    EXPECT_FALSE(ParseHourStamp(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vn::client
