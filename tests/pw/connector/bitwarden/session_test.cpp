// Signing in, unlocking, locking and signing out against the fake bw, the runner's retries,
// cancellation and deadline, and bw's data file kept sealed between runs.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pw/connector/bitwarden/fakebw.h"
#include "support/error_matchers.h"

namespace vn::pw::bitwarden {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using testing::FakeBW;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kPassword = "correct horse";

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (auto entries = RealFS().ListDir(dir)) {
    for (const auto& e : *entries) out.push_back(e.name);
  }
  return out;
}

std::string Secret(FakeBW& bw, std::string_view name) { return bw.secrets->Get("bw-1", name).value_or("<none>"); }

TEST(Session, LoginRunsTheSequenceForEachStartingState) {
  struct Case {
    const char* name;
    std::string server;
    bool signed_in_before;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"fresh, Bitwarden's own server", "", false, {"status", "login --apikey"}},
      {"fresh, own server",
       "https://vault.example.org",
       false,
       {"status", "config server https://vault.example.org", "login --apikey"}},
      {"signed in and locked", "", true, {"status", "logout", "login --apikey"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBW bw;
    model::ConnectorConfig cfg;
    cfg.id = "bw-1";
    cfg.bw_server = c.server;
    auto conn = bw.New({}, cfg);
    if (c.signed_in_before) {
      ASSERT_THAT(conn->Login(Context(), "user.cid", "csecret"), IsOk());
      ASSERT_THAT(conn->Unlock(Context(), kPassword), IsOk());
      bw.ClearLog();
    }
    ASSERT_THAT(conn->Login(Context(), "user.cid", "csecret"), IsOk());
    EXPECT_EQ(bw.Commands(), c.want);
    EXPECT_EQ(Secret(bw, "clientId"), "user.cid");
    EXPECT_EQ(Secret(bw, "clientSecret"), "csecret");
    EXPECT_EQ(Secret(bw, "session"), "<none>");  // a login drops the session
    // The API key travels in the login's environment only.
    for (const auto& run : bw.Log()) {
      EXPECT_EQ(run.HasEnv("BW_CLIENTSECRET"), run.Command() == "login --apikey") << run.Command();
      EXPECT_THAT(run.Command() + run.stdin_text, Not(HasSubstr("csecret")));
    }
    EXPECT_EQ(conn->State(Context()).value_or(""), "locked");
  }
}

TEST(Session, LoginRefusals) {
  FakeBW bw;
  auto conn = bw.New();
  Error empty = conn->Login(Context(), "", "x");
  EXPECT_EQ(empty.Message(), "bitwarden: API client ID and secret are required");
  EXPECT_TRUE(bw.Log().empty());
  Error wrong = conn->Login(Context(), "user.cid", "nope");
  EXPECT_THAT(wrong, IsError(ErrWrongPassword));
  EXPECT_EQ(wrong.Message(), "bitwarden login: bitwarden: wrong master password or API key");
  EXPECT_EQ(Secret(bw, "clientId"), "<none>");
}

TEST(Session, UnlockStoresTheSessionAndSignsInAgainWhenBwForgot) {
  FakeBW bw;
  auto conn = bw.New();
  EXPECT_THAT(conn->Unlock(Context(), kPassword), IsError(ErrNotLoggedIn));
  EXPECT_EQ(conn->Unlock(Context(), "").Message(), "bitwarden: master password is required");
  ASSERT_THAT(conn->Login(Context(), "user.cid", "csecret"), IsOk());

  Error wrong = conn->Unlock(Context(), "wrong");
  EXPECT_THAT(wrong, IsError(ErrWrongPassword));
  EXPECT_EQ(Secret(bw, "session"), "<none>");

  bw.ClearLog();
  ASSERT_THAT(conn->Unlock(Context(), kPassword), IsOk());
  EXPECT_EQ(bw.Commands(), (std::vector<std::string>{"status", "unlock --passwordenv VANTREL_PW_BW_MASTER"}));
  EXPECT_NE(Secret(bw, "session"), "<none>");
  EXPECT_EQ(conn->State(Context()).value_or(""), "unlocked");

  // bw forgets the account (its data folder is gone); the stored API key signs in again first.
  ASSERT_THAT(RemoveTreeZeroed(RealFS(), bw.DataDir()), IsOk());
  bw.ClearLog();
  ASSERT_THAT(conn->Unlock(Context(), kPassword), IsOk());
  EXPECT_EQ(bw.Commands(), (std::vector<std::string>{"status", "status", "login --apikey",
                                                     "unlock --passwordenv VANTREL_PW_BW_MASTER"}));
  EXPECT_EQ(conn->State(Context()).value_or(""), "unlocked");

  // The master password reaches bw only through the unlock's environment.
  for (const auto& run : bw.Log()) {
    EXPECT_EQ(run.HasEnv("VANTREL_PW_BW_MASTER"), run.args[0] == "unlock") << run.Command();
    EXPECT_THAT(run.Command() + run.stdin_text, Not(HasSubstr(kPassword)));
  }
}

TEST(Session, LockAndLogout) {
  FakeBW bw;
  auto conn = bw.New();
  ASSERT_THAT(conn->SetAtRest(testing::TagSeal("k"), testing::TagOpen("k")), IsOk());
  ASSERT_THAT(conn->Login(Context(), "user.cid", "csecret"), IsOk());
  ASSERT_THAT(conn->Unlock(Context(), kPassword), IsOk());

  // Locked from the moment the secret goes, even when bw lock then fails.
  bw.Set("fail", *json::Parse(R"({"lock":"An error has occurred."})"));
  bw.ClearLog();
  Error failed = conn->Lock(Context());
  EXPECT_EQ(failed.Message(), "bitwarden lock: An error has occurred.");
  EXPECT_EQ(Secret(bw, "session"), "<none>");
  ASSERT_EQ(bw.Log().size(), 1u);
  EXPECT_TRUE(bw.Log()[0].HasEnv("BW_SESSION"));  // bw is told which session to forget
  bw.Set("fail", json::Value::Object());
  ASSERT_THAT(conn->Unlock(Context(), kPassword), IsOk());
  ASSERT_THAT(conn->Lock(Context()), IsOk());
  EXPECT_EQ(conn->State(Context()).value_or(""), "locked");

  // Sign out: the secrets and the folder go.
  bw.ClearLog();
  ASSERT_THAT(conn->Logout(Context()), IsOk());
  EXPECT_EQ(bw.Commands(), (std::vector<std::string>{"logout"}));
  for (const char* name : {"session", "clientId", "clientSecret"}) EXPECT_EQ(Secret(bw, name), "<none>") << name;
  EXPECT_EQ(::access(bw.DataDir().c_str(), F_OK), -1);

  // A plain data file (no pair installed, or a failed seal) holds bw's tokens: it is zeroed
  // before it goes.
  auto plain = bw.New();
  ASSERT_THAT(plain->Login(Context(), "user.cid", "csecret"), IsOk());
  int held = ::open((bw.DataDir() + "/data.json").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_THAT(plain->Logout(Context()), IsOk());
  EXPECT_EQ(::access(bw.DataDir().c_str(), F_OK), -1);
  char buf[4096];
  ssize_t n = ::pread(held, buf, sizeof buf, 0);
  ::close(held);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::string(static_cast<size_t>(n), '\0'));

  // Signing out an account bw no longer knows succeeds.
  ASSERT_THAT(conn->Logout(Context()), IsOk());
  EXPECT_EQ(::access(bw.DataDir().c_str(), F_OK), -1);
}

TEST(Runner, ChildEnvironmentHoldsNoInheritedSecrets) {
  FakeBW bw;
  Options o;
  o.environment = std::vector<std::string>{"PATH=/usr/bin:/bin",
                                           "BW_SESSION=inherited",
                                           "BW_CLIENTSECRET=inherited",
                                           "BITWARDENCLI_APPDATA_DIR=/elsewhere",
                                           "VANTREL_PW_BW_MASTER=inherited",
                                           "LANG=C"};
  auto conn = bw.New(o);
  ASSERT_THAT(conn->Login(Context(), "user.cid", "csecret"), IsOk());
  EXPECT_EQ(conn->State(Context()).value_or(""), "locked");
  for (const auto& run : bw.Log()) {
    SCOPED_TRACE(run.Command());
    EXPECT_FALSE(run.HasEnv("BW_SESSION"));
    EXPECT_FALSE(run.HasEnv("VANTREL_PW_BW_MASTER"));
    EXPECT_TRUE(run.HasEnv("LANG"));
    EXPECT_EQ(run.path, bw.BinDir() + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(run.data_dir, bw.DataDir());
  }
}

TEST(Runner, RetriesRateLimitsWithDoublingWaits) {
  FakeBW bw;
  Options o;
  o.backoff = milliseconds(20);
  auto conn = bw.New(o);
  // Always limited: 4 attempts, waits of 20 + 40 + 80 ms between them.
  bw.Set("rateLimit", 100);
  auto start = std::chrono::steady_clock::now();
  auto r = conn->State(Context());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), IsError(model::ErrRateLimited));
  EXPECT_EQ(r.error().Message(), "bitwarden status: " + std::string(model::ErrRateLimited.Message()));
  EXPECT_EQ(bw.Log().size(), 4u);
  EXPECT_GE(took, milliseconds(140));
  // Limited twice: the third attempt answers.
  bw.ClearLog();
  bw.Set("rateLimit", 2);
  EXPECT_EQ(conn->State(Context()).value_or(""), "unauthenticated");
  EXPECT_EQ(bw.Log().size(), 3u);
  // Other failures are not retried.
  bw.ClearLog();
  EXPECT_THAT(conn->Unlock(Context(), kPassword), IsError(ErrNotLoggedIn));
  EXPECT_EQ(bw.Log().size(), 1u);
}

