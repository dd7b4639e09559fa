// Groups and entries bound to their elements: the text forms of identifiers and times, what
// Sync writes back (and what it leaves alone), the recycle bin and moves, strings, tags,
// attachment sizes and history limits. Documents are small XML texts loaded as databases of
// the version each case names.
#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/random.h"
#include "pw/kdbx/kdbx.h"
#include "pw/kdbx/le.h"
#include "pw/kdbx/stream.h"
#include "support/error_matchers.h"

namespace vn::pw::kdbx {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

// 2024-05-01T08:30:00Z.
const Time kNow = Time::FromUnix(1714552200);

// LoadBound hands the database the addresses of both members, so a test declares its Fixed ahead
// of the database and keeps it alive for as long as the database is in use.
struct Fixed {
  FixedClock clock{kNow};
  DeterministicRandom random{"tree-binding"};
};

// Both arguments are the inner markup of their element and go in unescaped, so a case can leave
// out, repeat or reorder children at will. The group given is the root group itself:
// "<Name>r</Name>" names db->root.
std::string BoundDoc(std::string_view group, std::string_view meta = "") {
  return "<KeePassFile><Meta>" + std::string(meta) + "</Meta><Root><Group>" + std::string(group) +
         "</Group><DeletedObjects/></Root></KeePassFile>";
}

// The version defaults to 4.0, where new times are written in base64. A load that fails is
// recorded without ending the test and gives null, so callers assert on the pointer before they
// use it.
std::unique_ptr<Database> LoadBound(Fixed& f, const std::string& xml, uint16_t major = 4, uint16_t minor = 0) {
  auto db = Database::FromXML(xml, major, minor);
  EXPECT_TRUE(db) << db.error().Message();
  if (!db) return nullptr;
  (*db)->clock = &f.clock;
  (*db)->random = &f.random;
  return std::move(*db);
}

// The document after Sync, written without indentation of its own layout.
std::string Xml(Database& db) {
  // Fields such as name, notes and tags reach their elements only through Sync; written without
  // it, the document would still show the old values.
  Error err = db.Sync();
  EXPECT_THAT(err, IsOk()) << err.Message();
  std::string out;
  // An Error converts to true when there is one, so success is tested with EXPECT_FALSE here and
  // in the tests below.
  EXPECT_FALSE(WriteXML(out, *db.doc()));
  return out;
}

// The names of an element's children.
std::string Names(const Node* n) {
  // A blank goes in front of each name but the first, so two children give "UUID Name" and an
  // element without children gives "".
  std::string out;
  for (const Node* c : Kids(n)) out += (out.empty() ? "" : " ") + std::string(c->Name());
  return out;
}

TEST(TextForms, UUIDsAndTimes) {
  // Sixteen zero bytes take 22 base64 digits and two padding signs.
  EXPECT_EQ(FmtUUID(kZeroUUID), "AAAAAAAAAAAAAAAAAAAAAA==");
  UUID u{};
  // The top six bits of 0xfb are 62, which is "+" in standard base64, so this round trip would
  // fail with the URL alphabet on one side. The blanks added around the text must be trimmed.
  u[0] = 0xfb;
  u[15] = 1;
  EXPECT_EQ(ParseUUID("  " + FmtUUID(u) + "\n"), u);
  // The last two are well-formed base64 of the wrong length: text without padding decodes to a
  // multiple of three bytes, which can't be 16. A bad identifier isn't reported as an error, it
  // reads as the zero UUID.
  for (const char* bad : {"", "not base64", "AAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAAAA"})
    EXPECT_EQ(ParseUUID(bad), kZeroUUID) << bad;

  KTime t = KTime::FromTime(kNow);
  EXPECT_EQ(FmtTimeText(t), "2024-05-01T08:30:00Z");
  // Eight bytes make three groups of base64, the last one padded, hence 12 characters.
  EXPECT_EQ(FmtTimeBase64(t).size(), 12u);
  // The zero KTime is the start of year 1. It is also what ParseTime gives for text it can't read,
  // so the two can't be told apart afterwards.
  EXPECT_EQ(FmtTimeText(KTime{}), "0001-01-01T00:00:00Z");
  // The offsets are taken off to reach UTC: 10:30 at +02:00 and 06:00 at -02:30 are both 08:30Z. A
  // fraction of a second is dropped, and blanks around the text are ignored. The base64 form is
  // recognised by the same function.
  struct Case {
    std::string text;
    KTime want;
  } cases[] = {
      {"2024-05-01T08:30:00Z", t},
      {" 2024-05-01T10:30:00.999+02:00 ", t},
      {"2024-05-01T06:00:00-02:30", t},
      {FmtTimeBase64(t), t},
      {"2024-02-30T00:00:00Z", KTime{}},  // no such day
      {"2024-05-01T08:30:00", KTime{}},   // no zone
      {"garbage", KTime{}},
      {"", KTime{}},
      {"AAAAAAAAAAA=", KTime{}},  // seven bytes
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTime(c.text), c.want) << c.text;
}

// Any eight bytes are a time: the extremes read, convert to a vn::Time with saturation, and
// write in both forms without overflowing.
TEST(TextForms, HostileTimesSaturate) {
  for (int64_t sec : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), int64_t{-1}}) {
    uint8_t b[8];
    // The binary form of a time is a signed count of seconds, stored as eight bytes with the
    // lowest first.
    StoreLE64(b, static_cast<uint64_t>(sec));
    KTime t = ParseTime(Base64Encode(b));
    EXPECT_EQ(t.sec, sec);
    EXPECT_FALSE(FmtTimeText(t).empty());
    // Only the base64 form is expected to bring an extreme value back exactly; the text form above
    // need only be non-empty.
    EXPECT_EQ(ParseTime(FmtTimeBase64(t)), t);
    Time back = t.ToTime();
    // The largest count must stay positive after the conversion. The smallest must not wrap round
    // to a positive time, and -1, one second before year 1, lies long before 1970.
    EXPECT_EQ(back.Unix() > 0, sec > 0) << sec;
  }
  // KTime counts from year 1 and Unix time from 1970, so the conversion has to add the seconds
  // between them. At the top of the range that sum would overflow, and the result stays at the
  // maximum instead.
  EXPECT_EQ(KTime::FromUnix(std::numeric_limits<int64_t>::max()).sec, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(KTime{}.ToTime().IsZero());
}

