// The item mapping both ways: bw's JSON items read leniently, written back keeping what the
// model doesn't carry.
#include "pw/connector/bitwarden/mapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pw/model/url.h"

namespace vn::pw::bitwarden {
namespace {

using ::testing::ElementsAre;

// Parses JSON written in a test. It returns a value, so it can't use a fatal ASSERT: bad text is
// recorded as a failure and a null value is returned, which lets the calling expression finish.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) ADD_FAILURE() << "bad JSON in test: " << text;
  return v ? *v : json::Value();
}

// The full reading path: text to JSON, JSON to cipher, cipher to model item. The container is the
// caller's choice and isn't taken from the cipher's collectionIds.
model::Item Read(std::string_view cipher, std::string_view container = "personal") {
  return ToItem(ReadCipher(J(cipher)), "bw-1", container);
}

// Objects compared as JSON values with member order ignored (at every depth).
json::Value Sorted(json::Value v) {
  if (v.is_array()) {
    for (auto& it : v.items()) it = Sorted(it);
  } else if (v.is_object()) {
    auto& m = v.members();
    for (auto& member : m) member.value = Sorted(member.value);
    std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  }
  return v;
}

TEST(Mapping, OneTimePasswords) {
  struct Case {
    std::string totp, name, want;
  };
  // A bare secret loses its spaces, dashes and trailing "=" and is upper-cased: "jbsw y3dp-ehpk
  // 3pxp==" gives JBFHX9CSUMMI2IFV, with the item's name as label, or "Bitwarden" when the name is
  // empty. Text that is already an otpauth address is just trimmed, a steam one is kept, and an
  // empty one stays empty.
  const std::vector<Case> cases = {
      {"jbsw y3dp-ehpk 3pxp==", "Mail", "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV"},
      {"  otpauth://totp/x?secret=AB  ", "Mail", "otpauth://totp/x?secret=AB"},
      {"steam://ABCDE", "Game", "steam://ABCDE"},
      {"", "Mail", ""},
      {"abc", "", "otpauth://totp/Bitwarden?secret=ABC"},
      {"a+b/c", "Me & you: 100%@x", "otpauth://totp/Me%20&%20you:%20100%25@x?secret=A%2BB%2FC"},
      {"a b", "caf\xc3\xa9", "otpauth://totp/caf%C3%A9?secret=AB"},
  };
  // Label and secret are escaped by different rules: in the label "&", ":" and "@" stay as they
  // are and "%" becomes %25, while in the secret "+" becomes %2B and "/" becomes %2F.
  for (const Case& c : cases) EXPECT_EQ(ToOTPAuth(c.totp, c.name), c.want) << c.totp << " / " << c.name;
  // The query component writes a space as "+".
  EXPECT_EQ(model::EscapeQueryComponent("a b"), "a+b");
}

TEST(Mapping, FieldNamesAndTags) {
  // The split is at the first ": ", colon and space together, and needs a section in front of it.
  // So "a: b: c" gives "a" and "b: c", while ": Reference" and "a:b" stay whole names without a
  // section.
  EXPECT_EQ(SplitFieldName("Account: Reference"), (std::pair<std::string, std::string>{"Account", "Reference"}));
  EXPECT_EQ(SplitFieldName(": Reference"), (std::pair<std::string, std::string>{"", ": Reference"}));
  EXPECT_EQ(SplitFieldName("a:b"), (std::pair<std::string, std::string>{"", "a:b"}));
  EXPECT_EQ(SplitFieldName("a: b: c"), (std::pair<std::string, std::string>{"a", "b: c"}));
  // Tags are trimmed, sorted and freed of duplicates and blanks. They are joined with ", " unless
  // one of them holds a comma, as "a,c" does here; then a newline separates them, so that the
  // comma isn't taken for a separator.
  EXPECT_EQ(FormatTags({"b", "a,c", " a "}), "a\na,c\nb");
  EXPECT_EQ(FormatTags({"work", "home", "work"}), "home, work");
  EXPECT_EQ(FormatTags({" ", ""}), "");
  // The reverse choice: text with a newline is split at newlines only, which keeps "a,c" in one
  // piece, and other text at commas. A newline at the end adds no empty tag.
  EXPECT_THAT(ParseTags("x, y"), ElementsAre("x", "y"));
  EXPECT_THAT(ParseTags("a,c\nb\n"), ElementsAre("a,c", "b"));
  EXPECT_TRUE(ParseTags("").empty());
}

TEST(Mapping, ReadsLoginsLeniently) {
  model::Item it = Read(R"({
    "ID": "c1", "OrganizationId": null, "type": 1.0, "name": "Mail", "notes": null, "favorite": true,
    "login": {"username": "me", "password": null, "totp": "jbsw y3dp",
              "uris": [{"uri": "https://a.example", "match": 3}, {"uri": null}, {"uri": ""}, {"match": 1},
                       {"uri": "https://b.example"}],
              "fido2Credentials": []},
    "fields": [
      {"name": "Account: Reference", "value": "r1", "type": 1},
      {"name": ": Odd", "value": "o", "type": 0},
      {"name": "1Password tags", "value": "x, y", "type": 0},
      {"name": "1Password tags", "value": "second", "type": 0},
      {"name": "Flag", "value": " TRUE ", "type": 2.0},
      {"name": "Other", "value": "maybe", "type": 2},
      {"name": null, "value": null, "type": 0}
    ],
    "attachments": [{"id": "a"}],
    "revisionDate": "2026-03-01T10:00:00.123Z", "deletedDate": null, "archivedDate": null,
    "unknownMember": {"kept": true}
  })");
  // Found although the JSON spells the member "ID": member names are matched without regard to
  // case. The type, written 1.0, likewise counts as 1.
  EXPECT_EQ(it.ref, (model::ItemRef{"bw-1", "personal", "c1"}));
  EXPECT_EQ(it.type, "login");
  EXPECT_EQ(it.title, "Mail");
  EXPECT_TRUE(it.favorite);
  EXPECT_EQ(it.username, "me");
  EXPECT_EQ(it.password, "");
  EXPECT_EQ(it.totp, "otpauth://totp/Mail?secret=JBSWY3DP");
  // Entries whose address is null, empty or absent are dropped, leaving two of the five.
  EXPECT_THAT(it.urls, ElementsAre("https://a.example", "https://b.example"));
  EXPECT_THAT(it.tags, ElementsAre("x", "y"));
  // The first "1Password tags" field became the tags, so just the second shows up as a field. A
  // boolean is normalised: " TRUE " reads as "true" and "maybe" as "false". Null names and values
  // read as empty text.
  EXPECT_THAT(it.fields,
              ElementsAre(model::Field{"Reference", "r1", true, "Account"}, model::Field{": Odd", "o", false, ""},
                          model::Field{"1Password tags", "second", false, ""}, model::Field{"Flag", "true", false, ""},
                          model::Field{"Other", "false", false, ""}, model::Field{"", "", false, ""}));
  EXPECT_TRUE(it.has_attachments);
  // The list of passkeys is there but empty, which doesn't count as having one.
  EXPECT_FALSE(it.has_passkey);
  EXPECT_FALSE(it.unsupported);
  // The version is bw's revision date kept as text, while the modified time is parsed from it;
  // formatting that again must give the same milliseconds.
  EXPECT_EQ(it.version, "2026-03-01T10:00:00.123Z");
  EXPECT_EQ(FormatRFC3339(it.modified), "2026-03-01T10:00:00.123Z");
}

