// Bitwarden's JSON export, 1Password's 1PUX and Dashlane's zip export: golden results of
// hand-made fixtures in each exporter's shape, and the edge cases of each format.
#include <gtest/gtest.h>

#include <functional>

#include "base/json/json.h"
#include "pw/importer/importer.h"
#include "pw/importer/json_export.h"
#include "pw/importer/parsers.h"
#include "pw/importer/zip.h"
#include "support.h"
#include "support/error_matchers.h"

namespace vn::pw::importer {
namespace {

using vn::testing::IsError;

using model::Field;
using model::Item;
using testing::DashlaneArchive;
using testing::ExpectGolden;
using testing::Fixture;
using testing::OnePUXArchive;
using testing::ParseText;

TEST(Exports, Goldens) {
  // Each row runs the whole path on one file: the format is detected from name and bytes, the file
  // is parsed, and the result is compared with a golden file. Both archives of the 1pux format
  // share one golden, so a folder around the entries must not change anything.
  struct Case {
    const char* what;
    std::string file;
    const char* file_name;
    const char* format;
    const char* golden;
  };
  const Case cases[] = {
      {"bitwarden.json", Fixture("bitwarden.json"), "bitwarden_export_20240301101530.json", "bitwarden-json",
       "bitwarden-json.golden.json"},
      {"1pux", OnePUXArchive(), "1PasswordExport-AXZ3Q-20240301-101530.1pux", "1pux", "1pux.golden.json"},
      {"1pux, entries in a folder", OnePUXArchive(/*nested=*/true), "export.1pux", "1pux", "1pux.golden.json"},
      {"dashlane zip", DashlaneArchive(), "Dashlane Export.zip", "dashlane", "dashlane-zip.golden.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Detect(c.file_name, AsBytes(c.file)), c.format);
    auto r = ParseText(c.file_name, c.file);
    ASSERT_TRUE(r) << r.error().Message();
    // The format is checked twice, from Detect alone and from the parsed result, so the two cannot
    // drift apart.
    EXPECT_EQ(r->format, c.format);
    ExpectGolden(*r, c.golden);
  }
}

// ---- Bitwarden JSON ------------------------------------------------------------------

// The outcome of an export of one record: with no check, nothing kept and the record counted
// as skipped; else the one item, which `check` looks at.
void ExpectOneRecord(const vn::Result<ParsedExport>& r, const std::function<void(const Item&)>& check) {
  // Stops only this helper on failure; the loop of the calling test goes on to its next case.
  ASSERT_TRUE(r) << r.error().Message();
  // A case that gives nullptr leaves the function empty, which tests as false.
  if (!check) {
    EXPECT_EQ(r->items.size(), 0u);
    EXPECT_EQ(r->skipped, 1);
    return;
  }
  // Has to hold before items[0] is read below.
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->skipped, 0);
  check(r->items[0]);
}

// An export of one item.
std::string BitwardenWith(std::string_view item, std::string_view top = R"("encrypted":false,)") {
  // The item goes in as raw text, so a caller can pass two records joined by a comma or a broken
  // one. The top part must end in its own comma because the folders follow it. The folder name has
  // spaces around its parts for the case that expects the tag "A/B".
  return "{" + std::string(top) + R"("folders":[{"id":"f1","name":" A / B "}],"items":[)" + std::string(item) + "]}";
}

TEST(BitwardenJSON, RefusedWhenEncryptedOrProtected) {
  struct Case {
    std::string top;
    bool refused;
  };
  // For the key-validation member only a non-empty value refuses the file, so "" and null pass.
  // For the data member its presence is enough, even as null or an empty object.
  const Case cases[] = {
      {R"("encrypted":false,)", false},
      {R"("encrypted":false,"passwordProtected":false,"encKeyValidation_DO_NOT_EDIT":"",)", false},
      {R"("encrypted":false,"encKeyValidation_DO_NOT_EDIT":null,)", false},
      {R"("encrypted":true,)", true},
      {R"("encrypted":false,"passwordProtected":true,)", true},
      {R"("encrypted":false,"encKeyValidation_DO_NOT_EDIT":"2.x|y|z",)", true},
      {R"("encrypted":false,"data":null,)", true},
      {R"("encrypted":false,"data":"2.x|y|z",)", true},
      {R"("encrypted":false,"DATA":{},)", true},  // member names match without regard to case
  };
  const std::string item = R"({"type":1,"name":"x","login":{"password":"p"}})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    // The path has a directory, while the expected message starts at bw.json: errors name the file
    // without its folder.
    auto r = ParseText("/exports/bw.json", BitwardenWith(item, c.top));
    if (!c.refused) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->items.size(), 1u);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(ErrPasswordProtected));
    EXPECT_EQ(r.error().Message(), "bw.json: bitwarden-json: password-protected export: export without a password");
  }
  // Protected files must still be detected as this format. Otherwise the user would be told that
  // the file is not recognised, not that it needs exporting without a password.
  for (const char* fixture : {"bitwarden-password-protected.json", "bitwarden-account-encrypted.json"}) {
    SCOPED_TRACE(fixture);
    std::string file = Fixture(fixture);
    EXPECT_EQ(Detect(fixture, AsBytes(file)), "bitwarden-json");
    auto r = ParseText(fixture, file);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(ErrPasswordProtected));
  }
}

