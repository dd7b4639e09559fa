/*
 * Runs the SDK connector against a fake 1Password account and checks results, exact error texts
 * and the number of requests spent. A Rig wires the connector, the secret store and the fake to
 * one fixed clock, so session expiry, back-off and cache age move only when a test advances or
 * sets it. Tests seed the fake, call the connector, then compare Spent, Log or Batches with the
 * expected traffic. Parameterised suites repeat their tests in process and over the bridge, while
 * configuration and error mapping are tested once. The final test drives the connector through the
 * planner and apply until nothing is left to change.
 */
#include "pw/connector/onepassword/connector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "pw/connector/onepassword/sdk_mapping.h"
#include "pw/engine/apply.h"
#include "pw/engine/planner.h"
#include "pw/engine/state.h"
#include "pw/registry/registry.h"
#include "support/error_matchers.h"
#include "testing/pw/fakeop.h"
#include "testing/pw/fakeop_relay.h"
#include "testing/pw/testconn.h"

namespace vn::pw::onepassword {
namespace {

using vn::testing::IsError;

using namespace std::chrono_literals;
using model::ErrLocked;
using model::ErrNeedsUser;
using model::ErrNotFound;
using model::ErrNotInstalled;
using model::ErrRateLimited;
using model::ErrReadOnly;
using testing::FakeOnePassword;
using testing::OpCall;

constexpr int64_t kStart = 1767225600;  // 2026-01-01T00:00:00Z

using vn::pw::testing::SDKField;

// Leaves the id empty. Tests that need one take it from the copy Put returns, or from the ref of a
// listed item.
sdk::Item Login(std::string vault, std::string title, std::string user = "alice", std::string pass = "s3cret!") {
  sdk::Item i;
  i.vault_id = std::move(vault);
  i.title = std::move(title);
  i.category = "Login";
  i.fields = {SDKField("username", "username", "Text", std::move(user)),
              SDKField("password", "password", "Concealed", std::move(pass))};
  i.websites = {{"https://example.com", "website", "AnywhereOnWebsite"}};
  i.version = 1;
  return i;
}

// How the connector reaches the fake account: in process, or through the real bridge program
// and a stand-in of the SDK's JavaScript package (testing/pw/fakeop_relay.h), so the JSON that
// crosses the bridge's pipes is the SDK's own.
enum class Road { InProcess, Bridge };
// GoogleTest appends this to the test name, and needs each suffix to be unique, non-empty and
// alphanumeric.
std::string RoadName(const ::testing::TestParamInfo<Road>& info) {
  return info.param == Road::InProcess ? "InProcess" : "Bridge";
}

// The SDK connector with the fake account behind it, both on one clock.
struct Rig {
  // Members are destroyed in reverse order of declaration, so conn is released before the relay,
  // fake and clock that it reaches through its factory and callbacks. Keep the clock first.
  FixedClock clock{Time::FromUnix(kStart)};
  std::shared_ptr<FakeOnePassword> fake;
  std::unique_ptr<testing::FakeOnePasswordRelay> relay;
  std::shared_ptr<model::MemSecrets> secrets = std::make_shared<model::MemSecrets>();
  std::shared_ptr<Connector> conn;
  // Read by the app-check callback at the time of the call, so a test can change it after the Rig
  // is built.
  bool app = true;
  Context ctx;

  // By default the connector is a service account with a token in its store. The account name is
  // set for either kind of auth, though only desktop auth requires it.
  explicit Rig(Road road, std::string_view auth = kAuthServiceAccount, bool token = true) {
    // This lambda and the ones below capture this, so a Rig has to stay where it was built; a
    // moved copy would leave them reading the old object.
    fake = std::make_shared<FakeOnePassword>([this] { return clock.Now(); });
    fake->AddVault("v1", "Personal");
    fake->AddVault("v2", "Shared");
    if (token) {
      // An Error tests true when it holds a failure, so EXPECT_FALSE on a bare Error means
      // success. Results such as the one from List are the opposite and test true on success. The
      // token is filed under the same id as cfg.id below.
      EXPECT_FALSE(secrets->Set("op", "token", "ops_abcdefgh"));
    }
    model::ConnectorConfig cfg;
    cfg.id = "op";
    cfg.kind = "1password";
    cfg.op_auth = std::string(auth);
    cfg.op_account = "me@example.com";
    auto c = Connector::New(cfg, secrets);
    // GoogleTest's ASSERT macros return from the enclosing function and cannot be used in a
    // constructor, hence EXPECT.
    EXPECT_TRUE(c) << c.error().Message();
    conn = *c;
    // Both roads end at the same fake, so faults, logs and latency set on it apply whichever one
    // is in use. The factory has to be in place before the first call that opens a client.
    if (road == Road::Bridge) {
      relay = std::make_unique<testing::FakeOnePasswordRelay>(fake);
      conn->SetClientFactory(relay->Factory());
    } else {
      conn->SetClientFactory(fake->Factory());
    }
    conn->SetClock([this] { return clock.Now(); });
    conn->SetAppCheck([this] { return app; });
  }