// Sync must not fill in or repair what the fields merely read as a default: a missing UUID stays
// missing, the entry's "bad" one stays as it is, and the entry isn't moved ahead of the subgroup.
TEST(Groups, UnchangedGroupsWriteBackAsRead) {
  Fixed f;
  // No UUID, Name or Notes; an unknown child; entries after a subgroup.
  std::string xml =
      BoundDoc("<Custom a=\"1\">x</Custom><Group><Name>sub</Name></Group><Entry><UUID>bad</UUID></Entry>");
  auto db = LoadBound(f, xml);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->root->uuid, kZeroUUID);
  EXPECT_EQ(db->root->name, "");
  ASSERT_EQ(db->root->groups.size(), 1u);
  ASSERT_EQ(db->root->entries.size(), 1u);
  // Written straight from the document, since Xml would run Sync first and hide a change that Sync
  // makes.
  std::string before;
  ASSERT_FALSE(WriteXML(before, *db->doc()));
  EXPECT_EQ(Xml(*db), before);
}

// An element that exists gets its new text where it stands. A missing one is made in front of the
// siblings that belong after it: Name goes before Notes, IconID, Times, entries and groups, and
// Notes before entries and groups. With none of those present it is appended, as in the last case.
TEST(Groups, ChangedNamesAndNotesLandInPlace) {
  struct Case {
    const char* children;
    const char* field;
    const char* want;
  } cases[] = {
      {"<UUID>x</UUID><Name>old</Name><Notes/>", "Name", "UUID Name Notes"},
      {"<UUID>x</UUID><Notes/><IconID>0</IconID>", "Name", "UUID Name Notes IconID"},
      {"<IconID>0</IconID><Times/>", "Name", "Name IconID Times"},
      {"<UUID>x</UUID><Entry/><Group/>", "Name", "UUID Name Entry Group"},
      {"<UUID>x</UUID><Group/><Entry/>", "Notes", "UUID Notes Group Entry"},
      {"<UUID>x</UUID>", "Notes", "UUID Notes"},
  };
  for (const Case& c : cases) {
    Fixed f;
    auto db = LoadBound(f, BoundDoc(c.children));
    ASSERT_TRUE(db);
    (std::string_view(c.field) == "Name" ? db->root->name : db->root->notes) = "new";
    // Called for its Sync; the text it returns isn't needed.
    Xml(*db);
    EXPECT_EQ(Names(db->root->node()), c.want) << c.children;
    EXPECT_EQ(ChildText(db->root->node(), c.field), "new");
  }
}

