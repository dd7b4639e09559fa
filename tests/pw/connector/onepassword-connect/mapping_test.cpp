// The Connect twin of the item mapping, over item JSON as a Connect server sends it. "$k" in an
// expected item stands for the k-th new id of a counting random source.
#include "pw/connector/onepassword-connect/mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.h"

namespace vn::pw::opconnect {
namespace {

// Makes new ids predictable: the n-th call to Fill sets every byte to n. It counts calls, not
// bytes, so the expected ids hold only while each new id takes one call.
class CountingRandom : public RandomSource {
 public:
  void Fill(std::span<uint8_t> out) override {
    n_++;
    for (uint8_t& b : out) b = static_cast<uint8_t>(n_);
  }

 private:
  int n_ = 0;
};

// Replaces "$k" with 26 copies of the k-th letter, counting from zero: "$1" becomes 26 times "b",
// "$2" 26 times "c". Only $1 to $9 work; "$10" would be read as "$1" followed by "0".
std::string Ids(std::string s) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  for (int k = 9; k >= 1; k--) {
    std::string from = "$" + std::to_string(k);
    // Searching from the start each time still ends, because the inserted letters never contain a
    // "$".
    for (size_t at; (at = s.find(from)) != std::string::npos;)
      s.replace(at, from.size(), std::string(26, kAlphabet[k]));
  }
  return s;
}

// Expands "$k" before decoding, so it serves for both inputs and expected items. If decoding
// fails, the failure is recorded and an empty Item returned.
Item Connect(std::string_view json) {
  auto v = DecodeItem(Ids(std::string(json)));
  EXPECT_TRUE(v) << v.error().Message() << "\n" << json;
  return v ? *v : Item{};
}
model::Item Model(std::string_view json) {
  // The parameter doesn't get in the way of the namespace of the same name: before "::" C++ looks
  // only for namespaces and types.
  auto v = json::Decode<model::Item>(json);
  EXPECT_TRUE(v) << v.error().Message() << "\n" << json;
  return v ? *v : model::Item{};
}
std::string Show(const Item& i) { return EncodeItem(i).value_or("?"); }
std::string Show(const model::Item& i) { return json::Encode(i).value_or("?"); }

// The letters are picked by the enum's numeric value, so this string has to change together with
// the order of Role. A role numbered past the last letter would not show up as a readable
// mismatch.
std::string Roles(const std::vector<Role>& roles) {
  std::string s;
  for (Role r : roles) s.push_back("CUPTNS"[static_cast<int>(r)]);
  return s;
}

TEST(ConnectMapping, Classify) {
  struct Case {
    const char* name;
    const char* item;
    const char* roles;  // C custom, U username, P password, T one-time password, N notes, S skipped
  };
  // In the first case "u" is the username by its purpose, so the later field with the id
  // "username" is only custom, and so is the second NOTES field. In the second, "e" has no type,
  // and "p" is skipped for its label "PassKey" despite its ordinary type. In the third, the
  // leading space and the capitals of the otpauth value don't matter, and once "x" is the one-time
  // password even a proper OTP field becomes custom.
  const Case cases[] = {
      {"purposes and ids; the first of each wins",
       R"({"category":"LOGIN","fields":[{"id":"u","type":"EMAIL","purpose":"USERNAME","value":"a"},
           {"id":"username","type":"STRING","value":"b"},{"id":"password","type":"CONCEALED","value":"c"},
           {"id":"n","type":"STRING","purpose":"NOTES","value":"d"},{"id":"n2","type":"STRING","purpose":"NOTES"}]})",
       "UCPNC"},
      {"unknown and empty types are skipped",
       R"({"category":"LOGIN","fields":[{"id":"k","type":"SSHKEY","value":"a"},{"id":"e","value":"b"},
           {"id":"p","type":"STRING","label":"PassKey"},{"id":"q","type":"PASSKEY"}]})",
       "SSSS"},
      {"a misstored one-time password is the totp; a later OTP field is custom",
       R"({"category":"SECURE_NOTE","fields":[{"id":"x","type":"CONCEALED","value":" OTPAUTH://totp/a"},
           {"id":"TOTP_y","type":"OTP","value":"b"},{"id":"TOTP_z","type":"CONCEALED","value":"otpauth://totp/c"}]})",
       "TCC"},
      {"PASSWORD items have no username; sections keep built-in roles away",
       R"({"category":"PASSWORD","fields":[{"id":"username","type":"STRING"},
           {"id":"password","type":"CONCEALED","section":{"id":"s"}},{"id":"password","type":"CONCEALED"}]})",
       "CCP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Roles(Classify(Connect(c.item))), c.roles);
  }
  // SSHKEY sets only the second flag and PASSKEY only the first. The parentheses around the braces
  // are needed, or the macro would split its arguments at the comma.
  EXPECT_EQ(ReadOnlyFlags(Connect(R"({"fields":[{"id":"a","type":"SSHKEY"}]})")), (ReadOnly{false, true}));
  EXPECT_EQ(ReadOnlyFlags(Connect(R"({"fields":[{"id":"a","type":"PASSKEY"}]})")), (ReadOnly{true, false}));
}

