/*
 * Exercises the Store's encrypted files: configuration, state, backups, sealed blobs and texts,
 * and erasing them all. Saving encodes to JSON, seals under the store key with a label for the
 * kind of file, and replaces the old file by a rename; loading runs the same way back and puts the
 * file name in front of errors. Tests reopen a folder with a second Store to show that the data
 * lives on disk, with another key to show that it is refused, and through FaultFileSystem to show
 * what a failed write leaves. Each test works in its own TempDir.
 */
#include "pw/store/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "pw/engine/plan.h"
#include "support/error_matchers.h"
#include "tempdir.h"
#include "testing/faultfs/fault_fs.h"

namespace vn::pw::store {
namespace {

using vn::testing::IsError;

namespace fs = std::filesystem;
using model::Config;
using model::Item;

// Two valid keys of the right length that differ only in value, so a refusal under kOtherKey
// cannot come from the key size.
const Bytes kKey(32, 7);
const Bytes kOtherKey(32, 8);

std::unique_ptr<Store> OpenStore(const std::string& dir, const Bytes& key = kKey, FileSystem& f = RealFS()) {
  auto s = Store::Open(dir, ByteView(key), f);
  EXPECT_TRUE(s);
  return std::move(*s);
}

// Equal ids give equal items, so a test can build the expected item anew instead of keeping the
// first.
Item SampleItem(std::string id) {
  Item it;
  it.ref = {"op", "v", std::move(id)};
  it.type = "login";
  it.title = "Bank";
  it.password = "secret";
  return it;
}

// Finds temporary files in the folder and below it; a write that failed or finished must leave
// none.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

TEST(Store, OpenKeySizes) {
  TempDir d;
  struct {
    // No key and an empty key are different cases: nullopt opens a store without a key, zero bytes
    // are refused.
    std::optional<Bytes> key;
    const char* err;
  } cases[] = {
      {Bytes(31, 1), "store key must be 32 bytes, got 31"},
      {Bytes(33, 1), "store key must be 32 bytes, got 33"},
      {Bytes(), "store key must be 32 bytes, got 0"},
      {Bytes(32, 1), nullptr},
      {std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    // The optional is rebuilt by hand because a view of the key is wanted; it points into the row,
    // which outlives the call.
    auto s = Store::Open(d.path(), c.key ? std::optional<ByteView>(*c.key) : std::nullopt);
    if (c.err) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Message(), c.err);
    } else {
      ASSERT_TRUE(s);
      EXPECT_EQ((*s)->HasKey(), c.key.has_value());
    }
  }
  EXPECT_TRUE(fs::is_empty(d.path()));  // opening creates nothing
}

// Without a key the store reads a plain config.json and reports it as legacy. Sealing, opening,
// saving and loading sealed data give ErrNoKey.
TEST(Store, KeylessReadsOnlyTheLegacyConfig) {
  TempDir d;
  Spit(d / "config.json", R"({"connectors":[{"id":"op","kind":"1password","label":"Work"}],"pollSeconds":30})");
  auto s = Store::Open(d.path(), std::nullopt);
  ASSERT_TRUE(s);
  bool legacy = false;
  auto cfg = (*s)->LoadConfig(&legacy);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_TRUE(legacy);
  ASSERT_EQ(cfg->connectors.size(), 1u);
  EXPECT_EQ(cfg->connectors[0].label, "Work");
  EXPECT_EQ(cfg->poll_seconds, 30);

  EXPECT_THAT((*s)->SaveState(engine::NewState()), IsError(ErrNoKey));
  EXPECT_THAT((*s)->LoadState().error(), IsError(ErrNoKey));
  EXPECT_THAT((*s)->SaveConfig(*cfg), IsError(ErrNoKey));
  EXPECT_THAT((*s)->SealText("x").error(), IsError(ErrNoKey));
  EXPECT_THAT((*s)->OpenText("x").error(), IsError(ErrNoKey));
  EXPECT_THAT((*s)->Backup("r", SampleItem("1")).err, IsError(ErrNoKey));
  EXPECT_THAT((*s)->SaveSealed("f", AsBytes("x")), IsError(ErrNoKey));
  EXPECT_THAT((*s)->LoadSealed("f").error(), IsError(ErrNoKey));
  // The refused backup must fail before it creates its folder.
  EXPECT_FALSE(Exists(d / "backups"));
}

TEST(Store, ConfigLoadOrder) {
  TempDir d;
  auto s = OpenStore(d.path());
  // Starts as true so that the check below proves LoadConfig writes false, and does not merely
  // leave the flag alone.
  bool legacy = true;
  auto empty = s->LoadConfig(&legacy);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(legacy);
  // With neither file there, loading succeeds with the defaults; a first start is not an error.
  EXPECT_EQ(*empty, Config{});

  Spit(d / "config.json", "{not json");
  auto bad = s->LoadConfig();
  ASSERT_FALSE(bad);
  // A broken legacy file is reported, not taken for an empty one, which would hide the user's
  // settings.
  EXPECT_THAT(bad.error(), IsError(json::ErrSyntax));
  EXPECT_TRUE(bad.error().Message().starts_with("config.json: "));

  Spit(d / "config.json", R"({"pollSeconds":5})");
  Config cfg;
  cfg.poll_seconds = 99;
  ASSERT_FALSE(s->SaveConfig(cfg));
  EXPECT_FALSE(Exists(d / "config.json"));  // destroyed once the sealed file exists
  auto got = s->LoadConfig(&legacy);
  ASSERT_TRUE(got);
  EXPECT_FALSE(legacy);
  // 99 comes from the sealed file; the plain one held 5.
  EXPECT_EQ(got->poll_seconds, 99);
  EXPECT_EQ(fs::status(d / "config.enc").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // No backup has been made yet, so the folder was created before one was needed, open to its
  // owner only.
  EXPECT_EQ(fs::status(d / "backups").permissions() & fs::perms::all, fs::perms::owner_all);

  // Another key: the sealed file fails, naming the file; the legacy file is not consulted.
  Spit(d / "config.json", R"({"pollSeconds":5})");
  // If the legacy file were used as a fallback, this would succeed with 5 and hide the wrong key.
  auto other = OpenStore(d.path(), kOtherKey)->LoadConfig();
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error(), IsError(ErrBadSeal));
  EXPECT_EQ(other.error().Message(), "config.enc: encrypted file failed authentication (wrong key or corrupted)");
}

// A state of 10,000 links under three rules and a configuration of four connectors survive the
// sealed files unchanged, down to the JSON bytes.
TEST(Store, LargeStateAndConfigRoundTrip) {
  TempDir d;
  auto s = OpenStore(d.path());
  engine::State st = engine::NewState();
  for (int r = 0; r < 3; r++) {
    // Each rule has its own source container, so the three entries in the state stay distinct.
    model::Rule rule{
        .id = "rule-" + std::to_string(r), .source = {"op", "v" + std::to_string(r)}, .target = {"kp", "g"}};
    engine::RuleState& rs = st.Rule(rule);
    // 3334 + 3333 + 3333 makes the 10,000 links counted below.
    for (int i = 0; i < (r == 0 ? 3334 : 3333); i++) {
      // Rule and index together make an id unique over the whole state: "1-17" is link 17 of the
      // second rule.
      std::string n = std::to_string(r) + "-" + std::to_string(i);
      rs.SetLink({.source_id = "s" + n,
                  .target_id = "t" + n,
                  .source_hash = std::string(64, 'a' + r),
                  .target_hash = std::string(64, 'b'),
                  .source_meta = i % 2 ? "m3:" + std::string(64, 'c') : ""});
    }
    // Nanoseconds and a negative offset, -18000 seconds or five hours, so that lost precision or a
    // dropped zone shows up.
    rs.last_run = Time{.unix_nanos = 1767225600'123456789LL + r, .offset = -18000};
    rs.held = engine::Held{.fingerprint = "0123456789abcdef", .reason = "r", .changes = 30};
  }
  Config cfg;
  for (const char* kind : {"1password", "1password-connect", "bitwarden", "keepass"}) {
    cfg.connectors.push_back({.id = std::string(kind) + "-1",
                              .kind = kind,
                              .label = "L <&> \u00e9",
                              .connect_url = "http://localhost:8080",
                              .keepass_file = "/x/y.kdbx"});
  }
  cfg.rules.push_back({.id = "rule-0",
                       .name = "n",
                       .source = {"op", "v0"},
                       .target = {"kp", "g"},
                       .mode = "mirror",
                       .filter = model::Filter{.tags = {"a"}},
                       .enabled = true});

  ASSERT_FALSE(s->SaveState(st));
  ASSERT_FALSE(s->SaveConfig(cfg));
  // Read through new stores, so nothing held in memory by `s` can answer.
  auto st2 = OpenStore(d.path())->LoadState();
  auto cfg2 = OpenStore(d.path())->LoadConfig();
  ASSERT_TRUE(st2) << st2.error().Message();
  ASSERT_TRUE(cfg2) << cfg2.error().Message();
  size_t links = 0;
  for (const auto& [id, rs] : st2->rules) links += rs.links.size();
  EXPECT_EQ(links, 10000u);
  EXPECT_EQ(*st2, st);
  EXPECT_EQ(*cfg2, cfg);
  // Equal values could still encode differently, for instance in another order; this compares the
  // encoded text as well.
  EXPECT_EQ(json::Encode(*st2).value(), json::Encode(st).value());
  EXPECT_EQ(json::Encode(*cfg2).value(), json::Encode(cfg).value());
  // Looks up one link by its id pair after decoding, so the lookup has to work on loaded data too.
  EXPECT_NE(st2->rules["rule-1"].FindLink("s1-17", "t1-17"), nullptr);
}

TEST(Store, StateVersionAndErrors) {
  TempDir d;
  auto s = OpenStore(d.path());
  auto fresh = s->LoadState();
  ASSERT_TRUE(fresh);
  // A missing state file gives a new state, not an error.
  EXPECT_EQ(*fresh, engine::NewState());

  // Seals any text as a state file, so tests can load content that SaveState would not write. The
  // label "state" must be the one LoadState uses, or each load would fail as a bad seal.
  auto write_state = [&](std::string_view json_text) {
    auto sealed = s->Seal(AsBytes(json_text), "state");
    ASSERT_TRUE(sealed);
    Spit(d / "state.enc", std::string(AsChars(*sealed)));
  };
  // A higher version is refused outright; reading it as version 1 could drop what this program
  // does not know at the next save.
  write_state(R"({"version":2,"rules":{}})");
  auto newer = s->LoadState();
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().Message(), "state.enc: written by a newer Vantrel (version 2)");

  write_state(R"({"rules":{"r":{"links":[]}}})");  // no version: version 1
  auto old = s->LoadState();
  ASSERT_TRUE(old) << old.error().Message();
  EXPECT_EQ(old->version, 1);
  EXPECT_EQ(old->rules.size(), 1u);

  // The seal is good but the version is a string, so the error is one of JSON type and still names
  // the file.
  write_state(R"({"version":"1"})");
  auto typed = s->LoadState();
  ASSERT_FALSE(typed);
  EXPECT_THAT(typed.error(), IsError(json::ErrType));
  EXPECT_TRUE(typed.error().Message().starts_with("state.enc: "));
}

// Every sealed file opens only under its own label and key; any truncation, a flipped byte or
// a swapped name gives the bad-seal error.
TEST(Store, SealedFilesBindLabelAndKey) {
  // Gathers one sealed sample of each kind with its label, then tries every sample under the other
  // key, under every other label, cut short and with flipped bits.
  TempDir d;
  auto s = OpenStore(d.path());
  auto other = OpenStore(d.path(), kOtherKey);
  ASSERT_FALSE(s->SaveConfig(Config{}));
  ASSERT_FALSE(s->SaveState(engine::NewState()));
  auto b = s->Backup("r", SampleItem("1"));
  ASSERT_FALSE(b.err);
  fs::create_directory(d / "sub");
  ASSERT_FALSE(s->SaveSealed("sub/blob", AsBytes("payload")));
  // The caller passes "keys", yet the sample below opens as "ext:keys". The prefix keeps callers'
  // labels apart from the store's own, so a caller sealing under "state" does not produce a state
  // file.
  auto ext = s->SealBytes(AsBytes("k"), "keys");
  ASSERT_TRUE(ext);
  auto text = s->SealText("t");
  ASSERT_TRUE(text);
  // A sealed text is Base64; it is decoded so that the checks below work on its raw bytes like the
  // others.
  auto text_raw = Base64Decode(*text);
  ASSERT_TRUE(text_raw);

  struct Sealed {
    std::string label;
    Bytes bytes;
  };
  // Takes the bytes from disk, so the samples are exactly what the save methods wrote.
  auto load = [&](const std::string& p) {
    std::string c = Slurp(p);
    return Bytes(c.begin(), c.end());
  };
  std::vector<Sealed> all = {
      {"config", load(d / "config.enc")},
      {"state", load(d / "state.enc")},
      {"backup", load(d / ("backups/" + b.name))},
      {"file:sub/blob", load(d / "sub/blob")},
      {"ext:keys", *ext},
      {"text", *text_raw},
  };

  for (const Sealed& x : all) {
    SCOPED_TRACE(x.label);
    // The sample has to open under its own label first, or the refusals below would prove nothing.
    ASSERT_TRUE(s->Unseal(x.bytes, x.label));
    EXPECT_THAT(other->Unseal(x.bytes, x.label).error(), IsError(ErrBadSeal));
    for (const Sealed& y : all) {
      if (y.label != x.label) {
        EXPECT_THAT(s->Unseal(x.bytes, y.label).error(), IsError(ErrBadSeal)) << y.label;
      }
    }
    // Lengths 0 to 40 cover every cut below the 32-byte minimum and a few above it, where the
    // length alone no longer gives the damage away.
    for (size_t n = 0; n <= 40 && n < x.bytes.size(); n++) {
      auto got = s->Unseal(ByteView(x.bytes).first(n), x.label);
      ASSERT_FALSE(got) << n;
      EXPECT_THAT(got.error(), IsError(ErrBadSeal)) << n;
    }
    for (size_t i = 0; i < x.bytes.size(); i++) {
      Bytes flipped = x.bytes;
      // Flips one bit in each position in turn, so no byte of the file, at the front or the end,
      // escapes the authentication.
      flipped[i] ^= 0x01;
      EXPECT_THAT(s->Unseal(flipped, x.label).error(), IsError(ErrBadSeal)) << i;
    }
  }
  // Empty content seals to exactly 32 bytes; one byte less is refused.
  auto empty = s->Seal({}, "x");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 32u);
  EXPECT_TRUE(s->Unseal(*empty, "x"));
  EXPECT_THAT(s->Unseal(ByteView(*empty).first(31), "x").error(), IsError(ErrBadSeal));
  // Two seals of the same content differ (fresh nonce).
  EXPECT_NE(*s->Seal(AsBytes("same"), "x"), *s->Seal(AsBytes("same"), "x"));

