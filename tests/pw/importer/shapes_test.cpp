// Exports in the older and wider shapes that real applications wrote: Proton Pass without its
// email column, Bitwarden's JSON without "encrypted", 1Password's all-fields CSV, notes written
// with CR LF, 1PUX attachments and documents, and CSV with the lone CR line ends of old Macs.
// Each fixture is read whole: every record gives an item or counts as skipped, and every secret
// lands in a password, a one-time password or a concealed field.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/json/json.h"
#include "pw/importer/csv.h"
#include "pw/importer/dedupe.h"
#include "pw/importer/importer.h"
#include "pw/importer/parsers.h"
#include "support.h"
#include "support/error_matchers.h"

namespace vn::pw::importer {
namespace {

using vn::testing::IsError;

using model::Field;
using model::Item;
using testing::AttachmentsArchive;
using testing::ExpectGolden;
using testing::Fixture;
using testing::GoldenText;
using testing::ParseText;

// The records of a CSV export as a plain reading counts them: every record after the header
// with a cell that is not blank.
int64_t CSVRecords(std::string_view data) {
  CSVReader r(data);
  int64_t records = -1;  // the header
  for (;;) {
    bool blank = true;
    auto status = r.Next([&](std::string_view f, bool) {
      if (f.find_first_not_of(" \t") != std::string_view::npos) blank = false;
    });
    if (status != CSVReader::Status::Record) break;
    if (!blank) records++;
  }
  return records;
}

// The records of a Bitwarden JSON export (its items) or of a 1PUX export.data (the items of
// every vault of every account), as JSON counts them.
int64_t JSONRecords(std::string_view data) {
  auto doc = json::Parse(data);
  if (!doc) return -1;
  if (const json::Value* items = doc->Find("items", true)) return static_cast<int64_t>(items->items().size());
  int64_t n = 0;
  for (const json::Value& account : doc->Find("accounts", true)->items()) {
    for (const json::Value& vault : account.Find("vaults", true)->items()) {
      n += static_cast<int64_t>(vault.Find("items", true)->items().size());
    }
  }
  return n;
}

// Each secret is an item's password or one-time password, or a concealed field's value, and
// is in no note and no visible field.
void ExpectSecretsKept(const ParsedExport& r, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    SCOPED_TRACE(s);
    bool kept = false;
    for (const Item& it : r.items) {
      if (it.password.find(s) != std::string::npos || it.totp.find(s) != std::string::npos) kept = true;
      EXPECT_EQ(it.notes.find(s), std::string::npos) << it.title;
      for (const Field& f : it.fields) {
        if (f.value.find(s) == std::string::npos) continue;
        EXPECT_TRUE(f.concealed) << it.title << ": " << f.name;
        kept = kept || f.concealed;
      }
    }
    EXPECT_TRUE(kept) << "secret lost";
  }
}

TEST(Shapes, Goldens) {
  struct Case {
    const char* what;
    std::string file;
    const char* file_name;  // as the user's file would be called
    const char* format;
    const char* source;
    const char* golden;
    int64_t records;  // counted by hand, and by a plain reader below
    int64_t attachments;
    std::vector<std::string> secrets;
  };
  const Case cases[] = {
      {"Proton Pass without the email column",
       Fixture("protonpass-without-email.csv"),
       "Proton Pass_export_2023-11-20.csv",
       "protonpass",
       "Proton Pass",
       "protonpass-without-email.golden.json",
       7,
       0,
       {"f0rum-Pw!", "JBSWY3DPEHPK3PXP", "sh0p-Pw!", "JBSWY3DPEHPK3PXQ", "4111111111111111", "739", "4321", "P9081726",
        "Off1ce-W1fi"}},
      {"Bitwarden JSON without the encrypted member",
       Fixture("bitwarden-without-encrypted.json"),
       "bitwarden_export_20210601.json",
       "bitwarden-json",
       "Bitwarden",
       "bitwarden-without-encrypted.golden.json",
       5,
       0,
       {"b4nk-Bw-Pw", "KRSXG5CTMVRXEZLU", "8624", "4000056655665556", "918", "555-01-2468"}},
      {"1Password all-fields CSV",
       Fixture("1password-all-fields.csv"),
       "1Password Export.csv",
       "1password-csv",
       "1Password",
       "1password-all-fields.golden.json",
       6,
       0,
       {"m4il-Pw!", "RK-7Q2M-99XZ", "GEZDGNBVGY3TQOJQ", "4242424242424242", "582", "6150", "SAFE-KEY-0042", "g1t-Pw"}},
      {"KeePassXC CSV written on Windows",
       Fixture("keepassxc-crlf-notes.csv"),
       "Passwords.csv",
       "keepassxc",
       "KeePassXC",
       "keepassxc-crlf-notes.golden.json",
       3,
       0,
       {"s4vings-Pw", "r0uter-Pw"}},
      {"1PUX with attachments and a document",
       AttachmentsArchive(),
       "1PasswordExport-BEN-20240301.1pux",
       "1pux",
       "1Password",
       "1pux-attachments.golden.json",
       4,
       4,
       {"t4x-Portal-Pw", "TIN-4471-2290"}},
      {"Apple Passwords CSV with CR line ends",
       Fixture("safari-cr-line-ends.csv"),
       "Passwords.csv",
       "safari",
       "Apple Passwords",
       "safari-cr-line-ends.golden.json",
       3,
       0,
       {"l1brary-Pw", "b4nk-M4c", "MFRGGZDFMZTWQ2LK", "n4s-M4c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Detect(c.file_name, AsBytes(c.file)), c.format);
    if (c.format != std::string_view(k1PUX)) {
      // The import folder sniffs the first 64 KiB (archives are recognised whole only).
      EXPECT_EQ(Detect(c.file_name, AsBytes(std::string_view(c.file).substr(0, kSniffSize))), c.format);
    }
    auto r = ParseText(c.file_name, c.file);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->format, c.format);
    EXPECT_EQ(r->source, c.source);
    ExpectGolden(*r, c.golden);
    const int64_t plain = c.format == std::string_view(k1PUX) ? JSONRecords(Fixture("1pux-attachments/export.data"))
                          : c.file.starts_with("{")           ? JSONRecords(c.file)
                                                              : CSVRecords(c.file);
    EXPECT_EQ(plain, c.records);
    EXPECT_EQ(static_cast<int64_t>(r->items.size()) + r->skipped, c.records);
    EXPECT_EQ(r->attachments, c.attachments);
    ExpectSecretsKept(*r, c.secrets);
  }
}

// ---- Proton Pass ---------------------------------------------------------------------

TEST(Shapes, ProtonPassWithOrWithoutEmail) {
  // The same login in both shapes: the email column, when there, is read as before.
  const std::string without =
      "type,name,url,username,password,note,totp,createTime,modifyTime,vault\n"
      "login,Shop,https://shop.example,ana,pw,,,1700000000,,Personal\n";
  const std::string with =
      "type,name,url,email,username,password,note,totp,createTime,modifyTime,vault\n"
      "login,Shop,https://shop.example,ana@mail.example,ana,pw,,,1700000000,,Personal\n";
  auto a = ParseText("a.csv", without);
  auto b = ParseText("b.csv", with);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->format, "protonpass");
  ASSERT_EQ(a->items.size(), 1u);
  EXPECT_TRUE(a->items[0].fields.empty());
  ASSERT_EQ(b->items.size(), 1u);
  EXPECT_EQ(b->items[0].fields, (std::vector<Field>{{"Email", "ana@mail.example"}}));
  b->items[0].fields.clear();
  EXPECT_EQ(json::Encode(a->items[0]).value(), json::Encode(b->items[0]).value());
}

// ---- Bitwarden JSON without "encrypted" ----------------------------------------------

TEST(Shapes, BitwardenJSONByItsTopLevel) {
  const std::string pad(kSniffSize, ' ');
  struct Case {
    std::string in;
    bool recognised;
  };
  const Case cases[] = {
      {R"({"folders":[],"items":[]})", true},
      {R"({"items":[],"collections":[]})", true},
      {"\xEF\xBB\xBF\r\n {\n \"folders\" : [ ] ,\n \"items\" : [ ]\n}", true},
      {R"({"folders":[{"id":"a","name":"q\"}]{,\"items\":"}],"items":[{"type":1}]})", true},  // braces in text
      {R"({"collections":null,"items":[]})", true},
      {R"({"items":[]})", false},
      {R"({"folders":[]})", false},
      {R"({"folders":[],"items":{}})", false},  // items is no list
      {R"({"folders":[],"items":"[]"})", false},
      {R"({"x":{"folders":[],"items":[]}})", false},  // not at the top level
      {R"({"folders":[],"x":[{"items":[]}]})", false},
      {R"({"folders":[],"items":[],"passwordProtected":false})", false},  // a protected export's member
      {R"({"folders":[],"items":[],"encKeyValidation_DO_NOT_EDIT":""})", false},
      {R"({"data":"x","folders":[],"items":[]})", false},
      {R"({"Folders":[],"Items":[]})", false},  // byte-exact names
      {R"([{"folders":[],"items":[]}])", false},
      {"{\"folders\":[]," + pad + "\"items\":[]}", false},  // beyond the first 64 KiB
      {"{\"folders\":[],\"items\":[" + pad + "]}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 80));
    EXPECT_EQ(Detect("x.json", AsBytes(c.in)).has_value(), c.recognised);
    auto r = ParseText("x.json", c.in);
    if (c.recognised) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->format, "bitwarden-json");
    } else {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error(), IsError(ErrNotRecognised)) << r.error().Message();
    }
  }
  // An encrypted or password-protected export keeps its refusal, with or without the members
  // of the older shape.
  for (std::string_view in : {R"({"encrypted":true,"folders":[],"items":[]})",
                              R"({"encrypted":false,"passwordProtected":true,"folders":[],"items":[]})",
                              R"({"folders":[],"items":[],"DATA":"2.x|y|z"})"}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Detect("x.json", AsBytes(in)), "bitwarden-json");
    auto r = ParseText("vault.json", in);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(ErrPasswordProtected));
    EXPECT_EQ(r.error().Message(), "vault.json: bitwarden-json: password-protected export: export without a password");
  }
}