TEST(Runner, CancellingDuringAWaitReturnsAtOnce) {
  FakeBW bw;
  Options o;
  o.backoff = std::chrono::seconds(30);
  auto conn = bw.New(o);
  bw.Set("rateLimit", 100);
  bw.Announce();
  auto [ctx, cancel] = WithCancel(Context());
  // Cancelled once the first attempt has answered, in the wait before the second.
  bool answered = false;
  std::thread t([&cancel = cancel, &bw, &answered] {
    answered = bw.Await('a');
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = conn->State(ctx);
  auto took = std::chrono::steady_clock::now() - start;
  t.join();
  EXPECT_TRUE(answered) << "the first attempt never answered";
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), IsError(ErrCanceled));
  EXPECT_EQ(r.error().Message(), "bitwarden status: context canceled");
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(bw.Log().size(), 1u);
}

TEST(Runner, HungOrCancelledRunIsKilledAndTheFileSealed) {
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "deadline");
    FakeBW bw;
    // Signing in and checking afterwards go through a connector with the usual limit.
    auto usual = bw.New();
    ASSERT_THAT(usual->SetAtRest(testing::TagSeal("k"), testing::TagOpen("k")), IsOk());
    ASSERT_THAT(usual->Login(Context(), "user.cid", "csecret"), IsOk());
    Options o;
    o.run_limit = milliseconds(cancelled ? 60000 : 1000);
    auto conn = bw.New(o);
    ASSERT_THAT(conn->SetAtRest(testing::TagSeal("k"), testing::TagOpen("k")), IsOk());
    bw.Set("hang", "status");
    bw.Announce();
    auto [ctx, cancel] = WithCancel(Context());
    std::thread t;
    bool began = false;
    // Cancelled once the run hangs.
    if (cancelled)
      t = std::thread([&cancel = cancel, &bw, &began] {
        began = bw.Await('r');
        cancel();
      });
    auto start = std::chrono::steady_clock::now();
    auto r = conn->State(ctx);
    auto took = std::chrono::steady_clock::now() - start;
    if (t.joinable()) t.join();
    if (cancelled) {
      EXPECT_TRUE(began) << "the run never began";
    }
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(cancelled ? ErrCanceled : ErrDeadlineExceeded));
    EXPECT_THAT(r.error().Message(), ::testing::StartsWith("bitwarden status: context "));
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_THAT(Names(bw.DataDir()), ElementsAre("data.json.enc"));
    // The account is still there for the next run.
    bw.Set("hang", "");
    auto after = usual->State(Context());
    EXPECT_EQ(after.value_or(""), "locked") << (after ? "" : after.error().Message());
  }
}

