// The updater against a loopback HTTPS server: channels, quiet reminders and their one
// notification, showing at once when a window is active, the end of a run, and installs that
// replace a copy of the program folder only with a verified archive.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "base/crypto/crypto.h"
#include "runtime/scheduler.h"
#include "support/as_nobody.h"
#include "support/temp_dir.h"
#include "update/updater.h"
#include "update_helpers.h"

namespace vn::app {
namespace {

using testing::MakeZip;
using testing::Sign;

// Records what the updater shows; answers an offer as told.
class RecordingDriver final : public UpdateUserDriver {
 public:
  // One line of text per call, in call order, so a test can compare a whole run with a list.
  std::vector<std::string> shown;
  std::optional<bool> answer;  // none: leave the offer open
  std::function<void(bool)> pending;
  void ShowUpdateFound(const FeedItem& item, std::function<void(bool)> reply) override {
    // Recorded before the reply, because the reply is called from inside this method and may lead
    // to further calls that add their own lines.
    shown.push_back("found " + item.version);
    if (answer) {
      reply(*answer);
    } else {
      pending = std::move(reply);
    }
  }
  void ShowUpToDate(const std::string& running) override { shown.push_back("up to date " + running); }
  void ShowError(const std::string& message) override { shown.push_back("error " + message); }
  void ShowCannotInstall(const std::string& folder, const std::string&) override {
    shown.push_back("cannot " + folder);
  }
  void ShowInstalling(const std::string& version) override { shown.push_back("installing " + version); }
  void Dismiss() override { shown.push_back("dismissed"); }
};

// Turns the main executor and Qt's event loop on the calling thread until `done` holds, and
// returns false after 30 seconds. Results from other threads reach the updater only while this
// runs, so tests wait with it instead of sleeping. The predicate is tested first, so a condition
// that already holds returns without turning anything.
template <class Pred>
bool Pump(Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MainExecutor::Shared()->RunPending();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(RealFS().MkdirAll(program, 0755));
    ASSERT_FALSE(WriteFileAtomic(RealFS(), program + "/vantrel-app", AsBytes("old program"), 0755));
    // The default feed: 1.1 for everyone and 1.2 for beta only, so the version found tells which
    // channels were allowed.
    Feed({{"1.1", "", "/Vantrel-1.1.zip"}, {"1.2", "beta", "/Vantrel-1.2.zip"}});
  }
  struct Entry {
    std::string version, channel, path;
  };
  // Publishes a signed archive per entry and the feed listing them.
  void Feed(const std::vector<Entry>& entries) {
    std::string items;
    for (const Entry& e : entries) {
      // The program's content names its version, so Program() shows which archive was installed.
      const std::string zip = MakeZip(tmp.path(), {{"vantrel-app", "program " + e.version, 0755}});
      server.Put(e.path, zip);
      if (!items.empty()) items += ",";
      // The channel is written even when empty, and an empty one counts as no channel: 1.1 is
      // found with beta turned off.
      items += R"({"version":")" + e.version + R"(","channel":")" + e.channel + R"(","url":")" + server.Url(e.path) +
               R"(","length":)" + std::to_string(zip.size()) + R"(,"signature":")" + Sign(priv, zip) + R"("})";
    }
    // Published after its archives, so the feed never lists one that the server does not have yet.
    server.Put("/feed.json", R"({"items":[)" + items + "]}");
  }
  // With the build's key text; none: the key of the test's signatures.
  std::unique_ptr<Updater> Make(std::optional<std::string> key = std::nullopt) {
    // Only nullopt selects the default. An empty string is a key text like any other and is passed
    // on, which is how the test of a missing key works.
    const std::string key_text = key.value_or(Base64Encode(crypto::Ed25519Public(priv)));
    Updater::Deps d;
    d.exec = MainExecutor::Shared();
    // Time in this scheduler moves only when a test calls Advance, so timed checks and delays do
    // not depend on the real clock.
    d.scheduler = scheduler;
    d.settings = settings;
    d.log = std::make_shared<MemoryLogSink>();
    d.info = {{std::string(info_key::kUpdateFeed), server.Url("/feed.json")},
              {std::string(info_key::kSigningKey), key_text},
              {std::string(info_key::kShortVersion), "1.0"},
              {std::string(info_key::kProductPage), "https://vantrel.example"}};
    d.installDir = program;
    d.caPem = server.CaPem();
    d.driver = driver;
    // Asked at the time of the check, so a test can change `focused` after the updater is built.
    // This and the callbacks below capture the fixture, so the updater must not outlive it.
    d.immediateFocus = [this] { return focused; };
    d.makeRegular = [this] { policy.push_back("regular"); };
    d.makeAccessory = [this] { policy.push_back("accessory"); };
    d.notify = [this](const std::string& id, const std::string& title, const std::string& body) {
      notes.push_back(id + "|" + title + "|" + body);
    };
    d.relaunch = [this] {
      // Copies the setting as it stands at the relaunch. The value is there only if willRelaunch,
      // which writes it, ran first.
      relaunched_with = settings->Text(AppSettings::kRelaunchWindow);
      ++relaunches;
    };
    auto u = std::make_unique<Updater>(std::move(d));
    u->willRelaunch = [this] { settings->SetText(AppSettings::kRelaunchWindow, "settings:general"); };
    u->Start();
    return u;
  }
  std::string Program() { return std::string(AsChars(RealFS().ReadFile(program + "/vantrel-app", 100).value())); }

  // Declared first because `program` and `settings` are built from its path; it is also destroyed
  // last, after everything that uses the folder.
  vn::testing::TempDir tmp{"updater"};
  std::string program = tmp.path() + "/Vantrel";
  testing::StaticHttpsServer server;
  crypto::Ed25519PrivateKey priv = crypto::Ed25519Generate();
  std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(tmp.path());
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(*MainExecutor::Shared());
  std::shared_ptr<RecordingDriver> driver = std::make_shared<RecordingDriver>();
  bool focused = false;
  std::vector<std::string> policy, notes;
  std::optional<std::string> relaunched_with;
  int relaunches = 0;
};

