/*
 * Carries cancellation and deadlines through a tree of shared states. Deriving a context creates a
 * state with the parent's clock and the earlier of the two deadlines, and registers it with a
 * cancelable parent, which passes its own cancellation on to it. A deadline that passes sets no
 * flag and wakes nobody: Err and Remaining notice it by reading the clock, and Sleep limits its
 * waits by it. The end of a context is recorded once, with done and err set together under the
 * state's mutex; done can also be read without the lock.
 */
#include "base/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vn {
namespace detail {

// Shared by all copies of one Context. The clock, deadline and cancelable fields are filled in
// before the state is shared and not changed later, so they are read without the lock. Children
// are held weakly, so a parent does not keep abandoned contexts alive.
struct ContextState {
  const MonotonicClock* clock = nullptr;
  std::optional<MonoTime> deadline;
  bool cancelable = false;

  std::atomic<bool> done{false};
  std::mutex mu;
  std::condition_variable cv;
  Error err;                                          // guarded by mu
  std::vector<std::weak_ptr<ContextState>> children;  // guarded by mu
  size_t pruneAt = 16;                                // guarded by mu

  void Cancel(const Error& why) {
    std::vector<std::weak_ptr<ContextState>> kids;
    {
      std::lock_guard lock(mu);
      if (done.load(std::memory_order_relaxed)) return;
      // The first end wins: a context whose deadline has passed stays "deadline exceeded".
      err = (deadline && clock->Now() >= *deadline) ? Error(ErrDeadlineExceeded) : why;
      // Set while mu is held, as Sleep holds mu when it tests done; the wake-up therefore cannot
      // slip in between its test and its wait.
      done.store(true, std::memory_order_release);
      // Taking the list out lets the children be cancelled after mu is released, so no lock is
      // held while theirs are taken.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids) {
      if (auto k = w.lock()) k->Cancel(why);
    }
  }

  Error Err() {
    if (done.load(std::memory_order_acquire)) {
      std::lock_guard lock(mu);
      return err;
    }
    // Nothing is stored here: done stays false, and the clock is asked again at the next call.
    if (deadline && clock->Now() >= *deadline) return ErrDeadlineExceeded;
    return Error();
  }

  // Registers child so that cancelling this state cancels it; a child of a state that is
  // already cancelled starts cancelled.
  void Adopt(const std::shared_ptr<ContextState>& child) {
    Error already;
    {
      std::lock_guard lock(mu);
      if (!done.load(std::memory_order_relaxed)) {
        // Sweeps out dead and finished children only when the list reaches pruneAt, which keeps
        // the cost per child low. If 10 of 16 survive, the next sweep comes at 20 entries.
        if (children.size() >= pruneAt) {
          std::erase_if(children, [](const std::weak_ptr<ContextState>& w) {
            auto k = w.lock();
            return !k || k->done.load(std::memory_order_acquire);
          });
          pruneAt = std::max<size_t>(16, children.size() * 2);
        }
        children.push_back(child);
        return;
      }
      already = err;
    }
    child->Cancel(already);
  }
};

}  // namespace detail

namespace {

std::shared_ptr<detail::ContextState> MakeBackground(const MonotonicClock& clock) {
  auto s = std::make_shared<detail::ContextState>();
  s->clock = &clock;
  return s;
}

const std::shared_ptr<detail::ContextState>& SteadyBackground() {
  static const std::shared_ptr<detail::ContextState> s = MakeBackground(SteadyClock());
  return s;
}

std::shared_ptr<detail::ContextState> Derive(const std::shared_ptr<detail::ContextState>& ps,
                                             std::optional<MonoTime> deadline) {
  auto s = std::make_shared<detail::ContextState>();
  s->clock = ps->clock;
  s->cancelable = true;
  s->deadline = ps->deadline;
  // A child can shorten the inherited deadline but not extend it.
  if (deadline && (!s->deadline || *deadline < *s->deadline)) s->deadline = deadline;
  // Background states are never cancelled, so registering with one would only grow its list.
  if (ps->cancelable) ps->Adopt(s);
  return s;
}

CancelFunc CancelOf(const std::shared_ptr<detail::ContextState>& s) {
  std::weak_ptr<detail::ContextState> weak = s;
  // The weak pointer means that a kept cancel function does not keep the state alive; once the
  // state is gone, calling it does nothing.
  return [weak] {
    if (auto st = weak.lock()) st->Cancel(ErrCanceled);
  };
}

}  // namespace

Context::Context() : s_(SteadyBackground()) {}
Context Context::Background() { return Context(); }
Context Context::Background(const MonotonicClock& clock) { return Context(MakeBackground(clock)); }

Error Context::Err() const { return s_->Err(); }

std::optional<MonoTime> Context::Deadline() const { return s_->deadline; }

std::chrono::nanoseconds Context::Remaining() const {
  if (s_->done.load(std::memory_order_acquire)) return std::chrono::nanoseconds(0);
  if (!s_->deadline) return std::chrono::nanoseconds::max();
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*s_->deadline - s_->clock->Now());
  return std::max(left, std::chrono::nanoseconds(0));
}

const MonotonicClock& Context::MonoClock() const { return *s_->clock; }

Error Context::Sleep(std::chrono::nanoseconds d) const {
  using std::chrono::nanoseconds;
  // Long waits go a day at a time, keeping the time arithmetic far from overflow.
  constexpr nanoseconds kDay = std::chrono::hours(24);
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    nanoseconds elapsed = std::chrono::steady_clock::now() - start;
    // d is measured on the real steady clock, whatever clock the context uses, while the
    // deadline's share is worked out afresh each round. Remaining is zero once the context is
    // done, which ends the loop as well.
    nanoseconds wait = std::min({d - elapsed, Remaining(), kDay});
    if (wait <= nanoseconds(0)) break;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
    std::unique_lock lock(s_->mu);
    if (s_->cv.wait_until(lock, end, [&] { return s_->done.load(std::memory_order_acquire); })) break;
  }
  return Err();
}

ContextWithCancel WithCancel(const Context& parent) {
  auto s = Derive(parent.s_, std::nullopt);
  return ContextWithCancel(Context(s), CancelOf(s));
}

ContextWithCancel WithDeadline(const Context& parent, MonoTime deadline) {
  auto s = Derive(parent.s_, deadline);
  return ContextWithCancel(Context(s), CancelOf(s));
}

ContextWithCancel WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  // A negative timeout becomes a deadline of now, which Err already counts as passed.
  timeout = std::max(timeout, std::chrono::nanoseconds(0));
  MonoTime now = parent.MonoClock().Now();
  // Comparing with the room left on the time line keeps now + timeout from overflowing. A timeout
  // of nanoseconds::max() thus adds no deadline, though the parent's still applies.
  auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(MonoTime::max() - now);
  if (timeout >= room) return WithCancel(parent);  // too far away to be a deadline
  return WithDeadline(parent, now + std::chrono::duration_cast<MonoTime::duration>(timeout));
}

}  // namespace vn