// Without "encrypted", an export is recognised only by the older shape's top level (an items
// list beside folders or collections; see shapes_test.cpp).
TEST(BitwardenJSON, NotRecognisedWithoutItsMembers) {
  // Blanks are valid between JSON tokens, so the padded file is well-formed and fails only because
  // detection looks at no more than the first kSniffSize bytes.
  const std::string pad(kSniffSize, ' ');
  // Detection wants the exact spelling, so "Encrypted" does not count. Once the format is known,
  // members are matched in any case, as the refusal and record tests show.
  const std::string cases[] = {
      R"({"items":[{"type":1,"name":"x","login":{"password":"p"}}]})", R"({"Encrypted":false,"items":[]})",
      "{" + pad + R"("encrypted":false,"items":[]})",  // only beyond the first 64 KiB
  };
  for (const auto& in : cases) {
    auto r = ParseText("x.json", in);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(ErrNotRecognised));
    EXPECT_EQ(r.error().Message(), "x.json: not a recognised password export");
  }
}

TEST(BitwardenJSON, Records) {
  struct Case {
    // Each record is given as raw JSON and wrapped by BitwardenWith, so a case shows only the
    // members it is about.
    const char* what;
    std::string item;
    std::function<void(const Item&)> check;  // null: the record is skipped
  };
  // What is dropped counts as skipped: trashed or archived records, unknown types, and logins with
  // nothing but a passkey. Empty date strings do not mark a record as trashed or archived. A bare
  // TOTP secret is turned into an otpauth URI with the title as its label.
  const Case cases[] = {
      {"trashed", R"({"type":1,"name":"t","deletedDate":"2024-01-01T00:00:00Z","login":{"password":"p"}})", nullptr},
      {"archived", R"({"type":1,"name":"a","archivedDate":"2024-01-01T00:00:00Z","login":{"password":"p"}})", nullptr},
      {"empty trash and archive dates",
       R"({"type":1,"name":"x","deletedDate":"","archivedDate":"","login":{"password":"p"}})",
       [](const Item& it) { EXPECT_EQ(it.password, "p"); }},
      {"passkey only", R"({"type":1,"name":"pk","login":{"username":"u","fido2Credentials":[{}]}})", nullptr},
      {"passkey and password", R"({"type":1,"name":"pk","login":{"password":"p","fido2Credentials":[{"rpId":"x"}]}})",
       [](const Item& it) {
         EXPECT_EQ(it.password, "p");
         // The password is reason enough to keep the record, but the passkey itself is not carried
         // over, so the flag stays off.
         EXPECT_FALSE(it.has_passkey);
       }},
      {"passkey and TOTP", R"({"type":1,"name":"pk","login":{"totp":"JBSWY3DP","fido2Credentials":[1]}})",
       [](const Item& it) { EXPECT_EQ(it.totp, "otpauth://totp/pk?secret=JBSWY3DP"); }},
      {"card number as a JSON number",
       R"({"type":3,"name":"c","card":{"number":4111111111111111,"code":"123","brand":{"x":1}}})",
       [](const Item& it) {
         EXPECT_EQ(it.type, "card");
         // The number is a JSON number and the brand an object, and neither is taken as text. Only
         // the code, a string, is left as a concealed field.
         EXPECT_EQ(it.fields, (std::vector<Field>{{"Security code", "123", true, "Card"}}));
       }},
      {"table members by their exact names",
       R"({"type":5,"name":"k","sshKey":{"PrivateKey":"x","publicKey":"ssh-ed25519 A"}})",
       [](const Item& it) {
         // Names inside this table are matched exactly, unlike those of the record around it, so
         // "PrivateKey" is passed over and the public key is all that remains.
         EXPECT_EQ(it.fields, (std::vector<Field>{{"Public key", "ssh-ed25519 A", false, "SSH key"}}));
       }},
      {"boolean fields",
       R"({"type":2,"name":"n","fields":[{"name":"a","value":"TRUE ","type":2},{"name":"b","value":"yes","type":2},{"name":"c","value":null,"type":2},{"name":"d","value":" True","type":2}]})",
       [](const Item& it) {
         // The text is trimmed and compared without case: "TRUE " and " True" become true, and
         // other values, "yes" and null among them, become false.
         EXPECT_EQ(it.fields, (std::vector<Field>{{"a", "true"}, {"b", "false"}, {"c", "false"}, {"d", "true"}}));
       }},
      {"hidden and linked fields",
       R"({"type":2,"name":"n","fields":[{"name":"pin","value":"1","type":1},{"name":"l","value":"v","type":3},{"name":null,"value":"v","type":0},{"name":"t","value":"v"}]})",
       [](const Item& it) {
         // Type 1 gives a concealed field and type 3 is left out. A null name becomes an empty
         // label, and a field without a type is read as plain text.
         EXPECT_EQ(it.fields, (std::vector<Field>{{"pin", "1", true}, {"", "v"}, {"t", "v"}}));
       }},
      {"type 6", R"({"type":6,"name":"x","notes":"n"})", nullptr},
      {"type 0", R"({"name":"x","notes":"n"})", nullptr},
      {"folder that is not listed", R"({"type":2,"name":"n","notes":"x","folderId":"nope"})",
       [](const Item& it) { EXPECT_TRUE(it.tags.empty()); }},
      {"nested folder", R"({"type":2,"name":"n","notes":"x","folderId":"f1"})",
       [](const Item& it) { EXPECT_EQ(it.tags, std::vector<std::string>{"A/B"}); }},
      {"revision date without a zone", R"({"type":2,"name":"n","notes":"x","revisionDate":"2024-01-01T10:00:00"})",
       [](const Item& it) { EXPECT_TRUE(it.modified.IsZero()); }},
      {"revision date with an offset",
       R"({"type":2,"name":"n","notes":"x","revisionDate":"2024-01-01T10:00:00.5+02:00"})",
       [](const Item& it) { EXPECT_EQ(FormatRFC3339(it.modified), "2024-01-01T08:00:00.5Z"); }},
      {"member names in any case", R"({"TYPE":1,"Name":"x","LOGIN":{"PassWord":"p","URIS":[{"URI":"a.example"}]}})",
       [](const Item& it) {
         // The names differ in case at three depths, from the record down to the entries of its
         // URL list, and each is still found.
         EXPECT_EQ(it.password, "p");
         EXPECT_EQ(it.urls, std::vector<std::string>{"a.example"});
       }},
      {"exact name first", R"({"type":1,"name":"exact","NAME":"folded","login":{"password":"p"}})",
       [](const Item& it) { EXPECT_EQ(it.title, "folded"); }},  // both match: the later one wins
      {"login without content", R"({"type":1,"name":"x","login":null,"notes":"n"})",
       [](const Item& it) { EXPECT_EQ(it.type, "note"); }},
      {"nothing to keep", R"({"type":1,"name":"x","favorite":true,"login":{"uris":[{"uri":null}]}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectOneRecord(ParseText("bw.json", BitwardenWith(c.item)), c.check);
  }
}

TEST(BitwardenJSON, Malformed) {
  struct Case {
    std::string file;
    const char* message;  // after "bw.json: bitwarden-json: "
  };
  // Broken syntax gives a byte offset counted from 0 at the start of the file, leading blanks
  // included: the third case has two of them and its control byte is at 49. Well-formed JSON with
  // a value of the wrong type gets the same error without an offset.
  const Case cases[] = {
      {R"({"encrypted":false,"items":[})", "malformed JSON at byte 28"},
      {R"({"encrypted":false,"items":[]} x)", "malformed JSON at byte 31"},
      {"  {\"encrypted\":false,\"items\":[{\"type\":1,\"name\":\"a\x01\"}]}", "malformed JSON at byte 49"},
      {R"({"encrypted":"false","items":[]})", "malformed JSON"},
      {R"({"encrypted":false,"items":{}})", "malformed JSON"},
      {R"({"encrypted":false,"folders":[{"id":1}],"items":[]})", "malformed JSON"},
      {BitwardenWith(R"({"type":"1"})"), "malformed JSON"},
      {BitwardenWith(R"({"type":1.5})"), "malformed JSON"},
      {BitwardenWith(R"({"type":1,"favorite":"yes"})"), "malformed JSON"},
      {BitwardenWith(R"({"type":1,"login":"x"})"), "malformed JSON"},
      {BitwardenWith(R"({"type":1,"login":{"uris":["https://a.example"]}})"), "malformed JSON"},
      {BitwardenWith(R"({"type":1,"login":{"fido2Credentials":{}}})"), "malformed JSON"},
      {BitwardenWith(R"({"type":3,"card":["4111"]})"), "malformed JSON"},
      {BitwardenWith(R"({"type":2,"fields":[{"type":"hidden"}]})"), "malformed JSON"},
      // One bad record spoils the whole file, whatever its type.
      {BitwardenWith(R"({"type":1,"login":{"password":"p"}},{"type":9,"name":7})"), "malformed JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = ParseText("bw.json", c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), std::string("bw.json: bitwarden-json: ") + c.message);
    EXPECT_THAT(r.error(), IsError(ErrMalformedJSON));
    // Once the format has been detected, a broken file keeps the malformed error and is not
    // reported as unknown.
    EXPECT_FALSE(Is(r.error(), ErrNotRecognised));
  }
}

// ---- 1PUX ------------------------------------------------------------------------------

TEST(OnePUX, Values) {
  struct Case {
    const char* kind;
    const char* raw;
    // No value means that the kind or the shape of raw gives nothing to keep. That is not the same
    // as an empty text, which an empty email address gives.
    std::optional<PuxText> want;
  };
  auto text = [](const char* t, bool concealed = false) { return std::optional<PuxText>(PuxText{t, concealed}); };
  // Dates are seconds since 1970, cut down to the UTC day, so -1 falls on 1969-12-31, while 0
  // counts as no date. A monthYear is year times 100 plus month: 202612 splits into 2026 and 12,
  // and 9912 into year 99, padded to 12/0099. The largest 64-bit value still splits the same way,
  // into month 07. Numbers in quotes are refused for both kinds.
  const Case cases[] = {
      {"date", "346550400", text("1980-12-25")},
      {"date", "-14256000", text("1969-07-20")},
      {"date", "-1", text("1969-12-31")},
      {"date", "0", std::nullopt},
      {"date", "\"346550400\"", std::nullopt},
      {"date", "1.5", std::nullopt},
      {"date", "9223372036854775807", text("292277026596-12-04")},
      {"date", "-9223372036854775808", text("-292277022657-01-27")},
      {"date", "-62135596800", text("0001-01-01")},
      {"date", "-62135596801", text("0000-12-31")},
      {"date", "-62198755200", text("-0001-01-01")},
      {"monthYear", "202612", text("12/2026")},
      {"monthYear", "202601", text("01/2026")},
      {"monthYear", "9912", text("12/0099")},
      {"monthYear", "0", std::nullopt},
      {"monthYear", "-202612", std::nullopt},
      {"monthYear", "\"12/2026\"", std::nullopt},
      {"monthYear", "9223372036854775807", text("07/92233720368547758")},
      {"file", R"({"fileName":"a.txt"})", std::nullopt},
      {"reference", "\"itemuuid\"", std::nullopt},
      {"totp", "\"JBSWY3DP\"", text("JBSWY3DP", true)},
      {"concealed", "\"s3cret\"", text("s3cret", true)},
      {"creditCardNumber", "\"4111\"", text("4111", true)},
      {"concealed", "1234", std::nullopt},
      {"email", R"({"email_address":"a@example.com","provider":null})", text("a@example.com")},
      {"email", R"({"EMAIL_ADDRESS":"a@example.com"})", text("a@example.com")},
      {"email", R"({"email_address":""})", text("")},
      {"email", R"({"email_address":5})", std::nullopt},
      {"email", "\"a@example.com\"", std::nullopt},
      {"sshKey", R"({"privateKey":"-----BEGIN","metadata":{"publicKey":"ssh-ed25519 A"}})", text("-----BEGIN", true)},
      {"sshKey", R"({"metadata":{}})", text("", true)},
      {"address", R"({"street":"1 Main St","city":"Bend","state":"OR","zip":"97701","country":"us"})",
       text("1 Main St, Bend, OR 97701, US")},
      {"address", R"({"street":"","city":"","state":"","zip":"","country":"fr"})", text("FR")},
      {"address", R"({"city":"Bend","state":"OR","zip":"97701","country":"us"})", text("Bend, OR 97701, US")},
      {"address", R"({"state":"","zip":"97701"})", text("97701")},
      {"address", R"({"country":"ßtraße"})", text("ßTRAßE")},
      {"address", R"({"street":1})", std::nullopt},
      {"address", "[]", std::nullopt},
      {"string", "\"text\"", text("text")},
      {"phone", "\"+1 555\"", text("+1 555")},
      {"number", "1e3", text("1e3")},
      {"number", "-0.50", text("-0.50")},
      {"toggle", "true", std::nullopt},
      {"menu", "null", std::nullopt},
      {"string", R"({"x":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.raw);
    // Parsing first and passing the value on keeps numbers as they were written: 1e3 and -0.50
    // come back unchanged.
    auto raw = json::Parse(c.raw);
    ASSERT_TRUE(raw);
    // For an address the empty parts vanish with their separators: without a street the rest reads
    // "Bend, OR 97701, US", and a zip alone stands by itself. The country is upper-cased, and ß is
    // left as it is.
    auto got = PuxValue(c.kind, *raw);
    // Stops the whole test when only one side has a value, since the lines below read through
    // both.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->text, c.want->text);
      EXPECT_EQ(got->concealed, c.want->concealed);
    }
  }
}

// An export.data of one item.
std::string PuxWith(std::string_view item) {
  // One account with one vault, so the item is the only record and ExpectOneRecord can count it.
  return R"({"accounts":[{"attrs":{"name":"A"},"vaults":[{"attrs":{"name":"V"},"items":[)" + std::string(item) +
         "]}]}]}";
}

TEST(OnePUX, Records) {
  struct Case {
    const char* what;
    std::string item;
    std::function<void(const Item&)> check;  // null: the record is skipped
  };
  // Members for the inside of a details object, with no braces of their own, shared by the cases
  // that differ only in state.
  const std::string login =
      R"("loginFields":[{"value":"u","designation":"username"},{"value":"p","designation":"password"}])";
  // Archived and deleted items are skipped, while an item without a state counts as active. An
  // unknown or absent category is read as a note, but 006 is skipped even though it has notes.
  const Case cases[] = {
      {"archived", R"({"state":"archived","categoryUuid":"001","details":{)" + login + "}}", nullptr},
      {"deleted", R"({"state":"deleted","categoryUuid":"001","details":{)" + login + "}}", nullptr},
      {"active", R"({"state":"active","categoryUuid":"001","details":{)" + login + "}}",
       [](const Item& it) { EXPECT_EQ(it.username, "u"); }},
      {"no state", R"({"categoryUuid":"001","details":{)" + login + "}}",
       [](const Item& it) { EXPECT_EQ(it.password, "p"); }},
      {"category 006", R"({"categoryUuid":"006","details":{"notesPlain":"n"}})", nullptr},
      {"category 003",
       R"({"categoryUuid":"003","details":{"notesPlain":"n","sections":[{"title":"S","fields":[{"title":"f","value":{"string":"v"}}]}]}})",
       [](const Item& it) {
         // The title of the section travels with the field as its last value, here S.
         EXPECT_EQ(it.type, "note");
         EXPECT_EQ(it.fields, (std::vector<Field>{{"f", "v", false, "S"}}));
       }},
      {"unknown category", R"({"categoryUuid":"777","details":{"notesPlain":"n"}})",
       [](const Item& it) { EXPECT_EQ(it.type, "note"); }},
      {"no category", R"({"details":{"notesPlain":"n"}})", [](const Item& it) { EXPECT_EQ(it.type, "note"); }},
      {"category 005", R"({"categoryUuid":"005","details":{"password":"pw"},"overview":{"title":"t"}})",
       [](const Item& it) {
         EXPECT_EQ(it.type, "login");
         // This category has no login fields, so the password comes straight from the details.
         EXPECT_EQ(it.password, "pw");
       }},
      {"other designations",
       R"({"categoryUuid":"001","details":{"loginFields":[{"value":"x","designation":"email"},{"value":"y","designation":""}],"password":"pw"}})",
       [](const Item& it) {
         // Only the designations username and password fill the login. The email field is not used
         // for the name, and with no password field the one in the details is taken.
         EXPECT_EQ(it.username, "");
         EXPECT_EQ(it.password, "pw");
       }},
      {"the first username and password field",
       R"({"categoryUuid":"001","details":{"loginFields":[{"value":"","designation":"username"},{"value":"u2","designation":"username"},{"value":"p1","designation":"password"},{"value":"p2","designation":"password"}],"password":"p3"}})",
       [](const Item& it) {
         // An empty value does not count as the first one, so u2 is taken as the user name. With
         // p1 found among the fields, p3 from the details is not used.
         EXPECT_EQ(it.username, "u2");
         EXPECT_EQ(it.password, "p1");
       }},
      {"password of a card", R"({"categoryUuid":"002","details":{"password":"pw","notesPlain":"n"}})",
       [](const Item& it) { EXPECT_EQ(it.password, ""); }},
      {"two TOTP values",
       R"({"categoryUuid":"001","details":{"password":"p","sections":[{"title":"S","fields":[{"title":"a","id":"x","value":{"totp":"AAAA"}},{"title":"","id":"TOTP_b","value":{"string":"BBBB"}}]}]},"overview":{"title":"T"}})",
       [](const Item& it) {
         // The totp value becomes the item's own TOTP. The string under the id TOTP_b stays an
         // ordinary field, named by its id because its title is empty.
         EXPECT_EQ(it.totp, "otpauth://totp/T?secret=AAAA");
         EXPECT_EQ(it.fields, (std::vector<Field>{{"TOTP_b", "BBBB", false, "S"}}));
       }},
      {"kinds in byte order",
       R"({"categoryUuid":"003","details":{"sections":[{"title":"","fields":[{"title":"f","value":{"totp":"T1","concealed":"c","Zeta":"z","string":"s","string":"s2"}}]}]}})",
       [](const Item& it) {
         // "Zeta" < "concealed" < "string" < "totp"; a kind written twice counts once.
         EXPECT_EQ(it.fields, (std::vector<Field>{{"f", "z"}, {"f", "c", true}, {"f", "s2"}}));
         EXPECT_EQ(it.totp, "otpauth://totp/Untitled?secret=T1");
       }},
      {"field named by its id",
       R"({"categoryUuid":"003","details":{"sections":[{"title":"","fields":[{"title":"","id":"pin_code","value":{"concealed":"1234"}}]}]}})",
       [](const Item& it) {
         EXPECT_EQ(it.fields, (std::vector<Field>{{"pin_code", "1234", true}}));
       }},
      {"blank and unusable values",
       R"({"categoryUuid":"003","details":{"notesPlain":"n","sections":[{"fields":[{"title":"a","value":{"string":"  "}},{"title":"b","value":{"file":{}}},{"title":"c","value":{"reference":"x"}},{"title":"d","value":{"toggle":false}},{"title":"e","value":null},{"title":"f","value":{}}]}]}})",
       [](const Item& it) { EXPECT_TRUE(it.fields.empty()); }},
      {"passkey only",
       R"({"categoryUuid":"001","details":{"loginFields":[{"value":"u","designation":"username"}],"passkey":{"rpId":"x"}}})",
       nullptr},
      {"passkey and TOTP",
       R"({"categoryUuid":"001","details":{"passkey":{"rpId":"x"},"sections":[{"fields":[{"value":{"totp":"AAAA"}}]}]}})",
       [](const Item& it) { EXPECT_FALSE(it.totp.empty()); }},
      {"passkey null",
       R"({"categoryUuid":"001","details":{"loginFields":[{"value":"u","designation":"username"}],"passkey":null}})",
       [](const Item& it) { EXPECT_EQ(it.username, "u"); }},
      {"passkey on a note", R"({"categoryUuid":"003","details":{"notesPlain":"n","passkey":{}}})",
       [](const Item& it) { EXPECT_EQ(it.notes, "n"); }},
      {"URLs",
       R"({"categoryUuid":"001","details":{"password":"p"},"overview":{"url":"https://main.example","urls":[{"url":"https://a.example"},{"url":""},{"label":"x"},{"url":"b.example"}]}})",
       [](const Item& it) {
         // The list replaces the main URL where it has usable entries. The empty entry and the one
         // with only a label are dropped, and the order is kept.
         EXPECT_EQ(it.urls, (std::vector<std::string>{"https://a.example", "b.example"}));
       }},
      {"URL without a list",
       R"({"categoryUuid":"001","details":{"password":"p"},"overview":{"url":"https://main.example","urls":[]}})",
       [](const Item& it) { EXPECT_EQ(it.urls, std::vector<std::string>{"https://main.example"}); }},
      {"favourite, tags and time",
       R"({"categoryUuid":"003","favIndex":3,"updatedAt":1709290000,"details":{"notesPlain":"n"},"overview":{"tags":["b","a"]}})",
       [](const Item& it) {
         // A favIndex of 3 marks a favourite, while the next case shows that -1 does not.
         EXPECT_TRUE(it.favorite);
         // The time is in whole seconds since 1970: 1709290000 is 10:46:40 into 1 March 2024.
         EXPECT_EQ(FormatRFC3339(it.modified), "2024-03-01T10:46:40Z");
         // Tags come out sorted, not in the order of the file.
         EXPECT_EQ(it.tags, (std::vector<std::string>{"a", "b"}));
       }},
      {"times a Time cannot hold",
       R"({"categoryUuid":"003","favIndex":-1,"updatedAt":9223372036854775807,"details":{"notesPlain":"n"}})",
       [](const Item& it) {
         EXPECT_FALSE(it.favorite);
         // The number parses, but so many seconds cannot be expressed in nanoseconds. The time is
         // left unset and the item is kept.
         EXPECT_TRUE(it.modified.IsZero());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls the parser on the text itself, without an archive around it.
    ExpectOneRecord(Parse1PUX(PuxWith(c.item)), c.check);
  }
}

TEST(OnePUX, DocumentOrderAcrossAccountsAndVaults) {
  auto note = [](const char* t) {
    return std::string(R"({"categoryUuid":"003","details":{"notesPlain":"n"},"overview":{"title":")") + t + "\"}}";
  };
  // Three accounts: the first has an empty vault between two filled ones, the second has null for
  // its vaults, and the third holds one note. Neither gap may end the walk or disturb the order.
  const std::string doc = R"({"accounts":[{"vaults":[{"items":[)" + note("1") + "," + note("2") +
                          R"(]},{"items":[]},{"items":[)" + note("3") +
                          R"(]}]},{"vaults":null},{"vaults":[{"items":[)" + note("4") + "]}]}]}";
  auto r = Parse1PUX(doc);
  ASSERT_TRUE(r) << r.error().Message();
  std::vector<std::string> titles;
  for (const auto& it : r->items) titles.push_back(it.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(r->format, "1pux");
  EXPECT_EQ(r->source, "1Password");
}

TEST(OnePUX, Malformed) {
  struct Case {
    std::string data;
    const char* message;
  };
  // An input that stops early is reported at its length: the second text has 13 bytes and fails at
  // byte 13. A byte-order mark is refused at byte 0, and favIndex 1.0 is refused because an
  // integer may not be written with a fraction.
  const Case cases[] = {
      {"", "1pux: malformed export.data at byte 0"},
      {R"({"accounts":[)", "1pux: malformed export.data at byte 13"},
      {"\xEF\xBB\xBF{}", "1pux: malformed export.data at byte 0"},
      {R"({"accounts":{}})", "1pux: malformed export.data"},
      {"[]", "1pux: malformed export.data"},
      {PuxWith(R"({"updatedAt":"1709290000"})"), "1pux: malformed export.data"},
      {PuxWith(R"({"favIndex":1.0})"), "1pux: malformed export.data"},
      {PuxWith(R"({"overview":{"tags":"work"}})"), "1pux: malformed export.data"},
      {PuxWith(R"({"details":{"sections":[{"fields":[{"value":"text"}]}]}})"), "1pux: malformed export.data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto r = Parse1PUX(c.data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.message);
    EXPECT_THAT(r.error(), IsError(ErrMalformedExportData));
  }
  // Through the archive, behind the file's name.
  auto r = ParseText("x.1pux", testing::MakeZip({{.name = "export.data", .data = "{\"accounts\":[1]}"}}));
  // The same fault read through the archive gets the name of the archive in front of the message.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "x.1pux: 1pux: malformed export.data");
  // An empty object is an export of nothing.
  auto empty = Parse1PUX("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
}

// ---- Dashlane ---------------------------------------------------------------------------

TEST(DashlaneZip, TablesInTheArchive) {
  using testing::MakeZip;
  using testing::ZipFile;
  // Nine columns and one row, so this table gives one login, or one skipped record where the table
  // is not used.
  const std::string creds = "username,username2,username3,title,password,note,url,category,otpUrl\nu,,,Login,p,,,,\n";
  const std::string notes = "title,note,category\nNote,text,Home\n";
  struct Case {
    const char* what;
    std::vector<ZipFile> files;
    std::vector<std::string> titles;
    // Counts rows of tables that are not imported, never their headers.
    int64_t skipped;
  };
  // Logins come before notes whatever the order in the archive, and table names match in any case
  // and inside folders. Of the other tables, ids.csv has two rows and payments.csv one, which
  // makes 3 skipped. A second credentials table is not merged, so its single row is counted
  // instead.
  const Case cases[] = {
      {"notes after the logins", {{"SecureNotes.CSV", notes}, {"credentials.csv", creds}}, {"Login", "Note"}, 0},
      {"other tables are counted",
       {{"credentials.csv", creds},
        {"ids.csv", "type,number\npassport,X1\nlicense,Y2\n"},
        {"payments.csv", "type\ncard\n"}},
       {"Login"},
       3},
      {"files that are no CSV are not",
       {{"credentials.csv", creds}, {"README.txt", "a\nb\n"}, {"data.json", "{}"}},
       {"Login"},
       0},
      {"folders",
       {{"export/"}, {"export/credentials.csv", creds}, {"export/notes/"}, {"export/notes/securenotes.csv", notes}},
       {"Login", "Note"},
       0},
      {"a second credentials table", {{"credentials.csv", creds}, {"old/credentials.csv", creds}}, {"Login"}, 1},
      {"a directory named like a table", {{"credentials.csv", creds}, {"payments.csv/"}}, {"Login"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = ParseText("d.zip", MakeZip(c.files));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->format, "dashlane");
    std::vector<std::string> titles;
    for (const auto& it : r->items) titles.push_back(it.title);
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(r->skipped, c.skipped);
  }
}

// One table that cannot be read fails the whole import, even when the credentials are in order and
// even when the table would only have been counted.
TEST(DashlaneZip, AnUnreadableTableFailsTheImport) {
  using testing::MakeZip;
  const std::string creds = "username,username2,username3,title,password,note,url,category,otpUrl\nu,,,Login,p,,,,\n";
  struct Case {
    const char* what;
    std::string zip;
    const char* message;
  };
  const Case cases[] = {
      {"empty secure notes", DashlaneArchive(""), "d.zip: dashlane: securenotes.csv: empty file"},
      {"secure notes of a byte-order mark", DashlaneArchive("\xEF\xBB\xBF"),
       "d.zip: dashlane: securenotes.csv: empty file"},
      {"empty credentials", MakeZip({{"credentials.csv", ""}}), "d.zip: dashlane: credentials.csv: empty file"},
      {"malformed credentials", MakeZip({{"credentials.csv", creds + "a,\"b\n"}}),
       "d.zip: dashlane: credentials.csv: malformed CSV at line 3"},
      {"malformed other table", MakeZip({{"credentials.csv", creds}, {"x/Payments.csv", "a\n\"open"}}),
       "d.zip: dashlane: Payments.csv: malformed CSV at line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = ParseText("d.zip", c.zip);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace vn::pw::importer
