// The line-based JSON-RPC 2.0 server of vantrel-core: one request per line on the input, one
// answer line per request on the output, one request at a time under a deadline of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "cmd/vn-mac/log.h"
#include "rpc/line.h"
#include "rpc/message.h"

namespace vn::mac {

// JSON-RPC error codes, the line framing and the answer writer are shared with the password
// service.
using rpc::kAppError;
using rpc::kInvalidParams;
using rpc::kInvalidRequest;
using rpc::kMethodNotFound;
using rpc::kParseError;

// Error kinds: the machine-readable part of an application error.
namespace kind {
inline constexpr std::string_view kNoAccess = "no-access";
inline constexpr std::string_view kFormat = "format";
inline constexpr std::string_view kConflict = "conflict";
inline constexpr std::string_view kLimit = "limit";
inline constexpr std::string_view kServer = "server";
inline constexpr std::string_view kDeleted = "deleted";
inline constexpr std::string_view kRemoved = "removed";
inline constexpr std::string_view kRejected = "rejected";
inline constexpr std::string_view kNetwork = "network";
inline constexpr std::string_view kNoAccount = "no-account";
inline constexpr std::string_view kLocked = "locked";
inline constexpr std::string_view kICloudBusy = "icloud-busy";
}  // namespace kind

// The error of an answer with a kind: the kind travels as the answer's "data": {"kind": ...}.
class RpcError final : public rpc::RpcError {
 public:
  RpcError(int code, std::string message, std::string kind = {});
  std::string kind;  // empty: no data
};

// Code -32000 with the message and the kind.
Error AppErr(std::string message, std::string_view kind);
// Code -32602 with the message and no data.
Error BadParams(std::string message);

// The three fixed errors every request may answer with.
Error ErrNoAccountSetUp();
Error ErrLocked();
Error ErrICloudBusy();

// The kind of an error, else its message (for log lines).
std::string KindOf(const RpcError& e);

// What a method produced: a result (JSON text; empty: the method has no value and the answer
// carries {}), or an error.
struct CallResult {
  std::string result;
  std::optional<RpcError> error;
};

// Runs one method. Implemented by the service object.
class Service {
 public:
  virtual ~Service() = default;
  virtual CallResult Call(const Context& ctx, std::string_view method, std::string_view params) = 0;
};

using rpc::ErrLineTooLong;
using rpc::FdReader;
using rpc::FdWriter;
using rpc::kMaxLine;
using rpc::ReadFn;
using rpc::WriteFn;

struct ServeOptions {
  std::chrono::nanoseconds deadline = std::chrono::seconds(180);  // per request
  const MonotonicClock* clock = nullptr;                          // null: the steady clock
  // Run when a request has been read, before it is served, and after it, once its answer is
  // out; none: nothing.
  std::function<void()> before_request, after_request;
};

// Serves requests until the input ends (no error) or a read or write fails (that error, or
// ErrLineTooLong for a line over kMaxLine).
Error Serve(const Context& ctx, Service& service, const ReadFn& in, const WriteFn& out, const Logger& log,
            const ServeOptions& options = {});

// The answer line (with its line feed) for a request id (raw JSON; empty: null) and a result
// or error.
std::string Answer(std::string_view id, const CallResult& r);

}  // namespace vn::mac