// A loose group belongs to no list until the caller puts it in one. Sync then has to give it an
// element with the full set of children and place that among the root's existing ones.
TEST(Groups, LooseGroupGetsFullElementAmongSubgroups) {
  Fixed f;
  auto db = LoadBound(f, BoundDoc("<Name>r</Name><Group><Name>a</Name></Group><Entry/><Custom/>"));
  ASSERT_TRUE(db);
  Group* loose = db->LooseGroup();
  loose->name = "loose";
  // Put at the front on purpose: its element must then come before that of "a", which a plain
  // append would get wrong.
  db->root->groups.insert(db->root->groups.begin(), loose);
  Xml(*db);
  EXPECT_NE(loose->uuid, kZeroUUID);
  EXPECT_EQ(Names(loose->node()),
            "UUID Name Notes IconID Times IsExpanded DefaultAutoTypeSequence EnableAutoType EnableSearching "
            "LastTopVisibleEntry");
  EXPECT_EQ(Names(Child(loose->node(), "Times")),
            "LastModificationTime CreationTime LastAccessTime ExpiryTime Expires UsageCount LocationChanged");
  // Entries first, where the first entry or group stood; then groups in list order.
  EXPECT_EQ(Names(db->root->node()), "Name Entry Group Group Custom");
  // Index 0 is Name and 1 is Entry, so 2 is the first of the two groups.
  EXPECT_EQ(db->root->node()->children[2], loose->node());
}

// Move changes the entry lists, and Sync then rebuilds the child elements of both groups. The
// unknown elements A, B, C and D show that whatever isn't an entry or group keeps its place.
TEST(Groups, MoveRebuildsBothChildLists) {
  Fixed f;
  auto db =
      LoadBound(f, BoundDoc("<Name>r</Name><Group><A/><Entry><UUID>AQAAAAAAAAAAAAAAAAAAAA==</UUID></Entry><B/></Group>"
                            "<Group><C/><Group/><D/></Group>"));
  ASSERT_TRUE(db);
  Group* from = db->root->groups[0];
  Group* to = db->root->groups[1];
  Entry* e = from->entries[0];
  db->Move(e, to);
  Xml(*db);
  EXPECT_EQ(Names(from->node()), "A B");
  EXPECT_EQ(Names(to->node()), "C Entry Group D");
  // The entry was read without Times, so the move had to make that element before it could note
  // the time in it.
  EXPECT_NE(ChildText(Child(e->node(), "Times"), "LocationChanged"), "");

  // To the group that holds it: nothing changes, LocationChanged included.
  std::string before = Xml(*db);
  // An hour later, so that a time stamped by the second Move would show up as a difference in the
  // text.
  f.clock.Set(Time::FromUnix(1714552200 + 3600));
  db->Move(e, to);
  EXPECT_EQ(Xml(*db), before);
}

// The lists hold plain pointers that callers may edit, so nothing stops one object from being put
// in two places. Sync checks for that, because an element can stand under one parent only.
TEST(Groups, ObjectsReachedTwiceOrTooDeepAreRefused) {
  Fixed f;
  auto db = LoadBound(f, BoundDoc("<Name>r</Name><Entry/><Group/>"));
  ASSERT_TRUE(db);
  Entry* e = db->root->entries[0];
  db->root->groups[0]->entries.push_back(e);
  EXPECT_THAT(db->Sync(), IsError(ErrDuplicate));
  // Save runs into the same check, so a tree like this isn't written to a file either.
  EXPECT_THAT(db->Save(Credentials{}), IsError(ErrDuplicate));
  // Undone before the next step, so that the group listed twice is the sole cause of the next
  // error.
  db->root->groups[0]->entries.clear();

  db->root->groups.push_back(db->root->groups[0]);
  EXPECT_THAT(db->Sync(), IsError(ErrDuplicate));
  db->root->groups.pop_back();

  // 256 levels below the root are written; 257 are not.
  Group* g = db->root;
  // NewGroup returns the group it made, so each round goes one level deeper and g ends at level
  // 256.
  for (int i = 0; i < 256; i++) g = g->NewGroup("n");
  EXPECT_FALSE(db->Sync());
  // Added through the list and not with NewGroup, so it is Sync that meets level 257 and has to
  // refuse it.
  g->groups.push_back(db->LooseGroup());
  EXPECT_THAT(db->Sync(), IsError(ErrTooDeep));
}

