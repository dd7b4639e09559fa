// Coroutine tasks on an executor (the main thread's, in the application).
//
//   Async<T> Work() { auto r = co_await AwaitDone<CoreStatus>([&](auto done) { core.Status(std::move(done)); }); ... }
//   TaskHandle h = Spawn(executor, Work());   // the first step runs on a later turn
//   h.Cancel();                               // sleeps and other cancellable waits end early
//
// An Async<T> is lazy: it starts when awaited (inside the awaiting task, which it resumes when it
// ends) or when spawned. A spawned task is detached: its frame is freed when it ends, whether or
// not its handle is still held.
//
// With g++ 12, co_await named objects only (auto step = Work(); co_await step;): temporaries
// inside a co_await operand can be destroyed twice there. Cancellation is a request: the waits that honour it (Sleep,
// AwaitDone's callers may check Cancelled()) end early, and the task decides what to do.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "coreclient/executor.h"

namespace vn::app {

// The cancellation state a task and every task it awaits share. Main thread only.
class CancelState {
 public:
  bool cancelled() const { return cancelled_; }
  void Cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    auto hooks = std::move(hooks_);
    hooks_.clear();
    for (auto& h : hooks) {
      if (h) h();
    }
  }
  // Runs `hook` when the task is cancelled (at once when it already is); returns its slot for
  // Forget. A hook runs at most once.
  size_t OnCancel(std::move_only_function<void()> hook) {
    if (cancelled_) {
      hook();
      return SIZE_MAX;
    }
    hooks_.push_back(std::move(hook));
    return hooks_.size() - 1;
  }
  void Forget(size_t slot) {
    if (slot < hooks_.size()) hooks_[slot] = nullptr;
  }

 private:
  bool cancelled_ = false;
  std::vector<std::move_only_function<void()>> hooks_;
};

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  PromiseBase* parent = nullptr;  // the awaiting task's promise, beside `continuation`
  std::shared_ptr<CancelState> cancel = std::make_shared<CancelState>();
  bool detached = false;

  std::suspend_always initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { std::abort(); }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (p.continuation) return p.continuation;
      if (p.detached) h.destroy();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

// How a task's promise takes what the coroutine returns: a value, or nothing for Async<void>.
template <class T>
struct Returns {
  std::optional<T> value;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};

template <>
struct Returns<void> {
  void return_void() {}
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Async {
 public:
  struct promise_type : detail::PromiseBase, detail::Returns<T> {
    Async get_return_object() { return Async(std::coroutine_handle<promise_type>::from_promise(*this)); }
  };

  Async(Async&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Async& operator=(Async&&) = delete;
  ~Async() {
    if (h_) h_.destroy();
  }

  // Awaiting runs the task inside the awaiting one, sharing its cancellation.
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> outer) noexcept {
    h_.promise().continuation = outer;
    h_.promise().parent = &outer.promise();
    h_.promise().cancel = outer.promise().cancel;
    return h_;
  }
  T await_resume() {
    if constexpr (!std::is_void_v<T>) return std::move(*h_.promise().value);
  }

  std::coroutine_handle<promise_type> Release() { return std::exchange(h_, nullptr); }

 private:
  explicit Async(std::coroutine_handle<promise_type> h) : h_(h) {}
  std::coroutine_handle<promise_type> h_;
};

// A spawned task's handle: cancels it; dropping the handle leaves the task running.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<CancelState> c) : cancel_(std::move(c)) {}
  void Cancel() {
    if (cancel_) cancel_->Cancel();
  }
  bool cancelled() const { return cancel_ && cancel_->cancelled(); }

 private:
  std::shared_ptr<CancelState> cancel_;
};

// Starts the task detached: its first step is posted to `exec` (it never runs inside the
// caller). Cancel the handle on the executor's thread.
template <class T>
TaskHandle Spawn(Executor& exec, Async<T> task) {
  auto h = task.Release();
  h.promise().detached = true;
  TaskHandle handle(h.promise().cancel);
  exec.Post([h] { h.resume(); });
  return handle;
}

