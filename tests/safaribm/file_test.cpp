// Loading, indexing, saving and backing up Safari's bookmarks file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <set>

#include "safaribm/helpers.h"
#include "safaribm/safaribm.h"
#include "support/error_matchers.h"
#include "testing/fakesafari/fakesafari.h"
#include "testing/faultfs/fault_fs.h"

namespace vn::safaribm {
namespace {

// A dictionary and an array of a plist tree, from their members in order.
plist::Value DictOf(std::vector<plist::Dict::Entry> entries) {
  plist::Value v = plist::Value::NewDict();
  // The entry list is assigned whole, so order, string forms and repeated keys stay exactly as
  // given. AwkwardStringsTree needs this for its record with two WebBookmarkUUID entries.
  v.AsDict()->entries = std::move(entries);
  return v;
}
plist::Value ArrayOf(std::vector<plist::Value> members) {
  plist::Value v = plist::Value::NewArray();
  *v.AsArray() = std::move(members);
  return v;
}

using vn::testing::IsError;

using vn::testing::DataPath;
using vn::testing::ModeOf;
using vn::testing::ReadAll;
using vn::testing::TempDir;
using vn::testing::WriteAll;

// Copies a fixture into the folder as Bookmarks.plist with the given mode.
std::string Place(const TempDir& dir, const std::string& fixture, mode_t mode = 0644) {
  std::string path = dir / "Bookmarks.plist";
  WriteAll(path, ReadAll(DataPath(fixture)));
  // chmod sets these exact bits whatever the umask is, and the test that compares the mode after a
  // save starts from them.
  chmod(path.c_str(), mode);
  return path;
}

// For tests where loading is only the setup. ASSERT macros need a function returning void, so a
// failed load is reported with EXPECT and then aborts, as there is no File to return.
File MustLoad(const std::string& path, StepHook hook = nullptr) {
  auto f = File::Load(path, std::move(hook));
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().Message());
  if (!f) std::abort();
  return std::move(*f);
}

// Formats a time in UTC the way backup names carry it, with a zero fraction: Stamp(0) gives
// 19700101T000000.000000000Z. The fields run from year to second at fixed width, so sorting such
// names as text sorts them by time.
std::string Stamp(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[40];
  strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return std::string(buf) + ".000000000Z";
}

// ---- Load ----------------------------------------------------------------------------------

TEST(SafariLoad, EveryFormatErrorOfTheLayout) {
  // A version that is another number, a fraction, a text or absent gives one and the same message.
  // OpenStep text has no number type, so a version in minimal.openstep could not be a number
  // either.
  struct Case {
    const char* fixture;
    const char* text;
  } cases[] = {
      {"err-not-plist.bplist", "not a property list"},
      {"err-root-array.bplist", "root is not a dictionary"},
      {"err-version-2.bplist", "unknown WebBookmarkFileVersion"},
      {"err-version-1.5.bplist", "unknown WebBookmarkFileVersion"},
      {"err-version-string.bplist", "unknown WebBookmarkFileVersion"},
      {"err-version-missing.bplist", "unknown WebBookmarkFileVersion"},
      {"minimal.openstep", "unknown WebBookmarkFileVersion"},
      {"err-no-children.bplist", "root has no Children"},
      {"err-children-dict.bplist", "root has no Children"},
      {"err-no-bar.bplist", "no BookmarksBar"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    auto f = File::Load(Place(dir, c.fixture));
    ASSERT_FALSE(f) << c.fixture;
    EXPECT_THAT(f.error(), IsError(ErrUnexpected)) << c.fixture;
    // IsError alone would pass for any row, since all share ErrUnexpected. The full text shows
    // which check refused the file.
    EXPECT_EQ(f.error().Message(), std::string("safaribm: unexpected Bookmarks.plist format: ") + c.text) << c.fixture;
  }
}

TEST(SafariLoad, HostileFilesGiveTheFormatError) {
  TempDir dir;
  std::string path = dir / "Bookmarks.plist";
  std::string deep = "<plist>";
  // None of the 200,000 dictionaries is closed. A parser that recursed once per level without a
  // limit would run out of stack here instead of returning an error.
  for (int i = 0; i < 200000; i++) deep += "<dict><key>k</key>";
  WriteAll(path, deep);
  auto f = File::Load(path);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Message(), "safaribm: unexpected Bookmarks.plist format: not a property list");

  // Oversized: refused from its size, before anything is read.
  ASSERT_EQ(truncate(path.c_str(), off_t{300} << 20), 0);
  // truncate grew the file to 300 << 20 = 314,572,800 bytes without the test writing them. The
  // message is the same as for unreadable content, so callers need no separate case for size.
  f = File::Load(path);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Message(), "safaribm: unexpected Bookmarks.plist format: not a property list");

  // A pipe in the file's place must not block the reader.
  unlink(path.c_str());
  // Opening a pipe for reading normally waits until a writer opens it, and this test has none. A
  // load that opened the path in the plain way would hang the test rather than fail it.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  f = File::Load(path);
  ASSERT_FALSE(f);
  EXPECT_THAT(f.error(), IsError(ErrUnexpected));
}

TEST(SafariLoad, SystemErrorsPassThrough) {
  TempDir dir;
  auto f = File::Load(dir / "Bookmarks.plist");
  ASSERT_FALSE(f);
  // As gives null when the error holds no OSError, so the pointer is checked before the code is
  // read. A missing file must keep its errno and not turn into the format error.
  const OSError* os = As<OSError>(f.error());
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->code, ENOENT);
}

TEST(SafariLoad, RetriesWhileSafariRewritesTheFile) {
  TempDir dir;
  std::string path = Place(dir, "rich.bplist");
  // The hook rewrites the file during the first reads, and Load has three tries. With 1 write the
  // second read succeeds, with 2 writes the third does, and with 3 writes the last try is spoilt
  // as well and Load returns ErrChanged.
  for (int writes : {1, 2, 3}) {
    SCOPED_TRACE(writes);
    int left = writes;
    int reads = 0;
    auto f = File::Load(path, [&](Step s) {
      if (s != Step::ReadOpened) return;
      reads++;
      // left counts down on each opened read, so for writes = 1 the first read is disturbed and
      // the second is not. The value stored is the read's number, which makes each write differ
      // from the one before.
      if (left-- > 0) {
        auto e =
            fakesafari::Edit(path, [&](plist::Dict& root) { root.Set("x-safari-write", plist::Value::Int(reads)); });
        ASSERT_FALSE(e) << e.Message();
      }
    });
    if (writes < 3) {
      ASSERT_TRUE(f) << f.error().Message();
      EXPECT_EQ(reads, writes + 1);
      // What was read is the file as Safari left it.
      EXPECT_EQ(f->Raw(), ReadAll(path));
    } else {
      ASSERT_FALSE(f);
      EXPECT_THAT(f.error(), IsError(ErrChanged));
      EXPECT_EQ(f.error().Message(), "safaribm: Bookmarks.plist changed since it was loaded");
      EXPECT_EQ(reads, 3);
    }
  }
}

