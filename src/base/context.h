// Deadlines and cancellation for long operations. A Context is cheap to copy: copies share
// one state. Cancelling a context cancels every context derived from it; a derived context's
// deadline is never later than its parent's.
//
//   auto [ctx, cancel] = vn::WithTimeout(parent, std::chrono::seconds(30));
//   ...
//   if (vn::Error e = ctx.Err()) return e;   // ErrCanceled or ErrDeadlineExceeded
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "base/clock.h"
#include "base/error.h"

namespace vn {

inline const Sentinel ErrCanceled{"context canceled"};
inline const Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

namespace detail {
struct ContextState;
}
class Context;
class ContextWithCancel;
ContextWithCancel WithCancel(const Context& parent);
ContextWithCancel WithDeadline(const Context& parent, MonoTime deadline);

class Context {
 public:
  // The background context: no deadline, never cancelled, deadlines measured on SteadyClock().
  Context();
  static Context Background();
  // A background context whose derived deadlines are measured on clock, which must outlive
  // every context derived from it (tests pass a FakeMonotonicClock; BootClock() counts sleep).
  static Context Background(const MonotonicClock& clock);

  // Empty while the context runs; then ErrCanceled or ErrDeadlineExceeded.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // The deadline on MonoClock()'s time line, if there is one.
  std::optional<MonoTime> Deadline() const;
  // Time left before the deadline: zero once done, nanoseconds::max() without a deadline.
  std::chrono::nanoseconds Remaining() const;
  const MonotonicClock& MonoClock() const;
  // Waits for d of real time, returning early when the context is cancelled or its deadline
  // passes. Returns Err() at the end (empty when the whole wait ran).
  Error Sleep(std::chrono::nanoseconds d) const;

 private:
  friend class ContextWithCancel;
  friend ContextWithCancel WithCancel(const Context& parent);
  friend ContextWithCancel WithDeadline(const Context& parent, MonoTime deadline);
  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> s_;
};

// Cancels its context (and everything derived from it); calling it again does nothing.
using CancelFunc = std::function<void()>;

// A derived context together with its cancel function. It is a Context itself, and it can be
// taken apart: auto [ctx, cancel] = WithCancel(parent);
class ContextWithCancel : public Context {
 public:
  ContextWithCancel(Context ctx, CancelFunc cancel) : Context(std::move(ctx)), cancel(std::move(cancel)) {}
  CancelFunc cancel;

  template <size_t I>
  auto& get() & {
    if constexpr (I == 0)
      return static_cast<Context&>(*this);
    else
      return cancel;
  }
  template <size_t I>
  const auto& get() const& {
    if constexpr (I == 0)
      return static_cast<const Context&>(*this);
    else
      return cancel;
  }
  template <size_t I>
  auto&& get() && {
    if constexpr (I == 0)
      return static_cast<Context&&>(*this);
    else
      return std::move(cancel);
  }
};

// Deadline on parent.MonoClock()'s time line.
ContextWithCancel WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);

}  // namespace vn

template <>
struct std::tuple_size<vn::ContextWithCancel> : std::integral_constant<size_t, 2> {};
template <>
struct std::tuple_element<0, vn::ContextWithCancel> {
  using type = vn::Context;
};
template <>
struct std::tuple_element<1, vn::ContextWithCancel> {
  using type = vn::CancelFunc;
};
