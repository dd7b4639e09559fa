// Seeded property tests and the two-replica convergence simulation for vault documents.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "vault/vault.h"

namespace vn::vault {
namespace {

class Rng {
 public:
  explicit Rng(uint64_t seed) : g_(seed) {}
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, n - 1)(g_); }
  bool Chance(int percent) { return Below(100) < static_cast<uint64_t>(percent); }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(v.size())];
  }
  std::string Text(const char* prefix, int choices) { return prefix + std::to_string(Below(choices)); }

 private:
  std::mt19937_64 g_;
};

template <class M>
std::vector<std::string> Keys(const M& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// One side's edits; times are even on one side and odd on the other, so no two versions of
// one entry from different sides share a time.
struct Editor {
  Rng& r;
  std::string prefix;
  int64_t clock;
  int counter = 0;

  int64_t Tick() { return clock += 2; }

  Entry RandomEntry(const Doc& d) {
    Entry e;
    e.Type = r.Chance(80) ? "login" : "note";
    e.Title = r.Text("Title", 3);
    e.Username = r.Chance(50) ? r.Text("user", 2) : "";
    e.Password = r.Text("pw", 3);
    if (r.Chance(50)) e.URLs = {r.Text("https://s", 2) + ".example/"};
    if (r.Chance(20)) e.Fields = {Field{"PIN", r.Text("", 100), true, ""}};
    if (r.Chance(30)) e.Tags = {r.Text("tag", 3)};
    e.Folder = r.Chance(50) ? "" : r.Pick(Keys(d.Folders));
    e.Created = Tick();
    e.Modified = e.Created;
    return e;
  }

  void Edit(Doc& d) {
    std::vector<std::string> ids = Keys(d.Items);
    uint64_t op = r.Below(16);
    if (ids.empty() || op < 2) {
      d.Items[prefix + std::to_string(counter++)] = RandomEntry(d);
      return;
    }
    if (op == 2) {
      // Both sides may create the same ID: there is no base version of it.
      d.Items["shared" + std::to_string(r.Below(2))] = RandomEntry(d);
      return;
    }
    if (op >= 13) {
      EditFolders(d);
      return;
    }
    Entry& e = d.Items.at(r.Pick(ids));
    switch (op) {
      case 3:
        e.Password = r.Text("pw", 4);
        break;
      case 4:
        e.Notes = r.Text("note", 3);
        break;
      case 5:
        e.Title = r.Text("Title", 4);
        break;
      case 6:
        e.URLs.push_back(r.Text("https://n", 3) + ".example/");
        break;
      case 7:
        e.Folder = r.Chance(30) ? "" : r.Pick(Keys(d.Folders));
        break;
      case 8:
        e.Tags = {r.Text("tag", 4)};
        break;
      case 9:
        e.Favorite = !e.Favorite;
        break;
      case 10:
        e.Trashed = e.Trashed ? 0 : clock + 2;
        break;
      case 11:
        d.Items.erase(r.Pick(ids));
        return;
      case 12:
        break;  // only the time changes
    }
    e.Modified = Tick();
  }

  void EditFolders(Doc& d) {
    std::vector<std::string> ids = Keys(d.Folders);
    std::erase(ids, std::string(kImported));
    uint64_t op = r.Below(4);
    if (ids.empty() || op == 0) {
      d.Folders[prefix + "f" + std::to_string(counter++)] = Folder{r.Text("F", 3), Tick(), 0};
      return;
    }
    std::string id = r.Pick(ids);
    if (op == 1) {
      // Deleting a folder moves its entries to "imported".
      d.Folders.erase(id);
      for (auto& [eid, e] : d.Items) {
        if (e.Folder == id) {
          e.Folder.clear();
          e.Modified = Tick();
        }
      }
      return;
    }
    Folder& f = d.Folders.at(id);
    if (op == 2) f.Name = r.Text("F", 4);
    if (op == 3) f.Trashed = f.Trashed ? 0 : clock + 2;
    f.Modified = Tick();
  }
};

Doc RandomDoc(Rng& r, int entries) {
  Doc d = New();
  Editor ed{r, "n", 1000};
  for (int i = 0; i < 3; i++) d.Folders["f" + std::to_string(i)] = Folder{"F" + std::to_string(i), 500, 0};
  for (int i = 0; i < entries; i++) d.Items["n" + std::to_string(i)] = ed.RandomEntry(d);
  return d;
}

Doc Edited(const Doc& from, Rng& r, const std::string& prefix, int64_t clock, int edits) {
  Doc d = from;
  Editor ed{r, prefix, clock};
  for (int i = 0; i < edits; i++) ed.Edit(d);
  return d;
}

std::string Print(const std::vector<Conflict>& cs) {
  std::string out;
  for (const Conflict& c : cs) out += c.Reason + ":" + c.ID + (c.Copy.empty() ? "" : ":" + c.Copy) + " ";
  return out;
}

TEST(VaultProperty, MergeOfOneDocumentThreeTimesIsThatDocument) {
  for (uint64_t seed = 0; seed < 200; seed++) {
    Rng r(seed);
    Doc d = Edited(RandomDoc(r, 20), r, "x", 100000, 10);
    MergeResult m = Merge(d, d, d);
    ASSERT_EQ(m.Result, d) << "seed " << seed;
    ASSERT_TRUE(m.Conflicts.empty()) << "seed " << seed << ": " << Print(m.Conflicts);
  }
}

TEST(VaultProperty, MergeWithOneSideUnchangedTakesTheOther) {
  for (uint64_t seed = 0; seed < 300; seed++) {
    Rng r(seed);
    Doc b = RandomDoc(r, 20);
    Doc l = Edited(b, r, "x", 100000, 12);
    MergeResult m1 = Merge(b, l, b);
    ASSERT_EQ(m1.Result.MarshalJSON(), l.MarshalJSON()) << "seed " << seed;
    ASSERT_TRUE(m1.Conflicts.empty()) << "seed " << seed << ": " << Print(m1.Conflicts);
    MergeResult m2 = Merge(b, b, l);
    ASSERT_EQ(m2.Result.MarshalJSON(), l.MarshalJSON()) << "seed " << seed;
    ASSERT_TRUE(m2.Conflicts.empty()) << "seed " << seed;
  }
}

TEST(VaultProperty, ApplyOfDiffThroughJSONReproducesTheTarget) {
  for (uint64_t seed = 0; seed < 300; seed++) {
    Rng r(seed);
    Doc a = RandomDoc(r, 20);
    Doc b = Edited(a, r, "x", 100000, 15);
    Change c;
    ASSERT_FALSE(c.UnmarshalJSON(Diff(a, b).MarshalJSON()));
    Doc applied = a;
    ASSERT_FALSE(applied.Apply(c)) << "seed " << seed;
    ASSERT_EQ(applied, b) << "seed " << seed;
    ASSERT_TRUE(Diff(applied, b).Empty());
  }
}

// Predicted from the three versions: entries whose content both sides changed differently.
std::set<std::string> PredictContentClashes(const Doc& b, const Doc& l, const Doc& r) {
  std::set<std::string> out;
  for (const auto& [id, le] : l.Items) {
    auto ri = r.Items.find(id);
    if (ri == r.Items.end()) continue;
    const Entry& re = ri->second;
    auto bi = b.Items.find(id);
    if (bi == b.Items.end()) {
      // Content alone: everything else taken from one side.
      Entry a = le;
      a.Folder = re.Folder, a.Tags = re.Tags, a.Favorite = re.Favorite, a.Source = re.Source;
      a.Created = re.Created, a.Modified = re.Modified, a.Trashed = re.Trashed;
      if (!SameEntry(a, re)) out.insert(id);
      continue;
    }
    const Entry& be = bi->second;
    auto clash = [&](auto field) { return le.*field != be.*field && re.*field != be.*field && le.*field != re.*field; };
    if (clash(&Entry::Type) || clash(&Entry::Title) || clash(&Entry::Username) || clash(&Entry::Password) ||
        clash(&Entry::TOTP) || clash(&Entry::Notes) || clash(&Entry::URLs) || clash(&Entry::Fields)) {
      out.insert(id);
    }
  }
  return out;
}

// Two replicas edit one base: concurrent field edits, trash, deletions, folder changes and
// new entries, some under the same new ID on both sides. A sends Diff(base, A) as JSON; B
// merges with its own document as local and sends Diff(A, merged) back as JSON; A applies it.
// Both end byte-identical, and A merging on its own (with B's document as remote) would have
// made the same document with the same conflict copies under the same IDs.
TEST(VaultSimulation, TwoReplicasConverge) {
  int copies = 0;
  for (uint64_t seed = 0; seed < 1000; seed++) {
    Rng r(seed);
    Doc base = RandomDoc(r, 15);
    Doc a = Edited(base, r, "a", 100000, 1 + static_cast<int>(r.Below(10)));
    Doc b = Edited(base, r, "b", 100001, 1 + static_cast<int>(r.Below(10)));

    Change fromA;
    ASSERT_FALSE(fromA.UnmarshalJSON(Diff(base, a).MarshalJSON()));
    Doc remoteAtB = base;
    ASSERT_FALSE(remoteAtB.Apply(fromA)) << "seed " << seed;
    ASSERT_EQ(remoteAtB, a);

    MergeResult m = Merge(base, b, remoteAtB);
    ASSERT_FALSE(m.Result.Validate()) << "seed " << seed;

    Change fromB;
    ASSERT_FALSE(fromB.UnmarshalJSON(Diff(remoteAtB, m.Result).MarshalJSON()));
    Doc atA = a;
    ASSERT_FALSE(atA.Apply(fromB)) << "seed " << seed;
    ASSERT_EQ(atA.MarshalJSON(), m.Result.MarshalJSON()) << "seed " << seed;

    MergeResult mirrored = Merge(base, a, b);
    ASSERT_EQ(mirrored.Result.MarshalJSON(), m.Result.MarshalJSON()) << "seed " << seed;
    ASSERT_EQ(mirrored.Conflicts, m.Conflicts) << "seed " << seed;

    // Conflicts as the rules predict, each content clash with a live copy of the older
    // version; no password either side wrote is lost.
    std::set<std::string> clashes = PredictContentClashes(base, b, a);
    std::set<std::string> recorded;
    for (const Conflict& c : m.Conflicts) {
      if (c.Reason != kReasonContent || c.Copy.empty()) continue;
      recorded.insert(c.ID);
      const Entry& older = a.Items.at(c.ID).Modified < b.Items.at(c.ID).Modified ? a.Items.at(c.ID) : b.Items.at(c.ID);
      EXPECT_EQ(c.Copy, CopyID(c.ID, older)) << "seed " << seed;
      ASSERT_TRUE(m.Result.Items.contains(c.Copy)) << "seed " << seed;
      const Entry& copy = m.Result.Items.at(c.Copy);
      EXPECT_TRUE(copy.Live());
      EXPECT_EQ(copy.Password, older.Password);
      EXPECT_EQ(copy.Title, ConflictTitle(older.Title, older.Modified));
      copies++;
    }
    EXPECT_EQ(recorded, clashes) << "seed " << seed << ": " << Print(m.Conflicts);
    for (const auto& [id, e] : a.Items) {
      auto other = b.Items.find(id);
      if (other == b.Items.end() || other->second.Password == e.Password) continue;
      auto before = base.Items.find(id);
      if (before != base.Items.end() &&
          (before->second.Password == e.Password || before->second.Password == other->second.Password)) {
        continue;  // one side left the password alone: the other side's new one replaces it
      }
      for (const std::string& pw : {e.Password, other->second.Password}) {
        bool found = false;
        for (const auto& [rid, re] : m.Result.Items) found = found || re.Password == pw;
        EXPECT_TRUE(found) << "seed " << seed << " lost a password of " << id;
      }
    }
  }
  EXPECT_GT(copies, 30);
}

TEST(VaultMerge, TextsThatEncodeTheSameAreTheSameValue) {
  Doc base = New();
  Entry e;
  e.Type = "login";
  e.Notes = "x";
  e.Modified = 1;
  base.Items["e"] = e;
  Doc local = base, remote = base;
  local.Items["e"].Notes = "\xff";
  local.Items["e"].Modified = 2;
  remote.Items["e"].Notes = "\xfe";
  remote.Items["e"].Modified = 3;
  MergeResult m = Merge(base, local, remote);
  EXPECT_TRUE(m.Conflicts.empty()) << "both notes are written as U+FFFD";
  EXPECT_EQ(m.Result.Items.size(), 1u);
}

}  // namespace
}  // namespace vn::vault