TEST(SafariLoad, IndexFollowsTheListingRule) {
  TempDir dir;
  File f = MustLoad(Place(dir, "rich.xml"));
  EXPECT_EQ(f.RootID(), "ROOT-UUID");
  EXPECT_EQ(f.Bar(), "BAR-UUID");
  EXPECT_EQ(f.Menu(), "MENU-UUID");
  EXPECT_EQ(f.Format(), plist::Format::XML);
  // Count covers bookmarks, not folders: of the 14 nodes expected below, six are folders (bar,
  // root, menu, News, Tech, Other), which leaves 8.
  EXPECT_EQ(f.Count(), 8) << "Apple BBC LWN Ars Wiki, Menu item, Example, Root leaf";
  std::vector<std::string> ids;
  // The lists are compared in order, so this also fixes that the bar, the root and the menu come
  // first, in that sequence, ahead of all other nodes.
  for (const BrowserNode& n : f.Nodes()) ids.push_back(n.ID);
  std::vector<std::string> want = {"BAR-UUID",   "ROOT-UUID",     "MENU-UUID", "APPLE-UUID", "NEWS-UUID",
                                   "WIKI-UUID",  "MENUITEM-UUID", "BBC-UUID",  "TECH-UUID",  "EXAMPLE-UUID",
                                   "OTHER-UUID", "ROOTLEAF-UUID", "LWN-UUID",  "ARS-UUID"};
  EXPECT_EQ(ids, want) << "no reading list, hidden item, proxy or leaf without address";
}

TEST(SafariLoad, Quirks) {
  TempDir dir;
  File real = MustLoad(Place(dir, "version-real.bplist"));
  EXPECT_EQ(real.Count(), 1);

  File nomenu = MustLoad(Place(dir, "no-menu.bplist"));
  // A file without a menu folder still loads and Menu is then the empty string. The bar and the
  // root keep the first two places, with the roles toolbar and other.
  EXPECT_EQ(nomenu.Menu(), "");
  auto nodes = nomenu.Nodes();
  ASSERT_GE(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].Role, "toolbar");
  EXPECT_EQ(nodes[1].Role, "other");
  EXPECT_EQ(nodes[2].Role, "");

  File q = MustLoad(Place(dir, "quirks.bplist"));
  // This fixed name stands in place of a UUID for the root. Its children refer to it as their
  // parent, as BAR2-UUID@safaribm-root shows below.
  EXPECT_EQ(q.RootID(), "safaribm-root");
  std::vector<std::string> ids;
  // Joining ID and parent checks the tree's shape along with its members. The bar, the root and
  // the menu have an empty parent, so they end in a bare @.
  for (const BrowserNode& n : q.Nodes()) ids.push_back(n.ID + "@" + n.ParentID);
  // The second "BookmarksBar" is an ordinary folder of the root; the folder reusing START-UUID
  // is skipped with what it holds.
  std::vector<std::string> want = {"BAR-UUID@",
                                   "safaribm-root@",
                                   "MENU-UUID@",
                                   "START-UUID@BAR-UUID",
                                   "SECOND-BAR-LEAF@BAR2-UUID",
                                   "BAR2-UUID@safaribm-root"};
  // The first three places are compared in order. The rest are sorted in both lists, so for them
  // the test fixes which nodes appear but not their sequence.
  std::sort(ids.begin() + 3, ids.end());
  std::sort(want.begin() + 3, want.end());
  EXPECT_EQ(ids, want);
}

