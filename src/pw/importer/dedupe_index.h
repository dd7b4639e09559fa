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

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vn::pw::importer::detail {

// A zero-filled array of n trivially copyable values. A large one is fresh anonymous memory
// with all its pages faulted in by one request: touching fresh pages one at a time costs far
// more (a fault each, and on virtual machines an exit each) than the table's work itself.
template <class T>
class ZeroedArray {
 public:
  static constexpr size_t kMapFrom = size_t{256} << 10;

  explicit ZeroedArray(size_t n) : bytes_((n == 0 ? 1 : n) * sizeof(T)) {
#if defined(MAP_POPULATE)
    if (bytes_ >= kMapFrom) {
      void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      p_ = static_cast<T*>(p);
      mapped_ = true;
      return;
    }
#endif
    p_ = static_cast<T*>(std::calloc(1, bytes_));
    if (p_ == nullptr) throw std::bad_alloc();
  }
  ZeroedArray(ZeroedArray&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), bytes_(std::exchange(o.bytes_, 0)), mapped_(o.mapped_) {}
  ZeroedArray& operator=(ZeroedArray&& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(bytes_, o.bytes_);
    std::swap(mapped_, o.mapped_);
    return *this;
  }
  ~ZeroedArray() {
    if (p_ == nullptr) return;
#if defined(MAP_POPULATE)
    if (mapped_) {
      ::munmap(p_, bytes_);
      return;
    }
#endif
    std::free(p_);
  }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }

 private:
  T* p_ = nullptr;
  size_t bytes_;
  bool mapped_ = false;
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
  size_t Home(uint64_t hash) const {
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * cap_) >> 64);
  }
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