// ---- 1Password's all-fields CSV --------------------------------------------------------

TEST(Shapes, OnePasswordAllFieldsColumns) {
  const std::string header =
      "\"UUID\",\"TITLE\",\"USERNAME\",\"PASSWORD\",\"URL\",\"URLS\",\"EMAIL\",\"TAGS\",\"NOTES\",\"SCOPE\","
      "\"PIN code\",\"Shipping address\",\"API key\",\"keyboard layout\",\"CVV2\",\"Recovery: code\","
      "\"12: PIN\",\"SECTION 3: S1\",\"S1 1: account number\",\"S1 2: bank\",\"SECTION 4: S2\",\"S2 1: note\","
      "\"misc 1: Secrets\",\"x1: y\",\"section 2: \"\n";
  auto r = ParseText(
      "e.csv", header +
                   "\"u1\",\"All\",\"ana\",\"pw\",\"https://a.example\",\"https://a.example\nhttps://b.example\r\n"
                   "https://a.example\",\"a@mail.example\",\"x;y\",\"n\",\"Default\",\"1111\",\"Main St 1\","
                   "\"ak-1\",\"US\",\"cv-1\",\"rc-1\",\"2222\",\"Savings\",\"ac-1\",\"Bank A\",\"\",\"v\",\"s-1\","
                   "\"xy\",\"z\"\n");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->format, "1password-csv");
  ASSERT_EQ(r->items.size(), 1u);
  const Item& it = r->items[0];
  EXPECT_EQ(it.type, "login");
  EXPECT_EQ(it.urls, (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(it.tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(it.fields, (std::vector<Field>{
                           {"EMAIL", "a@mail.example"},
                           {"SCOPE", "Default"},
                           {"PIN code", "1111", true},
                           {"Shipping address", "Main St 1"},
                           {"API key", "ak-1", true},
                           {"keyboard layout", "US"},
                           {"CVV2", "cv-1", true},
                           {"Recovery: code", "rc-1"},
                           {"PIN", "2222", true},
                           {"account number", "ac-1", true, "Savings"},
                           {"bank", "Bank A", false, "Savings"},
                           {"note", "v"},  // its section's title is blank
                           {"Secrets", "s-1", true, "misc"},
                           {"x1: y", "xy"},
                           {"section 2:", "z"},
                       }));
}

TEST(Shapes, OnePasswordAllFieldsKinds) {
  const std::string header =
      "UUID,TITLE,USERNAME,PASSWORD,URL,1: number,2: expiry date,3: cardholder name,name 1: first name,"
      "name 2: last name,ARCHIVED,4: one-time password\n";
  struct Case {
    const char* row;
    const char* type;  // nullptr: skipped
  };
  const Case cases[] = {
      {"u,Card,,,,4111,01/2030,,,,,", "card"},
      {"u,Card,,,,4111,,Ana,,,,", "card"},
      {"u,Number alone,,,,4111,,,,,,", "note"},
      {"u,Identity,,,,,,,Ana,,,", "identity"},
      {"u,Both,,,,4111,01/2030,,Ana,,,", "card"},
      {"u,Login,ana,pw,,,,,,,,", "login"},
      {"u,Archived,ana,pw,,,,,,,yes,", nullptr},
      {"u,Only a title,,,,,,,,,,", nullptr},
      {"u,TOTP,,,,,,,,,, otpauth://totp/x?secret=ABC", "login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    auto r = ParseText("e.csv", header + c.row + "\n");
    ASSERT_TRUE(r) << r.error().Message();
    if (c.type == nullptr) {
      EXPECT_EQ(r->items.size(), 0u);
      EXPECT_EQ(r->skipped, 1);
      continue;
    }
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].type, c.type);
  }
  auto totp = ParseText("e.csv", header + "u,TOTP,,,,,,,,,, otpauth://totp/x?secret=ABC\n");
  ASSERT_TRUE(totp);
  EXPECT_EQ(totp->items[0].totp, "otpauth://totp/x?secret=ABC");
  EXPECT_TRUE(totp->items[0].fields.empty());
}

// A file that a new signature recognises and that is damaged fails with the format's error
// behind its base name; nothing of it is imported.
TEST(Shapes, DamagedFilesOfTheNewShapes) {
  struct Case {
    std::string file;
    const char* message;
  };
  const Case cases[] = {
      {"type,name,url,username,password,note,vault\nlogin,a,b,c,d,\"open\n", "x: protonpass: malformed CSV at line 2"},
      {"UUID,TITLE,USERNAME,PASSWORD,URL\r\nu,t,a,b,c\r\nu,\"open\r\n", "x: 1password-csv: malformed CSV at line 3"},
      {"Title,URL,Username,Password\ra,b,c,d\r\"open\r", "x: safari: malformed CSV at line 3"},
      {R"({"folders":[],"items":[{"type":1,"name":"x",)", "x: bitwarden-json: malformed JSON at byte 44"},
      {R"({"folders":[],"items":[{"type":"1"}]})", "x: bitwarden-json: malformed JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_TRUE(Detect("x", AsBytes(c.file)));
    auto r = ParseText("/some/x", c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

// ---- line ends ---------------------------------------------------------------------------

// The same export written with CR LF, LF or lone CR line ends (inside its notes too) gives the
// same items, so a second import of it in another form adds nothing.
TEST(Shapes, LineEndsDoNotMakeItemsDiffer) {
  const std::string crlf = Fixture("keepassxc-crlf-notes.csv");
  std::string lf, cr;
  for (size_t i = 0; i < crlf.size(); i++) {
    if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') continue;
    lf.push_back(crlf[i]);
    cr.push_back(crlf[i] == '\n' ? '\r' : crlf[i]);
  }
  auto a = ParseText("a.csv", crlf);
  auto b = ParseText("b.csv", lf);
  auto c = ParseText("c.csv", cr);
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(a->items.size(), 3u);
  EXPECT_EQ(a->items[0].notes, "Opened 2020.\nJoint with Ben.\n");
  EXPECT_EQ(GoldenText(*a), GoldenText(*b));
  EXPECT_EQ(GoldenText(*a), GoldenText(*c));
  DedupeResult d = Dedupe(a->items, b->items);
  EXPECT_TRUE(d.added.empty());
  EXPECT_EQ(d.duplicates, 3);
}

}  // namespace
}  // namespace vn::pw::importer