// A binary file is indexed from its bytes, other forms from their decoded tree; the same tree
// read either way loads alike: the same error, or the same items, counts and iCloud state,
// before and after something decodes the binary one.
plist::Value AwkwardStringsTree() {
  using plist::Str;
  using plist::StrForm;
  using plist::Value;
  // Builds an ordinary bookmark whose title is passed as a Value, so that the caller picks how the
  // title is stored: narrow, UTF-16 or plain.
  auto leaf = [&](const char* id, const char* url, Value title) {
    return DictOf({{Str{"WebBookmarkType"}, Value("WebBookmarkTypeLeaf")},
                   {Str{"WebBookmarkUUID"}, Value(id)},
                   {Str{"URLString"}, Value(url)},
                   {Str{"URIDictionary"}, DictOf({{Str{"title"}, std::move(title)}})}});
  };
  // These keys are plain ASCII but stored as UTF-16. An index that compared key bytes with the
  // narrow form would miss them all; the record must still come out as WIDE-KEYS, Wide and its
  // address.
  const Value utf16_keys =
      DictOf({{Str{"WebBookmarkType", StrForm::Utf16}, Value("WebBookmarkTypeLeaf")},
              {Str{"WebBookmarkUUID", StrForm::Utf16}, Value("WIDE-KEYS")},
              {Str{"URLString", StrForm::Utf16}, Value(Str{"https://wide.example/", StrForm::Utf16})},
              {Str{"URIDictionary", StrForm::Utf16}, DictOf({{Str{"title", StrForm::Utf16}, Value("Wide")}})}});
  const Value twice =
      DictOf({{Str{"WebBookmarkType"}, Value("WebBookmarkTypeLeaf")},
              {Str{"WebBookmarkUUID"}, Value("FIRST-ID")},
              {Str{"URLString"}, Value("https://first.example/")},
              {Str{"URIDictionary"}, DictOf({{Str{"title"}, Value("first")}})},
              {Str{"WebBookmarkUUID"}, Value("TWICE")},
              {Str{"URIDictionary"}, DictOf({{Str{"title"}, Value("last")}, {Str{"title"}, Value("later")}})}});
  // Fields of an unexpected kind or value must not drop the record. URIDictionary is a text here,
  // so the title comes out empty, and ShouldOmitFromUI is present but false, so the bookmark stays
  // listed.
  const Value odd_fields = DictOf({{Str{"WebBookmarkType"}, Value("WebBookmarkTypeLeaf")},
                                   {Str{"WebBookmarkUUID"}, Value("ODD")},
                                   {Str{"URLString"}, Value("https://odd.example/")},
                                   {Str{"URIDictionary"}, Value("not a dictionary")},
                                   {Str{"ShouldOmitFromUI"}, Value(false)}});
  const Value hidden = DictOf({{Str{"WebBookmarkType"}, Value("WebBookmarkTypeLeaf")},
                               {Str{"WebBookmarkUUID"}, Value("HIDDEN")},
                               {Str{"URLString"}, Value("https://hidden.example/")},
                               {Str{"ShouldOmitFromUI"}, Value(true)}});
  // Children is a dictionary where an array belongs. The folder is still expected in the list,
  // just with nothing below it.
  const Value no_kids = DictOf({{Str{"WebBookmarkType"}, Value("WebBookmarkTypeList")},
                                {Str{"WebBookmarkUUID"}, Value("NO-KIDS")},
                                {Str{"Title"}, Value(Str{"Caf\u00e9", StrForm::Narrow})},
                                {Str{"Children"}, DictOf({})}});
  // The last two oddities sit directly in the array: a text among the items and a bookmark with an
  // empty ID. Both are passed over, and the items before them keep their order in the expected
  // list.
  const Value bar =
      DictOf({{Str{"WebBookmarkType"}, Value("WebBookmarkTypeList")},
              {Str{"Title"}, Value("BookmarksBar")},
              {Str{"WebBookmarkUUID"}, Value("BAR")},
              {Str{"Children"},
               ArrayOf({leaf("LATIN", "https://caf\u00e9.example/", Value(Str{"Gr\u00fc\u00dfe", StrForm::Narrow})),
                        leaf("WIDE", "https://a.example/", Value(Str{"Gr\u00fc\u00dfe \U0001D11E", StrForm::Utf16})),
                        utf16_keys, twice, odd_fields, hidden, no_kids, Value("a string among the items"),
                        leaf("", "https://no-id.example/", Value("no ID"))})}});
  // Left out of the list with its bookmark READ. The record looks like any other folder, so it is
  // the title that marks it as the reading list.
  const Value reading_list =
      DictOf({{Str{"WebBookmarkType"}, Value("WebBookmarkTypeList")},
              {Str{"Title"}, Value("com.apple.ReadingList")},
              {Str{"WebBookmarkUUID"}, Value("RL")},
              {Str{"Children"}, ArrayOf({leaf("READ", "https://read.example/", Value("read later"))})}});
  // Two entries here are what PendingChanges must report as 2 for the whole tree.
  const Value changes = ArrayOf({DictOf({{Str{"Type"}, Value("Add")}}), DictOf({{Str{"Type"}, Value("Delete")}})});
  return DictOf({{Str{"WebBookmarkFileVersion"}, Value::Int(1)},
                 {Str{"WebBookmarkUUID", StrForm::Utf16}, Value(Str{"R\u00d6\u00d6T", StrForm::Narrow})},
                 {Str{"Sync"}, DictOf({{Str{"CloudKitMigrationState"}, Value::Int(3)},
                                       {Str{"ServerData"}, Value("x")},
                                       {Str{"Changes"}, changes}})},
                 {Str{"Children"}, ArrayOf({bar, reading_list})}});
}

TEST(SafariLoad, TheBytesReadAsTheDecodedTree) {
  struct Case {
    std::string name;
    plist::Value tree;
  };
  std::vector<Case> cases = {{"awkward strings", AwkwardStringsTree()}};
  for (const auto& entry : std::filesystem::directory_iterator(DataPath(""))) {
    if (entry.path().extension() != ".bplist") continue;
    // A fixture the decoder refuses has no tree to write out in two forms, so it is passed over.
    // Those that decode but have a wrong layout stay in, and for them the two error messages are
    // compared.
    auto decoded = plist::Decode(ReadAll(entry.path()));
    if (decoded) cases.push_back({entry.path().filename().string(), std::move(decoded->root)});
  }
  // BAR is a folder of the built tree, BAR-UUID one that fixtures use, and NOWHERE is in neither.
  // Both loads get the same list, so they must also agree on a separator whose folder does not
  // exist.
  const std::vector<Separator> seps = {{"sep:one", "BAR", 1}, {"sep:two", "BAR-UUID", 0}, {"sep:three", "NOWHERE", 0}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both forms use one path, so the binary one has to be loaded before the XML is written over
    // it.
    WriteAll(dir / "Bookmarks.plist", *plist::Encode(c.tree, plist::Format::Binary));
    auto bin = File::Load(dir / "Bookmarks.plist");
    WriteAll(dir / "Bookmarks.plist", *plist::Encode(c.tree, plist::Format::XML));
    auto xml = File::Load(dir / "Bookmarks.plist");
    // Both loads must succeed or both must fail; after a failure there is no File to question, so
    // the case ends with the messages.
    ASSERT_EQ(bin.has_value(), xml.has_value());
    if (!bin) {
      EXPECT_EQ(bin.error().Message(), xml.error().Message());
      continue;
    }
    EXPECT_EQ(bin->Format(), plist::Format::Binary);
    if (c.name == "awkward strings") {
      std::vector<std::string> got;
      for (const BrowserNode& n : bin->Nodes()) got.push_back(n.ID + " " + n.Title + " " + n.URL);
      EXPECT_EQ(got, (std::vector<std::string>{
                         "BAR  ", "R\u00d6\u00d6T  ", "LATIN Gr\u00fc\u00dfe https://caf\u00e9.example/",
                         "WIDE Gr\u00fc\u00dfe \U0001D11E https://a.example/", "WIDE-KEYS Wide https://wide.example/",
                         "TWICE later https://first.example/", "ODD  https://odd.example/", "NO-KIDS Caf\u00e9 "}));
      EXPECT_EQ(bin->PendingChanges(), 2);
    }
    bin->SetSeparators(seps);
    xml->SetSeparators(seps);
    const std::vector<BrowserNode> want = xml->Nodes();
    // The order of the passes matters. Root makes the File decode its tree, so the answers taken
    // from the bytes have to be checked first. The second pass repeats the questions and must get
    // the same answers.
    for (bool decoded_now : {false, true}) {
      SCOPED_TRACE(decoded_now ? "decoded" : "from the bytes");
      if (decoded_now) (void)bin->Root();
      EXPECT_EQ(bin->Nodes(), want);
      EXPECT_EQ(bin->Separators(), xml->Separators());
      EXPECT_EQ(bin->Count(), xml->Count());
      EXPECT_EQ(bin->PendingChanges(), xml->PendingChanges());
      EXPECT_EQ(bin->ICloudState(), xml->ICloudState());
      EXPECT_EQ(bin->RootID(), xml->RootID());
      EXPECT_EQ(bin->Bar(), xml->Bar());
      EXPECT_EQ(bin->Menu(), xml->Menu());
    }
  }
}