TEST_F(UpdaterTest, QuietReminderThenBeta) {
  auto u = Make();
  ASSERT_NE(u->controller(), nullptr);
  EXPECT_TRUE(u->automaticChecks.get());
  u->controller()->CheckInBackground();
  ASSERT_TRUE(Pump([&] { return u->pendingVersion.get().has_value(); }));
  EXPECT_EQ(u->pendingVersion.get(), "1.1");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "update-1.1|Vantrel 1.1 is available|Choose “Update to 1.1…” in the Vantrel menu to install it.");
  // With no window in focus, the background check leaves the driver alone and reports through the
  // notification and `pendingVersion`.
  EXPECT_TRUE(driver->shown.empty());
  EXPECT_TRUE(policy.empty());

  // The same version again: no second notification.
  u->controller()->CheckInBackground();
  // Both conditions are needed. The server counts a request when it arrives, before the updater
  // has handled the answer; canCheckNow() shows that the run is over, so the count of
  // notifications below is final.
  ASSERT_TRUE(Pump([&] { return server.Hits("/feed.json") == 2 && u->controller()->canCheckNow(); }));
  EXPECT_EQ(notes.size(), 1u);

  // The beta channel: a check at once, which finds 1.2.
  u->SetBetaUpdates(true);
  EXPECT_TRUE(settings->Bool(AppSettings::kBetaUpdates));
  EXPECT_EQ(u->AllowedChannels(), std::vector<std::string>{"beta"});
  // Nothing here calls for a check: SetBetaUpdates started it. 1.2 has not been announced before,
  // so it brings the second notification.
  ASSERT_TRUE(Pump([&] { return u->pendingVersion.get() == std::optional<std::string>("1.2"); }));
  EXPECT_EQ(notes.size(), 2u);
  // Turning it off starts no check.
  const int hits = server.Hits("/feed.json");
  u->SetBetaUpdates(false);
  EXPECT_TRUE(u->AllowedChannels().empty());
  // There is no event to wait for when nothing should happen, so one turn runs whatever the call
  // may have queued before the hits are compared.
  MainExecutor::Shared()->RunPending();
  EXPECT_EQ(server.Hits("/feed.json"), hits);
}

TEST_F(UpdaterTest, ChecksOnTheSchedule) {
  auto u = Make();
  // The first check has a delay of its own after the start; kCheckInterval, used below, spaces the
  // later ones.
  scheduler->Advance(UpdateController::kFirstCheck);
  ASSERT_TRUE(Pump([&] { return u->pendingVersion.get().has_value(); }));
  scheduler->Advance(UpdateController::kCheckInterval);
  ASSERT_TRUE(Pump([&] { return server.Hits("/feed.json") >= 2; }));
  u->SetAutomaticChecks(false);
  EXPECT_FALSE(u->automaticChecks.get());
  // Long enough for three more checks if the timer were still running, yet the count has to stay
  // at two.
  scheduler->Advance(UpdateController::kCheckInterval * 3);
  MainExecutor::Shared()->RunPending();
  EXPECT_LE(server.Hits("/feed.json"), 2);
}

