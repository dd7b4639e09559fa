// The lines between the application and vantrel-passwords: a request is one JSON-RPC 2.0
// object on one line, a reply one object on one line; and PasswordsError, the one error of the
// link.
//
// Writing a request (WriteRequestLine): compact, members jsonrpc, id, method, params (params
// always, NoParams as {}), '/' written as "\/", text that is not valid UTF-8 refused with
// json::ErrUnsupported (a file name with a replaced byte would name another file), then one
// line feed. Params records write every member except an unset optional one; false and ""
// are written.
//
// Reading a reply (ReadReply), and every record of the protocol, by the base binder's rules
// under kWireDecode:
// - member names match exactly; members a record does not list are ignored (jsonrpc, id, ...);
// - a required member is json::kRequired: missing or null fails (json::ErrMissing);
// - an optional member is std::optional<T>: missing or null leaves it absent; no default
//   takes its place unless the record says so;
// - a list is std::optional<std::vector<T>>, so an absent list and [] differ;
// - a value of the wrong JSON type fails, under an optional member too (json::ErrType); one
//   element that fails fails the whole reply; the error names the member's path
//   ("result.actions[3].kind");
// - integers are int64: only whole-number literals that fit ("7.0", "1e2" and "7" are refused);
// - points in time are vn::Time, read as RFC 3339 with or without a fraction (nine digits kept,
//   further ones cut) and a zone "Z" or "+hh:mm"; any other text fails with ErrBadTime and the
//   path ("bad date"), a value that is not text with the type error.
// A reply that does not read fails its call with the reader's error, never a PasswordsError,
// whatever else it holds; then an `error` wins over a `result`; neither gives -1 "Empty
// response to <method>.".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "base/json/json.h"
#include "coreclient/messages.h"
#include "pwlink/run_plan.h"

namespace vn::app {

// ---- errors -------------------------------------------------------------------

// Every PasswordsError answers to this identity.
inline const Sentinel ErrPasswords{"passwords: the request failed"};

// A failed request to vantrel-passwords. The service's codes pass through (-32001 needs
// approval, -32002 plan changed, -32003 needs unlock, -32004 rule disabled, -32602 invalid
// params, -32000 other); the link's own are -1 (the link or the reply failed) and -2 (no reply
// in time), and carry no plan and `declined` false. Its text is `message`, the sentence the
// user sees.
class PasswordsError final : public ErrorNode {
 public:
  PasswordsError(int64_t code, std::string message, std::optional<RunPlan> plan = std::nullopt, bool declined = false)
      : code(code), message(std::move(message)), plan(std::move(plan)), declined(declined) {}
  std::string Message() const override { return message; }
  bool Matches(const Sentinel& target) const override { return &target == &ErrPasswords; }

  int64_t code;
  std::string message;
  std::optional<RunPlan> plan;  // the held plan of a refused `apply`
  bool declined = false;        // the user already declined that plan
};

Error MakePasswordsError(int64_t code, std::string message, std::optional<RunPlan> plan = std::nullopt,
                         bool declined = false);

// ---- replies ----------------------------------------------------------------------

// The data of an error reply; the service sends it when it refuses an `apply` whose plan needs
// approval.
struct PasswordsErrorData {
  std::optional<std::string> guardReason;  // read, and dropped
  std::optional<RunPlan> plan;
  std::optional<bool> declined;  // absent counts as false

  static constexpr auto kJsonFields = std::make_tuple(json::Field("guardReason", &PasswordsErrorData::guardReason),
                                                      json::Field("plan", &PasswordsErrorData::plan),
                                                      json::Field("declined", &PasswordsErrorData::declined));
};

struct PasswordsErrorObject {
  int64_t code = 0;
  std::string message;
  std::optional<PasswordsErrorData> data;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("code", &PasswordsErrorObject::code, json::kRequired),
                      json::Field("message", &PasswordsErrorObject::message, json::kRequired),
                      json::Field("data", &PasswordsErrorObject::data));
};

// The PasswordsError of an error reply.
Error ReplyError(PasswordsErrorObject e);
// -1 "Empty response to <method>."
Error EmptyReply(std::string_view method);

// Reads a reply line (without its line feed) as the result of `method`: the result record; a
// PasswordsError for an error reply; the empty-reply error for neither; the reader's error for
// a line that does not read.
template <class R>
Result<R> ReadReply(std::string_view line, std::string_view method) {
  VN_TRY(auto env, (ReadAnswer<R, PasswordsErrorObject>(line)));
  if (env.error) return Unexpected(ReplyError(std::move(*env.error)));
  if (env.result) return std::move(*env.result);
  return Unexpected(EmptyReply(method));
}

// ---- requests ---------------------------------------------------------------------

// How requests are written.
inline constexpr json::WriteOptions kRequestWrite{.escape_slash = true, .strict_utf8 = true};

namespace detail {
// A params record written in place, without a copy (a copy would leave a secret behind).
template <class P>
struct ParamsRef {
  const P* params = nullptr;
  Error ToJson(json::Writer& w) const {
    w.Write(*params);
    return {};
  }
};
}  // namespace detail

// Appends the request line, line feed included, to `line`, which should have room for it
// (kLineRoom) so that it is never moved while it holds a secret. On failure (the writer's
// error) `line` holds a part of the request: the caller wipes it.
template <class P>
Error WriteRequestLine(std::string& line, int64_t id, std::string_view method, const P& params) {
  Request<detail::ParamsRef<P>> r;
  r.id = id;
  r.method.assign(method);
  r.params.params = &params;
  VN_CHECK(json::EncodeTo(line, r, kRequestWrite));
  line += '\n';
  return {};
}

}  // namespace vn::app
