// Errors are values. An Error is empty (success) or points at a chain of nodes:
// fixed sentinel values, wrapped messages with their causes, and typed errors.
// Callers test identity with Is() through any depth of wrapping, never by text.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vn {

class Error;
class Sentinel;

// One node of an error chain.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string Message() const = 0;
  // Errors this node wraps, outermost first.
  virtual std::vector<Error> Causes() const;
  // A second identity this node answers to besides itself (e.g. "forbidden" is also "read-only").
  virtual bool Matches(const Sentinel& target) const;
};

// A fixed error value, declared once next to the code that returns it:
//   inline const vn::Sentinel ErrInvalidTree{"tree: invalid tree"};
// Identity is the object itself. `also` names a second identity the value answers to.
class Sentinel final : public ErrorNode {
 public:
  explicit Sentinel(const char* text, const Sentinel* also = nullptr) : text_(text), also_(also) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;

  std::string Message() const override { return text_; }
  bool Matches(const Sentinel& target) const override;
  const char* text() const { return text_; }

 private:
  const char* text_;
  const Sentinel* also_;
};

// [[nodiscard]]: an error is handled, returned, or dropped on purpose through IgnoreError.
class [[nodiscard]] Error {
 public:
  Error() = default;
  // A sentinel converts without allocating.
  Error(const Sentinel& s) : node_(std::shared_ptr<const ErrorNode>(), &s) {}  // NOLINT
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  bool ok() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  std::string Message() const { return node_ ? node_->Message() : std::string(); }
  const ErrorNode* node() const { return node_.get(); }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// Whether err is, wraps, or answers to target, at any depth.
bool Is(const Error& err, const Sentinel& target);

// The first node of type T in err's chain (depth first), or null.
template <class T>
const T* As(const Error& err);

// Makes a typed error node.
template <class T, class... A>
Error MakeError(A&&... args) {
  return Error(std::make_shared<const T>(std::forward<A>(args)...));
}

// An error with a message of its own that wraps causes (identity passes through).
Error Wrap(std::string message, std::vector<Error> causes);

// Several errors as one; empty ones are dropped; the text joins the messages with newlines.
Error Join(std::vector<Error> errs);

// A failed system call: op, optional path and errno. Message "op path: strerror".
class OSError final : public ErrorNode {
 public:
  OSError(std::string op, std::string path, int code) : op(std::move(op)), path(std::move(path)), code(code) {}
  std::string Message() const override;
  std::string op, path;
  int code;
};
Error OSErr(std::string_view op, std::string_view path, int code);

// A value or the error that kept it from being made. [[nodiscard]] like Error.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT
};

// Drops an error on purpose. `why` says why losing it is right, for the reader; it is not
// logged (log the error instead where somebody should hear of it).
inline void IgnoreError(const Error& /*err*/, const char* /*why*/) {}
template <class T>
void IgnoreError(const Result<T>& /*r*/, const char* /*why*/) {}

inline std::unexpected<Error> Unexpected(Error e) { return std::unexpected<Error>(std::move(e)); }

// Lets one macro return an error from functions returning Error or Result<T>.
struct Propagate {
  Error err;
  operator Error() && { return std::move(err); }  // NOLINT
  template <class T>
  operator Result<T>() && {  // NOLINT
    return std::unexpected<Error>(std::move(err));
  }
};

#define VN_CONCAT_INNER(a, b) a##b
#define VN_CONCAT(a, b) VN_CONCAT_INNER(a, b)
// VN_TRY(auto x, Compute()); declares x from a Result, or returns its error.
#define VN_TRY(lhs, expr)                                                                                     \
  auto VN_CONCAT(vn_try_, __LINE__) = (expr);                                                                 \
  if (!VN_CONCAT(vn_try_, __LINE__)) return ::vn::Propagate{std::move(VN_CONCAT(vn_try_, __LINE__).error())}; \
  lhs = std::move(*VN_CONCAT(vn_try_, __LINE__))
// VN_CHECK(SomethingReturningError()); returns the error when there is one.
#define VN_CHECK(expr)                                                 \
  do {                                                                 \
    ::vn::Error vn_check_err = (expr);                                 \
    if (vn_check_err) return ::vn::Propagate{std::move(vn_check_err)}; \
  } while (0)

// ---- formatting ----------------------------------------------------------

// One argument of Sprintf/Errorf.
struct FmtArg {
  enum class Kind { Int, Uint, Float, Str, Err, Dur, Bool };
  Kind kind;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string_view s;
  Error e;
  std::chrono::nanoseconds d{0};
  bool b = false;

  template <class T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, bool>) FmtArg(T v)
      : kind(Kind::Int), i(v) {}  // NOLINT
  template <class T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) FmtArg(T v)
      : kind(Kind::Uint), u(v) {}  // NOLINT
  template <class T>
  requires std::is_enum_v<T> FmtArg(T v) : kind(Kind::Int), i(static_cast<int64_t>(v)) {}  // NOLINT
  FmtArg(bool v) : kind(Kind::Bool), b(v) {}                                               // NOLINT
  FmtArg(double v) : kind(Kind::Float), f(v) {}                                            // NOLINT
  FmtArg(float v) : kind(Kind::Float), f(v) {}                                             // NOLINT
  FmtArg(std::string_view v) : kind(Kind::Str), s(v) {}                                    // NOLINT
  FmtArg(const std::string& v) : kind(Kind::Str), s(v) {}                                  // NOLINT
  FmtArg(const char* v) : kind(Kind::Str), s(v ? v : "") {}                                // NOLINT
  FmtArg(const Error& v) : kind(Kind::Err), e(v) {}                                        // NOLINT
  FmtArg(const Sentinel& v) : kind(Kind::Err), e(v) {}                                     // NOLINT
  template <class R, class P>
  FmtArg(std::chrono::duration<R, P> v)  // NOLINT
      : kind(Kind::Dur), d(std::chrono::duration_cast<std::chrono::nanoseconds>(v)) {}
};

// Go-style formatting: %d %s %q %c %x %X %v %w %f %g %%, with flags '-', '0', '+' and
// width/precision. %q quotes like Go's strconv.Quote; %v of a duration prints like 1.5s or
// 12ms; %w prints an error's text and, in Errorf, keeps it as a cause.
std::string VSprintf(std::string_view format, const std::vector<FmtArg>& args, std::vector<Error>* wrapped = nullptr);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return VSprintf(format, std::vector<FmtArg>{FmtArg(args)...});
}

// A new error whose text is the formatted message; every %w argument stays a cause.
Error VErrorf(std::string_view format, const std::vector<FmtArg>& args);
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return VErrorf(format, std::vector<FmtArg>{FmtArg(args)...});
}

// Go's strconv.Quote.
std::string Quote(std::string_view s);
// Go's time.Duration.String.
std::string FormatDuration(std::chrono::nanoseconds d);

// ---- implementation of As ------------------------------------------------

namespace detail {
const ErrorNode* FindNode(const Error& err, bool (*pred)(const ErrorNode*));
}

template <class T>
const T* As(const Error& err) {
  return static_cast<const T*>(
      detail::FindNode(err, [](const ErrorNode* n) { return dynamic_cast<const T*>(n) != nullptr; }));
}

}  // namespace vn
