/*
 * Holds account secrets in memory and mirrors them as one sealed file in the store handed to
 * Attach, which has to succeed before Get, Set or Delete can work. Get reads memory alone, while
 * Set and Delete share Change, which saves the whole map before swapping it in.
 */
#include "cmd/vn-passwords/secrets.h"

#include "base/crypto/secret.h"
#include "base/fs.h"
#include "base/json/json.h"
#include "cmd/vn-passwords/values.h"

namespace vn::pw::service {

FileSecrets::~FileSecrets() { Wipe(m_); }

void FileSecrets::Wipe(Map& m) {
  // Clearing alone would free the strings with their contents still in memory.
  for (auto& [k, v] : m) crypto::Wipe(v);
  m.clear();
}

std::string FileSecrets::Key(std::string_view connector, std::string_view name) {
  std::string k(connector);
  k += '/';
  k += name;
  return k;
}

Error FileSecrets::Attach(std::shared_ptr<store::Store> st) {
  std::lock_guard lock(mu_);
  Map m;
  auto data = st->LoadSealed(kSecretsFile);
  if (data) {
    Error err = json::Decode(AsChars(*data), m);
    // Wiped before the error check, so the plaintext goes whether or not it parsed.
    crypto::Wipe(*data);
    if (err) {
      Wipe(m);
      return Errorf("%s: %w", kSecretsFile, err);
    }
  } else if (!IsNotExist(data.error())) {
    // Only a missing file counts as empty; treating another failure so would let the next Change
    // overwrite secrets that were never read.
    return data.error();
  }
  st_ = std::move(st);
  Wipe(m_);
  m_ = std::move(m);
  return Error();
}

bool FileSecrets::Attached() const {
  std::lock_guard lock(mu_);
  return st_ != nullptr;
}

Result<std::string> FileSecrets::Get(std::string_view connector, std::string_view name) {
  std::lock_guard lock(mu_);
  if (!st_) return Unexpected(ErrNoKeyYet);
  auto it = m_.find(Key(connector, name));
  if (it == m_.end()) return Unexpected(model::ErrNoSecret);
  return it->second;
}

Error FileSecrets::Set(std::string_view connector, std::string_view name, std::string_view value) {
  std::string v(value);
  Error err = Change(Key(connector, name), &v);
  crypto::Wipe(v);
  return err;
}

Error FileSecrets::Delete(std::string_view connector, std::string_view name) {
  return Change(Key(connector, name), nullptr);
}

// A null value removes the key; an empty string is stored as a secret.
Error FileSecrets::Change(const std::string& key, const std::string* value) {
  std::lock_guard lock(mu_);
  if (!st_) return ErrNoKeyYet;
  Map next = m_;
  if (value)
    next[key] = *value;
  else
    next.erase(key);
  // Written as an object even when empty (the binder writes an empty map as null).
  auto text = next.empty() ? Result<std::string>("{}") : json::Encode(next);
  if (!text) {
    Wipe(next);
    return text.error();
  }
  Error err = st_->SaveSealed(kSecretsFile, AsBytes(*text));
  crypto::Wipe(*text);
  if (err) {
    Wipe(next);
    return err;
  }
  Wipe(m_);
  m_ = std::move(next);
  return Error();
}

}  // namespace vn::pw::service