TEST(Mapping, ReadsOtherTypesAsUnsupported) {
  struct Case {
    std::string cipher;
    std::string type;
    std::vector<model::Field> fields;
  };
  // Empty and null members are left out, such as the card's brand and expiry year. Fields follow a
  // fixed order and not the JSON's: "ssn" is written first but listed last. True marks the secret
  // ones. A type of 9 or the string "1" gives "other", so a number in quotes isn't taken for a
  // type.
  const std::vector<Case> cases = {
      {R"({"id":"k","type":3,"name":"Visa","card":{"cardholderName":"Me","brand":"","number":"4111","code":"123",
          "expMonth":"1","expYear":null}})",
       "card",
       {{"Cardholder name", "Me", false, "Card"},
        {"Number", "4111", true, "Card"},
        {"Expiry month", "1", false, "Card"},
        {"Security code", "123", true, "Card"}}},
      {R"({"id":"i","type":4,"name":"Me","identity":{"ssn":"1","firstName":"A","country":"NL"}})",
       "identity",
       {{"First name", "A", false, "Identity"}, {"Country", "NL", false, "Identity"}, {"SSN", "1", true, "Identity"}}},
      {R"({"id":"s","type":5,"name":"Key","sshKey":{"privateKey":"P","keyFingerprint":"F"}})",
       "sshkey",
       {{"Private key", "P", true, "SSH key"}, {"Fingerprint", "F", false, "SSH key"}}},
      {R"({"id":"o","type":9,"name":"Future"})", "other", {}},
      {R"({"id":"o","type":"1","name":"Odd type"})", "other", {}},
      // A linked field makes a login unsupported and is not shown.
      {R"({"id":"l","type":1,"login":{},"fields":[{"name":"L","type":3,"linkedId":100}]})", "login", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    model::Item it = Read(c.cipher);
    EXPECT_EQ(it.type, c.type);
    EXPECT_TRUE(it.unsupported);
    EXPECT_EQ(it.fields, c.fields);
  }
  // A passkey marks the item; wrong types read as absent, never fail.
  EXPECT_TRUE(Read(R"({"id":"p","type":1,"login":{"fido2Credentials":[{"credentialId":"x"}]}})").has_passkey);
  model::Item odd = Read(R"({"id":5,"type":1,"name":["x"],"login":"nope","fields":{"a":1},"favorite":"yes"})");
  EXPECT_EQ(odd.ref.id, "");
  EXPECT_EQ(odd.title, "");
  EXPECT_TRUE(odd.fields.empty());
  EXPECT_FALSE(odd.favorite);
  EXPECT_TRUE(ReadCipher(J("[1,2]")).id.empty());
}