// The binary form is checked while it is indexed. What the index does not read (below an item
// left out or a repeated ID, a bookmark's Children, the other values of a record) must still be
// refused as the decoder refuses it: nested too deeply, or a shared text that decodes too large.
TEST(SafariLoad, BytesTheIndexSkipsAreCheckedAsTheDecoderChecksThem) {
  using plist::Str;
  using plist::Value;
  // The extra entries go after the fixed ones, so a caller can repeat a key and have its own entry
  // count as the last. The case with two Children depends on that.
  auto folder = [&](const char* id, const char* title, Value kids, std::vector<plist::Dict::Entry> more = {}) {
    Value v = DictOf({{Str{"WebBookmarkType"}, Value("WebBookmarkTypeList")},
                      {Str{"WebBookmarkUUID"}, Value(id)},
                      {Str{"Title"}, Value(title)},
                      {Str{"Children"}, std::move(kids)}});
    for (auto& e : more) v.AsDict()->entries.push_back(std::move(e));
    return v;
  };
  auto leaf = [&](const char* id, std::vector<plist::Dict::Entry> more = {}) {
    Value v = DictOf({{Str{"WebBookmarkType"}, Value("WebBookmarkTypeLeaf")},
                      {Str{"WebBookmarkUUID"}, Value(id)},
                      {Str{"URLString"}, Value("https://a.example/")},
                      {Str{"URIDictionary"}, DictOf({{Str{"title"}, Value("A")}})}});
    for (auto& e : more) v.AsDict()->entries.push_back(std::move(e));
    return v;
  };
  // Wraps the given items in the smallest layout that loads: version 1 and a bookmarks bar. Extra
  // root entries are appended, which lets a case put the bad value beside Children.
  auto file = [&](std::vector<Value> bar, std::vector<plist::Dict::Entry> root = {}) {
    Value v = DictOf({{Str{"WebBookmarkFileVersion"}, Value::Int(1)},
                      {Str{"Children"}, ArrayOf({folder("BAR", "BookmarksBar", ArrayOf(std::move(bar)))})}});
    for (auto& e : root) v.AsDict()->entries.push_back(std::move(e));
    return v;
  };
  // One text of 1 MiB, held 40 times and written once: 40 MiB decoded from a file of 1 MiB.
  const Value big(std::string(size_t{1} << 20, 'x'));
  const Value too_large = ArrayOf(std::vector<Value>(40, big));
  // An empty array wrapped 600 times, so 601 arrays deep. It is small in bytes, which means a
  // limit on size alone would not catch it.
  const Value too_deep = [&] {
    Value v = Value::NewArray();
    for (int i = 0; i < 600; i++) v = ArrayOf({v});
    return v;
  }();

  // Inside this test the name Place means this struct and hides the helper that copies fixtures,
  // so the files below are written with WriteAll directly.
  struct Place {
    const char* name;
    std::function<Value(const Value&)> tree;
  };
  const Place places[] = {
      {"below an item left out",
       [&](const Value& bad) {
         // ShouldOmitFromUI takes the folder out of the index, so nothing below it is needed for
         // the listing. The bad value there must be found all the same.
         return file({folder("OUT", "Out", ArrayOf({bad}), {{Str{"ShouldOmitFromUI"}, Value(true)}}), leaf("A")});
       }},
      {"below a repeated ID",
       [&](const Value& bad) {
         // The folder reuses the ID of the bookmark before it and is skipped with what it holds,
         // which puts the bad value in a part the index has no use for.
         return file({leaf("A"), folder("A", "Again", ArrayOf({bad}))});
       }},
      {"a bookmark's Children",
       [&](const Value& bad) {
         return file({leaf("A", {{Str{"Children"}, ArrayOf({bad})}})});
       }},
      {"a record's other value",
       [&](const Value& bad) {
         return file({leaf("A", {{Str{"Sync"}, bad}})});
       }},
      {"a folder's Children",
       [&](const Value& bad) {
         return file({folder("F", "F", ArrayOf({leaf("A"), bad}))});
       }},
      {"a Children left for a later one",
       [&](const Value& bad) {
         // The first Children holds the bad value and the appended empty array replaces it, since
         // the last entry of a key counts. The replaced value is still part of the file and has to
         // be checked.
         return file({leaf("A"), folder("F", "F", bad, {{Str{"Children"}, ArrayOf({})}})});
       }},
      {"the root's other value",
       [&](const Value& bad) {
         return file({leaf("A")}, {{Str{"Other"}, bad}});
       }},
  };
  TempDir dir;
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    for (const Value* bad : {&too_large, &too_deep}) {
      // The depth limit is raised to 2000 so that the encoder can write the 601 nested arrays at
      // all; the large value does not need it.
      auto bytes = plist::EncodeBinary(place.tree(*bad), plist::EncodeOptions{.max_depth = 2000});
      ASSERT_TRUE(bytes.has_value());
      // Confirms that the decoder refuses these bytes. Without this the test could pass while the
      // index and the decoder follow different rules.
      ASSERT_FALSE(plist::Decode(*bytes));
      WriteAll(dir / "Bookmarks.plist", *bytes);
      auto f = File::Load(dir / "Bookmarks.plist");
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().Message(), "safaribm: unexpected Bookmarks.plist format: not a property list");
    }
    // The same file with a harmless value there loads.
    WriteAll(dir / "Bookmarks.plist", *plist::EncodeBinary(place.tree(Value("fine"))));
    // Shows that the refusals above came from the bad value and not from the tree around it.
    EXPECT_TRUE(File::Load(dir / "Bookmarks.plist").has_value());
  }

  // Random damage: refused exactly when the decoder refuses it, else read as the decoded tree.
  const std::string good = *plist::EncodeBinary(AwkwardStringsTree());
  // A fixed seed makes mt19937 give the same numbers on each run, so the round printed with a
  // failure is enough to reproduce it.
  std::mt19937 rng(58);
  for (int round = 0; round < 600; round++) {
    std::string bad = good;
    // Overwrites one to three bytes at random places: rng() % 3 is 0, 1 or 2, plus 1. A place may
    // be hit twice or get the value it had, so some rounds leave the file readable, and those test
    // the comparison further down.
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; k--) bad[rng() % bad.size()] = static_cast<char>(rng());
    WriteAll(dir / "Bookmarks.plist", bad);
    auto f = File::Load(dir / "Bookmarks.plist");
    auto decoded = plist::Decode(bad);
    // The decoder sets the standard here. If it refuses the bytes, the load must refuse them too,
    // even where the damage lies in a value that the listing does not use.
    if (!decoded) {
      ASSERT_FALSE(f) << round;
      EXPECT_EQ(f.error().Message(), "safaribm: unexpected Bookmarks.plist format: not a property list") << round;
      continue;
    }
    auto xml = plist::Encode(decoded->root, plist::Format::XML);
    // Damage can produce a tree that has no XML form, for instance a text with a control
    // character. There is then nothing to compare with, and the round ends.
    if (!xml) continue;
    WriteAll(dir / "Bookmarks.plist", *xml);
    auto want = File::Load(dir / "Bookmarks.plist");
    ASSERT_EQ(f.has_value(), want.has_value()) << round << ": " << (f ? want.error() : f.error()).Message();
    if (f) {
      EXPECT_EQ(f->Nodes(), want->Nodes()) << round;
    } else {
      EXPECT_EQ(f.error().Message(), want.error().Message()) << round;
    }
  }
}