// Versions 3.1 and 4.1 are tried with the same clock: the first writes times as text, the second
// as base64 of the seconds.
TEST(Groups, NewTimesFollowTheVersion) {
  for (uint16_t major : {3, 4}) {
    Fixed f;
    auto db = LoadBound(f, BoundDoc("<Name>r</Name>"), major, 1);
    ASSERT_TRUE(db);
    Group* g = db->root->NewGroup("g");
    // Read without a Sync in between: NewGroup makes the element and its times at once.
    std::string_view t = ChildText(Child(g->node(), "Times"), "CreationTime");
    if (major == 3)
      EXPECT_EQ(t, "2024-05-01T08:30:00Z");
    else
      EXPECT_EQ(t, FmtTimeBase64(KTime::FromTime(kNow)));
  }
}

// The bin is off only for the word "false", in either case and with blanks around it trimmed. An
// absent, empty or different value leaves it on.
TEST(RecycleBin, EnabledFlag) {
  struct Case {
    const char* meta;
    bool on;
  } cases[] = {
      {"<RecycleBinEnabled> FALSE </RecycleBinEnabled>", false},
      {"<RecycleBinEnabled>false</RecycleBinEnabled>", false},
      {"<RecycleBinEnabled>no</RecycleBinEnabled>", true},
      {"<RecycleBinEnabled></RecycleBinEnabled>", true},
      {"<RecycleBinEnabled>1</RecycleBinEnabled>", true},
      {"", true},
  };
  for (const Case& c : cases) {
    Fixed f;
    auto db = LoadBound(f, BoundDoc("<Name>r</Name><Entry/>", c.meta));
    ASSERT_TRUE(db);
    EXPECT_EQ(db->RecycleBinEnabled(), c.on) << c.meta;
    // With the bin off, no bin is made and Recycle fails with a message, so the entry isn't
    // quietly deleted or moved.
    if (!c.on) {
      EXPECT_FALSE(db->EnsureRecycleBin());
      EXPECT_EQ(db->Recycle(db->root->entries[0]).Message(), "kdbx: the database has its recycle bin turned off");
    }
  }
}

// The three settings are the zero UUID, a UUID that no group has, and no setting at all. Each must
// lead to a new bin and not to an error.
TEST(RecycleBin, MadeWhenMissingOrDangling) {
  for (const char* meta : {"<RecycleBinUUID>AAAAAAAAAAAAAAAAAAAAAA==</RecycleBinUUID><RecycleBinChanged/>",
                           "<RecycleBinUUID>AQIDBAUGBwgJCgsMDQ4PEA==</RecycleBinUUID>", ""}) {
    Fixed f;
    auto db = LoadBound(f, BoundDoc("<Name>r</Name><Group><Name>a</Name></Group>", meta));
    ASSERT_TRUE(db);
    auto bin = db->EnsureRecycleBin();
    ASSERT_TRUE(bin);
    EXPECT_EQ((*bin)->name, "Recycle Bin");
    EXPECT_EQ(db->root->groups.back(), *bin);
    EXPECT_EQ(ChildText((*bin)->node(), "IconID"), "43");
    EXPECT_EQ(ChildText((*bin)->node(), "EnableSearching"), "false");
    EXPECT_EQ(ChildText(db->meta(), "RecycleBinUUID"), FmtUUID((*bin)->uuid));
    // The two settings must stand side by side in this order, also where one or both of them had
    // to be made.
    EXPECT_EQ(Names(db->meta()).find("RecycleBinUUID RecycleBinChanged") != std::string::npos, true) << meta;
    // The second call has to find the bin through the UUID just stored. Otherwise each call would
    // add another, and the root would hold more than "a" and one bin.
    auto again = db->EnsureRecycleBin();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *bin);
    EXPECT_EQ(db->root->groups.size(), 2u);
  }
}

