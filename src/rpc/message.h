// JSON-RPC 2.0 messages as both service programs read and write them: the request record of
// one line, the error of an answer, and the answer line itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"

namespace vn::rpc {

// Error codes every JSON-RPC server uses.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kAppError = -32000;

// The error of an answer, also an error value inside the program: its text is its message.
// It may wrap a cause (which error tests then see through it) without taking the cause's code.
class RpcError : public ErrorNode {
 public:
  RpcError(int code, std::string message, std::string data = {}, Error cause = {})
      : code(code), message(std::move(message)), data(std::move(data)), cause(std::move(cause)) {}
  std::string Message() const override { return message; }
  std::vector<Error> Causes() const override;

  int code;
  std::string message;
  std::string data;  // the "data" member's JSON text; empty: left out
  Error cause;
};

// One request line. Members match by name exactly or, failing that, without regard to case;
// unknown members are ignored. "id" and "params" keep their JSON text: empty when absent, "null"
// for null.
struct Request {
  std::string jsonrpc;
  json::Raw id;
  std::string method;
  json::Raw params;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("jsonrpc", &Request::jsonrpc), json::Field("id", &Request::id),
                      json::Field("method", &Request::method), json::Field("params", &Request::params));

  // A request without an id is a notification: it runs but is never answered.
  bool Notification() const { return id.empty(); }
};

// A line read as a request, or the error its answer carries: -32700 "parse error" when the line
// is not JSON or a member has the wrong type (the answer's id is then null), -32600 "invalid
// request" when "jsonrpc" is not "2.0" or the method is empty ("null" reads as an empty
// request).
struct ParsedLine {
  Request request;
  std::optional<RpcError> error;
};
ParsedLine ParseLine(std::string_view line);

// The id's JSON text as received, without the white space between its tokens, so the answer
// stays one line and carries the same value; "null" for an empty id.
std::string IDText(std::string_view raw);

// The answer line (with its line feed) for a request id (raw JSON; empty: null) and a result
// (JSON text; empty: the member is left out), or an error with its data.
std::string Answer(std::string_view id, std::string_view result);
std::string ErrorAnswer(std::string_view id, const RpcError& err);

}  // namespace vn::rpc
