/*
 * Converts a KDBX entry into a password item and works out the edits that carry an item back into
 * its entry. ToItem gathers URLs and the one-time password from several families of keys, turns
 * unreserved strings into custom fields and settles the type last. For URLs, one-time password and
 * tags, Changes compares what both sides read as, so an entry that stores the same meaning under
 * other keys is left alone; its list takes effect only once Apply runs it. Both directions rely on
 * Reserved: a string it does not cover is a custom field, which Changes deletes when the item
 * lacks it.
 */
#include "pw/connector/keepass/mapping.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "base/bytes.h"
#include "pw/model/text.h"
#include "pw/model/url.h"

namespace vn::pw::keepass {

using model::Item;
using model::TrimSpace;

namespace {

constexpr std::string_view kExtra = "KP2A_URL";
constexpr std::string_view kTypeKey = "Vantrel type";

// An optional sign, then one or more digits, within 64 bits.
std::optional<int64_t> Integer(std::string_view s) {
  // The sign is taken off by hand because from_chars reads an unsigned number here; a second sign,
  // as in "+-5", then fails as a non-digit.
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  // The negative range reaches one further than the positive: "-9223372036854775808" is accepted,
  // the same digits without the sign are not. Negating in unsigned arithmetic keeps that lowest
  // value free of signed overflow.
  if (v > (neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1)) return std::nullopt;
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

bool Present(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query component with "+" as space and %XX escapes; nullopt for a bad escape.
std::optional<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits must lie inside the text: "%41" gives "A", while "%4" at the end fails.
      if (i + 2 >= s.size()) return std::nullopt;
      int a = Unhex(s[i + 1]), b = Unhex(s[i + 2]);
      if (a < 0 || b < 0) return std::nullopt;
      out += static_cast<char>(a << 4 | b);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A URI's query as parameters with their values in order; pairs that do not decode (a bad
// escape, a ';') are left out.
using Query = std::map<std::string, std::vector<std::string>>;
Query ParseQuery(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Only the first "=" separates, so "a=b=c" is a with "b=c"; a pair without one is a name with
    // an empty value.
    size_t eq = pair.find('=');
    auto k = QueryUnescape(pair.substr(0, eq));
    auto v = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (k && v) q[*k].push_back(*v);
  }
  return q;
}

// The URI text with its query replaced by q, parameters in ascending order of their names.
std::string WithQuery(std::string_view uri, const Query& q) {
  // The fragment is split off before the "?" is looked for, so a "?" inside the fragment is not
  // taken for the start of the query.
  size_t hash = uri.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : uri.substr(hash);
  std::string_view head = uri.substr(0, hash);
  head = head.substr(0, head.find('?'));
  std::string query;
  for (const auto& [k, vs] : q)
    for (const std::string& v : vs) {
      if (!query.empty()) query += '&';
      query += model::EscapeQueryComponent(k) + "=" + model::EscapeQueryComponent(v);
    }
  std::string out(head);
  if (!query.empty()) out += "?" + query;
  out += fragment;
  return out;
}

// Adds the TimeOtp-* settings to the URI built from the secret. Length 6 and period 30 are left
// out as the defaults of otpauth URIs; assigning a list replaces a value the query already had. An
// algorithm other than the two tested adds nothing.
std::string TimeOTP(const kdbx::Entry& e, std::string_view secret, std::string_view label) {
  std::string u = ToOTPAuth(secret, label);
  auto parsed = model::ParseURL(u);
  if (!parsed) return u;
  Query q = ParseQuery(parsed->raw_query);
  std::string_view length = TrimSpace(e.Get("TimeOtp-Length"));
  if (!length.empty() && length != "6") q["digits"] = {std::string(length)};
  std::string_view period = TrimSpace(e.Get("TimeOtp-Period"));
  if (!period.empty() && period != "30") q["period"] = {std::string(period)};
  std::string algo = model::ToUpper(TrimSpace(e.Get("TimeOtp-Algorithm")));
  if (algo == "HMAC-SHA-256") q["algorithm"] = {"SHA256"};
  if (algo == "HMAC-SHA-512") q["algorithm"] = {"SHA512"};
  return WithQuery(u, q);
}

// The keys Changes clears when the one-time password changes. "otp" is not among them, as that is
// the key the new value is written to.
bool OTPKey(std::string_view key) {
  return key.starts_with("TimeOtp-") || key == "TOTP Seed" || key == "TOTP Settings";
}

}  // namespace

std::string IdOf(const kdbx::UUID& u) { return HexEncode(u); }

std::optional<kdbx::UUID> ParseID(std::string_view text) {
  // The length is checked before the copy because the UUID has room for exactly 16 bytes.
  auto b = HexDecode(text);
  if (!b || b->size() != 16) return std::nullopt;
  kdbx::UUID u;
  std::copy(b->begin(), b->end(), u.begin());
  return u;
}

std::string VersionOf(const kdbx::Entry& e) { return kdbx::FmtTimeText(e.modified); }

bool IsExtraURLKey(std::string_view key) {
  if (key == kExtra) return true;
  if (!key.starts_with("KP2A_URL_")) return false;
  // 9 is the length of "KP2A_URL_". "KP2A_URL_2" passes; "KP2A_URL_x" does not and so becomes a
  // custom field.
  return Integer(key.substr(9)).has_value();
}

int64_t ExtraIndex(std::string_view key) { return key == kExtra ? 0 : Integer(key.substr(9)).value_or(0); }

std::string ExtraURLKey(int64_t n) { return n == 0 ? std::string(kExtra) : "KP2A_URL_" + std::to_string(n); }

// Decides what ToItem hides from the custom fields and what Changes spares when it deletes
// leftover ones. Matching is case-sensitive: "title" is an ordinary field.
bool Reserved(std::string_view key) {
  static const std::set<std::string_view> kStandardKeys = {
      "Title", "UserName", "Password", "URL", "Notes", "otp", "TOTP Seed", "TOTP Settings", "Vantrel type"};
  return kStandardKeys.count(key) || IsExtraURLKey(key) || key.starts_with("TimeOtp-") ||
         key.starts_with("KPEX_PASSKEY_");
}

FieldName SplitFieldName(std::string_view key) {
  // A ": " at the very start gives no section, so ": x" stays a whole name and JoinFieldName
  // restores the same key. "A: B: C" splits into section "A" and name "B: C".
  size_t at = key.find(": ");
  if (at == std::string_view::npos || at == 0) return {"", std::string(key)};
  return {std::string(key.substr(0, at)), std::string(key.substr(at + 2))};
}

std::string JoinFieldName(std::string_view section, std::string_view name) {
  if (section.empty()) return std::string(name);
  return std::string(section) + ": " + std::string(name);
}

std::string ContentType(const Item& item) {
  bool login = !item.username.empty() || !item.password.empty() || !item.totp.empty() || !item.urls.empty();
  return login ? "login" : "note";
}

// "other" is not in this list: it is what ToItem reports for a stored type found here to be
// unknown.
bool WritableType(std::string_view t) {
  return t == "login" || t == "note" || t == "card" || t == "sshkey" || t == "identity";
}

// Changes neither writes nor deletes these keys: they are reserved, and a field name with this
// prefix gets an underscore in front.
bool HasPasskey(const kdbx::Entry& e) {
  for (const std::string& k : e.Keys())
    if (k.starts_with("KPEX_PASSKEY_")) return true;
  return false;
}

std::vector<std::string> URLs(const kdbx::Entry& e) {
  std::vector<std::string> out;
  std::string_view first = TrimSpace(e.Get("URL"));
  if (!first.empty()) out.emplace_back(first);
  // Keys of the same number keep document order.
  std::vector<std::pair<int64_t, std::string>> extra;
  for (const std::string& k : e.Keys())
    if (IsExtraURLKey(k)) extra.emplace_back(ExtraIndex(k), k);
  // Sorted by number and not as text, so "KP2A_URL_2" comes before "KP2A_URL_10".
  std::stable_sort(extra.begin(), extra.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [n, k] : extra) {
    std::string_view v = TrimSpace(e.Get(k));
    if (!v.empty()) out.emplace_back(v);
  }
  return out;
}

std::string ToOTPAuth(std::string_view value, std::string_view label) {
  value = TrimSpace(value);
  if (value.empty() || value.find("://") != std::string_view::npos) return std::string(value);
  std::string secret;
  // Drops the grouping, the case and the padding people type or paste: "ab cd-ef==" becomes
  // "ABCDEF".
  for (char c : value)
    if (c != ' ' && c != '-') secret += c;
  secret = model::ToUpper(secret);
  while (!secret.empty() && secret.back() == '=') secret.pop_back();
  return "otpauth://totp/" + model::EscapePathSegment(label.empty() ? "KeePass" : label) +
         "?secret=" + model::EscapeQueryComponent(secret);
}

// The first source that yields a value wins, starting with "otp", which is where Changes writes; a
// value saved there therefore takes precedence over other plug-ins' keys.
std::string ReadTOTP(const kdbx::Entry& e, std::string_view label) {
  if (std::string_view otp = TrimSpace(e.Get("otp")); !otp.empty()) return ToOTPAuth(otp, label);
  if (std::string_view s = TrimSpace(e.Get("TimeOtp-Secret-Base32")); !s.empty()) return TimeOTP(e, s, label);
  // These encodings are brought to Base32, the form the URI carries: hex "48656c6c6f" becomes
  // "JBSWY3DP". A text that does not decode is passed over and the next key is tried.
  for (std::string_view suffix : {"Secret-Hex", "Secret-Base64", "Secret"}) {
    std::string_view s = TrimSpace(e.Get("TimeOtp-" + std::string(suffix)));
    if (s.empty()) continue;
    std::optional<Bytes> raw;
    if (suffix == "Secret-Hex") {
      if (auto b = HexDecode(s)) raw = std::move(*b);
    } else if (suffix == "Secret-Base64") {
      if (auto b = Base64Decode(s)) raw = std::move(*b);
    } else {
      raw = Bytes(s.begin(), s.end());
    }
    if (raw) return TimeOTP(e, Base32Encode(*raw), label);
  }
  if (std::string_view seed = TrimSpace(e.Get("TOTP Seed")); !seed.empty()) {
    std::string u = ToOTPAuth(seed, label);
    std::string_view settings = e.Get("TOTP Settings");
    // The settings read "period;digits": "60;8" adds digits=8 and period=60, while in "30;S"
    // neither part changes the query, since 30 is the default and "S" is no number.
    size_t semi = settings.find(';');
    auto parsed = model::ParseURL(u);
    if (semi == std::string_view::npos || !parsed || parsed->scheme != "otpauth") return u;
    Query q = ParseQuery(parsed->raw_query);
    if (auto p = Integer(TrimSpace(settings.substr(0, semi))); p && *p != 30) q["period"] = {std::to_string(*p)};
    if (auto d = Integer(TrimSpace(settings.substr(semi + 1))); d && *d != 6) q["digits"] = {std::to_string(*d)};
    return WithQuery(u, q);
  }
  return "";
}

Item ToItem(const kdbx::Entry& e, std::string_view connector, std::string_view container) {
  Item it;
  it.ref = {std::string(connector), std::string(container), IdOf(e.uuid)};
  it.title = e.Get("Title");
  it.username = e.Get("UserName");
  it.password = e.Get("Password");
  it.notes = e.Get("Notes");
  it.urls = URLs(e);
  it.totp = ReadTOTP(e, it.title);
  it.tags = model::NormTags(e.tags);
  it.modified = e.modified.ToTime();
  it.version = VersionOf(e);
  it.has_passkey = HasPasskey(e);
  // Whether an attachment exists, without sizing any.
  it.has_attachments = e.HasBinary();
  for (const std::string& k : e.Keys()) {
    if (Reserved(k)) continue;
    FieldName f = SplitFieldName(k);
    it.fields.push_back(model::Field{f.name, std::string(e.Get(k)), e.Protected(k), f.section});
  }
  // Runs after the fields above are filled, because ContentType looks at the user name, password,
  // one-time password and URLs.
  std::string_view t = TrimSpace(e.Get(kTypeKey));
  if (t.empty())
    it.type = ContentType(it);
  else if (WritableType(t))
    it.type = std::string(t);
  else
    it.type = "other";
  return it;
}

std::vector<Change> Changes(const kdbx::Entry& e, const Item& item) {
  const std::vector<std::string> keys = e.Keys();
  std::vector<Change> out;
  // Present is asked first so that a missing string is written even when its new value is empty. A
  // difference in protection alone also causes a write.
  auto write = [&](const std::string& key, std::string_view value, bool protect) {
    if (Present(keys, key) && e.Get(key) == value && e.Protected(key) == protect) return;
    out.push_back(Change{key, std::string(value), protect, false, {}});
  };
  // An existing string keeps its protection; a new one gets the given default, which is true only
  // for "Password".
  auto protection_of = [&](const std::string& key, bool missing) {
    return Present(keys, key) ? e.Protected(key) : missing;
  };
  auto del = [&](const std::string& key) { out.push_back(Change{key, "", false, true, {}}); };

  for (auto [key, value] : {std::pair<const char*, const std::string*>{"Title", &item.title},
                            {"UserName", &item.username},
                            {"Password", &item.password},
                            {"Notes", &item.notes}})
    write(key, *value, protection_of(key, std::string_view(key) == "Password"));

  // Any difference rewrites the whole set from the start: URLs a, b, c go to "URL", "KP2A_URL" and
  // "KP2A_URL_1", and other extra-URL keys are deleted.
  if (URLs(e) != item.urls) {
    write("URL", item.urls.empty() ? std::string_view() : std::string_view(item.urls[0]), protection_of("URL", false));
    std::set<std::string> written;
    for (size_t i = 1; i < item.urls.size(); i++) {
      std::string key = ExtraURLKey(static_cast<int64_t>(i - 1));
      write(key, item.urls[i], protection_of(key, false));
      written.insert(key);
    }
    for (const std::string& k : keys)
      if (IsExtraURLKey(k) && !written.count(k)) del(k);
  }

  // A changed password is gathered into the single protected "otp" string, and the other plug-ins'
  // keys go, so that no old secret remains under them.
  if (model::TOTPKey(ReadTOTP(e, e.Get("Title"))) != model::TOTPKey(item.totp)) {
    for (const std::string& k : keys)
      if (OTPKey(k)) del(k);
    if (!item.totp.empty())
      write("otp", ToOTPAuth(item.totp, item.title), true);
    else if (Present(keys, "otp"))
      del("otp");
  }

  // Keys already given to fields; it keeps two fields from sharing a string and, below, marks
  // which strings survive.
  std::set<std::string> taken;
  for (size_t j = 0; j < item.fields.size(); j++) {
    const model::Field& f = item.fields[j];
    std::string base = JoinFieldName(f.section, f.name);
    // A blank name gets its position, "Field 3" for the third field. A key must not be empty here,
    // as Apply reads an empty key as a tag change.
    if (TrimSpace(base).empty()) base = "Field " + std::to_string(j + 1);
    // Every numbered form of these names is reserved as well: take the name behind an
    // underscore, which reads back as a field of that name.
    if (base.starts_with("TimeOtp-") || base.starts_with("KPEX_PASSKEY_")) base = "_" + base;
    std::string key = base;
    // Two fields "PIN" become "PIN" and "PIN (2)", and a field "Title" becomes "Title (2)". The
    // loop ends only because the prefixes that stay reserved with a number behind them were
    // changed above.
    for (int n = 2; Reserved(key) || taken.count(key); n++) key = base + " (" + std::to_string(n) + ")";
    write(key, f.value, f.concealed);
    taken.insert(key);
  }
  // A renamed field is thus a write under the new key and a deletion of the old one.
  for (const std::string& k : keys)
    if (!Reserved(k) && !taken.count(k)) del(k);

  // The type is stored only when the content does not already imply it: "login" with a password
  // needs no string, "card" with one does.
  if (item.type == ContentType(item)) {
    if (Present(keys, std::string(kTypeKey))) del(std::string(kTypeKey));
  } else {
    write(std::string(kTypeKey), item.type, false);
  }

  std::vector<std::string> tags = model::NormTags(item.tags);
  if (tags != model::NormTags(e.tags)) out.push_back(Change{"", "", false, false, tags});
  return out;
}

void Apply(kdbx::Entry& e, const std::vector<Change>& changes) {
  // del is tested before the empty key, so deleting a string whose key is empty does not replace
  // the tags.
  for (const Change& c : changes) {
    if (c.del)
      e.Delete(c.key);
    else if (c.key.empty())
      e.tags = c.tags;
    else
      e.Set(c.key, c.value, c.protect);
  }
}

}  // namespace vn::pw::keepass