TEST(Runner, WarningLineBeforeTheAnswerAndFailuresWithheld) {
  FakeBW bw;
  auto conn = bw.New();
  bw.Set("warning", true);
  bw.Set("stderr", "npm notice: something\n");
  EXPECT_EQ(conn->State(Context()).value_or(""), "unauthenticated");
  // A failure text that is not harmless never reaches the error.
  bw.Set("fail", *json::Parse(R"({"status":"Error: {\"login\":{\"password\":\"hunter2\"}}"})"));
  auto r = conn->State(Context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "bitwarden status failed (bw output withheld: may contain vault data)");
  // No bw at the stored path: it can't be run.
  Options o;
  o.bw_path = bw.Path("missing/bw");
  auto gone = bw.New(o)->State(Context());
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().Message(), ::testing::StartsWith("bitwarden status: cannot run bw: "));
}

TEST(AtRest, OnlyTheSealedFileRestsBetweenRuns) {
  FakeBW bw;
  auto conn = bw.New();
  // Before a pair is installed bw's file stays plain.
  ASSERT_THAT(conn->Login(Context(), "user.cid", "csecret"), IsOk());
  EXPECT_THAT(Names(bw.DataDir()), ElementsAre("data.json"));
  const std::string plain = vn::testing::ReadText(bw.DataDir() + "/data.json");
  int held = ::open((bw.DataDir() + "/data.json").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_THAT(conn->SetAtRest(testing::TagSeal("k"), testing::TagOpen("k")), IsOk());
  EXPECT_THAT(Names(bw.DataDir()), ElementsAre("data.json.enc"));
  std::string seen(plain.size(), 'x');
  ASSERT_EQ(::pread(held, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
  ::close(held);
  EXPECT_EQ(seen, std::string(plain.size(), '\0'));  // zeroed before it was removed

  // Runs open it and seal it again: bw still knows the account.
  ASSERT_THAT(conn->Unlock(Context(), kPassword), IsOk());
  EXPECT_EQ(conn->State(Context()).value_or(""), "unlocked");
  EXPECT_THAT(Names(bw.DataDir()), ElementsAre("data.json.enc"));
  struct stat st;
  ASSERT_EQ(::stat((bw.DataDir() + "/data.json.enc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(bw.DataDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& run : bw.Log()) EXPECT_EQ(run.data_dir, bw.DataDir());

  // A plain file beside the sealed one (an interrupted run) is the one used, then sealed.
  vn::testing::WriteText(bw.DataDir() + "/data.json", "{}");
  EXPECT_EQ(conn->State(Context()).value_or(""), "unauthenticated");
  EXPECT_THAT(Names(bw.DataDir()), ElementsAre("data.json.enc"));
}

TEST(AtRest, ForeignSealAndFailedSeal) {
  FakeBW bw;
  auto first = bw.New();
  ASSERT_THAT(first->SetAtRest(testing::TagSeal("k1"), testing::TagOpen("k1")), IsOk());
  ASSERT_THAT(first->Login(Context(), "user.cid", "csecret"), IsOk());
  const std::string sealed = vn::testing::ReadText(bw.DataDir() + "/data.json.enc");

  // Sealed under another key: nothing runs and the file stays as it was.
  auto other = bw.New();
  ASSERT_THAT(other->SetAtRest(testing::TagSeal("k2"), testing::TagOpen("k2")), IsOk());
  bw.ClearLog();
  auto r = other->State(Context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "bitwarden: can't open the saved Bitwarden data: message authentication failed");
  EXPECT_TRUE(bw.Log().empty());
  EXPECT_EQ(vn::testing::ReadText(bw.DataDir() + "/data.json.enc"), sealed);

  // A seal that fails: the run's result is dropped, the plain file stays until the next seal.
  bool fail = true;
  auto flaky = bw.New();
  auto seal = testing::TagSeal("k1");
  ASSERT_THAT(flaky->SetAtRest(
                  [&](ByteView d, std::string_view p) -> Result<Bytes> {
                    if (fail) return Unexpected(Errorf("disk full"));
                    return seal(d, p);
                  },
                  testing::TagOpen("k1")),
              IsOk());
  auto failed = flaky->State(Context());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "bitwarden status: saving its data encrypted: disk full");
  EXPECT_THAT(Names(bw.DataDir()), ElementsAre("data.json", "data.json.enc"));
  fail = false;
  EXPECT_EQ(flaky->State(Context()).value_or(""), "locked");
  EXPECT_THAT(Names(bw.DataDir()), ElementsAre("data.json.enc"));

  // A fresh folder: bw starts empty and what it wrote is sealed.
  FakeBW fresh;
  auto c = fresh.New();
  ASSERT_THAT(c->SetAtRest(testing::TagSeal("k"), testing::TagOpen("k")), IsOk());
  EXPECT_EQ(c->State(Context()).value_or(""), "unauthenticated");
  EXPECT_THAT(Names(fresh.DataDir()), ElementsAre("data.json.enc"));
}

}  // namespace
}  // namespace vn::pw::bitwarden
