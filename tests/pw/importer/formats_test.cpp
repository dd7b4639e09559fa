// The nine CSV exports: golden results of hand-written fixtures in each exporter's shape, the
// real keepassxc-cli's export, and the edge cases of each format.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/process.h"
#include "base/time.h"
#include "pw/importer/importer.h"
#include "pw/importer/parsers.h"
#include "support.h"
#include "support/temp_dir.h"

namespace vn::pw::importer {
namespace {

using model::Field;
using model::Item;
using testing::ExpectGolden;
using testing::Fixture;
using testing::ParseText;

// Each export must be recognised by Detect on its own, and then parsed to the same format and to
// its golden result. Three rows share the name Passwords.csv yet expect chrome, safari and
// keepassxc, so for those the content has to decide and not the file name.
TEST(Formats, Goldens) {
  struct Case {
    const char* fixture;
    const char* file_name;  // as the user's file would be called
    const char* format;
  };
  const Case cases[] = {
      {"chrome.csv", "Microsoft Edge Passwords.csv", "chrome"},
      {"chrome-notes-column.csv", "Passwords.csv", "chrome"},
      {"firefox.csv", "logins.csv", "firefox"},
      {"safari.csv", "Passwords.csv", "safari"},
      {"bitwarden.csv", "bitwarden_export_20240301.csv", "bitwarden-csv"},
      {"1password.csv", "1PasswordExport-ABC-20240301.csv", "1password-csv"},
      {"1password-notesplain.csv", "Export.csv", "1password-csv"},
      {"lastpass.csv", "lastpass_export.csv", "lastpass"},
      {"keepassxc.csv", "Passwords.csv", "keepassxc"},
      {"protonpass.csv", "Proton Pass_export_2024-03-01.csv", "protonpass"},
      {"dashlane.csv", "credentials.csv", "dashlane"},
      {"dashlane-otpurl.csv", "credentials.csv", "dashlane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string file = Fixture(c.fixture);
    EXPECT_EQ(Detect(c.file_name, AsBytes(file)), c.format);
    auto r = ParseText(c.file_name, file);
    // ASSERT leaves the whole test, so a file that fails to parse also stops the cases after it;
    // going on would dereference an empty result below.
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->format, c.format);
    // The last four characters, ".csv", give way to the golden suffix, so chrome.csv is compared
    // with chrome.golden.json. Every fixture name must therefore end in a four-character
    // extension.
    ExpectGolden(*r, std::string(c.fixture).replace(std::string(c.fixture).size() - 4, 4, ".golden.json"));
  }
}

// The one exporter that runs here: keepassxc-cli writes the export of a fixture database.
TEST(Formats, KeePassXCCLIExport) {
  const std::string cli = "/usr/bin/keepassxc-cli";
  // A missing program fails the test instead of skipping it, so a machine without keepassxc can't
  // pass unnoticed.
  ASSERT_EQ(::access(cli.c_str(), X_OK), 0) << cli << " is missing: ./run setup installs keepassxc";
  vn::testing::TempDir home("vn-keepassxc");
  ProcessOptions o;
  o.argv = {cli, "export", "-q", "-f", "csv", vn::testing::DataPath("importer/keepassxc-cli.kdbx")};
  // Its settings go to a folder of the test's own.
  o.env = std::vector<std::string>{"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path(),
                                   "XDG_CACHE_HOME=" + home.path(), "LANG=C.UTF-8"};
  // The database password goes in through stdin and the CSV comes back through stdout, so both
  // have to be pipes; stderr is piped too, so that a failed run can show its text in the assertion
  // below.
  o.stdin_mode = o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = StdioMode::Pipe;
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().Message();
  // The password is sent as one line, so the line feed is part of what the program waits for.
  ASSERT_TRUE(p->WriteAll("fixture\n").ok());
  // With its input at an end, the program can't hang waiting for a second answer.
  p->CloseStdin();
  // Stdout is drained before the wait: a child whose pipe is full blocks on writing and would
  // never exit if the test waited first.
  auto out = p->ReadAllStdout(std::chrono::seconds(60));
  ASSERT_TRUE(out) << out.error().Message();
  auto status = p->Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status && status->Success()) << p->ReadAllStderr(std::chrono::seconds(5)).value_or("");
  // The header is pinned in full, so a keepassxc that changes its columns fails here with the
  // output shown, and not later as a puzzling golden difference.
  ASSERT_TRUE(out->starts_with(
      "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\",\"Last Modified\","
      "\"Created\"\n"))
      << *out;
  // The name given here says nothing about the exporter, unlike some names in the golden cases.
  EXPECT_EQ(Detect("export.csv", AsBytes(*out)), "keepassxc");
  auto r = ParseText("export.csv", *out);
  ASSERT_TRUE(r) << r.error().Message();
  ExpectGolden(*r, "keepassxc-cli.golden.json");
}

// One small export per case, and what must hold of its ParsedExport.
struct EdgeCase {
  const char* name;
  const char* file_name;
  // A string and not a pointer, since most cases build it by joining a header constant with their
  // rows.
  std::string csv;
  // Must return void, as the ASSERT macros inside the checks need. Such an ASSERT leaves only the
  // lambda, so the remaining cases still run.
  std::function<void(const ParsedExport&)> check;
};

// Parses each case and hands the result to its check. A parse error ends the loop and drops the
// later cases, so a case here must be an export that parses, even if all its records are skipped.
void RunEdges(const std::vector<EdgeCase>& cases) {
  for (const auto& c : cases) {
    // The trace stays in force while the check runs, so a failure inside a lambda also names its
    // case.
    SCOPED_TRACE(c.name);
    auto r = ParseText(c.file_name, c.csv);
    ASSERT_TRUE(r) << r.error().Message();
    c.check(*r);
  }
}

// Comparing times as text keeps the expected values readable in the cases.
std::string RFC(const Item& it) { return FormatRFC3339(it.modified); }

constexpr const char* kFirefoxHeader =
    "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\",\"timeCreated\","
    "\"timeLastUsed\",\"timePasswordChanged\"\n";

TEST(Formats, BrowserEdges) {
  RunEdges({
      {"Firefox skips its own chrome:// logins in any letter case", "logins.csv",
       std::string(kFirefoxHeader) +
           "\" \tChRoMe://FirefoxAccounts\",\"u\",\"p\",,,,,,\n\"chrome:x\",\"u\",\"p\",,,,,,\n",
       [](const ParsedExport& r) {
         // The leading space and tab and the mixed case don't save the first row from being
         // skipped, while "chrome:x" lacks the two slashes and stays an ordinary login.
         EXPECT_EQ(r.skipped, 1);
         ASSERT_EQ(r.items.size(), 1u);
         EXPECT_EQ(r.items[0].urls, std::vector<std::string>{"chrome:x"});
       }},
      {"Firefox takes the time created when the change time is empty or unreadable", "logins.csv",
       std::string(kFirefoxHeader) + "a.example,u,p,,,,1600000000000,,\n" + "b.example,u,p,,,,1600000000,,yesterday\n" +
           "c.example,u,p,,,,,,\n" + "d.example,u,p,,,,1600000000,,1700000000000\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 4u);
         // The first two rows hold the same moment in milliseconds (1600000000000) and in seconds
         // (1600000000), and both units must give the same time. The second also has "yesterday"
         // as its change time, which falls back to the creation time.
         EXPECT_EQ(RFC(r.items[0]), "2020-09-13T12:26:40Z");
         EXPECT_EQ(RFC(r.items[1]), "2020-09-13T12:26:40Z");
         // With neither time present the value stays zero; no current time is put in its place.
         EXPECT_TRUE(r.items[2].modified.IsZero());
         // A readable change time wins over the creation time: 1700000000000 is taken, not
         // 1600000000.
         EXPECT_EQ(RFC(r.items[3]), "2023-11-14T22:13:20Z");
         EXPECT_EQ(r.items[0].title, "a.example");  // no title column: the host
       }},
      {"Chrome titles from the host, then the username, then Untitled", "c.csv",
       "name,url,username,password\n,https://www.host.example/x,u,p\n,,user,p\n,,,p\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 3u);
         EXPECT_EQ(r.items[0].title, "host.example");
         EXPECT_EQ(r.items[1].title, "user");
         EXPECT_EQ(r.items[2].title, "Untitled");
       }},
      {"Chrome records with only a note are notes; with nothing, skipped", "c.csv",
       "name,url,username,password,note\nA,,,,text\nB,,,,\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 1u);
         EXPECT_EQ(r.items[0].type, "note");
         EXPECT_EQ(r.items[0].urls.size(), 0u);
         // Row B has a name but no address, username, password or note; a name alone doesn't make
         // an item.
         EXPECT_EQ(r.skipped, 1);
       }},
      {"a header with note and notes reads note", "c.csv",
       "name,url,username,password,notes,note\nA,,u,,from notes,from note\nB,,u,,only notes,\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 2u);
         EXPECT_EQ(r.items[0].notes, "from note");
         // The column is chosen once from the header and not per row: B has an empty note cell,
         // and its text under notes is not used as a fallback.
         EXPECT_EQ(r.items[1].notes, "");
       }},
      {"Apple's one-time password cell is normalised", "Passwords.csv",
       "Title,URL,Username,Password,Notes,OTPAuth\nBank,https://b.example,u,p,,\" abcd efgh= \"\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 1u);
         // The outer and inner spaces and the "=" padding go, the letters become capitals, and the
         // bare secret is wrapped in an otpauth address labelled with the item's title.
         EXPECT_EQ(r.items[0].totp, "otpauth://totp/Bank?secret=ABCDEFGH");
       }},
  });
}

