/*
 * Checks how raw text from an export becomes a finished item. Finish works on an item in place: it
 * either settles the type, title, addresses, tags and one-time password, or rejects the item as
 * having no content. The title can come from the host of the first address, and it is in turn
 * written into the otpauth address made from a bare secret. The other tests cover smaller
 * conversions one at a time: hosts, times, flags, folder paths, lists and blank text. Text that
 * cannot be read as a time or host gives a zero or empty value, not an error. The tests share no
 * state.
 */
#include "pw/importer/item.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/json/json.h"

namespace vn::pw::importer {
namespace {

using model::Field;
using model::Item;

// Items are compared through their JSON, so a mismatch prints both of them in full.
std::string J(const Item& it) { return json::Encode(it).value(); }

// A title, tags, a favourite mark or a type do not count as content, and neither do blank notes or
// a blank one-time password; a password made of spaces does. Without a type, a username, password,
// address or one-time password makes a login, while notes or fields alone make a note. A login
// with only notes also turns into a note, but cards and identities keep their type.
TEST(Finish, Normalises) {
  struct Case {
    const char* name;
    Item in;
    std::optional<Item> want;  // nullopt: rejected
  };
  // A missing title falls back to the first address's host, then to the username, then to
  // "Untitled". The title must be final before the one-time password is handled, since it becomes
  // the label. The bare secret "jbsw y3dp-ehpk\t3pxp==" loses its spaces, hyphen, tab and padding
  // and is upper-cased to JBSWY3DPEHPK3PXP. Tags are trimmed, emptied of blanks and duplicates,
  // and sorted with upper case first: " b", "a", "", "b ", "A" gives A, a, b.
  const Case cases[] = {
      {"only a title", {.title = "Lonely"}, std::nullopt},
      {"only tags", {.tags = {"a", "b"}}, std::nullopt},
      {"only a favourite mark", {.favorite = true}, std::nullopt},
      {"a blank one-time password alone", {.title = "x", .totp = " \t "}, std::nullopt},
      {"blank notes alone", {.title = "x", .notes = " \n "}, std::nullopt},
      {"a card with nothing", {.type = "card", .title = "Visa"}, std::nullopt},
      {"only a password", {.password = "pw"}, Item{.type = "login", .title = "Untitled", .password = "pw"}},
      {"a password of spaces is content",
       {.password = "   "},
       Item{.type = "login", .title = "Untitled", .password = "   "}},
      {"a login with only notes becomes a note",
       {.type = "login", .title = "N", .notes = "text"},
       Item{.type = "note", .title = "N", .notes = "text"}},
      {"a card with only fields stays a card",
       {.type = "card", .fields = {{.name = "Number", .value = "4111"}}},
       Item{.type = "card", .title = "Untitled", .fields = {{.name = "Number", .value = "4111"}}}},
      {"username as title", {.username = " bob "}, Item{.type = "login", .title = "bob", .username = "bob"}},
      {"host of an address without scheme, port and path",
       {.username = "u", .urls = {"shop.example:8443/cart?x=1"}},
       Item{.type = "login", .title = "shop.example", .username = "u", .urls = {"shop.example:8443/cart?x=1"}}},
      {"lower-case www. is dropped",
       {.urls = {"https://www.example.com/"}},
       Item{.type = "login", .title = "example.com", .urls = {"https://www.example.com/"}}},
      {"upper-case WWW. stays, and the host's case",
       {.urls = {"https://WWW.Example.COM/"}},
       Item{.type = "login", .title = "WWW.Example.COM", .urls = {"https://WWW.Example.COM/"}}},
      {"IPv6 host without brackets",
       {.urls = {"https://[2001:db8::1]:8443/"}},
       Item{.type = "login", .title = "2001:db8::1", .urls = {"https://[2001:db8::1]:8443/"}}},
      {"a host title is trimmed",
       {.username = "u", .urls = {"h\xC2\xA0/x", "ignored"}},
       Item{.type = "login", .title = "h", .username = "u", .urls = {"h\xC2\xA0/x", "ignored"}}},
      {"a host of white space alone gives no title",
       {.username = "u", .urls = {"https://\xC2\xA0/x"}},
       Item{.type = "login", .title = "u", .username = "u", .urls = {"https://\xC2\xA0/x"}}},
      {"an address that does not parse gives no title",
       {.username = "u", .urls = {"https://exa mple.com/"}},
       Item{.type = "login", .title = "u", .username = "u", .urls = {"https://exa mple.com/"}}},
      {"blank and empty URLs dropped, the others trimmed",
       {.title = "T", .urls = {" ", "", "  https://a.example  ", "b.example"}},
       Item{.type = "login", .title = "T", .urls = {"https://a.example", "b.example"}}},
      {"fields with blank values go, their neighbours stay in order",
       {.title = "T",
        .fields = {{.name = "a", .value = "1"}, {.name = "b", .value = "  "}, {.name = "", .value = " c "}}},
       Item{.type = "note", .title = "T", .fields = {{.name = "a", .value = "1"}, {.name = "", .value = " c "}}}},
      {"tags normalised",
       {.title = "T", .password = "p", .tags = {" b", "a", "", "b ", "A"}},
       Item{.type = "login", .title = "T", .password = "p", .tags = {"A", "a", "b"}}},
      {"notes not trimmed",
       {.title = " T ", .notes = "  keep  \n"},
       Item{.type = "note", .title = "T", .notes = "  keep  \n"}},
      {"an address in the TOTP is only trimmed",
       {.title = "T", .totp = "  steam://ABC def  "},
       Item{.type = "login", .title = "T", .totp = "steam://ABC def"}},
      {"a bare secret becomes an otpauth address with the final title",
       {.urls = {"https://my.site.example"}, .totp = " jbsw y3dp-ehpk\t3pxp== "},
       Item{.type = "login",
            .title = "my.site.example",
            .urls = {"https://my.site.example"},
            .totp = "otpauth://totp/my.site.example?secret=JBFHX9CSUMMI2IFV"}},
      {"the title is escaped as a path segment",
       {.title = "My Bank/Main", .totp = "abc"},
       Item{.type = "login", .title = "My Bank/Main", .totp = "otpauth://totp/My%20Bank%2FMain?secret=ABC"}},
      {"line ends in notes and field values become LF; passwords and titles keep theirs",
       {.title = "T",
        .password = "p\r\nq",
        .notes = "a\r\nb\rc\n\r\n",
        .fields = {{.name = "f", .value = "1\r2\r\n3"}, {.name = "g", .value = "\r\n"}}},
       Item{.type = "login",
            .title = "T",
            .password = "p\r\nq",
            .notes = "a\nb\nc\n\n",
            .fields = {{.name = "f", .value = "1\n2\n3"}}}},
      {"notes of line ends alone are blank", {.title = "T", .notes = "\r\n\r"}, std::nullopt},
      {"an identity keeps its type",
       {.type = "identity", .notes = "n"},
       Item{.type = "identity", .title = "Untitled", .notes = "n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Finish changes its argument, so it gets a copy and the table stays constant.
    Item it = c.in;
    bool ok = Finish(it);
    ASSERT_EQ(ok, c.want.has_value());
    // For a rejected item only the return value is checked, so callers should not rely on what is
    // left in it.
    if (ok) {
      EXPECT_EQ(J(it), J(*c.want));
    }
  }
}

TEST(HostOf, FirstURLOnly) {
  EXPECT_EQ(HostOf({}), "");
  EXPECT_EQ(HostOf({"https://www.a.example", "https://b.example"}), "a.example");
  // The part before the @ is not the host, and the scheme need not be a web one.
  EXPECT_EQ(HostOf({"android://Zm9v@com.example.app/"}), "com.example.app");
  EXPECT_EQ(HostOf({"mailto:x@example.com"}), "example.com");  // read as https://mailto:x@example.com
  EXPECT_EQ(HostOf({"tel:+1-555"}), "");                       // https://tel:+1-555: a bad port
  EXPECT_EQ(HostOf({"https:///path"}), "");
}

TEST(UnixTime, SecondsOrMilliseconds) {
  auto rfc = [](std::string_view s) { return FormatRFC3339(UnixTime(s)); };
  // This is how the zero Time prints, which UnixTime returns for anything it cannot read or hold.
  constexpr const char* kZero = "0001-01-01T00:00:00Z";
  EXPECT_EQ(rfc("1600000000"), "2020-09-13T12:26:40Z");
  // The second stamp is at least 10^12, so it is read as milliseconds and means the same moment.
  EXPECT_EQ(UnixTime("1600000000"), UnixTime("1600000000000"));
  EXPECT_EQ(rfc(" +1600000000 "), "2020-09-13T12:26:40Z");
  // From 10^12 on the stamp is in milliseconds; just below it is seconds, far past the year
  // 2262 that a Time can hold, which gives the zero time rather than an overflow.
  EXPECT_EQ(rfc("999999999999"), kZero);
  EXPECT_EQ(rfc("1000000000000"), "2001-09-09T01:46:40Z");
  // This is the last whole millisecond whose nanoseconds fit a signed 64-bit integer, whose
  // maximum is 9223372036854775807.
  EXPECT_EQ(rfc("9223372036854"), "2262-04-11T23:47:16.854Z");
  // Zero and negative stamps count as no time. The two longest numbers are the largest signed
  // 64-bit value, far out of range as milliseconds, and the one after it, which no longer fits the
  // integer at all.
  for (const char* bad :
       {"0", "-5", "1.5", "", " ", "abc", "12x", "9223372036854775807", "9223372036854775808", "+-5", "0x10"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(UnixTime(bad).IsZero());
  }
  EXPECT_EQ(UnixTime("1600000000").offset, 0);
}

TEST(ISOTime, Forms) {
  struct Case {
    const char* in;
    const char* want;  // RFC 3339 in UTC; the zero time for texts that do not parse
  };
  // A text without a zone is read as UTC. An offset is subtracted: 10:20:30+02:00 gives 08:20:30,
  // and 00:20:30-01:30 gives 01:50:30. Days that do not exist and months or days without a leading
  // zero are refused, not adjusted.
  const Case cases[] = {
      {"2024-03-01", "2024-03-01T00:00:00Z"},
      {" 2024-03-01 ", "2024-03-01T00:00:00Z"},
      {"2024-03-01 10:20:30", "2024-03-01T10:20:30Z"},
      {"2024-03-01T10:20:30", "2024-03-01T10:20:30Z"},
      {"2024-03-01T10:20:30Z", "2024-03-01T10:20:30Z"},
      {"2024-03-01T10:20:30+02:00", "2024-03-01T08:20:30Z"},
      {"2024-03-01T00:20:30-01:30", "2024-03-01T01:50:30Z"},
      {"2024-03-01T10:20:30.5Z", "2024-03-01T10:20:30.5Z"},
      {"2024-03-01 10:20:30.123", "2024-03-01T10:20:30.123Z"},
      {"2024-03-01T10:20:30.000000001", "2024-03-01T10:20:30.000000001Z"},
      {"2024-03-01 10:20:30Z", "0001-01-01T00:00:00Z"},  // a zone only after a "T"
      {"2024-03-01T10:20", "0001-01-01T00:00:00Z"},
      {"2024-02-30", "0001-01-01T00:00:00Z"},
      {"2024-3-1", "0001-01-01T00:00:00Z"},
      {"1500-01-01", "0001-01-01T00:00:00Z"},  // before what a Time holds
      {"9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"},
      {"", "0001-01-01T00:00:00Z"},
      {"yesterday", "0001-01-01T00:00:00Z"},
      {"2024-03-01x", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Time t = ISOTime(c.in);
    EXPECT_EQ(FormatRFC3339(t), c.want);
    // The offset from the text is used for the conversion and not kept, so each result is in UTC.
    EXPECT_EQ(t.offset, 0);
  }
}

TEST(Truthy, Values) {
  for (const char* yes : {"1", "y", "Y", "yes", "Yes", " TRUE ", "true"}) EXPECT_TRUE(Truthy(yes)) << yes;
  // The whole trimmed word has to match: "t" and "yes!" are false, and so are "on" and "2".
  for (const char* no : {"", "0", "2", "no", "on", "false", "yes!", "t"}) EXPECT_FALSE(Truthy(no)) << no;
}

TEST(FolderTag, Pieces) {
  // Each character of the second argument is a separator. The pieces " Finance ", "Banks" and " EU
  // " are trimmed and joined again with "/".
  EXPECT_EQ(FolderTag(" Finance \\Banks/ EU ", "\\/"), "Finance/Banks/EU");
  // Empty pieces are dropped, so a path made only of separators gives no tag.
  EXPECT_EQ(FolderTag("\\ / \\\\", "\\/"), "");
  EXPECT_EQ(FolderTag("a\\b", "/"), "a\\b");
  EXPECT_EQ(FolderTag(" a/b ", ""), "a/b");  // no separators: one piece, trimmed
  EXPECT_EQ(FolderTag("", "/"), "");
}

TEST(Split, TagsAndURLs) {
  using V = std::vector<std::string>;
  // Commas, semicolons and line ends all separate tags, and empty pieces vanish. The space in " b"
  // survives here; Finish trims tags later.
  EXPECT_EQ(SplitTags("a, b;c\r\nd,,;"), (V{"a", " b", "c", "d"}));
  EXPECT_EQ(SplitTags(""), V{});
  // A semicolon may be part of an address, so unlike in SplitTags it does not separate.
  EXPECT_EQ(SplitURLs("https://a,https://b\nc;d\r\n"), (V{"https://a", "https://b", "c;d"}));
  EXPECT_EQ(SplitURLs(" , "), (V{" ", " "}));  // pieces are not trimmed here
}

TEST(Blank, UnicodeWhiteSpace) {
  EXPECT_TRUE(Blank(""));
  // The bytes after the ASCII characters are the UTF-8 forms of the no-break space and the
  // ideographic space, which a check for ASCII white space alone would miss.
  EXPECT_TRUE(Blank(" \t\r\n\xC2\xA0\xE3\x80\x80"));
  EXPECT_FALSE(Blank(" x "));
  // An absent value reads as empty text, so a caller need not test for it first.
  EXPECT_EQ(Deref(std::nullopt), "");
  EXPECT_EQ(Deref(std::string("v")), "v");
}

}  // namespace
}  // namespace vn::pw::importer