  void Advance(std::chrono::nanoseconds d) { clock.Advance(d); }
  // Requests the connector counted since the last call.
  int64_t Spent() {
    // Requests() is a running total, and reading it here moves the baseline. A bare r.Spent()
    // therefore discards set-up traffic: after a listing that cost 5, the next call returns 0
    // unless more requests were made.
    int64_t n = conn->Requests() - seen;
    seen = conn->Requests();
    return n;
  }
  int64_t seen = 0;
};

// The two kinds of auth have opposite needs: desktop requires an account and works without a
// secret store, a service account requires the store and ignores a missing account. The auth name
// is matched with its case, so "Desktop" is refused just like an empty one.
TEST(OnePasswordNew, ChecksTheConfiguration) {
  struct Case {
    std::string auth, account;
    bool secrets;
    std::string err;  // empty: built
  };
  const Case cases[] = {
      {"desktop", "me@example.com", false, ""},
      {"desktop", "", true, "1password: desktop auth needs opAccount (account name or UUID)"},
      {"service-account", "", true, ""},
      {"service-account", "x", false, "1password: service-account auth needs a secret store"},
      {"", "x", true, "1password: opAuth must be \"desktop\" or \"service-account\""},
      {"Desktop", "x", true, "1password: opAuth must be \"desktop\" or \"service-account\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.auth + "/" + c.account);
    model::ConnectorConfig cfg;
    cfg.id = "op";
    cfg.op_auth = c.auth;
    cfg.op_account = c.account;
    auto conn = Connector::New(cfg, c.secrets ? std::make_shared<model::MemSecrets>() : nullptr);
    if (c.err.empty()) {
      ASSERT_TRUE(conn) << conn.error().Message();
      EXPECT_EQ((*conn)->ID(), "op");
      // Building the connector contacts nothing, so the counter starts at zero.
      EXPECT_EQ((*conn)->Requests(), 0);
    } else {
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().Message(), c.err);
    }
  }
}

TEST(OnePasswordNew, RegisteredAsKind1Password) {
  registry::ScopedKinds scope({"1password"});
  RegisterOnePassword();
  model::ConnectorConfig cfg;
  cfg.id = "work";
  cfg.kind = "1password";
  cfg.op_auth = "desktop";
  // A null store is enough because desktop auth needs none. The failure comes back with the
  // connector's id in front of the connector's own message.
  auto c = registry::Open(cfg, nullptr);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "connector \"work\": 1password: desktop auth needs opAccount (account name or UUID)");
  cfg.op_account = "me";
  c = registry::Open(cfg, nullptr);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ((*c)->Kind(), "1password");
  EXPECT_EQ(model::MetaOf(**c), model::kMetaTags);
  EXPECT_EQ(model::RemovalsOf(**c, "any"), model::kRemovalArchive);
  // Open hands back a general connector, so the optional abilities are looked up by cast. Dropping
  // one of these base classes would still compile for callers that cast, and only fail at run
  // time.
  EXPECT_NE(dynamic_cast<model::UnlockConnector*>(c->get()), nullptr);
  EXPECT_NE(dynamic_cast<model::RequestCounter*>(c->get()), nullptr);
}

// Holds no state of its own: each test builds a fresh Rig, so no session, cache or back-off
// carries over from another test.
class OnePasswordGates : public ::testing::TestWithParam<Road> {};
INSTANTIATE_TEST_SUITE_P(Roads, OnePasswordGates, ::testing::Values(Road::InProcess, Road::Bridge), RoadName);

// Status reports a closed desktop session but does not open it; that takes Unlock. A service
// account differs, as its Status opens the client by itself.
TEST_P(OnePasswordGates, DesktopSessionLasts540Seconds) {
  Rig r(GetParam(), kAuthDesktop);
  Error err = r.conn->Status(r.ctx);
  EXPECT_THAT(err, IsError(ErrNeedsUser)) << err.Message();
  EXPECT_EQ(err.Message(), "1password: desktop session not authorised: " + std::string(ErrNeedsUser.text()));
  // Every gated operation is refused while the session is closed, with no request.
  EXPECT_THAT(r.conn->Containers(r.ctx).error(), IsError(ErrNeedsUser));
  EXPECT_THAT(r.conn->List(r.ctx, "v1").error(), IsError(ErrNeedsUser));
  EXPECT_TRUE(r.fake->Log().empty());

  ASSERT_FALSE(r.conn->Unlock(r.ctx));
  // Unlock opens the client and then lists the vaults; that listing is the one request counted
  // below.
  EXPECT_EQ(r.fake->Log(), (std::vector<std::string>{"Open desktop", "ListVaults"}));
  EXPECT_EQ(r.fake->OpenedWith().desktop->account_name, "me@example.com");
  EXPECT_EQ(r.Spent(), 1);  // opening is not a request

  // The limit is inclusive: exactly 540 s after the unlock the session is still open, and one
  // nanosecond more closes it.
  r.Advance(540s);
  EXPECT_FALSE(r.conn->Status(r.ctx));
  r.Advance(1ns);
  EXPECT_THAT(r.conn->Status(r.ctx), IsError(ErrNeedsUser));

  // A successful call keeps the session open for another 540 s from its time.
  ASSERT_FALSE(r.conn->Unlock(r.ctx));
  // The call at 300 s restarts the window. The check after another 540 s falls 840 s after the
  // unlock, which the first window could not cover.
  r.Advance(300s);
  ASSERT_TRUE(r.conn->Containers(r.ctx));
  r.Advance(540s);
  EXPECT_FALSE(r.conn->Status(r.ctx));
  // An answer that needs the user closes it at once.
  r.fake->FailOn(OpCall::ListVaults, 0, FakeOnePassword::DesktopSessionError("gone"));
  EXPECT_THAT(r.conn->Containers(r.ctx).error(), IsError(ErrNeedsUser));
  EXPECT_THAT(r.conn->Status(r.ctx), IsError(ErrNeedsUser));
  // The second unlock, the successful vault listing and the failed one make three. A request that
  // fails still counts, and a refused Status costs nothing.
  EXPECT_EQ(r.Spent(), 3);
}

// A refusal or timeout during approval is reported under "connect", because opening the client
// fails before any vault is listed.
TEST_P(OnePasswordGates, DesktopApproval) {
  Rig r(GetParam(), kAuthDesktop);
  r.fake->SetApproval(testing::Approval::Denied);
  Error err = r.conn->Unlock(r.ctx);
  EXPECT_THAT(err, IsError(ErrNeedsUser)) << err.Message();
  EXPECT_EQ(err.Message(), "1password: connect: " + std::string(ErrNeedsUser.text()));

  // A pending approval waits as long as the caller lets it.
  r.fake->SetApproval(testing::Approval::Pending);
  // The rig's clock stands still here, so these 30 ms are real time, as is the sleep in the thread
  // below.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  err = r.conn->Unlock(ctx);
  EXPECT_THAT(err, IsError(ErrDeadlineExceeded)) << err.Message();
  EXPECT_EQ(err.Message(), "1password: connect: context deadline exceeded");

  // Approval is still pending when Unlock starts, so the call has to wait until this thread grants
  // it about 20 ms later.
  std::thread approve([&] {
    std::this_thread::sleep_for(20ms);
    r.fake->SetApproval(testing::Approval::Granted);
  });
  err = r.conn->Unlock(r.ctx);
  // Joined before the checks: the lambda uses r by reference, and destroying a std::thread that is
  // still joinable terminates the program.
  approve.join();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_FALSE(r.conn->Status(r.ctx));
  // Only the last unlock reached the vault listing; the denied and the timed-out attempts stopped
  // at connect and cost nothing.
  EXPECT_EQ(r.Spent(), 1);
}

TEST_P(OnePasswordGates, AppMissingGivesTheInstallSentenceWithoutARequest) {
  Rig r(GetParam(), kAuthDesktop);
  r.app = false;
  Error err = r.conn->Status(r.ctx);
  EXPECT_THAT(err, IsError(ErrNotInstalled)) << err.Message();
  EXPECT_EQ(err.Message(),
            "1Password app not found. Install it from https://1password.com/downloads/mac, sign in, and turn on "
            "Settings › Developer › Integrate with other apps: " +
                std::string(ErrNotInstalled.text()));
  EXPECT_TRUE(r.fake->Log().empty());
}

TEST_P(OnePasswordGates, ServiceAccountWithoutToken) {
  Rig r(GetParam(), kAuthServiceAccount, /*token=*/false);
  // The three calls give the same sentence, with no operation name in it, since they fail at the
  // same gate before any client is opened.
  const std::string want = "1password: service-account token not available: " + std::string(ErrLocked.text());
  Error err = r.conn->Status(r.ctx);
  EXPECT_THAT(err, IsError(ErrLocked));
  EXPECT_EQ(err.Message(), want);
  EXPECT_EQ(r.conn->List(r.ctx, "v1").error().Message(), want);
  EXPECT_EQ(r.conn->Unlock(r.ctx).Message(), want);
  EXPECT_TRUE(r.fake->Log().empty());

  // Once there is a token the service account opens with it, on Status.
  ASSERT_FALSE(r.secrets->Set("op", "token", "ops_tokentext"));
  // The connector was built before this token existed, so the store must be read when the client
  // is opened and not in New.
  EXPECT_FALSE(r.conn->Status(r.ctx));
  EXPECT_EQ(r.fake->OpenedWith().token, "ops_tokentext");
  EXPECT_EQ(r.fake->OpenedWith().integration_name, "Vantrel");
  EXPECT_EQ(r.fake->OpenedWith().integration_version, "v0");
  EXPECT_EQ(r.Spent(), 0);
}

TEST_P(OnePasswordGates, RateLimitLadder) {
  Rig r(GetParam());
  // Time takes nanoseconds since 1970 and a UTC offset in seconds. The product is about 1.77e18,
  // which fits int64_t.
  r.clock.Set(Time{kStart * 1'000'000'000, 3600});  // shown at +01:00
  ASSERT_FALSE(r.conn->Status(r.ctx));
  // A count of 0 makes each ListVaults call fail until ClearFaults. A positive count picks one
  // call by its number, counted from the fake's start and not from this line.
  r.fake->FailOn(OpCall::ListVaults, 0, FakeOnePassword::RateLimitError("slow down"));
  // Each refusal in a row doubles the wait, starting at 60 s. Doubling 1920 would give 3840, so
  // the cap of 3600 applies and then holds.
  const int64_t ladder[] = {60, 120, 240, 480, 960, 1920, 3600, 3600};
  for (int64_t secs : ladder) {
    SCOPED_TRACE(secs);
    auto c = r.conn->Containers(r.ctx);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Message(), "1password: list vaults: " + std::string(ErrRateLimited.text()));
    EXPECT_EQ(r.Spent(), 1);
    // Stops one nanosecond short of the end, where calls are still blocked. The last nanosecond at
    // the foot of the loop lands on the end itself, where the next pass may send a request and
    // climbs a rung.
    r.Advance(std::chrono::seconds(secs) - 1ns);
    // Blocked: every gated operation, Status and Unlock, without a request.
    Error blocked = r.conn->Status(r.ctx);
    EXPECT_THAT(blocked, IsError(ErrRateLimited));
    // The waits add up to 10980 s, a little over three hours from 01:00, so the end stays on this
    // date throughout.
    EXPECT_TRUE(blocked.Message().starts_with("1password: backing off until 2026-01-01T")) << blocked.Message();
    EXPECT_THAT(r.conn->Unlock(r.ctx), IsError(ErrRateLimited));
    EXPECT_THAT(r.conn->List(r.ctx, "v1").error(), IsError(ErrRateLimited));
    EXPECT_THAT(r.conn->Archive(r.ctx, {"op", "v1", "x"}), IsError(ErrRateLimited));
    EXPECT_EQ(r.Spent(), 0);
    r.Advance(1ns);
  }
  // The first block's end, written to the second with the clock's offset.
  Rig first(GetParam());
  // Starting half a second past 01:00:00 puts the end at 01:01:00.5, and the message is expected
  // to leave the fraction out.
  first.clock.Set(Time{kStart * 1'000'000'000 + 500'000'000, 3600});
  first.fake->FailOn(OpCall::ListVaults, 0, FakeOnePassword::RateLimitError());
  EXPECT_FALSE(first.conn->Containers(first.ctx));
  EXPECT_EQ(first.conn->Status(first.ctx).Message(),
            "1password: backing off until 2026-01-01T01:01:00+01:00: " + std::string(ErrRateLimited.text()));

  // One success resets the ladder.
  r.fake->ClearFaults();
  // The clock stands exactly at the end of the last block, so this call goes through. The next
  // refusal then waits 60 s again instead of 3600.
  ASSERT_TRUE(r.conn->Containers(r.ctx));
  r.fake->FailOn(OpCall::ListVaults, 0, FakeOnePassword::RateLimitError());
  EXPECT_FALSE(r.conn->Containers(r.ctx));
  r.Advance(60s - 1ns);
  EXPECT_THAT(r.conn->Status(r.ctx), IsError(ErrRateLimited));
  r.Advance(1ns);
  EXPECT_FALSE(r.conn->Status(r.ctx));
  // Trash answers its own refusal, not the back-off.
  EXPECT_FALSE(Is(r.conn->Trash(r.ctx, {"op", "v1", "x"}), ErrRateLimited));
}

// Order matters between the rows: "desktop application not found" and "account not found" also
// contain the "not found" of row 8, but for desktop auth rows 5 and 7 must claim them first. Texts
// match whatever their case, as "Access Denied" shows.
TEST(OnePasswordMapErr, Rows) {
  const std::string need = ErrNeedsUser.text(), locked = ErrLocked.text(), rate = ErrRateLimited.text(),
                    gone = ErrNotFound.text();
  const std::string app_sentence =
      "1Password didn't answer. Open the 1Password app, unlock it, and turn on Settings › Developer › Integrate "
      "with other apps, then try again: " +
      need;
  struct Case {
    // Begins with the number of the mapping row that the case must hit.
    const char* name;
    std::string op;
    Error err;
    // Can decide the outcome for one and the same text: "access denied" asks for the user with
    // desktop auth but means locked for a service account.
    bool desktop;
    std::string want;
  };
  // Row 2 hands this error back as it came, without the "1password:" prefix or the operation name,
  // so the case compares it with its own message.
  const Error read_only = Errorf("store: %w", ErrReadOnly);
  const Case cases[] = {
      {"1 cancelled", "list items", Errorf("rpc: %w", ErrCanceled), true, "1password: list items: context canceled"},
      {"1 deadline", "get items", ErrDeadlineExceeded, false, "1password: get items: context deadline exceeded"},
      {"2 shared value unchanged", "update item", read_only, false, read_only.Message()},
      {"3 kind", "list items", FakeOnePassword::RateLimitError("slow down"), false, "1password: list items: " + rate},
      {"3 429", "list items", Errorf("HTTP 429 from server"), true, "1password: list items: " + rate},
      {"3 quota", "create item", Errorf("Quota exceeded"), false, "1password: create item: " + rate},
      {"4 kind", "list vaults", FakeOnePassword::DesktopSessionError("x"), true, "1password: list vaults: " + need},
      {"4 text", "list vaults", Errorf("Desktop session timed out"), false, "1password: list vaults: " + need},
      {"5 desktop", "connect", Errorf("please Integrate With Other Apps"), true, app_sentence},
      {"5 not found desktop", "connect", Errorf("desktop application not found"), true, app_sentence},
      {"6 the same for a service account", "connect", Errorf("please integrate with other apps"), false,
       "1password: connect: " + locked},
      {"6 denied desktop", "unlock", Errorf("access denied"), true, "1password: unlock: " + need},
      {"6 denied service", "unlock", Errorf("Access Denied"), false, "1password: unlock: " + locked},
      {"6 sdk token text", "connect",
       Errorf("invalid service account token, please make sure you provide a valid service account token as "
              "parameter: service account deserialization failed, please create another token"),
       false, "1password: connect: " + locked},
      {"6 sdk without desktop integration", "connect", Errorf("Native library is not available."), true,
       "1password: connect: " + need},
      {"7 account not signed in", "connect", Errorf("account not found"), true,
       "1password: account \"me@example.com\" is not signed in to the 1Password app on this Mac (use the sign-in "
       "address it lists, e.g. my.1password.com): " +
           need},
      {"8 the same for a service account", "connect", Errorf("account not found"), false,
       "1password: connect: " + gone},
      {"8 item not found", "get item", Errorf("Item not found"), true, "1password: get item: " + gone},
      {"8 no item", "update item", Errorf("no item with that id"), false, "1password: update item: " + gone},
      {"9 sdk format text", "connect",
       Errorf("invalid user input: encountered the following errors: service account token had invalid format"), false,
       "1password: connect failed: invalid user input: encountered the following errors: service account token "
       "had invalid format"},
      {"9 redacted", "create item", Errorf("bad field hunter22 ops_abcdef123"), false,
       "1password: create item failed: bad field [redacted] [redacted]"},
  };
  // Only hunter22 is passed as a secret. The ops_ text in the last case is not listed, so it has
  // to be redacted by its form.
  const std::string_view secrets[] = {"hunter22"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error got = MapErr(c.op, c.err, secrets, c.desktop, "me@example.com");
    EXPECT_EQ(got.Message(), c.want);
  }
  // Identities: rows 1-8 wrap their value, row 9 wraps nothing.
  EXPECT_THAT(MapErr("x", ErrCanceled, {}, true, ""), IsError(ErrCanceled));
  EXPECT_THAT(MapErr("x", Errorf("429"), {}, true, ""), IsError(ErrRateLimited));
  EXPECT_THAT(MapErr("x", Errorf("denied"), {}, false, ""), IsError(ErrLocked));
  EXPECT_THAT(MapErr("x", Errorf("no item"), {}, false, ""), IsError(ErrNotFound));
  Error nine = MapErr("x", ErrItemInternal, {}, false, "");
  EXPECT_EQ(nine.Message(), "1password: x failed: 1Password reported an internal error for an item");
  EXPECT_FALSE(Is(nine, ErrItemInternal));
}

// A vault of n logins titled "item <i>".
void Fill(FakeOnePassword& f, std::string_view vault, int n) {
  // Filling a vault twice repeats titles but adds separate items: 120 and then 101 make 221.
  for (int i = 0; i < n; i++) f.Put(Login(std::string(vault), "item " + std::to_string(i)));
}

class OnePasswordList : public ::testing::TestWithParam<Road> {};
INSTANTIATE_TEST_SUITE_P(Roads, OnePasswordList, ::testing::Values(Road::InProcess, Road::Bridge), RoadName);

// List works in steps that each save the next. The vault list is reused for 30 s, an unchanged
// vault version answers from memory, and otherwise the items are listed and only those lacking a
// current copy are fetched, at most 50 to a batch.
TEST_P(OnePasswordList, RequestBudgets) {
  Rig r(GetParam());
  Fill(*r.fake, "v1", 120);
  auto items = r.conn->List(r.ctx, "v1");
  ASSERT_TRUE(items) << items.error().Message();
  EXPECT_EQ(items->size(), 120u);
  EXPECT_EQ(r.Spent(), 1 + 1 + 3);  // vault list, item list, three batches
  EXPECT_EQ(r.fake->Batches(), (std::vector<size_t>{50, 50, 20}));
  EXPECT_EQ(items->front().title, "item 0");
  EXPECT_EQ(items->front().ref, (model::ItemRef{"op", "v1", items->front().ref.id}));

  // At exactly 30 s the vault list still counts as fresh and nothing is sent. One second later it
  // is read again.
  r.Advance(30s);
  ASSERT_TRUE(r.conn->List(r.ctx, "v1"));
  EXPECT_EQ(r.Spent(), 0);
  r.Advance(1s);
  auto again = r.conn->List(r.ctx, "v1");
  ASSERT_TRUE(again);
  EXPECT_EQ(r.Spent(), 1);  // the vault list only: the version is unchanged
  EXPECT_EQ(*again, *items);

  // 101 new items: one listing and batches of 50, 50 and 1; archived ones are neither fetched
  // nor answered.
  r.fake->ClearLog();
  Fill(*r.fake, "v1", 101);
  r.fake->SetArchived("v1", items->at(5).ref.id);
  // Goes past the 30 s limit so that the vault's new version is noticed. The 119 older items still
  // live match their cached copies, which leaves just the 101 new ones to fetch.
  r.Advance(31s);
  auto more = r.conn->List(r.ctx, "v1");
  ASSERT_TRUE(more);
  EXPECT_EQ(more->size(), 120u + 101 - 1);
  EXPECT_EQ(r.Spent(), 1 + 1 + 3);
  EXPECT_EQ(r.fake->Batches(), (std::vector<size_t>{50, 50, 1}));
  for (const model::Item& i : *more) EXPECT_NE(i.ref.id, items->at(5).ref.id);
}

TEST_P(OnePasswordList, AFailedBatchKeepsWhatWasFetched) {
  Rig r(GetParam());
  Fill(*r.fake, "v1", 120);
  // Fails the second batch only, so the first 50 items have already been stored when List returns
  // the error.
  r.fake->FailOn(OpCall::GetItems, 2, Errorf("server busy"));
  auto items = r.conn->List(r.ctx, "v1");
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().Message(), "1password: get items failed: server busy");
  // The bridge had asked for the third batch before the second one's failure came back: that
  // request was made (and counted), and its answer dropped.
  const bool bridge = GetParam() == Road::Bridge;
  // Counts the vault list, the item list and two batches, the failed one included.
  EXPECT_EQ(r.Spent(), 1 + 1 + 2 + (bridge ? 1 : 0));

  // Within 30 s the vault list is not read again; the listing fetches what it lacks.
  r.fake->ClearLog();
  // With 50 of 120 items kept, 70 are left to fetch, in batches of 50 and 20. The two roads agree
  // because the bridge's extra answer was not stored.
  items = r.conn->List(r.ctx, "v1");
  ASSERT_TRUE(items) << items.error().Message();
  EXPECT_EQ(items->size(), 120u);
  EXPECT_EQ(r.fake->Batches(), (std::vector<size_t>{50, 20}));
  EXPECT_EQ(r.Spent(), 1 + 2);
  // The answer still due after the failure was read, so the same bridge went on.
  if (bridge) {
    EXPECT_EQ(r.fake->Calls(OpCall::Open), 1);
  }
}

TEST_P(OnePasswordList, ItemsGoneOrFailingInABatch) {
  Rig r(GetParam());
  Fill(*r.fake, "v1", 3);
  auto first = r.conn->List(r.ctx, "v1");
  ASSERT_TRUE(first);
  // Deleted between listing and fetching: left out. Another per-item error fails the batch.
  r.fake->Put(Login("v1", "fresh"));
  r.Advance(31s);
  r.fake->SetItemError(first->at(0).ref.id, "itemNotFound");
  // The new title gives the item a new version. Without that the cached copy would still be
  // current, the item would not be fetched and its error would never be met.
  r.fake->Put([&] {
    sdk::Item i = *r.fake->Get("v1", first->at(0).ref.id);
    i.title = "changed";
    return i;
  }());
  auto items = r.conn->List(r.ctx, "v1");
  ASSERT_TRUE(items) << items.error().Message();
  // The three are "item 1", "item 2" and "fresh".
  EXPECT_EQ(items->size(), 3u);  // "item 0" could not be fetched again
  r.fake->SetItemError(first->at(1).ref.id, "internal");
  r.fake->Put([&] {
    sdk::Item i = *r.fake->Get("v1", first->at(1).ref.id);
    i.title = "changed too";
    return i;
  }());
  r.Advance(31s);
  items = r.conn->List(r.ctx, "v1");
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().Message(), "1password: get items failed: 1Password reported an internal error for an item");
}

TEST_P(OnePasswordList, AVaultListFailureIsSwallowedUnlessItStopsTheRun) {
  Rig r(GetParam());
  Fill(*r.fake, "v1", 2);
  r.fake->FailOn(OpCall::ListVaults, 1, Errorf("boom"));
  ASSERT_TRUE(r.conn->List(r.ctx, "v1"));
  // The failed vault list is counted too, followed by the item list and one batch.
  EXPECT_EQ(r.Spent(), 3);
  // No version was known, so the next listing (vault list read again) lists afresh.
  ASSERT_TRUE(r.conn->List(r.ctx, "v1"));
  // The clock has not moved, yet the vault list is read again because the failed one was not kept.
  // The item list follows, and both cached items are still current, so there is no batch.
  EXPECT_EQ(r.Spent(), 2);
  // The one after answers from memory.
  ASSERT_TRUE(r.conn->List(r.ctx, "v1"));
  EXPECT_EQ(r.Spent(), 0);

  r.Advance(31s);
  // Two vault lists have been sent so far, as the third listing came from memory, so this fault
  // hits the next one. For a service account a 401 means locked, which ends the listing, whereas
  // "boom" above was passed over.
  r.fake->FailOn(OpCall::ListVaults, 3, Errorf("401 Unauthorized"));
  auto items = r.conn->List(r.ctx, "v1");
  ASSERT_FALSE(items);
  EXPECT_THAT(items.error(), IsError(ErrLocked));
}

class OnePasswordWrite : public ::testing::TestWithParam<Road> {};
INSTANTIATE_TEST_SUITE_P(Roads, OnePasswordWrite, ::testing::Values(Road::InProcess, Road::Bridge), RoadName);

// The steps build on each other: each one depends on what the step before it left in the cache, so
// their order and the Spent and ClearLog calls between them matter.
TEST_P(OnePasswordWrite, CreateUpdateArchiveAndTheirCache) {
  Rig r(GetParam());
  Fill(*r.fake, "v1", 2);
  auto listed = r.conn->List(r.ctx, "v1");
  ASSERT_TRUE(listed);
  // Discards the cost of the first listing so that the next count covers Create alone.
  r.Spent();

  model::Item m;
  m.type = "login";
  m.title = "New";
  m.username = "bob";
  m.password = "pw";
  auto made = r.conn->Create(r.ctx, "v1", m);
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_FALSE(made->ref.id.empty());
  EXPECT_EQ(made->username, "bob");
  EXPECT_EQ(r.Spent(), 1);
  // The next listing lists afresh (the vault list is not read again) and holds the new item.
  auto after = r.conn->List(r.ctx, "v1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 3u);
  EXPECT_EQ(after->back(), *made);
  EXPECT_EQ(r.Spent(), 1);  // the item list; nothing to fetch

  // Update starts from the cached item: one request.
  model::Item u = *made;
  u.password = "pw2";
  auto updated = r.conn->Update(r.ctx, u);
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ(updated->password, "pw2");
  EXPECT_EQ(r.Spent(), 1);

  // A failed update drops the cached copy: the next one reads the item again, and a listing
  // in between still answers it.
  r.fake->FailOn(OpCall::PutItem, 2, Errorf("conflict writing pw3"));
  u = *updated;
  // The fault's text repeats this password, so the expected message shows that Update has the
  // item's own secrets redacted from errors.
  u.password = "pw3";
  auto failed = r.conn->Update(r.ctx, u);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "1password: update item failed: conflict writing [redacted]");
  r.Spent();
  r.fake->ClearLog();
  auto between = r.conn->List(r.ctx, "v1");
  ASSERT_TRUE(between);
  EXPECT_EQ(between->size(), 3u);
  // The other two items are still cached, so the batch holds only the one that was dropped.
  EXPECT_EQ(r.fake->Log(), (std::vector<std::string>{"ListItems v1", "GetItems v1 1"}));
  r.fake->ClearLog();
  r.conn->SetClock([&] { return r.clock.Now(); });
  // The listing cached the item again, so this update sends just the write. The fault was for the
  // second write alone, and this is the third.
  ASSERT_TRUE(r.conn->Update(r.ctx, u));
  EXPECT_EQ(r.fake->Log(), (std::vector<std::string>{"PutItem v1/" + u.ref.id}));

  // Archive, then the item is gone from a listing answered from memory... and from 1Password.
  ASSERT_FALSE(r.conn->Archive(r.ctx, u.ref));
  EXPECT_TRUE(r.fake->Archived("v1", u.ref.id));
  r.Spent();
  auto rest = r.conn->List(r.ctx, "v1");
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 2u);

  // An item that is not cached costs one request more.
  r.fake->ClearLog();
  sdk::Item other = r.fake->Put(Login("v2", "elsewhere"));
  // Vault v2 was not listed, so Archive has to fetch the item first. It checks the content before
  // acting, as its refusal of a passkey item in Refusals shows.
  ASSERT_FALSE(r.conn->Archive(r.ctx, {"op", "v2", other.id}));
  EXPECT_EQ(r.fake->Log(), (std::vector<std::string>{"GetItems v2 1", "ArchiveItem v2/" + other.id}));
  Error gone = r.conn->Archive(r.ctx, {"op", "v2", "nope"});
  EXPECT_THAT(gone, IsError(ErrNotFound));
  EXPECT_EQ(gone.Message(), "1password: item nope: " + std::string(ErrNotFound.text()));
}

// Each refusal must come before any request is sent. The items are listed first so that Update and
// Archive can judge them from the cached copies.
TEST_P(OnePasswordWrite, Refusals) {
  Rig r(GetParam());
  sdk::Item doc;
  doc.vault_id = "v1";
  doc.title = "scan";
  doc.category = "Document";
  doc.document = sdk::FileAttributes{"scan.pdf", "f1", 10};
  doc = r.fake->Put(doc);
  sdk::Item pk = Login("v1", "with passkey");
  // This one field is what makes the listed item come back with has_passkey set.
  pk.fields.push_back(SDKField("pk", "Passkey", "Text", "x"));
  pk = r.fake->Put(pk);
  auto items = r.conn->List(r.ctx, "v1");
  ASSERT_TRUE(items);
  r.Spent();

  model::Item m = items->at(0);
  EXPECT_EQ(m.type, "other");
  EXPECT_TRUE(m.has_attachments);
  Error err = r.conn->Update(r.ctx, m).error();
  EXPECT_THAT(err, IsError(ErrReadOnly));
  EXPECT_EQ(err.Message(),
            "1password: item " + m.ref.id + ": cannot change type other -> other: connector is read-only");
  // The stored item's type counts as well as the requested one, so relabelling it as a note does
  // not make it writable.
  model::Item as_note = m;
  as_note.type = "note";
  EXPECT_EQ(r.conn->Update(r.ctx, as_note).error().Message(),
            "1password: item " + m.ref.id + ": cannot change type other -> note: connector is read-only");

  model::Item p = items->at(1);
  EXPECT_TRUE(p.has_passkey);
  EXPECT_EQ(r.conn->Update(r.ctx, p).error().Message(),
            "1password: item " + p.ref.id + " has passkey/unsupported content: connector is read-only");
  p.has_passkey = false;  // the stored item still has it
  EXPECT_THAT(r.conn->Update(r.ctx, p).error(), IsError(ErrReadOnly));
  EXPECT_THAT(r.conn->Archive(r.ctx, p.ref), IsError(ErrReadOnly));
  EXPECT_EQ(r.Spent(), 0);

  // Create refuses flagged items before any gate: even while backing off.
  r.fake->FailOn(OpCall::ListVaults, 0, FakeOnePassword::RateLimitError());
  // Uses up one request to start the back-off. The refusals that follow must still name the
  // read-only rule and not the waiting time.
  EXPECT_FALSE(r.conn->Containers(r.ctx));
  model::Item flagged;
  flagged.type = "login";
  flagged.has_passkey = true;
  EXPECT_EQ(r.conn->Create(r.ctx, "v1", flagged).error().Message(),
            "1password: refusing to create item with passkey/unsupported content: connector is read-only");
  model::Item other;
  other.type = "other";
  EXPECT_EQ(r.conn->Create(r.ctx, "v1", other).error().Message(),
            "1password: cannot create item of type \"other\": connector is read-only");

  Error trash = r.conn->Trash(r.ctx, {"op", "v1", "x"});
  EXPECT_THAT(trash, IsError(ErrReadOnly));
  EXPECT_EQ(trash.Message(),
            "1password: Vantrel doesn't move 1Password items to Recently Deleted; it archives them: connector is "
            "read-only");
}

class OnePasswordConnector : public ::testing::TestWithParam<Road> {};
INSTANTIATE_TEST_SUITE_P(Roads, OnePasswordConnector, ::testing::Values(Road::InProcess, Road::Bridge), RoadName);

TEST_P(OnePasswordConnector, ContainersAreVaults) {
  Rig r(GetParam());
  auto c = r.conn->Containers(r.ctx);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (std::vector<model::Container>{{"v1", "Personal", "vault"}, {"v2", "Shared", "vault"}}));
}

