/*
 * Pins down the strings and hashes derived from an item, along with the JSON form of items and
 * configs. Golden values from a data file fix the exact output, while the tables show which edits
 * may change a key and which may not. Many cases start from one sample item, change a copy and
 * compare the result with the untouched sample. Changing an expected value here means that keys
 * computed earlier no longer match new ones.
 */
#include "pw/model/item.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/bytes.h"
#include "base/json/json.h"
#include "support/error_matchers.h"

namespace vn::pw::model {
namespace {

using vn::testing::IsError;

// A path that can't be opened gives an empty string, not an error, so a missing data file first
// shows up when the caller decodes the text.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Keys of items computed by an independent script (tests/data/pw/model/make_keys.py).
struct Golden {
  Item item;
  std::string hash;
  std::string legacy_hash;
  std::string match_key;
  std::vector<std::string> meta_keys;
  std::string totp_key;
  // Ties each JSON member name to its C++ member. The file uses camel case, so "legacyHash" fills
  // legacy_hash.
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("item", &Golden::item), json::Field("hash", &Golden::hash),
                      json::Field("legacyHash", &Golden::legacy_hash), json::Field("matchKey", &Golden::match_key),
                      json::Field("metaKeys", &Golden::meta_keys), json::Field("totpKey", &Golden::totp_key));
};
struct GoldenFile {
  std::vector<Golden> items;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("items", &GoldenFile::items));
};

TEST(Item, GoldenKeys) {
  auto file = json::Decode<GoldenFile>(ReadFile(VN_TESTDATA "/pw/model/keys.json"));
  ASSERT_TRUE(file) << file.error().Message();
  // The exact count catches a shortened data file, which the loop below would otherwise pass
  // without complaint.
  ASSERT_EQ(file->items.size(), 10u);
  for (const Golden& g : file->items) {
    SCOPED_TRACE(g.item.ref.id);
    EXPECT_EQ(HexEncode(g.item.Hash()), g.hash);
    // Passing in a TOTP key computed beforehand must give the same hash as letting Hash() derive
    // it.
    EXPECT_EQ(HexEncode(g.item.HashWithTOTPKey(TOTPKey(g.item.totp))), g.hash);
    EXPECT_EQ(HexEncode(g.item.LegacyHash()), g.legacy_hash);
    EXPECT_EQ(g.item.MatchKey(), g.match_key);
    EXPECT_EQ(TOTPKey(g.item.totp), g.totp_key);
    ASSERT_EQ(g.meta_keys.size(), 4u);
    // The flag value doubles as the index into the expected keys, hence the size check first. The
    // cast makes a failure print a number instead of a control character.
    for (uint8_t f = 0; f < 4; f++) EXPECT_EQ(g.item.MetaKey(f), g.meta_keys[f]) << int(f);
  }
}

// The URLs are deliberately out of alphabetical order, and the two fields differ in name, value,
// mark and section, so that swapping either pair is a real change to the stored order.
Item Base() {
  Item it;
  it.ref = {"c", "v", "1"};
  it.type = "login";
  it.title = "Bank";
  it.username = "u";
  it.password = "p";
  it.urls = {"https://b.example", "https://a.example"};
  it.notes = "note";
  it.fields = {{"PIN", "1234", true, "s"}, {"memo", "x", false, ""}};
  return it;
}

TEST(Item, HashIgnoresOrderMarksAndMetadata) {
  const Item base = Base();
  const std::string h = HexEncode(base.Hash());
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so each case can carry its
    // own edit.
    void (*edit)(Item&);
    bool same;
  } cases[] = {
      {"url order", [](Item& i) { std::swap(i.urls[0], i.urls[1]); }, true},
      {"field order", [](Item& i) { std::swap(i.fields[0], i.fields[1]); }, true},
      {"concealed", [](Item& i) { i.fields[0].concealed = false; }, true},
      {"tags", [](Item& i) { i.tags = {"x"}; }, true},
      {"favorite", [](Item& i) { i.favorite = true; }, true},
      {"marks", [](Item& i) { i.has_passkey = i.has_attachments = i.unsupported = i.repair = true; }, true},
      {"version and time",
       [](Item& i) {
         i.version = "9";
         i.modified = Time{.unix_nanos = 5};
       },
       true},
      {"ref",
       [](Item& i) {
         i.ref = {"x", "y", "z"};
       },
       true},
      {"notes padded", [](Item& i) { i.notes = " \n note\t"; }, true},
      {"title padded", [](Item& i) { i.title = "Bank "; }, false},
      {"title case", [](Item& i) { i.title = "bank"; }, false},
      {"username padded", [](Item& i) { i.username = "u "; }, false},
      {"field section", [](Item& i) { i.fields[0].section = ""; }, false},
      {"field value", [](Item& i) { i.fields[1].value = "y"; }, false},
      {"url moved into notes", [](Item& i) { i.urls.pop_back(); }, false},
      {"type", [](Item& i) { i.type = "note"; }, false},
      {"foreign field added",
       [](Item& i) {
         // The leading space and the capital P still count as the foreign prefix, so the hash
         // skips this field.
         i.fields.push_back({" _1P_origin", "x"});
       },
       true},
      // Parts are length-prefixed, so moving bytes between neighbours changes the hash.
      {"bytes moved between parts",
       [](Item& i) {
         // Simply joined, "u" + "p" and "up" + "" are both "up"; the length in front of each part
         // is what separates them.
         i.username = "up";
         i.password = "";
       },
       false},
  };
  for (const auto& c : cases) {
    Item it = base;
    c.edit(it);
    EXPECT_EQ(HexEncode(it.Hash()) == h, c.same) << c.name;
  }
}

