/*
 * Turns raw export cells into the uniform items that an import keeps. Finish cleans one item in a
 * fixed order: trimming and dropping blanks come first, because refusing the item, choosing its
 * type and giving it a title all rest on what is left. It calls HostOf for a missing title and
 * then OTPAuth, which needs the title as its label. The time, folder and splitting functions serve
 * the parsers while they fill an item, and answer unusable input with a zero time or an empty
 * result instead of an error.
 */
#include "pw/importer/item.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "pw/model/text.h"
#include "pw/model/url.h"

namespace vn::pw::importer {

using model::Item;
using model::TrimSpace;

bool Blank(std::string_view text) { return TrimSpace(text).empty(); }

// Folds only A to Z, so the bytes of other UTF-8 characters must match exactly and the locale
// plays no part.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void NormalizeLineEnds(std::string& text) {
  char* const data = text.data();
  const size_t n = text.size();
  const char* cr = static_cast<const char*>(std::memchr(data, '\r', n));
  if (cr == nullptr) return;
  // Each CR becomes LF, and the LF of a CR LF goes; the text between moves down in one piece.
  size_t out = static_cast<size_t>(cr - data);
  // At the top of each pass `in` stands on a CR or at the end, and `out` never passes `in`, so
  // unread text is not overwritten. "a\r\nb\rc" shrinks from 6 bytes to the 5 of "a\nb\nc".
  size_t in = out;
  while (in < n) {
    data[out++] = '\n';
    in += (in + 1 < n && data[in + 1] == '\n') ? 2 : 1;
    const char* next = static_cast<const char*>(std::memchr(data + in, '\r', n - in));
    const size_t run = (next == nullptr ? n : static_cast<size_t>(next - data)) - in;
    std::memmove(data + out, data + in, run);
    out += run;
    in += run;
  }
  text.resize(out);
}

bool Finish(Item& item) {
  if (item.type.empty()) item.type = model::kTypeLogin;
  if (std::string_view t = TrimSpace(item.title); t.size() != item.title.size()) item.title = std::string(t);
  if (std::string_view u = TrimSpace(item.username); u.size() != item.username.size()) {
    item.username = std::string(u);
  }
  // Compacts the list in place: `kept` is the next free slot and never exceeds i, so " a.com ",
  // "", "b.com" becomes "a.com", "b.com", with the order unchanged and duplicates left in.
  size_t kept = 0;
  for (size_t i = 0; i < item.urls.size(); i++) {
    std::string_view t = TrimSpace(item.urls[i]);
    if (t.empty()) continue;
    if (t.size() != item.urls[i].size()) {
      item.urls[kept] = std::string(t);
    } else if (kept != i) {
      // An already trimmed URL is moved only to a different slot, as moving a string onto itself
      // may lose its value.
      item.urls[kept] = std::move(item.urls[i]);
    }
    kept++;
  }
  item.urls.resize(kept);
  std::erase_if(item.fields, [](const model::Field& f) { return Blank(f.value); });
  for (model::Field& f : item.fields) NormalizeLineEnds(f.value);
  if (!item.tags.empty()) item.tags = model::NormTags(item.tags);
  if (Blank(item.notes)) item.notes.clear();
  NormalizeLineEnds(item.notes);

  // Tested on the cleaned values. The password is not trimmed, so one made only of spaces still
  // counts as content.
  const bool login_content =
      !item.username.empty() || !item.password.empty() || !item.urls.empty() || !Blank(item.totp);
  if (!login_content && item.notes.empty() && item.fields.empty()) return false;
  if (item.type == model::kTypeLogin && !login_content) item.type = model::kTypeNote;
  if (item.title.empty()) {
    // A host may end in white space that a URL parser lets through (a no-break space, say);
    // a title is trimmed wherever it comes from.
    item.title = std::string(TrimSpace(HostOf(item.urls)));
    if (item.title.empty()) item.title = item.username;
    if (item.title.empty()) item.title = "Untitled";
  }
  // Comes last because the title, by now never empty, is the label in the address.
  item.totp = OTPAuth(item.totp, item.title);
  return true;
}