TEST(Mapping, NewObjects) {
  // Without an organisation both organizationId and collectionIds are null, even though a
  // container is passed: "personal" must not end up as a collection id.
  EXPECT_EQ(Sorted(NewCipherMap(kTypeNote, "", "personal")), Sorted(J(R"({
    "organizationId": null, "collectionIds": null, "folderId": null, "type": 2, "name": "", "notes": null,
    "favorite": false, "fields": [], "login": null, "secureNote": {"type": 0}, "card": null, "identity": null,
    "reprompt": 0})")));
  json::Value login = NewCipherMap(kTypeLogin, "org1", "col1");
  EXPECT_EQ(*login.Find("organizationId"), json::Value("org1"));
  EXPECT_EQ(*login.Find("collectionIds"), J(R"(["col1"])"));
  EXPECT_TRUE(login.Find("secureNote")->is_null());
}

TEST(Mapping, ApplyKeepsWhatTheModelDoesNotCarry) {
  const std::string stored = R"({
    "id": "c1", "organizationId": "o1", "collectionIds": ["k1"], "folderId": "f", "type": 1, "reprompt": 1,
    "name": "Mail", "notes": "old", "favorite": false,
    "login": {"username": "me", "password": "pw", "totp": "jbsw y3dp", "passwordRevisionDate": "2025-01-01",
              "uris": [{"match": 3, "uri": "https://a.example"}, {"match": 1, "uri": "https://gone.example"}],
              "fido2Credentials": []},
    "fields": [{"name": "Flag", "value": "true", "type": 2, "linkedId": null},
               {"name": "Dropped", "value": "x", "type": 0, "linkedId": null}],
    "passwordHistory": [{"password": "older", "lastUsedDate": "2024-01-01"}],
    "attachments": [{"id": "a1"}], "revisionDate": "2026-01-01T00:00:00Z", "custom": {"x": [1, 2]}
  })";
  // The model now holds the one-time password as an otpauth address labelled "Mail", while the
  // stored text is "jbsw y3dp".
  model::Item it = Read(stored, "k1");
  // Written back unchanged: the same object.
  json::Value same = J(stored);
  ApplyItem(same, it);
  json::Value want_same = J(stored);
  // What applying rebuilds: the fields as fresh objects (the dropped one is still there here),
  // the favourite and notes as they were.
  EXPECT_EQ(Sorted(*same.Find("login")), Sorted(*want_same.Find("login")));
  EXPECT_EQ(*same.Find("passwordHistory"), *want_same.Find("passwordHistory"));
  EXPECT_EQ(Sorted(*same.Find("fields")), Sorted(*want_same.Find("fields")));

  // Changed: title, notes, username, a new address, the one-time password under a new title
  // (kept in its stored form), fields, tags.
  it.title = "Mail 2";
  it.notes = "";
  it.username = "";
  // The known address moves from first to second place and must still carry its match of 3, so
  // entries are paired by address and not by position. The new one gets a null match, and
  // gone.example disappears.
  it.urls = {"https://new.example", "https://a.example"};
  // Flag keeps type 2 because the stored field of that name is boolean and "false" is a boolean
  // value. The others have no stored counterpart: the hidden one becomes type 1, with its section
  // put back in front of the name, and the plain one type 0.
  it.fields = {{"Flag", "false", false, ""}, {"Reference", "r", true, "Account"}, {"Plain", "yes", false, ""}};
  it.tags = {"b", "a"};
  json::Value obj = J(stored);
  ApplyItem(obj, it);
  // Starts from the stored object and changes just what the edit should touch, so the comparison
  // also proves that the folder, the password history, the attachments and the unknown "custom"
  // member survive. Emptied texts are expected as null, not "".
  json::Value want = J(stored);
  want.Set("name", "Mail 2");
  want.Set("notes", nullptr);
  json::Value& wl = *want.Find("login");
  wl.Set("username", nullptr);
  wl.Set("uris", J(R"([{"match": null, "uri": "https://new.example"}, {"match": 3, "uri": "https://a.example"}])"));
  want.Set("fields", J(R"([{"linkedId": null, "name": "Flag", "value": "false", "type": 2},
    {"linkedId": null, "name": "Account: Reference", "value": "r", "type": 1},
    {"linkedId": null, "name": "Plain", "value": "yes", "type": 0},
    {"linkedId": null, "name": "1Password tags", "value": "a, b", "type": 0}])"));
  EXPECT_EQ(Sorted(obj), Sorted(want));

  // A changed one-time password replaces the stored one; an empty one removes it.
  it.totp = "otpauth://totp/Mail?secret=NEW";
  // Applied to the object already edited above; the steps from here on build on one another.
  ApplyItem(obj, it);
  EXPECT_EQ(*obj.Find("login")->Find("totp"), json::Value("otpauth://totp/Mail?secret=NEW"));
  it.totp = "";
  ApplyItem(obj, it);
  EXPECT_TRUE(obj.Find("login")->Find("totp")->is_null());
  // A boolean field given a value that isn't one becomes text; no addresses and no fields give
  // empty lists.
  it.fields = {{"Flag", "yes", false, ""}};
  it.urls = {};
  ApplyItem(obj, it);
  // Flag falls from type 2 to 0, since "yes" can't be stored as a boolean. The tags are still set
  // on the item, so their field follows.
  EXPECT_EQ(*obj.Find("fields"), J(R"([{"linkedId":null,"name":"Flag","value":"yes","type":0},
    {"linkedId":null,"name":"1Password tags","value":"a, b","type":0}])"));
  EXPECT_EQ(*obj.Find("login")->Find("uris"), json::Value::Array());
  it.fields = {};
  it.tags = {};
  ApplyItem(obj, it);
  // With the tags gone too, their field isn't written with an empty value but left out.
  EXPECT_EQ(*obj.Find("fields"), json::Value::Array());
}

TEST(Mapping, LoginsAndNotesSurviveARoundTrip) {
  // The samples hold values that change form when read: a secret with a space, "TRUE", a section
  // in a field name, a type of 2.0, and tags split by a newline because one contains a comma.
  for (std::string_view text : {
           R"({"id":"a","type":1,"name":"Site","notes":"n","favorite":true,
              "login":{"username":"u","password":"p","totp":"abcd efgh","uris":[{"uri":"https://x","match":null}]},
              "fields":[{"name":"S: h","value":"v","type":1},{"name":"b","value":"TRUE","type":2},
                        {"name":"1Password tags","value":"t1\nt,2","type":0}]})",
           R"({"id":"b","type":2.0,"name":"Note","notes":"body","secureNote":{"type":0},"fields":[]})",
       }) {
    SCOPED_TRACE(text);
    model::Item first = Read(text);
    json::Value obj = J(text);
    ApplyItem(obj, first);
    auto encoded = json::Encode(obj);
    ASSERT_TRUE(encoded);
    model::Item again = Read(*encoded);
    // Items are compared and not the JSON, because the text may settle into another form, such as
    // "TRUE" becoming "true", while the meaning must stay the same.
    EXPECT_EQ(again, first);
  }
}

}  // namespace
}  // namespace vn::pw::bitwarden
