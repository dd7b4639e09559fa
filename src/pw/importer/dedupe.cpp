#include "pw/importer/dedupe.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/crypto/crypto.h"
#include "pw/model/digest.h"

namespace vn::pw::importer {

using model::Item;

namespace {

using model::Digest;
using model::DigestHash;

// A zero-filled array of n trivially copyable values, allocated once by calloc, which maps a
// large one fresh: its pages are only touched where values land.
template <class T>
class ZeroedArray {
 public:
  explicit ZeroedArray(size_t n) : p_(static_cast<T*>(std::calloc(n == 0 ? 1 : n, sizeof(T)))) {
    if (!p_) throw std::bad_alloc();
  }
  ZeroedArray(ZeroedArray&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ZeroedArray& operator=(ZeroedArray&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ZeroedArray() { std::free(p_); }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }

 private:
  T* p_;
};

// Digests compared as four words, inline.
bool SameDigest(const Digest& a, const Digest& b) {
  uint64_t x[4], y[4];
  std::memcpy(x, a.data(), sizeof x);
  std::memcpy(y, b.data(), sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
}
bool IsZero(const Digest& d) { return SameDigest(d, Digest{}); }

// A set of content hashes in one flat table (open addressing, linear probing), sized once for
// at most `n` members: no allocation per item, and a look-up touches one or two neighbouring
// slots. The table comes zeroed, so pages are only touched where members land; an all-zero slot
// is empty, and the all-zero digest itself is kept aside.
class DigestSet {
 public:
  explicit DigestSet(size_t n) : slots_(Capacity(n)), mask_(Capacity(n) - 1) {}
  void Insert(const Digest& d) {
    if (IsZero(d)) {
      has_zero_ = true;
      return;
    }
    for (size_t i = DigestHash()(d) & mask_;; i = (i + 1) & mask_) {
      if (IsZero(slots_[i])) {
        slots_[i] = d;
        return;
      }
      if (SameDigest(slots_[i], d)) return;
    }
  }
  void Prefetch(const Digest& d) const { __builtin_prefetch(&slots_[DigestHash()(d) & mask_]); }
  bool Contains(const Digest& d) const {
    if (IsZero(d)) return has_zero_;
    for (size_t i = DigestHash()(d) & mask_;; i = (i + 1) & mask_) {
      if (IsZero(slots_[i])) return false;
      if (SameDigest(slots_[i], d)) return true;
    }
  }

 private:
  static size_t Capacity(size_t n) {
    size_t cap = 16;
    while (cap < n + n / 2) cap <<= 1;
    return cap;
  }
  ZeroedArray<Digest> slots_;
  size_t mask_;
  bool has_zero_ = false;
};

// Open addressing over (hash, index) pairs: what an index stands for lives in the caller's own
// vectors, which the equality test given to each call looks at. Doubles when half full, so a
// look-up touches one or two neighbouring slots and nothing is allocated per entry.
class FlatIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Room for `n` entries before the first doubling.
  explicit FlatIndex(size_t n = 16) : slots_(Capacity(n)), mask_(Capacity(n) - 1) {}

  template <class Eq>
  uint32_t Find(uint64_t hash, Eq eq) const {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.value == 0) return kNone;
      if (s.hash == hash && eq(s.value - 1)) return s.value - 1;
    }
  }
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  // Adds `value` under `hash`; the caller has found nothing equal first.
  void Insert(uint64_t hash, uint32_t value) {
    if (2 * (size_ + 1) > mask_ + 1) Grow();
    Place(hash, value + 1);
    size_++;
  }

 private:
  // A slot holds its value plus one: the zeros a table starts with are empty slots, so its pages
  // are only touched where entries land.
  struct Slot {
    uint64_t hash;
    uint32_t value;
  };
  static size_t Capacity(size_t n) {
    size_t cap = 64;
    while (cap < 2 * n) cap <<= 1;
    return cap;
  }
  void Place(uint64_t hash, uint32_t stored) {
    size_t i = hash & mask_;
    while (slots_[i].value != 0) i = (i + 1) & mask_;
    slots_[i] = {hash, stored};
  }
  void Grow() {
    const size_t old_cap = mask_ + 1;
    ZeroedArray<Slot> old = std::exchange(slots_, ZeroedArray<Slot>(Capacity(old_cap)));  // twice the room
    mask_ = Capacity(old_cap) - 1;
    for (size_t i = 0; i < old_cap; i++)
      if (old[i].value != 0) Place(old[i].hash, old[i].value);
  }
  ZeroedArray<Slot> slots_;
  size_t mask_;
  size_t size_ = 0;
};

uint64_t HashOf(std::string_view s) { return std::hash<std::string_view>()(s); }
uint64_t Mix(uint64_t a, uint64_t b) { return (a ^ (b * uint64_t{0x9E3779B97F4A7C15})) * uint64_t{0xBF58476D1CE4E5B9}; }

// The login index of one call: login keys by number, the items of each key found by their
// password (a group), and the one-time-password keys seen in each group. It views the passwords
// of the items it was given, which outlive it, and keeps the one-time-password keys it computed,
// zeroing them when it goes.
class LoginIndex {
 public:
  // Room for `n` items without growing the group index.
  explicit LoginIndex(size_t n) : groups_(n), group_index_(n) {}
  LoginIndex(const LoginIndex&) = delete;
  LoginIndex& operator=(const LoginIndex&) = delete;
  ~LoginIndex() {
    for (std::string& k : totp_keys_) crypto::SecureZero(k.data(), k.size());
  }