TEST(SafariLoad, ICloudStates) {
  struct Case {
    const char* fixture;
    const char* state;
    int pending;
  } cases[] = {
      {"rich.bplist", "off", 0},         {"icloud-ok.bplist", "ok", 0},     {"icloud-queue.xml", "ok", 2},
      {"busy-device.bplist", "busy", 0}, {"busy-migrating.xml", "busy", 0}, {"busy-state2.gnustep", "busy", 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    File f = MustLoad(Place(dir, c.fixture));
    EXPECT_EQ(f.ICloudState(), c.state) << c.fixture;
    // ICloud is true for busy as well as ok, so it tells that iCloud is in use and not that it is
    // ready.
    EXPECT_EQ(f.ICloud(), std::string(c.state) != "off") << c.fixture;
    EXPECT_EQ(f.PendingChanges(), c.pending) << c.fixture;
  }
  // Builds a Sync dictionary from the given pairs and asks ICloudStateOf directly, so that single
  // keys can be tried without a fixture for each combination.
  auto state = [](std::initializer_list<std::pair<const char*, plist::Value>> keys) {
    plist::Dict d;
    for (const auto& [k, v] : keys) d.Set(k, v);
    return ICloudStateOf(&d);
  };
  EXPECT_EQ(ICloudStateOf(nullptr), "off");
  // ServerData without a migration state counts as off. The next three lines give the other
  // outcomes: state 3 with ServerData is ok, also when stored as the real number 3.0; state 3
  // without it is busy; an account hash alone is busy.
  EXPECT_EQ(state({{"ServerData", plist::Value("x")}}), "off");
  EXPECT_EQ(state({{"CloudKitMigrationState", plist::Value::Double(3.0)}, {"ServerData", plist::Value("x")}}), "ok");
  EXPECT_EQ(state({{"CloudKitMigrationState", plist::Value::Int(3)}}), "busy");
  EXPECT_EQ(state({{"CloudKitAccountHash", plist::Value("h")}}), "busy");
}

// ---- Save ----------------------------------------------------------------------------------

TEST(SafariSave, WritesBackInTheSameFormAndMode) {
  for (const char* fixture : {"rich.bplist", "rich.xml", "rich.gnustep"}) {
    TempDir dir;
    std::string path = Place(dir, fixture, 0640);
    File f = MustLoad(path);
    // An empty folder name means no backup, which lets the listing below prove that the bookmarks
    // file is alone in its folder.
    ASSERT_FALSE(f.Save(""));
    EXPECT_EQ(ModeOf(path), 0640u) << fixture;
    auto again = fakesafari::Read(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->format, f.Format()) << fixture;
    EXPECT_TRUE(plist::DeepEqual(again->root, f.Root())) << fixture;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"Bookmarks.plist"}) << "no temporary file left";
    // A second save checks against its own write.
    ASSERT_FALSE(f.Save(dir / "backups"));
    // The backup holds what the first save wrote. Nothing was changed between the two saves, so
    // those bytes equal what the File holds now.
    EXPECT_EQ(ReadAll(dir / ("backups/" + dir.List("backups")[0])), f.Raw());
  }
}

TEST(SafariSave, TextsTheXMLFormCannotHoldAreWrittenInTheBinaryForm) {
  // A title with a control character (as another device may send): the XML file becomes a
  // binary one instead of failing every save; a file without one stays XML.
  for (bool odd : {false, true}) {
    TempDir dir;
    std::string path = Place(dir, "rich.xml");
    File f = MustLoad(path);
    Mapping m;
    // XML 1.0 has no way to write the character 0x07, not even as an escape, so this title decides
    // which form the save uses.
    std::string title = odd ? "bell\x07" : "plain";
    ASSERT_FALSE(f.Apply(PlanResult{{Op{.Kind = "update", .BrowserID = "APPLE-UUID", .Title = title}}}, m).err);
    ASSERT_FALSE(f.Save(""));
    EXPECT_TRUE(f.Replaced());
    auto back = fakesafari::Read(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format, odd ? plist::Format::Binary : plist::Format::XML);
    // The File must follow the form it has written. If it still said XML, it would no longer
    // describe the file on disk.
    EXPECT_EQ(f.Format(), back->format);
    EXPECT_NE(fakesafari::Outline(back->root).find("APPLE-UUID\"" + title + "\""), std::string::npos);
  }
}