// The three fields agree in everything but value, so sorting by name and section alone would leave
// their order to the input. The value has to break the tie: 2,1,3 and 3,1,2 and 2,3,1 must all
// hash alike.
TEST(Item, TiedFieldsHashAlikeInAnyOrder) {
  Item a = Base();
  a.fields = {{"pin", "2", false, "s"}, {"pin", "1", false, "s"}, {"pin", "3", false, "s"}};
  Item b = a;
  std::swap(b.fields[0], b.fields[2]);
  Item c = a;
  std::swap(c.fields[1], c.fields[2]);
  EXPECT_EQ(a.Hash(), b.Hash());
  EXPECT_EQ(a.Hash(), c.Hash());
  // The item's own order is not changed.
  EXPECT_EQ(a.fields[0].value, "2");
}

// A name is foreign when it starts with "_1p_" in either case, after leading blanks, including a
// no-break space, are skipped. A blank inside the prefix or text before it rules the name out.
TEST(Item, ForeignFields) {
  struct {
    const char* name;
    bool foreign;
  } cases[] = {
      {"_1p_x", true},  {"_1P_X", true}, {"  _1p_x", true}, {"\u00A0_1p_", true},
      {"x_1p_", false}, {"_1p", false},  {"", false},       {"_ 1p_", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsForeignFieldName(c.name), c.foreign) << c.name;

  Item it = Base();
  EXPECT_FALSE(it.HasForeignFields());
  // The two hashes differ in that the legacy one also counts foreign fields, so they agree as long
  // as an item has none.
  EXPECT_EQ(it.Hash(), it.LegacyHash());
  // Inserted between the two ordinary fields, so the filter has to skip over it and keep the order
  // of the rest.
  it.fields.insert(it.fields.begin() + 1, Field{"_1p_origin", "v", false, ""});
  EXPECT_TRUE(it.HasForeignFields());
  EXPECT_EQ(it.Hash(), Base().Hash());
  EXPECT_NE(it.Hash(), it.LegacyHash());
  ASSERT_EQ(SyncedFields(it.fields).size(), 2u);
  EXPECT_EQ(SyncedFields(it.fields)[1].name, "memo");
  ASSERT_EQ(ForeignFields(it.fields).size(), 1u);
  EXPECT_EQ(ForeignFields(it.fields)[0].name, "_1p_origin");
  EXPECT_TRUE(ForeignFields(Base().fields).empty());
}

// Tags are trimmed, blanks dropped, exact repeats merged and the rest sorted by bytes. From "b", "
// a", "a ", "B" the two forms of "a" become one, and "B" sorts ahead of "a" because capitals have
// lower byte values. Case is kept, so "B" and "b" remain two tags.
TEST(Item, NormTags) {
  struct {
    std::vector<std::string> in, want;
  } cases[] = {
      {{}, {}},
      {{" ", "\t", ""}, {}},
      {{"b", " a", "a ", "B"}, {"B", "a", "b"}},
      {{"x", "x", "x"}, {"x"}},
      {{"\u00E9", "e", "\u00C9"}, {"e", "\u00C9", "\u00E9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(NormTags(c.in), c.want);
}

// Bit 1 of the flags brings in the favourite mark and bit 2 the tags; 0 selects nothing and gives
// an empty key. The flag value is also written into the prefix.
TEST(Item, MetaKey) {
  Item a = Base();
  a.tags = {"b", "a"};
  a.favorite = true;
  EXPECT_EQ(a.MetaKey(0), "");
  EXPECT_EQ(MetaPrefix(3), "m3:");
  std::string k3 = a.MetaKey(3);
  // Three characters of prefix, then 32 hash bytes as 64 hex digits.
  ASSERT_EQ(k3.size(), 3u + 64u);
  EXPECT_EQ(k3.substr(0, 3), "m3:");

  Item b = a;
  b.tags = {" a", "b", "a", "b "};
  EXPECT_EQ(b.MetaKey(3), k3);  // order, padding and repeats make no difference
  b.favorite = false;
  EXPECT_NE(b.MetaKey(3), k3);
  EXPECT_EQ(b.MetaKey(2), a.MetaKey(2));  // flag 2 ignores the favourite mark
  b = a;
  b.tags = {"c"};
  EXPECT_EQ(b.MetaKey(1), a.MetaKey(1));  // flag 1 ignores tags
  // An item without tags feeds nothing under flag 2; the prefix still keeps keys of
  // different flag settings apart.
  Item none;
  EXPECT_EQ(none.MetaKey(2), "m2:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The key reads secret|algorithm|digits|period, with SHA1, 6 and 30 filling in for absent or empty
// settings. A bare secret loses its spaces and trailing "=" and is put in upper case, so different
// spellings of one secret compare equal.
TEST(Item, TOTPKey) {
  struct {
    const char* in;
    // With a repeated parameter the first one counts, and digits stay as text, so "06" isn't
    // reduced to "6". An hotp address is only trimmed, since it has no period to normalise. Text
    // that can't be parsed as an address, or has another scheme, is handled like a bare secret.
    const char* want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"jbakq3syrdoz7pza", "JBFHX9CSUMMI2IFV|SHA1|6|30"},
      {" JBSW Y3DP EHPK 3PXP== ", "JBFHX9CSUMMI2IFV|SHA1|6|30"},
      {"otpauth://totp/A:b?secret=JBFHX9CSUMMI2IFV", "JBFHX9CSUMMI2IFV|SHA1|6|30"},
      {"OTPAUTH://ToTp/A:b?secret=jbakq3syrdoz7pza%3D&issuer=A", "JBFHX9CSUMMI2IFV|SHA1|6|30"},
      {"otpauth://totp/x?secret=ab&secret=cd&algorithm=sha512&digits=06&period=15", "AB|SHA512|06|15"},
      {"otpauth://totp/x?algorithm=&digits=&period=", "|SHA1|6|30"},
      {"otpauth://totp/x", "|SHA1|6|30"},
      {" otpauth://hotp/x?secret=ab&counter=3 ", "otpauth://hotp/x?secret=ab&counter=3"},
      {"otpauth:totp?secret=ab", "otpauth:totp?secret=ab"},  // opaque form: no host
      {"otpauth://totp/x?secret=a b", "AB|SHA1|6|30"},
      {"otpauth://totp/%zz?secret=ab", "OTPAUTH://TOTP/%ZZ?SECRET=AB|SHA1|6|30"},  // not an address
      {"steam://ABC", "STEAM://ABC|SHA1|6|30"},
  };
  for (const auto& c : cases) EXPECT_EQ(TOTPKey(c.in), c.want) << c.in;
}

// The key is type|host|user, built for logins that have both a username and a URL; anything else
// gives an empty key. Just the first URL counts, so reordering the URLs can change this key
// although it leaves the hash alone.
TEST(Item, MatchKey) {
  struct {
    const char* type;
    const char* user;
    std::vector<std::string> urls;
    const char* want;
  } cases[] = {
      {"login", "Bob", {"https://WWW.Example.COM:8443/login"}, "login|example.com|bob"},
      {"login", " Bob ", {"https://example.com", "https://other.example"}, "login|example.com|bob"},
      {"login", "bob", {"https://other.example", "https://example.com"}, "login|other.example|bob"},
      {"login", "bob", {"WWW.Example.com/path"}, "login|example.com/path|bob"},
      {"login", "bob", {"https://[::1]:80/"}, "login|::1|bob"},
      {"login", "bob", {"https://www."}, "login||bob"},
      {"login", "bob", {"www."}, "login||bob"},
      {"login", "bob", {"https://bad host/"}, "login|https://bad host/|bob"},
      {"login", "bob", {"https://user@host.example/"}, "login|host.example|bob"},
      {"login", "\u00C9mile", {"https://\u00DCber.example"}, "login|\u00FCber.example|\u00E9mile"},
      {"login", "", {"https://example.com"}, ""},
      {"login", "bob", {}, ""},
      {"note", "bob", {"https://example.com"}, ""},
  };
  for (const auto& c : cases) {
    Item it;
    it.type = c.type;
    it.username = c.user;
    it.urls = c.urls;
    // The check for an empty list is needed because one case has no URLs, and urls[0] would then
    // read out of bounds.
    EXPECT_EQ(it.MatchKey(), c.want) << c.user << " " << (c.urls.empty() ? "" : c.urls[0]);
  }
}

TEST(Item, JSONForm) {
  Item it;
  it.ref = {"c", "v", "1"};
  it.type = "login";
  it.title = "T<&>";
  // Unset members such as username and tags are left out, but an unset time is still written, as
  // year 1. The characters <, & and > are escaped.
  EXPECT_EQ(json::Encode(it).value(),
            R"({"ref":{"connector":"c","container":"v","id":"1"},"type":"login","title":"T\u003c\u0026\u003e",)"
            R"("modified":"0001-01-01T00:00:00Z"})");
  Item full = Base();
  full.tags = {"t"};
  full.favorite = full.has_passkey = full.has_attachments = full.unsupported = full.repair = true;
  full.totp = "x";
  // Nanoseconds since 1970: 1767225600 seconds is the start of 2026, and the remaining 500000000
  // give the ".5" in the text.
  full.modified = Time{.unix_nanos = 1767225600'500000000};
  full.version = "v2";
  auto text = json::Encode(full);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"ref":{"connector":"c","container":"v","id":"1"},"type":"login","title":"Bank","username":"u",)"
            R"("password":"p","urls":["https://b.example","https://a.example"],"totp":"x","notes":"note",)"
            R"("fields":[{"name":"PIN","value":"1234","concealed":true,"section":"s"},{"name":"memo","value":"x"}],)"
            R"("tags":["t"],"favorite":true,"hasPasskey":true,"hasAttachments":true,"unsupported":true,)"
            R"("repair":true,"modified":"2026-01-01T00:00:00.5Z","version":"v2"})");
  auto back = json::Decode<Item>(*text);
  ASSERT_TRUE(back);
  // Comparing whole items means a member that is written but not read back fails here.
  EXPECT_EQ(*back, full);
  // Names match without regard to case; unknown members are ignored; a wrong type fails.
  auto loose = json::Decode<Item>(R"({"TITLE":"x","HasPasskey":true,"extra":[1]})");
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->title, "x");
  EXPECT_TRUE(loose->has_passkey);
  auto bad = json::Decode<Item>(R"({"urls":"https://x"})");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), IsError(json::ErrType));
}

TEST(Config, JSONForm) {
  Config cfg;
  // Empty lists are written as null, not [], and a zero poll interval is left out.
  EXPECT_EQ(json::Encode(cfg).value(), R"({"connectors":null,"rules":null})");
  cfg.connectors.push_back({.id = "op", .kind = "1password", .op_auth = "desktop"});
  Rule r{.id = "r1", .name = "R", .source = {"op", "v"}, .target = {"kp", "g"}, .mode = "mirror"};
  cfg.rules.push_back(r);
  // The first push_back stored a copy, so these edits affect the second rule alone. The first then
  // shows the short form, where enabled is written even when false while filter and the delete
  // settings are omitted.
  r.id = "r2";
  r.filter = Filter{.types = {"login"}};
  r.enabled = true;
  r.delete_propagation = true;
  r.delete_action = "trash";
  cfg.rules.push_back(r);
  cfg.poll_seconds = 60;
  auto text = json::Encode(cfg);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"connectors":[{"id":"op","kind":"1password","label":"","opAuth":"desktop"}],"rules":[)"
                   R"({"id":"r1","name":"R","source":{"connector":"op","container":"v"},"target":{"connector":"kp",)"
                   R"("container":"g"},"mode":"mirror","enabled":false},)"
                   R"({"id":"r2","name":"R","source":{"connector":"op","container":"v"},"target":{"connector":"kp",)"
                   R"("container":"g"},"mode":"mirror","filter":{"types":["login"]},"enabled":true,)"
                   R"("deletePropagation":true,"deleteAction":"trash"}],"pollSeconds":60})");
  auto back = json::Decode<Config>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, cfg);
  EXPECT_TRUE(ValidDeleteAction("archive"));
  EXPECT_TRUE(ValidDeleteAction("trash"));
  // An empty action is not valid, although a rule may leave it unset, and matching is
  // case-sensitive.
  EXPECT_FALSE(ValidDeleteAction(""));
  EXPECT_FALSE(ValidDeleteAction("Trash"));
}

}  // namespace
}  // namespace vn::pw::model
