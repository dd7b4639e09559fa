// The JSON-RPC 2.0 messages between the application and vantrel-core, one JSON object per line,
// and CoreError, the error every core-service operation fails with.
//
// A request is written compactly with its members in the order jsonrpc, id, method, params;
// `params` is always there (NoParams is {}). An answer is read as an Envelope: `result` and
// `error` are both optional, and a present `error` wins. Reading is lenient about members it does
// not list (jsonrpc, id) and about null (an optional member that is null is absent), and strict
// about everything it lists: a required member that is missing or null, or a listed member of
// the wrong JSON type, fails the whole answer, also inside `error` or `data`; so does a `result`
// that its record cannot read, and a line that is not one JSON object. Such failures are the
// JSON layer's errors (json::DecodeError, json::ErrSyntax), never a CoreError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "base/json/json.h"
#include "coreclient/records.h"

namespace vn::app {

// ---- requests ---------------------------------------------------------------

// The params of a method without parameters: written as {}.
struct NoParams {
  static constexpr auto kJsonFields = std::make_tuple();
};

template <class P>
struct Request {
  std::string jsonrpc = "2.0";
  int64_t id = 0;
  std::string method;
  P params{};

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("jsonrpc", &Request::jsonrpc), json::Field("id", &Request::id),
                      json::Field("method", &Request::method), json::Field("params", &Request::params));
};

// Room to reserve for a request line: a line that fits is written into it without moving, so
// no copy of a secret it carries is left behind in freed memory.
inline constexpr size_t kLineRoom = 16 * 1024;

// The request as one line: the compact JSON object followed by a line feed.
template <class P>
Result<std::string> RequestLine(int64_t id, std::string_view method, const P& params) {
  Request<P> r;
  r.id = id;
  r.method.assign(method);
  r.params = params;
  std::string line;
  VN_CHECK(json::EncodeTo(line, r));
  line += '\n';
  return line;
}

// ---- answers ----------------------------------------------------------------

struct ErrorData {
  std::optional<std::string> kind;

  static constexpr auto kJsonFields = std::make_tuple(json::Field("kind", &ErrorData::kind, json::kOmitEmpty));
};

struct ErrorObject {
  int64_t code = 0;
  std::string message;
  std::optional<ErrorData> data;

  static constexpr auto kJsonFields = std::make_tuple(json::Field("code", &ErrorObject::code, json::kRequired),
                                                      json::Field("message", &ErrorObject::message, json::kRequired),
                                                      json::Field("data", &ErrorObject::data, json::kOmitEmpty));
};

// An answer: its result record R and its error object E (the core's by default; the link to
// vantrel-passwords has an error object of its own).
template <class R, class E = ErrorObject>
struct Envelope {
  std::optional<R> result;
  std::optional<E> error;

  static constexpr auto kJsonFields = std::make_tuple(json::Field("result", &Envelope::result, json::kOmitEmpty),
                                                      json::Field("error", &Envelope::error, json::kOmitEmpty));
};

// What an answer line is matched to its call by.
struct IDOnly {
  std::optional<int64_t> id;

  static constexpr auto kJsonFields = std::make_tuple(json::Field("id", &IDOnly::id, json::kOmitEmpty));
};

// Reads an answer line as the Envelope of the method's result record.
template <class R, class E = ErrorObject>
Result<Envelope<R, E>> ReadAnswer(std::string_view line) {
  VN_CHECK(detail::ExpectObject(line));
  return json::Decode<Envelope<R, E>>(line, kWireDecode);
}

// The id of an answer line; nothing when the line is not a JSON object or its id is missing,
// null or not a 64-bit integer.
std::optional<int64_t> AnswerID(std::string_view line);

// ---- errors -----------------------------------------------------------------

// Each kind of CoreError is also an identity that Is() finds through any wrapping:
// Is(err, ErrCoreLocked).
inline const Sentinel ErrCoreNoAccess{"core: no-access"};
inline const Sentinel ErrCoreNoAccount{"core: no-account"};
inline const Sentinel ErrCoreLocked{"core: locked"};
inline const Sentinel ErrCoreNetwork{"core: network"};
inline const Sentinel ErrCoreConflict{"core: conflict"};
inline const Sentinel ErrCoreFormat{"core: format"};
inline const Sentinel ErrCoreServer{"core: server"};
inline const Sentinel ErrCoreRemoved{"core: removed"};
inline const Sentinel ErrCoreRejected{"core: rejected"};
inline const Sentinel ErrCoreICloudBusy{"core: icloud-busy"};
inline const Sentinel ErrCoreLimit{"core: limit"};
inline const Sentinel ErrCoreDeleted{"core: deleted"};
inline const Sentinel ErrCoreTransport{"core: transport"};
inline const Sentinel ErrCoreUnknown{"core: unknown"};

// A failed core-service operation: a kind, and a complete sentence for the user, which is the
// error's whole text.
class CoreError final : public ErrorNode {
 public:
  // In declaration order. The first twelve come from the service in the error data's `kind`;
  // Transport (the link itself failed) and Unknown (an error answer naming no kind of this list)
  // are made by the application.
  enum class Kind {
    NoAccess,    // "no-access": Safari's bookmarks cannot be read
    NoAccount,   // "no-account": this Mac has no account yet
    Locked,      // "locked": not unlocked with the device identity
    Network,     // "network": the account server cannot be reached
    Conflict,    // "conflict": Safari kept changing its bookmarks file
    Format,      // "format": Safari's file has a layout the service does not know
    Server,      // "server": the account server refused or failed, and everything else
    Removed,     // "removed": this Mac was removed from the account
    Rejected,    // "rejected": a newer version is required, or set-up was not accepted
    ICloudBusy,  // "icloud-busy": Safari is still setting up iCloud Bookmarks
    Limit,       // "limit": too many bookmarks, or the account's most devices
    Deleted,     // "deleted": the account no longer exists
    Transport,   // "transport": the link to the service failed
    Unknown,     // "unknown": an error answer without a known kind
  };
  static constexpr size_t kKinds = 14;

  CoreError(Kind kind, std::string message) : kind(kind), message(std::move(message)) {}

  // The kind whose raw value is exactly `raw` (case-sensitive, no trimming), or nothing.
  static std::optional<Kind> KindFromRaw(std::string_view raw);
  // The text that names the kind in an error answer: lower case, words joined by hyphens.
  static std::string_view RawValue(Kind kind);
  // The identity of the kind (ErrCoreLocked for Locked, ...).
  static const Sentinel& SentinelOf(Kind kind);

  // The error of an error answer: the kind its data names (Unknown when data or kind is absent,
  // or names no kind), and its message unchanged; the code plays no part.
  static CoreError FromErrorObject(const ErrorObject& e);

  std::string Message() const override { return message; }
  bool Matches(const Sentinel& target) const override { return &target == &SentinelOf(kind); }

  friend bool operator==(const CoreError& a, const CoreError& b) { return a.kind == b.kind && a.message == b.message; }

  Kind kind;
  std::string message;
};

// A CoreError as an Error.
Error MakeCoreError(CoreError::Kind kind, std::string message);

}  // namespace vn::app
