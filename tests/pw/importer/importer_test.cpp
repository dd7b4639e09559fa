// The front door: limits, recognition, errors, and what the caller may rely on (copies,
// threads).
#include "pw/importer/importer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "pw/importer/csv.h"
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"
#include "support.h"
#include "support/error_matchers.h"

namespace vn::pw::importer {
namespace {

using vn::testing::IsError;

using testing::Fixture;
using testing::GoldenText;
using testing::ParseText;

// The trailing newline makes this a complete export with a header and no records, which
// ChromeSourceFromTheFileName parses as it stands. SizeLimit cuts the newline off to append a note
// column.
constexpr std::string_view kChromeHeader = "name,url,username,password\n";

TEST(Parse, SizeLimit) {
  // Exactly the limit: a Chrome export whose last note fills the file up.
  std::string head =
      std::string(kChromeHeader.substr(0, kChromeHeader.size() - 1)) + ",note\nsite,https://a.example,u,p,\"";
  // The head ends with the opening quote of the note. The 2 bytes subtracted are the closing quote
  // and the final newline, so the filler brings the file to kMaxFileSize exactly.
  std::string file = head + std::string(kMaxFileSize - head.size() - 2, 'n') + "\"\n";
  ASSERT_EQ(file.size(), kMaxFileSize);
  auto r = ParseText("big.csv", file);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->items.size(), 1u);
  // The note comes back at its full length, so a file at the limit is read to its end and not cut
  // short.
  EXPECT_EQ(r->items[0].notes.size(), kMaxFileSize - head.size() - 2);

  // One byte more fails before anything is read, even for bytes that are no export at all.
  for (char fill : {'\0', 'x'}) {
    // Neither fill resembles an export, so ErrTooLarge instead of ErrNotRecognised pins the order
    // of the two checks.
    std::string big(kMaxFileSize + 1, fill);
    auto e = ParseText("/some/folder/big.csv", big);
    ASSERT_FALSE(e);
    EXPECT_THAT(e.error(), IsError(ErrTooLarge));
    // Only the base name of the path appears in the message. No format follows it, because none
    // has been determined at this point.
    EXPECT_EQ(e.error().Message(), "big.csv: export file too large");
  }
}

TEST(Parse, NothingToRecognise) {
  // An unterminated quote in the header counts as not recognised rather than as malformed CSV,
  // since the CSV error names a format and the format comes from the header. The two JSON objects
  // are valid but lack the members that identify an export.
  const std::string_view cases[] = {"",
                                    "\xEF\xBB\xBF",
                                    " \t\r\n \n",
                                    "\xEF\xBB\xBF\n\n",
                                    "hello world\n",
                                    "a,b,c\n1,2,3\n",
                                    "\"unterminated header",
                                    "{}",
                                    "{\"items\":[]}"};
  for (std::string_view in : cases) {
    // PrintToString escapes the byte order mark and the line ends, which would be invisible or
    // break up the trace if printed raw.
    SCOPED_TRACE(::testing::PrintToString(std::string(in)));
    auto r = ParseText("dir/export.csv", in);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(ErrNotRecognised));
    EXPECT_EQ(r.error().Message(), "export.csv: not a recognised password export");
    // Detect has no error to give: the same inputs yield an empty optional.
    EXPECT_FALSE(Detect("export.csv", AsBytes(in)));
  }
}

TEST(Parse, MalformedCSVNamesFileFormatAndLine) {
  auto r = ParseText("/x/My Passwords.csv", "name,url,username,password\r\na,b,c,d\r\n\"open,\r\ne\r\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "My Passwords.csv: chrome: malformed CSV at line 3");
  EXPECT_THAT(r.error(), IsError(ErrMalformedCSV));
  // A caller can tell a damaged export of a known format from a file of no known format, because
  // the two errors do not match each other.
  EXPECT_FALSE(Is(r.error(), ErrNotRecognised));
  // Detect reads the header only, and recognises the file.
  EXPECT_EQ(Detect("", AsBytes("name,url,username,password\r\na,b,c,d\r\n\"open,\r\ne\r\n")), "chrome");
}

TEST(Parse, ByteOrderMark) {
  // Left in place, the mark would become part of the first column's name, and the header would
  // then lack the name column that Chrome's signature needs.
  auto r = ParseText("e.csv", "\xEF\xBB\xBFname,url,username,password\nSite,https://s.example,u,p\n");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->format, "chrome");
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].title, "Site");  // the first column was found by its name
  // Only one mark is removed.
  EXPECT_FALSE(ParseText("e.csv", "\xEF\xBB\xBF\xEF\xBB\xBFname,url,username,password\n"));
}