// PreviousParentGroup is written for version 4.1 and left out for 4.0. Recycle makes the bin
// itself when there is none, as here.
TEST(RecycleBin, PreviousParentOnlyFrom41) {
  for (uint16_t minor : {0, 1}) {
    Fixed f;
    auto db =
        LoadBound(f,
                  BoundDoc("<Name>r</Name><Group><UUID>AQIDBAUGBwgJCgsMDQ4PEA==</UUID><Entry><String><Key>Title</Key>"
                           "<Value>t</Value></String></Entry></Group>"),
                  4, minor);
    ASSERT_TRUE(db);
    Entry* e = db->root->groups[0]->entries[0];
    ASSERT_FALSE(db->Recycle(e));
    Group* bin = db->RecycleBin();
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->entries, std::vector<Entry*>{e});
    EXPECT_TRUE(db->root->groups[0]->entries.empty());
    Node* prev = Child(e->node(), "PreviousParentGroup");
    if (minor == 0) {
      EXPECT_EQ(prev, nullptr);
    } else {
      ASSERT_NE(prev, nullptr);
      EXPECT_EQ(prev->text, "AQIDBAUGBwgJCgsMDQ4PEA==");
      // PreviousParentGroup goes to the front because the entry has no UUID or other early child,
      // while Times, made for the move, goes after the strings.
      EXPECT_EQ(Names(e->node()), "PreviousParentGroup String Times");
    }
    // Already in the bin: nothing changes.
    std::string before = Xml(*db);
    // A minute later, so that a second recycling which stamped the entry again would change the
    // text.
    f.clock.Set(Time::FromUnix(1714552200 + 60));
    ASSERT_FALSE(db->Recycle(e));
    EXPECT_EQ(Xml(*db), before);
    // An entry of no group.
    EXPECT_EQ(db->Recycle(db->LooseEntry()).Message(), "kdbx: the entry isn't in this database");
  }
}

// FindEntry looks at a group's own entries before it goes into its subgroups, whichever comes
// first in the XML. FindGroup reaches nested groups too: the one whose UUID begins with 2 lies two
// levels below the root.
TEST(Searches, DocumentOrder) {
  Fixed f;
  auto db = LoadBound(
      f, BoundDoc("<Name>r</Name><Group><UUID>AQAAAAAAAAAAAAAAAAAAAA==</UUID><Group><UUID>AgAAAAAAAAAAAAAAAAAAAA=="
                  "</UUID><Entry><Tags>x</Tags></Entry></Group><Entry><Tags>x</Tags></Entry></Group>"
                  "<Entry><Tags>x</Tags></Entry>"));
  ASSERT_TRUE(db);
  UUID two{};
  two[0] = 2;
  Group* g2 = db->FindGroup(two);
  ASSERT_NE(g2, nullptr);
  EXPECT_EQ(db->FindGroup(UUID{9}), nullptr);
  auto [e, g] = db->FindEntry([](const Entry& x) { return x.tags == std::vector<std::string>{"x"}; });
  EXPECT_EQ(g, db->root);  // the root's own entries before its subgroups
  // With the root's entry gone, the outer group's own entry must win over the one in its nested
  // group, although the nested group stands first in the document.
  db->root->entries.clear();
  auto [e2, g2b] = db->FindEntry([](const Entry& x) { return !x.tags.empty(); });
  EXPECT_EQ(g2b, db->root->groups[0]);
  (void)e;
  (void)e2;
}

// ---- entries ----

const char* kStrings =
    "<Entry><UUID>AQAAAAAAAAAAAAAAAAAAAA==</UUID><String><Key>A</Key><Value Protected=\"True\" x=\"1\">one</Value>"
    "</String><String><Key>A</Key><Value>two</Value></String><String><Key>B</Key></String><AutoType/></Entry>";

// Keys may repeat in a document. Reading, setting and deleting act on the first match, and later
// ones are left alone until they become the first.
TEST(Entries, StringsActOnTheFirstOfAKey) {
  Fixed f;
  auto db = LoadBound(f, BoundDoc(std::string("<Name>r</Name>") + kStrings));
  ASSERT_TRUE(db);
  Entry* e = db->root->entries[0];
  EXPECT_EQ(e->Keys(), (std::vector<std::string>{"A", "A", "B"}));
  EXPECT_EQ(e->Get("A"), "one");
  EXPECT_TRUE(e->Protected("A"));
  // B has a key but no Value element; it reads as empty, just like a key that doesn't exist.
  EXPECT_EQ(e->Get("B"), "");
  EXPECT_EQ(e->Get("missing"), "");
  EXPECT_FALSE(e->Protected("missing"));
  e->Set("A", "uno", false);
  // Child 0 is the UUID, so child 1 is the first String. The pointer stays good through the next
  // Set because the Value element is edited in place, which also keeps its unknown attribute x.
  Node* v = Child(e->node()->children[1], "Value");
  EXPECT_EQ(v->text, "uno");
  EXPECT_FALSE(Attr(v, "Protected"));
  EXPECT_EQ(Attr(v, "x"), "1");
  e->Set("A", "uno", true);
  EXPECT_EQ(Attr(v, "Protected"), "True");
  // Set has to make the missing Value element here.
  e->Set("B", "b", false);
  EXPECT_EQ(e->Get("B"), "b");
  // Removes one String only, so the second A comes into view.
  e->Delete("A");
  EXPECT_EQ(e->Get("A"), "two");
  e->Delete("missing");
  EXPECT_EQ(e->Keys(), (std::vector<std::string>{"A", "B"}));
}