TEST(SafariSave, RefusesWhenSafariWroteSinceTheLoad) {
  // backupWritten tells how far the save had come. At SaveBeforeCheck nothing has been written
  // yet; at SaveBeforeRename the backup is already there and stays, though the save is refused.
  struct Case {
    const char* name;
    Step at;
    fakesafari::Style style;
    bool backupWritten;
  } cases[] = {
      {"replaced before save", Step::SaveBeforeCheck, fakesafari::Style::Replace, false},
      {"rewritten in place before save", Step::SaveBeforeCheck, fakesafari::Style::InPlace, false},
      {"replaced just before the rename", Step::SaveBeforeRename, fakesafari::Style::Replace, true},
      {"rewritten in place just before the rename", Step::SaveBeforeRename, fakesafari::Style::InPlace, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = Place(dir, "icloud-ok.bplist");
    File f = MustLoad(path);
    Mapping m;
    ApplyResult r = f.Apply(PlanResult{{Op{.Kind = "update", .BrowserID = "APPLE-UUID", .Title = "Ours"}}}, m);
    ASSERT_FALSE(r.err);
    // Set after the load, so it sees the steps of Save. It writes at the one step of the case,
    // between our load and the moment our file would take the name.
    f.Hook = [&](Step s) {
      if (s != c.at) return;
      // Both styles are needed because they look different to stat: a file replaced by rename has
      // a new inode, while one rewritten in place keeps it. Comparing inodes alone would miss the
      // second.
      auto e = fakesafari::Edit(
          path, [](plist::Dict& root) { root.Set("x-safari", plist::Value("Safari's own write")); }, c.style);
      ASSERT_FALSE(e) << e.Message();
    };
    std::string safari;
    Error e = f.Save(dir / "backups");
    safari = ReadAll(path);
    ASSERT_THAT(e, IsError(ErrChanged)) << e.Message();
    EXPECT_NE(safari.find("Safari's own write"), std::string::npos) << "Safari's file is untouched";
    // Two names are Bookmarks.plist and the backups folder, one is the bookmarks file alone. A
    // temporary file left behind would raise either count.
    EXPECT_EQ(dir.List().size(), c.backupWritten ? 2u : 1u) << "no temporary file left";
    EXPECT_EQ(dir.List("backups").size(), c.backupWritten ? 1u : 0u);
    // Nothing is lost: loading again shows Safari's write, and our change can be made again.
    File again = MustLoad(path);
    EXPECT_EQ(fakesafari::Outline(again.Root()).find("Ours"), std::string::npos);
    // The edit is applied to a fresh File, which has no hook, so this save goes through. Applying
    // it to newly loaded content is what keeps both Safari's write and ours.
    ASSERT_FALSE(again.Apply(PlanResult{{Op{.Kind = "update", .BrowserID = "APPLE-UUID", .Title = "Ours"}}}, m).err);
    ASSERT_FALSE(again.Save(dir / "backups"));
    std::string out = ReadAll(path);
    // Searching the raw bytes works because a binary property list stores ASCII texts unchanged.
    EXPECT_NE(out.find("Safari's own write"), std::string::npos);
    EXPECT_NE(out.find("Ours"), std::string::npos);
  }
}

TEST(SafariSave, FileRemovedMeanwhileIsASystemError) {
  TempDir dir;
  std::string path = Place(dir, "minimal.bplist");
  File f = MustLoad(path);
  // Removed after the load, so Save finds no file to compare with. It must report ENOENT rather
  // than create the file anew.
  unlink(path.c_str());
  Error e = f.Save("");
  const OSError* os = As<OSError>(e);
  ASSERT_NE(os, nullptr) << e.Message();
  EXPECT_EQ(os->code, ENOENT);
}

TEST(SafariSave, EncodeAndSealFailuresLeaveTheFileAlone) {
  TempDir dir;
  std::string path = Place(dir, "rich.gnustep");
  const std::string before = ReadAll(path);
  File f = MustLoad(path);
  f.Root().AsDict()->Set("x-uid", plist::Value(plist::Uid{1}));  // no text form for a UID
  Error e = f.Save(dir / "backups");
  EXPECT_THAT(e, IsError(plist::ErrUnencodable)) << e.Message();
  // The prefix names the step that failed while the cause stays inside the error, which is why
  // IsError still finds ErrUnencodable.
  EXPECT_TRUE(e.Message().starts_with("safaribm: encode: ")) << e.Message();

  // A fresh load, because the tree of f still holds the UID and would fail at encoding before it
  // reached the backup.
  File g = MustLoad(path);
  static const Sentinel kSealFailed{"test: sealing failed"};
  g.SealBackup = [](std::string_view) -> Result<std::string> { return Unexpected(Error(kSealFailed)); };
  e = g.Save(dir / "backups");
  EXPECT_THAT(e, IsError(kSealFailed));
  EXPECT_EQ(ReadAll(path), before);
  // The folder has been made by now but is empty: sealing failed before a backup was written, and
  // no unsealed copy was kept in its place.
  EXPECT_EQ(dir.List("backups").size(), 0u);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"Bookmarks.plist", "backups"}));
}

// ---- backups --------------------------------------------------------------------------------

TEST(SafariBackup, KeepsFiveAndDropsThoseOlderThanTwoWeeks) {
  TempDir dir;
  std::string path = Place(dir, "minimal.bplist");
  std::string backups = dir / "backups";
  mkdir(backups.c_str(), 0700);
  time_t now = time(nullptr);
  std::vector<std::string> old;
  for (int i = 0; i < 7; i++) {
    // The seven are one to seven hours old, far from the age limit, so the number alone decides.
    // Sealed and unsealed names alternate to show that both kinds count towards the same five.
    std::string name = "Bookmarks-" + Stamp(now - 3600 * (i + 1)) + (i % 2 ? ".plist.enc" : ".plist");
    WriteAll(backups + "/" + name, "old " + std::to_string(i));
    old.push_back(name);
  }
  // These two names lack the time stamp of a backup, so pruning must neither remove them nor count
  // them.
  WriteAll(backups + "/notes.txt", "left alone");
  WriteAll(backups + "/Bookmarks.plist", "left alone");
  File f = MustLoad(path);
  // Copied before Save, so the comparison with the backup does not depend on what Raw gives
  // afterwards.
  const std::string raw(f.Raw());
  ASSERT_FALSE(f.Save(backups));
  std::vector<std::string> names = dir.List("backups");
  // The newest four of the old ones, ours, and the two other files.
  std::sort(old.begin(), old.end());
  // Seven old ones and ours make eight; five are kept, so the files for i = 4, 5 and 6 go, the
  // oldest three.
  std::vector<std::string> want(old.end() - 4, old.end());
  want.push_back("Bookmarks.plist");
  want.push_back("notes.txt");
  std::string ours;
  // Our name contains the moment of writing and cannot be known beforehand, so it is found as the
  // one that is neither old nor foreign.
  for (const auto& n : names)
    if (std::find(old.begin(), old.end(), n) == old.end() && n != "Bookmarks.plist" && n != "notes.txt") ours = n;
  ASSERT_FALSE(ours.empty());
  EXPECT_TRUE(std::regex_match(ours, std::regex(R"(Bookmarks-\d{8}T\d{6}\.\d{9}Z\.plist)"))) << ours;
  EXPECT_EQ(ReadAll(backups + "/" + ours), raw) << "the backup holds the previous bytes";
  // The bookmarks file itself has mode 0644 here; the backup must be private whatever the mode of
  // its source.
  EXPECT_EQ(ModeOf(backups + "/" + ours), 0600u);
  want.push_back(ours);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);

  // A backup older than 14 days goes once it is not the only one.
  TempDir dir2;
  std::string path2 = Place(dir2, "minimal.bplist");
  std::string b2 = dir2 / "backups";
  mkdir(b2.c_str(), 0755);
  // One is 15 days old and the other 13, on either side of the 14-day limit. With ours there are
  // three, fewer than five, so age is the one reason for a file to go.
  std::string stale = "Bookmarks-" + Stamp(now - 15 * 86400) + ".plist";
  std::string recent = "Bookmarks-" + Stamp(now - 13 * 86400) + ".plist";
  WriteAll(b2 + "/" + stale, "stale");
  WriteAll(b2 + "/" + recent, "recent");
  File g = MustLoad(path2);
  ASSERT_FALSE(g.Save(b2));
  names = dir2.List("backups");
  ASSERT_EQ(names.size(), 2u);
  // Ours is named after the present and sorts last, so the first name must be the 13-day-old one.
  EXPECT_EQ(names[0], recent);
}