TEST_F(UpdaterTest, ImmediateFocusShowsItAtOnce) {
  focused = true;
  auto u = Make();
  u->controller()->CheckInBackground();
  ASSERT_TRUE(Pump([&] { return !driver->shown.empty(); }));
  EXPECT_EQ(driver->shown, std::vector<std::string>{"found 1.1"});
  EXPECT_EQ(policy, std::vector<std::string>{"regular"});
  EXPECT_TRUE(notes.empty());
  // The pending version belongs to the quiet reminder; an update shown at once leaves it unset.
  EXPECT_FALSE(u->pendingVersion.get().has_value());
}

TEST_F(UpdaterTest, EndOfRunGoesBackToTheTrayUnlessAWindowIsVisible) {
  // Replaces the feed from SetUp with a valid one that has no items, so the check ends as up to
  // date and not as an error.
  Feed({});
  auto u = Make();
  bool window = false;
  u->windowVisible = [&] { return window; };
  u->controller()->CheckByUser();
  ASSERT_TRUE(Pump([&] { return !driver->shown.empty(); }));
  EXPECT_EQ(driver->shown, std::vector<std::string>{"up to date 1.0"});
  // Tests the delay from both sides: nothing happens at 499 ms, and one more millisecond reaches
  // the 500 at which the application goes back to the tray.
  scheduler->Advance(std::chrono::milliseconds(499));
  EXPECT_TRUE(policy.empty());
  scheduler->Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(policy, std::vector<std::string>{"accessory"});

  // The callback captured this by reference, so the same updater now sees a visible window.
  window = true;
  u->controller()->CheckByUser();
  ASSERT_TRUE(Pump([&] { return driver->shown.size() == 2; }));
  scheduler->Advance(std::chrono::seconds(1));
  // Still the single entry from the first run: a full second is well past the delay, and the
  // second run added nothing.
  EXPECT_EQ(policy, std::vector<std::string>{"accessory"});
}

TEST_F(UpdaterTest, InstallsAVerifiedArchiveAndRelaunches) {
  // Accepts the offer as soon as it is shown, so the check runs straight on into the install.
  driver->answer = true;
  auto u = Make();
  u->controller()->CheckByUser();
  ASSERT_TRUE(Pump([&] { return relaunches == 1; }));
  EXPECT_EQ(Program(), "program 1.1");
  EXPECT_EQ(relaunched_with, "settings:general");  // saved before the relauncher ran
  // The new folder has moved into place and the old one, moved aside for the swap, has been
  // removed.
  EXPECT_FALSE(RealFS().Lstat(program + ".update").has_value());
  EXPECT_FALSE(RealFS().Lstat(program + ".old").has_value());
  EXPECT_EQ(driver->shown, (std::vector<std::string>{"found 1.1", "installing 1.1", "dismissed"}));
}

TEST_F(UpdaterTest, RefusesBadArchives) {
  struct Row {
    const char* name;
    std::function<void()> publish;
  };
  // Takes the served bytes, the signed bytes and the stated length separately, so a row can break
  // one of them and keep the others right. Each call overwrites the same two paths, so the next
  // check sees only the current row.
  auto publish = [&](const std::string& zip, const std::string& signed_bytes, int64_t length) {
    server.Put("/bad.zip", zip);
    server.Put("/feed.json", R"({"items":[{"version":"1.1","url":")" + server.Url("/bad.zip") + R"(","length":)" +
                                 std::to_string(length) + R"(,"signature":")" + Sign(priv, signed_bytes) + R"("}]})");
  };
  const Row rows[] = {
      {"a tampered archive",
       [&] {
         std::string zip = MakeZip(tmp.path(), {{"vantrel-app", "evil", 0755}});
         // Copied before the change, so the signature is for the good bytes. The flipped bit
         // leaves the size alone, and the length still matches.
         std::string good = zip;
         zip[zip.size() / 3] ^= 0x20;
         publish(zip, good, static_cast<int64_t>(zip.size()));
       }},
      {"a length other than the feed's",
       [&] {
         std::string zip = MakeZip(tmp.path(), {{"vantrel-app", "evil", 0755}});
         // The signature fits the served bytes; only the length in the feed is one too low.
         publish(zip, zip, static_cast<int64_t>(zip.size()) - 1);
       }},
      {"a signed archive with ../x",
       [&] {
         // Signature and length are right here, so the refusal has to come from unpacking. The
         // first member is acceptable on its own, but must not be installed without the second.
         std::string zip = MakeZip(tmp.path(), {{"vantrel-app", "evil", 0755}, {"../x", "evil", 0644}});
         publish(zip, zip, static_cast<int64_t>(zip.size()));
       }},
      {"a signed archive with a link",
       [&] {
         std::string zip = MakeZip(tmp.path(), {{"vantrel-app", "/bin/sh", 0777, true}});
         publish(zip, zip, static_cast<int64_t>(zip.size()));
       }},
  };
  driver->answer = true;
  // One updater serves all rows, so a refused archive must also leave it able to run the next
  // check.
  auto u = Make();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.publish();
    // Without this, the error of the previous row would satisfy the wait below at once.
    driver->shown.clear();
    u->controller()->CheckByUser();
    // Waits on the last entry, because "found" is shown first and the error comes only after the
    // download.
    ASSERT_TRUE(Pump([&] { return !driver->shown.empty() && driver->shown.back().starts_with("error"); }));
    EXPECT_EQ(Program(), "old program");
    EXPECT_EQ(relaunches, 0);
    EXPECT_FALSE(RealFS().Lstat(tmp.path() + "/x").has_value());
    EXPECT_FALSE(RealFS().Lstat(program + ".update").has_value());
  }
}