// Signatures overlap because extra columns are ignored. The Proton Pass and LastPass headers also
// hold name, url, username and password, which alone would make them chrome, so the narrower
// signatures have to win over the broader ones. A new signature needs a row here to show that it
// does not capture another format's header.
TEST(Detect, SignaturesInOrder) {
  struct Case {
    std::string_view header;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp",
       "bitwarden-csv"},
      {"type,name,url,email,username,password,note,totp,createTime,modifyTime,vault", "protonpass"},
      {"type,name,url,username,password,note,totp,createTime,modifyTime,vault", "protonpass"},  // older, no email
      {"url,username,password,totp,extra,name,grouping,fav", "lastpass"},
      {"\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\"", "keepassxc"},
      {"\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\"", "firefox"},
      {"username,username2,username3,title,password,note,url,category,otpSecret", "dashlane"},
      {"Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes", "1password-csv"},
      // 1Password's all-fields CSV has Apple's columns, and its UUID.
      {"\"UUID\",\"TITLE\",\"USERNAME\",\"PASSWORD\",\"URL\",\"URLS\",\"EMAIL\",\"TAGS\",\"NOTES\"", "1password-csv"},
      {"uuid,title,url,username,password,otpauth,favorite,archived", "1password-csv"},
      {"Title,URL,Username,Password,Notes,OTPAuth", "safari"},
      {"name,url,username,password,note", "chrome"},
      // Names are trimmed and lower-cased.
      {" Name ,URL,USERNAME,Password", "chrome"},
      // A header with Apple's and Chrome's columns is Apple's.
      {"title,name,url,username,password", "safari"},
      // Extra columns never matter; a missing one does.
      {"x,name,url,username,password,y", "chrome"},
      {"name,url,username", std::nullopt},
      {"name,url,user name,password", std::nullopt},
      // Later records are not read.
      {"name,url\nname,url,username,password", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    std::string file = std::string(c.header) + "\n";
    // The unrelated file name shows that the columns decide, not the extension.
    EXPECT_EQ(Detect("whatever.txt", AsBytes(file)), c.want);
    auto r = ParseText("f.csv", file);
    if (c.want) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->format, *c.want);
      // A header without records is a successful parse with no items, not an error.
      EXPECT_EQ(r->items.size(), 0u);
    } else {
      EXPECT_THAT(r.error(), IsError(ErrNotRecognised));
    }
  }
}

// Every fixture, old and new, is recognised as its format, whole and by its first 64 KiB
// (archives only whole); the files that fail are not recognised, or fail later.
TEST(Detect, EveryFixture) {
  // An entry states what Detect returns and does not promise that Parse succeeds: encrypted
  // Bitwarden JSON is still detected as bitwarden-json, and refusing it is left to Parse.
  const std::map<std::string, std::optional<std::string>> want = {
      {"1password-all-fields.csv", "1password-csv"},
      {"1password-notesplain.csv", "1password-csv"},
      {"1password.csv", "1password-csv"},
      {"bitwarden-account-encrypted.json", "bitwarden-json"},
      {"bitwarden-password-protected.json", "bitwarden-json"},
      {"bitwarden-without-encrypted.json", "bitwarden-json"},
      {"bitwarden.csv", "bitwarden-csv"},
      {"bitwarden.json", "bitwarden-json"},
      {"chrome-notes-column.csv", "chrome"},
      {"chrome.csv", "chrome"},
      {"dashlane-otpurl.csv", "dashlane"},
      {"dashlane.csv", "dashlane"},
      {"firefox-only-own-logins.csv", "firefox"},
      {"firefox.csv", "firefox"},
      {"keepassxc-crlf-notes.csv", "keepassxc"},
      {"keepassxc.csv", "keepassxc"},
      {"lastpass.csv", "lastpass"},
      {"protonpass-without-email.csv", "protonpass"},
      {"protonpass.csv", "protonpass"},
      {"safari-cr-line-ends.csv", "safari"},
      {"safari.csv", "safari"},
      {"1PasswordExport.1pux", "1pux"},
      {"Dashlane export.zip", "dashlane"},
      {"unterminated.csv", "chrome"},  // the header is fine; the parse fails
      {"1PasswordExport-attachments.1pux", "1pux"},
      {"unknown.csv", std::nullopt},
  };
  for (const auto& [name, file] : testing::CorpusFiles()) {
    SCOPED_TRACE(name);
    auto w = want.find(name);
    // This has to be an ASSERT, because w is dereferenced below and must not be the end iterator.
    ASSERT_NE(w, want.end()) << "a fixture without an entry here";
    EXPECT_EQ(Detect(name, AsBytes(file)), w->second);
    // A ZIP archive starts with PK and keeps its directory at the end, so a cut-off prefix of one
    // cannot be opened.
    if (!file.starts_with("PK")) {
      // For a file shorter than kSniffSize, substr returns the whole text, so small fixtures
      // simply repeat the check above.
      EXPECT_EQ(Detect(name, AsBytes(std::string_view(file).substr(0, kSniffSize))), w->second);
    }
  }
}

