/*
 * Checks vault documents by example: the exact JSON they are written as, the IDs and sizes they
 * accept, and how Diff, Unchanged and Apply treat two versions of one document. The small builders
 * FullEntry, Login and Sample supply the inputs, and expected texts are spelled out in place or
 * read from a golden file. Refusal tests follow one path: copy a valid document, feed it a bad
 * text or change, expect ErrInvalid, then compare with the copy to show that nothing was applied
 * in part. Invalid UTF-8 recurs throughout, because an entry that has travelled as JSON must still
 * count as the same entry.
 */
#include "vault/vault.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace vn::vault {
namespace {

using vn::testing::IsError;

// Opens in binary so that the bytes compared are exactly those on disk. A file that can't be
// opened gives an empty string rather than an error, so callers must check for that first.
std::string ReadFile(const std::string& name) {
  std::ifstream f(std::string(VN_TESTDATA) + "/vault/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The entry of tests/data/vault/full-entry.json, with the invalid byte still raw.
Entry FullEntry() {
  // Sets the optional fields to non-default values, because the writer leaves empty ones out and a
  // golden comparison would then miss them. The texts mix characters that JSON must escape (quote,
  // backslash, newline, tab, control byte) with HTML characters and the separators U+2028 and
  // U+2029.
  Entry e;
  e.Folder = "work";
  e.Type = "login";
  e.Title = "<b>Bank</b> & co\u2028\u2029";
  e.Username = "ann";
  e.Password = "p\xffw";
  e.URLs = {"https://a.example/?x=1&y=2", "https://b.example/"};
  e.TOTP = "otpauth://totp/X?secret=ABC";
  e.Notes = "line1\nline2\t\"q\" \\ \x01";
  // The first field has a value in all four members; the second leaves three of them empty or
  // false, so both forms of a field are written.
  e.Fields = {Field{"PIN", "1234", true, "s"}, Field{"n", "", false, ""}};
  e.Tags = {"a", "b"};
  e.Favorite = true;
  e.Source = "import";
  e.Created = 1600000000000;
  e.Modified = 1700000000123;
  e.Trashed = 1700000000999;
  return e;
}

// Leaves the other fields at their defaults, which keeps the encoding short: Login("T", 1) is
// written as {"type":"login","title":"T","mod":1}.
Entry Login(std::string title, int64_t mod) {
  Entry e;
  e.Type = "login";
  e.Title = std::move(title);
  e.Modified = mod;
  return e;
}

TEST(Vault, NewDocument) {
  Doc d = New();
  EXPECT_TRUE(d.Items.empty());
  ASSERT_EQ(d.Folders.size(), 1u);
  // The folder is part of a new document, so folder counts in these tests start at one, not zero.
  EXPECT_EQ(d.Folders.at("imported"), (Folder{"Imported", 0, 0}));
  EXPECT_FALSE(d.Validate());
  EXPECT_EQ(d.MarshalJSON(), R"({"items":{},"folders":{"imported":{"name":"Imported","mod":0}}})");
}

// Fifteen bytes are 120 bits, and at five bits a character that is exactly 24 characters with no
// padding.
TEST(Vault, NewIDIsTwentyFourLowerCaseBase32Characters) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++) {
    std::string id = NewID();
    ASSERT_EQ(id.size(), 24u);
    for (char c : id) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')) << id;
    EXPECT_TRUE(ValidID(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Fifteen random bytes in lower-case RFC 4648 Base32.
  Bytes fifteen;
  for (uint8_t i = 0; i < 15; i++) fifteen.push_back(i);
  // A fixed source makes the result predictable: the bytes 0 to 4 become "aaaqeaye", and each
  // further group of five gives the next eight characters. Remaining() at zero shows that all
  // fifteen bytes were used.
  FixedRandom fixed(fifteen);
  EXPECT_EQ(NewID(fixed), "aaaqeayeaudaocajbifqydio");
  EXPECT_EQ(fixed.Remaining(), 0u);
}

// Both sides of the length limit are tried: 64 characters pass and 65 fail. The last refused ID is
// one accented letter in UTF-8, so letters outside ASCII are out too.
TEST(Vault, ValidID) {
  for (const char* id : {"a", "abc-def_09", "imported"}) EXPECT_TRUE(ValidID(id)) << id;
  EXPECT_TRUE(ValidID(std::string(64, 'z')));
  for (const char* id : {"", "A", "abC", "a b", "a.b", "a/b", "\xc3\xa9"}) EXPECT_FALSE(ValidID(id)) << id;
  EXPECT_FALSE(ValidID(std::string(65, 'z')));
}

// An empty Folder stands for "imported", so an entry needs no folder ID of its own to be filed
// there. A non-zero Trashed time is what makes an entry not live.
TEST(Vault, EntryHelpers) {
  Entry e;
  EXPECT_EQ(e.FolderOf(), "imported");
  EXPECT_TRUE(e.Live());
  e.Folder = "work";
  e.Trashed = 5;
  EXPECT_EQ(e.FolderOf(), "work");
  EXPECT_FALSE(e.Live());
}

TEST(VaultJSON, EntryGoldenBytes) {
  std::string golden = ReadFile("full-entry.json");
  // Catches a missing golden file here, before its empty text causes a less clear failure below.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(Encode(FullEntry()), golden);
  // Read back, the invalid byte is a real U+FFFD, which the writer writes as itself: the
  // canonical bytes are those of the entry as read back, and it is still the same entry.
  auto back = json::Decode<Entry>(golden);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Password, "p\xef\xbf\xbdw");
  std::string readBack = golden;
  // Swaps the six-character escape for the three bytes of U+FFFD itself. One replacement is
  // enough, since FullEntry holds a single invalid byte.
  readBack.replace(readBack.find("\\ufffd"), 6, "\xef\xbf\xbd");
  EXPECT_EQ(Encode(*back), readBack);
  EXPECT_EQ(CanonicalEncode(*back), readBack);
  EXPECT_EQ(CanonicalEncode(FullEntry()), readBack);
  EXPECT_TRUE(SameEntry(*back, FullEntry()));
}

TEST(VaultJSON, EmptyEntryWritesOnlyTypeAndModified) {
  EXPECT_EQ(Encode(Entry{}), R"({"type":"","mod":0})");
  // Fields and folders follow the same rule: name and value are written even when empty, while the
  // folder's zero trash time is left out.
  EXPECT_EQ(*json::Encode(Field{}), R"({"name":"","value":""})");
  EXPECT_EQ(*json::Encode(Folder{"F", 3, 0}), R"({"name":"F","mod":3})");
}

TEST(VaultJSON, ReadEmptyObjectIsNew) {
  Doc d;
  ASSERT_FALSE(d.UnmarshalJSON("{}"));
  EXPECT_EQ(d, New());
  // A null section reads like an absent one. That differs from a null entry, which is refused.
  ASSERT_FALSE(d.UnmarshalJSON(R"({"items":null,"folders":null})"));
  EXPECT_EQ(d, New());
}

TEST(VaultJSON, ReadAddsMissingImportedFolder) {
  Doc d;
  // Key names match regardless of case, here "Items" and "FOLDERS"; IDs inside them must still be
  // lower case.
  ASSERT_FALSE(d.UnmarshalJSON(R"({"Items":{"e":{"type":"login","mod":1}},"FOLDERS":{"w":{"name":"W","mod":2}}})"));
  EXPECT_EQ(d.Folders.size(), 2u);
  EXPECT_EQ(d.Folders.at("imported"), (Folder{"Imported", 0, 0}));
  EXPECT_EQ(d.Items.at("e").Modified, 1);
  // A null "imported" counts as missing and is filled in, although null is refused for other
  // folders. Equality with New() also shows that reading replaces the old contents: entry "e" and
  // folder "w" from the previous read are gone.
  ASSERT_FALSE(d.UnmarshalJSON(R"({"folders":{"imported":null}})"));
  EXPECT_EQ(d, New());
  ASSERT_FALSE(d.UnmarshalJSON(R"({"folders":{"imported":{"name":"Mine","mod":4}}})"));
  EXPECT_EQ(d.Folders.at("imported").Name, "Mine");
}

TEST(VaultJSON, RefusalsKeepTheOldContents) {
  std::string many = R"({"items":{)";
  // The bound is inclusive, so this writes kMaxEntries + 1 entries.
  for (size_t i = 0; i <= kMaxEntries; i++)
    many += (i ? "," : "") + std::string(R"("e)") + std::to_string(i) + R"(":{"mod":0})";
  many += "}}";
  std::string manyFolders = R"({"folders":{)";
  for (size_t i = 0; i < kMaxFolders; i++)
    manyFolders += (i ? "," : "") + std::string(R"("f)") + std::to_string(i) + R"(":{"name":""})";
  manyFolders += "}}";  // with "imported": one too many
  struct Case {
    const char* name;
    std::string json;
  } cases[] = {
      {"upper-case ID", R"({"items":{"Abc":{"mod":1}}})"},
      {"65-character ID", R"({"items":{")" + std::string(65, 'a') + R"(":{"mod":1}}})"},
      {"null entry", R"({"items":{"e":null}})"},
      {"null folder", R"({"folders":{"w":null}})"},
      {"bad folder ID", R"({"folders":{"W W":{"name":"x"}}})"},
      {"50,001 entries", many},
      {"1,001 folders", manyFolders},
  };
  Doc before = New();
  before.Items["keep"] = Login("Keep", 1);
  for (const Case& c : cases) {
    Doc d = before;
    // The message must be that of ErrInvalid exactly, with no detail added. The text is then read
    // a second time for the error's identity, and d must have survived both attempts.
    EXPECT_EQ(d.UnmarshalJSON(c.json).Message(), ErrInvalid.Message()) << c.name;
    EXPECT_THAT(d.UnmarshalJSON(c.json), IsError(ErrInvalid)) << c.name;
    EXPECT_EQ(d, before) << c.name;
    // A working copy may be past the limits; every other rule holds for it too.
    const bool counts = std::string_view(c.name).find(",00") != std::string_view::npos;
    // The two count cases are recognised by the ",00" in their names, so renaming a case can
    // change which checks it gets.
    if (!counts) {
      EXPECT_THAT(d.UnmarshalPastLimits(c.json), IsError(ErrInvalid)) << c.name;
      EXPECT_EQ(d, before) << c.name;
    }
  }
  Doc d = before;
  // Wrong JSON types and broken syntax report the JSON layer's own errors, not ErrInvalid, and
  // also leave the document alone.
  EXPECT_THAT(d.UnmarshalJSON(R"({"items":[]})"), IsError(json::ErrType));
  EXPECT_THAT(d.UnmarshalJSON(R"({"items":{"e":{"mod":"1"}}})"), IsError(json::ErrType));
  EXPECT_THAT(d.UnmarshalJSON(R"({"items":)"), IsError(json::ErrSyntax));
  EXPECT_EQ(d, before);
}

// An older build could save a working copy past the limits: it reads, and it can shrink, while
// Validate and Apply go on refusing it as a document for the other devices.
TEST(VaultJSON, AWorkingCopyPastTheLimitsReadsAndShrinks) {
  std::string over = R"({"items":{)";
  // Two over the limit, so that deleting one entry still leaves the document one too large, while
  // deleting two brings it to exactly kMaxEntries.
  for (size_t i = 0; i < kMaxEntries + 2; i++)
    over += (i ? "," : "") + std::string(R"("e)") + std::to_string(i) + R"(":{"mod":0})";
  over += "}}";
  Doc d;
  ASSERT_FALSE(d.UnmarshalPastLimits(over));
  EXPECT_EQ(d.Items.size(), kMaxEntries + 2);
  EXPECT_TRUE(d.Folders.contains("imported"));
  EXPECT_THAT(d.Validate(), IsError(ErrInvalid));
  const Doc before = d;
  Change one;
  one.Delete = {"e0"};
  EXPECT_THAT(d.Apply(one), IsError(ErrInvalid)) << "still past the limit afterwards";
  EXPECT_EQ(d, before);
  Change two;
  two.Delete = {"e0", "e1"};
  ASSERT_FALSE(d.Apply(two));
  EXPECT_EQ(d.Items.size(), kMaxEntries);
  EXPECT_FALSE(d.Validate());
}

TEST(Vault, LimitsAsEveryWriterChecksThem) {
  struct Case {
    size_t entries, folders;
    bool within;
  } cases[] = {
      {0, 1, true}, {kMaxEntries, kMaxFolders, true}, {kMaxEntries + 1, 1, false}, {1, kMaxFolders + 1, false}};
  for (const Case& c : cases) EXPECT_EQ(WithinLimits(c.entries, c.folders), c.within) << c.entries << " " << c.folders;
  Entry e = Login("", 0);
  // The note must not be empty while the size is measured, because an empty one is left out of the
  // encoding together with its key.
  e.Notes = "x";
  // The right side is computed while Notes is still one character, so the encoded size less one is
  // the cost of all the rest. Each x adds one byte, and the entry comes out at exactly
  // kMaxEntryBytes.
  e.Notes = std::string(kMaxEntryBytes - (Encode(e).size() - 1), 'x');
  EXPECT_TRUE(EntryFits(e));
  e.Notes += "x";
  EXPECT_FALSE(EntryFits(e));
}

TEST(VaultJSON, DocumentRoundTrip) {
  Doc d = New();
  d.Items["e1"] = FullEntry();
  d.Items["e1"].Password = "pw";  // valid UTF-8 reads back as itself
  d.Items["e2"] = Login("Second", 7);
  d.Folders["work"] = Folder{"Work", 5, 6};
  Doc back;
  ASSERT_FALSE(back.UnmarshalJSON(d.MarshalJSON()));
  EXPECT_EQ(back, d);
  EXPECT_EQ(back.MarshalJSON(), d.MarshalJSON());
}

TEST(VaultJSON, ChangeForm) {
  Change c;
  // Empty sections are left out altogether, so a change with nothing in it is just an empty
  // object.
  EXPECT_EQ(c.MarshalJSON(), "{}");
  EXPECT_TRUE(c.Empty());
  c.Put["e"] = Login("T", 1);
  c.Delete = {"x"};
  c.Folders["w"] = Folder{"W", 2, 0};
  c.DelFolders = {"old"};
  EXPECT_EQ(
      c.MarshalJSON(),
      R"({"put":{"e":{"type":"login","title":"T","mod":1}},"del":["x"],"folders":{"w":{"name":"W","mod":2}},"delFolders":["old"]})");
  Change back;
  ASSERT_FALSE(back.UnmarshalJSON(c.MarshalJSON()));
  EXPECT_EQ(back, c);
  Change only;
  ASSERT_FALSE(only.UnmarshalJSON(R"({"DELFOLDERS":["a"]})"));
  EXPECT_FALSE(only.Empty());
  // Both refusals hit an object that already holds data; the DelFolders read earlier must still be
  // there afterwards.
  EXPECT_THAT(only.UnmarshalJSON(R"({"put":{"e":null}})"), IsError(ErrInvalid));
  EXPECT_THAT(only.UnmarshalJSON(R"({"folders":{"w":null}})"), IsError(ErrInvalid));
  EXPECT_EQ(only.DelFolders, std::vector<std::string>{"a"}) << "kept after a refusal";
}

// A record with a document as an ordinary member. The generic encoder finds the member through
// kJsonFields, and the document must appear inside in its own written form.
struct Holder {
  Doc doc;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("doc", &Holder::doc));
};

TEST(VaultJSON, EmbedsInOtherRecords) {
  Holder h{New()};
  h.doc.Items["e"] = Login("T", 1);
  auto text = json::Encode(h);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"doc":)" + h.doc.MarshalJSON() + "}");
  auto back = json::Decode<Holder>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->doc, h.doc);
  // A bad ID inside the nested document must surface from the outer decode as ErrInvalid.
  EXPECT_THAT(json::Decode<Holder>(R"({"doc":{"items":{"E":{}}}})").error(), IsError(ErrInvalid));
}

// ---- entry identity ----------------------------------------------------------

TEST(Vault, SameEntryComparesEncodings) {
  Entry a = Login("T", 1);
  a.URLs = {"https://a/", "https://b/"};
  Entry b = a;
  EXPECT_TRUE(SameEntry(a, b));
  std::swap(b.URLs[0], b.URLs[1]);
  EXPECT_FALSE(SameEntry(a, b)) << "URL order counts";
  b = a;
  b.Notes = "\xff";
  a.Notes = "\xfe";
  EXPECT_TRUE(SameEntry(a, b)) << "both invalid bytes read back as U+FFFD";
  a.Notes = "\xef\xbf\xbd";
  EXPECT_TRUE(SameEntry(a, b)) << "the invalid byte is the same as what it reads back as";
  a.Notes = "\xff\xff";
  EXPECT_FALSE(SameEntry(a, b)) << "one replacement per bad byte";
  // Diff does not keep sending an entry that differs only by having travelled as JSON.
  Doc d = New();
  // Here b still holds the raw byte, and the folder name gets one as well, so both kinds of record
  // go through JSON below.
  d.Items["e"] = b;
  d.Folders["w"] = Folder{"\xff", 1, 0};
  Doc read;
  ASSERT_FALSE(read.UnmarshalJSON(d.MarshalJSON()));
  EXPECT_NE(read.Items.at("e").Notes, b.Notes);
  EXPECT_TRUE(Diff(read, d).Empty());
  // The copy's ID must not depend on whether a device holds the raw byte or its replacement;
  // otherwise two devices would file the same conflict copy under different IDs.
  EXPECT_EQ(CopyID("e", read.Items.at("e")), CopyID("e", b));
}

// ---- Diff and Apply ----------------------------------------------------------

Doc Sample() {
  // Two entries and two folders, counting "imported". The limit tests below do their sums from
  // these counts.
  Doc d = New();
  d.Items["e1"] = Login("One", 1);
  d.Items["e2"] = Login("Two", 2);
  d.Folders["work"] = Folder{"Work", 3, 0};
  return d;
}

TEST(VaultChange, DiffOfItselfIsEmpty) {
  EXPECT_TRUE(Diff(Sample(), Sample()).Empty());
  EXPECT_TRUE(Diff(New(), New()).Empty());
}

TEST(VaultChange, DiffListsChanges) {
  Doc a = Sample(), b = Sample();
  // The time stays at 1 on purpose: Diff has to notice changed content even when Modified is the
  // same.
  b.Items["e1"].Password = "new";
  b.Items.erase("e2");
  b.Items["e3"] = Login("Three", 3);
  b.Folders["work"].Trashed = 9;
  b.Folders["home"] = Folder{"Home", 1, 0};
  // Makes Diff produce a deletion that Apply must refuse. The folder is put back further down, and
  // the remaining changes then apply.
  b.Folders.erase("imported");
  Change c = Diff(a, b);
  EXPECT_EQ(
      c.MarshalJSON(),
      R"({"put":{"e1":{"type":"login","title":"One","pass":"new","mod":1},"e3":{"type":"login","title":"Three","mod":3}},)"
      R"("del":["e2"],"folders":{"home":{"name":"Home","mod":1},"work":{"name":"Work","mod":3,"trash":9}},"delFolders":["imported"]})");
  // "imported" may not be deleted through a change.
  Doc t = a;
  EXPECT_THAT(t.Apply(c), IsError(ErrInvalid));
  EXPECT_EQ(t, a);
  b.Folders["imported"] = a.Folders.at("imported");
  Doc applied = a;
  ASSERT_FALSE(applied.Apply(Diff(a, b)));
  EXPECT_EQ(applied, b);
  EXPECT_TRUE(Diff(applied, b).Empty());
}

TEST(VaultChange, UnchangedIsDiffEmpty) {
  struct Case {
    const char* name;
    std::function<void(Doc&)> change;
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {"itself", [](Doc&) {}, true},
      {"an entry's password", [](Doc& d) { d.Items["e1"].Password = "new"; }, false},
      {"an entry's time only", [](Doc& d) { d.Items["e2"].Modified++; }, false},
      {"an entry gone", [](Doc& d) { d.Items.erase("e1"); }, false},
      {"an entry added", [](Doc& d) { d.Items["e3"] = Login("Three", 3); }, false},
      {"one entry swapped for another",
       [](Doc& d) {
         // The number of entries stays at two, so comparing sizes alone would miss this change.
         d.Items.erase("e2");
         d.Items["e3"] = Login("Two", 2);
       },
       false},
      {"an invalid byte for another", [](Doc& d) { d.Items["e1"].Notes = "\xfe"; }, true},
      {"a folder trashed", [](Doc& d) { d.Folders["work"].Trashed = 9; }, false},
      {"a folder's invalid byte for another", [](Doc& d) { d.Folders["work"].Name = "W\xfe"; }, true},
      {"a folder added",
       [](Doc& d) {
         d.Folders["home"] = Folder{"Home", 1, 0};
       },
       false},
      {"a folder gone", [](Doc& d) { d.Folders.erase("work"); }, false},
  };
  Doc a = Sample();
  // The starting document carries invalid bytes so that the cases which replace them with \xfe
  // compare two different raw bytes that are written alike.
  a.Items["e1"].Notes = "\xff";
  a.Folders["work"].Name = "W\xff";
  for (const Case& c : cases) {
    Doc b = a;
    c.change(b);
    // Checked in both directions, because something added in one direction is something missing in
    // the other.
    EXPECT_EQ(Unchanged(a, b), c.unchanged) << c.name;
    EXPECT_EQ(Unchanged(b, a), c.unchanged) << c.name;
    EXPECT_EQ(Diff(a, b).Empty(), c.unchanged) << c.name;
  }
}

TEST(VaultChange, DeleteAndPutOfOneIDLeavesThePut) {
  Doc d = Sample();
  Change c;
  // Deletions take effect before puts, so "e1" and "work" end with their new contents. Deleting an
  // ID that isn't there is no error.
  c.Delete = {"e1", "nothing"};
  c.Put["e1"] = Login("Again", 5);
  c.DelFolders = {"work", "nothing"};
  c.Folders["work"] = Folder{"Work 2", 6, 0};
  ASSERT_FALSE(d.Apply(c));
  EXPECT_EQ(d.Items.at("e1").Title, "Again");
  EXPECT_EQ(d.Folders.at("work").Name, "Work 2");
  EXPECT_EQ(d.Items.size(), 2u);
}

TEST(VaultChange, EntrySizeLimit) {
  Entry e = Login("", 0);
  e.Notes = "x";
  size_t overhead = Encode(e).size() - 1;
  e.Notes = std::string(kMaxEntryBytes - overhead, 'x');
  ASSERT_EQ(Encode(e).size(), kMaxEntryBytes);
  Doc d = Sample();
  Change c;
  c.Put["big"] = e;
  ASSERT_FALSE(d.Apply(c)) << "exactly 262,144 bytes";
  EXPECT_EQ(d.Items.at("big").Notes.size(), e.Notes.size());
  // One byte more, or an escape that grows the encoding past the limit, is refused.
  Doc before = Sample();
  // The second note has as many characters as the one that just fitted, but its "<" is written as
  // a longer escape. The limit therefore applies to encoded bytes, not to the length of the text.
  for (std::string notes : {e.Notes + "x", std::string(kMaxEntryBytes - overhead - 1, 'x') + "<"}) {
    Doc t = before;
    c.Put["big"].Notes = notes;
    EXPECT_THAT(t.Apply(c), IsError(ErrInvalid));
    EXPECT_EQ(t, before);
  }
}

TEST(VaultChange, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    Change change;
  };
  std::vector<Case> cases;
  {
    Change c;
    c.Put["Bad"] = Login("x", 1);
    cases.push_back({"upper-case entry ID", c});
  }
  {
    Change c;
    c.Put[""] = Login("x", 1);
    cases.push_back({"empty entry ID", c});
  }
  {
    Change c;
    c.Folders["a b"] = Folder{};
    cases.push_back({"bad folder ID", c});
  }
  {
    Change c;
    c.DelFolders = {"imported"};
    // A valid put next to the forbidden deletion: it must not slip in when the change as a whole
    // is refused.
    c.Put["ok"] = Login("x", 1);
    cases.push_back({"deletes imported", c});
  }
  {
    Change c;
    // With the two entries of Sample this makes kMaxEntries + 1. The new IDs don't overlap with
    // "e1" and "e2", so each one adds to the count.
    for (size_t i = 0; i < kMaxEntries - 1; i++) c.Put["n" + std::to_string(i)] = Entry{};
    cases.push_back({"one entry too many", c});
  }
  {
    Change c;
    // The same sum for folders: "imported" and "work" plus kMaxFolders - 1 new ones is one too
    // many.
    for (size_t i = 0; i < kMaxFolders - 1; i++) c.Folders["f" + std::to_string(i)] = Folder{};
    cases.push_back({"one folder too many", c});
  }
  const Doc before = Sample();  // 2 entries, 2 folders
  for (const Case& c : cases) {
    Doc d = before;
    EXPECT_THAT(d.Apply(c.change), IsError(ErrInvalid)) << c.name;
    EXPECT_EQ(d, before) << c.name;
  }
  // At the limits exactly, with deletions counted first.
  Change full;
  for (size_t i = 0; i < kMaxEntries - 1; i++) full.Put["n" + std::to_string(i)] = Entry{};
  // The same puts that were refused above now fit: 2 - 1 + (kMaxEntries - 1) is exactly
  // kMaxEntries. Checking the count before taking off the deletions would wrongly refuse this.
  full.Delete = {"e2"};
  Doc d = before;
  ASSERT_FALSE(d.Apply(full));
  EXPECT_EQ(d.Items.size(), kMaxEntries);
  EXPECT_FALSE(d.Validate());
}

}  // namespace
}  // namespace vn::vault
