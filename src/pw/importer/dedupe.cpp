#include "pw/importer/dedupe.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"
#include "pw/importer/dedupe_index.h"
#include "pw/model/digest.h"

namespace vn::pw::importer {

using model::Item;

namespace detail {
namespace {

struct KeptBlock {
  void* p;
  size_t size;
};
std::mutex kept_mu;
std::vector<KeptBlock> kept_blocks;  // guarded by kept_mu
size_t kept_bytes = 0;               // guarded by kept_mu

}  // namespace

void* Blocks::Take(size_t bytes, size_t* size) {
  {
    // The smallest kept block that fits, unless it is more than twice the size asked for.
    std::lock_guard<std::mutex> lock(kept_mu);
    auto best = kept_blocks.end();
    for (auto it = kept_blocks.begin(); it != kept_blocks.end(); ++it) {
      if (it->size >= bytes && it->size <= 2 * bytes && (best == kept_blocks.end() || it->size < best->size)) best = it;
    }
    if (best != kept_blocks.end()) {
      const KeptBlock b = *best;
      kept_blocks.erase(best);
      kept_bytes -= b.size;
      *size = b.size;
      return b.p;
    }
  }
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t rounded = (bytes + page - 1) / page * page;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;  // all pages faulted in by one request, not one fault each
#endif
  void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  *size = rounded;
  return p;
}

void Blocks::Give(void* p, size_t used, size_t size) {
  crypto::SecureZero(p, used);
  {
    std::lock_guard<std::mutex> lock(kept_mu);
    if (kept_bytes + size <= kKeep && kept_blocks.size() < 64) {
      kept_blocks.push_back({p, size});
      kept_bytes += size;
      return;
    }
  }
  ::munmap(p, size);
}

}  // namespace detail

namespace {

using detail::FlatIndex;
using detail::ZeroedArray;
using model::Digest;

// Values appended one after another, in memory faulted in ahead (see ZeroedArray), doubling as
// they grow.
template <class T>
class Appended {
 public:
  explicit Appended(size_t room) : data_(room), room_(room == 0 ? 1 : room) {}
  size_t size() const { return size_; }
  const T* data() const { return data_.data(); }
  const T& operator[](size_t i) const { return data_[i]; }
  void Append(const T* p, size_t n) {
    if (size_ + n > room_) {
      size_t room = 2 * room_;
      while (room < size_ + n) room *= 2;
      ZeroedArray<T> more(room);
      std::memcpy(more.data(), data_.data(), size_ * sizeof(T));
      data_ = std::move(more);
      room_ = room;
    }
    std::memcpy(data_.data() + size_, p, n * sizeof(T));
    size_ += n;
  }
  void Append(const T& v) { Append(&v, 1); }

