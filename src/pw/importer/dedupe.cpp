#include "pw/importer/dedupe.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/crypto/crypto.h"
#include "pw/model/digest.h"

namespace vn::pw::importer {

using model::Item;

namespace {

using model::Digest;
using model::DigestHash;

// The items of one login key that hold one password.
struct PasswordGroup {
  bool without_totp = false;                       // one of them has no one-time-password key
  std::unordered_set<std::string_view> totp_keys;  // the keys of the others
};

// The items known under one login key, found by their password.
struct LoginKey {
  std::unordered_map<std::string_view, PasswordGroup> by_password;  // views of the items' passwords
};

// The login index of one call. It views the passwords of the items it was given, which outlive
// it, and keeps the one-time-password keys it computed, zeroing them when it goes.
class LoginIndex {
 public:
  LoginIndex() = default;
  LoginIndex(const LoginIndex&) = delete;
  LoginIndex& operator=(const LoginIndex&) = delete;
  ~LoginIndex() {
    for (std::string& k : totp_keys_) crypto::SecureZero(k.data(), k.size());
  }

  const LoginKey* Find(const std::string& key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? nullptr : &it->second;
  }

  // Whether an item of this login key holds the secret of `password` and the
  // one-time-password key `totp` (see SameSecret).
  static bool Holds(const LoginKey& known, std::string_view password, std::string_view totp) {
    auto group = known.by_password.find(password);
    if (group == known.by_password.end()) return false;
    return totp.empty() || group->second.without_totp || group->second.totp_keys.contains(totp);
  }

  // Adds an item under its login key; `totp` is its one-time-password key, taken over.
  void Add(std::string key, const Item& item, std::string&& totp) {
    PasswordGroup& group = keys_[std::move(key)].by_password[item.password];
    if (totp.empty()) {
      group.without_totp = true;
      return;
    }
    // A deque never moves what it holds, so views of its strings stay valid.
    totp_keys_.push_back(std::move(totp));
    group.totp_keys.insert(totp_keys_.back());
  }

 private:
  std::unordered_map<std::string, LoginKey> keys_;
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

DedupeResult Dedupe(const std::vector<Item>& existing, const std::vector<Item>& incoming) {
  std::unordered_set<Digest, DigestHash> seen;
  seen.reserve(existing.size() + incoming.size());
  LoginIndex logins;
  for (const Item& item : existing) {
    seen.insert(item.Hash());
    if (std::string key = item.MatchKey(); !key.empty()) {
      TOTPKeyOf totp(item);
      logins.Add(std::move(key), item, std::move(totp.key));
    }
  }

  DedupeResult out;
  out.added.reserve(incoming.size());
  for (const Item& item : incoming) {
    const Digest hash = item.Hash();
    if (seen.contains(hash)) {
      out.duplicates++;
      continue;
    }
    std::string key = item.MatchKey();
    const LoginKey* known = key.empty() ? nullptr : logins.Find(key);
    TOTPKeyOf totp(item, /*wanted=*/!key.empty());
    if (known != nullptr && LoginIndex::Holds(*known, item.password, totp.key)) {
      out.duplicates++;
      continue;
    }
    out.added.push_back(item);
    if (known != nullptr) out.near++;
    seen.insert(hash);
    if (!key.empty()) logins.Add(std::move(key), item, std::move(totp.key));
  }
  return out;
}

}  // namespace vn::pw::importer