std::string HostOf(const std::vector<std::string>& urls) {
  if (urls.empty()) return {};
  const std::string& first = urls.front();
  auto u = first.find("://") == std::string::npos ? model::ParseURL("https://" + first) : model::ParseURL(first);
  if (!u) return {};
  std::string host = u->Hostname();
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

std::string OTPAuth(std::string_view value, std::string_view title) {
  std::string_view v = TrimSpace(value);
  if (v.empty() || v.find("://") != std::string_view::npos) return std::string(v);
  std::string secret;
  secret.reserve(v.size());
  // A secret may be written in groups: "abcd efgh-ij==" ends up as "ABCDEFGHIJ".
  for (char c : v) {
    if (c != ' ' && c != '-' && c != '\t') secret.push_back(c);
  }
  secret = model::ToUpper(secret);
  while (!secret.empty() && secret.back() == '=') secret.pop_back();
  return "otpauth://totp/" + model::EscapePathSegment(title) + "?secret=" + model::EscapeQueryComponent(secret);
}

Time UnixTime(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);  // a sign is allowed; "-" fails below
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be used up, so "12.5" gives the zero time rather than 12.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v <= 0) return Time{};
  // 1700000000 counts as seconds and 1700000000000 as milliseconds, and both give 1.7 * 10^18 ns.
  // Seconds above 9223372036 overflow 64-bit nanoseconds and give the zero time.
  constexpr int64_t kMillisFrom = 1'000'000'000'000;
  int64_t ns;
  if (__builtin_mul_overflow(v, v < kMillisFrom ? int64_t{1'000'000'000} : int64_t{1'000'000}, &ns)) return Time{};
  return Time{ns, 0};
}

Time ISOTime(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) return Time{};
  // Keeps the instant and drops the zone offset: 10:00+02:00 becomes 08:00 UTC.
  auto utc = [](const vn::Result<Time>& r) { return r ? Time{r->unix_nanos, 0} : Time{}; };
  // RFC 3339 with a zone.
  if (auto r = ParseRFC3339(t)) return utc(r);
  std::string s(t);
  // Without a zone: a "T" or a space between date and time, read as UTC; or the date alone.
  // What the zone or time appended here makes of any other text does not parse.
  if (s.size() > 10 && (s[10] == 'T' || s[10] == ' ')) {
    s[10] = 'T';
    return utc(ParseRFC3339(s + "Z"));
  }
  if (s.size() == 10) return utc(ParseRFC3339(s + "T00:00:00Z"));
  return Time{};
}

bool Truthy(std::string_view text) {
  std::string t = model::ToLower(TrimSpace(text));
  return t == "1" || t == "y" || t == "yes" || t == "true";
}

std::string FolderTag(std::string_view path, std::string_view separators) {
  std::string out;
  auto piece = [&](std::string_view p) {
    p = TrimSpace(p);
    if (p.empty()) return;
    if (!out.empty()) out.push_back('/');
    out.append(p);
  };
  size_t start = 0;
  for (size_t i = 0; i < path.size(); i++) {
    if (separators.find(path[i]) != std::string_view::npos) {
      piece(path.substr(start, i - start));
      start = i + 1;
    }
  }
  piece(path.substr(start));
  return out;
}

namespace {

std::vector<std::string> SplitAt(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the end to emit the last piece; the size test comes first so that text[i]
  // is not read there.
  for (size_t i = 0; i <= text.size(); i++) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      if (i > start) out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitTags(std::string_view text) { return SplitAt(text, "\n,;\r"); }

std::vector<std::string> SplitURLs(std::string_view text) { return SplitAt(text, ",\n\r"); }

}  // namespace vn::pw::importer
