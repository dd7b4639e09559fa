/*
 * Sends single blocking HTTP requests through libcurl, bounded by a timeout, a deadline, a
 * cancellation callback and a cap on the body. Do builds a fresh easy and multi handle per request
 * and polls them in a loop, while WatchHeader and WriteBody fill a Sink that Do reads afterwards.
 * Connections, TLS sessions and DNS results outlive a request in the client's share handle. A
 * reply with any status, 404 included, is a result; errors are kept for transfers that failed or
 * were stopped.
 */
#include "http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

#include "base/url.h"

namespace vn::http {

std::string TransportError::Message() const { return "client: " + method + " " + url + ": " + detail; }

// These tests compare the stored curl code, so a failure to start a request, reported as
// CURLE_FAILED_INIT, matches none of them.
bool TransportError::Refused() const { return curl_code == CURLE_COULDNT_CONNECT; }
bool TransportError::TimedOut() const { return curl_code == CURLE_OPERATION_TIMEDOUT; }
bool TransportError::UnknownHost() const { return curl_code == CURLE_COULDNT_RESOLVE_HOST; }
bool TransportError::BadURL() const { return curl_code == CURLE_URL_MALFORMAT; }

namespace {

std::once_flag g_curl_init;

void InitCurl() {
  // Global initialisation has to come before other curl use and must not race, so clients built on
  // several threads pass through one call_once.
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Links the two callbacks with Do. It borrows the handle and the response body, so both must stay
// alive until the transfer ends.
struct Sink {
  CURL* easy;
  std::string* body;
  size_t max;
  bool truncated = false;
  bool sized = false;
  long status = 0;        // of the last status line seen
  bool bodyless = false;  // the reply ended at its headers: a 204 or 304
};

// Watches the status line and, for a reply that by HTTP has no body (204, 304), stops the
// transfer at the end of its headers. Stopping closes the connection instead of keeping it:
// a server that sends a body anyway would otherwise leave it on the connection, where the
// next request on it would read it as its own reply.
size_t WatchHeader(char* data, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * nmemb;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    size_t sp = line.find(' ');
    // Reset on each status line, so after an interim 1xx reply the final status takes over. In
    // "HTTP/1.1 204 No Content" the space is at 8 and the digits at 9 to 11; anything but digits
    // there leaves 0.
    sink->status = 0;
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      for (char c : line.substr(sp + 1, 3)) {
        if (c < '0' || c > '9') {
          sink->status = 0;
          break;
        }
        sink->status = sink->status * 10 + (c - '0');
      }
    }
  } else if ((line == "\r\n" || line == "\n") && (sink->status == 204 || sink->status == 304)) {
    sink->bodyless = true;
    // Returning less than n makes curl abort with CURLE_WRITE_ERROR, which Do turns back into
    // success because bodyless is set.
    return 0;
  }
  return n;
}

size_t WriteBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * nmemb;
  if (!sink->sized) {
    // Make room once for the announced length (never beyond the cap).
    sink->sized = true;
    // Stays at -1 when the server announces no length; the body then grows as data arrives.
    curl_off_t len = -1;
    if (curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len > 0) {
      sink->body->reserve(std::min(static_cast<size_t>(len), sink->max));
    }
  }
  // The inner min keeps the subtraction from wrapping. With a cap of 10 and 8 bytes held, room is
  // 2: a chunk of 5 is cut to 2 and marked truncated, while a chunk of 2 fits exactly and is not.
  size_t room = sink->max - std::min(sink->max, sink->body->size());
  if (n > room) {
    sink->body->append(data, room);
    sink->truncated = true;
    return 0;  // stop reading; the caller treats the cut body as the reply
  }
  sink->body->append(data, n);
  return n;
}

// Plain HTTP only to this machine (the test, demo and local servers); everything else needs
// HTTPS. The host is read with curl's own parser, so the check is about where curl connects.
bool LoopbackHTTP(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && std::string_view(scheme) == "http") {
    std::string_view h(host);
    // An IPv6 host comes back in brackets, so "[::1]" becomes "::1" before the check.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    ok = IsLoopbackHost(h);
  }
  // Reached on failure too: the pointers start as null, which curl_free accepts.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return ok;
}

}  // namespace

// The share handle keeps a raw pointer to this object for its lock callbacks, so its address must
// not change while the share exists.
struct HTTPClient::Impl {
  HTTPOptions options;
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // The access mode is ignored and readers lock exclusively too, because the unlock callback is
    // not told which mode was taken.
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->locks[data].unlock(); }
};