TEST(Parse, RecordsOfAnyLength) {
  // The columns url and URL have the same name once lower-cased, and the first of them supplies
  // the address. Five records follow the header: two become items, two are blank and leave no
  // trace, and one is skipped for having nothing but a title.
  auto r = ParseText("f.csv",
                     "name,url,URL,username,password\n"
                     "Short,https://first.example\n"  // no username or password cells
                     "Long,https://a.example,https://b.example,u,p,extra,cells\n"
                     ",,,,\n"              // only commas: not counted
                     " , ,\t, ,\n"         // only blank cells: not counted
                     "Title only,,,,\n");  // counted
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].title, "Short");
  // Cells missing from a short record read as empty. The address alone is enough content to keep
  // this item.
  EXPECT_EQ(r->items[0].username, "");
  EXPECT_EQ(r->items[1].urls, std::vector<std::string>{"https://a.example"});  // the first URL column
  EXPECT_EQ(r->items[1].password, "p");
  EXPECT_EQ(r->skipped, 1);
}

TEST(Detect, BitwardenJSONByItsMembers) {
  // Spaces are legal between JSON tokens, so the padding moves members past the sniffed prefix
  // without making the object invalid.
  std::string pad(kSniffSize, ' ');
  struct Case {
    std::string in;
    bool json;
  };
  // The member "encrypted" is not enough by itself; each recognised row pairs it with another
  // known member. Both must lie within the sniffed prefix, but the object may run on beyond it, as
  // the row with the padding at the end shows.
  const Case cases[] = {
      {"{\"encrypted\":false,\"items\":[]}", true},
      {"\xEF\xBB\xBF \r\n\t{\"folders\":[],\"encrypted\":false}", true},
      {"{\"encrypted\":true,\"passwordProtected\":true}", true},
      {"{\"encrypted\":true,\"encKeyValidation_DO_NOT_EDIT\":\"x\"}", true},
      {"{\"encrypted\":false,\"collections\":[]}", true},
      {"{\"encrypted\":false}", false},
      {"{\"Encrypted\":false,\"items\":[]}", false},  // byte-exact
      {"{\"items\":[],\"encrypted\":false" + pad + "}", true},
      {"{" + pad + "\"encrypted\":false,\"items\":[]}", false},  // beyond the first 64 KiB
      {"[{\"encrypted\":false,\"items\":[]}]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 60));
    auto f = Detect("x.json", AsBytes(c.in));
    EXPECT_EQ(f.has_value(), c.json);
    if (c.json) {
      EXPECT_EQ(*f, "bitwarden-json");
    }
  }
}

TEST(Parse, ChromeSourceFromTheFileName) {
  struct Case {
    const char* name;
    const char* source;
  };
  // Matching ignores case, and a name with both edge and chrome in it gives Edge. The word
  // chromium does not contain chrome, so those two cannot be confused.
  const Case cases[] = {
      {"Microsoft EDGE Passwords.csv", "Edge"},
      {"/Users/me/Downloads/Chrome Passwords.csv", "Chrome"},
      {"edge-and-chrome.csv", "Edge"},
      {"Brave Passwords.csv", "Brave"},
      {"opera.csv", "Opera"},
      {"Vivaldi.csv", "Vivaldi"},
      {"chromium export.csv", "Chromium"},
      {"/home/chrome/passwords.csv", "Chrome or Edge"},  // only the base name counts
      {"passwords.csv", "Chrome or Edge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The source belongs to the export as a whole, so a header without records is enough to test
    // it.
    auto r = ParseText(c.name, kChromeHeader);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source, c.source);
  }
  // Other formats keep their fixed source.
  EXPECT_EQ(ParseText("Edge.csv", "Title,URL,Username,Password\n")->source, "Apple Passwords");
}

TEST(Parse, SourceNames) {
  // These are the defaults by format. For chrome, the default remains only when the file name
  // mentions no known browser.
  const std::pair<const char*, const char*> rows[] = {
      {"chrome", "Chrome or Edge"},   {"firefox", "Firefox"},          {"safari", "Apple Passwords"},
      {"bitwarden-csv", "Bitwarden"}, {"bitwarden-json", "Bitwarden"}, {"1password-csv", "1Password"},
      {"1pux", "1Password"},          {"lastpass", "LastPass"},        {"keepassxc", "KeePassXC"},
      {"protonpass", "Proton Pass"},  {"dashlane", "Dashlane"},
  };
  for (const auto& [format, source] : rows) {
    ParsedExport r = NewParsedExport(format);
    EXPECT_EQ(r.format, format);
    EXPECT_EQ(r.source, source);
    EXPECT_EQ(r.skipped, 0);
  }
  // An unknown format gives an empty name instead of failing.
  EXPECT_EQ(SourceName("csv"), "");
}

// The caller zeroes its buffer after Parse; nothing in the ParsedExport may change with it.
TEST(Parse, ItemsDoNotShareTheInput) {
  for (const auto& [name, file] : testing::CorpusFiles()) {
    SCOPED_TRACE(name);
    // The expected result is parsed from a separate copy that is never overwritten, so it stays
    // valid even if a parser were to keep views into its input.
    std::string untouched = file;
    auto want = Parse(name, AsBytes(untouched));
    // Files that fail to parse have no items to compare.
    if (!want) continue;
    std::vector<uint8_t> buf(file.begin(), file.end());
    auto got = Parse(name, buf);
    ASSERT_TRUE(got);
    // The fill must come before GoldenText renders the result: any view into buf would then show
    // up as zero bytes in the text.
    std::fill(buf.begin(), buf.end(), 0);
    EXPECT_EQ(GoldenText(*got), GoldenText(*want));
  }
}

// Parse and Detect keep no state: eight threads over the whole corpus see what one thread sees.
TEST(Parse, ConcurrentCallsAgree) {
  auto corpus = testing::CorpusFiles();
  // Each entry joins the rendered items or the error message with the detected format, or "-" for
  // none, so failing files are compared as well.
  std::vector<std::string> serial;
  for (const auto& [name, file] : corpus) {
    auto r = Parse(name, AsBytes(file));
    auto f = Detect(name, AsBytes(file));
    serial.push_back((r ? GoldenText(*r) : r.error().Message()) + "|" + f.value_or("-"));
  }
  // The outer vector gets its full size before any thread starts and is not resized later, so each
  // thread writes only to its own element without a lock.
  std::vector<std::vector<std::string>> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    // The index t is captured by value because the loop changes it while threads run. The other
    // captures are references, which stay valid because the threads are joined within this scope.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; round++) {
        // Each thread starts at another file, so different parsers run at the same time.
        for (size_t k = 0; k < corpus.size(); k++) {
          // With ten files, thread 3 visits 3 to 9 and then 0, 1 and 2. Results are stored under
          // i, not k, so they line up with serial whatever the starting point.
          size_t i = (k + static_cast<size_t>(t)) % corpus.size();
          const auto& [name, file] = corpus[i];
          auto r = Parse(name, AsBytes(file));
          auto f = Detect(name, AsBytes(file));
          if (round == 0) seen[t].resize(corpus.size());
          std::string got = (r ? GoldenText(*r) : r.error().Message()) + "|" + f.value_or("-");
          // The first round records a result and later rounds compare with it. A difference leaves
          // a marker that equals no expected text, so the comparison after the join reports it.
          if (round == 0) {
            seen[t][i] = got;
          } else if (seen[t][i] != got) {
            seen[t][i] = "changed between rounds";
          }
        }
      }
    });
  }
  // All threads must be joined before seen is read; reading it earlier would be a data race.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(seen[t], serial) << "thread " << t;
}

}  // namespace
}  // namespace vn::pw::importer
