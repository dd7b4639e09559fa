// The item mapping over SDK items written as the SDK's JSON. Ids of new fields and sections come
// from a counting random source, so "$1", "$2", ... in an expected item stand for the first,
// second, ... new id.
#include "pw/connector/onepassword/sdk_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "pw/connector/onepassword/mapping.h"
#include "support/error_matchers.h"

namespace vn::pw::onepassword {
namespace {

using vn::testing::IsError;

// There are 32 letters, so five bits pick one: index 0 is 'a', 25 is 'z', 26 is '2' and 31 is '7'.
// Id and the NewID test both depend on this order.
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";

// The k-th Fill (from 1) writes k into every byte, so the k-th new id is 26 times the k-th
// letter of the id alphabet.
class CountingRandom : public RandomSource {
 public:
  // The numbering holds only while a new id is drawn with a single Fill. An id put together from
  // two Fills would mix two letters and match no "$k", and an extra draw would shift the number of
  // each id after it.
  void Fill(std::span<uint8_t> out) override {
    // Counted up before writing, so the first id is made of 'b' (index 1) and not of 'a'.
    n_++;
    for (uint8_t& b : out) b = static_cast<uint8_t>(n_);
  }

 private:
  // Belongs to one object, so a test case that makes its own source starts again at "$1".
  int n_ = 0;
};

// The mask keeps the low five bits, as NewID does with a random byte. Id(1) is 26 times 'b', Id(6)
// is 26 times 'g', and Id(33) would be the same as Id(1).
std::string Id(int k) { return std::string(26, kAlphabet[k & 31]); }

// Replaces "$k" by the k-th new id.
std::string Ids(std::string s) {
  // Single digits only: in "$10" the "$1" would be replaced and the 0 left behind. The cases below
  // go up to "$6".
  for (int k = 9; k >= 1; k--) {
    std::string from = "$" + std::to_string(k);
    // Replaces every occurrence, so a new section's id and the sectionId of a field in it can
    // share one placeholder. The search starts over each time and still ends, because an id
    // contains no "$".
    for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), Id(k));
  }
  return s;
}

// Decodes a T after putting in the new ids. Malformed JSON in a case fails the test but yields an
// empty T and carries on: the ASSERT macros return without a value and can't be used in a function
// that returns one.
template <class T>
T Parse(std::string_view json) {
  auto v = json::Decode<T>(Ids(std::string(json)));
  // The streamed part is evaluated only when the check fails, so error() isn't asked of a decoded
  // value.
  EXPECT_TRUE(v) << v.error().Message() << "\n" << json;
  return v ? *v : T{};
}

// Serves failure messages only; the tests compare the values themselves. A value that can't be
// encoded shows as "?" so the mismatch is still reported.
template <class T>
std::string Show(const T& v) {
  return json::Encode(v).value_or("?");
}

// Shorthands for the two sides of the mapping. Both go through Parse, so "$k" works in either kind
// of item.
sdk::Item SDK(std::string_view json) { return Parse<sdk::Item>(json); }
model::Item Model(std::string_view json) { return Parse<model::Item>(json); }

// Writes one letter for each field, in field order, so a whole classification compares as a short
// string such as "UC".
std::string Roles(const std::vector<Role>& roles) {
  std::string s;
  // The enum's value is the index into the letters, so a change to the order of Role needs the
  // same change here. No case below expects an 'N'.
  for (Role r : roles) s.push_back("CUPTNS"[static_cast<int>(r)]);
  return s;
}