HTTPClient::HTTPClient(HTTPOptions options) : impl_(std::make_unique<Impl>()) {
  InitCurl();
  impl_->options = std::move(options);
  impl_->share = curl_share_init();
  // Without a share handle the client still works, but each request then opens its own connection.
  if (impl_->share) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

// No request may still be running, since its easy handle uses the share and its callbacks use the
// mutexes in impl_.
HTTPClient::~HTTPClient() {
  if (impl_->share) curl_share_cleanup(impl_->share);
}

Result<HTTPResponse> HTTPClient::Post(const std::string& url, const Headers& headers, std::string_view body,
                                      const RequestBounds& bounds, size_t max_body) {
  return Do("POST", url, headers, body, bounds, max_body);
}

Result<HTTPResponse> HTTPClient::Do(std::string_view method, const std::string& url, const Headers& headers,
                                    std::optional<std::string_view> body, const RequestBounds& bounds,
                                    size_t max_body) {
  using Clock = std::chrono::steady_clock;
  // Checked before any handle exists, so these returns have nothing to clean up. Cancellation
  // takes precedence over the deadline.
  if (bounds.canceled) {
    if (Error e = bounds.canceled()) return Unexpected(e);
  }
  if (bounds.deadline && Clock::now() >= *bounds.deadline) return Unexpected(bounds.deadline_error);

  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* list = nullptr;
  // The easy handle leaves the multi before either is destroyed, and the header list goes last
  // because the easy handle refers to it. Every return below must call this exactly once.
  auto cleanup = [&] {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(list);
  };
  // The lower-case form is for error messages alone; the request itself uses the method as given.
  std::string verb;
  for (char c : method) verb.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  auto fail = [&](int code, std::string detail) {
    return MakeError<TransportError>(url, code, std::move(detail), verb);
  };
  if (!easy || !multi) {
    cleanup();
    return Unexpected(fail(CURLE_FAILED_INIT, "cannot start a request"));
  }

  for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  // A header with no value removes curl's own, so larger posts do not wait for a "100 Continue".
  list = curl_slist_append(list, "Expect:");

  HTTPResponse resp;
  Sink sink{easy, &resp.body, max_body};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, LoopbackHTTP(url) ? "http,https" : "https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  const std::string method_text(method);
  if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else if (method == "GET" && !body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }
  if (body) {
    // Makes curl send a body, while the custom request set above still supplies the method's name:
    // a PUT goes out as PUT with these fields.
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // curl does not copy the data, so the caller's buffer must last until Do returns. The explicit
    // size lets the body contain zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else if (method == "POST") {
    // Without fields curl would try to read the post's body from its read callback.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  if (bounds.timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(bounds.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WatchHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  // A redirect is returned to the caller as it is, so the scheme check above covers the one URL
  // that is requested.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  if (impl_->share) curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
  curl_blob ca{};
  if (!impl_->options.ca_pem.empty()) {
    ca.data = const_cast<char*>(impl_->options.ca_pem.data());
    ca.len = impl_->options.ca_pem.size();
    // The certificate data is not copied; it lives in impl_->options, which outlasts the request.
    ca.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
  }
  curl_multi_add_handle(multi, easy);

  Error stop;
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      cleanup();
      return Unexpected(fail(CURLE_FAILED_INIT, curl_multi_strerror(mc)));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    // Tested before cancellation and the deadline, so a transfer that finished in this round is
    // still delivered.
    if (done) break;
    if (bounds.canceled) {
      if (Error e = bounds.canceled()) {
        stop = e;
        break;
      }
    }
    // Wake at least every 20 ms to notice cancellation; never sleep past the deadline.
    auto wait = std::chrono::milliseconds(20);
    if (bounds.deadline) {
      // Truncated to whole milliseconds, so with less than 1 ms left the deadline counts as
      // reached.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*bounds.deadline - Clock::now());
      if (left <= std::chrono::milliseconds(0)) {
        stop = bounds.deadline_error;
        break;
      }
      wait = std::min(wait, left + std::chrono::milliseconds(1));
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  if (stop) {
    cleanup();
    return Unexpected(stop);
  }
  // Only aborts that the callbacks caused on purpose become success; a write error with neither
  // flag set stays an error.
  if (result == CURLE_WRITE_ERROR && (sink.truncated || sink.bodyless)) result = CURLE_OK;
  if (result != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    cleanup();
    return Unexpected(fail(static_cast<int>(result), detail));
  }
  // Has to be read before cleanup destroys the handle.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &resp.status);
  if (sink.bodyless) resp.status = sink.status;
  resp.truncated = sink.truncated;
  cleanup();
  return resp;
}

std::shared_ptr<HTTPClient> DefaultHTTPClient() {
  // Initialised once even with concurrent first calls; all users of the default client share its
  // connections.
  static std::shared_ptr<HTTPClient> c = std::make_shared<HTTPClient>();
  return c;
}

}  // namespace vn::http