TEST_P(OnePasswordConnector, CallsNeverOverlap) {
  Rig r(GetParam());
  Fill(*r.fake, "v1", 60);
  Fill(*r.fake, "v2", 60);
  // Makes the fake's calls last long enough for two threads to meet inside one, if the connector
  // let them.
  r.fake->SetLatency(1ms);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // t is captured by value because the loop changes it while the threads run. Odd threads read
    // v1 and even ones v2, so two threads compete for each vault.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(r.conn->List(r.ctx, t % 2 ? "v1" : "v2"));
        EXPECT_FALSE(r.conn->Status(r.ctx));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(r.fake->Overlapped());
}

// A mirror rule between a 1Password vault and a test connector converges, within the
// connector's request budget.
TEST_P(OnePasswordConnector, MirrorRuleConverges) {
  Rig r(GetParam());
  Fill(*r.fake, "v1", 3);
  sdk::Item rich = Login("v1", "rich");
  // Sections, a concealed extra field and a one-time password with a space in it are details that
  // a copy could lose or rewrite; that would show up as a change in the second plan.
  rich.sections = {{"s1", "Extra"}};
  rich.fields.push_back(SDKField("pin", "PIN", "Concealed", "1234", "s1"));
  rich.fields.push_back(SDKField("onetimepassword", "one-time password", "Totp", "JBSW Y3DP", "s1"));
  r.fake->Put(rich);
  auto tgt = testing::NewTestConnector({.id = "tgt", .archiver = true});
  tgt->AddContainer("b");
  model::Item note;
  note.type = "note";
  note.title = "from the other side";
  note.notes = "hello";
  tgt->Put("b", note);

  model::Rule rule;
  rule.id = "r1";
  rule.mode = "mirror";
  rule.enabled = true;
  rule.source = {"op", "v1"};
  rule.target = {"tgt", "b"};
  // One state serves the three plans and the apply between them, so each run starts from what the
  // last one recorded.
  engine::State state = engine::NewState();
  auto run = [&]() -> engine::RunPlan {
    engine::PlanOptions o;
    o.rule = rule;
    o.now = [&] { return r.clock.Now(); };
    auto plan = engine::PlanWith(r.ctx, *r.conn, *tgt, &state.Rule(rule), o);
    // EXPECT is used because an ASSERT cannot return from a lambda that yields a value.
    EXPECT_TRUE(plan) << plan.error().Message();
    return *plan;
  };
  engine::RunPlan plan = run();
  // The vault list, the item list and one batch, since the four items fit in a single one.
  EXPECT_EQ(r.Spent(), 1 + 1 + 1);
  // Mirroring works both ways: four items go to the test connector and its note goes to 1Password.
  EXPECT_EQ(plan.counts["create"], 5);
  engine::ApplyOptions ao;
  ao.approve = true;
  ao.now = [&] { return r.clock.Now(); };
  engine::Applied applied = engine::Apply(r.ctx, plan, *r.conn, *tgt, &state.Rule(rule), ao);
  ASSERT_FALSE(applied.err) << applied.err.Message();
  EXPECT_EQ(applied.result.failed, 0);
  EXPECT_EQ(r.Spent(), 1);  // one create in 1Password

  r.Advance(5s);
  engine::RunPlan second = run();
  EXPECT_EQ(second.Changes(), 0) << json::Encode(second.actions).value_or("");
  EXPECT_EQ(r.Spent(), 1);  // the created item made the vault list afresh: the item list only
  // Nothing changed since the second plan and the vault list is less than 30 s old, so this plan
  // is made from memory.
  engine::RunPlan third = run();
  EXPECT_EQ(third.Changes(), 0);
  EXPECT_EQ(r.Spent(), 0);
  // Its own note plus the four copies; a repeated run must not have added duplicates.
  EXPECT_EQ(tgt->Live("b").size(), 5u);
  EXPECT_FALSE(r.fake->Overlapped());
}

}  // namespace
}  // namespace vn::pw::onepassword
