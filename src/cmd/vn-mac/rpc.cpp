/*
 * Reads requests line by line, finishes each through the service before reading the next, logs the
 * outcome with its duration and writes the answer. Application errors carry their kind twice: as a
 * field for the log and as JSON data for the receiver. A line that can't be parsed is answered
 * without reaching the service, and a failed read or write ends the loop.
 */
#include "cmd/vn-mac/rpc.h"

#include "base/json/json.h"

namespace vn::mac {

namespace {

// The cast truncates, so half a millisecond is added first: 1.5 ms becomes 2 ms, 1.4 ms becomes 1
// ms.
std::chrono::nanoseconds RoundMs(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d + std::chrono::microseconds(500));
  return ms;
}

std::string KindData(std::string_view kind) {
  if (kind.empty()) return {};
  std::string data = R"({"kind":)";
  json::AppendQuoted(data, kind);
  data += '}';
  return data;
}

}  // namespace

// The base is built before the member, so KindData reads the kind before it is moved from.
RpcError::RpcError(int code, std::string message, std::string kind)
    : rpc::RpcError(code, std::move(message), KindData(kind)), kind(std::move(kind)) {}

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

std::string Answer(std::string_view id, const CallResult& r) {
  if (r.error) return rpc::ErrorAnswer(id, *r.error);
  // An empty result isn't JSON; {} keeps the answer well formed.
  return rpc::Answer(id, r.result.empty() ? std::string_view("{}") : std::string_view(r.result));
}

Error Serve(const Context& ctx, Service& service, const ReadFn& in, const WriteFn& out, const Logger& log,
            const ServeOptions& options) {
  const MonotonicClock& clock = options.clock ? *options.clock : SteadyClock();
  rpc::LineReader lines(in);
  for (;;) {
    VN_TRY(auto next, lines.Next());
    if (!next) return Error();
    std::string_view line = *next;
    if (line.empty()) continue;

    rpc::ParsedLine parsed = rpc::ParseLine(line);
    if (parsed.error) {
      VN_CHECK(out(rpc::ErrorAnswer(parsed.request.id.text, *parsed.error)));
      continue;
    }
    const rpc::Request* req = &parsed.request;
    if (options.before_request) options.before_request();

    MonoTime start = clock.Now();
    CallResult r;
    {
      // The deadline starts here, so waiting for a line doesn't use it up.
      auto [rctx, cancel] = WithTimeout(ctx, options.deadline);
      r = service.Call(rctx, req->method, req->params.text);
      cancel();
    }
    auto took = FormatDuration(RoundMs(clock.Now() - start));
    if (r.error)
      log.Printf("%s: error (%s) after %s", req->method, KindOf(*r.error), took);
    else
      log.Printf("%s: ok after %s", req->method, took);

    if (!req->Notification()) VN_CHECK(out(Answer(req->id.text, r)));  // a notification is not answered
    // Runs after notifications too, but not when writing the answer failed.
    if (options.after_request) options.after_request();
  }
}

}  // namespace vn::mac
