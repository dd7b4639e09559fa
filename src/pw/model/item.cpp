/*
 * Derives the comparison keys of a password item: a content hash, a metadata key, a
 * one-time-password key and a login pairing key. Each content hash passes through one routine,
 * which feeds length-prefixed parts to SHA-256 in a fixed sequence, with addresses and custom
 * fields sorted first and the one-time-password setting reduced by TOTPKey. Tags and the favourite
 * mark are hashed apart, so editing them leaves the content hash unchanged. Hashes are also
 * compared with recorded ones, so a change to the sequence, the separators or the trimming makes
 * unchanged items look different.
 */
#include "pw/model/item.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "pw/model/text.h"
#include "pw/model/url.h"

namespace vn::pw::model {
namespace {

// Prefixes of the names of foreign fields, lower case.
constexpr std::string_view kForeignPrefixes[] = {"_1p_"};

// Feeds one length-prefixed part: 4 bytes big-endian length, then the bytes.
void Part(crypto::Sha256Hasher& h, std::string_view s) {
  // The length keeps neighbouring parts apart: "ab" then "c" feeds other bytes than "a" then "bc".
  const auto n = static_cast<uint32_t>(s.size());
  const uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                          static_cast<uint8_t>(n)};
  h.Update(ByteView(len, 4));
  h.Update(AsBytes(s));
}

// totp_key, when given, is TOTPKey(it.totp).
std::array<uint8_t, 32> ContentHash(const Item& it, bool with_foreign, const std::string_view* totp_key = nullptr) {
  crypto::Sha256Hasher h;
  Part(h, it.type);
  Part(h, it.title);
  Part(h, it.username);
  Part(h, it.password);

  // Views into it.urls are sorted, so the order of the addresses does not count: "b", "a" and "a",
  // "b" both join to "a\nb". Duplicates stay in and do count.
  std::vector<std::string_view> urls(it.urls.begin(), it.urls.end());
  std::sort(urls.begin(), urls.end());
  std::string joined;
  for (size_t i = 0; i < urls.size(); i++) {
    if (i) joined.push_back('\n');
    joined.append(urls[i]);
  }
  Part(h, joined);
  // The pointer, not the text, tells whether a key was given, because an empty key is the valid
  // result for an item without a one-time password.
  if (totp_key) {
    Part(h, *totp_key);
  } else {
    Part(h, TOTPKey(it.totp));
  }
  // Notes are trimmed, while title, username and password above are hashed byte for byte.
  Part(h, TrimSpace(it.notes));

  // Fields in order of section, a zero byte and name; fields that tie on that key are ordered
  // by value, so equal items hash alike whatever order their connector gave.
  struct Keyed {
    std::string key;
    // Points into it.fields, which must not change while the hash is being built.
    const Field* f;
  };
  std::vector<Keyed> fields;
  fields.reserve(it.fields.size());
  for (const Field& f : it.fields) {
    if (!with_foreign && IsForeignField(f)) continue;
    std::string key;
    key.reserve(f.section.size() + 1 + f.name.size());
    key.append(f.section).push_back('\0');
    key.append(f.name);
    fields.push_back({std::move(key), &f});
  }
  std::sort(fields.begin(), fields.end(), [](const Keyed& a, const Keyed& b) {
    if (int c = a.key.compare(b.key)) return c < 0;
    return a.f->value < b.f->value;
  });
  // The concealed flag is not fed, so masking a field does not change the hash. Fields that tie on
  // section, name and value feed identical bytes, so their order is irrelevant.
  for (const Keyed& k : fields) {
    Part(h, k.f->section);
    Part(h, k.f->name);
    Part(h, k.f->value);
  }
  return h.Final();
}

std::vector<Field> FilterFields(const std::vector<Field>& fields, bool foreign) {
  std::vector<Field> out;
  for (const Field& f : fields) {
    if (IsForeignField(f) == foreign) out.push_back(f);
  }
  return out;
}

}  // namespace

bool IsSyncedType(std::string_view t) {
  return t == kTypeLogin || t == kTypeNote || t == kTypeCard || t == kTypeIdentity || t == kTypeSSHKey;
}

bool ValidDeleteAction(std::string_view a) { return a == kDeleteArchive || a == kDeleteTrash; }

