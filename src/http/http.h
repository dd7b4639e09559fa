// The HTTPS transport of the account-server client and the REST clients, over libcurl. One
// HTTPClient may be shared by any number of clients and threads; it keeps a shared cache of
// connections and TLS sessions, and runs each request as a transfer of its own, so requests of
// several threads run at once. Every request is bounded by the caller's deadline and
// cancellation. Plain HTTP is allowed only to this machine (a loopback address or localhost),
// for the test, demo and local servers; TLS certificates are always verified.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vn::http {

// A request that failed below HTTP: no connection, a broken connection, a TLS failure.
// Deadlines and cancellation are reported with the caller's own errors instead.
class TransportError final : public ErrorNode {
 public:
  TransportError(std::string url, int curl_code, std::string detail, std::string method = "post")
      : method(std::move(method)), url(std::move(url)), curl_code(curl_code), detail(std::move(detail)) {}
  std::string Message() const override;
  // What kind of failure the transport reported.
  bool Refused() const;   // no connection: refused, host or network unreachable
  bool TimedOut() const;  // the request's own time limit passed
  bool UnknownHost() const;
  bool BadURL() const;  // the address could not be used
  std::string method;   // lower case
  std::string url;
  int curl_code;
  std::string detail;
};

struct HTTPOptions {
  // PEM certificates of the authorities to trust instead of the system's (tests hand in the
  // certificate of their loopback server here).
  std::string ca_pem;
};

struct HTTPResponse {
  long status = 0;
  std::string body;
  bool truncated = false;  // the body was cut at the size limit
};

// What bounds one request: a deadline (none: unbounded) and a cancellation probe that returns
// the error to stop with (empty: carry on). The probe is called often from the requesting
// thread. A passed deadline stops the request with deadline_error.
struct RequestBounds {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::function<Error()> canceled;
  Error deadline_error;
  // The transport's own limit for the whole exchange (zero: none). Unlike the deadline, its
  // passing is a TransportError that TimedOut().
  std::chrono::milliseconds timeout{0};
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class HTTPClient {
 public:
  explicit HTTPClient(HTTPOptions options = {});
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // POSTs body to url with the given headers. Reads at most max_body bytes of the reply;
  // a longer reply is cut there and marked truncated (the rest is not read).
  Result<HTTPResponse> Post(const std::string& url, const Headers& headers, std::string_view body,
                            const RequestBounds& bounds, size_t max_body);
  // Any method ("GET", "PUT", "DELETE", "POST", ...); a body is sent only when one is given.
  Result<HTTPResponse> Do(std::string_view method, const std::string& url, const Headers& headers,
                          std::optional<std::string_view> body, const RequestBounds& bounds, size_t max_body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide client with the system's trusted authorities.
std::shared_ptr<HTTPClient> DefaultHTTPClient();

}  // namespace vn::http