// Ends a suspended chain of tasks for good, resuming none of it: `h` is its innermost task,
// suspended. When the outermost task was spawned, it is destroyed, and with it every task it
// awaits (their locals are destroyed; no code after their awaits runs). A chain whose outermost
// task is still held by an Async is left suspended: its holder destroys it.
inline void Abandon(std::coroutine_handle<> h, detail::PromiseBase& promise) {
  std::coroutine_handle<> top = h;
  detail::PromiseBase* p = &promise;
  while (p->parent != nullptr) {
    top = p->continuation;
    p = p->parent;
  }
  if (p->detached) top.destroy();
}

// A task suspended until someone resumes it, that can instead be abandoned (see Abandon) when
// what it waits for will never come.
class Parked {
 public:
  template <class P>
  explicit Parked(std::coroutine_handle<P> h) : handle_(h), promise_(&h.promise()) {}
  void Resume() const { handle_.resume(); }
  void Abandon() const { app::Abandon(handle_, *promise_); }

 private:
  std::coroutine_handle<> handle_;
  detail::PromiseBase* promise_;
};

// co_await WhileAlive{token}: goes on while *token holds; once it no longer does (the object
// the task belongs to is gone), the task's chain is abandoned at this point. Keep the token's
// owner (a shared_ptr) in the task: the awaiter only borrows it.
struct WhileAlive {
  const bool* alive;
  bool await_ready() const noexcept { return *alive; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    Abandon(h, h.promise());  // may destroy this awaiter with its frame: nothing follows
  }
  void await_resume() const noexcept {}
};

// The awaiting task's cancellation state (co_await CurrentCancel()).
struct CurrentCancel {
  std::shared_ptr<CancelState> state;
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    state = h.promise().cancel;
    return false;
  }
  std::shared_ptr<CancelState> await_resume() { return std::move(state); }
};

// Waits for a completion-style operation: `start` gets a Done<T> to hand to the operation. The
// awaiting task resumes once, on `resume_on`, however and wherever the completion is called (a
// second call is ignored).
template <class T, class Start>
auto AwaitDone(Executor& resume_on, Start start) {
  struct Awaiter {
    Executor& exec;
    Start start;
    std::shared_ptr<std::optional<Result<T>>> slot = std::make_shared<std::optional<Result<T>>>();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      auto once = std::make_shared<std::atomic<bool>>(false);
      Executor* e = &exec;
      start([e, h, once, slot = slot](Result<T> r) mutable {
        if (once->exchange(true)) return;
        e->Post([h, slot, r = std::move(r)]() mutable {
          slot->emplace(std::move(r));
          h.resume();
        });
      });
    }
    Result<T> await_resume() { return std::move(**slot); }
  };
  return Awaiter{resume_on, std::move(start)};
}

// Runs `fn` on a worker (a SerialExecutor: the keychain, Safari automation, photos, file work)
// and resumes the awaiting task on `resume_on` with what it returned.
template <class Fn>
auto RunOn(Executor& worker, Executor& resume_on, Fn fn) {
  using R = std::invoke_result_t<Fn&>;
  struct Awaiter {
    Executor& worker;
    Executor& exec;
    Fn fn;
    std::shared_ptr<std::optional<R>> slot = std::make_shared<std::optional<R>>();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      Executor* e = &exec;
      worker.Post([e, h, slot = slot, fn = std::move(fn)]() mutable {
        slot->emplace(fn());
        e->Post([h] { h.resume(); });
      });
    }
    R await_resume() { return std::move(**slot); }
  };
  return Awaiter{worker, resume_on, std::move(fn)};
}

}  // namespace vn::app

namespace vn::app {

// A serial worker queue (keychain, Safari automation, photos, file work): one thread of its
// own; `co_await queue.Run(fn)` runs fn there and resumes the task on the main executor.
class WorkQueue {
 public:
  WorkQueue(const std::string& name, std::shared_ptr<Executor> resume_on)
      : worker_(name), resume_(std::move(resume_on)) {}
  // fn returns a value (use Error for work that gives nothing else).
  template <class Fn>
  auto Run(Fn fn) {
    return RunOn(worker_, *resume_, std::move(fn));
  }

 private:
  SerialExecutor worker_;
  std::shared_ptr<Executor> resume_;
};

}  // namespace vn::app
