// Observed state for views. An Observed<T> member always takes the value it is set to and tells
// its listeners only when the value changed. A ChangeBatch gathers the changes of one
// event-loop turn into one `changed` call for views that redraw as a whole. Main thread only.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

  // Adds a listener; the key it answers removes it again (RemoveListener).
  uint64_t OnChanged(std::function<void()> fn) {
    listeners_.push_back({next_key_, std::make_shared<std::function<void()>>(std::move(fn))});
    return next_key_++;
  }
  // A listener removed while the batch runs does not run after its removal.
  void RemoveListener(uint64_t key) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (it->key != key) continue;
      *it->fn = nullptr;
      listeners_.erase(it);
      return;
    }
  }
  size_t listener_count() const { return listeners_.size(); }
  // Runs first on every turn that has changes, before the listeners: state derived from the
  // changes, written here, is part of the same turn and does not call for another.
  void BeforeChanged(std::function<void()> fn) { before_.push_back(std::move(fn)); }
  // Something changed: `changed` runs once, on a later turn, however often this is called
  // before then.
  void Touch() {
    if (queued_ || deriving_) return;
    queued_ = true;
    exec_.Post([this, alive = alive_] {
      if (!*alive) return;
      queued_ = false;
      deriving_ = true;
      for (auto& fn : before_) fn();
      deriving_ = false;
      // Listeners may add or remove listeners (a view built or closed by another one).
      const std::vector<Listener> now = listeners_;
      for (const Listener& l : now) {
        std::function<void()> fn = *l.fn;
        if (fn) fn();
        if (!*alive) return;
      }
    });
  }

 private:
  struct Listener {
    uint64_t key;
    std::shared_ptr<std::function<void()>> fn;
  };
  Executor& exec_;
  std::shared_ptr<bool> alive_;
  bool queued_ = false;
  bool deriving_ = false;
  uint64_t next_key_ = 1;
  std::vector<std::function<void()>> before_;
  std::vector<Listener> listeners_;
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
  // Changes the value in place (large containers): `fn` edits it and returns whether it changed
  // anything; listeners run only then.
  template <class Fn>
  void Change(Fn fn) {
    if (!fn(value_)) return;
    for (auto& l : listeners_) l(value_);
    if (batch_ != nullptr) batch_->Touch();
  }
  void OnChange(std::function<void(const T&)> fn) { listeners_.push_back(std::move(fn)); }

 private:
  T value_{};
  ChangeBatch* batch_ = nullptr;
  std::vector<std::function<void(const T&)>> listeners_;
};

// An observed map whose edits say which keys they touched, for one reader that derives something
// per key (a rule's health from its outcome) and redoes only what the touched keys change. An
// assignment or a whole-map Change may touch every key.
template <class K, class V>
class ObservedMap : public Observed<std::map<K, V>> {
  using Base = Observed<std::map<K, V>>;

 public:
  using Base::Base;

  void set(std::map<K, V> v) {
    every_key_ = true;
    Base::set(std::move(v));
  }
  ObservedMap& operator=(std::map<K, V> v) {
    set(std::move(v));
    return *this;
  }
  template <class Fn>
  void Change(Fn fn) {
    Base::Change([this, &fn](std::map<K, V>& m) {
      const bool changed = fn(m);
      every_key_ = every_key_ || changed;
      return changed;
    });
  }
  // Changes the map where `key` is only: `fn` edits it (inserting, replacing or erasing that key's
  // entry, nothing else) and returns whether it changed anything.
  template <class Fn>
  void ChangeKey(const K& key, Fn fn) {
    Base::Change([this, &key, &fn](std::map<K, V>& m) {
      const bool changed = fn(m);
      if (changed && !every_key_) touched_.insert(key);
      return changed;
    });
  }
  // Sets `key`'s entry; a change only if it was missing or differed.
  void Put(const K& key, V value) {
    ChangeKey(key, [&key, &value](std::map<K, V>& m) {
      auto [it, fresh] = m.try_emplace(key, value);
      if (fresh) return true;
      if constexpr (std::equality_comparable<V>) {
        if (it->second == value) return false;
      }
      it->second = std::move(value);
      return true;
    });
  }
  void Erase(const K& key) {
    ChangeKey(key, [&key](std::map<K, V>& m) { return m.erase(key) > 0; });
  }
  // The keys touched since the last call, or nothing when any key may have changed.
  std::optional<std::set<K>> TakeTouched() {
    std::optional<std::set<K>> out;
    if (!every_key_) out = std::move(touched_);
    touched_.clear();
    every_key_ = false;
    return out;
  }

 private:
  std::set<K> touched_;
  bool every_key_ = true;
};

}  // namespace vn::app