// The role of a field depends on the fields before it and on the item's category, not on the field
// alone. That is why each case classifies a whole item and checks the roles of all its fields at
// once.
TEST(Mapping, Classify) {
  struct Case {
    const char* name;
    const char* item;
    const char* roles;  // C custom, U username, P password, T one-time password, S skipped
  };
  // A role is taken once, and later candidates turn custom: two "username" ids give "UC". A
  // skipped field takes no role: in "SSSU" the third field has the id "username" but an
  // unsupported type, so the fourth one becomes the username. In "TCC" the second Totp field comes
  // too late, and a SecureNote has no username role to give. "passwordſ" stays custom because it
  // folds to "passwords", with one letter too many.
  const Case cases[] = {
      {"two username ids: the first wins",
       R"({"category":"Login","fields":[{"id":"username","title":"a","fieldType":"Text","value":"1"},
           {"id":"username","title":"b","fieldType":"Text","value":"2"}]})",
       "UC"},
      {"username in a named section is custom",
       R"({"category":"Login","fields":[{"id":"username","title":"username","sectionId":"s","fieldType":"Text","value":"1"}]})",
       "C"},
      {"an empty section id is no section",
       R"({"category":"Login","fields":[{"id":"username","title":"u","sectionId":"","fieldType":"Text","value":"1"}]})",
       "U"},
      {"Password items have no username",
       R"({"category":"Password","fields":[{"id":"username","title":"username","fieldType":"Text","value":"1"},
           {"id":"password","title":"password","fieldType":"Concealed","value":"2"}]})",
       "CP"},
      {"titles in any case with the right type",
       R"({"category":"Login","fields":[{"id":"a","title":"USERNAME","fieldType":"Email","value":"1"},
           {"id":"b","title":"Password","fieldType":"Concealed","value":"2"}]})",
       "UP"},
      {"titles with the wrong type",
       R"({"category":"Login","fields":[{"id":"a","title":"username","fieldType":"Concealed","value":"1"},
           {"id":"b","title":"password","fieldType":"Text","value":"2"}]})",
       "CC"},
      {"long s folds to s",
       R"({"category":"Login","fields":[{"id":"a","title":"uſername","fieldType":"Text","value":"1"},
           {"id":"b","title":"paſſword","fieldType":"Concealed","value":"2"}]})",
       "UP"},
      {"other look-alikes don't fold",
       R"({"category":"Login","fields":[{"id":"a","title":"uſernamé","fieldType":"Text","value":"1"},
           {"id":"b","title":"passwordſ","fieldType":"Concealed","value":"2"}]})",
       "CC"},
      {"passkeys and unsupported fields are skipped",
       R"({"category":"Login","fields":[{"id":"PassKey1","title":"x","fieldType":"Text","value":"1"},
           {"id":"a","title":"My PASSKEY","fieldType":"Text","value":"2"},
           {"id":"username","title":"username","fieldType":"Unsupported","value":""},
           {"id":"username","title":"username","fieldType":"Text","value":"3"}]})",
       "SSSU"},
      {"the first one-time password wins",
       R"({"category":"SecureNote","fields":[{"id":"t1","title":"a","fieldType":"Totp","value":"x"},
           {"id":"t2","title":"b","fieldType":"Totp","value":"y"},
           {"id":"username","title":"username","fieldType":"Text","value":"3"}]})",
       "TCC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Roles(Classify(SDK(c.item))), c.roles);
  }
}

// A passkey and an unsupported part are reported separately, so an item can have neither, one or
// both.
TEST(Mapping, ReadOnlyFlags) {
  struct Case {
    const char* item;
    ReadOnly want;
  };
  // The wanted flags are positional: passkey first, unsupported second. An unsupported field
  // recognised as a passkey sets only the first flag. The second takes another unsupported field
  // or an unsupported category, and a passkey field sets the first even when its type is plain
  // Text.
  const Case cases[] = {
      {R"({"category":"Login"})", {false, false}},
      {R"({"category":"Login","fields":[{"id":"passkey","title":"","fieldType":"Unsupported","value":""}]})",
       {true, false}},
      {R"({"category":"Login","fields":[{"id":"x","title":"","fieldType":"Unsupported","value":""}]})", {false, true}},
      {R"({"category":"Unsupported"})", {false, true}},
      {R"({"category":"Login","fields":[{"id":"a","title":"passkey","fieldType":"Text","value":""},
           {"id":"x","title":"","fieldType":"Unsupported","value":""}]})",
       {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(ReadOnlyFlags(SDK(c.item)), c.want);
  }
  // The title only has to contain the word, in any case: "Passkey 2" counts although neither the
  // id nor the whole title is "passkey".
  EXPECT_TRUE(IsPasskeyField(SDK(R"({"fields":[{"id":"a","title":"Passkey 2","fieldType":"Text"}]})").fields[0]));
}