TEST(ConnectMapping, ToModel) {
  // Mixes ordinary fields with the awkward ones: an empty URL, a section that no field uses, a
  // one-time password stored as CONCEALED and an SSHKEY field.
  Item item = Connect(R"({"id":"i1","title":"Bank","vault":{"id":"v1"},"category":"LOGIN","favorite":true,
      "version":4,"updatedAt":"2026-01-02T03:04:05Z","tags":["t"],
      "urls":[{"href":"https://a","primary":true},{"href":""},{"href":"https://b","label":"x"}],
      "sections":[{"id":"add more"},{"id":"s","label":"Extra"}],
      "fields":[{"id":"username","type":"STRING","purpose":"USERNAME","label":"username","value":"alice"},
                {"id":"password","type":"CONCEALED","purpose":"PASSWORD","label":"password","value":"pw"},
                {"id":"notesPlain","type":"STRING","purpose":"NOTES","label":"notesPlain","value":"hi"},
                {"id":"code","type":"CONCEALED","label":"code","section":{"id":"s"},"value":"jbsw y3dp"},
                {"id":"old","type":"CONCEALED","label":"otp","value":"otpauth://totp/x"},
                {"id":"ssh","type":"SSHKEY","label":"key","value":"k"}],
      "files":[{"id":"f"}]})");
  // The empty URL is gone, and "code" names its section by the label "Extra", not by the id "s".
  // The SSHKEY field is not listed; it shows only as "unsupported". "repair" is true because the
  // totp was found in the CONCEALED field "old". The value "jbsw y3dp" stays a custom field, as it
  // is no otpauth URL, and the version turns into a string.
  model::Item want = Model(R"({"ref":{"connector":"oc","container":"v1","id":"i1"},"type":"login","title":"Bank",
      "username":"alice","password":"pw","urls":["https://a","https://b"],"totp":"otpauth://totp/x","notes":"hi",
      "fields":[{"name":"code","value":"jbsw y3dp","concealed":true,"section":"Extra"}],"tags":["t"],
      "favorite":true,"hasAttachments":true,"unsupported":true,"repair":true,
      "modified":"2026-01-02T03:04:05Z","version":"4"})");
  model::Item got = ToModel("oc", item);
  EXPECT_EQ(got, want) << Show(got);
  // A DOCUMENT counts as having an attachment even when it lists no files.
  EXPECT_TRUE(ToModel("oc", Connect(R"({"category":"DOCUMENT"})")).has_attachments);
  EXPECT_EQ(ToModel("oc", Connect(R"({"category":"DOCUMENT"})")).type, "other");
}

TEST(ConnectMapping, NewItem) {
  CountingRandom rng;
  auto got = NewItem("v1", Model(R"({"type":"login","title":"L","username":"u","notes":"n","favorite":true,
      "urls":["https://a","https://b"],"totp":"otpauth://totp/x","fields":[{"name":"c","value":"otpauth://totp/y"}]})"),
                     rng);
  ASSERT_TRUE(got);
  // The password field is written although the model has no password, and only the first URL is
  // primary. The main one-time password has a fixed id. The custom field "c" also becomes an OTP
  // field because of its otpauth value, so its "TOTP_" id is the one that takes the first random
  // id, "$1". Both are put in the "add more" section.
  Item want = Connect(R"({"title":"L","vault":{"id":"v1"},"category":"LOGIN","favorite":true,
      "urls":[{"href":"https://a","label":"website","primary":true},{"href":"https://b","label":"website"}],
      "sections":[{"id":"add more"}],
      "fields":[{"id":"username","type":"STRING","purpose":"USERNAME","label":"username","value":"u"},
                {"id":"password","type":"CONCEALED","purpose":"PASSWORD","label":"password"},
                {"id":"notesPlain","type":"STRING","purpose":"NOTES","label":"notesPlain","value":"n"},
                {"id":"TOTP_onetimepassword","section":{"id":"add more"},"type":"OTP","label":"one-time password","value":"otpauth://totp/x"},
                {"id":"TOTP_$1","section":{"id":"add more"},"type":"OTP","label":"c","value":"otpauth://totp/y"}]})");
  EXPECT_EQ(*got, want) << Show(*got);
  model::Item other;
  other.type = "other";
  EXPECT_EQ(NewItem("v1", other).error().Message(),
            "1password-connect: cannot create item of type \"other\": connector is read-only");
}