// A new String goes after the existing ones. Without any, it goes before the first of Binary,
// AutoType, History and CustomData, or to the end if none of them is there.
TEST(Entries, NewStringsPlacement) {
  struct Case {
    const char* children;
    const char* want;
  } cases[] = {
      {"<String><Key>Notes</Key></String><Binary/><AutoType/>", "String String Binary AutoType"},
      {"<Times/><Binary/><AutoType/>", "Times String Binary AutoType"},
      {"<Times/><History/><CustomData/>", "Times String History CustomData"},
      {"<Times/><CustomData/>", "Times String CustomData"},
      {"<Times/>", "Times String"},
  };
  for (const Case& c : cases) {
    Fixed f;
    auto db = LoadBound(f, BoundDoc(std::string("<Name>r</Name><Entry>") + c.children + "</Entry>"));
    ASSERT_TRUE(db);
    Entry* e = db->root->entries[0];
    e->Set("Custom", "v", true);
    EXPECT_EQ(Names(e->node()), c.want) << c.children;
    EXPECT_EQ(e->Get("Custom"), "v");
  }
  // A new entry: after Notes, before AutoType.
  Fixed f;
  auto db = LoadBound(f, BoundDoc("<Name>r</Name>"));
  Entry* e = db->root->NewEntry();
  e->Set("Custom", "v", false);
  EXPECT_EQ(e->Keys(), (std::vector<std::string>{"Title", "UserName", "Password", "URL", "Notes", "Custom"}));
  EXPECT_EQ(Names(e->node()),
            "UUID IconID ForegroundColor BackgroundColor OverrideURL Tags Times String String String String String "
            "String AutoType History");
}

// Tags are split at semicolons and commas, trimmed, and dropped when empty. The original spelling
// stays in the element until the list really differs; then the whole text is written anew, joined
// with semicolons.
TEST(Entries, TagsReadLenientlyAndRewriteOnlyWhenChanged) {
  Fixed f;
  auto db =
      LoadBound(f, BoundDoc("<Name>r</Name><Entry><Tags> a ;b,, c ;;</Tags><Times/></Entry><Entry><Times/></Entry>"));
  ASSERT_TRUE(db);
  Entry* e = db->root->entries[0];
  EXPECT_EQ(e->tags, (std::vector<std::string>{"a", "b", "c"}));
  Xml(*db);
  EXPECT_EQ(ChildText(e->node(), "Tags"), " a ;b,, c ;;");
  e->tags.push_back("d d");
  Xml(*db);
  EXPECT_EQ(ChildText(e->node(), "Tags"), "a;b;c;d d");
  Entry* bare = db->root->entries[1];
  bare->tags = {"x"};
  Xml(*db);
  EXPECT_EQ(Names(bare->node()), "Tags Times");
}

// Without a setting, Password is protected and Title isn't. A setting overrides that, and it
// counts as on only for "true", with blanks trimmed; "1" is off.
TEST(Entries, ProtectByDefault) {
  struct Case {
    const char* meta;
    const char* key;
    bool want;
  } cases[] = {
      {"", "Password", true},
      {"", "Title", false},
      {"<MemoryProtection><ProtectPassword>False</ProtectPassword></MemoryProtection>", "Password", false},
      {"<MemoryProtection><ProtectTitle> true </ProtectTitle></MemoryProtection>", "Title", true},
      {"<MemoryProtection><ProtectTitle>1</ProtectTitle></MemoryProtection>", "Title", false},
      {"<MemoryProtection/>", "Password", true},
  };
  for (const Case& c : cases) {
    Fixed f;
    auto db = LoadBound(f, BoundDoc("<Name>r</Name>", c.meta));
    ASSERT_TRUE(db);
    EXPECT_EQ(db->ProtectByDefault(c.key), c.want) << c.meta << " " << c.key;
    // NewEntry applies the same defaults to the strings it makes.
    Entry* e = db->root->NewEntry();
    EXPECT_EQ(e->Protected(c.key), c.want);
  }
}