  // The key's number, or FlatIndex::kNone; `hash` is HashOf(key).
  uint32_t Find(std::string_view key, uint64_t hash) const {
    return key_index_.Find(hash, [&](uint32_t i) { return Key(i) == key; });
  }
  // The number of a key not found before.
  uint32_t Intern(std::string_view key, uint64_t hash) {
    const auto id = static_cast<uint32_t>(key_ends_.size());
    key_text_.append(key);
    key_ends_.push_back(key_text_.size());
    key_index_.Insert(hash, id);
    return id;
  }

  // A login's key and password hashed together: what the group index is keyed by. It depends on
  // the key's text, not its number, so it is known before the key is looked up.
  static uint64_t GroupHash(uint64_t key_hash, std::string_view password) { return Mix(HashOf(password), key_hash); }
  // Asks for the index slots of a login ahead of its look-ups.
  void Prefetch(uint64_t key_hash, uint64_t group_hash) const {
    key_index_.Prefetch(key_hash);
    group_index_.Prefetch(group_hash);
  }

  // Where the items of one key and password are, found once and used by Holds and Add.
  struct Slot {
    uint32_t key;
    uint64_t hash;   // GroupHash of the key and password
    uint32_t group;  // FlatIndex::kNone while no item of the key holds that password
  };
  Slot Look(uint32_t key, uint64_t group_hash, std::string_view password) const {
    return {key, group_hash, group_index_.Find(group_hash, [&](uint32_t i) {
              return groups_[i].key == key && groups_[i].password == password;
            })};
  }
  // The slot of a key that was just interned: it has no group yet.
  static Slot Fresh(uint32_t key, uint64_t group_hash) { return {key, group_hash, FlatIndex::kNone}; }

  // Whether an item of the slot's key holds its password and the one-time-password key `totp`
  // (see SameSecret).
  bool Holds(const Slot& at, std::string_view totp) const {
    if (at.group == FlatIndex::kNone) return false;
    if (totp.empty() || groups_[at.group].without_totp) return true;
    return FindTOTP(at.group, totp, Mix(HashOf(totp), at.group)) != FlatIndex::kNone;
  }

  // Adds an item at the slot Look gave for it; `totp` is its one-time-password key, taken over.
  void Add(Slot at, const Item& item, std::string&& totp) {
    uint32_t g = at.group;
    if (g == FlatIndex::kNone) {
      g = group_count_++;
      groups_[g] = {at.key, item.password, false};
      group_index_.Insert(at.hash, g);
    }
    if (totp.empty()) {
      groups_[g].without_totp = true;
      return;
    }
    const uint64_t th = Mix(HashOf(totp), g);
    if (FindTOTP(g, totp, th) != FlatIndex::kNone) {
      crypto::SecureZero(totp.data(), totp.size());
      return;
    }
    // A deque never moves what it holds, so no copy of a key is left behind unzeroed.
    totp_keys_.push_back(std::move(totp));
    totp_group_.push_back(g);
    totp_index_.Insert(th, static_cast<uint32_t>(totp_keys_.size() - 1));
  }

 private:
  struct Group {
    uint32_t key;
    std::string_view password;  // a view of an item's password
    bool without_totp;          // one of its items has no one-time-password key
  };
  uint32_t FindTOTP(uint32_t group, std::string_view totp, uint64_t hash) const {
    return totp_index_.Find(hash, [&](uint32_t i) { return totp_group_[i] == group && totp_keys_[i] == totp; });
  }

  std::string_view Key(uint32_t i) const {
    const size_t begin = i == 0 ? 0 : key_ends_[i - 1];
    return std::string_view(key_text_).substr(begin, key_ends_[i] - begin);
  }

  // The keys one after another in one text, so that comparing one touches a single place.
  std::string key_text_;
  std::vector<size_t> key_ends_;
  FlatIndex key_index_;
  ZeroedArray<Group> groups_;  // room for one group per item the index was made for
  uint32_t group_count_ = 0;
  FlatIndex group_index_;
  std::deque<std::string> totp_keys_;
  std::vector<uint32_t> totp_group_;
  FlatIndex totp_index_;
};

// Zeroes the whole buffer of a text that held a one-time-password key: a short text moved
// elsewhere leaves its bytes behind.
void Wipe(std::string& s) { crypto::SecureZero(s.data(), s.capacity()); }

// A one-time-password key computed for a moment, zeroed when let go unless taken over.
struct TOTPKeyOf {
  std::string key;
  explicit TOTPKeyOf(const Item& item) : key(model::TOTPKey(item.totp)) {}
  ~TOTPKeyOf() { Wipe(key); }
};

}  // namespace

