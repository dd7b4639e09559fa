// Observed state for views. An Observed<T> member always takes the value it is set to and tells
// its listeners only when the value changed. A ChangeBatch gathers the changes of one
// event-loop turn into one `changed` call for views that redraw as a whole. Main thread only.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "coreclient/executor.h"

namespace vn::app {

class ChangeBatch {
 public:
  explicit ChangeBatch(Executor& exec) : exec_(exec), alive_(std::make_shared<bool>(true)) {}
  ~ChangeBatch() { *alive_ = false; }
  ChangeBatch(const ChangeBatch&) = delete;
  ChangeBatch& operator=(const ChangeBatch&) = delete;

  void OnChanged(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }
  // Something changed: `changed` runs once, on a later turn, however often this is called
  // before then.
  void Touch() {
    if (queued_) return;
    queued_ = true;
    exec_.Post([this, alive = alive_] {
      if (!*alive) return;
      queued_ = false;
      for (auto& fn : listeners_) fn();
    });
  }

 private:
  Executor& exec_;
  std::shared_ptr<bool> alive_;
  bool queued_ = false;
  std::vector<std::function<void()>> listeners_;
};

template <class T>
class Observed {
 public:
  Observed() = default;
  explicit Observed(T v, ChangeBatch* batch = nullptr) : value_(std::move(v)), batch_(batch) {}

  const T& get() const { return value_; }
  operator const T&() const { return value_; }

  // Assigns; listeners run (at once, with the new value) only when it differs from the old. A
  // value of a type without equality counts as changed on every assignment.
  void set(T v) {
    bool changed = true;
    if constexpr (std::equality_comparable<T>) changed = !(value_ == v);
    value_ = std::move(v);
    if (!changed) return;
    for (auto& fn : listeners_) fn(value_);
    if (batch_ != nullptr) batch_->Touch();
  }
  Observed& operator=(T v) {
    set(std::move(v));
    return *this;
  }
  void OnChange(std::function<void(const T&)> fn) { listeners_.push_back(std::move(fn)); }

 private:
  T value_{};
  ChangeBatch* batch_ = nullptr;
  std::vector<std::function<void(const T&)>> listeners_;
};

}  // namespace vn::app