// Text that already is an otpauth address is trimmed and otherwise left alone, even in capitals.
// Other text that isn't blank is taken as a bare secret and wrapped into an address.
TEST(Mapping, TOTPURI) {
  struct Case {
    std::string in, want;
  };
  // A bare secret loses its spaces, hyphens and trailing "=" and is upper-cased, then
  // percent-encoded. So "ab=c=" drops the last "=" but keeps the inner one as %3D, giving AB%3DC,
  // and "a+b/c" becomes A%2BB%2FC. Blank input stays empty instead of becoming an address without
  // a secret.
  const Case cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"  otpauth://totp/x?secret=abc  ", "otpauth://totp/x?secret=abc"},
      {"OTPAUTH://TOTP/X", "OTPAUTH://TOTP/X"},
      {"jbsw y3dp-ehpk 3pxp==", "otpauth://totp/Vantrel?secret=JBFHX9CSUMMI2IFV"},
      {"a+b/c", "otpauth://totp/Vantrel?secret=A%2BB%2FC"},
      {"ab=c=", "otpauth://totp/Vantrel?secret=AB%3DC"},
  };
  for (const Case& c : cases) EXPECT_EQ(TOTPURI(c.in), c.want) << c.in;
}

// Each of the 26 random bytes gives one letter through its low five bits. Since 256 is a multiple
// of 32, every letter is equally likely and no byte has to be rejected.
TEST(Mapping, NewID) {
  Bytes b(26);
  // 0xE0 sets the top three bits and i stays below 32, so byte i selects letter i: 0xE0 gives 'a'
  // and 0xF9 gives 'z'.
  for (size_t i = 0; i < 26; i++) b[i] = static_cast<uint8_t>(0xE0 | i);  // high bits are ignored
  FixedRandom rng(b);
  EXPECT_EQ(NewID(rng), "abcdefghijklmnopqrstuvwxyz");
  // The other end of the alphabet: 0xFF & 31 is 31, the index of '7'.
  FixedRandom high(Bytes(26, 0xFF));
  EXPECT_EQ(NewID(high), std::string(26, '7'));
  // With 26 letters of five bits each, two equal ids from a working random source are not a
  // practical concern, so the EXPECT_NE below is not flaky.
  std::string a = NewID(SystemRandom()), c = NewID(SystemRandom());
  EXPECT_EQ(a.size(), 26u);
  EXPECT_NE(a, c);
  // npos means that no character lies outside the alphabet.
  EXPECT_EQ(a.find_first_not_of(kAlphabet), std::string::npos);
}