bool SameSecret(const Item& a, const Item& b) {
  if (a.password != b.password) return false;
  TOTPKeyOf ka(a), kb(b);
  return ka.key.empty() || kb.key.empty() || ka.key == kb.key;
}

namespace {

// keep(i) keeps incoming item i as new and answers where it is kept; the login index views the
// passwords of kept items there, so a kept item must never move again during the call.
template <class Keep>
DedupeResult DedupeWith(const std::vector<Item>& existing, const std::vector<Item>& incoming, Keep keep) {
  DigestSet seen(existing.size() + incoming.size());
  LoginIndex logins(existing.size() + incoming.size());
  for (const Item& item : existing) {
    TOTPKeyOf totp(item);  // computed once, for the content hash and the login index
    seen.Insert(item.HashWithTOTPKey(totp.key));
    if (std::string key = item.MatchKey(); !key.empty()) {
      const uint64_t kh = HashOf(key), gh = LoginIndex::GroupHash(kh, item.password);
      const uint32_t id = logins.Find(key, kh);
      const LoginIndex::Slot at =
          id == FlatIndex::kNone ? LoginIndex::Fresh(logins.Intern(key, kh), gh) : logins.Look(id, gh, item.password);
      logins.Add(at, item, std::move(totp.key));
    }
  }

  // The incoming items go in blocks: first the hashes and keys of a block, asking for the table
  // slots they will probe, then the look-ups, by which time those slots are in the cache.
  struct Pending {
    Digest hash;
    std::string key;
    std::string totp;  // TOTPKey, computed once for the hash and the login index
    uint64_t key_hash = 0, group_hash = 0;
  };
  constexpr size_t kBlock = 16;
  struct Block {
    std::array<Pending, kBlock> p;
    ~Block() {
      for (Pending& x : p) Wipe(x.totp);
    }
  } blocks;
  std::array<Pending, kBlock>& block = blocks.p;
  DedupeResult out;
  for (size_t start = 0; start < incoming.size(); start += kBlock) {
    const size_t end = std::min(incoming.size(), start + kBlock);
    for (size_t i = start; i < end; i++) {
      const Item& item = incoming[i];
      Pending& p = block[i - start];
      Wipe(p.totp);
      p.totp = model::TOTPKey(item.totp);
      p.hash = item.HashWithTOTPKey(p.totp);
      seen.Prefetch(p.hash);
      p.key = item.MatchKey();
      if (!p.key.empty()) {
        p.key_hash = HashOf(p.key);
        p.group_hash = LoginIndex::GroupHash(p.key_hash, item.password);
        logins.Prefetch(p.key_hash, p.group_hash);
      }
    }
    for (size_t i = start; i < end; i++) {
      const Item& item = incoming[i];
      Pending& p = block[i - start];
      if (seen.Contains(p.hash)) {
        out.duplicates++;
        continue;
      }
      const bool login = !p.key.empty();
      const uint32_t known = login ? logins.Find(p.key, p.key_hash) : FlatIndex::kNone;
      LoginIndex::Slot at{};
      if (known != FlatIndex::kNone) {
        at = logins.Look(known, p.group_hash, item.password);
        if (logins.Holds(at, p.totp)) {
          out.duplicates++;
          continue;
        }
        out.near++;
      }
      seen.Insert(p.hash);
      const Item& kept = keep(i);
      if (login) {
        if (known == FlatIndex::kNone) at = LoginIndex::Fresh(logins.Intern(p.key, p.key_hash), p.group_hash);
        logins.Add(at, kept, std::move(p.totp));
      }
    }
  }
  return out;
}

}  // namespace

DedupeResult Dedupe(const std::vector<Item>& existing, const std::vector<Item>& incoming) {
  std::vector<Item> added;
  added.reserve(incoming.size());  // never reallocated: the index views the kept passwords
  DedupeResult out = DedupeWith(existing, incoming, [&](size_t i) -> const Item& {
    added.push_back(incoming[i]);
    return added.back();
  });
  out.added = std::move(added);
  return out;
}

DedupeResult Dedupe(const std::vector<Item>& existing, std::vector<Item>&& incoming) {
  // The new items move to the front of the list, in order; a kept item's place is never written
  // again, since later ones go to later places.
  size_t kept = 0;
  DedupeResult out = DedupeWith(existing, incoming, [&](size_t i) -> const Item& {
    if (i != kept) incoming[kept] = std::move(incoming[i]);
    return incoming[kept++];
  });
  incoming.erase(incoming.begin() + static_cast<ptrdiff_t>(kept), incoming.end());
  out.added = std::move(incoming);
  incoming.clear();
  return out;
}

}  // namespace vn::pw::importer