// Gives an attachment's bytes the form they have inside a compressed Value: gzip, then base64.
std::string Gzip(std::string_view s) {
  Bytes z = GzipBytes(AsBytes(s));
  return Base64Encode(z);
}

TEST(Entries, AttachmentSizes) {
  std::string big(100000, 'x');
  std::string gz = Gzip(big);
  // Cut before it is encoded, so the base64 stays valid and only the gzip stream inside it breaks
  // off early.
  std::string cut = Base64Encode(ByteView(*Base64Decode(gz)).first(40));
  // The size is that of the content: unpacked if compressed, and the plain text's length for a
  // protected value, which isn't decoded as base64. In version 4 a Ref is an index into
  // binaries(); in version 3 it is matched with the ID of a Binary in Meta, where " 7 " and "007"
  // are the same number. A value that can't be read or found counts as 0.
  struct Case {
    uint16_t major;
    std::string meta;
    std::string value;
    uint64_t want;
  } cases[] = {
      {4, "", "<Value>" + Base64Encode(AsBytes("hello")) + "</Value>", 5},
      {4, "", "<Value Compressed=\"True\">" + gz + "</Value>", big.size()},
      {4, "", "<Value Compressed=\"true\">" + Base64Encode(AsBytes("not gzip")) + "</Value>", 0},
      {4, "", "<Value>not base64!</Value>", 0},
      {4, "", "<Value Protected=\"True\">plain</Value>", 5},
      {4, "", "<Value Ref=\"1\"/>", 3},
      {4, "", "<Value Ref=\"2\"/>", 0},
      {4, "", "<Value Ref=\"-1\"/>", 0},
      {4, "", "<Value Ref=\"x\"/>", 0},
      {3, "<Binaries><Binary ID=\" 7 \" Compressed=\"True\">" + gz + "</Binary></Binaries>", "<Value Ref=\"007\"/>",
       big.size()},
      {3, "<Binaries><Binary ID=\"7\">" + Base64Encode(AsBytes("abc")) + "</Binary></Binaries>", "<Value Ref=\"8\"/>",
       0},
      {3, "", "<Value Ref=\"1\"/>", 0},
  };
  for (const Case& c : cases) {
    Fixed f;
    auto db = LoadBound(
        f, BoundDoc("<Name>r</Name><Entry><Binary><Key>k</Key>" + c.value + "</Binary></Entry>", c.meta), c.major, 1);
    ASSERT_TRUE(db);
    // Set after loading, because in version 4 these lie outside the XML. Index 1 holds three
    // bytes, and index 2 is already past the end.
    if (c.major == 4) db->binaries() = {InnerBinary{0, Bytes{1}}, InnerBinary{1, Bytes{1, 2, 3}}};
    Entry* e = db->root->entries[0];
    EXPECT_TRUE(e->HasBinary());
    EXPECT_EQ(e->Attachments(), (std::vector<Attachment>{{"k", c.want}})) << c.value;
  }
  // A stream that breaks off counts what it gave.
  Fixed f;
  auto db = LoadBound(f, BoundDoc("<Name>r</Name><Entry><Binary><Key>k</Key><Value Compressed=\"True\">" + cut +
                                  "</Value></Binary></Entry><Entry/>"));
  ASSERT_TRUE(db);
  EXPECT_LT(db->root->entries[0]->Attachments()[0].size, big.size());
  EXPECT_FALSE(db->root->entries[1]->HasBinary());
}