// Covers what is carried over, what is only flagged, and what is lost on the way to the model. The
// losses matter because ApplyUpdate later has to restore them from the stored item.
TEST(Mapping, ToModel) {
  struct Case {
    const char* name;
    const char* item;
    const char* want;  // model item JSON
  };
  // In the full login, the website without an address is dropped and labels are not carried. The
  // first Totp field becomes totp; the second, "backup code", is an ordinary concealed field.
  // SshKey and CreditCardNumber values are concealed too, Email and Url values are not. A section
  // id that the item doesn't list, "gone", leaves the field without a section. In the smaller
  // items a missing updatedAt becomes the zero time and a missing version "0".
  const Case cases[] = {
      {"a full login",
       R"({"id":"i1","title":"Bank","category":"Login","vaultId":"v1","version":7,
           "updatedAt":"2026-02-03T04:05:06Z","notes":"note","tags":["b","a"],
           "websites":[{"url":"https://a.example","label":"x","autofillBehavior":"Never"},
                       {"url":"","label":"blank","autofillBehavior":"AnywhereOnWebsite"},
                       {"url":"https://b.example","label":"website","autofillBehavior":"AnywhereOnWebsite"}],
           "sections":[{"id":"s1","title":"Extra"},{"id":"add more","title":""}],
           "fields":[{"id":"username","title":"username","fieldType":"Text","value":"alice"},
                     {"id":"password","title":"password","fieldType":"Concealed","value":"pw"},
                     {"id":"onetimepassword","title":"one-time password","sectionId":"add more","fieldType":"Totp","value":"jbsw y3dp"},
                     {"id":"f1","title":"PIN","sectionId":"s1","fieldType":"Concealed","value":"1234"},
                     {"id":"f2","title":"mail","sectionId":"s1","fieldType":"Email","value":"a@b"},
                     {"id":"f3","title":"key","fieldType":"SshKey","value":"k"},
                     {"id":"f4","title":"card","fieldType":"CreditCardNumber","value":"4111"},
                     {"id":"f5","title":"backup code","fieldType":"Totp","value":"otpauth://totp/y"},
                     {"id":"f6","title":"lost","sectionId":"gone","fieldType":"Url","value":"https://c"}]})",
       R"({"ref":{"connector":"op","container":"v1","id":"i1"},"type":"login","title":"Bank","username":"alice",
           "password":"pw","urls":["https://a.example","https://b.example"],
           "totp":"otpauth://totp/Vantrel?secret=JBSWY3DP","notes":"note",
           "fields":[{"name":"PIN","value":"1234","concealed":true,"section":"Extra"},
                     {"name":"mail","value":"a@b","section":"Extra"},
                     {"name":"key","value":"k","concealed":true},
                     {"name":"card","value":"4111","concealed":true},
                     {"name":"backup code","value":"otpauth://totp/y","concealed":true},
                     {"name":"lost","value":"https://c"}],
           "tags":["b","a"],"modified":"2026-02-03T04:05:06Z","version":"7"})"},
      {"a Password item has no username",
       R"({"id":"i2","title":"p","category":"Password","vaultId":"v1",
           "fields":[{"id":"username","title":"username","fieldType":"Text","value":"u"},
                     {"id":"password","title":"password","fieldType":"Concealed","value":"p"}]})",
       R"({"ref":{"connector":"op","container":"v1","id":"i2"},"type":"login","title":"p","password":"p",
           "fields":[{"name":"username","value":"u"}],"modified":"0001-01-01T00:00:00Z","version":"0"})"},
      {"a document is other and has attachments",
       R"({"id":"i3","title":"scan","category":"Document","vaultId":"v1","document":{"name":"a.pdf","id":"d","size":3}})",
       R"({"ref":{"connector":"op","container":"v1","id":"i3"},"type":"other","title":"scan","hasAttachments":true,
           "modified":"0001-01-01T00:00:00Z","version":"0"})"},
      {"files, passkeys and unsupported fields are flagged, not carried",
       R"({"id":"i4","title":"t","category":"SecureNote","vaultId":"v1",
           "files":[{"attributes":{"name":"f","id":"f1","size":1},"sectionId":"s","fieldId":"x"}],
           "fields":[{"id":"passkey","title":"Passkey","fieldType":"Unsupported","value":""},
                     {"id":"u","title":"odd","fieldType":"Unsupported","value":"?"}]})",
       R"({"ref":{"connector":"op","container":"v1","id":"i4"},"type":"note","title":"t","hasPasskey":true,
           "hasAttachments":true,"unsupported":true,"modified":"0001-01-01T00:00:00Z","version":"0"})"},
      {"an odd category is other", R"({"id":"i5","title":"r","category":"Router","vaultId":"v1"})",
       R"({"ref":{"connector":"op","container":"v1","id":"i5"},"type":"other","title":"r",
           "modified":"0001-01-01T00:00:00Z","version":"0"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The connector's name comes from the caller, since an SDK item doesn't hold one; it ends up
    // in the ref.
    model::Item got = ToModel("op", SDK(c.item));
    model::Item want = Model(c.want);
    // Structs are compared, not text, so the order of keys in the expected JSON doesn't matter.
    EXPECT_EQ(got, want) << Show(got) << "\n" << Show(want);
  }
}