bool IsForeignFieldName(std::string_view name) {
  std::string n = ToLower(TrimSpace(name));
  for (std::string_view p : kForeignPrefixes) {
    if (std::string_view(n).starts_with(p)) return true;
  }
  return false;
}

bool IsForeignField(const Field& f) { return IsForeignFieldName(f.name); }

std::vector<Field> SyncedFields(const std::vector<Field>& fields) { return FilterFields(fields, false); }
std::vector<Field> ForeignFields(const std::vector<Field>& fields) { return FilterFields(fields, true); }

bool Item::HasForeignFields() const {
  return std::any_of(fields.begin(), fields.end(), [](const Field& f) { return IsForeignField(f); });
}

std::vector<std::string> NormTags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  out.reserve(tags.size());
  for (const std::string& t : tags) {
    std::string_view s = TrimSpace(t);
    if (!s.empty()) out.emplace_back(s);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string MetaPrefix(uint8_t meta_flags) { return "m" + std::to_string(meta_flags) + ":"; }

std::string Item::MetaKey(uint8_t meta_flags) const {
  // No flags give an empty key, not a hash of nothing behind "m0:".
  if (meta_flags == 0) return {};
  crypto::Sha256Hasher h;
  if (meta_flags & kMetaFavorite) {
    // The explicit lengths 5 and 6 include the zero byte, which ends the mark before the tags
    // begin.
    h.Update(AsBytes(favorite ? std::string_view("true\0", 5) : std::string_view("false\0", 6)));
  }
  // With both flags, a favourite tagged "b" and "a" feeds "true", a zero byte and "a\nb", and its
  // key starts with "m3:".
  if (meta_flags & kMetaTags) {
    std::vector<std::string> norm = NormTags(tags);
    for (size_t i = 0; i < norm.size(); i++) {
      if (i) h.Update(AsBytes("\n"));
      h.Update(AsBytes(norm[i]));
    }
  }
  auto digest = h.Final();
  return MetaPrefix(meta_flags) + HexEncode(digest);
}

std::array<uint8_t, 32> Item::Hash() const { return ContentHash(*this, false); }
std::array<uint8_t, 32> Item::HashWithTOTPKey(std::string_view totp_key) const {
  return ContentHash(*this, false, &totp_key);
}
std::array<uint8_t, 32> Item::LegacyHash() const { return ContentHash(*this, true); }

std::string TOTPKey(std::string_view totp) {
  std::string_view in = TrimSpace(totp);
  if (in.empty()) return {};
  std::string secret(in), algorithm = "SHA1", digits = "6", period = "30";
  // A bare secret has no otpauth scheme, so the defaults stand: "abcd efgh==" gives
  // "ABCDEFGH|SHA1|6|30".
  if (auto u = ParseURL(in); u && u->scheme == "otpauth") {
    // Other otpauth kinds are compared by their trimmed text, with no normalising.
    if (ToLower(u->host) != "totp") return std::string(in);
    secret = u->QueryFirst("secret").value_or("");
    if (auto a = u->QueryFirst("algorithm"); a && !a->empty()) algorithm = ToUpper(*a);
    if (auto d = u->QueryFirst("digits"); d && !d->empty()) digits = *d;
    if (auto p = u->QueryFirst("period"); p && !p->empty()) period = *p;
  }
  std::string norm;
  norm.reserve(secret.size());
  for (char c : secret) {
    if (c != ' ') norm.push_back(c);
  }
  while (!norm.empty() && norm.back() == '=') norm.pop_back();
  return ToUpper(norm) + "|" + algorithm + "|" + digits + "|" + period;
}

std::string Item::MatchKey() const {
  if (type != kTypeLogin || username.empty() || urls.empty()) return {};
  std::string host;
  // Text without a scheme and "//" parses with an empty host, so the whole first address stands
  // in, including whatever path it has.
  if (auto u = ParseURL(urls.front()); u && !u->host.empty()) {
    host = u->Hostname();
  } else {
    host = urls.front();
  }
  host = ToLower(host);
  if (host.starts_with("www.")) host.erase(0, 4);
  return "login|" + host + "|" + ToLower(TrimSpace(username));
}

}  // namespace vn::pw::model
