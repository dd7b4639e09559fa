// Which imported items are new: duplicates by content or by login and secret, and near ones.
#include "pw/importer/dedupe.h"

#include <gtest/gtest.h>

#include "pw/importer/dedupe_index.h"

#include <map>
#include <random>
#include <string>
#include <vector>

namespace vn::pw::importer {
namespace {

using model::Item;

// An empty url adds no entry at all, so the item has no first URL to take a host from. Titles
// default to one shared value, which lets cases differ only where they mean to.
Item Login(std::string url, std::string user, std::string password, std::string totp = "", std::string title = "Site") {
  Item it;
  it.type = std::string(model::kTypeLogin);
  it.title = std::move(title);
  it.username = std::move(user);
  it.password = std::move(password);
  if (!url.empty()) it.urls.push_back(std::move(url));
  it.totp = std::move(totp);
  return it;
}

Item Other(std::string type, std::string title, std::string notes) {
  Item it;
  it.type = std::move(type);
  it.title = std::move(title);
  it.notes = std::move(notes);
  return it;
}

// The titles stand in for the items, in order, so a case can say which of its incoming items were
// added.
std::vector<std::string> Titles(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& it : items) out.push_back(it.title);
  return out;
}

const Item kGitHub = Login("https://github.com/login", "ana", "pw1", "", "GitHub");

TEST(Dedupe, Cases) {
  // Content differs in title, notes, tags and a second URL, so only the site, user and secret are
  // left to make it a duplicate of kGitHub.
  Item retitled = kGitHub;
  retitled.title = "GitHub (work)";
  retitled.notes = "other notes";
  retitled.urls.push_back("https://gist.github.com");
  retitled.tags = {"Work"};
  Item with_totp = Login("https://github.com", "ana", "pw1", "JBSWY3DPEHPK3PXP", "with TOTP");
  Item other_totp = Login("https://github.com", "ana", "pw1", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQ", "other TOTP");
  // The URI spells the secret of with_totp in lower case with escaped spaces. Both must come down
  // to the same key once decoded, stripped of spaces and upper-cased.
  Item same_totp_as_uri =
      Login("https://github.com", "ana", "pw1", "otpauth://totp/GitHub:ana?secret=jbsw%20y3dp%20ehpk3pxp", "same TOTP");
  const Item note = Other("note", "Note", "text");

  struct Case {
    const char* what;
    std::vector<Item> existing, incoming;
    std::vector<std::string> added;
    // Both count incoming items, not pairs: an item that differs from three known ones of its
    // login adds 1 to near. A duplicate never adds to near.
    int duplicates, near;
  };
  // Incoming items are also held against those added before them. With passwords pw1 and pw2 for
  // one login and nothing existing, the first is added, and the second is added and near because
  // the first is already known.
  const Case cases[] = {
      {"same site, user and password: a duplicate whatever the title, notes, later URLs and tags",
       {kGitHub},
       {retitled},
       {},
       1,
       0},
      {"another password: added and near",
       {kGitHub},
       {Login("https://github.com", "ana", "pw2", "", "new")},
       {"new"},
       0,
       1},
      {"same password, only the existing item has a TOTP: a duplicate",
       {with_totp},
       {Login("https://github.com", "ana", "pw1", "", "plain")},
       {},
       1,
       0},
      {"same password, only the incoming item has a TOTP: a duplicate", {kGitHub}, {with_totp}, {}, 1, 0},
      {"same password, TOTPs differ: added and near", {with_totp}, {other_totp}, {"other TOTP"}, 0, 1},
      {"same password, one TOTP written two ways: a duplicate", {with_totp}, {same_totp_as_uri}, {}, 1, 0},
      {"the same item twice in one export: added once", {}, {kGitHub, kGitHub}, {"GitHub"}, 1, 0},
      {"same key and password, different titles: only the first",
       {},
       {Login("https://github.com", "ana", "pw1", "", "one"), Login("https://github.com", "ana", "pw1", "", "two")},
       {"one"},
       1,
       0},
      {"same key, different passwords: both, the second near",
       {},
       {Login("https://github.com", "ana", "pw1", "", "one"), Login("https://github.com", "ana", "pw2", "", "two")},
       {"one", "two"},
       0,
       1},
      {"a note only by content", {note}, {note, Other("note", "Note", "other text")}, {"Note"}, 1, 0},
      {"a card only by content",
       {Other("card", "Visa", "")},
       {Other("card", "Visa", ""), Other("card", "Visa", "x")},
       {"Visa"},
       1,
       0},
      {"a login without username only by content",
       {Login("https://github.com", "", "pw1", "", "a")},
       {Login("https://github.com", "", "pw1", "", "b")},
       {"b"},
       0,
       0},
      {"a login without URL only by content",
       {Login("", "ana", "pw1", "", "a")},
       {Login("", "ana", "pw1", "", "b")},
       {"b"},
       0,
       0},
      {"host and user without regard to case, port and a leading www.",
       {kGitHub},
       {Login("https://WWW.GitHub.com:8443/x", " ANA ", "pw1", "", "b")},
       {},
       1,
       0},
      {"a first URL without a scheme matches only the same text",
       {Login("github.com/login", "ana", "pw1", "", "a")},
       {Login("GITHUB.COM/login", "ana", "pw1", "", "b"), Login("https://github.com/login", "ana", "pw1", "", "c")},
       {"c"},
       1,
       0},
      {"different from three existing items of its key: near once",
       {Login("https://github.com", "ana", "p1", "", "1"), Login("https://github.com", "ana", "p2", "", "2"),
        Login("https://github.com", "ana", "p3", "", "3")},
       {Login("https://github.com", "ana", "p4", "", "4")},
       {"4"},
       0,
       1},
      {"nothing incoming", {kGitHub, note}, {}, {}, 0, 0},
      {"nothing existing", {}, {kGitHub, note, kGitHub}, {"GitHub", "Note"}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Copies taken before the call, to compare with afterwards.
    const std::vector<Item> existing = c.existing, incoming = c.incoming;
    DedupeResult r = Dedupe(c.existing, c.incoming);
    EXPECT_EQ(Titles(r.added), c.added);
    EXPECT_EQ(r.duplicates, c.duplicates);
    EXPECT_EQ(r.near, c.near);
    EXPECT_EQ(c.existing, existing);  // the inputs stay as they were
    EXPECT_EQ(c.incoming, incoming);
  }
}

TEST(SameSecret, PasswordAndTOTPKeys) {
  struct Case {
    Item a, b;
    bool same;
  };
  // Passwords must match byte for byte. TOTP settings decide only when both items have a usable
  // one, and then case and padding do not matter: "abc=" equals "ABC", while "ABC" and "ABD"
  // differ.
  const Case cases[] = {
      {Login("", "", "pw"), Login("", "", "pw"), true},
      {Login("", "", "pw"), Login("", "", "PW"), false},
      {Login("", "", "pw", "ABC"), Login("", "", "pw"), true},
      {Login("", "", "pw"), Login("", "", "pw", "ABC"), true},
      {Login("", "", "pw", "abc="), Login("", "", "pw", "ABC"), true},
      {Login("", "", "pw", "ABC"), Login("", "", "pw", "ABD"), false},
      {Login("", "", "pw", "  "), Login("", "", "pw", "ABD"), true},  // a blank setting is no key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.totp + " / " + c.b.totp);
    EXPECT_EQ(SameSecret(c.a, c.b), c.same);
  }
}

// The algorithm written as a plain walk of each login key's list, to hold Dedupe against.
DedupeResult ListWalk(const std::vector<Item>& existing, const std::vector<Item>& incoming) {
  // Content hashes of the existing items and of those added so far, searched from the front so
  // that no hash table is involved in the reference.
  std::vector<std::array<uint8_t, 32>> seen;
  // The pointers lead into the caller's two vectors, which are const and stay in place for the
  // whole walk.
  std::map<std::string, std::vector<const Item*>> logins;
  auto seen_has = [&](const std::array<uint8_t, 32>& h) {
    return std::find(seen.begin(), seen.end(), h) != seen.end();
  };
  for (const Item& it : existing) {
    seen.push_back(it.Hash());
    // An empty key means the item cannot be matched as a login, so it is known by its content hash
    // alone.
    if (std::string k = it.MatchKey(); !k.empty()) logins[k].push_back(&it);
  }
  DedupeResult out;
  for (const Item& it : incoming) {
    // Equal content settles the matter before the login key is looked at, which is how notes and
    // logins without a key are found.
    if (seen_has(it.Hash())) {
      out.duplicates++;
      continue;
    }
    const std::string k = it.MatchKey();
    bool dup = false, known = false;
    // Asking contains first keeps the lookup from creating an empty list under k.
    if (!k.empty() && logins.contains(k)) {
      // Set before the secrets are compared: near means that the login was known, whatever the
      // loop then finds.
      known = !logins[k].empty();
      for (const Item* other : logins[k]) {
        if (SameSecret(it, *other)) {
          dup = true;
          break;
        }
      }
    }
    if (dup) {
      out.duplicates++;
      continue;
    }
    out.added.push_back(it);
    // Reached only when no known item had the same secret, so near means the same login with
    // another secret, once per item.
    if (known) out.near++;
    // Only added items join the known ones, and they do so at once, which lets the rest of the
    // incoming list be checked against them.
    seen.push_back(it.Hash());
    if (!k.empty()) logins[k].push_back(&it);
  }
  return out;
}

// Items drawn from small pools, so that keys, passwords and contents often meet.
std::vector<Item> RandomItems(std::mt19937& rng, size_t n) {
  static const char* kURLs[] = {"https://a.example", "https://www.A.example:8080/x", "https://b.example", "b.example",
                                ""};
  // The first two names are equal after trimming and lower-casing, so they share keys.
  static const char* kUsers[] = {"ana", "ANA ", "bo", ""};
  static const char* kPasswords[] = {"p1", "p2", "p3"};
  static const char* kTOTPs[] = {
      "", "", "JBSWY3DP", "jbsw y3dp==", "GEZDGNBV", "otpauth://totp/x?secret=GEZDGNBV&digits=8"};
  // Three of four draws are logins, so that most items go through the key and secret path.
  static const char* kTypes[] = {"login", "login", "login", "note"};
  auto pick = [&](const auto& pool) { return pool[rng() % std::size(pool)]; };
  std::vector<Item> out;
  for (size_t i = 0; i < n; i++) {
    // C++ leaves open the order in which these arguments draw from rng, so another compiler may
    // build other items from the same seed. Both algorithms still get the same lists.
    Item it = Login(pick(kURLs), pick(kUsers), pick(kPasswords), pick(kTOTPs), rng() % 2 ? "t1" : "t2");
    it.type = pick(kTypes);
    out.push_back(std::move(it));
  }
  return out;
}

TEST(Dedupe, AgreesWithAWalkOfEachKeysList) {
  std::mt19937 rng(36);
  for (int round = 0; round < 10000; round++) {
    // At most 5 existing and 9 incoming items, with sizes of zero included.
    const std::vector<Item> existing = RandomItems(rng, rng() % 6), incoming = RandomItems(rng, rng() % 10);
    DedupeResult got = Dedupe(existing, incoming), want = ListWalk(existing, incoming);
    ASSERT_EQ(got.added, want.added) << "round " << round;
    ASSERT_EQ(got.duplicates, want.duplicates) << "round " << round;
    ASSERT_EQ(got.near, want.near) << "round " << round;
    // Taking the incoming items over gives the same answer, with the new items moved.
    std::vector<Item> taken = incoming;
    // The want of the copying call serves again, since a result built by moving must hold the same
    // items in the same order.
    DedupeResult moved = Dedupe(existing, std::move(taken));
    ASSERT_EQ(moved.added, want.added) << "round " << round;
    ASSERT_EQ(moved.duplicates, want.duplicates) << "round " << round;
    ASSERT_EQ(moved.near, want.near) << "round " << round;
    ASSERT_TRUE(taken.empty());
  }
}

TEST(Dedupe, ImportingTheSameItemsAgainAddsNothing) {
  std::mt19937 rng(37);
  for (int round = 0; round < 500; round++) {
    std::vector<Item> vault = RandomItems(rng, rng() % 6);
    const std::vector<Item> incoming = RandomItems(rng, rng() % 10);
    DedupeResult first = Dedupe(vault, incoming);
    // Stands for saving the first import, so the second round sees what the first one added.
    vault.insert(vault.end(), first.added.begin(), first.added.end());
    SCOPED_TRACE(round);
    // The full list has to add nothing, including items the first import dropped as duplicates of
    // one another.
    EXPECT_TRUE(Dedupe(vault, incoming).added.empty());
    EXPECT_TRUE(Dedupe(vault, first.added).added.empty());
  }
}

// Large tables outlive their call, zeroed, for the next call to take: nothing one call saw may
// count in the next. Lists of two sizes alternate, so that blocks made for one serve the other.
TEST(Dedupe, ACallSeesNothingOfTheCallBefore) {
  std::vector<Item> items;
  for (int i = 0; i < 30000; i++) {
    const std::string s = std::to_string(i);
    // Hosts repeat after 900 items, but each user name is used once, so no two items share a
    // login. Within one call there can be no duplicate and no near item.
    items.push_back(Login("https://site" + std::to_string(i % 900) + ".example", "user" + s, "pw" + s));
  }
  // The first 24000 of the same items, so anything left over from one call would show as
  // duplicates in the next.
  std::vector<Item> fewer(items.begin(), items.begin() + 24000);
  // The order covers growing, repeating the larger size, shrinking and repeating the smaller one.
  for (const std::vector<Item>* incoming : {&fewer, &items, &items, &fewer, &fewer}) {
    DedupeResult r = Dedupe({}, *incoming);
    EXPECT_EQ(r.added.size(), incoming->size());
    EXPECT_EQ(r.duplicates, 0);
    EXPECT_EQ(r.near, 0);
  }
}

// The tables keep a 32-bit fingerprint of each hash, not the hash: entries whose hashes share it,
// or share the whole hash, are told apart by the caller's equality test alone. The hashes here
// share one fingerprint and start probing at the first slot, the middle or the last (from where
// probing wraps around), while the table grows from its smallest size.
TEST(DedupeIndex, EntriesWithCollidingHashesAreAllKept) {
  std::vector<std::string> values;
  for (int i = 0; i < 500; i++) values.push_back("v" + std::to_string(i));
  // The low 32 bits are 7 in all three, which is the shared fingerprint. The high bits are zero,
  // half way and nearly full, which gives the three starting slots.
  const uint64_t kHashes[] = {0x0000000000000007, 0x8000000000000007, 0xFFFFFFFF00000007};
  // Recomputes the full hash of an entry from its number. Insert is handed this function as well
  // as the new hash, since the index itself keeps only part of each hash.
  auto hash = [&](uint32_t v) { return kHashes[v % 3]; };
  detail::FlatIndex index;
  auto find = [&](std::string_view value, uint64_t h) {
    return index.Find(h, [&](uint32_t v) { return values[v] == value; });
  };
  // Each value is looked for before it goes in. By then up to 499 entries share its fingerprint,
  // so a match by fingerprint alone would be reported here.
  for (uint32_t v = 0; v < values.size(); v++) {
    ASSERT_EQ(find(values[v], hash(v)), detail::FlatIndex::kNone) << v;
    index.Insert(hash(v), v, hash);
  }
  // Looks again once growth is over: entries placed early must be found wherever they were moved.
  for (uint32_t v = 0; v < values.size(); v++) EXPECT_EQ(find(values[v], hash(v)), v);
  // With 166 or more entries under each of these hashes, the search has to pass them all and still
  // end.
  for (uint64_t h : kHashes) EXPECT_EQ(find("absent", h), detail::FlatIndex::kNone);
}

}  // namespace
}  // namespace vn::pw::importer
