/*
 * Tests how a base, a local and a remote vault document merge into one, and which conflicts are
 * reported. Most of the behaviour is held in a table: each row gives the three inputs and the
 * expected result as JSON fragments, which are expanded, parsed, merged and compared as whole
 * documents. IDs of conflict copies depend on the losing version, so the test computes them from
 * the parsed inputs before it builds the expected document. Separate tests cover folders, the
 * "imported" folder, the date in copy titles and the copy ID checked against a stored value.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/error_matchers.h"
#include "vault/vault.h"

namespace vn::vault {
namespace {

using vn::testing::IsOk;

// Times in the tables: 1, 2 and 3 March 2026, 09:00 UTC.
std::string Expand(std::string s, const std::string& copy = "") {
  // $COPY comes last so that the ID it inserts is not itself searched for T0, T1 or T2. These are
  // plain text matches, so a title holding "T1" would be changed as well.
  struct Sub {
    const char* from;
    std::string to;
  } subs[] = {{"T0", "1772355600000"}, {"T1", "1772442000000"}, {"T2", "1772528400000"}, {"$COPY", copy}};
  for (const Sub& sub : subs) {
    // The search resumes behind the inserted text, so a replacement is not scanned again for the
    // same name.
    for (size_t at = s.find(sub.from); at != std::string::npos; at = s.find(sub.from, at + sub.to.size())) {
      s.replace(at, std::string_view(sub.from).size(), sub.to);
    }
  }
  return s;
}

// Builds a document from the insides of its two JSON maps, so "" means an empty map. The function
// returns a value, which rules out ASSERT_ macros: a parse error is recorded as a failure and the
// test runs on with whatever d holds.
Doc D(const std::string& items, const std::string& folders, const std::string& copy = "") {
  std::string json = R"j({"items":{)j" + items + R"j(},"folders":{)j" + folders + "}}";
  Doc d;
  Error err = d.UnmarshalJSON(Expand(json, copy));
  EXPECT_THAT(err, IsOk()) << err.Message() << " in " << json;
  return d;
}

// Gives "reason:id", or "reason:id:copy" when the conflict left a copy, in the order of the
// vector. A table row therefore also pins the order, as in "edit-beats-delete:e content:e:$COPY".
std::string PrintConflicts(const std::vector<Conflict>& cs) {
  std::string out;
  for (const Conflict& c : cs) {
    if (!out.empty()) out += ' ';
    out += c.Reason + ":" + c.ID;
    if (!c.Copy.empty()) out += ":" + c.Copy;
  }
  return out;
}

// Rows are filled by position and may stop after conflicts. A row that needs its own folders has
// to pass "" for copyOf first, as both_move_to_different_folders does.
struct MergeCase {
  const char* name;
  const char* base;  // items; "-" for no base document (New())
  const char* local;
  const char* remote;
  const char* want;
  const char* conflicts;
  const char* copyOf = "";                                // "local" or "remote": whose version of "e" is copied ($COPY)
  const char* folders = R"j("w":{"name":"W","mod":1})j";  // the same in all three and the result
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of MergeCase.
// Failures then show the row's name instead of the raw bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class VaultMergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(VaultMergeTable, WholeResultAndConflicts) {
  const MergeCase& c = GetParam();
  // The fields are char pointers, so they are wrapped in std::string to compare text and not
  // addresses. With "-" the base lacks the row's folders too, so these also count as created on
  // both sides.
  Doc base = std::string(c.base) == "-" ? New() : D(c.base, c.folders);
  Doc local = D(c.local, c.folders), remote = D(c.remote, c.folders);
  std::string copy;
  // The ID is taken from the losing version as that side holds it, before the conflict suffix is
  // added to its title. A row that names a side must have "e" there, since at() throws otherwise.
  if (std::string(c.copyOf) == "local") copy = CopyID("e", local.Items.at("e"));
  if (std::string(c.copyOf) == "remote") copy = CopyID("e", remote.Items.at("e"));
  MergeResult m = Merge(base, local, remote);
  Doc want = D(c.want, c.folders, copy);
  // Comparing the serialised form covers items and folders together and prints both documents in
  // full on a mismatch.
  EXPECT_EQ(m.Result.MarshalJSON(), want.MarshalJSON());
  EXPECT_EQ(PrintConflicts(m.Conflicts), Expand(c.conflicts, copy));
  // Validate returns an error that is true on failure, so false means the merged document is
  // valid.
  EXPECT_FALSE(m.Result.Validate());
  // Merging the other way round gives the same when the two sides' times differ.
  if (local.Items.contains("e") && remote.Items.contains("e") &&
      local.Items.at("e").Modified != remote.Items.at("e").Modified) {
    // Rows with equal times are left out because the remote side wins a tie: in
    // both_passwords_equal_times_remote_wins a swap would keep "L" and copy "R".
    MergeResult swapped = Merge(base, remote, local);
    EXPECT_EQ(swapped.Result.MarshalJSON(), m.Result.MarshalJSON());
    EXPECT_EQ(swapped.Conflicts, m.Conflicts);
  }
}

// Fields changed on one side combine and the later time is kept: local "b" at T1 plus remote notes
// at T2 gives both, at T2. When both change the password, the later version wins and the other
// becomes a copy dated by its own time, so T1 yields 2026-03-02. Trashing gives way to an edited
// password or username but not to a favourite mark, while outright deletion gives way even to a
// changed time. Same content with different tags and no base reports "content:e" without a copy.
const MergeCase kMergeCases[] = {
    {"same_document_three_times",
     R"j("e":{"f":"w","type":"login","title":"Bank","pass":"a","mod":T0},"g":{"type":"note","mod":T0})j",
     R"j("e":{"f":"w","type":"login","title":"Bank","pass":"a","mod":T0},"g":{"type":"note","mod":T0})j",
     R"j("e":{"f":"w","type":"login","title":"Bank","pass":"a","mod":T0},"g":{"type":"note","mod":T0})j",
     R"j("e":{"f":"w","type":"login","title":"Bank","pass":"a","mod":T0},"g":{"type":"note","mod":T0})j", ""},
    {"local_password_remote_notes", R"j("e":{"type":"login","title":"Bank","pass":"a","mod":T0})j",
     R"j("e":{"type":"login","title":"Bank","pass":"b","mod":T1})j",
     R"j("e":{"type":"login","title":"Bank","pass":"a","notes":"n","mod":T2})j",
     R"j("e":{"type":"login","title":"Bank","pass":"b","notes":"n","mod":T2})j", ""},
    {"both_passwords_local_later", R"j("e":{"type":"login","title":"Bank","pass":"a","mod":T0})j",
     R"j("e":{"type":"login","title":"Bank","pass":"L","mod":T2})j",
     R"j("e":{"type":"login","title":"Bank","pass":"R","mod":T1})j",
     R"j("e":{"type":"login","title":"Bank","pass":"L","mod":T2},)j"
     R"j("$COPY":{"type":"login","title":"Bank (conflict 2026-03-02)","pass":"R","mod":T1})j",
     "content:e:$COPY", "remote"},
    {"both_passwords_equal_times_remote_wins", R"j("e":{"type":"login","title":"Bank","pass":"a","mod":T0})j",
     R"j("e":{"type":"login","title":"Bank","pass":"L","mod":T1})j",
     R"j("e":{"type":"login","title":"Bank","pass":"R","mod":T1})j",
     R"j("e":{"type":"login","title":"Bank","pass":"R","mod":T1},)j"
     R"j("$COPY":{"type":"login","title":"Bank (conflict 2026-03-02)","pass":"L","mod":T1})j",
     "content:e:$COPY", "local"},
    // The remote side trashed its version and changed the password; the local edit brings the
    // entry back, and the trashed version's copy is live.
    {"copy_of_trashed_untitled_version_is_live", R"j("e":{"f":"w","type":"login","pass":"a","mod":T0})j",
     R"j("e":{"f":"w","type":"login","pass":"L","mod":T2})j",
     R"j("e":{"f":"w","type":"login","pass":"R","mod":T1,"trash":T1})j",
     R"j("e":{"f":"w","type":"login","pass":"L","mod":T2},)j"
     R"j("$COPY":{"f":"w","type":"login","title":"Untitled (conflict 2026-03-02)","pass":"R","mod":T1})j",
     "edit-beats-delete:e content:e:$COPY", "remote"},
    {"both_move_to_different_folders", R"j("e":{"f":"w","type":"login","mod":T0})j",
     R"j("e":{"f":"x","type":"login","mod":T2})j", R"j("e":{"f":"y","type":"login","mod":T1})j",
     R"j("e":{"f":"x","type":"login","mod":T2})j", "meta:e", "",
     R"j("w":{"name":"W","mod":1},"x":{"name":"X","mod":1},"y":{"name":"Y","mod":1})j"},
    {"content_and_meta_clash_records_content_only", R"j("e":{"type":"login","pass":"a","tags":["t"],"mod":T0})j",
     R"j("e":{"type":"login","pass":"L","tags":["l"],"mod":T1})j",
     R"j("e":{"type":"login","pass":"R","tags":["r"],"mod":T2})j",
     R"j("e":{"type":"login","pass":"R","tags":["r"],"mod":T2},)j"
     R"j("$COPY":{"type":"login","title":"Untitled (conflict 2026-03-02)","pass":"L","tags":["l"],"mod":T1})j",
     "content:e:$COPY", "local"},
    {"local_trashes_remote_edits_username", R"j("e":{"type":"login","user":"a","mod":T0})j",
     R"j("e":{"type":"login","user":"a","mod":T2,"trash":T2})j", R"j("e":{"type":"login","user":"new","mod":T1})j",
     R"j("e":{"type":"login","user":"new","mod":T2})j", "edit-beats-delete:e"},
    {"remote_trashes_local_edits_password", R"j("e":{"type":"login","pass":"a","mod":T0})j",
     R"j("e":{"type":"login","pass":"b","mod":T1})j", R"j("e":{"type":"login","pass":"a","mod":T2,"trash":T2})j",
     R"j("e":{"type":"login","pass":"b","mod":T2})j", "edit-beats-delete:e"},
    {"local_trashes_remote_favourites", R"j("e":{"type":"login","mod":T0})j",
     R"j("e":{"type":"login","mod":T2,"trash":T2})j", R"j("e":{"type":"login","fav":true,"mod":T1})j",
     R"j("e":{"type":"login","fav":true,"mod":T2,"trash":T2})j", ""},
    {"both_trash_newer_time_kept", R"j("e":{"type":"login","mod":T0})j",
     R"j("e":{"type":"login","mod":T1,"trash":T1})j", R"j("e":{"type":"login","mod":T2,"trash":T2})j",
     R"j("e":{"type":"login","mod":T2,"trash":T2})j", ""},
    {"trash_and_password_clash", R"j("e":{"type":"login","pass":"a","mod":T0})j",
     R"j("e":{"type":"login","pass":"L","mod":T2,"trash":T2})j", R"j("e":{"type":"login","pass":"R","mod":T1})j",
     R"j("e":{"type":"login","pass":"L","mod":T2},)j"
     R"j("$COPY":{"type":"login","title":"Untitled (conflict 2026-03-02)","pass":"R","mod":T1})j",
     "edit-beats-delete:e content:e:$COPY", "remote"},
    {"local_deletes_remote_untouched", R"j("e":{"type":"login","mod":T0},"g":{"type":"login","mod":T0})j",
     R"j("g":{"type":"login","mod":T0})j", R"j("e":{"type":"login","mod":T0},"g":{"type":"login","mod":T0})j",
     R"j("g":{"type":"login","mod":T0})j", ""},
    {"local_deletes_remote_touches_time", R"j("e":{"type":"login","mod":T0})j", "",
     R"j("e":{"type":"login","mod":T1})j", R"j("e":{"type":"login","mod":T1})j", "edit-beats-delete:e"},
    {"remote_deletes_local_edits", R"j("e":{"type":"login","mod":T0})j",
     R"j("e":{"type":"login","title":"New","mod":T1})j", "", R"j("e":{"type":"login","title":"New","mod":T1})j",
     "edit-beats-delete:e"},
    {"both_delete", R"j("e":{"type":"login","mod":T0})j", "", "", "", ""},
    {"both_make_the_same_change", R"j("e":{"type":"login","pass":"a","mod":T0})j",
     R"j("e":{"type":"login","pass":"b","mod":T1})j", R"j("e":{"type":"login","pass":"b","mod":T2})j",
     R"j("e":{"type":"login","pass":"b","mod":T2})j", ""},
    // No base: the newer version wins and the other survives as a copy when the content differs.
    {"both_create_one_id_different_content", "-", R"j("e":{"type":"login","title":"L","pass":"1","mod":T2})j",
     R"j("e":{"type":"login","title":"R","pass":"2","mod":T1})j",
     R"j("e":{"type":"login","title":"L","pass":"1","mod":T2},)j"
     R"j("$COPY":{"type":"login","title":"R (conflict 2026-03-02)","pass":"2","mod":T1})j",
     "content:e:$COPY", "remote"},
    {"both_create_one_id_same_content", "-", R"j("e":{"type":"login","title":"A","tags":["l"],"mod":T2})j",
     R"j("e":{"type":"login","title":"A","tags":["r"],"mod":T1})j",
     R"j("e":{"type":"login","title":"A","tags":["l"],"mod":T2})j", "content:e"},
    {"both_create_identical", "-", R"j("e":{"type":"login","title":"A","mod":T1})j",
     R"j("e":{"type":"login","title":"A","mod":T1})j", R"j("e":{"type":"login","title":"A","mod":T1})j", ""},
    {"only_one_side_creates", "-", R"j("e":{"type":"login","mod":T1})j", "", R"j("e":{"type":"login","mod":T1})j", ""},
};

// The row name becomes part of the test name, so names must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Vault, VaultMergeTable, ::testing::ValuesIn(kMergeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VaultMerge, FoldersDeletedRenamedAndGone) {
  // w: deleted locally, renamed remotely: survives renamed.   x: deleted locally, untouched
  // remotely: gone, and its entry moves to "imported".   y: renamed on both sides: newer wins.
  Doc base = D(R"j("a":{"f":"w","type":"login","mod":T0},"b":{"f":"x","type":"login","mod":T0})j",
               R"j("w":{"name":"W","mod":1},"x":{"name":"X","mod":1},"y":{"name":"Y","mod":1})j");
  // Local has dropped w and x while its entries still point at them, so the merge has to settle
  // references to folders that one side lacks.
  Doc local = D(R"j("a":{"f":"w","type":"login","mod":T0},"b":{"f":"x","type":"login","mod":T0})j",
                R"j("y":{"name":"Y local","mod":3})j");
  Doc remote = D(R"j("a":{"f":"w","type":"login","mod":T0},"b":{"f":"x","type":"login","mod":T0})j",
                 R"j("w":{"name":"W2","mod":2},"x":{"name":"X","mod":1},"y":{"name":"Y remote","mod":2})j");
  MergeResult m = Merge(base, local, remote);
  // Entry a keeps "f" because the rename brings w back. Entry b loses it, an empty folder standing
  // for "imported", and its time stays T0: being moved this way does not count as an edit.
  Doc want = D(R"j("a":{"f":"w","type":"login","mod":T0},"b":{"type":"login","mod":T0})j",
               R"j("w":{"name":"W2","mod":2},"y":{"name":"Y local","mod":3})j");
  EXPECT_EQ(m.Result.MarshalJSON(), want.MarshalJSON());
  // Even y, renamed on both sides, is settled by time (3 beats 2) without a conflict entry.
  EXPECT_TRUE(m.Conflicts.empty());
}

TEST(VaultMerge, FolderFieldsMergedSeparately) {
  Doc base = D("", R"j("w":{"name":"W","mod":1})j");
  Doc local = D("", R"j("w":{"name":"W","mod":3,"trash":3})j");
  Doc remote = D("", R"j("w":{"name":"Renamed","mod":2})j");
  MergeResult m = Merge(base, local, remote);
  // The name comes from remote, the trash time from local, and the modified time is the larger of
  // 3 and 2. Unlike an edited password on an entry, a rename does not bring the folder out of the
  // trash.
  EXPECT_EQ(m.Result.Folders.at("w"), (Folder{"Renamed", 3, 3}));
  // Created on both sides without a base: the later one, the remote one on equal times.
  m = Merge(New(), D("", R"j("n":{"name":"L","mod":5})j"), D("", R"j("n":{"name":"R","mod":5})j"));
  EXPECT_EQ(m.Result.Folders.at("n").Name, "R");
}

TEST(VaultMerge, AlwaysHoldsImported) {
  Doc d = New();
  // All three inputs are this same document without folders, so there is no difference to merge
  // and "imported" must be added regardless.
  d.Folders.clear();
  d.Items["e"] = Entry{"gone", "login"};
  MergeResult m = Merge(d, d, d);
  EXPECT_EQ(m.Result.Folders.at("imported"), (Folder{"Imported", 0, 0}));
  EXPECT_EQ(m.Result.Items.at("e").Folder, "") << "its folder is not in the result";
  EXPECT_FALSE(m.Result.Validate());
}

TEST(VaultMerge, ConflictTitle) {
  EXPECT_EQ(ConflictTitle("Bank", 1772355600000), "Bank (conflict 2026-03-01)");
  EXPECT_EQ(ConflictTitle("", 1772355600000), "Untitled (conflict 2026-03-01)");
  EXPECT_EQ(ConflictTitle("x", 0), "x (conflict 1970-01-01)");
  // One millisecond before the epoch belongs to the previous day. Division that rounds toward zero
  // would give day 0 and print 1970-01-01.
  EXPECT_EQ(ConflictTitle("x", -1), "x (conflict 1969-12-31)");
  // A leap day in a century year: 2000 is divisible by 400, so 29 February exists.
  EXPECT_EQ(ConflictTitle("x", 951782400000), "x (conflict 2000-02-29)");
  EXPECT_EQ(ConflictTitle("x", 253402300799999), "x (conflict 9999-12-31)");
  // Outside data may carry any time; the date still comes out.
  EXPECT_FALSE(ConflictTitle("x", INT64_MIN).empty());
  // At both ends of the range the test asks for some text and does not pin the date.
  EXPECT_FALSE(ConflictTitle("x", INT64_MAX).empty());
}

TEST(VaultMerge, CopyIDMatchesIndependentHash) {
  // tests/data/vault/goldens.py hashes the golden entry bytes with Python's hashlib.
  std::ifstream f(std::string(VN_TESTDATA) + "/vault/copy-id.txt");
  std::string want;
  f >> want;
  // A missing or empty file leaves want empty, and the test stops here instead of comparing
  // against nothing.
  ASSERT_EQ(want.size(), 25u);
  std::ifstream g(std::string(VN_TESTDATA) + "/vault/full-entry.json", std::ios::binary);
  std::stringstream ss;
  ss << g.rdbuf();
  auto e = json::Decode<Entry>(ss.str());
  ASSERT_TRUE(e);
  // The merge table calls CopyID for its own expectations, so it would still pass if the ID were
  // computed differently. This stored value is what catches such a change.
  EXPECT_EQ(CopyID("e1", *e), want);
  EXPECT_TRUE(ValidID(want));
  // The same entry under another ID must give another copy ID, so that copies of two identical
  // entries do not land on one key.
  EXPECT_NE(CopyID("e2", *e), want);
}

}  // namespace
}  // namespace vn::vault