TEST(SafariBackup, ABackupWrittenAfterTheClockWentBackIsStillTheNewest) {
  // Five backups named by a clock that was ahead: the new one is named after them, so it is
  // the newest by name as it is by writing, and the oldest of the five goes.
  TempDir dir;
  std::string path = Place(dir, "minimal.bplist");
  std::string backups = dir / "backups";
  mkdir(backups.c_str(), 0700);
  std::vector<std::string> ahead;
  for (int i = 0; i < 5; i++) {
    ahead.push_back("Bookmarks-20991231T23595" + std::to_string(i) + ".999999999Z.plist");
    WriteAll(backups + "/" + ahead.back(), "ahead");
  }
  File f = MustLoad(path);
  const std::string raw(f.Raw());
  ASSERT_FALSE(f.Save(backups));
  std::vector<std::string> want(ahead.begin() + 1, ahead.end());
  // One nanosecond after the newest name present: 23:59:54.999999999 carries over into
  // 23:59:55.000000000. Had the name come from the real clock, it would sort first and be taken
  // for the oldest.
  want.push_back("Bookmarks-20991231T235955.000000000Z.plist");
  EXPECT_EQ(dir.List("backups"), want);
  EXPECT_EQ(ReadAll(backups + "/" + want.back()), raw);
  // And the next one after that.
  ASSERT_FALSE(f.Save(backups));
  EXPECT_EQ(dir.List("backups").back(), "Bookmarks-20991231T235955.000000001Z.plist");
}

TEST(SafariBackup, SealedBackupsWipeUnsealedCopies) {
  TempDir dir;
  std::string path = Place(dir, "minimal.bplist");
  std::string backups = dir / "backups";
  File f = MustLoad(path);
  const std::string raw(f.Raw());
  f.SealBackup = [](std::string_view b) -> Result<std::string> { return "SEALED:" + std::string(b); };
  ASSERT_FALSE(f.Save(backups));  // makes the folder, 0700
  EXPECT_EQ(ModeOf(backups), 0700u);
  time_t now = time(nullptr);
  std::string plain = "Bookmarks-" + Stamp(now - 60) + ".plist";
  WriteAll(backups + "/" + plain, "plain copy");
  // The plain copy is a minute old and there are fewer than five backups, so neither age nor
  // number would remove it. It goes because sealing is on and an unsealed copy would defeat it.
  ASSERT_FALSE(f.Save(backups));
  std::vector<std::string> names = dir.List("backups");
  ASSERT_EQ(names.size(), 2u);
  for (const auto& n : names) {
    EXPECT_TRUE(n.ends_with(".plist.enc")) << n;
    // bplist00 is the header of a binary property list, so what was sealed is the file as it stood
    // on disk.
    EXPECT_TRUE(ReadAll(backups + "/" + n).starts_with("SEALED:bplist00")) << n;
  }
  // Names sort by time, so the first is the backup of the first save and holds the original bytes.
  EXPECT_EQ(ReadAll(backups + "/" + names[0]), "SEALED:" + raw);
}

TEST(SafariBackup, NoBackupWithoutAFolder) {
  TempDir dir;
  File f = MustLoad(Place(dir, "minimal.bplist"));
  ASSERT_FALSE(f.Save(""));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"Bookmarks.plist"});
}

// ---- Destroy and NewUUID ----------------------------------------------------------------------

TEST(SafariDestroy, ZeroesOnlyWhatBelongsToTheName) {
  TempDir dir;
  std::string file = dir / "secret";
  WriteAll(file, "secret bytes");
  // The open descriptor keeps the file's data reachable after its name is gone, which is how the
  // test can look at what Destroy left behind.
  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Destroy(file));
  EXPECT_EQ(access(file.c_str(), F_OK), -1);
  char buf[32] = {};
  // "secret bytes" is 12 bytes long. Reading 12 back shows that the data was overwritten at its
  // full length and not cut to nothing first.
  ASSERT_EQ(pread(fd, buf, sizeof buf, 0), 12);
  close(fd);
  EXPECT_EQ(std::string(buf, 12), std::string(12, '\0')) << "the bytes were overwritten, not just unlinked";

  // Bytes another name shares, a link's target, a pipe: only the name goes.
  std::string shared = dir / "shared";
  WriteAll(shared, "other name's bytes");
  std::string twin = dir / "twin";
  // A hard link is a second name for the same data, so zeroing through twin would also wipe
  // shared.
  ASSERT_EQ(link(shared.c_str(), twin.c_str()), 0);
  EXPECT_FALSE(Destroy(twin));
  EXPECT_EQ(ReadAll(shared), "other name's bytes");
  EXPECT_EQ(access(twin.c_str(), F_OK), -1);

  std::string target = dir / "target";
  WriteAll(target, "keep me");
  std::string lnk = dir / "link";
  // A plain open follows the link, so overwriting through it would hit the target's content.
  ASSERT_EQ(symlink(target.c_str(), lnk.c_str()), 0);
  EXPECT_FALSE(Destroy(lnk));
  EXPECT_EQ(ReadAll(target), "keep me");
  struct stat st;
  // lstat looks at the link itself. A call that follows links would not do, because it reports on
  // the target, which still exists.
  EXPECT_NE(lstat(lnk.c_str(), &st), 0) << "the link itself is gone";

  std::string fifo = dir / "fifo";
  // Opening a pipe for writing can wait for a reader that is not there, so Destroy has to remove
  // it without writing to it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(Destroy(fifo));
  EXPECT_NE(lstat(fifo.c_str(), &st), 0);
  EXPECT_FALSE(Destroy(dir / "missing"));  // nothing to do, nothing reported
}