// Checks the parameters field by field, including the order in which new ids are drawn, and then
// the types that can't be created.
TEST(Mapping, CreateParams) {
  struct Case {
    const char* name;
    const char* model;
    const char* want;  // create parameters JSON
  };
  // The login's template fields have fixed ids, are there even when empty, and draw nothing; a
  // repeated address is kept twice. The card has no such fields, so its username and password draw
  // $1 and $2 and go to "add more". The one-time password has a fixed id again. "code" becomes a
  // Totp field because its value is an otpauth address. Section "S" is made when its first field
  // needs it, so it draws $4 just before "pin" draws $5.
  const Case cases[] = {
      {"a login always has both template fields", R"({"type":"login","title":"L","urls":["https://a","https://a"]})",
       R"({"category":"Login","vaultId":"v1","title":"L",
           "fields":[{"id":"username","title":"username","fieldType":"Text","value":""},
                     {"id":"password","title":"password","fieldType":"Concealed","value":""}],
           "sections":[],"tags":[],
           "websites":[{"url":"https://a","label":"website","autofillBehavior":"AnywhereOnWebsite"},
                       {"url":"https://a","label":"website","autofillBehavior":"AnywhereOnWebsite"}]})"},
      {"a card's username and password go to the default section",
       R"({"type":"card","title":"C","username":"u","password":"p","notes":"n","tags":["t"],
           "totp":"otpauth://totp/x",
           "fields":[{"name":"code","value":"otpauth://totp/y"},{"name":"pin","value":"1","concealed":true,"section":"S"},
                     {"name":"other","value":"2"}]})",
       R"({"category":"CreditCard","vaultId":"v1","title":"C","notes":"n","tags":["t"],"websites":[],
           "sections":[{"id":"add more","title":""},{"id":"$4","title":"S"}],
           "fields":[{"id":"$1","title":"username","sectionId":"add more","fieldType":"Text","value":"u"},
                     {"id":"$2","title":"password","sectionId":"add more","fieldType":"Concealed","value":"p"},
                     {"id":"onetimepassword","title":"one-time password","sectionId":"add more","fieldType":"Totp","value":"otpauth://totp/x"},
                     {"id":"$3","title":"code","sectionId":"add more","fieldType":"Totp","value":"otpauth://totp/y"},
                     {"id":"$5","title":"pin","sectionId":"$4","fieldType":"Concealed","value":"1"},
                     {"id":"$6","title":"other","sectionId":"add more","fieldType":"Text","value":"2"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new source for each case, or the second case would not begin at "$1".
    CountingRandom rng;
    auto got = CreateParams("v1", Model(c.model), rng);
    // An ASSERT, because *got is read below and there would be no value to read after an error.
    ASSERT_TRUE(got) << got.error().Message();
    auto want = Parse<sdk::ItemCreateParams>(c.want);
    EXPECT_EQ(*got, want) << Show(*got) << "\n" << Show(want);
  }
  // "other" is a type ToModel itself produces, so such an item can be read but not created. The
  // empty and the unknown type are refused in the same way.
  for (const char* type : {"other", "", "wifi"}) {
    model::Item m;
    m.type = type;
    // No random source is passed here; a refused type yields no ids to compare.
    auto got = CreateParams("v1", m);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), IsError(model::ErrReadOnly));
    // The type is quoted with %q, so the empty one still shows as "". The text of the read-only
    // error follows it.
    EXPECT_EQ(got.error().Message(), Sprintf("1password: cannot create item of type %q: connector is read-only", type));
  }
}

// The stored item most update cases start from.
constexpr const char* kStored = R"({"id":"i1","title":"Old","category":"Login","vaultId":"v1","version":3,
  "notes":"old notes","tags":["x"],
  "websites":[{"url":"https://a","label":"home","autofillBehavior":"Never"},
              {"url":"https://b","label":"first b","autofillBehavior":"Never"},
              {"url":"https://b","label":"last b","autofillBehavior":"ExactDomain"}],
  "sections":[{"id":"s1","title":"Extra"},{"id":"s2","title":"Unknown to the model"}],
  "fields":[{"id":"username","title":"username","fieldType":"Text","value":"alice"},
            {"id":"password","title":"password","fieldType":"Concealed","value":"pw"},
            {"id":"pk","title":"passkey","fieldType":"Unsupported","value":"","details":{"content":{"x":1}}},
            {"id":"onetimepassword","title":"one-time password","sectionId":"s1","fieldType":"Totp","value":"jbsw y3dp"},
            {"id":"d1","title":"dup","sectionId":"s1","fieldType":"Text","value":"1"},
            {"id":"d2","title":"dup","sectionId":"s1","fieldType":"Text","value":"2"},
            {"id":"top","title":"plain","fieldType":"Text","value":"p"},
            {"id":"mail","title":"mail","fieldType":"Email","value":"a@b"},
            {"id":"sec","title":"secret","fieldType":"Concealed","value":"c"}],
  "files":[{"attributes":{"name":"f.txt","id":"f1","size":4},"sectionId":"s2","fieldId":"ff"}]})";

