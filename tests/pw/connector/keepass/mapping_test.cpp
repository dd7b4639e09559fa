// The mapping between KeePass entries and items: one table of entries read as items, one of
// items written to entries (the changes, then the entry read back), and the round trip that
// must plan nothing once written.
#include "pw/connector/keepass/mapping.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "pw/kdbx/kdbx.h"

namespace vn::pw::keepass {
namespace {

using model::Field;
using model::Item;

using Strings = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// Must stay outside the unnamed namespace: gtest finds PrintTo by argument-dependent lookup in the
// namespace of Change, and without it a failure would print less readable output.
void PrintTo(const Change& c, std::ostream* os) {
  *os << (c.del ? "del " : "set ") << '"' << c.key << '"';
  // A set with an empty key is a tags change, whereas a deletion with an empty key removes the
  // string whose key is empty, so the tags mark is printed for sets alone.
  if (!c.del) *os << "=\"" << c.value << '"' << (c.protect ? " protected" : "") << (c.key.empty() ? " tags" : "");
}

namespace {

// A database with one entry holding these strings (protected when the key ends in "*"), after
// empty standard strings for those not given, as KeePass applications write every entry.
struct OneEntry {
  // Owns the entry that e points into, so e is valid only as long as this struct keeps the
  // database.
  std::unique_ptr<kdbx::Database> db;
  kdbx::Entry* e = nullptr;
  // Takes the strings by value because it adds the missing standard ones to its own copy. Keys,
  // values and tags go into the XML unescaped, so a case must not use characters such as & or <.
  explicit OneEntry(Strings strings, std::string tags = "") {
    std::string xml =
        "<KeePassFile><Meta/><Root><Group><Name>r</Name><Entry><UUID>AAECAwQFBgcICQoLDA0ODw==</UUID><Tags>" + tags +
        "</Tags>";
    // Listed backwards because each missing string is inserted at the front. Given only Title and
    // Password*, the entry holds UserName, URL, Notes, Title, Password in that order.
    for (const char* std : {"Notes", "URL", "Password", "UserName", "Title"}) {
      bool given = false;
      // The starred spelling counts as given too; otherwise "Password*" would get a second, empty
      // Password beside it.
      for (const auto& kv : strings) given |= kv.first == std || kv.first == std::string(std) + "*";
      if (!given) strings.insert(strings.begin(), {std, ""});
    }
    for (const auto& [k, v] : strings) {
      bool prot = k.ends_with("*");
      std::string key = prot ? k.substr(0, k.size() - 1) : k;
      xml +=
          "<String><Key>" + key + "</Key><Value" + (prot ? " Protected=\"True\"" : "") + ">" + v + "</Value></String>";
    }
    xml += "</Entry></Group></Root></KeePassFile>";
    auto r = kdbx::Database::FromXML(xml, 4, 0);
    EXPECT_TRUE(r) << r.error().Message();
    db = std::move(*r);
    e = db->root->entries[0];
  }
};

TEST(Mapping, Identifiers) {
  kdbx::UUID u{};
  u[0] = 0xab;
  u[15] = 0x01;
  EXPECT_EQ(IdOf(u), "ab000000000000000000000000000001");
  // Upper-case hex is accepted when parsing, while IdOf writes lower case.
  EXPECT_EQ(ParseID("AB000000000000000000000000000001"), u);
  EXPECT_FALSE(ParseID("ab00"));
  // The right length, but not hex digits.
  EXPECT_FALSE(ParseID("zz000000000000000000000000000001"));
  // Each row is a key, whether it counts as an extra URL, and its number. The suffix has to be a
  // whole number: "_007" reads as 7 and "_-1" as -1, but a bare "_" or "_x" disqualifies the key.
  for (auto [key, extra, n] : {std::tuple{"KP2A_URL", true, 0},
                               {"KP2A_URL_2", true, 2},
                               {"KP2A_URL_007", true, 7},
                               {"KP2A_URL_-1", true, -1},
                               {"KP2A_URL_", false, 0},
                               {"KP2A_URL_x", false, 0},
                               {"KP2A_URLX", false, 0}}) {
    EXPECT_EQ(IsExtraURLKey(key), extra) << key;
    // The number is asked for only when the key qualifies; the 0 in the other rows is a filler.
    if (extra) {
      EXPECT_EQ(ExtraIndex(key), n) << key;
    }
  }
  // Number 0 is written without a suffix, so the numbered keys follow from there.
  EXPECT_EQ(ExtraURLKey(0), "KP2A_URL");
  EXPECT_EQ(ExtraURLKey(3), "KP2A_URL_3");
  EXPECT_TRUE(Reserved("KPEX_PASSKEY_"));
  // A made-up ending is still reserved, since the prefix decides.
  EXPECT_TRUE(Reserved("TimeOtp-Anything"));
  EXPECT_FALSE(Reserved("title"));
}

TEST(Mapping, ReadingEntries) {
  struct Case {
    const char* name;
    Strings strings;
    std::string type;
    std::vector<std::string> urls;
    std::string totp;
    std::vector<Field> fields;
    // False where reading loses something. The unnamed field, for example, is third in its list,
    // so it would be written as "Field 3" and the string with the empty key deleted.
    bool stable = true;  // what was read writes back as nothing
  } cases[] = {
      {"title and notes", {{"Title", "t"}, {"Notes", "n"}}, "note", {}, "", {}},
      {"password", {{"Title", "t"}, {"Password*", "p"}}, "login", {}, "", {}},
      {"typed card", {{"Title", "t"}, {"Password", "p"}, {"Vantrel type", " card "}}, "card", {}, "", {}, false},
      {"unknown type", {{"Title", "t"}, {"Vantrel type", "boat"}}, "other", {}, "", {}, false},
      {"extra urls in number order",
       {{"URL", "a"}, {"KP2A_URL_2", "c"}, {"KP2A_URL", "b"}, {"KP2A_URL_1", "  "}},
       "login",
       {"a", "b", "c"},
       "",
       {}},
      {"same url twice", {{"URL", "a"}, {"KP2A_URL", "a"}}, "login", {"a", "a"}, "", {}},
      {"bare otp",
       {{"Title", "My Site/x"}, {"otp*", " jbsw y3dp-ehpk3pxp== "}},
       "login",
       {},
       "otpauth://totp/My%20Site%2Fx?secret=JBFHX9CSUMMI2IFV",
       {}},
      {"bare otp without title", {{"otp", "abc"}}, "login", {}, "otpauth://totp/KeePass?secret=ABC", {}},
      {"TimeOtp base32",
       {{"Title", "t"},
        {"TimeOtp-Secret-Base32", "JBSWY3DP"},
        {"TimeOtp-Length", "8"},
        {"TimeOtp-Period", "60"},
        {"TimeOtp-Algorithm", "HMAC-SHA-256"}},
       "login",
       {},
       "otpauth://totp/t?algorithm=SHA256&digits=8&period=60&secret=JBSWY3DP",
       {}},
      {"TimeOtp hex that is not hex falls to base64",
       {{"Title", "t"}, {"TimeOtp-Secret-Hex", "zz"}, {"TimeOtp-Secret-Base64", "SGVsbG8h"}},
       "login",
       {},
       "otpauth://totp/t?secret=JBSWY3DPEE",
       {}},
      {"TimeOtp raw",
       {{"Title", "t"}, {"TimeOtp-Secret-Hex", "zz"}, {"TimeOtp-Secret", "Hello!"}},
       "login",
       {},
       "otpauth://totp/t?secret=JBSWY3DPEE",
       {}},
      {"TOTP Seed default settings",
       {{"Title", "t"}, {"TOTP Seed", "ABC"}, {"TOTP Settings", "30;6"}},
       "login",
       {},
       "otpauth://totp/t?secret=ABC",
       {}},
      {"TOTP Seed 60;8",
       {{"Title", "t"}, {"TOTP Seed", "ABC"}, {"TOTP Settings", "60;8"}},
       "login",
       {},
       "otpauth://totp/t?digits=8&period=60&secret=ABC",
       {}},
      {"TOTP Seed no semicolon",
       {{"Title", "t"}, {"TOTP Seed", "ABC"}, {"TOTP Settings", "60"}},
       "login",
       {},
       "otpauth://totp/t?secret=ABC",
       {}},
      {"fields",
       {{"Title", "t"}, {"Bank: IBAN*", "DE1"}, {": x", "1"}, {"", "e"}},
       "note",
       {},
       "",
       {{"IBAN", "DE1", true, "Bank"}, {": x", "1", false, ""}, {"", "e", false, ""}},
       false},
  };
  for (const Case& c : cases) {
    OneEntry o(c.strings);
    Item it = ToItem(*o.e, "kp", "c1");
    // Without a "Vantrel type" string the type is inferred: a password, URL or one-time password
    // makes a login, and the rows with none of these read as notes. A stated type is trimmed
    // first, and an unknown one becomes "other".
    EXPECT_EQ(it.type, c.type) << c.name;
    // URL comes first, then the extra URLs by number and not by position. The blank KP2A_URL_1 is
    // skipped on reading, yet the row is stable, so the blank string is left alone in the entry.
    EXPECT_EQ(it.urls, c.urls) << c.name;
    // Whatever form the entry uses, the item gets one otpauth URI labelled with the escaped title,
    // or KeePass when there is none. Parameters equal to the defaults are left out: "30;6" adds
    // nothing and "60;8" adds digits and period. A secret that fails to decode falls through to
    // the next form.
    EXPECT_EQ(it.totp, c.totp) << c.name;
    // A key splits at ": " into section and name, so "Bank: IBAN" becomes IBAN in Bank. With
    // nothing before the separator, as in ": x", the whole key stays the name.
    EXPECT_EQ(it.fields, c.fields) << c.name;
    EXPECT_EQ(it.ref.id, "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(it.ref.container, "c1");
    if (c.stable) {
      EXPECT_EQ(Changes(*o.e, it), std::vector<Change>{}) << c.name;
    }
  }
}

// The baseline item. Its title and password equal the "t" and "p" most entries below start with,
// so a plan shows just what the row varies.
Item Login(std::vector<std::string> urls = {}) {
  Item it;
  it.type = "login";
  it.title = "t";
  it.password = "p";
  it.urls = std::move(urls);
  return it;
}

TEST(Mapping, WritingItems) {
  struct Case {
    const char* name;
    Strings entry;
    Item item;
    // Members in order are key, value, protect, del and tags. The plan is compared position by
    // position, so its order is part of what is checked.
    std::vector<Change> want;
    std::string tags = "";
  };
  Item fields = Login();
  // Names that can't be used as they are: one taken by a standard string, one used twice, an empty
  // one, which is named by its position in the list (fourth, so "Field 4"), and a reserved one,
  // which gets a leading underscore so that it isn't read back as a one-time password.
  fields.fields = {{"Password", "a", false, ""}, {"Member ID", "1", false, ""}, {"Member ID", "2", false, ""},
                   {"", "x", true, ""},          {"IBAN", "DE", false, "Bank"}, {"TimeOtp-Secret", "s", false, ""}};
  // A password alone would make the entry read as a login, so this note has to store its type.
  Item note;
  note.type = "note";
  note.title = "t";
  note.password = "p";
  Item tagged = Login();
  // Trimmed, sorted and without duplicates these are a and b, which equals the entry's "a;b".
  tagged.tags = {" b", "a", "a"};
  Item withOTP = Login();
  // The label and the spelled-out default period differ from what the entry's seed strings give,
  // but the secret and settings are the same, so the old form stays untouched.
  withOTP.totp = "otpauth://totp/other?secret=JBSWY3DP&period=30";
  Item newOTP = Login();
  // A bare secret; it is written as a full URI labelled with the item's title, after the strings
  // of the old form are deleted.
  newOTP.totp = "NEWSECRET";
  // In the URL rows the standard URL string is emptied but never deleted, while surplus extra URLs
  // are deleted. URLs that already read the same leave the existing keys alone, so KP2A_URL_3
  // keeps its number.
  Case cases[] = {
      {"urls rewritten",
       {{"Title", "t"}, {"Password*", "p"}, {"KP2A_URL_5", "z"}},
       Login({"a", "b", "c"}),
       {{"URL", "a", false, false, {}},
        {"KP2A_URL", "b", false, false, {}},
        {"KP2A_URL_1", "c", false, false, {}},
        {"KP2A_URL_5", "", false, true, {}}}},
      {"urls removed",
       {{"Title", "t"}, {"Password*", "p"}, {"URL", "a"}, {"KP2A_URL", "b"}},
       Login(),
       {{"URL", "", false, false, {}}, {"KP2A_URL", "", false, true, {}}}},
      {"urls equal", {{"Title", "t"}, {"Password*", "p"}, {"URL", "a"}, {"KP2A_URL_3", "b"}}, Login({"a", "b"}), {}},
      {"fields renamed",
       {{"Title", "t"}, {"Password*", "p"}, {"Old", "o"}},
       fields,
       {{"Password (2)", "a", false, false, {}},
        {"Member ID", "1", false, false, {}},
        {"Member ID (2)", "2", false, false, {}},
        {"Field 4", "x", true, false, {}},
        {"Bank: IBAN", "DE", false, false, {}},
        {"_TimeOtp-Secret", "s", false, false, {}},
        {"Old", "", false, true, {}}}},
      {"concealed only",
       {{"Title", "t"}, {"Password*", "p"}, {"PIN", "1"}},
       [] {
         Item i = Login();
         // The value is the one already stored; the concealed flag alone is enough to plan a set.
         i.fields = {{"PIN", "1", true, ""}};
         return i;
       }(),
       {{"PIN", "1", true, false, {}}}},
      {"note with a password needs its type",
       {{"Title", "t"}, {"Password*", "p"}},
       note,
       {{"Vantrel type", "note", false, false, {}}}},
      {"login needs none",
       {{"Title", "t"}, {"Password*", "p"}, {"Vantrel type", "login"}},
       Login(),
       {{"Vantrel type", "", false, true, {}}}},
      {"tags equal once normalised", {{"Title", "t"}, {"Password*", "p"}}, tagged, {}, "a;b"},
      {"tags changed", {{"Title", "t"}, {"Password*", "p"}}, tagged, {{"", "", false, false, {"a", "b"}}}, "b;c"},
      {"same otp in another form",
       {{"Title", "t"}, {"Password*", "p"}, {"TOTP Seed", "jbswy3dp"}, {"TOTP Settings", "30;6"}},
       withOTP,
       {}},
      {"new otp replaces the old forms",
       {{"Title", "t"}, {"Password*", "p"}, {"TimeOtp-Secret-Base32", "X"}, {"TimeOtp-Length", "8"}},
       newOTP,
       {{"TimeOtp-Secret-Base32", "", false, true, {}},
        {"TimeOtp-Length", "", false, true, {}},
        {"otp", "otpauth://totp/t?secret=NEWSECRET", true, false, {}}}},
      {"empty key deleted, tags kept",
       {{"Title", "t"}, {"Password*", "p"}, {"", "e"}},
       Login(),
       {{"", "", false, true, {}}}},
      {"standard strings keep their protection",
       {{"Title*", "old"}, {"Password", "p"}},
       [] {
         Item i = Login();
         // Title is protected in this entry and stays so with its new value. The unprotected
         // Password has an equal value, so it isn't rewritten just to protect it.
         i.title = "new";
         i.username = "u";
         return i;
       }(),
       {{"Title", "new", true, false, {}}, {"UserName", "u", false, false, {}}}},
  };
  for (const Case& c : cases) {
    OneEntry o(c.entry, c.tags);
    std::vector<Change> got = Changes(*o.e, c.item);
    EXPECT_EQ(got.size(), c.want.size()) << c.name << ::testing::PrintToString(got);
    // A size mismatch above doesn't stop the test, so the loop ends with the shorter list.
    for (size_t i = 0; i < std::min(got.size(), c.want.size()); i++) {
      EXPECT_EQ(got[i].key, c.want[i].key) << c.name << " #" << i;
      EXPECT_EQ(got[i].value, c.want[i].value) << c.name << " #" << i;
      EXPECT_EQ(got[i].protect, c.want[i].protect) << c.name << " #" << i;
      EXPECT_EQ(got[i].del, c.want[i].del) << c.name << " #" << i;
      EXPECT_EQ(got[i].tags, c.want[i].tags) << c.name << " #" << i;
    }
    // Once applied, the entry says what the item says: nothing more to write.
    Apply(*o.e, got);
    EXPECT_EQ(Changes(*o.e, ToItem(*o.e, "kp", "c")), std::vector<Change>{}) << c.name;
    // The original item must match as well: its field "Password" has to be recognised in the
    // stored "Password (2)", or every later write would plan the rename again.
    EXPECT_EQ(Changes(*o.e, c.item).size(), 0u) << c.name;
  }
}

TEST(Mapping, EmptyURLNeverComparesEqual) {
  OneEntry o(Strings{{"Title", "t"}, {"Password*", "p"}});
  Item it = Login({"a", "", "c"});
  // The middle URL keeps its place: KP2A_URL is written empty and "c" goes under the next number.
  Apply(*o.e, Changes(*o.e, it));
  // The item never reads back as written, though nothing is left to write.
  EXPECT_EQ(ToItem(*o.e, "kp", "c").urls, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(o.e->Get("KP2A_URL"), "");
  // Comparing the item only with the URLs read back would set a, c against a, "", c and plan the
  // same write forever.
  EXPECT_TRUE(Changes(*o.e, it).empty());
}

TEST(Mapping, ExtraURLsOfOneNumberKeepDocumentOrder) {
  OneEntry o(Strings{{"KP2A_URL_0", "x"}, {"KP2A_URL", "y"}, {"KP2A_URL_00", "z"}});
  // "_0", no suffix and "_00" all mean number 0, so the sort has to be stable. The empty URL
  // string that OneEntry adds is skipped.
  EXPECT_EQ(URLs(*o.e), (std::vector<std::string>{"x", "y", "z"}));
}

TEST(Mapping, NewEntryWritesInOrder) {
  auto db = kdbx::NewWithKDF("n", 0, 0, 0);
  kdbx::Entry* e = db->root->NewEntry();
  Item it = Login({"a", "b"});
  it.username = "u";
  it.fields = {{"Custom", "c", false, ""}};
  it.tags = {"x"};
  Apply(*e, Changes(*e, it));
  // Notes is there although the item has none, and no "Vantrel type" is written because a login is
  // inferred from the password.
  EXPECT_EQ(e->Keys(),
            (std::vector<std::string>{"Title", "UserName", "Password", "URL", "Notes", "KP2A_URL", "Custom"}));
  // A new entry gets its password protected, unlike an existing unprotected one, which keeps its
  // state.
  EXPECT_TRUE(e->Protected("Password"));
  Item back = ToItem(*e, "kp", "c");
  EXPECT_EQ(back.urls, it.urls);
  EXPECT_EQ(back.fields, it.fields);
  EXPECT_EQ(back.tags, it.tags);
  EXPECT_EQ(back.type, "login");
}

}  // namespace
}  // namespace vn::pw::keepass
