// The application's key: "open", carrying the configuration over to config.enc, the secrets
// file, the checks of a rule list, and sealing old activity lines.
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/vn-passwords/secrets.h"
#include "harness.h"
#include "support/error_matchers.h"
#include "testing/faultfs/fault_fs.h"

namespace vn::pw::service::testing {
namespace {

using vn::testing::IsError;

// Two accounts and one rule between them, bw to kp. The rule's ids point at these connectors, so
// renaming a connector here means renaming it in the rule and in kRules too.
const std::string kPlainConfig =
    R"({"connectors":[{"id":"bw","kind":"bitwarden","label":"Family"},{"id":"kp","kind":"keepass","label":"",)"
    R"("keepassFile":"/x/db.kdbx"}],"rules":[{"id":"r1","name":"Family","source":{"connector":"bw","container":"f"},)"
    R"("target":{"connector":"kp","container":"g"},"mode":"mirror","enabled":true,"deleteAction":"trash"}]})";

// The rules array of kPlainConfig as getRules prints it. The tests compare it as text, so member
// order, spacing and values must match the program's encoder exactly, not just mean the same JSON.
const std::string kRules =
    R"([{"id":"r1","name":"Family","source":{"connector":"bw","container":"f"},)"
    R"("target":{"connector":"kp","container":"g"},"mode":"mirror","enabled":true,"deleteAction":"trash"}])";

// Points the program at a data subfolder, not the temp folder itself, so that t.List("data") shows
// only what belongs to the program. Tests that plant files there must create the folder first.
std::vector<std::string> Args(const TempDir& t) { return {"--dir", t / "data", "--api", kAPI, "rpc"}; }

// A key of 32 equal bytes, the length the store demands. KeyOf(n) must encode the same bytes for
// the pipe: one test seals a file under Key(7) and expects an open with KeyOf(7) to read it.
Bytes Key(uint8_t fill) { return Bytes(32, fill); }

// An App whose files go through a fault-injecting file system, with a key in use.
struct FaultyApp {
  // Uses the key while no fault is armed yet, so a test starts from a working store and injects
  // failures afterwards. EXPECT is used because gtest's fatal ASSERT macros can't be used in a
  // constructor.
  FaultyApp(const TempDir& t, uint8_t key) : ta(t.path(), Options()) { EXPECT_FALSE(app().settings.UseKey(Key(key))); }
  AppOptions Options() {
    AppOptions o;
    o.fs = &fs;
    return o;
  }
  App& app() { return *ta.app; }
  // Must stay declared before ta. Members are built in declaration order and destroyed in reverse,
  // so the file system exists when Options() hands out its address and outlives the App that uses
  // it.
  FaultFileSystem fs;
  TestApp ta;
};

// Runs the program twice on one folder. The first run takes over the plain file when the key
// arrives; the second has no plain file to fall back on, so the rules it reports can only come
// from config.enc.
TEST(Open, CarriesAPlainConfigurationIntoConfigEnc) {
  TempDir t;
  std::filesystem::create_directories(t / "data");
  WriteText(t / "data/config.json", kPlainConfig);
  const std::string device = DeviceJSON();
  {
    PasswordsProc p(t, Args(t));
    // Before the key, what the plain file holds.
    EXPECT_EQ(ResultOf(p.Call(Request("1", "getRules"))), kRules);
    EXPECT_EQ(ResultOf(p.Call(Request("2", "open", OpenParams(KeyOf(7), device)))),
              R"({"ok":true,"vault":{"open":true,"enabled":true,"items":0,"pending":false}})");
    EXPECT_EQ(ResultOf(p.Call(Request("3", "getRules"))), kRules);
    json::Value status = ParseOrNull(p.Call(Request("4", "status")));
    EXPECT_TRUE(At(At(status, "result"), "stateReady").AsBool());
    EXPECT_TRUE(At(At(status, "result"), "stateError").is_null());
    EXPECT_EQ(p.Finish(), 0);
    EXPECT_EQ(p.RestOfStderr(), "");
  }
  // config.json is missing from the list because the plain copy is removed once the sealed one
  // exists. The .lock file stays behind after the program has ended.
  EXPECT_EQ(t.List("data"), (std::vector<std::string>{".lock", "backups", "config.enc"}));
  // Sealed files begin with this four-byte mark, so a plain JSON file under the new name would
  // fail here.
  EXPECT_EQ(ReadText(t / "data/config.enc").substr(0, 4), "PBE1");
  {
    PasswordsProc p(t, Args(t));
    // Without the key nothing can be read; with it, the same rules.
    EXPECT_EQ(ResultOf(p.Call(Request("1", "getRules"))), "[]");
    EXPECT_EQ(ErrorOf(p.Call(Request("2", "open", OpenParams(KeyOf(7), device)))), "ok");
    EXPECT_EQ(ResultOf(p.Call(Request("3", "getRules"))), kRules);
    EXPECT_EQ(p.Finish(), 0);
  }
}

// One program instance takes all the bad calls in turn and is then examined, so a single call that
// left something behind shows up in the checks after the loop.
TEST(Open, RefusesBadKeysAndDevicesAndChangesNothing) {
  TempDir t;
  std::filesystem::create_directories(t / "data");
  WriteText(t / "data/config.json", kPlainConfig);
  PasswordsProc p(t, Args(t));
  const std::string device = DeviceJSON();
  // The answer for parameters that decode as JSON but hold no usable device or key. Parameters
  // that don't decode get the other family of messages, starting with "invalid params".
  const std::string refused = "-32602: open needs the device and a 32-byte key";
  struct Case {
    std::string params, want;
  };
  // Lengths 31 and 33 sit on both sides of the required 32. A 32-byte key takes 44 base64
  // characters, the last one a "=", so cutting to 43 removes just the padding and shows that the
  // decoder insists on it.
  const Case cases[] = {
      {OpenParams(KeyOf(1, 31), device), refused},
      {OpenParams(KeyOf(1, 33), device), refused},
      {OpenParams("not base64!", device), refused},
      {OpenParams(KeyOf(1).substr(0, 43), device), refused},  // padding missing
      {OpenParams(KeyOf(1), R"({"Account":"acct","Collections":["vault"]})"), refused},
      {OpenParams(KeyOf(1), "null"), refused},
      {R"({"key":")" + KeyOf(1) + R"("})", refused},
      {"{}", refused},
      {"null", refused},
      {R"({"device":{"Keys":{"sign":"AAAA"}},"key":")" + KeyOf(1) + R"("})",
       "-32602: invalid params: member: invalid entry"},
      {"[1]", "-32602: invalid params: json: cannot read array into object"},
  };
  for (const auto& c : cases) {
    std::string answer = p.Call(Request("1", "open", c.params));
    std::string got = ErrorOf(answer);
    // For parameters that can't be decoded, only this prefix is compared. The rest of the wanted
    // text shows what the answer looks like, and a change in the JSON reader's wording doesn't
    // fail the test.
    if (c.want.starts_with("-32602: invalid params: "))
      EXPECT_TRUE(got.starts_with("-32602: invalid params: ")) << got;
    else
      EXPECT_EQ(got, c.want) << c.params;
  }
  // Still before the key: the plain file's rules, the plain file itself, no sealed file.
  EXPECT_EQ(ResultOf(p.Call(Request("2", "getRules"))), kRules);
  json::Value status = At(ParseOrNull(p.Call(Request("3", "status"))), "result");
  EXPECT_FALSE(At(status, "stateReady").AsBool());
  EXPECT_EQ(At(status, "stateError").AsString(), "Vantrel hasn't opened passwords on this device yet");
  // The list is taken while the program still runs. Neither config.enc nor backups has appeared,
  // so a refused open hasn't begun the carry-over.
  EXPECT_EQ(t.List("data"), (std::vector<std::string>{".lock", "config.json"}));
  EXPECT_EQ(p.Finish(), 0);
}

// A second open with a different key meets secrets.enc, which only key 7 can unseal. The switch
// has to be refused as a whole: the configuration already loaded stays in use and config.enc isn't
// sealed again under key 8.
TEST(Open, AnotherKeyCannotAttachTheSecretsAndKeepsTheConfiguration) {
  TempDir t;
  std::filesystem::create_directories(t / "data");
  WriteText(t / "data/config.json", kPlainConfig);
  {
    // Secrets sealed under key 7.
    auto st = store::Store::Open(t / "data", Key(7));
    ASSERT_TRUE(st);
    // Written through the store so that the file has the real sealed format. The entry's name
    // joins account id and secret name with a slash.
    ASSERT_FALSE((*st)->SaveSealed("secrets.enc", AsBytes(R"({"bw/clientSecret":"hunter2"})")));
  }
  PasswordsProc p(t, Args(t));
  const std::string device = DeviceJSON();
  EXPECT_EQ(ErrorOf(p.Call(Request("1", "open", OpenParams(KeyOf(7), device)))), "ok");
  // Taken after the first open, which created the file. The comparison below then covers only what
  // the second open does.
  std::string before = ReadText(t / "data/config.enc");
  // The code is -32000, not the -32602 of a malformed key: key 8 has the right length and fails
  // only when it is tried on the sealed file.
  EXPECT_EQ(ErrorOf(p.Call(Request("2", "open", OpenParams(KeyOf(8), device)))),
            "-32000: encrypted file failed authentication (wrong key or corrupted)");
  EXPECT_EQ(ResultOf(p.Call(Request("3", "getRules"))), kRules);
  EXPECT_EQ(ReadText(t / "data/config.enc"), before);
  EXPECT_EQ(p.Finish(), 0);
}

// An empty rule list would pass the checks of a list, so the refusal comes from the missing key
// alone. The data folder isn't created beforehand here.
TEST(SetRules, NeedsTheKeyFirst) {
  TempDir t;
  PasswordsProc p(t, Args(t));
  EXPECT_EQ(ErrorOf(p.Call(Request("1", "setRules", R"({"rules":[]})"))),
            "-32602: store opened without an encryption key");
  EXPECT_EQ(ErrorOf(p.Call(Request("2", "open", OpenParams(KeyOf(16, 16), DeviceJSON())))),
            "-32602: open needs the device and a 32-byte key");
  EXPECT_EQ(p.Finish(), 0);
}

// ---- in process

TEST(SetRules, RefusesTheFirstFailingCheckAndStoresNothing) {
  TempDir t;
  TestApp ta(t.path());
  App& app = *ta.app;
  ASSERT_FALSE(app.settings.UseKey(Key(1)));
  // Both accounts must exist before the cases run. Otherwise the rules between a and b would stop
  // at the connector lookup instead of at the check each case is meant for.
  ASSERT_FALSE(app.settings.WriteConfig({Account("a"), Account("b")}, {}, 0));
  std::string stored = ReadText(t / "config.enc");

  auto rule = [](std::string id, std::string src, std::string src_c, std::string dst, std::string dst_c) {
    model::Rule r = RuleOf(std::move(id), std::move(src), std::move(dst));
    r.source.container = std::move(src_c);
    r.target.container = std::move(dst_c);
    return r;
  };
  // The one valid rule. The bad ones are copies that differ in a single field, with their own id,
  // so the message shows which rule was caught and nothing else can be the cause.
  model::Rule good = rule("ok", "a", "v", "b", "v");
  model::Rule bad_mode = good;
  bad_mode.id = "m";
  // Modes are matched by exact case: "mirror" is accepted, "Mirror" is unknown.
  bad_mode.mode = "Mirror";
  model::Rule bad_delete = good;
  bad_delete.id = "d";
  bad_delete.delete_action = "delete";
  struct Case {
    std::vector<model::Rule> rules;
    std::string want;
  };
  // Each list breaks a rule that the message names by id. In the lists of two, the first rule is
  // valid, so these also show that a good rule isn't kept when a later one fails.
  const Case cases[] = {
      {{rule("", "a", "v", "b", "v")}, "rule without an id"},
      {{good, good}, "duplicate rule id \"ok\""},
      {{good, bad_mode}, "rule \"m\": unknown mode \"Mirror\""},
      // Check 4 before check 5: the same account with both containers empty.
      {{rule("s", "a", "", "a", "")}, "rule \"s\": source and target are the same"},
      {{rule("c", "a", "v", "b", "")}, "rule \"c\": missing container"},
      {{bad_delete}, "rule \"d\": unknown delete action \"delete\" (archive or trash)"},
      {{rule("x", "nosuch", "v", "b", "v")}, "rule \"x\": no connector \"nosuch\" in config"},
      {{rule("y", "a", "v", "vantrel", "imported")}, "rule \"y\": no connector \"vantrel\" in config"},
  };
  for (const auto& c : cases) {
    // All cases share one App. The stored list starts empty and has to be empty again after each
    // refusal, so a case can't profit from what an earlier one left.
    Error err = app.settings.SetRules(c.rules);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_TRUE(app.settings.config().rules.empty());
  }
  // Compared once after all cases: any save in between would have replaced the sealed file.
  EXPECT_EQ(ReadText(t / "config.enc"), stored);
  // The lookup error stays reachable through the wrapping; a good list is stored.
  ASSERT_FALSE(app.settings.SetRules({good}));
  EXPECT_EQ(app.settings.config().rules, std::vector<model::Rule>{good});
  EXPECT_NE(ReadText(t / "config.enc"), stored);
}

// The new list may become current in memory only after it is on disk. Otherwise the App would work
// with rules that vanish at the next start.
TEST(SetRules, AFailedSaveChangesNeitherDiskNorMemory) {
  TempDir t;
  FaultyApp f(t, 1);
  App& app = f.app();
  auto& fs = f.fs;
  ASSERT_FALSE(app.settings.WriteConfig({Account("a"), Account("b")}, {}, 0));
  std::string stored = ReadText(t / "config.enc");
  // Armed after the first WriteConfig, which has to succeed to give a file to compare with.
  // Failing the rename stops the save at the step that would put the new file in place of the old
  // one.
  fs.FailNth(FaultFileSystem::Op::Rename);
  Error err = app.settings.SetRules({RuleOf("r", "a", "b")});
  EXPECT_THAT(err, IsError(ErrInjectedFault)) << err.Message();
  EXPECT_TRUE(app.settings.config().rules.empty());
  EXPECT_EQ(ReadText(t / "config.enc"), stored);
}

// One starting state of the folder and what UseKey must make of it. The App is started after
// prepare, so a plain config.json is already in memory when the key arrives.
struct CarryCase {
  std::string name;
  std::function<void(const TempDir&)> prepare;  // files before the App starts
  std::function<void(App&)> before;             // with the App, before the key
  uint8_t key;
  std::string want_err;                    // empty: success
  std::vector<std::string> want_accounts;  // ids after the key
  bool want_saved;                         // config.enc written by this UseKey
};

TEST(UseKey, CarriesTheConfigurationOverAsItShould) {
  // Leaves a config.enc sealed under the given key, as an earlier run would. Its ASSERTs leave
  // only this lambda, not the test that calls it.
  auto seal_config = [](const TempDir& t, uint8_t key, std::string json) {
    auto st = store::Store::Open(t.path(), Key(key));
    ASSERT_TRUE(st);
    auto cfg = json::Decode<model::Config>(json);
    ASSERT_TRUE(cfg);
    ASSERT_FALSE((*st)->SaveConfig(*cfg));
  };
  const std::string one = R"({"connectors":[{"id":"one","kind":"test","label":""}]})";
  const std::string two = R"({"connectors":[{"id":"two","kind":"test","label":""}]})";
  // Decodes well and carries a setting, but has no accounts. That counts as empty, so a
  // configuration in memory replaces it despite the poll interval.
  const std::string none = R"({"connectors":[],"pollSeconds":600})";
  // The order of preference: a sealed file that opens and has accounts wins and isn't rewritten.
  // Failing that, the configuration in memory is used and saved under the new key. With an
  // unreadable sealed file and nothing in memory, UseKey reports the error.
  const CarryCase cases[] = {
      {"empty folder", [](const TempDir&) {}, nullptr, 1, "", {}, false},
      {"plain file", [&](const TempDir& t) { WriteText(t / "config.json", one); }, nullptr, 1, "", {"one"}, true},
      {"sealed file", [&](const TempDir& t) { seal_config(t, 1, one); }, nullptr, 1, "", {"one"}, false},
      {"sealed file wins over a plain one",
       [&](const TempDir& t) {
         seal_config(t, 1, one);
         WriteText(t / "config.json", two);
       },
       nullptr,
       1,
       "",
       {"one"},
       false},
      {"another key, nothing in memory",
       [&](const TempDir& t) { seal_config(t, 2, one); },
       nullptr,
       1,
       "config.enc: encrypted file failed authentication (wrong key or corrupted)",
       {},
       false},
      {"another key, a configuration in memory",
       [&](const TempDir& t) {
         // Sealed under key 2 while the case uses key 1, so this file can't be read and account
         // "two" from the plain file replaces it.
         seal_config(t, 2, one);
         WriteText(t / "config.json", two);  // read before the key
       },
       nullptr,
       1,
       "",
       {"two"},
       true},
      {"empty sealed file, a configuration in memory",
       [&](const TempDir& t) {
         seal_config(t, 1, none);
         WriteText(t / "config.json", two);
       },
       nullptr,
       1,
       "",
       {"two"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    c.prepare(t);
    TestApp ta(t.path());
    ASSERT_TRUE(ta.app);
    App& app = *ta.app;
    // Taken after the App has started, so any difference later is the work of UseKey and not of
    // starting up.
    std::string before = ReadText(t / "config.enc");
    Error err = app.settings.UseKey(Key(c.key));
    EXPECT_EQ(err.Message(), c.want_err);
    std::vector<std::string> ids;
    for (const auto& a : app.settings.config().connectors) ids.push_back(a.id);
    if (!err) {
      EXPECT_EQ(ids, c.want_accounts);
    }
    std::string after = ReadText(t / "config.enc");
    EXPECT_EQ(after != before, c.want_saved);
    if (c.want_saved) {
      // Saved under the key, and no plain copy left.
      EXPECT_FALSE(std::filesystem::exists(t / "config.json"));
      // Reads the file back through a separate store with the same key. This proves what is on
      // disk, which the App's own memory couldn't.
      auto st = store::Store::Open(t.path(), Key(c.key));
      auto loaded = (*st)->LoadConfig();
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->connectors, app.settings.config().connectors);
    }
  }
}

// Follows the reason for a missing key through its three states: no key tried yet, a key refused,
// a key in use. The same text must reach KeyState, Status and the errors of the store.
TEST(UseKey, AShortKeyIsRefusedAndExplainsTheStoreErrors) {
  TempDir t;
  TestApp ta(t.path());
  App& app = *ta.app;
  EXPECT_EQ(app.settings.KeyState(),
            std::make_pair(false, std::string("Vantrel hasn't opened passwords on this device yet")));
  Error err = app.settings.UseKey(Bytes(16, 1));
  EXPECT_EQ(err.Message(), "store key must be 32 bytes, got 16");
  EXPECT_EQ(ta.Logs(), "vn-passwords: state key unusable: store key must be 32 bytes, got 16\n");
  // The store's own error first, then why the key was refused, so a user sees the cause and not
  // just that there is no key.
  const std::string hinted = "store opened without an encryption key: store key must be 32 bytes, got 16";
  EXPECT_EQ(app.settings.KeyState(), std::make_pair(false, hinted));
  StatusResult s = app.Status(Context::Background());
  EXPECT_FALSE(s.state_ready);
  EXPECT_EQ(s.state_error, hinted);
  // Store errors carry the reason and keep their identity.
  Error save = app.settings.KeyHint(app.settings.store()->SaveState(engine::NewState()));
  // SaveState fails here because the refused key left the store without one. KeyHint adds the
  // reason to that error only; an unrelated one, such as ErrLocked below, passes through
  // unchanged.
  EXPECT_EQ(save.Message(), hinted);
  EXPECT_THAT(save, IsError(store::ErrNoKey));
  EXPECT_EQ(app.settings.KeyHint(model::ErrLocked).Message(), model::ErrLocked.Message());
  // A good key clears it.
  ASSERT_FALSE(app.settings.UseKey(Key(3)));
  EXPECT_EQ(app.settings.KeyState(), std::make_pair(true, std::string()));
  EXPECT_TRUE(app.Status(Context::Background()).state_ready);
}

// The inner scopes end one App before the next starts on the same folder, so the second can know
// the secrets only from secrets.enc.
TEST(Secrets, AreSealedAndSurviveARestart) {
  TempDir t;
  {
    TestApp ta(t.path());
    App& app = *ta.app;
    // Before the key the store behaves as a locked account.
    auto early = app.settings.secrets()->Get("bw", "clientSecret");
    ASSERT_FALSE(early);
    EXPECT_THAT(early.error(), IsError(ErrNoKeyYet));
    // The same error matches both ErrNoKeyYet and ErrLocked. Code that already handles a locked
    // account therefore handles the time before the key without a case of its own.
    EXPECT_THAT(early.error(), IsError(model::ErrLocked));
    EXPECT_THAT(app.settings.secrets()->Set("bw", "clientSecret", "x"), IsError(ErrNoKeyYet));
    EXPECT_FALSE(std::filesystem::exists(t / "secrets.enc"));

    ASSERT_FALSE(app.settings.UseKey(Key(5)));
    // With the key in use, a missing secret is reported as missing. Before the key it was reported
    // as locked, since nobody could tell yet.
    EXPECT_THAT(app.settings.secrets()->Get("bw", "clientSecret").error(), IsError(model::ErrNoSecret));
    ASSERT_FALSE(app.settings.secrets()->Set("bw", "clientSecret", "correct horse battery"));
    ASSERT_FALSE(app.settings.secrets()->Set("op", "token", "ops_tokentokentoken"));
    ASSERT_FALSE(app.settings.secrets()->Set("kp", "password", ""));
    EXPECT_EQ(*app.settings.secrets()->Get("kp", "password"), "");
    // Removing a secret that isn't there still writes the file.
    std::string before = ReadText(t / "secrets.enc");
    ASSERT_FALSE(app.settings.secrets()->Delete("nosuch", "token"));
    // The entries are the same as before, yet the bytes differ, because sealing equal contents
    // again gives a different file. The inequality thus proves that a write took place.
    EXPECT_NE(ReadText(t / "secrets.enc"), before);
    ASSERT_FALSE(app.settings.secrets()->Delete("op", "token"));
  }
  std::string raw = ReadText(t / "secrets.enc");
  EXPECT_EQ(raw.substr(0, 4), "PBE1");
  // Looks for pieces of values, a secret's name and an account prefix: the names have to be hidden
  // as well as the values.
  for (std::string_view plain : {"correct horse", "clientSecret", "bw/", "ops_"})
    EXPECT_EQ(raw.find(plain), std::string::npos) << plain;
  {
    TestApp ta(t.path());
    ASSERT_FALSE(ta.app->settings.UseKey(Key(5)));
    EXPECT_EQ(*ta.app->settings.secrets()->Get("bw", "clientSecret"), "correct horse battery");
    EXPECT_THAT(ta.app->settings.secrets()->Get("op", "token").error(), IsError(model::ErrNoSecret));
  }
}

TEST(Secrets, AFailedWriteKeepsTheOldSecrets) {
  TempDir t;
  FaultyApp f(t, 5);
  App& app = f.app();
  auto& fs = f.fs;
  ASSERT_FALSE(app.settings.secrets()->Set("a", "token", "old"));
  std::string before = ReadText(t / "secrets.enc");
  // The steps of replacing a file, each failed once. Wherever the save stops, both the value in
  // memory and the file must still be the old ones, which also gives the next round its starting
  // point.
  for (auto op : {FaultFileSystem::Op::Write, FaultFileSystem::Op::Sync, FaultFileSystem::Op::Rename}) {
    fs.FailNth(op);
    Error err = app.settings.secrets()->Set("a", "token", "new");
    EXPECT_THAT(err, IsError(ErrInjectedFault)) << err.Message();
    EXPECT_EQ(*app.settings.secrets()->Get("a", "token"), "old");
    EXPECT_EQ(ReadText(t / "secrets.enc"), before);
  }
  // A damaged file makes the next key fail to attach, and nothing is read from it.
  WriteText(t / "secrets.enc", "PBE1garbage");
  // A second App on the same folder, without the fault-injecting file system, so the error can
  // come only from the damaged contents. They start with the right mark, so it is the seal itself
  // that fails.
  TestApp other(t.path());
  Error err = other.app->settings.UseKey(Key(5));
  EXPECT_THAT(err, IsError(store::ErrBadSeal)) << err.Message();
  // The key has the right length, but a failed attach leaves the secrets as they were before any
  // key, not as an empty set. An empty set would answer ErrNoSecret.
  EXPECT_THAT(other.app->settings.secrets()->Get("a", "token").error(), IsError(ErrNoKeyYet));
}

TEST(Audit, SealsTheReadableTextsOfEntries) {
  TempDir t;
  TestApp ta(t.path());
  App& app = *ta.app;
  ASSERT_FALSE(app.settings.UseKey(Key(9)));
  engine::AuditEntry e;
  e.rule = "r1";
  e.action = "update";
  e.title = "Ba…";
  e.full_title = "Bank of Somewhere";
  e.reason = "changed in source";
  e.error = "rate limited";
  e.ok = false;
  // Changes the entry in place: the readable texts move into title_enc and detail_enc.
  app.settings.SealAuditEntry(e);
  EXPECT_EQ(e.title, "");
  EXPECT_EQ(e.full_title, "");
  EXPECT_EQ(e.reason, "");
  EXPECT_EQ(e.error, "");
  // The full title is what gets sealed, not the shortened "Ba…".
  EXPECT_EQ(*app.settings.store()->OpenText(e.title_enc), "Bank of Somewhere");
  // Reason and error share one sealed text, a JSON array with the reason first. A reader relies on
  // that order to tell them apart.
  EXPECT_EQ(*app.settings.store()->OpenText(e.detail_enc), R"(["changed in source","rate limited"])");
  // Nothing to seal: nothing set.
  engine::AuditEntry plain;
  plain.action = "link";
  app.settings.SealAuditEntry(plain);
  EXPECT_EQ(plain.title_enc, "");
  EXPECT_EQ(plain.detail_enc, "");
}

TEST(Audit, OldLinesAreSealedWhenTheKeyArrives) {
  TempDir t;
  // The space before "rule" is deliberate. Decoding and encoding the line again would drop it, so
  // the exact comparison below detects a line that was rewritten without need.
  const std::string untouched = R"({"time":"2025-01-01T00:00:00Z", "rule":"r1","action":"link","ok":true})";
  // Two lines with texts to seal, one with none, then three that can't be read as entries: a bad
  // time, JSON that is a string and not an object, and a line cut off in the middle.
  const std::vector<std::string> lines = {
      R"({"time":"2025-01-01T00:00:00Z","rule":"r1","action":"create","title":"Bank","ok":true})",
      R"({"time":"2025-01-01T00:00:00Z","rule":"r1","action":"trash","reason":"gone","ok":false,"error":"x","later":[1]})",
      untouched,
      R"({"time":"not a time","title":"Bank"})",
      R"("title")",
      R"({"title":)",
  };
  std::string log;
  for (const auto& l : lines) log += l + "\n";
  WriteText(t / "audit.log", log);
  TestApp ta(t.path());
  // The log is written before the App starts, and nothing but this call asks for the sealing.
  ASSERT_FALSE(ta.app->settings.UseKey(Key(9)));
  std::vector<std::string> got;
  std::istringstream in(ReadText(t / "audit.log"));
  for (std::string l; std::getline(in, l);) got.push_back(l);
  // Every line must survive, readable or not. The check is fatal because the lines are compared by
  // index below.
  ASSERT_EQ(got.size(), lines.size());
  // A plain title is dropped (old lines have no full title to seal).
  EXPECT_EQ(got[0], R"({"time":"2025-01-01T00:00:00Z","rule":"r1","action":"create","ok":true})");
  json::Value second = ParseOrNull(got[1]);
  EXPECT_TRUE(At(second, "reason").is_null());
  EXPECT_TRUE(At(second, "error").is_null());
  EXPECT_EQ(*ta.app->settings.store()->OpenText(At(second, "detailEnc").AsString()), R"(["gone","x"])");
  EXPECT_EQ(Compact(At(second, "later")), "[1]");  // members of other builds are kept
  EXPECT_EQ(got[2], untouched);                    // byte for byte
  // Indexes 3 to 5, the unreadable lines, are kept as they were. One bad line stops neither the
  // sealing of the others nor UseKey, and it isn't logged.
  for (size_t i = 3; i < lines.size(); i++) EXPECT_EQ(got[i], lines[i]);
  EXPECT_EQ(ta.Logs(), "");
  for (std::string_view plain : {"Bank", "gone"}) {
    std::string raw = ReadText(t / "audit.log");
    // Only the lines that could not be read keep their text.
    EXPECT_EQ(raw.find(std::string("\"reason\":\"") + std::string(plain)), std::string::npos);
  }
}

}  // namespace
}  // namespace vn::pw::service::testing
