#include "cmd/vn-mac/rpc.h"

#include <unistd.h>

#include <cerrno>

#include "base/json/json.h"

namespace vn::mac {

namespace {

struct Request {
  std::string JSONRPC;
  json::Raw ID;
  std::string Method;
  json::Raw Params;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("jsonrpc", &Request::JSONRPC), json::Field("id", &Request::ID),
                      json::Field("method", &Request::Method), json::Field("params", &Request::Params));
};

// The id's JSON text as received, without the white space between its tokens, so the answer
// stays one line and carries the same value.
std::string IDText(std::string_view raw) {
  if (raw.empty()) return "null";
  std::string out;
  out.reserve(raw.size());
  bool in_string = false;
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < raw.size())
        out += raw[++i];
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

std::chrono::nanoseconds RoundMs(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d + std::chrono::microseconds(500));
  return ms;
}

}  // namespace

Error AppErr(std::string message, std::string_view kind) {
  return MakeError<RpcError>(kAppError, std::move(message), std::string(kind));
}

Error BadParams(std::string message) { return MakeError<RpcError>(kInvalidParams, std::move(message)); }

Error ErrNoAccountSetUp() {
  static const Error e = AppErr("This Mac isn't set up with a Vantrel account yet.", kind::kNoAccount);
  return e;
}

Error ErrLocked() {
  static const Error e = AppErr("Vantrel is locked. Unlock it to sync.", kind::kLocked);
  return e;
}

Error ErrICloudBusy() {
  static const Error e = AppErr(
      "Safari is still setting up iCloud Bookmarks. Vantrel will continue when it's finished.", kind::kICloudBusy);
  return e;
}

std::string KindOf(const RpcError& e) { return e.kind.empty() ? e.message : e.kind; }

ReadFn FdReader(int fd) {
  return [fd](std::span<char> out) -> Result<size_t> {
    for (;;) {
      ssize_t n = ::read(fd, out.data(), out.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Unexpected(OSErr("read", "standard input", errno));
    }
  };
}

WriteFn FdWriter(int fd) {
  return [fd](std::string_view b) -> Error {
    while (!b.empty()) {
      ssize_t n = ::write(fd, b.data(), b.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return OSErr("write", "standard output", errno);
      }
      b.remove_prefix(static_cast<size_t>(n));
    }
    return Error();
  };
}

std::string Answer(std::string_view id, const CallResult& r) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += IDText(id);
  if (r.error) {
    out += R"(,"error":{"code":)";
    out += std::to_string(r.error->code);
    out += R"(,"message":)";
    json::AppendQuoted(out, r.error->message);
    if (!r.error->kind.empty()) {
      out += R"(,"data":{"kind":)";
      json::AppendQuoted(out, r.error->kind);
      out += '}';
    }
    out += '}';
  } else {
    out += R"(,"result":)";
    out += r.result.empty() ? std::string_view("{}") : std::string_view(r.result);
  }
  out += "}\n";
  return out;
}

namespace {

// Splits the input into lines: at line feeds, with a carriage return before the line feed
// dropped; a last line without a line feed counts as well.
class LineReader {
 public:
  explicit LineReader(const ReadFn& in) : in_(in) {}

  // The next line, or none at the end of the input.
  Result<std::optional<std::string_view>> Next() {
    for (;;) {
      std::string_view pending(buf_.data() + start_, buf_.size() - start_);
      size_t limit = std::min(pending.size(), kMaxLine);
      size_t nl = pending.substr(scanned_, limit - std::min(scanned_, limit)).find('\n');
      if (nl != std::string_view::npos) {
        nl += scanned_;
        std::string_view line = pending.substr(0, nl);
        start_ += nl + 1;
        scanned_ = 0;
        return std::optional<std::string_view>(DropCR(line));
      }
      scanned_ = limit;
      if (pending.size() >= kMaxLine) return Unexpected(ErrLineTooLong);
      if (eof_) {
        if (pending.empty()) return std::optional<std::string_view>();
        start_ = buf_.size();
        scanned_ = 0;
        return std::optional<std::string_view>(DropCR(pending));
      }
      // Move what is left to the front before reading more.
      if (start_ > 0) {
        buf_.erase(0, start_);
        start_ = 0;
      }
      size_t want = std::min(kChunk, kMaxLine - buf_.size());
      size_t old = buf_.size();
      buf_.resize(old + want);
      auto n = in_(std::span<char>(buf_.data() + old, want));
      if (!n) {
        buf_.resize(old);
        return Unexpected(n.error());
      }
      buf_.resize(old + *n);
      if (*n == 0) eof_ = true;
    }
  }

 private:
  static constexpr size_t kChunk = 64 << 10;
  static std::string_view DropCR(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
  }

  const ReadFn& in_;
  std::string buf_;
  size_t start_ = 0;    // where the unread part begins
  size_t scanned_ = 0;  // bytes of the unread part known to hold no line feed
  bool eof_ = false;
};

}  // namespace

Error Serve(const Context& ctx, Service& service, const ReadFn& in, const WriteFn& out, const Logger& log,
            const ServeOptions& options) {
  const MonotonicClock& clock = options.clock ? *options.clock : SteadyClock();
  LineReader lines(in);
  for (;;) {
    VN_TRY(auto next, lines.Next());
    if (!next) return Error();
    std::string_view line = *next;
    if (line.empty()) continue;

    auto req = json::Decode<Request>(line);
    if (!req) {
      VN_CHECK(out(Answer({}, CallResult{{}, RpcError(kParseError, "parse error")})));
      continue;
    }
    if (req->JSONRPC != "2.0" || req->Method.empty()) {
      VN_CHECK(out(Answer(req->ID.text, CallResult{{}, RpcError(kInvalidRequest, "invalid request")})));
      continue;
    }

    MonoTime start = clock.Now();
    CallResult r;
    {
      auto [rctx, cancel] = WithTimeout(ctx, options.deadline);
      r = service.Call(rctx, req->Method, req->Params.text);
      cancel();
    }
    auto took = FormatDuration(RoundMs(clock.Now() - start));
    if (r.error)
      log.Printf("%s: error (%s) after %s", req->Method, KindOf(*r.error), took);
    else
      log.Printf("%s: ok after %s", req->Method, took);

    if (req->ID.empty()) continue;  // a notification: run, logged, not answered
    VN_CHECK(out(Answer(req->ID.text, r)));
  }
}

}  // namespace vn::mac