// A limit of 10 drops the oldest of 11 snapshots and a limit of 0 keeps none, though the History
// element stays. A negative, unreadable or missing limit leaves the 12 taken here in place.
TEST(Entries, HistoryLimits) {
  struct Case {
    const char* meta;
    size_t snapshots;  // taken
    size_t kept;
  } cases[] = {
      {"<HistoryMaxItems>10</HistoryMaxItems>", 11, 10},
      {"<HistoryMaxItems>0</HistoryMaxItems>", 1, 0},
      {"<HistoryMaxItems>-1</HistoryMaxItems>", 12, 12},
      {"<HistoryMaxItems>ten</HistoryMaxItems>", 12, 12},
      {"", 12, 12},
  };
  for (const Case& c : cases) {
    Fixed f;
    auto db = LoadBound(
        f, BoundDoc("<Name>r</Name><Entry><String><Key>Title</Key><Value>t</Value></String><CustomData/></Entry>",
                    c.meta));
    ASSERT_TRUE(db);
    Entry* e = db->root->entries[0];
    for (size_t i = 0; i < c.snapshots; i++) {
      // A new title before each snapshot tells them apart: with 11 taken, the last must hold
      // "t10".
      e->Set("Title", "t" + std::to_string(i), false);
      e->Snapshot();
    }
    Node* h = Child(e->node(), "History");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->children.size(), c.kept) << c.meta;
    EXPECT_EQ(Names(e->node()), "String History CustomData");
    if (c.kept > 0) {
      // The newest are kept, and a snapshot holds no history of its own.
      EXPECT_EQ(ChildText(h->children.back()->children[0], "Value"), "t" + std::to_string(c.snapshots - 1));
      EXPECT_EQ(Child(h->children.back(), "History"), nullptr);
    }
  }
}

// Two snapshots of a little over 1,000 bytes fit into 2,500 and a third doesn't, so the older two
// of the four go.
TEST(Entries, HistorySizeLimit) {
  Fixed f;
  std::string pad(1000, 'p');
  auto db =
      LoadBound(f, BoundDoc("<Name>r</Name><Entry><String><Key>Notes</Key><Value>" + pad + "</Value></String></Entry>",
                            "<HistoryMaxSize>2500</HistoryMaxSize>"));
  ASSERT_TRUE(db);
  Entry* e = db->root->entries[0];
  for (int i = 0; i < 4; i++) e->Snapshot();
  Node* h = Child(e->node(), "History");
  EXPECT_EQ(h->children.size(), 2u);  // each snapshot is a little over 1,000 bytes
  EXPECT_LE(db->EntrySize(h->children[0]) + db->EntrySize(h->children[1]), 2500u);
  // A snapshot larger than the limit alone is dropped too.
  e->Set("Notes", std::string(3000, 'q'), false);
  // At over 3,000 bytes the new snapshot doesn't fit by itself. The two older ones go with it,
  // although they would fit, and h still points at the emptied element.
  e->Snapshot();
  EXPECT_EQ(h->children.size(), 0u);
}

TEST(Entries, TouchAndLooseEntries) {
  Fixed f;
  auto db = LoadBound(f, BoundDoc("<Name>r</Name><Entry><Times><LastAccessTime/></Times></Entry>"));
  ASSERT_TRUE(db);
  Entry* e = db->root->entries[0];
  e->Touch();
  KTime first = e->modified;
  // The clock hasn't moved, so touching again must leave the same time.
  e->Touch();
  EXPECT_EQ(e->modified, first);
  EXPECT_EQ(first, KTime::FromTime(kNow));
  EXPECT_EQ(ChildText(Child(e->node(), "Times"), "LastAccessTime"), FmtTimeBase64(first));
  // LastAccessTime was already in the element after Touch; the modified field is checked there
  // only after this Sync.
  Xml(*db);
  EXPECT_EQ(ChildText(Child(e->node(), "Times"), "LastModificationTime"), FmtTimeBase64(first));

  // A loose entry keeps its own UUID and times and gets the rest of a new entry.
  Entry* loose = db->LooseEntry();
  loose->uuid[0] = 7;
  loose->created = KTime::FromUnix(1000);
  loose->tags = {"t"};
  db->root->entries.push_back(loose);
  Xml(*db);
  ASSERT_NE(loose->node(), nullptr);
  EXPECT_EQ(ParseUUID(ChildText(loose->node(), "UUID")), loose->uuid);
  EXPECT_EQ(ParseTime(ChildText(Child(loose->node(), "Times"), "CreationTime")), KTime::FromUnix(1000));
  EXPECT_EQ(ChildText(loose->node(), "Tags"), "t");
  // The test left this one unset, so it was filled from the clock, unlike the creation time given
  // above.
  EXPECT_EQ(loose->modified, KTime::FromTime(kNow));
}

}  // namespace
}  // namespace vn::pw::kdbx