// A model field is matched to a stored one by title and section, and stored fields with the same
// key are used up in order. Matched fields keep their id and place, and new ones go to the end.
// Whatever the model can't express, such as passkeys, files, website labels and unused sections,
// has to come from the stored item.
TEST(Mapping, ApplyUpdate) {
  struct Case {
    const char* name;
    const char* cur;
    const char* model;
    const char* want;  // the item written back
  };
  // In the first case three "dup" fields meet two stored ones: "1" goes to d1, "two" to d2, and
  // "3" becomes the new field $1. The concealed flag switches between Text and Concealed but
  // leaves Email alone. In the second case the section "Moved" is new, so it draws $1 before its
  // field draws $2, and the old dups in "Extra" go. A one-time password is compared in its
  // normalised form: "jbsw y3dp" already means the address in the model, so the stored spelling
  // stays.
  const Case cases[] = {
      {"what the model doesn't know survives; websites follow the model", kStored,
       R"({"type":"login","title":"New","username":"bob","password":"pw2","notes":"",
           "urls":["https://c","https://b","https://a","https://a"],"totp":"otpauth://totp/Vantrel?secret=JBSWY3DP",
           "fields":[{"name":"dup","value":"1","section":"Extra"},{"name":"dup","value":"two","section":"Extra"},
                     {"name":"dup","value":"3","section":"Extra"},{"name":"plain","value":"p","concealed":true},
                     {"name":"mail","value":"a@b","concealed":true},{"name":"secret","value":"c"}]})",
       R"({"id":"i1","title":"New","category":"Login","vaultId":"v1","version":3,"notes":"","tags":[],
           "websites":[{"url":"https://c","label":"website","autofillBehavior":"AnywhereOnWebsite"},
                       {"url":"https://b","label":"last b","autofillBehavior":"ExactDomain"},
                       {"url":"https://a","label":"home","autofillBehavior":"Never"},
                       {"url":"https://a","label":"home","autofillBehavior":"Never"}],
           "sections":[{"id":"s1","title":"Extra"},{"id":"s2","title":"Unknown to the model"}],
           "fields":[{"id":"username","title":"username","fieldType":"Text","value":"bob"},
                     {"id":"password","title":"password","fieldType":"Concealed","value":"pw2"},
                     {"id":"pk","title":"passkey","fieldType":"Unsupported","value":"","details":{"content":{"x":1}}},
                     {"id":"onetimepassword","title":"one-time password","sectionId":"s1","fieldType":"Totp","value":"jbsw y3dp"},
                     {"id":"d1","title":"dup","sectionId":"s1","fieldType":"Text","value":"1"},
                     {"id":"d2","title":"dup","sectionId":"s1","fieldType":"Text","value":"two"},
                     {"id":"top","title":"plain","fieldType":"Concealed","value":"p"},
                     {"id":"mail","title":"mail","fieldType":"Email","value":"a@b"},
                     {"id":"sec","title":"secret","fieldType":"Text","value":"c"},
                     {"id":"$1","title":"dup","sectionId":"s1","fieldType":"Text","value":"3"}],
           "files":[{"attributes":{"name":"f.txt","id":"f1","size":4},"sectionId":"s2","fieldId":"ff"}]})"},
      {"fields the model dropped: removed in a section, emptied without; totp removed", kStored,
       R"({"type":"login","title":"Old","username":"alice","password":"pw","notes":"old notes","tags":["x"],
           "urls":["https://a"],"fields":[{"name":"dup","value":"1","section":"Moved"}]})",
       R"({"id":"i1","title":"Old","category":"Login","vaultId":"v1","version":3,"notes":"old notes","tags":["x"],
           "websites":[{"url":"https://a","label":"home","autofillBehavior":"Never"}],
           "sections":[{"id":"s1","title":"Extra"},{"id":"s2","title":"Unknown to the model"},{"id":"$1","title":"Moved"}],
           "fields":[{"id":"username","title":"username","fieldType":"Text","value":"alice"},
                     {"id":"password","title":"password","fieldType":"Concealed","value":"pw"},
                     {"id":"pk","title":"passkey","fieldType":"Unsupported","value":"","details":{"content":{"x":1}}},
                     {"id":"top","title":"plain","fieldType":"Text","value":""},
                     {"id":"mail","title":"mail","fieldType":"Email","value":""},
                     {"id":"sec","title":"secret","fieldType":"Concealed","value":""},
                     {"id":"$2","title":"dup","sectionId":"$1","fieldType":"Text","value":"1"}],
           "files":[{"attributes":{"name":"f.txt","id":"f1","size":4},"sectionId":"s2","fieldId":"ff"}]})"},
      {"a username in a section stays custom; a top-level one is added",
       R"({"id":"i2","title":"t","category":"Login","vaultId":"v1",
           "sections":[{"id":"s","title":"S"}],
           "fields":[{"id":"username","title":"username","sectionId":"s","fieldType":"Text","value":"old"}]})",
       R"({"type":"login","title":"t","username":"bob","password":"p","totp":"otpauth://totp/z",
           "fields":[{"name":"username","value":"old","section":"S"}]})",
       R"({"id":"i2","title":"t","category":"Login","vaultId":"v1","tags":[],
           "sections":[{"id":"s","title":"S"},{"id":"add more","title":""}],
           "fields":[{"id":"username","title":"username","sectionId":"s","fieldType":"Text","value":"old"},
                     {"id":"username","title":"username","fieldType":"Text","value":"bob"},
                     {"id":"password","title":"password","fieldType":"Concealed","value":"p"},
                     {"id":"onetimepassword","title":"one-time password","sectionId":"add more","fieldType":"Totp","value":"otpauth://totp/z"}]})"},
      {"a Password item never gets a username",
       R"({"id":"i3","title":"t","category":"Password","vaultId":"v1",
           "fields":[{"id":"password","title":"password","fieldType":"Concealed","value":"old"}]})",
       R"({"type":"login","title":"t","username":"bob","password":"new"})",
       R"({"id":"i3","title":"t","category":"Password","vaultId":"v1","tags":[],
           "fields":[{"id":"password","title":"password","fieldType":"Concealed","value":"new"}]})"},
      {"a changed one-time password is written; a later Totp field is custom",
       R"({"id":"i4","title":"t","category":"SecureNote","vaultId":"v1",
           "fields":[{"id":"t1","title":"a","fieldType":"Totp","value":"aaaa"},
                     {"id":"t2","title":"b","fieldType":"Totp","value":"bbbb"}]})",
       R"({"type":"note","title":"t","totp":"otpauth://totp/new",
           "fields":[{"name":"b","value":"otpauth://totp/Vantrel?secret=BBBB","concealed":true}]})",
       R"({"id":"i4","title":"t","category":"SecureNote","vaultId":"v1","tags":[],
           "fields":[{"id":"t1","title":"a","fieldType":"Totp","value":"otpauth://totp/new"},
                     {"id":"t2","title":"b","fieldType":"Totp","value":"bbbb"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sdk::Item cur = SDK(c.cur);
    // Taken before the call, so that the last check can tell whether ApplyUpdate altered its input
    // instead of a copy.
    const sdk::Item before = cur;
    // Starts the numbering over: the "$1" of the first case and that of the second are separate
    // draws.
    CountingRandom rng;
    sdk::Item got = ApplyUpdate(cur, Model(c.model), rng);
    sdk::Item want = SDK(c.want);
    // Equality includes the order of fields, sections and websites, so a field put in the wrong
    // place fails as well as a wrong value.
    EXPECT_EQ(got, want) << Show(got) << "\n" << Show(want);
    EXPECT_EQ(cur, before) << "the cached item changed";
  }
}