  // Files moved to another name.
  fs::copy_file(d / "config.enc", d / "state.enc", fs::copy_options::overwrite_existing);
  // The configuration was sealed under "config" and is now read as "state". The key is right, so
  // only the label gives the swap away.
  auto swapped = s->LoadState();
  ASSERT_FALSE(swapped);
  EXPECT_THAT(swapped.error(), IsError(ErrBadSeal));
  EXPECT_EQ(swapped.error().Message(), "state.enc: encrypted file failed authentication (wrong key or corrupted)");
  fs::copy_file(d / "sub/blob", d / "sub/blob2");
  // The name is part of the label, "file:sub/blob", so even an exact copy fails under a new name.
  EXPECT_THAT(s->LoadSealed("sub/blob2").error(), IsError(ErrBadSeal));
  EXPECT_EQ(AsChars(s->LoadSealed("sub/blob").value()), "payload");
  auto missing = s->LoadSealed("nope");
  ASSERT_FALSE(missing);
  // A missing file stays distinguishable from a damaged one, so callers can treat it as not yet
  // written.
  EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST(Store, SealedTexts) {
  TempDir d;
  auto s = OpenStore(d.path());
  auto t = s->SealText("Bank \u00e9");
  ASSERT_TRUE(t);
  EXPECT_EQ(s->OpenText(*t).value(), "Bank \u00e9");
  // One is not Base64; the last decodes properly, but to 9 bytes, fewer than any sealed content
  // has. Callers get the same error for either.
  for (std::string bad : {std::string("not base64!"), std::string(""), Base64Encode(AsBytes("PBE1short"))}) {
    auto got = s->OpenText(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_THAT(got.error(), IsError(ErrBadSeal)) << bad;
  }
  auto b = s->SealBytes(AsBytes("x"), "a");
  ASSERT_TRUE(b);
  // Sealed bytes carry the label "ext:a" and texts the label "text", so one does not open as the
  // other even when encoded alike.
  EXPECT_THAT(s->OpenText(Base64Encode(*b)).error(), IsError(ErrBadSeal));
  EXPECT_THAT(s->OpenBytes(*b, "b").error(), IsError(ErrBadSeal));
  EXPECT_EQ(AsChars(s->OpenBytes(*b, "a").value()), "x");
}

// A rule name becomes part of a file name, so a run of characters outside letters, digits, "_" and
// "-" turns into one underscore: "a  //b" gives "a_b". The two bytes of é also become a single
// one.
TEST(Store, BackupNames) {
  struct {
    const char* rule;
    const char* suffix;
  } cases[] = {
      {"a b/c", "-a_b_c.enc"},   {"a  //b", "-a_b.enc"}, {"r\u00e9gle", "-r_gle.enc"},
      {"ok_-Z9", "-ok_-Z9.enc"}, {"", "-.enc"},
  };
  const Time t{.unix_nanos = 1797329730'123456789LL};  // 2026-12-15T10:15:30.123456789Z
  for (const auto& c : cases) EXPECT_EQ(BackupName(t, c.rule), std::string("20261215T101530.123456789Z") + c.suffix);
  // The offset of one hour does not show: names use UTC, so they sort by time whatever zone the
  // caller was in. All nine digits are written for the same reason.
  EXPECT_EQ(BackupName(Time{.unix_nanos = 5, .offset = 3600}, "r"), "19700101T000000.000000005Z-r.enc");
}

// The clock stands still, so three backups want one name. Each later one takes the next free
// nanosecond, and from .999999999 that carries into the next second, 31.000000000.
TEST(Store, BackupsInOneNanosecond) {
  TempDir d;
  auto s = OpenStore(d.path());
  s->now = [] { return Time{.unix_nanos = 1797329730'999999999LL}; };
  std::vector<std::string> names;
  for (int i = 0; i < 3; i++) {
    auto b = s->Backup("a b", SampleItem(std::to_string(i)));
    ASSERT_FALSE(b.err) << b.err.Message();
    names.push_back(b.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"20261215T101530.999999999Z-a_b.enc", "20261215T101531.000000000Z-a_b.enc",
                                             "20261215T101531.000000001Z-a_b.enc"}));
  // The listing is sorted by name, which here is also the order in which the backups were made.
  EXPECT_EQ(s->Backups().value(), names);
  auto sealed = s->LoadSealed("backups/" + names[1]);
  EXPECT_THAT(sealed.error(), IsError(ErrBadSeal));  // a backup is not a caller's file
  std::string raw = Slurp(d / ("backups/" + names[1]));
  auto plain = s->Unseal(AsBytes(raw), "backup");
  ASSERT_TRUE(plain);
  // names[1] holds item "1": the moved name belongs to the second backup, and no backup replaced
  // another.
  EXPECT_EQ(json::Decode<Item>(AsChars(*plain)).value(), SampleItem("1"));
  EXPECT_EQ(fs::status(d / ("backups/" + names[0])).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A file system whose Lstat fails with a given error for names under backups/.
class LstatFails : public FaultFileSystem {
 public:
  int code = EIO;
  int calls = 0;
  Result<FileInfo> Lstat(const std::string& path) override {
    if (path.find("/backups/") != std::string::npos) {
      calls++;
      // Reports an OSError with `code`, EIO by default, which is unlike the "does not exist" that
      // marks a name as free.
      return Unexpected(OSErr("lstat", path, code));
    }
    return FaultFileSystem::Lstat(path);
  }
};

TEST(Store, BackupNameCheckFailureIsAnError) {
  TempDir d;
  LstatFails f;
  auto s = OpenStore(d.path(), kKey, f);
  auto b = s->Backup("r", SampleItem("1"));
  // The check cannot tell whether the name is taken. Counting that as taken would try name after
  // name without end; counting it as free could overwrite a backup.
  ASSERT_TRUE(b.err);
  EXPECT_EQ(As<OSError>(b.err)->code, EIO);
  EXPECT_EQ(b.name, "");
  EXPECT_EQ(f.calls, 1);  // no spinning
  EXPECT_TRUE(s->Backups().value().empty());
}

// A backup goes only when it is both older than 30 days and not among the newest 50. First row: 2
// old, 50 young and the new one make 53; three lie beyond the newest 50, the two old ones go and
// the young one stays, leaving 51.
TEST(Store, Pruning) {
  const int64_t day = 86400LL * 1'000'000'000;
  const Time now{.unix_nanos = 1797329730'000000000LL};
  struct {
    const char* name;
    int old;       // backups 31 days old (the oldest)
    int young;     // backups younger than 30 days
    size_t after;  // backups left after one more backup now
  } cases[] = {
      {"two old beyond the newest 50 go", 2, 50, 51},
      {"all young stay", 0, 52, 53},
      {"an old one among the newest 50 stays", 2, 48, 50},
      {"old ones beyond the newest 50 go", 3, 49, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    auto s = OpenStore(d.path());
    fs::create_directory(d / "backups");
    for (int k = 0; k < c.old + c.young; k++) {
      // The first c.old files are dated 31 days back, the rest 29. Adding k nanoseconds keeps the
      // names distinct and puts lower k first.
      int64_t t = now.unix_nanos - (k < c.old ? 31 : 29) * day + k;
      // The content is no sealed backup: pruning must decide by name alone, without opening files.
      Spit(d / ("backups/" + BackupName(Time{.unix_nanos = t}, "r")), "x");
    }
    s->now = [now] { return now; };
    ASSERT_FALSE(s->Backup("r", SampleItem("y")).err);  // the prune after this one counts
    EXPECT_EQ(s->Backups().value().size(), c.after);
  }
  // Names that do not parse are never pruned.
  TempDir d;
  auto s = OpenStore(d.path());
  // With none kept for their rank, age alone decides from here on.
  s->keep_backups = 0;
  s->now = [now] { return now; };
  ASSERT_FALSE(s->Backup("r", SampleItem("y")).err);
  Spit(d / "backups/junk.enc", "x");
  Spit(d / "backups/20260230T000000.000000000Z-r.enc", "x");  // no February 30
  Spit(d / "backups/19990101T000000.000000000Z-r.txt", "x");  // not a backup name
  // Forty days later the first backup is past 30 days and goes. The new one stays although
  // keep_backups is 0, because it is young.
  s->now = [now, day] { return Time{.unix_nanos = now.unix_nanos + 40 * day}; };
  ASSERT_FALSE(s->Backup("r", SampleItem("z")).err);
  // The .txt file is not listed, while the two .enc names that hold no valid time are listed and
  // survive.
  EXPECT_EQ(s->Backups().value(),
            (std::vector<std::string>{"20260230T000000.000000000Z-r.enc",
                                      BackupName(Time{.unix_nanos = now.unix_nanos + 40 * day}, "r"), "junk.enc"}));
}

// Each row breaks a different step of a save: create, write, flush, rename. Whichever fails, the
// old file must still load and no temporary file may stay.
TEST(Store, FailedWritesKeepTheOldFile) {
  using Op = FaultFileSystem::Op;
  struct {
    const char* name;
    void (*arm)(FaultFileSystem&);
  } cases[] = {
      {"write fails half way", [](FaultFileSystem& f) { f.FailWritesAfter(10); }},
      {"flush fails", [](FaultFileSystem& f) { f.FailNth(Op::Sync); }},
      {"rename fails", [](FaultFileSystem& f) { f.FailNth(Op::Rename); }},
      {"create fails", [](FaultFileSystem& f) { f.FailNth(Op::Open); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    FaultFileSystem f;
    auto s = OpenStore(d.path(), kKey, f);
    engine::State st = engine::NewState();
    st.rules["r"].links.Set({.source_id = "a", .target_id = "b"});
    // Saved before any fault is armed; this is the content that must survive.
    ASSERT_FALSE(s->SaveState(st));
    Config cfg;
    cfg.poll_seconds = 1;
    ASSERT_FALSE(s->SaveConfig(cfg));

    engine::State st2 = st;
    // Indexing adds an empty rule, which is enough to make st2 differ from st.
    st2.rules["r2"];
    c.arm(f);
    Error e = s->SaveState(st2);
    ASSERT_TRUE(e);
    EXPECT_THAT(e, IsError(ErrInjectedFault));
    f.ClearFaults();
    EXPECT_EQ(s->LoadState().value(), st);
    // Armed again, since ClearFaults has removed the fault that hit the state save.
    c.arm(f);
    cfg.poll_seconds = 2;
    EXPECT_TRUE(s->SaveConfig(cfg));
    f.ClearFaults();
    // Loads 1, the value saved first, not the 2 of the failed save.
    EXPECT_EQ(s->LoadConfig().value().poll_seconds, 1);
    EXPECT_TRUE(Leftovers(d.path()).empty());
    // And what a crash leaves after a successful save is the new state.
    ASSERT_FALSE(s->SaveState(st2));
    f.Crash();
    // Compares with st2, so a save that reported success must be on disk in full and not fall back
    // to the older state.
    EXPECT_EQ(s->LoadState().value(), st2);
  }
}

// By the time the folder is flushed the new file is already in place, so an error there would tell
// the caller that a save failed although it can be loaded.
TEST(Store, FailedFolderFlushIsNotFatal) {
  TempDir d;
  FaultFileSystem f;
  auto s = OpenStore(d.path(), kKey, f);
  f.FailAlways(FaultFileSystem::Op::SyncDir);
  ASSERT_FALSE(s->SaveState(engine::NewState()));
  EXPECT_TRUE(s->LoadState());
}

TEST(Store, EraseLeavesNothingAndFollowsNoLink) {
  TempDir d;
  TempDir outside;
  // A folder below the TempDir, not yet created: the first save makes it, and the last erase can
  // remove it while the TempDir stays.
  const std::string dir = d / "data";
  auto s = OpenStore(dir);
  ASSERT_FALSE(s->SaveConfig(Config{}));
  ASSERT_FALSE(s->SaveState(engine::NewState()));
  ASSERT_FALSE(s->Backup("r", SampleItem("1")).err);
  ASSERT_FALSE(s->AuditLine(R"({"rule":"r"})"));
  Spit(dir + "/config.json", "{}");
  Spit(dir + "/audit.log.1", "old\n");
  // Not a name that rotation gives, yet it starts like the log and has to go too.
  Spit(dir + "/audit.log.", "odd\n");
  fs::create_directories(dir + "/sub/deeper");
  Spit(dir + "/sub/deeper/f", "secret");
  Spit(dir + "/extra.enc", "x");
  Spit(outside / "victim", "keep me");
  // Three links lead outside: from the backups, the audit log and a folder named for erasing. Each
  // link must go while its target keeps its content, so zeroing may not open files through links.
  fs::create_symlink(outside / "victim", dir + "/backups/link.enc");
  fs::create_symlink(outside / "victim", dir + "/audit.log.9");
  fs::create_symlink(outside.path(), dir + "/sub/dirlink");
  Spit(dir + "/keep.txt", "not ours");

  // Names that are absolute, empty or lead out of the folder are refused one by one, each with its
  // own line in the error. They do not stop the rest from being erased, and "missing" is no error.
  Error e = s->Erase({"sub", "extra.enc", "../outside-name", "/abs", "", "missing"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(),
            "erase: \"../outside-name\" is not inside the store\n"
            "erase: \"/abs\" is not inside the store\n"
            "erase: \"\" is not inside the store");
  EXPECT_EQ(Slurp(outside / "victim"), "keep me");
  EXPECT_TRUE(Exists(outside / "victim"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  // A file that the store does not know and the caller did not name stays, and with it the folder.
  EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});

  // With nothing foreign left, the folder itself goes.
  fs::remove(dir + "/keep.txt");
  ASSERT_FALSE(s->SaveState(engine::NewState()));
  EXPECT_FALSE(s->Erase());
  EXPECT_FALSE(Exists(dir));
  EXPECT_FALSE(s->Erase());  // nothing to erase is no error
}

// Removing a file only takes away its name, so the content is overwritten first. The open
// descriptor still reaches the bytes afterwards and shows them as zeros.
TEST(Store, EraseZeroesBeforeRemoving) {
  TempDir d;
  auto s = OpenStore(d.path());
  ASSERT_FALSE(s->SaveState(engine::NewState()));
  // Watch the file's bytes through a descriptor opened before the erase.
  int fd = ::open((d / "state.enc").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Taken now, because after the erase there is no name left to ask.
  const auto size = fs::file_size(d / "state.enc");
  ASSERT_FALSE(s->Erase());
  EXPECT_FALSE(Exists(d / "state.enc"));
  // Filled with x so that a short or failed read could not pass for zeroed content.
  std::string after(size, 'x');
  ASSERT_EQ(::pread(fd, after.data(), size, 0), static_cast<ssize_t>(size));
  ::close(fd);
  EXPECT_EQ(after, std::string(size, '\0'));
}

TEST(Store, DefaultDir) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied before the loop, since setenv may invalidate what getenv returned. The old pointers
  // serve later only to tell a variable that was unset from one that was empty.
  std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  struct {
    const char* xdg;
    const char* home;
    // Outside macOS an empty XDG_CONFIG_HOME counts as unset and falls back to HOME, but a
    // relative one is an error and does not fall back.
    const char* want;  // null: an error
  } cases[] = {
#ifdef __APPLE__
      {nullptr, "/Users/a", "/Users/a/Library/Application Support/Vantrel/passwords"},
      {nullptr, nullptr, nullptr},
#else
      {"/cfg", "/home/a", "/cfg/Vantrel/passwords"},
      {nullptr, "/home/a", "/home/a/.config/Vantrel/passwords"},
      {"", "/home/a", "/home/a/.config/Vantrel/passwords"},
      {"relative", "/home/a", nullptr},
      {nullptr, nullptr, nullptr},
#endif
  };
  for (const auto& c : cases) {
    // Sets or removes both variables in every round, so no row inherits the value of the row
    // before.
    c.xdg ? ::setenv("XDG_CONFIG_HOME", c.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    auto got = DefaultDir();
    if (c.want) {
      // Checks in this loop use EXPECT: an ASSERT would return early and leave the changed
      // environment to later tests.
      EXPECT_EQ(got.value_or("?"), c.want);
    } else {
      EXPECT_FALSE(got);
    }
  }
  old_xdg ? ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");

  // A new key has the 32 bytes that Open demands, and two calls must not return the same one.
  auto k1 = NewKey(), k2 = NewKey();
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(k1->size(), 32u);
  EXPECT_NE(*k1, *k2);
}

}  // namespace
}  // namespace vn::pw::store