// ---- failures of the file system ----------------------------------------------------------

TEST(SafariSave, WriteFailuresLeaveSafarisFileAndNoTemporaryFile) {
  using FOp = FaultFileSystem::Op;
  // nth picks which call of the operation fails. In the last row the first write is the backup and
  // the second the temporary file, so the fault strikes when a complete backup already exists.
  struct Case {
    const char* name;
    FOp op;
    int nth;
    bool backups;
  } cases[] = {
      {"temporary file not created", FOp::Open, 1, false},
      {"write fails", FOp::Write, 1, false},
      {"flush fails", FOp::Sync, 1, false},
      {"close fails", FOp::Close, 1, false},
      {"rename fails", FOp::Rename, 1, false},
      {"backup folder not made", FOp::Mkdir, 1, true},
      {"backup not written", FOp::Write, 1, true},
      {"backup not flushed", FOp::Sync, 1, true},
      {"temporary file not written after the backup", FOp::Write, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = Place(dir, "icloud-ok.bplist");
    const std::string before = ReadAll(path);
    FaultFileSystem fs;
    auto loaded = File::Load(fs, path);
    ASSERT_TRUE(loaded);
    File f = std::move(*loaded);
    Mapping m;
    ASSERT_FALSE(f.Apply(PlanResult{{Op{.Kind = "update", .BrowserID = "APPLE-UUID", .Title = "Changed"}}}, m).err);
    // Armed after the load and the edit, so that the fault falls within Save.
    fs.FailNth(c.op, c.nth);
    Error e = f.Save(c.backups ? dir / "backups" : "");
    EXPECT_THAT(e, IsError(ErrInjectedFault)) << e.Message();
    EXPECT_EQ(ReadAll(path), before);
    std::vector<std::string> names = dir.List();
    // The backups folder may or may not exist, depending on how far the save came. It is taken out
    // of the list so that one expectation fits all rows.
    names.erase(std::remove(names.begin(), names.end(), "backups"), names.end());
    EXPECT_EQ(names, std::vector<std::string>{"Bookmarks.plist"});
    // A backup that failed leaves nothing half-written.
    for (const std::string& b : dir.List("backups")) EXPECT_EQ(ReadAll(dir / ("backups/" + b)), before) << b;
  }
}

TEST(SafariSave, ACrashLeavesTheOldOrTheNewFile) {
  using FOp = FaultFileSystem::Op;
  for (bool dirFlushed : {true, false}) {
    SCOPED_TRACE(dirFlushed ? "folder flushed" : "folder flush failed");
    TempDir dir;
    std::string path = Place(dir, "rich.bplist");
    const std::string before = ReadAll(path);
    FaultFileSystem fs;
    auto loaded = File::Load(fs, path);
    ASSERT_TRUE(loaded);
    File f = std::move(*loaded);
    Mapping m;
    ASSERT_FALSE(f.Apply(PlanResult{{Op{.Kind = "update", .BrowserID = "APPLE-UUID", .Title = "Changed"}}}, m).err);
    // A rename lasts through a crash once the folder that holds the name has been flushed. Failing
    // that flush gives the case where the new name may be lost.
    if (!dirFlushed) fs.FailNth(FOp::SyncDir, 1);
    ASSERT_FALSE(f.Save("")) << "a failed folder flush is not an error";
    const std::string after = ReadAll(path);
    // Makes sure the edit changed the bytes; otherwise the check after the crash could not tell
    // the old file from the new one.
    EXPECT_NE(after, before);
    fs.Crash();
    // With the folder flushed the new file survives, without it the old one is back. Both are
    // complete files, which holds because the new content is written under another name and then
    // renamed.
    EXPECT_EQ(ReadAll(path), dirFlushed ? after : before);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"Bookmarks.plist"});
  }
}

TEST(SafariBackup, PruningFailuresAreIgnored) {
  TempDir dir;
  std::string path = Place(dir, "minimal.bplist");
  std::string backups = dir / "backups";
  mkdir(backups.c_str(), 0700);
  for (int i = 0; i < 6; i++)
    WriteAll(backups + "/Bookmarks-2001010" + std::to_string(i) + "T000000.000000000Z.plist", "x");
  FaultFileSystem fs;
  auto f = File::Load(fs, path);
  ASSERT_TRUE(f);
  // With ours there are seven backups, over the limit of five, so pruning has work to do. Each
  // removal fails, all seven stay, and Save still succeeds because the bookmarks were written.
  fs.FailAlways(FaultFileSystem::Op::Remove);
  ASSERT_FALSE(f->Save(backups));
  EXPECT_EQ(dir.List("backups").size(), 7u);
}

TEST(SafariSave, StaleTemporariesAreWipedAndNothingElse) {
  TempDir dir;
  std::string path = Place(dir, "minimal.bplist");
  WriteAll(dir / ".Bookmarks.plist.vantrel-0a1b2c3d4e5f", "killed save");
  WriteAll(dir / ".Bookmarks.plist.vantrel-notours", "someone else's");
  WriteAll(dir / ".Bookmarks.plist.safari-tmp", "Safari's");
  WriteAll(dir / "victim", "keep");
  // The link's name has the form of a stale temporary, with hex digits at the end, so the link
  // must go. Its target must keep both its name and its content.
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / ".Bookmarks.plist.vantrel-ABCDEF").c_str()), 0);
  std::vector<Error> warned;
  // Errors are handed to the callback and not returned, so the empty list is the proof that
  // nothing went wrong.
  RemoveStaleTemporaries(RealFS(), dir.path(), [&](const Error& e) { warned.push_back(e); });
  EXPECT_TRUE(warned.empty());
  // What follows the last dash decides: 0a1b2c3d4e5f and ABCDEF are hex digits and are removed,
  // while notours is not and stays, as does Safari's own temporary file.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{".Bookmarks.plist.safari-tmp", ".Bookmarks.plist.vantrel-notours",
                                                  "Bookmarks.plist", "victim"}));
  EXPECT_EQ(ReadAll(dir / "victim"), "keep");
}

TEST(SafariUUID, VersionFourUpperCase) {
  std::set<std::string> seen;
  // The third group starts with 4, the version for random UUIDs, and the fourth with 8, 9, A or B,
  // which is how the standard variant bits 10 appear in hex.
  std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  for (int i = 0; i < 1000; i++) {
    std::string u = NewUUID();
    ASSERT_TRUE(std::regex_match(u, shape)) << u;
    seen.insert(u);
  }
  // A set drops duplicates, so 1000 members mean that no ID came up twice.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace vn::safaribm