TEST(ConnectMapping, ApplyUpdateRepairsAndKeepsUnknownMembers) {
  // Has an unknown member on the item, the URL, the section and the first field, to show that an
  // update carries each of them over.
  const Item cur = Connect(R"({"id":"i1","title":"t","vault":{"id":"v1","name":"kept?"},"category":"LOGIN",
      "version":2,"x-item":{"a":1},
      "urls":[{"href":"https://a","label":"home","primary":true,"x-url":1}],
      "sections":[{"id":"s","label":"S","x-section":true}],
      "fields":[{"id":"old","type":"CONCEALED","label":"otp","value":"otpauth://totp/x","x-field":[1]},
                {"id":"c","type":"STRING","label":"c","section":{"id":"s"},"value":"1","totp":"123456"}]})");
  // Kept to prove at the end that ApplyUpdate works on a copy and leaves its input alone.
  const Item before = cur;
  CountingRandom rng;
  Item got = ApplyUpdate(cur, Model(R"({"type":"login","title":"t2","username":"bob",
      "urls":["https://b","https://a"],"totp":"otpauth://totp/x","fields":[{"name":"c","value":"2","section":"S"}]})"),
                         rng);
  Item want = Connect(R"({"id":"i1","title":"t2","vault":{"id":"v1"},"category":"LOGIN","version":2,"x-item":{"a":1},
      "urls":[{"href":"https://b","label":"website"},{"href":"https://a","label":"home","primary":true,"x-url":1}],
      "sections":[{"id":"s","label":"S","x-section":true}],
      "fields":[{"id":"TOTP_old","type":"OTP","label":"otp","value":"otpauth://totp/x","x-field":[1]},
                {"id":"c","type":"STRING","label":"c","section":{"id":"s"},"value":"2"},
                {"id":"username","type":"STRING","purpose":"USERNAME","label":"username","value":"bob"}]})");
  EXPECT_EQ(got, want) << Show(got) << "\n" << Show(want);
  EXPECT_EQ(cur, before);
  // A URL new to an item that had none is primary when it comes first.
  Item bare = Connect(R"({"id":"i2","title":"t","vault":{"id":"v1"},"category":"SECURE_NOTE"})");
  Item with = ApplyUpdate(bare, Model(R"({"type":"note","title":"t","urls":["https://x","https://y"]})"));
  // Stops here on a wrong size, since the next lines index both URLs.
  ASSERT_EQ(with.urls.size(), 2u);
  EXPECT_TRUE(with.urls[0].primary);
  EXPECT_FALSE(with.urls[1].primary);
}

TEST(ConnectMapping, JSON) {
  // An item without unknown members encodes exactly as its record.
  Item plain;
  plain.title = "";
  plain.vault.id = "v";
  // "favorite" is written even when false, while unset members such as id, category and fields are
  // left out.
  EXPECT_EQ(EncodeItem(plain).value_or(""), R"({"title":"","vault":{"id":"v"},"favorite":false})");
  // Kept members come back after the record's own, never replacing them; "totp" is dropped.
  const char* in =
      R"({"x":1,"id":"i","title":"t","vault":{"id":"v"},"favorite":true,)"
      R"("fields":[{"totp":"123456","id":"f","type":"OTP","value":"otpauth://totp/a","extra":{"k":[1,2]}}]})";
  auto item = DecodeItem(in);
  ASSERT_TRUE(item) << item.error().Message();
  // "x" came first in the input and now comes last: the values survive, the original order of
  // members does not.
  EXPECT_EQ(EncodeItem(*item).value_or(""),
            R"({"id":"i","title":"t","vault":{"id":"v"},"favorite":true,)"
            R"("fields":[{"id":"f","type":"OTP","value":"otpauth://totp/a","extra":{"k":[1,2]}}],"x":1})");
  // A member of the wrong kind, or a top level that isn't an object, is an error and not an empty
  // item.
  EXPECT_FALSE(DecodeItem(R"({"fields":{}})"));
  EXPECT_FALSE(DecodeItem("[]"));
}

}  // namespace
}  // namespace vn::pw::opconnect
