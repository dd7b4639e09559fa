// How a pane's asynchronous work meets the pane's end.
//
// ViewGuard: an operation started by a view runs to its end even when the view is gone, but the
// continuation that writes the result into the view must not run then. A view holds a ViewGuard
// and hands its continuations through Bind():
//
//   Spawn(exec, Save(..., guard_.Bind([this](Result<void> r) { busy_ = false; ShowError(r); })));
//
// KeyedJob: work tied to a view and to a key (an account's id, a filter): started for a key,
// cancelled when a new key arrives and when the view ends. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "coreclient/executor.h"
#include "runtime/async.h"

namespace vn::app {

class ViewGuard {
 public:
  ViewGuard() = default;
  ~ViewGuard() { *alive_ = false; }
  ViewGuard(const ViewGuard&) = delete;
  ViewGuard& operator=(const ViewGuard&) = delete;

  // A token that tells whether the view still lives; it outlives the view safely.
  class Token {
   public:
    explicit Token(std::shared_ptr<const bool> alive) : alive_(std::move(alive)) {}
    bool alive() const { return *alive_; }
    explicit operator bool() const { return alive(); }

   private:
    std::shared_ptr<const bool> alive_;
  };
  Token token() const { return Token(alive_); }

  // `fn` wrapped so that it runs only while the view lives; a call after its end does nothing.
  template <class F>
  auto Bind(F fn) const {
    return [alive = std::shared_ptr<const bool>(alive_), fn = std::move(fn)](auto&&... args) mutable {
      if (*alive) fn(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class KeyedJob {
 public:
  explicit KeyedJob(Executor& exec) : exec_(exec) {}
  ~KeyedJob() { handle_.Cancel(); }
  KeyedJob(const KeyedJob&) = delete;
  KeyedJob& operator=(const KeyedJob&) = delete;

  // Starts `task` for `key`, unless the job was started for that key already (then `task` is
  // dropped without running); the job of another key is cancelled first.
  void Run(const std::string& key, Async<void> task) {
    if (key_ && *key_ == key) return;
    handle_.Cancel();
    key_ = key;
    handle_ = Spawn(exec_, std::move(task));
  }
  // Cancels the running job; the next Run starts again whatever its key.
  void Cancel() {
    handle_.Cancel();
    key_.reset();
  }
  const std::optional<std::string>& key() const { return key_; }
  bool cancelled() const { return handle_.cancelled(); }

 private:
  Executor& exec_;
  std::optional<std::string> key_;
  TaskHandle handle_;
};

}  // namespace vn::app
