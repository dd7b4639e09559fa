// An index of texts that live elsewhere, by number: each text is held by its owner (a list of
// records, say) and the index keeps only the owner's number for it and part of its hash, in one
// open-addressed block. The text of a number is read through the owner's `text_of(number)`,
// given to every call, and only where the hashes agree: a lookup costs no allocation, and an
// owner that moves keeps its index valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace vn {

class TextIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Makes room for `n` texts at once.
  void Reserve(size_t n) {
    size_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size()) Rehash(want);
  }
  void Clear() {
    std::vector<Slot>().swap(slots_);
    size_ = 0;
  }

  // A text's hash, as the calls below that take one want it: a caller that looks a text up and
  // then adds it hashes it once, and can fetch its slot from memory ahead of the lookup.
  static uint32_t HashOf(std::string_view text) {
    const size_t h = std::hash<std::string_view>{}(text);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
  void Prefetch(uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

  // The number under the text, or kNone.
  template <class TextOf>
  uint32_t Find(std::string_view text, const TextOf& text_of) const {
    return Find(text, HashOf(text), text_of);
  }
  template <class TextOf>
  uint32_t Find(std::string_view text, uint32_t hash, const TextOf& text_of) const {
    if (slots_.empty()) return kNone;
    const Slot s = slots_[Place(text, hash, text_of)];
    return s.number == kNone ? kNone : s.number;
  }

  // Adds `number` under its text, unless the text is there already: then the number there.
  template <class TextOf>
  std::pair<uint32_t, bool> Insert(uint32_t number, const TextOf& text_of) {
    return Insert(number, HashOf(text_of(number)), text_of);
  }
  template <class TextOf>
  std::pair<uint32_t, bool> Insert(uint32_t number, uint32_t hash, const TextOf& text_of) {
    const std::string_view text = text_of(number);
    if (2 * (size_ + 1) > slots_.size()) Rehash(slots_.empty() ? 16 : 2 * slots_.size());
    Slot& s = slots_[Place(text, hash, text_of)];
    if (s.number != kNone) return {s.number, false};
    s = Slot{number, hash};
    size_++;
    return {number, true};
  }

  // Puts `number` under its text, in place of any number there.
  template <class TextOf>
  void Assign(uint32_t number, const TextOf& text_of) {
    auto [there, fresh] = Insert(number, text_of);
    if (!fresh) slots_[Place(text_of(there), HashOf(text_of(there)), text_of)].number = number;
  }

  // Takes the text out; whether it was there. The texts of the other numbers must be readable.
  template <class TextOf>
  bool Erase(std::string_view text, const TextOf& text_of) {
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    size_t hole = Place(text, HashOf(text), text_of);
    if (slots_[hole].number == kNone) return false;
    // The entries after it in its run move back where their probe allows, so that no lookup
    // stops early at the hole.
    for (size_t i = (hole + 1) & mask; slots_[i].number != kNone; i = (i + 1) & mask) {
      const size_t home = slots_[i].hash & mask;
      // Whether `home` lies cyclically in (hole, i]: then the entry stays.
      const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (stays) continue;
      slots_[hole] = slots_[i];
      hole = i;
    }
    slots_[hole] = Slot{};
    size_--;
    return true;
  }

 private:
  struct Slot {
    uint32_t number = kNone;
    uint32_t hash = 0;  // the text's hash, whose low bits give its first slot
  };
  // The slot that holds the text, or the empty slot where it would go.
  template <class TextOf>
  size_t Place(std::string_view text, uint32_t hash, const TextOf& text_of) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.number == kNone || (s.hash == hash && text_of(s.number) == text)) return i;
    }
  }
  // Moves every entry into `count` slots (a power of two); the texts are not read.
  void Rehash(size_t count) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(count, Slot{});
    const size_t mask = count - 1;
    for (const Slot& s : old) {
      if (s.number == kNone) continue;
      size_t i = s.hash & mask;
      while (slots_[i].number != kNone) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace vn