 private:
  ZeroedArray<T> data_;
  size_t room_;
  size_t size_ = 0;
};

// Digests compared as four words, inline.
bool SameDigest(const Digest& a, const Digest& b) {
  uint64_t x[4], y[4];
  std::memcpy(x, a.data(), sizeof x);
  std::memcpy(y, b.data(), sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
}

// The content hashes of one call: of the existing items, and of the incoming items added so far.
// Items are referred to by number, the existing ones first, then the incoming ones, all in their
// order. The digests of existing items are kept; the digest of an added incoming item is only
// worked out again when a later item's digest begins with the same bytes, which takes an item of
// the same content (a repeat within one export) or a chance of one in billions.
class ContentIndex {
 public:
  ContentIndex(const std::vector<Item>& existing, const std::vector<Item>& incoming)
      : existing_(existing.size()),
        incoming_(incoming),
        existing_count_(existing.size()),
        index_(existing.size() + incoming.size()) {}

  bool Contains(const Digest& d) const {
    return index_.Find(HashOf(d), [&](uint32_t r) { return SameDigest(At(r), d); }) != FlatIndex::kNone;
  }
  void Prefetch(const Digest& d) const { index_.Prefetch(HashOf(d)); }
  // Adds the digest of item number r, which Contains did not find.
  void Add(uint32_t r, const Digest& d) {
    if (r < existing_count_) existing_[r] = d;
    index_.Insert(HashOf(d), r, [&](uint32_t v) { return HashOf(At(v)); });
  }

 private:
  // A SHA-256 digest is spread evenly already: its first eight bytes are hash enough.
  static uint64_t HashOf(const Digest& d) {
    uint64_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
  Digest At(uint32_t r) const {
    if (r < existing_count_) return existing_[r];
    const Item& item = incoming_[r - existing_count_];
    std::string totp = model::TOTPKey(item.totp);
    crypto::WipeOnExit wipe{totp};
    return item.HashWithTOTPKey(totp);
  }

  ZeroedArray<Digest> existing_;
  const std::vector<Item>& incoming_;
  size_t existing_count_;
  FlatIndex index_;
};

uint64_t HashOf(std::string_view s) { return std::hash<std::string_view>()(s); }
uint64_t Mix(uint64_t a, uint64_t b) { return (a ^ (b * uint64_t{0x9E3779B97F4A7C15})) * uint64_t{0xBF58476D1CE4E5B9}; }

// The login index of one call: login keys by number, the items of each key found by their
// password (a group), and the one-time-password keys seen in each group. Items are referred to by
// number: the existing ones first, then the incoming ones, all in their order; the index reads
// their passwords there, so neither list may change while it lives. It keeps the
// one-time-password keys it computed, zeroing them when it goes.
class LoginIndex {
 public:
  LoginIndex(const std::vector<Item>& existing, const std::vector<Item>& incoming)
      : existing_(existing),
        incoming_(incoming),
        key_text_(size_t{64} << 10),
        key_ends_(size_t{4} << 10),
        group_key_(existing.size() + incoming.size()),
        group_index_(existing.size() + incoming.size()) {}
  LoginIndex(const LoginIndex&) = delete;
  LoginIndex& operator=(const LoginIndex&) = delete;
  ~LoginIndex() {
    for (std::string& k : totp_keys_) crypto::Wipe(k);
  }

  // The key's number, or FlatIndex::kNone; `hash` is HashOf(key).
  uint32_t Find(std::string_view key, uint64_t hash) const {
    return key_index_.Find(hash, [&](uint32_t i) { return Key(i) == key; });
  }
  // The number of a key not found before.
  uint32_t Intern(std::string_view key, uint64_t hash) {
    const auto id = static_cast<uint32_t>(key_ends_.size());
    key_text_.Append(key.data(), key.size());
    key_ends_.Append(key_text_.size());
    key_index_.Insert(hash, id, [&](uint32_t i) { return HashOf(Key(i)); });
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
              return (group_key_[i] & ~kWithoutTOTP) == key && Password(i) == password;
            })};
  }
  // The slot of a key that was just interned: it has no group yet.
  static Slot Fresh(uint32_t key, uint64_t group_hash) { return {key, group_hash, FlatIndex::kNone}; }

  // Whether an item of the slot's key holds its password and the one-time-password key `totp`
  // (see SameSecret).
  bool Holds(const Slot& at, std::string_view totp) const {
    if (at.group == FlatIndex::kNone) return false;
    if (totp.empty() || (group_key_[at.group] & kWithoutTOTP) != 0) return true;
    return FindTOTP(at.group, totp, Mix(HashOf(totp), at.group)) != FlatIndex::kNone;
  }

  // Adds item number `item` at the slot Look gave for it; `totp` is its one-time-password key,
  // taken over.
  void Add(Slot at, uint32_t item, std::string&& totp) {
    uint32_t g = at.group;
    if (g == FlatIndex::kNone) {
      g = item;
      group_key_[g] = at.key;
      group_index_.Insert(
          at.hash, g, [&](uint32_t i) { return GroupHash(HashOf(Key(group_key_[i] & ~kWithoutTOTP)), Password(i)); });
    }
    if (totp.empty()) {
      group_key_[g] |= kWithoutTOTP;
      return;
    }
    const uint64_t th = Mix(HashOf(totp), g);
    if (FindTOTP(g, totp, th) != FlatIndex::kNone) {
      crypto::Wipe(totp);
      return;
    }
    // A deque never moves what it holds, so no copy of a key is left behind unzeroed.
    totp_keys_.push_back(std::move(totp));
    totp_group_.push_back(g);
    totp_index_.Insert(th, static_cast<uint32_t>(totp_keys_.size() - 1),
                       [&](uint32_t i) { return Mix(HashOf(totp_keys_[i]), totp_group_[i]); });
  }

 private:
  // Marks a group one of whose items has no one-time-password key.
  static constexpr uint32_t kWithoutTOTP = uint32_t{1} << 31;
  std::string_view Password(uint32_t item) const {
    return item < existing_.size() ? existing_[item].password : incoming_[item - existing_.size()].password;
  }
  uint32_t FindTOTP(uint32_t group, std::string_view totp, uint64_t hash) const {
    return totp_index_.Find(hash, [&](uint32_t i) { return totp_group_[i] == group && totp_keys_[i] == totp; });
  }

  std::string_view Key(uint32_t i) const {
    const size_t begin = i == 0 ? 0 : key_ends_[i - 1];
    return {key_text_.data() + begin, key_ends_[i] - begin};
  }