TEST_F(UpdaterTest, NoControllerWithoutAGoodKeyOrAnHttpsFeed) {
  // Half of a 32-byte key. The temporary key lives until the end of the statement, long enough to
  // be encoded.
  const std::string short_key = Base64Encode(ByteView(crypto::Ed25519Public(priv).data(), 16));
  for (const std::string& key : {std::string(), std::string(" "), short_key, std::string("!!!!")}) {
    auto u = Make(key);
    EXPECT_EQ(u->controller(), nullptr) << key;
    u->SetAutomaticChecks(true);
    // Without a controller there is nothing to schedule, so the switch stays off even when it is
    // asked to turn on.
    EXPECT_FALSE(u->automaticChecks.get());
    u->SetBetaUpdates(true);  // only the mirror and the setting
    EXPECT_TRUE(u->betaUpdates.get());
  }
  // Built by hand because Make() always gives an HTTPS feed. The key is a good one, so the plain
  // HTTP address is the only reason for having no controller.
  Updater::Deps d;
  d.exec = MainExecutor::Shared();
  d.scheduler = scheduler;
  d.settings = settings;
  d.log = std::make_shared<MemoryLogSink>();
  d.info = {{std::string(info_key::kUpdateFeed), "http://127.0.0.1:1/feed.json"},
            {std::string(info_key::kSigningKey), Base64Encode(crypto::Ed25519Public(priv))},
            {std::string(info_key::kShortVersion), "1.0"}};
  Updater plain(std::move(d));
  plain.Start();
  EXPECT_EQ(plain.controller(), nullptr);
}

TEST_F(UpdaterTest, AProgramFolderItCannotWrite) {
  // Root writes anywhere: the test runs again as nobody.
  if (::geteuid() == 0) return vn::testing::RunAsNobody("UpdaterTest.AProgramFolderItCannotWrite");
  driver->answer = true;
  auto u = Make();
  // It is the parent that is locked, not the program folder: the new version is unpacked beside
  // the program folder and swapped in by rename, and both need write access to the parent. This
  // comes after Make(), once the fixture has written its own files.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0555), 0);
  u->controller()->CheckByUser();
  // The offer is the first entry, so the outcome of the install is there only from the second on.
  ASSERT_TRUE(Pump([&] { return driver->shown.size() >= 2; }));
  ::chmod(tmp.path().c_str(), 0755);
  EXPECT_EQ(driver->shown.back(), "cannot " + program);
  EXPECT_EQ(Program(), "old program");
}

TEST_F(UpdaterTest, FeedsThatAreNotFeeds) {
  auto u = Make();
  // The second body is 2 MiB of opening braces, both large and deeply nested; it has to end in an
  // error shown to the user, just as the short HTML page does.
  for (const std::string& body : {std::string("<html>oops</html>"), std::string(2 << 20, '{')}) {
    server.Put("/feed.json", body);
    driver->shown.clear();
    u->controller()->CheckByUser();
    ASSERT_TRUE(Pump([&] { return !driver->shown.empty(); }));
    // The first entry has to be the error: a feed that cannot be read must not pass for being up
    // to date.
    EXPECT_TRUE(driver->shown[0].starts_with("error")) << driver->shown[0];
  }
}

}  // namespace
}  // namespace vn::app