// Reading an item and writing the model item back changes nothing: passkeys, unsupported
// fields, files, the document, sections the model doesn't know and the field order survive.
TEST(Mapping, RoundTripsKeepTheItem) {
  // The second item is full of things the model flattens: a section with an empty title, a field
  // in a section that isn't listed, and a Totp field outside any section. In the model none of
  // these has a section name, yet each must get its own sectionId back.
  const char* items[] = {
      kStored,
      R"({"id":"d","title":"scan","category":"CreditCard","vaultId":"v1","tags":[],
          "document":{"name":"a.pdf","id":"doc","size":3},
          "sections":[{"id":"z","title":""},{"id":"y","title":"Y"}],
          "fields":[{"id":"u","title":"odd","sectionId":"y","fieldType":"Unsupported","value":"?"},
                    {"id":"n","title":"number","sectionId":"z","fieldType":"CreditCardNumber","value":"4111"},
                    {"id":"m","title":"month","sectionId":"nowhere","fieldType":"MonthYear","value":"202612"},
                    {"id":"o","title":"code","fieldType":"Totp","value":"otpauth://totp/q"}]})",
  };
  for (const char* json : items) {
    // Not const, because a website may have to be removed before the trip; the second item has
    // none and stays whole.
    sdk::Item cur = SDK(json);
    // Of two websites with one address the last is reused for both; keep one.
    std::erase_if(cur.websites, [](const sdk::Website& w) { return w.label == "first b"; });
    // Runs with the default random source. A field that failed to match its stored one would be
    // added under a random id, and the comparison would catch it.
    sdk::Item got = ApplyUpdate(cur, ToModel("op", cur));
    EXPECT_EQ(got, cur) << Show(got);
  }
}

}  // namespace
}  // namespace vn::pw::onepassword
