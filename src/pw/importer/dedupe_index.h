// The flat tables Dedupe works with, kept apart so that their handling of colliding hashes can
// be tested with made-up ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vn::pw::importer::detail {

// Large zeroed blocks for the tables. Fresh anonymous memory costs a fault per page when first
// touched, and on virtual machines far more (about 2.5 ms per MiB on one measured), which for the
// tables of a large import is a sizeable part of the call. So a block that a call is done with is
// zeroed and kept, up to kKeep bytes in all, for the next call to take; nothing it held stays
// behind. Safe to use from several threads.
class Blocks {
 public:
  static constexpr size_t kKeep = size_t{48} << 20;

  // A zeroed block of at least `bytes`; `*size` is set to its real size. Throws std::bad_alloc.
  static void* Take(size_t bytes, size_t* size);
  // Gives back a block of `size` bytes from Take, of which only the first `used` may have been
  // written.
  static void Give(void* p, size_t used, size_t size);
};

// A zero-filled array of n trivially copyable values: from the heap when small, otherwise a
// block of Blocks.
template <class T>
class ZeroedArray {
 public:
  static constexpr size_t kBlockFrom = size_t{256} << 10;

  explicit ZeroedArray(size_t n) : bytes_((n == 0 ? 1 : n) * sizeof(T)) {
    if (bytes_ >= kBlockFrom) {
      p_ = static_cast<T*>(Blocks::Take(bytes_, &block_));
      return;
    }
    p_ = static_cast<T*>(std::calloc(1, bytes_));
    if (p_ == nullptr) throw std::bad_alloc();
  }
  ZeroedArray(ZeroedArray&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), bytes_(std::exchange(o.bytes_, 0)), block_(std::exchange(o.block_, 0)) {}
  ZeroedArray& operator=(ZeroedArray&& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(bytes_, o.bytes_);
    std::swap(block_, o.block_);
    return *this;
  }
  ~ZeroedArray() {
    if (p_ == nullptr) return;
    if (block_ != 0) {
      Blocks::Give(p_, bytes_, block_);
    } else {
      std::free(p_);
    }
  }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }

 private:
  T* p_ = nullptr;
  size_t bytes_;
  size_t block_ = 0;  // the size of its block, or 0 when from the heap
};

// Open addressing over (hash, value) pairs, where what a value stands for lives in the caller's
// own arrays: the equality test given to Find looks there. Each slot holds the low 32 bits of
// the hash as a fingerprint and the value plus one (so the zeros a table starts with are empty
// slots); the high bits of the hash choose where probing starts. A fingerprint match is only a
// candidate until the equality test agrees. At most two thirds full: growing asks the caller for
// the hash of each value again.
class FlatIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Room for `n` entries before the first growth.
  explicit FlatIndex(size_t n = 16) : slots_(Capacity(n)), cap_(Capacity(n)) {}

  template <class Eq>
  uint32_t Find(uint64_t hash, Eq eq) const {
    const auto fp = static_cast<uint32_t>(hash);
    for (size_t i = Home(hash);; i = Next(i)) {
      const Slot s = slots_[i];
      if (s.stored == 0) return kNone;
      if (s.fingerprint == fp && eq(s.stored - 1)) return s.stored - 1;
    }
  }
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[Home(hash)]); }
  // Adds `value` under `hash`; the caller has found nothing equal first. `rehash(v)` gives the
  // hash a value v was added under.
  template <class Rehash>
  void Insert(uint64_t hash, uint32_t value, Rehash rehash) {
    if (3 * (size_ + 1) > 2 * cap_) Grow(rehash);
    Place(hash, value + 1);
    size_++;
  }

 private:
  struct Slot {
    uint32_t fingerprint;
    uint32_t stored;
  };
  static size_t Capacity(size_t n) { return std::max<size_t>(64, n + n / 2 + 1); }
  size_t Home(uint64_t hash) const { return static_cast<size_t>((static_cast<unsigned __int128>(hash) * cap_) >> 64); }
  size_t Next(size_t i) const { return i + 1 == cap_ ? 0 : i + 1; }
  void Place(uint64_t hash, uint32_t stored) {
    size_t i = Home(hash);
    while (slots_[i].stored != 0) i = Next(i);
    slots_[i] = {static_cast<uint32_t>(hash), stored};
  }
  template <class Rehash>
  void Grow(Rehash rehash) {
    const size_t old_cap = cap_;
    ZeroedArray<Slot> old = std::exchange(slots_, ZeroedArray<Slot>(2 * old_cap));
    cap_ = 2 * old_cap;
    for (size_t i = 0; i < old_cap; i++)
      if (old[i].stored != 0) Place(rehash(old[i].stored - 1), old[i].stored);
  }
  ZeroedArray<Slot> slots_;
  size_t cap_;
  size_t size_ = 0;
};

}  // namespace vn::pw::importer::detail
