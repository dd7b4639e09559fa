#include "cmd/vn-mac/state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <functional>

#include <tuple>

#include "base/crypto/crypto.h"
#include "harness.h"
#include "support/error_matchers.h"
#include "testing/faultfs/fault_fs.h"

namespace vn::mac::testing {
namespace {

using vn::testing::IsError;

struct Golden {
  std::string account = "golden2account3id4for5state6test";
  keys::PrivateKey sign{};
  StateKey key{};
  std::string state = ReadText(TestData("state_golden.json"));
  std::string secret = ReadText(TestData("state_golden_secret.json"));
  Golden() {
    Bytes seed(32);
    for (int i = 0; i < 32; i++) seed[i] = static_cast<uint8_t>(i + 1);
    sign = crypto::Ed25519FromSeed(seed);
    auto hex = HexDecode(ReadText(TestData("state_golden_key.hex")).substr(0, 64));
    std::copy(hex->begin(), hex->end(), key.begin());
  }
  Bytes Sealed() const { return json::Decode<StateFile>(state)->Sealed; }
};

struct Logs {
  FixedClock clock;
  std::vector<std::string> lines;
  Logger log{[this](std::string_view l) { lines.emplace_back(l); }, clock};
  bool Has(std::string_view text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST(StateSeal, MatchesTheIndependentlyMadeGolden) {
  Golden g;
  // The key derived from the signing seed and the account.
  EXPECT_EQ(DeriveStateKey(g.sign, g.account), g.key);

  auto secret = Unseal(g.key, g.account, g.Sealed());
  ASSERT_TRUE(secret) << secret.error().Message();
  EXPECT_EQ(secret->Name, "Safari on Golden");
  EXPECT_TRUE(secret->NamePublished);
  EXPECT_EQ(secret->Mapping, (std::map<std::string, std::string>{{"b1", "s1"}, {"b2", "s2"}}));
  ASSERT_EQ(secret->Separators.size(), 1u);
  EXPECT_EQ(secret->Separators[0], (StateSeparator{"sep:x", "p", 2}));
  EXPECT_TRUE(secret->PendingReplace);
  EXPECT_EQ(secret->RetireDevice, "olddevice");
  EXPECT_TRUE(secret->PasswordsOff);
  EXPECT_TRUE(secret->Bookmarks.empty());

  // Sealing the same part with the same nonce gives the golden bytes.
  FixedRandom nonce(*HexDecode("000102030405060708090a0b"));
  auto sealed = Seal(g.key, g.account, *secret, nonce);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, g.Sealed());
  EXPECT_EQ(*json::Encode(*secret), g.secret);
}

TEST(StateSeal, RefusesWhatDoesNotOpen) {
  Golden g;
  Bytes good = g.Sealed();
  auto refused = [&](const StateKey& key, std::string_view account, Bytes b) {
    auto r = Unseal(key, account, b);
    return !r && Is(r.error(), ErrStateOpen);
  };
  EXPECT_FALSE(refused(g.key, g.account, good));
  Bytes v2 = good;
  v2[0] = 0x02;
  EXPECT_TRUE(refused(g.key, g.account, v2));
  Bytes flipped = good;
  flipped.back() ^= 1;
  EXPECT_TRUE(refused(g.key, g.account, flipped));
  std::string other = g.account;
  other[0] ^= 1;  // the account is authenticated
  EXPECT_TRUE(refused(g.key, other, good));
  StateKey wrong = g.key;
  wrong[5] ^= 1;
  EXPECT_TRUE(refused(wrong, g.account, good));
  for (size_t n : {0, 1, 13, 28}) EXPECT_TRUE(refused(g.key, g.account, Bytes(good.begin(), good.begin() + n)));
  // The shortest well-formed value (29 bytes: version, nonce, tag) opens, and then its empty
  // plaintext is not a secret part: a decoding error, not ErrStateOpen.
  Bytes empty = SealBytes(g.key, kStateLabel, g.account, {}, SystemRandom());
  ASSERT_EQ(empty.size(), kMinSealed);
  auto r = Unseal(g.key, g.account, empty);
  ASSERT_FALSE(r);
  EXPECT_FALSE(Is(r.error(), ErrStateOpen));
  EXPECT_THAT(r.error(), IsError(json::ErrSyntax));
  // A backup sealed with the same key does not open as state (another label).
  Bytes backup = SealBytes(g.key, kBackupLabel, g.account, AsBytes(g.secret), SystemRandom());
  EXPECT_TRUE(refused(g.key, g.account, backup));
  EXPECT_TRUE(OpenBytes(g.key, kBackupLabel, g.account, backup));
}

class StateStoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  Logs logs;
  FaultFileSystem fs;
  std::string dir = tmp / "state";
  StateStore store{fs, dir, logs.log};
  void SetUp() override { ASSERT_FALSE(RealFS().MkdirAll(dir, 0700)); }
  std::string File() { return ReadText(dir + "/state.json"); }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    auto list = RealFS().ListDir(dir);
    for (const auto& e : *list) out.push_back(e.name);
    return out;
  }
};

TEST_F(StateStoreTest, MissingFileIsAFreshStart) {
  ASSERT_FALSE(store.Load());
  EXPECT_EQ(store.Current(), State{});
  EXPECT_TRUE(store.Sealed().empty());
}

TEST_F(StateStoreTest, GoldenFileOpensWithItsKeyAndReSealsUnderIt) {
  Golden g;
  WriteText(dir + "/state.json", g.state);
  ASSERT_FALSE(store.Load());
  EXPECT_EQ(store.Current().Account, g.account);
  EXPECT_EQ(store.Current().SafariPath, "/golden/Safari");
  EXPECT_EQ(FormatRFC3339(store.Current().LastSync), "2026-03-04T05:06:07.5+01:00");
  EXPECT_EQ(store.Current().Secret, SecretState{});  // sealed, unopened
  EXPECT_EQ(store.Sealed(), g.Sealed());

  store.Open(g.key);
  EXPECT_EQ(store.Current().Secret.Name, "Safari on Golden");
  EXPECT_FALSE(logs.Has("can't be opened"));

  store.SetKey(g.key);
  ASSERT_FALSE(store.Save(store.Current()));
  auto file = json::Decode<StateFile>(File());
  ASSERT_TRUE(file);
  EXPECT_NE(file->Sealed, g.Sealed());  // a fresh nonce
  auto again = Unseal(g.key, g.account, file->Sealed);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, store.Current().Secret);
  struct stat st;
  ASSERT_EQ(::stat((dir + "/state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(StateStoreTest, SealedPartOfAnotherAccountOpensNothingAndIsReplaced) {
  Golden g;
  std::string text = g.state;
  text.replace(text.find(g.account), 1, "x");  // one byte of the account changed
  WriteText(dir + "/state.json", text);
  ASSERT_FALSE(store.Load());
  store.Open(g.key);
  EXPECT_TRUE(logs.Has("sealed state can't be opened with this device; starting a fresh merge"));
  EXPECT_EQ(store.Current().Secret, SecretState{});
  store.SetKey(g.key);
  ASSERT_FALSE(store.Save(store.Current()));
  auto file = json::Decode<StateFile>(File());
  auto opened = Unseal(g.key, file->Account, file->Sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, SecretState{});
}

TEST_F(StateStoreTest, AnEmptySecretPartNeverReplacesASealedOne) {
  Golden g;
  WriteText(dir + "/state.json", g.state);
  ASSERT_FALSE(store.Load());
  const std::string before = File();
  State empty;
  empty.Account = g.account;
  store.SetKey(g.key);
  // Unopened, or opened and not empty: refused, and the file stays as it was.
  EXPECT_THAT(store.Save(empty), IsError(ErrEmptySecret));
  store.Open(g.key);
  EXPECT_THAT(store.Save(empty), IsError(ErrEmptySecret));
  EXPECT_EQ(File(), before);
  // Dropping the key keeps the sealed bytes: opening them again gives the same secret part.
  SecretState opened = store.Current().Secret;
  store.ClearKey();
  EXPECT_EQ(store.Opened(g.key), opened);
}

TEST_F(StateStoreTest, AnOpenedUnchangedSecretPartIsWrittenAsItWasSealed) {
  Golden g;
  WriteText(dir + "/state.json", g.state);
  ASSERT_FALSE(store.Load());
  State next = store.Copy();
  next.Secret = store.Opened(g.key);
  store.SetKey(g.key);
  ASSERT_FALSE(store.SaveReopened(next));
  EXPECT_EQ(json::Decode<StateFile>(File())->Sealed, g.Sealed());
  EXPECT_EQ(store.Current().Secret, next.Secret);

  // Under a key other than the one they opened with, the part is sealed afresh.
  StateKey other = g.key;
  other[0] ^= 1;
  store.SetKey(other);
  ASSERT_FALSE(store.SaveReopened(next));
  auto file = json::Decode<StateFile>(File());
  EXPECT_NE(file->Sealed, g.Sealed());
  auto opened = Unseal(other, g.account, file->Sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, next.Secret);
}

// A sync that left the mapping as it was saves a record without one: the current mapping is
// saved with it, and the sealed bytes are reused only while the rest of the secret part is the
// same too.
TEST_F(StateStoreTest, ARecordKeepingTheMappingIsSavedWithTheCurrentOne) {
  Golden g;
  store.SetKey(g.key);
  State old;
  old.Account = g.account;
  old.Secret.Name = "Mac";
  old.Secret.Mapping = {{"B1", "s1"}, {"B2", "s2"}};
  old.Secret.Bookmarks = json::Raw{R"({"Seq":1})"};
  ASSERT_FALSE(store.Save(old));
  const Bytes sealed = store.Sealed();

  State next = old;
  next.Secret.Mapping.clear();
  next.LastResult = json::Raw{R"({"status":"ok"})"};
  ASSERT_FALSE(store.SaveRecordKeepingMapping(next));
  EXPECT_EQ(store.Sealed(), sealed);
  EXPECT_EQ(json::Decode<StateFile>(File())->Sealed, sealed);
  EXPECT_EQ(store.Current().LastResult, next.LastResult);
  EXPECT_EQ(store.Current().Secret, old.Secret);

  next.Secret.Bookmarks = json::Raw{R"({"Seq":2})"};
  ASSERT_FALSE(store.SaveRecordKeepingMapping(next));
  EXPECT_NE(store.Sealed(), sealed);
  auto opened = Unseal(g.key, g.account, json::Decode<StateFile>(File())->Sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Mapping, old.Secret.Mapping);
  EXPECT_EQ(opened->Bookmarks, next.Secret.Bookmarks);
  EXPECT_EQ(store.Current().Secret, *opened);
}

// The state file is written in pieces as it is encoded: a large one comes out as one JSON
// text, and a disk that fills up halfway leaves the old file and no temporary.
TEST_F(StateStoreTest, ALargeStateFileIsWrittenWholeOrNotAtAll) {
  Golden g;
  store.SetKey(g.key);
  State old;
  old.Account = g.account;
  old.Secret.Name = "old";
  ASSERT_FALSE(store.Save(old));
  const std::string old_file = File();
  State big = old;
  big.LastResult = json::Raw{R"({"status":"ok"})"};
  big.Secret.Bookmarks = json::Raw{R"({"t":")" + std::string(1500001, 'x') + R"("})"};
  fs.FailWritesAfter(700000);
  EXPECT_THAT(store.Save(big), IsError(ErrInjectedFault));
  fs.ClearFaults();
  EXPECT_EQ(File(), old_file);
  EXPECT_EQ(store.Current(), old);
  EXPECT_EQ(Names(), std::vector<std::string>{"state.json"});

  ASSERT_FALSE(store.Save(big));
  const std::string text = File();
  auto file = json::Decode<StateFile>(text);
  ASSERT_TRUE(file);
  EXPECT_EQ(*json::Encode(*file), text);
  EXPECT_EQ(file->LastResult, big.LastResult);
  EXPECT_EQ(Unseal(g.key, g.account, file->Sealed)->Bookmarks, big.Secret.Bookmarks);
}

TEST_F(StateStoreTest, SavingWhileLockedKeepsTheSealedBytes) {
  Golden g;
  WriteText(dir + "/state.json", g.state);
  ASSERT_FALSE(store.Load());
  State next = store.Copy();
  next.SafariOff = true;
  ASSERT_FALSE(store.Save(next));
  auto file = json::Decode<StateFile>(File());
  EXPECT_TRUE(file->SafariOff);
  EXPECT_EQ(file->Sealed, g.Sealed());
  EXPECT_TRUE(store.Current().SafariOff);
}

TEST_F(StateStoreTest, SavingTwiceSealsDifferently) {
  Golden g;
  store.SetKey(g.key);
  State s;
  s.Account = g.account;
  s.Secret.Name = "n";
  ASSERT_FALSE(store.Save(s));
  Bytes first = store.Sealed();
  ASSERT_FALSE(store.Save(s));
  EXPECT_NE(store.Sealed(), first);
  EXPECT_EQ(Names(), std::vector<std::string>{"state.json"});  // no temporary file left
}

// The copy a sync fills with a new collection state and mapping holds every other member as
// the current record does: nothing of the record is lost when a member is added.
TEST_F(StateStoreTest, CopyForNewBookmarksKeepsEveryOtherMember) {
  Golden g;
  store.SetKey(g.key);
  State s;
  s.Account = g.account;
  s.SafariPath = "/Users/a/Library/Safari";
  s.SafariOff = true;
  s.LastSync = Time{1767225600000000000, 0};
  s.LastResult = json::Raw{R"({"status":"ok"})"};
  s.Settled =
      SettledMark{1, 2, 3, Bytes(32, 4), json::Raw{R"({"status":"ok"})"}, json::Raw{R"({"Seq":3})"}, Bytes(32, 5)};
  SecretState& x = s.Secret;
  x.Name = "Mac";
  x.NamePublished = true;
  x.Bookmarks = json::Raw{R"({"Seq":3})"};
  x.Mapping = {{"B1", "s1"}};
  x.Separators = {StateSeparator{"sep", "BAR", 2}};
  x.Meta = json::Raw{R"({"Seq":1})"};
  x.PendingReplace = true;
  x.Pending = json::Raw{R"({"remaining":1})"};
  x.RetireDevice = "old";
  x.RetireStored = true;
  x.PasswordsOff = true;
  ASSERT_FALSE(store.Save(s));
  State want = s;
  want.Secret.Bookmarks = json::Raw{};
  want.Secret.Mapping.clear();
  EXPECT_EQ(store.CopyForNewBookmarks(), want);
  // Every member of the secret part is stored (so the copy, which goes by the stored fields,
  // reaches them all): none is left at its default above.
  EXPECT_EQ(std::tuple_size_v<decltype(SecretState::kJsonFields)>, 11u);
}

TEST_F(StateStoreTest, FileThatIsNotJSONStartsFreshAndIsOverwritten) {
  WriteText(dir + "/state.json", "this is not json");
  ASSERT_FALSE(store.Load());
  EXPECT_TRUE(logs.Has("state.json unreadable; starting fresh"));
  EXPECT_EQ(store.Current(), State{});
  State s;
  s.SafariPath = "/x";
  ASSERT_FALSE(store.Save(s));
  EXPECT_EQ(File(), R"({"safariPath":"/x"})");
}

TEST_F(StateStoreTest, OtherReadFailuresAreReturned) {
  ASSERT_FALSE(RealFS().MkdirAll(dir + "/state.json", 0700));
  EXPECT_TRUE(store.Load());
}

TEST_F(StateStoreTest, FailedSaveLeavesTheOldStateInForce) {
  Golden g;
  store.SetKey(g.key);
  State old;
  old.Account = g.account;
  old.Secret.Name = "old";
  old.Secret.Mapping = {{"B1", "s1"}, {"B2", "s2"}};
  ASSERT_FALSE(store.Save(old));
  const std::string old_file = File();
  const Bytes old_sealed = store.Sealed();

  State next = old;
  next.Secret.Name = "new";
  next.SafariOff = true;
  using Op = FaultFileSystem::Op;
  // Every way of saving; SavePublic keeps the secret part it has, moving it aside meanwhile.
  const std::pair<const char*, std::function<Error(const State&)>> saves[] = {
      {"Save", [&](const State& s) { return store.Save(s); }},
      {"SaveRecord", [&](const State& s) { return store.SaveRecord(s); }},
      {"SavePublic", [&](const State& s) { return store.SavePublic(s); }},
      // The current mapping is lent to the record for the write: it must come back.
      {"SaveRecordKeepingMapping",
       [&](const State& s) {
         State r = s;
         r.Secret.Mapping.clear();
         return store.SaveRecordKeepingMapping(std::move(r));
       }},
  };
  for (const auto& [name, save] : saves) {
    for (Op op : {Op::Open, Op::Write, Op::Chmod, Op::Sync, Op::Close, Op::Rename}) {
      SCOPED_TRACE(name);
      fs.FailNth(op);
      Error err = save(next);
      ASSERT_TRUE(err) << static_cast<int>(op);
      EXPECT_THAT(err, IsError(ErrInjectedFault));
      EXPECT_EQ(File(), old_file);
      EXPECT_EQ(store.Current(), old);
      EXPECT_EQ(store.Sealed(), old_sealed);
      EXPECT_EQ(Names(), std::vector<std::string>{"state.json"});
      fs.ClearFaults();
    }
  }
  // A sync's members alone go into the settled file beside it: its save fails as cleanly.
  State synced = old;
  synced.LastSync = Time{1767225600000000000, 0};
  synced.LastResult = json::Raw{R"({"status":"ok"})"};
  for (Op op : {Op::Open, Op::Write, Op::Chmod, Op::Sync, Op::Close, Op::Rename}) {
    SCOPED_TRACE("SavePublic, settled file");
    fs.FailNth(op);
    Error err = store.SavePublic(synced);
    EXPECT_THAT(err, IsError(ErrInjectedFault)) << static_cast<int>(op);
    EXPECT_EQ(File(), old_file);
    EXPECT_EQ(store.Current(), old);
    EXPECT_EQ(Names(), std::vector<std::string>{"state.json"});
    fs.ClearFaults();
  }
  // A write cut short by a full disk.
  fs.FailWritesAfter(10);
  EXPECT_TRUE(store.Save(next));
  fs.ClearFaults();
  EXPECT_EQ(File(), old_file);
  EXPECT_EQ(store.Current(), old);

  // A power cut right after a save keeps the new file: it was flushed, and so was the folder.
  ASSERT_FALSE(store.Save(next));
  fs.Crash();
  auto file = json::Decode<StateFile>(File());
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->SafariOff);
  EXPECT_EQ(Unseal(g.key, g.account, file->Sealed)->Name, "new");

  // SavePublic changes the public members only; the sealed bytes are written again as they are.
  StateStore other(fs, dir, logs.log);
  ASSERT_FALSE(other.Load());
  other.SetKey(g.key);
  other.Open(g.key);
  ASSERT_FALSE(other.SaveReopened(other.Copy()));
  const Bytes sealed = other.Sealed();
  ASSERT_FALSE(other.SavePublic(old));
  EXPECT_FALSE(other.Current().SafariOff);
  EXPECT_EQ(other.Current().Secret.Name, "new");
  EXPECT_EQ(other.Sealed(), sealed);
  file = json::Decode<StateFile>(File());
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->SafariOff);
  EXPECT_EQ(Unseal(g.key, g.account, file->Sealed)->Name, "new");
}

// A sync that changed nothing saves its members (the time, the answer, the settled mark) in
// the settled file beside the state file, which is not written. A later run takes them only
// while the state file is the one the settled file names, and keeps them only when its tag
// holds under the device's key; anything else is the state file's own members.
TEST_F(StateStoreTest, ASettledFileCountsOnlyBesideItsStateFileAndUnderItsKey) {
  Golden g;
  store.SetKey(g.key);
  State old;
  old.Account = g.account;
  old.Secret.Name = "Mac";
  old.Secret.Mapping = {{"B1", "s1"}};
  old.LastSync = Time{1767225600000000000, 0};
  old.LastResult = json::Raw{R"({"status":"ok","bookmarks":1})"};
  ASSERT_FALSE(store.Save(old));
  const std::string state_file = File();
  State synced = old;
  synced.LastSync = Time{1767229200000000000, 0};
  synced.LastResult = json::Raw{R"({"status":"ok","bookmarks":2})"};
  synced.Settled = SettledMark{1, 2, 3, Bytes(32, 4), synced.LastResult, json::Raw{R"({"Seq":3})"}, Bytes(32, 5)};
  ASSERT_FALSE(store.SavePublic(synced));
  EXPECT_EQ(store.Current(), synced);
  EXPECT_EQ(File(), state_file);  // not written again
  EXPECT_EQ(Names(), (std::vector<std::string>{"settled.json", "state.json"}));
  const std::string settled = ReadText(dir + "/settled.json");
  EXPECT_LT(settled.size(), 2048u);
  EXPECT_EQ(settled.find(g.account), std::string::npos);  // it names the state file by its digest

  // A state file written by another program since (an older build, which knows nothing of the
  // settled file), with the same members but a later time.
  State newer = old;
  newer.LastSync = Time{1767232800000000000, 0};
  std::string newer_file;
  {
    TempDir other;
    StateStore s(RealFS(), other.path(), logs.log);
    s.SetKey(g.key);
    ASSERT_FALSE(s.Save(newer));
    newer_file = ReadText(other / "state.json");
  }
  StateKey other_key = g.key;
  other_key[0] ^= 1;
  auto edited = [&](std::string from, std::string to) {
    std::string t = settled;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  struct Case {
    const char* what;
    std::string state, settled;
    StateKey key;
    const State* want;  // whose members the later run has once unlocked
    bool logged;        // the settled file's tag failed
  };
  const Case cases[] = {
      {"as written", state_file, settled, g.key, &synced, false},
      {"cut short", state_file, settled.substr(0, settled.size() / 2), g.key, &old, false},
      {"of another version", state_file, edited(R"("version":1)", R"("version":2)"), g.key, &old, false},
      {"beside a state file written since", newer_file, settled, g.key, &newer, false},
      {"with its answer changed", state_file, edited(R"("bookmarks":2})", R"("bookmarks":3})"), g.key, &old, true},
      {"of another device (another key)", state_file, settled, other_key, &old, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(dir + "/state.json", c.state);
    WriteText(dir + "/settled.json", c.settled);
    logs.lines.clear();
    StateStore later(fs, dir, logs.log);
    ASSERT_FALSE(later.Load());
    later.CheckSettled(c.key);
    EXPECT_EQ(later.Current().LastSync, c.want->LastSync);
    EXPECT_EQ(later.Current().LastResult, c.want->LastResult);
    EXPECT_EQ(later.Current().Settled, c.want->Settled);
    EXPECT_TRUE(later.SettledChecked());
    EXPECT_EQ(logs.Has("settled.json doesn't match this state and device; ignored"), c.logged);
  }

  // Until the key has checked it, the settled file's mark is not to be used.
  WriteText(dir + "/state.json", state_file);
  WriteText(dir + "/settled.json", settled);
  StateStore later(fs, dir, logs.log);
  ASSERT_FALSE(later.Load());
  EXPECT_EQ(later.Current().LastSync, synced.LastSync);
  EXPECT_FALSE(later.SettledChecked());
  later.SetKey(g.key);
  later.Open(g.key);
  later.CheckSettled(g.key);
  EXPECT_TRUE(later.SettledChecked());
  // The next save of the state file takes the settled members in and removes the file.
  State renamed = later.Copy();
  renamed.Secret.Name = "Renamed";
  ASSERT_FALSE(later.Save(renamed));
  EXPECT_EQ(Names(), std::vector<std::string>{"state.json"});
  StateStore last(fs, dir, logs.log);
  ASSERT_FALSE(last.Load());
  EXPECT_EQ(last.Current().LastSync, synced.LastSync);
  EXPECT_EQ(last.Current().Settled, synced.Settled);
}

TEST_F(StateStoreTest, OldPlainBackupsAreSealedAndWiped) {
  Golden g;
  std::string backups = dir + "/backups";
  ASSERT_FALSE(RealFS().MkdirAll(backups, 0700));
  WriteText(backups + "/Bookmarks-20260102-030405.plist", "plain one");
  WriteText(backups + "/Bookmarks-20260102-030406.plist", "plain two");
  WriteText(backups + "/Bookmarks.plist", "not a backup");
  WriteText(backups + "/Bookmarks-20260101-000000.plist.enc", "already sealed");

  // Locked: sealing fails, the plain copies stay.
  store.SealOldBackups();
  EXPECT_TRUE(logs.Has("backups: sealing an old backup failed"));
  EXPECT_EQ(ReadText(backups + "/Bookmarks-20260102-030405.plist"), "plain one");

  State s;
  s.Account = g.account;
  store.SetCurrent(s);
  store.SetKey(g.key);
  store.SealOldBackups();
  std::vector<std::string> names;
  auto list = RealFS().ListDir(backups);
  for (const auto& e : *list) names.push_back(e.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Bookmarks-20260101-000000.plist.enc", "Bookmarks-20260102-030405.plist.enc",
                                      "Bookmarks-20260102-030406.plist.enc", "Bookmarks.plist"}));
  EXPECT_EQ(ReadText(backups + "/Bookmarks-20260101-000000.plist.enc"), "already sealed");
  std::string sealed = ReadText(backups + "/Bookmarks-20260102-030406.plist.enc");
  auto opened = OpenBytes(g.key, kBackupLabel, g.account, AsBytes(sealed));
  ASSERT_TRUE(opened);
  EXPECT_EQ(AsChars(*opened), "plain two");
  struct stat st;
  ASSERT_EQ(::stat((backups + "/Bookmarks-20260102-030406.plist.enc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(StateStoreTest, BackupsAreSealedOnlyWithAKey) {
  auto locked = store.SealBackup("bytes");
  ASSERT_FALSE(locked);
  EXPECT_THAT(locked.error(), IsError(ErrBackupLocked));
}

}  // namespace
}  // namespace vn::mac::testing