  const std::vector<Item>& existing_;
  const std::vector<Item>& incoming_;
  // The keys one after another in one text, so that comparing one touches a single place.
  Appended<char> key_text_;
  Appended<size_t> key_ends_;
  FlatIndex key_index_;
  // A group is numbered by its first item: for that item, the group's key and kWithoutTOTP.
  ZeroedArray<uint32_t> group_key_;
  FlatIndex group_index_;
  std::deque<std::string> totp_keys_;
  std::vector<uint32_t> totp_group_;
  FlatIndex totp_index_;
};

}  // namespace

bool SameSecret(const Item& a, const Item& b) {
  if (a.password != b.password) return false;
  std::string ka = model::TOTPKey(a.totp), kb = model::TOTPKey(b.totp);
  crypto::WipeOnExit wipe{ka, kb};
  return ka.empty() || kb.empty() || ka == kb;
}

namespace {

// Items are numbered in 31 bits: a group's key number leaves the top bit for a mark.
constexpr size_t kMaxItems = size_t{1} << 31;

// What one call decided: the counts, and the numbers of the incoming items that are new, in
// order.
struct Outcome {
  explicit Outcome(size_t incoming) : kept((incoming + 63) / 64) {}
  bool Kept(size_t i) const { return (kept[i / 64] >> (i % 64) & 1) != 0; }
  int duplicates = 0;
  int near = 0;
  ZeroedArray<uint64_t> kept;  // a bit for each incoming item
  size_t kept_count = 0;
};

// Decides without moving or copying any item: the login index reads passwords where the items
// lie, and the callers take the new ones afterwards, in one pass.
Outcome Sift(const std::vector<Item>& existing, const std::vector<Item>& incoming) {
  const size_t n = existing.size() + incoming.size();
  if (n >= kMaxItems) throw std::length_error("dedupe: too many items");
  ContentIndex seen(existing, incoming);
  LoginIndex logins(existing, incoming);
  for (size_t r = 0; r < existing.size(); r++) {
    const Item& item = existing[r];
    // Computed once, for the content hash and the login index; wiped unless taken over (the
    // moved-from text of a short key still holds its bytes).
    std::string totp = model::TOTPKey(item.totp);
    crypto::WipeOnExit wipe{totp};
    if (const Digest d = item.HashWithTOTPKey(totp); !seen.Contains(d)) seen.Add(static_cast<uint32_t>(r), d);
    if (std::string key = item.MatchKey(); !key.empty()) {
      const uint64_t kh = HashOf(key), gh = LoginIndex::GroupHash(kh, item.password);
      const uint32_t id = logins.Find(key, kh);
      const LoginIndex::Slot at =
          id == FlatIndex::kNone ? LoginIndex::Fresh(logins.Intern(key, kh), gh) : logins.Look(id, gh, item.password);
      logins.Add(at, static_cast<uint32_t>(r), std::move(totp));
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
      for (Pending& x : p) crypto::Wipe(x.totp);
    }
  } blocks;
  std::array<Pending, kBlock>& block = blocks.p;
  Outcome out(incoming.size());
  for (size_t start = 0; start < incoming.size(); start += kBlock) {
    const size_t end = std::min(incoming.size(), start + kBlock);
    for (size_t i = start; i < end; i++) {
      const Item& item = incoming[i];
      Pending& p = block[i - start];
      crypto::Wipe(p.totp);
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
      seen.Add(static_cast<uint32_t>(existing.size() + i), p.hash);
      out.kept[i / 64] |= uint64_t{1} << (i % 64);
      out.kept_count++;
      if (login) {
        if (known == FlatIndex::kNone) at = LoginIndex::Fresh(logins.Intern(p.key, p.key_hash), p.group_hash);
        logins.Add(at, static_cast<uint32_t>(existing.size() + i), std::move(p.totp));
      }
    }
  }
  return out;
}

}  // namespace

DedupeResult Dedupe(const std::vector<Item>& existing, const std::vector<Item>& incoming) {
  const Outcome o = Sift(existing, incoming);
  DedupeResult out{{}, o.duplicates, o.near};
  out.added.reserve(o.kept_count);
  for (size_t i = 0; i < incoming.size(); i++) {
    if (o.Kept(i)) out.added.push_back(incoming[i]);
  }
  return out;
}

DedupeResult Dedupe(const std::vector<Item>& existing, std::vector<Item>&& incoming) {
  const Outcome o = Sift(existing, incoming);
  // The new items move to the front of the list, in order.
  size_t to = 0;
  for (size_t i = 0; i < incoming.size(); i++) {
    if (!o.Kept(i)) continue;
    if (i != to) incoming[to] = std::move(incoming[i]);
    to++;
  }
  incoming.erase(incoming.begin() + static_cast<ptrdiff_t>(to), incoming.end());
  DedupeResult out{std::move(incoming), o.duplicates, o.near};
  incoming.clear();
  return out;
}

}  // namespace vn::pw::importer