constexpr const char* kBitwardenHeader =
    "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n";
constexpr const char* kLastPassHeader = "url,username,password,totp,extra,name,grouping,fav\n";
constexpr const char* kProtonHeader = "type,name,url,email,username,password,note,totp,createTime,modifyTime,vault\n";

TEST(Formats, PasswordManagerEdges) {
  RunEdges({
      {"Bitwarden: cards skipped, empty type a login, Note a note", "bw.csv",
       std::string(kBitwardenHeader) + ",,card,Visa,n,,0,,,,\n,,,Login,,,0,https://l.example,u,p,\n" +
           ",,Note,Memo,text,,0,https://ignored.example,u,p,\n,,identity,Me,n,,0,,,,\n",
       [](const ParsedExport& r) {
         EXPECT_EQ(r.skipped, 2);
         ASSERT_EQ(r.items.size(), 2u);
         EXPECT_EQ(r.items[0].type, "login");
         EXPECT_EQ(r.items[1].type, "note");
         EXPECT_TRUE(r.items[1].urls.empty());  // a note reads no login columns
         EXPECT_EQ(r.items[1].password, "");
       }},
      {"Bitwarden fields: the last \": \" splits value off, the first splits the section", "bw.csv",
       std::string(kBitwardenHeader) +
           ",,login,F,,\"Bank: PIN: 1234\r\nno separator\r\n \r\n1Password tags: x, y;z\r\nplain: v\",0,,u,,\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 1u);
         const Item& it = r.items[0];
         // "Bank: PIN: 1234" is cut at its last ": " into "Bank: PIN" and "1234", then the left
         // part at its first into section Bank and name PIN. A line without a separator is kept as
         // a value with no name, and the blank line gives nothing.
         EXPECT_EQ(it.fields, (std::vector<Field>{{.name = "PIN", .value = "1234", .section = "Bank"},
                                                  {.name = "", .value = "no separator"},
                                                  {.name = "plain", .value = "v"}}));
         // The "1Password tags" line becomes tags instead of a field, split at both commas and
         // semicolons and trimmed.
         EXPECT_EQ(it.tags, (std::vector<std::string>{"x", "y", "z"}));
       }},
      {"Bitwarden: several addresses in one cell, in order", "bw.csv",
       std::string(kBitwardenHeader) +
           ",,login,M,,,0,\"https://a.example,https://b.example\nhttps://c.example\",u,p,\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 1u);
         // A comma and a line feed both separate addresses, even mixed in one cell.
         EXPECT_EQ(r.items[0].urls,
                   (std::vector<std::string>{"https://a.example", "https://b.example", "https://c.example"}));
       }},
      {"1Password: archived true in any case, or 1, is skipped; empty is imported", "1p.csv",
       "Title,Url,Username,Password,OTPAuth,Favorite,Archived\nA,,u,p,,,TRUE\nB,,u,p,,,1\nC,,u,p,,,\nD,,u,p,,,no\n",
       [](const ParsedExport& r) {
         // A and B are skipped for "TRUE" and "1"; the "no" of D counts as not archived, just like
         // the empty cell of C.
         EXPECT_EQ(r.skipped, 2);
         ASSERT_EQ(r.items.size(), 2u);
         EXPECT_EQ(r.items[0].title, "C");
         EXPECT_EQ(r.items[1].title, "D");
       }},
      {"LastPass credit card: concealed Number and Security Code, no Language, the Notes to the end", "lp.csv",
       std::string(kLastPassHeader) +
           "http://sn,,,,\"NoteType:Credit Card\nLanguage:en-US\nName on Card:A B\nNumber:4111\nSecurity Code:123\n"
           "Start Date:, \nnot a pair\nNotes:first: line\nsecond\",Card,,0\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 1u);
         const Item& it = r.items[0];
         EXPECT_EQ(it.type, "card");
         // Three lines leave no field: the language, the start date whose value is only a comma,
         // and the line without a colon.
         EXPECT_EQ(it.fields, (std::vector<Field>{
                                  {.name = "Name on Card", .value = "A B", .section = "Card"},
                                  {.name = "Number", .value = "4111", .concealed = true, .section = "Card"},
                                  {.name = "Security Code", .value = "123", .concealed = true, .section = "Card"}}));
         // Everything after "Notes:" belongs to the notes, including further colons and line
         // feeds, so "second" is not read as a line of its own.
         EXPECT_EQ(it.notes, "first: line\nsecond");
       }},
      {"LastPass: other secure notes keep their whole text; the address is not a URL", "lp.csv",
       std::string(kLastPassHeader) + " HTTP://SN ,,,,\"NoteType:Server\r\nHost:x\",Srv,,0\n" +
           "http://sn,,,,\"NoteType:Credit Card\",Card without line feed,,0\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 2u);
         // The address that marks a secure note is matched after trimming and in any letter case.
         EXPECT_EQ(r.items[0].type, "note");
         // The NoteType line is kept as text, and the CRLF becomes a plain line feed.
         EXPECT_EQ(r.items[0].notes, "NoteType:Server\nHost:x");
         EXPECT_TRUE(r.items[0].urls.empty());
         // The text names a credit card but ends without a line feed, and so it stays a note.
         EXPECT_EQ(r.items[1].type, "note");
       }},
      {"LastPass grouping with a backslash and a slash: one tag", "lp.csv",
       std::string(kLastPassHeader) + "https://a.example,u,p,,,A, Work \\ Team /Sub ,1\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 1u);
         // Both separators split the path, each part is trimmed, and the parts are joined again
         // with "/".
         EXPECT_EQ(r.items[0].tags, std::vector<std::string>{"Work/Team/Sub"});
         EXPECT_TRUE(r.items[0].favorite);
       }},
      {"KeePassXC: the bin is skipped, the root gives no tag, two levels give one tag", "kp.csv",
       "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\"\n"
       "\"Root/ Recycle Bin \",\"a\",\"u\",\"p\",\"\",\"\"\n"
       "\"Root\",\"b\",\"u\",\"p\",\"\",\"\"\n"
       "\"Root/A/B\",\"c\",\"u\",\"p\",\"\",\"\"\n"
       "\"Root/recycle bin\",\"d\",\"u\",\"p\",\"\",\"\"\n"
       "\"Recycle Bin\",\"e\",\"u\",\"p\",\"\",\"\"\n",
       [](const ParsedExport& r) {
         // Only "Root/ Recycle Bin " counts as the bin: the name is trimmed but its case matters,
         // and it must lie below the root group.
         EXPECT_EQ(r.skipped, 1);
         ASSERT_EQ(r.items.size(), 4u);
         EXPECT_TRUE(r.items[0].tags.empty());
         EXPECT_EQ(r.items[1].tags, std::vector<std::string>{"A/B"});
         // In lower case it is an ordinary group, so the item is kept and tagged with it.
         EXPECT_EQ(r.items[2].tags, std::vector<std::string>{"recycle bin"});
         EXPECT_TRUE(r.items[3].tags.empty());  // a root group that happens to be called so
       }},
      {"Proton Pass: the email fills an empty username, else becomes a field", "pp.csv",
       std::string(kProtonHeader) + "login,A,,a@mail.example, ,p,,,,,\nlogin,B,,b@mail.example,bee,p,,,,,\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 2u);
         // A username of one space counts as empty, so the email takes its place and no Email
         // field is added.
         EXPECT_EQ(r.items[0].username, "a@mail.example");
         EXPECT_TRUE(r.items[0].fields.empty());
         EXPECT_EQ(r.items[1].username, "bee");
         EXPECT_EQ(r.items[1].fields, (std::vector<Field>{{.name = "Email", .value = "b@mail.example"}}));
       }},
      {"Proton Pass: a note that is not JSON stays; unknown types are skipped", "pp.csv",
       std::string(kProtonHeader) +
           "identity,Me,,,,,not json,,,,\nalias,x@alias.example,,,,,,,,,\nLogin,Cap,,,u,p,,,,,\n" +
           "identity,Null,,,,,null,,,,\n",
       [](const ParsedExport& r) {
         EXPECT_EQ(r.skipped, 2);  // the alias, and "Login" (the type's case counts)
         ASSERT_EQ(r.items.size(), 2u);
         EXPECT_EQ(r.items[0].type, "identity");
         EXPECT_EQ(r.items[0].notes, "not json");
         EXPECT_TRUE(r.items[0].fields.empty());
         // "null" is valid JSON but not an object with members, so it is kept as plain text too.
         EXPECT_EQ(r.items[1].notes, "null");
       }},
      {"Proton Pass JSON notes: members in byte order, the last of a repeated one, strings only", "pp.csv",
       std::string(kProtonHeader) +
           "creditCard,Card,,,,,\"{\"\"zeta\"\":\"\"z\"\",\"\"number\"\":\"\"1\"\",\"\"number\"\":\"\"2\"\","
           "\"\"Alpha\"\":\"\"a\"\","
           "\"\"pin\"\":\"\" \"\",\"\"n\"\":5,\"\"note\"\":7,\"\"cardholderName\"\":\"\"C D\"\"}\",,,,\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 1u);
         const Item& it = r.items[0];
         EXPECT_EQ(it.notes, "");  // "note" was no string
         // Capitals sort before small letters in byte order, hence Alpha, cardholderName, number,
         // zeta, whatever their order in the cell. The repeated number keeps "2", while the blank
         // pin and the numeric n give no field.
         EXPECT_EQ(it.fields,
                   (std::vector<Field>{{.name = "Alpha", .value = "a", .section = "Card"},
                                       {.name = "Cardholder name", .value = "C D", .section = "Card"},
                                       {.name = "Number", .value = "2", .concealed = true, .section = "Card"},
                                       {.name = "Zeta", .value = "z", .section = "Card"}}));
       }},
      {"Proton Pass: the vault Personal gives no tag, personal does", "pp.csv",
       std::string(kProtonHeader) + "note,A,,,,,x,,,, Personal \nnote,B,,,,,x,,,,personal\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 2u);
         // The cell is trimmed before the comparison, which does respect case.
         EXPECT_TRUE(r.items[0].tags.empty());
         EXPECT_EQ(r.items[1].tags, std::vector<std::string>{"personal"});
       }},
      {"Dashlane: two alternative usernames in order", "credentials.csv",
       "username,username2,username3,title,password,url\nu,second, ,T,p,\nu,,third,T2,p,\n",
       [](const ParsedExport& r) {
         ASSERT_EQ(r.items.size(), 2u);
         // A blank or empty alternative gives no field, so each row yields one, whichever of the
         // two columns holds it.
         EXPECT_EQ(r.items[0].fields, (std::vector<Field>{{.name = "Alternative username", .value = "second"}}));
         EXPECT_EQ(r.items[1].fields, (std::vector<Field>{{.name = "Alternative username", .value = "third"}}));
       }},
  });
}

// HumanKey turns a camelCase key into a label: a space goes before each later capital, the capital
// becomes small, and the first letter is made large.
TEST(Formats, HumanKey) {
  // Capitals in a row aren't kept together, so URL becomes "U r l", and a space already present is
  // doubled by the added one. The "é" written as UTF-8 bytes must become "É", so changing ASCII
  // letters alone is not enough. An empty key stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"cardholderName", "Cardholder name"},
      {"socialSecurityNumber", "Social security number"},
      {"number", "Number"},
      {"URL", "U r l"},
      {"already Spaced", "Already  spaced"},
      {"\xC3\xA9tatCivil", "\xC3\x89tat civil"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(HumanKey(in), want) << in;
}

}  // namespace
}  // namespace vn::pw::importer
