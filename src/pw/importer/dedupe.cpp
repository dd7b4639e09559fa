#include "pw/importer/dedupe.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/crypto/crypto.h"
#include "pw/model/digest.h"

namespace vn::pw::importer {

using model::Item;

namespace {

using model::Digest;
using model::DigestHash;

// A set of content hashes in one flat table (open addressing, linear probing), sized once: no
// allocation per item, and a look-up touches one or two neighbouring slots.
class DigestSet {
 public:
  explicit DigestSet(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap <<= 1;
    slots_.resize(cap);
    used_.resize(cap);
    mask_ = cap - 1;
  }
  void Insert(const Digest& d) {
    for (size_t i = DigestHash()(d) & mask_;; i = (i + 1) & mask_) {
      if (!used_[i]) {
        used_[i] = 1;
        slots_[i] = d;
        return;
      }
      if (slots_[i] == d) return;
    }
  }
  bool Contains(const Digest& d) const {
    for (size_t i = DigestHash()(d) & mask_;; i = (i + 1) & mask_) {
      if (!used_[i]) return false;
      if (slots_[i] == d) return true;
    }
  }

 private:
  std::vector<Digest> slots_;
  std::vector<uint8_t> used_;
  size_t mask_ = 0;
};

// The items of one login key that hold one password.
struct PasswordGroup {
  bool without_totp = false;                       // one of them has no one-time-password key
  std::unordered_set<std::string_view> totp_keys;  // the keys of the others
};

// The login index of one call: login keys by number, and the items of each key found by their
// password. It views the passwords of the items it was given, which outlive it, and keeps the
// one-time-password keys it computed, zeroing them when it goes.
class LoginIndex {
 public:
  static constexpr int64_t kUnknown = -1;

  explicit LoginIndex(size_t n) {
    keys_.reserve(n);
    groups_.reserve(n);
  }
  LoginIndex(const LoginIndex&) = delete;
  LoginIndex& operator=(const LoginIndex&) = delete;
  ~LoginIndex() {
    for (std::string& k : totp_keys_) crypto::SecureZero(k.data(), k.size());
  }

  // The key's number, or kUnknown.
  int64_t Find(const std::string& key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? kUnknown : it->second;
  }
  // The key's number, made when new.
  uint32_t Intern(std::string&& key) {
    return keys_.try_emplace(std::move(key), static_cast<uint32_t>(keys_.size())).first->second;
  }

  // Whether an item of the key holds the secret of `password` and the one-time-password key
  // `totp` (see SameSecret).
  bool Holds(uint32_t key, std::string_view password, std::string_view totp) const {
    auto group = groups_.find({key, password});
    if (group == groups_.end()) return false;
    return totp.empty() || group->second.without_totp || group->second.totp_keys.contains(totp);
  }

  // Adds an item under its key; `totp` is its one-time-password key, taken over.
  void Add(uint32_t key, const Item& item, std::string&& totp) {
    PasswordGroup& group = groups_[{key, item.password}];
    if (totp.empty()) {
      group.without_totp = true;
      return;
    }
    // A deque never moves what it holds, so views of its strings stay valid.
    totp_keys_.push_back(std::move(totp));
    group.totp_keys.insert(totp_keys_.back());
  }

 private:
  struct GroupKey {
    uint32_t key;
    std::string_view password;  // a view of an item's password
    friend bool operator==(const GroupKey&, const GroupKey&) = default;
  };
  struct GroupHash {
    size_t operator()(const GroupKey& g) const {
      return std::hash<std::string_view>()(g.password) ^ (g.key * size_t{0x9E3779B97F4A7C15});
    }
  };
  std::unordered_map<std::string, uint32_t> keys_;
  std::unordered_map<GroupKey, PasswordGroup, GroupHash> groups_;
  std::deque<std::string> totp_keys_;
};

// A one-time-password key computed for a moment (only when `wanted`), zeroed when let go
// unless taken over.
struct TOTPKeyOf {
  std::string key;
  explicit TOTPKeyOf(const Item& item, bool wanted = true) : key(wanted ? model::TOTPKey(item.totp) : "") {}
  ~TOTPKeyOf() { crypto::SecureZero(key.data(), key.size()); }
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
    seen.Insert(item.Hash());
    if (std::string key = item.MatchKey(); !key.empty()) {
      TOTPKeyOf totp(item);
      logins.Add(logins.Intern(std::move(key)), item, std::move(totp.key));
    }
  }

  DedupeResult out;
  for (size_t i = 0; i < incoming.size(); i++) {
    const Item& item = incoming[i];
    const Digest hash = item.Hash();
    if (seen.Contains(hash)) {
      out.duplicates++;
      continue;
    }
    std::string key = item.MatchKey();
    const int64_t known = key.empty() ? LoginIndex::kUnknown : logins.Find(key);
    TOTPKeyOf totp(item, /*wanted=*/!key.empty());
    if (known != LoginIndex::kUnknown && logins.Holds(static_cast<uint32_t>(known), item.password, totp.key)) {
      out.duplicates++;
      continue;
    }
    if (known != LoginIndex::kUnknown) out.near++;
    seen.Insert(hash);
    const Item& kept = keep(i);
    if (!key.empty()) {
      uint32_t id = known != LoginIndex::kUnknown ? static_cast<uint32_t>(known) : logins.Intern(std::move(key));
      logins.Add(id, kept, std::move(totp.key));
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
