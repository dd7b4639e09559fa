/*
 * Feeds ParseURL a table of accepted and refused texts, then looks up query values and escapes
 * text for use in a URL. Parsing splits the text and decodes host and path but leaves the query
 * raw. QueryFirst decodes on lookup, so a bad escape in the query hides one pair instead of
 * failing the whole parse. The last check joins the two halves: escape, parse, look up.
 */
#include "pw/model/url.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

namespace vn::pw::model {
namespace {

using vn::testing::IsError;

// Parts left out of a row default to "", so an accepted row also asserts that every part it does
// not list is empty.
struct URLCase {
  const char* in;
  bool ok;
  const char* scheme = "";
  const char* host = "";
  const char* hostname = "";
  const char* path = "";
  const char* query = "";
  const char* opaque = "";
};

// What follows the scheme decides the split. With "//" there is a host; without it the rest is
// opaque, so "example.com:8080/login" has the scheme "example.com" and the opaque part
// "8080/login". Host case is kept, user info is dropped from `host`, and "/100%25" decodes to
// "/100%".
TEST(URL, Split) {
  const URLCase cases[] = {
      {"", true},
      {"https://Example.COM:8443/a/b?x=1#f", true, "https", "Example.COM:8443", "Example.COM", "/a/b", "x=1"},
      {"HTTPS://www.example.com", true, "https", "www.example.com", "www.example.com"},
      {"https://user:pw@host.example/", true, "https", "host.example", "host.example", "/"},
      {"https://[::1]:80/x", true, "https", "[::1]:80", "::1", "/x"},
      {"https://[fe80::1%25en0]/", true, "https", "[fe80::1%en0]", "fe80::1%en0", "/"},
      {"https://host:/", true, "https", "host:", "host", "/"},
      {"//www.example.com/login", true, "", "www.example.com", "www.example.com", "/login"},
      {"///path", true, "", "", "", "///path"},
      {"example.com/login", true, "", "", "", "example.com/login"},
      {"example.com:8080/login", true, "example.com", "", "", "", "", "8080/login"},
      {"mailto:someone@example.com", true, "mailto", "", "", "", "", "someone@example.com"},
      {"otpauth://totp/ACME Co:john@example.com?secret=ABC&issuer=ACME", true, "otpauth", "totp", "totp",
       "/ACME Co:john@example.com", "secret=ABC&issuer=ACME"},
      {"https://host/100%25", true, "https", "host", "host", "/100%"},
      {"https://h\xC3\xA9llo.example/", true, "https", "h\xC3\xA9llo.example", "h\xC3\xA9llo.example", "/"},
      {"https://h%C3%A9.example/", true, "https", "h\xC3\xA9.example", "h\xC3\xA9.example", "/"},
      {"https://x/?", true, "https", "x", "x", "/"},
      // Refused.
      {":foo", false},
      {"https://host:port/", false},
      {"https://exa mple.com/", false},
      {"https://host/100%", false},
      {"https://host/%zz", false},
      {"https://h%41st/", false},  // an ASCII byte escaped in a host
      {"https://[::1/", false},
      {"https://[::1]x/", false},
      {"https://us er@host/", false},
      {"https://host/\x01", false},
      {"https://host/a\x7f", false},
      {"a:b/c", true, "a", "", "", "", "", "b/c"},
      {"1a:b", false},  // no scheme (starts with a digit), so the first segment holds a colon
      {"https://host/#bad%", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    // Must be an ASSERT: the lines below read either the error or the value, and only this check
    // proves which one is there.
    ASSERT_EQ(u.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_THAT(u.error(), IsError(ErrBadURL));
      continue;
    }
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    // Derived from `host` by dropping port and brackets: "[::1]:80" gives "::1", and "host:" with
    // its empty port gives "host".
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_query, c.query);
    EXPECT_EQ(u->opaque, c.opaque);
  }
}

// The first of several equal keys wins, "+" becomes a space, and a key without "=" has an empty
// value. That differs from nullopt, which stands for a missing key and also for a pair with a bad
// escape or a semicolon.
TEST(URL, QueryFirst) {
  auto u = ParseURL("otpauth://totp/x?a=1&a=2&b=x+y%21&c&bad=%zz&semi=1;2&=v&empty=");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->QueryFirst("a"), "1");
  EXPECT_EQ(u->QueryFirst("b"), "x y!");
  EXPECT_EQ(u->QueryFirst("c"), "");
  EXPECT_EQ(u->QueryFirst("bad"), std::nullopt);
  EXPECT_EQ(u->QueryFirst("semi"), std::nullopt);
  EXPECT_EQ(u->QueryFirst(""), "v");
  EXPECT_EQ(u->QueryFirst("empty"), "");
  EXPECT_EQ(u->QueryFirst("missing"), std::nullopt);
}

// The two escapers differ on a space (%20 against +) and on $&+:=@, which a path segment keeps and
// a query component must escape so that it cannot end or split a pair.
TEST(URL, Escapes) {
  struct Case {
    // Views, not C strings: the row with a NUL byte gives its length of 2, which would otherwise
    // be cut to 0.
    std::string_view in, segment, query;
  };
  const Case cases[] = {
      {"", "", ""},
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
      {"ACME Co", "ACME%20Co", "ACME+Co"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e", "a%2Fb%3Fc%23d%25e"},
      {"!'()*,;[]\"", "%21%27%28%29%2A%2C%3B%5B%5D%22", "%21%27%28%29%2A%2C%3B%5B%5D%22"},
      {"\t\n\x7f", "%09%0A%7F", "%09%0A%7F"},
      {"caf\xC3\xA9", "caf%C3%A9", "caf%C3%A9"},  // UTF-8 bytes one by one
      {std::string_view("\0\xff", 2), "%00%FF", "%00%FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapePathSegment(c.in), c.segment);
    EXPECT_EQ(EscapeQueryComponent(c.in), c.query);
  }
  // What the splitter reads back from an escaped query is the text that went in.
  auto u = ParseURL("otpauth://totp/x?secret=" + EscapeQueryComponent("a b+c&d=%"));
  // The text holds a space, "+", "&", "=" and "%", so one character left unescaped would change or
  // cut the value read back.
  ASSERT_TRUE(u);
  EXPECT_EQ(u->QueryFirst("secret"), "a b+c&d=%");
}

}  // namespace
}  // namespace vn::pw::model
