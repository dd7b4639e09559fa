/*
 * Splits a URL into its components, looks up query values and percent-escapes text for a path
 * segment or a query. ParseURL cuts off the fragment, then the scheme, the query and the
 * authority, and what remains is the path. Pieces are unescaped only after they are cut out, so an
 * escaped delimiter cannot move a boundary; Mode selects the rules for each piece. The query is
 * kept raw, and QueryFirst decodes it pair by pair on lookup. A malformed piece makes the whole
 * parse fail with ErrBadURL, whereas a malformed query pair is merely skipped.
 */
#include "pw/model/url.h"

#include <cstdint>

namespace vn::pw::model {
namespace {

enum class Mode { Host, Zone, Path, UserPassword, QueryComponent, Fragment };

bool IsAlnum(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsHex(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Needs a digit that IsHex accepts; other bytes give a meaningless value.
uint8_t Unhex(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether c must be escaped in a component of the given kind.
bool ShouldEscape(uint8_t c, Mode mode) {
  if (IsAlnum(c)) return false;
  // Unescape uses this set to decide which plain ASCII bytes a host or zone may hold: '<' passes,
  // while '/' and a space do not.
  if (mode == Mode::Host || mode == Mode::Zone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::Path:
          return c == '?';
        case Mode::UserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent:
          return true;
        case Mode::Fragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<uint8_t>(s[i]);
    if (c == '%') {
      // Both digits must be present, so "%4" at the end of the text is refused.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return Unexpected(ErrBadURL);
      // "%2F" gives 2 << 4 | 15 = 0x2F, a slash.
      uint8_t v = static_cast<uint8_t>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      bool pct25 = s.substr(i, 3) == "%25";
      // In a host, escapes stand only for non-ASCII bytes (and "%25" for the zone's "%").
      if (mode == Mode::Host && Unhex(s[i + 1]) < 8 && !pct25) return Unexpected(ErrBadURL);
      // A zone may escape only a space, "%" written as "%25", or a byte that a host could hold
      // plain, so "%2F" is refused here.
      if (mode == Mode::Zone && !pct25 && v != ' ' && ShouldEscape(v, Mode::Host)) {
        return Unexpected(ErrBadURL);
      }
      out.push_back(static_cast<char>(v));
      i += 3;
      continue;
    }
    if (c == '+') {
      // A plus means a space only in a query; elsewhere it is an ordinary character.
      out.push_back(mode == Mode::QueryComponent ? ' ' : '+');
    } else {
      // Plain bytes from 0x80 up pass unchecked, so a host may carry unescaped UTF-8.
      if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && ShouldEscape(c, mode)) {
        return Unexpected(ErrBadURL);
      }
      out.push_back(static_cast<char>(c));
    }
    i++;
  }
  return out;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  // Only the form is checked, not the range: ":" and ":99999" both pass.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// '%' is let through here because Unescape checks the escapes afterwards. '@' is allowed because
// ParseURL splits at the last one, which leaves earlier ones in the user info.
bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<uint8_t>(ch);
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // A bracketed host holds colons of its own, so the port is looked for only after the last
    // bracket.
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Unexpected(ErrBadURL);
    if (!ValidOptionalPort(host.substr(close + 1))) return Unexpected(ErrBadURL);
    // The zone is decoded under its own rules: "[::1%25a]:80" is cut into "[::1", "%25a" and
    // "]:80", which join to "[::1%a]:80".
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      VN_TRY(std::string h1, Unescape(host.substr(0, zone), Mode::Host));
      VN_TRY(std::string h2, Unescape(host.substr(zone, close - zone), Mode::Zone));
      VN_TRY(std::string h3, Unescape(host.substr(close), Mode::Host));
      return h1 + h2 + h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Whatever follows the last colon must be a port, so "host:8a" fails. The port stays in the
    // returned host.
    if (!ValidOptionalPort(host.substr(colon))) return Unexpected(ErrBadURL);
  }
  return Unescape(host, Mode::Host);
}

// Splits off a scheme: letters first, then letters, digits, '+', '-', '.'; ":" ends it.
Result<std::string_view> SplitScheme(std::string_view raw, std::string_view* rest) {
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A leading digit or sign means there is no scheme, which is no error; a leading colon is
      // one.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Unexpected(ErrBadURL);  // missing scheme
      *rest = raw.substr(i + 1);
      return raw.substr(0, i);
    }
    // Another character before any colon also means no scheme: "a/b:c" is handed back whole
    // through rest.
    break;
  }
  *rest = raw;
  return std::string_view();
}

// ASCII mapping is enough for a scheme, since SplitScheme admits no other letters.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Writes s with the bytes that keep() refuses as %XX and a space as `space`.
template <class Keep>
std::string Escape(std::string_view s, std::string_view space, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<uint8_t>(ch);
    if (IsAlnum(c) || keep(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out += space;
    } else {
      // Works byte by byte, so a character of two UTF-8 bytes becomes two escapes.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

// A slash is escaped, so the text stays one segment: "a/b c" becomes "a%2Fb%20c".
std::string EscapePathSegment(std::string_view s) {
  return Escape(s, "%20", [](uint8_t c) {
    switch (c) {
      case '-':
      case '.':
      case '_':
      case '~':
      case '$':
      case '&':
      case '+':
      case ':':
      case '=':
      case '@':
        return true;
      default:
        return false;
    }
  });
}

// Escapes '&', '=' and '+', so a value cannot split its pair and QueryFirst reads back the same
// text: "a b+c" becomes "a+b%2Bc".
std::string EscapeQueryComponent(std::string_view s) {
  return Escape(s, "+", [](uint8_t c) { return c == '-' || c == '.' || c == '_' || c == '~'; });
}

Result<URL> ParseURL(std::string_view raw) {
  URL u;
  std::string_view frag;
  // Comes first so that a '?', ':' or '/' inside the fragment is not taken for a delimiter.
  if (size_t hash = raw.find('#'); hash != std::string_view::npos) {
    frag = raw.substr(hash + 1);
    raw = raw.substr(0, hash);
  }
  for (char c : raw) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7f) return Unexpected(ErrBadURL);
  }
  std::string_view rest;
  VN_TRY(std::string_view scheme, SplitScheme(raw, &rest));
  u.scheme = AsciiLower(scheme);
  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    // With a scheme but no leading slash, the rest is kept undecoded as opaque, and host and path
    // stay empty: "mailto:bob" gives "bob".
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      if (!frag.empty()) {
        VN_TRY(u.fragment, Unescape(frag, Mode::Fragment));
      }
      return u;
    }
    // A relative reference whose first segment holds a colon would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return Unexpected(ErrBadURL);
  }
  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last '@' ends the user info, so "a@b@host" has the host "host".
    size_t at = authority.rfind('@');
    VN_TRY(u.host, ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (!ValidUserinfo(userinfo)) return Unexpected(ErrBadURL);
      // The first colon ends the user name, so a password may contain more of them.
      size_t colon = userinfo.find(':');
      VN_TRY(std::string user, Unescape(userinfo.substr(0, colon), Mode::UserPassword));
      u.userinfo = std::move(user);
      if (colon != std::string_view::npos) {
        VN_TRY(std::string pass, Unescape(userinfo.substr(colon + 1), Mode::UserPassword));
        u.userinfo += ":" + pass;
      }
    }
  }
  // Escaped slashes are decoded too: "/a%2Fb" and "/a/b" give the same path.
  VN_TRY(u.path, Unescape(rest, Mode::Path));
  if (!frag.empty()) {
    VN_TRY(u.fragment, Unescape(frag, Mode::Fragment));
  }
  return u;
}

std::string URL::Hostname() const {
  std::string_view h = host;
  // The colon counts only if a valid port follows it. In "[::1]" the last colon is followed by
  // "1]", so nothing is cut and only the brackets go, leaving "::1".
  if (size_t colon = h.rfind(':'); colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    h = h.substr(0, colon);
  }
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return std::string(h);
}

std::optional<std::string> URL::QueryFirst(std::string_view key) const {
  std::string_view q = raw_query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // Pairs that are empty, contain ';' or hold a bad escape are passed over, so looking up "x" in
    // "x=%zz&x=2" gives "2".
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto k = Unescape(pair.substr(0, eq), Mode::QueryComponent);
    if (!k) continue;
    // A key without '=' yields an empty string, which callers can tell from the nullopt of a
    // missing key.
    auto v = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), Mode::QueryComponent);
    if (!v) continue;
    if (*k == key) return std::move(*v);
  }
  return std::nullopt;
}

}  // namespace vn::pw::model
